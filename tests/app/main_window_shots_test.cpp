// The shot list: rows, binding the detail panel, renumbering through the
// operations, copy and paste, cut and delete, moves, the tool-bar states and
// the Edit menu's dispatch by view.
#include "document_window_fixture.h"
#include "ui/user_prompts.h"
#include "views/detail_panel.h"
#include "views/editing_views.h"
#include "views/shot_list_model.h"

#include <QAction>
#include <QApplication>
#include <QEventLoop>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QWindow>

#include <functional>

namespace {

using cq::Json;
using cq::test::DocumentWindowTest;
using cq::test::sample_shot;
using cq::test::sample_shots;

// A shot panel that keeps the position of each binding.
class RecordingPanel : public cq::ShotDetailView {
public:
    using cq::ShotDetailView::ShotDetailView;
    void update_data(std::shared_ptr<Json> storyboard, int position) override
    {
        bound.push_back(position);
        cq::ShotDetailView::update_data(std::move(storyboard), position);
    }
    std::vector<int> bound;
};

// The program's views with a RecordingPanel for the shot panel.
class RecordingViews : public cq::EditingViewFactory {
public:
    cq::StoryboardListView* create_storyboard_list(cq::ViewHost& host, cq::ShotListModel& model) override
    {
        return views_->create_storyboard_list(host, model);
    }
    cq::ShotDetailView* create_detail_panel(cq::ViewHost&, QWidget* parent) override
    {
        panel = new RecordingPanel(parent);
        return panel;
    }
    cq::SceneTreeView* create_scene_tree(cq::ViewHost& host) override { return views_->create_scene_tree(host); }
    cq::SceneDetailView* create_scene_detail_panel(cq::ViewHost& host, QWidget* parent) override
    {
        return views_->create_scene_detail_panel(host, parent);
    }
    cq::ResourceEditorView* create_resource_editor(cq::ViewHost& host, const QString& name_key,
                                                   const std::vector<cq::ResourceFieldSpec>& fields,
                                                   cq::ImageSelectCallback image_select_callback,
                                                   const QString& resource_type) override
    {
        return views_->create_resource_editor(host, name_key, fields, std::move(image_select_callback), resource_type);
    }
    RecordingPanel* panel = nullptr;

private:
    std::unique_ptr<cq::EditingViewFactory> views_ = cq::make_program_views();
};

class ShotListTest : public DocumentWindowTest {
protected:
    std::unique_ptr<cq::MainWindow> window_with(const Json& storyboard)
    {
        auto w = make_window();
        w->load_file(write_json(QStringLiteral("分镜.json"), storyboard));
        log().clear();
        return w;
    }
    static void select(cq::MainWindow& w, int row)
    {
        w.storyboard_page().list()->setCurrentRow(row);
        emit w.storyboard_page().list()->itemClicked(row);
    }
    static std::vector<std::string> ids(const cq::MainWindow& w)
    {
        std::vector<std::string> out;
        for (const Json& shot : (*w.workspace().data(cq::KIND_STORYBOARD))["shots"])
            out.push_back(shot.value("storyboard", ""));
        return out;
    }
    static QString buttons(const cq::MainWindow& w)
    {
        QString out;
        for (const char* key : {"add", "delete", "up", "down", "batch"})
            out += w.storyboard_page().toolbar_buttons().value(QString::fromLatin1(key))->isEnabled()
                       ? QLatin1Char('1')
                       : QLatin1Char('0');
        return out;
    }
};

TEST_F(ShotListTest, RowsFollowTheDocumentAndAClickBindsTheDetailPanel)
{
    auto w = window_with(sample_shots(3));
    ASSERT_EQ(w->storyboard_page().list()->count(), 3);
    EXPECT_EQ(w->storyboard_page().model()->index(1).data(cq::ShotListModel::ShotIdRole).toString(),
              QStringLiteral("1-02"));
    EXPECT_EQ(w->storyboard_page().model()->index(2).data(cq::ShotListModel::ShotIndexRole).toInt(), 2);
    EXPECT_EQ(w->storyboard_page().list()->currentRow(), 0);
    EXPECT_EQ(w->storyboard_page().panel()->current_index, 0);
    EXPECT_EQ(w->storyboard_page().missing_img_label()->text(), QStringLiteral("缺首帧图: 3"));

    select(*w, 2);
    EXPECT_EQ(w->storyboard_page().current_index(), 2);
    EXPECT_EQ(w->storyboard_page().panel()->current_index, 2);
    EXPECT_EQ(w->storyboard_page().panel()->storyboard(), w->workspace().data(cq::KIND_STORYBOARD));
    EXPECT_EQ(w->storyboard_page().get_current_storyboard_index(), 2);

    // Comparison marks go with every rebuild.
    w->storyboard_page().model()->set_comparison({QStringLiteral("/p/a.jpg")}, {QStringLiteral("/p/a.mp4")});
    w->workspace().notify_records_rewritten(cq::KIND_STORYBOARD, *w->workspace().records(cq::KIND_STORYBOARD));
    EXPECT_FALSE(w->storyboard_page().model()->comparison_active());
    EXPECT_TRUE(w->storyboard_page().model()->compare_image_paths().isEmpty());
}

// The panel shows the shot the list highlights however the highlight got
// there, so what the page does (here 删除) is done to the shot in view.
TEST_F(ShotListTest, TheKeysMoveTheShotThePanelShowsAndActsOn)
{
    auto w = window_with(sample_shots(12));
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    cq::StoryboardListView* list = w->storyboard_page().list();
    auto* panel = dynamic_cast<cq::DetailPanel*>(w->storyboard_page().panel());
    ASSERT_NE(panel, nullptr);
    const struct {
        const char* what;
        int clicked;
        std::vector<Qt::Key> keys;
        int shown;  // -1: a page on, as far as the list's height goes
    } cases[] = {
        {"End", 0, {Qt::Key_End}, 11},
        {"Home", 11, {Qt::Key_Home}, 0},
        {"Down twice", 2, {Qt::Key_Down, Qt::Key_Down}, 4},
        {"Up", 4, {Qt::Key_Up}, 3},
        {"Page Down", 0, {Qt::Key_PageDown}, -1},
        {"Page Up", 11, {Qt::Key_PageUp}, -1},
    };
    for (const auto& c : cases) {
        const QModelIndex clicked = list->model()->index(c.clicked, 0);
        list->scrollTo(clicked);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(clicked).center());
        ASSERT_EQ(w->storyboard_page().current_index(), c.clicked) << c.what;
        for (Qt::Key key : c.keys)
            QTest::keyClick(list, key);
        const int row = list->currentRow();
        if (c.shown >= 0)
            EXPECT_EQ(row, c.shown) << c.what;
        else
            EXPECT_NE(row, c.clicked) << c.what;
        EXPECT_EQ(w->storyboard_page().current_index(), row) << c.what;
        EXPECT_EQ(panel->current_index, row) << c.what;
        EXPECT_EQ(panel->storyboard(), w->workspace().data(cq::KIND_STORYBOARD)) << c.what;
        const QString id = QString::fromStdString(sample_shots(12)[static_cast<size_t>(row)]["storyboard"]);
        EXPECT_EQ(panel->title_label->text(), QStringLiteral("分镜：") + id) << c.what;

        log().clear();  // the fake answers No
        QTest::mouseClick(w->storyboard_page().toolbar_buttons().value(QStringLiteral("delete")), Qt::LeftButton);
        EXPECT_EQ(prompt_lines(), QStringList{QStringLiteral("prompt.ask 确认删除 | 确定要删除分镜 %1 吗？").arg(id)})
            << c.what;
    }
}

// The panel is bound once each time the user moves the current shot, and
// never to a shot on the way: a click's press makes the row current, and the
// click binds nothing more. The page's own choice binds once, also a shot
// shown already (what it shows of the other documents may have changed); a
// shot operation binds once, the shot it leaves current (a cut: the one that
// takes the cut one's place), though its rows moved the current row first.
TEST_F(ShotListTest, ThePanelIsBoundOncePerChangeOfTheCurrentShot)
{
    cq::test::FakeSetup setup;
    setup.settings["mintway_api_key"] = "sk-test";
    cq::MainWindowServices services = fakes_.make(setup);
    auto views = std::make_unique<RecordingViews>();
    RecordingViews* recording = views.get();
    services.views = std::move(views);
    auto w = std::make_unique<cq::MainWindow>(std::move(services));
    w->load_file(write_json(QStringLiteral("分镜.json"), sample_shots(4)));
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    cq::StoryboardListView* list = w->storyboard_page().list();
    std::vector<int>& bound = recording->panel->bound;
    const auto click = [&](int row) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualRect(list->model()->index(row, 0)).center());
    };

    const struct {
        const char* what;
        std::function<void()> run;
        std::vector<int> bound;
    } cases[] = {
        {"a click on another row", [&] { click(2); }, {2}},
        {"a click on the row shown", [&] { click(2); }, {}},
        {"a key", [&] { QTest::keyClick(list, Qt::Key_Down); }, {3}},
        {"a program's choice", [&] { list->setCurrentRow(1); }, {1}},
        {"the page's choice of the row shown", [&] { w->storyboard_page().select_storyboard_row(1); }, {1}},
        {"the page's choice of another row", [&] { w->storyboard_page().select_storyboard_row(0); }, {0}},
        {"a cut",
         [&] {
             list->setCurrentRow(1);
             bound.clear();
             w->storyboard_page().cut_storyboard();
             EXPECT_EQ((*w->workspace().data(cq::KIND_STORYBOARD))["shots"][1]["img_prompt"], "提示词3");
         },
         {1}},
        {"a paste", [&] { w->storyboard_page().paste_storyboard(); }, {2}},
        {"a new shot",
         [&] {
             list->setCurrentRow(0);
             bound.clear();
             w->storyboard_page().add_storyboard();
         },
         {1}},
        {"a move", [&] { w->storyboard_page().move_storyboard_down(); }, {2}},
        {"a move up", [&] { w->storyboard_page().move_storyboard_up(); }, {1}},
    };
    for (const auto& c : cases) {
        bound.clear();
        c.run();
        EXPECT_EQ(bound, c.bound) << c.what;
        EXPECT_EQ(recording->panel->current_index, list->currentRow()) << c.what;
    }
}

TEST_F(ShotListTest, InsertingRenumbersByPosition)
{
    const struct {
        const char* what;
        std::vector<std::string> before;
        int selected;  // -1: no current row
        std::vector<std::string> after;
        int new_row;
    } cases[] = {
        {"appended after the last", {"2-05", "2-06", "2-07"}, 2, {"2-05", "2-06", "2-07", "2-08"}, 3},
        {"inserted after A01", {"A01", "A02", "A03"}, 0, {"A01", "A02", "A03", "A04"}, 1},
        {"ids without digits", {"开场", "转场"}, 1, {"1", "2", "3"}, 2},
        {"empty storyboard", {}, -1, {"1"}, 0},
    };
    for (const auto& c : cases) {
        Json shots = Json::array();
        for (const std::string& id : c.before)
            shots.push_back(sample_shot(id, "旧"));
        auto w = window_with(Json{{"shots", shots}});
        if (c.selected >= 0)
            select(*w, c.selected);
        w->menu_action(QStringLiteral("on_add_item_action"))->trigger();
        EXPECT_EQ(ids(*w), c.after) << c.what;
        EXPECT_EQ(w->storyboard_page().list()->currentRow(), c.new_row) << c.what;
        EXPECT_EQ(w->storyboard_page().panel()->current_index, c.new_row) << c.what;
        const Json& added = (*w->workspace().data(cq::KIND_STORYBOARD))["shots"][static_cast<size_t>(c.new_row)];
        EXPECT_EQ(added, Json({{"storyboard", c.after[static_cast<size_t>(c.new_row)]},
                               {"scene_name", ""},
                               {"img_prompt", ""},
                               {"video_prompt", ""},
                               {"ve_speech_list", Json::array()}}))
            << c.what;
        w->workspace().finish_pending_write();
        EXPECT_EQ(read_json(w->workspace().path(cq::KIND_STORYBOARD))["shots"],
                  (*w->workspace().data(cq::KIND_STORYBOARD))["shots"])
            << c.what;
    }
}

TEST_F(ShotListTest, PastedShotsKeepEveryFieldOfTheCopy)
{
    auto w = window_with(sample_shots(3));
    select(*w, 1);
    w->storyboard_page().copy_storyboard();
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("已复制分镜"));
    const Json copied = sample_shots(3)[1];
    EXPECT_EQ(w->workspace().history(cq::KIND_STORYBOARD).size(), 1);  // copying changes nothing

    select(*w, 2);
    w->storyboard_page().paste_storyboard();
    w->storyboard_page().paste_storyboard();
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("已粘贴分镜"));
    EXPECT_EQ(ids(*w), (std::vector<std::string>{"1-01", "1-02", "1-03", "1-04", "1-05"}));
    EXPECT_EQ(w->storyboard_page().list()->currentRow(), 4);
    for (int row : {3, 4}) {
        Json pasted = (*w->workspace().data(cq::KIND_STORYBOARD))["shots"][static_cast<size_t>(row)];
        pasted["storyboard"] = copied["storyboard"];
        EXPECT_EQ(pasted, copied) << row;
    }

    // Each paste is a copy of its own; the clipboard stays as copied.
    (*w->workspace().data(cq::KIND_STORYBOARD))["shots"][3]["img_prompt"] = "只改这一个";
    EXPECT_EQ((*w->workspace().data(cq::KIND_STORYBOARD))["shots"][4]["img_prompt"], copied["img_prompt"]);
    EXPECT_EQ(*w->storyboard_page().storyboard_clipboard(), copied);

    // The clipboard outlives the document it came from.
    w->load_file(write_json(QStringLiteral("另一个.json"), Json::array()));
    w->storyboard_page().paste_storyboard();
    ASSERT_EQ((*w->workspace().data(cq::KIND_STORYBOARD))["shots"].size(), 1u);
    EXPECT_EQ((*w->workspace().data(cq::KIND_STORYBOARD))["shots"][0]["img_file_path"], copied["img_file_path"]);
    EXPECT_EQ((*w->workspace().data(cq::KIND_STORYBOARD))["shots"][0]["storyboard"], "1-02");
}

// A cut and its paste move the shot: the first paste after a cut is the cut
// shot itself (its key, so the job made for it follows it); a second paste,
// a copy's paste and a paste into another file are shots of their own.
TEST_F(ShotListTest, ThePasteOfACutIsTheCutShotItself)
{
    auto w = window_with(sample_shots(3));
    cq::Workspace& ws = w->workspace();
    const auto key_at = [&ws](int row) { return ws.record_keys(cq::KIND_STORYBOARD)->at(row); };
    const cq::RecordKey cut = key_at(0);
    select(*w, 0);
    w->storyboard_page().cut_storyboard();
    select(*w, 1);
    w->storyboard_page().paste_storyboard();
    EXPECT_EQ(key_at(2), cut);
    w->storyboard_page().paste_storyboard();
    EXPECT_NE(key_at(3), cut);

    select(*w, 0);
    w->storyboard_page().copy_storyboard();
    w->storyboard_page().paste_storyboard();
    EXPECT_NE(key_at(1), key_at(0));
    EXPECT_EQ(ws.place_of(cq::KIND_STORYBOARD, cut), std::make_pair(3, -1));

    select(*w, 0);
    const cq::RecordKey first = key_at(0);
    w->storyboard_page().cut_storyboard();
    w->load_file(write_json(QStringLiteral("另一个.json"), Json::array()));
    w->storyboard_page().paste_storyboard();
    EXPECT_NE(key_at(0), first);
}

TEST_F(ShotListTest, CutSelectsTheNextRowAndEmptyingTheListUnbindsThePanel)
{
    auto w = window_with(sample_shots(2));
    select(*w, 1);
    w->storyboard_page().cut_storyboard();
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("已剪切分镜"));
    EXPECT_EQ((*w->storyboard_page().storyboard_clipboard())["img_prompt"], "提示词2");
    EXPECT_EQ(w->storyboard_page().list()->currentRow(), 0);
    EXPECT_EQ(w->storyboard_page().panel()->current_index, 0);
    EXPECT_EQ(buttons(*w), QStringLiteral("11001"));
    // A bare array stays one.
    w->workspace().finish_pending_write();
    const Json file = read_json(w->workspace().path(cq::KIND_STORYBOARD));
    ASSERT_TRUE(file.is_array());
    ASSERT_EQ(file.size(), 1u);
    EXPECT_EQ(file[0]["img_prompt"], "提示词1");

    w->storyboard_page().cut_storyboard();
    EXPECT_EQ(w->storyboard_page().list()->count(), 0);
    EXPECT_EQ(w->storyboard_page().current_index(), -1);
    EXPECT_EQ(w->storyboard_page().panel()->current_index, -1);
    EXPECT_EQ(w->storyboard_page().panel()->storyboard(), nullptr);
    EXPECT_EQ(buttons(*w), QStringLiteral("10000"));
    w->workspace().finish_pending_write();
    EXPECT_EQ(read_json(w->workspace().path(cq::KIND_STORYBOARD)), Json::array());

    // Nothing to cut, copy or delete any more: nothing happens.
    log().clear();
    w->storyboard_page().cut_storyboard();
    w->storyboard_page().delete_storyboard();
    EXPECT_TRUE(log().isEmpty());
    EXPECT_EQ(w->workspace().history(cq::KIND_STORYBOARD).size(), 3);
}

// A shot operation's file is written in the background and said saved once
// it is on disk, after the operation has spoken: what the operation said
// stays; an operation that says nothing of its own shows "已保存", and so
// does the user's own save afterwards.
TEST_F(ShotListTest, AnOperationsOwnWordOutlastsItsBackgroundWrite)
{
    auto w = window_with(sample_shots(3));
    select(*w, 1);
    w->storyboard_page().copy_storyboard();
    const struct {
        const char* what;
        std::function<void(cq::StoryboardPage&)> run;
        const char* says;
    } cases[] = {
        {"cut", [](cq::StoryboardPage& p) { p.cut_storyboard(); }, "已剪切分镜"},
        {"paste", [](cq::StoryboardPage& p) { p.paste_storyboard(); }, "已粘贴分镜"},
        {"a second paste", [](cq::StoryboardPage& p) { p.paste_storyboard(); }, "已粘贴分镜"},
        {"add", [](cq::StoryboardPage& p) { p.add_storyboard(); }, "已保存"},
        {"move up", [](cq::StoryboardPage& p) { p.move_storyboard_up(); }, "已保存"},
    };
    for (const auto& c : cases) {
        QSignalSpy saved(&w->workspace(), &cq::Workspace::saved);
        c.run(w->storyboard_page());
        ASSERT_TRUE(saved.count() > 0 || saved.wait(5000)) << c.what;
        EXPECT_EQ(w->statusBar()->currentMessage(), QString::fromUtf8(c.says)) << c.what;
    }
    w->storyboard_page().cut_storyboard();
    w->save_file();
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("已保存"));
}

TEST_F(ShotListTest, DeleteAsksFirst)
{
    Json shots = sample_shots(3);
    shots[1]["storyboard"] = "";
    auto w = window_with(shots);
    select(*w, 1);
    w->storyboard_page().delete_storyboard();  // the fake answers No
    EXPECT_EQ(prompt_lines(), QStringList({"prompt.ask 确认删除 | 确定要删除分镜 分镜2 吗？"}));
    EXPECT_EQ((*w->workspace().data(cq::KIND_STORYBOARD))["shots"].size(), 3u);
    EXPECT_EQ(w->workspace().history(cq::KIND_STORYBOARD).size(), 1);

    select(*w, 2);
    prompts().answers = {true};
    log().clear();
    w->menu_action(QStringLiteral("on_delete_item_action"))->trigger();
    EXPECT_EQ(prompt_lines(), QStringList({"prompt.ask 确认删除 | 确定要删除分镜 1-03 吗？"}));
    EXPECT_EQ(ids(*w), (std::vector<std::string>{"1-01", "1-02"}));
    EXPECT_EQ(w->storyboard_page().list()->currentRow(), 1);  // the last row, as the removed shot was last
}

// The delete answered by its letter in the real box and, at once, the
// window's close as the window system asks for it (its title bar's button):
// the window closes, once the delete has been made, and its file holds it.
// The application's event loop is stood in for by one of the test's.
TEST_F(ShotListTest, ACloseRightAfterAnsweringTheDeleteIsCarriedOut)
{
    cq::test::FakeSetup setup;
    setup.settings["mintway_api_key"] = "sk-test";
    cq::MainWindowServices services = fakes_.make(setup);
    services.prompts = cq::widget_prompts();
    auto w = std::make_unique<cq::MainWindow>(std::move(services));
    w->load_file(write_json(QStringLiteral("分镜.json"), sample_shots(3)));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    select(*w, 1);

    bool asked = false;
    QEventLoop application;
    QTimer::singleShot(0, [&] {
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            asked = true;
            QTest::keyClick(box, Qt::Key_Y);
            w->windowHandle()->close();
        });
        w->storyboard_page().delete_storyboard();
    });
    QTimer settled;
    QObject::connect(&settled, &QTimer::timeout, [&] {
        if (!w->isVisible())
            application.quit();
    });
    settled.start(10);
    QTimer::singleShot(3000, &application, &QEventLoop::quit);
    application.exec();

    EXPECT_TRUE(asked);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(ids(*w), (std::vector<std::string>{"1-01", "1-02"}));
    // The close made the delete's write before it let the window go.
    const Json file = read_json(w->workspace().path(cq::KIND_STORYBOARD));
    ASSERT_EQ(file.size(), 2u);
    EXPECT_EQ(file[1]["img_prompt"], "提示词3");
}

TEST_F(ShotListTest, MovesSwapNeighboursAndTheButtonsFollowTheSelection)
{
    auto w = window_with(sample_shots(3));
    select(*w, 0);
    EXPECT_EQ(buttons(*w), QStringLiteral("11011"));
    w->storyboard_page().move_storyboard_up();  // nothing above the first
    EXPECT_EQ(w->workspace().history(cq::KIND_STORYBOARD).size(), 1);

    QTest::mouseClick(w->storyboard_page().toolbar_buttons().value(QStringLiteral("down")), Qt::LeftButton);
    EXPECT_EQ(w->storyboard_page().list()->currentRow(), 1);
    EXPECT_EQ((*w->workspace().data(cq::KIND_STORYBOARD))["shots"][1]["img_prompt"], "提示词1");
    EXPECT_EQ(ids(*w), (std::vector<std::string>{"1-01", "1-02", "1-03"}));
    EXPECT_EQ(buttons(*w), QStringLiteral("11111"));

    select(*w, 2);
    EXPECT_EQ(buttons(*w), QStringLiteral("11101"));
    w->storyboard_page().move_storyboard_down();  // nothing below the last
    w->storyboard_page().move_storyboard_up();
    EXPECT_EQ(w->storyboard_page().list()->currentRow(), 1);
    EXPECT_EQ(w->storyboard_page().panel()->current_index, 1);
    EXPECT_EQ((*w->workspace().data(cq::KIND_STORYBOARD))["shots"][1]["img_prompt"], "提示词3");
    EXPECT_EQ(w->workspace().history(cq::KIND_STORYBOARD).size(), 3);
}

// The Edit menu acts on the page in view, or its entry is disabled: the shot
// list's own entries need an open storyboard, a current shot or a copied one;
// the character and prop lists copy and paste their own records and have no
// 剪切; the scene page copies nothing, and its 新增 and 删除 say where its
// operations are.
TEST_F(ShotListTest, TheEditMenuActsOnThePageInViewOrIsDisabled)
{
    auto w = make_window();
    const auto states = [&] {
        QString out;
        for (const char* command :
             {"on_add_item_action", "copy_storyboard", "cut_storyboard", "paste_storyboard", "on_delete_item_action"})
            out += w->menu_action(QString::fromLatin1(command))->isEnabled() ? QLatin1Char('1') : QLatin1Char('0');
        return out;
    };
    const auto character_names = [&] {
        QStringList names;
        const Json* records = w->workspace().records(cq::KIND_CHARACTER);
        for (const Json& r : records ? *records : Json::array())
            names.append(cq::json_str(r, "name"));
        return names;
    };
    const auto shot_count = [&] { return w->workspace().record_count(cq::KIND_STORYBOARD); };
    QPushButton* add_button = w->storyboard_page().toolbar_buttons().value(QStringLiteral("add"));

    // 新增 复制 剪切 粘贴 删除, in that order.
    const struct {
        const char* what;
        std::function<void()> before;
        const char* view;
        const char* enabled;
    } cases[] = {
        {"nothing open, shots", [] {}, "storyboard", "00000"},
        {"nothing open, scenes", [] {}, "scene", "10001"},
        {"nothing open, characters", [] {}, "character", "10000"},
        {"a project, shots", [&] { ASSERT_TRUE(w->load_project(write_project(QStringLiteral("雨夜"), 2))); },
         "storyboard", "11101"},
        {"a shot copied", [&] { w->menu_action(QStringLiteral("copy_storyboard"))->trigger(); }, "storyboard", "11111"},
        {"a project, scenes", [] {}, "scene", "10001"},
        {"a project, characters", [] {}, "character", "11011"},
        {"a project, props", [] {}, "prop", "11011"},
        {"an emptied shot list",
         [&] {
             w->switch_view(QStringLiteral("storyboard"));
             while (shot_count() > 0)
                 w->storyboard_page().cut_storyboard();
         },
         "storyboard", "10010"},
        {"the project closed", [&] { w->close_project(); }, "storyboard", "00000"},
    };
    for (const auto& c : cases) {
        c.before();
        w->switch_view(QString::fromLatin1(c.view));
        EXPECT_EQ(states(), QString::fromLatin1(c.enabled)) << c.what;
        if (QLatin1String(c.view) == QLatin1String("storyboard")) {
            EXPECT_EQ(add_button->isEnabled(), c.enabled[0] == '1') << c.what;
        }
    }

    // Each enabled entry acts on the page in view.
    ASSERT_TRUE(w->load_project(write_project(QStringLiteral("雨夜"), 2)));
    w->switch_view(QStringLiteral("character"));
    log().clear();
    w->menu_action(QStringLiteral("copy_storyboard"))->trigger();
    w->menu_action(QStringLiteral("paste_storyboard"))->trigger();
    EXPECT_EQ(prompt_lines(), QStringList({"prompt.information 复制成功 | 已复制当前人物/物品，可在右键菜单中粘贴。"}));
    EXPECT_EQ(character_names(), QStringList({"林晚秋", "林晚秋_副本"}));
    EXPECT_EQ(shot_count(), 2);
    EXPECT_EQ((*w->storyboard_page().storyboard_clipboard())["img_prompt"], "提示词2");  // the last shot cut

    w->switch_view(QStringLiteral("scene"));
    log().clear();
    w->menu_action(QStringLiteral("on_add_item_action"))->trigger();
    w->menu_action(QStringLiteral("on_delete_item_action"))->trigger();
    EXPECT_EQ(prompt_lines(), QStringList({"prompt.information 提示 | 场景编辑请使用场景树右键菜单新增场景/机位",
                                           "prompt.information 提示 | 场景编辑请使用场景树右键菜单删除场景/机位"}));
    EXPECT_EQ(shot_count(), 2);

    w->switch_view(QStringLiteral("storyboard"));
    w->menu_action(QStringLiteral("cut_storyboard"))->trigger();
    EXPECT_EQ(shot_count(), 1);
    EXPECT_EQ(states(), QStringLiteral("11111"));
    w->menu_action(QStringLiteral("paste_storyboard"))->trigger();
    EXPECT_EQ(shot_count(), 2);
    EXPECT_EQ(character_names(), QStringList({"林晚秋", "林晚秋_副本"}));

    // A copy from the list's own menu makes 粘贴 available at once.
    auto v = window_with(sample_shots(2));
    EXPECT_FALSE(v->menu_action(QStringLiteral("paste_storyboard"))->isEnabled());
    emit v->storyboard_page().list()->shot_command(QStringLiteral("copy"));
    EXPECT_TRUE(v->menu_action(QStringLiteral("paste_storyboard"))->isEnabled());
}

}  // namespace
