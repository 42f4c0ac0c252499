// The LLM storyboard rewrite without its window: the two messages, the check
// of a reply, and the rule that a rewrite changes text only (every path comes
// from the shot it replaces, or is cleared).
#include "scriptsplit/storyboard_rewrite.h"

#include "workspace/documents.h"
#include "workspace/record_pairing.h"

#include "support/qstring_print.h"
#include "support/test_utils.h"

#include <gtest/gtest.h>

namespace cq::test {
namespace {

namespace sr = storyboard_rewrite;

TEST(StoryboardRewrite, TheSystemMessageHoldsEveryRuleAndTheContract)
{
    // Covers three situations at once: kinds with a text, kinds of the prompt that are not given
    // (the hook rules, for one), and a kind that is given but has no place in this prompt.
    const QString prompt = sr::build_system_prompt({{u("split_rules"), u("拆分规则正文")},
                                                    {u("prompt_rules_video"), u("视频技巧正文")},
                                                    {u("resource_extract_rules"), u("不用")}});
    EXPECT_TRUE(prompt.startsWith(u("你是专业的分镜脚本编辑助手。")));
    // A section without text keeps its heading. The three line breaks after the hook heading are
    // the one ending the heading line, an empty body, and the two that end a section.
    EXPECT_TRUE(
        prompt.contains(u("========== 【拆分规则（修改时必须遵守）】 ==========\n拆分规则正文\n\n"
                          "========== 【钩子技巧（修改时适当改编运用）】 ==========\n\n\n"
                          "========== 【人物/场景/物品提示词撰写技巧】 ==========")));
    // The contract comes after the last rule section, directly behind the video rules.
    EXPECT_TRUE(
        prompt.contains(u("========== 【视频提示词撰写技巧】 ==========\n视频技巧正文\n\n"
                          "========== 【输出契约（最高优先级）】 ==========\n"
                          "1. 输出必须是合法的 JSON 数组")));
    // Nothing may follow the fifth point of the contract.
    EXPECT_TRUE(prompt.endsWith(u("\n5. 直接输出 JSON 本身，不要输出任何解释、说明或 Markdown 代码块标记。")));
    // The body of the kind without a section must not slip in anywhere.
    EXPECT_FALSE(prompt.contains(u("不用")));
}

TEST(StoryboardRewrite, TheUserMessageCarriesTheWholeShotList)
{
    // "storyboard" stands before "speech" here and in the expected text. Sorting the keys would
    // swap them, so this also checks that the order of the file is kept, along with the indent of
    // two and unescaped Chinese.
    const Json shots = Json::parse(R"([{"storyboard": "1-1", "speech": "你好"}])");
    EXPECT_EQ(sr::build_user_prompt(shots, u("改成夜晚")),
              u("【当前分镜表 JSON】\n[\n  {\n    \"storyboard\": \"1-1\",\n    \"speech\": \"你好\"\n  }\n]\n\n"
                "【用户的问题/意见/建议】\n改成夜晚\n\n请输出修改后的完整分镜表 JSON 数组："));
}

TEST(StoryboardRewrite, RepliesMustBeNonEmptyArraysOfObjects)
{
    // Text around the array is tolerated, with or without a fence. A single object is not wrapped
    // into a list, and it gets the same message as an empty array.
    const struct {
        const char* reply;
        const char* error;  // "" when accepted
    } cases[] = {
        {"好的，修改如下：\n```json\n[{\"storyboard\": \"1-1\"}]\n```\n请确认。", ""},
        {"[{\"storyboard\": \"1-1\"}, {\"storyboard\": \"1-2\"}] 以上", ""},
        {"[]", "大模型输出不是有效的分镜 JSON 数组"},
        {"{\"storyboard\": \"1-1\"}", "大模型输出不是有效的分镜 JSON 数组"},
        {"[{\"storyboard\": \"1-1\"}, \"第二镜\"]", "第 2 个分镜不是 JSON 对象"},
        {"", "大模型返回为空"},
        {"没有 JSON", "输出中未找到 JSON 内容"},
    };
    for (const auto& c : cases) {
        try {
            const Json shots = sr::parse_rewrite_reply(u(c.reply));
            // Reached when nothing was thrown: a case that expects an error fails here because its
            // text is not "".
            EXPECT_STREQ(c.error, "") << c.reply;
            EXPECT_TRUE(shots.is_array() && !shots.empty());
        } catch (const std::exception& e) {
            // An accepted case that throws fails here, its message being compared with "".
            EXPECT_EQ(qs(e.what()), u(c.error)) << c.reply;
        }
    }
}

TEST(StoryboardRewrite, PathKeysAreRecognisedByName)
{
    // The word counts at the end of the key, in either case, with or without an underscore before
    // it, and also as a plural.
    for (const char* key :
         {"img_file_path", "speech_audio_path", "filepath", "img_path", "video_path", "Image_PATH", "ref_paths"})
        EXPECT_TRUE(sr::is_path_key(key)) << key;
    // "path_note" has the word at the start, which does not count. "other_reference_images" holds
    // paths in its entries but is not a path itself, so it must not be emptied as one.
    for (const char* key : {"img_prompt", "path_note", "storyboard", "other_reference_images"})
        EXPECT_FALSE(sr::is_path_key(key)) << key;
}

TEST(StoryboardRewrite, ARewriteKeepsTheOldPathsAndNeverAnInventedOne)
{
    // The second shot has no media at all, so any path on its rewritten form must have been
    // invented.
    const Json old_shots = Json::parse(R"([
        {"storyboard": "1-1", "img_prompt": "白天，客厅里张三与李四交谈", "img_file_path": "/p/1-1.jpg", "scene_image_path": "/p/客厅.jpg",
         "tail_frame_ref_path": "/p/尾帧.jpg",
         "img_role_list": [{"role_name": "张三", "img_path": "/p/张三.jpg"}, {"role_name": "李四", "img_path": "/p/李四.jpg"}],
         "other_reference_images": [{"img_name": "参考", "filepath": "/p/参考.jpg"}],
         "ve_speech_list": [{"speaker": "张三", "ch_speech": "走吧", "ch_speech_audio_path": "/p/a.mp3"},
                            {"speaker": "李四", "ch_speech": "好", "ch_speech_audio_path": "/p/b.mp3"}]},
        {"storyboard": "1-2", "img_prompt": "街道"}])");
    // The reply swaps the two shots and also the roles and speech lines of 1-1, so matching by
    // position would hand files to the wrong owner. The third shot is new.
    Json new_shots = Json::parse(R"([
        {"storyboard": "1-2", "img_prompt": "夜晚街道", "img_file_path": "C:/虚构/1-2.jpg", "video_path": "x.mp4"},
        {"storyboard": "1-1", "img_prompt": "夜晚，客厅里张三与李四交谈", "img_file_path": "C:/虚构/1-1.jpg",
         "img_role_list": [{"role_name": "李四", "img_path": "C:/虚构/李四.jpg"}, {"role_name": "张三", "img_path": "C:/虚构/张三.jpg"},
                           {"role_name": "王五", "img_path": "C:/虚构/王五.jpg"}],
         "other_reference_images": [{"img_name": "参考", "filepath": "C:/虚构/参考.jpg"}, {"filepath": "C:/虚构/新.jpg"}],
         "ve_speech_list": [{"speaker": "李四", "ch_speech": "好", "ch_speech_audio_path": "C:/虚构/b.mp3"},
                            {"speaker": "张三", "ch_speech": "快走吧", "en_speech_audio_path": "C:/虚构/en.mp3"}],
         "extra": {"note": "保留", "ref_path": "C:/虚构/x.png"}},
        {"storyboard": "1-3", "img_prompt": "新增", "img_file_path": "C:/虚构/1-3.jpg", "speech_audio_path": ""}])");
    // The pairing is worked out as an argument, so from the reply as it came, before
    // restore_media_paths changes new_shots in place.
    sr::restore_media_paths(old_shots, new_shots, rewritten_source(KIND_STORYBOARD, old_shots, new_shots));

    // Each shot by the one it most resembles, not by its place; the LLM's
    // text stays, its paths do not.
    EXPECT_EQ(new_shots[0], Json::parse(R"({"storyboard": "1-2", "img_prompt": "夜晚街道", "img_file_path": "",
                                            "video_path": ""})"));
    // Old shot 0 is now at index 1.
    const Json& first = new_shots[1];
    EXPECT_EQ(first["img_prompt"], "夜晚，客厅里张三与李四交谈");
    EXPECT_EQ(first["img_file_path"], "/p/1-1.jpg");
    // Paths the LLM left out stay with the shot.
    EXPECT_EQ(first["scene_image_path"], "/p/客厅.jpg");
    EXPECT_EQ(first["tail_frame_ref_path"], "/p/尾帧.jpg");
    // References by name: a swapped order keeps each its own picture, a new one has none.
    EXPECT_EQ(first["img_role_list"], Json::parse(R"([{"role_name": "李四", "img_path": "/p/李四.jpg"},
                                                      {"role_name": "张三", "img_path": "/p/张三.jpg"},
                                                      {"role_name": "王五", "img_path": ""}])"));
    // The second entry of the reply had nothing but an invented path, and it is gone from the
    // list. The new role above has a name, so it stays with an empty path.
    EXPECT_EQ(first["other_reference_images"], old_shots[0]["other_reference_images"]);
    // Dialogue lines by speaker and text, else position.
    EXPECT_EQ(first["ve_speech_list"][0]["ch_speech_audio_path"], "/p/b.mp3");
    // "快走吧" matches no old text, so this line falls back to position 1. The old line there has no
    // English audio, which clears this path, and its Chinese audio is /p/b.mp3, which the next
    // check expects.
    EXPECT_EQ(first["ve_speech_list"][1]["en_speech_audio_path"], "");
    EXPECT_EQ(first["ve_speech_list"][1]["ch_speech_audio_path"], "/p/b.mp3");
    // The old shot has no "extra" to take a path from: the note stays and the nested path is
    // emptied.
    EXPECT_EQ(first["extra"], Json::parse(R"({"note": "保留", "ref_path": ""})"));
    // A shot that continues none keeps no path.
    EXPECT_EQ(new_shots[2]["img_file_path"], "");
    // A path that was empty in the reply simply stays empty.
    EXPECT_EQ(new_shots[2]["speech_audio_path"], "");
}

}  // namespace
}  // namespace cq::test
