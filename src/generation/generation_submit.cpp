/*
 * Submits paid image and video jobs to the gateway and keeps the task list in step with what was
 * sent. A submit function first refuses a busy target, then settles prompt, references and
 * settings, claims an output path, writes a PaidJobRecord and only then sends the request. The
 * reply closes the record as accepted, refused or unconfirmed. Output paths and video version
 * numbers are chosen under one shared mutex, so jobs on different threads do not pick the same
 * file. GenerationSubmitWorker runs such a job on its own thread and hands record changes and the
 * result back through queued calls and a signal.
 */
#include "generation/generation_submit.h"

#include "data/app_paths.h"
#include "data/data_records.h"
#include "data/errors.h"
#include "data/generation_settings.h"
#include "data/logging.h"
#include "data/path_utils.h"
#include "gateway/image_generation_api.h"
#include "gateway/media_common.h"
#include "gateway/mintway_api.h"
#include "gateway/video_generation_api.h"
#include "generation/generation_tasks.h"
#include "generation/paid_submissions.h"
#include "generation/prompt_builder.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMetaObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

namespace cq {
namespace {

namespace gt = generation_tasks;

std::shared_ptr<spdlog::logger> logger()
{
    return get_logger("generation_worker", "generation_worker.log");
}

// Output paths chosen by submissions that are still on their way to the
// task list: a name is chosen before the job is sent and held by a task only
// once the gateway has answered, so two submissions within one second (each
// name ends in the second) must not both take it meanwhile.
struct OutputReservations {
    // Guards `claimed`. It is not recursive, so functions ending in `_locked` expect it to be held
    // already and must not call claim_output or destroy an OutputClaim, both of which lock it
    // again.
    std::mutex mutex;
    QHash<QString, QString> claimed;  // task_path_key -> the path as claimed
};

OutputReservations& reservations()
{
    // Allocated once and never deleted, so a claim released late, while the program's static
    // objects are being destroyed, still finds a valid mutex and map.
    static auto* r = new OutputReservations();
    return *r;
}

// Every output path that is not free: claimed here or held by a task that
// may still write it. Callers hold the reservations' mutex.
QSet<QString> taken_keys_locked()
{
    QSet<QString> taken;
    for (auto it = reservations().claimed.cbegin(); it != reservations().claimed.cend(); ++it)
        taken.insert(it.key());
    // Held paths go through task_path_key because that is the form of the keys in `claimed`;
    // comparing raw paths with keys could miss a match.
    for (const QString& held : gt::held_save_paths())
        taken.insert(gt::task_path_key(held));
    return taken;
}

// `wanted`, or when a file, a running task or another submission has it,
// "{name}_2{ext}", "{name}_3{ext}" …; claimed until the claim ends.
std::unique_ptr<OutputClaim> claim_output_locked(const QString& wanted, const QSet<QString>& taken)
{
    const QFileInfo info(wanted);
    // QFileInfo::suffix gives the part after the last dot, so "a/shot.v1.jpg" splits into stem
    // "a/shot.v1" and suffix ".jpg". The counter then goes before the extension, as in
    // "a/shot.v1_2.jpg".
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    const QString stem = wanted.left(wanted.size() - suffix.size());
    QString path = wanted;
    // Each candidate is tested against both the taken keys and the disk, since a path may be
    // promised to a job before its file exists. The first pass tests `wanted` itself; if that and
    // "_2" are in use, the result ends in "_3".
    for (int n = 2; taken.contains(gt::task_path_key(path)) || QFileInfo::exists(path); ++n)
        path = QStringLiteral("%1_%2%3").arg(stem).arg(n).arg(suffix);
    const QString key = gt::task_path_key(path);
    // The claim is entered under the same lock as the test above. If the lock were dropped between
    // them, two submissions could both find the same name free.
    reservations().claimed.insert(key, path);
    return std::make_unique<OutputClaim>(path, key);
}

QString text_option(const Json& options, const char* key, const QString& def = QString())
{
    const QString v = trim_unicode(json_str(options, key));
    // A value of nothing but blanks counts as absent, so the default replaces it as well as a
    // missing key.
    return v.isEmpty() ? def : v;
}

QString time_stamp()
{
    return format_time(now(), "%Y%m%d_%H%M%S");
}

// The folder beside the data file, created when missing.
QString output_dir(const QString& json_path, const QString& folder)
{
    const QString dir = QDir(QFileInfo(json_path).absolutePath()).filePath(folder);
    QDir().mkpath(dir);
    return dir;
}

// "{model}_{ratio}{_resolution}_{time}.jpg", the tail of every image name.
QString image_name_tail(const QString& model, const QString& aspect_ratio, const std::optional<QString>& resolution)
{
    QString m = model;
    // Separators that belong to the values are changed so that they read as one name: model "m-1",
    // ratio "9:16" and quality "2K" give "m_1_9x16_2K_" and then the time. Without a quality its
    // underscore is left out too, which gives "m_1_9x16_" and the time.
    m.replace(QLatin1Char('-'), QLatin1Char('_'));
    QString ratio = aspect_ratio;
    ratio.replace(QLatin1Char(':'), QLatin1Char('x'));
    const QString res = resolution ? QStringLiteral("_") + replace_forbidden_name_chars(*resolution) : QString();
    return QStringLiteral("%1_%2%3_%4.jpg")
        .arg(replace_forbidden_name_chars(m), replace_forbidden_name_chars(ratio), res, time_stamp());
}

// The scene's name as the task records it: "场景{n}" only when the key is absent.
QString scene_name_of(const Json& scene, int scene_index)
{
    const Json* v = json_find(scene, "scene_name");
    // A scene_name that is present but blank is returned as an empty text, and only a missing key
    // gets the numbered name. scene_file_part therefore passes a fallback of its own for the file
    // name.
    return v ? trim_unicode(value_str(*v)) : QStringLiteral("场景%1").arg(scene_index + 1);
}

QString camera_name_of(const Json& camera, int camera_index)
{
    const Json* v = json_find(camera, "shot_id");
    return v ? trim_unicode(value_str(*v)) : QStringLiteral("机位%1").arg(camera_index + 1);
}

bool chose_references(const Json& options)
{
    const Json* v = json_find(options, "ref_images");
    // A list that is present but empty still counts as a choice: the user wants no references.
    // Only a missing key or null lets the submit functions use the default pictures.
    return v && !v->is_null();
}

QStringList text_list(const Json& options, const char* key)
{
    QStringList out;
    for (const Json& v : json_array(options, key)) {
        const QString s = trim_unicode(value_str(v));
        if (!s.isEmpty())
            out << s;
    }
    return out;
}

// A batch prompt for this key, when the map holds a non-null one.
std::optional<QString> batch_prompt(const Json& options, const QString& key)
{
    const Json* v = json_find(json_object(options, "prompts"), ss(key).c_str());
    if (!v || v->is_null())
        return std::nullopt;
    return value_str(*v);
}

// The dialog's prompt as typed, or "" when it holds nothing but blanks.
QString edited_prompt(const Json& options)
{
    const QString p = json_str(options, "prompt");
    return trim_unicode(p).isEmpty() ? QString() : p;
}

// The batch prompt for `batch_key`, else the dialog's edited prompt; "" when
// neither holds one.
QString given_prompt(const Json& options, const QString& batch_key)
{
    // A batch entry wins even when its text is empty, so the edited prompt is not tried in its
    // place. The empty result then makes the scene and camera functions build a prompt themselves.
    if (auto p = batch_prompt(options, batch_key))
        return *p;
    return edited_prompt(options);
}

// Queued or running image jobs of the scene (camera_index -1; of one of its
// special views, when `view_type` is given) or set-up.
gt::ActiveTaskFilter image_job_filter(int scene_index, int camera_index, const QString& json_path,
                                      const KeyedRecords& records,
                                      const std::optional<QString>& view_type = std::nullopt)
{
    gt::ActiveTaskFilter filter;
    filter.scene_index = scene_index;
    filter.camera_index = camera_index;
    filter.task_type = QStringLiteral("image");
    filter.json_path = json_path;
    filter.view_type = view_type;
    filter.set_records(records);
    return filter;
}

// The refusal when the scene's (or set-up's) image jobs hold it, else "".
QString image_job_refusal(const QString& busy, int scene_index, int camera_index, const QString& json_path,
                          const KeyedRecords& records, const std::optional<QString>& view_type = std::nullopt)
{
    // One filter serves both the test and the refusal text, so the message speaks of the same jobs
    // that caused the refusal.
    const gt::ActiveTaskFilter filter = image_job_filter(scene_index, camera_index, json_path, records, view_type);
    return gt::has_active_task(filter) ? gt::refusal_text(busy, filter) : QString();
}

// The scene's part of an output file name.
QString scene_file_part(const Json& scene, int scene_index)
{
    return safe_file_name_part(scene_name_of(scene, scene_index), QStringLiteral("场景%1").arg(scene_index + 1));
}

// The image settings every image kind records, in order.
struct ImageChoice {
    QString model;
    QString aspect_ratio;
    // These three stay unset when the dialog gave no value. append_image_choice then leaves their
    // keys out of the task, and the gateway call receives them as unset, not as an invented
    // default.
    std::optional<QString> resolution;
    std::optional<QString> mode;
    std::optional<int> num_result;
};

ImageChoice image_choice(const Json& options, const Json& settings)
{
    ImageChoice c;
    // The model comes from the dialog, then from the settings, then from the built-in name. The
    // inner call is evaluated first and serves as the default of the outer one.
    c.model = text_option(options, "model",
                          text_option(settings, "image_generation_model", image_generation_api::MODEL_BANANA2));
    c.aspect_ratio = text_option(options, "aspect_ratio", QStringLiteral("9:16"));
    c.resolution = json_optional_text(options, "resolution");
    c.mode = json_optional_text(options, "mode");
    c.num_result = json_optional_int(options, "num_result");
    return c;
}

ImageSubmission submit_image(const QString& prompt, const ImageChoice& c, const QStringList& refs,
                             const QString& request_id)
{
    return _submit_image_generation_ex(prompt, c.model, c.aspect_ratio, c.resolution, refs, c.mode, c.num_result,
                                       request_id);
}

void append_image_choice(Json& params, const ImageChoice& c)
{
    if (c.resolution)
        params["resolution"] = ss(*c.resolution);
    if (c.mode)
        params["mode"] = ss(*c.mode);
    if (c.num_result)
        params["num_result"] = *c.num_result;
}

// A job whose request went out without a readable answer: the gateway may
// have taken and charged it, so it is not sent again here. It is recorded as
// an unconfirmed task, which the task manager offers to resubmit or drop,
// and the caller is told so.
}  // namespace

OutputClaim::~OutputClaim()
{
    // Frees the name for other submissions. The submit functions hold the claim until they return,
    // by which time the task record carries the path or the job has been dropped. Since this locks
    // the reservations' mutex, a claim must not be destroyed by a thread that already holds it.
    std::lock_guard<std::mutex> lock(reservations().mutex);
    reservations().claimed.remove(key_);
}

std::unique_ptr<OutputClaim> claim_output(const QString& wanted)
{
    std::lock_guard<std::mutex> lock(reservations().mutex);
    // The taken set is gathered after the lock is held, so it cannot miss a claim that another
    // thread makes between the gathering and the choice.
    return claim_output_locked(wanted, taken_keys_locked());
}

namespace {

QString unconfirmed_head(const QString& reason)
{
    return QStringLiteral(
               "提交后未收到网关的有效答复（%1），网关可能已接受该任务并扣费。为免重复扣费，不会自动重新提交")
        .arg(reason);
}

QString taken_but_unrecorded(const QString& where, const QString& error)
{
    return QStringLiteral("生成任务已提交到网关（%1），但无法记入任务列表，结果不会自动下载: %2").arg(where, error);
}

}  // namespace

// Writes the task before anything is sent, so a job that gets charged already has a record. The
// caller must look at start() or recorded() before sending: only a Recorded start leaves the
// object open. Busy and WriteFailed both mean that nothing may be sent under this request id.
PaidJobRecord::PaidJobRecord(const QString& type, const Json& params,
                             const std::optional<gt::ActiveTaskFilter>& busy_if)
    : request_id_(mintway_api::new_request_id()), type_(type)
{
    // Pending with the request id, as the worker's own submissions are: the
    // views show the job from now on, and the worker takes it up with its
    // remote id once the answer is recorded.
    Json task = gt::create_task(type, params);
    task[gt::SUBMISSION_REQUEST_KEY] = ss(request_id_);
    task_id_ = json_str(task, "task_id");
    // Marked before it is written: the worker must never find the record
    // holding a request id that is still out without the mark.
    gt::mark_sending(task_id_);
    gt::AddIfIdle added;
    if (busy_if) {
        // The submit functions have tested for a busy target earlier, but another thread may have
        // added a job since then. Here the filter goes in together with the new task, and a Busy
        // outcome stops the second job before it is paid for.
        added = gt::add_task_if_idle(*busy_if, task);
    } else {
        const auto [ok, error] = gt::add_task(task);
        added = {ok ? gt::AddOutcome::Added : gt::AddOutcome::WriteFailed, error, QString()};
    }
    switch (added.outcome) {
    case gt::AddOutcome::Added:
        start_ = Start::Recorded;
        // From here on the object owes the task an outcome. While this is true, the destructor
        // reports a missing one and lifts the sending mark.
        open_ = true;
        return;
    case gt::AddOutcome::Busy:
        start_ = Start::Busy;
        busy_note_ = added.note;
        break;
    case gt::AddOutcome::WriteFailed:
        start_ = Start::WriteFailed;
        error_ = QStringLiteral("生成任务无法记入任务列表，未提交: %1").arg(added.error);
        logger()->error("[submit] 任务无法记入任务列表，未提交: {}", added.error);
        break;
    }
    // Reached only when no record was added. The mark set above must go, as finish() does nothing
    // for an object that was never opened.
    gt::unmark_sending(task_id_);
}

PaidJobRecord::~PaidJobRecord()
{
    // Still open here means that none of accepted, refused or unconfirmed was reached, for example
    // because an exception left the submit function. The record keeps its request id, which lets
    // later processing see it as a submission without a known outcome.
    if (open_)
        logger()->warn("[submit] task_id={} 的提交未记下结果（请求 ID: {}），下次处理时将标为提交未确认", task_id_,
                       request_id_);
    finish();
}

void PaidJobRecord::finish()
{
    // Makes a second call harmless: the outcome methods call this, and the destructor calls it
    // again. Lifting the sending mark is the last step of a submission, so it must follow the
    // update that stores the outcome.
    if (!open_)
        return;
    open_ = false;
    gt::unmark_sending(task_id_);
}

// Closes the record for a job the gateway took. It replaces the request id with an empty text and
// stores whichever ids or result address came back, in a single update, so the worker does not see
// one change without the other.
SubmitResult PaidJobRecord::accepted(const QString& remote_id, const QString& cap_task_id, const QString& result_url)
{
    Json outcome = {{gt::SUBMISSION_REQUEST_KEY, ""}};
    if (!remote_id.isEmpty())
        outcome["uuid"] = ss(remote_id);
    if (!cap_task_id.isEmpty())
        outcome["cap_task_id"] = ss(cap_task_id);
    if (!result_url.isEmpty())
        outcome["result_url"] = ss(result_url);
    // Stored whatever the record's status now: a job the user stopped while
    // it was being sent still keeps the id of what the gateway took.
    const gt::UpdateResult r = gt::update_task(task_id_, outcome);
    // Called only after the update has been tried. Were the mark lifted first, the worker could
    // meet the record with its request id still set and no remote id, and take a successful
    // submission for an unanswered one.
    finish();
    const QString id = !cap_task_id.isEmpty() ? cap_task_id : remote_id;
    // The job is running at the gateway although it could not be recorded, for instance because
    // the user deleted the task meanwhile. The caller gets a failure whose text names the remote
    // id or result address, the only trace left to find the job by.
    if (!r.ok()) {
        const QString where = id.isEmpty() ? QStringLiteral("结果图片地址: %1").arg(result_url)
                                           : QStringLiteral("远端任务 ID: %1").arg(id);
        const QString error = r.outcome == gt::UpdateOutcome::NotFound ? QStringLiteral("任务已从列表中删除") : r.error;
        logger()->error("[submit] 任务已提交但未能记入任务列表（{}）: {}", where, error);
        return {false, taken_but_unrecorded(where, error)};
    }
    logger()->info("[submit] 已加入任务列表 task_id={}, type={}, id={}", task_id_, type_,
                   id.isEmpty() ? result_url : id);
    return {true, QString()};
}

// Closes the record when it is unknown whether the gateway took the job. The task stays in the
// list under the unconfirmed status, and the result is false in either branch, so the caller shows
// the text. `params`, when given, replaces the task's whole parameter map and must therefore be
// complete.
SubmitResult PaidJobRecord::unconfirmed(const QString& reason, const std::optional<Json>& params)
{
    Json outcome = {{"status", ss(gt::STATUS_UNCONFIRMED)},
                    {"error_message", ss(gt::unconfirmed_submission_text(request_id_, reason))}};
    if (params)
        outcome["params"] = *params;
    const gt::UpdateResult r = gt::update_task(task_id_, outcome);
    finish();
    const QString head = unconfirmed_head(reason);
    // With no record to act on in the task manager, the message gives the request id itself, so
    // that the user can still refer to the submission.
    if (!r.ok()) {
        const QString error = r.outcome == gt::UpdateOutcome::NotFound ? QStringLiteral("任务已从列表中删除") : r.error;
        logger()->error("[submit] 提交结果未确认（请求 ID: {}），且无法记入任务列表: {}", request_id_, error);
        return {false, QStringLiteral("%1。该任务无法记入任务列表（请求 ID: %2）: %3").arg(head, request_id_, error)};
    }
    logger()->warn("[submit] 提交结果未确认，已记入任务列表待用户确认 task_id={}, 请求 ID: {}, 原因: {}", task_id_,
                   request_id_, reason);
    return {false,
            head + QStringLiteral("；已记入任务管理器，可") + gt::RESUBMIT_OR_DELETE_TEXT + QStringLiteral("。")};
}

// Notes the gateway's ids while the sender goes on following the job itself. The record stays open
// and marked as sending, so an outcome method still has to close it. A failed update is only
// logged, because the final outcome is written separately.
void PaidJobRecord::taken(const QString& remote_id, const QString& cap_task_id)
{
    if (!open_ || (remote_id.isEmpty() && cap_task_id.isEmpty()))
        return;
    Json ids = Json{{gt::FOLLOWED_BY_SENDER_KEY, true}};
    if (!remote_id.isEmpty())
        ids["uuid"] = ss(remote_id);
    if (!cap_task_id.isEmpty())
        ids["cap_task_id"] = ss(cap_task_id);
    const gt::UpdateResult r = gt::update_task(task_id_, ids);
    if (!r.ok())
        logger()->warn("[submit] task_id={} 无法记下网关接受的任务 ID（{}）: {}", task_id_,
                       remote_id.isEmpty() ? cap_task_id : remote_id, r.error);
}

// Drops the record of a job the gateway turned down, so the list shows no task for it. Call this
// only for a definite refusal: after an unclear answer, removing the record would lose the only
// note of a job that may have been charged.
void PaidJobRecord::refused()
{
    if (!open_)
        return;
    const auto [ok, error] = gt::remove_task(task_id_);
    if (!ok)
        logger()->warn("[submit] task_id={} 未被网关接受，但无法从任务列表移除（下次处理时将标为提交未确认）: {}",
                       task_id_, error);
    finish();
}

namespace {

QString project_or(const std::optional<QString>& project_path, const QString& json_path)
{
    // An empty project path is treated like a missing one, so the task names the data file as its
    // project in both cases.
    return project_path && !project_path->isEmpty() ? *project_path : json_path;
}

// One image job of a scene or of one of its set-ups.
struct SceneImageJob {
    int scene_index = 0;
    // Stays -1 for a picture of the scene itself; a set-up's own index goes here. The busy filter
    // uses it to keep the two kinds apart.
    int camera_index = -1;
    const char* target = "";
    Json own_keys = Json::object();  // the kind's task keys between the target and the prompt, in order
    QString prompt;
    QStringList refs;
    // The path the job would like. claim_output may give it a counter, and the task records the
    // claimed path instead of this one.
    QString save_path;
    Json identity;
};

// Submits the job and records its task with the keys every scene image task
// carries, in their order.
SubmitResult submit_scene_image(const SceneImageJob& job, const ImageChoice& c, const QString& json_path,
                                bool notify_on_complete, const std::optional<QString>& project_path,
                                const QString& busy_text, const KeyedRecords& records)
{
    // Declared before the record and so destroyed after it: the path stays claimed through
    // recording, sending and storing the outcome, whichever return is taken.
    const std::unique_ptr<OutputClaim> output = claim_output(job.save_path);
    Json params = {{"model", ss(c.model)},
                   {"aspect_ratio", ss(c.aspect_ratio)},
                   {"save_path", ss(output->path())},
                   {"json_path", ss(json_path)},
                   {"project_path", ss(project_or(project_path, json_path))},
                   {"scene_index", job.scene_index},
                   {"camera_index", job.camera_index},
                   {"target", job.target}};
    for (auto it = job.own_keys.begin(); it != job.own_keys.end(); ++it)
        params[it.key()] = it.value();
    params["prompt"] = ss(job.prompt);
    params["file_urls"] = json_text_array(job.refs);
    params["notify_on_complete"] = notify_on_complete;
    append_image_choice(params, c);
    params[gt::TARGET_IDENTITY_KEY] = job.identity;

    std::optional<gt::ActiveTaskFilter> busy_if;
    // An empty busy text means that the caller wants no idle test, and the task is added
    // unconditionally. The view type is read back from the job's own keys, so a special view is
    // blocked only by a job for that same view.
    if (!busy_text.isEmpty())
        busy_if = image_job_filter(job.scene_index, job.camera_index, json_path, records,
                                   json_optional_text(job.own_keys, "view_type"));
    PaidJobRecord record(QStringLiteral("image"), params, busy_if);
    if (record.start() == PaidJobRecord::Start::Busy)
        return {false, gt::with_hold_note(busy_text, record.busy_note())};
    if (!record.recorded())
        return {false, record.error()};
    // The timeout is given in seconds, and 1000 turns it into milliseconds. The object lives until
    // the function returns, so it spans the request and the storing of its outcome.
    const paid_submissions::InFlight in_flight(
        std::chrono::milliseconds(static_cast<long long>(image_generation_api::REQUEST_TIMEOUT * 1000)));
    const ImageSubmission s = submit_image(job.prompt, c, job.refs, record.request_id());
    if (s.ok)
        return record.accepted(s.conversion_id, s.cap_task_id, s.result_url);
    // A definite refusal removes the task. Only an unclear answer goes on to unconfirmed(), which
    // keeps it in the list.
    if (!s.unconfirmed) {
        record.refused();
        return {false, s.message};
    }
    if (!c.resolution)
        params["resolution"] = nullptr;  // a resubmission sends none, as this one did
    return record.unconfirmed(s.message, params);
}

// The folders of the special views.
QString view_folder(const QString& view_type)
{
    // The keys must match the view types that find_scene_view knows. A type known there but
    // missing here would get an empty folder and so an empty save path.
    static const std::pair<const char*, const char*> folders[] = {
        {"se_45_overlook", "场景东南角45度俯视立体图"},
        {"nw_45_overlook", "场景西北角45度俯视立体图"},
        {"top_down", "场景正上方垂直俯视图"},
        {"edge_quad", "场景四边缘四宫格图"},
        {"center_quad", "场景中心四宫格图"},
    };
    for (const auto& [key, folder] : folders) {
        if (view_type == QLatin1String(key))
            return QString::fromUtf8(folder);
    }
    return QString();
}

bool is_existing_file(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

// The live-set of started submit workers; touched only by the thread that
// creates them (the GUI thread).
QSet<GenerationSubmitWorker*>& live_workers()
{
    static auto* set = new QSet<GenerationSubmitWorker*>();
    return *set;
}

}  // namespace

// Reduces the gateway's reply to one of three results: a job id, a direct picture address, or a
// failure. A conversion id is preferred, the task id is read only without one, and the address
// only when both are missing, so at most one of the three fields is filled. `unconfirmed` tells
// the caller whether the failure may still have cost money.
ImageSubmission _submit_image_generation_ex(const QString& prompt, const QString& model, const QString& aspect_ratio,
                                            const std::optional<QString>& resolution,
                                            const std::optional<QStringList>& file_urls,
                                            const std::optional<QString>& mode, std::optional<int> num_result,
                                            const QString& request_id)
{
    ImageSubmission s;
    const JobReply r = image_generation_api::generate_image(prompt, model, aspect_ratio, resolution, file_urls, mode,
                                                            num_result, request_id);
    if (!r.ok) {
        s.message = r.message;
        s.unconfirmed = r.unconfirmed;
        return s;
    }
    s.conversion_id = media_common::first_text(r.reply, {"conversion_uuid", "uuid"});
    if (s.conversion_id.isEmpty())
        s.cap_task_id = media_common::first_text(r.reply, {"task_id"});
    if (!s.conversion_id.isEmpty() || !s.cap_task_id.isEmpty()) {
        s.ok = true;
        return s;
    }
    const std::optional<QString> url = image_generation_api::extract_image_url(r.reply);
    // The extracted text must be a real address before it counts as a result. Anything else falls
    // through to the unconfirmed answer below.
    if (url && media_common::is_url_reference(*url)) {
        s.ok = true;
        s.result_url = url->trimmed();
        return s;
    }
    // An answer without any job: the gateway may have taken it all the same.
    s.message = QStringLiteral("API 未返回任务 ID");
    s.unconfirmed = true;
    return s;
}

SubmitResult submit_scene_generation_task(Json& scene, int scene_index, const Json& options, const Json& settings,
                                          const QString& json_path, bool notify_on_complete,
                                          const std::optional<QString>& project_path, const KeyedRecords& records)
{
    const QString busy = QStringLiteral("已有生成中的场景全景图任务，跳过");
    // This early test saves building a prompt and creating folders for a job that cannot start. It
    // does not reserve the target; the test that decides is made when submit_scene_image records
    // the task.
    if (const QString refusal = image_job_refusal(busy, scene_index, -1, json_path, records); !refusal.isEmpty())
        return {false, refusal};

    QString prompt = given_prompt(options, QString::number(scene_index));
    if (prompt.isEmpty())
        prompt = build_scene_whole_view_prompt(scene, settings);
    // The prompt is written to the caller's scene before the job is sent, so it stays there even
    // when the gateway refuses the job afterwards.
    scene["final_whole_view_prompt"] = ss(prompt);

    const ImageChoice c = image_choice(options, settings);
    SceneImageJob job;
    job.scene_index = scene_index;
    job.target = "scene_whole_view";
    job.own_keys["scene_name"] = ss(scene_name_of(scene, scene_index));
    job.prompt = prompt;
    job.refs = chose_references(options) ? reference_entry_files(options["ref_images"])
                                         : scene_whole_view_reference_files(scene);
    const QString file =
        scene_file_part(scene, scene_index) + QLatin1Char('_') + image_name_tail(c.model, c.aspect_ratio, c.resolution);
    job.save_path = normalize_path(QDir(output_dir(json_path, QStringLiteral("场景全景图"))).filePath(file));
    job.identity = gt::scene_identity(scene);
    return submit_scene_image(job, c, json_path, notify_on_complete, project_path, busy, records);
}

QString _build_scene_multi_view_save_path(const Json& scene, int scene_index, const QString& view_type,
                                          const Json& options, const QString& json_path)
{
    // An unknown view type gives an empty path and creates no folder. For a known one output_dir
    // makes the folder, so asking for the path already touches the disk.
    const QString folder = view_folder(view_type);
    if (folder.isEmpty())
        return QString();
    // Settings are not consulted here: without a model in `options`, the name carries the built-in
    // one. A caller whose model comes from the settings has to put it into the options first, as
    // submit_scene_multi_view_task does.
    const ImageChoice c = image_choice(options, Json::object());
    const QString dir = output_dir(json_path, QStringLiteral("场景特殊视角图/") + folder);
    const QString file =
        scene_file_part(scene, scene_index) + QLatin1Char('_') + image_name_tail(c.model, c.aspect_ratio, c.resolution);
    return normalize_path(QDir(dir).filePath(file));
}

SubmitResult submit_scene_multi_view_task(const Json& scene, int scene_index, const QString& view_type,
                                          const QStringList& prompts, const Json& options, const Json& settings,
                                          const QString& json_path, bool notify_on_complete,
                                          const std::optional<QString>& project_path, const KeyedRecords& records)
{
    const SceneView* view = find_scene_view(view_type);
    if (!view)
        return {false, QStringLiteral("未知的特殊视角类型: %1").arg(view_type)};
    // Only the same view of the scene waits: the scene's other pictures are
    // jobs of other fields.
    const QString busy = QStringLiteral("已有生成中的%1任务，跳过").arg(view->title);
    if (const QString refusal = image_job_refusal(busy, scene_index, -1, json_path, records, view_type);
        !refusal.isEmpty())
        return {false, refusal};
    if (prompts.isEmpty())
        return {false, QStringLiteral("没有可用的提示词")};
    const QString whole_view = json_str(scene, "whole_view_img_file_path");
    if (!is_existing_file(whole_view))
        return {false, QStringLiteral("未找到场景全景图，无法生成多视角图")};

    QStringList refs;
    if (chose_references(options)) {
        refs = reference_entry_files(options["ref_images"]);
        // A special view is drawn from the scene's whole view, so an empty choice of references
        // still sends that picture. The scene and camera jobs, by contrast, send none for an empty
        // choice.
        if (refs.isEmpty())
            refs << whole_view;
    } else {
        // The prompt numbers the view's default pictures; send the same ones.
        refs = reference_entry_files(get_scene_multi_view_default_refs(scene, view_type));
    }

    Json sized_options = options;
    const ImageChoice c = image_choice(options, settings);
    // Puts the resolved model into a copy of the options, so the file name built from them states
    // the model that is really used, even when it came from the settings.
    sized_options["model"] = ss(c.model);
    SceneImageJob job;
    job.scene_index = scene_index;
    job.target = "scene_multi_view";
    job.own_keys["view_type"] = ss(view_type);
    job.own_keys["scene_name"] = ss(scene_name_of(scene, scene_index));
    // One call submits one picture: the first prompt is used and further entries are not read. The
    // empty list was refused above, so front() is valid.
    job.prompt = prompts.front();
    job.refs = refs;
    job.save_path = _build_scene_multi_view_save_path(scene, scene_index, view_type, sized_options, json_path);
    job.identity = gt::scene_identity(scene);
    return submit_scene_image(job, c, json_path, notify_on_complete, project_path, busy, records);
}

SubmitResult submit_camera_generation_task(const Json& scene, int scene_index, Json& camera, int camera_index,
                                           const Json& options, const Json& settings, const QString& json_path,
                                           bool notify_on_complete, const std::optional<QString>& project_path,
                                           const KeyedRecords& records)
{
    const QString busy = QStringLiteral("已有生成中的机位图任务，跳过");
    if (const QString refusal = image_job_refusal(busy, scene_index, camera_index, json_path, records);
        !refusal.isEmpty())
        return {false, refusal};
    if (!is_existing_file(json_str(scene, "whole_view_img_file_path")))
        return {false, QStringLiteral("未找到场景全景图，无法生成机位图")};

    // Batch prompts for set-ups are keyed by both indexes, counted from zero: the first set-up of
    // the third scene is looked up as "2,0".
    QString prompt = given_prompt(options, QStringLiteral("%1,%2").arg(scene_index).arg(camera_index));
    if (prompt.isEmpty())
        prompt = build_camera_image_prompt(scene, camera, settings);
    camera["final_camera_prompt"] = ss(prompt);

    const ImageChoice c = image_choice(options, settings);
    const QString camera_name = camera_name_of(camera, camera_index);
    SceneImageJob job;
    job.scene_index = scene_index;
    job.camera_index = camera_index;
    job.target = "camera_image";
    job.own_keys["scene_name"] = ss(scene_name_of(scene, scene_index));
    job.own_keys["shot_id"] = ss(camera_name);
    job.prompt = prompt;
    job.refs = chose_references(options) ? reference_entry_files(options["ref_images"])
                                         : camera_image_reference_files(scene, camera);
    const QString file = scene_file_part(scene, scene_index) + QLatin1Char('_') +
                         safe_file_name_part(camera_name, QStringLiteral("机位%1").arg(camera_index + 1)) +
                         QLatin1Char('_') + image_name_tail(c.model, c.aspect_ratio, c.resolution);
    job.save_path = normalize_path(QDir(output_dir(json_path, QStringLiteral("场景机位图"))).filePath(file));
    job.identity = gt::camera_identity(scene, camera);
    return submit_scene_image(job, c, json_path, notify_on_complete, project_path, busy, records);
}

namespace {

int next_video_version_locked(const QString& save_dir, const QString& shot_number)
{
    // The shot number is escaped because it may contain characters with a meaning in a pattern.
    // Anchors at both ends keep shot "2" from counting the files of shot "12".
    const QRegularExpression pattern(
        QStringLiteral("^%1_ch_([0-9]{2})_[0-9]{8}_[0-9]{6}\\.mp4$").arg(QRegularExpression::escape(shot_number)));
    int highest = 0;
    QStringList names = QDir(save_dir).entryList(QDir::Files);
    // A version a running task (or a submission on its way) will write is
    // taken although its file is not there yet.
    const QString dir_key = gt::task_path_key(normalize_path(save_dir));
    const auto note_held = [&](const QString& path) {
        const QString normal = normalize_path(path);
        // Only paths in the same folder count, compared by key, since other projects may have a
        // shot of the same number. Just the file name is added, so held paths and files on disk go
        // through one pattern.
        if (gt::task_path_key(path_dirname(normal)) == dir_key)
            names << path_file_name(normal, native_path_style());
    };
    for (const QString& held : gt::held_save_paths())
        note_held(held);
    for (const QString& claimed : std::as_const(reservations().claimed))
        note_held(claimed);
    for (const QString& name : names) {
        const QRegularExpressionMatch m = pattern.match(name);
        if (m.hasMatch())
            highest = std::max(highest, m.captured(1).toInt());
    }
    // Gaps are not filled again: with versions 01 and 03 present the answer is 4, and a deleted
    // version's number is not reused while a higher one exists. With no match at all it is 1.
    return highest + 1;
}

}  // namespace

int _get_next_video_version(const QString& save_dir, const QString& shot_number)
{
    // The number is read under the lock but not claimed. Submitting needs the number and the claim
    // under one lock, so submit_video_generation_task calls the locked form itself.
    std::lock_guard<std::mutex> lock(reservations().mutex);
    return next_video_version_locked(save_dir, shot_number);
}

namespace {

// "6 s for a short shot, else 10 s", unless the dialog chose a length.
int video_duration(const Json& options, const Json& shot)
{
    // The dialog's length wins when it is a number or a text that parses, and fractions are cut
    // off: 7.9 gives 7. A text that does not parse falls through to the shot's own duration, where
    // a missing value or 6 gives 6 and 8 gives 10.
    if (const Json* d = json_find(options, "duration"); d && !d->is_null()) {
        if (d->is_number())
            return static_cast<int>(d->get<double>());
        if (auto n = parse_float_strict(value_str(*d)))
            return static_cast<int>(*n);
    }
    const Json* own = json_find(shot, "duration");
    const bool short_shot = !own || own->is_null() || (own->is_number() && own->get<double>() <= 6);
    return short_shot ? 6 : 10;
}

// The sequence part of the shot id ("1-12" -> "12"), made safe for a file name.
QString video_shot_number(const QString& storyboard, int shot_index)
{
    const QString fallback = QString::number(shot_index + 1);
    QString number = storyboard.isEmpty() ? fallback : storyboard;
    // A text with a dash splits into at least two parts, so at(1) exists. Only the second part is
    // used: "1-12-3" also gives "12".
    if (number.contains(QLatin1Char('-')))
        number = trim_unicode(number.split(QLatin1Char('-')).at(1));
    return safe_file_name_part(number, fallback);
}

}  // namespace

SubmitResult submit_video_generation_task(Json& shot, int shot_index, const Json& options, const QString& json_path,
                                          bool notify_on_complete, const std::optional<QString>& project_path,
                                          const KeyedRecords& records)
{
    gt::ActiveTaskFilter filter;
    filter.shot_index = shot_index;
    filter.task_type = QStringLiteral("video");
    filter.json_path = json_path;
    filter.set_records(records);
    const QString busy = QStringLiteral("已有生成中的视频任务，跳过");
    // Looks for a running video of this shot before any other work. The same filter is passed to
    // the record further down, where it is applied again as the task is added.
    if (gt::has_active_task(filter))
        return {false, gt::refusal_text(busy, filter)};
    if (!is_existing_file(json_str(shot, "img_file_path")))
        return {false, QStringLiteral("当前分镜缺少有效的首帧图片，无法生成视频")};

    const Json settings = load_settings();
    QString prompt = trim_unicode(json_str(options, "prompt"));
    if (!prompt.isEmpty()) {
        // A typed prompt is saved in the caller's shot before sending, and remains there whatever
        // the gateway answers.
        shot["video_prompt_text_ch"] = ss(prompt);
    } else {
        Json scratch = shot;  // the built prompt is not recorded in the shot
        prompt = build_video_prompt(scratch, settings);
    }
    const QStringList refs = video_reference_files(shot);

    const Json* id = json_find(shot, "storyboard");
    const QString storyboard = id ? trim_unicode(value_str(*id)) : QString();
    const QString number = video_shot_number(storyboard, shot_index);
    const QString dir = output_dir(json_path, QStringLiteral("视频片段"));
    // Declared outside the block so that the claim outlives the lock. Its destructor takes the
    // same mutex, so it has to run after the lock guard is gone.
    std::unique_ptr<OutputClaim> output;
    {
        std::lock_guard<std::mutex> lock(reservations().mutex);
        // Version and path are settled under one lock, so two submissions for the same shot get
        // different numbers: the second sees the first one's claim as a held name. The number is
        // padded to two digits, which the version pattern requires; 3 becomes "03".
        const int version = next_video_version_locked(dir, number);
        output = claim_output_locked(
            normalize_path(QDir(dir).filePath(
                QStringLiteral("%1_ch_%2_%3.mp4").arg(number).arg(version, 2, 10, QLatin1Char('0')).arg(time_stamp()))),
            taken_keys_locked());
    }
    const QString& save_path = output->path();

    const QString model = text_option(
        options, "model", text_option(settings, "video_generation_model", video_generation_api::MODEL_MINIMAX_H3));
    const QString aspect_ratio = text_option(options, "aspect_ratio", QStringLiteral("9:16"));
    const QString resolution = text_option(options, "resolution", QStringLiteral("768P"));
    const int duration = video_duration(options, shot);
    const QStringList ref_videos = text_list(options, "ref_videos");
    const QStringList ref_audios = text_list(options, "ref_audios");

    const Json* audio = json_find(options, "audio");
    const Json* video_path = json_find(shot, "video_path");
    // These values are both the job's record and the source for a later resubmission, so they must
    // match what is sent below. A missing video path is stored as null, and a missing or null
    // audio choice as false.
    Json params = {{"model", ss(model)},
                   {"aspect_ratio", ss(aspect_ratio)},
                   {"resolution", ss(resolution)},
                   {"duration", duration},
                   {"mode", ss(text_option(options, "mode", QStringLiteral("custom")))},
                   {"save_path", ss(save_path)},
                   {"json_path", ss(json_path)},
                   {"project_path", ss(project_or(project_path, json_path))},
                   {"shot_index", shot_index},
                   {"shot_id", ss(storyboard)},
                   {"prompt", ss(prompt)},
                   {"file_urls", json_text_array(refs)},
                   {"video_path", video_path ? *video_path : Json(nullptr)},
                   {"audio", audio && !audio->is_null() ? *audio : Json(false)},
                   {"ref_videos", json_text_array(ref_videos)},
                   {"ref_audios", json_text_array(ref_audios)},
                   {"notify_on_complete", notify_on_complete}};
    params[gt::TARGET_IDENTITY_KEY] = gt::shot_identity(shot);

    PaidJobRecord record(QStringLiteral("video"), params, filter);
    if (record.start() == PaidJobRecord::Start::Busy)
        return {false, busy};
    if (!record.recorded())
        return {false, record.error()};
    const paid_submissions::InFlight in_flight(
        std::chrono::milliseconds(static_cast<long long>(video_generation_api::VIDEO_SUBMIT_TIMEOUT * 1000)));
    const SubmitReply reply = video_generation_api::submit_video_generation(prompt, model, aspect_ratio, resolution,
                                                                            duration, refs, ref_videos, ref_audios,
                                                                            QString(), QString(), record.request_id());
    // A video reply has a single id, which accepted() stores as the uuid. The other two arguments
    // stay empty, and their keys are then not written.
    if (reply.ok)
        return record.accepted(reply.id, QString(), QString());
    if (!reply.unconfirmed) {
        record.refused();
        return {false, reply.message};
    }
    // No parameters are passed, so the map recorded before sending stays as it is.
    return record.unconfirmed(reply.message);
}

// --- the submit worker ----------------------------------------------------------------

GenerationSubmitWorker::GenerationSubmitWorker(Job job, std::function<void()> apply_in_gui)
    : QThread(nullptr), job_(std::move(job)), apply_in_gui_(std::move(apply_in_gui))
{
    // Qt names the thread after the object when it starts, so the name has to be set before
    // start().
    setObjectName(QStringLiteral("generation-submit"));
}

GenerationSubmitWorker* GenerationSubmitWorker::start_and_cleanup()
{
    live_workers().insert(this);
    // Connected before start(), so that a very short job cannot finish unnoticed. The worker
    // object belongs to the thread that created it, so the lambda runs there and not on the
    // worker's own thread, which keeps the live set to one thread. As the worker deletes itself,
    // callers must neither delete the returned pointer nor use it after it has finished.
    connect(this, &QThread::finished, this, [this] {
        live_workers().remove(this);
        deleteLater();
    });
    start();
    return this;
}

int GenerationSubmitWorker::live_count()
{
    return live_workers().size();
}

void GenerationSubmitWorker::run()
{
    SubmitResult result{false, QString()};
    // An exception must not leave run(), as it would end the program. It becomes a failed result
    // instead, so submit_finished is emitted for a job that throws too.
    try {
        result = job_ ? job_() : SubmitResult{false, QStringLiteral("没有要提交的任务")};
    } catch (const std::exception& e) {
        logger()->error("[GenerationSubmitWorker] 提交异常: {}", error_text(e));
        result = {false, error_text(e)};
    } catch (...) {
        logger()->error("[GenerationSubmitWorker] 提交异常: 未知错误");
        result = {false, QStringLiteral("未知错误")};
    }
    // The change is written back whether or not the submission succeeded, because the job may have
    // altered its copy of the records before it failed. The call captures its own copy of the
    // function and runs in the thread the worker object belongs to.
    if (apply_in_gui_) {
        // Posted before the result, so the live records hold the change when
        // the result's handler runs.
        QMetaObject::invokeMethod(
            this,
            [apply = apply_in_gui_] {
                // This runs from the event loop, where a thrown exception has no caller to catch
                // it. It is logged, and the submission's result is still delivered.
                try {
                    apply();
                } catch (const std::exception& e) {
                    logger()->error("[GenerationSubmitWorker] 写回记录失败: {}", error_text(e));
                }
            },
            Qt::QueuedConnection);
    }
    emit submit_finished(result.first, result.second);
}

}  // namespace cq
