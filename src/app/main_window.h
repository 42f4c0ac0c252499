// The workbench's one application window: it owns the open project and the
// four open documents, the undo histories, the task worker and its own
// dialog manager, and carries every command from the menus to the code that
// does the work. It builds the menu bar, the view tabs, the four pages and
// the status bar once, in its constructor, and declares no signals: the
// editing views call its operations directly.
//
// The operations live in several files: construction, status bar and the
// close/show handling in main_window.cpp; menus, view tabs and launchers in
// main_window_menus.cpp; the pages in content_pages.cpp; the operations of
// features still to come in main_window_pending.cpp.
#pragma once

#include "app/missing_media.h"
#include "app/window_services.h"
#include "data/json_values.h"

#include <QMainWindow>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QButtonGroup;
class QLabel;
class QListWidgetItem;
class QMenu;
class QPushButton;
class QSettings;
class QSplitter;
class QStackedWidget;
class QStatusBar;
class QTextEdit;
class QTimer;
class QToolButton;
class QWidget;

namespace cq {

class SingletonDialogManager;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(MainWindowServices services = default_main_window_services(), QWidget* parent = nullptr);
    ~MainWindow() override;

    // --- open work (the data slots) ------------------------------------------
    QString current_file;                      // the storyboard document's path
    std::shared_ptr<Json> storyboard_data;     // an object holding `shots`
    bool storyboard_is_list_format = false;    // the file was a bare array
    int current_index = -1;                    // the shot shown in the detail panel
    QString scene_file;
    std::shared_ptr<Json> scene_data;          // an object holding `scenes`
    bool scene_is_list_format = false;
    QString character_file;
    std::shared_ptr<Json> character_data;      // an object holding `characters`
    bool character_is_list_format = false;
    QString prop_file;
    std::shared_ptr<Json> prop_data;           // an object holding `props`
    bool prop_is_list_format = false;
    QString project_path;                      // the open .aiproj
    std::shared_ptr<Json> current_project;
    Json scene_refs = Json::object();
    Json camera_refs = Json::object();
    Json character_refs = Json::object();
    Json prop_refs = Json::object();
    std::vector<std::string> history;          // storyboard undo snapshots (serialised)
    int history_index = -1;
    std::vector<std::string> scene_history;    // scene undo snapshots (serialised)
    int scene_history_index = -1;
    int max_history = 50;
    std::optional<Json> storyboard_clipboard;
    std::optional<Json> dialogue_clipboard;
    // Remembered selection per view: rows, and for the scene view the kind
    // and positions of the tree row (null when none).
    Json _last_selections = {{"storyboard", 0}, {"scene", nullptr}, {"character", 0}, {"prop", 0}};

    QSettings* settings = nullptr;             // settings store A
    SingletonDialogManager* _dialog_manager = nullptr;
    std::unique_ptr<TaskWorkerControl> generation_worker;

    // --- widgets that other parts use ------------------------------------------
    QStatusBar* status_bar = nullptr;
    QLabel* file_mtime_label = nullptr;
    QAction* undo_action = nullptr;
    QAction* redo_action = nullptr;
    QAction* storyboard_view_action = nullptr;
    QAction* scene_view_action = nullptr;
    QAction* character_view_action = nullptr;
    QAction* prop_view_action = nullptr;
    QMenu* switch_project_menu = nullptr;
    QMap<QString, QToolButton*> view_tabs;     // by view name
    QButtonGroup* view_tab_group = nullptr;

    QStackedWidget* stacked_widget = nullptr;
    QSplitter* storyboard_splitter = nullptr;
    StoryboardListView* storyboard_list = nullptr;
    QWidget* storyboard_toolbar = nullptr;
    QMap<QString, QPushButton*> storyboard_toolbar_btns;
    QLabel* missing_img_label = nullptr;
    QLabel* missing_video_label = nullptr;
    QSplitter* detail_script_splitter = nullptr;
    ShotDetailView* right_panel = nullptr;
    QWidget* script_panel = nullptr;
    QTextEdit* script_edit = nullptr;
    QLabel* script_match_label = nullptr;
    QPushButton* script_prev_btn = nullptr;
    QPushButton* script_next_btn = nullptr;
    QTimer* _script_scroll_timer = nullptr;
    std::vector<int> _script_match_positions;
    int _script_match_idx = 0;
    QSplitter* scene_splitter = nullptr;
    SceneTreeView* scene_tree = nullptr;
    SceneDetailView* scene_detail_panel = nullptr;
    QWidget* scene_script_panel = nullptr;
    QTextEdit* scene_script_edit = nullptr;
    ResourceEditorView* character_editor = nullptr;
    ResourceEditorView* prop_editor = nullptr;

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
    // Says in the status bar that a command's feature is not there yet.
    void show_not_available(const QString& feature);

    // --- views -----------------------------------------------------------------------
    void switch_view(const QString& view_name);
    QString _current_view_name() const;

    // --- Help menu and launchers ------------------------------------------------------
    void show_about_dialog();
    void show_api_log_viewer();
    void show_audio_api_log_viewer(const QString& lang = QString());
    void show_credits_dialog();
    void show_billing_dialog();
    void show_model_price_dialog();
    void show_gateway_config_dialog();
    void open_generation_settings();

    // --- project context of the call journal and the log viewer ------------------------
    QString _current_project_context() const;
    QStringList _current_project_files() const;

    // --- missing-media statistics ---------------------------------------------------------
    void update_storyboard_stats();
    std::vector<MissingItem> collect_missing_items() const;
    void show_missing_report();

    // --- generation jobs --------------------------------------------------------------------
    void _on_generation_progress(const QString& task_id, const QString& status, const QString& message);
    void _on_generation_completed(const QString& task_id, const QString& save_path);
    void _on_generation_error(const QString& task_id, const QString& error_message);
    void on_character_generate_image_request(int row, const QString& generate_type, const Json& item,
                                             const QString& current_path, const QString& key);
    void on_prop_generate_image_request(int row, const QString& generate_type, const Json& item,
                                        const QString& current_path, const QString& key);
    void on_character_final_prompt_requested(const QString& key);
    void on_prop_final_prompt_requested(const QString& key);
    void on_character_gen_history(const QString& key);
    void on_prop_gen_history(const QString& key);
    void on_character_modify_image(const QString& image_path, const QString& key, int row, const QString& resource_type);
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

    // --- operations of features still to come (main_window_pending.cpp) -----------------------
    // Project
    void create_new_project();
    void open_project();
    void _rebuild_switch_project_menu();
    void close_project();
    void open_project_info();
    void open_file();
    void open_scene_file();
    void load_last_file();
    void update_file_mtime_label();
    // Documents: true when every open document was written.
    bool save_file();
    void save_file_as();
    void update_window_title();
    // Undo and the shot list
    void undo();
    void redo();
    void update_undo_redo_state();
    void on_storyboard_selected(QListWidgetItem* item);
    void _update_storyboard_button_states();
    void add_storyboard();
    void copy_storyboard();
    void cut_storyboard();
    void paste_storyboard();
    void delete_storyboard();
    void move_storyboard_up();
    void move_storyboard_down();
    void on_add_item_action();
    void on_delete_item_action();
    // Selection memory
    void _connect_selection_signals();
    void _restore_view_selection(const QString& view_name);
    // Spreadsheets and the LLM rewrite
    void import_excel_storyboard();
    void import_excel_new_fields();
    void sync_storyboard_from_excel();
    void open_storyboard_llm_dialog();
    // Tools on the screenplay and resources
    void open_script_split_dialog();
    void open_resource_fill_dialog();
    void open_resource_reanalyze_dialog();
    void open_resource_merge_dialog();
    void open_drag_export_dialog();
    void open_generation_task_manager();
    void _open_knowledge_config();
    void _migrate_legacy_rules_once();
    // Screenplay panel
    void _jump_script_match(int step);
    void _on_script_scroll_timeout();
    // References, resources and the image picker
    void reassociate_all_references();
    void on_resource_data_changed();
    void jump_to_shot(int shot_index);
    // Asks for an image of the project for `context` ("character_image",
    // "prop_image", …); `on_selected` runs once per accepted choice with the
    // path and its source (both empty when the choice failed) and never when
    // the picker is cancelled.
    void select_project_image(const QString& context, const QString& current_path, const QString& default_name,
                              std::function<void(const QString& path, const Json& source)> on_selected);
    // Inspectors
    void view_current_json();
    void check_file_paths();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* build_storyboard_page();
    QWidget* build_scene_page();
    QWidget* build_resource_page(const QString& resource_type);
    QWidget* build_script_panel(bool with_match_controls, QTextEdit** edit);
    ImageSelectCallback image_pick_callback(const QString& context);
    void run_batch(BatchKind kind);
    static int prompt_font_size();  // pixels, from the generation settings

    MainWindowServices services_;
    QMap<QString, QAction*> menu_actions_;  // by command name
};

}  // namespace cq
