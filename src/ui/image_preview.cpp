/*
 * Shows one picture per window and lets the user zoom and drag it. The constructor builds the
 * widgets and starts the decoding; the finished image lands in picture_, and reset_view then picks
 * a first scale and centres it. Wheel, drag and resize events change scale_factor_ or offset_ or
 * the view's size and end in update_display, which turns these values into the pixmap and geometry
 * of picture_label_. Until picture_ is set the label carries a message instead, and zooming and
 * drawing return early.
 */
#include "ui/image_preview.h"

#include "data/errors.h"
#include "data/logging.h"
#include "data/path_utils.h"
#include "ui/picture_decoder.h"
#include "ui/ui_theme.h"
#include "ui/zoom_math.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <QWidget>

#include <exception>
#include <memory>

namespace cq {

void apply_window_icon(QWidget* window)
{
    if (!window)
        return;
    const QString icon = get_app_icon_path();
    if (!is_file_path_valid(icon))
        return;
    const QIcon ic(icon);
    if (!ic.isNull())
        window->setWindowIcon(ic);
}

namespace {

// Created on first use. It holds plain pointers and owns none of the windows; show_image_preview
// adds an entry and ties its removal to the window's destroyed signal.
QList<ImagePreviewDialog*>& preview_registry()
{
    static QList<ImagePreviewDialog*> registry;
    return registry;
}

// The text goes in as an argument of "{}" and not as the format itself, because paths and error
// texts may contain braces. Called from the decoding work as well as from update_display.
void log_console_error(const QString& text)
{
    get_logger("image_preview")->error("{}", text);
}

}  // namespace

ImagePreviewDialog::ImagePreviewDialog(QWidget* parent, const QString& image_path)
    : QDialog(parent), image_path_(image_path)
{
    apply_window_icon(this);
    setWindowTitle(QStringLiteral("图片预览"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(2);

    view_area_ = new QWidget(this);
    view_area_->setObjectName(QStringLiteral("previewViewArea"));
    view_area_->setAttribute(Qt::WA_StyledBackground);
    // The object name in the selector keeps the black background on this widget; a bare rule would
    // also reach the label inside it.
    view_area_->setStyleSheet(QStringLiteral("#previewViewArea { background-color: #000; }"));
    view_area_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(view_area_, 1);

    // Deliberately in no layout: update_display and show_error set its geometry by hand, so it can
    // be larger than the view area or lie partly outside it and is clipped there.
    picture_label_ = new QLabel(view_area_);
    picture_label_->setObjectName(QStringLiteral("previewPicture"));
    picture_label_->setCursor(Qt::OpenHandCursor);
    picture_label_->hide();

    auto* row = new QHBoxLayout();
    row->setSpacing(5);
    fit_button_ = new QPushButton(QStringLiteral("自适应大小"), this);
    style_button(fit_button_, QStringLiteral("primary"));
    fit_button_->setToolTip(QStringLiteral("图片缩放并居中到适配窗口大小"));
    connect(fit_button_, &QPushButton::clicked, this, [this] { reset_view(); });
    row->addWidget(fit_button_);

    open_location_button_ = new QPushButton(QStringLiteral("打开文件所在位置"), this);
    style_button(open_location_button_, QStringLiteral("primary"));
    open_location_button_->setEnabled(is_file_path_valid(image_path_));
    connect(open_location_button_, &QPushButton::clicked, this, [this] { on_open_location(); });
    row->addWidget(open_location_button_);

    row->addStretch();
    auto* hint = new QLabel(QStringLiteral("拖动: 移动图片 | 滚轮: 缩放"), this);
    hint->setStyleSheet(QStringLiteral("color: #666; font-size: 11px;"));
    row->addWidget(hint);
    layout->addLayout(row);

    QScreen* screen = nullptr;
    if (parent)
        screen = parent->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // Without a screen the window keeps its default size and place. For an available area of 1920
    // x 1040 at (0, 0) the window becomes 1536 x 832 with its top left corner at (192, 104).
    if (screen) {
        const QRect area = screen->availableGeometry();
        resize(static_cast<int>(area.width() * 0.8), static_cast<int>(area.height() * 0.8));
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(area.center());
        move(frame.topLeft());
    }

    // Comes last because it writes to picture_label_ and measures view_area_, which must both
    // exist.
    load_image();
}

void ImagePreviewDialog::load_image()
{
    if (!is_file_path_valid(image_path_)) {
        show_error(QStringLiteral("文件缺失"));
        return;
    }
    // Decoded off the GUI thread: a 12000 x 12000 picture takes seconds, and
    // the window keeps answering meanwhile.
    loading_ = true;
    show_error(QStringLiteral("正在加载…"));
    // Tells an exception from a file that merely yields no image, as both return a null QImage.
    // Shared by the two lambdas, so it lives until the later one is done with it.
    const auto failed = std::make_shared<bool>(false);
    // The first lambda runs off the GUI thread, so it takes a copy of the path and touches no
    // member or widget; everything that changes the dialog is left to the second one.
    decode_later(
        this,
        [path = image_path_, failed] {
            try {
                QImageReader reader(path);
                return reader.read();
            } catch (const std::exception& e) {
                *failed = true;
                log_console_error(QStringLiteral("Error loading image: %1").arg(error_text(e)));
                return QImage();
            }
        },
        [this, failed](const QImage& picture) {
            loading_ = false;
            if (*failed) {
                show_error(QStringLiteral("图片加载出错"));
                return;
            }
            if (picture.isNull()) {
                show_error(QStringLiteral("图片加载失败"));
                return;
            }
            picture_ = picture;
            reset_view();
        });
}

// Stretches the label over the whole view area so that the centred text sits in its middle. Since
// that size is fixed here, resizeEvent and showEvent have to stretch it again.
void ImagePreviewDialog::show_error(const QString& message)
{
    picture_label_->clear();
    picture_label_->setText(message);
    picture_label_->setStyleSheet(QStringLiteral("color: white; padding: 20px;"));
    picture_label_->setAlignment(Qt::AlignCenter);
    picture_label_->setGeometry(QRect(QPoint(0, 0), view_area_->size()));
    picture_label_->show();
}

void ImagePreviewDialog::on_open_location()
{
    open_file_location(image_path_);
}

// Also drops what the user has dragged: offset_ is the shift from the centred position, so zero
// means centred. Does nothing until a picture is there.
void ImagePreviewDialog::reset_view()
{
    if (picture_.isNull())
        return;
    scale_factor_ = preview_fit_scale(view_area_->size(), picture_.size());
    offset_ = QPoint(0, 0);
    update_display();
}

// Can be called at any time; without a picture it leaves the label's message alone. Exceptions are
// logged and stop here, since they must not travel through Qt's event handling.
void ImagePreviewDialog::update_display()
{
    if (picture_.isNull())
        return;
    try {
        const QSize view = view_area_->size();
        const QSize shown = preview_scaled_size(picture_.size(), scale_factor_);
        const QPoint top_left = preview_top_left(view, shown, offset_);
        shown_size_ = shown;
        // Multiplied in 64 bits because an enlarged picture soon passes the range of int: 12000 x
        // 12000 at four times the size is 48000 x 48000 = 2,304,000,000 pixels, above
        // 2,147,483,647.
        const qint64 shown_area = static_cast<qint64>(shown.width()) * shown.height();
        const qint64 own_area = static_cast<qint64>(picture_.width()) * picture_.height();
        if (shown_area <= own_area) {
            // Not enlarged: the whole scaled picture costs no more than the
            // picture itself, and dragging reuses it.
            if (whole_scaled_.size() != shown) {
                // The size alone tells whether the cached pixmap still fits, which holds because
                // picture_ is set once per dialog. A drag leaves the size as it is, so it only
                // moves the label.
                whole_scaled_ =
                    shown.isEmpty()
                        ? QPixmap()
                        : QPixmap::fromImage(picture_.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            }
            picture_label_->setPixmap(whole_scaled_);
            picture_label_->setGeometry(QRect(top_left, shown));
        } else {
            // Enlarged: scale only the part that is visible, at the same place
            // the whole picture would have.
            whole_scaled_ = QPixmap();
            // The target is in view area coordinates, the source in pixels of the unscaled
            // picture. The pixmap made below is thus as large as the visible part, however far the
            // user zooms in.
            const PreviewTile tile = preview_visible_tile(view, picture_.size(), shown, top_left);
            if (tile.target.isEmpty()) {
                picture_label_->setPixmap(QPixmap());
                picture_label_->setGeometry(QRect(top_left, QSize(0, 0)));
            } else {
                QPixmap part(tile.target.size());
                // A new QPixmap has undefined content. Black matches the view area behind
                // transparent pictures.
                part.fill(Qt::black);
                QPainter painter(&part);
                painter.setRenderHint(QPainter::SmoothPixmapTransform);
                // Moves the origin to where the whole scaled picture would start, so the drawing
                // below can use picture coordinates. With top_left (-1500, -1600), a target at (0,
                // 0) and a 1000 pixel wide picture shown 4000 wide, picture column 375 lands at
                // 375 * 4 - 1500 = 0, the left edge.
                painter.translate(top_left - tile.target.topLeft());
                // Taken from the whole-pixel size and not from scale_factor_, so both axes match
                // `shown` exactly. The cast avoids integer division, which would turn 1500 / 1000
                // into 1.
                painter.scale(static_cast<double>(shown.width()) / picture_.width(),
                              static_cast<double>(shown.height()) / picture_.height());
                painter.drawImage(tile.source, picture_, tile.source);
                // The painter must let go of the pixmap before the label takes it.
                painter.end();
                picture_label_->setPixmap(part);
                picture_label_->setGeometry(tile.target);
            }
        }
        picture_label_->show();
    } catch (const std::exception& e) {
        log_console_error(QStringLiteral("Error showing image: %1").arg(error_text(e)));
    }
}

QPoint ImagePreviewDialog::get_view_pos(const QPoint& global_pos) const
{
    return view_area_->mapFromGlobal(global_pos);
}

bool ImagePreviewDialog::in_view(const QPoint& view_pos) const
{
    return view_area_->rect().contains(view_pos);
}

// A drag starts only inside the view area, not on the button row. The position is mapped from the
// screen because the event's own coordinates are the dialog's.
void ImagePreviewDialog::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const QPoint pos = get_view_pos(event->globalPos());
        if (in_view(pos)) {
            dragging_ = true;
            drag_start_ = pos;
        }
    }
    QDialog::mousePressEvent(event);
}

// Adds the distance since the last move, then makes this position the new start. A press at (100,
// 100) followed by moves to (110, 105) and (130, 105) adds (10, 5) and (20, 0), in total (30, 5).
// Leaving the view area does not end the drag.
void ImagePreviewDialog::mouseMoveEvent(QMouseEvent* event)
{
    if (dragging_) {
        const QPoint pos = get_view_pos(event->globalPos());
        offset_ += pos - drag_start_;
        drag_start_ = pos;
        update_display();
    }
    QDialog::mouseMoveEvent(event);
}

void ImagePreviewDialog::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        dragging_ = false;
    QDialog::mouseReleaseEvent(event);
}

void ImagePreviewDialog::wheelEvent(QWheelEvent* event)
{
    if (picture_.isNull())
        return;
    const QPoint cursor = get_view_pos(event->globalPosition().toPoint());
    if (!in_view(cursor))
        return;
    // The vertical angle is in eighths of a degree, 120 for one notch of a common wheel. An empty
    // result leaves the view as it is.
    const auto step = preview_zoom_about(view_area_->size(), picture_.size(), scale_factor_, offset_, cursor,
                                         preview_wheel_factor(event->angleDelta().y()));
    if (!step)
        return;
    // Scale and offset belong together: the offset was worked out for this scale and would
    // misplace the picture with another.
    scale_factor_ = step->scale;
    offset_ = step->offset;
    update_display();
}

// Keeps the user's zoom and offset instead of fitting again. isVisibleTo is asked because
// isVisible would be false for as long as the window itself is not shown.
void ImagePreviewDialog::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    if (picture_.isNull()) {
        if (picture_label_->isVisibleTo(view_area_))
            picture_label_->setGeometry(QRect(QPoint(0, 0), view_area_->size()));
        return;
    }
    update_display();
}

// Fits once only, so a later show event, such as after restoring a minimised window, keeps the
// user's zoom. A picture that arrives after this is fitted by load_image's callback.
void ImagePreviewDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (fitted_on_show_)
        return;
    // The first fit ran before the window was laid out; measure it again
    // against the view area the user actually sees.
    fitted_on_show_ = true;
    if (picture_.isNull())
        picture_label_->setGeometry(QRect(QPoint(0, 0), view_area_->size()));
    else
        reset_view();
}

ImagePreviewDialog* show_image_preview(QWidget* parent, const QString& image_path)
{
    auto* dialog = new ImagePreviewDialog(parent, image_path);
    // Set before show(), since changing the flags hides a visible window. Qt::Window gives the
    // dialog a window of its own in spite of its parent, and the listed hints leave out minimise
    // and maximise buttons.
    dialog->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    preview_registry().append(dialog);
    // When this runs the ImagePreviewDialog part is already destroyed, so the pointer is only
    // compared and never followed.
    QObject::connect(dialog, &QObject::destroyed, [dialog] { preview_registry().removeAll(dialog); });
    return dialog;
}

// Returns a copy, so a caller can close windows while going through the list.
QList<ImagePreviewDialog*> open_image_previews()
{
    return preview_registry();
}

}  // namespace cq
