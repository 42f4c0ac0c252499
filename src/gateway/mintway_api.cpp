/*
 * Turns C++ calls into HTTP requests to the gateway and hands the replies back as JSON or bytes. A
 * route function builds a path, a journal name and a RequestArgs, and passes them to `_request` or
 * `_request_raw`. Both run send(), which resolves address and key, encodes the body, writes the
 * opening journal entry, does the transfer and throws when it fails. The closing entry for a
 * success is left to the two wrappers, since its content depends on how the reply is read. Call
 * state travels in a Sent; settings, masked secrets and the journal sit behind helpers from other
 * headers.
 */
#include "gateway/mintway_api.h"

#include "data/app_paths.h"
#include "data/generation_settings.h"
#include "data/json_handler.h"
#include "data/json_text.h"
#include "data/secret_mask.h"
#include "gateway/api_call_logger.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QUuid>

namespace cq::mintway_api {
namespace {

// Route paths carry their own "/v1" where they need it, so a base that kept the suffix would
// produce it twice.
QString trim_base(QString base)
{
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (base.endsWith(QLatin1String("/v1")))
        base.chop(3);
    return base;
}

// Plain http is for this machine only: elsewhere the key would travel in clear.
bool is_plain_http_elsewhere(const QUrl& url)
{
    return url.scheme().toLower() == QLatin1String("http") && !is_loopback_host(url.host());
}

// One text for both places that refuse such an address: check_base_url when it is being entered,
// and send() just before a request.
QString plain_http_text(const QString& base_url)
{
    return QStringLiteral(
               "网关地址 %1 使用不加密的 http，密钥会以明文传输；只有本机地址（localhost、127.0.0.1）"
               "可以使用 http，请改用 https 地址")
        .arg(base_url);
}

// Query parameters or form fields: a map (a list value repeats the name) or
// a list of [name, value] pairs; null values are left out.
HttpPairs to_pairs(const Json& value)
{
    HttpPairs out;
    // Adds one name with its value or values. {"a": [1, null, 2]} gives a=1 and a=2, and an empty
    // list adds nothing.
    const auto add = [&out](const QString& name, const Json& v) {
        if (v.is_null())
            return;
        if (v.is_array()) {
            for (const Json& e : v)
                if (!e.is_null())
                    out.emplace_back(name, value_text(e));
            return;
        }
        out.emplace_back(name, value_text(v));
    };
    if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            add(qs(it.key()), it.value());
    } else if (value.is_array()) {
        // Entries that are not two-element lists are skipped, and a value that is neither map nor
        // list yields no pairs.
        for (const Json& pair : value)
            if (pair.is_array() && pair.size() == 2)
                add(value_str(pair[0]), pair[1]);
    }
    return out;
}

// The journal's copy of the query: a list of pairs becomes a map in which
// the last value of a repeated name wins.
Json params_for_journal(const Json& params)
{
    // Anything but a list is returned as it came; send() deals with values that are not maps.
    if (!params.is_array())
        return params;
    Json out = Json::object();
    // [["category","a"],["category","b"]] is journaled as {"category":"b"}, although the request
    // itself carries both.
    for (const Json& pair : params)
        if (pair.is_array() && pair.size() == 2)
            out[ss(value_str(pair[0]))] = pair[1];
    return out;
}

// What the closing entry says about a successful reply: never the whole reply.
Json reply_summary(const Json& value)
{
    Json out = Json::object();
    // A list is reduced to its length and a map to those of the named fields it has; a plain value
    // leaves the summary empty.
    if (value.is_array()) {
        out["条数"] = value.size();
    } else if (value.is_object()) {
        for (const char* key : {"balance", "ok", "file_id", "access_token", "id"})
            if (value.contains(key))
                out[key] = value[key];
    }
    return out;
}

// Strings are taken bare, because dumping them would put JSON quotes and escapes into a text shown
// to the user.
QString detail_text(const Json& v)
{
    return v.is_string() ? qs(v.get<std::string>()) : qs(dump_line_form(v));
}

// What a transfer with a status below 400 hands to `_request` and `_request_raw`, including what
// log_success needs to write the closing entry. `url` is the base plus path, without the query
// parameters.
struct Sent {
    HttpResponse reply;
    QString api_name;
    QString url;
    QString request_id;
    long long duration_ms = 0;
};

// Steps shared by `_request` and `_request_raw`: everything up to a reply
// below 400. Error replies, timeouts and connection failures are journaled
// and thrown here.
Sent send(const QString& method, const QString& path, const QString& api_name, const RequestArgs& args)
{
    const auto [base, key] = _config(args.base_url, args.api_key);
    const QString url = base + path;
    // Checked before the journal entry and the transfer, so a refused address leaves no pending
    // entry and the error keeps its default "did not arrive".
    if (is_plain_http_elsewhere(QUrl(base)))
        throw MintwayError(QStringLiteral("%1 失败：%2").arg(api_name, plain_http_text(base)));

    // Settled before anything is written, because the header and the opening entry must show the
    // same id.
    const QString request_id = args.request_id && !args.request_id->isEmpty() ? *args.request_id : new_request_id();
    HttpRequest req;
    req.method = method.toUtf8();
    req.url = QUrl(url);
    if (args.params)
        req.query = to_pairs(*args.params);
    // An empty key sends no Authorization header at all; login and register_user depend on this.
    if (!key.isEmpty())
        req.headers.emplace_back("Authorization", "Bearer " + key.toUtf8());
    req.headers.emplace_back("X-Request-ID", request_id.toUtf8());
    // Seconds to whole milliseconds: 0.5 becomes 500, and any fraction of a millisecond is cut
    // off.
    req.timeout = std::chrono::milliseconds(static_cast<long long>(args.timeout * 1000.0));
    req.max_body_bytes = args.max_body_bytes.value_or(MAX_REPLY_BYTES);
    req.body_sink = args.body_sink;

    // The presence of files decides the encoding first. With files, form fields turn into text
    // parts placed ahead of them; without files, the body goes out url-encoded or as JSON, and a
    // call with neither has no body.
    if (!args.files.empty()) {
        std::vector<HttpPart> parts;
        if (args.json_body && args.form)
            for (const auto& [name, value] : to_pairs(*args.json_body))
                parts.push_back(HttpPart::text(name, value));
        parts.insert(parts.end(), args.files.begin(), args.files.end());
        req.multipart = std::move(parts);
    } else if (args.json_body && args.form) {
        req.body = form_urlencode(to_pairs(*args.json_body));
        req.content_type = "application/x-www-form-urlencoded";
    } else if (args.json_body) {
        // Compact output with non-ASCII text kept as UTF-8. The `replace` handler substitutes
        // invalid UTF-8 bytes; the default handler would throw here instead.
        req.body = QByteArray::fromStdString(args.json_body->dump(-1, ' ', false, Json::error_handler_t::replace));
        req.content_type = "application/json";
    }

    // Stays empty when the call has neither query nor body, so the journal gets no parameters
    // rather than an empty map.
    std::optional<Json> opening;
    if (args.params || args.json_body) {
        opening = args.params ? params_for_journal(*args.params) : Json::object();
        // The body is stored below under a string key, which works only on an object; indexing a
        // list or a number that way would throw.
        if (!opening->is_object())
            opening = Json::object();
        if (args.json_body)
            (*opening)["请求体"] = *args.json_body;
    }
    // Written ahead of the transfer, so even a call that never comes back has left an entry.
    log_api_call(api_name, url, opening, API_STATUS_PENDING, QString(), std::nullopt, std::nullopt, std::nullopt,
                 request_id);

    // Taken after the journal write, so the duration covers the transfer and not the logging.
    const auto started = now();
    Sent sent{{}, api_name, url, request_id, 0};
    try {
        // Only timeouts and connection failures are translated below; other exceptions leave this
        // function unchanged.
        sent.reply = http_send(req);
    } catch (const HttpTimeoutError& e) {
        // No duration is recorded, since there was no reply to measure up to.
        log_api_call(api_name, url, std::nullopt, API_STATUS_FAILED, QStringLiteral("请求超时"), std::nullopt,
                     std::nullopt, std::nullopt, request_id);
        // The arrival flag is copied from the transport error, because only that layer knows how
        // far the request got. Dropping it would make the error claim that nothing was sent.
        throw MintwayError(QStringLiteral("%1 请求超时").arg(api_name), e.request_may_have_arrived());
    } catch (const HttpConnectionError& e) {
        log_api_call(api_name, url, std::nullopt, API_STATUS_FAILED, QStringLiteral("连接失败: %1").arg(e.text()),
                     std::nullopt, std::nullopt, std::nullopt, request_id);
        throw MintwayError(QStringLiteral("%1 连接失败（请确认 Mintway 服务已启动）：%2").arg(api_name, e.text()),
                           e.request_may_have_arrived());
    }
    sent.duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now() - started).count();
    // When the reply names a request id, the later entries use that one, while the opening entry
    // keeps the id that was sent.
    const QByteArray reply_id = sent.reply.header("X-Request-ID");
    if (!reply_id.isEmpty())
        sent.request_id = QString::fromUtf8(reply_id);

    if (sent.reply.status >= 400) {
        // A body_sink receives only 2xx bodies, so the error text is still found in reply.body.
        const QString text = _format_error(sent.reply.status, sent.reply.body);
        log_api_call(api_name, url, std::nullopt, API_STATUS_FAILED, text, sent.duration_ms, std::nullopt, std::nullopt,
                     sent.request_id);
        throw MintwayError(QStringLiteral("%1 失败：%2").arg(api_name, text));
    }
    return sent;
}

// Kept apart from send() because `params` is a summary of the reply, which differs between parsed
// JSON and raw bytes.
void log_success(const Sent& sent, const Json& params)
{
    log_api_call(sent.api_name, sent.url, params, API_STATUS_OK, QString(), sent.duration_ms, std::nullopt,
                 std::nullopt, sent.request_id);
}

}  // namespace

// Works on the dynamic type, so callers must pass the exception they caught by reference; a copy
// sliced down to std::exception would answer false. The two classes are asked one after the other
// because each holds its own flag.
bool request_may_have_arrived(const std::exception& e)
{
    if (const auto* gateway = dynamic_cast<const MintwayError*>(&e))
        return gateway->request_may_have_arrived();
    if (const auto* transport = dynamic_cast<const HttpError*>(&e))
        return transport->request_may_have_arrived();
    return false;
}

// The Id128 form leaves out the braces and hyphens that toString() adds by default.
QString new_request_id()
{
    return QUuid::createUuid().toString(QUuid::Id128);
}

std::pair<QString, QString> _config(const std::optional<QString>& base_url, const std::optional<QString>& api_key)
{
    // With both values given, the settings are not read. The two tests differ on purpose of
    // meaning: an empty address counts as not given, while an empty key counts as given and means
    // "send none".
    if (base_url && !base_url->isEmpty() && api_key) {
        remember_secret(*api_key);
        return {trim_base(*base_url), *api_key};
    }
    const Json settings = load_settings();
    // The address is looked up in three steps, each used only if the one before gave an empty
    // text: the caller, the saved setting, the built-in default.
    QString base = base_url.value_or(QString());
    if (base.isEmpty())
        base = json_str(settings, "mintway_base_url");
    if (base.isEmpty())
        base = QString::fromUtf8(DEFAULT_BASE_URL);
    // Presence decides here, not content: an empty key from the caller overrides a saved one.
    const QString key = api_key ? *api_key : json_str(settings, "mintway_api_key");
    remember_secret(key);  // whatever is sent is masked wherever it shows up later
    return {trim_base(base), key};
}

// Builds the text in layers: the raw body as fallback, then the `detail` of a JSON body, then
// fixed texts for two cases. The leading "HTTP <status>" must stay in every variant, because
// gateway_cap_query searches for it.
QString _format_error(int status, const QByteArray& body)
{
    const QString body_text = QString::fromUtf8(body);
    // The number is filled in first and cannot contain a place marker, so a "%1" inside the body
    // text is inserted as it stands.
    const QString fallback = QStringLiteral("HTTP %1: %2").arg(status).arg(cp_slice(body_text, 0, 300));
    QString text = fallback;
    try {
        const Json data = parse_json_text(body.toStdString());
        if (data.is_object()) {
            // The `contains` test has to come first, as [] on a const object requires the key to
            // exist. Without a `detail`, the whole object serves as the detail.
            const Json detail = data.contains("detail") ? data["detail"] : data;
            if (detail.is_array()) {
                // A list of maps is joined by its messages: status 422 with
                // [{"msg":"a"},{"msg":"b"}] gives "HTTP 422: a; b". An entry without `msg` is
                // shown whole.
                QStringList pieces;
                bool all_maps = true;
                for (const Json& e : detail) {
                    if (!e.is_object()) {
                        all_maps = false;
                        break;
                    }
                    pieces << (e.contains("msg") ? detail_text(e["msg"]) : detail_text(e));
                }
                // One entry that is not a map discards the pieces gathered so far and leaves the
                // fallback text.
                if (all_maps)
                    text = QStringLiteral("HTTP %1: %2").arg(status).arg(pieces.join(QStringLiteral("; ")));
            } else {
                text = QStringLiteral("HTTP %1: %2").arg(status).arg(detail_text(detail));
            }
        }
    } catch (const JsonDecodeError&) {
        // Not JSON: the body's first 300 characters stand.
    }
    // Tested after parsing, so this text replaces whatever the body said.
    if (status == 402)
        return QStringLiteral("HTTP 402: Mintway 积分不足（请充值后重试）");
    // Relies on the gateway's wording; any other 404 keeps its own detail.
    if (status == 404 && text.contains(QLatin1String("Capability not available")))
        return QStringLiteral("HTTP 404: Mintway 该能力暂不可用（请联系管理员确认该能力/模型路由已配置）");
    return text;
}

Json _request(const QString& method, const QString& path, const QString& api_name, const RequestArgs& args)
{
    const Sent sent = send(method, path, api_name, args);
    Json value;
    try {
        value = parse_json_text(sent.reply.body.toStdString());
    } catch (const JsonDecodeError&) {
        // A reply that is not JSON still counts as a success. Going through QString replaces
        // invalid UTF-8 bytes, so the value can be dumped later.
        value = Json{{"raw", ss(QString::fromUtf8(sent.reply.body))}};
    }
    log_success(sent, reply_summary(value));
    return value;
}

RawReply _request_raw(const QString& method, const QString& path, const QString& api_name, const RequestArgs& args)
{
    const Sent sent = send(method, path, api_name, args);
    // Uses body_size rather than the length of `body`, because with a body_sink the bytes go to
    // the device and not into `body`.
    log_success(sent, Json{{"字节数", sent.reply.body_size}});
    return {sent.reply.body, QString::fromUtf8(sent.reply.header("Content-Type"))};
}

// Surrounding blanks are ignored for the test only; the messages quote the address as it was
// typed. Validity comes first, since the plain-http test needs a scheme and host to look at.
std::pair<bool, QString> check_base_url(const QString& base_url)
{
    const QUrl url(base_url.trimmed());
    if (!is_http_url(url))
        return {false, QStringLiteral("网关地址无效：%1（应以 https:// 开头）").arg(base_url)};
    if (is_plain_http_elsewhere(url))
        return {false, plain_http_text(base_url)};
    return {true, QString()};
}

QString path_segment(const QString& id, const QString& what)
{
    if (id.isEmpty())
        throw MintwayError(QStringLiteral("%1 不能为空").arg(what));
    // Percent-encoding leaves dots alone, so these two would act as directory steps and turn
    // "/api/files/.." into a different route.
    if (id == QLatin1String(".") || id == QLatin1String(".."))
        throw MintwayError(QStringLiteral("%1 无效：%2").arg(what, id));
    // Slashes are encoded as well: "a/b" becomes "a%2Fb" and stays one segment. The result is pure
    // ASCII, so the Latin-1 conversion loses nothing.
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

// --- routes ----------------------------------------------------------------------

namespace {

// Carries the caller's overrides into the request. The route's own timeout applies only when the
// caller set none, and it replaces the default in RequestArgs either way.
RequestArgs args_for(const CallOptions& o, double default_timeout)
{
    RequestArgs a;
    a.base_url = o.base_url;
    a.api_key = o.api_key;
    a.timeout = o.timeout.value_or(default_timeout);
    a.request_id = o.request_id;
    a.max_body_bytes = o.max_body_bytes;
    a.body_sink = o.body_sink;
    return a;
}

// Adds the pass-through fields. The method is not among them: callers hand `method` to `_request`
// or `_request_raw` themselves.
RequestArgs args_for(const CallOptions& o, double default_timeout, const RouteArgs& r)
{
    RequestArgs a = args_for(o, default_timeout);
    a.params = r.params;
    a.json_body = r.json_body;
    a.files = r.files;
    a.form = r.form;
    return a;
}

Json paging(int page, int page_size)
{
    return Json{{"page", page}, {"page_size", page_size}};
}

// Builds "name" or "name(detail)". The result is more than a journal label, as send() also starts
// its error texts with it.
QString named(const QString& name, const QString& detail)
{
    return detail.isEmpty() ? name : QStringLiteral("%1(%2)").arg(name, detail);
}

// Removes every repetition at the chosen ends: "//a/" stripped at the front gives "a/".
QString strip_chars(QString s, QChar c, bool leading, bool trailing)
{
    while (leading && s.startsWith(c))
        s.remove(0, 1);
    while (trailing && s.endsWith(c))
        s.chop(1);
    return s;
}

// `cap` (or a provider name) and `path` as the pass-through routes take them.
std::pair<QString, QString> route_parts(const QString& first, const QString& path, const QString& empty_text)
{
    // Only the first part loses its trailing slashes; the path keeps them because they are part of
    // the address being passed through. " /image/ " and "//v2/run/" give "image" and "v2/run/".
    const QString a = strip_chars(first.trimmed(), QLatin1Char('/'), true, true);
    const QString b = strip_chars(path.trimmed(), QLatin1Char('/'), true, false);
    // Tested after stripping, so a part made up of slashes or blanks alone counts as empty.
    if (a.isEmpty() || b.isEmpty())
        throw MintwayError(empty_text);
    return {a, b};
}

// GET without a body; an empty `params` sends no query.
Json simple_get(const QString& path, const QString& name, const CallOptions& o, double timeout,
                const std::optional<Json>& params = std::nullopt)
{
    RequestArgs a = args_for(o, timeout);
    a.params = params;
    return _request(QStringLiteral("GET"), path, name, a);
}

// Leaves `form` false, so the body travels as JSON.
Json with_body(const QString& method, const QString& path, const QString& name, const CallOptions& o, double timeout,
               const std::optional<Json>& body)
{
    RequestArgs a = args_for(o, timeout);
    a.json_body = body;
    return _request(method, path, name, a);
}

}  // namespace

Json healthz(const CallOptions& o)
{
    return simple_get(QStringLiteral("/healthz"), QStringLiteral("Mintway-健康检查"), o, 10);
}

Json register_user(const QString& username, const QString& password, const QString& nickname, const CallOptions& o)
{
    Json body{{"username", ss(username)}, {"password", ss(password)}};
    if (!nickname.isEmpty())
        body["nickname"] = ss(nickname);
    CallOptions keyless = o;
    // An empty string, not an absent value: with std::nullopt, `_config` would fall back to the
    // saved key and send it.
    keyless.api_key = QString();
    return with_body(QStringLiteral("POST"), QStringLiteral("/api/auth/register"), QStringLiteral("Mintway-注册"),
                     keyless, 30, body);
}

Json login(const QString& username, const QString& password, const CallOptions& o)
{
    CallOptions keyless = o;
    // Empty rather than absent, for the same reason as in register_user.
    keyless.api_key = QString();
    return with_body(QStringLiteral("POST"), QStringLiteral("/api/auth/login"), QStringLiteral("Mintway-登录"), keyless,
                     30, Json{{"username", ss(username)}, {"password", ss(password)}});
}

Json get_me(const CallOptions& o)
{
    return simple_get(QStringLiteral("/api/auth/me"), QStringLiteral("Mintway-当前用户"), o, 15);
}

Json create_api_key(const QString& name, const CallOptions& o)
{
    return with_body(QStringLiteral("POST"), QStringLiteral("/api/auth/api-keys"), QStringLiteral("Mintway-创建密钥"),
                     o, 15, Json{{"name", ss(name)}});
}

Json list_api_keys(const CallOptions& o)
{
    return simple_get(QStringLiteral("/api/auth/api-keys"), QStringLiteral("Mintway-密钥列表"), o, 15);
}

// The id is checked while the arguments are built, so an unusable one throws before any request or
// journal entry is made.
Json revoke_api_key(const QString& key_id, const CallOptions& o)
{
    return _request(QStringLiteral("DELETE"),
                    QStringLiteral("/api/auth/api-keys/") + path_segment(key_id, QStringLiteral("key_id")),
                    QStringLiteral("Mintway-吊销密钥"), args_for(o, 15));
}

Json list_categories(const CallOptions& o)
{
    return simple_get(QStringLiteral("/api/models/categories"), QStringLiteral("Mintway-模型分类"), o, 15);
}

Json list_models(const QString& category, const CallOptions& o)
{
    std::optional<Json> params;
    // Without a category the parameter is left out entirely instead of being sent empty.
    if (!category.isEmpty())
        params = Json{{"category", ss(category)}};
    return simple_get(QStringLiteral("/api/models"), named(QStringLiteral("Mintway-模型列表"), category), o, 15,
                      params);
}

Json v1_models(const QStringList& categories, const CallOptions& o)
{
    std::optional<Json> params;
    if (!categories.isEmpty()) {
        params = Json::array();
        // A list of pairs lets the name repeat: "a" and "b" go out as category=a and category=b.
        for (const QString& c : categories)
            params->push_back(Json::array({"category", ss(c)}));
    }
    const QString name = named(QStringLiteral("Mintway-v1模型列表"), categories.join(QLatin1Char(',')));
    // The lists are asked with the key or not at all. Off the GUI thread the
    // settings read waits for a key being read; a key that is still not
    // there (none stored, a store that did not answer, the GUI thread during
    // the read) leaves the gateway unasked, and the caller keeps its list.
    const auto [base, key] = _config(o.base_url, o.api_key);
    if (key.isEmpty())
        throw MintwayError(QStringLiteral("%1 未请求：没有可用的 API Key").arg(name));
    // Pins the address and key just checked. With both set, `_config` inside send() does not read
    // the settings again, so the key that was tested is the key that is sent.
    CallOptions keyed = o;
    keyed.base_url = base;
    keyed.api_key = key;
    return simple_get(QStringLiteral("/v1/models"), name, keyed, 15, params);
}

Json list_model_prices(const QString& category, const CallOptions& o)
{
    std::optional<Json> params;
    if (!category.isEmpty())
        params = Json{{"category", ss(category)}};
    return simple_get(QStringLiteral("/api/models/prices"), named(QStringLiteral("Mintway-模型价格"), category), o, 15,
                      params);
}

namespace {

// Shared by the JSON and the raw variant, so both use the same 120-second default.
RequestArgs gateway_request_args(const std::optional<Json>& json_body, const std::optional<Json>& params,
                                 const CallOptions& o)
{
    RequestArgs a = args_for(o, 120);
    a.json_body = json_body;
    a.params = params;
    return a;
}

// Makes "models", "/models" and "/v1/models" the same path, as the callers put "/v1/" in front
// again. The prefix must end in a slash to be removed, so "v1beta/x" stays whole.
QString gateway_request_path(QString path)
{
    path = strip_chars(path, QLatin1Char('/'), true, false);
    if (path.startsWith(QLatin1String("v1/")))
        path.remove(0, 3);
    return path;
}

}  // namespace

Json gateway_request(const QString& method, const QString& path, const std::optional<Json>& json_body,
                     const std::optional<Json>& params, const CallOptions& o)
{
    const QString p = gateway_request_path(path);
    return _request(method, QStringLiteral("/v1/") + p, named(QStringLiteral("Mintway-网关"), p),
                    gateway_request_args(json_body, params, o));
}

RawReply gateway_request_raw(const QString& method, const QString& path, const std::optional<Json>& json_body,
                             const std::optional<Json>& params, const CallOptions& o)
{
    const QString p = gateway_request_path(path);
    return _request_raw(method, QStringLiteral("/v1/") + p, named(QStringLiteral("Mintway-网关"), p),
                        gateway_request_args(json_body, params, o));
}

Json chat_completions(const QString& model, const Json& messages, const Json& extra, const CallOptions& o)
{
    Json body{{"model", ss(model)}, {"messages", messages}};
    // Fields of `extra` are written last, so one called "model" or "messages" replaces the value
    // set above. Anything but an object is ignored.
    if (extra.is_object())
        for (auto it = extra.begin(); it != extra.end(); ++it)
            body[it.key()] = it.value();
    return with_body(QStringLiteral("POST"), QStringLiteral("/v1/chat/completions"), QStringLiteral("Mintway-LLM对话"),
                     o, 120, body);
}

Json gateway_ext(const QString& provider_name, const QString& path, const RouteArgs& a, const CallOptions& o)
{
    const auto [provider, p] = route_parts(provider_name, path, QStringLiteral("provider_name 和 path 不能为空"));
    // The two-argument form of arg() fills both markers in one pass, so a "%2" inside the provider
    // name is not expanded again.
    return _request(a.method, QStringLiteral("/v1/ext/%1/%2").arg(provider, p),
                    QStringLiteral("Mintway-透传(%1/%2)").arg(provider, p), args_for(o, 120, a));
}

Json gateway_cap(const QString& cap, const QString& path, const RouteArgs& a, const CallOptions& o)
{
    const auto [c, p] = route_parts(cap, path, QStringLiteral("cap 和 path 不能为空"));
    return _request(a.method, QStringLiteral("/v1/cap/%1/%2").arg(c, p),
                    QStringLiteral("Mintway-能力(%1/%2)").arg(c, p), args_for(o, 120, a));
}

// Same route as gateway_cap, but the reply comes back as bytes with its content type, for results
// that are not JSON.
RawReply gateway_cap_raw(const QString& cap, const QString& path, const RouteArgs& a, const CallOptions& o)
{
    const auto [c, p] = route_parts(cap, path, QStringLiteral("cap 和 path 不能为空"));
    return _request_raw(a.method, QStringLiteral("/v1/cap/%1/%2").arg(c, p),
                        QStringLiteral("Mintway-能力(%1/%2)").arg(c, p), args_for(o, 120, a));
}

// Tries the reading form first and falls back to POST only when the refusal shows that the route
// does not take GET. Both attempts get the same options, including a request id set by the caller.
Json gateway_cap_query(const QString& cap, const QString& path, const QString& model,
                       const std::optional<Json>& json_body, bool form, const CallOptions& o)
{
    RouteArgs get;
    get.method = QStringLiteral("GET");
    if (!model.isEmpty())
        get.params = Json{{"model", ss(model)}};
    try {
        return gateway_cap(cap, path, get, o);
    } catch (const MintwayError& e) {
        // MintwayError holds no status code, so the status is looked up in its text. A timeout or
        // connection failure normally has no such text and is passed on without a second request.
        const QString text = e.text();
        if (!text.contains(QLatin1String("HTTP 404")) && !text.contains(QLatin1String("HTTP 405")))
            throw;
    }
    RouteArgs post;
    post.method = QStringLiteral("POST");
    // The caller's body wins; otherwise it is {"model": ...}, or an empty object when there is no
    // model either. The POST therefore carries a body in each case, and the model is not repeated
    // in the query.
    post.json_body = json_body ? *json_body : (model.isEmpty() ? Json::object() : Json{{"model", ss(model)}});
    post.form = form;
    return gateway_cap(cap, path, post, o);
}

Json query_cap_task(const QString& task_id, const CallOptions& o)
{
    // Trimmed before the test, so an id of blanks is reported as empty.
    const QString id = task_id.trimmed();
    if (id.isEmpty())
        throw MintwayError(QStringLiteral("task_id 不能为空"));
    return simple_get(QStringLiteral("/v1/cap/tasks/") + path_segment(id, QStringLiteral("task_id")),
                      QStringLiteral("Mintway-能力任务查询(%1)").arg(id), o, 120);
}

Json get_balance(const CallOptions& o)
{
    return simple_get(QStringLiteral("/api/credits/balance"), QStringLiteral("Mintway-积分余额"), o, 15);
}

Json list_transactions(const QString& type, int page, int page_size, const CallOptions& o)
{
    Json params = paging(page, page_size);
    if (!type.isEmpty())
        params["type"] = ss(type);
    return simple_get(QStringLiteral("/api/credits/transactions"), QStringLiteral("Mintway-积分流水"), o, 15, params);
}

// Ends at `max_pages`, on `stop`, at an empty page or at a page that is not full. With 250 entries
// it makes three requests (100, 100, 50); with exactly 200 the third returns an empty page. An
// exception from a page passes straight through, without the entries gathered so far.
Json list_all_transactions(const QString& type, int max_pages, const CallOptions& o, const std::function<bool()>& stop)
{
    constexpr int PAGE_SIZE = 100;
    Json all = Json::array();
    for (int page = 1; page <= max_pages; ++page) {
        // Asked between pages only; a request already running is not interrupted.
        if (stop && stop())
            break;
        const Json items = list_transactions(type, page, PAGE_SIZE, o);
        // A reply that is not a list, such as the {"raw": ...} of an unparsable body, also ends
        // the loop.
        if (!items.is_array() || items.empty())
            break;
        for (const Json& t : items)
            all.push_back(t);
        // A short page must be the last one, which saves the request that would only confirm it.
        if (items.size() < PAGE_SIZE)
            break;
    }
    return all;
}

Json list_call_logs(const QString& category, int page, int page_size, const CallOptions& o)
{
    Json params = paging(page, page_size);
    if (!category.isEmpty())
        params["category"] = ss(category);
    return simple_get(QStringLiteral("/api/calls"), QStringLiteral("Mintway-调用记录"), o, 15, params);
}

Json upload_file(const QString& local_path, const QString& purpose, const CallOptions& o)
{
    const QFileInfo info(local_path);
    // Folders are refused as well as missing paths, before anything is sent.
    if (!info.isFile())
        throw MintwayError(QStringLiteral("文件不存在：%1").arg(local_path));
    RequestArgs a = args_for(o, 120);
    // The purpose travels in the query, so the multipart body holds the file part alone.
    if (!purpose.isEmpty())
        a.params = Json{{"purpose", ss(purpose)}};
    HttpPart part;
    part.name = QStringLiteral("file");
    part.file_name = info.fileName();
    // The part refers to the file by path and its content is not loaded here, so the file has to
    // stay in place until the call returns.
    part.file_path = local_path;
    a.files.push_back(part);
    return _request(QStringLiteral("POST"), QStringLiteral("/api/files"), QStringLiteral("Mintway-上传文件"), a);
}

Json list_files(int page, int page_size, const CallOptions& o)
{
    return simple_get(QStringLiteral("/api/files"), QStringLiteral("Mintway-文件列表"), o, 15, paging(page, page_size));
}

// The whole file is held in memory, up to max_body_bytes or the general reply limit. Leave
// body_sink unset if the returned bytes are needed, since a sink takes them instead.
QByteArray download_file(const QString& file_id, const CallOptions& o)
{
    return _request_raw(QStringLiteral("GET"),
                        QStringLiteral("/api/files/") + path_segment(file_id, QStringLiteral("file_id")),
                        QStringLiteral("Mintway-下载文件"), args_for(o, 120))
        .body;
}

QString download_file_to(const QString& file_id, const QString& save_path, const CallOptions& o)
{
    // The download finishes before the disk is touched, so a failed one throws and leaves an
    // existing file as it was.
    const QByteArray bytes = download_file(file_id, o);
    const QFileInfo info(save_path);
    QDir().mkpath(info.absolutePath());
    write_file_atomic(info.absoluteFilePath(), bytes);
    // Returns the path as the caller wrote it, not the absolute form used for writing.
    return save_path;
}

Json delete_file(const QString& file_id, const CallOptions& o)
{
    return _request(QStringLiteral("DELETE"),
                    QStringLiteral("/api/files/") + path_segment(file_id, QStringLiteral("file_id")),
                    QStringLiteral("Mintway-删除文件"), args_for(o, 15));
}

// --- administrator routes ----------------------------------------------------------

namespace {

// Also the stem for routes below a user, such as "/grant"; the encoded id cannot add segments of
// its own.
QString user_path(const QString& user_id)
{
    return QStringLiteral("/api/admin/users/") + path_segment(user_id, QStringLiteral("user_id"));
}

QString provider_path(const QString& provider_id)
{
    return QStringLiteral("/api/admin/providers/") + path_segment(provider_id, QStringLiteral("provider_id"));
}

// The administrator's lists: paging first, then the user (0 included), then
// one optional filter when it is not empty.
Json admin_list(const QString& path, const QString& name, std::optional<long long> user_id, const char* filter_key,
                const QString& filter, int page, int page_size, const CallOptions& o)
{
    Json params = paging(page, page_size);
    if (user_id)
        params["user_id"] = *user_id;
    // A null key marks a list that has no such filter, as in admin_list_files.
    if (filter_key && !filter.isEmpty())
        params[filter_key] = ss(filter);
    return simple_get(path, name, o, 15, params);
}

}  // namespace

Json admin_list_users(const QString& keyword, int page, int page_size, const CallOptions& o)
{
    // Filters by keyword and has no user id, so it builds its parameters here instead of using
    // admin_list.
    Json params = paging(page, page_size);
    if (!keyword.isEmpty())
        params["keyword"] = ss(keyword);
    return simple_get(QStringLiteral("/api/admin/users"), QStringLiteral("Mintway管理-用户列表"), o, 15, params);
}

Json admin_get_user(const QString& user_id, const CallOptions& o)
{
    return simple_get(user_path(user_id), QStringLiteral("Mintway管理-用户详情"), o, 15);
}

Json admin_patch_user(const QString& user_id, const Json& fields, const CallOptions& o)
{
    // The fields go out exactly as given, so the caller decides what the patch contains.
    return with_body(QStringLiteral("PATCH"), user_path(user_id), QStringLiteral("Mintway管理-修改用户"), o, 15,
                     fields);
}

Json admin_grant_credits(const QString& user_id, const Json& amount, const QString& remark, const CallOptions& o)
{
    // The amount is taken as Json and so keeps the number type the caller chose. The remark is
    // sent even when empty.
    return with_body(QStringLiteral("POST"), user_path(user_id) + QStringLiteral("/grant"),
                     QStringLiteral("Mintway管理-发放积分"), o, 15, Json{{"amount", amount}, {"remark", ss(remark)}});
}

Json admin_list_transactions(std::optional<long long> user_id, const QString& type, int page, int page_size,
                             const CallOptions& o)
{
    return admin_list(QStringLiteral("/api/admin/transactions"), QStringLiteral("Mintway管理-全部流水"), user_id,
                      "type", type, page, page_size, o);
}

Json admin_list_calls(std::optional<long long> user_id, const QString& category, int page, int page_size,
                      const CallOptions& o)
{
    return admin_list(QStringLiteral("/api/admin/calls"), QStringLiteral("Mintway管理-全部调用"), user_id, "category",
                      category, page, page_size, o);
}

Json admin_list_files(std::optional<long long> user_id, int page, int page_size, const CallOptions& o)
{
    return admin_list(QStringLiteral("/api/admin/files"), QStringLiteral("Mintway管理-全部文件"), user_id, nullptr,
                      QString(), page, page_size, o);
}

Json admin_get_stats(const CallOptions& o)
{
    return simple_get(QStringLiteral("/api/admin/stats"), QStringLiteral("Mintway管理-统计"), o, 15);
}

Json admin_list_providers(const CallOptions& o)
{
    return simple_get(QStringLiteral("/api/admin/providers"), QStringLiteral("Mintway管理-提供商列表"), o, 15);
}

Json admin_create_provider(const Json& provider, const CallOptions& o)
{
    return with_body(QStringLiteral("POST"), QStringLiteral("/api/admin/providers"),
                     QStringLiteral("Mintway管理-新建提供商"), o, 15, provider);
}

Json admin_patch_provider(const QString& provider_id, const Json& fields, const CallOptions& o)
{
    return with_body(QStringLiteral("PATCH"), provider_path(provider_id), QStringLiteral("Mintway管理-修改提供商"), o,
                     15, fields);
}

Json admin_delete_provider(const QString& provider_id, const CallOptions& o)
{
    return _request(QStringLiteral("DELETE"), provider_path(provider_id), QStringLiteral("Mintway管理-删除提供商"),
                    args_for(o, 15));
}

Json admin_sync_provider_models(const QString& provider_id, const CallOptions& o)
{
    // A POST without body or query. It is given 60 seconds, where the other administrator routes
    // have 15.
    return _request(QStringLiteral("POST"), provider_path(provider_id) + QStringLiteral("/sync-models"),
                    QStringLiteral("Mintway管理-同步模型"), args_for(o, 60));
}

Json admin_add_provider_model(const QString& provider_id, const QString& model_id, const QString& display_name,
                              const CallOptions& o)
{
    // Both values travel in the query and the request has no body. As the model id is not part of
    // the path, it needs no path_segment and may contain slashes.
    RequestArgs a = args_for(o, 15);
    a.params = Json{{"model_id", ss(model_id)}};
    if (!display_name.isEmpty())
        (*a.params)["display_name"] = ss(display_name);
    return _request(QStringLiteral("POST"), provider_path(provider_id) + QStringLiteral("/models"),
                    QStringLiteral("Mintway管理-手动加模型"), a);
}

}  // namespace cq::mintway_api
