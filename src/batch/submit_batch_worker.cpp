#include "batch/submit_batch_worker.h"

#include "assistants/image_auto_pipeline.h"
#include "data/app_paths.h"
#include "data/errors.h"
#include "data/logging.h"
#include "data/path_utils.h"
#include "gateway/image_generation_api.h"
#include "gateway/mintway_api.h"
#include "generation/generation_submit.h"
#include "generation/generation_tasks.h"
#include "generation/paid_submissions.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <chrono>
#include <mutex>

namespace cq {

namespace {

namespace gt = generation_tasks;

std::shared_ptr<spdlog::logger> logger()
{
    return get_logger("main_window");
}

constexpr std::chrono::milliseconds SUBMIT_SPACING{1000};

// Output names chosen by batch submissions still on their way to the task
// list: a name ends in the second it was chosen, so two runs submitting for
// the same record within one second must not both take it meanwhile.
struct Claims {
    std::mutex mutex;
    QSet<QString> keys;  // task_path_key of each claimed path
};

Claims& claims()
{
    static auto* c = new Claims();
    return *c;
}

bool inside(const QString& path, const QString& folder)
{
    return QFileInfo(path).absoluteDir() == QDir(QDir(folder).absolutePath());
}

}  // namespace

// --- the worker ----------------------------------------------------------------------

SubmitBatchWorker::SubmitBatchWorker(Json options, Json settings, QString data_file, QObject* parent)
    : QThread(parent), options_(std::move(options)), settings_(std::move(settings)), data_file_(std::move(data_file))
{}

void SubmitBatchWorker::cancel()
{
    cancel_requested_ = true;
}

void SubmitBatchWorker::run()
{
    submitted_ = 0;
    for (int position = 0; position < static_cast<int>(targets_.size()); ++position) {
        if (cancel_requested_) {
            emit canceled();
            return;
        }
        try {
            visit(position);
        } catch (const std::exception& e) {
            logger()->error("[batch] {} 提交出错: {}", subject(position), error_text(e));
            failed(position, error_text(e));
        } catch (...) {
            failed(position, QStringLiteral("未知错误"));
        }
    }
    emit batch_finished(submitted_, total_);
}

void SubmitBatchWorker::pace()
{
    if (submitted_ > 0)
        sleep_for(SUBMIT_SPACING);
}

void SubmitBatchWorker::say(int position, const QString& text)
{
    emit progress(position + 1, total_, text);
}

void SubmitBatchWorker::report_prompt(int position, const QString& prompt)
{
    emit prompt_used(position, prompt);
}

void SubmitBatchWorker::record(int position, bool ok, const QString& message, BatchOutcome outcome)
{
    const QString& name = targets_[static_cast<size_t>(position)].name;
    item_results_.push_back({name, ok, message, outcome});
    emit item_result(position, name, ok, message);
}

void SubmitBatchWorker::submitted(int position)
{
    ++submitted_;
    record(position, true, QStringLiteral("已提交"), BatchOutcome::Submitted);
}

void SubmitBatchWorker::skipped(int position, const QString& message, const QString& line)
{
    say(position, line);
    record(position, false, message, BatchOutcome::Skipped);
}

void SubmitBatchWorker::failed(int position, const QString& message)
{
    say(position, QStringLiteral("%1 提交失败: %2").arg(subject(position), message));
    record(position, false, message, BatchOutcome::Failed);
}

void SubmitBatchWorker::unconfirmed(int position, const QString& message)
{
    logger()->warn("[batch] {} 提交未确认: {}", subject(position), message);
    say(position, QStringLiteral("%1 提交未确认: %2").arg(subject(position), message));
    record(position, false, message, BatchOutcome::Unconfirmed);
}

void SubmitBatchWorker::refused(int position, const QString& message)
{
    if (message.contains(QStringLiteral("跳过")))
        skipped(position, message, QStringLiteral("%1：%2").arg(subject(position), message));
    else if (batch_submit::outcome_unknown(message))
        unconfirmed(position, batch_submit::unconfirmed_text(message));
    else
        failed(position, message);
}

void SubmitBatchWorker::submit_image_job(int position, const ImageJob& job)
{
    const batch_submit::OutputName output(job.folder, job.stem);
    if (output.path().isEmpty()) {
        failed(position, QStringLiteral("无法确定输出文件名"));
        return;
    }
    const QString request_id = mintway_api::new_request_id();
    // Counted from before the job leaves until its task is recorded, so the
    // program does not end between the gateway taking it and the record.
    const paid_submissions::InFlight in_flight(
        std::chrono::milliseconds(static_cast<long long>(image_generation_api::REQUEST_TIMEOUT * 1000)));
    const ImageSubmission s = _submit_image_generation_ex(job.prompt, job.model, job.aspect_ratio, job.resolution,
                                                          job.refs, job.mode, job.num_result, request_id);
    if (!s.ok) {
        if (s.unconfirmed || batch_submit::outcome_unknown(s.message)) {
            // Kept in the task list, so the user can resubmit or drop it there.
            record_unconfirmed_task(QStringLiteral("image"), job.params(output.path()), request_id, s.message);
            unconfirmed(position, batch_submit::unconfirmed_text(s.message, request_id));
        } else {
            failed(position, s.message);
        }
        return;
    }
    Json task = gt::create_task(QStringLiteral("image"), job.params(output.path()));
    if (!s.conversion_id.isEmpty())
        task["uuid"] = ss(s.conversion_id);
    if (!s.cap_task_id.isEmpty())
        task["cap_task_id"] = ss(s.cap_task_id);
    if (!s.result_url.isEmpty())
        task["result_url"] = ss(s.result_url);
    const auto [ok, error] = gt::add_task(task);
    if (!ok) {
        // The gateway took the job: it is not sent again, and the user can
        // still find it by its id.
        const QString id = !s.cap_task_id.isEmpty() ? s.cap_task_id : s.conversion_id;
        const QString where = id.isEmpty() ? QStringLiteral("结果图片地址: %1").arg(s.result_url)
                                           : QStringLiteral("远端任务 ID: %1").arg(id);
        logger()->error("[batch] 任务已提交但未能记入任务列表（{}）: {}", where, error);
        failed(
            position,
            QStringLiteral("生成任务已提交到网关（%1），但无法记入任务列表，结果不会自动下载: %2").arg(where, error));
        return;
    }
    submitted(position);
}

// --- shared pieces ------------------------------------------------------------------------

namespace batch_submit {

bool outcome_unknown(const QString& message)
{
    // The submission functions say so in their own words when they recorded
    // such a job as an unconfirmed task.
    return image_auto_pipeline::submission_outcome_unknown(message) ||
           message.contains(QStringLiteral("提交后未收到网关的有效答复"));
}

QString unconfirmed_text(const QString& message, const QString& request_id)
{
    const QString id = request_id.isEmpty() ? QString() : QStringLiteral("（请求 ID：%1）").arg(request_id);
    return QStringLiteral("提交未得到网关的完整答复，无法确认是否已受理（可能已计费）%1，未重新提交：%2")
        .arg(id, message);
}

OutputName::OutputName(const QString& folder, const QString& stem)
{
    if (!QDir().mkpath(folder))
        throw OsError(QStringLiteral("无法创建文件夹: %1").arg(folder));
    const QDir dir(folder);
    std::lock_guard<std::mutex> lock(claims().mutex);
    QSet<QString> taken = claims().keys;
    for (const QString& held : gt::held_save_paths())
        taken.insert(gt::task_path_key(held));
    for (int n = 1; n < 10000; ++n) {
        const QString name = n == 1 ? stem + QStringLiteral(".jpg") : QStringLiteral("%1_%2.jpg").arg(stem).arg(n);
        const QString path = normalize_path(dir.absoluteFilePath(name));
        if (!inside(path, folder))
            return;
        const QString key = gt::task_path_key(path);
        if (taken.contains(key) || QFileInfo::exists(path))
            continue;
        claims().keys.insert(key);
        path_ = path;
        key_ = key;
        return;
    }
}

OutputName::~OutputName()
{
    if (key_.isEmpty())
        return;
    std::lock_guard<std::mutex> lock(claims().mutex);
    claims().keys.remove(key_);
}

std::optional<QString> dialog_prompt(const Json& options, const BatchItemId& id)
{
    const Json* v = json_find(json_object(options, "prompts"), ss(id.key()).c_str());
    if (!v || v->is_null())
        return std::nullopt;
    const QString p = value_str(*v);
    return trim_unicode(p).isEmpty() ? std::nullopt : std::optional<QString>(p);
}

std::optional<QString> optional_text(const Json& options, const char* key)
{
    const Json* v = json_find(options, key);
    if (!v || v->is_null())
        return std::nullopt;
    const QString text = trim_unicode(value_str(*v));
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

std::optional<int> optional_count(const Json& options, const char* key)
{
    const Json* v = json_find(options, key);
    if (!v || !v->is_number())
        return std::nullopt;
    return static_cast<int>(v->get<double>());
}

QString image_name_tail(const QString& model, const QString& aspect_ratio, const QString& resolution)
{
    QString m = model;
    m.replace(QLatin1Char('-'), QLatin1Char('_'));
    QString ratio = aspect_ratio;
    ratio.replace(QLatin1Char(':'), QLatin1Char('x'));
    const QString res =
        resolution.isEmpty() ? QString() : QLatin1Char('_') + safe_file_name_part(resolution, QStringLiteral("res"));
    return QStringLiteral("%1_%2%3_%4")
        .arg(safe_file_name_part(m, QStringLiteral("model")), safe_file_name_part(ratio, QStringLiteral("ratio")), res,
             format_time(now(), "%Y%m%d_%H%M%S"));
}

}  // namespace batch_submit

}  // namespace cq
