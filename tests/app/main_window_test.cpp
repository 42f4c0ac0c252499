/*
 * Tests the main window as a whole, from start-up to closing, with fakes in place of its services.
 * A test builds a window from a FakeSetup and drives it by menu actions, clicks, editor signals or
 * the worker's handlers. It then checks the widgets, the workspace and the shared log, in which
 * the fakes note the calls they receive. Start-up writes to that log too, so tests clear it before
 * the step they check. Settings go to a real store that is emptied before each test. Deletions put
 * off by Qt run only when a test sends the DeferredDelete events itself.
 */
#include "app/main_window.h"
#include "app/project_image_selector_dialog.h"

#include "app/menu_table.h"
#include "app/missing_report_dialog.h"
#include "data/crash_guard.h"
#include "data/knowledge_base.h"
#include "fake_window_services.h"
#include "support/log_capture.h"
#include "support/test_utils.h"
#include "ui/dialog_manager.h"
#include "ui/knowledge_config_dialog.h"
#include "workspace/version_info.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using cq::Json;
using cq::MainWindow;
using cq::test::FakeServices;
using cq::test::FakeSetup;

// Lets the window reach its shown size.
void settle(MainWindow& w)
{
    // Sizes measured before the window is exposed are not those the user gets. The events handled
    // afterwards let pending layout work finish, so splitter sizes can be compared.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&w));
    QCoreApplication::processEvents();
}

// Opens the store the window itself uses. Both names must equal those of window_settings(), which
// the first test checks; otherwise values seeded here would never reach the window.
QSettings store_a()
{
    return QSettings(QStringLiteral("Quillframe"), QStringLiteral("MainWindow"));
}

// Base of the window tests: it owns the fakes, hands out windows built on them and gives access to
// their log.
class MainWindowTest : public ::testing::Test {
protected:
    // Splitter sizes and migration flags outlive a window, so without this the result would depend
    // on which test ran before.
    void SetUp() override { store_a().clear(); }

    // Fills in a key unless the test brings one, because start-up asks for a key when it finds
    // none. The setup is taken by value, so the caller's copy stays as it was.
    std::unique_ptr<MainWindow> make_window(FakeSetup setup = {})
    {
        if (!setup.settings.contains("mintway_api_key") && !has_key_choice_)
            setup.settings["mintway_api_key"] = "sk-test";
        return std::make_unique<MainWindow>(fakes_.make(setup));
    }
    // The very list the fakes append to, so clearing it here empties it for them as well.
    QStringList& log() { return *fakes_.log; }

    FakeServices fakes_;
    // Set it before make_window() when the test decides about the key itself; only then can a
    // setup without any key reach the window unchanged.
    bool has_key_choice_ = false;
};

// Counts the windows and dialogs on screen, so a test can notice that a command opened something
// by comparing the number before and after.
int visible_top_levels()
{
    int n = 0;
    for (const QWidget* w : QApplication::topLevelWidgets())
        n += w->isVisible() ? 1 : 0;
    return n;
}

// "menu > item [shortcut]" lines of the whole menu bar, in order.
void walk_menu(const QString& prefix, const QMenu* menu, QStringList& out)
{
    for (const QAction* action : menu->actions()) {
        // Tested first, because a separator is an action as well and would otherwise be listed as
        // an item without text.
        if (action->isSeparator()) {
            out.append(prefix + QStringLiteral(" > —"));
        } else if (action->menu()) {
            const QString path = prefix + QStringLiteral(" > ") + action->text();
            out.append(path + QStringLiteral(" ▸"));
            if (action->text() != QLatin1String("切换项目"))  // filled with the recent projects
                walk_menu(path, action->menu(), out);
        } else {
            // The shortcut is added in its portable spelling, such as Ctrl+S or Del, so the
            // expected text does not depend on the platform's key names.
            QString line = prefix + QStringLiteral(" > ") + action->text();
            if (!action->shortcut().isEmpty())
                line += QStringLiteral(" [%1]").arg(action->shortcut().toString(QKeySequence::PortableText));
            out.append(line);
        }
    }
}

// Pins the state before anything is opened, which the other tests take as their starting point.
TEST_F(MainWindowTest, StartsEmptyMaximisedAndReady)
{
    auto w = make_window();
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Cinequill"));
    EXPECT_TRUE(w->isVisible());
    EXPECT_TRUE(w->windowState() & Qt::WindowMaximized);
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("就绪"));
    EXPECT_EQ(w->file_mtime_label()->text(), QString());
    EXPECT_EQ(w->stacked_widget()->count(), 4);
    EXPECT_EQ(w->stacked_widget()->currentIndex(), 0);
    EXPECT_EQ(w->current_view_name(), QStringLiteral("storyboard"));
    EXPECT_EQ(w->storyboard_page().list()->count(), 0);
    EXPECT_EQ(w->storyboard_page().missing_img_label()->text(), QStringLiteral("缺首帧图: 0"));
    EXPECT_EQ(w->storyboard_page().missing_video_label()->text(), QStringLiteral("缺视频: 0"));
    EXPECT_EQ(w->storyboard_page().current_index(), -1);
    // An index of -1 means that the history holds no state yet.
    EXPECT_EQ(w->workspace().history(cq::KIND_STORYBOARD).index(), -1);
    EXPECT_EQ(w->workspace().history(cq::KIND_SCENE).index(), -1);
    EXPECT_EQ(cq::Workspace::MAX_HISTORY, 50);
    EXPECT_EQ(w->storyboard_page().remembered_selection(), 0);
    // The scene page remembers no selection at first, unlike the other pages, which start with row
    // 0.
    EXPECT_TRUE(w->scene_page().remembered_selection().is_null());
    EXPECT_EQ(w->resource_page(cq::KIND_CHARACTER).remembered_selection(), 0);
    EXPECT_EQ(w->resource_page(cq::KIND_PROP).remembered_selection(), 0);
    EXPECT_FALSE(w->workspace().data(cq::KIND_STORYBOARD));
    // The same two names that store_a() opens.
    EXPECT_EQ(w->window_settings().organizationName(), QStringLiteral("Quillframe"));
    EXPECT_EQ(w->window_settings().applicationName(), QStringLiteral("MainWindow"));
}

TEST_F(MainWindowTest, MenuBarHasEveryItemWithItsShortcut)
{
    auto w = make_window();
    QStringList actual;
    for (const QAction* top : w->menuBar()->actions())
        walk_menu(top->text(), top->menu(), actual);

    const QStringList expected = {
        "项目 > 新建项目 [Ctrl+Shift+N]",
        "项目 > 打开项目 [Ctrl+Shift+O]",
        "项目 > 切换项目 ▸",
        "项目 > 切换项目 > 打开其它项目...",
        "项目 > 关闭项目",
        "项目 > —",
        "项目 > 项目信息",
        "项目 > 保存 [Ctrl+S]",
        "项目 > 另存为",
        "项目 > —",
        "项目 > 导入 ▸",
        "项目 > 导入 > 打开分镜JSON [Ctrl+O]",
        "项目 > 导入 > 打开场景JSON",
        "项目 > 导入 > —",
        "项目 > 导入 > 从 Excel 导入分镜",
        "项目 > 导入 > 从 Excel 导入新增字段",
        "项目 > 导入 > 从 Excel 同步分镜",
        "项目 > —",
        "项目 > 退出",
        "编辑 > 撤销 [Ctrl+Z]",
        "编辑 > 重做 [Ctrl+Y]",
        "编辑 > —",
        "编辑 > 新增 [Ctrl+N]",
        "编辑 > 复制 [Ctrl+C]",
        "编辑 > 剪切 [Ctrl+X]",
        "编辑 > 粘贴 [Ctrl+V]",
        "编辑 > 删除 [Del]",
        "视图 > 分镜编辑",
        "视图 > 场景编辑",
        "视图 > 人物编辑",
        "视图 > 物品编辑",
        "视图 > —",
        "视图 > 查看当前JSON",
        "剧本 > 剧本拆分分镜",
        "剧本 > 大模型修改分镜",
        "资源 > 自动梳理资源文件",
        "资源 > 重新分析资料",
        "资源 > 合并资源文件",
        "资源 > —",
        "资源 > 重新关联所有引用",
        "资源 > 检查文件路径",
        "生成 > 批量生成图片 ▸",
        "生成 > 批量生成图片 > 批量生成首帧图片",
        "生成 > 批量生成图片 > 批量生成场景全景图",
        "生成 > 批量生成图片 > 批量生成机位图",
        "生成 > 批量生成图片 > 批量生成人物图片",
        "生成 > 批量生成图片 > 批量生成物品图片",
        "生成 > 批量生成视频/音频 ▸",
        "生成 > 批量生成视频/音频 > 批量生成所有分镜视频",
        "生成 > 批量生成视频/音频 > 批量生成台词音频",
        "生成 > —",
        "生成 > 一键拖拽导出",
        "查看 > 生成任务管理",
        "查看 > API 调用日志",
        "查看 > 批量生成报告",
        "设置 > 知识库配置",
        "设置 > 生成通用设置",
        "账户 > 查看积分（Mintway）",
        "账户 > 充值消费记录（Mintway）",
        "账户 > 模型价格（Mintway）",
        "账户 > 网关配置",
        "帮助 > 关于",
    };
    EXPECT_EQ(actual, expected);
    EXPECT_GE(w->menuBar()->minimumHeight(), 32);

    // Nothing is open, so there is no step to undo or redo.
    EXPECT_FALSE(w->undo_action()->isEnabled());
    EXPECT_FALSE(w->redo_action()->isEnabled());
    EXPECT_EQ(w->switch_project_menu()->title(), QStringLiteral("切换项目"));
    const QList<QAction*> views = {w->view_action(QStringLiteral("storyboard")),
                                   w->view_action(QStringLiteral("scene")), w->view_action(QStringLiteral("character")),
                                   w->view_action(QStringLiteral("prop"))};
    for (QAction* view : views)
        EXPECT_TRUE(view->isCheckable());
    EXPECT_TRUE(w->view_action(QStringLiteral("storyboard"))->isChecked());
    EXPECT_FALSE(w->view_action(QStringLiteral("scene"))->isChecked());
}

// The checked state of the view actions and tabs, as "menu|tabs" bit strings.
QString view_marks(const MainWindow& w)
{
    // Four digits for the menu, a bar, four for the tabs, both in the order storyboard, scene,
    // character, prop. With the character view shown the result is 0010|0010; a difference between
    // the halves means that menu and tabs disagree.
    QString menu, tabs;
    for (const QAction* a : {w.view_action(QStringLiteral("storyboard")), w.view_action(QStringLiteral("scene")),
                             w.view_action(QStringLiteral("character")), w.view_action(QStringLiteral("prop"))})
        menu += a->isChecked() ? QLatin1Char('1') : QLatin1Char('0');
    for (const char* name : {"storyboard", "scene", "character", "prop"})
        tabs += w.view_tabs().value(QString::fromLatin1(name))->isChecked() ? QLatin1Char('1') : QLatin1Char('0');
    return menu + QLatin1Char('|') + tabs;
}

TEST_F(MainWindowTest, ViewTabsAndViewMenuSwitchPages)
{
    auto w = make_window();
    // Guards the lookups by name below, which would give a null button for a missing tab.
    ASSERT_EQ(w->view_tabs().size(), 4);
    QStringList captions;
    for (QToolButton* tab : w->findChild<QWidget*>(QStringLiteral("ViewTabs"))->findChildren<QToolButton*>())
        captions.append(tab->text());
    EXPECT_EQ(captions, QStringList({"分镜", "场景", "人物", "物品"}));
    EXPECT_EQ(w->menuBar()->cornerWidget(Qt::TopRightCorner)->objectName(), QStringLiteral("ViewTabs"));
    EXPECT_EQ(w->view_tabs().value("scene")->height(), 28);
    EXPECT_EQ(view_marks(*w), QStringLiteral("1000|1000"));

    // The storyboard is shown at the start and therefore comes last, so that each click really
    // changes the page. The page number equals the position of the 1 in the marks.
    const struct {
        const char* tab;
        int page;
        const char* marks;
    } tab_cases[] = {{"character", 2, "0010|0010"},
                     {"scene", 1, "0100|0100"},
                     {"prop", 3, "0001|0001"},
                     {"storyboard", 0, "1000|1000"}};
    for (const auto& c : tab_cases) {
        // A real click on the button, so the path from the tab to the window is tested and not
        // just switch_view().
        QTest::mouseClick(w->view_tabs().value(QString::fromLatin1(c.tab)), Qt::LeftButton);
        EXPECT_EQ(w->stacked_widget()->currentIndex(), c.page) << c.tab;
        EXPECT_EQ(w->current_view_name(), QString::fromLatin1(c.tab));
        EXPECT_EQ(view_marks(*w), QString::fromLatin1(c.marks)) << c.tab;
    }

    // The View menu does the same; choosing the view already shown keeps it checked.
    w->view_action(QStringLiteral("prop"))->trigger();
    EXPECT_EQ(w->stacked_widget()->currentIndex(), 3);
    EXPECT_EQ(view_marks(*w), QStringLiteral("0001|0001"));
    // Triggering a checkable action that is already checked would normally uncheck it, leaving the
    // shown view without its mark.
    w->view_action(QStringLiteral("prop"))->trigger();
    EXPECT_EQ(view_marks(*w), QStringLiteral("0001|0001"));

    // An unknown view shows the first page and checks nothing.
    w->switch_view(QStringLiteral("timeline"));
    EXPECT_EQ(w->stacked_widget()->currentIndex(), 0);
    EXPECT_EQ(view_marks(*w), QStringLiteral("0000|0000"));
    // From the state without any mark, a click must bring menu and tabs back into step.
    QTest::mouseClick(w->view_tabs().value("scene"), Qt::LeftButton);
    EXPECT_EQ(view_marks(*w), QStringLiteral("0100|0100"));
}

// The fake services note each call, so the expected lists fix not only what start-up does but also
// its order: worker first, then the key, then the model and price requests.
TEST_F(MainWindowTest, StartUpSeedsTheModelCacheAndFetchesOnlyWithAKey)
{
    // Matters for the window at the end: without it make_window() would add a key to the empty
    // setup.
    has_key_choice_ = true;
    // These three steps come with or without a key.
    const QStringList worker = {"worker.connect", "worker.start", "init_from_settings"};
    // Expected only once a usable key is there, whether stored or just entered.
    const QStringList fetch = {"refresh_models image,llm,video,speech", "refresh_prices_async"};
    const QString prompt = QStringLiteral("prompt_for_api_key shown=0");  // before the window shows
    const struct {
        const char* stored_key;
        bool accepts;
        const char* entered;
        QStringList expected;
    } cases[] = {
        {"sk-abc", false, "", worker + fetch},
        {"  sk-abc  ", false, "", worker + fetch},
        {"", false, "", worker + QStringList{prompt}},
        {" \u3000", false, "", worker + QStringList{prompt}},
        {"", true, "sk-new", worker + QStringList{prompt} + fetch},
        {"", true, "   ", worker + QStringList{prompt}},
        {"", false, "sk-typed-then-cancelled", worker + QStringList{prompt}},
    };
    for (const auto& c : cases) {
        // Cleared before the window is built, because here the start-up lines themselves are under
        // test.
        log().clear();
        FakeSetup setup;
        setup.settings = {{"mintway_api_key", c.stored_key}};
        setup.prompt_accepts = c.accepts;
        setup.prompt_key = QString::fromUtf8(c.entered);
        auto w = make_window(setup);
        // Compares the whole log, so an extra request fails as surely as a missing one.
        EXPECT_EQ(log(), c.expected) << c.stored_key << " / " << c.entered;
        EXPECT_TRUE(w->isVisible());
    }

    // A settings map without the key at all prompts too.
    log().clear();
    auto w = make_window(FakeSetup{});
    EXPECT_TRUE(log().contains(prompt));
}

// Sizes are written on closing and read by the next window, so the test needs two windows and
// compares what they really show.
TEST_F(MainWindowTest, ClosingSavesSplittersAndStopsWorkers)
{
    auto w = make_window();
    // Until the window is laid out, the sizes set below would not be the final ones.
    settle(*w);
    // A child dialog left open must disappear together with the window.
    auto* open_dialog = new QDialog(w.get());
    open_dialog->show();
    w->storyboard_page().splitter()->setSizes({300, 900});
    w->storyboard_page().detail_script_splitter()->setSizes({500, 400});
    w->scene_page().splitter()->setSizes({280, 700});
    // Read back instead of expecting 300 and 900: the splitter scales the wanted sizes to the room
    // it has.
    const QList<int> story = w->storyboard_page().splitter()->sizes();
    const QList<int> detail = w->storyboard_page().detail_script_splitter()->sizes();
    const QList<int> scene = w->scene_page().splitter()->sizes();
    log().clear();

    EXPECT_TRUE(w->close());
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(open_dialog->isVisible());
    // The worker is stopped first, then the running batches are cancelled; nothing else may be
    // called on closing.
    EXPECT_EQ(log(), QStringList({"worker.stop", "cancel_running_batches"}));

    // Opens the store anew for each key and turns the stored list back into integers, whatever
    // form the settings backend gave them.
    const auto stored = [](const char* key) {
        QList<int> sizes;
        for (const QVariant& v : store_a().value(QString::fromLatin1(key)).toList())
            sizes.append(v.toInt());
        return sizes;
    };
    EXPECT_EQ(stored("splitter_sizes"), story);
    EXPECT_EQ(stored("detail_script_splitter_sizes"), detail);
    EXPECT_EQ(stored("scene_splitter_sizes"), scene);

    // The next window comes back with them; the scene page's inner splitter keeps its built-in sizes.
    auto again = make_window();
    // The stored sizes can only be compared once the second window has its real width.
    settle(*again);
    EXPECT_EQ(again->storyboard_page().splitter()->sizes(), story);
    EXPECT_EQ(again->storyboard_page().detail_script_splitter()->sizes(), detail);
    EXPECT_EQ(again->scene_page().splitter()->sizes(), scene);
    // The scene page's second part is itself a splitter. Its sizes are not stored, as the missing
    // key below shows.
    const auto* inner = qobject_cast<QSplitter*>(again->scene_page().splitter()->widget(1));
    ASSERT_NE(inner, nullptr);
    EXPECT_FALSE(store_a().contains(QStringLiteral("scene_detail_script_splitter_sizes")));
}

// Unusable entries must leave the layout as built, not collapse a pane to nothing.
TEST_F(MainWindowTest, ShowIgnoresStoredSizesThatAreNotWholeNumbers)
{
    // A window without stored sizes supplies the measure; fixed numbers would depend on the
    // screen.
    auto reference = make_window();
    settle(*reference);
    const QList<int> built = reference->storyboard_page().splitter()->sizes();
    // Gone before the bad values are stored, so only the second window meets them.
    reference.reset();
    // A list of the right length whose entries are no numbers. The scene entry below is the other
    // case, a list that is empty.
    store_a().setValue(QStringLiteral("splitter_sizes"), QStringList({"wide", "narrow"}));
    store_a().setValue(QStringLiteral("scene_splitter_sizes"), QVariantList());
    auto w = make_window();
    settle(*w);
    EXPECT_EQ(w->storyboard_page().splitter()->sizes(), built);
}

// While jobs run, what an operation says stays for its time: the progress
// lines that come meanwhile wait, and the newest of them shows once that
// time is over. Progress lines replace each other at once, and a job's end
// replaces anything.
TEST_F(MainWindowTest, AnOperationsMessageOutlastsProgressLines)
{
    auto w = make_window();
    // The callbacks the window handed over at worker.connect. Calling them plays the worker
    // without any thread or network.
    auto handlers = fakes_.generation->worker_handlers;
    // An empty std::function throws when called, so missing handlers stop the test here with a
    // clear message.
    ASSERT_TRUE(handlers && handlers->progress && handlers->completed);
    const auto progress = [&](const char* message) {
        handlers->progress(QStringLiteral("t1"), QStringLiteral("processing"), QString::fromUtf8(message));
    };
    const auto shown = [&] { return w->statusBar()->currentMessage(); };

    // No operation has spoken yet, so the second line replaces the first at once.
    progress("正在查询任务状态...");
    progress("正在下载");
    EXPECT_EQ(shown(), QStringLiteral("生成任务：正在下载"));

    // Three ways a message reaches the bar: from a page, from the window itself and with a time
    // limit. Each must hold back progress lines alike.
    const struct {
        const char* road;
        std::function<void()> say;
        const char* says;
    } cases[] = {
        {"the pages' port", [&] { w->show_status(QStringLiteral("已删除镜头 S2-B")); }, "已删除镜头 S2-B"},
        {"the window's own", [&] { w->close_project(); }, "项目已关闭"},
        {"a timed message", [&] { w->show_status(QStringLiteral("视频最终提示词已保存"), 3000); },
         "视频最终提示词已保存"},
    };
    for (const auto& c : cases) {
        c.say();
        // Two lines come while the message stands. Only the later one may show afterwards; the
        // earlier is outdated and dropped.
        progress("正在查询任务状态...");
        progress("生成完成，正在下载...");
        EXPECT_EQ(shown(), QString::fromUtf8(c.says)) << c.road;
        // Its time is over (the status bar clears a timed message so).
        w->statusBar()->clearMessage();
        EXPECT_EQ(shown(), QStringLiteral("生成任务：生成完成，正在下载...")) << c.road;
    }

    // This message is still within its time when the job ends, and the end must show nevertheless.
    w->show_status(QStringLiteral("已复制分镜"));
    handlers->completed(QStringLiteral("t1"), QStringLiteral("/p/首帧图片/1.jpg"));
    EXPECT_EQ(shown(), QStringLiteral("生成任务完成: /p/首帧图片/1.jpg"));
}

// Plays progress, success and failure through the worker's handlers and follows them to the status
// bar, the notice and the services. The full log is compared at the end.
TEST_F(MainWindowTest, WorkerReportsReachTheStatusBar)
{
    auto w = make_window();
    auto handlers = fakes_.generation->worker_handlers;
    ASSERT_TRUE(handlers && handlers->progress && handlers->completed && handlers->error);
    log().clear();

    handlers->progress(QStringLiteral("0123456789abcdef"), QStringLiteral("processing"), QStringLiteral("正在下载"));
    // The line names what the task makes for which record, never its id (a
    // task no longer in the task file is only a task).
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("生成任务：正在下载"));
    handlers->completed(QStringLiteral("t1"), QStringLiteral("/p/首帧图片/1.jpg"));
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("生成任务完成: /p/首帧图片/1.jpg"));

    EXPECT_EQ(w->result_notices().box(), nullptr);  // the task asked for no box

    // The notice does not block nor take the focus, and a burst of results,
    // finished and failed alike, collects in one notice.
    fakes_.generation->completion_notice = QStringLiteral("分镜首帧图已生成并保存到:\n/p/首帧图片/1.jpg");
    handlers->completed(QStringLiteral("t1"), QStringLiteral("/p/首帧图片/1.jpg"));
    // Kept to prove further down that later results go into this same box.
    QMessageBox* notice = w->result_notices().box();
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->windowTitle(), QStringLiteral("生成完成"));
    EXPECT_EQ(notice->icon(), QMessageBox::Information);
    EXPECT_TRUE(notice->testAttribute(Qt::WA_ShowWithoutActivating));
    // In the window's bottom-right corner, not over the middle where the work is.
    const QRect window_area = w->geometry();
    EXPECT_TRUE(window_area.contains(notice->geometry().center()));
    EXPECT_GT(notice->geometry().left(), window_area.center().x());
    EXPECT_GT(notice->geometry().top(), window_area.center().y());
    // The error looks like markup on purpose, to check that it is shown as written.
    handlers->error(QStringLiteral("t2"), QStringLiteral("<b>HTTP 402</b>"));
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("生成任务失败: <b>HTTP 402</b>"));
    handlers->error(QStringLiteral("t3456789xyz"), QStringLiteral("超时"));
    // A modal box would block the work that goes on while tasks finish.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(w->result_notices().box(), notice);
    // One success and two failures so far. A single failure is enough to turn the title into
    // counts and the icon into a warning.
    EXPECT_EQ(notice->windowTitle(), QStringLiteral("生成完成 1 个，失败 2 个"));
    EXPECT_EQ(notice->icon(), QMessageBox::Warning);
    // With rich text the tags in the error message would be interpreted instead of shown.
    EXPECT_EQ(notice->textFormat(), Qt::PlainText);
    // Messages stand in the order they arrived, separated by blank lines.
    EXPECT_EQ(notice->text(), QStringLiteral("分镜首帧图已生成并保存到:\n/p/首帧图片/1.jpg\n\n"
                                             "生成任务最终失败：\n<b>HTTP 402</b>\n\n"
                                             "生成任务最终失败：\n超时"));
    // Counts the children of the window, so a second box hidden behind the first would be found
    // too.
    EXPECT_EQ(w->findChildren<QMessageBox*>().size(), 1);
    notice->close();
    // The closed box is deleted only when its deferred deletion is sent, which no event loop does
    // here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(w->result_notices().box(), nullptr);
    // A closed notice ends the burst: the next result starts a new one.
    handlers->error(QStringLiteral("t4"), QStringLiteral("再次失败"));
    ASSERT_NE(w->result_notices().box(), nullptr);
    EXPECT_EQ(w->result_notices().box()->windowTitle(), QStringLiteral("生成失败"));
    EXPECT_EQ(w->result_notices().box()->text(), QStringLiteral("生成任务最终失败：\n再次失败"));
    // A result arriving once the user closed the notice, before the closed
    // box is deleted, opens a notice of its own instead of going with it.
    w->result_notices().box()->close();
    handlers->completed(QStringLiteral("t5"), QStringLiteral("/p/首帧图片/1.jpg"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_NE(w->result_notices().box(), nullptr);
    EXPECT_TRUE(w->result_notices().box()->isVisible());
    EXPECT_EQ(w->result_notices().box()->windowTitle(), QStringLiteral("生成完成"));
    EXPECT_EQ(w->result_notices().box()->text(), fakes_.generation->completion_notice);

    // Finished tasks go to apply_completed_task, progress and errors only refresh the task views.
    // Seven reports give seven lines: one progress, three finished and three failed.
    EXPECT_EQ(log(), QStringList({"refresh_task_views 0123456789abcdef", "apply_completed_task t1 /p/首帧图片/1.jpg",
                                  "apply_completed_task t1 /p/首帧图片/1.jpg", "refresh_task_views t2",
                                  "refresh_task_views t3456789xyz", "refresh_task_views t4",
                                  "apply_completed_task t5 /p/首帧图片/1.jpg"}));
}

// The character and prop pages share one editor class, so the window has to supply what differs:
// type, name key, fields and batch. Each signal and callback is fired once, and the log shows
// whether the page's own type came along.
TEST_F(MainWindowTest, ResourcePagesAreWiredToTheWindow)
{
    auto w = make_window();
    const struct {
        cq::ResourceEditorView* editor;
        const char* type;
        const char* name_key;
        const std::vector<cq::ResourceFieldSpec>* fields;
        const char* batch;
    } pages[] = {{w->resource_page(cq::KIND_CHARACTER).editor(), "character", "name", &cq::character_fields(),
                  "character_images"},
                 {w->resource_page(cq::KIND_PROP).editor(), "prop", "prop_name", &cq::prop_fields(), "prop_images"}};
    for (const auto& p : pages) {
        ASSERT_NE(p.editor, nullptr);
        const QString type = QString::fromLatin1(p.type);
        EXPECT_EQ(p.editor->resource_type(), type);
        EXPECT_EQ(p.editor->name_key(), QString::fromLatin1(p.name_key));
        // Must hold before the loop, which uses one length to index both lists.
        ASSERT_EQ(p.editor->fields().size(), p.fields->size());
        for (size_t i = 0; i < p.fields->size(); ++i)
            EXPECT_EQ(p.editor->fields()[i].key, (*p.fields)[i].key);

        // Emptied for each page, so the comparison below covers only that page's calls.
        log().clear();
        // The signals are emitted from outside the editor, which tests the window's connections
        // without going through the page's buttons.
        emit p.editor->final_prompt_requested(QStringLiteral("img_file_path"));
        emit p.editor->gen_history_requested(QStringLiteral("img_file_path"));
        emit p.editor->batch_generate_requested();
        p.editor->on_generate_image_request(2, QStringLiteral("gt"), Json{{"k", 1}}, QStringLiteral("/a.jpg"),
                                            QStringLiteral("img_file_path"));
        p.editor->modify_image_callback(QStringLiteral("/a.jpg"), QStringLiteral("img_file_path"), 3, type);
        p.editor->history_image_callback(QStringLiteral("/a.jpg"), QStringLiteral("img_file_path"), 4, type);
        emit p.editor->data_changed();  // with no document to write, save-as is offered
        // With no storyboard open there is no shot to jump to, and the call leaves no line in the
        // log.
        p.editor->jump_to_shot_callback(0);
        // The lines stand in the order of the calls above. The last comes from data_changed, which
        // finds no file to write and therefore asks for one.
        EXPECT_EQ(log(), QStringList({
                             QStringLiteral("show_final_prompt %1 img_file_path").arg(type),
                             QStringLiteral("show_generation_history %1 img_file_path").arg(type),
                             QStringLiteral("start_batch ") + QString::fromLatin1(p.batch),
                             QStringLiteral("generate_resource_image %1 2 gt {\"k\":1} /a.jpg img_file_path").arg(type),
                             QStringLiteral("modify_image %1 /a.jpg img_file_path 3").arg(type),
                             QStringLiteral("show_modified_image_history %1 /a.jpg img_file_path 4").arg(type),
                             QStringLiteral("prompt.save 另存为 |  | JSON文件 (*.json)"),
                         }));

        // The page's image field opens the picker; nothing comes back until a pick.
        bool continued = false;
        p.editor->image_select_callback()(QStringLiteral("/old.jpg"), QStringLiteral("名字"),
                                          [&](const QString&) { continued = true; });
        auto* picker = w->dialog_manager().current_dialog<cq::ProjectImageSelectorDialog>();
        ASSERT_NE(picker, nullptr);
        EXPECT_EQ(picker->resource_type(), type);
        // Cancelling must not call the continuation, or the field would be changed without a pick.
        picker->reject();
        // Removes the rejected picker, so the second page opens one of its own.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_FALSE(continued);
    }
}

// Checks the buttons and the batch menu first, then which buttons are enabled as the document
// changes.
TEST_F(MainWindowTest, StoryboardToolbarAndBatchMenu)
{
    auto w = make_window();
    const QStringList keys = {"add", "delete", "up", "down", "batch"};
    const QStringList texts = {"新增", "删除", "上移", "下移", "批量生成"};
    for (int i = 0; i < keys.size(); ++i) {
        // value() gives a null pointer for an unknown key, so the key is checked before the button
        // is used.
        ASSERT_TRUE(w->storyboard_page().toolbar_buttons().contains(keys[i]));
        EXPECT_EQ(w->storyboard_page().toolbar_buttons().value(keys[i])->text(), texts[i]);
    }
    QMenu* menu = w->storyboard_page().toolbar_buttons().value("batch")->menu();
    ASSERT_NE(menu, nullptr);
    QStringList items;
    log().clear();
    // The actions are triggered directly. The batch button itself is disabled while nothing is
    // open, but that does not disable the actions in its menu.
    for (QAction* a : menu->actions()) {
        items.append(a->text());
        a->trigger();
    }
    EXPECT_EQ(items, QStringList({"批量生成首帧图", "批量生成分镜视频", "批量生成台词音频"}));
    EXPECT_EQ(log(), QStringList({"start_batch first_frames", "start_batch videos", "start_batch audio"}));

    // With nothing open there is no storyboard to act on: every button is
    // disabled until one is opened.
    const auto enabled = [&] {
        // Gives one entry per button, its key when enabled and a dash when not, so a failure shows
        // the whole toolbar at once.
        QStringList out;
        for (const QString& key : keys)
            out.append(w->storyboard_page().toolbar_buttons().value(key)->isEnabled() ? key : QStringLiteral("-"));
        return out;
    };
    EXPECT_EQ(enabled(), QStringList({"-", "-", "-", "-", "-"}));
    // A storyboard without shots: one can be added, but there is nothing to delete, move or
    // generate.
    w->workspace().set_document_data(QStringLiteral("storyboard"),
                                     std::make_shared<Json>(Json{{"shots", Json::array()}}));
    EXPECT_EQ(enabled(), QStringList({"add", "-", "-", "-", "-"}));
    // Closing the document must disable the buttons again, so their state may not be set just once
    // on opening.
    w->workspace().clear_document(QStringLiteral("storyboard"));
    EXPECT_EQ(enabled(), QStringList({"-", "-", "-", "-", "-"}));
}

// Runs through the menu table and triggers each command, so an entry added there without a handler
// fails here.
TEST_F(MainWindowTest, EveryMenuCommandIsWiredAndNothingCrashes)
{
    auto w = make_window();
    // With nothing open these quietly do nothing; their own tests open documents.
    const QStringList document_commands = {"undo",
                                           "redo",
                                           "on_add_item_action",
                                           "copy_storyboard",
                                           "cut_storyboard",
                                           "paste_storyboard",
                                           "on_delete_item_action"};
    QStringList not_wired;
    for (const cq::MenuSpec& menu : cq::main_menu_table()) {
        // Flattens the menu, taking each entry followed by the children of its submenu. The
        // pointers lead into the table and are used only within this round.
        std::vector<const cq::MenuEntry*> entries;
        for (const auto& e : menu.entries) {
            entries.push_back(&e);
            for (const auto& child : e.children)
                entries.push_back(&child);
        }
        for (const cq::MenuEntry* e : entries) {
            // Separators and submenu titles have no command to run. The close command waits until
            // the end, since it would hide the window the others need.
            if (e->kind != cq::MenuEntry::Kind::Action || e->command == QLatin1String("close"))
                continue;
            QAction* action = w->menu_action(e->command);
            ASSERT_NE(action, nullptr) << e->command.toStdString();
            // A known text first, so that a notice left by the previous command cannot pass for an
            // answer to this one.
            w->statusBar()->showMessage(QStringLiteral("before"));
            log().clear();
            // Taken just before the trigger, because windows opened by earlier commands may still
            // be there.
            const int windows = visible_top_levels();
            // trigger() does nothing on a disabled action, and undo and redo are disabled at the
            // start.
            action->setEnabled(true);
            action->trigger();
            // A neighbour took the command, a view changed, a window opened, or the
            // window says the feature is not there yet.
            const bool answered = !log().isEmpty() || e->command.startsWith(QLatin1String("view:")) ||
                                  document_commands.contains(e->command) || visible_top_levels() > windows ||
                                  w->statusBar()->currentMessage().endsWith(QStringLiteral("该功能尚未提供"));
            // Collected instead of failing at once, so one run names each command without a
            // handler.
            if (!answered)
                not_wired.append(e->command);
        }
    }
    EXPECT_TRUE(not_wired.isEmpty()) << not_wired.join(QLatin1Char(',')).toStdString();
    EXPECT_TRUE(w->isVisible());

    // 退出 closes the window through the close handling.
    log().clear();
    w->menu_action(QStringLiteral("close"))->trigger();
    EXPECT_FALSE(w->isVisible());
    EXPECT_TRUE(log().contains(QStringLiteral("worker.stop")));
}

// An exception that leaves a slot would pass through Qt's event handling and end the program, so
// the window has to catch it at the menu action.
TEST_F(MainWindowTest, AnExceptionInAMenuActionIsLoggedAndTheWindowLivesOn)
{
    FakeSetup setup;
    // Only the first-frame batch throws; another batch can then show that the window still works.
    setup.on_batch = [](cq::BatchKind kind) {
        if (kind == cq::BatchKind::FirstFrames)
            throw std::runtime_error("批量任务崩溃");
    };
    auto w = make_window(setup);
    // Installed after the window is built, so the captured text comes from the action and not from
    // start-up.
    cq::test::LogCapture capture(cq::general_logger());
    w->menu_action(QStringLiteral("batch_generate_first_frames"))->trigger();
    const QString text = capture.text();
    // The report must name the menu item, the exception's type and its message, so that the
    // failing command can be found from the log alone.
    EXPECT_TRUE(
        text.contains(QStringLiteral("未捕获异常:\n发生于: 菜单“批量生成首帧图片”\nstd::runtime_error: 批量任务崩溃")))
        << text.toStdString();
    EXPECT_TRUE(w->isVisible());

    log().clear();
    w->menu_action(QStringLiteral("batch_generate_camera_images"))->trigger();
    // A different batch still gets through after the exception.
    EXPECT_EQ(log(), QStringList({"start_batch camera_images"}));
}

// Copy and delete exist both as window shortcuts and as editing keys of a text box. The focused
// box must win, or editing a text would copy or delete whole shots.
TEST_F(MainWindowTest, EditingShortcutsStayWithAFocusedTextBox)
{
    auto w = make_window();
    // Two shots give the storyboard list something to act on when it has the focus later.
    w->workspace().set_document_data(
        QStringLiteral("storyboard"),
        std::make_shared<Json>(Json{{"shots", Json::array({Json{{"storyboard", "1"}}, Json{{"storyboard", "2"}}})}}));
    auto* edit = new QLineEdit(QStringLiteral("台词文本"), w->storyboard_page().panel());
    // A child added to a parent that is already visible stays hidden until it is shown, and a
    // hidden box cannot take the focus.
    edit->show();
    QApplication::setActiveWindow(w.get());
    // Qt delivers shortcuts only to the active window, so sending keys earlier would prove
    // nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));

    // The spies count triggers of the actions themselves, whatever the commands then do with the
    // document.
    QSignalSpy copy(w->menu_action(QStringLiteral("copy_storyboard")), &QAction::triggered);
    QSignalSpy del(w->menu_action(QStringLiteral("on_delete_item_action")), &QAction::triggered);
    QSignalSpy add(w->menu_action(QStringLiteral("on_add_item_action")), &QAction::triggered);

    edit->setFocus();
    edit->selectAll();
    // A line edit claims its editing keys before they are treated as shortcuts, which keeps the
    // window's actions quiet.
    QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_Delete);
    EXPECT_EQ(copy.count(), 0);
    EXPECT_EQ(del.count(), 0);
    EXPECT_EQ(edit->text(), QString());  // the box deleted its selected text
    QTest::keyClick(edit, Qt::Key_N, Qt::ControlModifier);
    EXPECT_EQ(add.count(), 1);  // not an editing key of the box

    // The same two keys with the focus on the list now reach the actions, once each.
    w->storyboard_page().list()->setFocus();
    QTest::keyClick(w->storyboard_page().list(), Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(w->storyboard_page().list(), Qt::Key_Delete);
    EXPECT_EQ(copy.count(), 1);
    EXPECT_EQ(del.count(), 1);
}

// The counters in the storyboard page and the report dialog must agree on what is missing, so both
// are checked against the same three shots.
TEST_F(MainWindowTest, StatisticsCountMissingMediaAndTheReportListsThem)
{
    cq::test::TempDir dir;
    const QString image = dir.file(QStringLiteral("1.jpg"));
    const QString video = dir.file(QStringLiteral("1.mp4"));
    // One byte is enough, as the files only have to exist.
    cq::test::write_bytes(image, "x");
    cq::test::write_bytes(video, "x");

    auto w = make_window();
    // Shot 1-01 is complete. 1-02 names a folder as its picture, which does not count as a file.
    // 1-03 has a picture but no video. That makes one picture and one video missing.
    w->workspace().set_document_data(QStringLiteral("storyboard"),
                                     std::make_shared<Json>(Json{
                                         {"shots",
                                          {
                                              {{"storyboard", "1-01"},
                                               {"img_file_path", image.toStdString()},
                                               {"ch_video_file_path", video.toStdString()}},
                                              {{"storyboard", "1-02"},
                                               {"img_file_path", dir.path().toStdString()},
                                               {"ch_video_file_path", video.toStdString()}},
                                              {{"storyboard", "1-03"}, {"img_file_path", image.toStdString()}},
                                          }},
                                     }));
    EXPECT_EQ(w->storyboard_page().missing_img_label()->text(), QStringLiteral("缺首帧图: 1"));
    EXPECT_EQ(w->storyboard_page().missing_video_label()->text(), QStringLiteral("缺视频: 1"));

    auto* button = w->findChild<QPushButton*>(QStringLiteral("MissingReportButton"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("缺失报告"));
    EXPECT_EQ(button->toolTip(), QStringLiteral("查看缺失的首帧图片和视频片段报告"));
    QTest::mouseClick(button, Qt::LeftButton);
    auto* report = w->dialog_manager().current_dialog<cq::MissingReportDialog>();
    ASSERT_NE(report, nullptr);
    EXPECT_TRUE(report->isVisible());
    // The report can stay open while the user works on the shots it lists.
    EXPECT_FALSE(report->isModal());
    EXPECT_EQ(report->summary_label()->text(), QStringLiteral("共缺失 2 项：首帧图片 1 个，视频片段 1 个。"));
    // An assertion, because item() gives null for a row that does not exist.
    ASSERT_EQ(report->table()->rowCount(), 2);
    EXPECT_EQ(report->table()->item(0, 0)->text(), QStringLiteral("1-02"));
    // A path that is set but leads to no file is shown as it stands, while a shot without a path
    // gets a fixed text, as in the second row.
    EXPECT_EQ(report->table()->item(0, 2)->text(), dir.path());
    EXPECT_EQ(report->table()->item(1, 1)->text(), QStringLiteral("视频片段"));
    EXPECT_EQ(report->table()->item(1, 2)->text(), QStringLiteral("（未设置路径）"));

    // A second request raises the open report with its earlier rows.
    w->workspace().set_document_data(QStringLiteral("storyboard"), nullptr);
    // The counters follow the document at once, unlike the open report, which keeps the rows it
    // was made with.
    EXPECT_EQ(w->storyboard_page().missing_img_label()->text(), QStringLiteral("缺首帧图: 0"));
    w->storyboard_page().show_missing_report();
    EXPECT_EQ(w->dialog_manager().current_dialog<cq::MissingReportDialog>(), report);
    EXPECT_EQ(report->table()->rowCount(), 2);
    report->close();
    // Really deletes the closed report; the next request then builds a new one from the current
    // document.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // With nothing open the report is empty.
    w->storyboard_page().show_missing_report();
    report = w->dialog_manager().current_dialog<cq::MissingReportDialog>();
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->summary_label()->text(), QStringLiteral("共缺失 0 项：首帧图片 0 个，视频片段 0 个。"));
    EXPECT_EQ(report->table()->rowCount(), 0);
}

// The context is the path that stands for the open work. The documents are set in an order that
// shows each more important one taking over.
TEST_F(MainWindowTest, ProjectContextOfTheLogViewer)
{
    auto w = make_window();
    EXPECT_EQ(w->workspace().project_context(), QString());
    EXPECT_TRUE(w->workspace().project_files().isEmpty());

    // Scene and prop are both set, and the scene is preferred.
    w->workspace().set_document_path(QStringLiteral("scene"), QStringLiteral("/p/场景.json"));
    w->workspace().set_document_path(QStringLiteral("prop"), QStringLiteral("/p/物品.json"));
    EXPECT_EQ(w->workspace().project_context(), QStringLiteral("/p/场景.json"));
    w->workspace().set_document_path(QStringLiteral("storyboard"), QStringLiteral("/p/分镜.json"));
    EXPECT_EQ(w->workspace().project_context(), QStringLiteral("/p/分镜.json"));
    // Only the project's path changes here; its present content is passed back in.
    w->workspace().set_project(QStringLiteral("/p/a.aiproj"), w->workspace().project());
    EXPECT_EQ(w->workspace().project_context(), QStringLiteral("/p/a.aiproj"));
    // The list has a fixed order, project first and then storyboard, scene and prop, although the
    // scene and prop paths were set first.
    EXPECT_EQ(w->workspace().project_files(),
              QStringList({"/p/a.aiproj", "/p/分镜.json", "/p/场景.json", "/p/物品.json"}));

    log().clear();
    w->menu_action(QStringLiteral("show_api_log_viewer"))->trigger();
    // The language code picks the speech service whose calls are shown; without one the viewer
    // opens unfiltered.
    w->show_audio_api_log_viewer(QStringLiteral("ch"));
    w->show_audio_api_log_viewer(QStringLiteral("en"));
    w->show_audio_api_log_viewer();
    // Ends in a blank, after which the filter follows. For an unfiltered viewer the line is just
    // this prefix.
    const QString prefix =
        QStringLiteral("show_api_log_viewer /p/a.aiproj [/p/a.aiproj,/p/分镜.json,/p/场景.json,/p/物品.json] ");
    EXPECT_EQ(log(), QStringList({prefix, prefix + "MiniMax TTS", prefix + "ElevenLabs TTS", prefix}));
}

TEST_F(MainWindowTest, KnowledgeBaseDialogOpensOnceFromTheMenu)
{
    auto w = make_window();
    w->menu_action(QStringLiteral("open_knowledge_config"))->trigger();
    // Looked up among the window's children, which also proves that the dialog has the window as
    // an ancestor.
    auto* dialog = w->findChild<cq::KnowledgeConfigDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_FALSE(dialog->isModal());
    w->menu_action(QStringLiteral("open_knowledge_config"))->trigger();
    // The second request must not add another dialog, which could hold other unsaved settings for
    // the same files.
    EXPECT_EQ(w->findChildren<cq::KnowledgeConfigDialog*>().size(), 1);
    w->close();
    EXPECT_FALSE(dialog->isVisible());
}

// Start-up copies rules kept under an old setting into the knowledge base, but only while a flag
// in the store is not set. Both states of the flag are tried with the same old file.
TEST_F(MainWindowTest, LegacyRuleFilesMoveOnceAtStartUp)
{
    cq::test::TempDir dir;
    const QString old_rules = dir.file(QStringLiteral("old_split.md"));
    cq::test::write_text(old_rules, QStringLiteral("# 旧的拆分规则\n"));
    const QString target = cq::get_knowledge_path(QStringLiteral("split_rules"));
    // Removed first, so that its existence later can only come from the start-up under test.
    QFile::remove(target);

    // Already done once: nothing moves.
    store_a().setValue(QStringLiteral("knowledge_base/migrated_legacy_rules"), true);
    store_a().setValue(QStringLiteral("script_split/split_rules"), old_rules);
    // The window is dropped at once; the migration belongs to its construction.
    make_window();
    EXPECT_FALSE(QFile::exists(target));

    // Only the flag is taken away. The old setting still points to the file, so the flag alone
    // makes the difference.
    store_a().remove(QStringLiteral("knowledge_base/migrated_legacy_rules"));
    auto w = make_window();
    EXPECT_TRUE(QFile::exists(target));
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("已自动迁移旧版规则文件到知识库：split_rules"));
    // Set by the migration itself, which keeps the next start from doing it again.
    EXPECT_TRUE(store_a().value(QStringLiteral("knowledge_base/migrated_legacy_rules")).toBool());
    // The target is not in this test's temporary folder, so it has to be removed by hand.
    QFile::remove(target);
}

TEST_F(MainWindowTest, AboutBoxShowsTheVersionEscaped)
{
    // The version contains markup to check the escaping, and the single digits in the time check
    // that they are padded with zeros.
    cq::set_app_version({QStringLiteral("1.2.3<i>"), QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5))});
    auto w = make_window();
    w->menu_action(QStringLiteral("show_about_dialog"))->trigger();
    QMessageBox* box = w->findChild<QMessageBox*>();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(box->isModal());
    EXPECT_EQ(box->windowTitle(), QStringLiteral("关于"));
    // The box is rich text for its bold labels, so inserted values have to be escaped. The <i> of
    // the version must therefore appear as &lt;i&gt; below.
    EXPECT_EQ(box->textFormat(), Qt::RichText);
    EXPECT_TRUE(box->text().contains(QStringLiteral("Cinequill")));
    EXPECT_TRUE(box->text().contains(QStringLiteral("<b>软件版本号：</b>1.2.3&lt;i&gt;")));
    EXPECT_TRUE(box->text().contains(QStringLiteral("<b>发布时间：</b>2026-01-02 03:04:05")));
    // Without this attribute each closed box would stay a hidden child of the window until the
    // window itself goes.
    EXPECT_TRUE(box->testAttribute(Qt::WA_DeleteOnClose));
    box->close();
}

}  // namespace
