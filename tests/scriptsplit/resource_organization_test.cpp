/*
 * Checks how ticked additions, removals and rewrites reach the scene, character and prop files,
 * and how the outcome is worded. The fixture tests start from three files on disk, pass a patch
 * through apply and read the files back, so both the stored content and the returned counts are
 * compared. The storyboard table supplies the uses of new records and has to be set before apply
 * runs. The last test feeds hand-made counts, ticked entries and check results to the summary and
 * the report, then writes two reports into a temporary program folder.
 */
#include "scriptsplit/resource_organization.h"

#include "data/errors.h"
#include "resource_files_fixture.h"
#include "support/qstring_print.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

using cq::Json;
using cq::test::read_json_file;
using cq::test::u;
using namespace cq::resource_organization;

namespace {

class Apply : public cq::test::ResourceFiles {
protected:
    // Returns the counts and the messages. The reference map is built from table_ at each call, so
    // a test that replaces table_ or rewrites a file must do so first. A patch that is not valid
    // JSON throws before any file is touched.
    std::pair<Json, QStringList> apply(const char* patch)
    {
        return apply_resource_organization(scene, character, prop, Json::parse(patch),
                                           cq::resource_completion::build_ref_map(table_));
    }
    Json table_ = cq::test::sample_rows();
};

// Yields one entry per record, with an empty string where the key is absent, so that order, length
// and repeats can be compared. The elements must be objects.
std::vector<std::string> names(const Json& list, const char* key)
{
    std::vector<std::string> out;
    for (const Json& r : list)
        out.push_back(r.value(key, std::string()));
    return out;
}

}  // namespace

TEST_F(Apply, AddsRemovesAndRewritesWhatWasTicked)
{
    // The J delimiter is needed because a name ending in a round bracket puts a bracket and a
    // quote side by side, which would end a plain raw string.
    const auto [counts, messages] = apply(R"J({
        "add": {"characters": [{"name": "赵六", "image_prompt": "赵六形象", "costume": "长衫", "age": 30},
                               {"name": "赵 六", "image_prompt": "重复"}],
                "props": [{"prop_name": "灯笼", "prompt": "已有"}, {"prop_name": "木箱", "prompt": "箱", "usage": 3}],
                "scenes": [{"scene_name": "客厅 ", "era": "不应写入", "camera_setups": [{"shot_id": "S1-A"}, {"shot_id": " S1-C ", "prompt": "新机位"}]},
                           {"scene_name": "码头", "camera_setups": [{"shot_id": "S3-B", "prompt": "p", "applicable_to": ["1-2"]}]},
                           {"scene_name": "街道", "prompt": "不存", "camera_setups": [{"shot_id": "A"}, {"shot_id": "A"}, {"shot_id": ""}]}]},
        "remove": {"characters": ["王五", "不存在"], "props": ["铜镜"], "scenes": ["书房"],
                   "camera_setups": [{"scene_name": "客厅", "shot_id": "S1-B"}, {"scene_name": "书房", "shot_id": "S2-A"},
                                     {"scene_name": "码头", "shot_id": ""}]},
        "update": {"characters": [{"name": "张三 (少年)", "image_prompt": "新形象", "background": "  ", "img_file_path": "x"},
                                  {"name": "李四", "personality": "李四"}],
                   "props": [{"prop_name": "灯笼", "prompt": "红灯笼"}],
                   "scenes": [{"scene_name": "客厅", "era": "", "color_palette": "冷蓝",
                               "camera_setups": [{"shot_id": "S1-A", "prompt": "新全景", "applicable_to": ["9"]}]}]}})J");

    // Five set-ups count as added: S1-C in 客厅, S3-B in 码头 and the three that come with the new 街道.
    // S1-A and 灯笼 exist already, and 赵 六 has the same key as 赵六, so these add nothing. Removing
    // S2-A is not counted, because its scene 书房 goes in the same patch.
    EXPECT_EQ(counts, Json::parse(R"({"characters_added": 1, "characters_removed": 1, "characters_updated": 2,
        "scenes_added": 1, "scenes_removed": 1, "scenes_updated": 1,
        "camera_setups_added": 5, "camera_setups_removed": 1, "camera_setups_updated": 1,
        "props_added": 1, "props_removed": 1, "props_updated": 1})"));
    EXPECT_EQ(messages,
              QStringList{u("资源梳理完成：新增 人物 1/场景 1/机位 5/物品 1，删除 人物 1/场景 1/机位 1/物品 1，"
                            "更新 人物 2/场景 1/机位 1/物品 1")});

    // The character file stays a bare array; new records have their fixed keys.
    const Json characters = read_json_file(character);
    ASSERT_TRUE(characters.is_array());
    EXPECT_EQ(names(characters, "name"), (std::vector<std::string>{"张三（少年）", "李四", "赵六"}));
    // The record is built from a fixed set of keys: costume and age are dropped, and text fields
    // the patch lacks become empty strings.
    EXPECT_EQ(characters[2], Json::parse(R"({"name": "赵六", "image_prompt": "赵六形象", "background": "",
        "personality": "", "img_file_path": "", "voice_characteristics": ""})"));
    // Only non-blank rewrite fields are written; image paths stay.
    EXPECT_EQ(characters[0]["image_prompt"], "新形象");
    EXPECT_EQ(characters[0]["background"], "学生");
    EXPECT_EQ(characters[0]["img_file_path"], "D:/z.jpg");

    const Json props = read_json_file(prop);
    EXPECT_EQ(props["project"], "p");
    EXPECT_EQ(names(props["props"], "prop_name"), (std::vector<std::string>{"灯笼", "木箱"}));
    EXPECT_EQ(props["props"][0]["prompt"], "红灯笼");
    EXPECT_EQ(props["props"][1]["usage"], "3");
    EXPECT_EQ(props["props"][1]["screenplay_appearances"], Json::array());

    const Json scenes = read_json_file(scene);
    EXPECT_EQ(scenes["era"], "民国");
    EXPECT_EQ(names(scenes["scenes"], "scene_name"), (std::vector<std::string>{"客厅", "码头", "街道"}));
    const Json& hall = scenes["scenes"][0];
    // Neither the era in the addition nor the blank one in the update reaches the held scene;
    // adding an existing scene brings in set-ups alone.
    EXPECT_EQ(hall["era"], "民国");
    EXPECT_EQ(hall["color_palette"], "冷蓝");
    EXPECT_EQ(names(hall["camera_setups"], "shot_id"), (std::vector<std::string>{"S1-A", "S1-C"}));
    EXPECT_EQ(hall["camera_setups"][0]["prompt"], "新全景");
    // The update proposed 9, but applicable_to is not a field that a rewrite changes.
    EXPECT_EQ(hall["camera_setups"][0]["applicable_to"], Json::parse(R"(["1-1"])"));
    // A new set-up without applicable_to takes the shots that reference its scene by that exact name.
    EXPECT_EQ(hall["camera_setups"][1]["applicable_to"], Json::parse(R"(["1-1"])"));
    EXPECT_EQ(names(scenes["scenes"][1]["camera_setups"], "shot_id"), (std::vector<std::string>{"S3-A", "S3-B"}));
    // A new scene keeps every set-up it came with, repeated or empty ids included.
    EXPECT_EQ(names(scenes["scenes"][2]["camera_setups"], "shot_id"), (std::vector<std::string>{"A", "A", ""}));
    EXPECT_FALSE(scenes["scenes"][2].contains("prompt"));
}

TEST_F(Apply, FillsUsesFromTheTableAndTreatsNamesAsKeys)
{
    // The two rows name 罗盘 in different columns, image and video, and both count. A prop collects
    // the chapter numbers, 3 and 5, while a set-up collects the shot numbers, 3-1 and 5-1.
    table_ = Json::parse(
        R"([{"分镜号": "3-1", "对应剧本章节号": "3", "图片引用物品参考图": "罗盘", "引用场景参考图": "街道"},
                              {"分镜号": "5-1", "对应剧本章节号": "5", "视频引用物品参考图": "罗盘", "引用场景参考图": "街道"}])");
    cq::test::write_json_file(character, Json::parse(R"([{"name": "甲"}, {"name": "甲", "tag": 2}, {"name": "乙"}])"));
    cq::test::write_json_file(scene, Json::parse(R"({"scenes": [{"scene_name": "院子", "camera_setups": [
        {"shot_id": "S1-A"}, {"shot_id": "S1-A "}, {"shot_id": "S1-B"}]}]})"));
    const auto [counts, messages] = apply(R"({
        "add": {"props": [{"prop_name": "罗盘", "prompt": "p"}], "scenes": [{"scene_name": "街道", "camera_setups": [{"shot_id": "A"}]}]},
        "remove": {"characters": ["甲"], "camera_setups": [{"scene_name": "院子", "shot_id": "S1-A"}]}})");
    EXPECT_EQ(read_json_file(prop)["props"][2]["screenplay_appearances"], Json::parse(R"(["3", "5"])"));
    EXPECT_EQ(read_json_file(scene)["scenes"][1]["camera_setups"][0]["applicable_to"],
              Json::parse(R"(["3-1", "5-1"])"));
    // Of two records sharing a name the later goes; set-ups sharing an id all go, counted once.
    EXPECT_EQ(read_json_file(character), Json::parse(R"([{"name": "甲"}, {"name": "乙"}])"));
    EXPECT_EQ(names(read_json_file(scene)["scenes"][0]["camera_setups"], "shot_id"),
              (std::vector<std::string>{"S1-B"}));
    EXPECT_EQ(counts["characters_removed"], 1);
    EXPECT_EQ(counts["camera_setups_removed"], 1);
}

TEST_F(Apply, AnUnreadableFileStopsEverything)
{
    cq::test::write_text(scene, u("{\"scenes\": [broken"));
    const QByteArray characters_before = cq::test::read_bytes(character);
    try {
        // The patch concerns characters alone, yet the broken scene file stops it. The scene file
        // has to load before the character file is written, or a failure would leave the files
        // half updated.
        apply(R"({"add": {"characters": [{"name": "新人", "image_prompt": "x"}]}})");
        FAIL() << "no error";
    } catch (const cq::Error& e) {
        EXPECT_TRUE(e.text().contains(scene)) << e.what();
    }
    EXPECT_EQ(cq::test::read_bytes(scene), QByteArray("{\"scenes\": [broken"));
    EXPECT_EQ(cq::test::read_bytes(character), characters_before);

    // This text parses, but scenes is no list. It is refused even for an empty patch, whereas
    // ensure_items in the merge would replace the value.
    cq::test::write_json_file(scene, Json::parse(R"({"scenes": "not a list"})"));
    EXPECT_THROW(apply("{}"), cq::Error);
}

TEST_F(Apply, AMissingFileStartsFromItsTemplate)
{
    // A missing file is a normal start, unlike an unreadable one: it begins with the template's
    // keys in their fixed order, and the new prop is its sole record.
    QFile::remove(prop);
    apply(R"({"add": {"props": [{"prop_name": "木箱", "prompt": "箱"}]}})");
    const Json props = read_json_file(prop);
    EXPECT_EQ(cq::test::keys_of(props), (std::vector<std::string>{"project", "global_rules", "props"}));
    EXPECT_EQ(names(props["props"], "prop_name"), (std::vector<std::string>{"木箱"}));
}

TEST(OrganizationTexts, SummaryAndReport)
{
    // The counts are set by hand and need not agree with ticked: the figures in the texts come
    // from here, the names from ticked. That is why one added character stands above two listed
    // names.
    const Json counts = Json::parse(R"({"characters_added": 1, "characters_removed": 0, "characters_updated": 1,
        "scenes_added": 0, "scenes_removed": 0, "scenes_updated": 1, "camera_setups_added": 0,
        "camera_setups_removed": 1, "camera_setups_updated": 1, "props_added": 0, "props_removed": 0, "props_updated": 0})");
    const Json ticked = Json::parse(R"({
        "add": {"characters": [{"name": "赵六"}, {"image_prompt": "x"}]},
        "remove": {"camera_setups": [{"scene_name": "客厅", "shot_id": "S1-B"}, {"shot_id": "S9"}]},
        "update": {"characters": [{"name": "李四", "background": "码头工人", "personality": ""}],
                   "scenes": [{"scene_name": "客厅", "camera_setups": [{"shot_id": "S1-A", "prompt": "新"}]}]}})");
    const Json check = Json::parse(R"({"update": {
        "characters": [{"status": "updatable", "old_item": {"name": "李四", "background": ""}}],
        "scenes": [{"status": "updatable", "old_item": {"scene_name": "客厅", "camera_setups": [{"shot_id": "S1-A", "prompt": "旧"}]}}]}})");

    // A record without a name is shown as (未命名). A set-up is labelled by scene and shot id joined
    // with a hyphen, so a missing scene leaves -S9 here, while the report writes (未命名场景).
    EXPECT_EQ(organization_summary(counts, ticked),
              u("资源梳理已应用：\n新增 人物 1、场景 0、机位 0、物品 0\n  新增人物：赵六、(未命名)\n"
                "删除 人物 0、场景 0、机位 1、物品 0\n  删除机位：客厅-S1-B、-S9\n"
                "更新 人物 1、场景 1、机位 1、物品 0\n  更新人物：李四\n  更新场景：客厅"));

    // The paths go in the order script, storyboard, scene, character, prop. All five are strings,
    // so a swap would still compile and show up in the report's header lines.
    ReportInput input{
        u("/p/剧本.md"), u("/p/分镜.xlsx"), u("/p/s.json"), u("/p/c.json"), u("/p/pr.json"), counts, ticked, check};
    // A QDateTime built this way is local time, so the expected 05:06:07 does not depend on the
    // machine's time zone.
    const auto at = QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)).toSecsSinceEpoch();
    const auto when = std::chrono::system_clock::from_time_t(static_cast<std::time_t>(at));
    // Headings are printed even with nothing under them. The blank personality is left out, and
    // the empty old background, taken from old_item in check, reads (空).
    EXPECT_EQ(organization_report_text(input, when),
              u("# 自动梳理资源文件报告\n生成时间：2026-03-04 05:06:07\n剧本：/p/剧本.md\n分镜表：/p/分镜.xlsx\n"
                "场景资料：/p/s.json\n人物资料：/p/c.json\n物品资料：/p/pr.json\n\n"
                "## 应用统计\n- 新增：人物 1、场景 0、机位 0、物品 0\n- 删除：人物 0、场景 0、机位 1、物品 0\n"
                "- 更新：人物 1、场景 1、机位 1、物品 0\n\n"
                "## 新增\n### 人物\n- 赵六\n- (未命名)\n### 物品\n### 场景\n\n"
                "## 删除\n### 人物\n### 物品\n### 场景\n### 机位\n- 客厅 - 机位 S1-B\n- (未命名场景) - 机位 S9\n\n"
                "## 更新\n### 人物\n#### 李四\n- background\n  - 更新前：(空)\n  - 更新后：码头工人\n### 物品\n"
                "### 场景\n#### 客厅\n- 机位 S1-A - prompt\n  - 更新前：旧\n  - 更新后：新\n"));

    // Reports of one second do not overwrite each other.
    cq::test::TempDir dir;
    // This must be declared after dir: locals are destroyed in reverse order, so the folder object
    // outlives the redirection to it.
    cq::test::ProgramDirOverride program(dir.path());
    const QString first = write_organization_report(input, when);
    const QString second = write_organization_report(input, when);
    EXPECT_EQ(QFileInfo(first).fileName(), u("resource_fill_report_20260304_050607.md"));
    EXPECT_EQ(QFileInfo(second).fileName(), u("resource_fill_report_20260304_050607_1.md"));
    EXPECT_EQ(QFileInfo(first).absolutePath(), QDir(dir.path()).filePath(u("logs")));
    EXPECT_EQ(cq::test::read_text(second), organization_report_text(input, when));
}
