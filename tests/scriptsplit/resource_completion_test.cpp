/*
 * Checks how the names used in a storyboard table are gathered with their shots, and how a reply
 * with new characters, props and scenes is merged into three resource files. The rows of table()
 * go through build_ref_map(), and merge() hands that map and the parsed reply to
 * merge_resources(), which changes the files on disk and returns counts and messages. A test
 * therefore writes its starting files first, calls merge() and then reads the files back. What
 * already stands in a file takes precedence over the reply, and the map fills in shot ids that the
 * reply leaves out.
 */
#include "scriptsplit/resource_completion.h"

#include "data/json_text.h"
#include "support/qstring_print.h"
#include "support/test_utils.h"

#include <QFileInfo>

#include <gtest/gtest.h>

using cq::Json;
using cq::test::u;
using cq::test::utf8;
using namespace cq::resource_completion;

namespace {

// The shot number and the chapter number differ in the second and last rows, which shows which of
// them a list is built from. The double backslashes are JSON escapes inside a raw string, so the
// path reads D:\k.png.
Json table()
{
    return Json::parse(R"([
        {"分镜号": "5-1", "对应剧本章节号": "5-1", "引用场景参考图": "客厅:D:\\k.png",
         "图片引用人物参考图": "张三；\n李四:D:\\l.png", "图片引用物品参考图": "灯笼"},
        "not a row",
        {"分镜号": "5-2", "对应剧本章节号": "5-3", "引用场景参考图": "客厅",
         "视频引用人物参考图": "张三", "视频引用物品参考图": "灯笼；铜镜"},
        {"分镜号": "", "对应剧本章节号": "", "引用场景参考图": "书房", "图片引用物品参考图": "铜镜"},
        {"分镜号": "5-4", "对应剧本章节号": "5-3", "图片引用物品参考图": "灯笼"}
    ])");
}

// Runs merges against three files in a temporary folder of each test's own. The paths are set but
// no file is created, so a file that a test does not write counts as missing.
class ResourceMerge : public ::testing::Test {
protected:
    void SetUp() override
    {
        scene_ = dir_.file(u("场景资源.json"));
        character_ = dir_.file(u("人物资源.json"));
        prop_ = dir_.file(u("物品资源.json"));
    }
    // Parses the reply and builds the reference map anew for each call. The files stay between
    // calls, so a second merge in one test starts from the result of the first.
    std::pair<MergeCounts, QStringList> merge(const char* patch, const Json& rows = table())
    {
        return merge_resources(scene_, character_, prop_, Json::parse(patch), build_ref_map(rows));
    }
    static void expect_counts(const MergeCounts& c, int characters, int scenes, int setups, int props)
    {
        EXPECT_EQ(c.characters, characters);
        EXPECT_EQ(c.scenes, scenes);
        EXPECT_EQ(c.camera_setups, setups);
        EXPECT_EQ(c.props, props);
    }
    cq::test::TempDir dir_;
    QString scene_, character_, prop_;
};

}  // namespace

TEST(RefMap, UsesOfEachNameInRowOrder)
{
    const RefMap map = build_ref_map(table());
    // Scenes collect the shot number, so the second row adds 5-2 although its chapter is 5-3.
    EXPECT_EQ(map.scenes.value(u("客厅")), (QStringList{u("5-1"), u("5-2")}));
    EXPECT_TRUE(map.scenes.contains(u("书房")));
    EXPECT_EQ(map.scenes.value(u("书房")), QStringList{});  // listed, without a shot id
    // Props collect the chapter number instead. The second and last rows both give 5-3, which is
    // listed once.
    EXPECT_EQ(map.props.value(u("灯笼")), (QStringList{u("5-1"), u("5-3")}));
    // The mirror is also named in the row without numbers; the empty number is left out of the
    // list.
    EXPECT_EQ(map.props.value(u("铜镜")), QStringList{u("5-3")});
    // The first use is in the picture column and the second in the video column; both feed the
    // same list.
    EXPECT_EQ(map.characters.value(u("张三")), (QStringList{u("5-1"), u("5-2")}));
    EXPECT_EQ(map.characters.value(u("李四")), QStringList{u("5-1")});
    EXPECT_EQ(map.characters.size(), 2);
    // A table that is not an array gives an empty map, not an error.
    EXPECT_TRUE(build_ref_map(Json::object()).scenes.isEmpty());
}

TEST_F(ResourceMerge, AddsOnlyAndKeepsEveryExistingValue)
{
    // Holds a field the merge does not know and a fractional number, both of which must come
    // through the rewrite unchanged.
    const Json characters = Json::parse(R"({"project": "p", "characters": [
        {"name": "张三", "image_prompt": "旧", "img_file_path": "D:/z.png", "extra": [1, 2.0]}]})");
    const Json props =
        Json::parse(R"({"props": [{"prop_name": "灯笼", "prompt": "旧", "three_view_img_file_path": "t"}]})");
    const Json scenes = Json::parse(R"({"era": "民国", "global_rules": "g", "scenes": [
        {"scene_name": "客厅", "prompt": "旧", "camera_setups": [{"shot_id": "S1-A", "prompt": "旧机位", "applicable_to": ["5-1"]}]}]})");
    cq::test::write_json_file(character_, characters);
    cq::test::write_json_file(prop_, props);
    cq::test::write_json_file(scene_, scenes);

    const auto [counts, messages] = merge(R"({
        "characters": [{"name": "张三", "image_prompt": "新"}, {"name": " 李四 ", "image_prompt": "书生", "costume": "长衫",
                        "background": "b", "personality": "p", "voice_characteristics": 3}],
        "props": [{"prop_name": "灯笼", "prompt": "新"}, {"prop_name": "铜镜", "prompt": "镜", "usage": "u"}],
        "scenes": [{"scene_name": "客厅", "prompt": "新", "era": "新",
                    "camera_setups": [{"shot_id": "S1-A", "prompt": "新机位"}, {"shot_id": "S1-B", "shot_type": "近景"}]}]
    })");
    // 张三, 灯笼, 客厅 and S1-A are already there and do not count. 李四, S1-B and 铜镜 are new, and a known
    // scene that gains a set-up is not a new scene.
    expect_counts(counts, 1, 0, 1, 1);
    EXPECT_EQ(utf8(messages), std::vector<std::string>{"资料补全完成：新增人物 1、场景 0、机位 1、物品 1"});

    const Json c = cq::test::read_json_file(character_);
    EXPECT_EQ(c["characters"][0], characters["characters"][0]);
    EXPECT_EQ(c["project"], "p");
    // The name is trimmed, the number 3 becomes text, an empty picture path is added and the
    // costume field is not taken over.
    EXPECT_EQ(c["characters"][1], Json::parse(R"({"name": "李四", "image_prompt": "书生", "background": "b",
        "personality": "p", "img_file_path": "", "voice_characteristics": "3"})"));
    // The comparison of values above would miss this, as the JSON library treats 2 and 2.0 as
    // equal; only the text of the file shows the difference.
    EXPECT_TRUE(cq::test::read_text(character_).contains(u("2.0"))) << "a fractional number stays fractional";

    const Json p = cq::test::read_json_file(prop_);
    EXPECT_EQ(p["props"][0], props["props"][0]);
    // The reply gives only three of these fields. The appearances come from the table, where 铜镜 is
    // used in chapter 5-3, and the rest are filled with empty values.
    EXPECT_EQ(p["props"][1],
              Json::parse(R"({"prop_name": "铜镜", "usage": "u", "design": "", "color": "", "prompt": "镜",
        "img_finnal_prompt": "", "screenplay_appearances": ["5-3"], "img_file_path": "",
        "three_view_img_file_path": "", "other_reference_images": []})"));

    const Json s = cq::test::read_json_file(scene_);
    EXPECT_EQ(s["era"], "民国");
    EXPECT_EQ(s["scenes"][0]["prompt"], "旧");
    ASSERT_EQ(s["scenes"][0]["camera_setups"].size(), 2u);
    EXPECT_EQ(s["scenes"][0]["camera_setups"][0], scenes["scenes"][0]["camera_setups"][0]);
    // The reply names no shots for S1-B, so it gets the shots of its scene 客厅 in the table, 5-1
    // and 5-2.
    EXPECT_EQ(s["scenes"][0]["camera_setups"][1], Json::parse(R"({"shot_id": "S1-B", "shot_type": "近景",
        "camera_angle": "", "camera_position": "", "camera_direction": "", "applicable_to": ["5-1", "5-2"],
        "prompt": "", "img_finnal_prompt": "", "img_file_path": ""})"));
}

TEST_F(ResourceMerge, NewScenesTheirSetUpsAndRepeatedItems)
{
    const auto [counts, messages] = merge(R"({"scenes": [
        {"scene_name": "书房", "era": "民国", "design_style": "d", "color_palette": "c", "prompt": "不存",
         "camera_setups": [{"shot_id": "S1-A", "applicable_to": ["5-9"]}]},
        {"scene_name": "书房", "camera_setups": [{"shot_id": "S1-A"}, {"shot_id": "S1-B"}, {"shot_id": ""}, "x"]},
        {"scene_name": "院子", "camera_setups": []},
        {"scene_name": " ", "camera_setups": [{"shot_id": "S1-A"}]},
        "not a scene"
    ]})");
    // The second 书房 is merged into the first, where only S1-B is new, so there are 2 scenes and 2
    // set-ups. The repeated S1-A, the empty id, the bare "x" and the whole scene with a blank name
    // add nothing.
    expect_counts(counts, 0, 2, 2, 0);

    const Json s = cq::test::read_json_file(scene_);
    EXPECT_EQ(cq::test::keys_of(s), (std::vector<std::string>{"project", "era", "global_rules", "scenes"}));
    ASSERT_EQ(s["scenes"].size(), 2u);
    const Json& study = s["scenes"][0];
    // The reply's prompt for the scene is missing here: a new scene takes over only these fields.
    EXPECT_EQ(cq::test::keys_of(study),
              (std::vector<std::string>{"scene_name", "era", "design_style", "color_palette", "camera_setups"}));
    EXPECT_EQ(study["era"], "民国");
    ASSERT_EQ(study["camera_setups"].size(), 2u);
    // Shots named in the reply take precedence over those from the table.
    EXPECT_EQ(study["camera_setups"][0]["applicable_to"], Json::array({"5-9"}));
    EXPECT_EQ(study["camera_setups"][1]["shot_id"], "S1-B");
    EXPECT_EQ(study["camera_setups"][1]["applicable_to"], Json::array());  // 书房 has no shot id in the table
    EXPECT_EQ(s["scenes"][1], Json::parse(R"({"scene_name": "院子", "era": "", "design_style": "",
        "color_palette": "", "camera_setups": []})"));

    // Files that were missing are created from their skeletons.
    EXPECT_EQ(cq::test::read_json_file(character_), Json::parse(R"({"characters": []})"));
    EXPECT_EQ(cq::test::read_json_file(prop_), Json::parse(R"({"project": "", "global_rules": "", "props": []})"));
}

// The starting files have three shapes, with a bare list and missing keys among them. An empty
// reply must neither convert them nor add keys.
TEST_F(ResourceMerge, NothingToAddStillWritesTheSameContent)
{
    const Json characters = Json::parse(R"([{"name": "张三"}])");
    const Json props = Json::parse(R"({"props": [{"prop_name": "灯笼"}], "global_rules": "r"})");
    const Json scenes = Json::parse(R"({"scenes": [{"scene_name": "客厅"}]})");
    cq::test::write_json_file(character_, characters);
    cq::test::write_json_file(prop_, props);
    cq::test::write_json_file(scene_, scenes);

    const auto [counts, messages] = merge(R"({})");
    expect_counts(counts, 0, 0, 0, 0);
    EXPECT_EQ(utf8(messages), std::vector<std::string>{"资料补全完成：新增人物 0、场景 0、机位 0、物品 0"});
    EXPECT_EQ(cq::test::read_json_file(character_), characters);
    EXPECT_EQ(cq::test::read_json_file(prop_), props);
    EXPECT_EQ(cq::test::read_json_file(scene_), scenes);

    // A known scene with no set-up list yet gets one; nothing else changes.
    merge(R"({"scenes": [{"scene_name": "客厅", "camera_setups": [{"shot_id": "S1-A"}]}]})");
    const Json s = cq::test::read_json_file(scene_);
    ASSERT_EQ(s["scenes"][0]["camera_setups"].size(), 1u);
    // The reply gives no shots, so they come from the table, just as for a set-up added to an
    // existing list.
    EXPECT_EQ(s["scenes"][0]["camera_setups"][0]["applicable_to"], Json::array({"5-1", "5-2"}));
}

// A file whose top level is a list is extended as it is. Wrapping it in an object would change its
// form for whatever else reads it.
TEST_F(ResourceMerge, BareListsStayBareLists)
{
    cq::test::write_json_file(character_, Json::parse(R"([{"name": "张三"}])"));
    cq::test::write_json_file(scene_, Json::parse(R"([])"));
    const auto [counts, messages] = merge(R"({"characters": [{"name": "李四"}], "scenes": [{"scene_name": "客厅"}]})");
    expect_counts(counts, 1, 1, 0, 0);
    const Json c = cq::test::read_json_file(character_);
    ASSERT_TRUE(c.is_array());
    EXPECT_EQ(c.size(), 2u);
    EXPECT_TRUE(cq::test::read_json_file(scene_).is_array());
}

TEST_F(ResourceMerge, UnusableFilesAreLeftAloneAndTheOthersCompleted)
{
    // Three ways to be unusable: text that is not JSON, an object whose list is not a list, and a
    // bare JSON string.
    cq::test::write_text(character_, u("{broken"));
    cq::test::write_json_file(prop_, Json::parse(R"({"props": "not a list"})"));
    cq::test::write_json_file(scene_, Json::parse(R"("text")"));
    const QString prop_before = cq::test::read_text(prop_);

    // Not const, unlike in the other tests, because std::tie assigns the second result to the same
    // names.
    auto [counts, messages] = merge(R"({"characters": [{"name": "李四"}], "props": [{"prop_name": "镜"}]})");
    expect_counts(counts, 0, 0, 0, 0);
    // One refusal for each file and one message more. An unusable file does not end the merge, and
    // its items are not counted.
    ASSERT_EQ(messages.size(), 4);
    // Only the beginning is compared, so the message may go on after the path.
    EXPECT_TRUE(messages[0].startsWith(u("人物资料文件无法读取，未补全: ") + character_)) << messages[0].toStdString();
    EXPECT_EQ(messages[1], u("物品资料文件内容不是资料列表，未补全: ") + prop_);
    EXPECT_EQ(messages[2], u("场景资料文件内容不是资料列表，未补全: ") + scene_);
    EXPECT_EQ(cq::test::read_text(character_), u("{broken"));
    EXPECT_EQ(cq::test::read_text(prop_), prop_before);

    cq::test::write_json_file(scene_, Json::parse(R"({"project": "p"})"));  // lacks its list: it gets one
    std::tie(counts, messages) = merge(R"({"scenes": [{"scene_name": "客厅"}]})");
    EXPECT_EQ(counts.scenes, 1);
    // The missing list is added to the keys the file already has; the other keys of a newly
    // created scene file are not brought in.
    EXPECT_EQ(cq::test::keys_of(cq::test::read_json_file(scene_)), (std::vector<std::string>{"project", "scenes"}));
}

TEST_F(ResourceMerge, NamesAreComparedExactlyAfterTrimmingTheReply)
{
    cq::test::write_json_file(character_, Json::parse(R"({"characters": [{"name": "张三"}, "odd"]})"));
    const auto [counts, messages] =
        merge(R"({"characters": [{"name": " 张三 "}, {"name": "张三 "}, {"name": ""}, {"image_prompt": "无名"},
                                 {"name": "张 三"}, {"name": "张 三"}, 5]})");
    // Both padded spellings of 张三 trim to the existing name, and the empty name, the item without
    // one and the 5 are skipped. "张 三" is a different name because of the blank inside it and is
    // added once, although it comes twice.
    EXPECT_EQ(counts.characters, 1);
    const Json c = cq::test::read_json_file(character_);
    ASSERT_EQ(c["characters"].size(), 3u);
    // An entry that is not an object keeps its place in the list.
    EXPECT_EQ(c["characters"][1], "odd");
    EXPECT_EQ(c["characters"][2]["name"], "张 三");
}

TEST_F(ResourceMerge, FileWritesUseTheDataFileForm)
{
    // The folders a and b do not exist yet; saving has to create them.
    const QString nested = dir_.file(u("a/b/c.json"));
    _save_json(nested, Json::parse(R"({"名": [1]})"));
    // The form is an indent of two spaces, Chinese text written as it is and no line break at the
    // end.
    EXPECT_EQ(cq::test::read_text(nested), u("{\n  \"名\": [\n    1\n  ]\n}"));
    // No file with the added .tmp ending may be left beside the result once saving is done.
    EXPECT_FALSE(QFileInfo::exists(nested + u(".tmp")));
}
