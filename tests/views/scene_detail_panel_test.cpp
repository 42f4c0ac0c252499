/*
 * Drives a scene and set-up form panel against a fake host and checks what reaches the JSON
 * records. The fixture wraps a scenes array in a shared document, registers it with the host's
 * space and builds the panel on that host. A test binds a record with update_scene or
 * update_camera, edits a box or calls a handler, then reads the same live JSON back along with the
 * host's list of recorded calls, where a write shows up as "commit scene". Binding has to come
 * first, because the panel writes to the record it is currently showing. Picture requests, shot
 * jumps and features without a hook also end in that call list or in hooks the test installs.
 */
#include "views/scene_detail_panel.h"

#include "data/app_paths.h"
#include "generation/generation_tasks.h"
#include "support/fake_view_host.h"
#include "support/qstring_print.h"
#include "support/test_utils.h"
#include "views/media_preview.h"
#include "views/resource_editor_widgets.h"
#include "views/scene_tree_widget.h"
#include "workspace/documents.h"
#include "workspace/workspace.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QFocusEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTreeWidget>

#include <functional>
#include <memory>

namespace {

using cq::Json;
using cq::json_str;
using cq::KIND_SCENE;
using cq::SceneDetailPanel;
using cq::test::u;

// A host that answers the reference picker with `pick` at once and keeps
// every other picker's answer for the test.
struct PickingHost : cq::test::FakeViewHost {
    QString pick;
    std::vector<ImagePickCallback> pending;
    void select_project_image(const QString& context, const QString& current, const QString& name,
                              ImagePickCallback on_selected) override
    {
        // The answer arrives before this call returns, so a test can look at the list right after
        // add_image() without turning the event loop.
        if (context == QLatin1String("reference")) {
            on_selected(pick, Json());
            return;
        }
        FakeViewHost::select_project_image(context, current, name, {});
        pending.push_back(std::move(on_selected));
    }
    void answer(const QString& path)
    {
        auto callback = std::move(pending.back());
        pending.pop_back();
        callback(path, Json());
    }
};

// Members are destroyed in reverse order of declaration: the panel goes before the document and
// the host it was built on, and the temporary directory goes last. Keep that order when adding
// members.
struct PanelFixture {
    explicit PanelFixture(const char* scenes_json)
    {
        // The argument is only the array of scenes; the enclosing object is added here. Text that
        // is not valid JSON makes parse() throw, which fails the test at its first line.
        document = std::make_shared<Json>(Json{{"scenes", Json::parse(scenes_json)}});
        // The space gets the same shared pointer the fixture keeps, so edits made through the
        // panel can be read from either side. The document is registered before the panel exists,
        // and its path is only a name in the temporary directory: no scene file is written here.
        host.space.set_document(KIND_SCENE, cq::OpenDocument{dir.filePath(u("场景.json")), document, false});
        panel = std::make_unique<SceneDetailPanel>(host);
    }
    // Looks the record up anew at each call. The result is dereferenced unchecked, so the index
    // must belong to a scene in the open document.
    Json& scene(int index) { return *host.space.record(KIND_SCENE, index); }
    // Writes a real 8x8 picture and returns its full path. The format is given explicitly, so the
    // content is PNG whatever suffix the name has.
    QString image(const QString& name)
    {
        const QString path = dir.filePath(name);
        QImage picture(8, 8, QImage::Format_RGB32);
        picture.fill(Qt::red);
        picture.save(path, "PNG");
        return path;
    }
    QPushButton* button(QWidget* in, const QString& text)
    {
        for (QPushButton* b : in->findChildren<QPushButton*>()) {
            // The whole caption has to match: "生成机位图" is also the tail of "批量生成机位图", and a
            // substring search could return the wrong button. Without a match the result is null.
            if (b->text() == text)
                return b;
        }
        return nullptr;
    }

    QTemporaryDir dir;
    // Has to be declared after dir, since its initializer reads dir.path().
    cq::test::ProgramDirOverride program{dir.path()};
    PickingHost host;
    std::shared_ptr<Json> document;
    std::unique_ptr<SceneDetailPanel> panel;
};

}  // namespace

// Binding fills the form and changes nothing, not even in memory: the
// reference lists are created by the first edit of a grid.
TEST(SceneDetailPanel, BindingASceneThenASetUp)
{
    PanelFixture f(R"([{"scene_name": "客厅", "era": "唐", "whole_view_prompt": "全景",
                        "camera_setups": [{"shot_id": "S1-A", "camera_position": "门口",
                                           "applicable_to": [1, 2], "prompt": "机位"}]}])");
    f.panel->update_scene(f.document, 0);
    EXPECT_EQ(f.panel->title_label->text(), u("场景：客厅"));
    EXPECT_FALSE(f.panel->scene_form->isHidden());
    EXPECT_TRUE(f.panel->camera_form->isHidden());
    EXPECT_EQ(f.panel->era_edit->text(), u("唐"));
    EXPECT_EQ(f.panel->whole_view_prompt_edit->toPlainText(), u("全景"));
    // A deep copy, not a reference, so later changes to the document would show as a difference.
    // It is taken after the scene was bound, so the comparisons below cover binding the set-up and
    // clearing.
    const Json before = *f.document;
    EXPECT_TRUE(f.host.calls.isEmpty()) << f.host.calls.join(", ").toStdString();

    f.panel->update_camera(f.document, 0, 0);
    EXPECT_EQ(f.panel->title_label->text(), u("镜头：S1-A_门口"));
    EXPECT_TRUE(f.panel->scene_form->isHidden());
    // The stored numbers [1, 2] are shown joined by a comma and a space.
    EXPECT_EQ(f.panel->applicable_to_edit->text(), "1, 2");
    EXPECT_EQ(f.panel->camera_prompt_edit->toPlainText(), u("机位"));
    EXPECT_EQ(f.panel->current_camera_index, 0);
    EXPECT_TRUE(f.host.calls.isEmpty()) << f.host.calls.join(", ").toStdString();
    EXPECT_EQ(*f.document, before);

    f.panel->clear();
    EXPECT_EQ(f.panel->title_label->text(), u("请选择一个场景或镜头"));
    EXPECT_TRUE(f.panel->camera_form->isHidden());
    EXPECT_EQ(f.panel->current_scene_index, -1);
    // Nothing of either record stays in the forms, and emptying them writes nothing.
    for (QLineEdit* box : {f.panel->scene_name_edit, f.panel->era_edit, f.panel->shot_id_edit,
                           f.panel->camera_position_edit, f.panel->applicable_to_edit})
        EXPECT_EQ(box->text(), QString()) << box->objectName().toStdString();
    for (QPlainTextEdit* box : {f.panel->whole_view_prompt_edit, f.panel->camera_prompt_edit})
        EXPECT_EQ(box->toPlainText(), QString()) << box->objectName().toStdString();
    EXPECT_EQ(f.panel->scene_refs_list->count(), 0);
    EXPECT_EQ(f.panel->camera_refs_list->count(), 0);
    // Emptying a box emits the same change signal as typing does. If clear() let that through as
    // an edit, a commit would appear here and the record would lose its texts.
    EXPECT_TRUE(f.host.calls.isEmpty()) << f.host.calls.join(", ").toStdString();
    EXPECT_EQ(*f.document, before);
}

// Every keystroke is a scene commit; the tree renames the row from the
// commit's announcement (the title keeps its text from binding).
TEST(SceneDetailPanel, NameEditRenamesTheTreeRow)
{
    PanelFixture f(R"([{"scene_name": "客厅"}, {"scene_name": "码头"}])");
    cq::SceneTreeWidget tree(f.host);
    tree.load_data(f.document);
    tree.tree->topLevelItem(0)->setExpanded(false);
    tree.tree->setCurrentItem(tree.tree->topLevelItem(1));
    // Kept only to compare addresses: a tree that rebuilt its rows would hold another item at this
    // position, even with the same text.
    QTreeWidgetItem* row = tree.tree->topLevelItem(1);
    f.panel->update_scene(f.document, 1);
    f.panel->scene_name_edit->setText(u(" 渡口 "));
    // The row is updated in place: selection and expansion stay.
    EXPECT_EQ(tree.tree->topLevelItem(1), row);
    EXPECT_EQ(tree.tree->currentItem(), row);
    EXPECT_FALSE(tree.tree->topLevelItem(0)->isExpanded());
    // The record keeps the spaces exactly as typed, while the row shows the name trimmed: " 渡口 "
    // is stored and "渡口" is displayed.
    EXPECT_EQ(json_str(f.scene(1), "scene_name"), u(" 渡口 "));
    EXPECT_EQ(tree.tree->topLevelItem(1)->text(0), u("渡口"));
    EXPECT_EQ(f.panel->title_label->text(), u("场景：码头"));
    // The comparison is with the entire call list, so a second commit for the same single text
    // change would fail it too.
    EXPECT_EQ(f.host.calls, QStringList({"commit scene"}));

    f.host.calls.clear();
    f.panel->color_palette_edit->setText(u("暖"));
    EXPECT_EQ(json_str(f.scene(1), "color_palette"), u("暖"));
    EXPECT_EQ(f.host.calls, QStringList({"commit scene"}));
}

// Set-up fields are written together; applicable_to is split at ASCII commas.
TEST(SceneDetailPanel, CameraFieldsAndApplicableTo)
{
    PanelFixture f(R"([{"scene_name": "A", "camera_setups": [{"shot_id": "S1-A", "applicable_to": [1, 2]}]}])");
    f.panel->update_camera(f.document, 0, 0);
    f.panel->camera_position_edit->setText(u("窗边"));
    const Json& setup = f.scene(0)["camera_setups"][0];
    EXPECT_EQ(json_str(setup, "camera_position"), u("窗边"));
    EXPECT_EQ(json_str(setup, "shot_type"), "");
    EXPECT_TRUE(f.host.calls.contains("commit scene"));

    // Pieces are trimmed and empty ones dropped: "1-1, 1-2,,1-3 " splits into five parts' worth of
    // commas and blanks but stores three strings. The full-width comma does not separate, so
    // "1-1，1-2" stays one entry, and an empty box stores an empty array.
    const struct {
        const char* text;
        Json stored;
    } cases[] = {{"1-1, 1-2,,1-3 ", Json::array({"1-1", "1-2", "1-3"})},
                 {"1-1，1-2", Json::array({"1-1，1-2"})},
                 {"", Json::array()}};
    for (const auto& c : cases) {
        // Gives each case a different starting text. QLineEdit reports a change only when the text
        // differs, and an edit that failed to write would leave the list from "x" behind.
        f.panel->applicable_to_edit->setText(u("x"));
        f.panel->applicable_to_edit->setText(u(c.text));
        EXPECT_EQ(f.scene(0)["camera_setups"][0]["applicable_to"], c.stored) << c.text;
    }
}

// Each box of a set-up is an undo step of its own, typed on until the box
// is left: moving to the next box at once must not fold two edits into one.
TEST(SceneDetailPanel, EachSetUpBoxIsAnUndoStepOfItsOwn)
{
    PanelFixture f(R"([{"scene_name": "A", "camera_setups": [{"shot_id": "S1-A"}]}])");
    f.host.space.reset_histories(true);
    // A reference, so h.size() below is the live length of the history.
    const cq::SnapshotHistory& h = f.host.space.history(KIND_SCENE);
    f.panel->update_camera(f.document, 0, 0);
    // No pause between keystrokes, however slow the machine.
    const auto clock = std::make_shared<cq::Clock::time_point>(cq::Clock::now());
    // Time stands still from here on, so no undo step can end because of a pause; what splits
    // steps is a change of box or leaving one. The lambda shares ownership of the time point.
    cq::set_clock_hooks({[clock] { return *clock; }, {}});
    QLineEdit* shot_type = f.panel->shot_type_edit;
    QLineEdit* angle = f.panel->camera_angle_edit;
    // Delivers the focus loss straight to the box, so no window has to be shown or active.
    // sendEvent() is synchronous and takes no ownership, which is why the event can live on the
    // stack.
    const auto leave = [](QWidget* box) {
        QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
        QCoreApplication::sendEvent(box, &out);
    };
    const struct {
        const char* what;
        QLineEdit* second;
        bool left;
        int steps;
    } cases[] = {
        {"the same box, typed on", shot_type, false, 1},
        {"the next box at once", angle, false, 2},
        {"the same box after leaving it", shot_type, true, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Ends the step left open by the previous case. The first case ends in the shot type box
        // and the second begins there; without this both texts would fold into one step and the
        // second case would count 1 instead of 2.
        f.host.space.close_undo_step();
        const int before = h.size();
        // The number keeps the texts distinct between cases, so each setText() really is a change.
        // The history is 1, 2 and 4 long when the three cases start.
        shot_type->setText(u("近") + QString::number(before));
        if (c.left)
            leave(shot_type);
        c.second->setText(u("平") + QString::number(before));
        EXPECT_EQ(h.size() - before, c.steps);
    }
    // One undo takes back only the box typed last.
    f.host.space.close_undo_step();
    shot_type->setText(u("远"));
    angle->setText(u("仰"));
    // The real clock is put back before the ASSERT below, which returns from the test on failure
    // and would otherwise leave the frozen clock in place for later tests.
    cq::set_clock_hooks({});
    ASSERT_TRUE(f.host.space.step_history(KIND_SCENE, true));
    // Fetched after the undo, so it reads the record as the undo left it.
    const Json& setup = f.scene(0)["camera_setups"][0];
    EXPECT_EQ(json_str(setup, "shot_type"), u("远"));
    // The angle box was last filled in the second case, when the history held 2 entries, hence
    // "平2". The third case typed only into the shot type box.
    EXPECT_EQ(json_str(setup, "camera_angle"), u("平2"));
}

// In the prompt boxes Tab and Shift+Tab move the focus on, so typing never
// puts a tab into the scene file; a tab that comes with pasted text stays.
TEST(SceneDetailPanel, TabMovesTheFocusOutOfThePromptBoxesAndTypesNoTab)
{
    PanelFixture f(R"([{"scene_name": "A", "camera_setups": [{"shot_id": "S1-A"}]}])");
    QWidget* window = f.panel->window();  // the host's
    window->resize(520, 900);
    f.panel->resize(520, 900);
    window->show();
    window->activateWindow();
    // Keyboard focus is given only within an active window, so the focus checks below would mean
    // nothing without this.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    const struct {
        const char* what;
        // Run inside the loop, not up front: binding the set-up hides the scene form, and a hidden
        // box cannot take the focus.
        std::function<void()> bind;
        QPlainTextEdit* box;
        std::function<Json()> stored;
    } cases[] = {
        {"全景图提示词", [&] { f.panel->update_scene(f.document, 0); }, f.panel->whole_view_prompt_edit,
         [&] { return f.scene(0)["whole_view_prompt"]; }},
        {"机位提示词", [&] { f.panel->update_camera(f.document, 0, 0); }, f.panel->camera_prompt_edit,
         [&] { return f.scene(0)["camera_setups"][0]["prompt"]; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.bind();
        c.box->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), c.box);
        QTest::keyClicks(c.box, QStringLiteral("all"));
        QTest::keyClick(c.box, Qt::Key_Tab);
        EXPECT_NE(QApplication::focusWidget(), c.box);
        // The Tab above moved the focus away, so it is brought back to give Shift+Tab something to
        // leave.
        c.box->setFocus();
        QTest::keyClick(c.box, Qt::Key_Tab, Qt::ShiftModifier);
        EXPECT_NE(QApplication::focusWidget(), c.box);
        // Exactly the three typed letters: neither of the two key presses left a tab in the
        // record.
        EXPECT_EQ(c.stored(), "all");

        QApplication::clipboard()->setText(u("\t及灯笼"));
        // With the cursor at the end the paste appends, giving "all" followed by the tab and the
        // pasted text. paste() works on the box directly and needs no focus.
        c.box->moveCursor(QTextCursor::End);
        c.box->paste();
        EXPECT_EQ(c.stored(), "all\t及灯笼");
    }
}

// Previews: a missing file keeps its path label and delete button; no path
// shows "暂无图片" with the delete button disabled; deleting stores "".
TEST(SceneDetailPanel, PreviewsAndDeleting)
{
    PanelFixture f(R"([{"scene_name": "A", "multi_view_top_down_img_file_path": "/nowhere/t.png"}])");
    const QString gone = f.dir.filePath("gone.png");
    // Written into the record before binding, because the temporary directory's path is known only
    // at run time. The file itself is never created.
    f.scene(0)["whole_view_img_file_path"] = cq::ss(gone);
    f.panel->update_scene(f.document, 0);
    EXPECT_EQ(f.panel->whole_view_path_label->text(), u("路径: ") + gone);
    EXPECT_TRUE(f.panel->whole_view_delete_btn->isEnabled());
    // Only top_down has a path in the record, so one comparison checks both the enabled button and
    // the disabled ones.
    for (const auto& sv : f.panel->special_views)
        EXPECT_EQ(sv.delete_btn->isEnabled(), sv.view == "top_down") << sv.view.toStdString();

    f.panel->on_whole_view_img_delete();
    // Deleting keeps the key and stores an empty string; it does not remove the field.
    EXPECT_EQ(f.scene(0)["whole_view_img_file_path"], "");
    EXPECT_EQ(f.panel->whole_view_preview->text(), u("暂无图片"));
    EXPECT_EQ(f.panel->whole_view_path_label->text(), "");
    EXPECT_FALSE(f.panel->whole_view_delete_btn->isEnabled());
    EXPECT_TRUE(f.host.calls.contains("commit scene"));

    f.panel->on_delete_multi_view_image("top_down");
    EXPECT_EQ(f.scene(0)["multi_view_top_down_img_file_path"], "");

    // The caller owns the menu. Being declared after the fixture, it is destroyed before the
    // panel. The path label was emptied by the deletion above, so there is no location to open.
    std::unique_ptr<QMenu> menu(f.panel->create_path_label_menu(f.panel->whole_view_path_label));
    EXPECT_FALSE(cq::test::menu_action(menu.get(), u("打开文件所在位置"))->isEnabled());
}

// The picture choices go to their hook with the picker's context, the key
// and whether a set-up is shown, only for a bound record; a deletion tells
// its hook before it writes. Without the hooks a choice is not available.
TEST(SceneDetailPanel, ChoosingImagesGoesToTheHooks)
{
    PanelFixture f(R"([{"scene_name": "A", "whole_view_img_file_path": "/p/w.png",
                        "camera_setups": [{"shot_id": "S1-A", "img_file_path": "/p/c.png"}]}])");
    f.panel->update_scene(f.document, 0);
    f.panel->on_whole_view_img_click();
    EXPECT_EQ(f.host.calls, QStringList{u("show_not_available 选择图片")});

    QStringList asked;
    f.panel->choose_picture = [&](const QString& context, const std::string& key, bool camera) {
        asked << QStringLiteral("choose %1 %2 %3").arg(context, cq::qs(key)).arg(camera);
    };
    f.panel->picture_deleted = [&](const std::string& key, bool camera) {
        // Reads the record at the moment the hook runs. The old path in the expected "deleted ..."
        // entries is what proves that the hook comes before the write; in the opposite order they
        // would end in an empty string.
        const Json& record = camera ? f.scene(0)["camera_setups"][0] : f.scene(0);
        asked << QStringLiteral("deleted %1 %2 %3").arg(cq::qs(key)).arg(camera).arg(json_str(record, key.c_str()));
    };
    f.panel->on_whole_view_img_click();
    f.panel->on_select_multi_view_image("top_down");
    f.panel->on_whole_view_img_delete();
    // A scene is bound but no set-up, so this adds no entry to the expected list.
    f.panel->on_camera_img_click();  // no set-up on show
    f.panel->update_camera(f.document, 0, 0);
    f.panel->on_camera_img_click();
    f.panel->on_camera_img_delete();
    EXPECT_EQ(asked, (QStringList{u("choose scene_whole_view whole_view_img_file_path 0"),
                                  u("choose scene_multi_view multi_view_top_down_img_file_path 0"),
                                  u("deleted whole_view_img_file_path 0 /p/w.png"), u("choose camera img_file_path 1"),
                                  u("deleted img_file_path 1 /p/c.png")}));
    EXPECT_EQ(json_str(f.scene(0), "whole_view_img_file_path"), "");
    EXPECT_EQ(json_str(f.scene(0)["camera_setups"][0], "img_file_path"), "");

    // The special view's choice needs a bound scene.
    f.panel->on_select_multi_view_image("top_down");
    // The set-up is still on show at this point, so the request is answered with a message box.
    EXPECT_TRUE(f.host.fake_prompts.lines().join("|").contains(u("请先选择一个场景")));
}

// The lists of referencing shots: the red placeholder without uses, kinds in
// Chinese, a click jumps to the shot.
TEST(SceneDetailPanel, ReferencingShots)
{
    PanelFixture f(R"([{"scene_name": "A", "camera_setups": [{"shot_id": "S1-A", "img_file_path": "/p/c.jpg"},
                                                           {"shot_id": "S1-B", "img_file_path": ""}]}])");
    f.panel->update_camera(f.document, 0, 1);
    ASSERT_EQ(f.panel->camera_refs_list->count(), 1);
    EXPECT_EQ(f.panel->camera_refs_list->item(0)->text(), u("未被任何分镜引用"));
    // Emits the list's signal directly, as a click would. The placeholder stands for no shot, so
    // nothing may be jumped to.
    f.panel->camera_refs_list->itemClicked(f.panel->camera_refs_list->item(0));
    EXPECT_TRUE(f.host.calls.isEmpty());

    cq::ReferenceUses cameras;
    // Uses are keyed by normalized picture path, so the key must be normalized the same way as the
    // set-up's img_file_path or the lookup finds nothing.
    cameras.insert(cq::_normalize_path("/p/c.jpg"),
                   {cq::ShotReference{4, "5", "camera", "scene_image_path"}, cq::ShotReference{6, "7", "img", "x"}});
    f.panel->update_camera(f.document, 0, 0);
    f.panel->set_camera_refs(cameras);
    ASSERT_EQ(f.panel->camera_refs_list->count(), 2);
    EXPECT_EQ(f.panel->camera_refs_list->item(0)->text(), u("5 (机位)"));
    EXPECT_EQ(f.panel->camera_refs_list->item(1)->text(), u("7 (图片)"));
    f.panel->camera_refs_list->itemClicked(f.panel->camera_refs_list->item(0));
    // The jump uses the reference's first value, 4, while the row shows its second, "5". The two
    // must not be swapped.
    EXPECT_EQ(f.host.calls, QStringList({"jump_to storyboard 4"}));
}

// The reference grid edits the bound record's list and commits each change.
TEST(SceneDetailPanel, ReferenceGrids)
{
    PanelFixture f(R"([{"scene_name": "A", "images": ["/p/old.jpg"]}])");
    f.panel->update_scene(f.document, 0);
    cq::ReferenceImagesWidget* grid = f.panel->scene_images_grid;
    EXPECT_EQ(grid->cell_count(), 1);
    grid->on_name_changed(0, u("门"));
    // The entry began as a bare path string; naming it turns it into an object that holds the name
    // and the same path.
    EXPECT_EQ(f.scene(0)["images"][0], (Json{{"img_name", "门"}, {"filepath", "/p/old.jpg"}}));
    // The picker is answered with this path as soon as add_image() asks. The picture's name comes
    // from the file name without its suffix, here "new".
    f.host.pick = f.image("new.png");
    grid->add_image();
    ASSERT_EQ(f.scene(0)["images"].size(), 2u);
    EXPECT_EQ(json_str(f.scene(0)["images"][1], "img_name"), "new");
    // Suffixes are compared without regard to case: "b.JPG" is taken as the third entry and
    // "a.TXT" is left out. One accepted file is enough for a true result.
    EXPECT_TRUE(grid->add_dropped_files({"/p/a.TXT", "/p/b.JPG"}));
    EXPECT_EQ(json_str(f.scene(0)["images"][2], "filepath"), "/p/b.JPG");
    grid->delete_image(0);
    EXPECT_EQ(f.scene(0)["images"].size(), 2u);
    // One commit each for the rename, the addition, the drop and the deletion.
    EXPECT_EQ(f.host.calls.count("commit scene"), 4);

    // The set-up's grid creates its list at the first addition.
    f.scene(0)["camera_setups"] = Json::array({Json{{"shot_id", "S1-A"}}});
    f.panel->update_camera(f.document, 0, 0);
    // Asked with contains(), because operator[] on a mutable object would insert the missing key
    // and spoil the check.
    EXPECT_FALSE(f.scene(0)["camera_setups"][0].contains("other_reference_images"));
    f.panel->camera_other_grid->add_image();
    EXPECT_EQ(f.scene(0)["camera_setups"][0]["other_reference_images"].size(), 1u);
    EXPECT_EQ(f.panel->camera_other_grid->cell_count(), 1);
}

// The unset action hooks say the feature is not there yet.
TEST(SceneDetailPanel, ActionsWithoutHooks)
{
    PanelFixture f(R"([{"scene_name": "A", "camera_setups": [{"shot_id": "S1-A"}]}])");
    f.panel->update_camera(f.document, 0, 0);
    f.button(f.panel->camera_form, u("生成机位图"))->click();
    EXPECT_EQ(f.host.calls, QStringList({u("show_not_available 生成机位图")}));
    int runs = 0;
    // Assigned after the panel and its buttons were built, so the hook has to be looked up at the
    // click and not when the button is connected.
    f.panel->batch_generate_camera_images = [&] { ++runs; };
    f.button(f.panel->camera_form, u("批量生成机位图"))->click();
    EXPECT_EQ(runs, 1);
}

// The generating border follows the pending image tasks of the open scene
// file for the bound record.
TEST(SceneDetailPanel, GeneratingBorders)
{
    PanelFixture f(R"([{"scene_name": "A", "camera_setups": [{"shot_id": "S1-A"}]}])");
    f.panel->update_scene(f.document, 0);
    // The task has to name the bound scene's index and the path of the open scene file; target and
    // view type then decide which preview is marked.
    const Json task = {{"type", "image"},
                       {"status", "processing"},
                       {"params",
                        {{"target", "scene_multi_view"},
                         {"scene_index", 0},
                         {"view_type", "edge_quad"},
                         {"json_path", cq::ss(f.host.space.path(KIND_SCENE))}}}};
    ASSERT_TRUE(cq::generation_tasks::add_task(task).first);
    // Called directly, so the checks do not depend on when the panel would refresh by itself.
    f.panel->_refresh_generating_borders();
    EXPECT_TRUE(f.panel->is_generating("edge_quad"));
    EXPECT_FALSE(f.panel->is_generating("top_down"));
    EXPECT_FALSE(f.panel->is_generating("whole_view"));
    f.panel->clear();
    f.panel->_refresh_generating_borders();
    // The task is still pending here; the mark goes because no record is bound any more.
    EXPECT_FALSE(f.panel->is_generating("edge_quad"));
}
