// What the editing views, the generation flows, the batch runs and the
// account dialogs need of the main window, and nothing more: a parent and
// its boxes, the dialog manager, the status line, the open documents, the
// task worker, the project image picker, the jumps between pages and the
// picture modification requests. The window implements it; views hold a
// ViewHost& and never see the window's class, so a view is tested against a
// small fake host (tests/support/fake_view_host.h) instead of a whole window.
//
// Documents change through `workspace()`: a view edits a record (looked up
// through its document and position when it acts) and calls
// `workspace().commit(kind, first, last)`, which snapshots, writes and
// announces; every view and counter follows the workspace's signals. No view
// asks the window to save or to redraw anything.
#pragma once

#include "data/json_values.h"

#include <QString>

#include <functional>

class QWidget;

namespace cq {

class SingletonDialogManager;
class TaskWorkerControl;
class UserPrompts;
class Workspace;

// How long the status bar keeps a quiet confirmation, such as a job queued
// or a task finished.
inline constexpr int QUEUED_STATUS_MS = 5000;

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

    // --- the open documents and what is shown of them -------------------------
    virtual Workspace& workspace() = 0;
    // The shot shown in the shot detail panel, or -1.
    virtual int current_shot_index() const = 0;
    // The row selected on the character or prop page, or -1.
    virtual int current_resource_row(const QString& kind) const = 0;
    // Shows the record at `index` of `kind` (a shot, a character or a prop)
    // on its page; nothing for a position outside the list.
    virtual void jump_to(const QString& kind, int index) = 0;
    virtual void jump_to_scene(const QString& scene_name) = 0;

    // --- the project image picker -----------------------------------------------
    // Receives a pick: the path and its `ReferenceSource`; an empty path and
    // a null source when the answer has no path.
    using ImagePickCallback = std::function<void(const QString& path, const Json& source)>;
    // Asks for a picture of the project for `context` ("storyboard_role",
    // "storyboard_prop", "reference", "character_image", "camera", …) and
    // returns at once; `on_selected` runs once per accepted choice. A picked
    // outside picture asked for by a character, prop or scene context joins
    // that resource document first.
    virtual void select_project_image(const QString& context, const QString& current_path, const QString& default_name,
                                      ImagePickCallback on_selected) = 0;

    // --- generation jobs -------------------------------------------------------------
    // The running task worker (views wake it after queuing), or nullptr.
    virtual TaskWorkerControl* generation_worker() = 0;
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
    // The speech calls of the journal, for one language ("ch" or "en").
    virtual void show_audio_api_log_viewer(const QString& language) = 0;
};

}  // namespace cq
