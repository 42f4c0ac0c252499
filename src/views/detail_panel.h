// The shot detail panel: one shot of the open storyboard in four collapsible
// sections (screenplay passage; first frame with environment, scene image,
// tail frame and references; video; narration and dialogue). Every edit is
// written into the shot at once and committed through the window.
//
// The panel keeps the storyboard and the shot's position, never the shot:
// it looks the shot up at each edit. It follows the workspace: inserts,
// removals and moves above the shot move its position, and once the shot is
// removed or the document replaced, edits are dropped until the window binds
// a shot again. GUI thread only.
#pragma once

#include "data/json_values.h"
#include "views/editing_views.h"

#include <QMap>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QToolButton;
class QVBoxLayout;

namespace cq {

class ClickableImageLabel;
class DialogueListWidget;
class GenerationAssistants;
class PropListWidget;
class ReferenceImagesWidget;
class ResizableTextEdit;
class RoleListWidget;
class SpeechAudioControlWidget;
class ViewHost;

// A titled part of the panel whose content folds away.
class CollapsibleSection : public QWidget {
    Q_OBJECT
public:
    explicit CollapsibleSection(const QString& title, QWidget* parent = nullptr, bool collapsed = false);

    void toggle();
    void add_widget(QWidget* widget);
    void add_layout(QLayout* layout);

    bool is_collapsed = false;
    QToolButton* toggle_btn = nullptr;
    QLabel* title_label = nullptr;
    QWidget* content = nullptr;
    QVBoxLayout* content_layout = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

class DetailPanel : public ShotDetailView {
    Q_OBJECT
public:
    explicit DetailPanel(ViewHost& host, QWidget* parent = nullptr);

    // Binds the shot at `position` of `storyboard` and fills every field
    // without committing; a null storyboard (or a position outside it)
    // unbinds the panel.
    void update_data(std::shared_ptr<Json> storyboard, int position) override;

    // Blocks the change signals of the panel's own text editors only.
    void block_editor_signals(bool block);

    void update_scene_image(const QString& path);
    void update_image_preview(const QString& path);
    // The size the scene image (or the first frame) is shown at, and its
    // preview decoded and cached at.
    static QSize picture_box(bool scene);
    // Shows the bound shot's scene image (or first frame) as the shot holds
    // it; a picture the preview cache lacks is decoded on a thread meanwhile.
    void show_shot_picture(bool scene);
    void update_tail_frame_preview(const QString& path);
    void update_video_preview(const QString& path);

    // The commit of every edit in the panel (its grids and dialogue list
    // included) through the workspace: the shot's row is announced, snapshotted
    // and written.
    bool commit_shot();

    void on_org_story_part_changed();
    void on_img_prompt_changed();
    void on_env_field_changed(const QString& key, const QString& text);
    void on_video_prompt_changed();
    void on_speech_changed();
    void on_speech_en_changed();
    // Writes the grid's list into the shot on show, commits, and has the
    // other grid (same array) show it too.
    void on_other_ref_changed(ReferenceImagesWidget* grid);
    void on_translate_speech();

    // The path label's menu (the caller owns it): "打开文件所在位置",
    // disabled while the label holds no path.
    QMenu* create_path_label_menu(QLabel* label);
    void show_path_label_context_menu(QLabel* label, const QPoint& global_pos);
    void _update_scene_source_label();
    void on_scene_source_clicked();
    void _refresh_generating_borders();

    // The shot bound, or nullptr while none is (or it is gone).
    Json* current_shot();

    // --- hooks the window sets once the actions exist ---------------------------
    // A media button of the shot: "select_scene_image", "select_first_frame",
    // "delete_first_frame", "generate_first_frame", "show_first_frame_prompt",
    // "extract_tail_frame", "use_tail_frame", "clear_tail_frame",
    // "play_video", "select_video", "delete_video", "generate_video",
    // "show_video_prompt", "show_video_api_log"; a dropped file
    // ("drop_scene_image", "drop_first_frame", "drop_video") or a preview's
    // menu ("modify_image", "image_history") with the path as argument.
    std::function<void(const QString& action, const QString& argument)> shot_action;
    // A narration slot's "generate", "select", "delete", "play" or
    // "open_location" for language "ch" or "en".
    std::function<void(const QString& action, const QString& language)> narration_action;
    // Speech generation for a dialogue line of the bound shot.
    std::function<void(int shot_index, int line_index, const QString& language)> generate_dialogue_audio;
    // Where audio file dialogs start.
    std::function<QString()> audio_default_dir;
    // The translator (the program's assistants when null).
    std::shared_ptr<GenerationAssistants> assistants;

    // --- widgets ---------------------------------------------------------------
    QLabel* title_label = nullptr;
    CollapsibleSection* story_section = nullptr;
    CollapsibleSection* image_section = nullptr;
    CollapsibleSection* video_section = nullptr;
    CollapsibleSection* speech_section = nullptr;
    ResizableTextEdit* org_story_edit = nullptr;
    ResizableTextEdit* img_prompt_edit = nullptr;
    ResizableTextEdit* video_prompt_edit = nullptr;
    QMap<QString, QLineEdit*> env_fields;
    ClickableImageLabel* scene_image_label = nullptr;
    QLabel* scene_path_label = nullptr;
    QLabel* scene_source_label = nullptr;
    QPushButton* select_scene_btn = nullptr;
    ClickableImageLabel* image_preview = nullptr;
    QPushButton* choose_image_btn = nullptr;
    QPushButton* delete_image_btn = nullptr;
    QPushButton* generate_image_btn = nullptr;
    QPushButton* image_prompt_btn = nullptr;
    QLabel* image_path_label = nullptr;
    QComboBox* tail_source_combo = nullptr;
    QPushButton* extract_tail_btn = nullptr;
    QPushButton* use_tail_btn = nullptr;
    QPushButton* clear_tail_btn = nullptr;
    ClickableImageLabel* tail_preview = nullptr;
    QLabel* tail_path_label = nullptr;
    ClickableImageLabel* video_preview = nullptr;
    QPushButton* play_video_btn = nullptr;
    QPushButton* choose_video_btn = nullptr;
    QPushButton* delete_video_btn = nullptr;
    QPushButton* generate_video_btn = nullptr;
    QPushButton* video_prompt_btn = nullptr;
    QPushButton* video_log_btn = nullptr;
    QLabel* video_path_label = nullptr;
    QPlainTextEdit* speech_edit = nullptr;
    QPlainTextEdit* speech_en_edit = nullptr;
    QPushButton* translate_speech_btn = nullptr;
    SpeechAudioControlWidget* speech_audio = nullptr;
    SpeechAudioControlWidget* speech_en_audio = nullptr;
    // Replaced at each binding.
    RoleListWidget* img_role_widget = nullptr;
    PropListWidget* img_prop_widget = nullptr;
    ReferenceImagesWidget* img_other_refs_widget = nullptr;
    RoleListWidget* video_role_widget = nullptr;
    PropListWidget* video_prop_widget = nullptr;
    ReferenceImagesWidget* video_other_refs_widget = nullptr;
    DialogueListWidget* dialogue_list_widget = nullptr;
    QTimer* generating_timer = nullptr;
    // The ReferenceSource of the scene image, as last resolved.
    Json scene_source = Json::object();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // While a shot is being bound: a picture the preview cache does not hold
    // is shown once it has been decoded on a thread, so showing a shot does
    // not wait for its pictures.
    bool previews_later_ = false;
    // The boxes hold a shot's fields (the last one bound, while unbound).
    bool shows_record_ = false;
    void build_story_section(QVBoxLayout* inner);
    void build_image_section(QVBoxLayout* inner);
    void build_video_section(QVBoxLayout* inner);
    void build_speech_section(QVBoxLayout* inner);
    QLabel* make_path_label(bool with_menu);
    QPushButton* action_button(const QString& text, const QString& kind, const QString& action);
    void run_shot_action(const QString& action, const QString& argument = QString());
    void run_narration_action(const QString& action, const QString& language);
    void write_field(const char* key, const QString& text);
    // The shot's array under `key`, or nullptr; with `create` an absent or
    // null value first becomes [] (only edits create: showing a shot must
    // not change it).
    Json* shot_list(const char* key, bool create);
    void bind_reference_grids(bool video);
    Json other_refs_of_shot();
    ReferenceImagesWidget* make_other_refs_view(const QString& title);
    void bind_dialogue_list();
    void prepare_dialogue_editors();
    void fill_tail_sources(int position);
    void unbind();
    // Every box, preview and list from `shot` (an empty object: the panel
    // shows nothing); the shot bound, if any, is the one at `position`.
    void fill_fields(const Json& shot, int position);
    void follow_inserted(int first, int count);
    void follow_removed(int first, int count);
    void follow_moved(int from, int to);

    ViewHost& host_;
    // The dialogue line copied last, kept from one shot to the next.
    std::optional<Json> dialogue_clipboard_;
    QWidget* inner_ = nullptr;
    const Json* spare_editors_for_ = nullptr;  // the shot list the spare dialogue editors were counted for
    QVBoxLayout* img_grids_layout_ = nullptr;
    QVBoxLayout* video_grids_layout_ = nullptr;
    QVBoxLayout* dialogue_layout_ = nullptr;
};

}  // namespace cq
