// The spoken lines of a shot: an audio slot (one recorded audio file with
// its state, its buttons and a drag-out of the file), the editor of one
// dialogue line and the list of all lines of the shot with add, paste and
// clear. Every change is written into the line at once and committed
// through the owner.
//
// The list never keeps a reference into the shot: it asks `list` for the
// shot's `ve_speech_list` whenever it acts, and the line editors address
// their line by position. A null answer (the shot was removed or its
// document replaced) drops the edit. GUI thread only.
#pragma once

#include "data/json_values.h"
#include "views/media_preview.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace cq {

class DialogueListWidget;
class GenerationAssistants;
class ViewHost;

// One recorded audio path: "未生成", "已生成" or "文件缺失", and the buttons
// that ask the owner to act on it.
class SpeechAudioControlWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int DRAG_THRESHOLD = FileDragGesture::DRAG_THRESHOLD;

    explicit SpeechAudioControlWidget(const QString& language = QStringLiteral("ch"), QWidget* parent = nullptr);

    // Shows a path; the state is computed here only, so a file created or
    // deleted later shows at the next call.
    void set_path(const QString& path);

    QString language;
    QString current_path;
    QLabel* path_label = nullptr;
    QLabel* status_label = nullptr;
    QPushButton* play_button = nullptr;
    QPushButton* select_button = nullptr;
    QPushButton* delete_button = nullptr;
    QPushButton* location_button = nullptr;
    QPushButton* copy_button = nullptr;
    QPushButton* generate_button = nullptr;
    QPushButton* log_button = nullptr;

signals:
    void generate_requested();
    void select_requested();
    void delete_requested();
    void play_requested();
    void open_location_requested();
    void log_requested();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    FileDragGesture drag_;
};

// What the list is given by its owner.
struct DialogueHooks {
    // The shot's `ve_speech_list`, or nullptr while no shot is bound; an
    // absent list is created only for a write (`create`).
    std::function<Json*(bool create)> list;
    // Prompts, the status line, dialogs, the audio log viewer. Without it
    // the actions that need the window do nothing.
    ViewHost* host = nullptr;
    // The line copied last (a deep copy), kept by the owner from one shot to
    // the next; without it copy, cut and paste keep nothing.
    std::optional<Json>* clipboard = nullptr;
    // The owner's commit (an undo step and a save; the shot card follows).
    std::function<void()> commit;
    // Speech generation for a line; unset, the user is told it is not
    // there yet.
    std::function<void(int line_index, const QString& language)> generate_dialogue_audio;
    // Where the audio file dialog starts.
    std::function<QString()> audio_default_dir;
    // Reveals a recorded file (open_file_location when unset).
    std::function<void(const QString& path)> open_location;
    // The translator (the program's assistants when null).
    std::shared_ptr<GenerationAssistants> assistants;
};

// The editor of one line, addressed by its position in the list.
class DialogueItemWidget : public QWidget {
    Q_OBJECT
public:
    DialogueItemWidget(int position, const Json& record, DialogueListWidget* list_widget, QWidget* parent = nullptr);

    int position() const { return position_; }
    // Shows another line (or the same one again) in this editor: its fields
    // are filled without writing anything, and a translation still under
    // way for the line shown before is dropped.
    void show_line(int position, const Json& record);
    // Hidden, kept for a later line: an answer that comes back for the line
    // it showed is dropped.
    void retire();

    void on_translate();
    void on_copy();
    void on_cut();
    void on_delete();
    void on_audio_generate(const QString& language);
    void on_audio_select(const QString& language);
    void on_audio_delete(const QString& language);
    void on_audio_play(const QString& language);
    void on_audio_open_location(const QString& language);

    QLineEdit* speaker_edit = nullptr;
    QComboBox* emotion_combo = nullptr;
    QLineEdit* type_edit = nullptr;
    QPlainTextEdit* ch_edit = nullptr;
    QPlainTextEdit* en_edit = nullptr;
    QPushButton* translate_button = nullptr;
    SpeechAudioControlWidget* ch_audio = nullptr;
    SpeechAudioControlWidget* en_audio = nullptr;
    QPushButton* copy_button = nullptr;
    QPushButton* cut_button = nullptr;
    QPushButton* delete_button = nullptr;

private:
    // The line, or nullptr once it is gone.
    Json* record() const;
    ViewHost* host() const;
    void set_field(const char* key, const QString& value);
    void record_audio_path(const QString& language, const QString& path);
    QString audio_path(const QString& language) const;

    int position_;
    int binding_ = 0;
    QPointer<DialogueListWidget> list_widget_;
};

class DialogueListWidget : public QWidget {
    Q_OBJECT
public:
    explicit DialogueListWidget(DialogueHooks hooks, QWidget* parent = nullptr);

    const DialogueHooks& hooks() const { return hooks_; }
    // The line at `position` of the live list, or nullptr.
    Json* entry(int position) const;

    void update_display();
    // Builds hidden editors in the background until `count` are kept, so
    // that a shot with that many lines is shown without building any.
    void keep_spare_editors(int count);
    // Shows the list of another binding with new hooks; what answers late
    // for a line shown before is dropped.
    void rebind(DialogueHooks hooks);
    void add_dialogue();
    void paste_dialogue();
    void clear_dialogues();
    void remove_dialogue(DialogueItemWidget* editor);
    void save_data();

    // The editors of the lines shown, in order.
    QList<DialogueItemWidget*> items() const { return items_.mid(0, shown_); }
    QPushButton* add_button = nullptr;
    QPushButton* paste_button = nullptr;
    QPushButton* clear_button = nullptr;

private:
    DialogueHooks hooks_;
    QVBoxLayout* items_layout_ = nullptr;
    // Every editor built; the first `shown_` show the lines, the rest wait
    // hidden for a shot with more lines.
    QList<DialogueItemWidget*> items_;
    int shown_ = 0;
    int spare_target_ = 0;
    bool spare_pending_ = false;
};

}  // namespace cq
