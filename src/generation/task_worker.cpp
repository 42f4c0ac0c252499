/*
 * Runs the background thread that carries stored generation jobs from submission to a result
 * written in the data file. A pass re-reads each pending task and picks its next step from the
 * fields it holds: write back a fetched file, submit, query and download, or leave it to the user.
 * The outcome goes back through an update that applies while the task is active, so the task list
 * links one pass to the next and a termination wins over the worker. A request id is stored before
 * a job is sent, which lets a later pass recognise a submission without an answer. Two in-memory
 * maps keep fetched files that have no place yet, and a four-view parent works through four child
 * tasks.
 */
#include "generation/task_worker.h"

#include "data/app_paths.h"
#include "data/errors.h"
#include "data/generation_settings.h"
#include "data/logging.h"
#include "data/path_utils.h"
#include "gateway/api_call_logger.h"
#include "gateway/fetch_thread.h"
#include "gateway/image_codec.h"
#include "gateway/image_generation_api.h"
#include "gateway/media_common.h"
#include "gateway/mintway_api.h"
#include "gateway/video_generation_api.h"
#include "generation/generation_submit.h"
#include "generation/generation_tasks.h"
#include "generation/job_anchors.h"
#include "generation/paid_submissions.h"
#include "generation/task_manager_rules.h"
#include "generation/task_write_back.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>

#include <algorithm>
#include <cstring>
#include <vector>

namespace cq {

namespace gt = generation_tasks;
namespace wb = task_write_back;
using namespace std::chrono_literals;

namespace {

std::shared_ptr<spdlog::logger> logger()
{
    return get_logger("generation_worker", "generation_worker.log");
}

long long now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
}

QString id_of(const Json& task)
{
    return json_str(task, "task_id");
}

// `submitted` counts as running, so a parked video can still be updated and queried. An
// unconfirmed, failed or completed task does not, which keeps the worker away from a job that is
// waiting for the user's decision.
bool is_running_status(const QString& status)
{
    return status == gt::STATUS_PENDING || status == gt::STATUS_PROCESSING || status == gt::STATUS_SUBMITTED;
}

// The activity test: the task is still in the file and still running.
bool still_active(const QString& task_id)
{
    // The list is read again here because the caller's copy may be minutes old after a query or a
    // download, and the user can terminate or delete the task in the meantime.
    const std::optional<Json> t = gt::get_task(task_id);
    return t && is_running_status(json_str(*t, "status"));
}

// The comparison is made as double, so 2 and 2.0 both match while the text "2" does not. An absent
// value arrives as a null pointer and matches nothing, so a reply without a status counts as
// neither finished nor failed.
bool is_number(const Json* v, double n)
{
    return v && v->is_number() && v->get<double>() == n;
}

std::optional<QString> non_empty(const QString& s)
{
    return s.isEmpty() ? std::nullopt : std::optional<QString>(s);
}

// Empty entries are dropped and the rest keep their order. The result can therefore be shorter
// than the stored array, and an index into one does not fit the other.
QStringList text_list(const Json& params, const char* key)
{
    QStringList out;
    for (const Json& v : json_array(params, key)) {
        const QString s = value_str(v);
        if (!s.isEmpty())
            out << s;
    }
    return out;
}

QString setting_or(const char* key, const QString& fallback)
{
    const QString v = trim_unicode(json_str(load_settings(), key));
    return v.isEmpty() ? fallback : v;
}

QString default_image_model()
{
    return setting_or("image_generation_model", image_generation_api::MODEL_BANANA2);
}

QString default_video_model()
{
    return setting_or("video_generation_model", video_generation_api::MODEL_MINIMAX_H3);
}

// A routing or option text of the task; `fallback` when absent or empty.
QString param_text(const Json& params, const char* key, const QString& fallback)
{
    const QString v = json_str(params, key);
    return v.isEmpty() ? fallback : v;
}

// resolution / mode: absent gives the default, null or empty gives none.
std::optional<QString> optional_param(const Json& params, const char* key, const std::optional<QString>& absent)
{
    // The three cases matter to call_gateway: a picture task without `resolution` asks for 2K,
    // while one that stores "" or null is sent with no resolution.
    const Json* v = json_find(params, key);
    if (!v)
        return absent;
    return non_empty(value_str(*v));
}

// A number stored as text counts as absent, and a fraction is cut off: 4.7 gives 4.
std::optional<int> optional_int(const Json& params, const char* key)
{
    const Json* v = json_find(params, key);
    if (!v || !v->is_number())
        return std::nullopt;
    return static_cast<int>(v->get<double>());
}

// The candidate URLs of a finished video: the one the client finds, else the
// fields of the first generated item.
QStringList video_candidates(const Json& reply, const QString& task_id)
{
    QStringList out;
    const QString url = video_generation_api::extract_video_url(reply).value_or(QString());
    logger()->info("[download_update] task_id={} 从响应中提取视频 URL: {}", task_id, url);
    // A usable link from the client ends the search. The fields below are read as alternatives
    // when it found none, and they can give up to three links for the download to try in turn.
    if (media_common::is_url_reference(url))
        return {url};
    // Pictures' items stand in when the reply lists no videos. The array must be tested for
    // emptiness before front() is used, and later items are not looked at.
    const Json& videos = json_array(reply, "generated_video");
    const Json& items = videos.empty() ? json_array(reply, "generated_image") : videos;
    if (!items.empty() && items.front().is_object()) {
        for (const char* key : {"video_url", "image_url", "file_download_url"}) {
            const QString u = json_str(items.front(), key);
            if (media_common::is_url_reference(u))
                out << u;
        }
    }
    logger()->info("[download_update] task_id={} 视频候选下载链接: {}", task_id, out.join(QStringLiteral(", ")));
    return out;
}

// Where the task's result goes: its save_path, else the one in params.
QString output_path_of(const Json& task)
{
    // Both the download and the removal of stale part files take the path from here, so the name
    // looked for at start-up is derived from the same output as the name downloaded to.
    const QString path = json_str(task, "save_path");
    return path.isEmpty() ? json_str(json_object(task, "params"), "save_path") : path;
}

// A write-back failure with the file it leaves on disk unlinked.
QString kept_result_text(const QString& error, const QString& path, bool video)
{
    // Passing the three texts to one arg() call replaces the markers in a single pass, so a "%2"
    // inside the error or the path stays as it is.
    return QStringLiteral("%1，%2已保存：%3").arg(error, video ? QStringLiteral("视频") : QStringLiteral("图片"), path);
}

// The same for a result held until its record can be told again.
QString held_result_text(const QString& error, const QString& path, bool video)
{
    return kept_result_text(error, path, video) +
           QStringLiteral(
               "；文件已被其他程序修改，任务暂留，不会重新提交（文件再有改动时会重新确定写入位置，"
               "不再需要时可在「生成任务管理」中终止该任务）");
}

// The task's project_path comes first, then its json_path, then the one in params. With none of
// them the context is cleared, so that work on this task does not run under the project of the one
// before.
void set_context_for(const Json& task)
{
    const Json& params = json_object(task, "params");
    QString context = json_str(params, "project_path");
    if (context.isEmpty())
        context = json_str(task, "json_path");
    if (context.isEmpty())
        context = json_str(params, "json_path");
    if (context.isEmpty())
        clear_project_context();
    else
        set_project_context(context);
}

}  // namespace

// Ok says that the gateway answered, not that the job is finished; how far the job is stands in
// `reply`. The outcome starts as Failed, so a poll that sets just `error` and returns counts as a
// failed query. Stopped means nothing was learned and nothing may be recorded.
struct GenerationTaskWorker::Query {
    enum class Outcome { Ok, Failed, Stopped };
    Outcome outcome = Outcome::Failed;
    Json reply;
    QString error;
};

// One of the three values is enough for ok(), so a reply that carries the picture's address
// without a job id is a success too. submit_task tests `unconfirmed` before ok().
struct GenerationTaskWorker::Submission {
    QString remote_id;    // history or video job id
    QString cap_task_id;  // capability task id
    QString result_url;   // the finished picture, when the reply carried it
    QString error;
    bool unconfirmed = false;  // failed after the request went out: the gateway may hold the job
    bool ok() const { return !remote_id.isEmpty() || !cap_task_id.isEmpty() || !result_url.isEmpty(); }
};

GenerationTaskWorker::GenerationTaskWorker(QObject* parent) : QThread(parent)
{
    setObjectName(QStringLiteral("generation-task-worker"));
    // A stop may time out inside a network call; what the thread does after
    // that must not outlive the application object.
    watch_application_exit();
}

// Waits without a time limit, unlike stop(), because a QThread must not be destroyed while its
// thread still runs. The flags are set first so that the loop and its pauses end.
GenerationTaskWorker::~GenerationTaskWorker()
{
    running_ = false;
    woken_ = true;
    wait();
}

// Shortens just the pause between two passes. The waits between capability polls and after a
// submission ignore the flag, so waking the worker does not make it call the gateway faster.
void GenerationTaskWorker::wake_up()
{
    woken_ = true;
}

void GenerationTaskWorker::request_stop()
{
    running_ = false;
    woken_ = true;
}

// Called on the worker's own thread it returns false at once, since a thread cannot wait for its
// own end. Otherwise false means that the thread was still busy after two seconds, for example in
// a network call.
bool GenerationTaskWorker::stop()
{
    request_stop();
    if (QThread::currentThread() == this)
        return false;
    return wait(2000);
}

void GenerationTaskWorker::run()
{
    // Nothing is downloading yet: a part file found now was cut off.
    remove_stale_downloads();
    try {
        while (running_) {
            run_pass();
            if (!running_)
                break;
            sleep_slices(std::chrono::seconds(POLL_INTERVAL), true);
        }
    } catch (...) {
        // run_pass guards each task; nothing may leave the thread.
    }
}

bool GenerationTaskWorker::sleep_slices(std::chrono::milliseconds total, bool wake_ends)
{
    // Clearing the event when the sleep begins means a wake-up sent during
    // the pass does not cut the following sleep short.
    if (wake_ends)
        woken_ = false;
    // The pause is cut into slices so that a stop or a wake-up is noticed within about 100 ms. A
    // pause of 250 ms sleeps 100, 100 and 50 ms, with the flags read before each slice.
    for (auto left = total; left > 0ms; left -= 100ms) {
        if (!running_ || (wake_ends && woken_))
            return false;
        sleep_for(std::min<std::chrono::milliseconds>(100ms, left));
    }
    // True means the full time passed and the worker still runs. The last slice may have seen a
    // stop, so the flag is read once more.
    return running_;
}

// Runs after each task of a pass, also after those that sent nothing; then the gap is what remains
// since the last submission, often nothing. With an answer received 1200 ms ago, SUBMIT_INTERVAL *
// 1000 - 1200 ms are left. Zero in last_submission_ms_ means that nothing has been sent since the
// worker was made.
void GenerationTaskWorker::keep_submit_interval()
{
    const long long last = last_submission_ms_;
    if (last == 0)
        return;
    const long long gap = SUBMIT_INTERVAL * 1000LL - (now_ms() - last);
    if (gap > 0)
        sleep_slices(std::chrono::milliseconds(gap), false);
}

// The snapshot just gives the order and the ids, as process_task reads the record afresh. Each
// task has its own guard, so an exception in one does not keep the others from their turn, and the
// project context is cleared after a failure as well. Once a stop is asked for, exceptions are no
// longer logged.
void GenerationTaskWorker::run_pass()
{
    const Json snapshot = gt::get_pending_tasks();
    for (const Json& task : snapshot) {
        if (!running_)
            break;
        try {
            process_task(task);
        } catch (const std::exception& e) {
            if (running_)
                logger()->error("[process_task] task_id={} 处理异常: {}", id_of(task), error_text(e));
        } catch (...) {
            if (running_)
                logger()->error("[process_task] task_id={} 处理异常", id_of(task));
        }
        clear_project_context();
        if (!running_)
            break;
        keep_submit_interval();
    }
}

// --- bookkeeping ---------------------------------------------------------------------------

bool GenerationTaskWorker::store(const QString& task_id, const Json& updates)
{
    // False covers two cases, a failed write and a task that is no longer active. Callers that
    // would go on to spend money or report progress return on it, because the list does not hold
    // the state they rely on.
    const gt::UpdateResult r = gt::update_task_if_active(task_id, updates);
    switch (r.outcome) {
    case gt::UpdateOutcome::Updated:
        return true;
    case gt::UpdateOutcome::WriteFailed:
        logger()->error("[process_task] task_id={} 保存任务状态失败: {}", task_id, r.error);
        return false;
    default:
        logger()->info("[process_task] task_id={} 已被终止，不再更新", task_id);
        return false;
    }
}

// The status and message are set last and replace those in `updates`, which carries extra fields
// such as a retry count. The signal follows a successful store, so a task terminated meanwhile
// raises no error notice.
void GenerationTaskWorker::fail(const QString& task_id, const QString& message, Json updates)
{
    updates["status"] = ss(gt::STATUS_FAILED);
    updates["error_message"] = ss(message);
    if (store(task_id, updates) && running_)
        emit error_signal(task_id, message);
}

// Sends a signal and stores nothing. A message that has to survive a restart must also go into
// error_message through store().
void GenerationTaskWorker::progress(const QString& task_id, const QString& status, const QString& message)
{
    if (running_)
        emit progress_signal(task_id, status, message);
}

// --- one task ------------------------------------------------------------------------------

void GenerationTaskWorker::process_task(const Json& snapshot)
{
    // The order of the checks below is the rule of this method: a fetched file is written first,
    // then an unanswered submission is settled, then a four-view parent is split, and after that a
    // job may be submitted or queried. Moving the submission up could pay again for a result that
    // is already on disk.
    const QString id = id_of(snapshot);
    const std::optional<Json> current = gt::get_task(id);
    if (!current || !is_running_status(json_str(*current, "status"))) {
        // The entries go with the task. Without this, a terminated task would leave its file path
        // in the maps for as long as the worker lives.
        waiting_for_paste_.erase(id);
        held_.erase(id);
        logger()->info("[process_task] task_id={} 已被终止，跳过处理", id);
        return;
    }
    const Json& task = *current;
    const Json& params = json_object(task, "params");
    set_context_for(task);
    // The write-back is tried on each pass while the task waits, because the paste may come at any
    // time. A held result, below, is tried again after a change instead.
    if (const auto waiting = waiting_for_paste_.find(id); waiting != waiting_for_paste_.end()) {
        // Fetched already: only the write-back is left, once the record is pasted.
        const QString saved = waiting->second;
        if (running_)
            write_back(task, saved);
        return;
    }
    // Both parts must be unchanged for the task to be passed over: the stamp of the data file and
    // the task's params. If either differs, the record may be identifiable again and a new attempt
    // is worthwhile.
    if (const auto held = held_.find(id); held != held_.end()) {
        // Fetched already: tried again once the file or the task's place in it changed.
        if (held->second.stamp.same_file_as(file_stamp(json_str(task, "json_path"))) && held->second.params == params)
            return;
        // Copied because write_back takes the path by reference and may erase or replace this map
        // entry while it still needs the text.
        const QString saved = held->second.saved;
        if (running_)
            write_back(task, saved);
        return;
    }
    // Held before the program ended: the file fetched then is written, not fetched again.
    if (const QString saved = json_str(task, gt::RESULT_WAITING_KEY); !saved.isEmpty() && QFileInfo(saved).isFile()) {
        // Reached when neither map knows the task, as after a restart. If the file named by the
        // stored key is gone, the task goes on below with the ids it has.
        if (running_)
            write_back(task, saved);
        return;
    }

    // Whoever sends a job empties the mark with every outcome it records, so
    // a mark found on a job nobody is sending belongs to a submission whose
    // answer never got here.
    const QString interrupted = json_str(task, gt::SUBMISSION_REQUEST_KEY);
    if (!interrupted.isEmpty()) {
        // Another thread of this process is sending it and records its answer.
        if (gt::is_being_sent(id))
            return;
        hold_for_user(id, interrupted);
        return;
    }

    // This has to come before the test for job ids. A parent without ids of its own would
    // otherwise be submitted as a picture job, although its four parts already have theirs in
    // sub_uuids.
    if (json_str(params, "target") == QLatin1String("scene_multi_view")) {
        const Json* quad = json_find(params, "is_quad");
        if (quad && json_truthy(*quad)) {
            process_quad_parent(task);
            return;
        }
    }

    QString shot = json_str(params, "shot_id");
    if (shot.isEmpty()) {
        const Json* index = json_find(params, "shot_index");
        shot = index ? value_str(*index) : QString();
    }
    const QString uuid = json_str(task, "uuid");
    const QString cap = json_str(task, "cap_task_id");
    logger()->info("[process_task] task_id={}, type={}, shot={}, uuid={}", id, json_str(task, "type"), shot, uuid);

    if (uuid.isEmpty() && cap.isEmpty()) {
        const QString url = json_str(task, "result_url");
        if (!url.isEmpty()) {
            // The submission already brought the picture: fetch it, never submit again.
            logger()->info("[process_task] task_id={} 提交时已返回图片地址，直接下载", id);
            progress(id, gt::STATUS_PROCESSING, QStringLiteral("生成完成，正在下载..."));
            // The stored address is wrapped as a gateway reply, so this download takes the same
            // route, retries included, as one that follows a query.
            download_and_update(task, Json{{"image_url", ss(url)}});
            return;
        }
        logger()->info("[process_task] task_id={} 缺少 uuid/cap_task_id，首次提交任务", id);
        submit_task(task, false);
        return;
    }

    // An id proves that the gateway already has the job, so `pending` is out of date. A
    // `submitted` job keeps its status here and is queried all the same.
    if (json_str(task, "status") == gt::STATUS_PENDING) {
        logger()->info("[process_task] task_id={} 有 uuid 但状态为 pending，更正为 processing", id);
        if (!store(id, {{"status", ss(gt::STATUS_PROCESSING)}}))
            return;
    }
    progress(id, gt::STATUS_PROCESSING, QStringLiteral("正在查询任务状态..."));
    const Query q = query_task(task);
    // A stop during the query leaves the task as it was stored, without counting a failure, so a
    // later start can ask again.
    if (q.outcome == Query::Outcome::Stopped || !running_)
        return;
    if (q.outcome == Query::Outcome::Failed)
        on_query_failed(task, q.error);
    else
        on_query_succeeded(task, q.reply);
}

// A video is asked about by its uuid. A picture with a capability task id is polled by that id,
// even if it has a uuid too; the history query is for pictures without one. The poll can take
// several rounds, while the other two queries are made once per pass.
GenerationTaskWorker::Query GenerationTaskWorker::query_task(const Json& task)
{
    const Json& params = json_object(task, "params");
    const std::optional<QString> model = non_empty(json_str(params, "model"));
    JobReply r;
    if (json_str(task, "type") == QLatin1String("video")) {
        r = video_generation_api::query_video_status(json_str(task, "uuid"), model);
    } else {
        const QString cap = json_str(task, "cap_task_id");
        if (!cap.isEmpty())
            return poll_capability_task(cap);
        r = image_generation_api::query_history(json_str(task, "uuid"), model);
    }
    Query q;
    q.outcome = r.ok ? Query::Outcome::Ok : Query::Outcome::Failed;
    q.reply = r.reply;
    q.error = r.message;
    return q;
}

GenerationTaskWorker::Query GenerationTaskWorker::poll_capability_task(const QString& cap_task_id)
{
    // Polled here rather than through the client's blocking poll, so that a
    // stop ends the wait between two queries, and a job the gateway reports
    // failed goes through the retry budget instead of counting as a failed
    // query.
    Query q;
    for (int n = 0; n < image_generation_api::MAX_POLL_COUNT; ++n) {
        const JobReply r = image_generation_api::query_image_task(cap_task_id);
        if (!running_) {
            q.outcome = Query::Outcome::Stopped;
            return q;
        }
        if (!r.ok) {
            q.error = r.message;
            return q;
        }
        const image_generation_api::CapTaskState state = image_generation_api::cap_task_state(r.reply);
        if (state != image_generation_api::CapTaskState::Running) {
            const bool done = state == image_generation_api::CapTaskState::Done;
            q.outcome = Query::Outcome::Ok;
            q.reply = r.reply;
            // The capability reply is given the numbers that on_query_succeeded reads, 2 for
            // finished and 3 for failed, so both kinds of picture job share the code for
            // downloading and retrying.
            q.reply["status"] = done ? 2 : 3;
            return q;
        }
        // The latest reply of a running job is kept, so that when the polls of this pass run out
        // its status and percentage can still be shown.
        q.reply = r.reply;
        if (!sleep_slices(std::chrono::seconds(image_generation_api::POLL_INTERVAL), false)) {
            q.outcome = Query::Outcome::Stopped;
            return q;
        }
    }
    // Still running after every poll of this pass: the gateway answered each
    // time, so this is no failed query (a long queue must not hold the job
    // for the user); the next pass asks again.
    logger()->info("[process_task] cap_task_id={} 轮询 {} 次后仍在生成，下一轮继续查询", cap_task_id,
                   image_generation_api::MAX_POLL_COUNT);
    q.outcome = Query::Outcome::Ok;
    return q;
}

void GenerationTaskWorker::on_query_failed(const Json& task, const QString& error)
{
    const QString id = id_of(task);
    // The codes are searched for in the error text and tested before the count and the parking
    // below. A task with such an error fails on the first occurrence, whatever remains of its
    // budget.
    for (const char* code : {"HTTP 400", "HTTP 402", "HTTP 404", "HTTP 405", "HTTP 422"}) {
        if (error.contains(QLatin1String(code))) {
            logger()->error("[process_task] task_id={} 查询遇永久错误，终止任务: {}", id, error);
            fail(id, error);
            return;
        }
    }
    // The count includes the failure at hand but is not stored yet. With MAX_QUERY_FAILURES - 1 in
    // the record, this failure uses up the budget.
    const long long n = json_int(task, "query_fail_count", 0) + 1;
    logger()->warn("[process_task] task_id={} 查询失败 ({}/{}): {}", id, n, MAX_QUERY_FAILURES, error);

    if (json_str(task, "type") == QLatin1String("video") && error.contains(QStringLiteral("暂不可用"))) {
        // The new count is left out of this update, so a time when video queries are unavailable
        // does not use up the budget of failures.
        if (store(id, {{"status", ss(gt::STATUS_SUBMITTED)}, {"error_message", ss(error)}, {"progress_percentage", 0}}))
            progress(id, gt::STATUS_SUBMITTED, error);
        return;
    }
    if (n >= MAX_QUERY_FAILURES) {
        // A failed query says nothing about the job: the gateway may still
        // run it, charge for it and hold its result under the stored id. The
        // ids stay and the job waits for the user; it is never sent again
        // by itself.
        // Either id fetches it: a capability task is queried by its own.
        const QString shown = task_manager::remote_job_id(task);
        // The count is filled in first, then the error and the id together in one call. A percent
        // marker inside the gateway's error text is thus not taken for the place of the id.
        const QString message =
            QStringLiteral(
                "连续 %1 次查询任务状态失败（%2），网关已接受该任务（远端任务 ID: %3），可能仍在生成并扣费。"
                "为免重复扣费，不会自动重新提交：可在任务管理器中选中该任务点「重新下载」取回结果，或确认后")
                .arg(n)
                .arg(error, shown) +
            gt::RESUBMIT_OR_DELETE_TEXT + QStringLiteral("。");
        logger()->warn("[process_task] task_id={} 连续查询失败 {} 次（远端任务 ID: {}），等待用户确认，不自动重新提交",
                       id, n, shown);
        // How far the job has come is not known any more.
        if (store(id, {{"status", ss(gt::STATUS_UNCONFIRMED)},
                       {"query_fail_count", n},
                       {"progress_percentage", 0},
                       {"error_message", ss(message)}}))
            progress(id, gt::STATUS_UNCONFIRMED, message);
        return;
    }
    // The status and ids stay untouched, so the next pass can query the same job again.
    if (store(id, {{"query_fail_count", n}}))
        progress(id, gt::STATUS_PROCESSING, QStringLiteral("查询失败: %1").arg(error));
}

void GenerationTaskWorker::on_query_succeeded(const Json& task, Json reply)
{
    const QString id = id_of(task);
    // An answered query sets the failure count back to zero, which means the budget in
    // on_query_failed counts failures in a row. The count is written just when there is one to
    // clear.
    Json updates = Json::object();
    if (json_int(task, "query_fail_count", 0) > 0)
        updates["query_fail_count"] = 0;
    logger()->info("[process_task] task_id={} 查询结果: {}", id, media_common::json_for_log(reply));
    const Json* status = json_find(reply, "status");
    const QString description = json_str(reply, "status_desc");
    const Json* pct = json_find(reply, "status_percentage");
    const Json percentage = pct && !pct->is_null() ? *pct : Json(0);
    updates["progress_percentage"] = percentage;
    // The percentage is stored before the status is acted on. If the task was terminated or the
    // file takes no writes, the method ends here, before a download or a paid resubmission.
    if (!store(id, updates))
        return;

    if (is_number(status, 2)) {
        if (!still_active(id)) {
            logger()->info("[process_task] task_id={} 已被终止，放弃下载", id);
            return;
        }
        logger()->info("[process_task] task_id={} 任务完成，开始下载", id);
        progress(id, gt::STATUS_PROCESSING, QStringLiteral("生成完成，正在下载..."));
        download_and_update(task, reply);
        return;
    }
    if (is_number(status, 3)) {
        QString error = media_common::first_text(reply, {"error_message", "error", "status_desc"});
        if (error.isEmpty())
            error = QStringLiteral("生成失败");
        logger()->error("[process_task] task_id={} 任务失败: {}", id, error);
        // retry_count holds the retries already used. With 2 of 3 used, a failed job is sent once
        // more as number 3 and 3 is stored when it is accepted; if that job fails as well, 3 >= 3
        // ends the task.
        const long long retries = json_int(task, "retry_count", 0);
        const long long max_retries = json_int(task, "max_retries", 3);
        if (retries >= max_retries) {
            fail(id, error);
            return;
        }
        if (!still_active(id)) {
            logger()->info("[process_task] task_id={} 已被终止，放弃重试", id);
            return;
        }
        progress(id, gt::STATUS_PROCESSING,
                 QStringLiteral("生成失败，第 %1/%2 次重试...").arg(retries + 1).arg(max_retries));
        submit_task(task, true);
        return;
    }
    // The description is preferred, then the raw status value, then "None" for a reply that has no
    // status. A job that is neither finished nor failed gets just this message and is asked about
    // again later.
    const QString shown = description.isEmpty() ? (status ? value_text(*status) : QStringLiteral("None")) : description;
    const QString message = QStringLiteral("状态: %1 (%2%)").arg(shown, value_text(percentage));
    logger()->info("[process_task] task_id={} {}", id, message);
    progress(id, gt::STATUS_PROCESSING, message);
}

// --- submission --------------------------------------------------------------------------------

GenerationTaskWorker::Submission GenerationTaskWorker::call_gateway(const Json& task, const QString& request_id)
{
    const Json& params = json_object(task, "params");
    const QString prompt = json_str(params, "prompt");
    Submission s;
    if (json_str(task, "type") == QLatin1String("video")) {
        // Null is treated like an absent value and gives 6. Other values are handed over in the
        // form stored, number or text.
        const Json* duration = json_find(params, "duration");
        const SubmitReply r = video_generation_api::submit_video_generation(
            prompt, param_text(params, "model", default_video_model()),
            param_text(params, "aspect_ratio", QStringLiteral("9:16")),
            param_text(params, "resolution", QStringLiteral("768P")),
            duration && !duration->is_null() ? *duration : Json(6), text_list(params, "file_urls"),
            text_list(params, "ref_videos"), text_list(params, "ref_audios"), QString(), QString(), request_id);
        s.remote_id = r.id;
        s.error = r.message;
        // An accepted reply clears the doubt whatever its flag says, so `unconfirmed` and a
        // success reported by the gateway do not occur together.
        s.unconfirmed = !r.ok && r.unconfirmed;
        return s;
    }
    // A quarter of a four-view picture defaults to a square without a resolution, while other
    // pictures default to 9:16 at 2K. Values stored in the task take precedence over both.
    const bool quarter = json_str(params, "target") == QLatin1String("scene_multi_view_child");
    const ImageSubmission r = _submit_image_generation_ex(
        prompt, param_text(params, "model", default_image_model()),
        param_text(params, "aspect_ratio", quarter ? QStringLiteral("1:1") : QStringLiteral("9:16")),
        optional_param(params, "resolution", quarter ? std::nullopt : std::optional<QString>(QStringLiteral("2K"))),
        text_list(params, "file_urls"), optional_param(params, "mode", std::nullopt),
        optional_int(params, "num_result"), request_id);
    s.remote_id = r.conversion_id;
    s.cap_task_id = r.cap_task_id;
    s.result_url = r.result_url;
    s.error = r.message;
    s.unconfirmed = !r.ok && r.unconfirmed;
    return s;
}

// Works in three steps: mark the task and call the gateway, gather what came of it in `outcome`,
// then store that in one update and report it. The single update keeps ids, counters and status in
// agreement if the program ends in between. `resubmit` tells a retry of a job that failed at the
// gateway from a task that has no job id yet.
void GenerationTaskWorker::submit_task(const Json& task, bool resubmit)
{
    const QString id = id_of(task);
    const QString type = json_str(task, "type");
    const long long retries = json_int(task, "retry_count", 0);
    const long long max_retries = json_int(task, "max_retries", 3);
    const QString step = resubmit ? QStringLiteral("[retry_task]") : QStringLiteral("[submit_task]");
    if (resubmit)
        logger()->info("[retry_task] task_id={}, type={}, 当前重试次数={}", id, type, retries);
    else
        logger()->info("[submit_task] task_id={}, type={}, 首次提交", id, type);

    // Checked before the request id is stored, so a task with a blank prompt fails without leaving
    // a mark of a submission that was not made.
    if (trim_unicode(json_str(json_object(task, "params"), "prompt")).isEmpty()) {
        logger()->error("{} task_id={} 缺少提示词，{}", step, id,
                        resubmit ? QStringLiteral("无法重试") : QStringLiteral("无法提交"));
        fail(id, resubmit ? QStringLiteral("任务缺少提示词，无法重试") : QStringLiteral("任务缺少提示词，无法提交"));
        return;
    }

    // A job the gateway takes is paid for, and only its stored id keeps the
    // next pass from paying again: submit only while the task file takes
    // writes (and the task still runs), and mark the submission as under way
    // first, so that one whose answer never arrives is left to the user.
    const QString request_id = mintway_api::new_request_id();
    if (!store(id, {{gt::SUBMISSION_REQUEST_KEY, ss(request_id)}}))
        return;
    const bool video = type == QLatin1String("video");
    const double timeout = video ? video_generation_api::VIDEO_SUBMIT_TIMEOUT : image_generation_api::REQUEST_TIMEOUT;
    // Created before the call and finished after the outcome is stored, so it spans the time in
    // which a paid job exists without its id being on disk. The timeout is given in seconds and
    // converted: 1.5 would become 1500 ms.
    paid_submissions::InFlight in_flight(std::chrono::milliseconds(static_cast<long long>(timeout * 1000)));
    const Submission s = call_gateway(task, request_id);
    last_submission_ms_ = now_ms();

    const long long n = retries + 1;
    // Starts with the mark emptied, since an answer of whatever kind settles the submission. The
    // unconfirmed case replaces the whole object and puts the mark back.
    Json outcome = {{gt::SUBMISSION_REQUEST_KEY, ""}};
    QString failure;  // set when the task fails for good
    if (s.unconfirmed) {
        // The request went out and no readable answer came: the gateway may
        // have taken (and charged) the job. It waits for the user's word; the
        // request id stays as the record of what was sent.
        logger()->warn("{} task_id={} 提交后未收到有效答复（请求 ID: {}），等待用户确认，不自动重新提交: {}", step, id,
                       request_id, s.error);
        outcome = {{gt::SUBMISSION_REQUEST_KEY, ss(request_id)},
                   {"status", ss(gt::STATUS_UNCONFIRMED)},
                   {"error_message", ss(gt::unconfirmed_submission_text(request_id, s.error))}};
    } else if (s.ok()) {
        // Both ids are written, the empty one too. A retry answered with just a capability id
        // thereby clears the uuid of the failed job, which would otherwise stay in the record
        // beside the new one.
        outcome["uuid"] = ss(s.remote_id);
        outcome["cap_task_id"] = ss(s.cap_task_id);
        outcome["status"] = ss(gt::STATUS_PROCESSING);
        outcome["download_retry_count"] = 0;
        outcome["progress_percentage"] = 0;
        // An empty address is written as well if the task already has the field, so that the
        // picture address of an earlier job does not remain beside the new ids.
        if (!s.result_url.isEmpty() || task.contains("result_url"))
            outcome["result_url"] = ss(s.result_url);
        if (resubmit) {
            outcome["retry_count"] = n;
            outcome["error_message"] = ss(QStringLiteral("已重新提交（第 %1 次重试）").arg(n));
        } else {
            outcome["error_message"] = "";
        }
    } else if (!resubmit) {
        // Refused first submissions draw on the same budget as retries. With a limit of 3 the
        // stored count goes from 0 to 1 to 2, and the third refusal gives n = 3 and fails the
        // task. Below the limit the task is left without ids, which brings it back here on a later
        // pass.
        if (n >= max_retries) {
            failure = s.error;
        } else {
            outcome["retry_count"] = n;
            outcome["error_message"] = ss(QStringLiteral("首次提交失败: %1").arg(s.error));
        }
    } else {
        logger()->warn("[retry_task] task_id={} 重新提交失败: {}，retry_count={}/{}", id, s.error, n, max_retries);
        failure = QStringLiteral("重试提交失败: %1").arg(s.error);
        outcome["retry_count"] = n;
        // The old ids are emptied while attempts remain. If they stayed, the next pass would query
        // the job that already failed. At the limit they are kept and the task fails.
        if (n < max_retries) {
            outcome["uuid"] = "";
            outcome["cap_task_id"] = "";
            outcome["error_message"] = ss(failure);
            failure.clear();
        }
    }
    if (!failure.isEmpty()) {
        outcome["status"] = ss(gt::STATUS_FAILED);
        outcome["error_message"] = ss(failure);
    }

    if (!running_) {
        // The window is closing: keep the outcome all the same (above all the
        // id of a job the gateway has charged for), but report nothing.
        unless_exiting([&] { gt::update_task_if_active(id, outcome); });
        return;
    }
    // The outcome must be stored before finish() is called, because until then the id of the paid
    // job exists just in memory.
    const bool stored = store(id, outcome);
    in_flight.finish();
    if (!stored)
        return;

    // The failure is already part of the stored outcome, so the signal is sent directly; fail()
    // would write the task a second time.
    if (!failure.isEmpty()) {
        if (running_)
            emit error_signal(id, failure);
        return;
    }
    if (s.unconfirmed) {
        progress(id, gt::STATUS_UNCONFIRMED, json_str(outcome, "error_message"));
        return;
    }
    if (!s.ok()) {
        if (!resubmit)
            logger()->warn("[submit_task] task_id={} 首次提交失败: {}", id, s.error);
        else
            progress(id, gt::STATUS_PROCESSING, json_str(outcome, "error_message"));
        return;
    }
    const QString log_id = !s.cap_task_id.isEmpty() ? s.cap_task_id
                           : !s.remote_id.isEmpty() ? s.remote_id
                                                    : s.result_url;
    if (!resubmit) {
        logger()->info("[submit_task] task_id={} 首次提交成功，id={}", id, log_id);
        progress(id, gt::STATUS_PROCESSING, QStringLiteral("任务已提交"));
    } else {
        logger()->info("[retry_task] task_id={} 重新提交成功，新 id={}，第 {} 次重试", id, log_id, n);
        progress(id, gt::STATUS_PROCESSING, QStringLiteral("已重新提交任务"));
    }
    if (!s.result_url.isEmpty()) {
        // `task` dates from before the submission and still has the old download count and ids.
        // The record is read again so that the download counts from zero, and nothing is fetched
        // if the task was deleted in the meantime.
        if (const std::optional<Json> fresh = gt::get_task(id)) {
            progress(id, gt::STATUS_PROCESSING, QStringLiteral("生成完成，正在下载..."));
            download_and_update(*fresh, Json{{"image_url", ss(s.result_url)}});
        }
    }
}

// Settles a submission whose sender is gone, in one of two ways. If the record shows that the
// gateway accepted the job, the user can fetch it by its id; if not, the job becomes unconfirmed
// and the user decides. Neither way sends it again.
void GenerationTaskWorker::hold_for_user(const QString& task_id, const QString& request_id)
{
    const std::optional<Json> task = gt::get_task(task_id);
    const QString remote = task ? json_str(*task, "uuid") : QString();
    const QString cap = task ? json_str(*task, "cap_task_id") : QString();
    // The flag alone is not enough: without a uuid or capability id there is no job to fetch, and
    // the task is treated as unanswered.
    if (task && json_bool(*task, gt::FOLLOWED_BY_SENDER_KEY) && (!remote.isEmpty() || !cap.isEmpty())) {
        // The gateway took it, and the run that followed it ended first: the
        // job is kept for the user to fetch (重新下载), never sent again.
        const QString message =
            QStringLiteral(
                "程序在等待结果时退出；网关已接受该任务（远端任务 ID: %1），为免重复扣费不会重新提交，"
                "可在任务管理器中「重新下载」取回结果")
                .arg(remote.isEmpty() ? cap : remote);
        logger()->warn("[process_task] task_id={} 提交方在等待结果时退出（远端任务 ID: {}），转为待用户取回", task_id,
                       remote.isEmpty() ? cap : remote);
        // The mark is emptied here because the gateway's answer is known. In the unconfirmed case
        // below it stays, as the record of which request was sent.
        if (store(task_id, {{gt::SUBMISSION_REQUEST_KEY, ""},
                            {gt::FOLLOWED_BY_SENDER_KEY, false},
                            {"status", ss(gt::STATUS_SUBMITTED)},
                            {"error_message", ss(message)}}))
            progress(task_id, gt::STATUS_SUBMITTED, message);
        return;
    }
    logger()->warn("[process_task] task_id={} 上次提交未收到答复（请求 ID: {}），等待用户确认，不自动重新提交", task_id,
                   request_id);
    const QString message = gt::unconfirmed_submission_text(request_id);
    if (store(task_id, {{"status", ss(gt::STATUS_UNCONFIRMED)}, {"error_message", ss(message)}}))
        progress(task_id, gt::STATUS_UNCONFIRMED, message);
}

// --- download and write-back ----------------------------------------------------------------------

void GenerationTaskWorker::download_and_update(const Json& task, const Json& reply)
{
    const QString id = id_of(task);
    // The gateway is done: the task manager shows 下载中 while the file comes in.
    store(id, {{"progress_percentage", 100}});
    const Json& params = json_object(task, "params");
    const bool video = json_str(task, "type") == QLatin1String("video");
    const QString json_path = json_str(task, "json_path");
    const QString save_path = output_path_of(task);
    logger()->info("[download_update] task={}, type={}, json={}, save={}, shot={}, scene={}, camera={}, target={}", id,
                   json_str(task, "type"), json_path, save_path, json_int(params, "shot_index", -1),
                   json_int(params, "scene_index", -1), json_int(params, "camera_index", -1),
                   json_str(params, "target"));

    // The links are tried in order until one is saved. A picture has at most one, a video may have
    // several.
    QStringList candidates;
    if (video) {
        candidates = video_candidates(reply, id);
    } else {
        const QString url = image_generation_api::extract_image_url(reply).value_or(QString());
        logger()->info("[download_update] task_id={} 从响应中提取图片 URL: {}", id, url);
        if (media_common::is_url_reference(url))
            candidates << url;
    }
    if (candidates.isEmpty()) {
        fail(id, video ? QStringLiteral("未找到视频下载链接") : QStringLiteral("未找到图片下载链接"));
        return;
    }

    QString saved;
    QString download_error;
    for (int i = 0; i < candidates.size() && saved.isEmpty(); ++i) {
        const auto [ok, result] =
            video ? video_generation_api::download_video(candidates[i], save_path, i == 0 ? 300 : 120, 2)
                  : image_generation_api::download_image(candidates[i], save_path, 120, 2);
        if (!running_)
            return;  // the next start downloads again
        // A failed link just leaves its error behind. If a later link succeeds the error is
        // dropped; if none does, the last one is reported.
        if (ok)
            saved = normalize_path(result);  // as the data file stores it
        else
            download_error = result;
    }
    if (saved.isEmpty()) {
        // With a limit of 3, the first two failed rounds store 1 and 2 and leave the task
        // processing, and the third fails it. A round covers the whole list of links, and the
        // job's ids stay in place, so the next pass downloads the result without a new submission.
        const long long n = json_int(task, "download_retry_count", 0) + 1;
        const long long max_downloads = json_int(task, "max_download_retries", 3);
        if (n < max_downloads) {
            const Json retry = {
                {"status", ss(gt::STATUS_PROCESSING)},
                {"download_retry_count", n},
                {"error_message",
                 ss(QStringLiteral("%1，第 %2/%3 次重试下载").arg(download_error).arg(n).arg(max_downloads))},
                {"progress_percentage", 100}};
            if (store(id, retry)) {
                progress(id, gt::STATUS_PROCESSING, QStringLiteral("%1，正在重试下载...").arg(download_error));
                logger()->warn("[download_update] task_id={} 下载失败，准备第 {}/{} 次重试", id, n, max_downloads);
            }
        } else {
            fail(id, download_error, {{"download_retry_count", n}});
        }
        return;
    }

    // A download can outlast the task. The file stays on disk, but the data file of a terminated
    // task is left unchanged.
    if (!still_active(id)) {
        logger()->info("[download_update] task_id={} 已被终止，文件已下载但不再更新 JSON/状态", id);
        return;
    }
    write_back(task, saved);
}

// Tries to put the file into the data file and sorts the result into four cases, tested in this
// order: the record was cut and awaits its paste, its place is uncertain and the result is held,
// the write failed for good, or it succeeded. In the first two the task stays active and comes
// back in a later pass with the same file, without another download.
void GenerationTaskWorker::write_back(const Json& task, const QString& saved)
{
    const QString id = id_of(task);
    const bool video = json_str(task, "type") == QLatin1String("video");
    const QString json_path = json_str(task, "json_path");
    const wb::WriteBackResult written = wb::write_task_result(task, saved);
    if (!written.ok && written.record_removed && job_anchors::waits_for_paste(id)) {
        // The record was cut to be pasted elsewhere: a move, not a removal.
        // The result waits on disk for the paste, which places the record again.
        if (waiting_for_paste_.emplace(id, saved).second) {
            // Runs the first time a cut is met. On later passes emplace() finds the entry and
            // reports false, so the message is not stored and signalled again each time.
            const QString message = QStringLiteral("分镜已剪切，%1已下载，粘贴后写入：%2")
                                        .arg(video ? QStringLiteral("视频") : QStringLiteral("图片"), saved);
            logger()->info("[download_update] task_id={} {}", id, message);
            if (store(id, {{"progress_percentage", 100}, {"error_message", ss(message)}}))
                progress(id, gt::STATUS_PROCESSING, message);
        }
        return;
    }
    waiting_for_paste_.erase(id);
    // A held result is the user's to settle: whatever the write-back meets
    // now, it stays held until it lands.
    if (!written.ok && (written.unplaced || (written.record_removed && job_anchors::was_lost_in_reread(id)) ||
                        held_.count(id) > 0 || !json_str(task, gt::RESULT_WAITING_KEY).isEmpty())) {
        // Reached when the place is undecided, when the record was lost in a re-read, or when the
        // task was held before, in memory or by its stored key. The last two keep an already held
        // result from failing because of a passing error.
        hold(task, saved, written.error);
        return;
    }
    // Just a success or a lasting failure gets this far, and both end the hold.
    held_.erase(id);
    if (!written.ok) {
        if (written.file_missing)
            logger()->warn("[download_update] {}", written.error);
        else
            logger()->error("[download_update] {}", written.error);
        logger()->warn("[download_update] JSON 未更新: {}", written.error);
        // The result is paid for and stays on disk: the failure names it, so
        // the user finds it from the notice or the task manager.
        fail(id, kept_result_text(written.error, saved, video),
             {{"progress_percentage", 100}, {"download_retry_count", 0}});
        return;
    }
    logger()->info("[download_update] {}", written.log);
    if (wb::route_of(task).kind != wb::RouteKind::QuadChild)
        logger()->info("[download_update] JSON 已保存: {}", json_path);
    Json done = {{"status", ss(gt::STATUS_COMPLETED)},
                 {"progress_percentage", 100},
                 {"error_message", ""},
                 {"download_retry_count", 0}};
    // A key left behind would make process_task write this old file again if the task were ever
    // made active, in place of fetching its result.
    if (task.contains(gt::RESULT_WAITING_KEY))
        done[gt::RESULT_WAITING_KEY] = "";
    job_anchors::placed(id);
    if (store(id, done) && running_)
        emit completed_signal(id, saved);
}

void GenerationTaskWorker::hold(const Json& task, const QString& saved, const QString& error)
{
    const QString id = id_of(task);
    const bool video = json_str(task, "type") == QLatin1String("video");
    const QString message = held_result_text(error, saved, video);
    // The task as the write-back read it: its place may have moved meanwhile.
    const std::optional<Json> stored = gt::get_task(id);
    // The entry is replaced on each attempt, so the next pass compares against the file and params
    // of the latest try. Keeping the first stamp would make one change to the file trigger a retry
    // on every later pass.
    held_[id] = Held{saved, file_stamp(json_str(task, "json_path")), json_object(stored ? *stored : task, "params")};
    // The same error with the same file needs no second write, log line or signal. The map entry
    // above is renewed even so.
    if (json_str(task, "error_message") == message && json_str(task, gt::RESULT_WAITING_KEY) == saved)
        return;  // said already
    logger()->warn("[download_update] task_id={} {}", id, message);
    if (store(id, {{"progress_percentage", 100},
                   {"download_retry_count", 0},
                   {"error_message", ss(message)},
                   {gt::RESULT_WAITING_KEY, ss(saved)}}))
        progress(id, gt::STATUS_PROCESSING, message);
}

// --- the legacy four-view parent ------------------------------------------------------------------

void GenerationTaskWorker::process_quad_parent(const Json& task)
{
    const QString id = id_of(task);
    const Json& params = json_object(task, "params");
    // Stored child ids show that the children have been created. The first pass makes them and
    // later passes follow them up, which keeps a parent from getting a second set.
    QStringList child_ids = text_list(task, "child_task_ids");
    if (!child_ids.isEmpty()) {
        finish_quad_parent(task, params, child_ids);
        return;
    }

    const Json& sub_paths = json_array(params, "sub_paths");
    const Json& sub_uuids = json_array(params, "sub_uuids");
    const Json& sub_prompts = json_array(params, "sub_prompts");
    // The three arrays are read by the same index, so all of them need four entries. A wrong
    // length fails the parent before a child is created.
    if (sub_paths.size() != 4 || sub_uuids.size() != 4 || sub_prompts.size() != 4) {
        fail(id, QStringLiteral("四宫格子任务参数不完整"));
        return;
    }
    const QString json_path = json_str(task, "json_path");
    const QString project = param_text(params, "project_path", json_path);
    // Each child is a picture task that already carries its uuid, so the worker queries and
    // downloads it without submitting anything. The index goes into sub_index and also sets the
    // child's position in child_ids, which later decides its place in the stitched picture.
    for (int i = 0; i < 4; ++i) {
        Json p = {{"model", ss(param_text(params, "model", default_image_model()))},
                  {"aspect_ratio", ss(param_text(params, "aspect_ratio", QStringLiteral("1:1")))},
                  {"save_path", ss(value_str(sub_paths[static_cast<size_t>(i)]))},
                  {"json_path", ss(json_path)},
                  {"project_path", ss(project)},
                  {"scene_index", json_int(params, "scene_index", -1)},
                  {"camera_index", -1},
                  {"target", "scene_multi_view_child"},
                  {"view_type", ss(json_str(params, "view_type"))},
                  {"sub_index", i},
                  {"parent_task_id", ss(id)},
                  {"prompt", ss(value_str(sub_prompts[static_cast<size_t>(i)]))},
                  {"notify_on_complete", false}};
        // Copied just when set, since a null stored in the child would suppress the default that
        // an absent value gets.
        for (const char* key : {"resolution", "mode", "num_result"}) {
            const Json* v = json_find(params, key);
            if (v && !v->is_null())
                p[key] = *v;
        }
        if (const Json* identity = json_find(params, gt::TARGET_IDENTITY_KEY))
            p[gt::TARGET_IDENTITY_KEY] = *identity;
        Json child = gt::create_task(QStringLiteral("image"), p);
        child["uuid"] = ss(value_str(sub_uuids[static_cast<size_t>(i)]));
        const auto [ok, error] = gt::add_task(child);
        if (!ok) {
            // The parent has not stored these ids yet. The children already added are cancelled,
            // as they would otherwise go on downloading for a parent that has failed.
            for (const QString& made : child_ids)
                gt::cancel_task(made);
            fail(id, QStringLiteral("四宫格子任务无法写入任务列表: %1").arg(error));
            return;
        }
        child_ids << id_of(child);
    }
    const Json ids = json_text_array(child_ids);
    // The children become part of the parent with this write. If it does not apply, they are
    // cancelled, because the next pass would find no ids and create four more.
    if (!store(id, {{"child_task_ids", ids},
                    {"status", ss(gt::STATUS_PROCESSING)},
                    {"progress_percentage", 0},
                    {"error_message", ""}})) {
        for (const QString& made : child_ids)
            gt::cancel_task(made);
        return;
    }
    progress(id, gt::STATUS_PROCESSING, QStringLiteral("四宫格子任务已创建，等待生成..."));
}

// Called once per pass until the parent ends. It counts the children's states, stores the share
// completed, and goes on to stitch when all are done. The children advance by themselves as
// ordinary tasks in the list.
void GenerationTaskWorker::finish_quad_parent(const Json& task, const Json& params, const QStringList& child_ids)
{
    const QString id = id_of(task);
    int completed = 0;
    int failed = 0;
    QString last_error;
    for (const QString& cid : child_ids) {
        const std::optional<Json> child = gt::get_task(cid);
        if (!child)
            continue;
        const QString status = json_str(*child, "status");
        if (status == gt::STATUS_COMPLETED) {
            ++completed;
        } else if (status == gt::STATUS_FAILED) {
            ++failed;
            const Json* e = json_find(*child, "error_message");
            last_error = !e ? QStringLiteral("子任务失败") : value_str(*e);
            if (last_error.isEmpty())
                last_error = QStringLiteral("部分子任务失败");
        }
    }
    const int total = static_cast<int>(child_ids.size());
    // Whole-number division: 1 of 4 gives 25 and 3 of 4 gives 75. The test guards against dividing
    // by zero.
    const int percent = total > 0 ? completed * 100 / total : 0;
    if (!store(id, {{"progress_percentage", percent}}))
        return;
    // One failed child is enough to fail the parent, even while others are still running, since
    // the stitch needs all four pictures. With several failures the text of the last one in the
    // list is shown.
    if (failed > 0) {
        fail(id, last_error);
        return;
    }
    if (completed < total) {
        progress(id, gt::STATUS_PROCESSING,
                 QStringLiteral("四宫格生成进度：%1/%2 (%3%)").arg(completed).arg(total).arg(percent));
        return;
    }
    if (!still_active(id)) {
        logger()->info("[multi_view_quad] parent={} 已被终止，放弃拼接", id);
        return;
    }
    // A completed status does not prove that the picture is still on disk, so each file is checked
    // again. The order of child_ids is kept because it fixes the quarter each picture fills.
    QStringList paths;
    for (const QString& cid : child_ids) {
        const std::optional<Json> child = gt::get_task(cid);
        const QString sp = child ? json_str(*child, "save_path") : QString();
        if (sp.isEmpty() || !QFileInfo(sp).isFile()) {
            fail(id, QStringLiteral("子任务图片未下载: %1").arg(sp));
            return;
        }
        paths << sp;
    }
    const QString save_path = json_str(params, "save_path");
    if (!_stitch_quad_images(paths, save_path)) {
        fail(id, QStringLiteral("四宫格拼接失败"));
        return;
    }
    // The stitched picture exists at this point. If the data file cannot take it, the failure text
    // names the picture's path so that the user can find it.
    const wb::WriteBackResult written = wb::write_task_result(task, save_path);
    if (!written.ok) {
        const QString message = written.file_missing
                                    ? QStringLiteral("JSON 文件不存在: %1").arg(json_str(task, "json_path"))
                                    : QStringLiteral("更新 JSON 失败: %1").arg(written.reason);
        fail(id, kept_result_text(message, save_path, false));
        return;
    }
    logger()->info("[multi_view_quad] 已更新场景 {} 的 {}", json_int(params, "scene_index", -1),
                   wb::route_of(task).field);
    if (store(id, {{"status", ss(gt::STATUS_COMPLETED)}, {"progress_percentage", 100}, {"error_message", ""}}) &&
        running_)
        emit completed_signal(id, save_path);
}

// --- partial downloads -----------------------------------------------------------------------------

QStringList remove_stale_downloads()
{
    QStringList removed;
    try {
        // Tasks of every status are looked at, since a part file can also belong to one that has
        // ended. This must run before the worker's first download: a part file of a download in
        // progress looks the same as one that was cut off.
        const std::shared_ptr<const Json> tasks = gt::task_list_snapshot();
        if (!tasks || !tasks->is_array())
            return removed;
        for (const Json& task : *tasks) {
            // A task that another thread of this process is sending is passed over, because that
            // thread may be using the part file.
            if (!task.is_object() || gt::is_being_sent(id_of(task)))
                continue;
            const QString output = output_path_of(task);
            if (output.isEmpty())
                continue;
            // The name the download gives its part file, beside the output.
            const QString received = json_str(task, "type") == QLatin1String("video")
                                         ? output
                                         : image_generation_api::picture_download_path(output);
            // A video saved as clip.mp4 is received as clip.mp4.part in the same folder. For a
            // picture the name is first derived from the output by the function in the picture
            // client.
            const QFileInfo part(QFileInfo(received).absoluteFilePath() + QStringLiteral(".part"));
            // isFile() follows links, so the second test is needed to leave a symbolic link alone.
            if (!part.isFile() || part.isSymLink())
                continue;
            if (QFile::remove(part.absoluteFilePath())) {
                logger()->info("[startup] task_id={} 已删除上次退出时未下载完的文件: {}", id_of(task),
                               part.absoluteFilePath());
                removed << part.absoluteFilePath();
            } else {
                logger()->warn("[startup] task_id={} 无法删除未下载完的文件: {}", id_of(task), part.absoluteFilePath());
            }
        }
    } catch (const std::exception& e) {
        logger()->error("[startup] 清理未下载完的文件失败: {}", error_text(e));
    } catch (...) {
        logger()->error("[startup] 清理未下载完的文件失败");
    }
    return removed;
}

// --- the four-view stitch --------------------------------------------------------------------------

bool _stitch_quad_images(const QStringList& image_paths, const QString& save_path)
{
    // Needs exactly four readable pictures and returns false otherwise, before the output file is
    // touched.
    if (image_paths.size() != 4)
        return false;
    try {
        std::vector<QImage> pictures;
        for (const QString& path : image_paths) {
            if (!QFileInfo(path).isFile())
                return false;
            const QImage img(path);
            if (img.isNull())
                return false;
            // Converted to three bytes per pixel, which the row copy below depends on.
            pictures.push_back(image_codec::to_rgb(img));
        }
        // The smallest width and the smallest height are taken separately, so they can come from
        // different pictures. Sizes of 1000x800 and 900x1000 give tiles of 900x800 and a canvas of
        // 1800x1600. Pictures of another size are resized to the tile, which may change their
        // proportions.
        int w = pictures[0].width();
        int h = pictures[0].height();
        for (const QImage& p : pictures) {
            w = std::min(w, p.width());
            h = std::min(h, p.height());
        }
        QImage canvas(2 * w, 2 * h, QImage::Format_RGB888);
        for (int i = 0; i < 4; ++i) {
            const QImage& src = pictures[static_cast<size_t>(i)];
            const QImage tile = src.size() == QSize(w, h) ? src : image_codec::resize_lanczos(src, w, h);
            // The tiles run left to right, then down: 0 and 1 on top, 2 and 3 below. With tiles of
            // 900x800, picture 3 starts at x = 900, y = 800.
            const int x0 = (i % 2) * w;
            const int y0 = (i / 2) * h;
            // Copied row by row because QImage pads its rows to a multiple of four bytes. A tile
            // 901 pixels wide has 2703 bytes of pixels in a row of 2704, so one block copy would
            // shift the lines.
            for (int y = 0; y < h; ++y)
                std::memcpy(canvas.scanLine(y0 + y) + 3 * x0, tile.constScanLine(y), static_cast<size_t>(3 * w));
        }
        QString format = QFileInfo(save_path).suffix().toLower();
        if (format == QLatin1String("jpg"))
            format = QStringLiteral("jpeg");
        QByteArray bytes;
        // The picture is encoded in memory first. A failed encoding returns false before
        // save_media_file is called, so it does not leave a broken output file.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, format.toLatin1());
        writer.setQuality(95);
        if (!writer.write(canvas))
            return false;
        media_common::save_media_file(save_path, bytes);
        return true;
    } catch (const std::exception& e) {
        logger()->error("[multi_view_quad] 拼接失败: {}", error_text(e));
        return false;
    }
}

}  // namespace cq
