/*
 * Checks the text that passes between the optimiser, the image scorers and the next attempt.
 * Prompts are compared character by character, so a reworded instruction in the builders fails
 * here. Replies are fed in as models may send them: fenced, wrapped in prose, over-long or
 * malformed. The verdict maps that read_score_reply yields have the shape build_retry_feedback
 * takes, and that feedback is an argument of build_optimize_user_prompt, which closes the loop.
 */
#include "assistants/auto_pipeline_prompts.h"

#include "data/errors.h"
#include "support/qstring_print.h"
#include "support/test_utils.h"

#include <gtest/gtest.h>

using cq::Json;
using cq::LlmTask;
using cq::test::u;
using namespace cq::image_auto_pipeline;

namespace {

// Closes both forms of the optimiser message, and names the two keys that parse_optimized_prompt
// looks for in the answer.
const char* const OPTIMIZE_FORMAT =
    "\n\n【输出格式】只输出一个 JSON 对象，不要输出任何其他文字：\n"
    R"({"prompt": "优化后的完整提示词", "changes": ["本次优化在之前版本基础上做了哪些改进，逐条简要说明"]})";

TEST(AutoPrompts, OptimiserMessageForms)
{
    EXPECT_EQ(build_optimize_user_prompt(u("雨夜街头"), QString(), QString()),
              u("请优化以下提示词：\n雨夜街头") + u(OPTIMIZE_FORMAT));
    // With feedback and a previous prompt, the original prompt still comes first, so later rounds
    // keep sight of the user's own wording.
    EXPECT_EQ(
        build_optimize_user_prompt(u("雨夜街头"), u("【A　60 分】\n问题（要在新图中修正）：\n- 太暗"), u("P1")),
        u("原始提示词：\n雨夜街头\n\n上一轮优化结果：\nP1\n\n"
          "上一轮生成图片的评审意见（各评分大模型的打分理由）：\n【A　60 分】\n问题（要在新图中修正）：\n- 太暗\n\n"
          "请在上一轮优化结果基础上，保持各评审指出的优点、针对性修正指出的问题，输出新的完整提示词。") +
            u(OPTIMIZE_FORMAT));
}

TEST(AutoPrompts, ReadingTheOptimiserReply)
{
    struct Case {
        const char* reply;
        const char* prompt;
        QStringList changes;
    };
    // A reply without a usable prompt falls back to its whole trimmed text with no changes; an
    // empty "prompt" and a JSON array both count as that. The fenced case has twelve non-blank
    // changes and keeps the first ten, and a plain string becomes a one-item list.
    const Case cases[] = {
        {R"({"prompt": "", "changes": ["a"]})", R"({"prompt": "", "changes": ["a"]})", {}},
        {"  只是一段新提示词  ", "只是一段新提示词", {}},
        {"```json\n{\"prompt\": \" 新的 \", \"changes\": [\"1\", \" \", \"2\", \"3\", \"4\", \"5\", \"6\", \"7\", "
         "\"8\", \"9\", \"10\", \"11\", \"12\"]}\n```",
         "新的",
         {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
        {R"(说明如下 {"prompt": "P", "changes": "只改了光线"} 完)", "P", {u("只改了光线")}},
        {R"({"prompt": "P"})", "P", {}},
        {R"(["prompt", "P"])", R"(["prompt", "P"])", {}},
    };
    for (const Case& c : cases) {
        const auto [prompt, changes] = parse_optimized_prompt(u(c.reply));
        EXPECT_EQ(prompt, u(c.prompt)) << c.reply;
        EXPECT_EQ(changes, c.changes) << c.reply;
    }
}

TEST(AutoPrompts, ScoringRequestNamesReferencesInOrder)
{
    // The second reference has no name and gets a generic one; the third has no path and is
    // dropped. Two references plus the result make 3 pictures.
    const Json refs{{{"name", "场景"}, {"path", "/p/scene.png"}},
                    {{"name", ""}, {"path", "/p/role.png"}, {"removable", true}},
                    {{"name", "无路径"}, {"path", ""}}};
    const ScoringRequest req = build_image_scoring_prompts(u("提示词正文"), refs, "/out/attempt.jpg");
    EXPECT_EQ(req.system_prompt,
              u("你是一名专业的 AI 图像生成质量评审专家，擅长逐条核对生成图片与提示词、参考图之间的契合度，"
                "评分严格、客观、有据。满分 100 分。"));
    EXPECT_EQ(req.user_prompt,
              u("我发给你 3 张图片：图1~图2 是生成时使用的参考图，与提示词中 @image 引用的对应关系如下：\n"
                "图1（即提示词中的 @image1）：场景\n"
                "图2（即提示词中的 @image2）：参考图\n"
                "图3（最后一张）：AI 按提示词生成的【待评分成图】，是本次唯一的评分对象。\n"
                "\n【生成成图时使用的提示词】\n提示词正文\n"
                "\n【评审任务】\n请仔细对比图3（成图）与提示词及各参考图，逐项核对：\n"
                "1. 提示词还原度：画面内容是否完整覆盖提示词描述的场景/人物/动作/构图/风格要求\n"
                "2. 参考图一致性：人物、场景、物品的外观是否与对应参考图（@image1~@image2）一致\n"
                "3. 构图与画质：景别、构图、光影、清晰度是否达标\n"
                "4. 负面项：是否出现文字/水印/变形/穿模/多余元素等不应出现的内容\n"
                "\n然后给出总分（0-100 的整数）、优点（成图中必须保持的亮点）和问题（必须修正的缺陷）。\n"
                "\n【输出格式】只输出一个 JSON 对象，不要输出任何其他文字：\n"
                R"({"score": 85, "strengths": ["优点1", "优点2"], "problems": ["问题1", "问题2"]})"));
    // The paths must follow the numbering in the prompt, with the picture to be scored last.
    EXPECT_EQ(req.image_paths, (QStringList{"/p/scene.png", "/p/role.png", "/out/attempt.jpg"}));

    const ScoringRequest bare = build_image_scoring_prompts(u("P"), Json::array(), "/out/a.jpg");
    EXPECT_TRUE(bare.user_prompt.startsWith(
        u("我发给你 1 张图片：本次生成没有使用参考图。\n图1（最后一张）：AI 按提示词生成的【待评分成图】")));
    EXPECT_EQ(bare.image_paths, QStringList{"/out/a.jpg"});
}

TEST(AutoPrompts, ReadingAScorerReply)
{
    LlmTask task;
    task.provider = "mintway";
    task.model = "judge/a";
    task.label = "Mintway / judge/a";
    struct Case {
        const char* reply;
        long long score;
    };
    // Rounding goes half to even, then the range is cut to 0-100: 84.5 gives 84, 85.5 gives 86,
    // 104.6 gives 100. A missing score counts as 0.
    const Case scores[] = {
        {R"({"score": 104.6})", 100}, {R"({"score": 84.5})", 84}, {R"({"score": 85.5})", 86},
        {R"({"score": "91"})", 91},   {R"({"score": -3})", 0},    {R"({"strengths": []})", 0},
    };
    for (const Case& c : scores) {
        const Json r = read_score_reply(u(c.reply), task);
        EXPECT_EQ(r["score"], c.score) << c.reply;
        EXPECT_EQ(cq::test::keys_of(r),
                  (std::vector<std::string>{"label", "provider", "model", "ok", "score", "strengths", "problems"}));
        EXPECT_EQ(r["strengths"], Json::array());
    }

    // Points are trimmed, blanks dropped and numbers turned into text before the cap of ten, so
    // the final 10 falls off.
    const Json full = read_score_reply(
        u("```json\n{\"score\": 88, \"strengths\": [\" 构图好 \", \"\", 1, 2, 3, 4, 5, 6, 7, 8, 9, 10], "
          "\"problems\": \"偏暗\"}\n```"),
        task);
    EXPECT_EQ(full["label"], "Mintway / judge/a");
    EXPECT_EQ(full["ok"], true);
    EXPECT_EQ(full["strengths"], (Json{"构图好", "1", "2", "3", "4", "5", "6", "7", "8", "9"}));
    EXPECT_EQ(full["problems"], (Json{"偏暗"}));

    // A score that is present but unreadable, null included, throws, unlike an absent one.
    for (const char* bad : {R"({"score": "85分"})", R"({"score": null})", R"([1, 2])", "没有评分"}) {
        EXPECT_THROW(read_score_reply(u(bad), task), cq::ValueError) << bad;
    }
    try {
        read_score_reply(u("[85]"), task);
        FAIL() << "an array is no verdict";
    } catch (const cq::ValueError& e) {
        EXPECT_EQ(e.text(), u("评分输出不是 JSON 对象"));
    }
}

TEST(AutoPrompts, RetryFeedback)
{
    // Failed and null results add nothing, and a section without points loses its heading too.
    const Json results{
        {{"label", "A"},
         {"ok", true},
         {"score", 88},
         {"strengths", {"光影自然", "人物一致"}},
         {"problems", Json::array()}},
        {{"label", "B"}, {"ok", false}, {"error", "超时"}},
        nullptr,
        {{"label", "C"}, {"ok", true}, {"score", 70}, {"strengths", Json::array()}, {"problems", {"手部变形"}}},
    };
    EXPECT_EQ(build_retry_feedback(results), u("【A　88 分】\n优点（要在新图中保持）：\n- 光影自然\n- 人物一致\n\n"
                                               "【C　70 分】\n问题（要在新图中修正）：\n- 手部变形"));
    EXPECT_EQ(build_retry_feedback(Json{{{"label", "B"}, {"ok", false}, {"error", "x"}}}), QString());
    EXPECT_EQ(build_retry_feedback(Json::array()), QString());
}

}  // namespace
