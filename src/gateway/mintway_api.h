// The Mintway gateway client: `_request`, the single request function every
// gateway call goes through, and one thin function per gateway route.
//  - the base URL and key come from the caller, else the settings, else
//    DEFAULT_BASE_URL; "/v1" and trailing "/" are trimmed off the base;
//  - each call carries the Bearer key (when there is one) and a fresh
//    X-Request-ID, and writes an opening and a closing journal entry;
//  - HTTP errors, timeouts and connection failures become MintwayError with
//    a ready-to-show Chinese text (callers match "HTTP 400/402/404/405/422");
//    any other transport failure comes through as cq::HttpError. Both say
//    whether the request may have reached the gateway
//    (request_may_have_arrived), which decides whether a paid job may be
//    sent again without asking the user.
// Calls block their thread and may come from any thread.
#pragma once

#include "build_config.h"
#include "data/errors.h"
#include "data/json_values.h"
#include "gateway/http_client.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace cq::mintway_api {

using cq::DEFAULT_BASE_URL;

// `request_may_have_arrived`: see cq::HttpError. An error reply of the
// gateway is an answer (the job was not taken); a time-out or a connection
// closed after the request was written is not.
class MintwayError : public Error {
public:
    explicit MintwayError(const QString& text, bool request_may_have_arrived = false)
        : Error(text), request_may_have_arrived_(request_may_have_arrived)
    {}
    bool request_may_have_arrived() const { return request_may_have_arrived_; }

private:
    bool request_may_have_arrived_;
};

// Whether the request of a gateway call that failed with `e` may have
// reached the gateway: what MintwayError and cq::HttpError say; false for
// anything else (those are raised before the request is made).
bool request_may_have_arrived(const std::exception& e);

// Arguments of `_request` besides method, path and journal name.
struct RequestArgs {
    // Query parameters: a map (a list value repeats the name), or a list of
    // [name, value] pairs. Null values are left out.
    std::optional<Json> params;
    std::optional<Json> json_body;
    std::vector<HttpPart> files;  // multipart parts, in order
    double timeout = 60;          // seconds: connecting and each wait for reply data
    std::optional<QString> base_url;
    std::optional<QString> api_key;  // "" sends no key
    bool form = false;               // json_body as form fields (or text parts)
    // The X-Request-ID to send; a fresh one when absent or empty. A caller
    // that must know the id before the request leaves (a paid submission it
    // records first) makes it with new_request_id().
    std::optional<QString> request_id;
    // Raw replies: the bound of the body (MAX_REPLY_BYTES when empty) and a
    // device (not owned) that takes a 2xx body instead of RawReply::body.
    std::optional<qint64> max_body_bytes = std::nullopt;
    QIODevice* body_sink = nullptr;
};

// A fresh request id: a random UUID as 32 lower-case hexadecimal digits.
QString new_request_id();

// A reply taken as bytes.
struct RawReply {
    QByteArray body;
    QString content_type;  // "" when the reply had none
};

// (base URL without "/v1" and trailing "/", key).
std::pair<QString, QString> _config(const std::optional<QString>& base_url = std::nullopt,
                                    const std::optional<QString>& api_key = std::nullopt);
// "HTTP {status}: {detail}" for an error reply, with the 402 and
// capability-unavailable texts of their own.
QString _format_error(int status, const QByteArray& body);
// The parsed JSON reply; a body that is not JSON gives {"raw": text}.
Json _request(const QString& method, const QString& path, const QString& api_name, const RequestArgs& args = {});
RawReply _request_raw(const QString& method, const QString& path, const QString& api_name,
                      const RequestArgs& args = {});

// (ok, message) for a gateway address the user wants to keep: absolute http
// or https, and plain http only for this machine — the key must not travel
// in clear text.
std::pair<bool, QString> check_base_url(const QString& base_url);

// An id ready to stand as one path segment (percent-encoded). Throws
// MintwayError for an empty id and for "." and "..".
QString path_segment(const QString& id, const QString& what);

// Overrides every route function accepts. `timeout` empty: the route's own.
struct CallOptions {
    std::optional<QString> base_url;
    std::optional<QString> api_key;
    std::optional<double> timeout;
    std::optional<QString> request_id;  // see RequestArgs
    // As in RequestArgs, for the raw routes.
    std::optional<qint64> max_body_bytes = std::nullopt;
    QIODevice* body_sink = nullptr;
};

// Method, query, body and parts of the pass-through routes.
struct RouteArgs {
    QString method = QStringLiteral("POST");
    std::optional<Json> params;
    std::optional<Json> json_body;
    std::vector<HttpPart> files;
    bool form = false;
};

// --- user routes ----------------------------------------------------------------
Json healthz(const CallOptions& o = {});
// `register` of the gateway (a reserved word in C++). No key is sent.
Json register_user(const QString& username, const QString& password, const QString& nickname = QString(),
                   const CallOptions& o = {});
Json login(const QString& username, const QString& password, const CallOptions& o = {});
Json get_me(const CallOptions& o = {});
Json create_api_key(const QString& name, const CallOptions& o = {});
Json list_api_keys(const CallOptions& o = {});
Json revoke_api_key(const QString& key_id, const CallOptions& o = {});
Json list_categories(const CallOptions& o = {});
Json list_models(const QString& category = QString(), const CallOptions& o = {});
// One `category` parameter per element. Never sent without a key: throws
// MintwayError instead when none is there (given, or saved).
Json v1_models(const QStringList& categories = {}, const CallOptions& o = {});
Json list_model_prices(const QString& category = QString(), const CallOptions& o = {});
Json gateway_request(const QString& method, const QString& path, const std::optional<Json>& json_body = std::nullopt,
                     const std::optional<Json>& params = std::nullopt, const CallOptions& o = {});
RawReply gateway_request_raw(const QString& method, const QString& path,
                             const std::optional<Json>& json_body = std::nullopt,
                             const std::optional<Json>& params = std::nullopt, const CallOptions& o = {});
// JSON {model, messages} followed by the fields of `extra`.
Json chat_completions(const QString& model, const Json& messages, const Json& extra = Json::object(),
                      const CallOptions& o = {});
Json gateway_ext(const QString& provider_name, const QString& path, const RouteArgs& a = {}, const CallOptions& o = {});
Json gateway_cap(const QString& cap, const QString& path, const RouteArgs& a = {}, const CallOptions& o = {});
RawReply gateway_cap_raw(const QString& cap, const QString& path, const RouteArgs& a = {}, const CallOptions& o = {});
// GET, and once POST when the GET is refused with HTTP 404 or 405.
Json gateway_cap_query(const QString& cap, const QString& path, const QString& model = QString(),
                       const std::optional<Json>& json_body = std::nullopt, bool form = false,
                       const CallOptions& o = {});
Json query_cap_task(const QString& task_id, const CallOptions& o = {});
Json get_balance(const CallOptions& o = {});
Json list_transactions(const QString& type = QString(), int page = 1, int page_size = 20, const CallOptions& o = {});
// Every page of 100, up to `max_pages` pages, as one list. When `stop`
// answers true before a page, the pages fetched so far are returned.
Json list_all_transactions(const QString& type = QString(), int max_pages = 100, const CallOptions& o = {},
                           const std::function<bool()>& stop = {});
Json list_call_logs(const QString& category = QString(), int page = 1, int page_size = 20, const CallOptions& o = {});
Json upload_file(const QString& local_path, const QString& purpose = QString(), const CallOptions& o = {});
Json list_files(int page = 1, int page_size = 20, const CallOptions& o = {});
QByteArray download_file(const QString& file_id, const CallOptions& o = {});
// Writes the bytes to `save_path` (its folder created when missing) and returns the path.
QString download_file_to(const QString& file_id, const QString& save_path, const CallOptions& o = {});
Json delete_file(const QString& file_id, const CallOptions& o = {});

// --- administrator routes ----------------------------------------------------------
Json admin_list_users(const QString& keyword = QString(), int page = 1, int page_size = 20, const CallOptions& o = {});
Json admin_get_user(const QString& user_id, const CallOptions& o = {});
Json admin_patch_user(const QString& user_id, const Json& fields, const CallOptions& o = {});
Json admin_grant_credits(const QString& user_id, const Json& amount, const QString& remark = QString(),
                         const CallOptions& o = {});
Json admin_list_transactions(std::optional<long long> user_id = std::nullopt, const QString& type = QString(),
                             int page = 1, int page_size = 20, const CallOptions& o = {});
Json admin_list_calls(std::optional<long long> user_id = std::nullopt, const QString& category = QString(),
                      int page = 1, int page_size = 20, const CallOptions& o = {});
Json admin_list_files(std::optional<long long> user_id = std::nullopt, int page = 1, int page_size = 20,
                      const CallOptions& o = {});
Json admin_get_stats(const CallOptions& o = {});
Json admin_list_providers(const CallOptions& o = {});
Json admin_create_provider(const Json& provider, const CallOptions& o = {});
Json admin_patch_provider(const QString& provider_id, const Json& fields, const CallOptions& o = {});
Json admin_delete_provider(const QString& provider_id, const CallOptions& o = {});
Json admin_sync_provider_models(const QString& provider_id, const CallOptions& o = {});
Json admin_add_provider_model(const QString& provider_id, const QString& model_id,
                              const QString& display_name = QString(), const CallOptions& o = {});

}  // namespace cq::mintway_api
