// The lines a dialogue-audio batch synthesises, the names of their files, and
// the worker against the stand-in gateway: both languages, the voices, the
// counts, and a request whose answer never came, which is not sent again.
#include "batch/audio_batch_worker.h"

#include "support/account_test_support.h"
#include "support/qstring_print.h"

#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <stdexcept>

namespace cq::test {
namespace {

const std::string CH_ROUTE = "/v1/cap/speech/v1/t2a_v2";
const std::string EN_ROUTE_PREFIX = "/v1/cap/speech/v1/text-to-speech/";

QStringList describe(const std::vector<AudioLine>& lines)
{
    QStringList out;
    for (const AudioLine& l : lines)
        out << QStringLiteral("%1/%2 %3 %4 %5 → %6")
                   .arg(l.shot_index)
                   .arg(l.line_index)
                   .arg(l.language, l.name(), l.text, QFileInfo(l.save_path).fileName());
    return out;
}

TEST(AudioBatchLines, PendingLinesInRunOrderWithNamesNoOtherLineTakes)
{
    const QString storyboard = u("/p/分镜.json");
    const Json shots = Json::parse(R"([
        {"storyboard": "1-05", "speech": "夜深了", "speech_en": "It is late",
         "ve_speech_list": [{"speaker": "李四", "ch_speech": "走吧", "en_speech": "Let's go", "emotion": " sad "},
                            {"ch_speech": "谁？"},
                            {"speaker": "  ", "ch_speech": "……"},
                            {"speaker": "张三", "ch_speech": "  "},
                            "不是台词"]},
        "不是分镜",
        {"storyboard": "2-05", "ve_speech_list": [{"speaker": "李四", "ch_speech": "走吧"}]},
        {"storyboard": "3-07", "speech": "你好", "speech_audio_path": "/p/台词音频/ch_08_旁白_你好.mp3"},
        {"storyboard": "3-08", "speech": "你好", "speech_en": "Hi", "speech_en_audio_path": " "}])");
    EXPECT_EQ(describe(gather_audio_lines(shots, {u("ch"), u("en")}, storyboard)),
              (QStringList{
                  u("0/-1 ch 05_旁白_中文 夜深了 → ch_05_旁白_夜深了.mp3"),
                  u("0/0 ch 05_李四_中文 走吧 → ch_05_李四_走吧.mp3"),
                  u("0/1 ch 05_未知_中文 谁？ → ch_05_未知_谁？.mp3"),
                  u("0/2 ch 05__中文 …… → ch_05_未知_…….mp3"),
                  u("0/-1 en 05_旁白_外语 It is late → en_05_旁白_It is late.mp3"),
                  u("0/0 en 05_李四_外语 Let's go → en_05_李四_Let's go.mp3"),
                  // The same speaker and text in another shot of the same number gets a file of its own.
                  u("2/0 ch 05_李四_中文 走吧 → ch_05_李四_走吧_2.mp3"),
                  // A file another line has recorded is not taken.
                  u("4/-1 ch 08_旁白_中文 你好 → ch_08_旁白_你好_2.mp3"),
                  u("4/-1 en 08_旁白_外语 Hi → en_08_旁白_Hi.mp3"),
              }));
    const std::vector<AudioLine> only_en = gather_audio_lines(shots, {u("en")}, storyboard);
    ASSERT_EQ(only_en.size(), 3u);
    EXPECT_EQ(QFileInfo(only_en[0].save_path).fileName(), u("en_05_旁白_It is late.mp3"));
    EXPECT_EQ(gather_audio_lines(shots, {u("ch")}, storyboard)[1].emotion, u("sad"));
    EXPECT_EQ(gather_audio_lines(shots, {u("ch")}, storyboard)[1].path_key(), std::string("ch_speech_audio_path"));
}

TEST(AudioBatchLines, VoicesComeFromTheProjectOrTheSpeakersCharacter)
{
    const Json project = {{"narration_voice_ch", " 旁白音色 "}, {"narration_voice_en", "narrator"}};
    const Json characters = Json::parse(R"({"characters": [{"name": "李四", "voice_label_ch": "lisi"}]})");
    const struct {
        const char* speaker;
        const char* language;
        const char* voice;
    } cases[] = {
        {"旁白", "ch", "旁白音色"}, {"", "en", "narrator"}, {"李四", "ch", "lisi"},
        {"李四", "en", ""},         {"王五", "ch", ""},
    };
    for (const auto& c : cases) {
        AudioLine line;
        line.speaker = u(c.speaker);
        line.language = u(c.language);
        EXPECT_EQ(audio_line_voice(line, project, characters), u(c.voice)) << c.speaker << " " << c.language;
    }
}

class AudioWorkerTest : public AccountSimTest {
protected:
    AudioBatchInput input(const Json& shots, const QStringList& languages = {u("ch"), u("en")}) const
    {
        AudioBatchInput in;
        in.project = {{"narration_voice_ch", "narrator-ch"}, {"narration_voice_en", "narrator-en"}};
        in.characters = Json::parse(R"([{"name": "李四", "voice_label_ch": "lisi-ch", "voice_label_en": "lisi-en"}])");
        in.storyboard_path = storyboard;
        in.project_context = storyboard;
        in.lines = gather_audio_lines(shots, languages, storyboard);
        return in;
    }

    struct Outcome {
        std::vector<QList<QVariant>> results;
        std::vector<QList<QVariant>> generated;
        QList<QVariant> finished;
        int canceled = 0;
    };

    static Outcome run(BatchAudioGenerationWorker& worker)
    {
        QSignalSpy results(&worker, &BatchAudioGenerationWorker::item_result);
        QSignalSpy generated(&worker, &BatchAudioGenerationWorker::audio_generated);
        QSignalSpy finished(&worker, &BatchAudioGenerationWorker::batch_finished);
        QSignalSpy canceled(&worker, &BatchAudioGenerationWorker::canceled);
        worker.start();
        EXPECT_TRUE(worker.wait(60000));
        Outcome o;
        for (const auto& r : results)
            o.results.push_back(r);
        for (const auto& g : generated)
            o.generated.push_back(g);
        if (!finished.isEmpty())
            o.finished = finished.front();
        o.canceled = canceled.size();
        return o;
    }

    size_t ch_requests() const { return sim.requests_to("POST", CH_ROUTE).size(); }
    std::vector<sim::Request> en_requests() const
    {
        std::vector<sim::Request> out;
        for (const sim::Request& r : sim.requests()) {
            if (r.method == "POST" && r.path.rfind(EN_ROUTE_PREFIX, 0) == 0)
                out.push_back(r);
        }
        return out;
    }

    QString storyboard = dir.file(u("分镜.json"));
};

TEST_F(AudioWorkerTest, EveryPendingLineIsSynthesisedInBothLanguages)
{
    const Json shots = Json::parse(R"([
        {"storyboard": "1-05", "speech": "夜深了", "speech_en": "It is late",
         "ve_speech_list": [{"speaker": "李四", "ch_speech": "走吧", "en_speech": "Let's go"},
                            {"speaker": "旁白", "ch_speech": "风起"},
                            {"speaker": "王五", "ch_speech": "等等"}]},
        {"storyboard": "2-05", "ve_speech_list": [{"speaker": "李四", "ch_speech": "走吧"}]}])");
    BatchAudioGenerationWorker worker(input(shots));
    QSignalSpy progress(&worker, &BatchAudioGenerationWorker::progress);
    const Outcome o = run(worker);

    ASSERT_EQ(o.finished.size(), 3);
    EXPECT_EQ(o.finished[0].toInt(), 6);  // success
    EXPECT_EQ(o.finished[1].toInt(), 0);  // skipped
    EXPECT_EQ(o.finished[2].toInt(), 1);  // error
    ASSERT_EQ(progress.size(), 7);
    EXPECT_EQ(progress[0], (QList<QVariant>{1, 7, u("生成 05_旁白_中文音频 ...")}));

    QStringList results;
    for (const auto& r : o.results)
        results << QStringLiteral("%1 %2 %3 %4")
                       .arg(r[0].toInt())
                       .arg(r[1].toString(), r[2].toBool() ? u("true") : u("false"), r[3].toString());
    EXPECT_EQ(results, (QStringList{u("0 05_旁白_中文 true 已生成"), u("1 05_李四_中文 true 已生成"),
                                    u("2 05_旁白_中文 true 已生成"), u("3 05_王五_中文 false 未找到可用音色"),
                                    u("4 05_旁白_外语 true 已生成"), u("5 05_李四_外语 true 已生成"),
                                    u("6 05_李四_中文 true 已生成")}));
    EXPECT_EQ(worker.item_results().size(), 7u);

    // Two files for the two lines of one speaker and text, and every file is there.
    ASSERT_EQ(o.generated.size(), 6u);
    const QString first = o.generated[1][1].toString();
    const QString second = o.generated[5][1].toString();
    EXPECT_EQ(QFileInfo(first).fileName(), u("ch_05_李四_走吧.mp3"));
    EXPECT_EQ(QFileInfo(second).fileName(), u("ch_05_李四_走吧_2.mp3"));
    for (const auto& g : o.generated)
        EXPECT_TRUE(QFileInfo(g[1].toString()).size() > 0) << g[1].toString().toStdString();

    // Chinese through the JSON route, the other language through the voice's route.
    ASSERT_EQ(ch_requests(), 4u);
    const auto ch = sim.requests_to("POST", CH_ROUTE);
    EXPECT_EQ(ch[0].json["voice_setting"]["voice_id"], "narrator-ch");
    EXPECT_EQ(ch[1].json["voice_setting"]["voice_id"], "lisi-ch");
    EXPECT_EQ(ch[2].json["voice_setting"]["voice_id"], "narrator-ch");  // a line spoken by 旁白
    const auto en = en_requests();
    ASSERT_EQ(en.size(), 2u);
    EXPECT_EQ(en[0].path, EN_ROUTE_PREFIX + "narrator-en");
    EXPECT_EQ(en[1].path, EN_ROUTE_PREFIX + "lisi-en");
}

TEST_F(AudioWorkerTest, ALineWhoseAnswerNeverCameIsNotSentAgainWithoutTheUser)
{
    const Json shots = Json::parse(R"([{"storyboard": "1-1", "speech": "夜深了",
        "ve_speech_list": [{"speaker": "李四", "ch_speech": "走吧"}]}])");
    // The gateway takes the first request and closes the connection unanswered.
    sim.enqueue("POST", CH_ROUTE, sim::Reply::closed());
    BatchAudioGenerationWorker worker(input(shots, {u("ch")}));
    const Outcome o = run(worker);
    ASSERT_EQ(o.finished.size(), 3);
    EXPECT_EQ(o.finished[0].toInt(), 1);
    EXPECT_EQ(o.finished[2].toInt(), 1);
    const QString message = o.results[0][3].toString();
    EXPECT_TRUE(message.contains(u("未作答复即关闭了连接"))) << message.toStdString();
    EXPECT_TRUE(message.endsWith(u("（请求已发出但未收到答复，可能已生成并扣费；为避免重复扣费未重新发送）")));
    EXPECT_EQ(ch_requests(), 2u);  // one per line: the lost one was not sent again
    // The report says so too, as it does for a picture whose answer went missing.
    ASSERT_EQ(worker.item_results().size(), 2u);
    EXPECT_EQ(worker.item_results()[0].outcome, BatchOutcome::Unconfirmed);
    EXPECT_EQ(worker.item_results()[1].outcome, BatchOutcome::Submitted);
    EXPECT_TRUE(held_speech::is_held(worker.lines()[0].identity));
    EXPECT_FALSE(held_speech::is_held(worker.lines()[1].identity));

    // A later run the user told to keep it: the line is skipped, not sent.
    AudioBatchInput again = input(shots, {u("ch")});
    again.lines.erase(again.lines.begin() + 1);
    again.lines[0].held = true;
    BatchAudioGenerationWorker second(again);
    const Outcome o2 = run(second);
    EXPECT_EQ(o2.finished, (QList<QVariant>{0, 1, 0}));
    EXPECT_EQ(o2.results[0][3].toString(), u("已跳过：上次合成请求未收到答复（可能已生成并扣费）"));
    EXPECT_EQ(ch_requests(), 2u);

    // Not kept by the user at the start, still held: skipped all the same.
    again.lines[0].held = false;
    BatchAudioGenerationWorker unsaid(again);
    EXPECT_EQ(run(unsaid).finished, (QList<QVariant>{0, 1, 0}));
    EXPECT_EQ(ch_requests(), 2u);

    // Sent again on the user's word and made: it is no longer unconfirmed.
    again.lines[0].resend = true;
    BatchAudioGenerationWorker third(again);
    EXPECT_EQ(run(third).finished, (QList<QVariant>{1, 0, 0}));
    EXPECT_FALSE(held_speech::is_held(again.lines[0].identity));
}

// The single road shares the held lines: a line it is sending now, or left
// unconfirmed after the run started, is skipped and not sent.
TEST_F(AudioWorkerTest, ALineTheSingleRoadSendsOrLeftUnknownIsSkipped)
{
    const Json shots = Json::parse(R"([{"storyboard": "1-1", "speech": "夜深了",
        "ve_speech_list": [{"speaker": "李四", "ch_speech": "走吧"}]}])");
    BatchAudioGenerationWorker worker(input(shots, {u("ch")}));
    ASSERT_EQ(held_speech::claim(worker.lines()[0].identity, false).claim, held_speech::Claim::Sending);
    ASSERT_EQ(held_speech::claim(worker.lines()[1].identity, false).claim, held_speech::Claim::Sending);
    held_speech::settle(worker.lines()[1].identity, true);
    const Outcome o = run(worker);
    EXPECT_EQ(o.finished, (QList<QVariant>{0, 2, 0}));
    EXPECT_EQ(o.results[0][3].toString(), u("已跳过：该台词正在生成音频"));
    EXPECT_EQ(o.results[1][3].toString(), u("已跳过：上次合成请求未收到答复（可能已生成并扣费）"));
    EXPECT_EQ(ch_requests(), 0u);
    held_speech::settle(worker.lines()[0].identity, false);
}

TEST_F(AudioWorkerTest, SkippedIsAlwaysWhatWasNeitherMadeNorFailed)
{
    const Json shots = Json::parse(R"([{"storyboard": "1-1", "speech": "一", "speech_en": "one",
        "ve_speech_list": [{"speaker": "李四", "ch_speech": "二"}]}])");
    {
        // A line that throws fails alone.
        BatchAudioGenerationWorker worker(input(shots));
        worker.set_synthesize([](const AudioLine& line, const QString&) -> audio_generation_api::SpeechResult {
            if (line.text == u("二"))
                throw std::runtime_error("boom");
            return {line.language == u("ch"), u("网关拒绝")};
        });
        const Outcome o = run(worker);
        EXPECT_EQ(o.finished, (QList<QVariant>{1, 0, 2}));
        EXPECT_EQ(o.results[1][3].toString(), u("boom"));
        EXPECT_EQ(o.results[2][3].toString(), u("网关拒绝"));
    }
    {
        // Cancelled before the first line: no request; every line is named as
        // not started, and the run ends with its counts.
        BatchAudioGenerationWorker worker(input(shots));
        worker.cancel();
        const Outcome o = run(worker);
        EXPECT_EQ(o.canceled, 1);
        EXPECT_EQ(o.finished, (QList<QVariant>{0, 3, 0}));
        ASSERT_EQ(worker.item_results().size(), 3u);
        for (const BatchItemResult& r : worker.item_results()) {
            EXPECT_EQ(r.outcome, BatchOutcome::Skipped);
            EXPECT_EQ(r.message, u("已取消，未开始生成"));
        }
        EXPECT_EQ(ch_requests(), 0u);
    }
}

}  // namespace
}  // namespace cq::test
