/*
 * Checks what happens to existing shots when a spreadsheet is read again. In the first part, old
 * and new shots are paired by their story passages, and generated media then moves from each old
 * shot into the gaps of its new partner, first for the shot and then for its voiced lines. The
 * second part goes the other way: the open shots stay, matched by storyboard number, and take from
 * the converted rows only the fields they lack. Both change the shots in place, and in both a
 * value already present wins.
 */
#include "workspace/spreadsheet_sync.h"

#include "workspace/documents.h"
#include "workspace/record_pairing.h"

#include "support/qstring_print.h"

#include <gtest/gtest.h>

using cq::Json;

namespace {

// An old shot with every kind of generated media and two voiced lines.
Json media_shot(const std::string& id, const std::string& tag, const std::string& passage)
{
    // Each path contains `tag`, which is independent of the storyboard number. A path in the
    // result therefore tells which old shot it came from, even after the numbers have been dealt
    // out anew.
    return Json{
        {"storyboard", id},
        {"org_story_part", passage},
        {"img_prompt", "旧提示词"},
        {"final_img_prompt", "旧最终提示词"},
        {"img_file_path", "/p/首帧图片/" + tag + ".jpg"},
        {"video_file_path", "/p/视频片段/" + tag + ".mp4"},
        {"ch_video_file_path", "/p/视频片段/" + tag + "_ch.mp4"},
        {"en_video_file_path", "/p/视频片段/" + tag + "_en.mp4"},
        {"speech_audio_path", "/p/台词音频/" + tag + "_旁白.mp3"},
        {"speech_en_audio_path", "/p/台词音频/" + tag + "_旁白_en.mp3"},
        {"color_tag", "red"},
        {"id", tag},
        {"ve_speech_list",
         Json::array(
             {Json{{"speaker", "张三"},
                   {"ch_speech", "站住"},
                   {"ch_speech_audio_path", "/p/" + tag + "_张三.mp3"},
                   {"en_speech_audio_path", "/p/" + tag + "_张三_en.mp3"}},
              Json{{"speaker", "李四"}, {"ch_speech", "好"}, {"ch_speech_audio_path", "/p/" + tag + "_李四.mp3"}}})}};
}

Json new_shot(const std::string& id, const std::string& passage, Json lines = Json::array())
{
    // `img_file_path` is present but empty and the other media keys are absent, so that both forms
    // of a gap are tested.
    return Json{{"storyboard", id},
                {"org_story_part", passage},
                {"img_prompt", "新提示词"},
                {"img_file_path", ""},
                {"ve_speech_list", std::move(lines)}};
}

// The two passages share both names and the gate, so the pairing has to tell similar texts apart.
const std::string PA = "张三拦住城门口的李四。";
const std::string PB = "李四点头，跟着张三走进城门。";

void preserve(const Json& old_shots, Json& new_shots)
{
    // The pairing is worked out from the new shots before any media is copied into them, and is
    // then passed on to steer the copying.
    cq::preserve_generated_media(old_shots, new_shots, cq::rewritten_source(cq::KIND_STORYBOARD, old_shots, new_shots));
}

// A sheet sorted anew, its numbers given by row: each shot keeps what was
// made for it, never its number's or its row's.
TEST(PreserveGeneratedMedia, ShotsThatStillMatchKeepEveryGeneratedFile)
{
    const Json old_shots = Json::array({media_shot("1-1", "a", PA), media_shot("1-2", "b", PB)});
    // Rows swapped and numbered by row; the lines of b moved within the shot.
    Json new_shots = Json::array(
        {new_shot("1-1", PB,
                  Json::array({Json{{"speaker", " 李四 "}, {"ch_speech", "好"}},
                               Json{{"speaker", "张三"}, {"ch_speech", "站住"}, {"ch_speech_audio_path", nullptr}}})),
         new_shot("1-2", PA)});
    preserve(old_shots, new_shots);

    // Position 0 now holds the passage of b and position 1 that of a, the reverse of the old rows
    // and numbers.
    for (const auto& [position, tag] : {std::pair{0, "b"}, std::pair{1, "a"}}) {
        const Json& shot = new_shots[static_cast<size_t>(position)];
        // `tag` is a C string; turning one side into `std::string` compares the characters and not
        // the pointers.
        const Json& old = old_shots[tag == std::string("a") ? 0 : 1];
        // Goes through the program's own list of carried keys, so a key added there is tested as
        // well. It then needs a value in `media_shot`, or the old shot has nothing to compare
        // with.
        for (const QString& key : cq::CARRIED_SHOT_KEYS())
            EXPECT_EQ(shot[key.toStdString()], old[key.toStdString()]) << tag << " " << key.toStdString();
        EXPECT_EQ(shot["img_prompt"], "新提示词");        // the new text wins
        EXPECT_FALSE(shot.contains("final_img_prompt"));  // keys nobody carries do not survive
    }
    // Lines pair by speaker and words, not by position: 李四 moved from second to first and keeps
    // his own file. Blanks around the speaker don't matter and stay as written, a null path counts
    // as a gap, and no English path appears where the old line had none.
    EXPECT_EQ(new_shots[0]["ve_speech_list"],
              Json::parse(R"([{"speaker": " 李四 ", "ch_speech": "好", "ch_speech_audio_path": "/p/b_李四.mp3"},
                              {"speaker": "张三", "ch_speech": "站住", "ch_speech_audio_path": "/p/b_张三.mp3",
                               "en_speech_audio_path": "/p/b_张三_en.mp3"}])"));
}

TEST(PreserveGeneratedMedia, ANewShotTakesNothingAndNewValuesWin)
{
    const Json old_shots = Json::array({media_shot("1-1", "a", PA), media_shot("1-2", "b", PB), "not a shot"});
    // The first shot has the number and row of old shot a but an unknown passage. The second has
    // the number and row of b but the passage of a, so any file from b in it would show pairing by
    // number or row.
    Json new_shots =
        Json::array({new_shot("1-1", "王五从城楼上探出头来，大声喊话。",
                              Json::array({Json{{"speaker", "王五"}, {"ch_speech", "新词"}}})),
                     Json{{"storyboard", "1-2"},
                          {"org_story_part", PA},
                          {"img_prompt", "新提示词"},
                          {"img_file_path", "/mine.jpg"},
                          {"video_file_path", ""},
                          {"ve_speech_list", Json::array({Json{{"speaker", "王五"}, {"ch_speech", "新词"}}})}},
                     "text"});
    preserve(old_shots, new_shots);
    // The new shot took neither its number's nor its row's media.
    EXPECT_EQ(new_shots[0]["img_file_path"], "");
    EXPECT_FALSE(new_shots[0]["ve_speech_list"][0].contains("ch_speech_audio_path"));
    EXPECT_EQ(new_shots[1]["img_file_path"], "/mine.jpg");
    // Only the empty path is filled, and from a, although the new shot carries b's number.
    EXPECT_EQ(new_shots[1]["video_file_path"], "/p/视频片段/a.mp4");
    // No old line of a has 王五's words: the line takes the one at its position.
    EXPECT_EQ(new_shots[1]["ve_speech_list"][0]["ch_speech_audio_path"], "/p/a_张三.mp3");
    EXPECT_EQ(new_shots[2], "text");
}

TEST(FillMissingFields, FillsOnlyWhatTheOpenShotsLack)
{
    Json shots =
        Json::array({Json{{"storyboard", "1-1"}, {"in_out", "无"}, {"weather", " "}, {"img_role_list", Json::array()}},
                     Json{{"storyboard", "1-2"}, {"in_out", "内"}}, Json{{"storyboard", "1-9"}}, "not a shot"});
    // The rows mix real values with 无 and an empty list, which must not be filled in. Three sound
    // entries with empty descriptions, by contrast, do count as content.
    const Json converted =
        Json::array({Json{{"storyboard", "1-1"},
                          {"in_out", "外"},
                          {"weather", "雨"},
                          {"season", "无"},
                          {"img_role_list", Json::array({Json{{"role_name", "张三"}, {"img_path", ""}}})},
                          {"sound_list",
                           Json::array({Json{{"sound_desc", ""}}, Json{{"sound_desc", ""}}, Json{{"sound_desc", ""}}})},
                          {"ve_speech_list", Json::array()}},
                     Json{{"storyboard", " 1-2 "}, {"in_out", "旧"}},
                     Json{{"storyboard", "1-2"}, {"in_out", "外"}, {"time_period", "夜"}},  // the later row wins
                     Json{{"storyboard", ""}, {"season", "冬"}}});
    const cq::FieldImport import = cq::fill_missing_fields(shots, converted);

    EXPECT_EQ(import.updated_shots, 2);
    // The first shot gains `weather`, `img_role_list` and `sound_list`, the second `time_period`:
    // four fields in two shots.
    EXPECT_EQ(import.filled_fields, 4);
    EXPECT_EQ(import.keys, QStringList({"img_role_list", "sound_list", "time_period", "weather"}));
    EXPECT_EQ(shots[0]["in_out"], "无");  // a value, even an empty word, is never replaced
    EXPECT_EQ(shots[0]["weather"], "雨");
    EXPECT_EQ(shots[0]["sound_list"].size(), 3u);
    // 无 counts differently on each side: in an open shot it is a value to keep, as for `in_out`,
    // but from a converted row it isn't worth filling in.
    EXPECT_FALSE(shots[0].contains("season"));
    EXPECT_EQ(shots[1], Json::parse(R"({"storyboard": "1-2", "in_out": "内", "time_period": "夜"})"));
    // No row has the number 1-9, and the row without a number must not pass its `season` to any
    // shot.
    EXPECT_EQ(shots[2], Json::parse(R"({"storyboard": "1-9"})"));

    // The report follows the order of the keys, not of the labels. A key without a label stands
    // for itself, and a label whose key wasn't imported, here `dialogue`, is left out.
    EXPECT_EQ(
        cq::field_import_report(import, {{"weather", "天气"}, {"img_role_list", "图片引用人物"}, {"dialogue", "台词"}}),
        QStringLiteral("已更新 2 个分镜，补充 4 个字段\n\n导入字段映射：\n"
                       "  图片引用人物  →  img_role_list\n"
                       "  sound_list  →  sound_list\n"
                       "  time_period  →  time_period\n"
                       "  天气  →  weather"));

    Json unmatched = Json::array({Json{{"storyboard", "2-1"}}});
    EXPECT_EQ(cq::fill_missing_fields(unmatched, converted).filled_fields, 0);
}

}  // namespace
