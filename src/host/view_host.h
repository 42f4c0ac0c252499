// What the editing views, the generation flows, the batch runs and the
// account dialogs need of the main window, and nothing more. The window
// implements it; views and services hold a ViewHost& and never see the
// window's class, so a view is tested against a small fake host
// (tests/support/fake_view_host.h) instead of a whole window.
//
// The open documents are read through `workspace()`; its signals say what
// changed. An edit is written into the record (looked up through its document
// and position when it happens), announced with
// `workspace().notify_records_changed`, and committed with
// `save_current_data` (shots and resources) or `save_scene_data` (scenes and
// camera set-ups).
#pragma once

#include "data/json_values.h"

#include <QString>

#include <functional>
#include <optional>

class QWidget;

namespace cq {

class SingletonDialogManager;
class TaskWorkerControl;
class UserPrompts;
class Workspace;

// Where a finished generation result goes in the open documents: the data
// file the task names, the record's position (a shot, a scene or a resource
// item; with `camera_index` 0 or more, that set-up of the scene) and the
// record key that receives the file's path.
struct GenerationResultTarget {
    QString json_path;
    int index = -1;
    int camera_index = -1;
    QString field;
};

class ViewHost {
public:
    virtual ~ViewHost() = default;

    // --- the window as a parent, its boxes, dialogs and status line ----------
    virtual QWidget* host_widget() = 0;
    virtual UserPrompts& prompts() = 0;
    virtual SingletonDialogManager& dialog_manager() = 0;
    // The status bar: `timeout_ms` 0 keeps the text until the next one.
    virtual void show_status(const QString& text, int timeout_ms = 0) = 0;
    // "{feature}：该功能尚未提供" in the status bar.
    virtual void show_not_available(const QString& feature) = 0;
    // The knowledge-base settings (the settings dialogs link to them).
    virtual void open_knowledge_config() = 0;

    // --- the open documents ----------------------------------------------------
    virtual Workspace& workspace() = 0;
    // "storyboard", "scene", "character" or "prop": the page shown.
    virtual QString current_view_name() const = 0;
    // The shot shown in the shot detail panel, or -1.
    virtual int current_shot_index() const = 0;
    // The row selected on the character or prop page, or -1.
    virtual int current_resource_row(const QString& kind) const = 0;
    // The dialogue line copied last (a deep copy), or nothing.
    virtual std::optional<Json>& dialogue_clipboard() = 0;

    // --- commits -----------------------------------------------------------------
    // A storyboard undo snapshot, then every open document and the project
    // file written; false after a failure, which has been shown.
    virtual bool save_current_data() = 0;
    // A scene undo snapshot, then the scene file written.
    virtual bool save_scene_data() = 0;
    // Every open document written, without a snapshot.
    virtual bool save_file() = 0;
    // The character and prop pages' commit.
    virtual void on_resource_data_changed() = 0;
    // Writes a generation result's path into the open document it belongs
    // to; false when that document is not open or the record is gone.
    virtual bool apply_generation_result(const GenerationResultTarget& target, const QString& save_path) = 0;

    // --- shot, scene and set-up operations ------------------------------------------
    virtual void add_storyboard() = 0;
    virtual void copy_storyboard() = 0;
    virtual void cut_storyboard() = 0;
    virtual void paste_storyboard() = 0;
    virtual void delete_storyboard() = 0;
    virtual void move_storyboard_up() = 0;
    virtual void move_storyboard_down() = 0;
    // Shows the shot at `shot_index` in the detail panel and its passage in
    // the screenplay (the shot list's selection).
    virtual void on_storyboard_selected(int shot_index) = 0;
    virtual void add_scene() = 0;
    virtual void add_camera(int scene_index) = 0;
    virtual void delete_scene(int scene_index) = 0;
    virtual void delete_camera(int scene_index, int camera_index) = 0;
    virtual void update_scene_tree_item(int scene_index, const QString& text) = 0;
    virtual void update_scene_tree_camera_item(int scene_index, int camera_index) = 0;
    virtual void update_storyboard_stats() = 0;

    // --- references and jumps --------------------------------------------------------
    virtual Json resolve_role_source(const Json& role_ref) const = 0;
    virtual Json resolve_prop_source(const Json& prop_ref) const = 0;
    virtual Json resolve_scene_source(const QString& scene_name, const QString& scene_image_path = QString()) const = 0;
    virtual void jump_to_shot(int shot_index) = 0;
    virtual void jump_to_character(int index) = 0;
    virtual void jump_to_prop(int index) = 0;
    virtual void jump_to_scene(const QString& scene_name) = 0;
    virtual int add_external_role_to_resource(const Json& role_info) = 0;
    virtual int add_external_prop_to_resource(const Json& prop_info) = 0;
    virtual int add_external_scene_to_resource(const Json& source_info) = 0;

    // --- the project image picker ---------------------------------------------------------
    // Receives a pick: the path and its `ReferenceSource`; an empty path and
    // a null source when the answer has no path.
    using ImagePickCallback = std::function<void(const QString& path, const Json& source)>;
    virtual void select_project_image(const QString& context, const QString& current_path = QString(),
                                      const QString& default_name = QString(), ImagePickCallback on_selected = {}) = 0;
    virtual void select_storyboard_role_image(const QString& start_dir, ImagePickCallback on_selected) = 0;
    virtual void select_storyboard_prop_image(const QString& start_dir, ImagePickCallback on_selected) = 0;
    virtual void select_reference_image(const QString& current_path, const QString& default_name,
                                        ImagePickCallback on_selected) = 0;

    // --- generation jobs -------------------------------------------------------------------
    // The running task worker (views wake it after queuing), or nullptr.
    virtual TaskWorkerControl* generation_worker() = 0;
    // True when the task's data file is one of the open documents.
    virtual bool is_task_for_current_project(const Json& task) const = 0;
    // What a task records as `project_path`: the project file, else the
    // first open data file, else "".
    virtual QString current_project_context() const = 0;
    // Opens the annotation editor on a finished picture; its acceptance
    // queues a modification task routed by `context` (keys `target`,
    // `shot_index`, `storyboard_field`, `scene_index`, `camera_index`,
    // `view_type`, `resource_index`, `resource_field`, `json_path`,
    // `save_dir`, `history_subdir`, `default_prompt`, `default_model`,
    // `default_aspect_ratio`, `default_resolution`).
    virtual void on_modify_image(const QString& image_path, const Json& context) = 0;
    // Opens the history of a picture's modifications. A picture applied for
    // a character or prop context is written here; for any other context it
    // goes to `on_selected`, which writes it into the record the caller bound.
    virtual void select_history_image(const QString& image_path, const Json& context,
                                      std::function<void(const QString& path)> on_selected = {}) = 0;
    virtual void show_audio_api_log_viewer(const QString& language) = 0;
};

}  // namespace cq
