// Narration and dialogue audio of one shot, free of widgets: the checks that
// come before a synthesis (text, gateway key, voice, file name), the call of
// the speech client, and the write of the new file's path into the record.
//  - plan_narration / plan_dialogue give either the box that refuses the
//    request or the job to run, in the order the user meets the checks; the
//    file is named by get_line_audio_save_path, so two lines that would get
//    one name ("1-05" and "2-05", both 李四 saying 走吧) get two files;
//  - run_speech_job may run on any thread and never throws;
//  - write_speech_result takes the record afresh from the document, and
//    writes nothing when the line spoken is no longer the one there.
#pragma once

#include "data/json_values.h"

#include <QString>

#include <optional>
#include <utility>

namespace cq::speech_audio {

// "中文" for "ch", "外语" for any other language.
QString language_word(const QString& language);

// What a synthesis needs from the settings: the gateway key.
struct AudioConfig {
    QString api_key;
};
// The settings' trimmed `mintway_api_key`; without one, no configuration and
// "缺少 Mintway API 密钥".
std::pair<std::optional<AudioConfig>, QString> get_project_audio_config(const Json& settings);

// The voice of `speaker` (a character's voice_label_ch/en); without a
// speaker, or when none is found and `fallback_to_narration`, the project's
// narration voice of the language. "" when there is none.
QString get_voice_id(const Json* characters, const Json* project, const QString& language,
                     const QString& speaker = QString(), bool fallback_to_narration = true);

// The speech client for the language ("ch": the Chinese model, any other:
// the second-language model). An error inside is logged and given as
// (false, "音频生成异常: …").
std::pair<bool, QString> call_audio_api(const QString& text, const QString& language, const QString& voice_id,
                                        const QString& save_path, const AudioConfig& config,
                                        const QString& emotion = QString());

// Where audio file dialogs start: the storyboard's "台词音频" folder when it
// exists, else the storyboard's folder; else the project file's folder; else "".
QString audio_default_dir(const QString& storyboard_path, const QString& project_path);

// A message box that ends the request.
struct Refusal {
    bool warning = true;  // else an information box
    QString title;
    QString text;
};

// One synthesis to run, and where its path goes.
struct SpeechJob {
    QString operation;  // "生成旁白音频" or "生成台词音频"
    int shot_index = -1;
    int line_index = -1;  // -1: the shot's narration
    QString language;
    QString text;  // trimmed, as spoken
    QString voice_id;
    QString emotion;
    QString save_path;
    QString path_key;  // the record key that receives the path
    AudioConfig config;
};

struct SpeechPlan {
    std::optional<Refusal> refusal;
    std::optional<SpeechJob> job;
};

// What the checks read, all taken afresh for each request.
struct SpeechInputs {
    const Json* shots = nullptr;       // the open storyboard's list
    QString storyboard_path;           // its file ("" when not saved yet)
    const Json* characters = nullptr;  // the character document (object or bare list)
    const Json* project = nullptr;     // the open project
    Json settings;                     // the generation settings
};

// Narration of the shot at `shot_index` ("speech" / "speech_en").
SpeechPlan plan_narration(const SpeechInputs& in, int shot_index, const QString& language);
// Line `line_index` of the shot's `ve_speech_list` ("ch_speech" / "en_speech").
SpeechPlan plan_dialogue(const SpeechInputs& in, int shot_index, int line_index, const QString& language);

// Runs the job's synthesis; (ok, message) as call_audio_api.
std::pair<bool, QString> run_speech_job(const SpeechJob& job);

// Writes the job's save path into its record of `shots`; false (nothing
// written) when the shot or line is gone or its text is no longer the one
// spoken.
bool write_speech_result(Json& shots, const SpeechJob& job);

// The text the success box shows.
QString success_text(const SpeechJob& job);

}  // namespace cq::speech_audio
