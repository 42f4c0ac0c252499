/*
 * Follows a reanalysis through its functions: excerpts are gathered from a screenplay and a
 * storyboard, prompts are built around them, a reply is checked against the resource files,
 * entries nobody chose are marked, and the rest is written. The context and prompt tests work on
 * values in memory. The tests on the Reanalysis fixture use its scene, character and prop files
 * and compare the returned report, or what is read back from disk. Marking changes the report of
 * an earlier check in place, so the check has to come first.
 */
#include "scriptsplit/resource_reanalysis.h"

#include "resource_files_fixture.h"
#include "support/qstring_print.h"

#include <gtest/gtest.h>

using cq::Json;
using cq::test::read_json_file;
using cq::test::u;
using namespace cq::resource_reanalysis;

namespace {

// Fills one reference column and the source text only, so a caller that leaves out the text tests
// a mention by reference alone.
Json row(const QString& id, const QString& people, const QString& text = QString())
{
    return Json{{"分镜号", cq::ss(id)}, {"图片引用人物参考图", cq::ss(people)}, {"对应剧本原文", cq::ss(text)}};
}

// Flattens each entry to its status followed by its issues, such as "invalid 提示词为空", so that one
// vector comparison covers count, order, status and wording.
std::vector<std::string> statuses(const Json& entries)
{
    std::vector<std::string> out;
    for (const Json& e : entries) {
        std::string line = e["status"].get<std::string>();
        // Both keys must be present in each entry: indexing a const JSON value does not create
        // them.
        for (const Json& issue : e["issues"])
            line += " " + issue.get<std::string>();
        out.push_back(line);
    }
    return out;
}

}  // namespace

TEST(ReanalysisContext, ScreenplayLines)
{
    // The first line writes the name with a space and half-width brackets, the last one with
    // full-width brackets. Both count as the same name, while the excerpt keeps each line's own
    // spelling and drops only the outer spaces.
    const QString script = u("  张三 (少年)走进来  \n\n李四说话\n张三（少年）笑了\n");
    EXPECT_EQ(gather_item_context(u("张三（少年）"), script, Json::array()).script_excerpt,
              u("张三 (少年)走进来\n张三（少年）笑了"));
    // A blank name selects no line; treated as a plain substring it would match all of them.
    EXPECT_EQ(gather_item_context(u(" "), script, Json::array()).script_excerpt, QString());

    // 30 lines of 100 characters: cut at 2500 with a note.
    QString long_script;
    for (int i = 0; i < 30; ++i)
        long_script += u("甲") + QString(99, QLatin1Char('x')) + u("\n");
    // Joined with line breaks the 30 lines come to 30 × 100 + 29 = 3029 characters, which is over
    // the limit.
    const QString excerpt = gather_item_context(u("甲"), long_script, Json::array()).script_excerpt;
    const QString note = u("\n……（摘录过长已截断）");
    // Fatal, because the subtraction below means something only when the note is there. The note
    // comes on top of the 2500 characters and is not counted in them.
    ASSERT_TRUE(excerpt.endsWith(note));
    EXPECT_EQ(excerpt.size() - note.size(), 2500);
}

TEST(ReanalysisContext, StoryboardRows)
{
    Json rows = Json::array();
    for (int i = 1; i <= 15; ++i)
        rows.push_back(row(QStringLiteral("1-%1").arg(i), u("王小明")));
    const QString shots = gather_item_context(u("王小明"), QString(), rows).shot_excerpt;
    // Twelve rows are kept out of 15. They need 11 line breaks between them and the note starts
    // with one more, giving 12, and 15 - 12 leaves the 3 rows the note reports.
    EXPECT_EQ(shots.count(QLatin1Char('\n')), 12);
    EXPECT_TRUE(shots.endsWith(u("\n……（另有 3 个分镜提及，已省略）"))) << shots.toStdString();

    // For 王小明, row 1-1 matches through the shorter reference 小明 and row 1-3 through a prompt that
    // has a space inside the name. Row 1-2 does not, since 明月楼 is no part of the name. Row 1-3 has
    // neither source text nor first-frame prompt, so its line shows both as blank.
    const Json few = Json::parse(R"([
        {"分镜号": "1-1", "视频引用物品参考图": "小明", "对应剧本原文": "原文一", "首帧图片提示词": "首帧一"},
        {"分镜号": "1-2", "引用场景参考图": "明月楼:D:\\x.jpg"},
        {"分镜号": "1-3", "视频提示词": "王 小明 奔跑"},
        {"分镜号": "1-4", "图片引用人物参考图": "李四"}])");
    // A reference naming part of the name mentions it; so does the name inside a prompt.
    EXPECT_EQ(gather_item_context(u("王小明"), QString(), few).shot_excerpt,
              u("分镜1-1：原文一｜首帧:首帧一\n分镜1-3：｜首帧:"));
    // A one-character name is mentioned by every reference holding that character.
    EXPECT_EQ(gather_item_context(u("明"), QString(), few).shot_excerpt.count(u("分镜")), 3);
}

TEST(ReanalysisPrompts, SystemAndUserBlocks)
{
    // The blank fields matter here: an empty excerpt or note must drop its heading from the user
    // text, and the empty props list must give no block at all.
    const Json context = Json::parse(R"({
        "characters": [{"record": {"name": "李四", "image_prompt": "旧"}, "script_excerpt": "李四说话", "shot_excerpt": "", "note": "重写"}],
        "props": [],
        "scenes": [{"record": {"scene_name": "客厅", "camera_setups": []}, "script_excerpt": "", "shot_excerpt": "分镜1-1：x｜首帧:y", "note": ""}]})");
    // With one rule text supplied, the sections for the other rules must be left out with their
    // headings, not printed empty.
    const auto only_character = cq::split_prompts::RuleTexts{{u("prompt_rules_character_scene_prop"), u("技巧正文")}};
    const auto prompts = build_reanalyze_prompts(context, only_character);
    EXPECT_TRUE(prompts.system.startsWith(u("你是短剧美术与资产统筹")));
    EXPECT_TRUE(
        prompts.system.contains(u("\n\n========== 【人物/场景/物品提示词撰写技巧（必须运用）】 ==========\n技巧正文\n\n"
                                  "========== 【输出契约（最高优先级）】 ==========\n")));
    EXPECT_FALSE(prompts.system.contains(u("首帧图片提示词撰写技巧")));
    EXPECT_TRUE(prompts.system.endsWith(u("7. 不要输出任何图片路径字段。")));
    // The whole text is compared, which also fixes the layout: characters before scenes, records
    // indented by one space with their keys in the given order, and two empty lines between
    // blocks.
    EXPECT_EQ(
        prompts.user,
        u("【待重新分析的人物】李四\n要求：重写\n现有记录：\n{\n \"name\": \"李四\",\n \"image_prompt\": \"旧\"\n}\n"
          "相关剧本摘录：\n李四说话\n\n\n"
          "【待重新分析的场景】客厅\n现有记录：\n{\n \"scene_name\": \"客厅\",\n \"camera_setups\": []\n}\n"
          "相关分镜摘录：\n分镜1-1：x｜首帧:y\n"));

    const auto all =
        build_reanalyze_prompts(context, {{u("prompt_rules_image"), u("图")}, {u("prompt_rules_video"), u("视")}});
    EXPECT_TRUE(
        all.system.contains(u("========== 【首帧图片提示词撰写技巧】 ==========\n图\n\n"
                              "========== 【视频提示词撰写技巧】 ==========\n视")));
}

class Reanalysis : public cq::test::ResourceFiles {};

TEST_F(Reanalysis, CheckAgainstTheFiles)
{
    const Json report = check_reanalysis_results(Json::parse(R"J({
        "characters": [{"name": "张三 (少年)", "image_prompt": " ", "background": "filled"},
                       {"name": "李四", "image_prompt": "新"}, {"name": "无名", "image_prompt": "x"}],
        "props": [{"prop_name": "灯笼", "prompt": "新"}, {"prop_name": "铜镜", "prompt": ""}],
        "scenes": [{"scene_name": "客厅", "camera_setups": [{"shot_id": "S1-A", "prompt": "新"}, {"shot_id": "S1-B"},
                                                           {"shot_id": "S9", "prompt": "x"}, {"shot_id": ""}]},
                   {"scene_name": "书房", "camera_setups": [{"shot_id": "X"}]}, {"scene_name": "无此场景"}]})J"),
                                                 scene, character, prop);
    // 张三 is found in spite of the half-width brackets, but a prompt of one space counts as blank,
    // and the filled background does not make up for it.
    EXPECT_EQ(statuses(report["characters"]), (std::vector<std::string>{"invalid 形象提示词为空", "update",
                                                                        "missing 资料文件中找不到同名人物，未更新"}));
    EXPECT_EQ(statuses(report["props"]), (std::vector<std::string>{"update", "invalid 提示词为空"}));
    // A scene's status does not depend on its set-ups: 书房 stays "update" although the only set-up
    // given for it does not exist.
    EXPECT_EQ(statuses(report["scenes"]),
              (std::vector<std::string>{"update", "update", "missing 资料文件中找不到同名场景，未更新"}));
    // A set-up without a prompt key is treated like one with a blank prompt, and a blank shot_id
    // is reported as not found under the label (空).
    EXPECT_EQ(statuses(report["scenes"][0]["setups"]),
              (std::vector<std::string>{"update", "invalid 机位提示词为空", "missing 机位 S9 在资料文件中不存在",
                                        "missing 机位 (空) 在资料文件中不存在"}));
    EXPECT_EQ(statuses(report["scenes"][1]["setups"]), (std::vector<std::string>{"missing 机位 X 在资料文件中不存在"}));
}

// A reply that brings more than was chosen: what the user did not choose
// (by name key, whole scenes and scenes of chosen set-ups alike) is marked,
// whatever its check said; the set-ups of a scene keep theirs.
TEST_F(Reanalysis, WhatTheReplyBringsUnaskedIsMarked)
{
    Json report = check_reanalysis_results(Json::parse(R"J({
        "characters": [{"name": "张三 (少年)", "image_prompt": "新"}, {"name": "李四", "image_prompt": "新"},
                       {"name": "无名", "image_prompt": "x"}],
        "props": [{"prop_name": "灯笼", "prompt": "新"}, {"prop_name": "铜镜", "prompt": ""}],
        "scenes": [{"scene_name": "客厅", "camera_setups": [{"shot_id": "S1-A", "prompt": "新"}]},
                   {"scene_name": "书房", "camera_setups": [{"shot_id": "S2-A", "prompt": "新"}]},
                   {"scene_name": "码头", "camera_setups": [{"shot_id": "S3-A", "prompt": "新"}]}]})J"),
                                           scene, character, prop);
    // The selection spells its names unlike the reply, with full-width brackets and with spaces
    // around 码头, and still matches. A null shot_ids stands for the whole scene.
    mark_unasked(report, Json::parse(R"({"characters": ["张三（少年）"], "props": [],
        "scenes": [{"scene_name": "客厅", "shot_ids": ["S1-A"]}, {"scene_name": " 码头 ", "shot_ids": null}]})"));
    const std::string unasked = "unasked 未要求重新分析，不会写入";
    // 无名 is not in the file and would have been "missing"; the mark replaces both the old status
    // and its issue.
    EXPECT_EQ(statuses(report["characters"]), (std::vector<std::string>{"update", unasked, unasked}));
    EXPECT_EQ(statuses(report["props"]), (std::vector<std::string>{unasked, unasked}));
    EXPECT_EQ(statuses(report["scenes"]), (std::vector<std::string>{"update", unasked, "update"}));
    // The set-up still says "update" under an unasked scene, so code reading the report has to
    // look at the scene's status before trusting its set-ups.
    EXPECT_EQ(statuses(report["scenes"][1]["setups"]), (std::vector<std::string>{"update"}));
}

TEST_F(Reanalysis, UpdateWritesOnlyNonBlankRewriteFields)
{
    const auto [counts, messages] = update_resources(scene, character, prop, Json::parse(R"J({
        "characters": [{"name": "张三 (少年)", "image_prompt": "新形象", "background": "", "personality": null,
                        "img_file_path": "D:/evil.jpg", "voice_characteristics": 7}],
        "props": [{"prop_name": "无名", "prompt": "x"}],
        "scenes": [{"scene_name": "客厅", "era": "", "design_style": "新式",
                    "camera_setups": [{"shot_id": " S1-A ", "prompt": "新全景", "shot_type": "", "img_file_path": "x"},
                                      {"shot_id": "S9", "prompt": "x"}]},
                   {"scene_name": "码头", "camera_setups": [{"shot_id": "S3-A", "camera_angle": "俯拍"}]}]})J"));
    // 码头 adds to camera_setups only, because no field of the scene itself changed. S1-A and S3-A
    // make the 2 set-ups; S9 and the prop 无名 match nothing and are not counted.
    EXPECT_EQ(counts, Json::parse(R"({"characters": 1, "props": 0, "scenes": 1, "camera_setups": 2})"));
    EXPECT_EQ(messages, QStringList{u("重新分析更新完成：人物 1、场景 1、机位 2、物品 0")});

    const Json characters = read_json_file(character);
    ASSERT_TRUE(characters.is_array());
    // The empty background and the null personality leave the stored values, the number 7 is
    // stored as the string "7", and the name and image path stay as they were in the file.
    EXPECT_EQ(characters[0], Json::parse(R"({"name": "张三（少年）", "image_prompt": "新形象", "background": "学生",
        "personality": "倔强", "img_file_path": "D:/z.jpg", "voice_characteristics": "7"})"));

    const Json scenes = read_json_file(scene);
    EXPECT_EQ(scenes["era"], "民国");
    const Json& hall = scenes["scenes"][0];
    EXPECT_EQ(hall["era"], "民国");
    EXPECT_EQ(hall["design_style"], "新式");
    EXPECT_EQ(hall["camera_setups"][0]["prompt"], "新全景");
    EXPECT_EQ(hall["camera_setups"][0]["shot_type"], "全景");
    EXPECT_EQ(hall["camera_setups"][0]["img_file_path"], "D:/a.jpg");
    // An unknown shot_id is passed over, not appended as a new set-up.
    EXPECT_EQ(hall["camera_setups"].size(), 2u);
    EXPECT_EQ(scenes["scenes"][2]["camera_setups"][0]["camera_angle"], "俯拍");
    EXPECT_FALSE(scenes["scenes"][2].contains("era"));
}

TEST_F(Reanalysis, FilesWithoutAMatchOrAListStayUntouched)
{
    // Here "props" holds a number where a list is expected. This has to be written before the
    // bytes are captured below.
    cq::test::write_text(prop, u("{\"props\": 5}"));
    const QByteArray props_before = cq::test::read_bytes(prop);
    const QByteArray scenes_before = cq::test::read_bytes(scene);
    // 客厅 does match, but its era is blank and S9 is unknown, which leaves nothing to write for the
    // scene file.
    const auto [counts, messages] = update_resources(scene, character, prop, Json::parse(R"({
        "props": [{"prop_name": "灯笼", "prompt": "x"}],
        "scenes": [{"scene_name": "客厅", "era": " ", "camera_setups": [{"shot_id": "S9", "prompt": "x"}]}]})"));
    EXPECT_EQ(counts["props"], 0);
    EXPECT_EQ(counts["scenes"], 0);
    // Comparing bytes instead of parsed JSON also catches a file that was saved again with equal
    // content but other formatting.
    EXPECT_EQ(cq::test::read_bytes(prop), props_before);
    EXPECT_EQ(cq::test::read_bytes(scene), scenes_before);
}
