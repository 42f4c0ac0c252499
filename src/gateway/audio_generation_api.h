// The speech client of the gateway's speech capability: one spoken line
// becomes one MP3 file.
//  - `eleven_*` models: the voice id travels in the route (one
//    percent-encoded path segment) and the reply is the MP3 itself;
//  - every other model (first of all `speech-*`): a JSON request with voice
//    and audio settings and a JSON reply carrying the MP3 as hex text. A
//    `speech-*` request that carried an emotion and was refused is made once
//    more without it; one whose answer never came (or could not be read) is
//    not, since the gateway may have made and charged the sound.
// The MP3 is written through a temporary file and a rename only after the
// reply has been checked, so a failed run leaves an earlier file untouched.
// Calls block their thread (60 s per request), journal each request, write to
// logs/api_calls.log (logger "audio_api") and return a SpeechResult; none
// throws.
#pragma once

#include <QString>

#include <optional>

namespace cq::audio_generation_api {

inline constexpr double REQUEST_TIMEOUT = 60;  // seconds, every request
inline const QString DEFAULT_SPEECH_MODEL = QStringLiteral("speech-2.8-hd");
inline const QString DEFAULT_SPEECH_MODEL_EN = QStringLiteral("eleven_v3");
inline const QString ELEVEN_MODEL_PREFIXES = QStringLiteral("eleven_");
inline const QString MINIMAX_MODEL_PREFIXES = QStringLiteral("speech-");

// The outcome of one line: ok with the path written, or the failure.
// `unconfirmed`: it failed after the request went out without an answer
// that could be read, so the gateway may have made (and charged) the sound;
// such a line is not asked for again without the user's word.
struct SpeechResult {
    bool ok = false;
    QString text;  // the path written, or the failure
    bool unconfirmed = false;
};

// The model of a language from the settings, read afresh: "en" takes
// `speech_model_en` (else "eleven_v3"), anything else `speech_model_ch`
// (else "speech-2.8-hd").
QString get_speech_model(const QString& lang = QStringLiteral("ch"));

// One line with the given model (absent or empty: "speech-2.8-hd").
SpeechResult generate_speech(const QString& text, const QString& voice_id, const QString& save_path,
                             const std::optional<QString>& emotion = std::nullopt,
                             const std::optional<QString>& model = std::nullopt);

// A Chinese line with the model of `speech_model_ch`. The key and group id
// are accepted for the callers and not used: the gateway client sends the key.
SpeechResult generate_chinese_speech(const QString& text, const QString& voice_id, const QString& api_key,
                                     const QString& group_id, const QString& save_path,
                                     const std::optional<QString>& emotion = std::nullopt);

// A second-language line with the model of `speech_model_en`.
SpeechResult generate_english_speech(const QString& text, const QString& voice_id, const QString& api_key,
                                     const QString& save_path, const std::optional<QString>& emotion = std::nullopt);

}  // namespace cq::audio_generation_api
