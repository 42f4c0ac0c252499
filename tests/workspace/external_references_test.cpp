// Relinking a storyboard's references to the resources (one walk over the
// shots, scene pass, then characters, then props), the records an outside
// reference becomes, unique names and the report text.
#include "workspace/external_references.h"
#include "support/test_utils.h"

#include <gtest/gtest.h>

using cq::Json;

namespace {

using cq::test::u;

// A small project whose references need every kind of fix.
struct Project {
    // The shots are order-dependent, since a later one relies on what an earlier one added to the
    // resources. The third gives its scene an image that the fourth then receives, and the sixth
    // creates the scene that the seventh names. The eighth is already right, and the plain string
    // in its role list and the "junk" element must be stepped over.
    Json shots = Json::parse(R"([
        {"storyboard": "1-01", "scene_name": "客厅",
         "img_role_list": [{"role_name": "张三", "img_path": "/old.jpg"}],
         "img_prop_list": [{"name": "木剑", "img_path": ""}]},
        {"storyboard": "1-02", "scene_name": "客厅", "scene_image_path": "/p/S1-A.jpg",
         "video_role_list": [{"name": "李四", "img_path": "/out/李四a.png"}]},
        {"storyboard": "1-03", "scene_name": "仓库", "scene_image_path": "/out/仓库.jpg",
         "img_role_list": [{"role_name": "李四", "img_path": "/out/李四b.png"}]},
        {"storyboard": "1-04", "scene_name": "仓库", "role_list": [{"img_path": "/p/张三.jpg"}]},
        {"storyboard": "1-05", "scene_image_path": "/p/S1-A.jpg", "img_role_list": [{"img_path": "/out/路人.png"}]},
        {"storyboard": "1-06", "scene_image_path": "/out/码头.png", "img_role_list": [{"img_path": "/out2/路人.png"}]},
        {"storyboard": "1-07", "scene_name": "码头", "scene_image_path": "/out/码头2.png",
         "img_role_list": [{"role_name": "王五"}]},
        {"storyboard": "1-08", "scene_name": "客厅", "scene_image_path": "/p/S1-A.jpg",
         "img_role_list": [{"role_name": "张三", "img_path": "/p/张三.jpg"}, "张三"]},
        "junk"
    ])");
    // The first scene has a whole view and two set-ups, so the tests can see which image is
    // preferred. The padded " 1-02 " must match the shot id after trimming. The second scene has
    // no image at all and can take one from a shot.
    Json scenes = Json::parse(R"({"scenes": [
        {"scene_name": "客厅", "whole_view_img_file_path": "/p/客厅.jpg", "camera_setups": [
            {"shot_id": "S1-A", "img_file_path": "/p/S1-A.jpg", "applicable_to": ["1-03"]},
            {"shot_id": "S1-B", "img_file_path": "/p/S1-B.jpg", "applicable_to": [" 1-02 "]}]},
        {"scene_name": "仓库", "camera_setups": []}
    ]})");
    // The second character has no image, so the first shot that shows one supplies it.
    Json characters = Json::parse(R"({"characters": [
        {"name": "张三", "img_file_path": "/p/张三.jpg"},
        {"name": "李四"}
    ]})");
    Json props = Json::parse(R"({"props": [{"prop_name": "木剑", "img_file_path": "/p/木剑.png"}]})");

    // Builds the indexes from the project's present state, so a call after a walk includes the
    // records that walk added. The method is const, where operator[] cannot add a key: each of the
    // three lists must exist.
    cq::ResourceIndexes indexes() const
    {
        cq::ResourceIndexes idx;
        // Fixed path rules keep the result the same on every platform.
        idx.rule = {cq::PathStyle::Posix, cq::FileNameCase::Sensitive};
        cq::build_resource_indexes(idx, &characters["characters"], &props["props"], &scenes["scenes"]);
        return idx;
    }
};

TEST(Reassociation, FixesEveryKindOfReferenceInOneWalk)
{
    Project p;
    // The walk writes new records into the indexes, so they cannot be const.
    auto idx = p.indexes();
    const auto out = cq::reassociate_references(p.shots, &p.scenes, &p.characters, &p.props, idx);

    // The order is part of the result: the scene pass reports first, then characters, then props,
    // each in shot order. Shot numbers in the text start at 1.
    EXPECT_EQ(out.lines, QStringList({
                             u("分镜 1: 场景 '客厅' 的图片更新为资源已生成图片"),
                             u("分镜 2: 场景 '客厅' 的图片更新为资源已生成图片"),
                             u("分镜 3: 将外部图片设置为场景 '仓库' 的全景图"),
                             u("分镜 4: 场景 '仓库' 的图片更新为资源已生成图片"),
                             u("分镜 5: 根据图片路径补全场景名称为 '客厅'"),
                             u("分镜 6: 新建场景 '码头' 并关联外部图片"),
                             u("分镜 7: 场景 '码头' 的图片更新为资源已生成图片"),
                             u("分镜 1: 人物 '张三' 的图片更新为资源已生成图片"),
                             u("分镜 2: 为人物 '李四' 补齐图片"),
                             u("分镜 3: 人物 '李四' 的图片更新为资源已生成图片"),
                             u("分镜 4: 根据图片补全人物名称为 '张三'"),
                             u("分镜 5: 新建人物 '路人' 并关联图片"),
                             u("分镜 6: 新建人物 '路人_1' 并关联图片"),
                             u("分镜 7: 新建人物 '王五' 并关联图片"),
                             u("分镜 1: 物品 '木剑' 的图片更新为资源已生成图片"),
                         }));
    // These are positions from 0. The eighth shot and the "junk" element are missing because
    // nothing in them changed.
    EXPECT_EQ(out.changed_shots, (std::set<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(out.scenes_changed);
    EXPECT_TRUE(out.characters_changed);
    // The prop already had its image, so the shot was corrected and the prop document stayed as it
    // was.
    EXPECT_FALSE(out.props_changed);

    const Json& shots = p.shots;
    // The first set-up is listed for 1-03, not for this shot, yet its image is used ahead of the
    // scene's whole view.
    EXPECT_EQ(shots[0]["scene_image_path"], "/p/S1-A.jpg");    // the first set-up with an image
    EXPECT_EQ(shots[1]["scene_image_path"], "/p/S1-B.jpg");    // the set-up that serves 1-02 wins
    EXPECT_EQ(shots[2]["scene_image_path"], "/out/仓库.jpg");  // the scene took it; the shot kept it
    EXPECT_EQ(shots[3]["scene_image_path"], "/out/仓库.jpg");  // the whole view the earlier shot gave
    // The shot had no scene name; its image path belongs to a set-up of this scene, which gives
    // the name.
    EXPECT_EQ(shots[4]["scene_name"], "客厅");
    EXPECT_EQ(shots[5]["scene_name"], "码头");
    // The scene was created from the sixth shot's image, so the seventh shot's different image
    // gives way to it.
    EXPECT_EQ(shots[6]["scene_image_path"], "/out/码头.png");
    EXPECT_EQ(shots[0]["img_role_list"][0]["img_path"], "/p/张三.jpg");
    // Here the character took the image from the shot. The entry itself needed no change and keeps
    // its older key.
    EXPECT_EQ(shots[1]["video_role_list"][0], Json::parse(R"({"name": "李四", "img_path": "/out/李四a.png"})"));
    // The character already had the image from the shot before, so this shot's other image is
    // replaced by it.
    EXPECT_EQ(shots[2]["img_role_list"][0]["img_path"], "/out/李四a.png");
    EXPECT_EQ(shots[3]["role_list"][0], Json::parse(R"({"img_path": "/p/张三.jpg", "role_name": "张三"})"));
    // Two files with the same base name in different folders stand for two characters, so the
    // second gets a numbered name.
    EXPECT_EQ(shots[5]["img_role_list"][0], Json::parse(R"({"img_path": "/out2/路人.png", "role_name": "路人_1"})"));
    // An older `name` key becomes the kind's key, keeping its value.
    EXPECT_EQ(shots[0]["img_prop_list"][0], Json::parse(R"({"img_path": "/p/木剑.png", "prop_name": "木剑"})"));

    EXPECT_EQ(p.scenes["scenes"][1]["whole_view_img_file_path"], "/out/仓库.jpg");
    // A new scene goes to the end of the list with its remaining fields present but empty.
    EXPECT_EQ(p.scenes["scenes"][2], Json::parse(R"({"scene_name": "码头", "whole_view_img_file_path": "/out/码头.png",
        "era": "", "design_style": "", "color_palette": "", "whole_view_prompt": "", "camera_setups": []})"));
    const Json& chars = p.characters["characters"];
    // Two characters at the start and three new ones; the size is checked first because the lines
    // below index up to 4.
    ASSERT_EQ(chars.size(), 5u);
    EXPECT_EQ(chars[1]["img_file_path"], "/out/李四a.png");
    // A name without an image still becomes a record, with an empty path.
    EXPECT_EQ(chars[4], Json::parse(R"({"name": "王五", "img_file_path": "", "image_prompt": "", "background": "",
        "personality": "", "voice_characteristics": "", "costume_image_file_path": ""})"));
    EXPECT_EQ(chars[2]["name"], "路人");
    EXPECT_EQ(chars[3]["name"], "路人_1");
    // New records entered the indexes at once.
    EXPECT_EQ(idx.character_name_to_index.value(u("王五")), 4);
    // The new scene can be found by its image path too, so a later shot with only that path could
    // be named from it.
    EXPECT_EQ(idx.scene_path_to_name.value(u("/out/码头.png")), u("码头"));

    // A second walk finds nothing left to do.
    auto again = p.indexes();
    // The indexes are built again from the changed documents, so this also shows that the written
    // records lead to the same answers.
    EXPECT_TRUE(cq::reassociate_references(p.shots, &p.scenes, &p.characters, &p.props, again).lines.isEmpty());
}

TEST(Reassociation, OnlyTheKindsGivenTakePart)
{
    Project p;
    auto idx = p.indexes();
    // The indexes still know the scenes and characters. The null documents alone keep those kinds
    // out of the walk.
    const auto out = cq::reassociate_references(p.shots, nullptr, nullptr, &p.props, idx);
    EXPECT_EQ(out.lines, QStringList({u("分镜 1: 物品 '木剑' 的图片更新为资源已生成图片")}));
    // The outdated path stays, although the character index holds a better one.
    EXPECT_EQ(p.shots[0]["img_role_list"][0]["img_path"], "/old.jpg");
    EXPECT_FALSE(p.shots[0].contains("scene_image_path"));
}

TEST(Reassociation, DocumentsWithoutTheirListGetOneOnlyWhenARecordIsAdded)
{
    // The shot names a prop that no document has, and it names no scene.
    Json shots = Json::parse(R"([{"storyboard": "1", "img_prop_list": [{"prop_name": "灯笼"}]}])");
    Json scenes = Json::object();
    Json props = Json::object();
    cq::ResourceIndexes idx;
    // Null lists are accepted and leave the indexes without records.
    cq::build_resource_indexes(idx, nullptr, nullptr, nullptr);
    const auto out = cq::reassociate_references(shots, &scenes, nullptr, &props, idx);
    EXPECT_EQ(out.lines, QStringList({u("分镜 1: 新建物品 '灯笼' 并关联图片")}));
    EXPECT_EQ(props, Json::parse(R"({"props": [{"prop_name": "灯笼", "img_file_path": "", "description": ""}]})"));
    // An empty object must stay empty: adding a "scenes" list here would alter a document that had
    // nothing to gain.
    EXPECT_EQ(scenes, Json::object());
}

TEST(ExternalReferences, NamesAndUniqueNames)
{
    // A name given on the reference wins over the file name.
    EXPECT_EQ(cq::external_resource_name(u("张三"), u("/p/x.png"), cq::PathStyle::Posix), u("张三"));
    // A zero-width space at the front of the file name is dropped; left in, it would make two
    // names that look the same count as different.
    EXPECT_EQ(cq::external_resource_name(QString(), u("/p/\u200b李四.png"), cq::PathStyle::Posix), u("李四"));
    EXPECT_EQ(cq::external_resource_name(QString(), u("C:\\p\\李四.png"), cq::PathStyle::Windows), u("李四"));
    // With neither a name nor a path there is nothing to derive, and the result is empty.
    EXPECT_EQ(cq::external_resource_name(QString(), QString(), cq::PathStyle::Posix), QString());

    // The numbers 1 and 3 are taken, so the first gap, 2, is used and not the number after the
    // highest.
    const QHash<QString, int> names = {{u("路人"), 0}, {u("路人_1"), 1}, {u("路人_3"), 2}};
    EXPECT_EQ(cq::_unique_name(u("路人"), names), u("路人_2"));
    EXPECT_EQ(cq::_unique_name(u("甲"), names), u("甲"));
    // Names are plain text, also where they look like placeholders.
    const QHash<QString, int> marked = {{u("道具%1"), 0}, {u("折扣%2"), 1}};
    // Building the name with chained QString::arg calls would replace the %1 inside the name
    // itself.
    EXPECT_EQ(cq::_unique_name(u("道具%1"), marked), u("道具%1_1"));
    EXPECT_EQ(cq::_unique_name(u("折扣%2"), marked), u("折扣%2_1"));
}

TEST(ExternalReferences, ReportShowsThirtyLinesAndTheTotal)
{
    // One line more than the report shows, so the closing line has to appear.
    QStringList lines;
    for (int i = 1; i <= 31; ++i)
        lines.append(QStringLiteral("分镜 %1: x").arg(i));
    const QStringList shown = cq::reassociation_report_text(lines).split(QLatin1Char('\n'));
    // Thirty lines of content and one with the total, which counts all 31 and not just the hidden
    // one.
    ASSERT_EQ(shown.size(), 31);
    EXPECT_EQ(shown[29], u("分镜 30: x"));
    EXPECT_EQ(shown[30], u("...等共 31 处调整"));
    // Exactly thirty lines fit, so no closing line is added.
    EXPECT_EQ(cq::reassociation_report_text(lines.mid(0, 30)).split(QLatin1Char('\n')).size(), 30);
}

TEST(ExternalReferences, MissingSceneReportListsThirtyIdsThenSaysThereAreMore)
{
    QStringList ids;
    for (int i = 1; i <= 31; ++i)
        ids.append(QStringLiteral("1-%1").arg(i));
    // No ids give an empty text, which a caller can test to show nothing.
    EXPECT_EQ(cq::missing_scene_report_text({}), QString());
    EXPECT_EQ(cq::missing_scene_report_text(ids.mid(0, 2)), u("2 个分镜引用的场景已不存在: 1-1、1-2"));
    // The count at the start is the full 31, while the list stops at 1-30 and a closing word
    // stands for the rest.
    const QString all = cq::missing_scene_report_text(ids);
    EXPECT_TRUE(all.startsWith(u("31 个分镜引用的场景已不存在: 1-1、"))) << all.toStdString();
    EXPECT_TRUE(all.endsWith(u("1-30 等"))) << all.toStdString();
}

}  // namespace
