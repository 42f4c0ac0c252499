/*
 * Checks two views against the workspace documents behind them: a scene tree that edits nothing
 * itself but asks its page through signals, and a shot list that follows a model over the
 * storyboard document. The tests put a document into a fake host's space, build the view with
 * make_program_views, then drive it by clicks, row changes or removals made in the space. What the
 * views announce is gathered from their signals and compared whole, so a repeated signal fails as
 * surely as a wrong one. The host and the model are declared before the view that refers to them,
 * so they are destroyed after it.
 */
#include "views/editing_views.h"

#include "support/fake_view_host.h"
#include "support/test_utils.h"
#include "views/shot_list_model.h"
#include "workspace/documents.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QSignalSpy>
#include <QTreeWidget>

#include <memory>

namespace {

using cq::Json;

// Searches children at any depth and matches the whole label. The first match wins; no match gives
// null, so check the result before clicking.
QPushButton* button(QWidget& view, const QString& text)
{
    for (QPushButton* b : view.findChildren<QPushButton*>()) {
        if (b->text() == text)
            return b;
    }
    return nullptr;
}

}  // namespace

// The scene tree's buttons ask its page for the scene operations on the row
// that is current.
TEST(EditingViews, TheSceneTreeAsksItsPage)
{
    cq::test::FakeViewHost host;
    cq::test::TempDir dir;
    const auto scenes = std::make_shared<Json>(Json::parse(R"({"scenes": [
        {"scene_name": "客厅", "camera_setups": [{"shot_id": "S1-A"}]}, {"scene_name": "码头"}]})"));
    host.space.set_document(cq::KIND_SCENE, cq::OpenDocument{dir.file(QStringLiteral("场景.json")), scenes, false});
    std::unique_ptr<cq::SceneTreeView> tree(cq::make_program_views()->create_scene_tree(host));
    QStringList requests;
    QObject::connect(tree.get(), &cq::SceneTreeView::add_scene_requested, [&] { requests << "add_scene"; });
    QObject::connect(tree.get(), &cq::SceneTreeView::add_camera_requested,
                     [&](int scene) { requests << QStringLiteral("add_camera %1").arg(scene); });
    QObject::connect(tree.get(), &cq::SceneTreeView::delete_scene_requested,
                     [&](int scene) { requests << QStringLiteral("delete_scene %1").arg(scene); });
    tree->load_data(scenes);
    ASSERT_EQ(tree->tree->topLevelItemCount(), 2);

    // Row 1 rather than 0, so a handler that ignored the current row and sent 0 would not match
    // "add_camera 1".
    tree->tree->setCurrentItem(tree->tree->topLevelItem(1));
    const struct {
        const char* button;
        const char* call;
    } cases[] = {{"新增场景", "add_scene"}, {"新增镜头", "add_camera 1"}, {"删除", "delete_scene 1"}};
    // A default answer of true keeps a confirmation question from holding back the delete request.
    host.fake_prompts.default_answer = true;
    for (const auto& c : cases) {
        requests.clear();
        QPushButton* b = button(*tree, QString::fromUtf8(c.button));
        ASSERT_NE(b, nullptr) << c.button;
        b->click();
        EXPECT_EQ(requests, QStringList{QString::fromLatin1(c.call)}) << c.button;
    }
}

// The shot list is a view of the model: its rows are the model's and the
// current row is announced once.
TEST(EditingViews, TheShotListShowsTheModelsRows)
{
    cq::test::FakeViewHost host;
    host.space.set_document(
        cq::KIND_STORYBOARD,
        cq::OpenDocument{"/p/分镜.json",
                         std::make_shared<Json>(
                             Json{{"shots", Json::array({Json{{"storyboard", "1"}}, Json{{"storyboard", "2"}}})}}),
                         false});
    cq::ShotListModel model(host.space, [](int, const QString&) { return QSet<QString>(); });
    std::unique_ptr<cq::StoryboardListView> list(cq::make_program_views()->create_storyboard_list(host, model));
    EXPECT_EQ(list->count(), 2);
    // Attached after the list is built, so only the row change below is counted.
    QSignalSpy current(list.get(), &cq::StoryboardListView::currentRowChanged);
    list->setCurrentRow(1);
    EXPECT_EQ(list->currentRow(), 1);
    ASSERT_EQ(current.count(), 1);
    EXPECT_EQ(current.at(0).at(0).toInt(), 1);
    // The shot is removed from the space, not from the list or the model, so the new count shows
    // the change travelling from document to view.
    host.space.remove_shot(1);
    EXPECT_EQ(list->count(), 1);
}

// A removal that takes the current row reports the row the list settles on,
// once, as it is numbered after the removal; a removal elsewhere moves no
// current shot and reports nothing.
TEST(EditingViews, TheShotListReportsWhereTheCurrentRowSettlesAfterARemoval)
{
    // Rows are numbered as after the removal. Taking row 1 of three leaves rows 0 and 1, and the
    // old row 2 is now 1; taking row 2 falls back to 1; an emptied list reports -1. In the last
    // case the current shot moves from row 2 to 1 but stays current, so nothing is expected.
    const struct {
        const char* what;
        int rows;
        int current;
        int removed;
        std::vector<int> reported;
    } cases[] = {
        {"the first of three", 3, 0, 0, {0}},         {"the middle of three", 3, 1, 1, {1}},
        {"the last of three", 3, 2, 2, {1}},          {"the only one", 1, 0, 0, {-1}},
        {"a row above the current one", 3, 2, 0, {}},
    };
    for (const auto& c : cases) {
        cq::test::FakeViewHost host;
        Json shots = Json::array();
        for (int i = 0; i < c.rows; ++i)
            shots.push_back(Json{{"storyboard", std::to_string(i + 1)}});
        host.space.set_document(
            cq::KIND_STORYBOARD,
            cq::OpenDocument{"/p/分镜.json", std::make_shared<Json>(Json{{"shots", shots}}), false});
        cq::ShotListModel model(host.space, [](int, const QString&) { return QSet<QString>(); });
        std::unique_ptr<cq::StoryboardListView> list(cq::make_program_views()->create_storyboard_list(host, model));
        list->setCurrentRow(c.current);
        std::vector<int> reported;
        // Connected after setCurrentRow, so the starting selection is not among the reported rows.
        QObject::connect(list.get(), &cq::StoryboardListView::currentRowChanged, [&](int row) {
            reported.push_back(row);
            EXPECT_EQ(row, list->currentRow()) << c.what;  // said as it stands
        });
        host.space.remove_shot(c.removed);
        EXPECT_EQ(reported, c.reported) << c.what;
    }
}
