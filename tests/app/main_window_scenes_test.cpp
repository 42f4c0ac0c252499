// The scene page: the tree's current row binds the scene detail panel, row
// texts follow edits, and scenes and camera set-ups are added (ids by
// position in their scene, never renumbered) and deleted after a question.
#include "data/data_records.h"
#include "document_window_fixture.h"
#include "views/scene_tree_widget.h"
#include "workspace/scene_ops.h"

#include <QPushButton>
#include <QStatusBar>
#include <QTreeWidget>

namespace {

using cq::Json;
using cq::test::DocumentWindowTest;
using cq::test::u;

// Exercises the scene helpers on bare Json, with no window or workspace, so a failure here points
// at the record logic and not at the page.
TEST(SceneOps, SetUpLabelsAndNewRecords)
{
    // Label parts join as id, position, direction with underscores, and empty or missing parts are
    // dropped only from the end. A direction alone therefore keeps both separators: "" + "_" + ""
    // + "_" + "朝北" gives "__朝北", while an id with two empty parts stays "S1-A".
    const struct {
        const char* setup;
        const char* label;
    } cases[] = {
        {R"({"shot_id": "S1-A", "camera_position": "", "camera_direction": ""})", "S1-A"},
        {R"({"shot_id": "S1-A", "camera_position": "门口"})", "S1-A_门口"},
        {R"({"shot_id": "S1-A", "camera_position": "门口", "camera_direction": "朝北"})", "S1-A_门口_朝北"},
        {R"({"camera_direction": "朝北"})", "__朝北"},
        {R"({})", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cq::camera_setup_label(Json::parse(c.setup)), u(c.label)) << c.setup;

    Json document = Json::object();
    // The return value is the index of the new scene. An object without a "scenes" key is
    // accepted, and the list is created in it.
    EXPECT_EQ(cq::append_scene(document), 0);
    EXPECT_EQ(cq::append_scene(document), 1);
    // The default name counts from one, so the scene at index 1 is called 场景2.
    EXPECT_EQ(document["scenes"][1]["scene_name"], "场景2");
    Json& second = document["scenes"][1];
    // With the key gone, the first append below has to create the set-up list as well as the
    // set-up.
    second.erase("camera_setups");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(cq::append_camera_setup(second, 1), i);
    // The scene index gives the number and the set-up index the letter: scene 1 becomes S2, and
    // set-up 2 becomes C.
    EXPECT_EQ(second["camera_setups"][2]["shot_id"], "S2-C");

    // A "scenes" value that is not a list is refused with -1 and left as it was, so odd data from
    // a file is not overwritten.
    Json odd = Json{{"scenes", "x"}};
    EXPECT_EQ(cq::append_scene(odd), -1);
    EXPECT_EQ(odd["scenes"], "x");
}

class ScenePageTest : public DocumentWindowTest {
protected:
    // Loads the given document through a real file, so tests can read back what the page writes.
    // The log is cleared last, which means prompt_lines() in a test holds only what the test
    // itself caused.
    std::unique_ptr<cq::MainWindow> window_with(const Json& scenes)
    {
        auto w = make_window();
        w->load_scene_file(write_json(QStringLiteral("场景.json"), scenes));
        log().clear();
        return w;
    }
    static QTreeWidget* tree(cq::MainWindow& w) { return w.scene_page().tree()->tree; }
    // Reads the ids from the workspace and not from the tree, so it checks the data apart from the
    // display. A set-up without an id shows up as "?". The scene index must exist.
    static std::vector<std::string> setup_ids(const cq::MainWindow& w, int scene)
    {
        std::vector<std::string> ids;
        for (const Json& setup :
             (*w.workspace().data(cq::KIND_SCENE))["scenes"][static_cast<size_t>(scene)]["camera_setups"])
            ids.push_back(setup.value("shot_id", "?"));
        return ids;
    }
    // The two scenes cover both label forms, "S1-A_门口" with a position and "S2-A" with the id
    // alone. The extra "era" key is there to show that saving keeps top-level keys the page does
    // not edit.
    static Json two_scenes()
    {
        return Json::parse(R"({"scenes": [
            {"scene_name": "客厅", "camera_setups": [{"shot_id": "S1-A", "camera_position": "门口"}]},
            {"scene_name": "码头", "camera_setups": [{"shot_id": "S2-A"}, {"shot_id": "S2-B"}]}
        ], "era": "民国"})");
    }
};

// The scene, character and prop pages are built when first needed, and
// then show the workspace as it is: the scenes loaded and added before, the
// characters loaded before.
TEST_F(ScenePageTest, PagesAreBuiltWhenFirstNeededWithTheWorkspaceAsItIsThen)
{
    auto w = make_window();
    w->workspace().load_document(cq::KIND_SCENE, write_json(QStringLiteral("场景.json"), two_scenes()));
    w->workspace().load_document(cq::KIND_CHARACTER,
                                 write_json(QStringLiteral("角色.json"), Json::array({Json{{"name", "甲"}}})));
    (*w->workspace().data(cq::KIND_SCENE))["scenes"].push_back(cq::new_scene(2));
    // The scene was pushed straight into the document, so the insertion has to be announced by
    // hand: one record, starting at index 2.
    w->workspace().notify_records_inserted(cq::KIND_SCENE, 2, 1);
    EXPECT_FALSE(w->scene_page().is_built());
    EXPECT_FALSE(w->resource_page(cq::KIND_CHARACTER).is_built());
    // Asking an unbuilt page for its row answers -1 and does not build it.
    EXPECT_EQ(w->resource_page(cq::KIND_CHARACTER).current_row(), -1);

    w->switch_view(cq::KIND_SCENE);
    EXPECT_TRUE(w->scene_page().is_built());
    EXPECT_EQ(tree(*w)->topLevelItemCount(), 3);
    EXPECT_FALSE(w->resource_page(cq::KIND_CHARACTER).is_built());
    w->switch_view(cq::KIND_CHARACTER);
    EXPECT_TRUE(w->resource_page(cq::KIND_CHARACTER).is_built());
    EXPECT_EQ(w->resource_page(cq::KIND_CHARACTER).editor()->list_widget->count(), 1);
    // Building the pages only reads the records: the two loaded scenes and the one added are still
    // three, with nothing inserted twice.
    EXPECT_EQ(w->workspace().record_count(cq::KIND_SCENE), 3);
}

TEST_F(ScenePageTest, TheCurrentRowBindsTheDetailPanel)
{
    auto w = window_with(two_scenes());
    // The tree selects its first scene when it is given the document.
    EXPECT_EQ(w->scene_page().panel()->current_scene_index, 0);
    EXPECT_EQ(w->scene_page().panel()->current_camera_index, -1);
    // The panel refers to the workspace's own document, not a copy, so edits on either side are
    // seen by the other.
    EXPECT_EQ(w->scene_page().panel()->scene_document(), w->workspace().data(cq::KIND_SCENE));

    // Only the tree's current item is set here; the panel has to follow through the tree's own
    // selection handling.
    tree(*w)->setCurrentItem(tree(*w)->topLevelItem(1)->child(1));
    EXPECT_EQ(w->scene_page().panel()->current_scene_index, 1);
    EXPECT_EQ(w->scene_page().panel()->current_camera_index, 1);

    // Rows that name nothing in the document are ignored.
    w->scene_page().on_scene_tree_selected({QStringLiteral("camera"), 1, 5});
    w->scene_page().on_scene_tree_selected({QStringLiteral("scene"), 9, -1});
    EXPECT_EQ(w->scene_page().panel()->current_camera_index, 1);
    w->scene_page().on_scene_tree_selected({QStringLiteral("scene"), 0, -1});
    EXPECT_EQ(w->scene_page().panel()->current_scene_index, 0);
    EXPECT_EQ(w->scene_page().panel()->current_camera_index, -1);
}

// The keys move the row the panel shows, and the tree's 删除 asks about
// that row.
TEST_F(ScenePageTest, TheKeysMoveTheRowThePanelShowsAndActsOn)
{
    auto w = window_with(two_scenes());
    w->switch_view(cq::KIND_SCENE);
    QTreeWidget* rows = tree(*w);
    auto* widget = dynamic_cast<cq::SceneTreeWidget*>(w->scene_page().tree());
    ASSERT_NE(widget, nullptr);
    // The cases run in sequence, each starting from the row the last one left. The visible rows
    // are 客厅, S1-A, 码头, S2-A, S2-B: Down goes to S1-A, End to S2-B, Up twice passes S2-A to reach
    // 码头, and Home returns to 客厅. Reordering the cases changes the expected rows.
    const struct {
        const char* what;
        std::vector<Qt::Key> keys;
        int scene;
        int camera;
        const char* asked;
    } cases[] = {
        {"Down", {Qt::Key_Down}, 0, 0, "确定要删除该镜头吗？\n\n镜头: S1-A_门口"},
        {"End", {Qt::Key_End}, 1, 1, "确定要删除该镜头吗？\n\n镜头: S2-B"},
        {"Up twice", {Qt::Key_Up, Qt::Key_Up}, 1, -1, "确定要删除该场景吗？\n\n场景名称: 码头\n包含镜头数: 2"},
        {"Home", {Qt::Key_Home}, 0, -1, "确定要删除该场景吗？\n\n场景名称: 客厅\n包含镜头数: 1"},
    };
    for (const auto& c : cases) {
        for (Qt::Key key : c.keys)
            QTest::keyClick(rows, key);
        EXPECT_EQ(w->scene_page().panel()->current_scene_index, c.scene) << c.what;
        EXPECT_EQ(w->scene_page().panel()->current_camera_index, c.camera) << c.what;
        log().clear();  // the fake answers No
        // Since the question is answered No, no row is lost and the next case still finds all
        // five.
        widget->bottom_btns.value(QStringLiteral("delete"))->click();
        EXPECT_EQ(prompt_lines(), QStringList{QStringLiteral("prompt.ask 确认删除 | ") + u(c.asked)}) << c.what;
    }
}

TEST_F(ScenePageTest, RowTextsFollowEdits)
{
    auto w = window_with(two_scenes());
    cq::Workspace& ws = w->workspace();
    (*ws.data(cq::KIND_SCENE))["scenes"][1]["scene_name"] = u("码头（夜）").toStdString();
    // The name was changed directly in the document; the commit for row 1 is what makes the tree
    // rewrite its text.
    ws.commit(cq::KIND_SCENE, 1, 1);
    EXPECT_EQ(tree(*w)->topLevelItem(1)->text(0), u("码头（夜）"));

    // This reference is used across several commits, so the test relies on a commit leaving the
    // document object in place.
    Json& setup = (*ws.data(cq::KIND_SCENE))["scenes"][0]["camera_setups"][0];
    EXPECT_EQ(tree(*w)->topLevelItem(0)->child(0)->text(0), u("S1-A_门口"));
    setup["camera_direction"] = "朝北";
    ws.commit(cq::KIND_SCENE, 0, 0);
    EXPECT_EQ(tree(*w)->topLevelItem(0)->child(0)->text(0), u("S1-A_门口_朝北"));
    setup["camera_position"] = "";
    setup["camera_direction"] = "";
    // With position and direction set to empty strings and not removed, the label must still
    // shrink to the bare id without trailing underscores.
    ws.commit(cq::KIND_SCENE, 0, 0);
    EXPECT_EQ(tree(*w)->topLevelItem(0)->child(0)->text(0), u("S1-A"));
    ws.commit(cq::KIND_SCENE, 7, 7);  // no such row: nothing
}

TEST_F(ScenePageTest, ANewSetUpTakesTheLetterOfItsPosition)
{
    auto w = window_with(two_scenes());
    // The count before the change is kept so that the check below asks for exactly one new history
    // entry, whatever loading has already recorded.
    const int snapshots = w->workspace().history(cq::KIND_SCENE).size();
    w->scene_page().add_camera(1);
    EXPECT_EQ(setup_ids(*w, 1), (std::vector<std::string>{"S2-A", "S2-B", "S2-C"}));
    // Both arguments count from zero: scene 1 and position 2 produce the record with id S2-C.
    EXPECT_EQ((*w->workspace().data(cq::KIND_SCENE))["scenes"][1]["camera_setups"][2], cq::new_camera_setup(1, 2));
    EXPECT_EQ(w->statusBar()->currentMessage(), u("已新增镜头 S2-C"));
    EXPECT_EQ(tree(*w)->currentItem(), tree(*w)->topLevelItem(1)->child(2));
    EXPECT_EQ(w->scene_page().panel()->current_camera_index, 2);
    EXPECT_EQ(w->workspace().history(cq::KIND_SCENE).size(), snapshots + 1);
    // The file is read back with no save call in between, because adding a set-up writes the
    // document at once.
    const Json written = read_json(w->workspace().path(cq::KIND_SCENE));
    EXPECT_EQ(written["scenes"], (*w->workspace().data(cq::KIND_SCENE))["scenes"]);
    EXPECT_EQ(written["era"], "民国");  // the other top-level keys stay

    w->scene_page().add_camera(5);
    // The log has not been cleared since the window was made, so this single line also shows that
    // the successful add above asked and warned about nothing.
    EXPECT_EQ(prompt_lines(), QStringList({u("prompt.warning 警告 | 目标场景不存在")}));
}

TEST_F(ScenePageTest, DeletingASetUpAsksFirstAndRenumbersNothing)
{
    Json scenes = two_scenes();
    // A third set-up is needed so that S2-B can be removed from the middle, leaving a gap in the
    // letters.
    scenes["scenes"][1]["camera_setups"].push_back(Json{{"shot_id", "S2-C"}});
    auto w = window_with(scenes);

    prompts().answers = {false};
    w->scene_page().delete_camera(1, 1);
    EXPECT_EQ(prompt_lines(), QStringList({u("prompt.ask 确认删除 | 确定要删除该镜头吗？\n\n镜头: S2-B")}));
    // After a No all three set-ups remain.
    EXPECT_EQ(setup_ids(*w, 1).size(), 3u);

    prompts().answers = {true};
    w->scene_page().delete_camera(1, 1);
    EXPECT_EQ(setup_ids(*w, 1), (std::vector<std::string>{"S2-A", "S2-C"}));
    EXPECT_EQ(w->statusBar()->currentMessage(), u("已删除镜头 S2-B"));
    EXPECT_EQ(tree(*w)->currentItem(), tree(*w)->topLevelItem(1)->child(1));  // the set-up now at that place
    EXPECT_EQ(read_json(w->workspace().path(cq::KIND_SCENE))["scenes"][1]["camera_setups"].size(), 2u);

    // The id comes from the count, and never repeats one the scene still has.
    w->scene_page().add_camera(1);
    // Two set-ups remain, so the position alone would suggest S2-C. That id is still in the scene,
    // so the new one moves on to S2-D; the freed S2-B is not reused.
    EXPECT_EQ(setup_ids(*w, 1), (std::vector<std::string>{"S2-A", "S2-C", "S2-D"}));

    // Deleting the last row selects the new last; the only set-up, the scene.
    prompts().answers = {true, true};
    w->scene_page().delete_camera(1, 2);
    EXPECT_EQ(tree(*w)->currentItem(), tree(*w)->topLevelItem(1)->child(1));
    w->scene_page().delete_camera(0, 0);
    EXPECT_EQ(tree(*w)->currentItem(), tree(*w)->topLevelItem(0));
    EXPECT_EQ(w->scene_page().panel()->current_camera_index, -1);
    EXPECT_EQ(w->statusBar()->currentMessage(), u("已删除镜头 S1-A_门口"));

    log().clear();
    // Indices outside the lists end in a warning before any question is asked. The scene is named
    // as missing when its index is wrong, the set-up when only that index is wrong.
    w->scene_page().delete_camera(1, 9);
    w->scene_page().delete_camera(9, 0);
    EXPECT_EQ(prompt_lines(),
              QStringList({u("prompt.warning 警告 | 目标镜头不存在"), u("prompt.warning 警告 | 目标场景不存在")}));
}

TEST_F(ScenePageTest, ASetUpWithoutAnyLabelIsAnUnknownSetUp)
{
    // The only field is one the label does not use, so the label is empty and the question and the
    // status message both fall back to 未知镜头.
    auto w =
        window_with(Json::parse(R"({"scenes": [{"scene_name": "甲", "camera_setups": [{"camera_angle": "俯"}]}]})"));
    prompts().answers = {true};
    w->scene_page().delete_camera(0, 0);
    EXPECT_EQ(prompt_lines(), QStringList({u("prompt.ask 确认删除 | 确定要删除该镜头吗？\n\n镜头: 未知镜头")}));
    EXPECT_EQ(w->statusBar()->currentMessage(), u("已删除镜头 未知镜头"));
}

TEST_F(ScenePageTest, ScenesAreAddedAndDeletedWithoutTouchingShots)
{
    auto w = make_window();
    // The loaded shot refers to 码头 by name, so deleting that scene later can show whether the
    // storyboard is left alone.
    w->load_file(
        write_json(QStringLiteral("分镜.json"), Json::array({Json{{"storyboard", "1"}, {"scene_name", "码头"}}})));
    w->load_scene_file(write_json(QStringLiteral("场景.json"), Json::array()));
    w->scene_page().add_scene();
    w->scene_page().add_scene();
    // A list at the top of the file is held under "scenes" in memory, so the page works on one
    // shape for both file forms.
    EXPECT_EQ((*w->workspace().data(cq::KIND_SCENE))["scenes"][1], cq::new_scene(1));
    EXPECT_EQ(w->statusBar()->currentMessage(), u("已新增场景 2"));
    EXPECT_EQ(tree(*w)->currentItem(), tree(*w)->topLevelItem(1));
    EXPECT_TRUE(read_json(w->workspace().path(cq::KIND_SCENE)).is_array());  // written back in the form read

    (*w->workspace().data(cq::KIND_SCENE))["scenes"][1]["scene_name"] = "码头";
    (*w->workspace().data(cq::KIND_SCENE))["scenes"][1]["camera_setups"].push_back(cq::new_camera_setup(1, 0));
    (*w->workspace().data(cq::KIND_SCENE))["scenes"][0].erase("scene_name");
    log().clear();
    // The answers are used up in order: No and Yes for the two questions about scene 0 below, and
    // the last Yes for the deletion that empties the tree.
    prompts().answers = {false, true, true};
    w->scene_page().delete_scene(0);
    w->scene_page().delete_scene(0);
    // The scene's name was erased, so the question falls back to 场景1, built from its position,
    // index 0 plus one. The same text twice shows that the No changed nothing.
    EXPECT_EQ(prompt_lines(),
              QStringList({u("prompt.ask 确认删除 | 确定要删除该场景吗？\n\n场景名称: 场景1\n包含镜头数: 0"),
                           u("prompt.ask 确认删除 | 确定要删除该场景吗？\n\n场景名称: 场景1\n包含镜头数: 0")}));
    EXPECT_EQ(w->statusBar()->currentMessage(), u("已删除场景 场景1"));
    // 码头 has moved up from index 1 to 0 and takes the selection, so the next delete_scene(0)
    // removes it.
    EXPECT_EQ(tree(*w)->currentItem(), tree(*w)->topLevelItem(0));

    // The last scene: the tree empties, the panel is cleared, adding still works.
    w->scene_page().delete_scene(0);
    EXPECT_EQ(w->statusBar()->currentMessage(), u("已删除场景 码头"));
    EXPECT_EQ(tree(*w)->topLevelItemCount(), 0);
    EXPECT_EQ(w->scene_page().panel()->current_scene_index, -1);
    EXPECT_EQ(read_json(w->workspace().path(cq::KIND_STORYBOARD))[0]["scene_name"], "码头");  // the shot still names it
    w->scene_page().add_scene();
    // The list is empty again, so naming by position starts over at 场景1.
    EXPECT_EQ((*w->workspace().data(cq::KIND_SCENE))["scenes"][0]["scene_name"], "场景1");

    log().clear();
    w->scene_page().delete_scene(3);
    EXPECT_EQ(prompt_lines(), QStringList({u("prompt.warning 警告 | 目标场景不存在")}));

    // The name is shown as written, also where it looks like a placeholder.
    (*w->workspace().data(cq::KIND_SCENE))["scenes"][0]["scene_name"] = "打折%2";
    log().clear();
    prompts().answers = {false};
    w->scene_page().delete_scene(0);
    // The name must not be read as a Qt argument marker. If it were put in before the set-up count
    // was filled in, its "%2" would be replaced by the count 0 and the question would show 打折0.
    EXPECT_EQ(prompt_lines(),
              QStringList({u("prompt.ask 确认删除 | 确定要删除该场景吗？\n\n场景名称: 打折%2\n包含镜头数: 0")}));
}

TEST_F(ScenePageTest, AnEmptyObjectIsNoSceneDocument)
{
    // append_scene would create a list in an empty object, so the page itself has to stop before
    // that. Otherwise a file that is not a scene document would be turned into one.
    auto w = window_with(Json::object());
    w->scene_page().add_scene();
    w->scene_page().add_camera(0);
    w->scene_page().delete_scene(0);
    EXPECT_EQ(*w->workspace().data(cq::KIND_SCENE), Json::object());
    // These calls do nothing silently; the missing-scene warnings belong to documents that do have
    // a scene list.
    EXPECT_TRUE(prompt_lines().isEmpty());

    auto none = make_window();
    none->scene_page().add_scene();
    // With no scene file loaded, adding a scene must not create a document either.
    EXPECT_FALSE(none->workspace().data(cq::KIND_SCENE));
}

}  // namespace
