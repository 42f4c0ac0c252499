/*
 * Turns local references into upload parts, sends jobs to the gateway, asks for their status and
 * downloads the results to disk. A submission runs from send_job through post_job to the gateway;
 * its exceptions leave send_job, and the same exception can then go to job_failure for the text to
 * show and to submission_unconfirmed for whether the job may have been taken. Status queries and
 * downloads instead catch request failures themselves and return them as a flag with a message.
 * Downloads write through a PartFile, so the destination is replaced only by an accepted body.
 * Submissions, queries and downloads each write a pending journal entry before their request goes
 * out.
 */
#include "gateway/media_common.h"

#include "data/app_paths.h"
#include "data/json_handler.h"
#include "data/json_text.h"
#include "data/logging.h"
#include "data/path_utils.h"
#include "gateway/api_call_logger.h"
#include "gateway/image_codec.h"
#include "gateway/mintway_api.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QUrl>

#include <algorithm>
#include <chrono>

namespace cq::media_common {
namespace {

// QString::number drops trailing zeros, so a timeout of 300.0 is logged as "300" and 0.5 as "0.5".
QString attempt_text(double timeout)
{
    return QString::number(timeout);
}

}  // namespace

std::shared_ptr<spdlog::logger> media_logger(const std::string& name)
{
    return get_logger(name, "api_calls.log");
}

// Looks at the prefix alone; the rest of the address is not checked here.
bool is_url_reference(const QString& entry)
{
    return entry.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
           entry.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
}

SplitRefs split_refs(const QStringList& entries)
{
    SplitRefs out;
    for (const QString& raw : entries) {
        const QString entry = trim_unicode(raw);
        if (entry.isEmpty())
            continue;
        // The URL test comes first, so a web address is never looked up on disk. isFile() is false
        // for a folder, which is therefore dropped like a missing path.
        if (is_url_reference(entry))
            out.urls << entry;
        else if (QFileInfo(entry).isFile())
            out.local << entry;
    }
    return out;
}

SplitRefs limit_refs(const SplitRefs& refs, int limit)
{
    if (limit <= 0)
        return refs;
    SplitRefs out;
    out.local = refs.local.mid(0, limit);
    // With a limit of 4, three local files and five URLs give three files and one URL. The count
    // cannot go below zero because the local list was just cut to the limit; that matters, since
    // mid() reads a negative length as "all the rest".
    out.urls = refs.urls.mid(0, limit - out.local.size());
    return out;
}

QString content_type_for(const QString& path)
{
    static const std::pair<const char*, const char*> TYPES[] = {
        {"mp4", "video/mp4"},   {"webm", "video/webm"}, {"mov", "video/quicktime"}, {"mp3", "audio/mpeg"},
        {"wav", "audio/wav"},   {"jpg", "image/jpeg"},  {"jpeg", "image/jpeg"},     {"png", "image/png"},
        {"webp", "image/webp"}, {"bmp", "image/bmp"},
    };
    const QString name = QFileInfo(path).fileName();
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at position 0 is a hidden file's name and not an extension: ".mp4" falls through to
    // the generic type, while "a.b.PNG" is looked up as "png".
    if (dot > 0) {
        const QString ext = name.mid(dot + 1).toLower();
        for (const auto& [e, type] : TYPES)
            if (ext == QLatin1String(e))
                return QString::fromLatin1(type);
    }
    return QStringLiteral("application/octet-stream");
}

HttpPart picture_part(const QString& path, const QString& field, spdlog::logger& log)
{
    QImageReader reader(path);
    QImage image = reader.read();
    // This throw stands outside the try block below, so an undecodable picture cannot slip into
    // the raw-file fallback.
    if (image.isNull()) {
        log.warn("[_optimize_image_for_upload] {} 不是可识别的图片，任务未提交: {}", path, reader.errorString());
        throw RefusedReference(QStringLiteral("参考图不是可识别的图片，任务未提交: %1").arg(path));
    }
    // Only converting, shrinking and encoding are covered. If one of them throws, control falls
    // out of the block and the original file is sent instead.
    try {
        const QImage rgb = image_codec::shrink_to_fit(image_codec::to_rgb(image), UPLOAD_MAX_SIDE);
        return HttpPart::file(field, QStringLiteral("ref_%1.jpg").arg(file_stem(path)),
                              image_codec::encode_jpeg(rgb, UPLOAD_JPEG_QUALITY), QStringLiteral("image/jpeg"));
    } catch (const std::exception& e) {
        log.warn("[_optimize_image_for_upload] 优化 {} 失败，使用原文件: {}", path, error_text(e));
    }
    return file_part(field, path);
}

HttpPart file_part(const QString& field, const QString& path)
{
    // Opening is only a probe, so an unreadable file fails here with its name rather than in the
    // middle of a request. No bytes are read: the part carries the path, so the file has to stay
    // in place until it is sent.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("无法读取文件 %1: %2").arg(path, f.errorString()));
    f.close();
    HttpPart part;
    part.name = field;
    part.file_name = QFileInfo(path).fileName();
    part.file_path = path;
    part.content_type = content_type_for(path);
    return part;
}

void save_media_file(const QString& path, const QByteArray& bytes)
{
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        throw OsError(QStringLiteral("无法创建文件夹: %1").arg(info.absolutePath()));
    write_file_atomic(info.absoluteFilePath(), bytes);
}

bool is_text_content_type(const QString& content_type)
{
    // "Text/HTML; charset=utf-8" is reduced to "text/html" before the comparison; an empty header
    // gives false.
    const QString type = content_type.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    return type.startsWith(QLatin1String("text/")) || type == QLatin1String("application/json");
}

PartFile::PartFile(const QString& path) : path_(QFileInfo(path).absoluteFilePath())
{
    const QString folder = QFileInfo(path_).absolutePath();
    if (!QDir().mkpath(folder))
        throw OsError(QStringLiteral("无法创建文件夹: %1").arg(folder));
    file_.setFileName(path_ + QStringLiteral(".part"));
    // Truncate discards whatever an earlier interrupted download left under the same ".part" name.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw OsError(QStringLiteral("无法写入文件 %1: %2").arg(file_.fileName(), file_.errorString()));
}

PartFile::~PartFile()
{
    if (committed_)
        return;
    // Closed before removal because Windows does not delete a file that is still open.
    file_.close();
    QFile::remove(file_.fileName());
}

void PartFile::restart()
{
    // Both calls are needed: resize(0) does not move the write position back, and writing on from
    // the old offset would leave a gap at the start of the next body.
    if (!file_.resize(0) || !file_.seek(0))
        throw OsError(QStringLiteral("无法写入文件 %1: %2").arg(file_.fileName(), file_.errorString()));
}

void PartFile::commit()
{
    commit_file_atomic(file_, path_);
    // Set only after the rename has succeeded; if commit_file_atomic throws, the destructor still
    // removes the part file.
    committed_ = true;
}

std::pair<bool, QString> download_with_retries(const DownloadSpec& desc, spdlog::logger& log)
{
    // A max_retries of 0 or less still makes one attempt.
    const int attempts = std::max(1, desc.max_retries);
    log.info("[{}] URL: {}, SavePath: {}, timeout={}, max_retries={}", desc.fn, desc.url, desc.given_path,
             attempt_text(desc.timeout), desc.max_retries);
    log_api_call(desc.api_name, desc.url, Json{{"save_path", ss(desc.given_path)}}, API_STATUS_PENDING);
    const Json path_params{{"save_path", ss(desc.save_path)}};

    // Ends the download without another attempt. The caller gets `message`, while the journal gets
    // its own shorter text.
    const auto give_up = [&](const QString& message, const QString& journal_text) {
        log.error("[{}] 下载失败: {}", desc.fn, message);
        log_api_call(desc.api_name, desc.url, path_params, API_STATUS_FAILED, journal_text);
        return std::make_pair(false, message);
    };
    const auto disk_failure = [&](const std::exception& e) {
        // Not retried: the next attempt would hit the same disk.
        return give_up(QStringLiteral("下载%1失败: %2").arg(desc.noun, error_text(e)),
                       QStringLiteral("保存失败: %1").arg(error_text(e)));
    };

    // Only web addresses: a reply must never make the program read a local file.
    if (!is_http_url(QUrl(desc.url)))
        return give_up(QStringLiteral("下载%1失败: 仅支持 http/https 下载地址: %2").arg(desc.noun, desc.url),
                       QStringLiteral("不支持的下载地址"));

    // Optional so that a failing constructor can be caught here while the object outlives the
    // loop. Every attempt reuses it, and any return without a commit deletes the part file through
    // its destructor.
    std::optional<PartFile> part;
    try {
        part.emplace(desc.save_path);
    } catch (const std::exception& e) {
        return disk_failure(e);
    }

    QString last_error;
    for (int n = 1; n <= attempts; ++n) {
        QString failure;  // this attempt's error text, empty on success
        bool timed_out = false;
        DownloadBody body;
        try {
            // Runs before every attempt, so bytes of a broken earlier body never end up in front
            // of the new one.
            part->restart();
            HttpRequest req;
            req.method = "GET";
            req.url = QUrl(desc.url);
            // The timeout is in seconds and may be fractional: 0.5 becomes 500 ms.
            req.timeout = std::chrono::milliseconds(static_cast<long long>(desc.timeout * 1000.0));
            req.max_body_bytes = desc.max_bytes;
            req.body_sink = &part->file();
            const HttpResponse reply = http_send(req);
            if (reply.status >= 400) {
                failure = QStringLiteral("HTTP %1").arg(reply.status);
            } else {
                // `accept` is given the path and not the open file, so buffered bytes must reach
                // the disk before it looks.
                if (!part->file().flush())
                    throw OsError(
                        QStringLiteral("无法写入文件 %1: %2").arg(part->part_path(), part->file().errorString()));
                body = desc.accept(part->part_path(), reply.body_size, QString::fromUtf8(reply.header("Content-Type")));
                failure = body.refusal;
            }
        } catch (const HttpTimeoutError&) {
            timed_out = true;
        } catch (const OsError& e) {
            // Caught ahead of std::exception because a disk error ends the download, whereas other
            // errors, an HTTP status of 400 or more and a refusal by `accept` only use up one
            // attempt.
            return disk_failure(e);
        } catch (const std::exception& e) {
            failure = error_text(e);
        }

        if (!timed_out && failure.isEmpty()) {
            try {
                // With a replacement the part file is never committed, so it is removed on return
                // and only the replacement bytes reach the destination.
                if (body.replacement)
                    save_media_file(desc.save_path, *body.replacement);
                else
                    part->commit();
            } catch (const std::exception& e) {
                return disk_failure(e);
            }
            // Measured on the finished file, so it is also right when a replacement was stored in
            // place of the received body.
            const qint64 size = QFileInfo(desc.save_path).size();
            log.info("[{}] Saved: {}, Size: {} bytes", desc.fn, desc.save_path, size);
            log_api_call(desc.api_name, desc.url, Json{{"save_path", ss(desc.save_path)}, {"file_size", size}},
                         API_STATUS_OK);
            return {true, desc.save_path};
        }

        if (timed_out) {
            last_error = QStringLiteral("下载%1超时").arg(desc.noun);
            log.warn("[{}] 第 {}/{} 次下载超时", desc.fn, n, attempts);
            log_api_call(desc.api_name, desc.url, path_params, API_STATUS_FAILED,
                         QStringLiteral("第 %1 次下载超时").arg(n));
        } else {
            last_error = QStringLiteral("下载%1失败: %2").arg(desc.noun, failure);
            log.warn("[{}] 第 {}/{} 次下载失败: {}", desc.fn, n, attempts, failure);
            log_api_call(desc.api_name, desc.url, path_params, API_STATUS_FAILED,
                         QStringLiteral("第 %1 次下载失败: %2").arg(n).arg(failure));
        }
        // The wait doubles: 1000 ms after the first attempt, 2000 ms after the second. Three
        // attempts thus wait 3 s in total, with none after the last.
        if (n < attempts)
            sleep_for(std::chrono::milliseconds(1000LL << (n - 1)));
    }
    // Not journaled again, since each failed attempt has already written its own entry.
    log.error("[{}] 下载失败: {}", desc.fn, last_error);
    return {false, last_error};
}

QString json_for_log(const Json& value)
{
    return qs(dump_line_form(_mask_params(value)));
}

void require_object(const Json& reply)
{
    if (!reply.is_object())
        throw UnreadableReply(QStringLiteral("返回内容不是 JSON 对象: %1").arg(json_for_log(reply)));
}

QString first_text(const Json& map, std::initializer_list<const char*> keys)
{
    // The order of the keys is their priority: an empty string under the first key is passed over
    // in favour of a set value under the second.
    for (const char* key : keys)
        if (const Json* v = json_find(map, key); v && json_truthy(*v))
            return value_str(*v);
    return QString();
}

JobReply run_job_query(const JobQuery& q, spdlog::logger& log)
{
    try {
        log_api_call(q.api_name, q.label, q.params, API_STATUS_PENDING);
        const Json reply = q.call();
        // Inside the try, so a reply that is no object ends in the general handler below and is
        // reported as a failed query. From here on reply.value() is safe to call, as it throws on
        // a non-object.
        require_object(reply);
        log.info("[{}] Response: {}", q.fn, json_for_log(reply));
        log_api_call(q.api_name, q.label, Json{{q.id_key, ss(q.id)}, {"status", reply.value("status", Json())}},
                     API_STATUS_OK);
        return {true, reply, {}};
    } catch (const mintway_api::MintwayError& e) {
        // The gateway's own error must be caught before std::exception, its base, or
        // `gateway_failure` would never get to word the message.
        log.error("[{}] Mintway error: {}", q.fn, e.text());
        log_api_call(q.api_name, q.label, q.params, API_STATUS_FAILED, e.text());
        return {false, {}, q.gateway_failure(e.text())};
    } catch (const std::exception& e) {
        log.error("[{}] Unexpected error: {}", q.fn, error_text(e));
        log_api_call(q.api_name, q.label, q.params, API_STATUS_FAILED,
                     QStringLiteral("查询异常: %1").arg(error_text(e)));
        return {false, {}, QStringLiteral("查询任务失败: %1").arg(error_text(e))};
    }
}

mintway_api::CallOptions timeout_options(double seconds)
{
    mintway_api::CallOptions o;
    o.timeout = seconds;
    return o;
}

Json post_job(const QString& cap, const QString& path, const Json& fields, std::vector<HttpPart> parts, double timeout,
              const QString& request_id)
{
    mintway_api::RouteArgs route;
    route.method = QStringLiteral("POST");
    route.json_body = fields;
    route.files = std::move(parts);
    route.form = true;
    mintway_api::CallOptions options = timeout_options(timeout);
    // When no id is given the option keeps its default instead of being overwritten with an empty
    // string.
    if (!request_id.isEmpty())
        options.request_id = request_id;
    return mintway_api::gateway_cap(cap, path, route, options);
}

Json send_job(const JobSubmission& job, std::vector<HttpPart> parts, double timeout, spdlog::logger& log)
{
    log.info("[{}] Mintway cap/{}/{}", job.tag, job.cap, job.path);
    log.info("[{}] Params: {}", job.tag, json_for_log(job.params));
    // Written before the request, so the journal shows the submission even when post_job throws.
    // The closing entry is not written here: job_failure writes the failed one, and journal_job is
    // there for the rest.
    journal_job(job, job.params, API_STATUS_PENDING);
    const Json reply = post_job(job.cap, job.path, job.fields, std::move(parts), timeout, job.request_id);
    // Logged before the object check, so the log still shows a reply that is about to be rejected.
    log.info("[{}] Response: {}", job.tag, json_for_log(reply));
    require_object(reply);
    return reply;
}

bool submission_unconfirmed(const std::exception& e)
{
    // Decides by the exception's dynamic type, so pass the caught reference itself; a copy made as
    // std::exception would lose the type and the answer.
    return dynamic_cast<const UnreadableReply*>(&e) != nullptr || mintway_api::request_may_have_arrived(e);
}

void journal_job(const JobSubmission& job, const Json& entry, const QString& status, const QString& message)
{
    // For cap "image" and path "generate_image" the label is "mintway-cap/image/generate_image".
    log_api_call(job.api_name, QStringLiteral("mintway-cap/%1/%2").arg(job.cap, job.path), entry, status, message,
                 std::nullopt, job.fields);
}

QString job_failure(const JobSubmission& job, const std::exception& e, spdlog::logger& log, bool journal)
{
    QString message;
    if (const auto* gateway = dynamic_cast<const mintway_api::MintwayError*>(&e)) {
        message = gateway->text();
        log.error("[{}] Mintway error: {}", job.tag, message);
    } else if (const auto* refused = dynamic_cast<const RefusedReference*>(&e)) {
        message = refused->text();
        log.error("[{}] {}", job.tag, message);
    } else {
        // Only unexpected errors get the job's prefix: "生图请求异常" and an error "x" give "生图请求异常: x".
        // The log line below carries just "x", while the journal and the caller get the full text.
        message = QStringLiteral("%1: %2").arg(job.failure, error_text(e));
        log.error("[{}] Unexpected error: {}", job.tag, error_text(e));
    }
    if (journal)
        journal_job(job, job.params, API_STATUS_FAILED, message);
    return message;
}

}  // namespace cq::media_common
