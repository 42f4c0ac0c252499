/*
 * Checks how a spoken line becomes a synthesis job and how the finished sound finds its way back.
 * Planning takes the documents and settings and gives a job, a refusal with a message, or nothing
 * for an index outside the document. The job remembers the line by content and position, not by
 * address, because the shots may be edited while the sound is being made. File names are kept
 * apart by looking at the other shots, so the tests store each path as they go.
 */
#include "generation/speech_audio.h"

#include "data/audio_utils.h"
#include "support/test_utils.h"

#include <QDir>

#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace cq::test {
namespace {

namespace sa = speech_audio;

// Parsed anew on each call, so a test can edit its copy freely. The five dialogue lines differ in
// speaker and text: a known speaker, an empty one, one of blanks only, one without a character
// record, and a known one with a blank text.
Json shots()
{
    return Json::parse(R"([
        {"storyboard": "2-18", "speech": " 夜深了。 ", "speech_en": "",
         "ve_speech_list": [
            {"speaker": "林晚秋", "ch_speech": "你来了。", "en_speech": "You came.", "emotion": " happy "},
            {"speaker": "", "ch_speech": "谁？"},
            {"speaker": "   ", "ch_speech": "风声。"},
            {"speaker": "路人", "ch_speech": "借过。"},
            {"speaker": "陈默", "ch_speech": "   "}]},
        {"storyboard": "场景", "speech": "天亮了"}])");
}

// Owns the documents that SpeechInputs only points to, so an Inputs object has to outlive whatever
// in() returned.
struct Inputs {
    Json shot_list = shots();
    Json characters = Json::parse(R"({"characters": [
        {"name": "林晚秋\u3000", "voice_label_ch": " female-1 ", "voice_label_en": "en-f1"},
        {"name": "陈\u200b默", "voice_label_ch": "male-2"}]})");
    // The empty second-language voice is what leads to the refusal for the English narration
    // further down.
    Json project = Json{{"narration_voice_ch", "narrator-ch"}, {"narration_voice_en", ""}};
    // The default key has blanks around it and the jobs are expected to carry "sk-1", so the key
    // is trimmed during planning; a key of blanks only counts as missing.
    sa::SpeechInputs in(const QString& storyboard = QStringLiteral("/p/剧/分镜.json"), const char* key = " sk-1 ")
    {
        sa::SpeechInputs i;
        i.shots = &shot_list;
        i.storyboard_path = storyboard;
        i.characters = &characters;
        i.project = &project;
        i.settings = Json{{"mintway_api_key", key}};
        return i;
    }
};

// Folds a refusal into one comparable line, and gives an empty string when there is none. An empty
// expected text in the table therefore means that a job is wanted.
QString refusal_line(const sa::SpeechPlan& plan)
{
    if (!plan.refusal)
        return QString();
    return QStringLiteral("%1 %2 | %3")
        .arg(plan.refusal->warning ? QStringLiteral("warning") : QStringLiteral("information"), plan.refusal->title,
             plan.refusal->text);
}

// An empty speaker and a speaker of blanks take different paths. The first is looked up as 未知 and
// refused for want of a voice; the second gets the narrator's voice, with 未知 only in the file
// name.
TEST(SpeechAudio, RequestsAreCheckedInTheOrderTheUserMeetsThem)
{
    Inputs inputs;
    const struct {
        const char* what;
        int shot;
        int line;  // -1 narration
        const char* language;
        sa::SpeechInputs in;
        QString refusal;
        QString voice;
        // The number comes from the shot's id: "2-18" gives 18, while an id without digits falls
        // back to the position, so index 1 gives 2. A closing ASCII full stop is dropped, turning
        // "You came." into "You came.mp3", but the Chinese 。 is kept.
        QString file;  // the file name of the job
    } cases[] = {
        {"narration", 0, -1, "ch", inputs.in(), QString(), "narrator-ch", "ch_18_旁白_夜深了。.mp3"},
        {"empty narration", 0, -1, "en", inputs.in(), "information 提示 | 旁白台词为空，无需生成", "", ""},
        {"no key", 0, -1, "ch", inputs.in(QStringLiteral("/p/剧/分镜.json"), "  "),
         "warning 配置缺失 | 缺少 Mintway API 密钥", "", ""},
        {"shot id without digits", 1, -1, "ch", inputs.in(), QString(), "narrator-ch", "ch_2_旁白_天亮了.mp3"},
        {"no file yet", 0, -1, "ch", inputs.in(QString()), "warning 错误 | 无法确定音频保存路径", "", ""},
        {"dialogue with a full-width blank in the character's name", 0, 0, "ch", inputs.in(), QString(), "female-1",
         "ch_18_林晚秋_你来了。.mp3"},
        {"second language", 0, 0, "en", inputs.in(), QString(), "en-f1", "en_18_林晚秋_You came.mp3"},
        {"no speaker looks for 未知", 0, 1, "ch", inputs.in(),
         "warning 配置缺失 | 未找到说话人「未知」的中文音色。\n请确认人物资源 JSON 中存在该人物，并已填写 "
         "voice_label_ch 字段。",
         "", ""},
        {"a blank speaker is narrated", 0, 2, "ch", inputs.in(), QString(), "narrator-ch", "ch_18_未知_风声。.mp3"},
        {"a named speaker never falls back", 0, 3, "ch", inputs.in(),
         "warning 配置缺失 | 未找到说话人「路人」的中文音色。\n请确认人物资源 JSON 中存在该人物，并已填写 "
         "voice_label_ch 字段。",
         "", ""},
        {"empty line", 0, 4, "ch", inputs.in(), "information 提示 | 该语言台词为空，无需生成", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString lang = QString::fromLatin1(c.language);
        const sa::SpeechPlan plan =
            c.line < 0 ? sa::plan_narration(c.in, c.shot, lang) : sa::plan_dialogue(c.in, c.shot, c.line, lang);
        EXPECT_EQ(refusal_line(plan), c.refusal);
        // For an index inside the document, a plan holds either a job or a refusal, never both.
        EXPECT_EQ(plan.job.has_value(), c.refusal.isEmpty());
        if (!plan.job)
            continue;
        EXPECT_EQ(plan.job->voice_id, c.voice);
        EXPECT_EQ(plan.job->config.api_key, QStringLiteral("sk-1"));
        EXPECT_EQ(plan.job->save_path, QDir::cleanPath(QStringLiteral("/p/剧/台词音频/") + c.file));
    }
    // The narration voice of the second language is missing.
    Json english = shots();
    english[0]["speech_en"] = "Night.";
    // Only the shots pointer of this copy is turned to the edited document; characters and project
    // still come from inputs.
    sa::SpeechInputs in = inputs.in();
    in.shots = &english;
    EXPECT_EQ(refusal_line(sa::plan_narration(in, 0, QStringLiteral("en"))),
              QStringLiteral("warning 配置缺失 | 缺少外语旁白音色，请在「项目 → 项目信息」中配置"));
    // Outside the document: nothing at all.
    const sa::SpeechPlan none = sa::plan_dialogue(inputs.in(), 0, 9, QStringLiteral("ch"));
    // The shot has five lines, so index 9 does not exist. There is nothing to tell the user, hence
    // no refusal either.
    EXPECT_FALSE(none.refusal || none.job);
    // The line's emotion goes with a dialogue line, trimmed; narration has none.
    EXPECT_EQ(sa::plan_dialogue(inputs.in(), 0, 0, QStringLiteral("ch")).job->emotion, QStringLiteral("happy"));
    EXPECT_EQ(sa::plan_narration(inputs.in(), 0, QStringLiteral("ch")).job->emotion, QString());
}

TEST(SpeechAudio, TheResultGoesIntoTheLineSpokenOnly)
{
    Inputs inputs;
    // Taking the job straight out of the plan requires that planning succeeds, which these inputs
    // ensure. The copy stays valid after the plan is gone.
    const sa::SpeechJob narration = *sa::plan_narration(inputs.in(), 0, QStringLiteral("ch")).job;
    const sa::SpeechJob line = *sa::plan_dialogue(inputs.in(), 0, 0, QStringLiteral("en")).job;

    // A separate copy of the document, so a match can only come from the content. The pointer
    // found leads into this copy, which lets the caller write the result there.
    Json doc = shots();
    EXPECT_EQ(sa::find_spoken_line(doc[0], narration.spoken), &doc[0]);
    EXPECT_EQ(sa::find_spoken_line(doc[0], line.spoken), &doc[0]["ve_speech_list"][0]);
    EXPECT_EQ(sa::success_text(narration), QStringLiteral("中文旁白音频已保存：\n") + narration.save_path);
    EXPECT_EQ(sa::success_text(line), QStringLiteral("外语台词音频已保存：\n") + line.save_path);

    // A line put above it: found where it went.
    Json moved = shots();
    // The spoken line moves from index 0 to 1. It has no other line like it, so its content is
    // enough to find it.
    moved[0]["ve_speech_list"].insert(moved[0]["ve_speech_list"].begin(), Json{{"speaker", "路人"}});
    EXPECT_EQ(sa::find_spoken_line(moved[0], line.spoken), &moved[0]["ve_speech_list"][1]);
    // Edited or removed while it was spoken: nothing receives it.
    Json edited = shots();
    // The job was spoken in English, so it is the English text that has to be unchanged. The
    // narration text is altered too, for the second check.
    edited[0]["ve_speech_list"][0]["en_speech"] = "Welcome.";
    edited[0]["speech"] = "天亮了";
    Json removed = shots();
    removed[0]["ve_speech_list"].erase(0);
    EXPECT_EQ(sa::find_spoken_line(edited[0], line.spoken), nullptr);
    EXPECT_EQ(sa::find_spoken_line(edited[0], narration.spoken), nullptr);
    EXPECT_EQ(sa::find_spoken_line(removed[0], line.spoken), nullptr);
}

// Two lines of one speaker and text in one shot are told apart by their
// order while both are there; once one is gone, only the one still at the
// spoken line's place is taken, never its twin.
TEST(SpeechAudio, LinesThatSayTheSameAreToldApartByTheirOrder)
{
    const Json li = {{"speaker", "李四"}, {"ch_speech", "走吧"}};
    const Json wang = {{"speaker", "王五"}, {"ch_speech", "等等"}};
    const Json shot = {{"ve_speech_list", {li, wang, li}}};
    // The line at index 2 has one equal line before it, so its rank, counted from 0, is 1; twins
    // counts the line itself as well, giving 2.
    const sa::SpokenLine second = sa::spoken_line(shot, 2, QStringLiteral("ch"));
    EXPECT_EQ(second.rank, 1);
    EXPECT_EQ(second.twins, 2);
    const struct {
        const char* what;
        Json lines;
        int found;  // -1: none
    } cases[] = {
        {"as it was", {li, wang, li}, 2},
        {"a line put above", {wang, li, wang, li}, 3},
        {"its twin removed", {wang, li}, -1},
        {"the line removed, its twin left", {li, wang}, -1},
        {"its twin removed, the line still at its place", {wang, wang, li}, 2},
    };
    // With both twins present, rank 1 picks the second match, index 3 in the second case. With one
    // left, its index must still be 2: it is 1 and 0 in the two cases that find nothing, and 2 in
    // the last.
    for (const auto& c : cases) {
        Json s = {{"ve_speech_list", c.lines}};
        Json* found = sa::find_spoken_line(s, second);
        EXPECT_EQ(found, c.found < 0 ? nullptr : &s["ve_speech_list"][static_cast<size_t>(c.found)]) << c.what;
    }
}

// Shots 1-05 and 2-05 both have 李四 saying 走吧: one name would let the
// second synthesis overwrite the first line's sound.
TEST(SpeechAudio, TwoLinesThatWouldShareANameGetTwoFiles)
{
    const Json line = {{"speaker", "李四"}, {"ch_speech", "走吧"}};
    const Json two = Json::array({Json{{"storyboard", "1-05"}, {"speech", "走吧"}, {"ve_speech_list", {line}}},
                                  Json{{"storyboard", "2-05"}, {"speech", "走吧"}, {"ve_speech_list", {line}}}});
    Inputs inputs;
    inputs.shot_list = two;
    inputs.characters = Json::array({Json{{"name", "李四"}, {"voice_label_ch", "m-4"}}});
    const QString dir = QStringLiteral("/p/剧/台词音频/");
    // The suffix must depend on the place in the document and not on which line is spoken first.
    // Shot 1 gets "_2" even when nothing has been stored yet.
    for (const bool second_first : {false, true}) {
        SCOPED_TRACE(second_first ? "the second line spoken first" : "in order");
        inputs.shot_list = two;
        QStringList paths;
        for (const int shot : second_first ? std::vector<int>{1, 0} : std::vector<int>{0, 1}) {
            const sa::SpeechJob job = *sa::plan_dialogue(inputs.in(), shot, 0, QStringLiteral("ch")).job;
            // Stores the path in the line as a finished synthesis would, so the next plan sees
            // which names are taken.
            Json* spoken = sa::find_spoken_line(inputs.shot_list[static_cast<size_t>(shot)], job.spoken);
            ASSERT_TRUE(spoken);
            (*spoken)[ss(job.path_key)] = ss(job.save_path);
            paths << job.save_path;
        }
        // The paths were gathered in speaking order; swapping puts them back into shot order for
        // one common expectation.
        if (second_first)
            std::swap(paths[0], paths[1]);
        EXPECT_EQ(paths, QStringList({dir + QStringLiteral("ch_05_李四_走吧.mp3"),
                                      dir + QStringLiteral("ch_05_李四_走吧_2.mp3")}));
        // Asked again, each line keeps its own file.
        EXPECT_EQ(sa::plan_dialogue(inputs.in(), 0, 0, QStringLiteral("ch")).job->save_path, paths[0]);
        EXPECT_EQ(sa::plan_dialogue(inputs.in(), 1, 0, QStringLiteral("ch")).job->save_path, paths[1]);
    }
    // Narration the same way.
    inputs.shot_list = two;
    // The shots were reset just above, so no path is stored, and the later of two equal narrations
    // still gets the suffix.
    EXPECT_EQ(sa::plan_narration(inputs.in(), 1, QStringLiteral("ch")).job->save_path,
              dir + QStringLiteral("ch_05_旁白_走吧_2.mp3"));
}

// The starting folder is the first that applies: the audio folder if it exists, the storyboard's
// folder, the project's folder, and an empty string when neither path is known.
TEST(SpeechAudio, AudioDialogsStartBesideTheStoryboard)
{
    TempDir dir;
    const QString storyboard = dir.file(QStringLiteral("分镜.json"));
    const QString project = dir.file(QStringLiteral("工程/剧.aiproj"));
    EXPECT_EQ(sa::audio_default_dir(storyboard, project), QDir(dir.path()).absolutePath());
    QDir(dir.path()).mkpath(AUDIO_DIR_NAME);
    EXPECT_EQ(sa::audio_default_dir(storyboard, project), get_audio_dir(storyboard));
    // The project's folder was never created here, so its path is returned without a check on
    // disk.
    EXPECT_EQ(sa::audio_default_dir(QString(), project), QDir(dir.path()).absoluteFilePath(QStringLiteral("工程")));
    EXPECT_EQ(sa::audio_default_dir(QString(), QString()), QString());
}

}  // namespace
}  // namespace cq::test
