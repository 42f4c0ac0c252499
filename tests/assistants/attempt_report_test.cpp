/*
 * Pins the text and HTML built from the JSON record of one generation attempt: headings, score
 * chips, verdict reports, live score lines and prompt comparisons. The small builders below make
 * the records, and a test then alters or erases keys to reach the fallbacks. Plain forms keep
 * outside text as it stands, while the HTML forms escape it and turn line breaks into tags.
 * Expectations are mostly exact strings, so a changed separator, colour or placeholder fails here.
 */
#include "assistants/attempt_report.h"

#include "support/qstring_print.h"
#include "support/test_utils.h"

#include <gtest/gtest.h>

using cq::Json;
using cq::test::u;
using namespace cq::image_auto_pipeline;

namespace {

// The two lists default to empty, which is the case of a scorer that gave a number but no
// comments.
Json ok(const char* label, const char* model, int score, Json strengths = Json::array(), Json problems = Json::array())
{
    return Json{{"label", label}, {"provider", "mintway"},  {"model", model},      {"ok", true},
                {"score", score}, {"strengths", strengths}, {"problems", problems}};
}

// Carries no score and no comment lists; an empty `error` stands for a failure without a reason.
Json failed(const char* label, const char* model, const std::string& error)
{
    return Json{{"label", label}, {"provider", "mintway"}, {"model", model}, {"ok", false}, {"error", error}};
}

// Gathers the awkward inputs in one record: change notes with outer spaces and a blank one, markup
// in several texts, a null among the scores and a failure with no reason. The average is a stored
// value, not computed here; 74.5 is (88 + 61) / 2, leaving the failed scorer out.
Json attempt()
{
    return Json{{"attempt", 2},
                {"time", "2026-03-01 10:20:30"},
                {"source_prompt", "雨夜 <街头>"},
                {"prompt", "雨夜街头，霓虹"},
                {"prompt_changes", {" 加强光影 ", "", "补充 <b>霓虹</b>"}},
                {"gen_model_label", "GPT Image 2"},
                {"gen_mode", "low"},
                {"image_path", "/out/attempt_02.jpg"},
                {"scores",
                 {ok("Mintway / x-ai/grok-4.20", "x-ai/grok-4.20", 88, {"构图好"}, {"手部<变形>"}), nullptr,
                  ok("Mintway / qwen", "qwen/qwen3.8-max", 61), failed("Mintway / kimi", "moonshotai/kimi-k3", "")}},
                {"avg_score", 74.5},
                {"success", false},
                {"detail", "方式1未达成；方式2未达成 → 未成功"}};
}

TEST(AttemptReport, HeadColoursAndChips)
{
    const Json rec = attempt();
    EXPECT_EQ(attempt_head_text(rec), u("第 2 次\u30002026-03-01 10:20:30\u3000均分 74.5\u3000✗ 未成功"));
    Json success = rec;
    success["success"] = true;
    // Without a stored average the heading shows 0; it is not worked out again from the scores.
    success.erase("avg_score");
    EXPECT_EQ(attempt_head_text(success), u("第 2 次\u30002026-03-01 10:20:30\u3000均分 0\u3000✓ 成功"));

    // Both sides of each limit are tried: 80 is green and 79 orange, 60 is orange and 59 red. A
    // failed entry is grey.
    const struct {
        Json entry;
        const char* colour;
    } colours[] = {
        {ok("a", "m", 80), "#2e7d32"}, {ok("a", "m", 79), "#e65100"},   {ok("a", "m", 60), "#e65100"},
        {ok("a", "m", 59), "#c62828"}, {failed("a", "m", "x"), "#999"},
    };
    for (const auto& c : colours)
        EXPECT_EQ(score_colour(c.entry), u(c.colour)) << c.entry.dump();

    const std::vector<Json> entries = score_entries(rec);  // the null entry is skipped
    // Four listed scores become three, so the indices shift: entries[1] is qwen and entries[2] is
    // the failed kimi.
    ASSERT_EQ(entries.size(), 3u);
    // A chip names the model by what follows the slash, so "x-ai/grok-4.20" shortens to
    // "grok-4.20"; the tooltip uses the full label.
    EXPECT_EQ(chip_text(entries[0]), u("grok-4.20 88"));
    EXPECT_EQ(chip_text(entries[2]), u("kimi-k3 失败"));
    EXPECT_EQ(chip_tooltip(entries[0]), u("Mintway / x-ai/grok-4.20\u300088 分\n优点：构图好\n问题：手部<变形>"));
    EXPECT_EQ(chip_tooltip(entries[1]), u("Mintway / qwen\u300061 分\n（无评语）"));
    EXPECT_EQ(chip_tooltip(entries[2]), QString());  // a failure without a reason adds nothing

    const std::string long_error(300, 'e');
    // With an empty label the model id takes its place, and the 300-character error is cut to 120
    // in the tooltip.
    Json unlabeled = failed("", "vendor/model-x", long_error);
    EXPECT_EQ(chip_tooltip(unlabeled), u("评分失败原因：\nvendor/model-x：") + QString(120, QLatin1Char('e')));
    // Notes are trimmed and blank ones dropped, so three become two. Markup stays raw at this
    // stage, because escaping belongs to the HTML forms.
    EXPECT_EQ(change_notes(rec), (QStringList{u("加强光影"), u("补充 <b>霓虹</b>")}));
}

TEST(AttemptReport, VerdictReportPlainAndRich)
{
    const Json rec = attempt();
    // The space at the very end comes from the failed scorer's empty reason, which follows "调用失败
    // ".
    EXPECT_EQ(format_attempt_reasons(rec),
              u("第 2 次尝试\n均分：74.5\n判定：方式1未达成；方式2未达成 → 未成功\n"
                "生成模型：GPT Image 2（low 质量）\n\n"
                "【本次优化改动（系统优化后改进的地方）】\n- 加强光影\n- 补充 <b>霓虹</b>\n\n"
                "【使用的提示词】\n雨夜街头，霓虹\n\n【各模型评分理由】\n"
                "—— Mintway / x-ai/grok-4.20\u300088 分\n  优点：构图好\n  问题：手部<变形>\n"
                "—— Mintway / qwen\u300061 分\n"
                "—— Mintway / kimi：调用失败 "));

    const QString html = format_attempt_reasons_html(rec);
    EXPECT_TRUE(html.startsWith(u("<b>第 2 次尝试</b>\u3000均分：74.5<br>"))) << html.toStdString();
    // Outside text arrives escaped: no markup of the scorers or the optimiser survives.
    EXPECT_TRUE(html.contains(u("补充 &lt;b&gt;霓虹&lt;/b&gt;"))) << html.toStdString();
    EXPECT_TRUE(html.contains(u("问题：手部&lt;变形&gt;")));
    EXPECT_FALSE(html.contains(u("<b>霓虹")));
    EXPECT_EQ(html.count(u("border-top:1px solid #bbb")), 2);
    EXPECT_TRUE(html.contains(u("<span style=\"color:#c62828\">调用失败 </span>")));

    // A missing model label drops its line altogether, while missing change notes are stated in
    // words.
    Json bare{{"attempt", 1}, {"prompt", "a\nb"}};
    const QString plain = format_attempt_reasons(bare);
    EXPECT_FALSE(plain.contains(u("生成模型")));
    EXPECT_TRUE(plain.contains(u("（本次优化未输出改动说明）")));
    EXPECT_TRUE(format_attempt_reasons_html(bare).contains(u("a<br>b")));
}

TEST(AttemptReport, CharacterDiff)
{
    const QString ins = u("<span style=\"color:#1b5e20;background:#c8e6c9;\">");
    const QString del = u("<span style=\"color:#c62828;background:#ffebee;text-decoration:line-through;\">");
    struct Case {
        const char* old_text;
        const char* new_text;
        QString html;
    };
    // A replacement shows the deleted text before the inserted one. The two emoji share their
    // first UTF-16 unit, so a comparison by unit would split the pair; whole characters must be
    // compared.
    const Case cases[] = {
        {"ab", "acb", u("a") + ins + u("c</span>b")},
        {"<i>x", "", del + u("&lt;i&gt;x</span>")},
        {"", "", u("<span style=\"color:#999\">（空）</span>")},
        {"雨夜街头", "雪夜街头", del + u("雨</span>") + ins + u("雪</span>夜街头")},
        {"a\nb", "a\nb", u("a<br>b")},
        {"x😀y", "x😁y", u("x") + del + u("😀</span>") + ins + u("😁</span>y")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(diff_texts_html(u(c.old_text), u(c.new_text)), c.html) << c.old_text << " → " << c.new_text;

    // The operations cover both texts end to end.
    const std::vector<uint> a{1, 2, 3, 4, 5};
    const std::vector<uint> b{9, 2, 3, 5, 6};
    // Traced by hand: 1 is replaced by 9, 2 and 3 are equal, 4 is deleted, 5 is equal and 6 is
    // inserted, which gives the tags "redei".
    const std::vector<DiffOp> ops = diff_opcodes(a, b);
    std::string tags;
    for (const DiffOp& op : ops)
        tags += op.tag;
    EXPECT_EQ(tags, "redei");
    // a2 and b2 are exclusive ends, so the last operation ends at the length of each text.
    EXPECT_EQ(ops.back().a2, 5);
    EXPECT_EQ(ops.back().b2, 5);
}

TEST(AttemptReport, PreviousRecordAndPromptDiffPage)
{
    // The last two records share a picture. A search by path alone would stop at the second for
    // either of them, so the third finds its predecessor only because the object itself is looked
    // for first.
    const Json records = Json::array({Json{{"attempt", 1}, {"image_path", "/a.jpg"}, {"prompt", "甲"}},
                                      Json{{"attempt", 2}, {"image_path", "/b.jpg"}, {"prompt", "乙"}},
                                      Json{{"attempt", 3}, {"image_path", "/b.jpg"}}});
    EXPECT_FALSE(prev_record_for(records, records[0]));
    EXPECT_EQ(prev_record_for(records, records[2]), records[1]);  // the very same object
    const Json copy = records[1];
    EXPECT_EQ(prev_record_for(records, copy), records[0]);  // a copy, by its picture
    EXPECT_FALSE(prev_record_for(records, Json{{"image_path", "/c.jpg"}}));
    // A record with neither identity nor a picture path to match has no predecessor.
    EXPECT_FALSE(prev_record_for(records, Json{{"attempt", 9}}));

    Json rec = attempt();
    const QString first = format_prompt_diff_html(rec);
    EXPECT_TRUE(first.contains(u("【本次优化改动说明】")));
    EXPECT_TRUE(first.contains(u("雨夜 &lt;街头&gt;")));
    EXPECT_TRUE(first.contains(u("首次尝试，无上一版提示词可对比。")));
    EXPECT_TRUE(first.contains(u("<br><b>【本次使用的完整提示词】</b><br>雨夜街头，霓虹")));

    // An empty source prompt is reported as not saved, yet the comparison with the previous
    // version still appears.
    rec["source_prompt"] = "";
    const QString later = format_prompt_diff_html(rec, records[1]);
    EXPECT_TRUE(later.contains(u("（历史记录未保存原始提示词）")));
    EXPECT_TRUE(later.contains(u("【上一版提示词（第 2 次）】")));
    EXPECT_TRUE(later.contains(u("【差异：上一版 → 本次】")));
    EXPECT_EQ(later.count(u("（红删除线=删去，绿底=新增/改动）")), 2);
    EXPECT_FALSE(later.contains(u("首次尝试")));
}

TEST(AttemptReport, LiveLinesEscapeEveryText)
{
    const QStringList lines = live_score_lines_html(attempt());
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], u("<b>Mintway / x-ai/grok-4.20</b> <span style=\"color:#2e7d32\">88 分</span>\u3000"
                          "<span style=\"color:#555\">优点：构图好；问题：手部&lt;变形&gt;</span>"));
    // A scorer without comments gets no trailing grey part.
    EXPECT_EQ(lines[1], u("<b>Mintway / qwen</b> <span style=\"color:#e65100\">61 分</span>"));
    EXPECT_EQ(lines[2], u("<span style=\"color:#999\">Mintway / kimi：调用失败 </span>"));
    // A record without scores still yields one line, so the live view is not left blank.
    EXPECT_EQ(live_score_lines_html(Json::object()), QStringList{u("（无评分）")});
}

}  // namespace
