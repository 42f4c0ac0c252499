/*
 * Checks how lists of JSON records become batch rows, one kind of batch at a time: the name,
 * label, status, tick and enabled state of a row, and where its prompt comes from. A test builds a
 * small array, passes it to build_batch_items() with a kind, and compares whole rows; prompts are
 * compared with what the prompt builders return for the same record. The records are passed in
 * shared ownership because a row may build its prompt long after the call, from a plain copy or
 * from the texts of an undo snapshot. The fixture offers one picture that exists and one path that
 * does not, since some rows depend on that difference.
 */
#include "batch/batch_items.h"

#include "data/generation_settings.h"
#include "generation/prompt_builder.h"
#include "support/qstring_print.h"
#include "support/test_utils.h"

#include <QDir>

#include <gtest/gtest.h>

#include <tuple>

namespace cq::test {
namespace {

// (name, field label, status, checked, enabled, color)
using Row = std::tuple<QString, QString, QString, bool, bool, QString>;

// Ids and prompts are left out of the tuple, so tests that care about them check them separately.
std::vector<Row> rows(const std::vector<BatchItem>& items)
{
    std::vector<Row> out;
    for (const BatchItem& i : items)
        out.emplace_back(i.name, i.field_label, i.status_text, i.checked, i.enabled, i.color_tag);
    return out;
}

class BatchItems : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The one real picture: a row that needs an earlier image is enabled when the record
        // points here.
        pic = save_picture(dir.file(QStringLiteral("p.jpg")), {8, 8});
        // A path and nothing more. No file is created, so a record can name a picture that is not
        // on disk.
        missing = QDir(dir.path()).filePath(QStringLiteral("gone.jpg"));
    }
    // Declared before program_dir, which is initialised from its path; members are built in this
    // order and destroyed in reverse.
    TempDir dir;
    ProgramDirOverride program_dir{dir.path()};
    QString pic;
    QString missing;
    const Json settings = Json::object();
};

TEST_F(BatchItems, ShotsGiveFirstFrameAndVideoEntries)
{
    // The records cover a number with spaces around it, a stored prompt, an existing picture, a
    // missing picture and an entry that is not an object. The last gives no row.
    auto shots = std::make_shared<const Json>(Json::array({
        Json{{"storyboard", " 1-1 "}, {"color_tag", "red"}, {"final_img_prompt", "已存"}},
        Json{{"storyboard", "1-2"}, {"img_file_path", ss(pic)}, {"img_prompt", "雨夜"}},
        Json{{"storyboard", ""}, {"img_file_path", ss(missing)}, {"ch_video_file_path", "v.mp4"}},
        "not a shot",
    }));
    const std::vector<BatchItem> frames = build_batch_items(BatchKind::FirstFrames, shots, settings);
    // Spaces are trimmed from the name, and an empty one becomes "分镜3" from index 2 plus one. The
    // third row counts as "已生成" although its picture is missing, so the status follows the stored
    // path. Finished frames stay enabled but unticked, so they can be made again on request.
    EXPECT_EQ(rows(frames), (std::vector<Row>{{u("1-1"), u("首帧图"), u("可生成"), true, true, u("red")},
                                              {u("1-2"), u("首帧图"), u("已生成"), false, true, u("")},
                                              {u("分镜3"), u("首帧图"), u("已生成"), false, true, u("")}}));
    // A stored prompt is taken as it is and the row gets no builder.
    EXPECT_EQ(frames[0].prompt, u("已存"));
    EXPECT_FALSE(frames[0].build_prompt);
    // Built only when asked for, by the rules over the copy.
    EXPECT_FALSE(frames[1].prompt);
    // ensure_prompt() fills in the row's own prompt, so it is called on a copy of the const
    // element.
    BatchItem second = frames[1];
    EXPECT_EQ(second.ensure_prompt(), build_final_img_prompt((*shots)[1], settings));
    EXPECT_EQ(frames[2].id.index, 2);

    const std::vector<BatchItem> videos = build_batch_items(BatchKind::Videos, shots, settings);
    // A video needs its first frame: 1-1 has none and is disabled, and 1-2 has a real one and is
    // ticked. The third has a video path, so it reads "已生成", but its frame is not on disk and it
    // cannot be ticked.
    EXPECT_EQ(rows(videos), (std::vector<Row>{{u("1-1"), u("视频"), u("缺少首帧图"), false, false, u("red")},
                                              {u("1-2"), u("视频"), u("可生成"), true, true, u("")},
                                              {u("分镜3"), u("视频"), u("已生成"), false, false, u("")}}));
    EXPECT_FALSE(videos[1].has_prompt());
}

// Held as the undo snapshot's texts, the records give the entries and
// prompts a copy gives, stay as they stood when the live list changes, and
// a run's list holds only the records it was given.
TEST_F(BatchItems, RecordsHeldAsTheSnapshotsTexts)
{
    // Chinese text and a fraction are included because both have to come back equal after being
    // held as text.
    Json document = {{"shots", Json::array({
                                   Json{{"storyboard", "1-1"}, {"img_prompt", "雨夜，便利店"}, {"n", 1.5}},
                                   Json{{"storyboard", "1-2"}, {"final_img_prompt", "已存"}},
                                   Json{{"storyboard", "1-3"}, {"img_file_path", ss(pic)}, {"img_prompt", "天台"}},
                               })}};
    // Taken before the edits below, as the reference for how the records stood.
    const Json copy = document["shots"];
    const Snapshot snapshot = Snapshot::take(&document, "shots", nullptr, "storyboard");
    const auto held = std::make_shared<const BatchRecords>(snapshot);
    ASSERT_EQ(held->size(), 3u);
    // This overload takes the live list as well as the held records; its rows have to match those
    // built from a plain copy.
    const std::vector<BatchItem> from_snapshot =
        build_batch_items(BatchKind::FirstFrames, document["shots"], held, settings);
    const std::vector<BatchItem> from_copy =
        build_batch_items(BatchKind::FirstFrames, std::make_shared<const Json>(copy), settings);
    EXPECT_EQ(rows(from_snapshot), rows(from_copy));

    // Changed after the batch was asked for: the entries keep the record as it stood.
    document["shots"][0]["img_prompt"] = "清晨，码头";
    // Record 0 is edited and record 2 removed, so an entry reading the live list would give a
    // wrong prompt or miss a record.
    document["shots"].erase(2);
    BatchItem first = from_snapshot[0];
    EXPECT_EQ(first.ensure_prompt(), build_final_img_prompt(copy[0], settings));
    EXPECT_EQ(held->at(0), copy[0]);
    // An index past the end gives null instead of failing; the list holds 0 to 2.
    EXPECT_TRUE(held->at(3).is_null());

    // The order of the request does not matter. Records keep their own positions and the one not
    // asked for becomes null, so the size stays 3 and an id's index still finds its record.
    const std::shared_ptr<const Json> run = held->list_for({2, 0});
    ASSERT_EQ(run->size(), 3u);
    EXPECT_EQ((*run)[0], copy[0]);
    EXPECT_TRUE((*run)[1].is_null());
    EXPECT_EQ((*run)[2], copy[2]);
    // A copy gives itself whole.
    const auto copied = std::make_shared<const Json>(copy);
    // Compares the shared pointers, not the contents: the very same list is returned, including
    // records that were not asked for.
    EXPECT_EQ(BatchRecords(copied).list_for({0}), copied);
}

TEST_F(BatchItems, ScenesAndCameraSetUps)
{
    // The first scene has a real whole view and two set-ups, one of them finished; the second has
    // a blank name and no whole view.
    auto scenes = std::make_shared<const Json>(Json::array({
        Json{{"scene_name", "客栈"},
             {"whole_view_img_file_path", ss(pic)},
             {"camera_setups", Json::array({Json{{"shot_id", "A1"}, {"final_camera_prompt", "存的"}},
                                            Json{{"shot_id", ""}, {"img_file_path", "x.jpg"}}})}},
        Json{{"scene_name", " "}, {"camera_setups", Json::array({Json{{"shot_id", "B1"}}})}},
    }));
    const std::vector<BatchItem> whole = build_batch_items(BatchKind::SceneWholeViews, scenes, settings);
    // A name of spaces counts as empty and becomes "场景2". A finished whole view stays enabled,
    // unlike a finished camera image below.
    EXPECT_EQ(rows(whole), (std::vector<Row>{{u("客栈"), u("全景图"), u("已生成"), false, true, u("")},
                                             {u("场景2"), u("全景图"), u("可生成"), true, true, u("")}}));

    const std::vector<BatchItem> cameras = build_batch_items(BatchKind::CameraImages, scenes, settings);
    // Names join scene and set-up, with "机位2" standing in for the empty shot id. A set-up without
    // its scene's whole view is disabled, and so is one that already has an image.
    EXPECT_EQ(rows(cameras),
              (std::vector<Row>{{u("客栈 - A1"), u("机位图"), u("可生成"), true, true, u("")},
                                {u("客栈 - 机位2"), u("机位图"), u("已生成"), false, false, u("")},
                                {u("场景2 - B1"), u("机位图"), u("缺少场景全景图"), false, false, u("")}}));
    // Scene index first, then the position of the set-up within that scene.
    EXPECT_EQ(cameras[1].id.key(), u("0,1"));
    EXPECT_EQ(cameras[0].prompt, u("存的"));
    // The prompt can be built for this row even though it is disabled, and it needs both the scene
    // and the set-up.
    BatchItem third = cameras[2];
    EXPECT_EQ(third.ensure_prompt(),
              build_camera_image_prompt((*scenes)[1], (*scenes)[1]["camera_setups"][0], settings));
    EXPECT_TRUE(has_camera_setups(*scenes));
    EXPECT_FALSE(has_camera_setups(Json::array({Json{{"scene_name", "空"}}})));
}

TEST_F(BatchItems, CharacterAndPropSheetsComeInPairs)
{
    auto characters = std::make_shared<const Json>(Json::array({
        Json{{"name", "张三"}, {"costume_image_file_path", ss(pic)}, {"color_tag", " blue "}},
        Json{{"name", ""}, {"costume_image_file_path", ss(missing)}},
    }));
    const std::vector<BatchItem> c = build_batch_items(BatchKind::CharacterImages, characters, settings);
    // One record gives two rows, and the second depends on the first. For "人物2" the costume path
    // is set but the file is absent: its own row says "已生成", while the multi-angle row says
    // "缺少定妆图". The tag " blue " is trimmed and goes to both rows.
    EXPECT_EQ(rows(c), (std::vector<Row>{{u("张三"), u("定妆图"), u("已生成"), false, true, u("blue")},
                                         {u("张三"), u("多视角参考图"), u("可生成"), true, true, u("blue")},
                                         {u("人物2"), u("定妆图"), u("已生成"), false, true, u("")},
                                         {u("人物2"), u("多视角参考图"), u("缺少定妆图"), false, false, u("")}}));
    EXPECT_EQ(c[1].id.key(), u("0,img_file_path"));
    // Both rows share index 0, so the field in the id is what decides where the prompt is stored.
    EXPECT_EQ(prompt_field(BatchKind::CharacterImages, c[0].id), u("costume_final_prompt"));
    EXPECT_EQ(prompt_field(BatchKind::CharacterImages, c[1].id), u("multi_angle_final_prompt"));

    auto props = std::make_shared<const Json>(
        Json::array({Json{{"prop_name", "剑"}, {"img_file_path", ss(pic)}, {"three_view_final_prompt", "三视"}}}));
    const std::vector<BatchItem> p = build_batch_items(BatchKind::PropImages, props, settings);
    // The three-view row is ticked because the reference picture it depends on exists.
    EXPECT_EQ(rows(p), (std::vector<Row>{{u("剑"), u("参考图"), u("已生成"), false, true, u("")},
                                         {u("剑"), u("三视图"), u("可生成"), true, true, u("")}}));
    EXPECT_EQ(p[1].prompt, u("三视"));
    EXPECT_EQ(prompt_field(BatchKind::PropImages, p[0].id), u("final_prompt"));
}

// "刷新" rebuilds from the live record when the caller still finds it.
TEST_F(BatchItems, RefreshUsesTheLiveRecordWhenThere)
{
    auto props = std::make_shared<const Json>(Json::array({Json{{"prop_name", "剑"}, {"description", "旧"}}}));
    // Captured by reference in the callback below, so assigning it later changes what the next
    // refresh finds.
    std::optional<Json> live;
    std::vector<BatchItem> items =
        build_batch_items(BatchKind::PropImages, props, settings, [&](const BatchItemId&) { return live; });
    // The callback gives nothing yet, so the prompt is rebuilt from the record the rows were made
    // from.
    EXPECT_EQ(items[0].refresh_prompt(), build_prop_image_prompt((*props)[0]));
    live = Json{{"prop_name", "剑"}, {"description", "新的描述"}};
    EXPECT_EQ(items[0].refresh_prompt(), build_prop_image_prompt(*live));
}

TEST(BatchItemIdKeys, KeysAndOrder)
{
    BatchItemId shot;
    shot.index = 3;
    BatchItemId camera;
    camera.index = 3;
    camera.sub = 1;
    BatchItemId sheet;
    sheet.index = 3;
    sheet.field = u("img_file_path");
    // The key holds the index alone, or the index and whichever of sub and field is set, joined by
    // a comma.
    EXPECT_EQ(shot.key(), u("3"));
    EXPECT_EQ(camera.key(), u("3,1"));
    EXPECT_EQ(sheet.key(), u("3,img_file_path"));
    // With equal indices, the id without a sub sorts before the one with sub 1.
    EXPECT_TRUE(shot < camera);
    EXPECT_FALSE(camera == sheet);
    ASSERT_NE(color_tag_entry(u("yellow")), nullptr);
    EXPECT_STREQ(color_tag_entry(u("yellow"))->hex, "#FFC107");
    // An unknown colour name gives null, so callers check the pointer before reading the entry.
    EXPECT_EQ(color_tag_entry(u("purple")), nullptr);
}

}  // namespace
}  // namespace cq::test
