// The modification of any finished picture of a project, and the history of
// its modifications:
//  - on_modify_image opens the annotation editor; its "提交修改" has the
//    marked copy exported (in a worker thread, the editor showing it) and,
//    once the copy is whole, writes the `ImageMeta` sidecar and queues an
//    image task whose references are the editor's base picture and the
//    marked copy and whose routing keys name the record field that receives
//    the result;
//  - select_history_image opens the history of a picture's modifications: a
//    chosen picture is applied (written here for characters and props, else
//    handed to the caller), or made again as a new task
//    (_regenerate_from_history);
//  - _refresh_ui_after_modify_task lets the views that show the target redraw
//    it as being generated.
// A request's context names the target and its positions (see
// ViewHost::on_modify_image). A task is queued only when its result can be
// written back completely: a target without its positions is refused before
// anything is exported or sent. A modification claims its record as every
// paid road does: a record with a pending or processing image job (found by
// the record in the open document) is refused with a box before anything is
// exported or written, and one taken while the copy was exported is refused
// when the job is appended, its marked copy and sidecar removed. The look
// and the append wait for the task file on a thread of their own; the
// editor shows it exports until their answer. The editor
// and the history dialog are modeless; what they answer is applied to the
// records as they are then.
// GUI thread only.
#pragma once

#include "data/json_values.h"
#include "generation/widgets/generation_assistants.h"
#include "workspace/record_keys.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace cq {

class ViewHost;

namespace image_modification {

// The folder that stands in for a data file's folder when none is open:
// "Framemoor" in the user's "Documents" folder.
QString fallback_folder();
// The folder of `json_path`, or the fallback folder when there is none.
QString data_folder(const QString& json_path);
// "{data folder}/历史记录/成图修改".
QString history_root_for(const QString& json_path);
// Local time now as "yyyyMMdd_HHmmss".
QString local_timestamp();
// Copies a picture over `target` (which is replaced); false with the reason.
bool copy_picture(const QString& source, const QString& target, QString* error);
// "{source stem}_{model, - as _}_{ratio, : as x}[_{resolution}]_{timestamp}.jpg"
// in `save_dir`.
QString modified_output_path(const QString& source, const QString& save_dir, const QString& model,
                             const QString& aspect_ratio, const QString& resolution, const QString& timestamp);

// The positions a modification's result is written back by.
struct RouteValues {
    long long shot_index = -1;
    QString storyboard_field;
    long long scene_index = -1;
    long long camera_index = -1;
    QString view_type;
    long long resource_index = -1;
    QString resource_field;
};

// The task's `target` and routing keys for a requested target; `ok` false
// when the target is unknown or lacks a position (nothing may be queued).
struct TaskRoute {
    bool ok = false;
    QString target;
    Json keys = Json::object();
};
TaskRoute route_modification(const QString& target, const RouteValues& values);

// The record a modification was opened for, by its key in the open document
// (record_keys.h): the editor and the history stay open while the user edits
// the project, and what they submit goes to that record wherever it stands
// then, never to the record that took its old place.
struct OpenedRecord {
    QString kind;  // the document kind; "" when the record is not one of an open document
    QString json_path;
    RecordKey key = 0;
    RecordKey setup = 0;  // a camera set-up's
    bool known() const { return key != 0; }

    // The record that `target` and the positions of `values` name in the open
    // document of `json_path`, if that is open.
    static OpenedRecord capture(ViewHost& host, const QString& target, const RouteValues& values,
                                const QString& json_path);
    // `values` with the record's positions as it stands now (unchanged when
    // the record was not known); nothing once it is gone.
    std::optional<RouteValues> now(ViewHost& host, RouteValues values) const;
};

// A character or prop record as a late answer finds it again: the document
// it was in, its row and its display name when the request was made.
struct ResourceSlot {
    QString kind;  // "character" or "prop"
    std::shared_ptr<Json> document;
    int row = -1;  // where it stood when captured
    QString name;
    RecordKey key = 0;  // its key then (record_keys.h)

    static ResourceSlot capture(ViewHost& host, const QString& kind, int row);
    // Where the record stands now, while its document is still the open one:
    // found by its key wherever it went (else at its row, while that still
    // holds a record of its name); -1 once it is gone.
    int position(ViewHost& host) const;
    // The record at position(), or nullptr.
    Json* find(ViewHost& host) const;
};
// A record's display name: its name key's value as text, trimmed, or "未命名".
QString resource_display_name(const Json& record, const QString& kind);
// Writes the texts into the slot's record and commits it as a page edit
// (the page takes the new state into its history and redraws the fields);
// false, writing nothing, when the record is gone.
bool write_resource_fields(ViewHost& host, const ResourceSlot& slot,
                           const std::vector<std::pair<QString, QString>>& fields);

void on_modify_image(ViewHost& host, const QString& image_path, const Json& context);
// The editor's "提交修改": the checks, then the export, whose answer queues
// the job. `context` holds the request's routing values as resolved when the
// editor was opened.
// `opened`: the record the editor was opened for.
void _on_image_edit_accepted(ViewHost& host, ImageEditor& editor, const QString& image_path, const QString& target,
                             const Json& context, const QString& json_path, const QString& save_dir,
                             const QString& subdir, const OpenedRecord& opened = {});

void select_history_image(ViewHost& host, const QString& image_path, const Json& context,
                          std::function<void(const QString& path)> on_selected);
// Queues a modification from a history picture: `meta` is its `ImageMeta`
// plus `file_path` and `no_mask`; `answer` hears whether a task was queued
// (claimed as above: a busy record is refused and keeps no new sidecar), at
// once for a refusal before the claim, else once the claim has its answer.
// `opened`: the record the history was opened for, whose positions now
// replace those the picture's sidecar recorded when its target is the same.
void _regenerate_from_history(ViewHost& host, const Json& options, const Json& meta, const Json& orig_context,
                              const OpenedRecord& opened = {}, SubmissionAnswer answer = {});

void _refresh_ui_after_modify_task(ViewHost& host, const Json& task_params, const QString& target);

}  // namespace image_modification
}  // namespace cq
