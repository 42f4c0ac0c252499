/*
 * Pins how the spoken lines of a storyboard become mp3 paths and how a voice is found for a
 * speaker. The naming tests build up from the parts, a sequence number, a cleaned file name and a
 * folder, to the assignment over a whole board, where a name already taken gets a numbered suffix.
 * The single-line lookup is then held to the same result as that assignment. Storyboard tests
 * parse a fresh document each, so one may record paths in its copy without disturbing another.
 */
#include "data/audio_utils.h"
#include "data/path_utils.h"
#include "support/test_utils.h"

#include <gtest/gtest.h>

namespace {

using cq::test::u;

const QString kBoard = QStringLiteral("/p/剧集/分镜.json");
// Normalised like the paths under test, because the checks compare whole strings. The folder sits
// beside the board file.
const QString kAudioDir = cq::normalize_path(QStringLiteral("/p/剧集/台词音频"));

QString in_audio_dir(const char* name)
{
    return cq::normalize_path(kAudioDir + QLatin1Char('/') + u(name));
}

// In the text rows the last run of digits wins and stays text, so " 1-2-07 " keeps its zero and
// "2-A" falls back to "2".
TEST(AudioUtils, SequenceNumbers)
{
    const struct {
        cq::Json shot;
        // Zero-based position, used only when the shot yields no digits: index 4 gives "5".
        int index;
        const char* expected;
    } cases[] = {
        {{{"storyboard", "2-18"}}, 0, "18"}, {{{"storyboard", "2-18a"}}, 0, "18"},    {{{"storyboard", "2-A"}}, 0, "2"},
        {{{"storyboard", "S3"}}, 0, "3"},    {{{"storyboard", " 1-2-07 "}}, 0, "07"}, {{{"storyboard", ""}}, 4, "5"},
        {{{"storyboard", "无"}}, 4, "5"},    {{{"storyboard", 12}}, 0, "12"},         {cq::Json::object(), 2, "3"},
        {cq::Json::array(), 0, "1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cq::get_shot_sequence_number(c.shot, c.index), u(c.expected)) << c.shot.dump();
}

// Each part is cleaned on its own, then joined with underscores. An empty speaker becomes 未知, an
// empty text drops its part, and an empty prefix and number become "audio" and "0".
TEST(AudioUtils, NamesTable)
{
    const struct {
        const char* prefix;
        const char* seq;
        const char* speaker;
        // Only the ASCII question mark is removed; the full-width one stays. Speaker and text are
        // cut to 20 characters, with an emoji counted as one although it takes two UTF-16 units.
        // Trimming must also follow the cut: in the row with a space in twentieth place, the cut
        // leaves that space last and 19 characters remain.
        const char* text;
        const char* expected;
    } cases[] = {
        {"ch", "18", "旁白", "夜深了，城门外一片寂静", "ch_18_旁白_夜深了，城门外一片寂静.mp3"},
        {"ch", "18", "旁白", "谁?", "ch_18_旁白_谁.mp3"},
        {"ch", "18", "旁白", "谁？", "ch_18_旁白_谁？.mp3"},
        {"ch", "3", "张三", "第一行\n第二行\r\n第三行", "ch_3_张三_第一行第二行第三行.mp3"},
        {"en", "3", "Tom", " \"A/B\\C:D*E<F>G|H\" ", "en_3_Tom_ABCDEFGH.mp3"},
        {"en", "3", "Tom", "Wait...", "en_3_Tom_Wait.mp3"},
        {"en", "3", "Tom", "tab\tand\x01 bell \x7f", "en_3_Tom_taband bell.mp3"},
        {"ch", "5", "", "站住", "ch_5_未知_站住.mp3"},
        {"ch", "5", " ?? ", "站住", "ch_5_未知_站住.mp3"},
        {"ch", "5", "李四", "", "ch_5_李四.mp3"},
        {"ch", "5", "李四", " ?* ", "ch_5_李四.mp3"},
        {"", "", "李四", "好", "audio_0_李四_好.mp3"},
        {"ch", "5", "一二三四五六七八九十一二三四五六七八九十多余", "好",
         "ch_5_一二三四五六七八九十一二三四五六七八九十_好.mp3"},
        {"ch", "5", "甲", "一二三四五六七八九十一二三四五六七八九 十",
         "ch_5_甲_一二三四五六七八九十一二三四五六七八九.mp3"},
        {"ch", "5", "甲", "😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀", "ch_5_甲_😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀😀.mp3"},
        {"c/h", "1/2", "甲", "好", "ch_12_甲_好.mp3"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cq::build_audio_filename(u(c.prefix), u(c.seq), u(c.speaker), u(c.text)), u(c.expected)) << c.text;
}

TEST(AudioUtils, FolderAndSavePath)
{
    EXPECT_EQ(cq::get_audio_dir(kBoard), kAudioDir);
    // Without a board path there is no folder. QString() equals any empty string here, so these
    // checks do not tell null from empty.
    EXPECT_EQ(cq::get_audio_dir(QString()), QString());
    EXPECT_EQ(cq::get_audio_save_path(kBoard, "ch", "18", u("旁白"), u("夜深了，城门外一片寂静")),
              in_audio_dir("ch_18_旁白_夜深了，城门外一片寂静.mp3"));
    // The missing folder must carry through, or a bare file name would come back as if it were a
    // usable path.
    EXPECT_EQ(cq::get_audio_save_path(QString(), "ch", "18", u("旁白"), u("夜深了")), QString());
    // Cleaning comes before the limit: cutting "  a|b  " to one character first would leave just a
    // space.
    EXPECT_EQ(cq::sanitize_filename_text(u("  a|b  "), 1), u("a"));
}

cq::Json storyboard()
{
    return cq::Json::parse(R"({"shots": [
        {"storyboard": "2-18", "speech": "夜深了，城门外一片寂静", "speech_en": "Night falls",
         "ve_speech_list": [
            {"speaker": "张三", "ch_speech": "一二三四五六七八九十一二三四五六七八九十甲", "en_speech": "Stop"},
            "not a line",
            {"speaker": "张三", "ch_speech": "一二三四五六七八九十一二三四五六七八九十乙", "en_speech": ""},
            {"speaker": "旁白", "ch_speech": "夜深了，城门外一片寂静"},
            {"speaker": "", "ch_speech": "谁?"},
            {"speaker": "", "ch_speech": "谁"}
         ]},
        "not a shot",
        {"storyboard": "2-19", "ve_speech_list": [{"speaker": "Tom", "en_speech": "Hi"},
                                                   {"speaker": "tom", "en_speech": "hi"}]}
    ]})");
}

TEST(AudioUtils, LinesOfOneStoryboardNeverShareAFile)
{
    const cq::Json board = storyboard();
    const auto ch = cq::assign_line_audio_paths(kBoard, board, "ch");
    const std::vector<std::tuple<int, int, QString>> expected_ch = {
        {0, -1, in_audio_dir("ch_18_旁白_夜深了，城门外一片寂静.mp3")},
        {0, 0, in_audio_dir("ch_18_张三_一二三四五六七八九十一二三四五六七八九十.mp3")},
        {0, 2, in_audio_dir("ch_18_张三_一二三四五六七八九十一二三四五六七八九十_2.mp3")},
        {0, 3, in_audio_dir("ch_18_旁白_夜深了，城门外一片寂静_2.mp3")},
        {0, 4, in_audio_dir("ch_18_未知_谁.mp3")},
        {0, 5, in_audio_dir("ch_18_未知_谁_2.mp3")},
    };
    // Must stop the test on a mismatch, since the loop indexes both lists.
    ASSERT_EQ(ch.size(), expected_ch.size());
    for (size_t i = 0; i < ch.size(); ++i)
        EXPECT_EQ(std::make_tuple(ch[i].shot_index, ch[i].dialogue_index, ch[i].path), expected_ch[i]) << i;

    // Names that differ only in letter case are one file on Windows and macOS.
    const auto en = cq::assign_line_audio_paths(kBoard, board, "en");
    // Night falls, Stop, Hi and hi; lines with empty or absent English text get no entry.
    ASSERT_EQ(en.size(), 4u);
    EXPECT_EQ(en[2].path, in_audio_dir("en_19_Tom_Hi.mp3"));
    EXPECT_EQ(en[3].path, in_audio_dir("en_19_tom_hi_2.mp3"));

    EXPECT_EQ(cq::get_line_audio_save_path(kBoard, board, 0, 2, "ch"), ch[2].path);
    // A direct request still gets a name for a line without text, made of prefix, number and
    // speaker.
    EXPECT_EQ(cq::get_line_audio_save_path(kBoard, board, 0, 2, "en"), in_audio_dir("en_18_张三.mp3"));
    EXPECT_EQ(cq::get_line_audio_save_path(kBoard, board, 0, 1, "ch"), QString());  // not a line
    EXPECT_EQ(cq::get_line_audio_save_path(kBoard, board, 7, -1, "ch"), QString());
    EXPECT_EQ(cq::get_line_audio_save_path(QString(), board, 0, -1, "ch"), QString());
    EXPECT_EQ(cq::get_line_audio_save_path(kBoard, board["shots"], 0, 5, "ch"), ch[5].path);  // bare list
}

TEST(AudioUtils, RecordedFilesOfOtherLinesAreNotReused)
{
    cq::Json board = storyboard();
    auto& lines = board["shots"][0]["ve_speech_list"];
    // The later line was generated first and recorded the plain name; the
    // earlier line must not overwrite it, and the later one keeps it.
    const QString plain = in_audio_dir("ch_18_张三_一二三四五六七八九十一二三四五六七八九十.mp3");
    lines[2]["ch_speech_audio_path"] = plain.toStdString();
    EXPECT_EQ(cq::get_line_audio_save_path(kBoard, board, 0, 0, "ch"),
              in_audio_dir("ch_18_张三_一二三四五六七八九十一二三四五六七八九十_2.mp3"));
    EXPECT_EQ(cq::get_line_audio_save_path(kBoard, board, 0, 2, "ch"), plain);

    // A file chosen for another language of another line is not taken either.
    board["shots"][0]["speech_en_audio_path"] = in_audio_dir("ch_18_未知_谁.mp3").toStdString();
    EXPECT_EQ(cq::get_line_audio_save_path(kBoard, board, 0, 4, "ch"), in_audio_dir("ch_18_未知_谁_2.mp3"));
    EXPECT_EQ(cq::get_line_audio_save_path(kBoard, board, 0, 5, "ch"), in_audio_dir("ch_18_未知_谁_3.mp3"));
}

TEST(AudioUtils, CharacterVoices)
{
    // Covers the keys a name may stand under: an empty or absent "name" gives way to "role_name"
    // or "character_name".
    const cq::Json doc = cq::Json::parse(R"({"characters": [
        "junk",
        {"name": "张三", "voice_label_ch": " zh-male ", "voice_label_en": "en-male"},
        {"name": "", "role_name": "李四", "voice_label_ch": "li"},
        {"character_name": "王五", "voice_label_ch": "wang"},
        {"name": "赵六", "voice_label_ch": ""},
        {"name": "赵六", "voice_label_ch": "zhao-second"}
    ]})");
    const struct {
        const char* speaker;
        // A language other than "ch" reads the English voice, as "xx" shows. Ideographic and
        // zero-width spaces around a speaker do not prevent a match.
        const char* lang;
        const char* expected;
    } cases[] = {
        {"张三", "ch", "zh-male"},
        {"张三\u3000", "en", "en-male"},
        {"\u200b张三", "xx", "en-male"},
        {"李四", "ch", "li"},
        {"王五", "ch", "wang"},
        {"赵六", "ch", ""},  // the first match decides even when it has no voice
        {"无名", "ch", ""},
        {"", "ch", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cq::get_character_voice(doc, u(c.speaker), c.lang), u(c.expected)) << c.speaker;
    EXPECT_EQ(cq::get_character_voice(doc["characters"], u("李四"), "ch"), u("li"));
    // A document that is neither an object nor a list has no characters, even when its text equals
    // the speaker.
    EXPECT_EQ(cq::get_character_voice(cq::Json("张三"), u("张三"), "ch"), QString());
    EXPECT_EQ(cq::get_character_voice(cq::Json::object(), u("张三"), "ch"), QString());
}

TEST(AudioUtils, NarrationVoices)
{
    // The inner pairs start with strings, so the braces build an object, not a list.
    const cq::Json project = {{"narration_voice_ch", " male-qn-qingse "}, {"narration_voice_en", "v-en"}};
    EXPECT_EQ(cq::get_narration_voice(project, "ch"), u("male-qn-qingse"));
    EXPECT_EQ(cq::get_narration_voice(project, "en"), u("v-en"));
    EXPECT_EQ(cq::get_narration_voice(cq::Json::object(), "ch"), QString());
    EXPECT_EQ(cq::get_narration_voice(cq::Json::array(), "ch"), QString());
}

}  // namespace
