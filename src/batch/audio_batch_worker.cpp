/*
 * Finds the storyboard lines that have text but no audio yet, and synthesizes them one after
 * another in a worker thread. gather_audio_lines turns the shots into self-contained AudioLine
 * records, and run() walks through them: it picks a voice, claims the line so that it is not paid
 * for twice, sends the request and records one outcome. Positions in the signals are indexes into
 * the input lines, not shot numbers. A cancel takes effect between two lines, and batch_finished
 * is emitted last in either case.
 */
#include "batch/audio_batch_worker.h"

#include "data/audio_utils.h"
#include "data/errors.h"
#include "data/logging.h"
#include "gateway/api_call_logger.h"
#include "gateway/audio_generation_api.h"

#include <map>

namespace cq {
namespace {

// Only the exact text "ch" counts as Chinese; any other language takes the foreign-language keys,
// names and API.
bool is_ch(const QString& language)
{
    return language == QLatin1String("ch");
}

std::shared_ptr<spdlog::logger> logger()
{
    return get_logger("audio_api", "api_calls.log");
}

}  // namespace

QString AudioLine::name() const
{
    // The three-argument arg() replaces all places in one pass, so a speaker name containing "%1"
    // does no harm. Sequence 3 with speaker 小明 in "ch" gives "3_小明_中文".
    return QStringLiteral("%1_%2_%3")
        .arg(sequence, speaker, is_ch(language) ? QStringLiteral("中文") : QStringLiteral("外语"));
}

// Names the JSON key that holds the finished audio. A negative line_index stands for the shot's
// own narration, stored on the shot; others are stored on the dialogue entry.
const char* AudioLine::path_key() const
{
    if (line_index < 0)
        return is_ch(language) ? "speech_audio_path" : "speech_en_audio_path";
    return is_ch(language) ? "ch_speech_audio_path" : "en_speech_audio_path";
}

// The result is ordered by shot, then by language, with the narration before the dialogue lines.
// Entries that are not objects are passed over but still counted, so with the second of three
// shots broken the indexes are 0 and 2 and still fit the caller's array.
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
                // Index and language must be set before path_key() is called below, since it
                // chooses the key by them.
                line.shot_index = shot_index;
                line.line_index = line_index;
                line.language = language;
                line.text = trim_unicode(json_str(record, text_key));
                // A line without text or with a saved audio path is left out, so a second batch
                // fills only the gaps.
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
                // A missing entry gives an empty path here, and the name is then built from the
                // line itself.
                line.save_path = paths[language][{shot_index, line_index}];
                if (line.save_path.isEmpty())
                    line.save_path = get_audio_save_path(storyboard_path, language, sequence, line.speaker, line.text);
                line.spoken = speech_audio::spoken_line(shot, line_index, language);
                // The identity is made from the save path among others, so it can only be taken
                // once the path is final.
                line.identity = speech_audio::held_line(storyboard_path, shot, line.spoken, line.save_path);
                lines.push_back(std::move(line));
            };
            // -1 marks the narration, whose text lies on the shot itself.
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

// Narration, or a line without a speaker, takes the project's narration voice; others go by the
// character list. run() treats an empty answer as a failed line.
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
    // A function set in synthesize_ takes the place of the real service.
    if (synthesize_)
        return synthesize_(line, voice);
    namespace api = audio_generation_api;
    // An empty emotion is passed as "none given"; narration lines never have one.
    const std::optional<QString> emotion = line.emotion.isEmpty() ? std::nullopt : std::optional<QString>(line.emotion);
    if (is_ch(line.language))
        return api::generate_chinese_speech(line.text, voice, QString(), QString(), line.save_path, emotion);
    return api::generate_english_speech(line.text, voice, QString(), line.save_path, emotion);
}

// Keeps the list and the signal in step: each call adds one entry and emits one item_result. The
// list has no lock and is filled in the worker thread, so it is meant to be read after the run.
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
                // The line under way when the cancel came has its answer and
                // is counted above; the others are passed over, and named.
                for (int rest = k; rest < total; ++rest)
                    record(rest, input_.lines[static_cast<size_t>(rest)].name(), BatchOutcome::Skipped,
                           NOT_STARTED_TEXT);
                emit canceled();
                break;
            }
            const AudioLine& line = input_.lines[static_cast<size_t>(k)];
            const QString name = line.name();
            emit progress(k + 1, total, QStringLiteral("生成 %1音频 ...").arg(name));
            try {
                // Marked before the batch began; it is skipped without looking up a voice or
                // making a claim.
                if (line.held) {
                    record(k, name, BatchOutcome::Skipped,
                           QStringLiteral("已跳过：上次合成请求未收到答复（可能已生成并扣费）"));
                    continue;
                }
                const QString voice = audio_line_voice(line, input_.project, input_.characters);
                // Checked before the claim, so that a line that cannot be sent leaves no claim
                // behind.
                if (voice.isEmpty()) {
                    ++errors;
                    record(k, name, BatchOutcome::Failed, QStringLiteral("未找到可用音色"));
                    continue;
                }
                // Recorded before it leaves, and refused while the single
                // road sends it or since it was left unconfirmed there.
                const held_speech::ClaimResult claimed = held_speech::claim(line.identity, line.resend);
                if (claimed.claim == held_speech::Claim::Held) {
                    record(k, name, BatchOutcome::Skipped,
                           QStringLiteral("已跳过：上次合成请求未收到答复（可能已生成并扣费）"));
                    continue;
                }
                if (claimed.claim == held_speech::Claim::InFlight) {
                    record(k, name, BatchOutcome::Skipped, QStringLiteral("已跳过：该台词正在生成音频"));
                    continue;
                }
                if (claimed.claim == held_speech::Claim::WriteFailed) {
                    ++errors;
                    record(k, name, BatchOutcome::Failed,
                           QStringLiteral("%1（为避免重复扣费，未发送合成请求）").arg(claimed.error));
                    continue;
                }
                // Reached only with a granted claim, and no other exit lies between the claim and
                // this call.
                const audio_generation_api::SpeechResult result =
                    speech_audio::run_claimed(line.identity, [&] { return synthesize(line, voice); });
                if (result.ok) {
                    ++success;
                    emit audio_generated(k, line.save_path);
                    record(k, name, BatchOutcome::Submitted, QStringLiteral("已生成"));
                } else if (result.unconfirmed) {
                    // Counted among the errors in the totals, but recorded with an outcome of its
                    // own, because the audio may exist and be charged.
                    ++errors;
                    record(k, name, BatchOutcome::Unconfirmed,
                           QStringLiteral("%1（请求已发出但未收到答复，可能已生成并扣费；为避免重复扣费未重新发送）")
                               .arg(result.text));
                } else {
                    ++errors;
                    record(k, name, BatchOutcome::Failed, result.text);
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
    // Stands outside the try, so it is also emitted after a cancel. The middle number is the
    // skipped lines: of 10 lines with 6 done, 1 failed and 1 unconfirmed, it is 10 - 6 - 2 = 2.
    emit batch_finished(success, total - success - errors, errors);
}

}  // namespace cq
