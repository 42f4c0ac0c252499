/*
 * Sends chat requests to an OpenAI-compatible route and builds the texts around them.
 * chat_completion settles the provider row, key, base address and pictures, then hands over to
 * _chat_openai_compatible, which encodes the pictures, posts the request, retries where that is
 * allowed and pulls the reply text out of the JSON. A ChatCall accompanies each exchange and
 * writes its journal entries from a copy of the body without picture data. The calls share one
 * abort switch; the lookup tables are built on first use and then only read. The prompt builder at
 * the end does no network work.
 */
#include "gateway/llm_api.h"

#include "build_config.h"
#include "data/app_paths.h"
#include "data/json_text.h"
#include "data/secret_mask.h"
#include "gateway/api_call_logger.h"
#include "gateway/http_client.h"
#include "gateway/image_codec.h"
#include "gateway/mintway_api.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <chrono>

namespace cq::llm_api {
namespace {

const char* const TIMEOUT_TEXT = "请求超时：请检查 Mintway 网关地址是否可达，必要时在设置中调整「使用系统代理」";
const char* const OMITTED_PICTURE = "[base64图片已省略]";

// Judges the name alone, ignoring case: "Photo.JPG" passes through ".jpg", whatever the file
// holds. Whether it decodes is found out later, in reencoded.
bool has_image_ext(const QString& path)
{
    const QString lower = path.toLower();
    return std::any_of(IMAGE_EXTS().begin(), IMAGE_EXTS().end(),
                       [&](const QString& ext) { return lower.endsWith(ext); });
}

QString strip_trailing_slashes(QString s)
{
    // Removes a whole run of slashes, so "base//" becomes "base" and a text of slashes alone
    // becomes empty.
    while (s.endsWith(QLatin1Char('/')))
        s.chop(1);
    return s;
}

// The re-encoded picture, or nothing when the file does not decode.
std::optional<QByteArray> reencoded(const QString& path, int max_side, int quality, int max_size_kb)
{
    try {
        QImageReader reader(path);
        // The format is taken from the file's content, so a PNG saved under a ".jpg" name still
        // decodes.
        reader.setDecideFormatFromContent(true);
        reader.setAutoTransform(false);
        const QImage decoded = reader.read();
        if (decoded.isNull())
            return std::nullopt;
        // Scaling happens once, before the first encoding; the loop below lowers the quality alone
        // and starts each time from these same pixels, so JPEG losses do not pile up.
        const QImage rgb = image_codec::shrink_to_fit(image_codec::to_rgb(decoded), max_side);
        QByteArray data = image_codec::encode_jpeg(rgb, quality);
        // With the usual start of 85 the steps are 75, 65, 55, 45 and 35: at 45 the test still
        // holds, at 35 it ends the loop. The last result is returned even when it is still over
        // the limit. A limit of 2048 KB means 2,097,152 bytes.
        while (data.size() > static_cast<long long>(max_size_kb) * 1024 && quality > 40) {
            quality -= 10;
            data = image_codec::encode_jpeg(rgb, quality);
        }
        return data;
    } catch (const std::exception&) {
        // An exception counts like a picture that does not decode, so _encode_image_base64 falls
        // back to the raw file and the chat goes on.
        return std::nullopt;
    }
}

Json model_params(const QString& model)
{
    return Json{{"model", ss(model)}};
}

// One chat exchange with its journal entries.
class ChatCall {
public:
    // The body given here goes into every entry of the call, so it has to be the one already
    // passed through _log_safe_messages.
    ChatCall(const ProviderConfig& row, const QString& url, const QString& model, const Json& safe_body)
        : api_name_(row.name + QStringLiteral("对话")), url_(url), model_(model), safe_body_(safe_body)
    {}

    void log(const QString& status, const QString& message, const Json& params, bool with_duration) const
    {
        // An entry without a duration passes nullopt rather than 0, which would read as a measured
        // time.
        log_api_call(api_name_, url_, params, status, message,
                     with_duration ? std::optional<long long>(elapsed_ms()) : std::nullopt, safe_body_);
    }
    void failed(const QString& message, bool with_duration = false) const
    {
        log(API_STATUS_FAILED, message, model_params(model_), with_duration);
    }

    // Has to run before any entry with a duration. It is called once, ahead of the attempts, so
    // the time logged covers all of them and the pauses between them.
    void start() { started_ = now(); }
    long long elapsed_ms() const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now() - started_).count();
    }

private:
    QString api_name_;
    QString url_;
    QString model_;
    Json safe_body_;
    Clock::time_point started_{};
};

// Every chat call carries it; read by worker threads to the end of the process.
HttpAbortSwitch& chat_switch()
{
    // Allocated once and never deleted, so a worker thread still running while static objects are
    // destroyed can go on reading it.
    static auto* the_switch = new HttpAbortSwitch();
    return *the_switch;
}

void wait_before_retry(int attempt)
{
    // The pause doubles: 1000 ms after attempt 1, 2000 ms after attempt 2. With three attempts
    // there is no later pause, as the last one throws instead of waiting.
    if (!chat_switch().aborted())  // the next attempt would be turned away anyway
        sleep_for(std::chrono::milliseconds(1000LL << (attempt - 1)));
}

// Works in a fixed order: build the body, derive its loggable copy, fill the request, journal a
// pending entry, then send until a 200 arrives or an LlmError leaves the loop. Each exit, good or
// bad, writes its journal entry first. The caller has already filtered the pictures and checked
// that the key is not empty.
QString _chat_openai_compatible(const ProviderConfig& row, const QString& api_key, const QString& base,
                                const QString& model, const QString& system_prompt, const QString& user_prompt,
                                const QStringList& image_paths, const ChatOptions& o)
{
    // _chat_base_url leaves a row's own base untouched when the row does not ask for "/v1", so
    // slashes are removed here as well to keep the join from doubling one.
    const QString url = strip_trailing_slashes(base) + QStringLiteral("/chat/completions");
    // The key must not travel in clear text to another machine.
    if (const auto [ok, why] = mintway_api::check_base_url(base); !ok && is_http_url(QUrl(base)))
        throw LlmError(why);

    // The prompt text comes first and the pictures follow in the order given, which is the order
    // the prompt refers to them by. A picture that yields no encoding is left out and the rest are
    // still sent.
    Json content = Json::array({Json{{"type", "text"}, {"text", ss(user_prompt)}}});
    for (const QString& path : image_paths)
        if (const auto image = _encode_image_base64(path, o.image_max_side, 85, o.image_max_size_kb))
            content.push_back(
                Json{{"type", "image_url"},
                     {"image_url", {{"url", "data:" + ss(image->mime) + ";base64," + image->base64.toStdString()}}}});
    Json body = {{"model", ss(model)},
                 {"messages", Json::array({Json{{"role", "system"}, {"content", ss(system_prompt)}},
                                           Json{{"role", "user"}, {"content", std::move(content)}}})},
                 {"temperature", CHAT_TEMPERATURE}};
    // The copy is taken while the body still holds its messages; its picture parts are then
    // swapped for placeholders, so the Base64 data stays out of the journal while the prompts
    // remain readable.
    Json safe_body = body;
    safe_body["messages"] = _log_safe_messages(body["messages"]);

    HttpRequest req;
    req.method = "POST";
    req.url = QUrl(url);
    req.content_type = "application/json";
    remember_secret(api_key);  // masked in the journal and the logs should a reply echo it
    req.headers.emplace_back(row.auth_header.toUtf8(), (row.auth_prefix + api_key).toUtf8());
    // With the replace handler, bytes that are not valid UTF-8 become replacement characters; the
    // default handler would throw out of this function as something other than an LlmError.
    req.body = QByteArray::fromStdString(body.dump(-1, ' ', false, Json::error_handler_t::replace));
    // The option is in seconds and may carry a fraction: 120 becomes 120000 ms, 0.5 becomes 500
    // ms.
    req.timeout = std::chrono::milliseconds(static_cast<long long>(o.timeout * 1000.0));
    req.bypass_proxy = !o.use_proxy;
    req.abort_switch = &chat_switch();
    body = Json();  // the pictures are in the request now

    ChatCall call(row, url, model, safe_body);
    Json opening = model_params(model);
    opening["图片数"] = image_paths.size();
    // Written before the first attempt, so a call that is still waiting already shows in the
    // journal.
    call.log(API_STATUS_PENDING, QString(), opening, false);

    call.start();
    HttpResponse reply;
    // The loop has no end condition of its own: each pass breaks on success, throws, or continues,
    // and continuing is barred once `last` is true. With CHAT_ATTEMPTS at 3 that is attempt 3.
    for (int attempt = 1;; ++attempt) {
        const bool last = attempt >= CHAT_ATTEMPTS;
        try {
            reply = http_send(req);
        } catch (const HttpAbortedError& e) {
            // An abort is final on any attempt, since a retry would meet the same switch.
            call.failed(e.text());
            throw LlmError(e.text());
        } catch (const HttpTimeoutError& e) {
            // A chat the gateway may have taken is charged: it is not sent again.
            if (last || e.request_may_have_arrived()) {
                call.failed(QStringLiteral("请求超时"));
                throw LlmError(QString::fromUtf8(TIMEOUT_TEXT));
            }
            call.failed(QStringLiteral("请求超时，第%1次重试…").arg(attempt));
            wait_before_retry(attempt);
            continue;
        } catch (const HttpConnectionError& e) {
            // Same rule as for a time-out: another attempt follows only when the request cannot
            // have arrived and attempts remain.
            if (last || e.request_may_have_arrived()) {
                call.failed(QStringLiteral("网络连接失败: %1").arg(e.text()));
                throw LlmError(QStringLiteral("网络连接失败：%1").arg(e.text()));
            }
            call.failed(QStringLiteral("网络连接失败，第%1次重试…: %2").arg(QString::number(attempt), e.text()));
            wait_before_retry(attempt);
            continue;
        } catch (const HttpError& e) {
            // Whatever the handlers above did not take ends the call at once, even on the first
            // attempt.
            call.failed(QStringLiteral("请求发送失败: %1").arg(e.text()));
            throw LlmError(QStringLiteral("请求发送失败：%1").arg(e.text()));
        }
        // Only 200 counts as success; any other code, including another 2xx, is turned into an
        // error text below.
        if (reply.status == 200)
            break;
        const QString err = _format_http_error(reply.status, reply.body);
        // These four are the only codes worth another attempt here. A 401, 402 or 429 fails on the
        // first reply, because the loop would repeat the very same request within seconds.
        const bool transient = reply.status == 500 || reply.status == 502 || reply.status == 503 || reply.status == 504;
        if (transient && !last) {
            call.failed(QStringLiteral("%1，第%2次重试…").arg(err, QString::number(attempt)));
            wait_before_retry(attempt);
            continue;
        }
        call.failed(err, true);
        throw LlmError(err);
    }

    // Stays unset unless choices[0].message.content is a string. A blank string still sets it, so
    // an empty answer is returned as a success, while a missing or non-text one is reported as a
    // parse failure.
    std::optional<QString> text;
    try {
        const Json data = parse_json_text(reply.body.toStdString());
        const Json* choices = json_find(data, "choices");
        if (choices && choices->is_array() && !choices->empty()) {
            const Json* message = json_find((*choices)[0], "message");
            const Json* content_value = message ? json_find(*message, "content") : nullptr;
            if (content_value && content_value->is_string())
                text = trim_unicode(qs(content_value->get<std::string>()));
        }
    } catch (const JsonDecodeError&) {
        // Not JSON: reported below like any reply without text.
    }
    if (!text) {
        // The journal keeps the first 200 characters of the raw reply, the message for the user up
        // to 500.
        const QString body_text = QString::fromUtf8(reply.body);
        call.failed(QStringLiteral("解析响应失败: ") + cp_slice(body_text, 0, 200), true);
        throw LlmError(QStringLiteral("解析响应失败：") + cp_slice(body_text, 0, 500));
    }
    // The success entry records the length of the trimmed text, not the text. The model named in
    // the X-Switched-Model header is added when the gateway sends one, so an answer from another
    // model than the requested one can be recognised.
    Json params = model_params(model);
    params["返回长度"] = cp_len(*text);
    const QByteArray switched = reply.header("X-Switched-Model");
    if (!switched.isEmpty())
        params["实际模型"] = switched.toStdString();
    call.log(API_STATUS_OK, QString(), params, true);
    return *text;
}

// Gives the short explanation that _format_http_error puts in brackets after the code. A code
// outside the table, such as 418, gets the general failure text.
QString hint_for(int status)
{
    static const auto* hints = new std::map<int, const char*>{
        {400, "请求参数有误"},
        {401, "API Key 无效或已过期，请检查或重新生成"},
        {402, "积分不足，请充值后重试"},
        {403, "API Key 无权限访问该模型"},
        {404, "模型不存在或接口地址错误，请检查模型名称"},
        {429, "请求频率超限或额度不足，请稍后重试或检查账户配额"},
        {500, "服务端错误，请稍后重试"},
        {502, "网关错误，服务暂时不可用"},
        {503, "服务暂不可用，请稍后重试"},
        {504, "网关超时，请稍后重试"},
    };
    const auto it = hints->find(status);
    return QString::fromUtf8(it == hints->end() ? "请求失败" : it->second);
}

}  // namespace

void abort_chat_calls()
{
    chat_switch().abort_all();
}

void resume_chat_calls()
{
    chat_switch().reset();
}

const QStringList& IMAGE_EXTS()
{
    static const auto* exts = new QStringList{".png", ".jpg", ".jpeg", ".webp", ".bmp", ".gif"};
    return *exts;
}

const std::map<QString, ProviderConfig>& LLM_PROVIDERS()
{
    // Read by worker threads up to the end of the process: never destroyed.
    static const auto* table = [] {
        // The model list stays empty because the row is marked as having dynamic models. Both
        // addresses are derived from DEFAULT_BASE_URL, so changing that constant moves them
        // together.
        ProviderConfig row;
        row.name = QStringLiteral("Mintway");
        row.base_url = QString::fromUtf8(DEFAULT_BASE_URL) + QStringLiteral("/v1");
        row.auth_header = QStringLiteral("Authorization");
        row.auth_prefix = QStringLiteral("Bearer ");
        row.default_model = QStringLiteral("qwen/qwen3.8-max");
        row.supports_image = true;
        row.api_key_url = QString::fromUtf8(DEFAULT_BASE_URL) + QStringLiteral("/keys");
        row.settings_key = QStringLiteral("mintway_api_key");
        row.dynamic_models = true;
        row.v1_endpoint = true;
        return new std::map<QString, ProviderConfig>{{QStringLiteral("mintway"), row}};
    }();
    return *table;
}

QString _normalize_provider(const QString& provider)
{
    // " Mintway " becomes "mintway", and an unknown id also ends as "mintway". That row must
    // therefore stay in the table: get_provider_config looks the result up with at(), which throws
    // on a missing key.
    const QString id = provider.trimmed().toLower();
    return LLM_PROVIDERS().count(id) ? id : QStringLiteral("mintway");
}

const ProviderConfig& get_provider_config(const QString& provider)
{
    return LLM_PROVIDERS().at(_normalize_provider(provider));
}

bool provider_supports_image(const QString& provider)
{
    return get_provider_config(provider).supports_image;
}

bool llm_use_proxy(const Json& settings)
{
    const Json* v = json_find(settings, "llm_use_proxy");
    // A missing setting counts as yes.
    return !v || value_str(*v) != QLatin1String("0");
}

QString missing_key_text(const QString& provider_name)
{
    return QStringLiteral("未配置 %1 的 API Key，请在「账户 → 网关配置」中填写").arg(provider_name);
}

QString missing_key_tooltip()
{
    return QStringLiteral("请到「账户 → 网关配置」填写 API Key");
}

QString chat_completion(const QString& provider, const QString& api_key, const QString& model,
                        const QString& system_prompt, const QString& user_prompt, const ChatOptions& options)
{
    ProviderConfig row = get_provider_config(provider);
    // The key is checked before any picture is looked at, so a call without one fails without
    // touching files or the journal.
    if (api_key.isEmpty())
        throw LlmError(missing_key_text(row.name));
    const QString base = _chat_base_url(row, options.base_url);
    // A row without picture support sends the prompts alone and drops the pictures instead of
    // failing.
    const QStringList images = row.supports_image ? _filter_valid_images(options.image_paths) : QStringList();
    return _chat_openai_compatible(row, api_key, base, model, system_prompt, user_prompt, images, options);
}

QString _chat_base_url(const ProviderConfig& row, const QString& base_url)
{
    QString base = row.base_url;
    // A base of blanks alone counts as not given. " host/api// " becomes "host/api" here and
    // "host/api/v1" below, while "host/v1/" ends as "host/v1" without a second suffix.
    if (!base_url.trimmed().isEmpty())
        base = strip_trailing_slashes(base_url.trimmed());
    if (row.v1_endpoint) {
        base = strip_trailing_slashes(base);
        if (!base.endsWith(QLatin1String("/v1")))
            base += QStringLiteral("/v1");
    }
    return base;
}

QStringList _filter_valid_images(const QStringList& image_paths)
{
    QStringList out;
    for (const QString& path : image_paths)
        if (!path.isEmpty() && QFileInfo(path).isFile() && has_image_ext(path))
            out << path;
    return out;
}

std::optional<EncodedImage> _encode_image_base64(const QString& path, int max_side, int quality, int max_size_kb)
{
    // Repeats the tests of _filter_valid_images because the function can be called on its own, and
    // a file may vanish between filtering and encoding.
    if (path.isEmpty() || !QFileInfo(path).isFile() || !has_image_ext(path))
        return std::nullopt;
    if (const auto jpeg = reencoded(path, max_side, quality, max_size_kb))
        return EncodedImage{jpeg->toBase64(), QStringLiteral("image/jpeg")};
    // Reached when the picture could not be decoded or encoded. The bytes then go out unchanged,
    // so neither the side limit nor the size limit applies to them.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray raw = file.readAll();
    // readAll returns what it got up to a read error, so without this test a truncated picture
    // could be sent.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    // The type follows the extension, as the content could not be decoded; an extension unknown to
    // the MIME database is sent as JPEG.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    return EncodedImage{raw.toBase64(), type.isDefault() ? QStringLiteral("image/jpeg") : type.name()};
}

Json _log_safe_messages(const Json& messages)
{
    // Works on a copy, so the messages to be sent keep their pictures. Messages whose content is
    // plain text, like the system prompt, pass through unchanged.
    Json out = messages;
    if (!out.is_array())
        return out;
    for (Json& message : out) {
        // The contains test has to precede the index: on a non-const object, operator[] would
        // insert a null "content" into a message that has none.
        Json* content = message.is_object() && message.contains("content") ? &message["content"] : nullptr;
        if (!content || !content->is_array())
            continue;
        for (Json& part : *content)
            if (part.is_object() && part.value("type", Json()) == "image_url")
                part = Json{{"type", "image_url"}, {"image_url", {{"url", OMITTED_PICTURE}}}};
    }
    return out;
}

QString _format_http_error(int status, const QByteArray& body)
{
    QString detail;
    try {
        // A JSON body is written back as one compact text and cut to 400 characters, so a long
        // error object does not flood the message.
        detail = cp_slice(qs(dump_line_form(parse_json_text(body.toStdString()))), 0, 400);
    } catch (const JsonDecodeError&) {
        const QString text = cp_slice(QString::fromUtf8(body), 0, 800);
        // An HTML error page is reduced to its words: "<h1>Bad Gateway</h1>" becomes " Bad Gateway
        // " and, trimmed, "Bad Gateway". The first cut is wider, at 800, because the tags use up
        // part of it before the final cut to 300.
        if (trim_unicode(text).toLower().startsWith(QLatin1Char('<'))) {
            static const auto* tag = new QRegularExpression(QStringLiteral("<[^>]*>"));
            static const auto* blanks =
                new QRegularExpression(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
            QString plain = text;
            plain.replace(*tag, QStringLiteral(" "));
            plain.replace(*blanks, QStringLiteral(" "));
            detail = cp_slice(trim_unicode(plain), 0, 300);
        } else {
            detail = cp_slice(text, 0, 400);
        }
    }
    // The hint and the detail go in through one arg call, which fills both places in a single
    // pass; a "%1" inside the server's text is then left as it is.
    return QStringLiteral("HTTP %1（%2）：%3").arg(status).arg(hint_for(status), detail);
}

QString build_optimize_system_prompt(const QString& provider, const QString& target_type, const QString& target_desc,
                                     const std::optional<Json>& gen_context)
{
    Q_UNUSED(provider);
    const bool video = target_type == QLatin1String("video");
    // A missing key, a missing context and a blank value all come back as an empty text, which
    // `add` below skips.
    const auto given = [&gen_context](const char* key) {
        const Json* v = gen_context ? json_find(*gen_context, key) : nullptr;
        return v ? trim_unicode(value_str(*v)) : QString();
    };

    QStringList context;
    const auto add = [&context](const QString& label, const QString& value) {
        if (!value.isEmpty())
            context << QStringLiteral("- %1：%2").arg(label, value);
    };
    add(QStringLiteral("生成模型+版本"), given("gen_model"));
    if (video) {
        add(QStringLiteral("视频时长"), given("duration"));
        add(QStringLiteral("画幅"), given("aspect"));
        add(QStringLiteral("生成方式"), given("gen_mode"));
    }
    add(QStringLiteral("用途"), given("usage"));
    // Kept in variables because rule 6 below needs them again. If either is not empty, the context
    // list is not empty either, so its clause cannot get lost with the rule.
    const QString must_have = given("must_have");
    const QString forbidden = given("forbidden");
    add(QStringLiteral("必须出现的元素"), must_have);
    add(QStringLiteral("绝对不要出现的元素"), forbidden);

    QStringList lines;
    lines << (video ? QStringLiteral("你是一名专业的 AI 视频生成提示词优化师。请优化用户给出的视频生成提示词。")
                    : QStringLiteral("你是一名专业的 AI 图片生成提示词优化师。请优化用户给出的图片生成提示词。"));
    // Without a description an empty line takes this place.
    lines << (target_desc.isEmpty() ? QString() : QStringLiteral("优化后的提示词将用于 %1。").arg(target_desc));
    if (!context.isEmpty())
        lines << QStringLiteral("本次生成的上下文信息：") << context;
    lines << QStringLiteral("优化要求：");
    // Both variants supply exactly rules 1 to 3, so the shared rules can go on with 4 and 5
    // whichever was chosen.
    if (video) {
        lines << QStringLiteral(
                     "1. 保留原提示词的全部关键信息（角色、动作、场景、台词、镜头描述），不得遗漏或篡改事实内容；")
              << QStringLiteral(
                     "2. 强化视频模型关注的要素：角色动作的起承转合、运动幅度与速度、镜头运动方式（推/拉/摇/移/跟）、"
                     "画面节奏、主体一致性与物理合理性；")
              << QStringLiteral("3. 按时间顺序组织动作描述，使动作连贯、可执行；");
    } else {
        lines << QStringLiteral(
                     "1. "
                     "保留原提示词的全部关键信息（主体、动作、场景环境、时代风格、景别、天气时段等），不得遗漏或篡改事"
                     "实内容；")
              << QStringLiteral(
                     "2. "
                     "强化文生图模型关注的要素：主体外观细节、姿态动作、构图与视角、光影氛围、色彩基调、材质质感、画面"
                     "风格；")
              << QStringLiteral("3. 描述应具体、可视化，避免抽象或含糊的表述；");
    }
    lines << QStringLiteral("4. 若原提示词中包含 @imageN 或类似的图片引用占位说明，必须原样保留；")
          << QStringLiteral("5. 保持原提示词的语言（中文保持中文，英文保持英文）；");
    // Rule 6 refers to the context lines above, so it appears only with them. For a picture with
    // just a usage given, there is one context line and the rule carries none of the extra
    // clauses.
    if (!context.isEmpty()) {
        QString rule = QStringLiteral("6. 结合上述上下文优化：针对指定生成模型+版本的特性与偏好调整措辞和结构");
        if (video)
            rule += QStringLiteral("；视频需匹配时长节奏与画幅构图");
        if (!must_have.isEmpty())
            rule += QStringLiteral("；确保优化结果明确包含「必须出现的元素」");
        if (!forbidden.isEmpty())
            rule += QStringLiteral("；确保优化结果不出现「绝对不要的元素」相关的任何描述");
        lines << rule + QStringLiteral("；");
    }
    lines << QString() << QString()
          << QStringLiteral("大模型特性参考：Mintway 网关聚合多家模型，提示词应层次清晰、语义明确，避免平台特有语法。")
          << QString()
          << QStringLiteral("输出要求：只输出优化后的提示词正文，不要输出任何解释、标题、前后缀或 markdown 标记。");
    return lines.join(QLatin1Char('\n'));
}

}  // namespace cq::llm_api
