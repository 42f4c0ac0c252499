/*
 * Submits picture generation jobs to the gateway, follows them until they end and stores the
 * result as a JPEG. A submission is checked against a built-in table of models, sent as multipart
 * fields and answered with an id; one of the two polling functions then asks about that id until
 * the job is done, has failed or the attempts run out. The finished reply goes through
 * extract_image_url, and the address found there goes to download_image. A failed request, poll or
 * download comes back as a message in the returned value, not as an exception. The model tables
 * are built once and shared read-only, and the polling functions block their caller while they
 * wait.
 */
#include "gateway/image_generation_api.h"

#include "data/app_paths.h"
#include "data/generation_settings.h"
#include "gateway/api_call_logger.h"
#include "gateway/image_codec.h"
#include "gateway/mintway_api.h"
#include "gateway/model_cache.h"

#include <QFileInfo>
#include <QImageReader>
#include <QSet>

#include <algorithm>
#include <chrono>

namespace cq::image_generation_api {

using media_common::json_for_log;
using mintway_api::MintwayError;

namespace {

// Looked up on each use, so a test that resets the loggers gets the new one.
std::shared_ptr<spdlog::logger> logger()
{
    return media_common::media_logger("mintway_image_api");
}

const char* const ALL_RATIOS[] = {"1:1", "3:2", "2:3", "3:4", "4:3", "9:16", "16:9", "21:9"};
const char* const FIVE_RATIOS[] = {"1:1", "3:4", "4:3", "9:16", "16:9"};

Json ratios(bool all)
{
    Json out = Json::array();
    if (all)
        for (const char* r : ALL_RATIOS)
            out.push_back(r);
    else
        for (const char* r : FIVE_RATIOS)
            out.push_back(r);
    return out;
}

// Builds one row of the model table. The keys for resolutions and modes exist only when the
// matching supports_ flag is true, so readers must test the flag first. A null label leaves the
// key out, which get_image_model_config relies on for the default row.
Json model_row(const char* label, bool all_ratios, const char* default_ratio, bool resolutions, bool modes)
{
    Json row = Json::object();
    if (label)
        row["label"] = label;
    row["aspect_ratios"] = ratios(all_ratios);
    row["default_aspect_ratio"] = default_ratio;
    row["supports_resolution"] = resolutions;
    if (resolutions) {
        row["resolutions"] = Json::array({"1K", "2K", "4K"});
        row["default_resolution"] = "2K";
    }
    row["supports_num_result"] = false;
    row["supports_mode"] = modes;
    if (modes) {
        row["modes"] = Json::array({"low", "medium", "high"});
        row["default_mode"] = "low";
    }
    return row;
}

// An id that is not in the table, or whose row has no label, is shown as the id itself.
QString model_label(const QString& id)
{
    const Json& known = KNOWN_IMAGE_MODELS();
    const auto it = known.find(ss(id));
    return it != known.end() ? json_str(*it, "label", id) : id;
}

// The type test must come first, because get<double> throws on a string or null. 2 and 2.0 both
// match n = 2, while the string "2" does not.
bool json_is_number(const Json& v, double n)
{
    return v.is_number() && v.get<double>() == n;
}

// The status as the log lines show it: 2, "2", None.
QString status_text(const Json& reply)
{
    const Json* s = json_find(reply, "status");
    return s ? value_text(*s) : QStringLiteral("None");
}

// A missing status becomes JSON null, which equals none of the values it is compared with, so such
// a reply counts as a job still running.
Json status_of(const Json& reply)
{
    const Json* s = json_find(reply, "status");
    return s ? *s : Json();
}

Json text_or_null(const std::optional<QString>& v)
{
    return v ? Json(ss(*v)) : Json();
}

// One history query as both the single query and the polling make it.
Json history_call(const QString& uuid, const std::optional<QString>& model, const std::optional<Json>& params)
{
    // Only a non-empty object is sent as the body; missing params, an empty object or another JSON
    // type all leave the request without one.
    std::optional<Json> body;
    if (params && params->is_object() && !params->empty())
        body = *params;
    Json reply = mintway_api::gateway_cap_query(
        QStringLiteral("image"),
        QStringLiteral("history/") + mintway_api::path_segment(uuid, QStringLiteral("conversion_uuid")),
        model.value_or(QString()), body, false, media_common::timeout_options(REQUEST_TIMEOUT));
    media_common::require_object(reply);
    return reply;
}

QString history_label(const QString& uuid)
{
    return QStringLiteral("mintway-cap/image/history/%1").arg(uuid);
}

// The path with ".jpg" unless it already ends in ".jpg" or ".jpeg".
QString force_jpeg_name(const QString& path)
{
    // Finds where the bare file name begins, past the last separator of either kind and past
    // leading dots. With no separator both searches give -1 and the name starts at 0. A dot before
    // this point is no extension: "out.v2/pic" becomes "out.v2/pic.jpg" and ".hidden" becomes
    // ".hidden.jpg".
    int start = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\'))) + 1;
    while (start < path.size() && path[start] == QLatin1Char('.'))
        ++start;
    const int dot = path.lastIndexOf(QLatin1Char('.'));
    if (dot < start)
        return path + QStringLiteral(".jpg");
    const QString ext = path.mid(dot).toLower();
    if (ext == QLatin1String(".jpg") || ext == QLatin1String(".jpeg"))
        return path;
    // Only the last extension is replaced: "cat.png" gives "cat.jpg" and "a.b.webp" gives
    // "a.b.jpg".
    return path.left(dot) + QStringLiteral(".jpg");
}

// Judges a finished download from its part file and has three answers: the picture re-encoded as
// JPEG, a default body that keeps the bytes in their own format, or no body together with the
// reason for refusing them. The actual content decides first, and the server's content type is
// asked only when decoding or encoding has failed.
media_common::DownloadBody as_jpeg(const QString& part_path, qint64 size, const QString& content_type)
{
    if (size <= 0)
        return {std::nullopt, QStringLiteral("返回内容为空")};
    QString problem;
    QImageReader reader(part_path);
    reader.setDecideFormatFromContent(true);  // the part file's name says nothing
    const QImage image = reader.read();
    if (image.isNull()) {
        problem = QStringLiteral("无法识别的图片数据");
    } else {
        try {
            return {image_codec::encode_jpeg(image_codec::to_rgb(image), RESULT_JPEG_QUALITY, true), {}};
        } catch (const std::exception& e) {
            problem = error_text(e);
        }
    }
    // Undecodable bytes are kept only when the server says they are a picture.
    if (content_type.trimmed().startsWith(QLatin1String("image/"), Qt::CaseInsensitive)) {
        logger()->warn("[_save_as_jpeg] JPEG 转换失败，按原格式保存: {}", problem);
        return {};
    }
    return {std::nullopt, QStringLiteral("返回内容不是图片 (Content-Type: %1)")
                              .arg(content_type.isEmpty() ? QStringLiteral("无") : content_type)};
}

}  // namespace

// The keys are the model ids as they are sent to the gateway. The table is built on the first call
// and lives as long as the program, so references to its rows stay valid. Here only gpt-image-2
// takes a mode and only grok-image takes no resolution; generate_image drops those fields for
// models whose flag is false.
const Json& KNOWN_IMAGE_MODELS()
{
    static const Json rows = [] {
        Json t = Json::object();
        t["nano-banana-2-lite"] = model_row("Nano Banana 2 Lite", false, "9:16", true, false);
        t["nano-banana-2"] = model_row("Nano Banana 2", false, "9:16", true, false);
        t["nano-banana-pro"] = model_row("Nano Banana Pro", false, "9:16", true, false);
        t["gpt-image-2"] = model_row("GPT Image 2", true, "1:1", true, true);
        t["grok-image"] = model_row("Grok Image", false, "1:1", false, false);
        return t;
    }();
    return rows;
}

// Stands in for models outside the table: all eight ratios and the resolutions are offered, but no
// modes, so generate_image leaves out a mode given for an unknown model.
const Json& DEFAULT_IMAGE_MODEL_CONFIG()
{
    static const Json row = model_row(nullptr, true, "1:1", true, false);
    return row;
}

// Returns a copy, so a caller may change it without touching the shared table. An unknown id gets
// the default row with the id as its label; the loop cannot overwrite that label because the
// default row has none.
Json get_image_model_config(const QString& model)
{
    const Json& known = KNOWN_IMAGE_MODELS();
    const auto it = known.find(ss(model));
    if (it != known.end())
        return *it;
    Json row = Json::object();
    row["label"] = ss(model);
    for (auto f = DEFAULT_IMAGE_MODEL_CONFIG().begin(); f != DEFAULT_IMAGE_MODEL_CONFIG().end(); ++f)
        row[f.key()] = f.value();
    return row;
}

namespace {

// Collects model ids once each, trimmed, labelled from the table.
class ModelList {
public:
    // The first occurrence of an id fixes its place in the list, so the order in which the sources
    // are added is the order shown. Trimming comes before the duplicate test, so " x " and "x"
    // count as one model, and a blank id is dropped.
    void add(const QString& raw)
    {
        const QString id = trim_unicode(raw);
        if (id.isEmpty() || listed_.contains(id))
            return;
        listed_.insert(id);
        out_.push_back({model_label(id), id});
    }
    void add_cached()
    {
        for (const QString& id : model_cache::get_models(QStringLiteral("image")))
            add(id);
    }
    void add_known()
    {
        const Json& known = KNOWN_IMAGE_MODELS();
        for (auto it = known.begin(); it != known.end(); ++it)
            add(qs(it.key()));
    }
    // Moves the options out but leaves listed_ filled, so this has to be the last call on the
    // object: an id added again afterwards would be ignored.
    std::vector<ModelOption> take() { return std::move(out_); }

private:
    std::vector<ModelOption> out_;
    QSet<QString> listed_;
};

}  // namespace

// Offers models without asking the gateway: cached ids come first, then the built-in ones not yet
// listed. If the cache throws halfway, the ids read so far stay and the built-in ones follow;
// adding those a second time does no harm, since add skips duplicates.
std::vector<ModelOption> get_cached_image_models()
{
    ModelList list;
    try {
        list.add_cached();
        list.add_known();
    } catch (...) {
        // What was gathered stands; the built-in models are always there.
        list.add_known();
    }
    return list.take();
}

// Lists the gateway's image models first and then the built-in ones. When the request fails or its
// reply has the wrong shape, the inner handler logs it and takes the cached ids in place of the
// gateway's; ids added before the failure stay in front.
std::vector<ModelOption> get_image_models()
{
    ModelList models;
    const auto add = [&](const QString& raw) { models.add(raw); };
    try {
        try {
            const Json reply = mintway_api::v1_models({}, media_common::timeout_options(15));
            // A body that was not JSON at all cannot be walked.
            if (reply.is_object() && reply.size() == 1 && reply.contains("raw"))
                throw ValueError(QStringLiteral("模型列表不是 JSON"));
            if (!reply.is_object() && !reply.is_array())
                throw ValueError(QStringLiteral("模型列表格式无效"));
            // Takes both an object with the models under "data" and a bare array of models.
            const Json& list = reply.is_object() ? json_array(reply, "data") : reply;
            for (const Json& m : list) {
                if (!m.is_object())
                    continue;
                // A category may be one value or an array. A single "image" is wrapped to
                // ["image"] so that one loop serves both, while a missing category stays null,
                // gives the loop nothing to walk and leaves the model out.
                Json cats = m.contains("category") ? m["category"] : Json();
                if (!cats.is_null() && !cats.is_array())
                    cats = Json::array({cats});
                bool image = false;
                bool llm = false;
                for (const Json& c : cats) {
                    image = image || c == "image";
                    llm = llm || c == "llm";
                }
                // A missing id becomes an empty string, which ModelList::add drops.
                const QString id = trim_unicode(m.contains("id") ? value_str(m["id"]) : QString());
                // A model in both categories, such as ["image", "llm"], is left out.
                if (image && !llm)
                    add(id);
            }
        } catch (const std::exception& e) {
            logger()->warn("[get_image_models] 拉取模型列表失败，改用缓存: {}", error_text(e));
            models.add_cached();
        }
        models.add_known();
    } catch (...) {
        // The pickers must always get a list; what was gathered stands.
    }
    return models.take();
}

std::vector<ModelOption> get_first_frame_models()
{
    return get_image_models();
}

std::vector<ModelOption> get_available_models()
{
    return get_image_models();
}

// This is the full set, not what a given model accepts: "21:9" is listed here, yet generate_image
// refuses it for a five-ratio model such as nano-banana-2.
QStringList get_available_aspect_ratios()
{
    QStringList out;
    for (const char* r : ALL_RATIOS)
        out << QString::fromLatin1(r);
    return out;
}

// Checks the request, builds the multipart fields and submits the job once, without waiting for
// the picture. On success the gateway's whole reply is returned, from which the caller takes the
// id to poll. The checks run before any file is read or anything is sent, so a refusal there has
// started no job.
JobReply generate_image(const QString& prompt, const QString& model, const QString& aspect_ratio,
                        const std::optional<QString>& resolution, const std::optional<QStringList>& file_urls,
                        const std::optional<QString>& mode, std::optional<int> num_result, const QString& request_id)
{
    Q_UNUSED(num_result);  // no model takes a result count
    media_common::JobSubmission job;
    job.request_id = request_id;
    job.tag = QStringLiteral("图片生成");
    job.api_name = QStringLiteral("图片生成");
    job.cap = QStringLiteral("image");
    job.path = QStringLiteral("generate_image");
    job.failure = QStringLiteral("生图请求异常");
    try {
        // A prompt of nothing but white space counts as empty, and it is the trimmed text that
        // gets sent.
        const QString text = trim_unicode(prompt);
        if (text.isEmpty())
            return {false, {}, QStringLiteral("提示词为空")};
        const Json config = get_image_model_config(model);
        const Json& ratios_offered = json_array(config, "aspect_ratios");
        if (std::find(ratios_offered.begin(), ratios_offered.end(), Json(ss(aspect_ratio))) == ratios_offered.end())
            return {false, {}, QStringLiteral("不支持的长宽比: %1").arg(aspect_ratio)};

        const auto refs = media_common::split_refs(file_urls.value_or(QStringList()));
        // Local files and links count together against the limit, so a mixture cannot get past it.
        const int count = refs.local.size() + refs.urls.size();
        if (count > MAX_REFERENCE_FILES)
            return {false,
                    {},
                    QStringLiteral("参考图数量超限：当前 %1 张，API 最多支持 %2 张。请减少参考图数量后重试。")
                        .arg(count)
                        .arg(MAX_REFERENCE_FILES)};

        job.fields = Json{{"prompt", ss(text)}, {"model", ss(model)}, {"aspect_ratio", ss(aspect_ratio)}};
        // An option the model does not support is left out and the job still goes ahead:
        // grok-image with "2K" is sent without a resolution. An unsupported ratio, in contrast, is
        // refused above.
        if (resolution && !resolution->isEmpty() && json_bool(config, "supports_resolution"))
            job.fields["resolution"] = ss(*resolution);
        if (mode && !mode->isEmpty() && json_bool(config, "supports_mode"))
            job.fields["mode"] = ss(*mode);

        std::vector<HttpPart> parts;
        Json part_names = Json::array();
        Json sent_paths = Json::array();
        try {
            for (const QString& path : refs.local) {
                HttpPart part = media_common::picture_part(path, QStringLiteral("image"), *logger());
                // The name has to be taken before the part is moved into the list below.
                part_names.push_back(ss(part.file_name.value_or(QString())));
                sent_paths.push_back(ss(path));
                parts.push_back(std::move(part));
            }
        } catch (const std::exception& e) {
            // A reference that cannot be read: nothing has been sent.
            return {false, {}, media_common::job_failure(job, e, *logger(), false)};
        }
        Json url_refs = Json::array();
        // Links travel as text under the same field name "image" as the uploaded files. The null
        // keeps part_names in step with parts: one file followed by one link gives ["a.jpg",
        // null].
        for (const QString& url : refs.urls) {
            parts.push_back(HttpPart::text(QStringLiteral("image"), url));
            part_names.push_back(nullptr);
            url_refs.push_back(ss(url));
        }

        // This is the record for the journal, not what is sent. It holds the resolution as the
        // caller gave it, even when the field was left out above.
        job.params = Json{{"prompt", ss(text)},
                          {"model", ss(model)},
                          {"aspect_ratio", ss(aspect_ratio)},
                          {"resolution", text_or_null(resolution)},
                          {"local_files", part_names},
                          {"local_file_paths", sent_paths},
                          {"url_refs", url_refs}};
        const Json reply = media_common::send_job(job, std::move(parts), REQUEST_TIMEOUT, *logger());
        // A text model can answer the request successfully with a chat completion. That reply
        // holds no picture job to poll, so it is journalled and returned as a failure.
        if (reply.value("object", Json()) == "chat.completion") {
            const QString message = QStringLiteral("模型 %1 返回的是文本补全结果，不支持图片生成").arg(model);
            logger()->error("[图片生成] {}", message);
            media_common::journal_job(job, job.params, API_STATUS_FAILED, message);
            return {false, {}, message};
        }
        media_common::journal_job(job, Json{{"uuid", reply.value("uuid", Json())}}, API_STATUS_OK);
        return {true, reply, {}};
    } catch (const std::exception& e) {
        // Of the failures in this function, only this one fills the fourth field, taken from the
        // exception, so a caller can tell a submission whose outcome is unknown from a plain
        // refusal.
        return {false, {}, media_common::job_failure(job, e, *logger()), media_common::submission_unconfirmed(e)};
    }
}

// Asks once for the state of a job and returns at once, finished or not; poll_generation_result is
// the variant that waits.
JobReply query_history(const QString& conversion_uuid, const std::optional<QString>& model,
                       const std::optional<Json>& params)
{
    try {
        logger()->info("[query_history] UUID: {}, model={}", conversion_uuid, model.value_or(QStringLiteral("None")));
        media_common::JobQuery q;
        q.fn = QStringLiteral("query_history");
        q.api_name = QStringLiteral("图片历史查询");
        q.label = history_label(conversion_uuid);
        q.params = Json{{"conversion_uuid", ss(conversion_uuid)}, {"model", text_or_null(model)}};
        q.id_key = "conversion_uuid";
        q.id = conversion_uuid;
        // The lambda holds references to this function's arguments, so it must be run before the
        // function returns and not be stored for later.
        q.call = [&] { return history_call(conversion_uuid, model, params); };
        q.gateway_failure = [](const QString& e) { return QStringLiteral("查询任务失败: %1").arg(e); };
        return media_common::run_job_query(q, *logger());
    } catch (const std::exception& e) {
        return {false, {}, QStringLiteral("查询任务失败: %1").arg(error_text(e))};
    }
}

// Asks for the job's history entry until its status is 2 or 3, at most MAX_POLL_COUNT times, and
// blocks the caller for POLL_INTERVAL seconds after each unfinished answer. With a count of 3 and
// an interval of 5, it would ask at about 0, 5 and 10 seconds and give up at about 15, plus the
// time of the requests.
JobReply poll_generation_result(const QString& uuid, const std::optional<QString>& model,
                                const std::optional<Json>& params)
{
    if (uuid.isEmpty())
        return {false, {}, QStringLiteral("缺少任务 UUID")};
    const QString api_name = QStringLiteral("图片生成轮询");
    const QString label = history_label(uuid);
    try {
        logger()->info("[poll_generation_result] Start polling UUID: {}, model={}", uuid,
                       model.value_or(QStringLiteral("None")));
        // The polling is logged as pending once, not per round, and each way out below writes a
        // closing entry under the same name and label.
        log_api_call(api_name, label, Json{{"uuid", ss(uuid)}, {"model", text_or_null(model)}}, API_STATUS_PENDING);
        for (int n = 0; n < MAX_POLL_COUNT; ++n) {
            Json reply;
            // One gateway error ends the polling; the query is not tried again. Other exceptions
            // go to the outer handler, which also logs a failure.
            try {
                reply = history_call(uuid, model, params);
            } catch (const MintwayError& e) {
                logger()->error("[poll_generation_result] Mintway error: {}", e.text());
                log_api_call(api_name, label, Json{{"uuid", ss(uuid)}}, API_STATUS_FAILED, e.text());
                return {false, {}, QStringLiteral("轮询任务失败: %1").arg(e.text())};
            }
            const Json status = status_of(reply);
            logger()->info("[poll_generation_result] Status: {}, Response: {}", status_text(reply),
                           json_for_log(reply));
            const Json state{{"uuid", ss(uuid)}, {"status", status}};
            // Only numbers count in a history reply: 2 is success and 3 is failure. Any other
            // value, or no status at all, means another round.
            if (json_is_number(status, 2)) {
                log_api_call(api_name, label, state, API_STATUS_OK);
                return {true, reply, {}};
            }
            if (json_is_number(status, 3)) {
                // The most specific text wins: error_message, then status_desc, then a fixed
                // message, so a failure never comes back without a reason.
                QString error = json_str(reply, "error_message");
                if (error.isEmpty())
                    error = json_str(reply, "status_desc");
                if (error.isEmpty())
                    error = QStringLiteral("生成失败");
                logger()->error("[poll_generation_result] Generation failed: {}", error);
                log_api_call(api_name, label, state, API_STATUS_FAILED, error);
                return {false, {}, error};
            }
            sleep_for(std::chrono::seconds(POLL_INTERVAL));
        }
        logger()->warn("[poll_generation_result] Max polling count reached");
        log_api_call(api_name, label, Json{{"uuid", ss(uuid)}}, API_STATUS_FAILED, QStringLiteral("达到最大轮询次数"));
        // Giving up here does not cancel the job, which may still finish; the message therefore
        // points the user to the history.
        return {false, {}, QStringLiteral("生成超时，请稍后通过历史记录查看结果")};
    } catch (const std::exception& e) {
        logger()->error("[poll_generation_result] Polling failed: {}", error_text(e));
        log_api_call(api_name, label, Json{{"uuid", ss(uuid)}}, API_STATUS_FAILED,
                     QStringLiteral("轮询失败: %1").arg(error_text(e)));
        return {false, {}, QStringLiteral("轮询任务失败: %1").arg(error_text(e))};
    }
}

// Asks once about a job by its task id. Trimming serves only the test for a blank id; the id is
// passed on as it was given.
JobReply query_image_task(const QString& task_id)
{
    if (task_id.trimmed().isEmpty())
        return {false, {}, QStringLiteral("缺少任务 task_id")};
    try {
        logger()->info("[query_image_task] task_id={}", task_id);
        media_common::JobQuery q;
        q.fn = QStringLiteral("query_image_task");
        q.api_name = QStringLiteral("图片任务查询");
        q.label = QStringLiteral("mintway-cap/tasks/%1").arg(task_id);
        q.params = Json{{"task_id", ss(task_id)}};
        q.id = task_id;
        q.call = [&] { return mintway_api::query_cap_task(task_id, media_common::timeout_options(REQUEST_TIMEOUT)); };
        // The gateway's error text is passed on without a prefix, unlike in query_history, and
        // poll_image_task hands it to its own caller unchanged.
        q.gateway_failure = [](const QString& e) { return e; };
        return media_common::run_job_query(q, *logger());
    } catch (const std::exception& e) {
        return {false, {}, QStringLiteral("查询任务失败: %1").arg(error_text(e))};
    }
}

// Task replies may give the status as a word, a digit string or a number, so "completed", "2" and
// 2 all mean Done. The match is exact, and whatever is not recognised, a missing status included,
// counts as Running; a poller must therefore limit its rounds itself.
CapTaskState cap_task_state(const Json& reply)
{
    const Json status = status_of(reply);
    if (status == "completed" || status == "2" || json_is_number(status, 2))
        return CapTaskState::Done;
    if (status == "failed" || status == "3" || json_is_number(status, 3))
        return CapTaskState::Failed;
    return CapTaskState::Running;
}

// The counterpart of poll_generation_result for task ids, with the same limit and interval. Each
// round goes through query_image_task, and the first query that fails ends the polling with that
// query's own message.
JobReply poll_image_task(const QString& task_id)
{
    if (task_id.trimmed().isEmpty())
        return {false, {}, QStringLiteral("缺少任务 task_id")};
    try {
        logger()->info("[poll_image_task] Start polling task_id: {}", task_id);
        for (int n = 0; n < MAX_POLL_COUNT; ++n) {
            JobReply r = query_image_task(task_id);
            if (!r.ok)
                return r;
            const CapTaskState state = cap_task_state(r.reply);
            logger()->info("[poll_image_task] Status: {}, Response: {}", status_text(r.reply), json_for_log(r.reply));
            if (state == CapTaskState::Done) {
                // Rewrites "completed" or "2" to the number 2, so that callers can test a finished
                // task just as they test a finished history reply.
                r.reply["status"] = 2;
                return r;
            }
            if (state == CapTaskState::Failed) {
                r.reply["status"] = 3;
                QString error = json_str(r.reply, "error");
                if (error.isEmpty())
                    error = json_str(r.reply, "error_message");
                if (error.isEmpty())
                    error = QStringLiteral("生成失败");
                logger()->error("[poll_image_task] Generation failed: {}", error);
                return {false, {}, error};
            }
            sleep_for(std::chrono::seconds(POLL_INTERVAL));
        }
        logger()->warn("[poll_image_task] Max polling count reached");
        return {false, {}, QStringLiteral("生成超时，请稍后通过任务管理器查看结果")};
    } catch (const std::exception& e) {
        return {false, {}, QStringLiteral("查询任务失败: %1").arg(error_text(e))};
    }
}

// Looks for the picture's address in the reply shapes in a fixed order: a field at the top, then
// the first entry of result_urls, then the first object in generated_image. With {"result_urls":
// ["a", "b"]} the answer is "a". No address gives nullopt.
std::optional<QString> extract_image_url(const Json& result)
{
    if (!result.is_object())
        return std::nullopt;
    const auto first_set = [](const Json& map, std::initializer_list<const char*> keys) -> std::optional<QString> {
        const QString found = media_common::first_text(map, keys);
        return found.isEmpty() ? std::nullopt : std::optional<QString>(found);
    };
    if (auto url = first_set(result, {"generate_result", "image_url"}))
        return url;
    const Json& urls = json_array(result, "result_urls");
    // A non-empty result_urls settles the matter: if its first entry is null, the answer is
    // nullopt and generated_image is not looked at.
    if (!urls.empty())
        return urls.front().is_null() ? std::nullopt : std::optional<QString>(value_str(urls.front()));
    const Json& images = json_array(result, "generated_image");
    if (!images.empty() && images.front().is_object())
        return first_set(images.front(), {"image_url", "file_download_url", "image_uri"});
    return std::nullopt;
}

std::pair<bool, QString> download_image(const QString& url, const QString& save_path, double timeout, int max_retries)
{
    try {
        media_common::DownloadSpec desc;
        desc.fn = QStringLiteral("download_image");
        desc.api_name = QStringLiteral("图片下载");
        desc.noun = QStringLiteral("图片");
        desc.url = url;
        desc.given_path = save_path;
        // The target name gets a JPEG extension because as_jpeg re-encodes the picture:
        // "out/cat.png" is saved as "out/cat.jpg". The path the caller asked for is passed along
        // separately.
        desc.save_path = force_jpeg_name(save_path);
        desc.timeout = timeout;
        desc.max_retries = max_retries;
        desc.max_bytes = media_common::MAX_IMAGE_BYTES;
        desc.accept = as_jpeg;
        return media_common::download_with_retries(desc, *logger());
    } catch (const std::exception& e) {
        return {false, QStringLiteral("下载图片失败: %1").arg(error_text(e))};
    }
}

// Tells a caller which path download_image will aim for. Both use the same helper, so a change to
// the naming rule has to stay in there to keep them in agreement.
QString picture_download_path(const QString& save_path)
{
    return force_jpeg_name(save_path);
}

// Submits with a fallback for the model: a missing or empty one is replaced by the
// image_generation_model setting, with MODEL_BANANA2 as the default. The pair holds the job id on
// success and the error message on failure, so the flag must be checked before the text is used as
// an id.
std::pair<bool, QString> submit_image_generation(const QString& prompt, const std::optional<QString>& model,
                                                 const QString& aspect_ratio, const std::optional<QString>& resolution,
                                                 const std::optional<QStringList>& file_urls,
                                                 const std::optional<QString>& mode, std::optional<int> num_result)
{
    QString chosen = model.value_or(QString());
    if (chosen.isEmpty())
        chosen = json_str(load_settings(), "image_generation_model", MODEL_BANANA2);
    const JobReply r = generate_image(prompt, chosen, aspect_ratio, resolution, file_urls, mode, num_result);
    if (!r.ok)
        return {false, r.message};
    // The id may come under any of three names, and the first one with text is taken. Without an
    // id the job could not be followed, so an accepted submission that lacks one is still reported
    // as a failure.
    const QString id = media_common::first_text(r.reply, {"conversion_uuid", "uuid", "task_id"});
    if (id.isEmpty())
        return {false, QStringLiteral("API 未返回任务 UUID")};
    return {true, id};
}

}  // namespace cq::image_generation_api
