// Each view selects its last row again when it is shown.
#include "document_window_fixture.h"

#include <QAction>
#include <QTreeWidget>

namespace {

using cq::Json;
using cq::test::DocumentWindowTest;
using cq::test::sample_shots;

// Loads small JSON files into a real window and checks that switch_view puts a view's selection
// back from the page's remembered_selection. The usual path is to select a row, leave the view,
// disturb the list or the memory, return, and compare the current row. Selecting a row also writes
// the memory, so where a test moves the selection and plants a memory by hand, the memory has to
// be set last. A remembered place that no longer exists falls back to the first row, and an empty
// list stays without a current row.
class SelectionMemoryTest : public DocumentWindowTest {
protected:
    // Three scenes; the third has three set-ups.
    QString write_scenes()
    {
        // The first two scenes get no camera_setups key, so scene_index 2 with camera_index 1
        // means S3-B.
        Json scenes =
            Json::array({Json{{"scene_name", "客厅"}}, Json{{"scene_name", "码头"}}, Json{{"scene_name", "天台"}}});
        scenes[2]["camera_setups"] =
            Json::array({Json{{"shot_id", "S3-A"}}, Json{{"shot_id", "S3-B"}}, Json{{"shot_id", "S3-C"}}});
        return write_json(QStringLiteral("场景资源.json"), Json{{"scenes", scenes}});
    }
};

TEST_F(SelectionMemoryTest, TheShotListReselectsItsLastShot)
{
    auto w = make_window();
    w->load_file(write_json(QStringLiteral("分镜.json"), sample_shots(8)));
    w->storyboard_page().list()->setCurrentRow(5);
    emit w->storyboard_page().list()->itemClicked(5);
    w->switch_view(QStringLiteral("scene"));
    // With the panel unbound, the checks after the switch can pass only if returning to the view
    // binds it again, even though the list itself may still be on row 5.
    w->storyboard_page().panel()->update_data(nullptr, -1);  // the panel lets go while another view is shown

    w->switch_view(QStringLiteral("storyboard"));
    EXPECT_EQ(w->storyboard_page().list()->currentRow(), 5);
    EXPECT_EQ(w->storyboard_page().panel()->current_index, 5);
    // This compares pointers: the panel must hold the workspace's own document, not an equal copy.
    EXPECT_EQ(w->storyboard_page().panel()->storyboard(), w->workspace().data(cq::KIND_STORYBOARD));

    // A remembered row the list no longer has gives way to the first.
    w->storyboard_page().remembered_selection() = 20;
    // The storyboard view is already in view here, so switching to the same view must run the
    // reselection too. Row 20 does not exist among 8 shots, and the current row goes from 5 to 0.
    w->switch_view(QStringLiteral("storyboard"));
    EXPECT_EQ(w->storyboard_page().list()->currentRow(), 0);
    EXPECT_EQ(w->storyboard_page().panel()->current_index, 0);
}

TEST_F(SelectionMemoryTest, TheMemoryFollowsTheCurrentRow)
{
    auto w = make_window();
    w->load_file(write_json(QStringLiteral("分镜.json"), sample_shots(4)));
    EXPECT_EQ(w->storyboard_page().remembered_selection(), 0);
    w->storyboard_page().list()->setCurrentRow(3);
    EXPECT_EQ(w->storyboard_page().remembered_selection(), 3);
    w->storyboard_page().list()->setCurrentRow(-1);  // a list without a current row keeps the memory
    EXPECT_EQ(w->storyboard_page().remembered_selection(), 3);
    // A rebuild makes the first row current.
    w->workspace().notify_records_rewritten(cq::KIND_STORYBOARD, *w->workspace().records(cq::KIND_STORYBOARD));
    // The memory was still 3 with no current row, so 0 shows that the rebuild's selection
    // overwrote it.
    EXPECT_EQ(w->storyboard_page().remembered_selection(), 0);
}

TEST_F(SelectionMemoryTest, TheSceneTreeReselectsItsLastRow)
{
    auto w = make_window();
    w->load_scene_file(write_scenes());
    QTreeWidget* tree = w->scene_page().tree()->tree;
    QTreeWidgetItem* setup = tree->topLevelItem(2)->child(1);
    tree->setCurrentItem(setup);
    // The comparison is on dumped text, so the order of the keys counts as well as their values.
    EXPECT_EQ(w->scene_page().remembered_selection().dump(), R"({"type":"camera","scene_index":2,"camera_index":1})");
    w->switch_view(QStringLiteral("prop"));
    // The scene is collapsed and another row made current, so the return has to expand the parent
    // as well as find the set-up.
    tree->topLevelItem(2)->setExpanded(false);
    tree->setCurrentItem(tree->topLevelItem(0));
    w->scene_page().remembered_selection() = {{"type", "camera"}, {"scene_index", 2}, {"camera_index", 1}};

    w->switch_view(QStringLiteral("scene"));
    EXPECT_EQ(tree->currentItem(), setup);
    EXPECT_TRUE(tree->topLevelItem(2)->isExpanded());

    // A scene row carries camera_index -1. A missing set-up, such as 7 where the scene has three,
    // falls back to the first scene and not to its own scene 2.
    const struct {
        const char* what;
        Json memory;
        QTreeWidgetItem* expected;
    } cases[] = {
        {"a scene row", Json{{"type", "scene"}, {"scene_index", 1}, {"camera_index", -1}}, tree->topLevelItem(1)},
        {"a set-up that is gone", Json{{"type", "camera"}, {"scene_index", 2}, {"camera_index", 7}},
         tree->topLevelItem(0)},
        {"a scene that is gone", Json{{"type", "scene"}, {"scene_index", 9}, {"camera_index", -1}},
         tree->topLevelItem(0)},
        {"nothing remembered", nullptr, tree->topLevelItem(0)},
    };
    for (const auto& c : cases) {
        w->switch_view(QStringLiteral("prop"));
        // Starting from the set-up, which no case expects, makes a reselection that did nothing
        // fail.
        tree->setCurrentItem(setup);
        w->scene_page().remembered_selection() = c.memory;
        w->switch_view(QStringLiteral("scene"));
        EXPECT_EQ(tree->currentItem(), c.expected) << c.what;
    }

    // A scene file loaded again while another view is shown: the first scene.
    tree->setCurrentItem(setup);
    w->switch_view(QStringLiteral("storyboard"));
    w->load_scene_file(write_scenes());
    w->switch_view(QStringLiteral("storyboard"));
    w->switch_view(QStringLiteral("scene"));
    // The tree and its first item are fetched afresh, as the item pointers taken above belong to
    // the tree before the reload.
    EXPECT_EQ(w->scene_page().tree()->tree->currentItem(), w->scene_page().tree()->tree->topLevelItem(0));
}

TEST_F(SelectionMemoryTest, TheResourcePagesReselectTheirLastRow)
{
    auto w = make_window();
    // The two resource files differ in shape: characters are a bare array keyed by name, props an
    // object whose "props" array is keyed by prop_name.
    w->workspace().load_document(
        QStringLiteral("character"),
        write_json(QStringLiteral("人物资源.json"),
                   Json::array({Json{{"name", "甲"}}, Json{{"name", "乙"}}, Json{{"name", "丙"}}})));
    w->workspace().load_document(
        QStringLiteral("prop"),
        write_json(QStringLiteral("物品资源.json"),
                   Json{{"props", Json::array({Json{{"prop_name", "怀表"}}, Json{{"prop_name", "伞"}}})}}));
    w->resource_page(cq::KIND_CHARACTER).editor()->list_widget->setCurrentRow(2);
    w->resource_page(cq::KIND_PROP).editor()->list_widget->setCurrentRow(1);
    w->switch_view(QStringLiteral("storyboard"));
    w->resource_page(cq::KIND_CHARACTER).editor()->list_widget->setCurrentRow(0);
    w->resource_page(cq::KIND_PROP).editor()->list_widget->setCurrentRow(0);
    // Set after the rows were moved to 0, so the lists and the memories disagree and the switch
    // has to follow the memories.
    w->resource_page(cq::KIND_CHARACTER).remembered_selection() = 2;
    w->resource_page(cq::KIND_PROP).remembered_selection() = 1;

    w->switch_view(QStringLiteral("character"));
    EXPECT_EQ(w->resource_page(cq::KIND_CHARACTER).editor()->list_widget->currentRow(), 2);
    w->switch_view(QStringLiteral("prop"));
    EXPECT_EQ(w->resource_page(cq::KIND_PROP).editor()->list_widget->currentRow(), 1);

    w->resource_page(cq::KIND_PROP).remembered_selection() = 9;
    w->switch_view(QStringLiteral("prop"));
    EXPECT_EQ(w->resource_page(cq::KIND_PROP).editor()->list_widget->currentRow(), 0);
}

TEST_F(SelectionMemoryTest, AnEmptyViewChangesNoSelectionButTheWindowStillFollows)
{
    auto w = make_window();
    w->load_file(write_json(QStringLiteral("分镜.json"), sample_shots(2)));
    // The commit gives the storyboard a step to undo, so the disabled action further down comes
    // from the change of view and not from an empty history.
    w->workspace().commit(cq::KIND_STORYBOARD);
    EXPECT_TRUE(w->undo_action()->isEnabled());
    EXPECT_FALSE(w->file_mtime_label()->text().isEmpty());

    w->switch_view(QStringLiteral("prop"));
    EXPECT_EQ(w->resource_page(cq::KIND_PROP).editor()->list_widget->currentRow(), -1);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Cinequill"));
    EXPECT_FALSE(w->undo_action()->isEnabled());
    EXPECT_TRUE(w->file_mtime_label()->text().isEmpty());
    w->switch_view(QStringLiteral("scene"));
    EXPECT_EQ(w->scene_page().tree()->tree->currentItem(), nullptr);
}

}  // namespace
