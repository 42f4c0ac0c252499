// The window's side of the project tools, with stand-in tool dialogs: the
// prefills, one tool per class, taking a split, an organisation, a
// reanalysis or a merge into the project it was opened for (and refusing it
// for any other), the merge's picture requests, and the drag export and
// task manager launchers.
#include "app/project_image_selector_dialog.h"
#include "app/screenplay_panel.h"
#include "data/path_utils.h"
#include "document_window_fixture.h"
#include "scriptsplit/widgets/script_tools.h"
#include "ui/dialog_manager.h"
#include "workspace/project_images.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QTextEdit>

#include <functional>

namespace {

using cq::Json;
using cq::MainWindow;
using cq::test::DocumentWindowTest;

// The four fakes stand in for the real tool dialogs and do no work of their own. Each keeps what
// the window handed it, and a test plays the tool by emitting the base class's result signal, or
// by calling accept() for the merge.
class FakeSplit : public cq::ScriptSplitDialog {
public:
    FakeSplit(Json given, QWidget* parent) : ScriptSplitDialog(parent), prefill(std::move(given)) {}
    Json prefill;
};
class FakeFill : public cq::ResourceFillDialog {
public:
    FakeFill(Json given, QWidget* parent) : ResourceFillDialog(parent), prefill(std::move(given)) {}
    Json prefill;
};
class FakeReanalyze : public cq::ResourceReanalyzeDialog {
public:
    FakeReanalyze(Json given, QWidget* parent) : ResourceReanalyzeDialog(parent), prefill(std::move(given)) {}
    Json prefill;
};
// Unlike the other three, the merge tool has no result payload: it edits the documents it was
// given in place, and changed_kinds() tells the window which of them to save.
class FakeMerge : public cq::ResourceMergeDialog {
public:
    using ResourceMergeDialog::ResourceMergeDialog;
    // Reports whatever kinds the test put in changed. While that list is empty, accepting the
    // dialog counts as closing it without changes and the window saves nothing.
    QStringList changed_kinds() const override { return changed; }
    // Each input's document points to the workspace's own document, so a push_back through it
    // changes the open project at once, before accept().
    std::vector<cq::MergeKindInput> inputs;
    QString default_kind;
    cq::MergeImageCallback select_image;
    QStringList changed;
};

// Shared by the fixture and the fake service so that a test can reach the dialogs the window asked
// for. The pointers are QPointers because the window's side deletes the dialogs: once a closed
// dialog is destroyed its pointer reads null instead of dangling.
struct Tools {
    QPointer<FakeSplit> split;
    QPointer<FakeFill> fill;
    QPointer<FakeReanalyze> reanalyze;
    QPointer<FakeMerge> merge;
    // Counts the dialogs made by the service and never goes down, so an unchanged count proves
    // that a request reused the open dialog.
    int created = 0;
};

// Makes a fake dialog on each request, counts it and leaves a pointer to it in Tools. The service
// itself belongs to the window, while the Tools record is shared and outlives it.
class FakeScriptTools : public cq::ScriptToolsService {
public:
    explicit FakeScriptTools(std::shared_ptr<Tools> tools) : tools_(std::move(tools)) {}
    cq::ScriptSplitDialog* create_script_split_dialog(const Json& prefill, QWidget* parent) override
    {
        ++tools_->created;
        // The assignment yields the QPointer, which converts back to the plain dialog pointer to
        // return, so recording and returning are one step.
        return tools_->split = new FakeSplit(prefill, parent);
    }
    cq::ResourceFillDialog* create_resource_fill_dialog(const Json& prefill, QWidget* parent) override
    {
        ++tools_->created;
        return tools_->fill = new FakeFill(prefill, parent);
    }
    cq::ResourceReanalyzeDialog* create_resource_reanalyze_dialog(const Json& prefill, QWidget* parent) override
    {
        ++tools_->created;
        return tools_->reanalyze = new FakeReanalyze(prefill, parent);
    }
    cq::ResourceMergeDialog* create_resource_merge_dialog(std::vector<cq::MergeKindInput> inputs,
                                                          const QString& default_kind, QWidget* parent,
                                                          cq::MergeImageCallback select_image) override
    {
        ++tools_->created;
        // FakeMerge only inherits its base's constructors, so what the window passed is filled in
        // afterwards, before the dialog is handed over.
        auto* dialog = new FakeMerge(parent);
        dialog->inputs = std::move(inputs);
        dialog->default_kind = default_kind;
        dialog->select_image = std::move(select_image);
        return tools_->merge = dialog;
    }
    // No test here opens this dialog, so the request is not counted and yields no dialog.
    cq::StoryboardLLMEditDialog* create_storyboard_llm_edit_dialog(const Json&, const QString&, QWidget*) override
    {
        return nullptr;
    }

private:
    std::shared_ptr<Tools> tools_;
};

class ToolHooksTest : public DocumentWindowTest {
protected:
    // Builds a window around the fake services with no project open. A second call points
    // script_tools_ at the new window's service while tools_ stays the same, so created keeps
    // counting across windows.
    std::unique_ptr<MainWindow> window()
    {
        cq::test::FakeSetup setup;
        setup.settings["mintway_api_key"] = "sk-test";
        cq::MainWindowServices services = fakes_.make(setup);
        auto script_tools = std::make_unique<FakeScriptTools>(tools_);
        // The plain pointer has to be taken before the unique_ptr is moved into the services. It
        // stays valid only as long as the window that owns the service.
        script_tools_ = script_tools.get();
        services.script_tools = std::move(script_tools);
        auto w = std::make_unique<MainWindow>(std::move(services));
        // Drops what construction logged, so a test sees only the prompts and calls it causes
        // itself.
        log().clear();
        return w;
    }
    // A window with project `name` (two shots) open.
    std::unique_ptr<MainWindow> window_with_project(const QString& name = QStringLiteral("甲"))
    {
        auto w = window();
        project_ = write_project(name, 2);
        // EXPECT_TRUE rather than ASSERT_TRUE, because the ASSERT macros return without a value
        // and cannot be used in a function that returns the window.
        EXPECT_TRUE(w->load_project(project_));
        log().clear();
        return w;
    }
    // Builds the full path of a file beside the project file, relying on the project's folder
    // lying directly in the test directory. With the default project, 分镜.json becomes 甲/分镜.json
    // below dir_.
    QString in_project(const QString& file) const
    {
        return dir_.file(QFileInfo(project_).dir().dirName() + QLatin1Char('/') + file);
    }
    // The files a split wrote into folder `out`, and its payload.
    Json split_output(const QString& out, int shots)
    {
        // Creates the output folder and its 资料 subfolder in one call, which must come before the
        // files are written into them.
        QDir(dir_.path()).mkpath(out + QStringLiteral("/资料"));
        const auto path = [&](const QString& name) { return dir_.file(out + QLatin1Char('/') + name); };
        write_json(out + QStringLiteral("/拆分_分镜.json"), cq::test::sample_shots(shots));
        write_json(out + QStringLiteral("/资料/场景.json"),
                   Json{{"scenes", Json::array({Json{{"scene_name", "码头"}}})}});
        // The characters are written as a bare list while scenes and props sit under a key. Both
        // forms occur in tool output, and the window must offer either under its key after
        // loading.
        write_json(out + QStringLiteral("/资料/人物.json"), Json::array({Json{{"name", "顾北辰"}}}));
        write_json(out + QStringLiteral("/资料/物品.json"), Json{{"props", Json::array()}});
        cq::test::write_text(path(QStringLiteral("新剧本.txt")), QStringLiteral("新的剧本"));
        // The payload also carries an excel_path, for which no file is written, and a shot_count;
        // the tests expect neither to appear among the project's files.
        return Json{{"script_path", path(QStringLiteral("新剧本.txt")).toStdString()},
                    {"excel_path", path(QStringLiteral("拆分.xlsx")).toStdString()},
                    {"json_path", path(QStringLiteral("拆分_分镜.json")).toStdString()},
                    {"scene_path", path(QStringLiteral("资料/场景.json")).toStdString()},
                    {"character_path", path(QStringLiteral("资料/人物.json")).toStdString()},
                    {"prop_path", path(QStringLiteral("资料/物品.json")).toStdString()},
                    {"shot_count", shots}};
    }
    static QString status(MainWindow& w) { return w.statusBar()->currentMessage(); }
    // Deletes the tool windows that were closed.
    static void flush_deletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    // Opens the merge tool and lets it add a prop to the prop document it was given.
    FakeMerge* merge_adding_prop(MainWindow& w, const char* name)
    {
        // Input 1 is the prop document only while character, prop and scene documents are all
        // open, since the inputs come in that order and skip kinds without a document. Callers
        // need a full project and must call accept() on the returned dialog themselves.
        w.open_resource_merge_dialog();
        FakeMerge* merge = tools_->merge;
        (*merge->inputs[1].document)["props"].push_back(Json{{"prop_name", name}});
        // Editing the document is not enough: the window saves only the kinds listed here.
        merge->changed = QStringList{QStringLiteral("prop")};
        return merge;
    }

    // Googletest builds a new fixture object for each test, so every test starts with empty
    // pointers and a count of zero.
    std::shared_ptr<Tools> tools_ = std::make_shared<Tools>();
    FakeScriptTools* script_tools_ = nullptr;  // owned by the window
    // The project written last by window_with_project(), or set by a test. Loading another project
    // does not change it, so it may differ from the one open.
    QString project_;
};

// The prompt log writes one line per prompt as kind, title, a bar and the text, and this is the
// whole line expected for a split that arrives with a project open.
const QString SPLIT_QUESTION = QStringLiteral(
    "prompt.confirm 加入项目 | 是否将拆分结果（剧本 / 分镜 JSON / 场景 / 人物 / 物品资料）写入当前项目？\n"
    "当前项目的对应文件路径将被更新。");

// --- prefills and one tool per class -----------------------------------------------------------

TEST_F(ToolHooksTest, ToolsArePrefilledFromTheOpenProjectAndOpenOnce)
{
    auto w = window();
    w->open_script_split_dialog();
    ASSERT_TRUE(tools_->split);
    EXPECT_EQ(tools_->split->prefill, Json::object());  // no project
    EXPECT_EQ(tools_->split->parent(), w.get());
    // The first tool must be gone before the next request. If it were still open it would only be
    // raised, and its empty prefill would be compared with the project's files below.
    tools_->split->close();
    flush_deletes();

    project_ = write_project(QStringLiteral("甲"), 2);
    ASSERT_TRUE(w->load_project(project_));
    const auto file = [&](const char* name) { return in_project(QString::fromUtf8(name)).toStdString(); };
    w->open_script_split_dialog();
    // Splitting starts from the screenplay, so its prefill has no storyboard entry. The other two
    // tools get the same four files plus the storyboard.
    EXPECT_EQ(tools_->split->prefill, (Json{{"script", file("剧本.md")},
                                            {"scene", file("场景资源.json")},
                                            {"character", file("人物资源.json")},
                                            {"prop", file("物品资源.json")}}));
    const Json resources = {{"script", file("剧本.md")},
                            {"storyboard", file("分镜.json")},
                            {"scene", file("场景资源.json")},
                            {"character", file("人物资源.json")},
                            {"prop", file("物品资源.json")}};
    w->open_resource_fill_dialog();
    EXPECT_EQ(tools_->fill->prefill, resources);
    w->open_resource_reanalyze_dialog();
    EXPECT_EQ(tools_->reanalyze->prefill, resources);
    // Two split dialogs, one organisation and one reanalysis.
    EXPECT_EQ(tools_->created, 4);

    // A second request raises the open tool; its prefill stays.
    FakeSplit* open = tools_->split;
    // With the project closed a new dialog would get an empty prefill, as at the start of this
    // test. Finding the script path still there shows that the old dialog was kept and not filled
    // again.
    w->close_project();
    w->open_script_split_dialog();
    EXPECT_EQ(tools_->created, 4);
    EXPECT_EQ(tools_->split, open);
    EXPECT_EQ(open->prefill["script"], file("剧本.md"));
}

TEST_F(ToolHooksTest, ToolsThatAreNotThereYetSaySo)
{
    auto w = make_window();  // the placeholder tools and batch and generation fakes that offer nothing
    const struct {
        // Member function pointers let one loop run the four launchers, which all have to answer
        // with the same message after their feature's name.
        void (MainWindow::*open)();
        const char* feature;
    } cases[] = {{&MainWindow::open_script_split_dialog, "剧本拆分分镜"},
                 {&MainWindow::open_resource_fill_dialog, "自动梳理资源文件"},
                 {&MainWindow::open_resource_reanalyze_dialog, "重新分析资料"},
                 {&MainWindow::open_generation_task_manager, "生成任务管理"}};
    for (const auto& c : cases) {
        ((*w).*c.open)();
        EXPECT_EQ(status(*w), QString::fromUtf8(c.feature) + QStringLiteral("：该功能尚未提供"));
    }
}

// --- screenplay splitting ------------------------------------------------------------------------

TEST_F(ToolHooksTest, SplitResultAnsweredNoChangesNothing)
{
    auto w = window_with_project();
    w->open_script_split_dialog();
    // Taken before the result arrives, so the later comparison catches a rewrite of the project
    // file even where its meaning would be the same.
    const QByteArray project_bytes = cq::test::read_bytes(project_);
    const QString storyboard = w->workspace().path(cq::KIND_STORYBOARD);
    // The output has three shots and the project two, so a count of 2 after the answer proves that
    // the split was not loaded.
    const Json payload = split_output(QStringLiteral("输出"), 3);
    prompts().answers = {false};
    emit tools_->split->split_finished(payload);

    EXPECT_EQ(prompt_lines(), QStringList{SPLIT_QUESTION});
    EXPECT_EQ(cq::test::read_bytes(project_), project_bytes);
    EXPECT_EQ(w->workspace().path(cq::KIND_STORYBOARD), storyboard);
    EXPECT_EQ(w->storyboard_page().list()->count(), 2);
    EXPECT_TRUE(QFileInfo::exists(cq::qs(payload["json_path"])));  // the tool's files stay
}

TEST_F(ToolHooksTest, SplitResultJoinsTheOpenProject)
{
    auto w = window_with_project();
    // Starting from another view makes the check of the current view below meaningful: taking the
    // result has to switch to the storyboard.
    w->switch_view(QStringLiteral("prop"));
    w->open_script_split_dialog();
    const Json payload = split_output(QStringLiteral("输出"), 3);
    prompts().answers = {true};
    // The checks follow at once with no event processing between, so the window has to finish with
    // the result before the emit returns.
    emit tools_->split->split_finished(payload);

    EXPECT_EQ(prompt_lines(), QStringList{SPLIT_QUESTION});
    const Json files = read_json(project_)["files"];
    const struct {
        const char* kind;
        const char* key;
    } pairs[] = {{"script", "script_path"},
                 {"storyboard", "json_path"},
                 {"scene", "scene_path"},
                 {"character", "character_path"},
                 {"prop", "prop_path"}};
    // The output folder lies outside the project's folder, so the project file holds the full
    // normalised path for every kind. When a project is made inside the output folder, as in a
    // later test, data files get relative paths instead.
    for (const auto& p : pairs)
        EXPECT_EQ(cq::qs(files[p.kind]), cq::normalize_path(cq::qs(payload[p.key]))) << p.kind;
    // Keys of the project file that the window does not use must survive when the file entries are
    // rewritten.
    EXPECT_EQ(read_json(project_)["custom"], (Json{{"kept", true}}));

    EXPECT_EQ(w->workspace().path(cq::KIND_STORYBOARD), cq::normalize_path(cq::qs(payload["json_path"])));
    EXPECT_EQ(w->storyboard_page().list()->count(), 3);
    EXPECT_EQ((*w->workspace().data(cq::KIND_SCENE))["scenes"][0]["scene_name"], "码头");
    // The split wrote the characters as a bare list, and the loaded document has them under the
    // characters key.
    EXPECT_EQ((*w->workspace().data(cq::KIND_CHARACTER))["characters"][0]["name"], "顾北辰");
    EXPECT_EQ(w->script_content(), QStringLiteral("新的剧本"));
    EXPECT_EQ(w->storyboard_page().screenplay()->text_edit()->toPlainText(), QStringLiteral("新的剧本"));
    EXPECT_EQ(w->current_view_name(), QStringLiteral("storyboard"));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Cinequill - 甲 - 拆分_分镜.json"));
    EXPECT_EQ(status(*w), QStringLiteral("剧本拆分结果已加入当前项目"));
}

TEST_F(ToolHooksTest, FilesAToolWroteAreReadAgainWhetherOrNotItsResultIsTaken)
{
    auto w = window_with_project();
    w->open_script_split_dialog();
    // A split (or its relinking) rewrote the open storyboard and character file.
    write_json(QStringLiteral("甲/分镜.json"), cq::test::sample_shots(4));
    // The project's files are replaced behind the window's back, and no split_finished follows:
    // the report of written files alone must bring about the reload.
    write_json(QStringLiteral("甲/人物资源.json"), Json{{"characters", Json::array({Json{{"name", "新角色"}}})}});
    // The third path belongs to no document of the project. It must be passed over without a
    // prompt, and the status message names only the two kinds that were read again.
    emit script_tools_->file_reports().files_written({in_project(QStringLiteral("分镜.json")),
                                                      in_project(QStringLiteral("人物资源.json")),
                                                      dir_.file(QStringLiteral("别处.json"))});

    EXPECT_EQ(w->storyboard_page().list()->count(), 4);
    EXPECT_EQ((*w->workspace().data(cq::KIND_CHARACTER))["characters"][0]["name"], "新角色");
    EXPECT_EQ(status(*w), QStringLiteral("工具写入的文件已重新加载：分镜、人物资料"));
}

TEST_F(ToolHooksTest, SplitResultWithoutAProjectMakesOne)
{
    auto w = window();
    w->open_script_split_dialog();
    const Json payload = split_output(QStringLiteral("输出"), 2);
    const QString folder = dir_.file(QStringLiteral("输出"));

    // Cancelling the file dialog opens nothing.
    prompts().answers = {true};
    // The question is answered yes but no file is queued for the save dialog, which the prompts
    // treat as a cancel.
    emit tools_->split->split_finished(payload);
    // The suggested project file sits beside the split's storyboard and takes its base name:
    // 拆分_分镜.json leads to 拆分_分镜.aiproj in the same folder.
    EXPECT_EQ(prompt_lines(),
              (QStringList{
                  QStringLiteral("prompt.confirm 加入项目 | 当前没有打开的项目。\n是否用拆分结果新建项目？"),
                  QStringLiteral("prompt.save 保存项目文件 | %1/拆分_分镜.aiproj | 项目文件 (*.aiproj)").arg(folder)}));
    EXPECT_TRUE(w->workspace().project_path().isEmpty());

    log().clear();
    prompts().answers = {true};
    // The name is given without an extension, and the window has to add .aiproj to it.
    prompts().files = {dir_.file(QStringLiteral("输出/新项目"))};
    emit tools_->split->split_finished(payload);
    const QString project = dir_.file(QStringLiteral("输出/新项目.aiproj"));
    EXPECT_EQ(w->workspace().project_path(), project);
    const Json saved = read_json(project);
    // The project's name comes from the storyboard file, not from the file name chosen in the
    // dialog, which was 新项目.
    EXPECT_EQ(saved["project_name"], "拆分_分镜");
    // Data files beside the project are stored relative to it; the screenplay's path stays whole.
    EXPECT_EQ(cq::qs(saved["files"]["storyboard"]), QFileInfo(cq::qs(payload["json_path"])).fileName());
    EXPECT_EQ(cq::qs(saved["files"]["script"]), cq::normalize_path(cq::qs(payload["script_path"])));
    EXPECT_EQ(w->storyboard_page().list()->count(), 2);
    EXPECT_EQ(w->current_view_name(), QStringLiteral("storyboard"));
    EXPECT_EQ(w->script_content(), QStringLiteral("新的剧本"));

    // Answered No: nothing happens.
    w->close_project();
    log().clear();
    prompts().answers = {false};
    emit tools_->split->split_finished(payload);
    // One line means that only the question was asked and no save dialog followed the refusal.
    EXPECT_EQ(prompt_lines().size(), 1);
    EXPECT_TRUE(w->workspace().project_path().isEmpty());
}

TEST_F(ToolHooksTest, SplitResultForAnotherProjectIsRefused)
{
    auto w = window_with_project(QStringLiteral("甲"));
    w->open_script_split_dialog();
    // Kept for the message check: the warning has to name the project the tool was opened for, not
    // the one open when the result arrives.
    const QString first = project_;
    const QString second = write_project(QStringLiteral("乙"), 1);
    ASSERT_TRUE(w->load_project(second));
    const QByteArray second_bytes = cq::test::read_bytes(second);
    log().clear();

    // A yes is queued, so if the window asked its usual question by mistake the split would be
    // written into the wrong project and the checks below would fail.
    prompts().answers = {true};
    emit tools_->split->split_finished(split_output(QStringLiteral("输出"), 3));
    const QStringList lines = prompt_lines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(
        lines[0].startsWith(QStringLiteral("prompt.warning 提示 | 剧本拆分工具是为以下项目打开的：\n%1\n").arg(first)))
        << lines[0].toStdString();
    EXPECT_EQ(cq::test::read_bytes(second), second_bytes);
    EXPECT_EQ(w->storyboard_page().list()->count(), 1);

    // Opened without a project, arriving with one open: refused as well.
    w->close_project();
    // The open tool still belongs to the first project. Only a dialog made after close_project()
    // is bound to no project, so the old one must be destroyed first.
    tools_->split->close();
    flush_deletes();
    w->open_script_split_dialog();
    ASSERT_TRUE(w->load_project(second));
    log().clear();
    emit tools_->split->split_finished(split_output(QStringLiteral("输出"), 3));
    ASSERT_EQ(prompt_lines().size(), 1);
    EXPECT_TRUE(prompt_lines()[0].contains(QStringLiteral("（未打开项目）")));
}

// --- resource organisation and reanalysis ------------------------------------------------------------

TEST_F(ToolHooksTest, OrganisationReloadsOnlyTheMatchingKindsAndShowsEveryCount)
{
    auto w = window_with_project();
    w->open_resource_fill_dialog();
    // The tool wrote the project's character file and a scene file elsewhere.
    write_json(QStringLiteral("甲/人物资源.json"), Json::array({Json{{"name", "新人物"}}}));
    // The project's own scene file is changed too, although the payload names a scene file in
    // another folder. The document must keep 客厅, which shows that the path in the payload decides
    // what is read again, not the state of the files.
    write_json(QStringLiteral("甲/场景资源.json"), Json{{"scenes", Json::array({Json{{"scene_name", "改过"}}})}});
    // The given counts all differ, so a number shown in the wrong place is caught: scenes_added 2
    // must appear as 场景2 under the additions and props_removed 4 as 物品4 under the removals. Counts
    // left out of the payload are shown as 0.
    const Json payload = {{"scene_path", dir_.file(QStringLiteral("别处/场景资源.json")).toStdString()},
                          {"character_path", in_project(QStringLiteral("人物资源.json")).toStdString()},
                          {"prop_path", ""},
                          {"counts",
                           {{"characters_added", 1},
                            {"scenes_added", 2},
                            {"camera_setups_added", 3},
                            {"props_removed", 4},
                            {"scenes_updated", 5},
                            {"props_updated", 6}}}};
    emit tools_->fill->resources_filled(payload);

    // One path that matches the open project is enough for the result to be applied. The foreign
    // scene path and the empty prop path cause no warning.
    EXPECT_TRUE(prompt_lines().isEmpty());
    EXPECT_EQ((*w->workspace().data(cq::KIND_CHARACTER))["characters"][0]["name"], "新人物");
    EXPECT_EQ((*w->workspace().data(cq::KIND_SCENE))["scenes"][0]["scene_name"], "客厅");  // not reloaded
    EXPECT_EQ(status(*w), QStringLiteral("资源梳理已应用：新增 人物1 场景2 机位3 物品0；删除 人物0 场景0 物品4；"
                                         "更新 人物0 场景5 机位0 物品6"));
}

TEST_F(ToolHooksTest, ResourceResultsForAnotherProjectAreRefused)
{
    auto w = window_with_project(QStringLiteral("甲"));
    w->open_resource_fill_dialog();
    // A marker text: if it is still there afterwards, the refused result reported no success in
    // the status bar.
    w->statusBar()->showMessage(QStringLiteral("之前"));

    // The tool worked on files of another project.
    const Json elsewhere = {{"scene_path", dir_.file(QStringLiteral("乙/场景资源.json")).toStdString()},
                            {"character_path", dir_.file(QStringLiteral("乙/人物资源.json")).toStdString()},
                            {"prop_path", dir_.file(QStringLiteral("乙/物品资源.json")).toStdString()}};
    emit tools_->fill->resources_filled(elsewhere);
    ASSERT_EQ(prompt_lines().size(), 1);
    EXPECT_TRUE(prompt_lines()[0].startsWith(
        QStringLiteral("prompt.warning 提示 | 资源梳理的结果不属于当前打开的项目，未应用。")));
    EXPECT_EQ(status(*w), QStringLiteral("之前"));

    // Opened for one project, the result names the files of the project open now.
    ASSERT_TRUE(w->load_project(write_project(QStringLiteral("乙"), 1)));
    // These paths do match the open project, so checking the files alone would let the result
    // through. It has to be refused because the tool was opened for the first project, whose path
    // the warning names.
    const Json own = {{"character_path", w->workspace().path(cq::KIND_CHARACTER).toStdString()}};
    w->statusBar()->showMessage(QStringLiteral("之前"));
    log().clear();
    emit tools_->fill->resources_filled(own);
    ASSERT_EQ(prompt_lines().size(), 1);
    EXPECT_TRUE(prompt_lines()[0].contains(project_));
    EXPECT_EQ(status(*w), QStringLiteral("之前"));

    // No project when opened, none when the result comes: nothing to do.
    w->close_project();
    tools_->fill->close();
    flush_deletes();
    w->open_resource_fill_dialog();
    log().clear();
    // With no project on either side there is neither a mismatch to warn about nor a document to
    // read again, so the result is dropped silently.
    emit tools_->fill->resources_filled(own);
    EXPECT_TRUE(prompt_lines().isEmpty());
}

TEST_F(ToolHooksTest, ReanalysisReloadsAndReportsItsCounts)
{
    auto w = window_with_project();
    w->open_resource_reanalyze_dialog();
    write_json(QStringLiteral("甲/物品资源.json"), Json{{"props", Json::array({Json{{"prop_name", "新物品"}}})}});
    // Only the prop file is named, yet the counts for characters and scenes are shown as given.
    // The camera count is absent and appears as 0.
    emit tools_->reanalyze->resources_updated(
        Json{{"prop_path", in_project(QStringLiteral("物品资源.json")).toStdString()},
             {"counts", {{"characters", 2}, {"scenes", 1}, {"props", 7}}}});
    EXPECT_EQ((*w->workspace().data(cq::KIND_PROP))["props"][0]["prop_name"], "新物品");
    EXPECT_EQ(status(*w), QStringLiteral("资料已重新分析：人物 2、场景 1、机位 0、物品 7"));
}

// --- resource merge ----------------------------------------------------------------------------------

TEST_F(ToolHooksTest, MergeNeedsAResourceDocumentAndPreselectsTheViewsKind)
{
    auto w = window();
    // A storyboard alone is not a resource document, so the merge tool must refuse before asking
    // the service for a dialog.
    w->load_file(write_json(QStringLiteral("分镜.json"), cq::test::sample_shots(1)));
    log().clear();
    w->open_resource_merge_dialog();
    EXPECT_EQ(prompt_lines(),
              QStringList{QStringLiteral("prompt.warning 提示 | 当前没有打开任何资源文件（人物/物品/场景）")});
    EXPECT_EQ(tools_->created, 0);

    // The new window replaces the first one, and script_tools_ now refers to the new window's
    // service.
    w = window_with_project();
    // Without the character document the inputs move up, prop first and scene second. The
    // storyboard view has no resource kind of its own, so the first kind present is preselected:
    // prop here, character when all three are open.
    w->workspace().clear_document(QStringLiteral("character"));
    w->open_resource_merge_dialog();
    ASSERT_TRUE(tools_->merge);
    EXPECT_EQ(tools_->merge->default_kind, QStringLiteral("prop"));  // from the storyboard view
    ASSERT_EQ(tools_->merge->inputs.size(), 2u);
    EXPECT_EQ(tools_->merge->inputs[0].kind, QStringLiteral("prop"));
    // Compares addresses, not contents: the tool must get the open document itself, because its
    // edits are never handed back in any other way.
    EXPECT_EQ(tools_->merge->inputs[0].document, w->workspace().data(cq::KIND_PROP));
    EXPECT_EQ(tools_->merge->inputs[0].path, w->workspace().path(cq::KIND_PROP));
    EXPECT_EQ(tools_->merge->inputs[1].kind, QStringLiteral("scene"));

    tools_->merge->close();
    flush_deletes();
    w->switch_view(QStringLiteral("scene"));
    w->open_resource_merge_dialog();
    EXPECT_EQ(tools_->merge->default_kind, QStringLiteral("scene"));
}

TEST_F(ToolHooksTest, MergeAcceptanceSavesOnlyChangesToTheOpenDocuments)
{
    auto w = window_with_project();
    const QString prop_file = w->workspace().path(cq::KIND_PROP);
    const QByteArray before = cq::test::read_bytes(prop_file);
    w->open_resource_merge_dialog();
    FakeMerge* merge = tools_->merge;
    EXPECT_EQ(merge->default_kind, QStringLiteral("character"));

    // Closed without changes: nothing saved.
    merge->accept();
    // Clears the accepted dialog away so that the next request makes a new one, with its own empty
    // list of changes.
    flush_deletes();
    EXPECT_EQ(cq::test::read_bytes(prop_file), before);
    EXPECT_NE(status(*w), QStringLiteral("资源合并完成，已保存"));

    merge_adding_prop(*w, "合并来的")->accept();
    flush_deletes();
    // The project starts with two props, so the merged one is at index 2. The name index checked
    // next must have been rebuilt to find it there.
    EXPECT_EQ(read_json(prop_file)["props"][2]["prop_name"], "合并来的");
    EXPECT_EQ(w->workspace().indexes().prop_name_to_index.value(QStringLiteral("合并来的"), -1), 2);
    EXPECT_EQ(status(*w), QStringLiteral("资源合并完成，已保存"));

    // Changes to documents that are no longer open are refused.
    merge = merge_adding_prop(*w, "迟到的");
    w->close_project();
    // Read after closing, so whatever close_project() may do to the file is not blamed on the late
    // accept().
    const QByteArray closed = cq::test::read_bytes(prop_file);
    log().clear();
    merge->accept();
    ASSERT_EQ(prompt_lines().size(), 1);
    EXPECT_TRUE(prompt_lines()[0].contains(QStringLiteral("合并结果未保存")));
    EXPECT_EQ(cq::test::read_bytes(prop_file), closed);
}

// Every tool's change of the scene document or the storyboard is a step of
// its own in that history, whether the tool changed the open document (the
// merge) or wrote its file, which was read again (a split,
// the organisation): 撤销 takes it back, 重做 brings it back, and an undo of
// an edit made before it never drops it for good.
TEST_F(ToolHooksTest, EachToolsChangeIsAStepOfItsOwnInTheHistoryItChanged)
{
    // The records of a document or of its file (a bare list or under its key).
    const auto records = [](const Json& doc, const char* key) { return doc.is_array() ? doc : doc[key]; };
    // The scene file with 茶馆 appended, as a tool writes it.
    const auto write_teahouse = [this](MainWindow& w) {
        // The tool starts from the file, not from the open document. The edit made before it is
        // kept only because commit() has already written it to that file.
        Json doc = read_json(w.workspace().path(cq::KIND_SCENE));
        doc["scenes"].push_back(Json{{"scene_name", "茶馆"}});
        write_json(QStringLiteral("甲/场景资源.json"), doc);
    };
    // The edit that comes before the tool: it changes the first scene in the document and commits
    // it, which makes a step of its own in the history and updates the file.
    const auto palette = [&](MainWindow& w) {
        (*w.workspace().data(cq::KIND_SCENE))["scenes"][0]["color_palette"] = "冷色调";
        w.workspace().commit(cq::KIND_SCENE, 0, 0);
    };
    // Looks for the key itself, so an undo that left an empty value behind would still count as
    // edited.
    const auto has_palette = [&](const Json& doc) { return records(doc, "scenes")[0].contains("color_palette"); };
    // The project starts with two scenes, so three means that the tool's scene was added.
    const auto has_teahouse = [&](const Json& doc) { return records(doc, "scenes").size() == 3u; };
    // Each case has an edit, a tool run and a test for the traces of either. The first three cover
    // the scene document, changed in place or through its file; the last covers the storyboard.
    const struct {
        const char* tool;
        QString kind;
        std::function<void(MainWindow&)> edit;
        std::function<bool(const Json&)> edited;
        std::function<void(MainWindow&)> run;
        std::function<bool(const Json&)> result;
        const char* after;  // the state after the tool: "ET" the edit kept, "-T" written over
    } cases[] = {
        {"合并资源文件", cq::KIND_SCENE, palette, has_palette,
         [this](MainWindow& w) {
             w.open_resource_merge_dialog();
             FakeMerge* merge = tools_->merge;
             (*merge->inputs[2].document)["scenes"].push_back(Json{{"scene_name", "茶馆"}});
             merge->changed = QStringList{QStringLiteral("scene")};
             merge->accept();
             flush_deletes();
         },
         has_teahouse, "ET"},
        {"资源梳理", cq::KIND_SCENE, palette, has_palette,
         [&](MainWindow& w) {
             w.open_resource_fill_dialog();
             write_teahouse(w);
             emit tools_->fill->resources_filled(
                 Json{{"scene_path", w.workspace().path(cq::KIND_SCENE).toStdString()}});
         },
         has_teahouse, "ET"},
        {"剧本拆分写入的场景文件", cq::KIND_SCENE, palette, has_palette,
         [&](MainWindow& w) {
             w.open_script_split_dialog();
             write_teahouse(w);
             // Only the list of written files is reported and no split result, so the reload alone
             // has to make the history step.
             emit script_tools_->file_reports().files_written({w.workspace().path(cq::KIND_SCENE)});
         },
         has_teahouse, "ET"},
        {"剧本拆分写入的分镜", cq::KIND_STORYBOARD,
         [](MainWindow& w) {
             (*w.workspace().data(cq::KIND_STORYBOARD))["shots"][0]["img_file_path"] = "/p/新首帧.jpg";
             w.workspace().commit(cq::KIND_STORYBOARD, 0, 0);
         },
         [&](const Json& doc) { return records(doc, "shots")[0].value("img_file_path", "") == "/p/新首帧.jpg"; },
         [this](MainWindow& w) {
             w.open_script_split_dialog();
             // The new storyboard is made from the samples and not from the project's file, so it
             // lacks the edited picture path. The edit is therefore overwritten, which the case
             // marks as -T, and undoing the tool's step must bring it back.
             write_json(QStringLiteral("甲/分镜.json"), cq::test::sample_shots(3));
             emit script_tools_->file_reports().files_written({w.workspace().path(cq::KIND_STORYBOARD)});
         },
         [&](const Json& doc) { return records(doc, "shots").size() == 3u; }, "-T"},
    };
    for (const auto& c : cases) {
        // A new window for each case gives it an unused history, and writing the project again
        // restores its files. The previous window's dialogs went with it as its children.
        auto w = window_with_project();
        c.edit(*w);
        c.run(*w);
        // undo() and redo() take no kind, so the view of the case's own document is shown before
        // they are called.
        w->switch_view(c.kind);
        // The edit and the tool's result, in the document and in its file.
        const auto state = [&] {
            // Gives the document's state, then the file's, as two letters each. E-/E- means that
            // both hold the edit but not the tool's result, so a history step that changed the
            // document without saving it would show as two unlike halves.
            QStringList seen;
            for (const Json& doc : {*w->workspace().data(c.kind), read_json(w->workspace().path(c.kind))})
                seen << QStringLiteral("%1%2").arg(c.edited(doc) ? "E" : "-", c.result(doc) ? "T" : "-");
            return seen.join(QLatin1Char('/'));
        };
        // Both markers are filled by the one argument, so ET becomes ET/ET: the document and its
        // file must agree.
        const QString after = QStringLiteral("%1/%1").arg(QLatin1String(c.after));
        EXPECT_EQ(state(), after) << c.tool;
        w->undo();  // the tool's step
        EXPECT_EQ(state(), QStringLiteral("E-/E-")) << c.tool;
        w->redo();
        EXPECT_EQ(state(), after) << c.tool;
        // Two undos in a row go back to the untouched project, and two redos then have to bring
        // back the edit and the tool's result one at a time. If the tool's change had been merged
        // with the edit or left out of the history, one of these states would differ.
        w->undo();
        w->undo();  // the edit before the tool
        EXPECT_EQ(state(), QStringLiteral("--/--")) << c.tool;
        w->redo();
        EXPECT_EQ(state(), QStringLiteral("E-/E-")) << c.tool;
        w->redo();
        EXPECT_EQ(state(), after) << c.tool;
    }
}

TEST_F(ToolHooksTest, MergePicturesComeFromTheProjectPicker)
{
    auto w = window_with_project();
    w->open_resource_merge_dialog();
    // Each kind opens the picker with its own context, told apart by the window title. A kind that
    // is not a known resource falls back to the reference context.
    const struct {
        const char* kind;
        const char* context;
    } cases[] = {{"character", "character_image"},
                 {"prop", "prop_image"},
                 {"scene", "scene_whole_view"},
                 {"other", "reference"}};
    for (const auto& c : cases) {
        QStringList picked;
        // The call returns while the picker is still open, and the chosen path comes later through
        // the callback. The callback holds picked by reference, so the choice has to be made
        // before this pass of the loop ends.
        tools_->merge->select_image(QString::fromLatin1(c.kind), QString(), QStringLiteral("默认"),
                                    [&picked](const QString& path) { picked.append(path); });
        auto* picker = w->dialog_manager().current_dialog<cq::ProjectImageSelectorDialog>();
        ASSERT_TRUE(picker) << c.kind;
        EXPECT_EQ(picker->windowTitle(), cq::image_picker_context(QString::fromLatin1(c.context)).title) << c.kind;
        // Plays the user's choice by calling the picker's callback directly. Only the path is
        // passed on to the merge tool; the accompanying data is not.
        picker->result_callback(QStringLiteral("/图/甲.png"), Json{{"found", true}});
        EXPECT_EQ(picked, QStringList{QStringLiteral("/图/甲.png")}) << c.kind;
        // Closed and destroyed so that the next kind gets a new picker with its own title instead
        // of the one still open.
        w->dialog_manager().close_dialog<cq::ProjectImageSelectorDialog>();
        flush_deletes();
    }
}

// --- drag export and task manager --------------------------------------------------------------------

TEST_F(ToolHooksTest, DragExportNeedsShotsAndGetsTheOpenStoryboard)
{
    auto w = window();
    w->open_drag_export_dialog();
    EXPECT_EQ(prompt_lines(), QStringList{QStringLiteral("prompt.warning 提示 | 请先打开分镜 JSON 文件")});

    // An open storyboard with no shots is a different case from no storyboard at all, with its own
    // warning, and it too must stop before the dialog is requested.
    w->load_file(write_json(QStringLiteral("空.json"), Json::array()));
    log().clear();
    w->open_drag_export_dialog();
    EXPECT_EQ(prompt_lines(), QStringList{QStringLiteral("prompt.warning 提示 | 当前没有分镜数据")});
    EXPECT_FALSE(log().contains(QStringLiteral("create_drag_export_dialog")));

    w->load_file(write_json(QStringLiteral("分镜.json"), cq::test::sample_shots(2)));
    w->open_drag_export_dialog();
    EXPECT_EQ(fakes_.batch->export_storyboard,
              w->workspace().data(cq::KIND_STORYBOARD));  // the open document, not a copy
    // The batch fake offers no dialog until told to, and the window turns that into the message
    // that the feature is not available yet.
    EXPECT_EQ(status(*w), QStringLiteral("一键拖拽导出：该功能尚未提供"));

    fakes_.batch->offer_dialogs = true;
    // Clears away the earlier attempt, so the count below covers only the next two requests. That
    // one dialog is now made also shows that the failed attempt was not remembered as an open
    // tool.
    log().clear();
    w->open_drag_export_dialog();
    w->open_drag_export_dialog();
    EXPECT_EQ(log().count(QStringLiteral("create_drag_export_dialog")), 1);
    auto* dialog = w->dialog_manager().current_dialog<cq::DragExportDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->parent(), w.get());
}

TEST_F(ToolHooksTest, TheTaskManagerOpensOnce)
{
    auto w = window();
    fakes_.generation->offer_dialogs = true;
    w->open_generation_task_manager();
    w->open_generation_task_manager();
    // The second request has to find the open dialog through the dialog manager instead of asking
    // the generation service again.
    EXPECT_EQ(log().count(QStringLiteral("create_task_manager_dialog")), 1);
    auto* dialog = w->dialog_manager().current_dialog<cq::GenerationTaskManagerDialog>();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
}

}  // namespace
