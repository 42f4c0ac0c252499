/*
 * Turns a line of text into a sound file through the gateway's speech routes. generate_speech
 * checks the input and picks the route by model family: raw_request streams the sound into a part
 * file, hex_request decodes it from a JSON reply. Both hand their request to run as a callback,
 * and run does the journaling, logging and turning of exceptions into results. The result also
 * tells whether a failed request may have been carried out, and generate_speech reads that before
 * it asks a second time.
 */
#include "gateway/audio_generation_api.h"

#include "data/generation_settings.h"
#include "data/json_values.h"
#include "gateway/api_call_logger.h"
#include "gateway/media_common.h"
#include "gateway/mintway_api.h"

#include <QFileInfo>

#include <functional>

namespace cq::audio_generation_api {

using mintway_api::MintwayError;

namespace {

// Looked up on each use, so a test that resets the loggers gets the new one.
std::shared_ptr<spdlog::logger> logger()
{
    return media_common::media_logger("audio_api");
}

// The id is lower-cased but the prefix is taken as it is, so a prefix has to be written in lower
// case to match. An empty model belongs to no family.
bool in_family(const QString& model, const QString& prefix)
{
    const QString id = model.trimmed().toLower();
    return !id.isEmpty() && id.startsWith(prefix);
}

// Strict hex: an even number of hex digits and nothing else.
QByteArray decode_hex(const QString& text)
{
    // QByteArray::fromHex skips characters that are no hex digits without an error, so damaged
    // data would become a shorter, broken sound file. Checked here, "4944zz33" throws and names
    // character 5.
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool digit = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                           (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
        if (!digit)
            throw ValueError(QStringLiteral("音频数据不是有效的十六进制文本（第 %1 个字符）").arg(i + 1));
    }
    // Two digits make one byte; "494" passes the digit check and is turned away here.
    if (text.size() % 2 != 0)
        throw ValueError(QStringLiteral("音频数据的十六进制文本长度为奇数"));
    return QByteArray::fromHex(text.toLatin1());
}

mintway_api::RouteArgs post_json(const Json& body)
{
    mintway_api::RouteArgs route;
    route.method = QStringLiteral("POST");
    route.json_body = body;
    return route;
}

// One request of either family: its journal entries, log lines and the
// failures every request shares. `send` stores the sound at the save path
// and returns true, or sets the refusal (message, journal text) and returns
// false, leaving an earlier file there as it was. It sets `answered` once the
// gateway's reply is in.
struct Refusal {
    QString message;
    // Written to the journal entry, while `message` goes back to the caller.
    QString journal;
};

// What run needs to describe a request. It does not send anything from here: the callbacks post
// the body themselves, and run journals this copy.
struct Request {
    QString fn;
    QString path;  // route label after "mintway-cap/speech/"
    QString model;
    QString voice_id;
    QString save_path;
    Json body;
};

// Writes a pending entry, calls `send`, then writes the outcome. A refusal is an answer from the
// gateway that brought no sound; an exception can also mean that nobody knows whether the sound
// was made, which is why those paths pass a third value in the result.
SpeechResult run(const Request& r, const std::function<bool(Refusal&, QString& saved_note, bool& answered)>& send)
{
    const QString api_name = QStringLiteral("语音合成");
    const QString label = QStringLiteral("mintway-cap/speech/%1").arg(r.path);
    const Json ids{{"model", ss(r.model)}, {"voice_id", ss(r.voice_id)}};
    // Declared outside the try block so that the handlers below can still read how far `send` got.
    bool answered = false;
    try {
        logger()->info("[{}] Mintway cap/speech/{}, model={}", r.fn, r.path, r.model);
        logger()->info("[{}] voice_id={}, save_path={}", r.fn, r.voice_id, r.save_path);
        // Journaled before the request leaves, so a call that hangs or is cut off by program exit
        // still has its entry.
        log_api_call(api_name, label, ids, API_STATUS_PENDING, QString(), std::nullopt, r.body);
        Refusal refusal;
        QString note;
        if (!send(refusal, note, answered)) {
            log_api_call(api_name, label, ids, API_STATUS_FAILED, refusal.journal, std::nullopt, r.body);
            return {false, refusal.message};
        }
        // Read back from the stored file, so the log and the journal show what is on disk.
        const qint64 size = QFileInfo(r.save_path).size();
        logger()->info("[{}] 已保存: {}, size={}{}", r.fn, r.save_path, size, note);
        log_api_call(api_name, label,
                     Json{{"model", ss(r.model)},
                          {"voice_id", ss(r.voice_id)},
                          {"save_path", ss(r.save_path)},
                          {"file_size", size}},
                     API_STATUS_OK, QString(), std::nullopt, r.body);
        return {true, r.save_path};
    } catch (const MintwayError& e) {
        logger()->error("[{}] Mintway error: {}", r.fn, e.text());
        log_api_call(api_name, label, ids, API_STATUS_FAILED, e.text(), std::nullopt, r.body);
        return {false, e.text(), e.request_may_have_arrived()};
    } catch (const std::exception& e) {
        logger()->error("[{}] 未预期异常: {}", r.fn, error_text(e));
        log_api_call(api_name, label, ids, API_STATUS_FAILED, QStringLiteral("未预期异常: %1").arg(error_text(e)),
                     std::nullopt, r.body);
        // Once the reply is in, a later failure, such as bad hex or a file that can't be saved,
        // comes after the gateway did its work. `answered` marks it as possibly made even when the
        // exception itself says nothing about that.
        return {false, QStringLiteral("语音合成未预期异常: %1").arg(error_text(e)),
                answered || mintway_api::request_may_have_arrived(e)};
    }
}

const QString EMPTY_AUDIO = QStringLiteral("语音合成返回音频数据为空");

SpeechResult hex_request(const QString& text, const QString& voice_id, const QString& save_path, const QString& model,
                         const QString& emotion)
{
    Json voice{{"voice_id", ss(voice_id)}, {"speed", 1}, {"vol", 1}, {"pitch", 0}};
    // Left out of the body when empty, which is what makes the second attempt in generate_speech a
    // different request.
    if (!emotion.isEmpty())
        voice["emotion"] = ss(emotion);
    // Asks for the whole sound at once as hex text inside a JSON reply, the form the callback
    // below decodes.
    const Json body{{"model", ss(model)},
                    {"text", ss(text)},
                    {"stream", false},
                    {"voice_setting", voice},
                    {"audio_setting", {{"sample_rate", 32000}, {"bitrate", 128000}, {"format", "mp3"}, {"channel", 1}}},
                    {"output_format", "hex"}};
    const Request r{
        QStringLiteral("generate_minimax_speech"), QStringLiteral("v1/t2a_v2"), model, voice_id, save_path, body};
    return run(r, [&](Refusal& refusal, QString&, bool& answered) {
        const Json reply = mintway_api::gateway_cap(QStringLiteral("speech"), r.path, post_json(body),
                                                    media_common::timeout_options(REQUEST_TIMEOUT));
        // Set before the reply is examined, so an exception from any check below counts as coming
        // after the answer.
        answered = true;
        media_common::require_object(reply);
        const Json& base = json_object(reply, "base_resp");
        const Json* code = json_find(base, "status_code");
        // Success needs a numeric zero. A missing code, or "0" sent as text, is refused like an
        // error code, even if the reply also carries audio.
        if (!code || !code->is_number() || code->get<double>() != 0) {
            const QString code_text = code ? value_text(*code) : QStringLiteral("无状态码");
            const QString msg = json_find(base, "status_msg") ? value_str(base["status_msg"]) : QString();
            logger()->error("[generate_minimax_speech] 生成失败: {} {}", code_text, msg);
            refusal = {QStringLiteral("语音合成失败 (%1): %2").arg(code_text, msg),
                       QStringLiteral("%1: %2").arg(code_text, msg)};
            return false;
        }
        const Json* audio = json_find(json_object(reply, "data"), "audio");
        // Surrounding white space is cut here because decode_hex would reject it; white space
        // inside the text still fails there.
        const QString hex = audio ? value_str(*audio).trimmed() : QString();
        if (hex.isEmpty()) {
            logger()->error("[generate_minimax_speech] 返回音频数据为空");
            refusal = {EMPTY_AUDIO, QStringLiteral("返回音频数据为空")};
            return false;
        }
        // The argument is decoded before save_media_file is entered, so bad hex throws with
        // nothing written and an earlier file stays as it was.
        media_common::save_media_file(r.save_path, decode_hex(hex));
        return true;
    });
}

SpeechResult raw_request(const QString& text, const QString& voice_id, const QString& save_path, const QString& model)
{
    const Json body{{"model", ss(model)}, {"text", ss(text)}};
    // This label is for the log and the journal and shows the voice id as given; the route that is
    // sent is built separately in the callback.
    const Request r{QStringLiteral("generate_eleven_speech"),
                    QStringLiteral("v1/text-to-speech/%1").arg(voice_id),
                    model,
                    voice_id,
                    save_path,
                    body};
    return run(r, [&](Refusal& refusal, QString& note, bool& answered) {
        // Built inside the callback so that an exception from path_segment is journaled and turned
        // into a result by run, with `answered` still false.
        const QString route =
            QStringLiteral("v1/text-to-speech/") + mintway_api::path_segment(voice_id, QStringLiteral("voice_id"));
        // The sound streams into a part file beside its place, bounded.
        media_common::PartFile part(save_path);
        mintway_api::CallOptions options = media_common::timeout_options(REQUEST_TIMEOUT);
        options.max_body_bytes = media_common::MAX_AUDIO_BYTES;
        // The body goes to the part file, so emptiness is judged by that file's size and not from
        // the reply. `part` has to stay alive until the call returns.
        options.body_sink = &part.file();
        const auto reply = mintway_api::gateway_cap_raw(QStringLiteral("speech"), route, post_json(body), options);
        answered = true;
        if (part.file().size() == 0) {
            logger()->error("[generate_eleven_speech] 返回音频数据为空");
            refusal = {EMPTY_AUDIO, QStringLiteral("返回音频数据为空")};
            return false;
        }
        // A message in place of the sound is a failure, never an .mp3 file.
        if (media_common::is_text_content_type(reply.content_type)) {
            logger()->error("[generate_eleven_speech] 返回的不是音频数据: {}", reply.content_type);
            refusal = {QStringLiteral("语音合成返回的不是音频数据（%1）").arg(reply.content_type),
                       QStringLiteral("返回的不是音频数据: %1").arg(reply.content_type)};
            return false;
        }
        // Run appends this to its log line about the saved file.
        note = QStringLiteral(", content_type=%1").arg(reply.content_type);
        // Reached after both checks have passed. A refusal or an exception leaves without it, so a
        // rejected body does not take the place of an earlier sound.
        part.commit();
        return true;
    });
}

}  // namespace

QString get_speech_model(const QString& lang)
{
    const Json settings = load_settings();
    // "en" selects the English setting; every other value, unknown languages included, gets the
    // Chinese one.
    if (lang == QLatin1String("en")) {
        const QString m = json_str(settings, "speech_model_en");
        return m.isEmpty() ? DEFAULT_SPEECH_MODEL_EN : m;
    }
    const QString m = json_str(settings, "speech_model_ch");
    return m.isEmpty() ? DEFAULT_SPEECH_MODEL : m;
}

// Blank text or a blank voice id is answered before run is entered, so such a call leaves no
// journal entry and sends no request.
SpeechResult generate_speech(const QString& text, const QString& voice_id, const QString& save_path,
                             const std::optional<QString>& emotion, const std::optional<QString>& model)
{
    try {
        const QString line = trim_unicode(text);
        if (line.isEmpty())
            return {false, QStringLiteral("台词为空")};
        if (voice_id.trimmed().isEmpty())
            return {false, QStringLiteral("缺少音色标识")};
        // An empty model name is treated like an absent one.
        const QString m = model && !model->isEmpty() ? *model : DEFAULT_SPEECH_MODEL;
        // This family's request has no field for an emotion, so a given one is dropped without
        // notice.
        if (in_family(m, ELEVEN_MODEL_PREFIXES)) {
            return raw_request(line, voice_id, save_path, m);
        }
        const QString emo = emotion ? trim_unicode(*emotion) : QString();
        SpeechResult result = hex_request(line, voice_id, save_path, m, emo);
        // Three conditions allow a second attempt: the first failed, it carried an emotion, and
        // the model is of the family named here. Other models on the hex route keep their first
        // result.
        if (!result.ok && !emo.isEmpty() && in_family(m, MINIMAX_MODEL_PREFIXES)) {
            // Asked again without the emotion only when the gateway refused the
            // first request: one that may have been made is not paid for twice.
            if (result.unconfirmed) {
                logger()->warn("[generate_speech] 带 emotion 的请求未收到有效答复，不再重试: {}", result.text);
            } else {
                logger()->warn("[generate_speech] 带 emotion 失败，尝试不带 emotion: {}", result.text);
                // Goes through run again, so the journal gets a second pending entry and outcome,
                // and this result replaces the first.
                result = hex_request(line, voice_id, save_path, m, QString());
            }
        }
        return result;
    } catch (const std::exception& e) {
        return {false, QStringLiteral("语音合成未预期异常: %1").arg(error_text(e))};
    }
}

SpeechResult generate_chinese_speech(const QString& text, const QString& voice_id, const QString& api_key,
                                     const QString& group_id, const QString& save_path,
                                     const std::optional<QString>& emotion)
{
    Q_UNUSED(api_key);  // the gateway client sends the key
    Q_UNUSED(group_id);
    // get_speech_model reads the settings before generate_speech is entered, so an exception from
    // it would miss the handler there; this one turns it into a failed result.
    try {
        return generate_speech(text, voice_id, save_path, emotion, get_speech_model(QStringLiteral("ch")));
    } catch (const std::exception& e) {
        return {false, QStringLiteral("语音合成未预期异常: %1").arg(error_text(e))};
    }
}

SpeechResult generate_english_speech(const QString& text, const QString& voice_id, const QString& api_key,
                                     const QString& save_path, const std::optional<QString>& emotion)
{
    Q_UNUSED(api_key);
    // Guards the settings lookup in the same way. Whether the emotion has any effect depends on
    // the family of the configured English model.
    try {
        return generate_speech(text, voice_id, save_path, emotion, get_speech_model(QStringLiteral("en")));
    } catch (const std::exception& e) {
        return {false, QStringLiteral("语音合成未预期异常: %1").arg(error_text(e))};
    }
}

}  // namespace cq::audio_generation_api
