#include "batch/audio_batch_worker.h"

#include "data/audio_utils.h"
#include "data/errors.h"
#include "data/logging.h"
#include "data/path_utils.h"
#include "gateway/api_call_logger.h"
#include "gateway/audio_generation_api.h"
#include "generation/paid_submissions.h"

#include <QSet>

#include <chrono>
#include <map>
#include <mutex>

namespace cq {
namespace {

bool is_ch(const QString& language)
{
    return language == QLatin1String("ch");
}

std::shared_ptr<spdlog::logger> logger()
{
    return get_logger("audio_api", "api_calls.log");
}

// Lines whose outcome is unknown, for the rest of the session.
std::mutex& unconfirmed_mutex()
{
    static std::mutex m;
    return m;
}

QSet<QString>& unconfirmed_lines()
{
    static QSet<QString> lines;
    return lines;
}

QString unconfirmed_key(const QString& storyboard_path, const AudioLine& line)
{
    return QStringList{same_file_key(normalize_path(storyboard_path)), QString::number(line.shot_index),
                       QString::number(line.line_index), line.language, line.text}
        .join(QChar(0x1f));
}

}  // namespace

QString AudioLine::name() const
{
    return QStringLiteral("%1_%2_%3")
        .arg(sequence, speaker, is_ch(language) ? QStringLiteral("中文") : QStringLiteral("外语"));
}

const char* AudioLine::path_key() const
{
    if (line_index < 0)
        return is_ch(language) ? "speech_audio_path" : "speech_en_audio_path";
    return is_ch(language) ? "ch_speech_audio_path" : "en_speech_audio_path";
}

std::vector<AudioLine> gather_audio_lines(const Json& shots, const QStringList& languages,
                                          const QString& storyboard_path)
{
    std::vector<AudioLine> lines;
    if (!shots.is_array())
        return lines;
    // The collision-free names of every line of each language, taken once.
    std::map<QString, std::map<std::pair<int, int>, QString>> paths;
    for (const QString& language : languages) {
        for (const LineAudioPath& p : assign_line_audio_paths(storyboard_path, shots, language))
            paths[language][{p.shot_index, p.dialogue_index}] = p.path;
    }
    for (size_t s = 0; s < shots.size(); ++s) {
        const Json& shot = shots[s];
        if (!shot.is_object())
            continue;
        const int shot_index = static_cast<int>(s);
        const QString sequence = get_shot_sequence_number(shot, shot_index);
        for (const QString& language : languages) {
            const auto add = [&](const Json& record, int line_index, const char* text_key) {
                AudioLine line;
                line.shot_index = shot_index;
                line.line_index = line_index;
                line.language = language;
                line.text = trim_unicode(json_str(record, text_key));
                if (line.text.isEmpty() || !trim_unicode(json_str(record, line.path_key())).isEmpty())
                    return;
                if (line_index < 0) {
                    line.speaker = NARRATION_SPEAKER;
                } else {
                    QString speaker = json_str(record, "speaker");
                    if (speaker.isEmpty())
                        speaker = QStringLiteral("未知");
                    line.speaker = trim_unicode(speaker);
                    line.emotion = trim_unicode(json_str(record, "emotion"));
                }
                line.sequence = sequence;
                line.save_path = paths[language][{shot_index, line_index}];
                if (line.save_path.isEmpty())
                    line.save_path = get_audio_save_path(storyboard_path, language, sequence, line.speaker, line.text);
                lines.push_back(std::move(line));
            };
            add(shot, -1, is_ch(language) ? "speech" : "speech_en");
            const Json* dialogue = json_find(shot, "ve_speech_list");
            if (!dialogue || !dialogue->is_array())
                continue;
            for (size_t d = 0; d < dialogue->size(); ++d) {
                if ((*dialogue)[d].is_object())
                    add((*dialogue)[d], static_cast<int>(d), is_ch(language) ? "ch_speech" : "en_speech");
            }
        }
    }
    return lines;
}

bool is_unconfirmed_audio_line(const QString& storyboard_path, const AudioLine& line)
{
    std::lock_guard<std::mutex> lock(unconfirmed_mutex());
    return unconfirmed_lines().contains(unconfirmed_key(storyboard_path, line));
}

void remember_unconfirmed_audio_line(const QString& storyboard_path, const AudioLine& line)
{
    std::lock_guard<std::mutex> lock(unconfirmed_mutex());
    unconfirmed_lines().insert(unconfirmed_key(storyboard_path, line));
}

void forget_unconfirmed_audio_line(const QString& storyboard_path, const AudioLine& line)
{
    std::lock_guard<std::mutex> lock(unconfirmed_mutex());
    unconfirmed_lines().remove(unconfirmed_key(storyboard_path, line));
}

QString audio_line_voice(const AudioLine& line, const Json& project, const Json& characters)
{
    if (line.speaker.isEmpty() || line.speaker == NARRATION_SPEAKER)
        return get_narration_voice(project, line.language);
    return get_character_voice(characters, line.speaker, line.language);
}

// --- the worker ------------------------------------------------------------------------------------

BatchAudioGenerationWorker::BatchAudioGenerationWorker(AudioBatchInput input, QObject* parent)
    : QThread(parent), input_(std::move(input))
{}

audio_generation_api::SpeechResult BatchAudioGenerationWorker::synthesize(const AudioLine& line,
                                                                          const QString& voice) const
{
    if (synthesize_)
        return synthesize_(line, voice);
    namespace api = audio_generation_api;
    const std::optional<QString> emotion = line.emotion.isEmpty() ? std::nullopt : std::optional<QString>(line.emotion);
    // A line is paid once made: the program's end waits for its answer (a
    // retry without the emotion may follow the first request).
    const paid_submissions::InFlight in_flight(
        std::chrono::milliseconds(static_cast<long long>(2 * api::REQUEST_TIMEOUT * 1000)));
    if (is_ch(line.language))
        return api::generate_chinese_speech(line.text, voice, QString(), QString(), line.save_path, emotion);
    return api::generate_english_speech(line.text, voice, QString(), line.save_path, emotion);
}

void BatchAudioGenerationWorker::record(int position, const QString& name, BatchOutcome outcome, const QString& message)
{
    // Named here, as the box counts it, so the report never reads it from the words.
    const bool ok = outcome == BatchOutcome::Submitted;
    item_results_.push_back({name, ok, message, outcome});
    emit item_result(position, name, ok, message);
}

void BatchAudioGenerationWorker::run()
{
    const int total = static_cast<int>(input_.lines.size());
    int success = 0;
    int errors = 0;
    try {
        set_project_context(input_.project_context.isEmpty() ? input_.storyboard_path : input_.project_context);
        for (int k = 0; k < total; ++k) {
            if (cancel_requested_) {
                emit canceled();
                return;
            }
            const AudioLine& line = input_.lines[static_cast<size_t>(k)];
            const QString name = line.name();
            emit progress(k + 1, total, QStringLiteral("生成 %1音频 ...").arg(name));
            try {
                if (line.held) {
                    record(k, name, BatchOutcome::Skipped,
                           QStringLiteral("已跳过：上次合成请求未收到答复（可能已生成并扣费）"));
                    continue;
                }
                const QString voice = audio_line_voice(line, input_.project, input_.characters);
                if (voice.isEmpty()) {
                    ++errors;
                    record(k, name, BatchOutcome::Failed, QStringLiteral("未找到可用音色"));
                    continue;
                }
                const auto [ok, message, unconfirmed] = synthesize(line, voice);
                if (ok) {
                    forget_unconfirmed_audio_line(input_.storyboard_path, line);
                    ++success;
                    emit audio_generated(k, line.save_path);
                    record(k, name, BatchOutcome::Submitted, QStringLiteral("已生成"));
                } else if (unconfirmed) {
                    // The gateway may have made (and charged) it: never sent again on our own.
                    remember_unconfirmed_audio_line(input_.storyboard_path, line);
                    ++errors;
                    record(k, name, BatchOutcome::Unconfirmed,
                           QStringLiteral("%1（请求已发出但未收到答复，可能已生成并扣费；为避免重复扣费未重新发送）")
                               .arg(message));
                } else {
                    forget_unconfirmed_audio_line(input_.storyboard_path, line);
                    ++errors;
                    record(k, name, BatchOutcome::Failed, message);
                }
            } catch (const std::exception& e) {
                logger()->error("[BatchAudioGenerationWorker] 单条音频任务异常: {}", error_text(e));
                ++errors;
                record(k, name, BatchOutcome::Failed, error_text(e));
            }
        }
    } catch (const std::exception& e) {
        logger()->error("[BatchAudioGenerationWorker] 批量音频生成线程异常: {}", error_text(e));
    } catch (...) {
        logger()->error("[BatchAudioGenerationWorker] 批量音频生成线程异常: 未知错误");
    }
    emit batch_finished(success, total - success - errors, errors);
}

}  // namespace cq
