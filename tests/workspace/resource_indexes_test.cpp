// The resource indexes and the three resolvers: what each document
// contributes, how paths are keyed per platform rule, and the answers for a
// reference found by name, found by path, or not found.
#include "workspace/resource_indexes.h"
#include "support/test_utils.h"

#include <gtest/gtest.h>

using cq::FileNameCase;
using cq::Json;
using cq::PathRule;
using cq::PathStyle;

namespace {

using cq::test::u;

// LINUX and MACOS differ only in file name case, so a case run under both shows the effect of
// folding alone; WINDOWS adds its own separators to that.
const PathRule LINUX{PathStyle::Posix, FileNameCase::Sensitive};
const PathRule MACOS{PathStyle::Posix, FileNameCase::Insensitive};
const PathRule WINDOWS{PathStyle::Windows, FileNameCase::Insensitive};

// The positions in this list are part of the fixture: tests expect index 1 for 李四, 2 for 王五 and 4
// for the second 张三, so new records belong at the end. The last entry is a string instead of an
// object, which the build has to pass over without failing.
const Json& characters()
{
    static const Json list = Json::parse(R"([
        {"name": "张三", "img_file_path": "/p/张三/多视角.jpg", "costume_image_file_path": "/p/张三/定妆.jpg"},
        {"name": "李四", "costume_image_file_path": "/p/李四.png"},
        {"role_name": "王五", "img_file_path": "/p/王五.png"},
        {"name": "", "role_name": "赵六", "img_file_path": "/p/赵六.png"},
        {"name": "\u3000张三", "img_file_path": ""},
        "junk"
    ])");
    return list;
}

// The three records cover a prop with both name keys, one with `name` alone, and one whose
// `prop_name` is present but empty. The last must stay nameless, because only a missing key lets
// `name` stand in.
const Json& props()
{
    static const Json list = Json::parse(R"([
        {"prop_name": "木剑", "name": "旧名", "img_file_path": "/p/木剑.png"},
        {"name": "灯笼", "img_file_path": "/p/灯笼.png"},
        {"prop_name": "", "name": "无名", "img_file_path": "/p/无名.png"}
    ])");
    return list;
}

// The two set-ups keep their image under different keys, `img_file_path` and `camera_image_path`,
// and both must lead to the scene that holds them. The second scene has an image but no name to
// index it by.
const Json& scenes()
{
    static const Json list = Json::parse(R"([
        {"scene_name": "客厅", "whole_view_img_file_path": "/p/客厅.jpg",
         "camera_setups": [{"shot_id": "S1-A", "img_file_path": "/p/机位/S1-A.jpg"},
                           {"shot_id": "S1-B", "camera_image_path": "/p/机位/S1-B-旧.jpg"}]},
        {"whole_view_img_file_path": "/p/无名场景.jpg"}
    ])");
    return list;
}

cq::ResourceIndexes indexes_for(const PathRule& rule)
{
    cq::ResourceIndexes indexes;
    // The rule has to be set before the build, which takes no rule of its own: the path keys are
    // made from the one stored here.
    indexes.rule = rule;
    cq::build_resource_indexes(indexes, &characters(), &props(), &scenes());
    return indexes;
}

TEST(ResourceIndexes, WhatEachDocumentContributes)
{
    const auto idx = indexes_for(LINUX);
    // Two records cleaning to 张三: the later position stays.
    EXPECT_EQ(idx.character_name_to_index.value(u("张三")), 4);
    EXPECT_EQ(idx.character_name_to_index.value(u("王五")), 2);     // only role_name
    EXPECT_FALSE(idx.character_name_to_index.contains(u("赵六")));  // an empty `name` leaves it nameless
    // A nameless record loses its path entry too, since that map's value would be the name.
    EXPECT_FALSE(idx.character_path_to_name.contains(u("/p/赵六.png")));
    // The sheet belongs to the record at position 0, yet the name index gives 4 for 张三. A lookup
    // by this path therefore ends at the later record, because the path map yields a name and not
    // a position.
    EXPECT_EQ(idx.character_path_to_name.value(u("/p/张三/定妆.jpg")), u("张三"));
    // Six entries leave three names: the two 张三 share one, the record with an empty `name` has
    // none, and the string adds nothing.
    EXPECT_EQ(idx.character_name_to_index.size(), 3);

    // A prop is named by prop_name, by name only when prop_name is absent.
    EXPECT_EQ(idx.prop_name_to_index.value(u("木剑")), 0);
    EXPECT_FALSE(idx.prop_name_to_index.contains(u("旧名")));
    EXPECT_EQ(idx.prop_name_to_index.value(u("灯笼")), 1);
    EXPECT_FALSE(idx.prop_name_to_index.contains(u("无名")));

    EXPECT_EQ(idx.scene_name_to_index.size(), 1);
    for (const char* path : {"/p/客厅.jpg", "/p/机位/S1-A.jpg", "/p/机位/S1-B-旧.jpg"})
        EXPECT_EQ(idx.scene_path_to_name.value(u(path)), u("客厅")) << path;
    EXPECT_FALSE(idx.scene_path_to_name.contains(u("/p/无名场景.jpg")));
}

TEST(ResourceIndexes, PathKeysFoldCaseOnlyWhereThePlatformDoes)
{
    // Each key is trimmed, the ideographic space included, and has its `..` resolved: "
    // /P/a/../B.jpg " becomes "/P/B.jpg" on Linux and is also lowercased on macOS. Blank input
    // must give an empty key, not some current-directory path.
    const struct {
        const char* path;
        const PathRule* rule;
        const char* key;
    } cases[] = {
        {" /P/a/../B.jpg ", &LINUX, "/P/B.jpg"},
        {"/P/a/../B.jpg", &MACOS, "/p/b.jpg"},
        {"C:/P/B.JPG", &WINDOWS, "c:\\p\\b.jpg"},
        {"", &WINDOWS, ""},
        {"\u3000", &LINUX, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cq::resource_path_key(u(c.path), *c.rule), u(c.key)) << c.path;
}

// A null argument leaves its key out altogether, so a case can tell a missing name or image from
// an empty one.
Json role(const char* name, const char* path)
{
    Json r = Json::object();
    if (name)
        r["role_name"] = name;
    if (path)
        r["img_path"] = path;
    return r;
}

TEST(ResourceIndexes, RoleResolutionByNameThenByPath)
{
    // A found answer carries an index and no path; one not found carries the cleaned path and no
    // index. In the Linux case with "/p/李四.PNG" the name 李四 is taken from the file stem, not from
    // the character of that name, which is why `found` is false there.
    const struct {
        const char* what;
        const PathRule* rule;
        Json role;
        const char* answer;
    } cases[] = {
        {"name with a trailing ideographic space", &LINUX, role("张三\u3000", nullptr),
         R"({"found": true, "type": "character", "name": "张三", "index": 4})"},
        {"the name wins over another character's sheet", &LINUX, role("王五", "/p/李四.png"),
         R"({"found": true, "type": "character", "name": "王五", "index": 2})"},
        {"unnamed, the costume sheet", &LINUX, role(nullptr, "/p/李四.png"),
         R"({"found": true, "type": "character", "name": "李四", "index": 1})"},
        {"unnamed, other case on Linux", &LINUX, role(nullptr, "/p/李四.PNG"),
         R"({"found": false, "type": "character", "name": "李四", "path": "/p/李四.PNG"})"},
        {"unnamed, other case on macOS", &MACOS, role(nullptr, "/p/李四.PNG"),
         R"({"found": true, "type": "character", "name": "李四", "index": 1})"},
        {"unnamed, other case and slashes on Windows", &WINDOWS, role(nullptr, "\\P\\李四.PNG"),
         R"({"found": true, "type": "character", "name": "李四", "index": 1})"},
        {"unknown name with an outside image", &LINUX, role("\u200b钱七", "/out/x.png"),
         R"({"found": false, "type": "character", "name": "钱七", "path": "/out/x.png"})"},
        {"unnamed outside image: the file stem", &LINUX, role(nullptr, " /out/./路人甲.v2.png "),
         R"({"found": false, "type": "character", "name": "路人甲.v2", "path": "/out/路人甲.v2.png"})"},
        {"neither name nor image", &LINUX, role(nullptr, nullptr),
         R"({"found": false, "type": "character", "name": "未知", "path": ""})"},
        {"an older item with `name`", &LINUX, Json{{"name", "王五"}},
         R"({"found": true, "type": "character", "name": "王五", "index": 2})"},
    };
    for (const auto& c : cases) {
        // The indexes are built anew for each case, because their path keys are folded at build
        // time and match only lookups made under the same rule.
        const auto idx = indexes_for(*c.rule);
        // Whole objects are compared, so an extra or missing key in the answer fails the case as
        // well as a wrong value.
        EXPECT_EQ(cq::resolve_role_source(idx, c.role), Json::parse(c.answer)) << c.what;
    }
}

TEST(ResourceIndexes, PropAndSceneResolution)
{
    const auto idx = indexes_for(LINUX);
    // Both names exist in the index, at 0 and 1, so the answer shows which key is read first.
    EXPECT_EQ(cq::resolve_prop_source(idx, Json{{"prop_name", "木剑"}, {"name", "灯笼"}}),
              Json::parse(R"({"found": true, "type": "prop", "name": "木剑", "index": 0})"));
    EXPECT_EQ(cq::resolve_prop_source(idx, Json{{"img_path", "/p/灯笼.png"}}),
              Json::parse(R"({"found": true, "type": "prop", "name": "灯笼", "index": 1})"));
    // A path whose name is not in the name index keeps index -1.
    cq::ResourceIndexes stale = idx;
    // Only the name entry goes; the path entry stays, so the lookup still finds the name and then
    // has no position for it. The change is made on a copy because the scene checks below use
    // `idx`.
    stale.prop_name_to_index.remove(u("灯笼"));
    EXPECT_EQ(cq::resolve_prop_source(stale, Json{{"img_path", "/p/灯笼.png"}}),
              Json::parse(R"({"found": true, "type": "prop", "name": "灯笼", "index": -1})"));

    // A shot without a scene name whose image is a set-up's image resolves to its scene.
    EXPECT_EQ(cq::resolve_scene_source(idx, QString(), u("/p/机位/S1-A.jpg")),
              Json::parse(R"({"found": true, "type": "scene", "name": "客厅", "index": 0})"));
    // The name comes back trimmed even when no scene has it, and the missing image is reported as
    // an empty path.
    EXPECT_EQ(cq::resolve_scene_source(idx, u(" 仓库 "), QString()),
              Json::parse(R"({"found": false, "type": "scene", "name": "仓库", "path": ""})"));
}

TEST(ResourceIndexes, EmptyIndexesFindNothing)
{
    // The indexes are filled before being cleared, so both the name and the path asked for below
    // would have been found without the `clear()`.
    cq::ResourceIndexes idx = indexes_for(LINUX);
    idx.clear();
    EXPECT_FALSE(cq::json_bool(cq::resolve_role_source(idx, role("张三", "/p/李四.png")), "found"));
    EXPECT_FALSE(cq::json_bool(cq::resolve_scene_source(idx, u("客厅")), "found"));

    // A null document is allowed and contributes nothing.
    cq::ResourceIndexes none;
    cq::build_resource_indexes(none, nullptr, nullptr, nullptr);
    EXPECT_TRUE(none.character_name_to_index.isEmpty() && none.scene_path_to_name.isEmpty());
}

}  // namespace
