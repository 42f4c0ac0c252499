// The workbench's one application window: a shell around the open work. It
// holds the Workspace (the four documents, their undo histories and commits,
// the reference maps), the task worker, its own dialog manager and the
// services, builds the menu bar, the view tabs, the status bar and the four
// pages once, in its constructor, and carries every menu command to the code
// that does the work. Each page has a controller that owns its widgets and
// follows the workspace (StoryboardPage, ScenePage, ResourcePage); the views
// reach the window only through the ViewHost port.
//
// The operations live in several files: construction, status bar, the port,
// the task worker's reports and the close/show handling in main_window.cpp;
// menus, view tabs and launchers in main_window_menus.cpp; the pages in
// content_pages.cpp; loading and saving documents and the commit dialogs in
// main_window_documents.cpp; undo and redo in main_window_undo.cpp;
// creating, opening, switching and closing projects in
// main_window_project.cpp; the jumps and "重新关联所有引用" in
// main_window_references.cpp; the image picker in main_window_image_picker.cpp;
// the project info dialog, the JSON viewer and the path check in
// main_window_document_tools.cpp; the spreadsheet import and sync and the LLM
// rewrite in main_window_spreadsheet.cpp; the screenplay in
// main_window_screenplay.cpp; the tool hooks and launchers in
// main_window_tools.cpp; the knowledge base in main_window_knowledge.cpp;
// the speech of the shot shown in main_window_speech.cpp.
#pragma once

#include "app/resource_page.h"
#include "app/result_notices.h"
#include "app/scene_page.h"
#include "app/storyboard_page.h"
#include "app/window_services.h"
#include "data/json_values.h"
#include "generation/job_follower.h"
#include "host/view_host.h"
#include "workspace/documents.h"
#include "workspace/script_matching.h"
#include "workspace/workspace.h"

#include <QHash>
#include <QMainWindow>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <typeindex>

class QAction;
class QDialog;
class QLabel;
class QMenu;
class QSettings;
class QSplitter;
class QStackedWidget;
class QTimer;
class QToolButton;

namespace cq {

class CreateProjectDialog;
class OpenProjectDialog;
class PathFormatDialog;
class ProjectInfoDialog;
class SingletonDialogManager;
namespace speech_audio {
struct SpeechJob;
}
struct ViewedDocument;

class MainWindow : public QMainWindow, public ViewHost, private CommitDialogs {
    Q_OBJECT
public:
    explicit MainWindow(MainWindowServices services = default_main_window_services(), QWidget* parent = nullptr);
    ~MainWindow() override;

    // Keys of settings store A that several commands share: the open project,
    // the folder of the last data file or spreadsheet, and the scene page's
    // splitter (restored when the window shows and when the page is built).
    static inline const QString LAST_PROJECT_KEY = QStringLiteral("last_project");
    static inline const QString LAST_FILE_KEY = QStringLiteral("last_file");
    static inline const QString SCENE_SPLITTER_KEY = QStringLiteral("scene_splitter_sizes");

    // --- the open work and the pages ---------------------------------------------------
    Workspace& workspace() override { return workspace_; }
    const Workspace& workspace() const { return workspace_; }
    StoryboardPage& storyboard_page() const { return *storyboard_page_; }
    ScenePage& scene_page() const { return *scene_page_; }
    // The character or the prop page.
    ResourcePage& resource_page(const QString& kind) const;
    // The screenplay's raw text ("" when none is loaded), as of the last load.
    const QString& script_content() const { return script_content_; }

    // --- the window's own widgets --------------------------------------------------------
    // The menu action of a command name (as in the menu table), or nullptr.
    QAction* menu_action(const QString& command) const;
    QAction* view_action(const QString& view_name) const;
    QAction* undo_action() const { return undo_action_; }
    QAction* redo_action() const { return redo_action_; }
    QMenu* switch_project_menu() const { return switch_project_menu_; }
    const QMap<QString, QToolButton*>& view_tabs() const { return view_tabs_; }
    QStackedWidget* stacked_widget() const { return stacked_widget_; }
    QLabel* file_mtime_label() const { return file_mtime_label_; }
    QSettings& window_settings() const { return *settings_; }
    // The boxes of finished and failed tasks.
    ResultNotices& result_notices() { return result_notices_; }

    // --- ViewHost: the window as the views reach it ----------------------------------------
    QWidget* host_widget() override { return this; }
    UserPrompts& prompts() override { return *services_.prompts; }
    SingletonDialogManager& dialog_manager() override { return *dialog_manager_; }
    void show_status(const QString& text, int timeout_ms = 0) override;
    void show_not_available(const QString& feature) override;
    void open_knowledge_config() override;
    int current_shot_index() const override;
    int current_resource_row(const QString& kind) const override;
    void jump_to(const QString& kind, int index) override;
    void jump_to_scene(const QString& scene_name) override;
    void select_project_image(const QString& context, const QString& current_path, const QString& default_name,
                              ImagePickCallback on_selected) override;
    TaskWorkerControl* generation_worker() override { return generation_worker_.get(); }
    void on_modify_image(const QString& image_path, const Json& context) override;
    void select_history_image(const QString& image_path, const Json& context,
                              std::function<void(const QString& path)> on_selected = {}) override;
    void show_audio_api_log_viewer(const QString& language = QString()) override;

    // --- views -----------------------------------------------------------------------------
    // Shows a page ("storyboard", "scene", "character", "prop") with the row
    // it showed last.
    void switch_view(const QString& view_name);
    QString current_view_name() const;

    // --- documents (main_window_documents.cpp, main_window_undo.cpp) -------------------------
    void load_file(const QString& file_path);        // a storyboard file on its own
    void load_scene_file(const QString& file_path);  // a scene file on its own
    void open_file();
    void open_scene_file();
    // Writes every open document in its form, then the project file. True
    // when at least one document was written and nothing failed; a failure
    // has been shown to the user. With nothing to write it offers save-as.
    bool save_file();
    // Gives the current view's document a new path and writes all documents.
    bool save_file_as();
    // A step back or forward in the current page's history.
    void undo();
    void redo();

    // --- projects (main_window_project.cpp) ---------------------------------------------------
    // The create dialog through the window's dialog manager; its acceptance
    // derives, creates or converts the data files, asks where to save the
    // project file, saves and opens it.
    void create_new_project();
    // The creation dialog's acceptance (see create_new_project).
    void on_create_project_accepted(CreateProjectDialog* dialog);
    void open_project();
    // Opens a project: its file, the completion of its file set, the four
    // documents and their views, both settings stores, the title, the call
    // journal's context and the task worker. Reports its own failures; true
    // when the project is open. A failure or a refusal changes nothing.
    bool load_project(const QString& project_path);
    // Re-reads the listed kinds ("storyboard", "scene", "character", "prop",
    // "script") of the open project after its files changed on disk; false
    // after a failure, which has been shown.
    bool reload_project_files(const QStringList& changed_files);
    // Saves, then empties every document, view and index of the project.
    void close_project();

    // --- tools and commands of the menus ---------------------------------------------------------
    void reassociate_all_references();
    void view_current_json();
    void check_file_paths();
    void open_project_info();
    void import_excel_storyboard();
    void import_excel_new_fields();
    void sync_storyboard_from_excel();
    // Each tool opens through the window's dialog manager, prefilled from the
    // open project; a second request raises it. A result is taken only into
    // the project the tool was opened for.
    void open_script_split_dialog();
    void open_storyboard_llm_dialog();
    void open_resource_fill_dialog();
    void open_resource_reanalyze_dialog();
    void open_resource_merge_dialog();
    void open_drag_export_dialog();
    void open_generation_task_manager();

    // --- narration and dialogue audio of the shot shown (main_window_speech.cpp) -----------------
    // Each checks text, key, voice and file name, claims the line in the held
    // lines, then synthesises off the GUI thread; the path is written into the
    // line it was made for and shown when it is back. A request while one
    // runs is refused; a line held from an unconfirmed request is sent again
    // only after the user's yes.
    void generate_narration_audio(const QString& language);
    void generate_dialogue_audio(int line_index, const QString& language);
    void open_narration_audio_location(const QString& language);
    bool speech_running() const { return speech_running_; }
    QString get_audio_default_dir() const;
    // Runs `work`; an error that escapes it is logged with its steps to
    // logs/api_calls.log and shown under "生成异常", and goes no further.
    bool safe_audio_operation(const QString& name, const std::function<void()>& work);

protected:
    // Asks every question first (the dialogs' own, then edits not written
    // into their files: 保存 / 不保存 / 取消), where a 取消 keeps the window
    // and every dialog as they were; then stops the task worker, the
    // batches, the dialogs and the LLM calls and makes the pending writes. A
    // close that comes while an operation waits in a nested event loop is
    // carried out once it has returned.
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    using MenuCommand = std::function<void(MainWindow&)>;

    // Short forms of what the workspace holds.
    const QString& current_file() const { return workspace_.path(KIND_STORYBOARD); }
    const std::shared_ptr<Json>& storyboard_data() const { return workspace_.data(KIND_STORYBOARD); }
    const std::shared_ptr<Json>& scene_data() const { return workspace_.data(KIND_SCENE); }
    const std::shared_ptr<Json>& character_data() const { return workspace_.data(KIND_CHARACTER); }
    const std::shared_ptr<Json>& prop_data() const { return workspace_.data(KIND_PROP); }
    const QString& project_path() const { return workspace_.project_path(); }
    const std::shared_ptr<Json>& current_project() const { return workspace_.project(); }
    static const QHash<QString, MenuCommand>& menu_commands();

    // --- construction ---
    void init_ui();
    void create_menu_bar();
    void create_view_tabs();
    void create_main_content();
    // Builds the page at this index of the stack when it is not built yet;
    // switch_view, the one place that turns the stack, calls it first.
    void ensure_page_built(int index);
    // The sizes stored under `key` for one of the splitters that survive a
    // restart; nothing for a splitter not built yet.
    void restore_splitter_sizes(const QString& key, QSplitter* splitter);
    void create_status_bar();
    void follow_workspace();
    // True when a gateway key is available after the check (the key prompt
    // opens when the settings hold none).
    bool ensure_mintway_api_key();
    void start_task_worker();
    // The close asked for while an operation was under way, tried again
    // once the operation has returned.
    void close_when_settled();
    // The questions of a close, before anything closes: true when the close
    // may go on. Each dialog that asks before closing asks now; a 取消
    // there, or in ask_about_unwritten_edits, calls the close off for all.
    bool ask_before_closing();
    // Documents whose edits are not in their files (a write that failed, a
    // file another program changed that the user chose not to overwrite):
    // 保存 writes them (asking again about the other program's change), 不保存
    // reads their files again, 取消 (or a save that did not go through) keeps
    // the window open. Nothing to ask when every edit is written: true.
    bool ask_about_unwritten_edits();
    static constexpr int CLOSE_RETRY_MS = 50;

    // --- CommitDialogs: what a commit asks and tells ---
    ChangedFile file_changed_elsewhere(const QString& path) override;
    void show_error(const QString& text) override;
    QString choose_save_path(const QString& kind, const QString& current_path) override;

    // --- documents ---
    void choose_and_load(const QString& last_file_key, const QString& title, const QString& debug_dir_label,
                         const QString& debug_choice_label, void (MainWindow::*load)(const QString&));
    void load_last_file();
    QString get_safe_default_dir(const QString& last_file_key);
    void update_window_title();
    void update_file_mtime_label();
    void update_undo_redo_state();
    // The Edit menu's 新增 and 删除 act on the view shown.
    void edit_current_view(bool add);
    // The Edit menu's 复制, 剪切 and 粘贴 act on the view shown: the shot
    // list, or the character or prop list (which has no 剪切).
    enum class ClipboardEdit { Copy, Cut, Paste };
    void clipboard_edit(ClipboardEdit edit);
    // An Edit menu entry that cannot act on the view shown is disabled: one
    // that needs a current row without one, one the view has no meaning for.
    void update_edit_actions();

    // --- projects ---
    void on_open_project_accepted(OpenProjectDialog* dialog);
    // A project whose data paths point into another folder while files of
    // those names sit beside it: a recorded file that is gone (the folder was
    // moved) gives way to the one beside without a question, counted in
    // `taken`; for recorded files still there (a copy) asks once which to
    // use. False when cancelled.
    bool choose_files_beside_project(Json& project, const QString& project_file, int* taken);
    // Asks where to save a project file, proposing "{project_name}.aiproj" in
    // `start_dir`: the normalised path ending in ".aiproj", or "" when cancelled.
    QString choose_project_file(const QString& start_dir, const QString& project_name);
    // The "切换项目" submenu from the recent projects.
    void rebuild_switch_project_menu();
    void switch_to_project(const QString& project_path);
    // The call journal's project: the project, else the first open document, else none.
    void update_api_log_context();

    // --- the screenplay ---
    void load_script_file();  // the open project's screenplay into both pages

    // --- the task worker's reports ---
    void on_generation_progress(const QString& task_id, const QString& status, const QString& message);
    void on_generation_completed(const QString& task_id, const QString& save_path);
    void on_generation_error(const QString& task_id, const QString& error_message);
    // A task's progress line, unless another message has the status bar for
    // its time: then the newest line waits for that time to end.
    void show_progress_line(const QString& line);
    void show_held_progress_line();
    void run_batch(BatchKind kind);

    // --- launchers ---
    void show_about_dialog();
    void show_api_log_viewer();
    void show_credits_dialog();
    void show_billing_dialog();
    void show_model_price_dialog();
    void show_gateway_config_dialog();
    void open_generation_settings();
    void migrate_legacy_rules_once();

    // --- document tools ---
    void on_project_info_accepted(ProjectInfoDialog* dialog);
    // Why a project info dialog may no longer save (its project, scene or
    // prop document is not the open one any more), or empty text.
    QString project_info_refusal(const ProjectInfoDialog& dialog) const;
    // The viewer's text `value` saved into the open document as it is now
    // (json_merge.h) over `opened`, what the viewer shows it was; `value`
    // becomes what the document took and `opened` the document as saved.
    void save_viewed_json(const QString& view, const OpenedFor& opened_for, const QString& path, QWidget* viewer,
                          ViewedDocument& opened, Json& value);
    void on_path_format_accepted(PathFormatDialog* dialog, const QString& view, const OpenedFor& opened_for);

    // --- spreadsheets ---
    struct ChosenSpreadsheet {
        QString path;
        SpreadsheetConversion converted;
    };
    // Asks for a storyboard spreadsheet and converts it; nothing when the
    // user cancels or the conversion failed (shown under `failure_title`).
    std::optional<ChosenSpreadsheet> choose_spreadsheet(const QString& title, const QString& start_dir,
                                                        const QString& failure_title);
    // The shots of the open storyboard file, or nullptr after telling the
    // user to open one.
    Json* shots_of_open_storyboard();
    // Replaces the open shots by `new_shots`, carrying their generated media
    // over, shows the first shot and commits; true when saved.
    bool replace_shots_keeping_media(Json new_shots, const std::vector<int>& source);
    void on_storyboard_llm_edit_accepted(StoryboardLLMEditDialog* dialog, const QString& storyboard_path);

    // --- tools ---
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
    void on_script_split_finished(const Json& payload, const OpenedFor& opened_for);
    // A tool wrote these files (accepted or not): the open documents among
    // them are read again, so a later save never writes over them.
    void on_tool_files_written(const QStringList& paths);
    void on_resources_filled(const Json& payload, const OpenedFor& opened_for);
    void on_resources_updated(const Json& payload, const OpenedFor& opened_for);
    // The tool edited the documents it was given (captured in `opened_for`);
    // their changes are saved only while they are still the open ones.
    // `before`: the record lists of the documents the tool was given, as they were when it opened.
    void on_resource_merge_accepted(ResourceMergeDialog* dialog, const OpenedFor& opened_for,
                                    const std::map<QString, Json>& before);
    void merge_select_image(const QString& kind, const QString& current_path, const QString& default_name,
                            std::function<void(const QString&)> on_selected);
    // Takes a resource tool's result into the project it was opened for when
    // its files are that project's; true when the kinds were reloaded.
    bool apply_resource_result(const Json& payload, const OpenedFor& opened_for, const QString& tool);
    // The prefill of a tool: these keys of the open project's resolved
    // `files`; an empty map without a project.
    Json tool_prefill(const QStringList& keys) const;

    // --- speech ---
    void connect_speech_hooks();
    void run_speech_job(const QString& operation, int shot_index, int line_index, const QString& language);
    // The made file's path written into the job's line as a landed result:
    // the row of its shot, or -1 when the shot or line is gone (nothing written).
    int land_speech_result(const speech_audio::SpeechJob& job);

    MainWindowServices services_;
    Workspace workspace_;
    // The jobs follow their records through the documents' edits.
    JobFollower job_follower_{workspace_};
    QMap<QString, QAction*> menu_actions_;  // by command name

    QSettings* settings_ = nullptr;  // settings store A
    SingletonDialogManager* dialog_manager_ = nullptr;
    std::unique_ptr<TaskWorkerControl> generation_worker_;
    ResultNotices result_notices_;
    bool speech_running_ = false;
    // A press waits for the key's read: another meanwhile adds nothing.
    bool speech_waits_for_key_ = false;
    bool close_deferred_ = false;   // a close is waiting for an operation to return
    bool asking_to_close_ = false;  // the close's own questions are up
    // 退出 was chosen (the close went through): nothing new is sent, and a
    // result landing now is written by nobody later.
    bool closing_ = false;
    bool commit_unsaid_ = false;      // a commit started and its "已保存" has not come yet
    bool said_after_commit_ = false;  // show_status spoke since that commit started
    QTimer* message_hold_ = nullptr;  // runs while a message other than a progress line is fresh
    QString held_progress_line_;      // the newest progress line that came meanwhile
    bool posting_progress_ = false;   // the status bar's change is a progress line
    QString script_content_;

    StoryboardPage* storyboard_page_ = nullptr;
    ScenePage* scene_page_ = nullptr;
    ResourcePage* character_page_ = nullptr;
    ResourcePage* prop_page_ = nullptr;

    QLabel* file_mtime_label_ = nullptr;
    QAction* undo_action_ = nullptr;
    QAction* redo_action_ = nullptr;
    QMap<QString, QAction*> view_actions_;  // by view name
    QMenu* switch_project_menu_ = nullptr;
    QMap<QString, QToolButton*> view_tabs_;  // by view name
    QStackedWidget* stacked_widget_ = nullptr;
};

}  // namespace cq
