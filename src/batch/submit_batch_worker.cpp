/*
 * Runs the targets of a batch one after the other and turns what happens to each into one reported
 * result. A derived constructor fills targets_ and total_; run() then calls visit() for each
 * position, and the visit ends in submitted(), skipped(), failed() or unconfirmed(), which all go
 * through record(). Results are appended, so a visit has to reach exactly one outcome for
 * item_results() to stay in step with the positions. The count of accepted jobs also decides
 * whether pace() waits. The batch_submit functions supply file names and the wording of
 * unconfirmed jobs.
 */
#include "batch/submit_batch_worker.h"

#include "data/app_paths.h"
#include "data/errors.h"
#include "data/logging.h"
#include "data/path_utils.h"
#include "gateway/image_generation_api.h"
#include "generation/generation_submit.h"
#include "generation/generation_tasks.h"
#include "generation/paid_submissions.h"

#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <set>

namespace cq {

namespace {

namespace gt = generation_tasks;

std::shared_ptr<spdlog::logger> logger()
{
    return get_logger("main_window");
}

constexpr std::chrono::milliseconds SUBMIT_SPACING{1000};

}  // namespace

// --- the worker ----------------------------------------------------------------------

SubmitBatchWorker::SubmitBatchWorker(Json options, Json settings, QString data_file, QObject* parent)
    : QThread(parent), options_(std::move(options)), settings_(std::move(settings)), data_file_(std::move(data_file))
{}

// Only sets a flag: an entry already being visited, its wait included, runs to its end.
void SubmitBatchWorker::cancel()
{
    cancel_requested_ = true;
}

void SubmitBatchWorker::run()
{
    submitted_ = 0;
    for (int position = 0; position < static_cast<int>(targets_.size()); ++position) {
        // Read only before an entry, so a cancel that arrives during the last one still ends in
        // batch_finished.
        if (cancel_requested_) {
            emit canceled();
            return;
        }
        // An exception must not leave a QThread's run(), as that would end the program; here it
        // costs one entry and the loop goes on.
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
    // The count covers the whole run, not just the previous entry. With the outcomes failed,
    // submitted, failed, submitted, the third and fourth entries wait, and the second does not.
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
    // Stored before the signal, so a directly connected slot already finds the result in
    // item_results().
    item_results_.push_back({name, ok, message, outcome});
    emit item_result(position, name, ok, message);
}

void SubmitBatchWorker::submitted(int position)
{
    ++submitted_;
    record(position, true, QStringLiteral("已提交"), BatchOutcome::Submitted);
}

// The message goes into the report and the line into the progress display; callers may pass the
// same text for both.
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

void SubmitBatchWorker::submit_with_prompt(int position, Json& record, const char* prompt_key,
                                           const std::function<SubmitResult()>& submit)
{
    const Json* before = json_find(record, prompt_key);
    // Copied by value, because submit() may overwrite the value that the pointer refers to.
    const Json prompt_before = before ? *before : Json();
    const SubmitResult r = submit();
    const Json* after = json_find(record, prompt_key);
    // A key that was missing compares as null, so a prompt written for the first time counts as
    // changed. The report is made whether or not the job was accepted.
    if (after && *after != prompt_before)
        report_prompt(position, value_str(*after));
    if (r.first)
        submitted(position);
    else
        refused(position, r.second);
}

void SubmitBatchWorker::target_records(const std::shared_ptr<const Json>& records,
                                       const std::vector<BatchItemId>& selected,
                                       const std::function<QString(const Json& record, int index)>& name)
{
    // The set removes repeated ids and puts the rest in order. total_ is taken before the filter
    // below: five distinct ids with one out of range give a total of 5 and four visits.
    const std::set<BatchItemId> ids(selected.begin(), selected.end());
    total_ = static_cast<int>(ids.size());
    // Without a list there are no targets, and run() goes straight to batch_finished with 0
    // submitted.
    if (!records || !records->is_array())
        return;
    for (const BatchItemId& id : ids) {
        // An id with a sub-position or a field names part of a record, not the whole one, and is
        // passed over like an index out of range.
        if (id.sub >= 0 || !id.field.isEmpty() || id.index < 0 || id.index >= static_cast<int>(records->size()))
            continue;
        targets_.push_back({id, name((*records)[static_cast<size_t>(id.index)], id.index)});
    }
}

void SubmitBatchWorker::refused(int position, const QString& message)
{
    // The outcome is read from the wording alone, so these phrases must match what the submission
    // functions return. The skip is tested first and wins if a message holds both phrases.
    if (message.contains(QStringLiteral("跳过")))
        skipped(position, message, QStringLiteral("%1：%2").arg(subject(position), message));
    else if (batch_submit::outcome_unknown(message))
        unconfirmed(position, batch_submit::unconfirmed_text(message));
    else
        failed(position, message);
}

void SubmitBatchWorker::submit_image_job(int position, const ImageJob& job)
{
    // Held until this function returns, so the name stays claimed while the request is under way.
    // It has to exist before the record, whose params contain the path.
    const std::unique_ptr<OutputClaim> output = batch_submit::claim_image_output(job.folder, job.stem);
    if (!output) {
        failed(position, QStringLiteral("无法确定输出文件名"));
        return;
    }
    // In the task list before the request leaves: another run finds the
    // record taken, and a program that ends meanwhile finds the job again at
    // its next start instead of losing it.
    PaidJobRecord record(QStringLiteral("image"), job.params(output->path()), job.busy_if);
    if (record.start() == PaidJobRecord::Start::Busy) {
        const QString line = gt::with_hold_note(job.busy_line, record.busy_note(), QStringLiteral("；"));
        skipped(position, line, line);
        return;
    }
    // Nothing is sent unless the task is in the list, since a paid job without an entry there
    // could not be found again.
    if (!record.recorded()) {
        failed(position, record.error());
        return;
    }
    // Counted from before the job leaves until its answer is recorded, so the
    // program waits for it on its way out.
    const paid_submissions::InFlight in_flight(
        std::chrono::milliseconds(static_cast<long long>(image_generation_api::REQUEST_TIMEOUT * 1000)));
    // The request id sent here is the one the unconfirmed text quotes, which ties the report to
    // the task.
    const ImageSubmission s = _submit_image_generation_ex(job.prompt, job.model, job.aspect_ratio, job.resolution,
                                                          job.refs, job.mode, job.num_result, record.request_id());
    if (s.ok) {
        // A job the gateway took but the list could not record is not sent
        // again; the message names its remote id.
        const SubmitResult recorded = record.accepted(s.conversion_id, s.cap_task_id, s.result_url);
        if (recorded.first)
            submitted(position);
        else
            failed(position, recorded.second);
        return;
    }
    // A definite refusal closes the record as refused; only a submission left without a clear
    // answer goes on to be kept as unconfirmed.
    if (!s.unconfirmed) {
        record.refused();
        failed(position, s.message);
        return;
    }
    // Kept in the task list, so the user can resubmit or drop it there.
    record.unconfirmed(s.message);
    unconfirmed(position, batch_submit::unconfirmed_text(s.message, record.request_id()));
}

// --- shared pieces ------------------------------------------------------------------------

namespace batch_submit {

bool outcome_unknown(const QString& message)
{
    // The submission functions hand back text alone; they say so in their
    // own words when they recorded such a job as an unconfirmed task.
    return message.contains(QStringLiteral("提交后未收到网关的有效答复"));
}

QString unconfirmed_text(const QString& message, const QString& request_id)
{
    const QString id = request_id.isEmpty() ? QString() : QStringLiteral("（请求 ID：%1）").arg(request_id);
    // Both parts go in through one arg() call, so a "%1" inside the message stays plain text.
    // Without a request id the bracketed part is left out.
    return QStringLiteral("提交未得到网关的完整答复，无法确认是否已受理（可能已计费）%1，未重新提交：%2")
        .arg(id, message);
}

std::unique_ptr<OutputClaim> claim_image_output(const QString& folder, const QString& stem)
{
    if (!QDir().mkpath(folder))
        throw OsError(QStringLiteral("无法创建文件夹: %1").arg(folder));
    // The check below compares the direct parent folder, so a stem such as "sub/a" is turned away
    // as well as "../a"; submit_image_job() reports the null result as a failure.
    const QString wanted = normalize_path(QDir(folder).absoluteFilePath(stem + QStringLiteral(".jpg")));
    // A stem with separators in it must not lead out of the folder.
    if (QFileInfo(wanted).absoluteDir() != QDir(QDir(folder).absolutePath()))
        return nullptr;
    return claim_output(wanted);
}

QString image_name_tail(const QString& model, const QString& aspect_ratio, const QString& resolution)
{
    QString m = model;
    m.replace(QLatin1Char('-'), QLatin1Char('_'));
    // A colon is not allowed in Windows file names, so 9:16 is written 9x16.
    QString ratio = aspect_ratio;
    ratio.replace(QLatin1Char(':'), QLatin1Char('x'));
    const QString res =
        resolution.isEmpty() ? QString() : QLatin1Char('_') + safe_file_name_part(resolution, QStringLiteral("res"));
    // The resolution brings its own underscore, so an empty one leaves no gap: a-b, 9:16 and 2K
    // give a_b_9x16_2K_{time}, and without 2K a_b_9x16_{time}. The time is exact only to the
    // second, and claim_image_output() settles names that still clash.
    return QStringLiteral("%1_%2%3_%4")
        .arg(safe_file_name_part(m, QStringLiteral("model")), safe_file_name_part(ratio, QStringLiteral("ratio")), res,
             format_time(now(), "%Y%m%d_%H%M%S"));
}

}  // namespace batch_submit

}  // namespace cq
