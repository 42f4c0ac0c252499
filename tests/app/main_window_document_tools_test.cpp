// The checking tools as the window runs them: the project info dialog (change
// detection, the save and reload, the refusal once its project is gone), the
// JSON viewer's save into the open document (and its refusals), and the
// path check with its report.
#include "app/json_viewer_dialog.h"
#include "app/path_check_dialogs.h"
#include "app/project_info_dialog.h"
#include "data/json_text.h"
#include "data/path_utils.h"
#include "document_window_fixture.h"
#include "ui/dialog_manager.h"
#include "ui/project_dialogs.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>

#include <deque>

namespace {

using cq::Json;
using cq::JsonViewerDialog;
using cq::MainWindow;
using cq::PathCheckResultDialog;
using cq::PathFormatDialog;
using cq::ProjectInfoDialog;
using cq::test::read_bytes;

class DocumentToolsTest : public cq::test::DocumentWindowTest {
protected:
    template <class D>
    static D* dialog(MainWindow& w)
    {
        return w.dialog_manager().current_dialog<D>();
    }
    QString folder(const QString& project) const { return dir_.file(project); }
    // The user's edit of the viewer's text: `from` becomes `to`.
    static void replace_text(JsonViewerDialog& d, const QString& from, const QString& to)
    {
        ASSERT_TRUE(d.text().contains(from)) << from.toStdString();
        d.text_edit->setPlainText(d.text().replace(from, to));
    }
    // A project of one shot whose `file` holds `content`, open in a window
    // showing `view`, and 查看当前JSON opened on it (null when it did not open).
    JsonViewerDialog* open_viewer(std::unique_ptr<MainWindow>& w, const QString& view, const QString& file,
                                  const Json& content)
    {
        const QString project = write_project(QStringLiteral("雨夜"), 1);
        write_json(QStringLiteral("雨夜/") + file, content);
        w = make_window();
        if (!w->load_project(project))
            return nullptr;
        w->switch_view(view);
        w->view_current_json();
        return dialog<JsonViewerDialog>(*w);
    }
};

// --- project info ------------------------------------------------------------------------

TEST_F(DocumentToolsTest, ProjectInfoNeedsAnOpenProject)
{
    auto w = make_window();
    w->open_project_info();
    EXPECT_EQ(prompt_lines(), QStringList({"prompt.information 提示 | 当前没有打开的项目"}));
    EXPECT_EQ(dialog<ProjectInfoDialog>(*w), nullptr);
}

TEST_F(DocumentToolsTest, ProjectInfoDetectsChangedFilesSavesAndReloadsThem)
{
    const QString project = write_project(QStringLiteral("雨夜"), 3);
    auto w = make_window();
    ASSERT_TRUE(w->load_project(project));
    (*w->workspace().data(cq::KIND_PROP))["global_rules"] = "物品文件里的规则";
    log().clear();
    w->open_project_info();
    ProjectInfoDialog* d = dialog<ProjectInfoDialog>(*w);
    ASSERT_NE(d, nullptr);

    // Rules come from the prop document; the relative screenplay shows
    // absolute and counts as changed before anything was touched.
    EXPECT_EQ(d->rules_edit->toPlainText(), QStringLiteral("物品文件里的规则"));
    const QString base = folder(QStringLiteral("雨夜"));
    EXPECT_EQ(d->file_rows.value("script")->get_path(), base + QStringLiteral("/剧本.md"));
    EXPECT_EQ(d->get_changed_files(), QStringList({"script"}));

    // 选择 starts in the row's folder; an invalid file is refused and the row kept.
    const QString bad = write_json(QStringLiteral("雨夜/坏.json"), Json{{"shots", Json::array()}});
    prompts().files = {bad};
    d->file_rows.value("prop")->select_btn->click();
    EXPECT_EQ(d->file_rows.value("prop")->get_path(), base + QStringLiteral("/物品资源.json"));
    ASSERT_EQ(prompt_lines().size(), 2);
    EXPECT_EQ(prompt_lines()[0], QStringLiteral("prompt.open 选择物品资源JSON | %1 | JSON文件 (*.json)").arg(base));
    EXPECT_TRUE(prompt_lines()[1].startsWith(QStringLiteral("prompt.warning 格式错误 | ")));
    // 新建 proposes the default name in the project's folder and writes the template.
    prompts().files = {folder(QStringLiteral("新物品.json"))};
    d->file_rows.value("prop")->create_btn->click();
    EXPECT_TRUE(
        prompt_lines().last().startsWith(QStringLiteral("prompt.save 新建物品资源JSON | %1/物品资源.json").arg(base)));
    EXPECT_EQ(read_json(folder(QStringLiteral("新物品.json")))["props"], Json::array());
    EXPECT_EQ(d->get_changed_files(), QStringList({"prop", "script"}));

    d->name_edit->setText(QStringLiteral(" 雨夜（改） "));
    d->rules_edit->setPlainText(QStringLiteral("\n\n第一条规则"));
    d->era_edit->setText(QStringLiteral("  民国  "));
    log().clear();
    d->save_btn->click();
    EXPECT_TRUE(prompt_lines().isEmpty()) << prompt_lines().join('\n').toStdString();

    const Json saved = read_json(project);
    EXPECT_EQ(saved["project_name"], "雨夜（改）");
    EXPECT_EQ(saved["global_rules"], "\n\n第一条规则");
    EXPECT_EQ(saved["era"], "民国");
    EXPECT_EQ(saved["files"]["script"], (base + QStringLiteral("/剧本.md")).toStdString());
    EXPECT_EQ(saved["files"]["prop"], folder(QStringLiteral("新物品.json")).toStdString());
    EXPECT_EQ(saved["custom"], (Json{{"kept", true}}));
    // The documents were written where they were read, before the switch to the new prop file.
    EXPECT_EQ(read_json(base + QStringLiteral("/场景资源.json"))["era"], "民国");
    EXPECT_EQ(read_json(base + QStringLiteral("/物品资源.json"))["global_rules"], "\n\n第一条规则");
    EXPECT_EQ(w->workspace().path(cq::KIND_PROP), folder(QStringLiteral("新物品.json")));
    EXPECT_EQ(w->resource_page(cq::KIND_PROP).editor()->list_widget->count(), 0);
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("已更新项目信息: 雨夜（改）"));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Cinequill - 雨夜（改） - 分镜.json"));
}

// What 项目信息 writes into the documents mirrors the project, which has no
// undo: the rules in the prop document are where the prop page's own history
// starts again (the edit before stays), and the era and rules in the scene
// document are in every state of its history (an undo takes back the edit
// before, never them). The documents, their files and the project file
// agree after every undo and redo, and 项目信息 shows what they hold.
TEST_F(DocumentToolsTest, ProjectInfosEraAndRulesSurviveEveryUndo)
{
    const struct {
        QString kind;
        std::function<void(MainWindow&)> edit;  // made before 项目信息
        std::function<bool(const Json&)> edited;
        QStringList mirrored;
        const char* kept;    // each mirrored value of the project file, and whether document and file hold it
        const char* undone;  // the edit before in the document and its file after an undo
    } cases[] = {
        {cq::KIND_PROP,
         [](MainWindow& w) {
             (*w.workspace().data(cq::KIND_PROP))["props"][0]["prop_name"] = "旧怀表";
             emit w.resource_page(cq::KIND_PROP).editor()->data_changed();
         },
         [](const Json& doc) { return doc["props"][0]["prop_name"] == "旧怀表"; },
         {"global_rules"},
         " 写实，不夸张==",
         "EE"},
        {cq::KIND_SCENE,
         [](MainWindow& w) {
             (*w.workspace().data(cq::KIND_SCENE))["scenes"][0]["color_palette"] = "冷色调";
             w.workspace().commit(cq::KIND_SCENE, 0, 0);
         },
         [](const Json& doc) { return doc["scenes"][0].contains("color_palette"); },
         {"era", "global_rules"},
         " 民国== 写实，不夸张==",
         "--"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind.toStdString());
        const QString project = write_project(QStringLiteral("雨夜"), 1);
        auto w = make_window();
        ASSERT_TRUE(w->load_project(project));
        w->switch_view(c.kind);
        c.edit(*w);
        w->open_project_info();
        ProjectInfoDialog* d = dialog<ProjectInfoDialog>(*w);
        ASSERT_NE(d, nullptr);
        d->era_edit->setText(QStringLiteral("民国"));
        d->rules_edit->setPlainText(QStringLiteral("写实，不夸张"));
        d->save_btn->click();
        w->switch_view(c.kind);

        // The edit before, then the era and rules of each: document, file, project file.
        const auto state = [&] {
            const Json doc = *w->workspace().data(c.kind);
            const Json file = read_json(w->workspace().path(c.kind));
            QString seen = QString::fromLatin1(c.edited(doc) ? "E" : "-") + (c.edited(file) ? "E" : "-");
            const Json saved = read_json(project);
            for (const QString& key : c.mirrored) {
                const QByteArray k = key.toUtf8();
                const QString want = cq::json_str(saved, k.constData());
                seen += QLatin1Char(' ') + (want.isEmpty() ? QStringLiteral("none") : want);
                for (const Json& held : {doc, file})
                    seen += cq::json_str(held, k.constData()) == want ? QStringLiteral("=") : QStringLiteral("≠");
            }
            return seen;
        };
        const QString mirrored = QString::fromUtf8(c.kept);
        EXPECT_EQ(state(), QStringLiteral("EE") + mirrored);
        w->undo();
        EXPECT_EQ(state(), QString::fromLatin1(c.undone) + mirrored);
        w->redo();
        EXPECT_EQ(state(), QStringLiteral("EE") + mirrored);
        w->undo();
        w->open_project_info();
        d = dialog<ProjectInfoDialog>(*w);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->era_edit->text(), QStringLiteral("民国"));
        EXPECT_EQ(d->rules_edit->toPlainText(), QStringLiteral("写实，不夸张"));
        d->reject();
    }
}

TEST_F(DocumentToolsTest, ProjectInfoRefusesABlankNameAndASaveAfterItsProjectWasSwitchedOrClosed)
{
    const QString first = write_project(QStringLiteral("雨夜"), 2);
    const QString second = write_project(QStringLiteral("晴天"), 1);
    auto w = make_window();
    ASSERT_TRUE(w->load_project(first));
    const std::shared_ptr<Json> first_project = w->workspace().project();
    w->open_project_info();
    ProjectInfoDialog* d = dialog<ProjectInfoDialog>(*w);
    ASSERT_NE(d, nullptr);
    log().clear();
    d->name_edit->setText(QStringLiteral("   "));
    d->save_btn->click();
    EXPECT_EQ(prompt_lines(), QStringList({"prompt.warning 提示 | 项目名称不能为空"}));

    ASSERT_TRUE(w->load_project(second));
    const QByteArray second_bytes = read_bytes(second);
    const QByteArray second_scene = read_bytes(folder(QStringLiteral("晴天/场景资源.json")));
    log().clear();
    d->name_edit->setText(QStringLiteral("改名"));
    d->era_edit->setText(QStringLiteral("唐朝"));
    d->save_btn->click();
    ASSERT_EQ(prompt_lines().size(), 1);
    EXPECT_TRUE(prompt_lines()[0].startsWith(QStringLiteral("prompt.warning 提示 | 打开此对话框后项目已切换或关闭")));
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ((*first_project)["project_name"], "雨夜");
    EXPECT_EQ(cq::json_str(*w->workspace().project(), "project_name"), QStringLiteral("晴天"));
    EXPECT_EQ(read_bytes(second), second_bytes);
    EXPECT_EQ(read_bytes(folder(QStringLiteral("晴天/场景资源.json"))), second_scene);

    // Closed: refused the same way.
    w->close_project();
    log().clear();
    d->save_btn->click();
    ASSERT_EQ(prompt_lines().size(), 1);
    EXPECT_TRUE(prompt_lines()[0].startsWith(QStringLiteral("prompt.warning 提示 | 打开此对话框后项目已切换或关闭")));
}

// --- JSON viewer ---------------------------------------------------------------------------

TEST_F(DocumentToolsTest, TheViewerOpensOnTheCurrentShotAndSavesIntoTheOpenStoryboard)
{
    const QString project = write_project(QStringLiteral("雨夜"), 3);
    auto w = make_window();
    ASSERT_TRUE(w->load_project(project));
    w->storyboard_page().list()->setCurrentRow(2);
    w->storyboard_page().on_storyboard_selected(2);
    w->view_current_json();
    JsonViewerDialog* d = dialog<JsonViewerDialog>(*w);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("查看分镜 JSON - 分镜.json"));
    EXPECT_EQ(d->current_index(), 2);
    EXPECT_EQ(d->json_data(), cq::test::sample_shots(3));

    // Another view asks for its viewer: the open one is only raised.
    w->switch_view(QStringLiteral("prop"));
    w->view_current_json();
    EXPECT_EQ(dialog<JsonViewerDialog>(*w), d);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("查看分镜 JSON - 分镜.json"));

    const QString storyboard = folder(QStringLiteral("雨夜/分镜.json"));
    const int steps = w->workspace().history(cq::KIND_STORYBOARD).size();
    d->text_edit->setPlainText(QString::fromStdString(cq::dump_file_form(cq::test::sample_shots(2))));
    log().clear();
    d->_save();
    EXPECT_TRUE(prompt_lines().isEmpty()) << prompt_lines().join('\n').toStdString();
    EXPECT_EQ(read_json(storyboard), cq::test::sample_shots(2));  // still a bare list
    EXPECT_EQ(w->storyboard_page().list()->count(), 2);
    EXPECT_EQ(w->workspace().history(cq::KIND_STORYBOARD).size(), steps + 1);

    // An object for a list document is refused; nothing is written.
    const QByteArray before = read_bytes(storyboard);
    d->text_edit->setPlainText(QStringLiteral("{\"shots\": []}"));
    d->_save();
    EXPECT_EQ(
        prompt_lines(),
        QStringList({"prompt.error 保存失败 | 保存时出错：该文件以列表形式保存，内容的最外层必须是 JSON 数组 [ ]。"}));
    EXPECT_EQ(read_bytes(storyboard), before);
    EXPECT_EQ(w->storyboard_page().list()->count(), 2);
}

TEST_F(DocumentToolsTest, AViewerLeftOpenAcrossAProjectSwitchNeverWritesIntoTheNewProject)
{
    const QString first = write_project(QStringLiteral("雨夜"), 3);
    const QString second = write_project(QStringLiteral("晴天"), 1);
    auto w = make_window();
    ASSERT_TRUE(w->load_project(first));
    w->switch_view(QStringLiteral("prop"));
    w->view_current_json();
    JsonViewerDialog* d = dialog<JsonViewerDialog>(*w);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("查看物品 JSON - 物品资源.json"));

    ASSERT_TRUE(w->load_project(second));
    const QString props = folder(QStringLiteral("晴天/物品资源.json"));
    const QByteArray before = read_bytes(props);
    log().clear();
    d->_save();
    ASSERT_EQ(prompt_lines().size(), 1);
    EXPECT_TRUE(prompt_lines()[0].startsWith(
        QStringLiteral("prompt.error 保存失败 | 保存时出错：打开查看器时的文档已关闭或已被替换")))
        << prompt_lines()[0].toStdString();
    EXPECT_EQ(read_bytes(props), before);
    EXPECT_EQ(w->resource_page(cq::KIND_PROP).editor()->list_widget->count(), 2);
}

TEST_F(DocumentToolsTest, SavingASceneTextInTheViewerAddsOneSceneUndoStep)
{
    const QString project = write_project(QStringLiteral("雨夜"), 1);
    auto w = make_window();
    ASSERT_TRUE(w->load_project(project));
    w->switch_view(QStringLiteral("scene"));
    w->view_current_json();
    JsonViewerDialog* d = dialog<JsonViewerDialog>(*w);
    ASSERT_NE(d, nullptr);
    const int steps = w->workspace().history(cq::KIND_SCENE).size();
    d->text_edit->setPlainText(QStringLiteral("{\"project\": \"\", \"scenes\": [{\"scene_name\": \"码头\"}]}"));
    log().clear();
    d->_save();
    EXPECT_TRUE(prompt_lines().isEmpty()) << prompt_lines().join('\n').toStdString();
    EXPECT_EQ(w->workspace().history(cq::KIND_SCENE).size(), steps + 1);
    EXPECT_EQ(w->scene_page().tree()->tree->topLevelItemCount(), 1);
    EXPECT_EQ(read_json(folder(QStringLiteral("雨夜/场景资源.json")))["scenes"][0]["scene_name"], "码头");
    // The same document takes a second save.
    d->_save();
    EXPECT_TRUE(prompt_lines().isEmpty());
}

// A text that changes what a record is (a typo fixed in its passage, a
// character renamed) keeps the picture that landed in it while the viewer was
// open; one that deletes that record asks before the picture goes.
TEST_F(DocumentToolsTest, TheViewersSaveKeepsWhatLandedInARecordItChanged)
{
    Json shots = Json::array();
    const char* const passages[] = {"林晚秋推开客栈的门，寒风卷着雪灌进来。", "陈默撑着油纸伞站在路灯下。",
                                    "掌柜的从柜台后探出头，满脸堆笑。"};
    for (int i = 0; i < 3; ++i) {
        Json shot = cq::test::sample_shot("1-0" + std::to_string(i + 1), "提示词" + std::to_string(i + 1));
        shot.erase("img_file_path");
        shot["org_story_part"] = passages[i];
        shots.push_back(shot);
    }
    const Json people =
        Json::array({Json{{"name", "林晚秋"}, {"image_prompt", "二十岁女子，青衣长发"}, {"background", "江南绣娘"}},
                     Json{{"name", "陈默"}, {"image_prompt", "三十岁男子，短发布衣"}, {"background", "镖局镖师"}}});
    const struct {
        const char* what;
        QString view;
        QString file;
        Json content;
        int landed;                // the record a picture lands in
        const char* field;         // where
        QString from, to;          // the user's edit of the text
        std::vector<int> choices;  // the answers to the questions asked
        const char* kept;          // where the picture is in the file after the save ("" for nowhere)
        bool asked;
    } cases[] = {
        {"one character of the passage fixed",
         cq::KIND_STORYBOARD,
         QStringLiteral("分镜.json"),
         shots,
         1,
         "img_file_path",
         QStringLiteral("油纸伞"),
         QStringLiteral("油纸傘"),
         {},
         "/1/img_file_path",
         false},
        {"the character renamed",
         cq::KIND_CHARACTER,
         QStringLiteral("人物资源.json"),
         people,
         0,
         "costume_image_file_path",
         QStringLiteral("\"林晚秋\""),
         QStringLiteral("\"林婉秋\""),
         {},
         "/0/costume_image_file_path",
         false},
        {"the shot deleted, the document's value kept",
         cq::KIND_STORYBOARD,
         QStringLiteral("分镜.json"),
         shots,
         1,
         "img_file_path",
         QString(),
         QString(),
         {1},
         "/1/img_file_path",
         true},
        {"the shot deleted, the text's value kept",
         cq::KIND_STORYBOARD,
         QStringLiteral("分镜.json"),
         shots,
         1,
         "img_file_path",
         QString(),
         QString(),
         {0},
         "",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<MainWindow> w;
        JsonViewerDialog* d = open_viewer(w, c.view, c.file, c.content);
        ASSERT_NE(d, nullptr);
        const QString path = w->workspace().path(c.view);
        const QString picture = QStringLiteral("/p/图片/落地.jpg");
        ASSERT_TRUE(w->workspace().apply_generation_result(c.view, {path, c.landed, -1, QString::fromLatin1(c.field)},
                                                           picture));
        if (c.from.isEmpty()) {
            Json text = Json::parse(d->text().toStdString());
            text.erase(text.begin() + c.landed);
            d->text_edit->setPlainText(cq::qs(cq::dump_file_form(text, 2)));
        } else {
            replace_text(*d, c.from, c.to);
        }
        log().clear();
        prompts().choices.assign(c.choices.begin(), c.choices.end());
        EXPECT_TRUE(d->_save());
        EXPECT_EQ(
            !prompt_lines().isEmpty() && prompt_lines().front().startsWith(QStringLiteral("prompt.choose 修改冲突")),
            c.asked)
            << prompt_lines().join('\n').toStdString();
        const Json saved = read_json(path);
        int holding = 0;
        for (const Json& record : saved)
            holding += record.value(c.field, "") == picture.toStdString();
        EXPECT_EQ(holding, *c.kept ? 1 : 0);
        if (*c.kept) {
            EXPECT_EQ(saved.at(Json::json_pointer(c.kept)), picture.toStdString());
        }
        d->close();
        w.reset();
    }
}

// While the viewer is open the jobs of its records finish and their pictures
// land in the document (on shots; on scenes and their set-ups); the user then
// adds a field to the text and saves. The field goes in, every picture stays
// and the viewer shows what the file now holds; so does the next save from
// the same viewer after another picture landed.
TEST_F(DocumentToolsTest, PicturesThatLandedWhileTheViewerWasOpenStayThroughItsSave)
{
    Json shots = cq::test::sample_shots(4);
    for (Json& shot : shots)
        shot.erase("img_file_path");
    Json scenes = Json::array();
    for (const std::string name : {"客厅", "街道", "码头"})
        scenes.push_back(
            Json{{"scene_name", name},
                 {"camera_setups", Json::array({Json{{"shot_id", name + "-A"}, {"prompt", name + "全景"}},
                                                Json{{"shot_id", name + "-B"}, {"prompt", name + "特写"}}})}});
    struct Landing {
        int index;
        int camera;
        const char* where;  // in the file
    };
    struct Case {
        QString view;
        QString file;
        Json content;
        std::vector<Landing> landings;
        QString edited;  // the text the user adds a field after
        const char* field;
    };
    const std::vector<Case> cases = {
        {cq::KIND_STORYBOARD,
         QStringLiteral("分镜.json"),
         shots,
         {{0, -1, "/0/img_file_path"},
          {1, -1, "/1/img_file_path"},
          {2, -1, "/2/img_file_path"},
          {3, -1, "/3/img_file_path"}},
         QStringLiteral("\"img_prompt\": \"提示词2\""),
         "/1/note"},
        {cq::KIND_SCENE,
         QStringLiteral("场景资源.json"),
         Json{{"project", ""}, {"scenes", scenes}},
         {{0, -1, "/scenes/0/img_file_path"},
          {1, 0, "/scenes/1/camera_setups/0/img_file_path"},
          {2, 1, "/scenes/2/camera_setups/1/img_file_path"}},
         QStringLiteral("\"shot_id\": \"码头-A\""),
         "/scenes/2/camera_setups/0/note"},
    };
    for (const Case& c : cases) {
        std::unique_ptr<MainWindow> w;
        JsonViewerDialog* d = open_viewer(w, c.view, c.file, c.content);
        ASSERT_NE(d, nullptr);
        const QString path = w->workspace().path(c.view);
        const auto land = [&](const Landing& at, const QString& picture) {
            ASSERT_TRUE(w->workspace().apply_generation_result(
                c.view, {path, at.index, at.camera, QStringLiteral("img_file_path")}, picture));
        };
        const auto picture = [](const Landing& at) { return QStringLiteral("/p/图片/%1.jpg").arg(at.where); };
        const auto held = [](const Json& file, const char* where) {
            const Json::json_pointer at(where);
            return file.contains(at) ? file.at(at) : Json();
        };
        for (const Landing& at : c.landings)
            land(at, picture(at));
        replace_text(*d, c.edited, c.edited + QStringLiteral(", \"note\": \"雨后\""));
        log().clear();
        EXPECT_TRUE(d->_save()) << c.view.toStdString();
        EXPECT_TRUE(prompt_lines().isEmpty()) << prompt_lines().join('\n').toStdString();
        Json saved = read_json(path);
        for (const Landing& at : c.landings)
            EXPECT_EQ(held(saved, at.where), picture(at).toStdString()) << at.where;
        EXPECT_EQ(held(saved, c.field), "雨后") << c.view.toStdString();
        EXPECT_EQ(cq::parse_viewer_text(d->text()), saved) << c.view.toStdString();
        EXPECT_FALSE(d->has_unsaved_changes());

        const QString again = QStringLiteral("/p/图片/再一次.jpg");
        land(c.landings[0], again);
        replace_text(*d, QStringLiteral("雨后"), QStringLiteral("雨停"));
        EXPECT_TRUE(d->_save()) << c.view.toStdString();
        EXPECT_TRUE(prompt_lines().isEmpty()) << prompt_lines().join('\n').toStdString();
        saved = read_json(path);
        EXPECT_EQ(held(saved, c.landings[0].where), again.toStdString());
        EXPECT_EQ(held(saved, c.landings[1].where), picture(c.landings[1]).toStdString());
        EXPECT_EQ(held(saved, c.field), "雨停") << c.view.toStdString();
        d->close();
    }
}

// Where the text and the document both changed the same value since the
// viewer opened, the save asks which one stays, or cancels. Everything else
// of both sides is kept, also a picture that lands while the question is up.
TEST_F(DocumentToolsTest, AValueChangedBothInTheTextAndInTheDocumentIsAskedAbout)
{
    const QString question = QStringLiteral(
        "prompt.choose 修改冲突 | 打开查看器之后，文档中有 1 处内容也被改动了（生成结果写入或在其他地方编辑），"
        "与文本中的修改不同：\n\nroot[1].img_prompt\n  文本中：\"提示词2，文本里改的\"\n  文档中：\"页面上改的\"\n\n"
        "其余的修改都会保存。这些位置保留哪一方的值？ [保留文本中的值/保留文档中的值/取消保存]");
    struct Case {
        const char* name;
        int choice;
        const char* prompt;  // shot 2's afterwards
        bool saved;
    };
    for (const Case& c :
         {Case{"the text's", 0, "提示词2，文本里改的", true}, Case{"the document's", 1, "页面上改的", true},
          Case{"cancel", 2, "页面上改的", false}, Case{"box closed", -1, "页面上改的", false}}) {
        const QString project = write_project(QStringLiteral("雨夜"), 3);
        auto w = make_window();
        ASSERT_TRUE(w->load_project(project));
        w->view_current_json();
        JsonViewerDialog* d = dialog<JsonViewerDialog>(*w);
        ASSERT_NE(d, nullptr);
        const QString path = w->workspace().path(cq::KIND_STORYBOARD);
        (*w->workspace().data(cq::KIND_STORYBOARD))["shots"][1]["img_prompt"] = "页面上改的";
        ASSERT_TRUE(w->workspace().commit(cq::KIND_STORYBOARD, 1, 1, QStringLiteral("img_prompt")));
        const auto land = [&](int index, const char* picture) {
            EXPECT_TRUE(w->workspace().apply_generation_result(
                cq::KIND_STORYBOARD, {path, index, -1, QStringLiteral("img_file_path")}, QString::fromUtf8(picture)));
        };
        land(2, "/p/新3.jpg");
        // Each prompt reworded, the shot still known by it.
        replace_text(*d, QStringLiteral("\"提示词2\""), QStringLiteral("\"提示词2，文本里改的\""));
        replace_text(*d, QStringLiteral("\"提示词1\""), QStringLiteral("\"提示词1，文本里也改了\""));
        log().clear();
        prompts().choices = {c.choice};
        prompts().on_show = [&](const cq::test::FakePrompts::Shown&) { land(0, "/p/问的时候.jpg"); };
        EXPECT_EQ(d->_save(), c.saved) << c.name;
        prompts().on_show = nullptr;
        EXPECT_EQ(prompt_lines(), QStringList{question}) << c.name;

        const Json saved = read_json(path);
        EXPECT_EQ(saved[1]["img_prompt"], std::string(c.prompt)) << c.name;
        EXPECT_EQ(saved[0]["img_prompt"], std::string(c.saved ? "提示词1，文本里也改了" : "提示词1")) << c.name;
        EXPECT_EQ(saved[0]["img_file_path"], "/p/问的时候.jpg") << c.name;
        EXPECT_EQ(saved[2]["img_file_path"], "/p/新3.jpg") << c.name;
        EXPECT_EQ(d->has_unsaved_changes(), !c.saved) << c.name;
        if (c.saved)
            EXPECT_EQ(cq::parse_viewer_text(d->text()), saved) << c.name;
        else
            EXPECT_EQ(d->status_label->text(), QStringLiteral("已取消保存")) << c.name;
        d->close();
        prompts().choices = {1};  // 不保存
    }
}

TEST_F(DocumentToolsTest, TheViewerNeedsADocument)
{
    auto w = make_window();
    w->view_current_json();
    EXPECT_EQ(prompt_lines(), QStringList({"prompt.information 提示 | 当前没有打开的 JSON 文件。"}));
    EXPECT_EQ(dialog<JsonViewerDialog>(*w), nullptr);
}

// 退出 with 查看当前JSON open and its text edited: the viewer's question is
// asked before anything closes. 取消 there, or in the window's own question
// that follows (an edit it kept from a file another program changed), calls
// the whole exit off: the window, the viewer and its text stay as they were,
// nothing is stopped, and the next 退出 asks again, the viewer first. 不保存
// and 保存 close everything.
TEST_F(DocumentToolsTest, ACancelOnTheWayOutKeepsTheWindowAndTheViewer)
{
    const QString viewer_question =
        QStringLiteral("prompt.choose 未保存的修改 | JSON 内容已修改但尚未保存，是否保存？ [保存/不保存/取消]");
    const struct {
        const char* what;
        bool window_edit_kept;  // the window holds an edit its file does not
        std::deque<int> answers;
        bool closed;
        bool text_saved;
    } cases[] = {
        {"the viewer: 取消", false, {2}, false, false},
        {"the viewer: 不保存, the window: 取消", true, {1, 2}, false, false},
        {"the viewer: 不保存", false, {1}, true, false},
        {"the viewer: 保存", false, {0}, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<MainWindow> w;
        const QPointer<JsonViewerDialog> d =
            open_viewer(w, QStringLiteral("storyboard"), QStringLiteral("分镜.json"), cq::test::sample_shots(2));
        ASSERT_TRUE(d);
        const QString storyboard = folder(QStringLiteral("雨夜/分镜.json"));
        if (c.window_edit_kept) {
            write_json(QStringLiteral("雨夜/分镜.json"), cq::test::sample_shots(3));
            prompts().choices = {2};  // 「文件已被修改」: 取消
            (*w->workspace().record(cq::KIND_STORYBOARD, 1))["img_prompt"] = "窗口里改的";
            w->workspace().commit(cq::KIND_STORYBOARD, 1, 1, QStringLiteral("img_prompt"));
            ASSERT_FALSE(w->workspace().is_written(cq::KIND_STORYBOARD));
        }
        replace_text(*d, QStringLiteral("提示词1"), QStringLiteral("查看器里改的"));
        log().clear();
        prompts().choices = c.answers;
        EXPECT_EQ(w->close(), c.closed);
        QStringList asked = {viewer_question};
        if (c.window_edit_kept)
            asked << QStringLiteral(
                         "prompt.choose 未保存的修改 | 以下文件中的修改尚未保存：\n%1\n\n"
                         "保存：写入这些修改后退出（文件已被其他程序修改时会再次询问）\n"
                         "不保存：放弃这些修改，保留磁盘上的文件，然后退出\n取消：不退出"
                         " [保存/不保存/取消]")
                         .arg(storyboard);
        EXPECT_EQ(prompt_lines(), asked);
        if (!c.closed) {
            ASSERT_TRUE(d);
            EXPECT_TRUE(d->isVisible());
            EXPECT_TRUE(d->has_unsaved_changes());
            EXPECT_FALSE(log().contains(QStringLiteral("cancel_running_batches"))) << log().join('\n').toStdString();
            EXPECT_EQ(w->workspace().is_written(cq::KIND_STORYBOARD), !c.window_edit_kept);
            // The next 退出 asks again, the viewer first; 不保存 closes all.
            log().clear();
            prompts().choices = {1, 1};
            EXPECT_TRUE(w->close());
            EXPECT_EQ(prompt_lines(), asked);
        }
        EXPECT_TRUE(log().contains(QStringLiteral("cancel_running_batches")));
        EXPECT_TRUE(!d || !d->isVisible());
        EXPECT_EQ(read_json(storyboard)[0]["img_prompt"], c.text_saved ? "查看器里改的" : "提示词1");
    }
}

// --- path check ------------------------------------------------------------------------------

class PathCheckWindowTest : public DocumentToolsTest {
protected:
    // A storyboard file with one shot naming `image` in Windows form, and an audio path in POSIX form.
    QString write_storyboard(const QString& image)
    {
        Json shot = cq::test::sample_shot("1-01", "提示词");
        shot["img_file_path"] = QString(image).replace('/', '\\').toStdString();
        shot["audio_path"] = "/srv/音频/1.mp3";
        return write_json(QStringLiteral("分镜.json"), Json::array({shot}));
    }
    // Runs the check through its dialog with the target format.
    void run_check(MainWindow& w, const char* target)
    {
        w.check_file_paths();
        PathFormatDialog* d = dialog<PathFormatDialog>(w);
        ASSERT_NE(d, nullptr);
        (QString::fromLatin1(target) == QLatin1String("linux") ? d->linux_check : d->windows_check)->setChecked(true);
        d->start_btn->click();
        // The closed dialog goes as it would between two clicks of the user.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

TEST_F(PathCheckWindowTest, ConvertsTheStoryboardSavesAndReports)
{
    const QString image = dir_.file(QStringLiteral("1.jpg"));
    cq::test::write_bytes(image, "jpg");
    const QString storyboard = write_storyboard(image);
    auto w = make_window();
    w->load_file(storyboard);
    const int steps = w->workspace().history(cq::KIND_STORYBOARD).size();
    log().clear();
    run_check(*w, "linux");

    const Json saved = read_json(storyboard);
    EXPECT_EQ(saved[0]["img_file_path"], image.toStdString());
    EXPECT_EQ(saved[0]["audio_path"], "/srv/音频/1.mp3");
    EXPECT_EQ(w->workspace().history(cq::KIND_STORYBOARD).size(), steps + 1);
    PathCheckResultDialog* report = dialog<PathCheckResultDialog>(*w);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->windowTitle(), QStringLiteral("路径检查报告 - LINUX 格式"));
    EXPECT_EQ(report->summary_label->text(), QStringLiteral("共检查 2 条路径，格式修正 1 条，文件缺失 1 条。"));
    EXPECT_EQ(report->table->item(0, 0)->text(), QStringLiteral("1-01"));
    EXPECT_EQ(report->table->item(0, 1)->text(), QStringLiteral("root.shots[0].img_file_path"));
    EXPECT_EQ(report->table->item(0, 4)->text(), QStringLiteral("已修正"));
    EXPECT_EQ(report->table->item(0, 5)->text(), QStringLiteral("存在"));
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("路径检查完成：修正 1 条，缺失 1 条"));

    // Back to Windows form: the earlier report stays open with its rows.
    run_check(*w, "windows");
    const QString windows_image = QString(image).replace('/', '\\');
    EXPECT_EQ(read_json(storyboard)[0]["img_file_path"], windows_image.toStdString());
    EXPECT_EQ(read_json(storyboard)[0]["audio_path"], "\\srv\\音频\\1.mp3");
    EXPECT_EQ(dialog<PathCheckResultDialog>(*w), report);
    EXPECT_EQ(report->table->item(0, 4)->text(), QStringLiteral("已修正"));
    // Outside Windows the backslash form names no file.
    const int missing = cq::is_file_path_valid(cq::normalize_path(windows_image)) ? 1 : 2;
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("路径检查完成：修正 2 条，缺失 %1 条").arg(missing));
}

TEST_F(PathCheckWindowTest, NothingToFixWritesNothingAndPushesNoStep)
{
    const QString storyboard = write_json(QStringLiteral("分镜.json"),
                                          Json::array({Json{{"storyboard", "1-01"}, {"img_file_path", "/a/1.jpg"}}}));
    auto w = make_window();
    w->load_file(storyboard);
    const QByteArray before = read_bytes(storyboard);
    const int steps = w->workspace().history(cq::KIND_STORYBOARD).size();
    run_check(*w, "linux");
    EXPECT_EQ(read_bytes(storyboard), before);
    EXPECT_EQ(w->workspace().history(cq::KIND_STORYBOARD).size(), steps);
    EXPECT_EQ(dialog<PathCheckResultDialog>(*w)->table->item(0, 4)->text(), QStringLiteral("无需修正"));

    const QString plain = write_json(QStringLiteral("无路径.json"), Json::array({Json{{"storyboard", "1-01"}}}));
    w->load_file(plain);
    log().clear();
    run_check(*w, "linux");
    EXPECT_EQ(prompt_lines(), QStringList({"prompt.information 检查结果 | 未在 JSON 中发现文件路径。"}));
}

TEST_F(PathCheckWindowTest, ACheckWhoseDocumentWasReplacedIsRefused)
{
    const QString image = dir_.file(QStringLiteral("1.jpg"));
    const QString storyboard = write_storyboard(image);
    auto w = make_window();
    w->load_file(storyboard);
    w->check_file_paths();
    PathFormatDialog* d = dialog<PathFormatDialog>(*w);
    ASSERT_NE(d, nullptr);
    // The same file opened again is a new document object.
    w->load_file(storyboard);
    const QByteArray before = read_bytes(storyboard);
    log().clear();
    d->linux_check->setChecked(true);
    d->start_btn->click();
    ASSERT_EQ(prompt_lines().size(), 1);
    EXPECT_TRUE(prompt_lines()[0].startsWith(QStringLiteral("prompt.warning 提示 | 开始检查时的文档已关闭或已被替换")));
    EXPECT_EQ(read_bytes(storyboard), before);
    EXPECT_EQ(dialog<PathCheckResultDialog>(*w), nullptr);
    EXPECT_NE((*w->workspace().data(cq::KIND_STORYBOARD))["shots"][0]["img_file_path"].get<std::string>().find('\\'),
              std::string::npos);
}

TEST_F(PathCheckWindowTest, TheFormatDialogChecksOneFormatAtATime)
{
    PathFormatDialog d(nullptr, QStringLiteral("windows"));
    EXPECT_TRUE(d.windows_check->isChecked());
    EXPECT_FALSE(d.linux_check->isChecked());
    d.linux_check->setChecked(true);
    EXPECT_FALSE(d.windows_check->isChecked());
    EXPECT_EQ(d.selected_format, QStringLiteral("linux"));
    // Unchecking keeps the last choice.
    d.linux_check->setChecked(false);
    EXPECT_EQ(d.selected_format, QStringLiteral("linux"));
    EXPECT_TRUE(d.hint_label->text().startsWith(QStringLiteral("当前运行系统：")));

    auto w = make_window();
    w->check_file_paths();
    EXPECT_EQ(prompt_lines(), QStringList({"prompt.information 提示 | 当前没有打开的 JSON 文件。"}));
}

}  // namespace
