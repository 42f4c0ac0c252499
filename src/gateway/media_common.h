// What the image, video and speech clients share:
//  - their plain-text log `logs/api_calls.log` (one logger per client);
//  - the (ok, reply) result of a job operation;
//  - the split of references into local files and http(s) URLs;
//  - picture references re-encoded for upload (RGB, at most 1536 px on the
//    longer side with a Lanczos filter, JPEG quality 90), and other local
//    files as file parts;
//  - content types by file extension;
//  - the download of a result with its attempts, waits and journal lines:
//    the body streams into "{path}.part" beside the destination, bounded by
//    the kind's own cap, and replaces the destination only when complete.
// Nothing here throws to the clients' callers except where a function says so.
#pragma once

#include "data/json_values.h"
#include "data/logging.h"
#include "gateway/http_client.h"
#include "gateway/mintway_api.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cq {

// The gateway's answer to a job operation: (true, reply) or (false, message).
struct JobReply {
    bool ok = false;
    Json reply;       // set when ok
    QString message;  // ready to show, set when not ok
    // Not ok, and the request of a submission went out without an answer that
    // could be read (a time-out, a connection closed unanswered, a reply
    // without a job): the gateway may have taken, and charged, the job. Such
    // a job is sent again only on the user's word.
    bool unconfirmed = false;
};

// The answer to a submission that gives back the job's id alone.
struct SubmitReply {
    bool ok = false;
    QString id;                // set when ok
    QString message;           // ready to show, set when not ok
    bool unconfirmed = false;  // as in JobReply
};

// One choice of a model picker: `value` is the gateway's model id.
struct ModelOption {
    QString label;
    QString value;
    bool operator==(const ModelOption& o) const { return label == o.label && value == o.value; }
};

}  // namespace cq

namespace cq::media_common {

// A named logger of the media clients, writing to logs/api_calls.log.
std::shared_ptr<spdlog::logger> media_logger(const std::string& name);

// "http://" or "https://" at the start, in any letter case.
bool is_url_reference(const QString& entry);

// References in the caller's order: trimmed, empty entries skipped, URLs
// apart, and paths that name no existing file dropped without a word.
struct SplitRefs {
    QStringList local;
    QStringList urls;
};
SplitRefs split_refs(const QStringList& entries);

// Local files first (at most `limit`), then as many URLs as the limit leaves;
// a limit of 0 or less keeps everything.
SplitRefs limit_refs(const SplitRefs& refs, int limit);

// "video/mp4", "image/png" … by extension in any letter case;
// "application/octet-stream" for anything else.
QString content_type_for(const QString& path);

// Longest side of an uploaded picture reference, and its JPEG quality.
inline constexpr int UPLOAD_MAX_SIDE = 1536;
inline constexpr int UPLOAD_JPEG_QUALITY = 90;

// A job refused before anything was sent because of one of its references;
// the text names the file and is shown as it is.
class RefusedReference : public Error {
public:
    using Error::Error;
};

// A picture reference ready to send under `field`: the picture re-encoded as
// "ref_{stem}.jpg" ("image/jpeg"); when a decoded picture cannot be encoded,
// the file itself under its base name (a warning is logged). A file that does
// not decode as a picture throws RefusedReference: the prompt numbers it as
// "@imageN", and leaving it out would shift every later number onto the
// wrong picture. Throws cq::Error when the raw file cannot be read.
HttpPart picture_part(const QString& path, const QString& field, spdlog::logger& log);

// A local file sent unchanged under its base name with the type by extension.
// Throws cq::Error when the file cannot be opened.
HttpPart file_part(const QString& field, const QString& path);

// The most bytes a download or a speech reply may bring; a longer body is a
// failed attempt and nothing of it stays on disk.
inline constexpr qint64 MAX_IMAGE_BYTES = 200LL * 1024 * 1024;
inline constexpr qint64 MAX_AUDIO_BYTES = 200LL * 1024 * 1024;
inline constexpr qint64 MAX_VIDEO_BYTES = 4LL * 1024 * 1024 * 1024;

// A file being received: "{path}.part" in the destination's folder (created
// when missing), put in place by commit() — synced, then renamed over `path`
// — and removed when dropped uncommitted. Throws cq::OsError.
class PartFile {
public:
    explicit PartFile(const QString& path);
    ~PartFile();
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    QFile& file() { return file_; }
    QString part_path() const { return file_.fileName(); }
    // Empties the file for another attempt.
    void restart();
    void commit();

private:
    QString path_;
    QFile file_;
    bool committed_ = false;
};

// What a download makes of a complete body in its part file: nothing to
// say (the part file becomes the result), other bytes to store instead
// (`replacement`), or why the reply is not the media asked for (the attempt
// then counts as failed).
struct DownloadBody {
    std::optional<QByteArray> replacement;
    QString refusal;
};

struct DownloadSpec {
    QString fn;        // "download_image": the prefix of the log lines
    QString api_name;  // journal name, "图片下载"
    QString noun;      // "图片": in the failure texts
    QString url;
    QString given_path;  // as the caller named it (journal)
    QString save_path;   // where the file goes
    double timeout = 300;
    int max_retries = 3;
    qint64 max_bytes = MAX_IMAGE_BYTES;
    std::function<DownloadBody(const QString& part_path, qint64 size, const QString& content_type)> accept;
};

// Plain GETs without gateway headers, max(1, max_retries) attempts with waits
// of 1 s, 2 s … between them; the body streams into the part file and, once
// accepted, replaces `save_path` (its folder created). (true, save_path) or
// (false, message): "下载{noun}超时" / "下载{noun}失败: {e}", a body over
// `max_bytes` included. Only http and https URLs are fetched.
std::pair<bool, QString> download_with_retries(const DownloadSpec& desc, spdlog::logger& log);

// Writes the bytes whole over `path` (its folder created) through a
// temporary file and a rename, so a failed write leaves an earlier file as it
// was. Throws cq::OsError.
void save_media_file(const QString& path, const QByteArray& bytes);

// "text/..." and "application/json" (parameters ignored): a reply that is a
// message rather than media.
bool is_text_content_type(const QString& content_type);

// JSON text as the log lines show it (non-ASCII unescaped), key-like fields
// masked as in the journal.
QString json_for_log(const Json& value);

// A submission the gateway answered with something that is no job (not a
// JSON object, no id): the job may have been taken all the same.
class UnreadableReply : public ValueError {
public:
    using ValueError::ValueError;
};

// The reply of a job route must be a JSON object; throws UnreadableReply
// otherwise.
void require_object(const Json& reply);

// The one rule for a failed submission: true when its request may have
// reached the gateway, so that the job may have been taken and charged —
// a time-out or a connection closed after the request was written, a reply
// that could not be read. False when the job certainly did not reach it (a
// refused connection, an unknown host, a TLS failure before sending, an
// error reply of the gateway, a refusal before anything was sent).
bool submission_unconfirmed(const std::exception& e);

// The first set value (see json_truthy) of these keys as text, "" when none.
QString first_text(const Json& map, std::initializer_list<const char*> keys);

// One status query of a job with the journal entries and log lines every
// query makes: the opening entry (`params`), the reply logged as
// "[{fn}] Response: …" and journaled with {id_key, status}. A gateway error
// logs "[{fn}] Mintway error: …" and returns `gateway_failure(text)`; any
// other failure logs "[{fn}] Unexpected error: …", journals "查询异常: …" and
// returns "查询任务失败: …". The caller logs its own opening line.
struct JobQuery {
    QString fn;
    QString api_name;
    QString label;  // the route label of the journal
    Json params;    // of the opening and failure entries
    const char* id_key = "task_id";
    QString id;
    std::function<Json()> call;
    std::function<QString(const QString& gateway_error)> gateway_failure;
};
JobReply run_job_query(const JobQuery& q, spdlog::logger& log);

// Call options with the settings' address and key and this timeout (seconds).
mintway_api::CallOptions timeout_options(double seconds);

// POSTs a job to a capability route: the fields as a form (URL-encoded, or
// multipart followed by the parts when there are any), under `request_id`
// when one is given. Throws MintwayError.
Json post_job(const QString& cap, const QString& path, const Json& fields, std::vector<HttpPart> parts, double timeout,
              const QString& request_id = QString());

// The journal entries and log lines of one job submission. The client fills
// `params` (what the journal shows) and `fields` (the form sent) while it
// builds the request; a failure is journaled with what they hold by then.
struct JobSubmission {
    QString tag;       // "图片生成": the prefix of the log lines
    QString api_name;  // journal name
    QString cap;       // "image"
    QString path;      // "generate_image"
    QString failure;   // "生图请求异常": the text an unexpected error follows
    Json params;
    Json fields;
    QString request_id;  // the caller's X-Request-ID; a fresh one when empty
};

// Logs "[{tag}] Mintway cap/{cap}/{path}" and the parameters, journals the
// pending entry, posts the job (post_job) and logs the reply, which must be
// a JSON object. Throws MintwayError, cq::HttpError and UnreadableReply
// (see submission_unconfirmed).
Json send_job(const JobSubmission& job, std::vector<HttpPart> parts, double timeout, spdlog::logger& log);

// One journal entry of the submission: `entry` as its parameters, the
// submission's fields as the request body.
void journal_job(const JobSubmission& job, const Json& entry, const QString& status,
                 const QString& message = QString());

// The text of a submission that failed with `e`: a gateway error's (or a
// refused reference's) own text, else "{failure}: {error}". Logged as
// "[{tag}] Mintway error: …" or "[{tag}] Unexpected error: …", and journaled
// as failed unless `journal` is false (a failure before anything was sent,
// such as an unreadable reference).
QString job_failure(const JobSubmission& job, const std::exception& e, spdlog::logger& log, bool journal = true);

}  // namespace cq::media_common
