// The media pieces every editing view shares: the preview label (click to
// open, drag the file out, drop a file in, a context menu, the pulsing
// "generating" border), the placeholder picture of a missing file, and four
// modeless viewers: the video launcher, the audio player, the prompt viewer
// and the shot's API-log viewer. Each viewer is one per class: opening one
// closes the open one first, so the window shows what was asked last.
#pragma once

#include "data/generation_settings.h"  // get_prompt_font_size: the prompt boxes' size
#include "data/path_utils.h"
#include "ui/accessibility.h"

#include <QDialog>
#include <QLabel>
#include <QPixmap>
#include <QPoint>
#include <QSize>
#include <QStringList>

#include <functional>
#include <optional>

class QMediaPlayer;
class QMenu;
class QMouseEvent;
class QPlainTextEdit;
class QPushButton;
class QSlider;

namespace cq {

class SingletonDialogManager;

// True for a path ending in .mp4, .avi, .mov or .mkv (any case): only such
// files are taken as a shot's video or handed to the desktop's player.
bool is_video_file_path(const QString& path);

// What opens a file with the desktop's default application: the program
// and its arguments (the path always one argument, never through a shell);
// no program means the desktop's own open action (Windows).
struct DesktopOpenCommand {
    QString program;
    QStringList arguments;
};
DesktopOpenCommand desktop_open_command(const QString& path, DesktopKind desktop);
// Starts it; false with the reason when it cannot be started.
bool open_with_desktop(const QString& path, QString* error = nullptr);

// The point size of the placeholder's text: min(width, height) / 12, at least 10.
int missing_file_font_size(int width, int height);
QPixmap create_missing_file_pixmap(int width, int height, const QString& text = QStringLiteral("文件缺失"));
// Shows on a preview whose record names `path` that the file is gone (a
// path left by an undo after the picture was deleted, a file moved away):
// the placeholder above, and "文件缺失" for a screen reader and in the
// tooltip. False, and nothing done, when the file is there.
bool show_missing_file(QLabel* label, const QString& path, const QSize& box);

// The picture at `path` scaled to fit `box`, decoded at that size (a 4K
// first frame is not decoded whole for an 80 px card) and kept in the
// process-wide pixmap cache under its path, size and modification time, so
// showing the same shot again decodes nothing. Null when the file is
// missing or does not decode.
QPixmap load_preview_pixmap(const QString& path, const QSize& box);
// The first frame of the video at `path` scaled to fit `box`, kept in the
// same cache the same way (a video is opened once, not at every showing).
QPixmap load_video_preview_pixmap(const QString& path, const QSize& box);
// Hands `ready` the preview of `path` fitted into `box` (a picture, or the
// first frame of a `video`): at once when the cache holds it, or a null
// pixmap when the file is missing. Otherwise a thread of its own decodes
// it, and `ready` gets it in the GUI thread if `receiver` still lives (a
// null pixmap: it does not decode); the cache keeps it. True when the
// preview comes later.
bool preview_later(QObject* receiver, const QString& path, const QSize& box, bool video,
                   std::function<void(const QPixmap&)> ready);
// preview_later for a label, which shows "正在加载…" meanwhile. Showing a
// shot does not wait for its pictures: a 2K first frame or a video's first
// frame takes longer than a frame of the window.
bool show_preview_later(QLabel* label, const QString& path, const QSize& box, bool video,
                        std::function<void(const QPixmap&)> ready);

// "mm:ss" of a play position; minutes are never folded into hours.
QString format_play_time(qint64 ms);

// Dragging one file out of a widget, as the preview labels and audio slots
// do: a press of any button but the right one arms it; a move with the left
// button held DRAG_THRESHOLD pixels (Manhattan) away starts one drag that
// carries the file (copy or move, copy preferred); a release disarms it.
class FileDragGesture {
public:
    static constexpr int DRAG_THRESHOLD = 10;

    void press(const QMouseEvent* event);
    // Starts the drag when the move is far enough and `path` names a file;
    // true when it did (the drag has ended when this returns).
    bool move(QWidget* source, const QMouseEvent* event, const QString& path, const QPixmap& icon = QPixmap());
    // True when the press and this release were a left click, not a drag.
    bool release(const QMouseEvent* event);

private:
    std::optional<QPoint> press_position_;
    bool dragging_ = false;
};

// A preview a click opens in a viewer. Its context menu opens from the
// keyboard too (Tab reaches the label), and a screen reader is offered the
// menu's entries as actions.
class ClickableImageLabel : public QLabel, public ContextMenuSource {
    Q_OBJECT
public:
    static constexpr int DRAG_THRESHOLD = FileDragGesture::DRAG_THRESHOLD;

    explicit ClickableImageLabel(const QString& image_path = QString(), QWidget* parent = nullptr);

    QString image_path;
    QString video_path;
    std::function<void(const QString& path)> drop_callback;
    std::function<void(const QString& image_path)> modify_callback;
    std::function<void(const QString& image_path)> history_callback;
    // The viewers a click opens are registered here; null: the process-wide one.
    SingletonDialogManager* dialog_manager = nullptr;

    void set_generating(bool generating);
    // The file a drag carries: the video when it exists, else the image
    // when it exists, else none.
    QString draggable_path() const;
    // The path the copy and reveal entries act on: the video path when set,
    // else the image path.
    QString target_path() const;
    // The context menu (the caller owns it).
    QMenu* create_context_menu() override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void open_file();
    FileDragGesture drag_;
};

// Wraps a shot's video drop callback so that only video files reach it;
// anything else is refused with `on_refused` (the path), when given.
std::function<void(const QString&)> video_drop_filter(std::function<void(const QString&)> accept,
                                                      std::function<void(const QString&)> on_refused = {});

class VideoPlayerDialog : public QDialog {
    Q_OBJECT
public:
    VideoPlayerDialog(QWidget* parent, const QString& video_path);
    QString video_path;
    QLabel* info_label = nullptr;
    QPushButton* play_button = nullptr;
    void play();
};

class MP3PlayerDialog : public QDialog {
    Q_OBJECT
public:
    MP3PlayerDialog(QWidget* parent, const QString& audio_path);
    QString audio_path;
    QMediaPlayer* player = nullptr;
    QLabel* current_time = nullptr;
    QLabel* total_time = nullptr;
    QSlider* slider = nullptr;
    QPushButton* play_button = nullptr;
    QPushButton* stop_button = nullptr;
    QLabel* status_label = nullptr;
    void toggle_play();
    void stop();

protected:
    void closeEvent(QCloseEvent* event) override;
};

class _ReadOnlyPromptDialog : public QDialog {
    Q_OBJECT
public:
    _ReadOnlyPromptDialog(const QString& title, const QString& prompt, QWidget* parent = nullptr);
    QPlainTextEdit* text = nullptr;
};

class _ShotApiLogDialog : public QDialog {
    Q_OBJECT
public:
    _ShotApiLogDialog(const QString& info_text, const QString& log_text, QWidget* parent = nullptr);
    QLabel* info = nullptr;
    QPlainTextEdit* log = nullptr;
};

// The opening rule of the four viewers: the open one of the class is closed
// (an audio player stops), then a new one shows the new arguments.
VideoPlayerDialog* open_video_player(QWidget* parent, const QString& video_path,
                                     SingletonDialogManager* manager = nullptr);
MP3PlayerDialog* open_audio_player(QWidget* parent, const QString& audio_path,
                                   SingletonDialogManager* manager = nullptr);
_ReadOnlyPromptDialog* open_prompt_viewer(const QString& title, const QString& prompt, QWidget* parent,
                                          SingletonDialogManager* manager = nullptr);
_ShotApiLogDialog* open_shot_api_log(const QString& info_text, const QString& log_text, QWidget* parent,
                                     SingletonDialogManager* manager = nullptr);

}  // namespace cq
