/*
 * Shows media files as previews and opens them in small dialogs or the desktop's programs. A
 * preview request turns path, file state and box into a cache key, decodes the picture or first
 * video frame on a miss, and keeps the resulting pixmap in QPixmapCache. The clickable label
 * passes its mouse events through a drag gesture that tells a click, which opens the file, from a
 * drag, which carries it out. The dialog openers close the earlier dialog of their type before
 * they show a new one.
 */
#include "views/media_preview.h"

#include "data/crash_guard.h"
#include "data/path_utils.h"
#include "ui/breathing_border.h"
#include "ui/dialog_manager.h"
#include "ui/dialog_placement.h"
#include "ui/image_preview.h"
#include "ui/picture_decoder.h"
#include "ui/ui_theme.h"
#include "ui/user_prompts.h"
#include "workspace/video_frames.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDateTime>
#include <QDesktopServices>
#include <QDrag>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QMediaPlayer>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSlider>
#include <QUrl>
#include <QVBoxLayout>

namespace cq {
namespace {

// A null manager means the program's default one, so callers without their own share its dialogs.
SingletonDialogManager& manager_or_default(SingletonDialogManager* manager)
{
    return manager ? *manager : default_manager();
}

// An empty text leaves the clipboard as it was, so what the user copied before is not lost.
void copy_to_clipboard(const QString& text)
{
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}

// The button belongs to the dialog, but the row has no parent yet: the caller must add it to a
// layout, which then owns it.
QHBoxLayout* close_row(QDialog* dialog)
{
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("关闭"), dialog);
    close->setAccessibleName(QStringLiteral("关闭"));
    close->setStyleSheet(QStringLiteral("padding: 5px 20px;"));
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    row->addWidget(close);
    return row;
}

QPushButton* styled_button(const QString& text, const QString& kind, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setAccessibleName(text.trimmed());
    style_button(button, kind);
    return button;
}

}  // namespace

// Judged by the extension alone, in any case, without a look at the disk: "CLIP.MP4" passes,
// "clip.mp4.txt" does not, and a missing "a.mov" still counts as a video.
bool is_video_file_path(const QString& path)
{
    static const QStringList extensions{QStringLiteral("mp4"), QStringLiteral("avi"), QStringLiteral("mov"),
                                        QStringLiteral("mkv")};
    return !path.isEmpty() && extensions.contains(QFileInfo(path).suffix().toLower());
}

// An empty program is the answer for Windows and tells open_with_desktop to use QDesktopServices
// instead of starting a process.
DesktopOpenCommand desktop_open_command(const QString& path, DesktopKind desktop)
{
    switch (desktop) {
    case DesktopKind::Windows:
        return {};
    case DesktopKind::MacOS:
        return {QStringLiteral("open"), {path}};
    default:
        return {QStringLiteral("xdg-open"), {path}};
    }
}

// True means the request was handed over or the launcher started, not that a player managed to
// show the file. `error` may be null and is written only on failure.
bool open_with_desktop(const QString& path, QString* error)
{
    const DesktopOpenCommand command = desktop_open_command(path, native_desktop());
    bool ok = false;
    if (command.program.isEmpty())
        ok = QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    else
        ok = QProcess::startDetached(command.program, command.arguments);  // no shell: the path is one argument
    if (!ok && error)
        *error = command.program.isEmpty() ? QStringLiteral("系统无法打开该文件")
                                           : QStringLiteral("无法启动 %1").arg(command.program);
    return ok;
}

// A twelfth of the shorter side, but at least 10 points: a 320x180 box gives 180 / 12 = 15, while
// 100x60 gives 5 and is raised to 10.
int missing_file_font_size(int width, int height)
{
    return std::max(10, std::min(width, height) / 12);
}

QPixmap create_missing_file_pixmap(int width, int height, const QString& text)
{
    // A pixmap with a zero side is null and cannot be painted on, so each side is at least one
    // pixel.
    QPixmap pixmap(std::max(1, width), std::max(1, height));
    pixmap.fill(QColor(240, 240, 240));
    QPainter painter(&pixmap);
    QFont font = painter.font();
    font.setBold(true);
    font.setPointSize(missing_file_font_size(width, height));
    painter.setFont(font);
    painter.setPen(QColor(220, 20, 60));
    painter.drawText(pixmap.rect(), Qt::AlignCenter | Qt::TextSingleLine, text);
    return pixmap;
}

// An empty path is not a missing file: there is nothing to show, and the result is false. The
// description and tooltip are cleared in that case too, so a label used again does not keep the
// warning of its last file. The pixmap is replaced only when the file is missing; otherwise it is
// the caller's to set.
bool show_missing_file(QLabel* label, const QString& path, const QSize& box)
{
    const bool missing = !path.isEmpty() && !is_file_path_valid(path);
    label->setAccessibleDescription(missing ? QStringLiteral("文件缺失") : QString());
    label->setToolTip(missing ? QStringLiteral("文件缺失：%1").arg(path) : QString());
    if (missing)
        label->setPixmap(create_missing_file_pixmap(box.width(), box.height()));
    return missing;
}

// Whole seconds, cut down and not rounded: 125900 ms is 125 s and reads "02:05". Minutes run on
// past the hour, so 3725000 ms reads "62:05". A negative time reads "00:00".
QString format_play_time(qint64 ms)
{
    const qint64 seconds = std::max<qint64>(0, ms) / 1000;
    return QStringLiteral("%1:%2")
        .arg(seconds / 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// --- the preview label ---------------------------------------------------------------------

ClickableImageLabel::ClickableImageLabel(const QString& path, QWidget* parent) : QLabel(parent), image_path(path)
{
    setAlignment(Qt::AlignCenter);
    setCursor(Qt::PointingHandCursor);
    // Drops are switched on for every label; the drag handlers refuse them while no drop_callback
    // is set.
    setAcceptDrops(true);
    // Reached by Tab, not by a click: a click opens the preview as before.
    setFocusPolicy(Qt::TabFocus);
    setAccessibleName(QStringLiteral("预览图"));
    renew_accessible_interface(this);
}

void ClickableImageLabel::set_generating(bool generating)
{
    set_generating_border(this, generating);
}

// The file a drag would carry: the video if it exists, else the picture if it exists, else
// nothing. Unlike target_path, a missing video falls back to the picture here.
QString ClickableImageLabel::draggable_path() const
{
    if (is_file_path_valid(video_path))
        return video_path;
    if (is_file_path_valid(image_path))
        return image_path;
    return {};
}

// Chosen without a look at the disk, so the menu can still copy the path of a video that has gone
// missing.
QString ClickableImageLabel::target_path() const
{
    return video_path.isEmpty() ? image_path : video_path;
}

void ClickableImageLabel::paintEvent(QPaintEvent* event)
{
    // The label paints first; the border and focus mark go on top and would be covered by the
    // picture in the other order.
    QLabel::paintEvent(event);
    draw_breathing_border(this);
    draw_keyboard_focus(this);
}

namespace {

// A preview's key in the pixmap cache: what it shows, of which file as it is
// now, at which size; empty when `path` names no file. One look at the disk
// serves both.
QString preview_key(const char* what, const QString& path, const QSize& box)
{
    const std::optional<QFileInfo> info = valid_file_info(path);
    if (!info)
        return QString();
    // File size and modification time are part of the key, so a picture overwritten under the same
    // name gets a new key and is decoded again. The old entry is not removed here; the cache drops
    // it when it needs the room.
    return QStringLiteral("%1|%2|%3|%4|%5x%6")
        .arg(QLatin1String(what), info->absoluteFilePath())
        .arg(info->size())
        .arg(info->lastModified().toMSecsSinceEpoch())
        .arg(box.width())
        .arg(box.height());
}

}  // namespace

namespace {

// The picture at `path` decoded at the size it is shown in `box` (any thread).
QImage decode_preview(const QString& path, const QSize& box)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // The reader scales before it turns the picture upright.
    const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
    // The reader gives the size as stored, before the turn. A 4000x3000 photo marked as turned
    // counts as 3000x4000; in a 400x400 box it should show at 300x400, so the reader is asked for
    // 400x300 and turns that upright.
    QSize full = reader.size();
    if (turned)
        full.transpose();
    // Only a picture larger than the box is scaled while it is read, which saves building the full
    // image in memory.
    if (full.isValid() && (full.width() > box.width() || full.height() > box.height())) {
        QSize wanted = full.scaled(box, Qt::KeepAspectRatio);
        if (turned)
            wanted.transpose();
        // Whole-number scaling can bring a very thin picture down to nothing: 10000x10 in a
        // 100x100 box gives 100x0, which becomes 100x1 here.
        reader.setScaledSize(wanted.expandedTo(QSize(1, 1)));
    }
    // A file that cannot be read gives a null image, which skips the fitting and goes back to the
    // caller as it is.
    QImage image = reader.read();
    // Fitted both ways: a small picture fills its box as a large one does.
    if (!image.isNull() && image.size() != image.size().scaled(box, Qt::KeepAspectRatio))
        image = image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

// The first frame of the video at `path` fitted into `box` (any thread).
QImage decode_video_preview(const QString& path, const QSize& box)
{
    // A null frame is passed on unscaled, so callers have one test for failure.
    const QImage frame = first_video_frame(path);
    return frame.isNull() ? frame : frame.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

// Delivers a preview through `ready`, at once or later. False means `ready` has already run, with
// the cached pixmap or with a null one when the box is empty or the path names no file; true means
// decoding was handed to decode_later and the answer is still to come. Callers must therefore have
// everything `ready` touches in place before the call.
bool preview_later(QObject* receiver, const QString& path, const QSize& box, bool video,
                   std::function<void(const QPixmap&)> ready)
{
    const QString key = box.isEmpty() ? QString() : preview_key(video ? "video" : "preview", path, box);
    if (key.isEmpty()) {
        ready(QPixmap());
        return false;
    }
    QPixmap cached;
    if (QPixmapCache::find(key, &cached)) {
        ready(cached);
        return false;
    }
    // The work outlives this call, so path, box, key and `ready` are captured by value or moved
    // in, never by reference.
    decode_later(
        receiver, [path, box, video] { return video ? decode_video_preview(path, box) : decode_preview(path, box); },
        [key, ready = std::move(ready)](const QImage& image) {
            // Pixmaps are made and cached in the GUI thread only.
            QPixmap shown;
            // A failed decode is not cached, so the next request tries the file again; `ready`
            // still runs, with a null pixmap, and can show that there is no picture.
            if (!image.isNull()) {
                shown = QPixmap::fromImage(image);
                QPixmapCache::insert(key, shown);
            }
            ready(shown);
        });
    return true;
}

bool show_preview_later(QLabel* label, const QString& path, const QSize& box, bool video,
                        std::function<void(const QPixmap&)> ready)
{
    // On false, `ready` has already filled the label, and the loading text below would wipe out
    // what it set.
    if (!preview_later(label, path, box, video, std::move(ready)))
        return false;
    // The answer is queued to this thread, so it comes after this.
    label->setPixmap(QPixmap());
    label->setText(QStringLiteral("正在加载…"));
    return true;
}

// The version that waits: it decodes in the calling thread and, as it makes pixmaps, belongs in
// the GUI thread. It uses the same "video" key as preview_later, so a frame fetched by either one
// serves the other at the same size. A null pixmap stands for an empty box, a missing file or a
// video without a readable frame.
QPixmap load_video_preview_pixmap(const QString& path, const QSize& box)
{
    const QString key = box.isEmpty() ? QString() : preview_key("video", path, box);
    if (key.isEmpty())
        return QPixmap();
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;
    const QImage frame = decode_video_preview(path, box);
    if (frame.isNull())
        return QPixmap();
    const QPixmap shown = QPixmap::fromImage(frame);
    QPixmapCache::insert(key, shown);
    return shown;
}

QPixmap load_preview_pixmap(const QString& path, const QSize& box)
{
    // The "preview" tag keeps pictures apart from video frames in the cache they share;
    // preview_later uses the same tag for pictures.
    const QString key = box.isEmpty() ? QString() : preview_key("preview", path, box);
    if (key.isEmpty())
        return QPixmap();
    QPixmap cached;
    if (QPixmapCache::find(key, &cached))
        return cached;
    const QImage image = decode_preview(path, box);
    if (image.isNull())
        return QPixmap();
    const QPixmap shown = QPixmap::fromImage(image);
    QPixmapCache::insert(key, shown);
    return shown;
}

// Starts a gesture. A right press is ignored and leaves the stored state as it was, so opening the
// context menu never counts as the start of a click or drag.
void FileDragGesture::press(const QMouseEvent* event)
{
    if (event->button() == Qt::RightButton)
        return;
    press_position_ = event->pos();
    dragging_ = false;
}

bool FileDragGesture::move(QWidget* source, const QMouseEvent* event, const QString& path, const QPixmap& icon)
{
    // One press starts at most one drag: once dragging_ is set, later moves stop here until a
    // release or a new press clears it.
    if (!(event->buttons() & Qt::LeftButton) || !press_position_ || dragging_)
        return false;
    // The distance is tested first, so the small movements of an ordinary click do not touch the
    // disk.
    if ((event->pos() - *press_position_).manhattanLength() < DRAG_THRESHOLD || !is_file_path_valid(path))
        return false;
    // Set before exec(), which does not return until the drop is over; the release that ends the
    // gesture then does not count as a click.
    dragging_ = true;
    auto* drag = new QDrag(source);
    auto* mime = new QMimeData;
    mime->setUrls({QUrl::fromLocalFile(path)});
    drag->setMimeData(mime);
    if (!icon.isNull())
        drag->setPixmap(icon.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // Copy and move are both offered with copy as the default. The action the target chose is not
    // read, so this code never deletes the source file after a drag.
    drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::CopyAction);
    return true;
}

bool FileDragGesture::release(const QMouseEvent* event)
{
    // Worked out before the state is reset below. A release without a recorded press, such as one
    // whose press landed on another widget, is no click.
    const bool click = event->button() == Qt::LeftButton && press_position_ && !dragging_;
    press_position_.reset();
    dragging_ = false;
    return click;
}

void ClickableImageLabel::keyPressEvent(QKeyEvent* event)
{
    if (opens_context_menu(event))
        open_context_menu_from_keyboard(this);
    else
        QLabel::keyPressEvent(event);
}

void ClickableImageLabel::mousePressEvent(QMouseEvent* event)
{
    drag_.press(event);
}

void ClickableImageLabel::mouseMoveEvent(QMouseEvent* event)
{
    // The label's picture is taken by value; a label showing only text gives a null pixmap, and
    // the drag then goes without an icon.
    drag_.move(this, event, draggable_path(), pixmap(Qt::ReturnByValue));
}

// The file opens on release and not on press, because only then is it known that the press did not
// become a drag.
void ClickableImageLabel::mouseReleaseEvent(QMouseEvent* event)
{
    if (drag_.release(event))
        guarded_call(QStringLiteral("打开预览"), [this] { open_file(); });
}

// Prefers the video, falls back to the picture when the video is missing, and does nothing when
// neither file exists.
void ClickableImageLabel::open_file()
{
    if (is_file_path_valid(video_path))
        open_video_player(parentWidget(), video_path, dialog_manager);
    else if (is_file_path_valid(image_path))
        show_image_preview(parentWidget(), image_path);
}

// Builds the menu as a child of the label without showing it. The paths are copied into the
// actions, so an open menu keeps acting on the file it was opened for even if the label is given
// another one.
QMenu* ClickableImageLabel::create_context_menu()
{
    auto* menu = new QMenu(this);
    const QString target = target_path();
    const bool image_exists = is_file_path_valid(image_path);
    QAction* copy = menu->addAction(QStringLiteral("复制路径"), this, [target] { copy_to_clipboard(target); });
    // Copying and revealing need only a path, while the two picture actions below need the picture
    // to exist and their callback to be set.
    copy->setEnabled(!target.isEmpty());
    QAction* reveal = menu->addAction(QStringLiteral("打开文件所在位置"), this, [target] {
        guarded_call(QStringLiteral("打开文件所在位置"), [&] { open_file_location(target); });
    });
    reveal->setEnabled(!target.isEmpty());
    menu->addSeparator();
    const QString image = image_path;
    // The callback is read again when the action is triggered, as it may have been cleared since
    // the menu was built.
    QAction* modify = menu->addAction(QStringLiteral("修改成图"), this, [this, image] {
        guarded_call(QStringLiteral("修改成图"), [&] {
            if (modify_callback)
                modify_callback(image);
        });
    });
    modify->setEnabled(image_exists && static_cast<bool>(modify_callback));
    QAction* history = menu->addAction(QStringLiteral("历史修改图"), this, [this, image] {
        guarded_call(QStringLiteral("历史修改图"), [&] {
            if (history_callback)
                history_callback(image);
        });
    });
    history->setEnabled(image_exists && static_cast<bool>(history_callback));
    return menu;
}

void ClickableImageLabel::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = create_context_menu();
    // popup() returns at once, so the menu must outlive this handler; without deletion on close,
    // every right click would leave another menu under the label.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void ClickableImageLabel::dragEnterEvent(QDragEnterEvent* event)
{
    if (event->mimeData()->hasUrls() && drop_callback)
        event->acceptProposedAction();
    else
        event->ignore();
}

// Repeats the test made on entry, since Qt asks again as the pointer moves and uses the latest
// answer for the drop.
void ClickableImageLabel::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasUrls() && drop_callback)
        event->acceptProposedAction();
    else
        event->ignore();
}

void ClickableImageLabel::dropEvent(QDropEvent* event)
{
    if (!drop_callback) {
        event->ignore();
        return;
    }
    const QList<QUrl> urls = event->mimeData()->urls();
    // Only the first of several dropped files is taken. A URL that is not a local file gives an
    // empty path, and the callback is not called for it.
    const QString path = urls.isEmpty() ? QString() : urls.first().toLocalFile();
    if (!path.isEmpty())
        guarded_call(QStringLiteral("拖入文件"), [&] { drop_callback(normalize_path(path)); });
    event->acceptProposedAction();
}

// Wraps two handlers into one drop callback that sorts files by extension through
// is_video_file_path. Either handler may be empty, and its kind of file is then passed over
// silently.
std::function<void(const QString&)> video_drop_filter(std::function<void(const QString&)> accept,
                                                      std::function<void(const QString&)> on_refused)
{
    return [accept = std::move(accept), on_refused = std::move(on_refused)](const QString& path) {
        if (is_video_file_path(path)) {
            if (accept)
                accept(path);
        } else if (on_refused) {
            on_refused(path);
        }
    };
}

// --- the video launcher ------------------------------------------------------------------

VideoPlayerDialog::VideoPlayerDialog(QWidget* parent, const QString& path) : QDialog(parent), video_path(path)
{
    setWindowTitle(QStringLiteral("视频播放"));
    apply_window_icon(this);
    auto* layout = new QVBoxLayout(this);
    auto* title_row = new QHBoxLayout;
    auto* title = new QLabel(QStringLiteral("视频播放"), this);
    title->setStyleSheet(QStringLiteral("font-weight: bold; color: #333;"));
    title_row->addWidget(title);
    title_row->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("×"), this);
    close->setAccessibleName(QStringLiteral("关闭"));
    close->setFixedSize(30, 30);
    // Without the theme's padding: in 30 px it would leave no room for the "×".
    close->setStyleSheet(QStringLiteral("font-weight: bold; padding: 0px;"));
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    title_row->addWidget(close);
    layout->addLayout(title_row);

    info_label = new QLabel(QStringLiteral("点击播放按钮在外部播放器中打开视频"), this);
    // Plain text, because the label also shows error messages, and a "<" in one must not be read
    // as markup.
    info_label->setTextFormat(Qt::PlainText);
    info_label->setAlignment(Qt::AlignCenter);
    info_label->setStyleSheet(QStringLiteral("color: #666; padding: 20px;"));
    layout->addWidget(info_label);

    auto* buttons = new QHBoxLayout;
    play_button = styled_button(QStringLiteral("播放视频"), QStringLiteral("success"), this);
    QPushButton* reveal = styled_button(QStringLiteral("打开文件所在位置"), QStringLiteral("primary"), this);
    QPushButton* copy = styled_button(QStringLiteral("复制路径"), QStringLiteral("gray"), this);
    buttons->addWidget(play_button);
    buttons->addWidget(reveal);
    buttons->addWidget(copy);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    connect(play_button, &QPushButton::clicked, this, guarded(QStringLiteral("播放视频"), [this] { play(); }));
    connect(reveal, &QPushButton::clicked, this,
            guarded(QStringLiteral("打开文件所在位置"), [this] { open_file_location(video_path); }));
    connect(copy, &QPushButton::clicked, this, [this] { copy_to_clipboard(video_path); });
    resize(400, 150);
    centre_on_screen(this, parent);
}

// Tests the file on every press, as it may have been moved or deleted while the dialog was open.
// The extension test keeps other kinds of file from being handed to the desktop, which would open
// them with whatever program they are tied to. The outcome is shown in info_label.
void VideoPlayerDialog::play()
{
    if (!is_file_path_valid(video_path)) {
        info_label->setText(QStringLiteral("视频文件不存在"));
        return;
    }
    if (!is_video_file_path(video_path)) {
        info_label->setText(QStringLiteral("播放失败: 不是视频文件"));
        return;
    }
    QString error;
    if (open_with_desktop(video_path, &error))
        info_label->setText(QStringLiteral("视频已在外部播放器中打开"));
    else
        info_label->setText(QStringLiteral("播放失败: %1").arg(error));
}

// --- the audio player --------------------------------------------------------------------

MP3PlayerDialog::MP3PlayerDialog(QWidget* parent, const QString& path) : QDialog(parent), audio_path(path)
{
    setWindowTitle(QStringLiteral("音频播放"));
    apply_window_icon(this);
    setMinimumWidth(480);
    player = new QMediaPlayer(this);
    player->setMedia(QUrl::fromLocalFile(audio_path));

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->setContentsMargins(16, 16, 16, 16);
    auto* path_label = new QLabel(audio_path, this);
    path_label->setTextFormat(Qt::PlainText);
    path_label->setWordWrap(true);
    path_label->setStyleSheet(QStringLiteral("color: #666; font-size: 10px;"));
    layout->addWidget(path_label);

    auto* time_row = new QHBoxLayout;
    const QString time_style = QStringLiteral("font-size: 11px; color: #333;");
    current_time = new QLabel(QStringLiteral("00:00"), this);
    current_time->setStyleSheet(time_style);
    total_time = new QLabel(QStringLiteral("00:00"), this);
    total_time->setStyleSheet(time_style);
    slider = new QSlider(Qt::Horizontal, this);
    slider->setAccessibleName(QStringLiteral("播放进度"));
    // The length is not known until the player reports it, so the slider has no room to move
    // before durationChanged.
    slider->setRange(0, 0);
    time_row->addWidget(current_time);
    time_row->addWidget(slider, 1);
    time_row->addWidget(total_time);
    layout->addLayout(time_row);

    auto* buttons = new QHBoxLayout;
    play_button = styled_button(QStringLiteral("▶ 播放"), QStringLiteral("success"), this);
    play_button->setAccessibleName(QStringLiteral("播放"));
    stop_button = styled_button(QStringLiteral("■ 停止"), QStringLiteral("danger"), this);
    stop_button->setAccessibleName(QStringLiteral("停止"));
    QPushButton* reveal = styled_button(QStringLiteral("打开文件位置"), QStringLiteral("primary"), this);
    QPushButton* copy = styled_button(QStringLiteral("复制路径"), QStringLiteral("gray"), this);
    buttons->addStretch(1);
    for (QPushButton* b : {play_button, stop_button, reveal, copy})
        buttons->addWidget(b);
    buttons->addStretch(1);
    layout->addLayout(buttons);

    status_label = new QLabel(QStringLiteral("就绪"), this);
    status_label->setTextFormat(Qt::PlainText);
    status_label->setAlignment(Qt::AlignCenter);
    status_label->setStyleSheet(QStringLiteral("color: #999; font-size: 11px;"));
    layout->addWidget(status_label);

    connect(player, &QMediaPlayer::durationChanged, this, [this](qint64 length) {
        // The slider counts milliseconds in an int, so longer values are held at INT_MAX, about
        // 24.8 days; the time label takes the full value.
        slider->setRange(0, static_cast<int>(std::min<qint64>(length, INT_MAX)));
        total_time->setText(format_play_time(length));
    });
    connect(player, &QMediaPlayer::positionChanged, this, [this](qint64 position) {
        // While the user holds the handle, playback must not pull it back under the pointer; the
        // time label goes on showing where playback is.
        if (!slider->isSliderDown())
            slider->setValue(static_cast<int>(std::min<qint64>(position, INT_MAX)));
        current_time->setText(format_play_time(position));
    });
    // The button text follows the player's own state and not the click, so it is also right when
    // the track ends by itself.
    connect(player, &QMediaPlayer::stateChanged, this, [this](QMediaPlayer::State state) {
        play_button->setText(state == QMediaPlayer::PlayingState ? QStringLiteral("❚❚ 暂停")
                                                                 : QStringLiteral("▶ 播放"));
    });
    // In Qt 5 `error` is both a signal and a getter, so the overload has to be named for connect
    // to compile.
    connect(player, QOverload<QMediaPlayer::Error>::of(&QMediaPlayer::error), this, [this](QMediaPlayer::Error e) {
        if (e != QMediaPlayer::NoError)
            status_label->setText(QStringLiteral("播放错误: ") + player->errorString());
    });
    // Seeks once, when the handle is let go, rather than for every step of the drag.
    connect(slider, &QSlider::sliderReleased, this, [this] { player->setPosition(slider->value()); });
    connect(play_button, &QPushButton::clicked, this, guarded(QStringLiteral("播放"), [this] { toggle_play(); }));
    connect(stop_button, &QPushButton::clicked, this, guarded(QStringLiteral("停止"), [this] { stop(); }));
    connect(reveal, &QPushButton::clicked, this, guarded(QStringLiteral("打开文件位置"), [this] {
                // Tested when clicked, since the file may have gone after the dialog opened; the
                // user is then told instead of being sent to a folder without it.
                if (!is_file_path_valid(audio_path)) {
                    prompts_or_widgets(nullptr).warning(this, QStringLiteral("提示"),
                                                        QStringLiteral("音频文件不存在或无效"));
                    return;
                }
                open_file_location(audio_path);
            }));
    connect(copy, &QPushButton::clicked, this, [this] { copy_to_clipboard(audio_path); });
    adjustSize();
    centre_on_screen(this, parent);
}

// A paused track goes on from where it was, and a stopped one starts from the beginning; the
// player keeps the position itself.
void MP3PlayerDialog::toggle_play()
{
    if (player->state() == QMediaPlayer::PlayingState) {
        player->pause();
        return;
    }
    player->play();
    status_label->setText(QStringLiteral("正在播放"));
}

void MP3PlayerDialog::stop()
{
    player->stop();
    status_label->setText(QStringLiteral("已停止"));
}

void MP3PlayerDialog::closeEvent(QCloseEvent* event)
{
    // Releases the file, so the user can move or delete it at once.
    player->stop();
    // Empty media makes the player let go of its source; this dialog does not load it again, as
    // the path is given to the player only in the constructor.
    player->setMedia(QMediaContent());
    QDialog::closeEvent(event);
}

// --- the text viewers ----------------------------------------------------------------------

_ReadOnlyPromptDialog::_ReadOnlyPromptDialog(const QString& title, const QString& prompt, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(title);
    apply_window_icon(this);
    setMinimumSize(480, 320);
    auto* layout = new QVBoxLayout(this);
    text = new QPlainTextEdit(this);
    text->setAccessibleName(QStringLiteral("提示词"));
    text->setReadOnly(true);
    // Set as plain text, so a prompt holding tags or line breaks shows exactly as written.
    text->setPlainText(prompt);
    text->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The font size is read once, while the dialog is built; a later change of the setting shows
    // in the next dialog opened.
    text->setStyleSheet(QStringLiteral("background-color: #f5f5f5; border: 1px solid #ddd; padding: 8px; "
                                       "font-size: %1px;")
                            .arg(get_prompt_font_size()));
    layout->addWidget(text);
    layout->addLayout(close_row(this));
}

_ShotApiLogDialog::_ShotApiLogDialog(const QString& info_text, const QString& log_text, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("接口调用日志"));
    apply_window_icon(this);
    setMinimumSize(900, 600);
    auto* layout = new QVBoxLayout(this);
    info = new QLabel(info_text, this);
    info->setTextFormat(Qt::PlainText);
    info->setWordWrap(true);
    info->setStyleSheet(QStringLiteral("font-size: 12px; color: #333; padding: 4px;"));
    layout->addWidget(info);
    log = new QPlainTextEdit(this);
    log->setAccessibleName(QStringLiteral("接口调用日志"));
    log->setReadOnly(true);
    log->setPlainText(log_text);
    // Where this font is not installed, Qt picks a substitute, so columns in the log may not line
    // up there.
    log->setFont(QFont(QStringLiteral("Consolas"), 10));
    log->setStyleSheet(QStringLiteral("background-color: #f5f5f5; border: 1px solid #ddd; padding: 8px;"));
    layout->addWidget(log);
    layout->addLayout(close_row(this));
}

VideoPlayerDialog* open_video_player(QWidget* parent, const QString& video_path, SingletonDialogManager* manager)
{
    SingletonDialogManager& m = manager_or_default(manager);
    // A dialog gets its path in the constructor, so another video needs a new dialog; the earlier
    // one is closed first.
    m.close_dialog<VideoPlayerDialog>();
    return m.show_singleton<VideoPlayerDialog>(parent, video_path);
}

MP3PlayerDialog* open_audio_player(QWidget* parent, const QString& audio_path, SingletonDialogManager* manager)
{
    SingletonDialogManager& m = manager_or_default(manager);
    // Closing the earlier player also stops its sound through closeEvent, so two tracks do not
    // play over each other.
    m.close_dialog<MP3PlayerDialog>();
    return m.show_singleton<MP3PlayerDialog>(parent, audio_path);
}

_ReadOnlyPromptDialog* open_prompt_viewer(const QString& title, const QString& prompt, QWidget* parent,
                                          SingletonDialogManager* manager)
{
    SingletonDialogManager& m = manager_or_default(manager);
    // The viewer's text is filled in only while it is built, so one already open is closed and not
    // refilled.
    m.close_dialog<_ReadOnlyPromptDialog>();
    return m.show_singleton<_ReadOnlyPromptDialog>(title, prompt, parent);
}

_ShotApiLogDialog* open_shot_api_log(const QString& info_text, const QString& log_text, QWidget* parent,
                                     SingletonDialogManager* manager)
{
    SingletonDialogManager& m = manager_or_default(manager);
    // Closed first for the same reason: an open log dialog would go on showing the earlier shot's
    // text.
    m.close_dialog<_ShotApiLogDialog>();
    return m.show_singleton<_ShotApiLogDialog>(info_text, log_text, parent);
}

}  // namespace cq
