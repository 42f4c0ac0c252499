/*
 * Recovers the picture of an image job whose result did not reach the disk, using the job stored
 * in its history record. The worker thread calls refetch_attempt, which asks the gateway about the
 * job unless a download address is already known, then downloads the picture and returns an
 * updated record. A job that ended is removed from the record, while one that may still succeed
 * stays in it for another try. The worker writes a changed record back to the history and then
 * reports the outcome in one signal.
 */
#include "assistants/attempt_refetch.h"

#include "assistants/auto_history.h"
#include "assistants/image_auto_pipeline.h"
#include "data/app_paths.h"
#include "data/errors.h"
#include "data/logging.h"
#include "data/path_utils.h"
#include "gateway/image_generation_api.h"
#include "gateway/media_common.h"
#include "generation/generation_tasks.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace cq::image_auto_pipeline {
namespace {

namespace api = image_generation_api;

std::shared_ptr<spdlog::logger> logger()
{
    return get_logger("image_auto_pipeline");
}

void register_types()
{
    // Qt needs the type registered before it can queue a signal argument of that type across
    // threads. The static makes this happen once, however many workers are created.
    static const int once = qRegisterMetaType<cq::Json>("cq::Json");
    Q_UNUSED(once);
}

const Json& job_of(const Json& record)
{
    return json_object(record, PENDING_JOB_KEY);
}

// The record without its job, its detail followed by `note`.
Json settled(const Json& record, const QString& note)
{
    // Works on a copy, so the caller still has the old record to find the history entry with.
    Json out = record;
    out.erase(PENDING_JOB_KEY);
    const QString detail = json_str(record, "detail");
    out["detail"] = ss(detail.isEmpty() ? note : detail + QLatin1Char('\n') + note);
    return out;
}

QString http_address(const Json& reply)
{
    // An answer that is not a URL reference is treated like no answer, leaving the caller one
    // empty check.
    const QString address = api::extract_image_url(reply).value_or(QString());
    return media_common::is_url_reference(address) ? address : QString();
}

// A folder with its links and ".." resolved, as compared on this system;
// empty when it does not exist.
QString resolved_folder_key(const QString& folder)
{
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QString() : same_file_key(canonical);
}

}  // namespace

// Prefers the file name the record already carries and otherwise takes a fresh one. The old name
// is used only if it is free, ends in jpg or jpeg and lies in the history folder itself.
QString refetch_target(const Json& record, const QString& history_dir)
{
    if (history_dir.isEmpty() || !QFileInfo(history_dir).isDir())
        return QString();
    const QString own = json_str(record, "image_path");
    if (!own.isEmpty()) {
        const QFileInfo info(own);
        const QString suffix = info.suffix().toLower();
        // A link left at the name would take the download wherever it points.
        const bool taken = info.exists() || info.isSymLink();
        // exists() follows links and is false for a dangling one, hence the separate link test
        // above. Comparing resolved folders accepts the same folder written differently; the empty
        // check keeps an unresolvable folder from counting as a match.
        if (!taken && (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg")) &&
            !resolved_folder_key(info.absolutePath()).isEmpty() &&
            resolved_folder_key(info.absolutePath()) == resolved_folder_key(history_dir))
            return QDir(history_dir).filePath(info.fileName());
    }
    // Clamped while still wide, so the cast to int cannot overflow: 1200 becomes 999 and -3
    // becomes 0.
    const long long attempt = std::clamp(json_int(record, "attempt", 0), 0LL, 999LL);
    return fresh_picture_path(history_dir, static_cast<int>(attempt));
}

bool can_refetch(const Json& record)
{
    // A pending job alone is not enough: each kind must also carry the id or address its fetch
    // uses. Any other kind is refused, even though the record still has a job to describe.
    if (!has_pending_job(record))
        return false;
    const Json& job = job_of(record);
    const QString kind = json_str(job, "kind");
    if (kind == QLatin1String("history"))
        return !json_str(job, "conversion_uuid").isEmpty();
    if (kind == QLatin1String("task"))
        return !json_str(job, "task_id").isEmpty();
    if (kind == QLatin1String("url"))
        return !json_str(job, "result_url").isEmpty();
    return false;
}

QString pending_job_text(const Json& record)
{
    if (!has_pending_job(record))
        return QString();
    const Json& job = job_of(record);
    const QString kind = json_str(job, "kind");
    const QString model = json_str(job, "model");
    if (kind == QLatin1String("history") || kind == QLatin1String("task")) {
        const QString id = json_str(job, kind == QLatin1String("task") ? "task_id" : "conversion_uuid");
        // The two-argument arg() fills both places in one pass, so a percent sign inside the model
        // name is not taken for a placeholder.
        return QStringLiteral("已付费的任务还没有取回图片（%1，任务 ID：%2），可点击「重新获取」").arg(model, id);
    }
    if (kind == QLatin1String("url"))
        return QStringLiteral("图片已生成但没有下载成功（%1），可点击「重新获取」").arg(model);
    // Reached for every other kind of job, where there is nothing to query, so the text gives the
    // request id for a manual check.
    return QStringLiteral(
               "提交未得到答复（%1，请求 ID：%2），无法自动取回；可在「账户 → 充值消费记录」中核对是否已扣费，并")
               .arg(model, json_str(job, "request_id")) +
           generation_tasks::RESUBMIT_OR_DELETE_TEXT;
}

RefetchResult refetch_attempt(const Json& record, const QString& history_dir)
{
    RefetchResult out;
    // Starts as an unchanged copy. Returns that leave it alone, such as a failed query or a
    // running job, keep the job for a later try and cause no history write.
    out.record = record;
    if (!can_refetch(record)) {
        out.message = has_pending_job(record)
                          ? QStringLiteral("这次提交没有得到网关的答复，没有可查询的任务，无法取回图片")
                          : QStringLiteral("该记录没有待取回的图片");
        return out;
    }
    if (history_dir.isEmpty() || !QFileInfo(history_dir).isDir()) {
        out.message = QStringLiteral("找不到该记录所在的历史记录文件夹，无法取回图片");
        return out;
    }
    const Json& job = job_of(record);
    const QString kind = json_str(job, "kind");
    const QString model = json_str(job, "model");
    // Named so that it lives until the function returns, spanning both the query and the download.
    const OutputFolderUse folder_use(history_dir);

    QString address;
    // With a stored address the gateway is not queried, and the download starts at once.
    if (kind == QLatin1String("url")) {
        address = json_str(job, "result_url");
    } else {
        const bool task = kind == QLatin1String("task");
        const JobReply r =
            task ? api::query_image_task(json_str(job, "task_id"))
                 : api::query_history(json_str(job, "conversion_uuid"), model, json_object(job, "params"));
        // A failed query says nothing about the job itself, so the job is not settled.
        if (!r.ok) {
            out.message = QStringLiteral("查询任务失败：%1").arg(r.message);
            return out;
        }
        switch (api::cap_task_state(r.reply)) {
        case api::CapTaskState::Running:
            out.outcome = RefetchResult::Outcome::StillRunning;
            out.message = QStringLiteral("任务仍在生成中，请稍后再试");
            return out;
        case api::CapTaskState::Failed: {
            QString error = media_common::first_text(r.reply, {"error", "error_message", "status_desc"});
            if (error.isEmpty())
                error = QStringLiteral("生成失败");
            // The gateway's verdict is final here: the job leaves the record and the reason is
            // added to its detail.
            out.outcome = RefetchResult::Outcome::JobFailed;
            out.message = QStringLiteral("网关答复任务已失败：%1").arg(error);
            out.record = settled(record, out.message);
            return out;
        }
        case api::CapTaskState::Done:
            break;
        }
        address = http_address(r.reply);
        // A finished job without a usable address is settled too, since there is nothing to
        // download.
        if (address.isEmpty()) {
            out.outcome = RefetchResult::Outcome::JobFailed;
            out.message = QStringLiteral("任务已完成，但网关没有给出图片下载地址");
            out.record = settled(record, out.message);
            return out;
        }
    }

    // Chosen only now: a name taken while the gateway was asked is not used.
    const QString picture = refetch_target(record, history_dir);
    // The second value has two meanings: the saved file's path on success and the error text on
    // failure.
    const auto [ok, saved] = api::download_image(address, picture);
    if (!ok) {
        // Next time the picture is downloaded at once, without asking again.
        out.record[PENDING_JOB_KEY] = Json{{"kind", "url"}, {"model", ss(model)}, {"result_url", ss(address)}};
        out.message = QStringLiteral("下载图片失败：%1").arg(saved);
        return out;
    }
    out.outcome = RefetchResult::Outcome::Fetched;
    out.message = QStringLiteral("已取回图片：%1").arg(saved);
    // Built from the original record, which drops the job; image_path has to be set after this
    // assignment or it would be overwritten.
    out.record =
        settled(record, QStringLiteral("已于 %1 重新获取图片（未评分）").arg(format_time(now(), "%Y-%m-%d %H:%M:%S")));
    out.record["image_path"] = ss(saved);
    logger()->info("[refetch_attempt] {}", out.message);
    return out;
}

AttemptRefetchWorker::AttemptRefetchWorker(const Json& record, const QString& history_dir, QObject* parent)
    : QThread(parent), record_(record), history_dir_(history_dir)
{
    // Done in the constructor, before the thread can start and emit.
    register_types();
}

void AttemptRefetchWorker::run()
{
    RefetchResult result;
    // An exception leaving run() would end the whole program, so both handlers turn it into a
    // failed result and the signal is still sent.
    try {
        result = refetch_attempt(record_, history_dir_);
        // The old record identifies the entry to replace. A changed record is written even when
        // the download failed, because the address it now holds saves the next query.
        if (result.record != record_ && !replace_history_record(history_dir_, record_, result.record))
            logger()->warn("[refetch_attempt] 历史记录中没有找到该记录，结果未写入: {}",
                           json_str(record_, "image_path"));
    } catch (const std::exception& e) {
        // The exception may come from the history write, after a successful fetch had filled the
        // result, so outcome, record and message are all set again.
        result.outcome = RefetchResult::Outcome::Failed;
        result.record = record_;
        result.message = error_text(e);
    } catch (...) {
        result.outcome = RefetchResult::Outcome::Failed;
        result.record = record_;
        result.message = QStringLiteral("未知错误");
    }
    // Sends the original record along with the new one, so the receiver can tell which entry the
    // result belongs to.
    emit refetched(record_, static_cast<int>(result.outcome), result.record, result.message);
}

}  // namespace cq::image_auto_pipeline
