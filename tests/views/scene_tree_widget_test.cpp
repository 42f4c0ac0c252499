/*
 * Builds a real scene tree over a small JSON document in a temporary folder and checks what it
 * shows, what it writes into the document and what it asks of its page. The tree and the fake host
 * share one document through a shared pointer, so an edit made by the widget can be read back
 * through the host, and a direct edit of a record is seen by the widget. Requests and commits end
 * up as strings in `host.calls`, which makes their text and order part of what is tested. The
 * document has to be registered with the host before the tree loads it, because edits are dropped
 * when the two hold different documents.
 */
#include "views/scene_tree_widget.h"

#include "generation/generation_tasks.h"
#include "support/fake_view_host.h"
#include "support/qstring_print.h"
#include "support/test_utils.h"
#include "workspace/documents.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <memory>

namespace {

using cq::Json;
using cq::json_str;
using cq::KIND_SCENE;
using cq::SceneTreeWidget;
using cq::test::u;
using State = SceneTreeWidget::ImageState;

// A host with a scene document in a temporary folder and the tree over it.
struct TreeFixture {
    // `scenes_json` is the bare array of scenes; the constructor wraps it under the "scenes" key.
    // The host and `load_data` receive the same pointer, which is what lets later edits through:
    // StaleDocumentTakesNoEdit shows them dropped once the host holds another document.
    explicit TreeFixture(const char* scenes_json)
    {
        document = std::make_shared<Json>(Json{{"scenes", Json::parse(scenes_json)}});
        host.space.set_document(KIND_SCENE, cq::OpenDocument{dir.filePath(u("场景.json")), document, false});
        tree = std::make_unique<SceneTreeWidget>(host);
        tree->load_data(document);
        // What the tree asks of its page lands beside the host's calls.
        QObject::connect(tree.get(), &cq::SceneTreeView::add_scene_requested, [this] { host.calls << "add_scene"; });
        QObject::connect(tree.get(), &cq::SceneTreeView::add_camera_requested,
                         [this](int s) { host.calls << QStringLiteral("add_camera %1").arg(s); });
        QObject::connect(tree.get(), &cq::SceneTreeView::delete_scene_requested,
                         [this](int s) { host.calls << QStringLiteral("delete_scene %1").arg(s); });
        QObject::connect(tree.get(), &cq::SceneTreeView::delete_camera_requested,
                         [this](int s, int c) { host.calls << QStringLiteral("delete_camera %1 %2").arg(s).arg(c); });
    }
    // Gives the scene's row, or the set-up's row when `camera` is 0 or more. An index past the end
    // gives null, as Qt's own lookups do, so a caller that dereferences the result must know the
    // row exists.
    QTreeWidgetItem* row(int scene, int camera = -1)
    {
        QTreeWidgetItem* s = tree->tree->topLevelItem(scene);
        return camera < 0 || !s ? s : s->child(camera);
    }
    // The reference points into the live document, and the record is dereferenced unchecked, so
    // `index` must exist. Fetch it again after a move, since the same index may then hold another
    // scene.
    Json& scene(int index) { return *host.space.record(KIND_SCENE, index); }
    QString file(const QString& name)
    {
        const QString path = dir.filePath(name);
        cq::test::write_bytes(path, "x");
        return path;
    }
    // Flattens the tree in display order, each scene followed by its set-ups indented by two
    // blanks. One list comparison thus checks names, order and nesting: scene A with set-up S1-A
    // gives "A", "  S1-A".
    QStringList texts()
    {
        QStringList out;
        for (int s = 0; s < tree->tree->topLevelItemCount(); ++s) {
            out << row(s)->text(0);
            for (int c = 0; c < row(s)->childCount(); ++c)
                out << QStringLiteral("  ") + row(s, c)->text(0);
        }
        return out;
    }
    // `key` must name an existing button, since the looked-up pointer is used without a check.
    bool enabled(const char* key) { return tree->bottom_btns.value(QString::fromLatin1(key))->isEnabled(); }

    // The order of these members matters. The folder must exist before `program` takes its path,
    // and on the way out the tree is destroyed before the host it was built on, with the folder
    // going last.
    QTemporaryDir dir;
    cq::test::ProgramDirOverride program{dir.path()};
    cq::test::FakeViewHost host;
    std::shared_ptr<Json> document;
    std::unique_ptr<SceneTreeWidget> tree;
};

}  // namespace

// Rows show cleaned names, "场景{n}" for an absent name and set-up labels
// with the "S{n}-{letter}" fallback; the first scene is current after a load.
TEST(SceneTreeWidget, RowsAndLabels)
{
    TreeFixture f(R"([
        {"scene_name": " 客厅\u200b ", "camera_setups": [
            {"shot_id": "S1-A", "camera_position": "P", "camera_direction": "D"},
            {"shot_id": "S1-B", "camera_position": "", "camera_direction": "D"},
            {"shot_id": "S1-C"},
            {"camera_position": "门口"}]},
        {"scene_name": ""},
        {"era": "唐"}])");
    EXPECT_EQ(f.texts(),
              QStringList({u("客厅"), "  S1-A_P_D", "  S1-B__D", "  S1-C", u("  S1-D_门口"), "", u("场景3")}));
    EXPECT_EQ(f.tree->tree->currentItem(), f.row(0));
    EXPECT_TRUE(f.row(0)->isExpanded());
    const auto data = SceneTreeWidget::item_data(f.row(0, 3));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->type, "camera");
    EXPECT_EQ(data->scene_index, 0);
    EXPECT_EQ(data->camera_index, 3);
    EXPECT_TRUE(f.enabled("add_scene"));

    // Nothing open: nothing to add to.
    f.host.space.clear_document(KIND_SCENE);
    f.tree->load_data(nullptr);
    EXPECT_EQ(f.tree->tree->topLevelItemCount(), 0);
    EXPECT_FALSE(f.enabled("add_scene"));
    EXPECT_FALSE(f.enabled("add_camera"));
}

// Marks follow the reference maps: scenes by cleaned name, set-ups by their
// normalised image path; a set-up without an image is never referenced.
TEST(SceneTreeWidget, ReferencedMarks)
{
    TreeFixture f(R"([{"scene_name": "客厅", "camera_setups": [{"shot_id": "S1-A", "img_file_path": "/p/a.jpg"},
                                                              {"shot_id": "S1-B", "img_file_path": ""}]},
                      {"scene_name": "码头"}])");
    cq::ReferenceUses scenes;
    scenes.insert(u("客厅"), {cq::ShotReference{0, "1", "scene", "scene_name"}});
    cq::ReferenceUses cameras;
    // The key goes through the normaliser instead of being written out, so the lookup matches
    // whatever form that function gives a path on this platform.
    cameras.insert(cq::_normalize_path("/p/a.jpg"), {cq::ShotReference{1, "2", "camera", "scene_image_path"}});
    // S1-B has no image path to look up. This entry under a null string is there to be hit by a
    // careless lookup, and the set-up must still read as not referenced.
    cameras.insert(QString(), {cq::ShotReference{2, "3", "camera", "scene_image_path"}});
    f.tree->set_scene_refs(scenes);
    f.tree->set_camera_refs(cameras);
    EXPECT_EQ(f.row(0)->text(1), u("已引用"));
    EXPECT_EQ(f.row(1)->text(1), u("未引用"));
    EXPECT_EQ(f.row(0, 0)->text(1), u("已引用"));
    EXPECT_EQ(f.row(0, 1)->text(1), u("未引用"));
    EXPECT_EQ(f.row(1)->foreground(1).color(), QColor("#f44336"));
    // A reload keeps the maps it holds.
    f.tree->load_data(f.document);
    EXPECT_EQ(f.row(0)->text(1), u("已引用"));
}

// The dot: a queued job first, then unset, present (a file, not a folder)
// and missing; a special-view job of a scene turns its dot blue.
TEST(SceneTreeWidget, StatusDots)
{
    TreeFixture f(R"([{"scene_name": "A"}, {"scene_name": "B"}, {"scene_name": "C"}, {"scene_name": "D"}])");
    // The records are changed directly, with no reload, so the states below have to be worked out
    // from the document and the disk at the time of the call, not remembered from the load.
    f.scene(0)["whole_view_img_file_path"] = cq::ss(f.file("a.jpg"));
    f.scene(1)["whole_view_img_file_path"] = cq::ss(f.dir.path());
    f.scene(2)["whole_view_img_file_path"] = cq::ss(f.dir.filePath("gone.jpg"));
    // Scene D has no whole-view picture but its set-up has one. The two states are independent:
    // the scene stays Unset while the set-up is Present.
    f.scene(3)["camera_setups"] = Json::array({Json{{"shot_id", "S4-A"}, {"img_file_path", cq::ss(f.file("c.jpg"))}}});
    EXPECT_EQ(f.tree->scene_image_state(0), State::Present);
    EXPECT_EQ(f.tree->scene_image_state(1), State::Missing);
    EXPECT_EQ(f.tree->scene_image_state(2), State::Missing);
    EXPECT_EQ(f.tree->scene_image_state(3), State::Unset);
    EXPECT_EQ(f.tree->camera_image_state(3, 0), State::Present);

    // The job is tied to a row by the path of the open document and the scene index, with -1 for
    // no set-up. The picture of scene 0 still exists, so Generating has to win over Present there,
    // while the set-up of scene 3 keeps its state.
    Json task = {
        {"type", "image"},
        {"status", "pending"},
        {"json_path", cq::ss(f.host.space.path(KIND_SCENE))},
        {"params",
         {{"target", "scene_multi_view"}, {"scene_index", 0}, {"camera_index", -1}, {"view_type", "top_down"}}}};
    ASSERT_TRUE(cq::generation_tasks::add_task(task).first);
    EXPECT_EQ(f.tree->scene_image_state(0), State::Generating);
    EXPECT_EQ(f.tree->camera_image_state(3, 0), State::Present);

    // A result announced for scene 3 redraws its rows only.
    f.tree->refresh_image_status_icons();
    f.scene(3)["camera_setups"][0]["img_file_path"] = "";
    f.host.space.notify_records_changed(KIND_SCENE, 3, 3);
    EXPECT_EQ(f.tree->camera_image_state(3, 0), State::Unset);
}

// Buttons follow the current row.
TEST(SceneTreeWidget, ButtonStates)
{
    TreeFixture f(R"([{"scene_name": "A", "camera_setups": [{"shot_id": "S1-A"}, {"shot_id": "S1-B"}]},
                      {"scene_name": "B"}])");
    // The limits are those of the row's own list. Set-up 1 of scene 0 cannot go down even though
    // scene B follows it, because a set-up does not move on into the next scene.
    const struct {
        int scene, camera;
        bool up, down;
    } cases[] = {{0, -1, false, true}, {1, -1, true, false}, {0, 0, false, true}, {0, 1, true, false}};
    for (const auto& c : cases) {
        f.tree->tree->setCurrentItem(f.row(c.scene, c.camera));
        EXPECT_EQ(f.enabled("up"), c.up) << c.scene << "," << c.camera;
        EXPECT_EQ(f.enabled("down"), c.down) << c.scene << "," << c.camera;
        EXPECT_TRUE(f.enabled("delete"));
        EXPECT_TRUE(f.enabled("batch"));
    }
}

// Moves are scene commits: they swap records, keep the moved row selected
// and its old id, and the scene history undoes them.
TEST(SceneTreeWidget, MovesAreSceneCommits)
{
    TreeFixture f(R"([{"scene_name": "A", "camera_setups": [{"shot_id": "S1-A"}, {"shot_id": "S1-B"}]},
                      {"scene_name": "B"}])");
    QStringList selected;
    f.tree->on_item_selected = [&](const cq::SceneTreeItemData& d) {
        selected << QStringLiteral("%1 %2 %3").arg(d.type).arg(d.scene_index).arg(d.camera_index);
    };
    cq::SnapshotHistory& history = f.host.space.history(KIND_SCENE);
    // The starting state has to be in the history first; the two moves below then add their own
    // snapshots after it.
    history.push(f.document.get());

    f.tree->tree->setCurrentItem(f.row(0, 0));
    f.tree->move_current(1);
    EXPECT_EQ(f.texts(), QStringList({"A", "  S1-B", "  S1-A", "B"}));
    EXPECT_EQ(f.tree->tree->currentItem(), f.row(0, 1));
    EXPECT_EQ(selected.last(), "camera 0 1");
    EXPECT_TRUE(f.host.calls.contains("commit scene"));
    EXPECT_FALSE(f.host.calls.contains("commit storyboard"));

    // B is collapsed while A stays expanded, so the checks after the move can tell whether the
    // expansion travels with the scene or stays with the position.
    f.row(1)->setExpanded(false);
    f.tree->tree->setCurrentItem(f.row(0));
    f.tree->move_current(1);
    EXPECT_EQ(f.texts(), QStringList({"B", "A", "  S1-B", "  S1-A"}));
    EXPECT_EQ(f.tree->tree->currentItem(), f.row(1));
    EXPECT_TRUE(f.row(1)->isExpanded());
    EXPECT_FALSE(f.row(0)->isExpanded());
    EXPECT_EQ(json_str(f.scene(0), "scene_name"), "B");

    // Nothing moves past either end.
    f.tree->move_current(1);
    // A sits at index 1, the last place, so the call has nowhere to go. It must not add a snapshot
    // either: with an extra one, the undo below would give back the order with B first.
    EXPECT_EQ(json_str(f.scene(1), "scene_name"), "A");

    // The history now holds the start, the set-up move and the scene move. One undo steps back
    // over the scene move alone, so A is first again but its set-ups are still swapped; the redo
    // brings B back to the front.
    const cq::Snapshot* back = history.undo();
    ASSERT_NE(back, nullptr);
    std::shared_ptr<Json> restored = back->restore();
    EXPECT_EQ(json_str((*restored)["scenes"][0], "scene_name"), "A");
    EXPECT_EQ(json_str((*restored)["scenes"][0]["camera_setups"][0], "shot_id"), "S1-B");
    const cq::Snapshot* again = history.redo();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(json_str((*again->restore())["scenes"][0], "scene_name"), "B");
}

// An edit made after the document was replaced is dropped.
TEST(SceneTreeWidget, StaleDocumentTakesNoEdit)
{
    TreeFixture f(R"([{"scene_name": "A"}, {"scene_name": "B"}])");
    // The replacement also has two scenes, so indices 0 and 1 are valid in both documents. A range
    // check would therefore let the edits through; the tree has to notice that the document itself
    // is a different one.
    auto other =
        std::make_shared<Json>(Json{{"scenes", Json::array({Json{{"scene_name", "X"}}, Json{{"scene_name", "Y"}}})}});
    f.host.space.set_document_data(KIND_SCENE, other);
    f.tree->tree->setCurrentItem(f.row(0));
    f.tree->move_current(1);
    f.tree->set_color_tag("red", 0);
    EXPECT_EQ(json_str((*other)["scenes"][0], "scene_name"), "X");
    EXPECT_FALSE((*other)["scenes"][0].contains("color_tag"));
    EXPECT_EQ(json_str((*f.document)["scenes"][0], "scene_name"), "A");
    EXPECT_FALSE(f.host.calls.contains("commit scene"));
}

// The context menu: entries by row, colour tags set from it change the pill
// at once and commit the scene document.
TEST(SceneTreeWidget, ContextMenuAndColourTags)
{
    TreeFixture f(R"([{"scene_name": "A", "camera_setups": [{"shot_id": "S1-A", "color_tag": "blue"}]}])");
    // The widget needs a size and must be shown for its rows to have rectangles to aim at. The
    // height also leaves free space under the two rows for the menu opened at y 390.
    f.tree->resize(320, 400);
    f.tree->show();
    EXPECT_EQ(f.row(0, 0)->data(2, SceneTreeWidget::ColorTagRole).toString(), "blue");
    // The whole label (a long one is cut in its column), then the tag.
    const QString label = f.row(0, 0)->text(0);
    EXPECT_TRUE(label.startsWith(QStringLiteral("S1-A"))) << label.toStdString();
    EXPECT_EQ(f.row(0, 0)->toolTip(0), label + u("\n颜色标签：蓝"));

    const QPoint camera_at = f.tree->tree->visualItemRect(f.row(0, 0)).center();
    // The caller owns the returned menu. Opening it at a row also makes that row current, so the
    // entries act on the row that was pointed at.
    std::unique_ptr<QMenu> menu(f.tree->create_context_menu(camera_at));
    ASSERT_TRUE(menu);
    EXPECT_EQ(f.tree->tree->currentItem(), f.row(0, 0));
    ASSERT_NE(cq::test::menu_action(menu.get(), u("删除镜头")), nullptr);
    QAction* tags = cq::test::menu_action(menu.get(), u("颜色标签"));
    ASSERT_TRUE(tags && tags->menu());
    cq::test::menu_action(tags->menu(), u("红色"))->trigger();
    EXPECT_EQ(json_str(f.scene(0)["camera_setups"][0], "color_tag"), "red");
    EXPECT_EQ(f.row(0, 0)->data(2, SceneTreeWidget::ColorTagRole).toString(), "red");
    EXPECT_EQ(f.row(0, 0)->toolTip(2), u("颜色标签：红"));
    EXPECT_TRUE(f.host.calls.contains("commit scene"));
    // The same menu is used again after the first tag changed the row, so its entries must still
    // reach the set-up. Removing the tag erases the key instead of storing a blank, and the tool
    // tip falls back to the bare label.
    cq::test::menu_action(tags->menu(), u("删除标签"))->trigger();
    EXPECT_FALSE(f.scene(0)["camera_setups"][0].contains("color_tag"));
    EXPECT_EQ(f.row(0, 0)->toolTip(0), label);

    f.host.calls.clear();
    // Deleting is a request to the page, not an edit by the tree: the single recorded call is the
    // signal with scene 0 and set-up 0, and no commit goes with it.
    cq::test::menu_action(menu.get(), u("删除镜头"))->trigger();
    EXPECT_EQ(f.host.calls, QStringList({"delete_camera 0 0"}));

    std::unique_ptr<QMenu> empty(f.tree->create_context_menu(QPoint(5, 390)));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->actions().size(), 1);
}

// "新增镜头" with nothing selected goes to the last scene; the batch entries
// say they are not available until their hooks are set.
TEST(SceneTreeWidget, ToolbarCalls)
{
    TreeFixture f(R"([{"scene_name": "A"}, {"scene_name": "B"}])");
    // Loading makes the first scene current, so the selection has to be dropped to reach the
    // fallback. With two scenes the last one has index 1.
    f.tree->tree->setCurrentItem(nullptr);
    f.tree->bottom_btns.value("add_camera")->click();
    EXPECT_EQ(f.host.calls, QStringList({"add_camera 1"}));

    f.host.calls.clear();
    cq::test::menu_action(f.tree->batch_menu, u("批量生成机位图"))->trigger();
    EXPECT_EQ(f.host.calls, QStringList({u("show_not_available 批量生成机位图")}));
    int runs = 0;
    // The hook is set after the menu was built and still takes effect, so the entry looks it up
    // when it is triggered.
    f.tree->batch_generate_scene_whole_views = [&] { ++runs; };
    cq::test::menu_action(f.tree->batch_menu, u("批量生成场景图"))->trigger();
    EXPECT_EQ(runs, 1);
}

// Finding a scene by name: blanks around the name are ignored; no match
// changes nothing.
TEST(SceneTreeWidget, SelectSceneByName)
{
    TreeFixture f(R"([{"scene_name": "客厅"}, {"scene_name": "码头"}])");
    QStringList selected;
    f.tree->on_item_selected = [&](const cq::SceneTreeItemData& d) { selected << QString::number(d.scene_index); };
    f.tree->select_scene_by_name(u("  码头 "));
    EXPECT_EQ(selected, QStringList({"1"}));
    f.tree->select_scene_by_name(u("码头"));
    // The row was already current, and Qt does not signal a current item that stays the same. The
    // callback has to run a second time all the same, so a repeated search still reports its
    // scene.
    EXPECT_EQ(selected, QStringList({"1", "1"}));
    f.tree->select_scene_by_name(u("山洞"));
    EXPECT_EQ(f.tree->tree->currentItem(), f.row(1));
}
