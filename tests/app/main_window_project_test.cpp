// The project lifecycle of the main window: opening (with the completion of
// the file set), creating in its three ways, switching through the recent
// projects, the partial reload, closing and the call journal's context.
#include "app/screenplay_panel.h"
#include "data/data_records.h"
#include "data/json_handler.h"
#include "data/json_text.h"
#include "data/recent_projects.h"
#include "document_window_fixture.h"
#include "gateway/api_call_logger.h"
#include "ui/dialog_manager.h"
#include "ui/project_dialogs.h"
#include "ui/resizable_text_edit.h"
#include "views/detail_panel.h"
#include "views/dialogue_editor.h"
#include "views/resource_editor_widget.h"
#include "views/scene_detail_panel.h"

#include <QAction>
#include <QButtonGroup>
#include <QCoreApplication>
#include <QDir>
#include <QLineEdit>
#include <QMap>
#include <QMenu>
#include <QPushButton>
#include <QTextEdit>
#include <QTreeWidget>

namespace {

using cq::Json;
using cq::MainWindow;
using cq::test::read_text;
using cq::test::sample_shots;
using cq::test::settings_store_a;

// Opens the second settings store, the one that holds the list of recent projects under
// recent_projects. QSettings cannot be copied; returning it by value works because the object is
// built directly in the caller. Separate objects made by this call refer to the same stored
// values.
QSettings store_b()
{
    return QSettings(QStringLiteral("Quilframe"), QStringLiteral("Quilframe"));
}

// The exact text of newly made data files, compared as text in the tests so that indentation and
// key order count too. The scene and prop templates have header fields ahead of their list; the
// storyboard and character ones hold just the list.
const QString STORYBOARD_TEMPLATE = QStringLiteral("{\n  \"shots\": []\n}");
const QString SCENE_TEMPLATE =
    QStringLiteral("{\n  \"project\": \"\",\n  \"era\": \"\",\n  \"global_rules\": \"\",\n  \"scenes\": []\n}");
const QString CHARACTER_TEMPLATE = QStringLiteral("{\n  \"characters\": []\n}");
const QString PROP_TEMPLATE = QStringLiteral("{\n  \"project\": \"\",\n  \"global_rules\": \"\",\n  \"props\": []\n}");

// Adds to the document fixture what the project tests share: a clean list of recent projects, a
// clean journal context, and helpers that drive the creation dialog and read the menu for
// switching projects.
class ProjectLifecycleTest : public cq::test::DocumentWindowTest {
protected:
    // The base goes first, so its preparation is done before this class clears the recent projects
    // and the journal's context. Both live outside the window, and a value left by an earlier test
    // would show up in the menu or in project_context.
    void SetUp() override
    {
        DocumentWindowTest::SetUp();
        store_b().clear();
        cq::clear_project_context();
    }
    // Undoes things in the reverse order of SetUp: the context is cleared while the base fixture
    // is still in place.
    void TearDown() override
    {
        cq::clear_project_context();
        DocumentWindowTest::TearDown();
    }
    // Accepts the creation dialog of project "雨夜" from `sheet`, as the
    // dialog would on "创建".
    void create_from_spreadsheet(cq::MainWindow& w, const QString& script, const QString& sheet)
    {
        // The dialog is filled in without being shown, and on_create_project_accepted is called
        // directly in place of the button. Being a local object, it lives until that call has
        // returned.
        cq::CreateProjectDialog dialog(&w, &prompts());
        dialog.name_edit->setText(QStringLiteral("雨夜"));
        dialog.script_row->set_path(script);
        // Button 1 selects creation from a spreadsheet; the test for files chosen by hand uses
        // button 2.
        dialog.mode_group->button(1)->click();
        dialog.excel_edit->setText(sheet);
        w.on_create_project_accepted(&dialog);
    }

    // Builds a window like the fixture does, but with the given spreadsheet converter in its
    // services, so a test can decide the result of a conversion without a real spreadsheet.
    std::unique_ptr<MainWindow> make_window_converting(cq::SpreadsheetConverter converter)
    {
        cq::test::FakeSetup setup;
        setup.settings["mintway_api_key"] = "sk-test";
        cq::MainWindowServices services = fakes_.make(setup);
        // Has to be set before the services are moved into the window, as the local object must
        // not be relied on after that.
        services.convert_storyboard_spreadsheet = std::move(converter);
        auto w = std::make_unique<MainWindow>(std::move(services));
        // Drops what start-up logged, so that prompt_lines in the tests begins with their own
        // actions.
        log().clear();
        return w;
    }

    // Turns the menu into plain strings that can be compared in one go: a separator becomes a dash
    // and a checked entry gets [x] in front. An open project 雨夜 reads as "[x] 雨夜  (path)".
    QStringList switch_menu_items(MainWindow& w)
    {
        QStringList items;
        for (QAction* a : w.switch_project_menu()->actions())
            items.append(a->isSeparator() ? QStringLiteral("—")
                                          : (a->isChecked() ? QStringLiteral("[x] ") : QString()) + a->text());
        return items;
    }
    // Finds an entry by the path in brackets at the end of its text, since two projects may share
    // a name. It returns null when there is no such entry, and callers use the result directly. A
    // path with an ampersand would not match, because the menu text has that character doubled.
    QAction* switch_menu_action(MainWindow& w, const QString& path)
    {
        for (QAction* a : w.switch_project_menu()->actions()) {
            if (a->text().endsWith(QStringLiteral("(%1)").arg(path)))
                return a;
        }
        return nullptr;
    }
    // Turns a missing context into an empty string so that it can be compared with a path; tests
    // that care whether it is missing ask get_project_context itself.
    static QString project_context() { return cq::get_project_context().value_or(QString()); }
};

// One successful open is followed through everything it touches: the four pages, the title, the
// status bar, the undo state, the journal's context, the worker, the remembered paths and the
// menu. A last save then checks how the paths go back into the project file.
TEST_F(ProjectLifecycleTest, OpeningAProjectFillsEveryPageAndTheTitle)
{
    const QString project = write_project(QStringLiteral("雨夜"), 3);
    auto w = make_window();
    // Starts from the prop page, so finding the storyboard view in front afterwards is the work of
    // opening the project and not just the initial state.
    w->switch_view(QStringLiteral("prop"));
    ASSERT_TRUE(w->load_project(project));

    EXPECT_TRUE(prompt_lines().isEmpty());
    EXPECT_EQ(w->workspace().project_path(), project);
    EXPECT_EQ(w->storyboard_page().list()->count(), 3);
    // Compares pointers: the detail panel has to work on the workspace's own document. With a
    // copy, edits made in the panel would not be part of what is saved.
    EXPECT_EQ(w->storyboard_page().panel()->storyboard(), w->workspace().data(cq::KIND_STORYBOARD));
    EXPECT_EQ(w->scene_page().tree()->tree->topLevelItemCount(), 2);
    EXPECT_EQ(w->resource_page(cq::KIND_CHARACTER).editor()->list_widget->count(), 1);
    EXPECT_EQ(w->resource_page(cq::KIND_PROP).editor()->list_widget->count(), 2);
    // None of the three shots of the sample project has a first frame picture, so all three are
    // counted.
    EXPECT_EQ(w->storyboard_page().missing_img_label()->text(), QStringLiteral("缺首帧图: 3"));
    EXPECT_EQ(w->current_view_name(), QStringLiteral("storyboard"));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Cinequill - 雨夜 - 分镜.json"));
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("已打开项目: 雨夜"));
    EXPECT_TRUE(w->file_mtime_label()->text().startsWith(QStringLiteral("修改时间: ")));
    // The documents as read are the first state of their histories, so there is nothing to go back
    // or forward to.
    EXPECT_FALSE(w->undo_action()->isEnabled());
    EXPECT_FALSE(w->redo_action()->isEnabled());
    EXPECT_EQ(project_context(), project);
    EXPECT_TRUE(log().contains(QStringLiteral("worker.wake_up")));
    EXPECT_EQ(settings_store_a().value(QStringLiteral("last_project")).toString(), project);
    EXPECT_EQ(cq::get_recent_projects(), QStringList({project}));
    EXPECT_EQ(switch_menu_items(*w), QStringList({QStringLiteral("[x] 雨夜  (%1)").arg(project), QStringLiteral("—"),
                                                  QStringLiteral("打开其它项目...")}));

    // The data paths were relative to the project file: held absolute, saved
    // relative again, the screenplay as chosen, the unknown key kept.
    const QString folder = dir_.file(QStringLiteral("雨夜"));
    EXPECT_EQ(w->workspace().path(cq::KIND_STORYBOARD), folder + QStringLiteral("/分镜.json"));
    EXPECT_EQ(w->workspace().path(cq::KIND_SCENE), folder + QStringLiteral("/场景资源.json"));
    // Nothing was edited, so this save shows what happens to the project file itself: scene is a
    // bare file name again, although the workspace holds its absolute path.
    EXPECT_TRUE(w->save_file());
    const Json saved = read_json(project);
    EXPECT_EQ(saved["files"]["scene"], "场景资源.json");
    EXPECT_EQ(saved["files"]["script"], "剧本.md");
    EXPECT_EQ(saved["custom"], (Json{{"kept", true}}));
}

// Unlike the test before, load_project is not called here. The path is put into the settings
// before the window exists, and start-up alone has to bring the project back.
TEST_F(ProjectLifecycleTest, StartUpReopensTheLastProject)
{
    const QString project = write_project(QStringLiteral("雨夜"), 2);
    settings_store_a().setValue(QStringLiteral("last_project"), project);
    auto w = make_window();
    EXPECT_EQ(w->workspace().project_path(), project);
    EXPECT_EQ(w->storyboard_page().list()->count(), 2);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Cinequill - 雨夜 - 分镜.json"));
}

// A project file without data files leads to one save dialog per missing file, in the order
// storyboard, scene, character, prop. The test cancels the run in the middle and then goes through
// it in full.
TEST_F(ProjectLifecycleTest, AProjectHoldingOnlyANameIsCompletedFileByFile)
{
    QDir(dir_.path()).mkpath(QStringLiteral("空"));
    const QString project = write_json(QStringLiteral("空/空项目.aiproj"), Json{{"project_name", "空项目"}});
    const QString folder = dir_.file(QStringLiteral("空"));
    // The chosen paths differ from the suggested ones in folder and partly in name, so a
    // completion that used its own suggestion instead of the answer would not pass.
    const QStringList chosen = {folder + QStringLiteral("/数据/分镜.json"), folder + QStringLiteral("/数据/场景.json"),
                                folder + QStringLiteral("/数据/人物.json"), folder + QStringLiteral("/数据/物品.json")};

    auto w = make_window();
    // Cancelling the second dialog leaves the project unopened; the first file stays.
    prompts().files = {chosen[0]};
    EXPECT_FALSE(w->load_project(project));
    EXPECT_EQ(
        prompt_lines(),
        QStringList(
            {QStringLiteral("prompt.save 补全 分镜JSON | %1/分镜.json | JSON文件 (*.json)").arg(folder),
             QStringLiteral("prompt.save 补全 场景资源JSON | %1/场景资源.json | JSON文件 (*.json)").arg(folder)}));
    EXPECT_EQ(read_text(chosen[0]), STORYBOARD_TEMPLATE);
    // An open that was broken off must leave no trace in the workspace, the settings or the recent
    // list, or the next start would try to reopen a project that was not completed.
    EXPECT_TRUE(w->workspace().project_path().isEmpty());
    EXPECT_FALSE(w->workspace().project());
    EXPECT_FALSE(settings_store_a().contains(QStringLiteral("last_project")));
    EXPECT_TRUE(cq::get_recent_projects().isEmpty());

    log().clear();
    // The first dialog comes again because the cancelled run did not enter the storyboard in the
    // project file. All four answers are needed, the one for the existing file included.
    prompts().files = {chosen.begin(), chosen.end()};
    ASSERT_TRUE(w->load_project(project));
    EXPECT_EQ(
        prompt_lines(),
        QStringList(
            {QStringLiteral("prompt.save 补全 分镜JSON | %1/分镜.json | JSON文件 (*.json)").arg(folder),
             QStringLiteral("prompt.save 补全 场景资源JSON | %1/场景资源.json | JSON文件 (*.json)").arg(folder),
             QStringLiteral("prompt.save 补全 人物资源JSON | %1/人物资源.json | JSON文件 (*.json)").arg(folder),
             QStringLiteral("prompt.save 补全 物品资源JSON | %1/物品资源.json | JSON文件 (*.json)").arg(folder)}));
    EXPECT_EQ(read_text(chosen[0]), STORYBOARD_TEMPLATE);  // the existing empty storyboard is taken
    EXPECT_EQ(read_text(chosen[1]), SCENE_TEMPLATE);
    EXPECT_EQ(read_text(chosen[2]), CHARACTER_TEMPLATE);
    EXPECT_EQ(read_text(chosen[3]), PROP_TEMPLATE);
    EXPECT_EQ(w->workspace().project_path(), project);
    EXPECT_EQ(w->workspace().path(cq::KIND_PROP), chosen[3]);
    EXPECT_EQ(w->storyboard_page().list()->count(), 0);
    // The paths chosen are entered in the project held in memory as well, so a save of the project
    // can store them and the next opening need not ask.
    EXPECT_EQ(cq::json_str((*w->workspace().project())["files"], "scene"), chosen[1]);
}

// Opening is all or nothing for the project file itself. With a good project open, three unusable
// ones are tried, and the good one has to remain with the same document, list and recent entry.
TEST_F(ProjectLifecycleTest, AFailedOpenChangesNothingAndIsNotRemembered)
{
    const QString good = write_project(QStringLiteral("雨夜"), 2);
    auto w = make_window();
    ASSERT_TRUE(w->load_project(good));
    // Removed after the good open, so that a failed open that still remembered its path, or wrote
    // the old one again, would be seen.
    settings_store_a().remove(QStringLiteral("last_project"));
    const auto open_storyboard = w->workspace().data(cq::KIND_STORYBOARD);

    // The first write serves to create the file and get its path; the bytes that follow replace
    // its content with JSON that breaks off after the colon.
    const QString broken_json = write_json(QStringLiteral("坏.aiproj"), Json::array());
    cq::test::write_bytes(broken_json, "{\"project_name\": ");
    const QString not_object = write_json(QStringLiteral("列表.aiproj"), Json::array());
    // Three causes, one message: text that does not parse, valid JSON that is a list and not an
    // object, and a file that does not exist.
    for (const QString& path : {broken_json, not_object, dir_.file(QStringLiteral("无.aiproj"))}) {
        log().clear();
        EXPECT_FALSE(w->load_project(path));
        const QStringList lines = prompt_lines();
        ASSERT_EQ(lines.size(), 1) << path.toStdString();
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("prompt.error 错误 | 打开项目失败: ")))
            << lines[0].toStdString();
        EXPECT_EQ(w->workspace().project_path(), good);
        EXPECT_EQ(w->workspace().data(cq::KIND_STORYBOARD), open_storyboard);
        EXPECT_EQ(w->storyboard_page().list()->count(), 2);
        EXPECT_FALSE(settings_store_a().contains(QStringLiteral("last_project")));
        EXPECT_EQ(cq::get_recent_projects(), QStringList({good}));
    }
}

// One damaged data file no longer keeps the whole project shut: declining to
// replace it opens the other files, the damaged kind stays empty and says so
// (status bar and its page), and its file is never written.
TEST_F(ProjectLifecycleTest, ADamagedDataFileIsLeftOutAndTheRestOpens)
{
    const QString bad_data = write_project(QStringLiteral("坏数据"), 2);
    // The comma before the closing brace is the error. The position in the expected message counts
    // characters and not bytes: [{"name": takes columns 1 to 9, the space is 10, the quoted name
    // fills 11 to 15, the comma is 16 and the brace 17. Counted in UTF-8 bytes, with three for
    // each of the three characters, it would be 23.
    cq::test::write_bytes(dir_.file(QStringLiteral("坏数据/人物资源.json")), "[{\"name\": \"林晚秋\",}\n]");
    const QString bom = write_project(QStringLiteral("带BOM"), 2);
    // An empty list is valid for this kind, so the three bytes in front are the sole reason for
    // the refusal.
    cq::test::write_bytes(dir_.file(QStringLiteral("带BOM/人物资源.json")), "\xEF\xBB\xBF[]");
    // Well-formed JSON of the wrong shape, and the right shape under another extension.
    const QString wrong_shape = write_project(QStringLiteral("错形"), 2);
    cq::test::write_bytes(dir_.file(QStringLiteral("错形/人物资源.json")), "{\"roles\": []}");
    const QString wrong_name = write_project(QStringLiteral("错名"), 2);
    Json named = read_json(wrong_name);
    // The content is a proper empty list and just the extension is wrong, so the refusal has to
    // come from the name.
    named["files"]["character"] = "人物资源.txt";
    cq::test::write_text(wrong_name, QString::fromStdString(named.dump()));
    cq::test::write_bytes(dir_.file(QStringLiteral("错名/人物资源.txt")), "[]");
    // Each row gives the project, the file that cannot be used and the text expected for the
    // reason. That text appears twice in the window, in the question and on the page of the
    // missing kind.
    const struct {
        QString project;
        QString file;
        QString problem;
    } cases[] = {
        {bad_data, dir_.file(QStringLiteral("坏数据/人物资源.json")),
         QStringLiteral(
             "JSON 解析失败: JSON 格式错误：第 1 行第 17 列，此处的「}」不符合 JSON 语法，应为带引号的键名")},
        {bom, dir_.file(QStringLiteral("带BOM/人物资源.json")),
         QStringLiteral("JSON 解析失败: JSON 格式错误：第 1 行第 1 列，文本以字节顺序标记（UTF-8 BOM）开头，"
                        "请保存为不带 BOM 的 UTF-8")},
        {wrong_shape, dir_.file(QStringLiteral("错形/人物资源.json")),
         QStringLiteral("人物资源 JSON 应为列表或包含 'characters' 列表的字典")},
        {wrong_name, dir_.file(QStringLiteral("错名/人物资源.txt")), QStringLiteral("请选择 JSON 文件")},
    };
    // One window for all rows, so each project is also opened on top of the one before and the
    // label has to change to the new file and reason.
    auto w = make_window();
    // The page hands out the general editor type; the cast reaches the label and the item count,
    // which belong to the concrete widget. The ASSERT below guards the uses in the loop.
    auto* characters =
        dynamic_cast<cq::resource_editor::ResourceEditorWidget*>(w->resource_page(cq::KIND_CHARACTER).editor());
    ASSERT_NE(characters, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.project.toStdString());
        // Read before the open, so the comparison further down covers the opening, the commit and
        // the save together.
        const QByteArray damaged = cq::test::read_bytes(c.file);
        log().clear();
        // No answer is scripted, which counts as 否. The load still returns true, since the project
        // opens without the one kind.
        ASSERT_TRUE(w->load_project(c.project));  // 否: the file is not replaced
        const QStringList lines = prompt_lines();
        ASSERT_EQ(lines.size(), 1);
        EXPECT_EQ(lines[0], QStringLiteral("prompt.confirm 文件格式错误 | 人物资源JSON 格式不正确:\n%1\n%2\n\n"
                                           "选择「否」则不加载该文件（文件保持原样），项目的其它文件照常打开。\n"
                                           "是否重新选择或新建该文件？")
                                .arg(QDir::toNativeSeparators(c.file), c.problem));
        EXPECT_EQ(w->workspace().project_path(), c.project);
        EXPECT_EQ(w->storyboard_page().list()->count(), 2);
        EXPECT_EQ(w->resource_page(cq::KIND_PROP).editor()->list_widget->count(), 2);
        // The kind has no document at all, not an empty one. An empty document would be written by
        // the save below and would wipe out the file that is to be kept.
        EXPECT_EQ(w->workspace().data(cq::KIND_CHARACTER), nullptr);
        EXPECT_EQ(characters->item_count(), 0);
        const QString line =
            QStringLiteral("人物资源JSON 未加载（文件格式错误，已保持原样）：%1").arg(QDir::toNativeSeparators(c.file));
        // Only the end is compared: the line about the file follows the ordinary opening message
        // after a semicolon.
        EXPECT_TRUE(w->statusBar()->currentMessage().endsWith(QStringLiteral("；") + line))
            << w->statusBar()->currentMessage().toStdString();
        // isHidden asks about the label's own state. isVisible would also depend on whether its
        // page and the window are on screen, and the character page is not the one in front.
        EXPECT_FALSE(characters->not_loaded_label->isHidden());
        EXPECT_EQ(characters->not_loaded_label->text(), line + QLatin1Char('\n') + c.problem);
        EXPECT_EQ(settings_store_a().value(QStringLiteral("last_project")).toString(), c.project);

        (*w->workspace().data(cq::KIND_STORYBOARD))["shots"][0]["img_prompt"] = "改了";
        // Both ways of writing are tried, the commit after an edit and the full save, because
        // either could touch the damaged file. The storyboard check at the end shows that they did
        // write something.
        w->workspace().commit(cq::KIND_STORYBOARD);
        w->save_file();
        EXPECT_EQ(cq::test::read_bytes(c.file), damaged);  // never written over
        EXPECT_EQ(
            read_json(dir_.file(QFileInfo(c.project).dir().dirName() + QStringLiteral("/分镜.json")))[0]["img_prompt"],
            "改了");
    }
    // A project whose files are all sound takes the line away.
    ASSERT_TRUE(w->load_project(write_project(QStringLiteral("好"), 1)));
    EXPECT_TRUE(characters->not_loaded_label->isHidden());
    EXPECT_EQ(characters->item_count(), 1);
}

TEST_F(ProjectLifecycleTest, SwitchingProjectsClearsBothUndoHistoriesAndEveryKind)
{
    const QString first = write_project(QStringLiteral("雨夜"), 3);
    // The third argument leaves out the prop file, so this project has one kind fewer than the
    // other. That is what shows whether something of the previous project stays behind.
    const QString second = write_project(QStringLiteral("晴天"), 1, false);
    auto w = make_window();
    // The second project is opened first so that it is already in the recent list when the menu is
    // used to switch to it.
    ASSERT_TRUE(w->load_project(second));
    ASSERT_TRUE(w->load_project(first));
    (*w->workspace().data(cq::KIND_STORYBOARD))["shots"][0]["img_prompt"] = "改过";
    // Several commits for each of the two kinds, so both histories have more than the loaded state
    // and a switch that forgot one of them would leave a size above 1.
    w->workspace().commit(cq::KIND_STORYBOARD);
    w->workspace().commit(cq::KIND_STORYBOARD);
    w->workspace().commit(cq::KIND_SCENE);
    w->workspace().commit(cq::KIND_SCENE);
    EXPECT_TRUE(w->undo_action()->isEnabled());

    EXPECT_EQ(switch_menu_items(*w),
              QStringList({QStringLiteral("[x] 雨夜  (%1)").arg(first), QStringLiteral("晴天  (%1)").arg(second),
                           QStringLiteral("—"), QStringLiteral("打开其它项目...")}));
    switch_menu_action(*w, second)->trigger();

    EXPECT_EQ(w->workspace().project_path(), second);
    // The documents as read are each history's only state.
    EXPECT_EQ(w->workspace().history(cq::KIND_STORYBOARD).size(), 1);
    EXPECT_EQ(w->workspace().history(cq::KIND_STORYBOARD).index(), 0);
    EXPECT_EQ(w->workspace().history(cq::KIND_SCENE).size(), 1);
    EXPECT_EQ(w->workspace().history(cq::KIND_SCENE).index(), 0);
    EXPECT_FALSE(w->undo_action()->isEnabled());
    EXPECT_FALSE(w->redo_action()->isEnabled());
    // The project switched to has no prop file: nothing of the first one stays,
    // and saving writes none.
    EXPECT_TRUE(w->workspace().path(cq::KIND_PROP).isEmpty());
    EXPECT_FALSE(w->workspace().data(cq::KIND_PROP));
    EXPECT_EQ(w->resource_page(cq::KIND_PROP).editor()->list_widget->count(), 0);
    EXPECT_EQ(w->storyboard_page().list()->count(), 1);
    // A save writes the documents that are open. As the prop kind has neither path nor data, no
    // 物品资源.json may appear in the folder.
    EXPECT_TRUE(w->save_file());
    EXPECT_FALSE(QFile::exists(dir_.file(QStringLiteral("晴天/物品资源.json"))));

    // Reopening moves it to the front; the open one is checked.
    EXPECT_EQ(cq::get_recent_projects(), QStringList({second, first}));
    EXPECT_EQ(switch_menu_items(*w),
              QStringList({QStringLiteral("[x] 晴天  (%1)").arg(second), QStringLiteral("雨夜  (%1)").arg(first),
                           QStringLiteral("—"), QStringLiteral("打开其它项目...")}));
    EXPECT_EQ(settings_store_a().value(QStringLiteral("last_project")).toString(), second);

    // Choosing the open project loads it again from disk.
    (*w->workspace().data(cq::KIND_STORYBOARD))["shots"][0]["img_prompt"] = "只在内存里";
    // The edit before this was not committed, so the file still has 提示词1. Finding that text again
    // shows that the entry of the open project is not ignored but reads the files anew.
    switch_menu_action(*w, second)->trigger();
    EXPECT_EQ((*w->workspace().data(cq::KIND_STORYBOARD))["shots"][0]["img_prompt"], "提示词1");
}

// Looks at two moments when a project can go missing: before the menu is built, when the entry is
// left out, and between building and choosing, when the choice is answered with a warning and the
// entry is gone afterwards.
TEST_F(ProjectLifecycleTest, AMissingRecentProjectIsHiddenAndAVanishedOneIsReported)
{
    const QString kept = write_project(QStringLiteral("雨夜"), 1);
    const QString gone = write_project(QStringLiteral("旧案"), 1);
    const QString vanishing = write_project(QStringLiteral("晴天"), 1);
    // The list is written straight into the store, so no project has to be opened and the order is
    // known.
    store_b().setValue(QStringLiteral("recent_projects"), QStringList({vanishing, gone, kept}));
    QFile::remove(gone);

    auto w = make_window();
    EXPECT_EQ(switch_menu_items(*w),
              QStringList({QStringLiteral("晴天  (%1)").arg(vanishing), QStringLiteral("雨夜  (%1)").arg(kept),
                           QStringLiteral("—"), QStringLiteral("打开其它项目...")}));
    // Deleted after the menu was read, so the entry is still there to be chosen.
    QFile::remove(vanishing);
    switch_menu_action(*w, vanishing)->trigger();
    EXPECT_EQ(prompt_lines(),
              QStringList({QStringLiteral("prompt.warning 提示 | 项目文件不存在:\n%1").arg(vanishing)}));
    EXPECT_TRUE(w->workspace().project_path().isEmpty());
    EXPECT_EQ(switch_menu_items(*w), QStringList({QStringLiteral("雨夜  (%1)").arg(kept), QStringLiteral("—"),
                                                  QStringLiteral("打开其它项目...")}));

    // "打开其它项目..." opens the open dialog, starting where the last project was.
    settings_store_a().setValue(QStringLiteral("last_project"), kept);
    w->switch_project_menu()->actions().last()->trigger();
    // The dialog stays open while the test goes on, and the manager finds it by its type. Null
    // would mean that the menu entry did not open it.
    auto* dialog = w->dialog_manager().current_dialog<cq::OpenProjectDialog>();
    ASSERT_NE(dialog, nullptr);
    log().clear();
    // No file is scripted, so the browse dialog is cancelled and shows its starting folder in the
    // log. The path is then typed in, which is the other way to fill the field.
    dialog->browse_btn->click();
    EXPECT_EQ(prompt_lines(), QStringList({QStringLiteral("prompt.open 打开项目 | %1 | 项目文件 (*.aiproj)")
                                               .arg(dir_.file(QStringLiteral("雨夜")))}));
    dialog->path_edit->setText(kept);
    dialog->ok_btn->click();
    EXPECT_EQ(w->workspace().project_path(), kept);
}

// A single "&" in a menu text marks the shortcut letter and is not drawn. The label must therefore
// differ from the path, and the action has to know the real path by other means than its text.
TEST_F(ProjectLifecycleTest, AnAmpersandInARecentProjectIsShownAsWritten)
{
    const QString project = write_project(QStringLiteral("猫&狗"), 1);
    store_b().setValue(QStringLiteral("recent_projects"), QStringList({project}));
    auto w = make_window();
    // Doubled, the menu draws one "&" instead of underlining the next character.
    QString shown = QStringLiteral("猫&狗  (%1)").arg(project);
    // QString::replace changes the string in place and returns it. The label contains the
    // character in the name, the folder and the file name, and each has to be doubled.
    EXPECT_EQ(w->switch_project_menu()->actions().first()->text(),
              shown.replace(QStringLiteral("&"), QStringLiteral("&&")));
    // The first entry is used directly, because looking it up by path would fail on the doubled
    // characters. The project that opens must have the path with single ones.
    w->switch_project_menu()->actions().first()->trigger();
    EXPECT_EQ(w->workspace().project_path(), project);
}

// Goes through the dialog twice, as a user would: cancelled at the project file and then
// completed. Files that exist already are taken over, the others are made from the templates, and
// the tool for splitting the screenplay is started at the end.
TEST_F(ProjectLifecycleTest, CreatingFromAScreenplayKeepsExistingFilesAndOpensTheSplitTool)
{
    // The name has two dots, to show that only the last ending is cut off: 雨夜.v2.md gives
    // 雨夜.v2_分镜.json and not 雨夜_分镜.json.
    const QString script = dir_.file(QStringLiteral("剧本/雨夜.v2.md"));
    cq::test::write_text(script, QStringLiteral("# 第一章"));
    // Placed where creation looks for its resource files, in the folder 资料文件 beside the
    // screenplay, so that this one is found and the other two are missing.
    const QString existing_scene =
        write_json(QStringLiteral("剧本/资料文件/场景资源.json"), Json::array({Json{{"scene_name", "客厅"}}}));
    auto w = make_window();
    w->create_new_project();
    auto* dialog = w->dialog_manager().current_dialog<cq::CreateProjectDialog>();
    ASSERT_NE(dialog, nullptr);
    dialog->name_edit->setText(QStringLiteral("雨夜"));
    dialog->script_row->set_path(script);
    dialog->next_btn->click();

    // The project file is asked for first, beside the screenplay; cancelling
    // it opens nothing and writes nothing.
    const QString storyboard = dir_.file(QStringLiteral("剧本/雨夜.v2_分镜.json"));
    log().clear();
    dialog->create_btn->click();
    EXPECT_EQ(prompt_lines(), QStringList({QStringLiteral("prompt.save 保存项目文件 | %1 | 项目文件 (*.aiproj)")
                                               .arg(dir_.file(QStringLiteral("剧本/雨夜.aiproj")))}));
    EXPECT_TRUE(w->workspace().project_path().isEmpty());
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("已取消创建项目"));
    EXPECT_FALSE(QFile::exists(storyboard));
    // The folder existed before the dialog, so its listing has to be exactly the one file put
    // there by the test.
    EXPECT_EQ(QDir(dir_.file(QStringLiteral("剧本/资料文件"))).entryList(QDir::Files),
              QStringList({QStringLiteral("场景资源.json")}));
    EXPECT_EQ(read_json(existing_scene), Json::array({Json{{"scene_name", "客厅"}}}));

    // A name typed without the extension gets it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the accepted dialog is gone
    ASSERT_EQ(w->dialog_manager().current_dialog<cq::CreateProjectDialog>(), nullptr);
    w->create_new_project();
    dialog = w->dialog_manager().current_dialog<cq::CreateProjectDialog>();
    dialog->name_edit->setText(QStringLiteral("雨夜"));
    dialog->script_row->set_path(script);
    dialog->next_btn->click();
    // The project file goes into another folder than the screenplay, to separate its place from
    // that of the data files.
    const QString project = dir_.file(QStringLiteral("项目/雨夜.aiproj"));
    prompts().files = {dir_.file(QStringLiteral("项目/雨夜"))};
    dialog->create_btn->click();
    EXPECT_EQ(w->workspace().project_path(), project);
    EXPECT_EQ(w->scene_page().tree()->tree->topLevelItemCount(), 1);
    EXPECT_EQ(read_text(storyboard), STORYBOARD_TEMPLATE);
    EXPECT_EQ(read_text(dir_.file(QStringLiteral("剧本/资料文件/人物资源.json"))), CHARACTER_TEMPLATE);
    EXPECT_EQ(read_text(dir_.file(QStringLiteral("剧本/资料文件/物品资源.json"))), PROP_TEMPLATE);
    EXPECT_EQ(settings_store_a().value(QStringLiteral("last_project")).toString(), project);
    // The last step of this way of creating is the split tool. It answers with a message in the
    // status bar, which shows that it was called after the project had been opened.
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("剧本拆分分镜：该功能尚未提供"));
    const Json saved = read_json(project);
    // The whole file is compared, so no extra key may slip in. The paths are absolute here because
    // the data files lie under 剧本 and the project file under 项目; files beside the project file are
    // stored by name alone.
    EXPECT_EQ(saved, (Json{{"project_name", "雨夜"},
                           {"files",
                            {{"storyboard", storyboard.toStdString()},
                             {"scene", existing_scene.toStdString()},
                             {"character", dir_.file(QStringLiteral("剧本/资料文件/人物资源.json")).toStdString()},
                             {"prop", dir_.file(QStringLiteral("剧本/资料文件/物品资源.json")).toStdString()},
                             {"script", script.toStdString()}}}}));
}

// Creation from a spreadsheet would write to a storyboard path that is already taken. The same
// creation runs twice on the same files, with the replacement first refused and then allowed.
TEST_F(ProjectLifecycleTest, CreatingFromASpreadsheetAsksBeforeReplacingAStoryboard)
{
    const QString script = dir_.file(QStringLiteral("雨夜.md"));
    cq::test::write_text(script, QStringLiteral("# 第一章"));
    const QString sheet = dir_.file(QStringLiteral("分镜.xlsx"));
    cq::test::write_bytes(sheet, "x");
    QStringList converted;
    // The converter notes the path it was given and returns one fixed shot, so the content of the
    // spreadsheet file does not matter and a replaced storyboard can be told from the old one with
    // two shots.
    auto w = make_window_converting([&](const QString& path) {
        converted.append(path);
        cq::SpreadsheetConversion result;
        result.ok = true;
        result.shots = Json::array({Json{{"storyboard", "1-1"}, {"img_prompt", "城门"}}});
        return result;
    });
    const auto create = [&] { create_from_spreadsheet(*w, script, sheet); };

    const QString storyboard = write_json(QStringLiteral("雨夜_分镜.json"), sample_shots(2));
    const QString existing_prop = write_json(QStringLiteral("资料文件/物品资源.json"), Json::array());
    const QString question =
        QStringLiteral("prompt.ask 文件已存在 | 分镜文件已存在:\n%1\n\n是否用导入的分镜替换它？").arg(storyboard);
    const QString project = dir_.file(QStringLiteral("雨夜.AIPROJ"));
    // The project's place first, then the question; No: nothing is written
    // and no project is made.
    prompts().files = {project};
    create();
    // The conversion has been run although nothing was written in the end: its result is kept in
    // memory until both prompts are settled.
    EXPECT_EQ(converted, QStringList({sheet}));
    EXPECT_EQ(prompt_lines(), QStringList({QStringLiteral("prompt.save 保存项目文件 | %1 | 项目文件 (*.aiproj)")
                                               .arg(dir_.file(QStringLiteral("雨夜.aiproj"))),
                                           question}));
    EXPECT_EQ(read_json(storyboard), sample_shots(2));
    EXPECT_FALSE(QFile::exists(dir_.file(QStringLiteral("资料文件/场景资源.json"))));
    EXPECT_FALSE(QFile::exists(project));
    EXPECT_TRUE(w->workspace().project_path().isEmpty());

    // Yes: replaced with indent 4; missing resource files made, existing ones kept.
    log().clear();
    // Both answers have to be set again, because the first run used up the file.
    prompts().answers = {true};
    prompts().files = {project};
    create();
    EXPECT_EQ(prompt_lines().size(), 2);
    // The text shows the form for imported shots: a bare list with an indent of 4, unlike the
    // templates, which are objects with an indent of 2.
    EXPECT_EQ(read_text(storyboard),
              QStringLiteral("[\n    {\n        \"storyboard\": \"1-1\",\n        \"img_prompt\": \"城门\"\n    }\n]"));
    EXPECT_EQ(read_text(dir_.file(QStringLiteral("资料文件/场景资源.json"))), SCENE_TEMPLATE);
    // An empty list is a valid existing file. Had the template been written over it, the text
    // would be an object with project, global_rules and props.
    EXPECT_EQ(read_text(existing_prop), QStringLiteral("[]"));
    EXPECT_EQ(w->workspace().project_path(), project);  // a name ending in capitals stays as typed
    EXPECT_EQ(w->storyboard_page().list()->count(), 1);
}

// A storyboard exists and its replacement would be allowed, but the project file dialog is
// cancelled. As that dialog comes first, the old storyboard must still have the same bytes at the
// end.
TEST_F(ProjectLifecycleTest, ACancelledSpreadsheetCreationPutsAReplacedStoryboardBack)
{
    const QString script = dir_.file(QStringLiteral("雨夜.md"));
    cq::test::write_text(script, QStringLiteral("# 第一章"));
    const QString sheet = dir_.file(QStringLiteral("分镜.xlsx"));
    cq::test::write_bytes(sheet, "x");
    auto w = make_window_converting([](const QString&) {
        cq::SpreadsheetConversion result;
        result.ok = true;
        result.shots = Json::array({Json{{"storyboard", "1-1"}}});
        return result;
    });
    const QString storyboard = write_json(QStringLiteral("雨夜_分镜.json"), sample_shots(2));
    const QByteArray before = cq::read_file_bytes(storyboard);
    prompts().answers = {true};                  // it would be replaced …
    create_from_spreadsheet(*w, script, sheet);  // … but the project file dialog is cancelled first
    EXPECT_EQ(prompts().shown.size(), 1u);       // no question about the storyboard

    EXPECT_EQ(cq::read_file_bytes(storyboard), before);
    EXPECT_FALSE(QFile::exists(dir_.file(QStringLiteral("资料文件/场景资源.json"))));
    EXPECT_TRUE(w->workspace().project_path().isEmpty());
}

TEST_F(ProjectLifecycleTest, ACancelledSpreadsheetCreationLeavesNoFilesBehind)
{
    // The screenplay has a folder to itself and the spreadsheet lies outside it, so after the
    // cancel the listing must show one entry. Folders are listed as well, so an empty 资料文件 left
    // behind would also be found.
    const QString script = dir_.file(QStringLiteral("剧本/雨夜.md"));
    cq::test::write_text(script, QStringLiteral("# 第一章"));
    const QString sheet = dir_.file(QStringLiteral("分镜.xlsx"));
    cq::test::write_bytes(sheet, "x");
    auto w = make_window_converting([](const QString&) {
        cq::SpreadsheetConversion result;
        result.ok = true;
        result.shots = Json::array({Json{{"storyboard", "1-1"}}});
        return result;
    });
    create_from_spreadsheet(*w, script, sheet);  // the project file dialog is cancelled

    EXPECT_EQ(QDir(dir_.file(QStringLiteral("剧本"))).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList({QStringLiteral("雨夜.md")}));
    EXPECT_TRUE(w->workspace().project_path().isEmpty());
}

TEST_F(ProjectLifecycleTest, SpreadsheetCreationShowsTheConvertersFailure)
{
    const QString script = dir_.file(QStringLiteral("雨夜.md"));
    cq::test::write_text(script, QStringLiteral("# 第一章"));
    // The ordinary window is used here, with the converter that the fixture's services supply. The
    // spreadsheet is not created, so its message about a missing file is what the user has to see.
    auto w = make_window();
    create_from_spreadsheet(*w, script, dir_.file(QStringLiteral("分镜.xlsx")));
    EXPECT_EQ(prompt_lines(),
              QStringList({"prompt.error 导入失败 | 文件不存在: " + dir_.file(QStringLiteral("分镜.xlsx"))}));
    // The error is the one prompt, so no place for the project was asked for, and the folder holds
    // nothing but the screenplay.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList({"雨夜.md"}));
}

// In this mode each data file is picked by hand. The files are entered in the project as they are
// and must not be replaced by templates, even when they hold no more than an empty list.
TEST_F(ProjectLifecycleTest, CreatingFromChosenFilesTakesThemAsTheyAre)
{
    const QString script = dir_.file(QStringLiteral("雨夜.md"));
    cq::test::write_text(script, QStringLiteral("# 第一章"));
    QMap<QString, QString> chosen;
    // The files are named after their kinds and not after the default names, so a project that
    // fell back to the defaults would have other paths.
    for (const QString& kind : cq::DOCUMENT_KINDS())
        chosen.insert(kind, write_json(kind + QStringLiteral(".json"), Json::array()));
    // Any existing file will do for this key, since just its folder is used as the starting place
    // of the dialog.
    settings_store_a().setValue(QStringLiteral("last_project"), script);  // an existing file: its folder is the start
    auto w = make_window();
    cq::CreateProjectDialog dialog(w.get(), &prompts());
    dialog.name_edit->setText(QStringLiteral("雨夜"));
    dialog.script_row->set_path(script);
    dialog.mode_group->button(2)->click();
    // The rows are looked up by kind, and the loop covers the full list of kinds, so a kind added
    // to that list has to have a row in the dialog as well.
    for (const QString& kind : cq::DOCUMENT_KINDS())
        dialog.manual_rows.value(kind)->set_path(chosen.value(kind));
    const QString project = dir_.file(QStringLiteral("雨夜.aiproj"));
    prompts().files = {project};
    w->on_create_project_accepted(&dialog);
    EXPECT_EQ(prompt_lines(),
              QStringList({QStringLiteral("prompt.save 保存项目文件 | %1 | 项目文件 (*.aiproj)").arg(project)}));
    EXPECT_EQ(w->workspace().project_path(), project);
    for (const QString& kind : cq::DOCUMENT_KINDS()) {
        EXPECT_EQ(w->workspace().path(kind), chosen.value(kind));
        EXPECT_EQ(read_text(chosen.value(kind)), QStringLiteral("[]"));
    }
}

// Closing has to clear the workspace, the four pages, both detail panels, the title, the history
// and the journal's context. It leaves the saved files and the recent list alone, and it works a
// second time with nothing open.
TEST_F(ProjectLifecycleTest, ClosingEmptiesEverythingAndSaysSo)
{
    const QString project = write_project(QStringLiteral("雨夜"), 3);
    auto w = make_window();
    ASSERT_TRUE(w->load_project(project));
    (*w->workspace().data(cq::KIND_STORYBOARD))["shots"][1]["img_prompt"] = "关闭前改的";
    w->workspace().commit(cq::KIND_STORYBOARD);
    auto* shot_panel = dynamic_cast<cq::DetailPanel*>(w->storyboard_page().panel());
    auto* scene_panel = dynamic_cast<cq::SceneDetailPanel*>(w->scene_page().panel());
    ASSERT_TRUE(shot_panel && scene_panel);
    // These check that the panels do show something of the project beforehand. Without them the
    // empty fields after the close would prove nothing.
    ASSERT_EQ(shot_panel->img_prompt_edit->text_edit->toPlainText(), QStringLiteral("提示词1"));
    ASSERT_EQ(shot_panel->scene_source_label->text(), QStringLiteral("来源: 场景:客厅"));
    ASSERT_EQ(scene_panel->scene_name_edit->text(), QStringLiteral("客厅"));
    log().clear();
    w->close_project();
    // Lets updates that were only queued by the close run, so the checks see the state the user
    // would see.
    QCoreApplication::processEvents();

    EXPECT_TRUE(prompt_lines().isEmpty());
    EXPECT_EQ(read_json(dir_.file(QStringLiteral("雨夜/分镜.json")))[1]["img_prompt"], "关闭前改的");
    EXPECT_TRUE(w->workspace().project_path().isEmpty());
    EXPECT_FALSE(w->workspace().project());
    // Path and data are checked for each kind, because a path left behind would give a later save
    // a place to write to.
    for (const QString& kind : cq::DOCUMENT_KINDS()) {
        EXPECT_TRUE(w->workspace().path(kind).isEmpty()) << kind.toStdString();
        EXPECT_FALSE(w->workspace().data(kind)) << kind.toStdString();
    }
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Cinequill"));
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("项目已关闭"));
    EXPECT_EQ(w->storyboard_page().screenplay()->text_edit()->toPlainText(), QStringLiteral("未打开项目"));
    EXPECT_EQ(w->scene_page().screenplay()->text_edit()->toPlainText(), QStringLiteral("未打开项目"));
    EXPECT_EQ(w->storyboard_page().list()->count(), 0);
    EXPECT_EQ(w->scene_page().tree()->tree->topLevelItemCount(), 0);
    EXPECT_EQ(w->resource_page(cq::KIND_CHARACTER).editor()->list_widget->count(), 0);
    EXPECT_EQ(w->resource_page(cq::KIND_PROP).editor()->list_widget->count(), 0);
    EXPECT_EQ(w->storyboard_page().missing_img_label()->text(), QStringLiteral("缺首帧图: 0"));
    EXPECT_FALSE(w->storyboard_page().panel()->storyboard());
    // Neither detail panel shows anything of the closed project.
    EXPECT_EQ(shot_panel->title_label->text(), QStringLiteral("请选择一个分镜"));
    EXPECT_EQ(shot_panel->img_prompt_edit->text_edit->toPlainText(), QString());
    EXPECT_EQ(shot_panel->env_fields.value(QStringLiteral("scene_name"))->text(), QString());
    EXPECT_EQ(shot_panel->image_path_label->text(), QString());
    EXPECT_EQ(shot_panel->scene_source_label->text(), QString());
    EXPECT_TRUE(shot_panel->dialogue_list_widget->items().isEmpty());
    EXPECT_EQ(scene_panel->title_label->text(), QStringLiteral("请选择一个场景或镜头"));
    EXPECT_EQ(scene_panel->scene_name_edit->text(), QString());
    EXPECT_EQ(w->file_mtime_label()->text(), QString());
    // Zero and not one: a loaded document counts as a first state, while a closed one has no state
    // at all.
    EXPECT_EQ(w->workspace().history(cq::KIND_STORYBOARD).size(), 0);
    EXPECT_FALSE(cq::get_project_context());
    // The closed project stays in the menu so that it can be reopened, but without the mark of the
    // open one.
    EXPECT_EQ(switch_menu_items(*w), QStringList({QStringLiteral("雨夜  (%1)").arg(project), QStringLiteral("—"),
                                                  QStringLiteral("打开其它项目...")}));

    // With nothing open the save offers save-as; cancelling it still closes.
    log().clear();
    // Closing saves first, and a save with no document turns into save-as. Its cancellation must
    // not stop the close.
    w->close_project();
    EXPECT_EQ(prompt_lines(), QStringList({"prompt.save 另存为 |  | JSON文件 (*.json)"}));
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("项目已关闭"));
}

// Shows why data files are stored relative to the project file: a copied folder then refers to its
// own files without a change, and work in the copy does not reach the original.
TEST_F(ProjectLifecycleTest, ACopiedProjectFolderWorksOnItsOwnFiles)
{
    const QString original = write_project(QStringLiteral("雨夜"), 2);
    auto w = make_window();
    ASSERT_TRUE(w->load_project(original));
    // Makes the program write the project file itself, so the copy below is taken from its own
    // output and not from the fixture's.
    w->save_file();
    EXPECT_EQ(read_json(original)["files"]["storyboard"], "分镜.json");

    const QString copy = dir_.file(QStringLiteral("副本/雨夜.aiproj"));
    QDir().mkpath(dir_.file(QStringLiteral("副本")));
    for (const char* name : {"雨夜.aiproj", "分镜.json", "场景资源.json", "人物资源.json", "物品资源.json"})
        QFile::copy(dir_.file(QStringLiteral("雨夜/") + QString::fromUtf8(name)),
                    dir_.file(QStringLiteral("副本/") + QString::fromUtf8(name)));
    // Taken before the copy is opened, so the comparison covers the opening and the commit.
    const QByteArray original_shots = cq::test::read_bytes(dir_.file(QStringLiteral("雨夜/分镜.json")));
    ASSERT_TRUE(w->load_project(copy));
    EXPECT_EQ(w->workspace().path(cq::KIND_STORYBOARD), dir_.file(QStringLiteral("副本/分镜.json")));
    (*w->workspace().data(cq::KIND_STORYBOARD))["shots"][0]["img_prompt"] = "副本里改的";
    w->workspace().commit(cq::KIND_STORYBOARD);
    EXPECT_EQ(cq::test::read_bytes(dir_.file(QStringLiteral("雨夜/分镜.json"))), original_shots);
    EXPECT_EQ(read_json(dir_.file(QStringLiteral("副本/分镜.json")))[0]["img_prompt"], "副本里改的");
}

// A project folder moved away, or copied, keeps naming its screenplay and
// every generated file by its old place: opened from its new place it takes
// its own files as part of opening (no undo step brings the old place back),
// writes them back once, and never writes at the old place.
class MovedProjectTest : public ProjectLifecycleTest {
protected:
    // Project "雨夜" in `name` with a screenplay, two shots' first frames and
    // videos and a character's picture, all named absolute in its folder.
    QString write_project_with_media(const QString& name)
    {
        const QString project = write_project(name, 2);
        const QString folder = dir_.file(name);
        Json shots = read_json(folder + QStringLiteral("/分镜.json"));
        // Gives the two shots files of their own: index 0 gets 1-01.jpg and 01_ch_01.mp4, index 1
        // gets 1-02.jpg and 02_ch_01.mp4. The contents are a few letters, because the tests look
        // at paths and at whether the files exist.
        for (int i = 0; i < 2; ++i) {
            const QString img = folder + QStringLiteral("/首帧图片/1-0%1.jpg").arg(i + 1);
            const QString clip = folder + QStringLiteral("/视频片段/0%1_ch_01.mp4").arg(i + 1);
            cq::test::write_bytes(img, "jpeg");
            cq::test::write_bytes(clip, "mp4");
            shots[static_cast<size_t>(i)]["img_file_path"] = cq::ss(img);
            shots[static_cast<size_t>(i)]["ch_video_file_path"] = cq::ss(clip);
            shots[static_cast<size_t>(i)]["ve_speech_list"][0]["ch_speech_audio_path"] =
                cq::ss(folder + QStringLiteral("/台词音频/还没生成.mp3"));  // no such file anywhere: kept
        }
        write_json(name + QStringLiteral("/分镜.json"), shots);
        const QString portrait = folder + QStringLiteral("/人物/林晚秋.jpg");
        cq::test::write_bytes(portrait, "jpeg");
        write_json(name + QStringLiteral("/人物资源.json"),
                   Json::array({Json{{"name", "林晚秋"}, {"costume_image_file_path", cq::ss(portrait)}}}));
        cq::test::write_text(folder + QStringLiteral("/剧本.md"), QStringLiteral("### 1-1 · 雨夜\n\n林晚秋推门进来。"));
        Json stored = read_json(project);
        // The screenplay is named by its absolute path while the data files stay relative. With
        // this entry the project has six paths that go stale when the folder moves: two pictures,
        // two videos, one portrait and the screenplay.
        stored["files"]["script"] = cq::ss(folder + QStringLiteral("/剧本.md"));  // as chosen at creation
        write_json(name + QLatin1Char('/') + QFileInfo(project).fileName(), stored);
        return project;
    }
};

// The old folder is gone after the rename, so the stored absolute paths lead nowhere. Opening has
// to map them to the new folder in memory, write them back and say so once.
TEST_F(MovedProjectTest, AMovedProjectFolderFindsItsOwnFiles)
{
    write_project_with_media(QStringLiteral("原处"));
    const QString old_folder = dir_.file(QStringLiteral("原处"));
    ASSERT_TRUE(QDir(dir_.path()).rename(QStringLiteral("原处"), QStringLiteral("新处")));
    const QString here = dir_.file(QStringLiteral("新处"));
    // The folder was renamed but the project file kept its name, so the two differ from here on.
    const QString project = here + QStringLiteral("/原处.aiproj");

    auto w = make_window();
    ASSERT_TRUE(w->load_project(project));
    // Six are the two pictures, the two videos, the portrait and the screenplay. The speech file
    // has no counterpart in the new folder, so its path is neither changed nor counted.
    EXPECT_EQ(prompt_lines(), QStringList{QStringLiteral("prompt.information 提示 | 项目已移动，已更新 6 个文件路径")});
    // The counters of missing files are at zero, so they were worked out after the paths had been
    // changed; with the old paths they would read 2 each.
    EXPECT_EQ(w->storyboard_page().missing_img_label()->text(), QStringLiteral("缺首帧图: 0"));
    EXPECT_EQ(w->storyboard_page().missing_video_label()->text(), QStringLiteral("缺视频: 0"));
    EXPECT_TRUE(w->storyboard_page().screenplay()->plain_text().contains(QStringLiteral("林晚秋推门进来")))
        << w->storyboard_page().screenplay()->plain_text().toStdString();
    const Json& shot = (*w->workspace().data(cq::KIND_STORYBOARD))["shots"][1];
    EXPECT_EQ(shot["img_file_path"], cq::ss(here + QStringLiteral("/首帧图片/1-02.jpg")));
    EXPECT_EQ(shot["ve_speech_list"][0]["ch_speech_audio_path"],
              cq::ss(old_folder + QStringLiteral("/台词音频/还没生成.mp3")));
    EXPECT_EQ(cq::json_str((*w->workspace().data(cq::KIND_CHARACTER))["characters"][0], "costume_image_file_path"),
              here + QStringLiteral("/人物/林晚秋.jpg"));
    // Written back at once, the old place untouched (it is gone).
    EXPECT_EQ(read_json(here + QStringLiteral("/分镜.json"))[0]["ch_video_file_path"],
              cq::ss(here + QStringLiteral("/视频片段/01_ch_01.mp4")));
    EXPECT_EQ(read_json(here + QStringLiteral("/人物资源.json"))[0]["costume_image_file_path"],
              cq::ss(here + QStringLiteral("/人物/林晚秋.jpg")));
    EXPECT_EQ(read_json(project)["files"]["script"], cq::ss(here + QStringLiteral("/剧本.md")));
    // Writing to one of the old paths could have created the folder again, so its absence is
    // checked as well.
    EXPECT_FALSE(QFileInfo::exists(old_folder));

    // Opened again: nothing left to move, nothing said.
    log().clear();
    // The corrected paths were written back by the first opening, so the second finds them in
    // place and has nothing to report.
    ASSERT_TRUE(w->load_project(project));
    EXPECT_TRUE(prompt_lines().isEmpty()) << prompt_lines().join('\n').toStdString();

    // Moved once more: the opened documents start from the new paths, so
    // nothing is left to undo.
    auto again = make_window();
    ASSERT_TRUE(QDir(dir_.path()).rename(QStringLiteral("新处"), QStringLiteral("又一处")));
    ASSERT_TRUE(again->load_project(dir_.file(QStringLiteral("又一处/原处.aiproj"))));
    // The correction is part of the first state. As a step of its own it could be undone, and the
    // document would point to the old folder again.
    EXPECT_FALSE(again->undo_action()->isEnabled());
    EXPECT_EQ((*again->workspace().data(cq::KIND_STORYBOARD))["shots"][1]["img_file_path"],
              cq::ss(dir_.file(QStringLiteral("又一处/首帧图片/1-02.jpg"))));
}

// An older project file names its data files by absolute paths: its folder
// moved away (the old place is gone), the files beside the project file are
// its own, taken with no question; the one notice counts them with the
// screenplay and the media, and the project file names them relatively.
TEST_F(MovedProjectTest, AMovedOlderProjectTakesTheDataFilesBesideItWithoutAsking)
{
    const QString project = write_project_with_media(QStringLiteral("原处"));
    const QString old_folder = dir_.file(QStringLiteral("原处"));
    Json stored = read_json(project);
    // Turns the four relative names into absolute paths in the old folder, the form this test is
    // about, before the folder is renamed.
    for (const char* kind : {"storyboard", "scene", "character", "prop"})
        stored["files"][kind] = cq::ss(old_folder + QLatin1Char('/') + cq::json_str(stored["files"], kind));
    write_json(QStringLiteral("原处/原处.aiproj"), stored);
    ASSERT_TRUE(QDir(dir_.path()).rename(QStringLiteral("原处"), QStringLiteral("新处")));
    const QString here = dir_.file(QStringLiteral("新处"));

    auto w = make_window();
    ASSERT_TRUE(w->load_project(here + QStringLiteral("/原处.aiproj")));
    // The six paths of the test before plus the four data files make 10, and they are reported in
    // one notice.
    EXPECT_EQ(prompt_lines(),
              QStringList{QStringLiteral("prompt.information 提示 | 项目已移动，已更新 10 个文件路径")});
    const std::pair<QString, const char*> files[] = {{cq::KIND_STORYBOARD, "分镜.json"},
                                                     {cq::KIND_SCENE, "场景资源.json"},
                                                     {cq::KIND_CHARACTER, "人物资源.json"},
                                                     {cq::KIND_PROP, "物品资源.json"}};
    const Json saved = read_json(here + QStringLiteral("/原处.aiproj"));
    for (const auto& [kind, name] : files) {
        EXPECT_EQ(w->workspace().path(kind), here + QLatin1Char('/') + QString::fromUtf8(name));
        // The data files are now stored by bare name, while the screenplay, checked after the
        // loop, keeps an absolute path that was moved to the new folder.
        EXPECT_EQ(saved["files"][kind.toStdString()], name);
    }
    EXPECT_EQ(saved["files"]["script"], cq::ss(here + QStringLiteral("/剧本.md")));
    EXPECT_TRUE(w->storyboard_page().screenplay()->plain_text().contains(QStringLiteral("林晚秋推门进来")));
    EXPECT_EQ(read_json(here + QStringLiteral("/分镜.json"))[1]["img_file_path"],
              cq::ss(here + QStringLiteral("/首帧图片/1-02.jpg")));
    EXPECT_EQ(read_json(here + QStringLiteral("/人物资源.json"))[0]["costume_image_file_path"],
              cq::ss(here + QStringLiteral("/人物/林晚秋.jpg")));
    EXPECT_FALSE(QFileInfo::exists(old_folder));

    log().clear();
    ASSERT_TRUE(w->load_project(here + QStringLiteral("/原处.aiproj")));
    EXPECT_TRUE(prompt_lines().isEmpty()) << prompt_lines().join('\n').toStdString();
}

// Here the old folder still exists, so the stored paths do lead to files, but to those of the
// original. Opening the copy has to prefer the files in its own folder wherever they exist.
TEST_F(MovedProjectTest, ACopyBesideItsOriginalShowsItsOwnMedia)
{
    const QString original = write_project_with_media(QStringLiteral("雨夜"));
    const QString there = dir_.file(QStringLiteral("雨夜"));
    const QString here = dir_.file(QStringLiteral("副本"));
    QDir().mkpath(here);
    // Copies the files at the top of the folder and then the three media folders. The speech
    // folder is left out because no file was made in it.
    for (const QString& name : QDir(there).entryList(QDir::Files))
        QFile::copy(there + QLatin1Char('/') + name, QDir(dir_.path()).filePath(QStringLiteral("副本/")) + name);
    for (const char* folder : {"首帧图片", "视频片段", "人物"}) {
        QDir().mkpath(here + QLatin1Char('/') + QString::fromUtf8(folder));
        for (const QString& name : QDir(there + QLatin1Char('/') + QString::fromUtf8(folder)).entryList(QDir::Files))
            QFile::copy(there + QLatin1Char('/') + QString::fromUtf8(folder) + QLatin1Char('/') + name,
                        here + QLatin1Char('/') + QString::fromUtf8(folder) + QLatin1Char('/') + name);
    }
    // The texts of the three files that hold absolute paths are kept, since these are the ones a
    // correction could write to in the wrong folder.
    QStringList before;
    for (const char* name : {"雨夜.aiproj", "分镜.json", "人物资源.json"})
        before << cq::test::read_text(there + QLatin1Char('/') + QString::fromUtf8(name));

    auto w = make_window();
    ASSERT_TRUE(w->load_project(here + QStringLiteral("/雨夜.aiproj")));
    EXPECT_EQ(prompt_lines(), QStringList{QStringLiteral("prompt.information 提示 | 项目已移动，已更新 6 个文件路径")});
    EXPECT_EQ((*w->workspace().data(cq::KIND_STORYBOARD))["shots"][0]["img_file_path"],
              cq::ss(here + QStringLiteral("/首帧图片/1-01.jpg")));
    EXPECT_EQ(w->workspace().path(cq::KIND_STORYBOARD), here + QStringLiteral("/分镜.json"));
    QStringList after;
    for (const char* name : {"雨夜.aiproj", "分镜.json", "人物资源.json"})
        after << cq::test::read_text(there + QLatin1Char('/') + QString::fromUtf8(name));
    EXPECT_EQ(after, before);  // the original is never written

    // The copy starts from its own paths: an undo on either page right after
    // opening points nothing back into the original's folder, in memory or on disk.
    for (const QString& view : {cq::KIND_STORYBOARD, cq::KIND_CHARACTER}) {
        w->switch_view(view);
        EXPECT_FALSE(w->undo_action()->isEnabled()) << view.toStdString();
        // Undo is called although its action is disabled, because the call itself must also do
        // nothing when there is just one state. The checks below then look at memory and disk.
        w->undo();
    }
    const std::string shot_image = cq::ss(here + QStringLiteral("/首帧图片/1-01.jpg"));
    const std::string portrait = cq::ss(here + QStringLiteral("/人物/林晚秋.jpg"));
    EXPECT_EQ((*w->workspace().data(cq::KIND_STORYBOARD))["shots"][0]["img_file_path"], shot_image);
    EXPECT_EQ(read_json(here + QStringLiteral("/分镜.json"))[0]["img_file_path"], shot_image);
    EXPECT_EQ((*w->workspace().data(cq::KIND_CHARACTER))["characters"][0]["costume_image_file_path"], portrait);
    EXPECT_EQ(read_json(here + QStringLiteral("/人物资源.json"))[0]["costume_image_file_path"], portrait);

    // The original itself, where it was written, is left as it is.
    log().clear();
    // In the original the stored paths already match the folder, so no path changes and no notice
    // is shown.
    ASSERT_TRUE(w->load_project(original));
    EXPECT_TRUE(prompt_lines().isEmpty());
}

// The recorded files still exist in another folder, and there are files beside the project file
// too, so either set could be meant. The program asks, and the test goes through the four answers.
TEST_F(ProjectLifecycleTest, AnOlderProjectPointingIntoAnotherFolderAsksWhichFilesToUse)
{
    write_project(QStringLiteral("原"), 2);
    // Three shots here against two in 原, so the two storyboards differ in content.
    const QString copy = write_project(QStringLiteral("副本"), 3);
    // As an older program stored it: absolute paths into the folder it was copied from.
    Json stored = read_json(copy);
    for (const char* kind : {"storyboard", "scene", "character", "prop"})
        stored["files"][kind] =
            dir_.file(QStringLiteral("原/") + QString::fromStdString(stored["files"][kind].get<std::string>()))
                .toStdString();
    write_json(QStringLiteral("副本/副本.aiproj"), stored);
    const QByteArray original_shots = cq::test::read_bytes(dir_.file(QStringLiteral("原/分镜.json")));

    struct Case {
        int choice;
        bool opened;
        QString storyboard;
    };
    // The numbers follow the order of the labels checked below: 0 takes the files beside the
    // project, 1 the recorded ones, and 2 or a closed dialog opens nothing. Case 1 comes before
    // case 0 and must not change the record, or the question would not come up again.
    for (const Case& c : {Case{-1, false, QString()}, Case{2, false, QString()},
                          Case{1, true, dir_.file(QStringLiteral("原/分镜.json"))},
                          Case{0, true, dir_.file(QStringLiteral("副本/分镜.json"))}}) {
        // A new window for each case, so the storyboard path of an earlier answer cannot be taken
        // for the result of this one; the cancelled cases expect it to be empty.
        auto w = make_window();
        prompts().choices = {c.choice};
        EXPECT_EQ(w->load_project(copy), c.opened) << c.choice;
        const QStringList lines = prompt_lines();
        ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines[0].startsWith(
            QStringLiteral("prompt.choose 数据文件位置 | 项目文件中记录的数据文件位于另一个文件夹")));
        // The question has to name the files beside the project file, so the user can see which
        // ones are meant.
        EXPECT_TRUE(lines[0].contains(dir_.file(QStringLiteral("副本/场景资源.json"))));
        EXPECT_TRUE(lines[0].endsWith(QStringLiteral("[使用项目文件旁的文件/使用记录中的文件/取消]")));
        EXPECT_EQ(w->workspace().path(cq::KIND_STORYBOARD), c.storyboard) << c.choice;
    }
    // Chosen beside: saved relative, so the next opening asks nothing; the original was never written.
    {
        auto w = make_window();
        prompts().choices = {0};
        ASSERT_TRUE(w->load_project(copy));
        // The commit also has the project file written, which is where the relative names come
        // from that the next check reads.
        w->workspace().commit(cq::KIND_STORYBOARD);
        EXPECT_EQ(read_json(copy)["files"]["storyboard"], "分镜.json");
        log().clear();
        ASSERT_TRUE(w->load_project(copy));
        EXPECT_TRUE(prompt_lines().isEmpty());
    }
    EXPECT_EQ(cq::test::read_bytes(dir_.file(QStringLiteral("原/分镜.json"))), original_shots);
}

// A tool that rewrites some of the data files can have just those read again. The kinds it does
// not list keep their document, even when their file has changed in the meantime.
TEST_F(ProjectLifecycleTest, APartialReloadReadsOnlyTheListedKinds)
{
    const QString project = write_project(QStringLiteral("雨夜"), 2);
    auto w = make_window();
    ASSERT_TRUE(w->load_project(project));
    w->workspace().commit(cq::KIND_STORYBOARD);
    const auto characters = w->workspace().data(cq::KIND_CHARACTER);
    // The new storyboard has four shots and is an object where the old one was a bare list, so
    // both the count and the form have to be taken from the file. The character file written next
    // is not in the list of kinds, so its change must go unnoticed.
    write_json(QStringLiteral("雨夜/分镜.json"), Json{{"shots", sample_shots(4)}, {"Storyboard_note", 1}});
    write_json(QStringLiteral("雨夜/人物资源.json"), Json::array());

    // A tool pointed the project at another scene file; the storyboard is re-read too.
    const QString other_scene =
        write_json(QStringLiteral("雨夜/新场景.json"), Json::array({Json{{"scene_name", "码头"}}}));
    (*w->workspace().project())["files"]["scene"] = "新场景.json";
    // Selects the second shot, so the return to row 0 after the reload is visible in the list and
    // in the panel.
    w->storyboard_page().list()->setCurrentRow(1);
    w->reload_project_files({QStringLiteral("storyboard"), QStringLiteral("scene")});
    EXPECT_TRUE(prompt_lines().isEmpty());
    EXPECT_EQ(w->storyboard_page().list()->count(), 4);
    EXPECT_FALSE(w->workspace().is_list_format(QStringLiteral("storyboard")));
    EXPECT_EQ(w->storyboard_page().list()->currentRow(), 0);
    EXPECT_EQ(w->storyboard_page().panel()->current_index, 0);
    EXPECT_EQ(w->workspace().path(cq::KIND_SCENE), other_scene);
    EXPECT_EQ(w->scene_page().tree()->tree->topLevelItemCount(), 1);
    EXPECT_EQ(w->workspace().history(cq::KIND_STORYBOARD).size(), 1);  // the re-read storyboard is the first state
    // Compares pointers: the document must be the same object, not one read again with similar
    // content.
    EXPECT_EQ(w->workspace().data(cq::KIND_CHARACTER), characters);    // not listed: not re-read

    // A listed kind whose file is gone keeps its document; an unreadable one changes nothing.
    QFile::remove(dir_.file(QStringLiteral("雨夜/人物资源.json")));
    // The file has been deleted, but the document in memory is kept, as clearing it would lose the
    // only copy left.
    w->reload_project_files({QStringLiteral("character")});
    EXPECT_EQ(w->workspace().data(cq::KIND_CHARACTER), characters);
    // Text that breaks off after a comma. The reload fails in the parser, and the pointer taken on
    // the next line shows that the open document was not touched.
    cq::test::write_bytes(dir_.file(QStringLiteral("雨夜/分镜.json")), "[1,");
    const auto storyboard = w->workspace().data(cq::KIND_STORYBOARD);
    log().clear();
    w->reload_project_files({QStringLiteral("storyboard")});
    ASSERT_EQ(prompt_lines().size(), 1);
    EXPECT_TRUE(prompt_lines()[0].startsWith(QStringLiteral("prompt.error 错误 | 重新加载项目文件失败: ")));
    EXPECT_EQ(w->workspace().data(cq::KIND_STORYBOARD), storyboard);
}

// The context is a path and follows the latest opening: missing at first, then the storyboard
// opened by itself, then the project file once a project is open.
TEST_F(ProjectLifecycleTest, TheJournalsContextFollowsWhatIsOpen)
{
    const QString storyboard = write_json(QStringLiteral("分镜.json"), sample_shots(1));
    auto w = make_window();
    EXPECT_FALSE(cq::get_project_context());
    w->load_file(storyboard);
    EXPECT_EQ(project_context(), storyboard);
    const QString project = write_project(QStringLiteral("雨夜"), 1);
    w->load_project(project);
    EXPECT_EQ(project_context(), project);
}

// Calls the function on a plain value without a window. Keys of a shot are renamed where they
// stand, Storyboard to storyboard and role_list to img_role_list, and inside each role name
// becomes role_name while other keys are kept.
TEST_F(ProjectLifecycleTest, NormalisingAStoryboardRenamesOlderKeysInPlace)
{
    Json document = {
        {"shots", Json::array({Json{{"Storyboard", "1-1"},
                                    {"role_list", Json::array({Json{{"name", "林晚秋"}, {"img_path", "/a.jpg"}}})}},
                               "not a shot"})}};
    cq::normalize_storyboard_aliases(document);
    const Json& shot = document["shots"][0];
    EXPECT_EQ(shot.value("storyboard", ""), "1-1");
    // The old keys must be gone and not merely copied, or a save would write both spellings.
    EXPECT_FALSE(shot.contains("Storyboard"));
    EXPECT_FALSE(shot.contains("role_list"));
    EXPECT_EQ(shot["img_role_list"][0], (Json{{"img_path", "/a.jpg"}, {"role_name", "林晚秋"}}));
    // An entry that is not an object has no keys to rename; it is passed over and stays in its
    // place, so the positions of the other shots do not shift.
    EXPECT_EQ(document["shots"][1], "not a shot");
}

}  // namespace
