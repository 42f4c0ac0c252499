// The workbench's one application window. It holds the open project in a
// Workspace (the four documents, their undo histories, the reference maps),
// the task worker and its own dialog manager, builds the menu bar, the view
// tabs, the four pages and the status bar once, in its constructor, and
// carries every command from the menus to the code that does the work. It
// declares no signals: the views call its operations through ViewHost and
// follow the Workspace's change signals.
//
// The operations live in several files: construction, status bar and the
// close/show handling in main_window.cpp; menus, view tabs and launchers in
// main_window_menus.cpp; the pages in content_pages.cpp; loading, saving and
// the commit paths in main_window_documents.cpp; undo and redo in
// main_window_undo.cpp; the shot list in main_window_shots.cpp; the
// selection memory in main_window_selection.cpp; creating, opening,
// switching and closing projects in main_window_project.cpp; the scene
// tree's operations in main_window_scenes.cpp; resource indexes, reference
// resolution, the jumps and external references in
// main_window_references.cpp; the image picker requests in
// main_window_image_picker.cpp; the project info dialog, the JSON viewer
// and the path check in main_window_document_tools.cpp; the spreadsheet import
// and sync and the LLM rewrite in main_window_spreadsheet.cpp; the
// screenplay panels in main_window_screenplay.cpp; the tool hooks and
// launchers in main_window_tools.cpp; the knowledge base in
// main_window_knowledge.cpp.
#pragma once

#include "app/result_notices.h"
#include "app/window_services.h"
#include "data/json_values.h"
#include "data/reference_tracker.h"
#include "host/view_host.h"
#include "workspace/document_writer.h"
#include "workspace/documents.h"
#include "workspace/missing_media.h"
#include "workspace/resource_indexes.h"
#include "workspace/script_matching.h"
#include "workspace/undo_history.h"
#include "workspace/workspace.h"

#include <QMainWindow>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

class QAction;
class QButtonGroup;
class QDialog;
class QLabel;
class QMenu;
class QPushButton;
class QSettings;
class QSplitter;
class QStackedWidget;
class QStatusBar;
class QTextEdit;
class QToolButton;
class QTreeWidgetItem;
class QWidget;

namespace cq {

class CreateProjectDialog;
class OpenProjectDialog;
class PathFormatDialog;
class ProjectInfoDialog;
class ScreenplayPanel;
class ShotListModel;
class SingletonDialogManager;

class MainWindow : public QMainWindow, public ViewHost {
    Q_OBJECT
public:
    explicit MainWindow(MainWindowServices services = default_main_window_services(), QWidget* parent = nullptr);
    ~MainWindow() override;

    // Keys of settings store A that several commands share: the open project
    // and the folder of the last data file or spreadsheet.
    static inline const QString LAST_PROJECT_KEY = QStringLiteral("last_project");
    static inline const QString LAST_FILE_KEY = QStringLiteral("last_file");

    // --- the open work, read through the workspace ---------------------------------
    Workspace& workspace() override { return workspace_; }
    const Workspace& workspace() const { return workspace_; }
    const QString& current_file() const { return workspace_.path(KIND_STORYBOARD); }
    const QString& scene_file() const { return workspace_.path(KIND_SCENE); }
    const QString& character_file() const { return workspace_.path(KIND_CHARACTER); }
    const QString& prop_file() const { return workspace_.path(KIND_PROP); }
    const std::shared_ptr<Json>& storyboard_data() const { return workspace_.data(KIND_STORYBOARD); }
    const std::shared_ptr<Json>& scene_data() const { return workspace_.data(KIND_SCENE); }
    const std::shared_ptr<Json>& character_data() const { return workspace_.data(KIND_CHARACTER); }
    const std::shared_ptr<Json>& prop_data() const { return workspace_.data(KIND_PROP); }
    const QString& project_path() const { return workspace_.project_path(); }
    const std::shared_ptr<Json>& current_project() const { return workspace_.project(); }
    SnapshotHistory& history() { return workspace_.history(KIND_STORYBOARD); }
    SnapshotHistory& scene_history() { return workspace_.history(KIND_SCENE); }
    const ReferenceUses& scene_refs() const { return workspace_.references().scenes; }
    const ReferenceUses& camera_refs() const { return workspace_.references().cameras; }
    const ReferenceUses& character_refs() const { return workspace_.references().characters; }
    const ReferenceUses& prop_refs() const { return workspace_.references().props; }
    // The shot shown in the shot detail panel, -1 when none.
    int current_index() const { return current_index_; }
    const std::optional<Json>& storyboard_clipboard() const { return storyboard_clipboard_; }
    // Remembered selection per view: rows, and for the scene view the kind
    // and positions of the tree row (null when none).
    const Json& last_selections() const { return last_selections_; }
    Json& last_selections() { return last_selections_; }
    QSettings& window_settings() const { return *settings_; }
    // The screenplay's raw text ("" when none is loaded) and the chapter of
    // each scene position, as of the last load or reload.
    const QString& script_content() const { return script_content_; }
    // (Rebuilt here first when the scene list changed since.)
    const std::map<int, ScriptChapter>& scene_chapter_map() const;

    // --- widgets that other parts read ----------------------------------------------------
    QStatusBar* status_bar() const;
    QLabel* file_mtime_label() const { return file_mtime_label_; }
    QAction* undo_action() const { return undo_action_; }
    QAction* redo_action() const { return redo_action_; }
    QAction* view_action(const QString& view_name) const;
    QMenu* switch_project_menu() const { return switch_project_menu_; }
    const QMap<QString, QToolButton*>& view_tabs() const { return view_tabs_; }
    QStackedWidget* stacked_widget() const { return stacked_widget_; }
    QButtonGroup* view_tab_group() const { return view_tab_group_; }
    QSplitter* storyboard_splitter() const { return storyboard_splitter_; }
    QSplitter* detail_script_splitter() const { return detail_script_splitter_; }
    QSplitter* scene_splitter() const { return scene_splitter_; }
    StoryboardListView* storyboard_list() const { return storyboard_list_; }
    ShotListModel* shot_model() const { return shot_model_; }
    const QMap<QString, QPushButton*>& storyboard_toolbar_btns() const { return storyboard_toolbar_btns_; }
    QLabel* missing_img_label() const { return missing_img_label_; }
    QLabel* missing_video_label() const { return missing_video_label_; }
    ShotDetailView* right_panel() const { return right_panel_; }
    ScreenplayPanel* screenplay_panel() const { return screenplay_panel_; }
    ScreenplayPanel* scene_screenplay_panel() const { return scene_screenplay_panel_; }
    SceneTreeView* scene_tree() const { return scene_tree_; }
    SceneDetailView* scene_detail_panel() const { return scene_detail_panel_; }
    ResourceEditorView* character_editor() const { return character_editor_; }
    ResourceEditorView* prop_editor() const { return prop_editor_; }

    // --- ViewHost: the window as the views reach it ----------------------------------------
    QWidget* host_widget() override { return this; }
    UserPrompts& prompts() override { return *services_.prompts; }
    SingletonDialogManager& dialog_manager() override { return *dialog_manager_; }
    void show_status(const QString& text, int timeout_ms = 0) override;
    // Says in the status bar that a command's feature is not there yet.
    void show_not_available(const QString& feature) override;
    void open_knowledge_config() override { _open_knowledge_config(); }
    QString current_view_name() const override { return _current_view_name(); }
    int current_shot_index() const override { return current_index_; }
    int current_resource_row(const QString& kind) const override;
    std::optional<Json>& dialogue_clipboard() override { return dialogue_clipboard_; }
    TaskWorkerControl* generation_worker() override { return generation_worker_.get(); }
    bool is_task_for_current_project(const Json& task) const override;
    QString current_project_context() const override { return _current_project_context(); }
    void on_modify_image(const QString& image_path, const Json& context) override;
    void select_history_image(const QString& image_path, const Json& context,
                              std::function<void(const QString& path)> on_selected = {}) override;

    // --- construction steps -------------------------------------------------------
    void init_ui();
    void create_menu_bar();
    void create_view_tabs();
    void create_main_content();
    void create_status_bar();
    // True when a gateway key is available after the check (the key prompt
    // opens when the settings hold none).
    bool _ensure_mintway_api_key();

    // The menu action of a command name (as in the menu table), or nullptr.
    QAction* menu_action(const QString& command) const;

    // --- views -----------------------------------------------------------------------
    void switch_view(const QString& view_name);
    QString _current_view_name() const;

    // --- Help menu and launchers ------------------------------------------------------
    void show_about_dialog();
    void show_api_log_viewer();
    void show_audio_api_log_viewer(const QString& lang = QString()) override;
    void show_credits_dialog();
    void show_billing_dialog();
    void show_model_price_dialog();
    void show_gateway_config_dialog();
    void open_generation_settings();

    // --- project context of the call journal and the log viewer ------------------------
    QString _current_project_context() const;
    QStringList _current_project_files() const;

    // --- missing-media statistics ---------------------------------------------------------
    void update_storyboard_stats() override;
    std::vector<MissingItem> collect_missing_items() const;
    void show_missing_report();

    // --- generation jobs --------------------------------------------------------------------
    void _on_generation_progress(const QString& task_id, const QString& status, const QString& message);
    void _on_generation_completed(const QString& task_id, const QString& save_path);
    void _on_generation_error(const QString& task_id, const QString& error_message);
    // Redraws the card of the task's shot when the task belongs to the open storyboard.
    void _refresh_storyboard_item_by_task(const QString& task_id);
    // The boxes of finished and failed tasks.
    ResultNotices& result_notices() { return result_notices_; }

    // --- narration and dialogue audio of the current shot --------------------------------
    // Each checks text, key, voice and file name, then synthesises off the
    // GUI thread; the path is written, committed and shown when it is back.
    // A request while one runs is refused.
    void generate_narration_audio(const QString& language);
    void generate_dialogue_audio(int line_index, const QString& language);
    void open_narration_audio_location(const QString& language);
    QString _get_audio_default_dir() const;
    bool speech_running() const { return speech_running_; }
    // Runs `work`; an error that escapes it is logged with its steps to
    // logs/api_calls.log and shown under "生成异常", and goes no further.
    bool _safe_audio_operation(const QString& name, const std::function<void()>& work);
    void on_character_generate_image_request(int row, const QString& generate_type, const Json& item,
                                             const QString& current_path, const QString& key);
    void on_prop_generate_image_request(int row, const QString& generate_type, const Json& item,
                                        const QString& current_path, const QString& key);
    void on_character_final_prompt_requested(const QString& key);
    void on_prop_final_prompt_requested(const QString& key);
    void on_character_gen_history(const QString& key);
    void on_prop_gen_history(const QString& key);
    void on_character_modify_image(const QString& image_path, const QString& key, int row,
                                   const QString& resource_type);
    void on_prop_modify_image(const QString& image_path, const QString& key, int row, const QString& resource_type);
    void on_character_history_image(const QString& image_path, const QString& key, int row,
                                    const QString& resource_type);
    void on_prop_history_image(const QString& image_path, const QString& key, int row, const QString& resource_type);

    // --- batch runs --------------------------------------------------------------------------
    void batch_generate_first_frames();
    void batch_generate_scene_whole_views();
    void batch_generate_camera_images();
    void batch_generate_character_images();
    void batch_generate_prop_images();
    void batch_generate_videos();
    void batch_generate_audio();
    void _open_batch_report_list();

    // --- documents: loading, saving, commits (main_window_documents.cpp) ----------------
    // Reads a data file into the workspace (views follow its signal). Throws
    // when the file cannot be read; the document is then unchanged. Touches
    // neither the histories nor the settings.
    void load_document(const QString& kind, const QString& file_path);
    // Empties the document of a kind.
    void clear_document(const QString& kind);
    void load_file(const QString& file_path);        // a storyboard file on its own
    void load_scene_file(const QString& file_path);  // a scene file on its own
    void open_file();
    void open_scene_file();
    void load_last_file();
    // Writes every open document in its form, then the project file. True
    // when at least one document was written and nothing failed; a failure
    // has been shown to the user. With nothing to write it offers save-as.
    bool save_file() override;
    // Gives the current view's document a new path and writes all documents;
    // true as for save_file.
    bool save_file_as();
    // The storyboard commit: one storyboard snapshot, then save_file.
    bool save_current_data() override;
    // The scene commit: one scene snapshot, then the scene file alone. True
    // when written (or when the scene has no file).
    bool save_scene_data() override;
    // Writes a generation result's path into the open document it belongs
    // to and commits that as a change of its own, so that an undo of an
    // earlier edit never takes the new media away. False when the document
    // is not open or the record no longer exists.
    bool apply_generation_result(const GenerationResultTarget& target, const QString& save_path) override;
    // After a finished task's result was mirrored: takes the file's new stamp
    // when the worker's write left it equal to the open document.
    void adopt_worker_write(const QString& kind);
    void update_window_title();
    void update_file_mtime_label();
    // The start folder of a file dialog from a key of settings store A.
    QString get_safe_default_dir(const QString& last_file_key);

    // --- undo and redo (main_window_undo.cpp) ------------------------------------------
    void save_to_history();
    void save_scene_to_history();
    void save_history_to_file();
    void save_scene_history_to_file();
    // Empties both histories (after a load or a close) and updates the actions.
    void _clear_undo_histories();
    void _record_loaded_snapshots();
    // A project whose data paths point into another folder while files of
    // those names sit beside it: asks once which to use; false when cancelled.
    bool _choose_files_beside_project(Json& project, const QString& project_file);
    void undo();
    void redo();
    void update_undo_redo_state();

    // --- shot list (main_window_shots.cpp) ------------------------------------------------
    // After the storyboard was replaced: the counters, the tool bar, and the
    // first shot shown when none is.
    void load_storyboard_list();
    int get_current_storyboard_index() const;
    void on_storyboard_selected(int shot_index) override;
    void _update_storyboard_button_states();
    void add_storyboard() override;
    void copy_storyboard() override;
    void cut_storyboard() override;
    void paste_storyboard() override;
    void delete_storyboard() override;
    void move_storyboard_up() override;
    void move_storyboard_down() override;
    void on_add_item_action();
    void on_delete_item_action();

    // --- selection memory (main_window_selection.cpp) ---------------------------------------
    void _connect_selection_signals();
    void _remember_storyboard_selection(int row);
    void _remember_scene_selection();
    void _remember_character_selection(int row);
    void _remember_prop_selection(int row);
    void _restore_view_selection(const QString& view_name);

    // --- project lifecycle (main_window_project.cpp) ---------------------------------------
    // The create dialog through the window's dialog manager; its acceptance
    // derives, creates or converts the data files, asks where to save the
    // project file, saves and opens it.
    void create_new_project();
    void _on_create_project_accepted(CreateProjectDialog* dialog);
    void open_project();
    void _on_open_project_accepted(OpenProjectDialog* dialog);
    // Opens a project: its file, the completion of its file set, the four
    // documents and their views, both settings stores, the title, the call
    // journal's context and the task worker. Reports its own failures; true
    // when the project is open. A failure or a refusal changes nothing.
    bool load_project(const QString& project_path);
    // The "切换项目" submenu from the recent projects.
    void _rebuild_switch_project_menu();
    void _switch_to_project(const QString& project_path);
    // Re-reads the listed kinds ("storyboard", "scene", "character", "prop",
    // "script") of the open project after its files changed on disk; false
    // after a failure, which has been shown.
    bool _reload_project_files(const QStringList& changed_files);
    // Asks where to save a project file, proposing "{project_name}.aiproj" in
    // `start_dir`: the normalised path ending in ".aiproj", or "" when cancelled.
    QString _choose_project_file(const QString& start_dir, const QString& project_name);
    // Saves, then empties every document, view and index of the project.
    void close_project();
    // The storyboard's older keys renamed in place; returns `storyboard`.
    Json& normalize_storyboard_data(Json& storyboard);
    // The call journal's project: the project, else the first open document, else none.
    void _update_api_log_context();

    // --- scenes and camera set-ups (main_window_scenes.cpp) ----------------------------------
    // The scene tree's current row changed: shows that scene or set-up.
    void on_scene_tree_selected(const SceneTreeItemData& item);
    // After a scene name was edited: the row's text, then the references.
    void update_scene_tree_item(int scene_index, const QString& text) override;
    // After a set-up's id, shot type, angle, position or direction was edited.
    void update_scene_tree_camera_item(int scene_index, int camera_index) override;
    void add_scene() override;
    void add_camera(int scene_index) override;
    void delete_scene(int scene_index) override;
    void delete_camera(int scene_index, int camera_index) override;

    // --- resource indexes, references and jumps (main_window_references.cpp) -----------------
    void _build_resource_indexes();
    void _clear_resource_indexes();
    // `ReferenceSource` answers (see resource_indexes.h).
    Json resolve_role_source(const Json& role_ref) const override;
    Json resolve_prop_source(const Json& prop_ref) const override;
    Json resolve_scene_source(const QString& scene_name, const QString& scene_image_path = QString()) const override;
    // Rebuilds the indexes and rescans the references (the views follow the
    // workspace's signal).
    void _refresh_reference_maps();
    // The commit of the character and prop pages.
    void on_resource_data_changed() override;
    void jump_to_shot(int shot_index) override;
    void jump_to_character(int index) override;
    void jump_to_prop(int index) override;
    void jump_to_scene(const QString& scene_name) override;
    // Put one outside reference into its resource document; the record's
    // position, or -1 (no document, or no name could be found).
    int add_external_role_to_resource(const Json& role_info) override;
    int add_external_prop_to_resource(const Json& prop_info) override;
    int add_external_scene_to_resource(const Json& source_info) override;  // {name, path}
    void reassociate_all_references();

    // --- the project image picker (main_window_image_picker.cpp) -------------------------------
    // Asks for an image of the project for `context` ("storyboard_role",
    // "character_image", "camera", …) and returns at once. `on_selected`
    // runs once per accepted choice and never when the picker is cancelled;
    // a request made while the picker is open raises it and takes over its
    // answer.
    void select_project_image(const QString& context, const QString& current_path = QString(),
                              const QString& default_name = QString(), ImagePickCallback on_selected = {}) override;
    void select_storyboard_role_image(const QString& start_dir, ImagePickCallback on_selected) override;
    void select_storyboard_prop_image(const QString& start_dir, ImagePickCallback on_selected) override;
    void select_reference_image(const QString& current_path, const QString& default_name,
                                ImagePickCallback on_selected) override;

    // --- spreadsheets and the LLM rewrite (main_window_spreadsheet.cpp) ------------------------
    // Converts a spreadsheet into a new storyboard file, offering to open it.
    void import_excel_storyboard();
    // Fills keys the open shots lack from a spreadsheet, matched by shot id.
    void import_excel_new_fields();
    // Replaces the open shots by a spreadsheet's, keeping their generated media.
    void sync_storyboard_from_excel();
    // Opens the rewrite dialog on the open shots; its result is applied to
    // the storyboard it was opened on, and to no other.
    void open_storyboard_llm_dialog();
    void _on_storyboard_llm_edit_accepted(StoryboardLLMEditDialog* dialog, const QString& storyboard_path);
    // Carries the generated media of `old_shots` into `new_shots`; returns it.
    static Json& _preserve_generated_media(const Json& old_shots, Json& new_shots);

    // --- project info, JSON viewer and path check (main_window_document_tools.cpp) ---------------------------------------------
    // The project info dialog for the open project; its acceptance saves,
    // reloads the kinds whose file changed and says so.
    void open_project_info();
    void _on_project_info_accepted(ProjectInfoDialog* dialog);
    // Why a project info dialog may no longer save (its project, scene or
    // prop document is not the open one any more), or empty text.
    QString _project_info_refusal(const ProjectInfoDialog& dialog) const;
    // The JSON viewer on the current view's document; its save goes back
    // into that document only while it is still the open one.
    void view_current_json();
    void _save_viewed_json(const QString& view, const OpenedFor& opened_for, const QString& path, const Json& value);
    // The path check of the current view's document.
    void check_file_paths();
    void _on_path_format_accepted(PathFormatDialog* dialog, const QString& view, const OpenedFor& opened_for);

    // --- tool hooks and launchers (main_window_tools.cpp) -------------------------------------
    // Each tool opens through the window's dialog manager, prefilled from the
    // open project; a second request raises it. A result is taken only into
    // the project the tool was opened for; another project's result is
    // refused with a message.
    void open_script_split_dialog();
    void _on_script_split_finished(const Json& payload, const OpenedFor& opened_for);
    // A tool wrote these files (accepted or not): the open documents among
    // them are read again, so a later save never writes over them.
    void _on_tool_files_written(const QStringList& paths);
    void open_resource_fill_dialog();
    void _on_resources_filled(const Json& payload, const OpenedFor& opened_for);
    void open_resource_reanalyze_dialog();
    void _on_resources_updated(const Json& payload, const OpenedFor& opened_for);
    void open_resource_merge_dialog();
    // The tool edited the documents it was given (captured in `opened_for`);
    // their changes are saved only while they are still the open ones.
    void _on_resource_merge_accepted(ResourceMergeDialog* dialog, const OpenedFor& opened_for);
    void _merge_select_image(const QString& kind, const QString& current_path, const QString& default_name,
                             std::function<void(const QString&)> on_selected);
    void open_drag_export_dialog();
    void open_generation_task_manager();
    // The prefill of a tool: these keys of the open project's resolved
    // `files`; an empty map without a project.
    Json _tool_prefill(const QStringList& keys) const;

    // --- knowledge base (main_window_knowledge.cpp) ---------------------------------------------
    void _open_knowledge_config();
    void _migrate_legacy_rules_once();

    // --- screenplay panels (main_window_screenplay.cpp) -----------------------------------------
    void _load_script_file();  // the open project's screenplay into both panels
    void _build_scene_chapter_map();
    // Highlights the passage of the shot at `shot_index` (the one shown) in
    // the storyboard page's panel and scrolls to it 50 ms later.
    void _update_script_highlight(int shot_index);
    // The chapter of a scene, or the passage of its set-up (camera_index -1:
    // the scene), in the scene page's panel.
    void _update_scene_script_highlight(int scene_index, int camera_index);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    // Opens a tool of class `cls` through the dialog manager: an open one is
    // raised; otherwise `make` builds it and `on_created` connects it. When
    // `make` gives nothing the feature is said to be not there yet.
    void open_tool_dialog(std::type_index cls, const QString& feature, const std::function<QDialog*()>& make,
                          const std::function<void(QDialog*)>& on_created = {});
    // Opens a tool of class D, built by `make` with `prefill`, whose
    // `result` signal goes to `handle` with what it was opened for.
    template <class D>
    void open_result_tool(const QString& feature, D* (ScriptToolsService::*make)(const Json&, QWidget*),
                          const Json& prefill, void (D::*result)(const Json&),
                          void (MainWindow::*handle)(const Json&, const OpenedFor&));
    // Takes a resource tool's result into the project it was opened for when
    // its files are that project's; true when the kinds were reloaded.
    bool apply_resource_result(const Json& payload, const OpenedFor& opened_for, const QString& tool);
    QWidget* build_storyboard_page();
    QWidget* build_scene_page();
    QWidget* build_resource_page(const QString& resource_type);
    ImageSelectCallback image_pick_callback(const QString& context);
    struct WriteOutcome {
        bool ok = true;
        int written = 0;  // documents written
    };
    // `storyboard_snapshot`: a snapshot just taken of the storyboard as it
    // is, whose text is written instead of serialising the document again.
    // `Overlapped`: that text is formatted and written on the writer's
    // thread, and the caller collects it with finish_storyboard_write()
    // before its command ends; until then `written` counts it as written.
    enum class WriteTiming { Now, Overlapped };
    WriteOutcome write_all_documents(const Snapshot* storyboard_snapshot = nullptr,
                                     WriteTiming timing = WriteTiming::Now);
    bool save_current_data(WriteTiming timing);
    // Takes in the storyboard write in flight: the file's stamp and text, or
    // the error shown as a failed save (then `outcome`, when given, is not ok).
    void finish_storyboard_write(WriteOutcome* outcome = nullptr);
    // Before a document is written: whether its file is still the one the
    // program read or wrote. Another writer's change is not overwritten
    // without the user's word (重新加载 / 覆盖 / 取消).
    enum class BeforeSave { Write, Reloaded, Cancelled };
    BeforeSave _check_file_before_save(const QString& kind);
    // Reads the open documents of these kinds again from their files; false
    // (after saying why) when one cannot be read.
    bool _reread_open_documents(const QStringList& kinds);
    // Fills the views of a kind from the workspace after its document was
    // replaced (the shot list follows the workspace on its own).
    void refresh_document_view(const QString& kind);
    void adopt_document(const QString& kind, const QString& file_path, LoadedDocument loaded);
    void choose_and_load(const QString& last_file_key, const QString& title, const QString& debug_dir_label,
                         const QString& debug_choice_label, void (MainWindow::*load)(const QString&));
    void restore_storyboard(const Snapshot& snapshot);
    void restore_scene(const Snapshot& snapshot);
    void step_history(bool back);
    void select_storyboard_row(int row);
    void commit_shot_change(int select_row);
    void move_current_shot(int step);
    void edit_current_view(bool add);
    void on_references_changed();
    // The scene an operation names; nullptr without a scene document, or
    // after the warning for a position outside the list.
    Json* target_scene(int scene_index);
    QTreeWidgetItem* scene_tree_row(int scene_index, int camera_index = -1) const;
    void make_scene_row_current(QTreeWidgetItem* row);
    int add_external_resource(const QString& kind, const Json& reference);
    Json* current_shots();
    ResourceEditorView* resource_editor(const QString& view_name) const;
    void run_batch(BatchKind kind);
    // Asks for a storyboard spreadsheet and converts it; nothing when the
    // user cancels or the conversion failed (shown under `failure_title`).
    struct ChosenSpreadsheet {
        QString path;
        SpreadsheetConversion converted;
    };
    std::optional<ChosenSpreadsheet> choose_spreadsheet(const QString& title, const QString& start_dir,
                                                        const QString& failure_title);
    // The shots of the open storyboard file, or nullptr after telling the
    // user to open one.
    Json* shots_of_open_storyboard();
    // Replaces the open shots by `new_shots`, carrying their generated media
    // over, shows the first shot and commits; true when saved.
    bool replace_shots_keeping_media(Json new_shots);
    static int prompt_font_size();  // pixels, from the generation settings
    void connect_speech_hooks();
    void run_speech_job(const QString& operation, int shot_index, int line_index, const QString& language);

    MainWindowServices services_;
    Workspace workspace_;
    DocumentWriter storyboard_writer_;      // after the workspace: it is gone (and its write done) first
    QMap<QString, QAction*> menu_actions_;  // by command name

    int current_index_ = -1;
    std::optional<Json> storyboard_clipboard_;
    std::optional<Json> dialogue_clipboard_;
    Json last_selections_ = {{"storyboard", 0}, {"scene", nullptr}, {"character", 0}, {"prop", 0}};
    QSettings* settings_ = nullptr;  // settings store A
    SingletonDialogManager* dialog_manager_ = nullptr;
    std::unique_ptr<TaskWorkerControl> generation_worker_;
    ResultNotices result_notices_;
    bool speech_running_ = false;
    QString script_content_;
    // Rebuilt when asked for after a change of the scene list, not on every
    // keystroke of a scene form.
    mutable std::map<int, ScriptChapter> scene_chapter_map_;
    mutable bool scene_chapter_map_stale_ = false;

    QLabel* file_mtime_label_ = nullptr;
    QAction* undo_action_ = nullptr;
    QAction* redo_action_ = nullptr;
    QMap<QString, QAction*> view_actions_;  // by view name
    QMenu* switch_project_menu_ = nullptr;
    QMap<QString, QToolButton*> view_tabs_;  // by view name
    QButtonGroup* view_tab_group_ = nullptr;
    QStackedWidget* stacked_widget_ = nullptr;
    QSplitter* storyboard_splitter_ = nullptr;
    ShotListModel* shot_model_ = nullptr;
    StoryboardListView* storyboard_list_ = nullptr;
    QWidget* storyboard_toolbar_ = nullptr;
    QMap<QString, QPushButton*> storyboard_toolbar_btns_;
    QLabel* missing_img_label_ = nullptr;
    QLabel* missing_video_label_ = nullptr;
    QSplitter* detail_script_splitter_ = nullptr;
    ShotDetailView* right_panel_ = nullptr;
    ScreenplayPanel* screenplay_panel_ = nullptr;
    QSplitter* scene_splitter_ = nullptr;
    SceneTreeView* scene_tree_ = nullptr;
    SceneDetailView* scene_detail_panel_ = nullptr;
    ScreenplayPanel* scene_screenplay_panel_ = nullptr;
    ResourceEditorView* character_editor_ = nullptr;
    ResourceEditorView* prop_editor_ = nullptr;
};

}  // namespace cq
