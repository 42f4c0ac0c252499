// The persistent list of image and video jobs, "pending_generation_tasks.json"
// in the program folder, shared by every project and every thread.
//  - create_task builds a record; add_task, update_task, remove_task and
//    cancel_task change the file, each inside one locked read-modify-write
//    with an atomic replace, and say when the file could not be written;
//  - update_task_if_active changes a record only while it is still running,
//    tested under the same lock (the worker's write-back after a long call);
//  - get_task, get_all_tasks, get_pending_tasks, has_active_task and
//    get_active_tasks_for_shot read through an in-process copy of the list
//    that every write replaces, so the views' timers do not parse the file,
//    and never wait for a write under way in another thread: they get the
//    list that write started from (the copy last published); the copy finds
//    a task by its id through an index, and says which tasks each write
//    changed (tasks_changed_between);
//  - a task file that cannot be read is moved aside, never overwritten.
#pragma once

#include "data/json_values.h"
#include "data/path_utils.h"
#include "workspace/record_keys.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace cq::generation_tasks {

inline const QString TASK_FILE_NAME = QStringLiteral("pending_generation_tasks.json");

inline const QString STATUS_PENDING = QStringLiteral("pending");
inline const QString STATUS_PROCESSING = QStringLiteral("processing");
inline const QString STATUS_SUBMITTED = QStringLiteral("submitted");
inline const QString STATUS_COMPLETED = QStringLiteral("completed");
inline const QString STATUS_FAILED = QStringLiteral("failed");
inline const QString STATUS_CANCELLED = QStringLiteral("cancelled");
// A submission whose request went out but whose answer never came or could
// not be read (a time-out, a connection closed unanswered, the program ended
// while it was out), or a job the gateway named whose status queries kept
// failing (its ids stay): the gateway may have taken and charged the job, so
// it is not sent again until the user decides. Not polled, not active for
// the views.
inline const QString STATUS_UNCONFIRMED = QStringLiteral("unconfirmed");
// What the texts about such a task tell the user to do with it, worded alike
// wherever they are shown so the steps match the task manager's menu: where
// the task is found, by which status, and the menu's two entries.
inline const QString RESUBMIT_OR_DELETE_TEXT =
    QStringLiteral("在「查看 → 生成任务管理」中找到状态为“提交未确认”的该任务，右键选择「重新提交」或「删除」");

// The request id of a submission under way, stored before the job is sent
// and emptied together with the outcome; still set on a later pass, the
// submission was interrupted.
inline constexpr const char* SUBMISSION_REQUEST_KEY = "submission_request_id";
// Set on a task whose job the gateway took while the run that sent it still
// follows it; a start that finds it so parks it for the user to fetch.
inline constexpr const char* FOLLOWED_BY_SENDER_KEY = "followed_by_sender";
// The file a running task fetched whose record its data file, changed by
// another program, did not let be told: the task holds it (and its record)
// and writes it once the record can be told, never fetching or sending again.
inline constexpr const char* RESULT_WAITING_KEY = "result_waiting_for_record";

// What the task list shows for a status: "待提交", "进行中", "已完成", "失败",
// "已终止", "提交未确认"; any other value as it is.
QString status_text(const QString& status);

// The error_message of a task found with an interrupted submission.
QString unconfirmed_submission_text(const QString& request_id);
// The error_message of a submission that went out and got no readable
// answer; `reason` is the failure as the gateway client reported it.
QString unconfirmed_submission_text(const QString& request_id, const QString& reason);

// The task file in the program folder.
QString task_file_path();

// A new record, not yet stored: task_id (random UUID), empty uuid, the type,
// "pending", the params as given, copies of params.save_path / json_path /
// shot_index, the counters and limits, and created_at = updated_at = now.
Json create_task(const QString& task_type, const Json& params);

// Appends the record. (true, "") once the file holds it; (false, a Chinese
// text) when it could not be written; the file is then as it was.
std::pair<bool, QString> add_task(const Json& task);

enum class UpdateOutcome { Updated, NotFound, NotActive, WriteFailed };

struct UpdateResult {
    UpdateOutcome outcome = UpdateOutcome::NotFound;
    std::optional<Json> task;  // the record as stored, when Updated
    QString error;             // ready-to-show text, when WriteFailed
    bool ok() const { return outcome == UpdateOutcome::Updated; }
};

// Merges `updates` into the first record with that id (existing keys keep
// their place, new ones are appended) and sets updated_at to now.
UpdateResult update_task(const QString& task_id, const Json& updates);
// The same, but only while the record's status is one of `statuses`;
// otherwise nothing is written and the outcome is NotActive.
UpdateResult update_task_if_status(const QString& task_id, const Json& updates, const QStringList& statuses);
// update_task_if_status with pending, processing and submitted: a record the
// user cancelled (or that ended) meanwhile is left as it is.
UpdateResult update_task_if_active(const QString& task_id, const Json& updates);

// Deletes every record with that id. (false, text) when the file could not
// be written.
std::pair<bool, QString> remove_task(const QString& task_id);

// (false, "任务不存在"), (false, "任务已结束，无需终止"), (true, "已终止"), or
// (false, a Chinese text) when the file could not be written. A cancelled
// parent takes its pending or processing children with it.
std::pair<bool, QString> cancel_task(const QString& task_id);

// The user's answer for an unconfirmed task. Resubmitting puts it back to
// pending without remote ids (a job they named is given up), so the worker
// submits it afresh; dropping cancels it and keeps the record.
// (false, "任务不存在"), (false, "任务不是待确认的提交"),
// (true, "已重新加入提交队列") / (true, "已删除该任务"),
// or (false, a Chinese text) when the file could not be written.
std::pair<bool, QString> resubmit_unconfirmed_task(const QString& task_id);
std::pair<bool, QString> drop_unconfirmed_task(const QString& task_id);

// The in-process list as one write (or read of the file) left it, never
// changed in place: the records in file order (non-objects included), where
// each task id first stands, and its version; every new list takes a higher
// one.
class TaskList {
public:
    TaskList(Json records, quint64 version);
    const Json& records() const { return records_; }
    // The first record with that id, or null.
    const Json* find(const QString& task_id) const;
    quint64 version() const { return version_; }

private:
    Json records_;
    QHash<QString, size_t> positions_;
    quint64 version_ = 0;
};
// The list now, read as task_list_snapshot reads it.
std::shared_ptr<const TaskList> task_list();
// The ids of the tasks that came, went or changed from version `from` to
// version `to` of the list; nothing when that is no longer known (the file
// was read again after another program's change, or it was too many writes
// ago): the caller then looks at the whole list.
std::optional<QSet<QString>> tasks_changed_between(quint64 from, quint64 to);

// Copies of the records (a JSON array), in file order; elements of the file
// that are not objects are left out (and kept in the file).
Json get_all_tasks();
// The in-process list itself (read-only, shared, never changed in place): a
// timer that shows every task reads it without copying the records. Its
// elements may include non-objects. Like every read here, it does not wait
// for another thread's write of the file.
std::shared_ptr<const Json> task_list_snapshot();
Json get_pending_tasks();  // pending or processing
// Found through the list's index (a progress signal asks it for its task).
std::optional<Json> get_task(const QString& task_id);

// Image records whose uuid starts with "task-": the id moves to cap_task_id
// (unless one is set) and uuid is emptied.
struct LegacyRepair {
    int fixed = 0;
    int total = 0;
    QString error;  // set when the repaired list could not be written
};
LegacyRepair repair_legacy_task_ids();

// Every given filter must hold; params values compare exactly (a record
// without the key never matches), json_path through task_path_key.
// The positions name a record of `records` when they are given: a task is
// then the record's when its target is the record at those positions,
// wherever the task's own stored positions point since an insert, a delete,
// a move or an undo. With `keys` (the keys of those records, see
// workspace/record_keys.h) a job anchored to a record of the file
// (job_anchors.h) is that record's, found by its key; otherwise its target is
// found as the write-back finds it (task_write_back::locate_target, by the
// identity the task recorded), and where several records carry that identity
// the job counts as each one's, so a claim errs toward not paying twice. A
// task whose target is gone is nobody's. Without `records` (or for a task
// without routing keys) the stored positions are compared.
struct ActiveTaskFilter {
    std::optional<long long> shot_index;
    std::optional<long long> scene_index;
    std::optional<long long> camera_index;  // -1: the scene's own pictures
    std::optional<long long> resource_index;
    std::optional<QString> resource_field;
    std::optional<QString> task_type;
    std::optional<QString> json_path;                 // used when non-empty
    std::optional<QString> view_type = std::nullopt;  // a scene's special view
    // The content of the data file the positions index (the record list
    // itself, or the object holding it), as the caller sees it now. Read on
    // the calling thread only: a worker thread gets a copy of its own.
    std::shared_ptr<const Json> records = nullptr;
    // The keys of `records`' records, as the workspace gave them.
    std::shared_ptr<const RecordKeys> keys = nullptr;

    // `records` and `keys` together, as one part of the program holds them.
    void set_records(const KeyedRecords& keyed)
    {
        records = keyed.content;
        keys = keyed.keys;
    }
};
// True when a task that holds its record (pending, processing, or a
// submission whose outcome is unknown: unconfirmed) passes the filter.
bool has_active_task(const ActiveTaskFilter& filter);
// The first such task, if any.
std::optional<Json> holding_task(const ActiveTaskFilter& filter);
// True when a pending or processing task passes the filter: what the views
// show as being generated (an unconfirmed job waits for the user instead).
bool is_generating(const ActiveTaskFilter& filter);
// `refusal` (a "已有生成中的…任务" text), and when the record is held by an
// unconfirmed submission, as "有提交未确认的…任务" and, after `separator`,
// where the user settles it.
QString refusal_text(const QString& refusal, const ActiveTaskFilter& filter,
                     const QString& separator = QStringLiteral("\n"));
// `refusal` and, after `separator`, `note` (AddIfIdle::note) when there is
// one; with a note, the refusal's "已有生成中的" reads "有提交未确认的".
QString with_hold_note(const QString& refusal, const QString& note, const QString& separator = QStringLiteral("\n"));
// Whether one task passes the filter, whatever its status.
bool task_passes(const Json& task, const ActiveTaskFilter& filter);
// The jobs of `task_type` for the record that a task's params address: its
// positions (shot, scene, set-up, resource and field, a special view) in `records` (see
// ActiveTaskFilter::records) and data file.
ActiveTaskFilter record_filter(const Json& params, const QString& task_type, const KeyedRecords& records = {});

// `records` (an open document's list, or the object holding it, with the
// keys of its records) as a look on another thread reads them for a claim
// of a record of the data file `json_path`: the record at `position` (the
// claimed one; -1 for none) and the records where the jobs of that file
// that no key anchors are found by content, each copied, null at the
// others (a job anchored to a record is found by its key and reads none).
// Made on the thread that owns the records, without a copy of the whole
// list, whose thousands of records would hold that thread.
KeyedRecords records_for_claims(const KeyedRecords& records, const QString& json_path, int position);

// Appends `task` unless a task that holds its record passes `filter`. The
// look and the append are one step under the task file's lock, and every
// path that queues or sends a job for a record goes through here, so two
// runs (two batches, a batch and a dialog) never both take one record. With
// the filter's `keys`, the new job is anchored to the record by its key
// (job_anchors.h), and the window is asked to bring the job's positions in
// the task file in step with the data file.
enum class AddOutcome { Added, Busy, WriteFailed };
struct AddIfIdle {
    AddOutcome outcome = AddOutcome::Busy;
    QString error;  // ready-to-show text, when WriteFailed
    // When Busy because of an unconfirmed submission: where the user settles it.
    QString note;
};
AddIfIdle add_task_if_idle(const ActiveTaskFilter& filter, const Json& task);

// The tasks whose request a thread of this process is sending now: they were
// recorded before the request left (with its request id) and the sender
// records the answer itself, so the worker leaves them alone. A task found
// holding a request id without being here was cut off by the program's end.
void mark_sending(const QString& task_id);
void unmark_sending(const QString& task_id);
bool is_being_sent(const QString& task_id);
// The types ("image", "video") of the pending or processing tasks of the
// shot at `shot_index` of `records` (see ActiveTaskFilter::records and keys;
// without them, of the tasks that stored that position).
QSet<QString> get_active_tasks_for_shot(long long shot_index, const QString& json_path = QString(),
                                        const std::shared_ptr<const Json>& records = nullptr,
                                        const std::shared_ptr<const RecordKeys>& keys = nullptr);
// The same for every shot at once: the types of the pending or processing
// tasks of `json_path` by the position of their shot in `records` (whose keys are
// `keys`, when known), each task located once (a list painting many rows
// asks this once).
QHash<int, QSet<QString>> active_tasks_by_shot(const QString& json_path, const Json& records,
                                               const RecordKeys* keys = nullptr);

// True for the statuses the worker carries on: pending and processing.
bool is_active_status(const QString& status);
// True for the statuses that hold a record against a new job: the active
// ones and unconfirmed, whose job the gateway may have taken and charged.
bool holds_record_status(const QString& status);

// The window moved the records that tasks were made for: each task's params
// take the values given (positions, target identity), and its top-level
// shot_index follows params'. updated_at stays: the job itself did not
// change. One write of the file; (false, text) when it could not be written.
std::pair<bool, QString> move_task_targets(const std::vector<std::pair<QString, Json>>& params_updates);

// The output paths that tasks may still write: those of pending, processing,
// submitted and unconfirmed tasks (the record's save_path, else the one in
// params), in file order. A new job must not be given one of them.
QStringList held_save_paths();

// How paths are compared (see data/path_utils.h).
using cq::task_path_key;

// --- the identity of a task's target record ---------------------------------
// Positions move when records are inserted or deleted; a task therefore also
// records who its target is, in params under "target_identity", keyed by the
// record's own identifying keys with their cleaned values. Empty values are
// left out; an old task without the key has no identity.
// A shot's `storyboard` id follows its position (every insert, delete or move
// renumbers the list), so a shot also records its `org_story_part`, the
// passage of the screenplay it shows, which stays with it when it moves.
// A shot without a passage (a new shot, a spreadsheet row without 原文)
// records instead a fingerprint of what it shows at submission time, so a
// shot inserted above it, which inherits its id, is not taken for it.
inline constexpr const char* TARGET_IDENTITY_KEY = "target_identity";
inline constexpr const char* SHOT_FINGERPRINT_KEY = "shot_fingerprint";
Json shot_identity(const Json& shot);  // {"storyboard", "org_story_part"} or {"storyboard", "shot_fingerprint"}
// A short hash of what the shot shows (shot_shown_fields in
// workspace/record_pairing.h: its image prompt, video prompt and scene name,
// trimmed); empty when all three are empty.
QString shot_fingerprint(const Json& shot);
Json scene_identity(const Json& scene);                       // {"scene_name"}
Json camera_identity(const Json& scene, const Json& camera);  // {"scene_name", "shot_id"}
Json character_identity(const Json& character);               // {"name"}
Json prop_identity(const Json& prop);                         // {"prop_name"}
// The recorded identity of a task (an empty object when none).
const Json& task_target_identity(const Json& task);
// The data file a task writes into: its own json_path, else its params'.
QString task_json_path(const Json& task);
// True when the identity records nothing under `key`, or the record's value
// under `key` is the recorded one (compared through _clean_name; the
// fingerprint is computed from the record).
bool identity_matches(const Json& record, const Json& identity, const char* key);
// The record's value under `key`, and the identity's recorded one, as
// identity_matches compares them.
QString identity_value(const Json& record, const char* key);
QString recorded_identity_value(const Json& identity, const char* key);

}  // namespace cq::generation_tasks
