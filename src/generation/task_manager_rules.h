// What the task manager decides without a window:
//  - the texts of a row (status, type, target, progress, retries, times);
//  - which tasks belong to the open project;
//  - re-downloading a finished, failed or parked (`submitted`) job, or an
//    unconfirmed one the gateway named, one or all failed ones, written only
//    while the task is still in such a state;
//  - the repair of a data file whose record lacks a result file that exists,
//    done under the data file's lock and written back in the form read.
#pragma once

#include "data/json_values.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace cq::task_manager {

// "待提交" … "提交未确认", "已提交（待刷新）" for a parked `submitted` job,
// any other value unchanged.
QString status_label(const QString& status);
// The status column: a processing task at 100 % or more reads "下载中".
QString status_cell(const Json& task);
// "图片", "视频", "音频"; any other value unchanged.
QString type_label(const QString& type);
// The shot's or set-up's id of the target's identity (it follows the
// record as it stands now), else params.shot_id (the id at submission),
// else "{scene_name}-机位{n}" / "{scene_name}-全景", else "人物：{name}" /
// "物品：{prop_name}" of the identity, else "".
QString target_label(const Json& task);
// "{progress}%", "100%(下载中)" while a finished job downloads.
QString progress_cell(const Json& task);
// "{retry_count}/{max_retries}", with 0 and 3 for absent or zero values.
QString retry_cell(const Json& task);
// "2026-01-05T10:20:30.123456" → "2026-01-05 10:20:30"; text that does not
// parse shows its first 19 characters; empty stays empty.
QString format_time(const QString& value);

// The record's save_path / json_path when non-empty, else the one in params.
QString save_path_of(const Json& task);
QString json_path_of(const Json& task);

// The records of `tasks` that `belongs` accepts (all when it is absent), in
// list order; they point into `tasks`.
std::vector<const Json*> project_tasks(const Json& tasks, const std::function<bool(const Json&)>& belongs);
// Newest first by created_at text; equal times keep their order.
void sort_newest_first(std::vector<const Json*>& tasks);

// --- re-download -------------------------------------------------------------
// The statuses a re-download takes: a failed or finished job, and a video
// parked as `submitted` after the gateway's query was unavailable.
QStringList redownload_statuses();
// The id the worker asks the gateway about: the job's uuid (a history or
// video job), else its capability task id; "" when it has neither.
QString remote_job_id(const Json& task);
// An unconfirmed job whose submission the gateway answered with its id (its
// status queries kept failing): a re-download takes it too. One whose
// submission went unanswered still holds its request id and has no job to
// fetch.
bool is_fetchable_unconfirmed(const Json& task);
// Empty when the task can be downloaded again, else the refusal shown.
QString redownload_refusal(const Json& task);
// Puts the job back to processing at 100 % (query, then download) with
// `message` as error_message and a fresh budget of status queries, only
// while it is still in one of the redownload statuses. (ok, error text).
std::pair<bool, QString> redownload_task(const QString& task_id, const QString& message);
// Every failed image or video task of `tasks` that has a uuid; the number reset.
int redownload_failed_tasks(const std::vector<const Json*>& tasks);

// --- path repair ---------------------------------------------------------------
enum class RepairOutcome { PassedOver, Skipped, Fixed, Failed };

struct RepairResult {
    RepairOutcome outcome = RepairOutcome::PassedOver;
    // For a fixed task: where the path went, for the open document's mirror.
    QString json_path;
    QString save_path;
    QString kind;  // "storyboard", "scene", "character" or "prop"
    int index = -1;
    int camera_index = -1;
    QString field;
    QString error;  // for Failed
};

// Writes the task's existing result file into its data file's record when
// the field does not hold it yet. Never throws.
RepairResult repair_json_path(const Json& task);

struct RepairCounts {
    int fixed = 0;
    int skipped = 0;
    int failed = 0;
};

}  // namespace cq::task_manager
