// LLM calls through the Mintway gateway's OpenAI-compatible chat route.
//  - `chat_completion`: one system prompt, one user prompt and optional local
//    pictures (re-encoded as JPEG and sent inline) in, the reply text out;
//    up to three attempts on HTTP 500, 502, 503, 504 and on time-outs and
//    connection failures whose request certainly never reached the gateway
//    (one that may have arrived is charged, and not sent again); every
//    failure throws LlmError with a text ready to show;
//    each call is journaled with the pictures left out;
//  - `abort_chat_calls`: every chat call carries one process-wide abort
//    switch, thrown when the window closes;
//  - the provider table (`LLM_PROVIDERS`): one row, the gateway; every
//    provider text an older settings file may hold selects it;
//  - the proxy rule of the `llm_use_proxy` setting and the texts that point
//    the user to where the gateway key is entered;
//  - `build_optimize_system_prompt`, the system prompt of prompt optimisation.
// No state but the abort switch; calls block their (worker) thread and may
// run in parallel.
#pragma once

#include "data/errors.h"
#include "data/json_values.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

namespace cq::llm_api {

// Seconds a chat attempt may wait to connect and for each piece of the reply.
inline constexpr double DEFAULT_TIMEOUT = 120;
inline constexpr double CHAT_TEMPERATURE = 0.7;
inline constexpr int CHAT_ATTEMPTS = 3;

// Picture extensions a chat call accepts, lower case with the dot.
const QStringList& IMAGE_EXTS();

// The error of a chat call; its text is the message for the user.
class LlmError : public Error {
public:
    using Error::Error;
};

// One provider row.
struct ProviderConfig {
    QString name;         // display name: messages, journal names, labels
    QString base_url;     // chat base (ending in "/v1") when the caller gives none
    QString auth_header;  // header carrying the key
    QString auth_prefix;  // put before the key in that header
    QStringList models;   // fixed list of a provider whose lists are not dynamic
    QString default_model;
    bool supports_image = false;
    QString api_key_url;   // where keys are obtained
    QString settings_key;  // settings key holding the provider's key
    bool dynamic_models = false;
    bool v1_endpoint = false;  // the chat base must end in "/v1"
};

// Provider id -> row. Exactly one row: "mintway".
const std::map<QString, ProviderConfig>& LLM_PROVIDERS();

// The provider text trimmed and lower-cased when it names a row, else "mintway".
QString _normalize_provider(const QString& provider);
const ProviderConfig& get_provider_config(const QString& provider);
bool provider_supports_image(const QString& provider);

// Whether LLM calls follow the system proxy: yes unless `llm_use_proxy` reads "0".
bool llm_use_proxy(const Json& settings);

// The message for a call without a key, and the tooltip of a picker without one.
QString missing_key_text(const QString& provider_name);
QString missing_key_tooltip();

// What a chat call may take besides its prompts.
struct ChatOptions {
    QStringList image_paths;  // local pictures, in the order the prompt refers to them
    double timeout = DEFAULT_TIMEOUT;
    QString base_url;       // the stored gateway base; "" for the provider's own
    bool use_proxy = true;  // false sends the request directly
    int image_max_side = 1920;
    int image_max_size_kb = 2048;
};

// The reply text, trimmed. Throws LlmError.
QString chat_completion(const QString& provider, const QString& api_key, const QString& model,
                        const QString& system_prompt, const QString& user_prompt, const ChatOptions& options = {});

// Ends every chat call in flight at once (its caller gets LlmError at once;
// the late answer is dropped) and turns new ones away until
// `resume_chat_calls`. The window does this when it closes, so that no LLM
// answer on its way keeps the program waiting. Any thread.
void abort_chat_calls();
void resume_chat_calls();

// The chat base of a row: the given base (trimmed, trailing "/" removed) or
// the row's own, with "/v1" appended once when the row wants it.
QString _chat_base_url(const ProviderConfig& row, const QString& base_url);

// The paths that are non-empty, name an existing file and end in an accepted
// extension, in order (duplicates stay).
QStringList _filter_valid_images(const QStringList& image_paths);

struct EncodedImage {
    QByteArray base64;
    QString mime;
};
// The picture as Base64 JPEG: RGB, the longer side at most `max_side`
// (Lanczos), the quality lowered by 10 from `quality` while over
// `max_size_kb` and above 40. A file that does not decode goes as it is;
// nothing for a path that is no picture file or cannot be read.
std::optional<EncodedImage> _encode_image_base64(const QString& path, int max_side = 1920, int quality = 85,
                                                 int max_size_kb = 2048);

// The messages with every picture part replaced by a placeholder.
Json _log_safe_messages(const Json& messages);

// "HTTP {code}（{hint}）：{detail}".
QString _format_http_error(int status, const QByteArray& body);

// The system prompt of a prompt optimisation call. `target_type` "video"
// selects the video variant, anything else the picture variant. Keys read
// from `gen_context`: gen_model, usage, must_have, forbidden, and for video
// duration, aspect and gen_mode.
QString build_optimize_system_prompt(const QString& provider, const QString& target_type,
                                     const QString& target_desc = QString(),
                                     const std::optional<Json>& gen_context = std::nullopt);

}  // namespace cq::llm_api
