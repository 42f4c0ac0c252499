/*
 * Checks the prompt builders, the merge of repaired storyboard rows and the loading of rule texts.
 * Prompt tests compare the complete generated text, so a changed blank line or punctuation mark in
 * a prompt fails here and needs the same edit in the expected string. Resource summaries are built
 * from JSON files in a temporary folder and end up inside the user prompt. A repair goes from an
 * error list to a prompt, and the reply is then merged into the held table by shot id. The rule
 * tests redirect the program folder first, because rule names resolve to files below it.
 */
#include "scriptsplit/split_prompts.h"

#include "data/errors.h"
#include "data/knowledge_base.h"
#include "support/qstring_print.h"
#include "support/test_utils.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using cq::Json;
using cq::test::u;
using cq::test::utf8;
using namespace cq::split_prompts;

namespace {

// build_resource_summary takes file paths and reads the files itself, so each test writes its
// input into a folder of its own.
class ResourceSummary : public ::testing::Test {
protected:
    // The text is parsed before it is written, so this helper can only produce valid JSON. A
    // deliberately broken file has to go through write_text instead.
    QString json_file(const char* name, const char* json)
    {
        const QString path = dir_.file(u(name));
        cq::test::write_json_file(path, Json::parse(json));
        return path;
    }
    cq::test::TempDir dir_;
};

// Rows of the table by shot id, with a marker so a merge shows which one it took.
Json rows_of(std::initializer_list<const char*> ids, const char* marker)
{
    Json rows = Json::array();
    for (const char* id : ids)
        rows.push_back(Json{{"分镜号", id}, {"台词", marker}});
    return rows;
}

// Ids run from 5-1 to 5-12 and each row is marked "old", so a "new" in a merged table shows a
// replaced row. The length matters too: replies with fewer than 12 entries are treated as partial,
// longer or equally long ones as a whole table.
Json table_of_12()
{
    Json rows = Json::array();
    for (int i = 1; i <= 12; ++i)
        rows.push_back(Json{{"分镜号", "5-" + std::to_string(i)}, {"台词", "old"}});
    return rows;
}

}  // namespace

// Scenes come as a bare array, characters and props wrapped in an object under their own key. Both
// forms must give the same kind of section.
TEST_F(ResourceSummary, ListsScenesCharactersAndPropsOfEitherContainerForm)
{
    // S1-B has no type, angle or position. Their separators stay, which is why the expected line
    // has four spaces before 朝向. The string entry between the two scenes is skipped.
    const QString scenes = json_file("scenes.json", R"([
        {"scene_name": "客厅", "camera_setups": [
            {"shot_id": "S1-A", "shot_type": "中景", "camera_angle": "平视", "camera_position": "门口",
             "camera_direction": "北", "applicable_to": ["5-1", "5-2"], "img_file_path": "D:/a.png"},
            {"shot_id": "S1-B", "applicable_to": []}]},
        "not a scene",
        {"scene_name": "书房"}])");
    // A path of two blanks counts as no picture, so 李四 is listed with 图片:无.
    const QString characters = json_file("characters.json", R"({"characters": [
        {"name": "张三", "img_file_path": "D:/z.png"}, {"name": "李四", "img_file_path": "  "}]})");
    // The lamp's own picture path is empty, so its three-view path is shown instead. The mirror
    // has neither and gets 无.
    const QString props = json_file("props.json", R"({"props": [
        {"prop_name": "灯笼", "img_file_path": "", "three_view_img_file_path": "D:/t.png"},
        {"prop_name": "铜镜"}]})");

    EXPECT_EQ(build_resource_summary(scenes, characters, props), u(R"(【已有场景资料】
场景: 客厅
  机位 S1-A 中景 平视 门口 朝向北 适用分镜5-1,5-2 图片:D:/a.png
  机位 S1-B    朝向 适用分镜 图片:无
场景: 书房

【已有人物资料】
人物: 张三 图片:D:/z.png
人物: 李四 图片:无

【已有物品资料】
物品: 灯笼 图片:D:/t.png
物品: 铜镜 图片:无)"));

    // A file that is not given takes its heading and the blank line between sections with it, so
    // the text starts directly with the characters.
    EXPECT_EQ(build_resource_summary(QString(), characters, QString()),
              u("【已有人物资料】\n人物: 张三 图片:D:/z.png\n人物: 李四 图片:无"));
}

// Nothing to list means an empty string, without headings. The prompt builder relies on that,
// since it leaves the summary block out when the text is blank.
TEST_F(ResourceSummary, EmptyUnreadableAndMissingFilesAddNothing)
{
    const QString empty = json_file("empty.json", R"({"scenes": [], "characters": []})");
    const QString broken = dir_.file(u("broken.json"));
    // The broken file is passed as the characters file and the missing one as props. Neither may
    // throw; both simply contribute nothing.
    cq::test::write_text(broken, u("{not json"));
    EXPECT_EQ(build_resource_summary(empty, broken, dir_.file(u("missing.json"))), QString());
    EXPECT_EQ(build_resource_summary(QString(), QString(), QString()), QString());
}

TEST_F(ResourceSummary, ALongSummaryIsCut)
{
    // Each line has at least 12 characters plus a line break, and 16 with the break from number
    // 1000 on. Together the 2000 entries give roughly 30,900 characters, well above the default
    // limit.
    Json characters = Json::array();
    for (int i = 0; i < 2000; ++i)
        characters.push_back(Json{{"name", "人物" + std::to_string(i)}});
    const QString path = dir_.file(u("many.json"));
    cq::test::write_json_file(path, characters);

    // The very high limit yields the uncut text, which serves as the reference for both
    // comparisons below.
    const QString whole = build_resource_summary(QString(), path, QString(), 1000000);
    // Stops the test if the text is too short to be cut, because the comparison after it would
    // then prove nothing about the limit.
    ASSERT_GT(whole.size(), 20000);
    const QString cut = build_resource_summary(QString(), path, QString());
    // The default limit is 16000 characters of content. The notice is added after the cut, so the
    // result is slightly longer than the limit.
    EXPECT_EQ(cut, whole.left(16000) + u("\n……（资料过多，已截断）"));
    // A text exactly as long as the limit is returned whole, without the notice.
    EXPECT_EQ(build_resource_summary(QString(), path, QString(), whole.size()), whole);
}

TEST(SplitPrompts, SystemPromptHoldsTheRulesAndTheContract)
{
    // The video rules are left out on purpose. In this prompt the heading of a rule without text
    // stays, followed by an empty body, unlike the resource prompt, which drops the section.
    const RuleTexts rules{{"split_rules", u("拆分正文")},
                          {"hook_rules", u("钩子正文")},
                          {"prompt_rules_character_scene_prop", u("人物正文")},
                          {"prompt_rules_image", u("首帧正文")}};
    const Prompts prompts = build_split_prompts(u("Δ 夜。"), 5, QString(), rules);
    EXPECT_EQ(prompts.system, u(R"(你是一位资深短剧导演，精通视觉叙事与情绪节奏控制，负责把剧本拆成专业分镜头脚本。

========== 【拆分规则（必须严格遵守）】 ==========
拆分正文

========== 【钩子技巧（拆分时适当改编运用）】 ==========
钩子正文

========== 【人物/场景/物品提示词撰写技巧】 ==========
人物正文

========== 【首帧图片提示词撰写技巧】 ==========
首帧正文

========== 【视频提示词撰写技巧】 ==========


========== 【输出契约（最高优先级）】 ==========
1. 只输出一个 JSON 数组，不要输出任何解释、标题、前后缀或 markdown 代码块标记；
2. 数组中每个对象是一个分镜，键名必须严格使用以下中文列名，不得增删：
   集数、分镜号、对应剧本原文、对应剧本章节号、时长、首帧画面景别、运镜、时代风格、季节、时段、天气、引用场景描述、引用场景参考图、内外、图片引用人物参考图、视频引用人物参考图、图片引用物品参考图、视频引用物品参考图、首帧图片提示词、视频提示词、客观音效、主观音效、超现实音效、台词、情绪功能
3. 「集数」填数字；「分镜号」格式为 集数-序号（如 5-1）；「对应剧本章节号」格式如 5-1；
4. 「台词」单句格式：说话人（类型|语气）：'中文台词'|'英文台词'，多句用换行分隔；旁白的说话人写「旁白」；
5. 引用人物/物品列格式：有参考图路径写「名称:路径」，无路径只写「名称」，多个之间用分号+换行分隔；
6. 「引用场景参考图」格式：场景名称:图片路径；无匹配路径则只写场景名称；
7. 每个分镜的台词中英文朗读时长都不得超过10秒，超出必须拆分分镜；台词不遗漏、不重复；
8. 剧本中 Δ 开头的画面描述一个都不能遗漏，可重新组合编排以实现情绪节奏控制；
9. 明确标注结构：在「情绪功能」中体现 龙头/猪肚/蛇尾 与 开头钩子/中间钩子/集末钩子；
10. 所有提示词使用中文；首帧图片提示词中必须写明「所有物体及人物必须符合现实世界的大小比例」；
11. 视频提示词必须明确视频是从首帧图片开始的（以「视频从首帧图片开始」开头）。
12. 用词规范（仅限用下列词，禁止使用近义词）：
   「季节」限用：春天、夏天、秋天、冬天；
   「时段」限用：清晨、白天、黄昏、夜间；
   「天气」限用：晴天、阴天、下雨、下雪；
   「内外」限用：室内、室外、车内；
   「首帧画面景别」限用：大全景、全景、中景、近景、特写、极特写、远景、中近景、中全景。)"));
}

// Blocks are ordered by episode line, feedback, summary and screenplay. The episode number appears
// twice, as the number itself and as the prefix for shot ids, so 12 gives "12-".
TEST(SplitPrompts, UserPromptCarriesFeedbackAndSummaryOnlyWhenGiven)
{
    const QString script = u("Δ 夜。\n张三：站住！");
    // A summary of one space and feedback of one line break count as not given. Their headings and
    // introductions must vanish as well, leaving the episode line and the screenplay.
    EXPECT_EQ(
        build_split_prompts(script, 5, u(" "), {}, u("\n")).user,
        u("本剧本为第 5 集，所有分镜号以「5-」开头。\n\n========== 【剧本全文】 ==========\nΔ 夜。\n张三：站住！"));
    EXPECT_EQ(build_split_prompts(script, 12, u("【已有人物资料】\n人物: 张三 图片:无"), {}, u("节奏太慢")).user,
              u(R"(本剧本为第 12 集，所有分镜号以「12-」开头。

========== 【上轮打分反馈（必须逐条落实：优点保持，问题修正）】 ==========
节奏太慢

以下是已有的资料文件摘要。引用场景/人物/物品时优先匹配已有条目：有图片路径的在引用列写「名称:路径」，没有图片路径或没有匹配条目的只写名称。

【已有人物资料】
人物: 张三 图片:无

========== 【剧本全文】 ==========
Δ 夜。
张三：站住！)"));
}

TEST(SplitPrompts, RepairPromptNamesTheShotsToFix)
{
    // Shot ids are picked out of the parentheses. 5-3 occurs in two errors but is named once, and
    // 5-10 comes before 5-3 as in text order, where "1" sorts before "3". The last error carries
    // no id, so it adds nothing to the id list but still appears among the errors.
    const QStringList errors = {u("第3行(5-3) 视频提示词为空"), u("第9行(5-10) 季节用词不规范: 初春"),
                                u("第3行(5-3) 首帧图片提示词为空"), u("前2个分镜的「情绪功能」未体现开头钩子")};
    const Prompts prompts = build_repair_prompts(u("SYSTEM"), u("[{\"分镜号\": \"5-3\"}]"), errors);
    // The repair request reuses the system prompt unchanged, so the contract of the first request
    // still applies.
    EXPECT_EQ(prompts.system, u("SYSTEM"));
    EXPECT_EQ(
        prompts.user,
        u(R"(你上次输出的分镜表未通过合法性检查。请【只输出需要修正的分镜】，每个对象包含该分镜的全部列（键名与之前完全一致），组成一个 JSON 数组；不要输出未涉及的分镜，不要任何解释或 markdown 标记。

【需要修正的分镜号】
5-10、5-3

【发现的错误】
- 第3行(5-3) 视频提示词为空
- 第9行(5-10) 季节用词不规范: 初春
- 第3行(5-3) 首帧图片提示词为空
- 前2个分镜的「情绪功能」未体现开头钩子

【你上次的输出（仅供定位与参考，不要原样重复）】
[{"分镜号": "5-3"}])"));
}

// None of these errors names a shot, so the id section falls back to a pointer to the error list.
// The limits are 60 errors and 60000 characters of the previous output.
TEST(SplitPrompts, RepairPromptLimits)
{
    QStringList errors;
    for (int i = 1; i <= 70; ++i)
        errors << u("错误%1").arg(i);
    // Five characters over the limit. The character takes one QChar, so the sizes below count
    // characters directly.
    const QString previous = QString(60005, QChar(0x4E00));
    const QString user = build_repair_prompts(QString(), previous, errors).user;
    EXPECT_TRUE(user.contains(u("【需要修正的分镜号】\n见下方错误清单\n"))) << user.left(200).toStdString();
    // The next heading follows error 60 after one blank line, which shows that no note about
    // left-out errors is inserted.
    EXPECT_TRUE(user.contains(u("- 错误60\n\n【你上次的输出")));
    EXPECT_FALSE(user.contains(u("错误61")));
    // Including the end of the heading in the match pins the cut to exactly 60000 characters, kept
    // from the start of the block. With all 60005 the heading would not stand directly before the
    // last 60000.
    EXPECT_TRUE(user.endsWith(u("）】\n") + QString(60000, QChar(0x4E00))));
}

TEST(SplitPrompts, ResourcePromptsGolden)
{
    // The image rules hold only blanks, so their whole section is missing from the expected
    // prompt, heading included.
    const RuleTexts rules{{"resource_extract_rules", u("提取正文")},
                          {"prompt_rules_character_scene_prop", u("人物正文")},
                          {"prompt_rules_image", u("  \n")},
                          {"prompt_rules_video", u("视频正文")}};
    // The string entry is skipped. The row for 5-2 has nothing but its id and still gets a full
    // line with all labels and empty values.
    const Json rows = Json::parse(R"([
        {"分镜号": "5-1", "对应剧本章节号": "5-1", "对应剧本原文": "Δ 夜", "首帧图片提示词": "客厅",
         "引用场景参考图": "客厅:D:/a.png", "图片引用人物参考图": "张三", "图片引用物品参考图": "灯笼"},
        "not a row",
        {"分镜号": "5-2"}])");
    const Prompts prompts = build_resource_prompts(u("Δ 夜。"), rows, QString(), rules);
    EXPECT_EQ(
        prompts.system,
        u(R"(你是短剧美术与资产统筹，负责根据剧本和分镜表梳理场景、人物、物品资料文件。任务包括：找出资料文件缺失的资源、找出剧本和分镜中都不再使用的资源、并按提示词技巧重写保留资源的提示词。只输出文字资料，不生成图片。

========== 【资源提取规则（必须遵守）】 ==========
提取正文

========== 【人物/场景/物品提示词撰写技巧（必须运用）】 ==========
人物正文

========== 【视频提示词撰写技巧】 ==========
视频正文

========== 【输出契约（最高优先级）】 ==========
1. 只输出一个 JSON 对象，不要任何解释或 markdown 标记，结构如下：
{
  "add": {
    "characters": [{"name":"人物名称（必填）","image_prompt":"形象提示词","costume":"服装描述","makeup":"妆容描述"}],
    "scenes": [{"scene_name":"场景名称（必填）","prompt":"场景整体提示词","era":"时代","design_style":"设计风格",
               "color_palette":"色彩基调","camera_setups":[{"shot_id":"S1-A","prompt":"机位提示词","applicable_to":["分镜号"]}]}],
    "props": [{"prop_name":"物品名称（必填）","prompt":"物品提示词","screenplay_appearances":["章节号"]}]
  },
  "remove": {"characters": ["人物名称1", ...], "scenes": ["场景名称1", ...], "props": ["物品名称1", ...]},
  "update": {"characters": [{"name":"人物名称（必填）","image_prompt":"..."}], "scenes": [{"scene_name":"场景名称（必填）",...}], "props": [{"prop_name":"物品名称（必填）",...}]}
}
2. add 中只包含资料文件中尚不存在的新条目；
3. remove 中只包含剧本和分镜中都不再使用的资源名称；
4. update 中包含保留但需要按提示词技巧重写提示词的现有条目；
5. 名称字段必须严格使用：人物 name、场景 scene_name、物品 prop_name，不得省略或改名；
6. 场景机位 shot_id 用 S1-A/S1-B…编号（每个场景从 S1 起）；applicable_to 填引用该机位的分镜号列表；
7. 物品 screenplay_appearances 填该物品出现的剧本章节号列表；
8. 人物 image_prompt、场景 prompt、物品 prompt 必须运用提示词撰写技巧，使用具体可观察特征；
9. img_file_path、three_view_img_file_path 一律留空字符串。
10. 如果某类没有变化，对应数组可以空，但键必须存在。)"));
    // No summary was passed, so the text starts with the table. Reference cells are copied as they
    // are, which is why the scene shows a second colon before its path.
    EXPECT_EQ(prompts.user, u(R"(【分镜表摘要】
分镜5-1(章节5-1)：Δ 夜｜首帧:客厅｜场景:客厅:D:/a.png｜人物:张三｜物品:灯笼
分镜5-2(章节)：｜首帧:｜场景:｜人物:｜物品:

========== 【剧本全文】 ==========
Δ 夜。)"));

    // An empty table keeps its heading with an empty body. The given summary goes in front, under
    // a heading telling the model not to repeat those entries.
    const QString user =
        build_resource_prompts(u("Δ 夜。"), Json::array(), u("【已有人物资料】\n人物: 张三 图片:无"), rules).user;
    EXPECT_EQ(user,
              u("【已有资料摘要（不要重复输出这些条目）】\n【已有人物资料】\n人物: 张三 图片:无\n\n【分镜表摘要】\n\n\n"
                "========== 【剧本全文】 ==========\nΔ 夜。"));
}

// The excerpt and the image prompt are cut at 120 characters, the three reference cells at 60 and
// the screenplay at 50000. Each input is ten characters longer than its limit.
TEST(SplitPrompts, ResourcePromptCutsLongCellsAndTheScreenplay)
{
    Json row = Json::object();
    row["分镜号"] = "5-1";
    row["对应剧本原文"] = std::string(130, 'a');
    row["首帧图片提示词"] = std::string(130, 'b');
    row["引用场景参考图"] = std::string(70, 'c');
    row["图片引用人物参考图"] = std::string(70, 'd');
    row["图片引用物品参考图"] = std::string(70, 'e');
    const QString script = QString(50010, QChar(0x4E00));
    const QString user = build_resource_prompts(script, Json::array({row}), QString(), {}).user;
    const QString line =
        u("分镜5-1(章节)：%1｜首帧:%2｜场景:%3｜人物:%4｜物品:%5")
            .arg(QString(120, 'a'), QString(120, 'b'), QString(60, 'c'), QString(60, 'd'), QString(60, 'e'));
    // The exact comparison also shows that nothing marks a cut, neither in the cells nor after the
    // screenplay.
    EXPECT_EQ(user, u("【分镜表摘要】\n") + line + u("\n\n========== 【剧本全文】 ==========\n") +
                        QString(50000, QChar(0x4E00)));
}

// The repair merge, including the cases where the written rule of old would
// have replaced the whole table by a part of it.
TEST(RepairMerge, RowsAreReplacedInPlaceAndUnknownIdsReported)
{
    // One reply and its expected outcome. The ids must be listed in table order, because they are
    // collected by walking the merged rows.
    struct Case {
        const char* what;
        Json reply;
        std::vector<std::string> ids_taken;  // rows of the table now holding "new"
        std::vector<std::string> problems;
    };
    // Every reply here has fewer than 12 entries, so it is merged by id and never taken as the
    // whole table. Problems count from one: in the third case the second and third reply rows are
    // reported. One bad row does not stop the good ones from being taken.
    const std::vector<Case> cases = {
        {"two known rows", rows_of({"5-3", "5-7"}, "new"), {"5-3", "5-7"}, {}},
        {"an id beyond the table is not taken",
         rows_of({"5-3", "5-13"}, "new"),
         {"5-3"},
         {"修复输出中的分镜号「5-13」不在原分镜表中，未采用；如需增删分镜，请输出完整分镜表"}},
        {"a row without id, and one with an empty id",
         Json::parse(R"([{"分镜号": "5-7", "台词": "new"}, {"台词": "new"}, {"分镜号": "", "台词": "new"}])"),
         {"5-7"},
         {"修复输出的第2个分镜缺少「分镜号」，未采用", "修复输出的第3个分镜缺少「分镜号」，未采用"}},
        {"items that are no objects",
         Json::parse(R"(["x", {"分镜号": "5-1", "台词": "new"}])"),
         {"5-1"},
         {"修复输出的第1项不是 JSON 对象，未采用"}},
        {"no ids at all", Json::parse(R"([{"台词": "new"}])"), {}, {"修复输出的第1个分镜缺少「分镜号」，未采用"}},
    };
    for (const Case& c : cases) {
        const RepairMerge merged = merge_repaired_rows(table_of_12(), c.reply);
        // The loop below reads indexes 0 to 11, so a wrong length has to end the test first.
        ASSERT_EQ(merged.rows.size(), 12u) << c.what;
        std::vector<std::string> taken;
        for (size_t i = 0; i < 12; ++i) {
            EXPECT_EQ(merged.rows[i]["分镜号"], "5-" + std::to_string(i + 1)) << c.what;  // order kept
            if (merged.rows[i]["台词"] == "new")
                taken.push_back(merged.rows[i]["分镜号"].get<std::string>());
        }
        EXPECT_EQ(taken, c.ids_taken) << c.what;
        EXPECT_EQ(utf8(merged.problems), c.problems) << c.what;
    }
}

// A reply with at least as many rows as the held table replaces it completely, even with unknown
// ids. This is how shots can be added or renumbered.
TEST(RepairMerge, WholeTableReplacedOnlyByAReplyAsLong)
{
    // Thirteen rows against twelve. 5-13 is accepted here, although the same id is refused in a
    // shorter reply.
    Json longer =
        rows_of({"5-1", "5-2", "5-3", "5-4", "5-5", "5-6", "5-7", "5-8", "5-9", "5-10", "5-11", "5-12", "5-13"}, "new");
    EXPECT_EQ(merge_repaired_rows(table_of_12(), longer).rows, longer);
    Json renumbered = table_of_12();
    // Twelve rows against twelve with no id in common. substr(2) removes the "5-", so "5-12"
    // becomes "6-12".
    for (Json& row : renumbered)
        row["分镜号"] = "6-" + row["分镜号"].get<std::string>().substr(2);
    EXPECT_EQ(merge_repaired_rows(table_of_12(), renumbered).rows, renumbered);
}

TEST(RepairMerge, LaterDuplicateWinsAndOddTableRowsStay)
{
    // The table has five entries and the reply two, which keeps this a merge by id. The string
    // entry must stay at its place, so that later rows do not shift.
    const Json table = Json::parse(R"([{"分镜号": "5-1", "台词": "a"}, "odd", {"分镜号": "5-2", "台词": "b"},
                                       {"分镜号": "5-3", "台词": "c"}, {"分镜号": "5-4", "台词": "d"}])");
    const Json reply = Json::parse(R"([{"分镜号": "5-2", "台词": "first"}, {"分镜号": "5-2", "台词": "second"}])");
    const RepairMerge merged = merge_repaired_rows(table, reply);
    EXPECT_EQ(merged.rows, Json::parse(R"([{"分镜号": "5-1", "台词": "a"}, "odd", {"分镜号": "5-2", "台词": "second"},
                                            {"分镜号": "5-3", "台词": "c"}, {"分镜号": "5-4", "台词": "d"}])"));
    // Neither the repeated id nor the odd table entry is reported as a problem.
    EXPECT_TRUE(merged.problems.isEmpty());
}

TEST(RepairMerge, ReplyThatIsNoListKeepsTheHeldTable)
{
    // The reply is a single object with a known id, yet it is not applied, because only an array
    // counts as a list of rows.
    const RepairMerge merged = merge_repaired_rows(table_of_12(), Json::parse(R"({"分镜号": "5-1"})"));
    EXPECT_EQ(merged.rows, table_of_12());
    EXPECT_EQ(utf8(merged.problems), std::vector<std::string>{"修复输出不是 JSON 数组，未采用，已保留原分镜表"});

    // Without a held table the reply is the table, whatever it is.
    for (const Json& held : {Json(), Json::object()}) {
        // Null and an object both count as having no table. The reply is then accepted unchanged
        // and without a problem, even though it is no array either.
        const RepairMerge first = merge_repaired_rows(held, Json::parse(R"({"x": 1})"));
        EXPECT_EQ(first.rows, Json::parse(R"({"x": 1})"));
        EXPECT_TRUE(first.problems.isEmpty());
    }
}

TEST(RepairMerge, FromTheReplyText)
{
    // A reply without any JSON leaves the table as it was and yields one problem. Its wording is
    // not fixed here, only that it is not empty.
    const RepairMerge unparsable = merge_repair_reply(table_of_12(), u("抱歉，我无法完成。"));
    EXPECT_EQ(unparsable.rows, table_of_12());
    ASSERT_EQ(unparsable.problems.size(), 1);
    EXPECT_FALSE(unparsable.problems[0].isEmpty());

    // The sentence and the code fence around the array must be stripped before parsing. Taking the
    // text route also normalizes values: 春季 becomes the permitted 春天.
    const RepairMerge fenced = merge_repair_reply(
        table_of_12(), u("修正如下：\n```json\n[{\"分镜号\": \"5-2\", \"台词\": \"new\", \"季节\": \"春季\"}]\n```"));
    EXPECT_EQ(fenced.rows[1], Json::parse(R"({"分镜号": "5-2", "台词": "new", "季节": "春天"})"));
    EXPECT_EQ(fenced.rows[0], table_of_12()[0]);
    EXPECT_TRUE(fenced.problems.isEmpty());
}

// Member order matters: program_dir_ is initialized from program_, so the folder must be declared
// first. Destruction runs in reverse, which ends the override before the folder goes. outside_
// holds source files that lie outside the program folder.
class RuleTextsTest : public ::testing::Test {
protected:
    // Writes the file a rule kind resolves to under the temporary program folder, in
    // knowledge_base with the kind as its name.
    void put(const char* kind, const char* text)
    {
        cq::test::write_text(QDir(program_.path()).filePath(u("knowledge_base/%1.md").arg(u(kind))), u(text));
    }
    cq::test::TempDir program_;
    cq::test::ProgramDirOverride program_dir_{program_.path()};
    cq::test::TempDir outside_;
};

// Loading returns the texts by kind together with one message per kind that has no usable text. A
// message tells a blank file from an absent one.
TEST_F(RuleTextsTest, SixKindsPlusTheOlderNameAndTheMissingMessages)
{
    put("split_rules", "拆分");
    put("prompt_rules_character_scene_prop", "人物");
    put("hook_rules", " \n");
    const auto [texts, missing] = load_rule_texts();
    EXPECT_EQ(texts.value(u("split_rules")), u("拆分"));
    // The character, scene and prop rules are stored under two keys, so code that asks for the
    // older name prompt_rules gets the same text.
    EXPECT_EQ(texts.value(u("prompt_rules")), u("人物"));
    EXPECT_EQ(texts.value(u("prompt_rules_character_scene_prop")), u("人物"));
    // Kinds without text still have an entry holding an empty string. The blank hook file is
    // treated like the absent ones here.
    for (const char* kind : {"hook_rules", "prompt_rules_image", "prompt_rules_video", "resource_extract_rules"}) {
        ASSERT_TRUE(texts.contains(u(kind))) << kind;
        EXPECT_EQ(texts.value(u(kind)), QString()) << kind;
    }
    // Messages follow the fixed order of the kinds, not the order in which the files were written.
    EXPECT_EQ(utf8(missing), (std::vector<std::string>{"钩子技巧 文件为空", "首帧图片提示词技巧 文件不存在",
                                                       "视频提示词技巧 文件不存在", "资源提取规则 文件不存在"}));

    // Restoring removes the text written above, since this program folder has no default to put in
    // its place. The kind then reports second, after the hook rules and before the image rules.
    cq::restore_default_knowledge(u("prompt_rules_character_scene_prop"));
    EXPECT_EQ(utf8(load_rule_texts().second).at(1), "提示词撰写技巧 文件不存在");
}

TEST_F(RuleTextsTest, OlderRuleNamesReachTheirKnowledgeFiles)
{
    EXPECT_EQ(get_rule_path(u("prompt_rules")), cq::get_knowledge_path(u("prompt_rules_character_scene_prop")));
    EXPECT_EQ(get_rule_path(u("split_rules")), cq::get_knowledge_path(u("split_rules")));
    EXPECT_EQ(get_rule_path(u("prompt_rules_image")), QString());  // not one of the older names

    const QString source = outside_.file(u("mine.md"));
    cq::test::write_text(source, u("我的规则"));
    // The older name is accepted for writing as well, and the new text is read back through the
    // same name.
    set_rule_path(u("prompt_rules"), source);
    // An unknown name and an empty source are both ignored without an error; the hook file still
    // does not exist afterwards. A named source that does not exist does throw.
    set_rule_path(u("unknown"), source);
    set_rule_path(u("hook_rules"), QString());
    EXPECT_EQ(cq::test::read_text(get_rule_path(u("prompt_rules"))), u("我的规则"));
    EXPECT_FALSE(QFileInfo::exists(get_rule_path(u("hook_rules"))));
    EXPECT_THROW(set_rule_path(u("split_rules"), outside_.file(u("none.md"))), cq::ValueError);

    put("split_rules", "拆分");
    put("prompt_rules_image", "首帧");
    // Resetting covers the kinds reachable by an older name. The image rules are not among them,
    // so their file survives, while the split and prompt rules go.
    reset_rule_paths();
    EXPECT_FALSE(QFileInfo::exists(get_rule_path(u("prompt_rules"))));
    EXPECT_FALSE(QFileInfo::exists(get_rule_path(u("split_rules"))));
    EXPECT_TRUE(QFileInfo::exists(cq::get_knowledge_path(u("prompt_rules_image"))));
}
