// Name cleaning and the reference scan: which shots use which scene, set-up
// image, character and prop, with the field and list type of each use.
#include "data/reference_tracker.h"
#include "support/test_utils.h"

#include <gtest/gtest.h>

using cq::Json;
using cq::PathStyle;
using cq::ShotReference;

namespace {

ShotReference use(int index, const char* id, const char* list_type, const char* field)
{
    return ShotReference{index, QString::fromUtf8(id), QString::fromLatin1(list_type), QString::fromLatin1(field)};
}

using cq::test::u;

TEST(CleanName, InvisibleBlanksGoOrdinarySpacesInsideStay)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"", ""},
        {"张三", "张三"},
        {"\u3000张三", "张三"},  // leading ideographic space
        {"张三\u3000", "张三"},
        {"张\u00a0三", "张三"},              // no-break space inside
        {"张\u200b三", "张三"},              // zero-width space
        {"\u200c张\u200d三\ufeff", "张三"},  // non-joiner, joiner, zero-width no-break space
        {"  \u00a0 旧 仓库 \t", "旧 仓库"},  // ordinary inner space stays
        {"\u3000\u200b", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cq::_clean_name(u(c.in)), u(c.out)) << c.in;
}

TEST(CleanName, ReferenceItemNameReadsTheKindsKeyFirst)
{
    const struct {
        const char* item;
        const char* key;
        const char* name;
    } cases[] = {
        {R"("\u3000张三")", "role_name", "张三"},  // a plain string is the name
        {R"({"role_name": "张三", "name": "李四"})", "role_name", "张三"},
        {R"({"name": "李四"})", "role_name", "李四"},
        {R"({"role_name": null, "name": "李四"})", "role_name", "李四"},  // null counts as absent
        {R"({"role_name": "", "name": "李四"})", "role_name", ""},        // present but empty: nameless
        {R"({"prop_name": "木剑", "name": "旧名"})", "prop_name", "木剑"},
        {R"({"name": "木剑"})", "prop_name", "木剑"},
        {R"({"prop_name": 7})", "prop_name", "7"},
        {R"({"prop_name": ["x"]})", "prop_name", ""},
        {R"(12)", "prop_name", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cq::reference_item_name(Json::parse(c.item), c.key), u(c.name)) << c.item;
}

TEST(NormalizePath, BlankIsEmptyAndCaseStays)
{
    EXPECT_EQ(cq::_normalize_path(QString(), PathStyle::Posix), QString());
    EXPECT_EQ(cq::_normalize_path(u(" \u3000 "), PathStyle::Posix), QString());
    EXPECT_EQ(cq::_normalize_path(u(" /P/a/../B.JPG "), PathStyle::Posix), u("/P/B.JPG"));
    EXPECT_EQ(cq::_normalize_path(u("C:/P/B.JPG"), PathStyle::Windows), u("C:\\P\\B.JPG"));
}

// One scene document shared by the scan cases: 客厅 with a whole view and
// two set-ups, a scene without `scene_name`, and entries of the wrong kind.
Json scene_document()
{
    return Json::parse(R"({"scenes": [
        {"scene_name": "客厅", "whole_view_img_file_path": "/p/客厅全景.jpg",
         "camera_setups": [{"shot_id": "S1-A", "img_file_path": "/p/机位/S1-A.jpg"},
                           {"shot_id": "S1-B", "img_file_path": ""}, "junk"]},
        {"whole_view_img_file_path": "/p/无名.jpg"},
        7
    ]})");
}

TEST(ReferenceScan, ScenesAndSetUpImages)
{
    const Json storyboard = Json::parse(R"({"shots": [
        {"storyboard": "1-01", "scene_name": "\u3000客厅"},
        {"storyboard": "1-02", "scene_name": "", "scene": "客厅", "scene_image_path": "/p/客厅全景.jpg"},
        {"storyboard": "1-03", "scene_id": "厨房", "scene_image_path": "/p/机位/S1-A.jpg"},
        {"storyboard": "1-04", "scene_image_path": "/p/机位/s1-a.jpg"},
        {"storyboard": "", "scene_image_path": " /p/./无名.jpg "},
        "not a shot"
    ]})");
    const Json scenes = scene_document();
    const cq::ReferenceMap map = cq::scan_storyboard_references(&storyboard, &scenes, PathStyle::Posix);

    EXPECT_EQ(map.scenes.value(u("客厅")),
              (cq::ShotReferences{use(0, "1-01", "scene", "scene_name"), use(1, "1-02", "scene", "scene_name"),
                                  use(1, "1-02", "scene", "scene_image_path")}));
    EXPECT_EQ(map.scenes.value(u("厨房")), (cq::ShotReferences{use(2, "1-03", "scene", "scene_name")}));
    // A set-up image is a camera use and not a use of its scene; the same
    // path in another letter case is no use at all.
    EXPECT_EQ(map.cameras.value(u("/p/机位/S1-A.jpg")),
              (cq::ShotReferences{use(2, "1-03", "camera", "scene_image_path")}));
    EXPECT_FALSE(map.cameras.contains(u("/p/机位/s1-a.jpg")));
    // The scene without a name is 场景2; the shot without an id is 分镜5.
    EXPECT_EQ(map.scenes.value(u("场景2")), (cq::ShotReferences{use(4, "分镜5", "scene", "scene_image_path")}));
    EXPECT_EQ(map.scenes.size(), 3);
    EXPECT_EQ(map.cameras.size(), 1);
}

TEST(ReferenceScan, SetUpImagesMatchExactlyAfterNormalisation)
{
    const Json scenes = scene_document();
    const struct {
        const char* shot_image;
        PathStyle style;
        bool camera_use;
    } cases[] = {
        {"/p/机位/S1-A.jpg", PathStyle::Posix, true},
        {"  /p/机位/./S1-A.jpg ", PathStyle::Posix, true},
        {"/p/x/../机位/S1-A.jpg", PathStyle::Posix, true},
        {"/p/机位/S1-A.JPG", PathStyle::Posix, false},
        {"/P/机位/S1-A.jpg", PathStyle::Posix, false},
        {"/p/机位/S1-A.jpg", PathStyle::Windows, true},  // both sides become \p\机位\S1-A.jpg
        {"\\p\\机位\\S1-A.jpg", PathStyle::Windows, true},
        {"\\p\\机位\\s1-a.jpg", PathStyle::Windows, false},
    };
    for (const auto& c : cases) {
        Json storyboard = Json::array({Json{{"storyboard", "1"}, {"scene_image_path", c.shot_image}}});
        const auto map = cq::scan_storyboard_references(&storyboard, &scenes, c.style);
        EXPECT_EQ(map.cameras.size(), c.camera_use ? 1 : 0) << c.shot_image;
    }
}

TEST(ReferenceScan, CharactersAndPropsOncePerListAndKind)
{
    const Json storyboard = Json::array({
        Json::parse(R"({"storyboard": "2-01",
            "img_role_list": [{"role_name": "张三"}, {"role_name": "\u200b张三"}, "李四", {"img_path": "/x.png"}],
            "video_role_list": [{"name": "张三"}],
            "role_list": [{"role_name": "王五"}],
            "img_prop_list": [{"prop_name": "木剑", "name": "旧名"}, {"name": "木剑"}],
            "prop_list_video": ["灯笼", 5, null]})"),
    });
    const auto map = cq::scan_storyboard_references(&storyboard, nullptr);
    EXPECT_EQ(map.characters.value(u("张三")),
              (cq::ShotReferences{use(0, "2-01", "img", "img_role_list"), use(0, "2-01", "video", "video_role_list")}));
    EXPECT_EQ(map.characters.value(u("李四")), (cq::ShotReferences{use(0, "2-01", "img", "img_role_list")}));
    EXPECT_EQ(map.characters.value(u("王五")), (cq::ShotReferences{use(0, "2-01", "img", "role_list")}));
    EXPECT_EQ(map.characters.size(), 3);
    EXPECT_EQ(map.props.value(u("木剑")), (cq::ShotReferences{use(0, "2-01", "img", "img_prop_list")}));
    EXPECT_EQ(map.props.value(u("灯笼")), (cq::ShotReferences{use(0, "2-01", "video", "prop_list_video")}));
    EXPECT_FALSE(map.props.contains(u("旧名")));
}

TEST(ReferenceScan, WithoutASceneDocumentOnlyNamesCount)
{
    const Json storyboard = Json::parse(R"({"shots": [{"storyboard": "1", "scene_name": "客厅",
                                                       "scene_image_path": "/p/机位/S1-A.jpg"}]})");
    const auto map = cq::scan_storyboard_references(&storyboard, nullptr);
    EXPECT_EQ(map.scenes.value(u("客厅")).size(), 1u);
    EXPECT_TRUE(map.cameras.isEmpty());
}

TEST(ReferenceScan, EmptyOrMalformedInputGivesEmptyMaps)
{
    const Json scenes = scene_document();
    for (const char* text : {R"({})", R"([])", R"({"shots": "x"})", R"("text")", R"({"shots": [1, "a", null]})"}) {
        const Json storyboard = Json::parse(text);
        const auto map = cq::scan_storyboard_references(&storyboard, &scenes);
        EXPECT_TRUE(map.scenes.isEmpty() && map.cameras.isEmpty() && map.characters.isEmpty() && map.props.isEmpty())
            << text;
    }
    const auto none = cq::scan_storyboard_references(nullptr, &scenes);
    EXPECT_TRUE(none.scenes.isEmpty());
}

// Editing shots in place and rescanning only those rows gives what a whole
// new scan gives: uses added, dropped and moved between resources, in shot order.
TEST(ReferenceScan, RescanningEditedRowsMatchesAWholeScan)
{
    Json storyboard = Json::parse(R"({"shots": [
        {"storyboard": "1", "scene_name": "客厅", "img_role_list": [{"role_name": "张三"}]},
        {"storyboard": "2", "scene_name": "厨房", "img_role_list": [{"role_name": "李四"}, {"role_name": "张三"}]},
        {"storyboard": "3", "scene_image_path": "/p/机位/S1-A.jpg", "img_prop_list": [{"prop_name": "伞"}]},
        {"storyboard": "4", "scene_name": "客厅", "video_role_list": [{"role_name": "张三"}]}
    ]})");
    const Json scenes = scene_document();
    const struct {
        int first, last;
        const char* edit;  // a JSON patch of (row, key, value) triples
    } cases[] = {
        {1, 1, R"([[1, "img_role_list", [{"role_name": "王五"}]]])"},
        {1, 1, R"([[1, "scene_name", ""]])"},
        {0, 0, R"([[0, "img_prop_list", [{"prop_name": "伞"}]], [0, "scene_name", "厨房"]])"},
        {2, 3, R"([[2, "scene_image_path", ""], [3, "video_role_list", []]])"},
        {3, 3, R"([[3, "storyboard", "9"]])"},
    };
    for (const auto& c : cases) {
        cq::ReferenceMap map = cq::scan_storyboard_references(&storyboard, &scenes, PathStyle::Posix);
        for (const Json& triple : Json::parse(c.edit))
            storyboard["shots"][triple[0].get<size_t>()][triple[1].get<std::string>()] = triple[2];
        cq::rescan_shot_references(map, &storyboard, &scenes, c.first, c.last, PathStyle::Posix);
        const cq::ReferenceMap whole = cq::scan_storyboard_references(&storyboard, &scenes, PathStyle::Posix);
        EXPECT_EQ(map.scenes, whole.scenes) << c.edit;
        EXPECT_EQ(map.cameras, whole.cameras) << c.edit;
        EXPECT_EQ(map.characters, whole.characters) << c.edit;
        EXPECT_EQ(map.props, whole.props) << c.edit;
    }
}

// A storyboard long enough to be scanned in ranges on several cores lists
// every use in shot order, as a scan of one row after another does.
TEST(ReferenceScan, ALongStoryboardScannedInRangesMatchesARowByRowScan)
{
    Json storyboard = Json{{"shots", Json::array()}};
    for (int i = 0; i < 1000; ++i) {
        storyboard["shots"].push_back(Json{{"storyboard", std::to_string(i + 1)},
                                           {"scene_name", i % 3 ? "客厅" : "厨房"},
                                           {"img_role_list", Json::array({Json{{"role_name", "张三"}}})},
                                           {"video_role_list", Json::array({Json{{"role_name", "张三"}}})},
                                           {"img_prop_list", Json::array({Json{{"prop_name", i % 2 ? "伞" : "剑"}}})}});
    }
    const Json scenes = scene_document();
    const cq::ReferenceMap whole = cq::scan_storyboard_references(&storyboard, &scenes, PathStyle::Posix);
    cq::ReferenceMap row_by_row;
    cq::rescan_shot_references(row_by_row, &storyboard, &scenes, 0, 999, PathStyle::Posix);
    EXPECT_EQ(whole.scenes, row_by_row.scenes);
    EXPECT_EQ(whole.characters, row_by_row.characters);
    EXPECT_EQ(whole.props, row_by_row.props);
    const cq::ShotReferences& zhang = whole.characters.value(u("张三"));
    ASSERT_EQ(zhang.size(), 2000u);
    EXPECT_EQ(zhang[0], use(0, "1", "img", "img_role_list"));
    EXPECT_EQ(zhang[1], use(0, "1", "video", "video_role_list"));
    EXPECT_EQ(zhang[1999], use(999, "1000", "video", "video_role_list"));
    EXPECT_EQ(whole.props.value(u("伞")).size(), 500u);
}

}  // namespace
