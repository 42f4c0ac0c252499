/*
 * Turns one narration or dialogue line of a shot into a speech request and follows the outcome
 * back to the record. Planning checks text, key, voice and save path in turn and stops at the
 * first failure; a complete job then goes to the speech client, and its outcome is settled in the
 * held lines. The job also carries a snapshot of the line, which find_spoken_line later compares
 * with the possibly edited shot to decide where the path belongs. Claiming the line is left to the
 * caller and must come before run_claimed, which only settles it. No state is kept here between
 * calls.
 */
#include "generation/speech_audio.h"

#include "data/audio_utils.h"
#include "data/errors.h"
#include "data/logging.h"
#include "generation/generation_tasks.h"
#include "generation/paid_submissions.h"
#include "workspace/documents.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace cq::speech_audio {
namespace {

Refusal warn(const QString& title, const QString& text)
{
    return Refusal{true, title, text};
}

SpeechPlan refuse(Refusal r)
{
    // plan.job stays empty, so a plan holds a refusal or a job, never both.
    SpeechPlan plan;
    plan.refusal = std::move(r);
    return plan;
}

QString line_word(const SpeechJob& job)
{
    return job.line_index < 0 ? QStringLiteral("旁白") : QStringLiteral("台词");
}

const Json* shot_at(const SpeechInputs& in, int shot_index)
{
    // The bounds are tested while the index is still signed: cast to size_t first, -1 would become
    // a huge position. The returned pointer refers into the caller's list and is valid only while
    // that list is unchanged.
    if (!in.shots || !in.shots->is_array() || shot_index < 0 || shot_index >= static_cast<int>(in.shots->size()))
        return nullptr;
    const Json& shot = (*in.shots)[static_cast<size_t>(shot_index)];
    return shot.is_object() ? &shot : nullptr;
}

const Json* line_at(const Json& shot, int line_index)
{
    const Json* lines = json_find(shot, "ve_speech_list");
    // A missing list, an index outside it and an entry that is not an object all give nullptr, so
    // a caller that gets a record can read its fields directly.
    if (!lines || !lines->is_array() || line_index < 0 || line_index >= static_cast<int>(lines->size()))
        return nullptr;
    const Json& line = (*lines)[static_cast<size_t>(line_index)];
    return line.is_object() ? &line : nullptr;
}

bool is_ch(const QString& language)
{
    return language == QLatin1String("ch");
}

const char* text_key(int line_index, const QString& language)
{
    // Narration text sits on the shot and dialogue text on the line's own record, under
    // differently built names: index -1 with a foreign language reads "speech_en", index 0 reads
    // "en_speech".
    if (line_index < 0)
        return is_ch(language) ? "speech" : "speech_en";
    return is_ch(language) ? "ch_speech" : "en_speech";
}

bool says(const Json& line, const SpokenLine& spoken)
{
    // The stored fields are trimmed the same way as the snapshot, so added outer spaces do not
    // break a match. Only the text of the spoken language is compared: editing the line's other
    // language leaves the match intact.
    return line.is_object() && trim_unicode(json_str(line, "speaker")) == spoken.speaker &&
           trim_unicode(json_str(line, text_key(spoken.line_index, spoken.language))) == spoken.text;
}

// The lines of `lines` that say what `spoken` says, in order.
std::vector<int> lines_saying(const Json& lines, const SpokenLine& spoken)
{
    std::vector<int> found;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (says(lines[i], spoken))
            found.push_back(static_cast<int>(i));
    }
    return found;
}

}  // namespace

QString language_word(const QString& language)
{
    return is_ch(language) ? QStringLiteral("中文") : QStringLiteral("外语");
}

std::pair<std::optional<AudioConfig>, QString> get_project_audio_config(const Json& settings)
{
    // A key of nothing but whitespace counts as missing, because the test follows the trimming.
    const QString key = trim_unicode(json_str(settings, "mintway_api_key"));
    if (key.isEmpty())
        return {std::nullopt, QStringLiteral("缺少 Mintway API 密钥")};
    return {AudioConfig{key}, QString()};
}

QString get_voice_id(const Json* characters, const Json* project, const QString& language, const QString& speaker,
                     bool fallback_to_narration)
{
    // With no character document the lookup counts as finding no voice, and the flag then decides
    // between "" and the narration voice. An empty speaker skips this block, so the flag has no
    // effect on it.
    if (!speaker.isEmpty()) {
        const QString voice = characters ? get_character_voice(*characters, speaker, language) : QString();
        if (!voice.isEmpty())
            return voice;
        if (!fallback_to_narration)
            return QString();
    }
    return project ? get_narration_voice(*project, language) : QString();
}

audio_generation_api::SpeechResult call_audio_api(const QString& text, const QString& language, const QString& voice_id,
                                                  const QString& save_path, const AudioConfig& config,
                                                  const QString& emotion)
{
    namespace api = audio_generation_api;
    // Both handlers turn an exception into an ordinary failed result, which lets run_claimed
    // settle the line by that result with its text. The second one catches what does not derive
    // from std::exception.
    try {
        // An empty emotion is passed as no value at all, not as an empty string.
        const std::optional<QString> emo = emotion.isEmpty() ? std::nullopt : std::optional<QString>(emotion);
        return is_ch(language) ? api::generate_chinese_speech(text, voice_id, config.api_key, QString(), save_path, emo)
                               : api::generate_english_speech(text, voice_id, config.api_key, save_path, emo);
    } catch (const std::exception& e) {
        get_logger("audio_api", "api_calls.log")->error("[_call_audio_api] 音频 API 异常:\n{}", error_text(e));
        return {false, QStringLiteral("音频生成异常: %1").arg(error_text(e))};
    } catch (...) {
        get_logger("audio_api", "api_calls.log")->error("[_call_audio_api] 音频 API 异常:\n未知错误");
        return {false, QStringLiteral("音频生成异常: 未知错误")};
    }
}

SpokenLine spoken_line(const Json& shot, int line_index, const QString& language)
{
    SpokenLine spoken;
    spoken.line_index = line_index;
    spoken.language = language;
    // A shot has one narration, so rank 0 and twins 1 stay at their defaults and the speaker stays
    // empty.
    if (line_index < 0) {
        spoken.text = trim_unicode(json_str(shot, text_key(line_index, language)));
        return spoken;
    }
    const Json& lines = json_array(shot, "ve_speech_list");
    // For a line that is not there the text stays empty, and find_spoken_line matches nothing for
    // an empty text.
    if (line_index >= static_cast<int>(lines.size()) || !lines[static_cast<size_t>(line_index)].is_object())
        return spoken;
    const Json& line = lines[static_cast<size_t>(line_index)];
    spoken.speaker = trim_unicode(json_str(line, "speaker"));
    spoken.text = trim_unicode(json_str(line, text_key(line_index, language)));
    const std::vector<int> twins = lines_saying(lines, spoken);
    spoken.twins = static_cast<int>(twins.size());
    spoken.rank = static_cast<int>(std::find(twins.begin(), twins.end(), line_index) - twins.begin());
    return spoken;
}

Json* find_spoken_line(Json& shot, const SpokenLine& line)
{
    // Without the test for empty text, a shot whose narration was cleared would match a snapshot
    // that never had any text.
    if (!shot.is_object() || line.text.isEmpty())
        return nullptr;
    if (line.line_index < 0)
        return trim_unicode(json_str(shot, text_key(line.line_index, line.language))) == line.text ? &shot : nullptr;
    Json* lines = json_list_for_edit(shot, "ve_speech_list");
    if (!lines)
        return nullptr;
    const std::vector<int> found = lines_saying(*lines, line);
    int at = -1;
    if (static_cast<int>(found.size()) == line.twins && line.rank < line.twins)
        at = found[static_cast<size_t>(line.rank)];
    else if (std::find(found.begin(), found.end(), line.line_index) != found.end())
        at = line.line_index;
    return at < 0 ? nullptr : &(*lines)[static_cast<size_t>(at)];
}

held_speech::HeldLine held_line(const QString& storyboard_path, const Json& shot, const SpokenLine& line,
                                const QString& save_path)
{
    held_speech::HeldLine held;
    held.storyboard_path = storyboard_path;
    held.passage = trim_unicode(json_str(shot, "org_story_part"));
    // The fingerprint is filled only for a shot whose source passage is blank, so the passage
    // identifies the shot whenever there is one.
    if (held.passage.isEmpty())
        held.fingerprint = generation_tasks::shot_fingerprint(shot);
    held.narration = line.line_index < 0;
    held.speaker = line.speaker;
    held.language = line.language;
    held.text = line.text;
    held.save_path = save_path;
    return held;
}

QString audio_default_dir(const QString& storyboard_path, const QString& project_path)
{
    if (!storyboard_path.isEmpty()) {
        const QString audio_dir = get_audio_dir(storyboard_path);
        if (QFileInfo(audio_dir).isDir())
            return audio_dir;
        return QFileInfo(storyboard_path).absolutePath();
    }
    if (!project_path.isEmpty())
        return QFileInfo(project_path).absolutePath();
    return QString();
}

SpeechPlan plan_narration(const SpeechInputs& in, int shot_index, const QString& language)
{
    const Json* shot = shot_at(in, shot_index);
    // A missing shot gives a plan with neither refusal nor job, so callers have to test both
    // members.
    if (!shot)
        return SpeechPlan();
    SpeechJob job;
    job.operation = QStringLiteral("生成旁白音频");
    job.shot_index = shot_index;
    job.language = language;
    job.text = trim_unicode(json_str(*shot, is_ch(language) ? "speech" : "speech_en"));
    if (job.text.isEmpty())
        return refuse(Refusal{false, QStringLiteral("提示"), QStringLiteral("旁白台词为空，无需生成")});
    const auto [config, error] = get_project_audio_config(in.settings);
    if (!config)
        return refuse(warn(QStringLiteral("配置缺失"), error));
    job.config = *config;
    job.voice_id = get_voice_id(in.characters, in.project, language);
    if (job.voice_id.isEmpty())
        return refuse(
            warn(QStringLiteral("配置缺失"),
                 QStringLiteral("缺少%1旁白音色，请在「项目 → 项目信息」中配置").arg(language_word(language))));
    // in.shots can be dereferenced here because shot_at has already returned a record from it.
    job.save_path = get_line_audio_save_path(in.storyboard_path, *in.shots, shot_index, -1, language);
    if (job.save_path.isEmpty())
        return refuse(warn(QStringLiteral("错误"), QStringLiteral("无法确定音频保存路径")));
    // The key belongs to the record find_spoken_line returns: the shot for narration, the line's
    // own record for dialogue, where the names differ.
    job.path_key = is_ch(language) ? QStringLiteral("speech_audio_path") : QStringLiteral("speech_en_audio_path");
    job.storyboard_path = in.storyboard_path;
    // The snapshot reads the same field with the same trimming as job.text, so both hold the same
    // words. It has to exist before held_line, which copies from it.
    job.spoken = spoken_line(*shot, -1, language);
    job.held = held_line(in.storyboard_path, *shot, job.spoken, job.save_path);
    SpeechPlan plan;
    plan.job = std::move(job);
    return plan;
}

SpeechPlan plan_dialogue(const SpeechInputs& in, int shot_index, int line_index, const QString& language)
{
    const Json* shot = shot_at(in, shot_index);
    const Json* line = shot ? line_at(*shot, line_index) : nullptr;
    if (!line)
        return SpeechPlan();
    SpeechJob job;
    job.operation = QStringLiteral("生成台词音频");
    job.shot_index = shot_index;
    job.line_index = line_index;
    job.language = language;
    job.text = trim_unicode(json_str(*line, is_ch(language) ? "ch_speech" : "en_speech"));
    if (job.text.isEmpty())
        return refuse(Refusal{false, QStringLiteral("提示"), QStringLiteral("该语言台词为空，无需生成")});
    const auto [config, error] = get_project_audio_config(in.settings);
    if (!config)
        return refuse(warn(QStringLiteral("配置缺失"), error));
    job.config = *config;
    QString speaker = json_str(*line, "speaker");
    // get_voice_id takes an empty speaker for narration, whatever its last argument says, so an
    // empty field gets a placeholder name and ends in the missing-voice refusal unless a character
    // has that name. job.spoken still takes the speaker from the record, as later matching needs.
    if (speaker.isEmpty())
        speaker = QStringLiteral("未知");
    speaker = trim_unicode(speaker);
    // A named speaker never falls back to the narration voice.
    job.voice_id = get_voice_id(in.characters, in.project, language, speaker, false);
    if (job.voice_id.isEmpty())
        return refuse(warn(QStringLiteral("配置缺失"),
                           QStringLiteral("未找到说话人「%1」的%2音色。\n请确认人物资源 JSON 中存在该人物，并已填写 "
                                          "voice_label_%3 字段。")
                               .arg(speaker, language_word(language), language)));
    job.save_path = get_line_audio_save_path(in.storyboard_path, *in.shots, shot_index, line_index, language);
    if (job.save_path.isEmpty())
        return refuse(warn(QStringLiteral("错误"), QStringLiteral("无法确定音频保存路径")));
    job.emotion = trim_unicode(json_str(*line, "emotion"));
    job.path_key = is_ch(language) ? QStringLiteral("ch_speech_audio_path") : QStringLiteral("en_speech_audio_path");
    job.storyboard_path = in.storyboard_path;
    job.spoken = spoken_line(*shot, line_index, language);
    job.held = held_line(in.storyboard_path, *shot, job.spoken, job.save_path);
    SpeechPlan plan;
    plan.job = std::move(job);
    return plan;
}

audio_generation_api::SpeechResult run_claimed(const held_speech::HeldLine& line,
                                               const std::function<audio_generation_api::SpeechResult()>& synthesize)
{
    // Paid once made: the program's end waits for the answer and its
    // recording (a retry without the emotion may follow the first request).
    const paid_submissions::InFlight in_flight(
        std::chrono::milliseconds(static_cast<long long>(2 * audio_generation_api::REQUEST_TIMEOUT * 1000)));
    // in_flight is declared before the try, so it is destroyed only after settle() has run, on the
    // normal path and on the rethrow alike.
    audio_generation_api::SpeechResult result;
    try {
        result = synthesize();
    } catch (...) {
        held_speech::settle(line, false);
        throw;
    }
    // The gateway may have made (and charged) an unconfirmed one: it stays
    // held and is never sent again on our own.
    held_speech::settle(line, !result.ok && result.unconfirmed, result.ok ? QString() : result.text);
    return result;
}

audio_generation_api::SpeechResult run_speech_job(const SpeechJob& job)
{
    // The job is captured by reference, which holds because run_claimed calls the function before
    // it returns; the caller must keep the job alive until then.
    return run_claimed(job.held, [&job] {
        return call_audio_api(job.text, job.language, job.voice_id, job.save_path, job.config, job.emotion);
    });
}

void hold_unless_written(const held_speech::HeldLine& line, bool landed, bool written)
{
    // A line that did not land is reported as gone or changed whatever `written` says; the file is
    // named as the reason only when the line was found.
    if (!landed)
        held_speech::hold_unwritten(line, QStringLiteral("分镜或台词已删除或改动"));
    else if (!written)
        held_speech::hold_unwritten(line, QStringLiteral("分镜文件未能写入"));
}

QString success_text(const SpeechJob& job)
{
    // Passing all values in one arg() call replaces the markers in a single pass, so a "%1" inside
    // the save path is left as it is.
    return QStringLiteral("%1%2音频已保存：\n%3").arg(language_word(job.language), line_word(job), job.save_path);
}

QString unwritten_text(const SpeechJob& job)
{
    return QStringLiteral(
               "%1%2音频已生成，但对应的分镜或台词已删除或改动（或分镜已关闭），路径未写入 "
               "JSON。\n音频文件已保存：\n%3")
        .arg(language_word(job.language), line_word(job), job.save_path);
}

QString unconfirmed_text(const QString& failure)
{
    return QStringLiteral("%1\n\n请求已发出但未收到答复，可能已生成并扣费；为避免重复扣费，再次生成前会先询问。")
        .arg(failure);
}

QString held_question(const SpeechJob& job, const QString& made)
{
    // A known file proves the earlier request succeeded, so this text says that generating again
    // will be charged again; without one, the other text says only that a charge is possible.
    if (!made.isEmpty())
        return QStringLiteral(
                   "该%1上次生成的音频已保存，但程序退出时路径未能写入分镜：\n%2\n\n"
                   "重新生成会再次扣费，仍要重新生成吗？")
            .arg(line_word(job), made);
    return QStringLiteral("该%1上次提交结果未知，可能已扣费，仍要重新生成吗？").arg(line_word(job));
}

}  // namespace cq::speech_audio
