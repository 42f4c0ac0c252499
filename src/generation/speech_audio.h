// Narration and dialogue audio of one shot, free of widgets: the checks that
// come before a synthesis (text, gateway key, voice, file name), the call of
// the speech client, and the write of the new file's path into the record.
//  - plan_narration / plan_dialogue give either the box that refuses the
//    request or the job to run, in the order the user meets the checks; the
//    file is named by get_line_audio_save_path, so two lines that would get
//    one name ("1-05" and "2-05", both 李四 saying 走吧) get two files;
//  - a job names its shot by the workspace's record key and its line by who
//    it is (spoken_line), so the path lands on the line it was made for
//    wherever it moved (find_spoken_line), and on no other;
//  - a job is claimed in the held lines (held_speech.h) before it is sent;
//    run_speech_job may run on any thread, never throws, counts as a paid
//    submission until its outcome is recorded there.
#pragma once

#include "data/json_values.h"
#include "gateway/audio_generation_api.h"
#include "generation/held_speech.h"
#include "workspace/record_keys.h"

#include <QString>

#include <functional>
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
// the second-language model), its outcome as the client gives it (an
// unknown one is `unconfirmed`). An error inside is logged and given as a
// failure "音频生成异常: …".
audio_generation_api::SpeechResult call_audio_api(const QString& text, const QString& language, const QString& voice_id,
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

// Who a spoken line is within its shot, as the shot held it when it was
// sent: its narration, or a dialogue line by its speaker and text (and,
// among lines of the same speaker and text, by their order).
struct SpokenLine {
    int line_index = -1;  // -1: the shot's narration; else where the dialogue line stood
    QString language;
    QString speaker;  // a dialogue line's speaker field, trimmed
    QString text;     // trimmed, as spoken
    int rank = 0;     // which of the shot's lines of that speaker and text it was
    int twins = 1;    // how many there were
};
SpokenLine spoken_line(const Json& shot, int line_index, const QString& language);
// The record in `shot` that receives the line's path: the shot for its
// narration while that still says the text; the dialogue line of that
// speaker and text (the same one of several while their number is the same,
// else the one still at its place); nullptr when there is none.
Json* find_spoken_line(Json& shot, const SpokenLine& line);
// Who the line is for the held lines.
held_speech::HeldLine held_line(const QString& storyboard_path, const Json& shot, const SpokenLine& line,
                                const QString& save_path);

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
    QString storyboard_path;
    RecordKey shot_key = 0;  // the shot's workspace key when it was sent (set by the caller)
    SpokenLine spoken;
    held_speech::HeldLine held;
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

// Runs `synthesize` for a line claimed in the held lines and records its
// outcome there (an exception frees the line and goes on); the program's end
// waits for it (paid_submissions) until then. Any thread.
audio_generation_api::SpeechResult run_claimed(const held_speech::HeldLine& line,
                                               const std::function<audio_generation_api::SpeechResult()>& synthesize);
// run_claimed for the job's synthesis; never throws.
audio_generation_api::SpeechResult run_speech_job(const SpeechJob& job);

// After 退出 no save follows: a line made whose path is not in its
// storyboard file now never gets there, and the next start would send it
// again without a word. It is held instead (held_speech::hold_unwritten),
// with why: `landed` false, its shot or line is gone; `written` false, the
// file could not take it. Nothing when both hold.
void hold_unless_written(const held_speech::HeldLine& line, bool landed, bool written);

// The texts of the boxes: made and written; made but not written (its shot
// or line is gone or changed); sent without a readable answer; a line held
// from an earlier request, asked before it is sent again (`made`: the file
// that request made, whose path never reached the storyboard; "" when its
// outcome is unknown).
QString success_text(const SpeechJob& job);
QString unwritten_text(const SpeechJob& job);
QString unconfirmed_text(const QString& failure);
QString held_question(const SpeechJob& job, const QString& made = QString());

}  // namespace cq::speech_audio
