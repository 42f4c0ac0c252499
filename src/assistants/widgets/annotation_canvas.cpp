#include "assistants/widgets/annotation_canvas.h"

#include <QImageReader>
#include <QInputDialog>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace cq {
namespace {

namespace an = annotation;

// The most pixels the picture is kept scaled as a whole; past it only the
// part around the view is kept.
constexpr qint64 WHOLE_CACHE_PIXELS = 16LL * 1024 * 1024;

QImage read_picture(const QString& path)
{
    if (path.isEmpty())
        return QImage();
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    return reader.read();
}

std::optional<QString> ask_with_input_box(QWidget* parent, const QString& current)
{
    bool ok = false;
    const QString text = QInputDialog::getText(parent, QStringLiteral("编辑标注文字"), QStringLiteral("文字内容:"),
                                               QLineEdit::Normal, current, &ok);
    if (!ok)
        return std::nullopt;
    return text;
}

}  // namespace

ImageAnnotationEditor::ImageAnnotationEditor(const QString& image_path, QWidget* parent)
    : QWidget(parent), image_path_(image_path), base_image_(read_picture(image_path))
{
    ask_text = ask_with_input_box;
    setMouseTracking(true);
    setMinimumSize(400, 300);
    setFocusPolicy(Qt::StrongFocus);
}

bool ImageAnnotationEditor::load_image(const QString& path)
{
    QImage picture = read_picture(path);
    if (picture.isNull())
        return false;
    image_path_ = path;
    base_image_ = std::move(picture);
    cache_ = QPixmap();
    cache_scale_ = 0;
    annotations_.clear();
    current_arrow_.reset();
    current_shape_.reset();
    moving_item_.reset();
    history_.reset();
    fit_to_window();
    return true;
}

void ImageAnnotationEditor::set_line_width(double w)
{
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
    if (const std::optional<an::View> fitted = an::fit_view(size(), base_image_.size())) {
        view_ = *fitted;
        update();
    }
}

bool ImageAnnotationEditor::export_annotated_image(const QString& save_path, bool draw_on_original)
{
    if (!has_picture() || save_path.isEmpty())
        return false;
    const QImage image =
        draw_on_original ? an::render_annotated(base_image_, annotations_, defaults_) : grab().toImage();
    return image.save(save_path);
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
    const QRect visible = target.intersected(rect());
    if (visible.isEmpty())
        return;
    const double s = view_.scale;
    const QRect whole(QPoint(0, 0), base_image_.size());
    // The picture pixels the visible part shows.
    const int x0 = static_cast<int>(std::floor((visible.left() - view_.offset.x()) / s));
    const int y0 = static_cast<int>(std::floor((visible.top() - view_.offset.y()) / s));
    const int x1 = static_cast<int>(std::ceil((visible.right() + 1 - view_.offset.x()) / s));
    const int y1 = static_cast<int>(std::ceil((visible.bottom() + 1 - view_.offset.y()) / s));
    const QRect needed = QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1)).intersected(whole);
    if (needed.isEmpty())
        return;

    if (cache_.isNull() || cache_scale_ != s || !cache_source_.contains(needed)) {
        const qint64 shown = static_cast<qint64>(target.width()) * target.height();
        if (shown <= WHOLE_CACHE_PIXELS) {
            cache_source_ = whole;
            cache_ =
                QPixmap::fromImage(base_image_.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        } else {
            // Half a view of margin on each side, so panning rescales only
            // once the view has moved that far.
            const int mx = static_cast<int>(std::ceil(width() / 2.0 / s));
            const int my = static_cast<int>(std::ceil(height() / 2.0 / s));
            cache_source_ = needed.adjusted(-mx, -my, mx, my).intersected(whole);
            const QSize size(std::max(1, static_cast<int>(cache_source_.width() * s)),
                             std::max(1, static_cast<int>(cache_source_.height() * s)));
            cache_ = QPixmap::fromImage(
                base_image_.copy(cache_source_).scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        }
        cache_scale_ = s;
        ++base_redraws_;
    }
    const QPoint at(view_.offset.x() + static_cast<int>(cache_source_.x() * s),
                    view_.offset.y() + static_cast<int>(cache_source_.y() * s));
    painter.drawPixmap(at, cache_);
}

void ImageAnnotationEditor::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(rect(), QColor(40, 40, 40));
    if (!has_picture()) {
        painter.setPen(Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("无法加载图片"));
        return;
    }
    const QRect target = an::picture_rect(base_image_.size(), view_);
    draw_picture(painter, target);
    painter.setPen(QPen(QColor(100, 100, 100), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(target);
    for (const an::AnnotationItem& item : annotations_)
        an::draw_mark(painter, item, defaults_, view_);
    if (current_arrow_)
        an::draw_mark(painter, *current_arrow_, defaults_, view_);
    if (current_shape_)
        an::draw_mark(painter, *current_shape_, defaults_, view_);
}

}  // namespace cq
