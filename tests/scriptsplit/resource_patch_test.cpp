/*
 * Checks how a proposed patch is judged against the three resource files, the storyboard table and
 * the screenplay, together with the helpers this judging rests on. The resulting report has add,
 * remove and update sections whose entries carry an item, a status and a list of issues; the tests
 * flatten them into short lines to compare whole lists at once. Names are matched by a normalised
 * key, and the removals also hold unused records found by a sweep. The last test covers the field
 * differences between an old record and its rewrite.
 */
#include "scriptsplit/resource_patch.h"

#include "resource_files_fixture.h"
#include "support/qstring_print.h"

#include <gtest/gtest.h>

using cq::Json;
using cq::test::u;
using namespace cq::resource_patch;

namespace {

// "{item or name} {status} {issues joined by |}" of each entry, for compact comparisons.
std::vector<std::string> lines(const Json& entries, const char* name_key = "name")
{
    std::vector<std::string> out;
    for (const Json& e : entries) {
        // A lookup on a const Json does not create a missing key, so each entry must hold item,
        // status and issues.
        const Json& item = e["item"];
        std::string name;
        // Character, prop and scene removals are bare names. A swept set-up is an object with both
        // scene_name and shot_id and prints as 客厅/S1-B; the condition on camera_setups keeps
        // scenes out of that branch.
        if (item.is_string())
            name = item.get<std::string>();
        else if (item.contains("shot_id") && item.contains("scene_name") && !item.contains("camera_setups"))
            name = item["scene_name"].get<std::string>() + "/" + item["shot_id"].get<std::string>();
        else
            name = item.value(name_key, std::string("?"));
        std::string issues;
        for (const Json& i : e["issues"])
            issues += (issues.empty() ? "" : "|") + i.get<std::string>();
        std::string line = name + " " + e["status"].get<std::string>();
        if (!issues.empty())
            line += " " + issues;
        if (e.contains("reason"))
            line += " (" + e["reason"].get<std::string>() + ")";
        out.push_back(line);
    }
    return out;
}

class PatchCheck : public cq::test::ResourceFiles {
protected:
    // The files are read at each call, so a test can rewrite one of them beforehand. The paths go
    // in the order scene, character, prop.
    Json check(const char* patch)
    {
        return check_resource_patch(Json::parse(patch), scene, character, prop, cq::test::sample_rows(),
                                    cq::test::sample_script());
    }
};

}  // namespace

TEST(NormResName, RemovesBlanksAndRoundBracketsOnly)
{
    // White space, full-width included, and both kinds of round bracket vanish, while full-width
    // letters and other brackets stay. A name made of round brackets alone gives an empty key.
    const struct {
        const char* in;
        const char* key;
    } cases[] = {
        {"张三（少年）", "张三少年"},
        {"张三 (少年)", "张三少年"},
        {" 张\u3000三\t", "张三"},
        {"Ａb【甲】", "Ａb【甲】"},
        {"", ""},
        {"()（ ）", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(_norm_res_name(u(c.in)), u(c.key)) << c.in;
    EXPECT_EQ(_norm_res_name(Json()), QString());
    EXPECT_EQ(_norm_res_name(Json(12)), u("12"));
}

TEST(ResourceLookups, MapsAndReferencedNames)
{
    cq::test::TempDir dir;
    const QString scenes = dir.file(u("s.json"));
    const QString broken = dir.file(u("c.json"));
    cq::test::write_json_file(scenes, cq::test::sample_scenes());
    cq::test::write_text(broken, u("{not json"));
    // The broken character file yields an empty map rather than an exception, and neither it nor
    // the absent prop file keeps the scenes from loading.
    const ResourceMaps maps = _load_resource_maps(scenes, broken, dir.file(u("missing.json")));
    EXPECT_TRUE(maps.characters.isEmpty());
    EXPECT_EQ(maps.scene_keys, (QStringList{u("客厅"), u("书房"), u("码头")}));
    EXPECT_EQ(maps.scene_setups.value(u("客厅")).keys().size(), 2);

    const RefNames refs = _extract_ref_names(cq::test::sample_rows());
    EXPECT_EQ(refs.shot_ids, (QSet<QString>{u("1-1"), u("1-2")}));
    // Names are stored as normalised keys, so a lookup with the brackets still in place would
    // miss.
    EXPECT_TRUE(refs.characters.contains(u("张三少年")));
    EXPECT_TRUE(refs.scenes.contains(u("客厅")));
    EXPECT_TRUE(_extract_ref_names(Json::object()).shot_ids.isEmpty());

    // A name counts as used when the table references it or the screenplay holds it, even inside a word.
    EXPECT_TRUE(_is_name_referenced(u("李四"), u("characters"), refs, QString()));
    EXPECT_FALSE(_is_name_referenced(u("王五"), u("characters"), refs, QString()));
    EXPECT_TRUE(_is_name_referenced(u("王五"), u("characters"), refs, u("老王五叔来了")));
    // A blank name reduces to an empty key, which any text contains, so it has to be refused
    // before the screenplay is searched.
    EXPECT_FALSE(_is_name_referenced(u("  "), u("characters"), refs, u("任何文本")));
}

TEST_F(PatchCheck, ReplyWithoutSectionsIsAnAddition)
{
    const Json report = check(R"({"characters": [{"name": "赵六", "image_prompt": "赵六"}]})");
    EXPECT_EQ(lines(report["add"]["characters"]), (std::vector<std::string>{"赵六 new"}));
    EXPECT_TRUE(report["update"]["characters"].empty());
    // Removals come only from the sweep.
    EXPECT_EQ(lines(report["remove"]["characters"]), (std::vector<std::string>{"王五 removable (未被剧本/分镜引用)"}));
}

TEST_F(PatchCheck, Additions)
{
    const Json report = check(R"J({"add": {
        "characters": [{"name": "张三 (少年)", "image_prompt": "x"}, {"name": " "}, {"name": "赵六", "image_prompt": " "},
                       {"name": "钱七", "image_prompt": "a"}, {"name": "钱七", "image_prompt": "b"}, "not an entry"],
        "props": [{"prop_name": "灯笼", "prompt": "x"}, {"prop_name": "木箱", "prompt": ""}, {"prop_name": "木箱2", "prompt": "箱"}],
        "scenes": [
            {"scene_name": "客厅", "camera_setups": [{"shot_id": "S1-A", "prompt": "p"}, {"shot_id": "S1-C", "prompt": "p"}]},
            {"scene_name": "码头", "camera_setups": [{"shot_id": "S3-A", "prompt": "p"}]},
            {"scene_name": "街道", "camera_setups": [{"shot_id": "S4-A", "prompt": "p"}, {"shot_id": "S4-A", "prompt": "p"},
                                                      {"shot_id": "", "prompt": "p"}, {"shot_id": "S4-B"}]},
            {"scene_name": ""}]}})J");
    // The duplicate is found by key, so ASCII brackets and the blank make no difference. The sixth
    // entry is no object and gets no line. Both 钱七 entries are new, since names are compared with
    // the file and not within the patch; on applying, a repeated name is added once, as the
    // organization test shows with 赵六.
    EXPECT_EQ(lines(report["add"]["characters"]),
              (std::vector<std::string>{"张三 (少年) duplicate 资料文件中已存在同名人物", "  invalid 名称为空",
                                        "赵六 invalid 形象提示词为空", "钱七 new", "钱七 new"}));
    EXPECT_EQ(
        lines(report["add"]["props"], "prop_name"),
        (std::vector<std::string>{"灯笼 duplicate 资料文件中已存在同名物品", "木箱 invalid 提示词为空", "木箱2 new"}));
    const Json& scenes = report["add"]["scenes"];
    // An existing scene can still bring new set-ups. 码头 offers S3-A alone, which the file holds,
    // so it gets a second issue. 街道 stays new although three of its four set-ups are invalid.
    EXPECT_EQ(lines(scenes, "scene_name"),
              (std::vector<std::string>{"客厅 existing 场景已存在，仅可补充新机位",
                                        "码头 existing 场景已存在，仅可补充新机位|没有可新增的有效机位", "街道 new",
                                        " invalid 场景名称为空"}));
    EXPECT_EQ(lines(scenes[0]["setups"], "shot_id"),
              (std::vector<std::string>{"S1-A duplicate 机位 S1-A 在资料文件中已存在", "S1-C new"}));
    // Shot ids, unlike names, are checked for repeats within the patch: the first S4-A is accepted
    // and the second refused.
    EXPECT_EQ(lines(scenes[2]["setups"], "shot_id"),
              (std::vector<std::string>{"S4-A new", "S4-A invalid 机位 S4-A 在本次结果中重复", " invalid 机位编号为空",
                                        "S4-B invalid 机位提示词为空"}));
    EXPECT_TRUE(scenes[3]["setups"].empty());
}

TEST_F(PatchCheck, RemovalsAndTheSweep)
{
    const Json report = check(R"({"remove": {"characters": ["王五", "李四", "无名", " "],
                                             "props": ["铜镜"], "scenes": ["书房", "客厅"]}})");
    // The blank name gets no line, and the sweep does not list 王五 a second time. A proposed
    // character or prop carries no reason, while a proposed scene that can go does.
    EXPECT_EQ(lines(report["remove"]["characters"]),
              (std::vector<std::string>{"王五 removable", "李四 referenced 仍被分镜或剧本引用，不可删除",
                                        "无名 not_found 资料文件中不存在"}));
    EXPECT_EQ(lines(report["remove"]["props"]), (std::vector<std::string>{"铜镜 removable"}));
    EXPECT_EQ(
        lines(report["remove"]["scenes"]),
        (std::vector<std::string>{"书房 removable (AI建议删除)", "客厅 referenced 仍被分镜或剧本引用，不可删除"}));
    // Scenes proposed for removal, referenced or not, keep their set-ups out of the set-up sweep.
    EXPECT_TRUE(report["remove"]["camera_setups"].empty());

    const Json swept = check("{}");
    // 书房 is offered here and its set-up S2-A below; applying both counts the scene alone.
    EXPECT_EQ(lines(swept["remove"]["scenes"]), (std::vector<std::string>{"书房 removable (未被剧本/分镜引用)"}));
    EXPECT_EQ(lines(swept["remove"]["props"]), (std::vector<std::string>{"铜镜 removable (未被剧本/分镜引用)"}));
    // An empty applicable_to, or ids the storyboard lacks, are swept; a swept scene's set-ups too.
    EXPECT_EQ(
        lines(swept["remove"]["camera_setups"]),
        (std::vector<std::string>{"客厅/S1-B removable (未被任何分镜引用)", "书房/S2-A removable (未被任何分镜引用)"}));
}

TEST_F(PatchCheck, Updates)
{
    const Json report = check(R"({"update": {
        "characters": [{"name": "张三（少年）", "image_prompt": "  少年张三 "},
                       {"name": "李四", "image_prompt": " ", "background": "码头工人", "extra": 1},
                       {"name": "无名", "image_prompt": "x"}, {"name": ""}],
        "props": [{"prop_name": "灯笼", "prompt": "红灯笼"}],
        "scenes": [{"scene_name": "客厅", "design_style": "", "camera_setups": [
                        {"shot_id": "S1-A", "prompt": "客厅全景"}, {"shot_id": "S1-B", "prompt": "新近景"},
                        {"shot_id": "S9"}, {"shot_id": ""}]},
                   {"scene_name": "码头", "camera_setups": [{"shot_id": "S3-A", "prompt": "码头"}]},
                   {"scene_name": "无此场景"}]}})");
    const Json& characters = report["update"]["characters"];
    // Values are compared after trimming, so the padded 少年张三 is no change. The blank prompt of 李四
    // is ignored, and the background alone makes that entry updatable.
    EXPECT_EQ(lines(characters), (std::vector<std::string>{"张三（少年） no_change 提示词无变化", "李四 updatable",
                                                           "无名 not_found 资料文件中不存在", " invalid 名称为空"}));
    // A blank rewrite field leaves the filtered entry; other keys travel with it.
    EXPECT_EQ(characters[1]["item"], Json::parse(R"({"name": "李四", "background": "码头工人", "extra": 1})"));
    // The record as the file holds it travels with the entry, which lets the report print the
    // values before the change. A name that is not found has none.
    EXPECT_EQ(characters[1]["old_item"]["name"], "李四");
    EXPECT_FALSE(characters[2].contains("old_item"));
    EXPECT_EQ(lines(report["update"]["props"], "prop_name"), (std::vector<std::string>{"灯笼 no_change 提示词无变化"}));

    const Json& scenes = report["update"]["scenes"];
    // 客厅 is updatable through a single set-up, S1-B, as its blank design_style counts for nothing.
    EXPECT_EQ(lines(scenes, "scene_name"),
              (std::vector<std::string>{"客厅 updatable", "码头 no_change 场景与机位提示词均无变化",
                                        "无此场景 not_found 资料文件中不存在"}));
    EXPECT_EQ(lines(scenes[0]["setups"], "shot_id"),
              (std::vector<std::string>{"S1-A no_change 机位提示词无变化", "S1-B updatable",
                                        "S9 not_found 资料文件中不存在该机位", " invalid 机位编号为空"}));
    // The filtered item keeps the unchanged S1-A next to S1-B, but drops S9, the empty id and the
    // blank design_style.
    EXPECT_EQ(scenes[0]["item"],
              Json::parse(R"({"scene_name": "客厅", "camera_setups": [{"shot_id": "S1-A", "prompt": "客厅全景"},
                                                                    {"shot_id": "S1-B", "prompt": "新近景"}]})"));
}

TEST_F(PatchCheck, UnreadableFilesHoldNothing)
{
    // The check takes a broken file as empty and calls 李四 new, whereas applying a patch stops with
    // an error on a file it cannot read. A status of new therefore does not prove that the name is
    // free.
    cq::test::write_text(character, u("[broken"));
    const Json report = check(R"({"add": {"characters": [{"name": "李四", "image_prompt": "x"}]},
                                   "remove": {"characters": ["李四"]}, "update": {"characters": [{"name": "李四"}]}})");
    EXPECT_EQ(lines(report["add"]["characters"]), (std::vector<std::string>{"李四 new"}));
    EXPECT_EQ(lines(report["remove"]["characters"]), (std::vector<std::string>{"李四 not_found 资料文件中不存在"}));
    EXPECT_EQ(lines(report["update"]["characters"]), (std::vector<std::string>{"李四 not_found 资料文件中不存在"}));
    // Null sections and lists read as empty.
    const Json empty = check(R"({"add": {"characters": null}, "remove": null, "update": 3})");
    EXPECT_TRUE(empty["add"]["characters"].empty());
    EXPECT_TRUE(empty["update"]["scenes"].empty());
}

TEST(RewriteChanges, OnlyGivenFieldsThatDiffer)
{
    const Json old_scene = Json::parse(R"({"scene_name": "客厅", "era": "民国", "design_style": "旧式",
        "camera_setups": [{"shot_id": "S1-A", "prompt": "旧", "shot_type": "全景"}]})");
    const Json proposed =
        Json::parse(R"({"scene_name": "客厅", "era": " 民国 ", "design_style": "新式", "color_palette": "",
        "camera_setups": [{"shot_id": "S1-A", "prompt": "新", "shot_type": "全景"}, {"shot_id": "S9", "prompt": "x"}]})");
    // Two differences remain: era is equal after trimming, color_palette is blank, shot_type is
    // the same, and S9 has no old set-up to compare with. The scene's own fields come before those
    // of its set-ups.
    const QList<FieldChange> changes = rewrite_changes(u("scenes"), old_scene, proposed);
    ASSERT_EQ(changes.size(), 2);
    EXPECT_EQ(changes[0].field, u("design_style"));
    EXPECT_EQ(changes[0].before, u("旧式"));
    EXPECT_EQ(changes[0].after, u("新式"));
    EXPECT_EQ(changes[1].setup_id, u("S1-A"));
    EXPECT_EQ(changes[1].field, u("prompt"));

    // The blank background yields no change, because a rewrite does not clear a field.
    const QList<FieldChange> character =
        rewrite_changes(u("characters"), Json::parse(R"({"name": "a", "image_prompt": "x"})"),
                        Json::parse(R"({"name": "a", "image_prompt": "y", "background": " "})"));
    ASSERT_EQ(character.size(), 1);
    EXPECT_EQ(character[0].field, u("image_prompt"));
}
