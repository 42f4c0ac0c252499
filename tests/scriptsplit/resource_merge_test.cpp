// The merge of an outside resource file: names, empty values, list fields,
// camera set-ups and the matching of whole record lists. Nothing the current
// record holds is ever replaced.
#include "scriptsplit/resource_merge.h"

#include "support/qstring_print.h"
#include "support/test_utils.h"

#include <gtest/gtest.h>

namespace cq::test {
namespace {

namespace rm = resource_merge;

// The looked-up pointer is dereferenced without a check, so callers must pass a name that
// resource_kind knows.
const rm::ResourceKind& kind(const char* name)
{
    return *rm::resource_kind(QString::fromLatin1(name));
}

TEST(ExternalResourceMerge, NamesMatchOnlyWhenTheirCleanedTextsAreEqual)
{
    // Cleaning drops a leading blank and a zero-width space. A name that is just a full-width
    // blank counts as missing, so the character falls back to role_name. A prop prefers prop_name
    // to name, a scene ignores name, and an item that is no object gives an empty name.
    const struct {
        const char* kind;
        Json item;
        const char* name;
    } cases[] = {
        {"character", Json{{"name", " 张三"}}, "张三"},
        {"character", Json{{"name", "张三\u200b"}}, "张三"},
        {"character", Json{{"name", "张三（少年）"}}, "张三（少年）"},
        {"character", Json{{"name", "　"}, {"role_name", "李四"}}, "李四"},
        {"prop", Json{{"name", "铜镜"}}, "铜镜"},
        {"prop", Json{{"prop_name", "灯笼"}, {"name", "别名"}}, "灯笼"},
        {"scene", Json{{"name", "客厅"}}, ""},
        {"scene", Json("客厅"), ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rm::get_item_name(c.item, kind(c.kind)), u(c.name)) << c.item.dump();
    // Full-width and ASCII brackets stay distinct here, so these two records would not be merged.
    // The key made by _norm_res_name for the patch check drops both kinds and would equate them.
    EXPECT_NE(rm::get_item_name(Json{{"name", "张三（少年）"}}, kind("character")),
              rm::get_item_name(Json{{"name", "张三(少年)"}}, kind("character")));
}

TEST(ExternalResourceMerge, EmptyValues)
{
    for (const Json& v : {Json(nullptr), Json(""), Json(" \u3000"), Json::array(), Json::object()})
        EXPECT_TRUE(rm::_is_empty_value(v)) << v.dump();
    // Zero and false are real values: if they counted as empty, the merge would overwrite an age
    // of 0.
    for (const Json& v : {Json(0), Json(false), Json("a"), Json::array({1}), Json{{"k", 1}}})
        EXPECT_FALSE(rm::_is_empty_value(v)) << v.dump();
}

TEST(ExternalResourceMerge, FieldsFillOnlyWhatIsEmpty)
{
    Json current = {{"name", "张三"}, {"image_prompt", "  "},  {"background", "a"},
                    {"age", 0},       {"tags", Json::array()}, {"extra", Json::object()}};
    const Json external = {{"name", "张三"},
                           {"image_prompt", "外部提示词"},
                           {"background", "b"},
                           {"age", 18},
                           {"tags", Json::array({"x"})},
                           {"extra", Json{{"k", 1}}},
                           {"voice_label_ch", "v1"},
                           {"blank", ""}};
    // The messages stand in the order of the fields in external. Of its eight fields, name,
    // background and age already hold a value in current and blank brings nothing, which leaves
    // four.
    const QStringList changes = rm::merge_item_fields(current, external, u("character"));
    EXPECT_EQ(changes, (QStringList{u("'张三' 补齐字段 image_prompt"), u("'张三' 补齐字段 tags"),
                                    u("'张三' 补齐字段 extra"), u("'张三' 补齐字段 voice_label_ch")}));
    EXPECT_EQ(current["image_prompt"], "外部提示词");
    EXPECT_EQ(current["background"], "a");
    EXPECT_EQ(current["age"], 0);
    EXPECT_EQ(current["tags"], Json::array({"x"}));
    EXPECT_EQ(current["voice_label_ch"], "v1");
    EXPECT_FALSE(current.contains("blank"));
}

TEST(ExternalResourceMerge, ListFieldsGainOnlyTheElementsTheyLack)
{
    Json current = {{"name", "张三"}, {"other_reference_images", Json::array({Json{{"filepath", "A"}}})}};
    const Json external = {{"other_reference_images",
                            Json::array({Json{{"filepath", "A"}, {"img_name", "别名"}}, Json{{"path", "B"}},
                                         Json{{"filepath", ""}, {"name", "C"}}, Json{{"x", 1}}, Json{{"x", 1}}, ""})}};
    // Six outside elements shrink to three: A is matched by its filepath and gains no img_name,
    // the second {x: 1} equals the one just appended, and the empty string is dropped. The list
    // grows from one element to four.
    EXPECT_EQ(rm::merge_item_fields(current, external, u("character")),
              QStringList{u("'张三' 字段 other_reference_images 追加 3 项")});
    EXPECT_EQ(current["other_reference_images"],
              Json::parse(R"([{"filepath": "A"}, {"path": "B"}, {"filepath": "", "name": "C"}, {"x": 1}])"));

    // The helper returns how many elements it appended, and 0 when either side is not a list.
    // Wrapping a held single value is left to merge_item_fields.
    EXPECT_EQ(rm::_merge_list_field(current["name"], external["other_reference_images"]), 0);
    Json list = Json::array({"a"});
    EXPECT_EQ(rm::_merge_list_field(list, Json("b")), 0);
    EXPECT_EQ(rm::_merge_list_field(list, Json::array({"a", "b", 3, 3})), 2);
    EXPECT_EQ(list, Json::array({"a", "b", 3}));
}

TEST(ExternalResourceMerge, AValueHeldWhereAListIsMergedStaysAsItsFirstElement)
{
    const Json external = {{"screenplay_appearances", Json::array({"第1集", "第2集"})}};
    // A held text or object becomes the first element and takes part in the comparison, which is
    // why 第1集 does not appear twice. Held empty text or null is not wrapped, as that would leave a
    // blank element at the front.
    const struct {
        Json held;
        Json merged;
    } cases[] = {
        {Json("第1集"), Json::array({"第1集", "第2集"})},
        {Json("序章"), Json::array({"序章", "第1集", "第2集"})},
        {Json{{"name", "开场"}}, Json::parse(R"([{"name": "开场"}, "第1集", "第2集"])")},
        {Json(""), Json::array({"第1集", "第2集"})},
        {Json(nullptr), Json::array({"第1集", "第2集"})},
    };
    for (const auto& c : cases) {
        Json current = {{"scene_name", "客厅"}, {"screenplay_appearances", c.held}};
        rm::merge_item_fields(current, external, u("scene"));
        EXPECT_EQ(current["screenplay_appearances"], c.merged) << c.held.dump();
    }
    // An outside value that is no list, or an empty one, leaves the field alone.
    Json current = {{"name", "张三"}, {"screenplay_appearances", "序章"}};
    EXPECT_TRUE(rm::merge_item_fields(current, Json{{"screenplay_appearances", "第1集"}}, u("character")).isEmpty());
    EXPECT_TRUE(
        rm::merge_item_fields(current, Json{{"screenplay_appearances", Json::array()}}, u("character")).isEmpty());
    EXPECT_EQ(current["screenplay_appearances"], "序章");
}

TEST(ExternalResourceMerge, ScenesGainSetupsTheyLackAndFillTheOnesTheyHave)
{
    Json current = Json::parse(R"({"scene_name": "客厅", "camera_setups": [
        {"shot_id": "S1-A", "prompt": "", "images": ["a.jpg"]},
        {"shot_id": "S1-B", "prompt": "旧"}]})");
    const Json external = Json::parse(R"({"scene_name": "客厅", "camera_setups": [
        {"shot_id": " S1-A", "prompt": "新A", "images": ["b.jpg"], "shot_type": "远景"},
        {"shot_id": "S1-B", "prompt": "新B"},
        {"shot_id": "S1-C", "prompt": "C"},
        {"prompt": "无编号"},
        "不是机位"]})");
    // S1-A is found despite the leading blank in the outside shot_id, and its empty prompt and
    // missing shot_type are filled. S1-B already has a prompt and yields no message. The entry
    // that is a plain string is skipped.
    const QStringList changes = rm::merge_item_fields(current, external, u("scene"));
    EXPECT_EQ(changes, (QStringList{u("'客厅' 机位 S1-A 补齐字段 prompt"), u("'客厅' 机位 S1-A 补齐字段 shot_type"),
                                    u("'客厅' 追加机位 S1-C"), u("'客厅' 追加机位 (无编号)")}));
    const Json& setups = current["camera_setups"];
    ASSERT_EQ(setups.size(), 4u);
    EXPECT_EQ(setups[0]["prompt"], "新A");
    EXPECT_EQ(setups[0]["images"], Json::array({"a.jpg"}));  // set-ups merge no list element by element
    EXPECT_EQ(setups[1]["prompt"], "旧");
    EXPECT_EQ(setups[2], external["camera_setups"][2]);
    EXPECT_EQ(setups[3], external["camera_setups"][3]);

    // A scene without set-ups gets them; characters never take camera_setups.
    Json bare = {{"scene_name", "码头"}};
    rm::merge_item_fields(bare, external, u("scene"));
    EXPECT_EQ(bare["camera_setups"].size(), 4u);
    Json person = {{"name", "张三"}};
    rm::merge_item_fields(person, external, u("character"));
    EXPECT_FALSE(person.contains("camera_setups"));
}

TEST(ExternalResourceMerge, AutoMergeMatchesByNameAndListsWhatIsLeft)
{
    Json current = Json::parse(R"([
        {"name": "张三", "image_prompt": ""},
        {"name": "李四"},
        "不是人物",
        {"role_name": "张三", "background": ""},
        {"name": ""}])");
    const Json external = Json::parse(R"([
        {"name": "张三\u200b", "image_prompt": "第一", "background": "外部"},
        {"name": "张三", "image_prompt": "第二"},
        {"name": "王五"},
        {"image_prompt": "无名"},
        7])");
    // The first outside record of a name serves the match, so the second 张三 at index 1 is left
    // over and its prompt goes nowhere. Empty names are not paired with each other, which leaves
    // current 4 and external 3 unmatched. Entries that are no objects are listed as unmatched too.
    const rm::AutoMergeResult result = rm::auto_merge(current, external, kind("character"));
    // The current record at index 3 has a role_name but no name, so its messages carry an empty
    // label, even after the one that fills name.
    EXPECT_EQ(result.changes,
              (QStringList{u("'张三' 补齐字段 image_prompt"), u("'张三' 补齐字段 background"), u("'' 补齐字段 name"),
                           u("'' 补齐字段 image_prompt"), u("'' 补齐字段 background")}));
    // These are positions in the lists as passed in, so inserting or removing records before using
    // them would make them point at the wrong ones.
    EXPECT_EQ(result.unmatched_current, (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(result.unmatched_external, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(current[0]["image_prompt"], "第一");
    EXPECT_EQ(current[3]["image_prompt"], "第一");  // several current records merge from one outside record
    EXPECT_EQ(current[3]["background"], "外部");

    // A prop named only by `name` outside matches a current prop_name.
    Json props = Json::parse(R"([{"prop_name": "铜镜", "description": ""}])");
    const rm::AutoMergeResult by_alias =
        rm::auto_merge(props, Json::parse(R"([{"name": "铜镜", "description": "古铜镜"}])"), kind("prop"));
    EXPECT_TRUE(by_alias.unmatched_external.empty());
    EXPECT_EQ(props[0]["description"], "古铜镜");
}

TEST(ExternalResourceMerge, RecordListsOfEitherContainer)
{
    Json bare = Json::array({Json{{"name", "张三"}}});
    // The result points into the container, not at a copy, so a write through it changes the
    // container and the pointer must not outlive it.
    EXPECT_EQ(rm::extract_items(bare, kind("character")), &bare);
    Json wrapped = {{"project", "x"}, {"props", Json::array({Json{{"prop_name", "灯笼"}}})}};
    EXPECT_EQ(rm::extract_items(wrapped, kind("prop")), &wrapped["props"]);
    Json other = {{"scenes", "不是列表"}};
    // Text where the list should be gives a null pointer here and an empty array from the copying
    // form; ensure_items replaces it with a new list.
    EXPECT_EQ(rm::extract_items(other, kind("scene")), nullptr);
    EXPECT_EQ(rm::extract_items_copy(other, kind("scene")), Json::array());
    rm::ensure_items(other, kind("scene")).push_back(Json{{"scene_name", "码头"}});
    EXPECT_EQ(other["scenes"], Json::parse(R"([{"scene_name": "码头"}])"));
    // A null Json turns into an object with the kind's list key, not into a bare array.
    Json nothing;
    rm::ensure_items(nothing, kind("character")).push_back(1);
    EXPECT_EQ(nothing, Json::parse(R"({"characters": [1]})"));
}

}  // namespace
}  // namespace cq::test
