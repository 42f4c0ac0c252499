/*
 * Pins the shape of the records in project files: old key spellings rewritten on load, the keys
 * and order of new records, fallback labels, colour marks, reference images and the field tables.
 * Most checks parse a short JSON text, apply one function and compare the result as dumped text,
 * so a key in the wrong place fails like a wrong value. Functions that edit a record do so in
 * place, which is why the tests keep a named document and look at it afterwards.
 */
#include "data/data_records.h"
#include "data/json_handler.h"
#include "data/json_text.h"
#include "support/test_utils.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using cq::Json;

namespace {

Json parse(const char* text)
{
    return cq::parse_json_text(text);
}

// Both sides of a comparison go through this same dump, so spacing in the expected text does not
// matter but key order does.
std::string line(const Json& v)
{
    return cq::dump_line_form(v);
}

// --- load-time aliases -------------------------------------------------------------

struct AliasCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    // A single shot; the test wraps it in a "shots" list before the rewrite.
    const char* shot;
    const char* expected;  // key order matters: a moved key goes to the end
};

class ShotAliases : public ::testing::TestWithParam<AliasCase> {};

// An old list key moves only when the canonical key is absent, and items are renamed only inside
// canonical lists. With both present the old list stays as it was, its items included.
TEST_P(ShotAliases, RewriteAsOlderFilesAreRead)
{
    Json doc = Json::object();
    doc["shots"] = Json::array({parse(GetParam().shot)});
    cq::normalize_storyboard_aliases(doc);
    EXPECT_EQ(line(doc["shots"][0]), line(parse(GetParam().expected)));
}

// In the first row "role_list" is removed and "img_role_list" added at the end, after
// "scene_name"; in its item "name" likewise gives way to a "role_name" placed after "img_path". An
// item that already has "role_name" keeps both keys. "Storyboard" differs from the lists: when the
// lowercase key exists too, the capital one is deleted.
INSTANTIATE_TEST_SUITE_P(
    Table, ShotAliases,
    ::testing::Values(
        AliasCase{"only_old_key_moves_and_items_rename",
                  R"({"role_list": [{"name": "张三", "img_path": "a.png"}], "scene_name": "客厅"})",
                  R"({"scene_name": "客厅", "img_role_list": [{"img_path": "a.png", "role_name": "张三"}]})"},
        AliasCase{"both_keys_stay_only_canonical_items_rename",
                  R"({"role_list": [{"name": "旧"}], "img_role_list": [{"name": "新"}]})",
                  R"({"role_list": [{"name": "旧"}], "img_role_list": [{"role_name": "新"}]})"},
        AliasCase{"both_prop_lists_stay", R"({"img_prop_list": [], "prop_list": [{"name": "刀"}]})",
                  R"({"img_prop_list": [], "prop_list": [{"name": "刀"}]})"},
        AliasCase{"video_lists_move_and_rename",
                  R"({"role_list_video": [{"name": "甲"}], "prop_list_video": [{"name": "伞"}]})",
                  R"({"video_role_list": [{"role_name": "甲"}], "video_prop_list": [{"prop_name": "伞"}]})"},
        AliasCase{"img_prop_items_rename", R"({"prop_list": [{"name": "伞", "img_path": ""}]})",
                  R"({"img_prop_list": [{"img_path": "", "prop_name": "伞"}]})"},
        AliasCase{"existing_role_name_wins", R"({"img_role_list": [{"name": "别名", "role_name": "本名"}]})",
                  R"({"img_role_list": [{"name": "别名", "role_name": "本名"}]})"},
        AliasCase{"plain_items_and_odd_lists_untouched", R"({"img_role_list": ["张三", 3], "video_role_list": "甲"})",
                  R"({"img_role_list": ["张三", 3], "video_role_list": "甲"})"},
        AliasCase{"capital_storyboard_moves", R"({"Storyboard": "1-1", "img_prompt": "x"})",
                  R"({"img_prompt": "x", "storyboard": "1-1"})"},
        AliasCase{"capital_storyboard_dropped_when_both", R"({"storyboard": "1-2", "Storyboard": "1-1"})",
                  R"({"storyboard": "1-2"})"},
        AliasCase{"null_canonical_list_counts_as_present", R"({"role_list": [{"name": "甲"}], "img_role_list": null})",
                  R"({"role_list": [{"name": "甲"}], "img_role_list": null})"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// The "role_list" beside "shots" has to survive, as only shots are rewritten, and entries that are
// not objects keep their positions.
TEST(StoryboardAliases, OnlyObjectShotsOfAnArrayAreRewritten)
{
    Json doc = parse(R"({"shots": [3, "x", {"role_list": []}], "role_list": [1]})");
    cq::normalize_storyboard_aliases(doc);
    EXPECT_EQ(line(doc), line(parse(R"({"shots": [3, "x", {"img_role_list": []}], "role_list": [1]})")));

    // None of these has an array under "shots", so each must come back unchanged.
    for (const char* untouched : {R"({"shots": {"role_list": []}})", R"([{"role_list": []}])", R"({"shots": null})"}) {
        Json other = parse(untouched);
        cq::normalize_storyboard_aliases(other);
        EXPECT_EQ(line(other), line(parse(untouched))) << untouched;
    }
}

TEST(StoryboardAliases, BareArrayFileIsNormalisedOnceWrapped)
{
    cq::test::TempDir tmp;
    const QString path = tmp.file("分镜.json");
    cq::test::write_text(path, QStringLiteral(R"([{"Storyboard": "1-1", "role_list": [{"name": "张三"}]}])"));
    // Reading wraps the bare array in an object with "shots". The rewrite leaves a bare array
    // alone, so it has to come after this step.
    Json doc = cq::JsonHandler::read_storyboard(path);
    cq::normalize_storyboard_aliases(doc);
    // "Storyboard" came first in the file but ends up last: the lists are moved before it, and
    // each moved key goes to the end.
    EXPECT_EQ(line(doc),
              line(parse(R"({"shots": [{"img_role_list": [{"role_name": "张三"}], "storyboard": "1-1"}]})")));
}

// --- new records -------------------------------------------------------------------

TEST(DataRecords, NewRecordsInKeyOrder)
{
    // Arguments are zero-based and shown names one-based: new_scene(2) is named 场景3, and
    // new_camera_setup(1, 2) gets the id S2-C. A changed default or key order in a new record has
    // to be matched here.
    const struct {
        const char* name;
        Json record;
        const char* expected;
    } cases[] = {
        {"shot", cq::new_shot(),
         R"({"storyboard": "", "scene_name": "", "img_prompt": "", "video_prompt": "", "ve_speech_list": []})"},
        {"scene", cq::new_scene(2),
         R"({"scene_name": "场景3", "era": "", "design_style": "", "color_palette": "", "whole_view_prompt": "", )"
         R"("whole_view_img_file_path": "", "images": [], "camera_setups": []})"},
        {"camera_setup", cq::new_camera_setup(1, 2),
         R"({"shot_id": "S2-C", "shot_type": "", "camera_angle": "", "camera_position": "", "camera_direction": "", )"
         R"("applicable_to": [], "prompt": "", "img_file_path": "", "images": []})"},
        {"character", cq::new_character(), R"({"name": "新人物"})"},
        {"prop", cq::new_prop(), R"({"prop_name": "新物品"})"},
        {"dialogue_line", cq::new_dialogue_line(),
         R"({"speaker": "", "emotion": "fluent", "ch_speech": "", "en_speech": ""})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(line(c.record), line(parse(c.expected))) << c.name;
}

TEST(DataRecords, CameraSetupIds)
{
    // Setups count like spreadsheet columns, with no letter for zero: 25 is Z and 26 is AA. There
    // are 26 one-letter and 676 two-letter ids, so 701 is the last with two letters, ZZ.
    const struct {
        int scene, setup;
        const char* id;
    } cases[] = {{0, 0, "S1-A"},   {1, 2, "S2-C"},   {0, 25, "S1-Z"},
                 {0, 26, "S1-AA"}, {2, 27, "S3-AB"}, {9, 701, "S10-ZZ"}};
    for (const auto& c : cases)
        EXPECT_EQ(cq::camera_setup_id(c.scene, c.setup), QString::fromUtf8(c.id)) << c.scene << "," << c.setup;
}

TEST(DataRecords, PanelsAddOnlyMissingLists)
{
    // The speech list already has a line, which must survive; only the absent list is appended,
    // empty.
    Json shot = parse(R"({"storyboard": "1-1", "ve_speech_list": [{"speaker": "甲"}]})");
    cq::add_shot_panel_lists(shot);
    EXPECT_EQ(
        line(shot),
        line(parse(R"({"storyboard": "1-1", "ve_speech_list": [{"speaker": "甲"}], "other_reference_images": []})")));
    // The existing key keeps its place, so "images" lands after it, whereas the empty setup below
    // gets "images" first.
    Json scene = parse(R"({"other_reference_images": ["a.png"]})");
    cq::add_scene_panel_lists(scene);
    EXPECT_EQ(line(scene), line(parse(R"({"other_reference_images": ["a.png"], "images": []})")));
    Json setup = Json::object();
    cq::add_camera_setup_panel_lists(setup);
    EXPECT_EQ(line(setup), line(parse(R"({"images": [], "other_reference_images": []})")));
}

TEST(DataRecords, ShownNamesFallBackToPosition)
{
    EXPECT_EQ(cq::shot_label(parse(R"({"storyboard": "1-12"})"), 0), QStringLiteral("1-12"));
    // A null name counts as missing, and the zero-based position 2 is shown as 3.
    EXPECT_EQ(cq::shot_label(parse(R"({"storyboard": null})"), 2), QStringLiteral("分镜3"));
    EXPECT_EQ(cq::scene_label(parse(R"({"scene_name": ""})"), 0), QStringLiteral("场景1"));
    // Only "name" is read for a character, so a "role_name" does not help. Without a position to
    // fall back on, the label is a fixed text.
    EXPECT_EQ(cq::character_label(parse(R"({"role_name": "甲"})")), QStringLiteral("未命名"));
    EXPECT_EQ(cq::prop_label(parse(R"({"prop_name": "伞"})")), QStringLiteral("伞"));
}

// --- colour marks ------------------------------------------------------------------

TEST(DataRecords, ColourMarks)
{
    // The order is part of the check, not just the set of names.
    EXPECT_EQ(cq::COLOR_TAGS(), QStringList({"red", "yellow", "green", "blue", "gray"}));
    Json shot = parse(R"({"storyboard": "1-1"})");
    EXPECT_TRUE(cq::set_color_tag(shot, QStringLiteral("green")));
    EXPECT_EQ(cq::color_tag(shot), QStringLiteral("green"));
    // A refused colour returns false and leaves the earlier mark in place, as the next check
    // shows.
    EXPECT_FALSE(cq::set_color_tag(shot, QStringLiteral("purple")));
    EXPECT_EQ(shot["color_tag"], "green");
    EXPECT_TRUE(cq::set_color_tag(shot, QString()));
    EXPECT_FALSE(shot.contains("color_tag"));  // clearing deletes the key
    // A mark outside the list can still stand in a file; it reads as no mark.
    EXPECT_EQ(cq::color_tag(parse(R"({"color_tag": "pink"})")), QString());
}

// --- reference images ------------------------------------------------------------------

TEST(DataRecords, ReferenceImagesInBothForms)
{
    // A plain path takes its name from the file name without the last extension, so "x.tar.gz"
    // gives "x.tar". A leading dot starts no extension, which keeps ".cover" whole. An item that
    // is neither text nor an object gives empty strings for both.
    const struct {
        const char* item;
        const char* name;
        const char* path;
    } cases[] = {
        {R"("/p/参考/门口.png")", "门口", "/p/参考/门口.png"},
        {R"("/p/x.tar.gz")", "x.tar", "/p/x.tar.gz"},
        {R"("/p/.cover")", ".cover", "/p/.cover"},
        {R"("/p/无扩展名")", "无扩展名", "/p/无扩展名"},
        {R"({"img_name": "侧面", "filepath": "/p/a.png"})", "侧面", "/p/a.png"},
        {R"(7)", "", ""},
    };
    for (const auto& c : cases) {
        const Json item = parse(c.item);
        EXPECT_EQ(cq::reference_image_name(item), QString::fromUtf8(c.name)) << c.item;
        EXPECT_EQ(cq::reference_image_path(item), QString::fromUtf8(c.path)) << c.item;
    }
    // Editing a plain path turns it into the object form with its default name.
    EXPECT_EQ(line(cq::reference_image_object(Json("/p/门口.png"))),
              line(parse(R"({"img_name": "门口", "filepath": "/p/门口.png"})")));
    // The object form passes through untouched, including keys the program does not know.
    const Json obj = parse(R"({"img_name": "x", "filepath": "/a.png", "extra": 1})");
    EXPECT_EQ(cq::reference_image_object(obj), obj);
}

// --- shot rules --------------------------------------------------------------------------

TEST(DataRecords, FallbackVideoDuration)
{
    // Missing, null and empty durations give 6, as do numbers up to 6; a larger number gives 10.
    // The type matters: the number 5 gives 6, but the text "5" gives 10.
    const struct {
        const char* shot;
        int seconds;
    } cases[] = {
        {"{}", 6},
        {R"({"duration": null})", 6},
        {R"({"duration": ""})", 6},
        {R"({"duration": 5})", 6},
        {R"({"duration": 6.0})", 6},
        {R"({"duration": 6.5})", 10},
        {R"({"duration": 10})", 10},
        {R"({"duration": "5"})", 10},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cq::shot_fallback_duration(parse(c.shot)), c.seconds) << c.shot;
}

TEST(DataRecords, ApplicableToFromText)
{
    // Each piece is trimmed and then dropped if empty, so doubled commas and blanks between them
    // leave no entries.
    EXPECT_EQ(line(cq::parse_applicable_to(QStringLiteral(" 1-1, 1-2,,  ,1-3 "))), R"(["1-1", "1-2", "1-3"])");
    EXPECT_EQ(line(cq::parse_applicable_to(QStringLiteral("1-1，1-2"))), R"(["1-1，1-2"])");  // only ASCII commas split
    EXPECT_EQ(line(cq::parse_applicable_to(QString())), "[]");
}

// --- key tables ---------------------------------------------------------------------------

TEST(DataRecords, KeyTablesAreExactAndUnique)
{
    const struct {
        const char* name;
        const std::vector<cq::RecordField>& table;
        // Exact count, to be updated whenever a key is added to or removed from that table.
        size_t size;
    } tables[] = {
        {"shot", cq::SHOT_FIELDS(), 36},
        {"scene", cq::SCENE_FIELDS(), 28},
        {"camera_setup", cq::CAMERA_SETUP_FIELDS(), 15},
        {"character", cq::CHARACTER_FIELDS(), 13},
        {"prop", cq::PROP_FIELDS(), 14},
    };
    for (const auto& t : tables) {
        std::set<std::string> keys;
        // insert() reports false in its second member for a key already in the set, which is how a
        // duplicate is caught.
        for (const cq::RecordField& f : t.table)
            EXPECT_TRUE(keys.insert(f.key).second) << t.name << ": " << f.key;
        EXPECT_EQ(t.table.size(), t.size) << t.name;
    }
    // Spellings the files have always used.
    EXPECT_NE(cq::find_field(cq::SHOT_FIELDS(), QStringLiteral("Period_style")), nullptr);
    // The double n is the stored key. Changing it in the table would make this lookup fail, and
    // values saved under it would no longer match a field.
    EXPECT_NE(cq::find_field(cq::PROP_FIELDS(), QStringLiteral("img_finnal_prompt")), nullptr);
    EXPECT_NE(cq::find_field(cq::CAMERA_SETUP_FIELDS(), QStringLiteral("img_finnal_prompt")), nullptr);
    // Lookup is case-sensitive; the key just above is found only with its capital P.
    EXPECT_EQ(cq::find_field(cq::SHOT_FIELDS(), QStringLiteral("period_style")), nullptr);

    const struct {
        const std::vector<cq::RecordField>& table;
        const char* key;
        // The default as dumped text, which keeps an empty string, written "" in quotes, apart
        // from null and from an empty list.
        const char* def;
    } defaults[] = {
        {cq::SHOT_FIELDS(), "ve_speech_list", "[]"},
        {cq::SHOT_FIELDS(), "img_file_path", R"("")"},
        {cq::SHOT_FIELDS(), "color_tag", "null"},
        {cq::SHOT_FIELDS(), "duration", "null"},
        {cq::SCENE_FIELDS(), "multi_view_top_down_img_file_path", R"("")"},
        {cq::SCENE_FIELDS(), "multi_view_edge_quad_custom_refs", "null"},
        {cq::PROP_FIELDS(), "screenplay_appearances", "[]"},
    };
    for (const auto& d : defaults) {
        const cq::RecordField* f = cq::find_field(d.table, QString::fromUtf8(d.key));
        // Has to end the test when the key is missing, since the pointer is dereferenced next.
        ASSERT_NE(f, nullptr) << d.key;
        EXPECT_EQ(line(cq::field_default(*f)), d.def) << d.key;
    }
}

TEST(DataRecords, SpecialViewsInOrder)
{
    // Pairs of key and shown title, in the order the views are listed.
    const char* expected[][2] = {
        {"se_45_overlook", "东南角45°俯视立体图"}, {"nw_45_overlook", "西北角45°俯视立体图"},
        {"top_down", "正上方垂直俯视图"},          {"edge_quad", "四边缘四宫格图"},
        {"center_quad", "中心四宫格图"},
    };
    const auto& views = cq::SCENE_SPECIAL_VIEWS();
    // Guards the loop below, which indexes both lists by the size of the real one.
    ASSERT_EQ(views.size(), std::size(expected));
    for (size_t i = 0; i < views.size(); ++i) {
        EXPECT_STREQ(views[i].key, expected[i][0]);
        EXPECT_EQ(views[i].title, QString::fromUtf8(expected[i][1]));
    }
    // Compares addresses: the lookup must return the entry of the shared table itself, here the
    // third, and not a copy.
    EXPECT_EQ(cq::find_scene_view(QStringLiteral("top_down")), &views[2]);
    EXPECT_EQ(cq::find_scene_view(QStringLiteral("side")), nullptr);
    // The view's key is set between "multi_view_" and "_final_prompt_custom", so renaming a view
    // also changes the key under which its custom prompt is looked up.
    EXPECT_EQ(cq::multi_view_prompt_custom_key(QStringLiteral("center_quad")),
              QStringLiteral("multi_view_center_quad_final_prompt_custom"));
}

}  // namespace
