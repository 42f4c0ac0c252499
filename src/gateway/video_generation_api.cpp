/*
 * Carries a video job from the dialog's choices to a saved file, with each stage callable on its
 * own. A constant capability table drives the first half: submission resolves the model to a table
 * row, bends ratio, resolution and duration to that row, splits references into URLs and local
 * files, and sends one request that yields a job id. That id feeds the status query, whose reply
 * the URL extraction reads, and the URL goes to the download. No job state is kept here between
 * calls, so the caller must hold on to the id. Transport, journalling and retries are delegated to
 * media_common, and exceptions become message texts at each job operation's edge.
 */
#include "gateway/video_generation_api.h"

#include "data/generation_settings.h"
#include "data/json_text.h"
#include "gateway/api_call_logger.h"
#include "gateway/mintway_api.h"
#include "gateway/model_cache.h"

#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cmath>

namespace cq::video_generation_api {

using media_common::json_for_log;
using mintway_api::MintwayError;

namespace {

// Looked up on each use, so a test that resets the loggers gets the new one.
std::shared_ptr<spdlog::logger> logger()
{
    return media_common::media_logger("mintway_video_api");
}

// Callers recognise this state by the text itself, so rewording it changes how a job is handled;
// the part "暂不可用" is promised in the header.
const QString UNAVAILABLE = QStringLiteral("Mintway 视频状态查询接口暂不可用，请稍后通过任务管理器手动刷新");

// Both defaults must also appear in their lists, because offered_or_default returns the default
// without checking it. The durations run over each whole second from 5 to 15, and clamp_duration
// takes its bounds from them.
Json minimax_row(const char* label)
{
    Json durations = Json::array();
    for (int s = 5; s <= 15; ++s)
        durations.push_back(s);
    return Json{{"label", label},
                {"aspect_ratios", {"9:16", "16:9", "1:1", "3:4", "4:3", "21:9"}},
                {"default_aspect_ratio", "9:16"},
                {"resolutions", {"480P", "768P", "2K"}},
                {"default_resolution", "768P"},
                {"durations", durations},
                {"default_duration", 5},
                {"max_ref_images", 9},
                {"max_ref_videos", 2},
                {"max_ref_audios", 2}};
}

// The table id equal to the model, else the first equal ignoring letter case,
// else the trimmed text itself.
QString normalize_model(const QString& model)
{
    // The exact lookup comes first, so an id spelled as in the table never depends on the scan. "
    // minimax-h3 " becomes "MiniMax-H3"; an unknown id comes back trimmed, which lets the caller
    // name it in its refusal.
    const QString text = trim_unicode(model);
    const Json& table = PIXWELL_VIDEO_MODELS();
    if (table.contains(ss(text)))
        return text;
    for (auto it = table.begin(); it != table.end(); ++it)
        if (qs(it.key()).compare(text, Qt::CaseInsensitive) == 0)
            return qs(it.key());
    return text;
}

// The value when the row offers it exactly, else the row's default.
QString offered_or_default(const Json& row, const char* list, const char* fallback, const QString& value)
{
    // The comparison respects letter case and spaces: with the present rows "2K" is kept, while
    // "2k" or "1080P" silently becomes "768P".
    const Json& offered = json_array(row, list);
    if (std::find(offered.begin(), offered.end(), Json(ss(value))) != offered.end())
        return value;
    return json_str(row, fallback);
}

// Whole seconds within the row's range: fractions cut toward zero, texts must
// spell a whole number, anything else takes the default.
long long clamp_duration(const Json& row, const Json& duration)
{
    // Stays empty for anything that gives no whole number, so one fallback below serves all those
    // cases. With the present rows 20 gives 15, 3 gives 5, 7.9 gives 7 and the text "abc" gives
    // the default 5.
    std::optional<long long> whole;
    if (duration.is_number_integer()) {
        whole = duration.get<long long>();
    } else if (duration.is_number_float()) {
        const double d = duration.get<double>();
        // Casting a double outside the range of long long is undefined, so the value is bounded to
        // ±1e15 first. NaN and infinities are skipped and end at the default.
        if (std::isfinite(d))
            whole = static_cast<long long>(std::trunc(std::clamp(d, -1e15, 1e15)));
    } else if (duration.is_string()) {
        whole = parse_int_strict(qs(duration.get<std::string>()));
    }
    const long long value = whole.value_or(json_int(row, "default_duration", 5));
    const Json& durations = json_array(row, "durations");
    if (durations.empty())
        return value;
    // Starting both bounds at the value means a list without numbers leaves it unchanged; the
    // first number found replaces both bounds.
    long long lo = value;
    long long hi = value;
    bool first = true;
    for (const Json& d : durations) {
        if (!d.is_number())
            continue;
        const long long v = d.get<long long>();
        lo = first ? v : std::min(lo, v);
        hi = first ? v : std::max(hi, v);
        first = false;
    }
    // Only the lowest and highest entries count, so a row listing just 5 and 10 would let 7
    // through.
    return std::clamp(value, lo, hi);
}

QString table_ids()
{
    QStringList ids;
    const Json& table = PIXWELL_VIDEO_MODELS();
    for (auto it = table.begin(); it != table.end(); ++it)
        ids << qs(it.key());
    return ids.join(QStringLiteral(", "));
}

// Judges a download by size and content type alone; the file's bytes are not inspected. The size
// check comes first, so an empty body is reported as empty whatever its type.
media_common::DownloadBody as_video(const QString&, qint64 size, const QString& content_type)
{
    if (size <= 0)
        return {std::nullopt, QStringLiteral("返回内容为空")};
    if (media_common::is_text_content_type(content_type))
        return {std::nullopt, QStringLiteral("返回内容不是视频 (Content-Type: %1)").arg(content_type)};
    return {};
}

}  // namespace

// Built once on first use; initialising a local static is thread-safe, and the returned reference
// stays valid, so callers may keep references to its rows while they work.
const Json& PIXWELL_VIDEO_MODELS()
{
    static const Json rows = [] {
        Json t = Json::object();
        t["MiniMax-H3"] = minimax_row("MiniMax H3");
        t["MiniMax-H3-Max"] = minimax_row("MiniMax H3 Max");
        return t;
    }();
    return rows;
}

// Cached ids keep their cache order and are trimmed before the duplicate check, which respects
// letter case. An id without a table row serves as its own label; being listed does not make it
// submittable, which is_supported_video_model decides.
std::vector<ModelOption> get_video_models()
{
    std::vector<ModelOption> out;
    const Json& table = PIXWELL_VIDEO_MODELS();
    try {
        QSet<QString> listed;
        for (const QString& raw : model_cache::get_models(QStringLiteral("video"))) {
            const QString id = trim_unicode(raw);
            if (id.isEmpty() || listed.contains(id))
                continue;
            listed.insert(id);
            const auto it = table.find(ss(id));
            out.push_back({it != table.end() ? json_str(*it, "label", id) : id, id});
        }
    } catch (...) {
        // Drops a half-filled list, so a cache failure leads to the table's models alone and not
        // to a mixture.
        out.clear();
    }
    if (out.empty())
        for (auto it = table.begin(); it != table.end(); ++it)
            out.push_back({json_str(it.value(), "label"), qs(it.key())});
    return out;
}

bool is_supported_video_model(const QString& model)
{
    return PIXWELL_VIDEO_MODELS().contains(ss(normalize_model(model)));
}

// Unlike the submission, this lookup does not normalise: the id must match the table or the cache
// exactly. The result is a copy, so relabelling it leaves the shared table untouched.
std::optional<Json> get_video_model_config(const QString& model)
{
    const Json& table = PIXWELL_VIDEO_MODELS();
    const auto it = table.find(ss(model));
    if (it != table.end())
        return *it;
    try {
        if (model_cache::get_models(QStringLiteral("video")).contains(model)) {
            // Indexing a const table needs an existing key, so MODEL_MINIMAX_H3 must remain one of
            // its ids.
            Json row = table[ss(MODEL_MINIMAX_H3)];
            row["label"] = ss(model);
            return row;
        }
    } catch (...) {
    }
    return std::nullopt;
}

// Runs in a fixed order: validate, fit to the row, read local files, send, then look for the id.
// The refusals for an empty prompt or an unknown model return before anything is read or sent, and
// write no journal entry here.
SubmitReply submit_video_generation(const QString& prompt, const std::optional<QString>& model,
                                    const QString& aspect_ratio, const QString& resolution, const Json& duration,
                                    const QStringList& file_urls, const QStringList& ref_videos,
                                    const QStringList& ref_audios, const QString& mode, const QString& mode_image,
                                    const QString& request_id)
{
    Q_UNUSED(mode);  // no model of the table has generation modes
    Q_UNUSED(mode_image);
    // Declared and named outside the try, because the catch at the end passes it to job_failure.
    media_common::JobSubmission job;
    job.request_id = request_id;
    job.tag = QStringLiteral("视频生成");
    job.api_name = QStringLiteral("视频生成");
    job.cap = QStringLiteral("video");
    job.path = QStringLiteral("v2/video_generation");
    job.failure = QStringLiteral("视频生成请求异常");
    try {
        const QString text = trim_unicode(prompt);
        if (text.isEmpty())
            return {false, {}, QStringLiteral("提示词为空，无法生成视频")};
        // The setting is read only when the model is absent. A present but empty text is not
        // replaced by it and ends in the unsupported-model refusal.
        const QString chosen = model ? *model : json_str(load_settings(), "video_generation_model", MODEL_MINIMAX_H3);
        const QString model_id = normalize_model(chosen);
        const Json& table = PIXWELL_VIDEO_MODELS();
        if (!table.contains(ss(model_id)))
            return {false, {}, QStringLiteral("不支持的视频模型: %1（当前仅支持 %2）").arg(model_id, table_ids())};
        // The check above must come first, since indexing a const table does not add a missing
        // key.
        const Json& row = table[ss(model_id)];

        const QString ratio = offered_or_default(row, "aspect_ratios", "default_aspect_ratio", aspect_ratio);
        const QString res = offered_or_default(row, "resolutions", "default_resolution", resolution);
        const long long seconds = clamp_duration(row, duration);
        const Json content = Json::array({Json{{"type", "text"}, {"text", ss(text)}, {"role", ""}}});

        // Each kind has its own limit from the row, at present 9 images, 2 videos and 2 audios, so
        // surplus pictures never use up places for videos.
        const auto images =
            media_common::limit_refs(media_common::split_refs(file_urls), json_int(row, "max_ref_images"));
        const auto videos =
            media_common::limit_refs(media_common::split_refs(ref_videos), json_int(row, "max_ref_videos"));
        const auto audios =
            media_common::limit_refs(media_common::split_refs(ref_audios), json_int(row, "max_ref_audios"));

        // Duration and content travel as text: 5 seconds is sent as "5", and the content array is
        // serialised into a string. The prompt therefore appears twice, plain and inside content.
        job.fields = Json{{"model", ss(model_id)},
                          {"prompt", ss(text)},
                          {"ratio", ss(ratio)},
                          {"resolution", ss(res)},
                          {"duration", std::to_string(seconds)},
                          {"content", content.dump()}};
        // URL references become form fields, present only when there are some; local files of the
        // same kind follow as parts further down.
        if (!images.urls.isEmpty())
            job.fields["image"] = json_text_array(images.urls);
        if (!videos.urls.isEmpty())
            job.fields["video"] = json_text_array(videos.urls);
        if (!audios.urls.isEmpty())
            job.fields["audio"] = json_text_array(audios.urls);

        std::vector<HttpPart> parts;
        Json part_names = Json::array();
        // This inner try keeps read failures away from the outer catch, which would ask whether
        // the gateway might have taken the job.
        try {
            for (const QString& path : images.local)
                parts.push_back(media_common::picture_part(path, QStringLiteral("image"), *logger()));
            for (const QString& path : videos.local)
                parts.push_back(media_common::file_part(QStringLiteral("video"), path));
            for (const QString& path : audios.local)
                parts.push_back(media_common::file_part(QStringLiteral("audio"), path));
        } catch (const std::exception& e) {
            // A reference that cannot be read: nothing has been sent.
            return {false, {}, media_common::job_failure(job, e, *logger(), false)};
        }
        // The names must be collected before the parts are moved into send_job.
        for (const HttpPart& p : parts)
            part_names.push_back(ss(p.file_name.value_or(QString())));

        // The logged parameters keep duration as a number and list local files by name, leaving
        // out their contents.
        job.params = Json{{"prompt", ss(text)},
                          {"model", ss(model_id)},
                          {"ratio", ss(ratio)},
                          {"resolution", ss(res)},
                          {"duration", seconds},
                          {"local_files", part_names},
                          {"url_refs", json_text_array(images.urls)}};
        const Json reply = media_common::send_job(job, std::move(parts), VIDEO_SUBMIT_TIMEOUT, *logger());
        // The job id is accepted under any of these three keys; a reply with none of them is
        // treated as a failure even though the request itself went through.
        const QString id = media_common::first_text(reply, {"task_id", "conversion_uuid", "uuid"});
        if (id.isEmpty()) {
            logger()->error("[视频生成] API 响应中未找到 task_id: {}", json_for_log(reply));
            media_common::journal_job(job, job.params, API_STATUS_FAILED, QStringLiteral("API 未返回任务 ID"));
            // An answer without a job: the gateway may have taken it all the same.
            return {false, {}, QStringLiteral("API 未返回任务 ID"), true};
        }
        media_common::journal_job(job, Json{{"task_id", ss(id)}}, API_STATUS_OK);
        return {true, id, {}};
    } catch (const std::exception& e) {
        // Whether the job may still exist at the gateway is derived from the exception, so a
        // caller can tell a clear refusal from an uncertain outcome before submitting again.
        return {false, {}, media_common::job_failure(job, e, *logger()), media_common::submission_unconfirmed(e)};
    }
}

// Performs one query and does not poll; repeating it is up to the caller. An empty id is refused
// before any request is made.
JobReply query_video_status(const QString& task_id, const std::optional<QString>& model)
{
    if (task_id.isEmpty())
        return {false, {}, QStringLiteral("缺少任务 ID")};
    try {
        logger()->info("[query_video_status] Task ID: {}, model={}", task_id, model.value_or(QStringLiteral("None")));
        media_common::JobQuery q;
        q.fn = QStringLiteral("query_video_status");
        q.api_name = QStringLiteral("视频状态查询");
        q.label = QStringLiteral("mintway-cap/video/v2/query/video_generation/%1").arg(task_id);
        q.params = Json{{"task_id", ss(task_id)}};
        q.id = task_id;
        // Captures task_id and model by reference, so the query must finish within this call. The
        // id passes through path_segment before it enters the request path, while the label above
        // uses it as given.
        q.call = [&] {
            return mintway_api::gateway_cap_query(QStringLiteral("video"),
                                                  QStringLiteral("v2/query/video_generation/") +
                                                      mintway_api::path_segment(task_id, QStringLiteral("task_id")),
                                                  model.value_or(QString()), std::nullopt, false,
                                                  media_common::timeout_options(REQUEST_TIMEOUT));
        };
        // The task worker parks a job on this text instead of failing it.
        q.gateway_failure = [](const QString& e) { return e.contains(QLatin1String("HTTP 404")) ? UNAVAILABLE : e; };
        return media_common::run_job_query(q, *logger());
    } catch (const std::exception& e) {
        return {false, {}, QStringLiteral("查询任务失败: %1").arg(error_text(e))};
    }
}

// Links at the top level win over those in result lists. The video list is preferred, and the
// image list is consulted when it is missing or empty: {"generated_image": [{"file_url": "u"}]}
// gives "u". Only the first item is read, and it must be an object.
std::optional<QString> extract_video_url(const Json& result)
{
    if (!result.is_object())
        return std::nullopt;
    const QString top = media_common::first_text(result, {"video_url", "file_url", "url"});
    if (!top.isEmpty())
        return top;
    const Json* items = json_find(result, "generated_video");
    if (!items || !json_truthy(*items))
        items = json_find(result, "generated_image");
    if (!items || !items->is_array() || items->empty() || !items->front().is_object())
        return std::nullopt;
    const QString url =
        media_common::first_text(items->front(), {"video_url", "image_url", "file_download_url", "file_url"});
    return url.isEmpty() ? std::nullopt : std::optional<QString>(url);
}

// Supplies the video-specific limits, wording and acceptance check to the shared downloader, which
// does the transfer and the retries. An exception becomes a (false, message) pair here.
std::pair<bool, QString> download_video(const QString& url, const QString& save_path, double timeout, int max_retries)
{
    try {
        media_common::DownloadSpec desc;
        desc.fn = QStringLiteral("download_video");
        desc.api_name = QStringLiteral("视频下载");
        desc.noun = QStringLiteral("视频");
        desc.url = url;
        desc.given_path = save_path;
        desc.save_path = save_path;
        desc.timeout = timeout;
        desc.max_retries = max_retries;
        desc.max_bytes = media_common::MAX_VIDEO_BYTES;
        desc.accept = as_video;
        return media_common::download_with_retries(desc, *logger());
    } catch (const std::exception& e) {
        return {false, QStringLiteral("下载视频失败: %1").arg(error_text(e))};
    }
}

}  // namespace cq::video_generation_api
