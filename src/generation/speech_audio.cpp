#include "generation/speech_audio.h"

#include "data/audio_utils.h"
#include "data/errors.h"
#include "data/logging.h"
#include "gateway/audio_generation_api.h"
#include "workspace/documents.h"

#include <QDir>
#include <QFileInfo>

namespace cq::speech_audio {
namespace {

Refusal warn(const QString& title, const QString& text)
{
    return Refusal{true, title, text};
}

SpeechPlan refuse(Refusal r)
{
    SpeechPlan plan;
    plan.refusal = std::move(r);
    return plan;
}

const Json* shot_at(const SpeechInputs& in, int shot_index)
{
    if (!in.shots || !in.shots->is_array() || shot_index < 0 || shot_index >= static_cast<int>(in.shots->size()))
        return nullptr;
    const Json& shot = (*in.shots)[static_cast<size_t>(shot_index)];
    return shot.is_object() ? &shot : nullptr;
}

const Json* line_at(const Json& shot, int line_index)
{
    const Json* lines = json_find(shot, "ve_speech_list");
    if (!lines || !lines->is_array() || line_index < 0 || line_index >= static_cast<int>(lines->size()))
        return nullptr;
    const Json& line = (*lines)[static_cast<size_t>(line_index)];
    return line.is_object() ? &line : nullptr;
}

bool is_ch(const QString& language)
{
    return language == QLatin1String("ch");
}

}  // namespace

QString language_word(const QString& language)
{
    return is_ch(language) ? QStringLiteral("中文") : QStringLiteral("外语");
}

std::pair<std::optional<AudioConfig>, QString> get_project_audio_config(const Json& settings)
{
    const QString key = trim_unicode(json_str(settings, "mintway_api_key"));
    if (key.isEmpty())
        return {std::nullopt, QStringLiteral("缺少 Mintway API 密钥")};
    return {AudioConfig{key}, QString()};
}

QString get_voice_id(const Json* characters, const Json* project, const QString& language, const QString& speaker,
                     bool fallback_to_narration)
{
    if (!speaker.isEmpty()) {
        const QString voice = characters ? get_character_voice(*characters, speaker, language) : QString();
        if (!voice.isEmpty())
            return voice;
        if (!fallback_to_narration)
            return QString();
    }
    return project ? get_narration_voice(*project, language) : QString();
}

std::pair<bool, QString> call_audio_api(const QString& text, const QString& language, const QString& voice_id,
                                        const QString& save_path, const AudioConfig& config, const QString& emotion)
{
    namespace api = audio_generation_api;
    try {
        const std::optional<QString> emo = emotion.isEmpty() ? std::nullopt : std::optional<QString>(emotion);
        const api::SpeechResult r =
            is_ch(language) ? api::generate_chinese_speech(text, voice_id, config.api_key, QString(), save_path, emo)
                            : api::generate_english_speech(text, voice_id, config.api_key, save_path, emo);
        return {r.ok, r.text};
    } catch (const std::exception& e) {
        get_logger("audio_api", "api_calls.log")->error("[_call_audio_api] 音频 API 异常:\n{}", error_text(e));
        return {false, QStringLiteral("音频生成异常: %1").arg(error_text(e))};
    } catch (...) {
        get_logger("audio_api", "api_calls.log")->error("[_call_audio_api] 音频 API 异常:\n未知错误");
        return {false, QStringLiteral("音频生成异常: 未知错误")};
    }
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
    job.save_path = get_line_audio_save_path(in.storyboard_path, *in.shots, shot_index, -1, language);
    if (job.save_path.isEmpty())
        return refuse(warn(QStringLiteral("错误"), QStringLiteral("无法确定音频保存路径")));
    job.path_key = is_ch(language) ? QStringLiteral("speech_audio_path") : QStringLiteral("speech_en_audio_path");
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
    SpeechPlan plan;
    plan.job = std::move(job);
    return plan;
}

std::pair<bool, QString> run_speech_job(const SpeechJob& job)
{
    return call_audio_api(job.text, job.language, job.voice_id, job.save_path, job.config, job.emotion);
}

bool write_speech_result(Json& shots, const SpeechJob& job)
{
    if (!shots.is_array() || job.shot_index < 0 || job.shot_index >= static_cast<int>(shots.size()))
        return false;
    Json* record = &shots[static_cast<size_t>(job.shot_index)];
    if (!record->is_object())
        return false;
    if (job.line_index >= 0) {
        Json* lines = json_list_for_edit(*record, "ve_speech_list");
        if (!lines || job.line_index >= static_cast<int>(lines->size()))
            return false;
        record = &(*lines)[static_cast<size_t>(job.line_index)];
        if (!record->is_object())
            return false;
    }
    const char* text_key = job.line_index < 0 ? (is_ch(job.language) ? "speech" : "speech_en")
                                              : (is_ch(job.language) ? "ch_speech" : "en_speech");
    if (trim_unicode(json_str(*record, text_key)) != job.text)
        return false;  // the line was edited or moved while it was spoken
    (*record)[job.path_key.toStdString()] = job.save_path.toStdString();
    return true;
}

QString success_text(const SpeechJob& job)
{
    return QStringLiteral("%1%2音频已保存：\n%3")
        .arg(language_word(job.language), job.line_index < 0 ? QStringLiteral("旁白") : QStringLiteral("台词"),
             job.save_path);
}

}  // namespace cq::speech_audio
