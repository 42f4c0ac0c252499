/*
 * Decodes one picture for the screen, turns mouse input into marks on it and writes marked copies.
 * A read ends in take_picture, which installs the held image, perhaps smaller than the file's own,
 * together with the picture's own size. Mouse positions go through view_ into picture pixels
 * before they reach annotations_, and paintEvent maps them back, so zooming never alters a mark.
 * Changes are followed by a snapshot for undo and by annotation_changed. An export works on its
 * own copy of the marks and shares two atomic flags with the GUI thread, so the canvas can be
 * edited or destroyed meanwhile.
 */
#include "assistants/widgets/annotation_canvas.h"

#include "data/dialog_threads.h"
#include "data/logging.h"
#include "ui/user_prompts.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QImageWriter>
#include <QInputDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QSaveFile>
#include <QScreen>
#include <QThread>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace cq {
namespace {

namespace an = annotation;

// The most pixels the picture is kept scaled as a whole; past it only the
// part around the view is kept.
constexpr qint64 WHOLE_CACHE_PIXELS = 16LL * 1024 * 1024;
// The largest picture read at once on opening (a 4K frame, the largest the
// gateway draws); a larger one is read in a worker thread.
constexpr qint64 READ_AT_ONCE_PIXELS = 3840LL * 2160;

// Hands back the reader it was given, so the call can be chained. Going by content lets a picture
// with the wrong extension still decode.
QImageReader& prepared(QImageReader& reader)
{
    reader.setDecideFormatFromContent(true);
    return reader;
}

// The size of the largest screen, in device pixels.
QSize screens_bound()
{
    QSize bound;
    // Width and height grow separately: screens of 2560x1440 and 1200x1920 give 2560x1920, which
    // covers either one. The pixel ratio counts too, so 1920x1080 at 1.5 enters as 2880x1620.
    for (const QScreen* screen : QGuiApplication::screens())
        bound = bound.expandedTo(screen->size() * screen->devicePixelRatio());
    // Without a screen the bound is still the invalid default size, hence the fixed fallback.
    return bound.isEmpty() ? QSize(1920, 1080) : bound;
}

std::optional<QString> ask_with_input_box(QWidget* parent, const QString& current)
{
    bool ok = false;
    // getText runs an event loop of its own, so other events are handled while the box is open;
    // the hold lasts until it has returned.
    const DeletionHold hold(parent);
    const QString text = QInputDialog::getText(parent, QStringLiteral("编辑标注文字"), QStringLiteral("文字内容:"),
                                               QLineEdit::Normal, current, &ok);
    // Cancelling gives nullopt, while accepting an empty box gives an empty string, so the caller
    // can tell "no change" from "no text".
    if (!ok)
        return std::nullopt;
    return text;
}

}  // namespace

ImageAnnotationEditor::Picture ImageAnnotationEditor::read_for_display(const QString& path, QSize bound)
{
    Picture picture;
    if (path.isEmpty())
        return picture;
    const QFileInfo file(path);
    // Taken before decoding, so a file rewritten during or after the read no longer matches these
    // values when read_own_size compares them.
    picture.file_bytes = file.size();
    picture.file_time = file.lastModified();
    QImageReader reader(path);
    prepared(reader);
    // Some formats do not tell their size before decoding; the size is then invalid and the
    // picture is read unscaled.
    const QSize own = reader.size();
    const QSize shown = own.isValid() ? an::display_size(own, bound) : QSize();
    const bool scaled = shown.isValid() && shown != own;
    if (scaled)
        reader.setScaledSize(shown);
    picture.display = reader.read();
    if (picture.display.isNull())
        return picture;
    // After a scaled read the decoded size is the smaller one, so the header's size is kept.
    // Otherwise the decoded size is used, as the header may have given none.
    picture.size = scaled ? own : picture.display.size();
    return picture;
}

ImageAnnotationEditor::ImageAnnotationEditor(const QString& image_path, QWidget* parent)
    : QWidget(parent), image_path_(image_path)
{
    // Set before the early returns below, so a canvas that starts without a picture can still edit
    // labels after load_image.
    ask_text = ask_with_input_box;
    // Without tracking, moves arrive only while a button is down, and the open hand of the "move"
    // tool would not show on hovering.
    setMouseTracking(true);
    setMinimumSize(400, 300);
    setFocusPolicy(Qt::StrongFocus);

    if (image_path_.isEmpty())
        return;
    const QSize bound = screens_bound();
    QImageReader header(image_path_);
    if (!prepared(header).canRead())
        return;  // no picture
    const QSize own = header.size();
    // The product is taken in 64 bits, as 50000 x 50000 would overflow an int. A picture of
    // exactly 3840x2160 is still read here; one of unknown size goes to the worker, since its cost
    // cannot be told beforehand.
    if (own.isValid() && static_cast<qint64>(own.width()) * own.height() <= READ_AT_ONCE_PIXELS)
        take_picture(read_for_display(image_path_, bound));
    else
        read_in_background(image_path_, bound);
}

ImageAnnotationEditor::~ImageAnnotationEditor()
{
    abandon_export();
}

void ImageAnnotationEditor::read_in_background(const QString& path, QSize bound)
{
    // Numbers this read. load_image raises the number too, so an answer that comes after it is
    // recognised as stale and dropped.
    const int id = ++read_id_;
    reading_ = true;
    // Shared by the worker and the handler below. The worker fills it before finished is emitted
    // and the handler looks at it afterwards, so no lock is needed.
    auto answer = std::make_shared<Picture>();
    auto* reader = QThread::create([answer, path, bound] { *answer = read_for_display(path, bound); });
    reader->setObjectName(QStringLiteral("picture-read"));
    // Queued to this thread, and dropped with the canvas when it is gone first.
    connect(reader, &QThread::finished, this, [this, id, answer] {
        if (id != read_id_)
            return;
        reading_ = false;
        if (!answer->display.isNull())
            take_picture(std::move(*answer));
        // Needed after a failed read as well: take_picture is skipped then, and the text has to
        // change from reading to not loadable.
        update();
    });
    start_dialog_thread(reader);
}

void ImageAnnotationEditor::take_picture(Picture picture)
{
    display_ = std::move(picture.display);
    picture_size_ = picture.size;
    file_bytes_ = picture.file_bytes;
    file_time_ = picture.file_time;
    // draw_picture checks the cache by scale and covered area, not by picture. Without this a new
    // picture of the same size and scale would be painted with the old one's pixels.
    cache_ = QPixmap();
    cache_scale_ = 0;
    fit_to_window();
}

QString ImageAnnotationEditor::status_text() const
{
    if (has_picture())
        return QString();
    return reading_ ? QStringLiteral("正在读取图片…") : QStringLiteral("无法加载图片");
}

bool ImageAnnotationEditor::load_image(const QString& path)
{
    // Decoded into a local first, so a failure leaves the picture, marks and history as they were.
    Picture picture = read_for_display(path, screens_bound());
    if (picture.display.isNull())
        return false;
    ++read_id_;  // a read still under way is not wanted any more
    reading_ = false;
    image_path_ = path;
    take_picture(std::move(picture));
    annotations_.clear();
    // Unfinished strokes are in the old picture's pixels, and moving_item_ is an index into the
    // list just emptied, so neither may carry over.
    current_arrow_.reset();
    current_shape_.reset();
    moving_item_.reset();
    history_.reset();
    return true;
}

void ImageAnnotationEditor::set_line_width(double w)
{
    // Cuts off the fraction before applying the minimum: 2.9 becomes 2 and 0.5 becomes 1.
    defaults_.line_width = std::max(1, static_cast<int>(w));
}

// --- history ----------------------------------------------------------------------------------

void ImageAnnotationEditor::save_snapshot()
{
    history_.save(annotations_);
}

void ImageAnnotationEditor::undo()
{
    if (std::optional<an::Marks> marks = history_.undo()) {
        annotations_ = std::move(*marks);
        // The index belongs to the list just replaced. Kept, a drag still under way would go on
        // moving whichever mark now has that position.
        moving_item_.reset();
        update();
        emit annotation_changed();
    }
}

void ImageAnnotationEditor::redo()
{
    if (std::optional<an::Marks> marks = history_.redo()) {
        annotations_ = std::move(*marks);
        moving_item_.reset();
        update();
        emit annotation_changed();
    }
}

void ImageAnnotationEditor::clear_annotations()
{
    save_snapshot();
    annotations_.clear();
    moving_item_.reset();
    save_snapshot();
    update();
    emit annotation_changed();
}

void ImageAnnotationEditor::edit_text_annotation(size_t index, const QString& new_text)
{
    // An index past the end or one of another kind of mark is ignored without a snapshot or a
    // signal.
    if (index >= annotations_.size() || annotations_[index].type != an::TYPE_TEXT)
        return;
    save_snapshot();
    annotations_[index].data["text"] = ss(new_text);
    save_snapshot();
    update();
    emit annotation_changed();
}

// --- view ---------------------------------------------------------------------------------------

void ImageAnnotationEditor::fit_to_window()
{
    if (!has_picture())
        return;
    // When no fit can be worked out, the former view stays. As resizeEvent comes here too,
    // resizing the widget gives up the user's zoom and panning.
    if (const std::optional<an::View> fitted = an::fit_view(size(), picture_size_)) {
        view_ = *fitted;
        update();
    }
}

// --- export -------------------------------------------------------------------------------------

namespace {

// The file a copy is written to: a temporary file beside it, renamed over it
// once whole. Once `stop` is set every further write fails, which ends the
// encoder at its next row, and the temporary file is dropped.
class StoppableSaveFile : public QSaveFile {
public:
    // Keeps a reference to the flag, not its value, so the flag must outlive the file.
    StoppableSaveFile(const QString& name, const std::atomic_bool& stop) : QSaveFile(name), stop_(stop) {}

protected:
    qint64 writeData(const char* data, qint64 len) override
    {
        // This return goes past QSaveFile's own record of write errors, so write_marked_copy tests
        // the flag itself before it commits.
        if (stop_.load())
            return -1;
        return QSaveFile::writeData(data, len);
    }

private:
    const std::atomic_bool& stop_;
};

}  // namespace

// Owned jointly by the canvas, the worker and the finish handler, so it outlives whichever goes
// first. The worker sets `written`, the GUI side `abandoned`; `source` belongs to the worker once
// the thread has started.
struct ImageAnnotationEditor::ExportJob {
    ExportSource source;
    QString path;
    std::atomic_bool abandoned{false};
    std::atomic_bool written{false};
};

ImageAnnotationEditor::ExportSource ImageAnnotationEditor::export_source() const
{
    // To be called on the GUI thread, which owns these members. The marks and defaults are copied,
    // so edits made during an export do not reach the file being written.
    ExportSource source;
    source.path = image_path_;
    source.held = display_;
    source.size = picture_size_;
    source.file_bytes = file_bytes_;
    source.file_time = file_time_;
    source.marks = annotations_;
    source.defaults = defaults_;
    return source;
}

bool ImageAnnotationEditor::write_marked_copy(ExportSource source, const QString& save_path,
                                              const std::atomic_bool& stop)
{
    // The held copy is the picture itself when it was read at its own size;
    // drawing on it then copies it, which a picture no larger than the
    // screen affords. A larger one is read here, once, and drawn on in place.
    QImage picture = source.held.size() == source.size ? std::move(source.held) : read_own_size(source);
    // Gives up this share of the screen copy, so its pixels can be freed during the drawing and
    // encoding if the canvas goes or loads another picture.
    source.held = QImage();
    if (picture.isNull() || stop.load())
        return false;
    // The formats the painter draws on directly keep their pixels; the
    // others (grey, indexed) need colour for the marks.
    const QImage::Format format = picture.format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
        format != QImage::Format_ARGB32_Premultiplied)
        picture.convertTo(picture.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // No view is passed here, unlike in paintEvent: marks are stored in picture pixels, which are
    // the pixels of this image.
    for (const an::AnnotationItem& item : source.marks)
        an::draw_mark(painter, item, source.defaults);
    // Drawing has to be finished before the encoder reads the image.
    painter.end();

    StoppableSaveFile file(save_path, stop);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The writer is given a device, so the format is named from the target's extension: "Copy.PNG"
    // gives "png". An extension without an encoder makes the write fail, and the earlier file
    // stays.
    QImageWriter writer(&file, QFileInfo(save_path).suffix().toLower().toLatin1());
    // The second test catches a stop set after the last write, when the encoder itself reports
    // success.
    if (!writer.write(picture) || stop.load())
        return false;  // the temporary file goes with `file`
    return file.commit();
}

bool ImageAnnotationEditor::export_annotated_image(const QString& save_path, bool draw_on_original)
{
    if (!has_picture() || save_path.isEmpty())
        return false;
    // grab() paints through paintEvent, so this image has the widget's size, current zoom and dark
    // surround instead of the picture's own pixels.
    if (!draw_on_original)
        return grab().toImage().save(save_path);
    // This export blocks the caller until it is done and cannot be abandoned, so its flag stays
    // false.
    const std::atomic_bool never(false);
    return write_marked_copy(export_source(), save_path, never);
}

bool ImageAnnotationEditor::start_export(const QString& save_path, std::function<void(bool written)> done)
{
    if (!has_picture() || save_path.isEmpty() || export_)
        return false;
    auto job = std::make_shared<ExportJob>();
    job->source = export_source();
    job->path = save_path;
    auto* worker = QThread::create([job] {
        job->written = write_marked_copy(std::move(job->source), job->path, job->abandoned);
        job->source = ExportSource();
    });
    worker->setObjectName(QStringLiteral("picture-export"));
    // Set before the thread starts, so exporting() is true at once and a second start_export is
    // refused.
    export_ = job;
    // The thread object lives on this thread: the answer comes here, queued,
    // after the canvas may have gone.
    QPointer<ImageAnnotationEditor> self(this);
    // The context is the worker, not the canvas: the handler must also run after the canvas has
    // gone, to remove a finished copy that is no longer wanted.
    connect(worker, &QThread::finished, worker, [self, job, done = std::move(done)] {
        // After abandon_export a newer job may be in export_, and that one must stay. Clearing
        // comes before `done`, so `done` may start the next export.
        if (self && self->export_ == job)
            self->export_.reset();
        if (!self || job->abandoned.load()) {
            // Finished just before it was abandoned: nobody wants the copy.
            if (job->written.load())
                QFile::remove(job->path);
            return;
        }
        if (!done)
            return;
        // An exception must not travel out of a slot into Qt's event loop, so a failing `done` is
        // logged here.
        try {
            done(job->written.load());
        } catch (const std::exception& e) {
            get_logger("image_history", "image_history.log")->error("[start_export] {}", e.what());
        }
    });
    // The stop function sets the same flag as abandon_export, so an export ended this way skips
    // `done` as well.
    start_dialog_thread(worker, [job] { job->abandoned = true; });
    return true;
}

void ImageAnnotationEditor::abandon_export()
{
    if (export_) {
        // Does not wait for the worker, which notices the flag at its next check or write. Letting
        // go of the job here makes room for a new export at once.
        export_->abandoned = true;
        export_.reset();
    }
}

QImage ImageAnnotationEditor::read_own_size(const ExportSource& source)
{
    // The marks were placed on the picture as it was shown.
    const QFileInfo file(source.path);
    // Either difference is enough: a file rewritten with the same length but a new time is
    // refused.
    if (file.size() != source.file_bytes || file.lastModified() != source.file_time)
        return QImage();
    QImageReader reader(source.path);
    QImage picture = prepared(reader).read();
    // One comparison covers both failures: an image that did not decode has size 0x0, which cannot
    // equal the size of a shown picture.
    return picture.size() == source.size ? picture : QImage();
}

// --- events -------------------------------------------------------------------------------------

void ImageAnnotationEditor::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fit_to_window();
}

void ImageAnnotationEditor::wheelEvent(QWheelEvent* event)
{
    if (!has_picture())
        return;
    view_ = an::zoom_view(view_, event->position().toPoint(), event->angleDelta().y());
    update();
}

void ImageAnnotationEditor::add_mark(const QString& type, Json values)
{
    // Snapshots before and after the change give undo the list without the mark and redo the list
    // with it. The colour is stored in the mark, so a later set_color leaves it alone.
    save_snapshot();
    annotations_.emplace_back(type, std::move(values), color_);
    save_snapshot();
    update();
    emit annotation_changed();
}

void ImageAnnotationEditor::mousePressEvent(QMouseEvent* event)
{
    if (!has_picture())
        return;
    // Tested before the tools, so the middle button pans whichever tool is chosen and never leaves
    // a mark.
    if (event->button() == Qt::MiddleButton || tool_ == QLatin1String("move")) {
        dragging_ = true;
        last_mouse_pos_ = event->pos();
        setCursor(Qt::ClosedHandCursor);
        return;
    }
    const QPoint p = screen_to_image(event->pos());
    if (tool_ == an::TYPE_POINT) {
        add_mark(an::TYPE_POINT, Json{{"x", p.x()}, {"y", p.y()}, {"radius", defaults_.point_radius}});
    } else if (tool_ == an::TYPE_CAMERA) {
        add_mark(an::TYPE_CAMERA, Json{{"x", p.x()}, {"y", p.y()}, {"size", defaults_.camera_size}});
    } else if (tool_ == an::TYPE_ARROW || tool_ == an::TYPE_LINE || tool_ == an::TYPE_RECT ||
               tool_ == an::TYPE_CIRCLE) {
        save_snapshot();
        const bool arrow = tool_ == an::TYPE_ARROW;
        // Both ends start at the pressed point and mouseMoveEvent moves the second. The stroke
        // stays out of annotations_ until commit_drag accepts it on release.
        an::AnnotationItem item(tool_,
                                Json{{"x1", p.x()},
                                     {"y1", p.y()},
                                     {"x2", p.x()},
                                     {"y2", p.y()},
                                     {"width", arrow ? defaults_.arrow_width : defaults_.line_width}},
                                color_);
        (arrow ? current_arrow_ : current_shape_) = std::move(item);
    } else if (tool_ == an::TYPE_TEXT) {
        if (const std::optional<size_t> hit = an::text_at(annotations_, p, defaults_)) {
            moving_item_ = hit;
            const an::AnnotationItem& label = annotations_[*hit];
            // Keeps the grabbed spot under the cursor. A label at (100, 50) pressed at (110, 60)
            // gives (-10, -10); moving to (130, 80) then puts it at (120, 70), where without the
            // offset it would jump to the cursor.
            moving_offset_ = QPoint(label.value("x") - p.x(), label.value("y") - p.y());
        } else {
            add_mark(
                an::TYPE_TEXT,
                Json{{"x", p.x()}, {"y", p.y()}, {"text", ss(an::DEFAULT_TEXT)}, {"font_size", defaults_.font_size}});
        }
    }
}

void ImageAnnotationEditor::mouseMoveEvent(QMouseEvent* event)
{
    if (!has_picture())
        return;
    if (dragging_) {
        // The offset is in widget pixels, like the mouse positions, so the step is added without
        // dividing by the scale.
        view_.offset += event->pos() - last_mouse_pos_;
        last_mouse_pos_ = event->pos();
        update();
        return;
    }
    const QPoint p = screen_to_image(event->pos());
    if (tool_ == an::TYPE_ARROW && current_arrow_) {
        current_arrow_->data["x2"] = p.x();
        current_arrow_->data["y2"] = p.y();
        update();
    } else if (current_shape_) {
        current_shape_->data["x2"] = p.x();
        current_shape_->data["y2"] = p.y();
        update();
    } else if (tool_ == an::TYPE_TEXT && moving_item_ && *moving_item_ < annotations_.size()) {
        // Moved in place without a snapshot, since one for each mouse move would fill the history
        // with a single drag; the release saves it.
        an::AnnotationItem& label = annotations_[*moving_item_];
        label.data["x"] = p.x() + moving_offset_.x();
        label.data["y"] = p.y() + moving_offset_.y();
        update();
    } else if (tool_ == QLatin1String("move")) {
        setCursor(Qt::OpenHandCursor);
    }
}

void ImageAnnotationEditor::commit_drag(std::optional<an::AnnotationItem>& item)
{
    // Callers make sure the item is set. `drawn` refers into it, so the mark has to be copied to
    // the list before the reset below, which also discards strokes that are too short.
    const an::AnnotationItem& drawn = *item;
    if (an::long_enough(QPoint(drawn.value("x1"), drawn.value("y1")), QPoint(drawn.value("x2"), drawn.value("y2")))) {
        annotations_.push_back(drawn);
        save_snapshot();
        emit annotation_changed();
    }
    item.reset();
    update();
}

void ImageAnnotationEditor::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::MiddleButton || tool_ == QLatin1String("move")) {
        dragging_ = false;
        setCursor(Qt::ArrowCursor);
        return;
    }
    if (current_arrow_ && tool_ == an::TYPE_ARROW)
        commit_drag(current_arrow_);
    if (current_shape_)
        commit_drag(current_shape_);
    if (moving_item_) {
        moving_item_.reset();
        save_snapshot();
        emit annotation_changed();
    }
}

void ImageAnnotationEditor::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!has_picture())
        return;
    const std::optional<size_t> hit = an::text_at(annotations_, screen_to_image(event->pos()), defaults_);
    if (!hit || !ask_text)
        return;
    const std::optional<QString> text = ask_text(this, annotations_[*hit].text());
    // The box is modal: the marks may have changed meanwhile.
    if (text && *hit < annotations_.size() && annotations_[*hit].type == an::TYPE_TEXT)
        edit_text_annotation(*hit, *text);
}

void ImageAnnotationEditor::draw_picture(QPainter& painter, const QRect& target)
{
    // Limits the work to what the widget shows, since at high zoom the target can be far larger
    // than the widget.
    const QRect visible = target.intersected(rect());
    if (visible.isEmpty())
        return;
    const double s = view_.scale;
    // Pixels of the held copy per picture pixel, along each side (1 when it
    // is the picture itself).
    const double kx = static_cast<double>(display_.width()) / picture_size_.width();
    const double ky = static_cast<double>(display_.height()) / picture_size_.height();
    const QRect whole(QPoint(0, 0), display_.size());
    // The pixels of the held copy the visible part shows.
    const int x0 = static_cast<int>(std::floor((visible.left() - view_.offset.x()) / s * kx));
    const int y0 = static_cast<int>(std::floor((visible.top() - view_.offset.y()) / s * ky));
    const int x1 = static_cast<int>(std::ceil((visible.right() + 1 - view_.offset.x()) / s * kx));
    const int y1 = static_cast<int>(std::ceil((visible.bottom() + 1 - view_.offset.y()) / s * ky));
    // QRect's corners are inclusive, hence the 1 taken off here and the 1 added to right() and
    // bottom() above.
    const QRect needed = QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1)).intersected(whole);
    if (needed.isEmpty())
        return;

    // The exact comparison of doubles is sound because cache_scale_ is a copy of an earlier
    // view_.scale.
    if (cache_.isNull() || cache_scale_ != s || !cache_source_.contains(needed)) {
        const qint64 shown = static_cast<qint64>(target.width()) * target.height();
        // The limit is 16,777,216 pixels: a 4000x4000 target is kept whole, a 5000x4000 one in
        // part. A whole cache contains any needed area, so panning at that zoom never rescales.
        if (shown <= WHOLE_CACHE_PIXELS) {
            cache_source_ = whole;
            cache_ =
                QPixmap::fromImage(display_.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        } else {
            // Half a view of margin on each side, so panning rescales only
            // once the view has moved that far.
            const int mx = static_cast<int>(std::ceil(width() / 2.0 / s * kx));
            const int my = static_cast<int>(std::ceil(height() / 2.0 / s * ky));
            cache_source_ = needed.adjusted(-mx, -my, mx, my).intersected(whole);
            // The cut to whole pixels can give 0, and scaling to an empty size yields a null
            // image, which would be rebuilt on every paint; hence at least 1.
            const QSize size(std::max(1, static_cast<int>(cache_source_.width() / kx * s)),
                             std::max(1, static_cast<int>(cache_source_.height() / ky * s)));
            cache_ = QPixmap::fromImage(
                display_.copy(cache_source_).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        }
        cache_scale_ = s;
        ++base_redraws_;
    }
    // The way back from held pixels to the widget: column 200 with kx 0.25 and scale 0.5 lies 400
    // from the picture's left edge, which an offset of -400 puts at 0.
    const QPoint at(view_.offset.x() + static_cast<int>(cache_source_.x() / kx * s),
                    view_.offset.y() + static_cast<int>(cache_source_.y() / ky * s));
    painter.drawPixmap(at, cache_);
}

void ImageAnnotationEditor::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(rect(), QColor(40, 40, 40));
    if (!has_picture()) {
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, status_text());
        return;
    }
    const QRect target = an::picture_rect(picture_size_, view_);
    draw_picture(painter, target);
    painter.setPen(QPen(QColor(100, 100, 100), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(target);
    // Marks come after the picture and its frame so that they lie on top, with the unfinished
    // stroke last.
    for (const an::AnnotationItem& item : annotations_)
        an::draw_mark(painter, item, defaults_, view_);
    if (current_arrow_)
        an::draw_mark(painter, *current_arrow_, defaults_, view_);
    if (current_shape_)
        an::draw_mark(painter, *current_shape_, defaults_, view_);
}

}  // namespace cq
