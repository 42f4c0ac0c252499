#include "gateway/audio_generation_api.h"

#include "gateway/image_generation_api.h"
#include "gateway/video_generation_api.h"

#include "media_fixture.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using cq::Json;
using cq::sim::Reply;
using cq::test::qstr;
using namespace cq::audio_generation_api;

namespace {

class SpeechApi : public cq::test::MediaTest {
protected:
    // Puts a known file at the target path, so a test can tell that a failed call left it as it
    // was.
    QString earlier_file(const QString& name)
    {
        const QString path = dir.file(name);
        cq::test::write_bytes(path, "EARLIER");
        return path;
    }
};

const char* const HEX = "/v1/cap/speech/v1/t2a_v2";

// What the callers show: ok and the path or the failure.
std::pair<bool, QString> shown(const SpeechResult& r)
{
    return {r.ok, r.text};
}

Json hex_reply(const std::string& audio)
{
    return {{"data", {{"audio", audio}}}, {"base_resp", {{"status_code", 0}, {"status_msg", "success"}}}};
}

TEST_F(SpeechApi, HexFamilyRequestAndFile)
{
    const QString path = dir.file("台词音频/1-1_旁白.mp3");
    // The spaces around the text and the emotion are there to be trimmed: the body below holds
    // both without them. The target folder is one the test has not made itself.
    const auto r = generate_speech("  夜深了。 ", "male-qn-qingse", path, QString(" happy "), QString("speech-2.8-hd"));
    ASSERT_EQ(shown(r), std::make_pair(true, path));
    EXPECT_EQ(cq::test::read_bytes(path).toStdString(), cq::sim::GatewaySim::mp3());
    EXPECT_FALSE(QFileInfo::exists(path + ".tmp"));

    const auto seen = last_request();
    EXPECT_EQ(seen.path, HEX);
    EXPECT_EQ(seen.header("Authorization"), std::string("Bearer ") + KEY);
    EXPECT_EQ(
        seen.body,
        R"({"model":"speech-2.8-hd","text":"夜深了。","stream":false,)"
        R"("voice_setting":{"voice_id":"male-qn-qingse","speed":1,"vol":1,"pitch":0,"emotion":"happy"},)"
        R"("audio_setting":{"sample_rate":32000,"bitrate":128000,"format":"mp3","channel":1},"output_format":"hex"})");

    const auto entries = entries_of("语音合成");
    // One call writes two entries: the first names the url and the params, the second adds the
    // outcome with the file size.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["url"], "mintway-cap/speech/v1/t2a_v2");
    EXPECT_EQ(entries[0]["params"], (Json{{"model", "speech-2.8-hd"}, {"voice_id", "male-qn-qingse"}}));
    EXPECT_EQ(entries[1]["params"]["file_size"], cq::sim::GatewaySim::mp3().size());
    EXPECT_EQ(entries[1]["request_body"]["voice_setting"]["emotion"], "happy");
}

TEST_F(SpeechApi, RetryWithoutEmotionAfterA500)
{
    sim.enqueue("POST", HEX, Reply::json({{"detail", "emotion unsupported"}}, 500));
    auto log = cq::test::client_log("audio_api");
    const QString path = dir.file("a.mp3");
    EXPECT_EQ(shown(generate_speech("你好", "v1", path, QString("angry"))), std::make_pair(true, path));
    const auto seen = sim.requests_to("POST", HEX);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].json["voice_setting"]["emotion"], "angry");
    EXPECT_FALSE(seen[1].json["voice_setting"].contains("emotion"));
    EXPECT_EQ(seen[1].json["model"], "speech-2.8-hd");  // the default model
    EXPECT_TRUE(
        log.text().contains("[generate_speech] 带 emotion 失败，尝试不带 emotion: "
                            "Mintway-能力(speech/v1/t2a_v2) 失败：HTTP 500: emotion unsupported"));
    // Each of the two requests leaves its own pair of entries, so a retry shows up in the journal
    // as a failure followed by a success.
    std::vector<std::string> statuses;
    for (const Json& e : entries_of("语音合成"))
        statuses.push_back(e["status"]);
    EXPECT_EQ(statuses, (std::vector<std::string>{"请求中", "失败", "请求中", "成功"}));

    // No second request: blank emotion, or a model outside the speech- family.
    struct Case {
        const char* name;
        QString model;
        std::optional<QString> emotion;
        bool emotion_sent;
    };
    // The third case shows that the model decides about the retry: tts-x does send its emotion,
    // yet a 500 ends the call after one request. A blank emotion is treated as none and is not
    // sent.
    const Case cases[] = {{"blank emotion", "speech-2.8-hd", QString("  "), false},
                          {"no emotion", "speech-2.8-hd", std::nullopt, false},
                          {"other hex model", "tts-x", QString("sad"), true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.clear_requests();
        sim.enqueue("POST", HEX, Reply::json({{"detail", "down"}}, 500));
        const auto r = generate_speech("你好", "v1", path, c.emotion, c.model);
        EXPECT_EQ(r.text, "Mintway-能力(speech/v1/t2a_v2) 失败：HTTP 500: down");
        EXPECT_EQ(sim.requests().size(), 1u);
        EXPECT_EQ(sim.requests()[0].json["voice_setting"].contains("emotion"), c.emotion_sent);
    }
}

// The retry without the emotion is a second paid request: only a refusal
// earns it, never an answer that did not come.
TEST_F(SpeechApi, NoRetryWhenTheFirstRequestMayHaveBeenMade)
{
    const struct {
        const char* name;
        Reply reply;
    } cases[] = {
        {"closed unanswered", Reply::closed()},
        {"a reply that is no object", Reply::json(Json::array())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.clear_requests();
        sim.enqueue("POST", HEX, c.reply);
        const auto r = generate_speech("你好", "v1", dir.file("a.mp3"), QString("angry"));
        EXPECT_FALSE(r.ok);
        // unconfirmed tells the caller that the gateway may have done the work although no usable
        // sound came back. An emotion was sent, so a plain refusal would have led to a second
        // request.
        EXPECT_TRUE(r.unconfirmed);
        EXPECT_EQ(sim.requests_to("POST", HEX).size(), 1u);
    }
}

TEST_F(SpeechApi, FailuresLeaveTheEarlierFile)
{
    struct Case {
        const char* name;
        Reply reply;
        QString message;
        QString journal;
        bool unconfirmed;  // answered, but the sound could not be taken from the answer
    };
    // The bad hex text 49443zz3 is valid up to its fifth character, so the message names the
    // sixth, counting from 1. A reply without base_resp fails although it carries audio. The three
    // answers that could not be decoded are the unconfirmed ones; a stated error, a missing status
    // and missing data are plain failures.
    const Case cases[] = {
        {"error code", Reply::json({{"base_resp", {{"status_code", 1004}, {"status_msg", "auth failed"}}}}),
         "语音合成失败 (1004): auth failed", "1004: auth failed", false},
        {"no base_resp", Reply::json({{"data", {{"audio", "4944"}}}}),
         "语音合成失败 (无状态码): ", "无状态码: ", false},
        {"code 0 without data", Reply::json({{"base_resp", {{"status_code", 0}}}}), "语音合成返回音频数据为空",
         "返回音频数据为空", false},
        {"bad hex", Reply::json(hex_reply("49443zz3")),
         "语音合成未预期异常: 音频数据不是有效的十六进制文本（第 6 个字符）",
         "未预期异常: 音频数据不是有效的十六进制文本（第 6 个字符）", true},
        {"odd hex", Reply::json(hex_reply("494")), "语音合成未预期异常: 音频数据的十六进制文本长度为奇数",
         "未预期异常: 音频数据的十六进制文本长度为奇数", true},
        {"not a map", Reply::json(Json::array()), "语音合成未预期异常: 返回内容不是 JSON 对象: []",
         "未预期异常: 返回内容不是 JSON 对象: []", true},
        {"no credits", Reply::json({{"detail", "x"}}, 402),
         "Mintway-能力(speech/v1/t2a_v2) 失败：HTTP 402: Mintway 积分不足（请充值后重试）",
         "Mintway-能力(speech/v1/t2a_v2) 失败：HTTP 402: Mintway 积分不足（请充值后重试）", false},
    };
    const QString path = earlier_file("line.mp3");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Empties the journal so that entries_of finds the two entries of this case alone.
        cq::test::write_bytes(cq::api_log_path(), QByteArray());
        sim.enqueue("POST", HEX, c.reply);
        const SpeechResult r = generate_speech("你好", "v1", path, std::nullopt, QString("speech-02"));
        EXPECT_EQ(shown(r), std::make_pair(false, c.message));
        EXPECT_EQ(r.unconfirmed, c.unconfirmed);
        EXPECT_EQ(cq::test::read_bytes(path), "EARLIER");
        // The pattern ends in * to catch a leftover temporary file such as line.mp3.tmp as well.
        EXPECT_EQ(QDir(dir.path()).entryList({"line.mp3*"}), QStringList{"line.mp3"});
        const auto entries = entries_of("语音合成");
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(qstr(entries[1]["message"]), c.journal);
        EXPECT_EQ(entries[1]["request_body"]["text"], "你好");
    }
}

TEST_F(SpeechApi, RawFamily)
{
    const QString path = dir.file("en/line.mp3");
    cq::save_settings(Json{{"speech_model_en", "Eleven_Multilingual_v2"}});
    // The emotion and the key argument have no effect here: the body holds only model and text,
    // and the header carries the fixture's KEY. The model name from the settings is sent with its
    // capitals unchanged.
    const auto r = generate_english_speech(" Good night. ", "voice/1 a", "ignored-key", path, QString("sad"));
    ASSERT_EQ(shown(r), std::make_pair(true, path));
    EXPECT_EQ(cq::test::read_bytes(path).toStdString(), cq::sim::GatewaySim::mp3());
    const auto seen = last_request();
    EXPECT_EQ(seen.method, "POST");
    // The slash in the voice id is escaped, or it would split the id into two path segments; the
    // journal below shows the id unescaped.
    EXPECT_EQ(seen.path, "/v1/cap/speech/v1/text-to-speech/voice%2F1%20a");
    EXPECT_EQ(seen.body, R"({"model":"Eleven_Multilingual_v2","text":"Good night."})");
    EXPECT_EQ(seen.header("Authorization"), std::string("Bearer ") + KEY);
    const auto entries = entries_of("语音合成");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0]["url"], "mintway-cap/speech/v1/text-to-speech/voice/1 a");

    // Failures are not retried and keep the earlier file.
    const QString kept = earlier_file("kept.mp3");
    struct Case {
        const char* name;
        Reply reply;
        QString message;
    };
    // The first two replies have status 200, so success must be judged by the content: no bytes,
    // or a type that is not audio, is a failure.
    const Case cases[] = {
        {"empty reply", Reply::bytes("", "audio/mpeg"), "语音合成返回音频数据为空"},
        {"a JSON message", Reply::json({{"status", "queued"}}), "语音合成返回的不是音频数据（application/json）"},
        {"an error", Reply::json({{"detail", "voice not found"}}, 404),
         "Mintway-能力(speech/v1/text-to-speech/v9) 失败：HTTP 404: voice not found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim.clear_requests();
        sim.enqueue("POST", "/v1/cap/speech/v1/text-to-speech/v9", c.reply);
        EXPECT_EQ(shown(generate_speech("Hi", "v9", kept, QString("happy"), QString("eleven_v3"))),
                  std::make_pair(false, c.message));
        EXPECT_EQ(sim.requests().size(), 1u);
        EXPECT_EQ(cq::test::read_bytes(kept), "EARLIER");
    }
}

TEST_F(SpeechApi, NothingSentForAnEmptyLineOrVoice)
{
    EXPECT_EQ(shown(generate_speech(" \u3000", "v1", dir.file("a.mp3"))), std::make_pair(false, QString("台词为空")));
    EXPECT_EQ(shown(generate_speech("你好", " ", dir.file("a.mp3"))), std::make_pair(false, QString("缺少音色标识")));
    EXPECT_TRUE(sim.requests().empty());
    EXPECT_TRUE(journal().empty());
}

TEST_F(SpeechApi, ModelsFromTheSettings)
{
    EXPECT_EQ(get_speech_model(), "speech-2.8-hd");
    EXPECT_EQ(get_speech_model("en"), "eleven_v3");
    // A blank setting falls back to the default model, and a language without a setting of its
    // own, such as fr, gets the ch one.
    cq::save_settings(Json{{"speech_model_ch", "speech-3"}, {"speech_model_en", ""}});
    EXPECT_EQ(get_speech_model("ch"), "speech-3");
    EXPECT_EQ(get_speech_model("fr"), "speech-3");
    EXPECT_EQ(get_speech_model("en"), "eleven_v3");

    const QString path = dir.file("ch.mp3");
    EXPECT_EQ(shown(generate_chinese_speech("你好", "v1", "k", "g", path, QString("calm"))),
              std::make_pair(true, path));
    EXPECT_EQ(last_request().json["model"], "speech-3");
    EXPECT_EQ(shown(generate_english_speech("Hi", "v1", "k", path)), std::make_pair(true, path));
    EXPECT_EQ(last_request().path, "/v1/cap/speech/v1/text-to-speech/v1");
}

// The three clients write one plain-text log, each under its own name.
TEST_F(SpeechApi, SharedPlainTextLog)
{
    cq::reset_loggers();  // open the log in this test's program folder
    generate_speech("你好", "v1", dir.file("s.mp3"));
    cq::video_generation_api::query_video_status("video-1");
    cq::image_generation_api::query_image_task("img-1");
    const QString text = cq::test::read_text(dir.file("logs/api_calls.log"));
    const QStringList lines = text.split('\n', Qt::SkipEmptyParts);
    ASSERT_GE(lines.size(), 6);
    // A line must start with date, time, level and an opening bracket, so a message spilling over
    // to a second line would fail the match.
    const QRegularExpression form("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d - (INFO|WARNING|ERROR) - \\[");
    for (const QString& line : lines)
        EXPECT_TRUE(form.match(line).hasMatch()) << line.toStdString();
    EXPECT_TRUE(text.contains("INFO - [generate_minimax_speech] Mintway cap/speech/v1/t2a_v2, model=speech-2.8-hd"));
    EXPECT_TRUE(text.contains("INFO - [query_video_status] Task ID: video-1, model=None"));
    EXPECT_TRUE(text.contains("INFO - [query_image_task] task_id=img-1"));
    // Lets go of the log opened in this test's folder, so that later tests do not keep writing to
    // it.
    cq::reset_loggers();
}

}  // namespace
