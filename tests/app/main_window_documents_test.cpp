// Loading and saving the open documents, save-as, the window title, the
// start-up restore and the mirror of generation results.
#include "document_window_fixture.h"
#include "views/editing_views.h"

#include <QAction>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QStackedWidget>
#include <QTest>
#include <QTreeWidget>

#include <functional>
#include <utility>

namespace {

using cq::Json;
using cq::test::DocumentWindowTest;
using cq::test::sample_shots;

// Adds nothing to the fixture and just gives these tests a suite name. The window factory, the
// scratch folder, the scripted prompt answers and the log that records prompts all come from
// DocumentWindowTest.
class DocumentLoadSaveTest : public DocumentWindowTest {};

// Two documents are read as bare arrays and two as objects, then each is edited in memory and
// written by one save. In memory a bare array is reached under its kind's key, such as
// data["shots"][0], so the save has to take that wrapper off again for the list files and leave
// the object files with their other fields.
TEST_F(DocumentLoadSaveTest, EveryDocumentIsWrittenBackInTheFormItWasRead)
{
    const Json scene_object = {{"project", "雨夜"},
                               {"era", "民国"},
                               {"global_rules", "写实"},
                               {"scenes", Json::array({Json{{"scene_name", "客厅"}}})}};
    const Json prop_object = {
        {"project", ""}, {"global_rules", ""}, {"props", Json::array({Json{{"prop_name", "怀表"}}})}};
    const QString storyboard = write_json(QStringLiteral("分镜.json"), sample_shots(3));
    const QString scene = write_json(QStringLiteral("场景资源.json"), scene_object);
    const QString character = write_json(QStringLiteral("人物资源.json"), Json::array({Json{{"name", "林晚秋"}}}));
    const QString prop = write_json(QStringLiteral("物品资源.json"), prop_object);

    auto w = make_window();
    w->load_file(storyboard);
    w->load_scene_file(scene);
    w->workspace().load_document(QStringLiteral("character"), character);
    w->workspace().load_document(QStringLiteral("prop"), prop);
    // The flag follows the outermost JSON value of the file that was read: the storyboard and
    // character files were written above as arrays, the scene and prop files as objects. It is
    // what the save needs to choose the form of the file.
    EXPECT_TRUE(w->workspace().is_list_format(QStringLiteral("storyboard")));
    EXPECT_FALSE(w->workspace().is_list_format(QStringLiteral("scene")));
    EXPECT_TRUE(w->workspace().is_list_format(QStringLiteral("character")));
    EXPECT_FALSE(w->workspace().is_list_format(QStringLiteral("prop")));

    (*w->workspace().data(cq::KIND_STORYBOARD))["shots"][0]["img_prompt"] = "改过的提示词";
    (*w->workspace().data(cq::KIND_SCENE))["scenes"][0]["era"] = "民国初年";
    (*w->workspace().data(cq::KIND_CHARACTER))["characters"].push_back(Json{{"name", "顾北辰"}});
    (*w->workspace().data(cq::KIND_PROP))["props"][0]["img_file_path"] = "/p/怀表.jpg";
    // Cleared after loading, so that the empty prompt list below speaks for the save alone.
    log().clear();
    EXPECT_TRUE(w->save_file());
    EXPECT_TRUE(prompt_lines().isEmpty());
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("已保存"));

    // The expected value is built afresh from the same input and given the same single edit.
    // Comparing it with the file's top level, not with a "shots" member, shows that the wrapper
    // used in memory did not reach the disk.
    Json expected_shots = sample_shots(3);
    expected_shots[0]["img_prompt"] = "改过的提示词";
    EXPECT_EQ(read_json(storyboard), expected_shots);
    // For the object files the whole document is compared, so project, era and global_rules have
    // to come back unchanged, the empty strings of the prop file included.
    Json expected_scene = scene_object;
    expected_scene["scenes"][0]["era"] = "民国初年";
    EXPECT_EQ(read_json(scene), expected_scene);
    EXPECT_EQ(read_json(character), Json::array({Json{{"name", "林晚秋"}}, Json{{"name", "顾北辰"}}}));
    Json expected_prop = prop_object;
    expected_prop["props"][0]["img_file_path"] = "/p/怀表.jpg";
    EXPECT_EQ(read_json(prop), expected_prop);

    // A bare-array document that lost its list is written as an empty array.
    w->workspace().data(cq::KIND_STORYBOARD)->erase("shots");
    EXPECT_TRUE(w->save_file());
    // Compared as text, because the exact form matters: with the key gone the file must hold an
    // empty list, not null and not an empty object.
    EXPECT_EQ(cq::test::read_text(storyboard), QStringLiteral("[]"));
}

// The window title is put together from the program name, the project name and the file name of
// the document in view, and a part that has no value is dropped together with its dash. The test
// walks through three of these combinations while the same storyboard stays open.
TEST_F(DocumentLoadSaveTest, TheProjectFileIsWrittenAfterTheDocumentsAndNamesTheTitle)
{
    const QString storyboard = write_json(QStringLiteral("分镜.json"), sample_shots(1));
    auto w = make_window();
    w->load_file(storyboard);
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Cinequill - 分镜.json"));

    // The project is handed over as a value in memory and no step of the test writes 测试.aiproj
    // itself. Reading project_name back after save_file therefore shows that the save covers the
    // project file as well as the open document.
    w->workspace().set_project(
        dir_.file(QStringLiteral("测试.aiproj")),
        std::make_shared<Json>(Json{{"project_name", "测试"}, {"files", {{"storyboard", storyboard.toStdString()}}}}));
    EXPECT_TRUE(w->save_file());
    EXPECT_EQ(read_json(w->workspace().project_path())["project_name"], "测试");

    w->switch_view(QStringLiteral("storyboard"));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Cinequill - 测试 - 分镜.json"));
    // The scene view has neither a path nor data here, so the title ends after the project name
    // and the modification time label is emptied. Going back to the storyboard view must bring the
    // time back, which shows that the label is worked out again on a view change.
    w->switch_view(QStringLiteral("scene"));  // no scene document
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Cinequill - 测试"));
    EXPECT_EQ(w->file_mtime_label()->text(), QString());
    w->switch_view(QStringLiteral("storyboard"));
    EXPECT_TRUE(w->file_mtime_label()->text().startsWith(QStringLiteral("修改时间: ")));
}

// With no document in memory, save_file falls back to the save-as dialog. Choosing a path there
// records it as the storyboard's path, but there is still nothing to write, so the call returns
// false and no file appears.
TEST_F(DocumentLoadSaveTest, SavingWithNothingOpenOffersSaveAsOnce)
{
    auto w = make_window();
    const QString chosen = dir_.file(QStringLiteral("新分镜.json"));
    // Scripted answers are used up in order. There is one path in the list, so the first dialog
    // gets it and the dialog opened from the menu further down finds none left, which counts as
    // cancelling.
    prompts().files = {chosen};
    EXPECT_FALSE(w->save_file());
    // The fields of a prompt line are the title, the starting path and the file filter. The middle
    // one is empty because no path is known yet; in the second dialog it holds the path chosen in
    // the first.
    EXPECT_EQ(prompt_lines(), QStringList({"prompt.save 另存为 |  | JSON文件 (*.json)"}));
    EXPECT_EQ(w->workspace().path(cq::KIND_STORYBOARD), chosen);
    EXPECT_FALSE(QFile::exists(chosen));

    // Cancelling ends it, also from the menu.
    log().clear();
    w->menu_action(QStringLiteral("save_file"))->trigger();
    EXPECT_EQ(prompt_lines(), QStringList({QStringLiteral("prompt.save 另存为 | %1 | JSON文件 (*.json)").arg(chosen)}));
    EXPECT_NE(w->statusBar()->currentMessage(), QStringLiteral("已保存"));
}

// Save-as works on the document of the view in front, here the characters, and leaves the document
// at its new path for later saves. The project entry checked afterwards is the name of the file
// the document was loaded from, written relative although the project was given an absolute path.
TEST_F(DocumentLoadSaveTest, SaveAsGivesTheCurrentViewsDocumentANewPath)
{
    const QString old_path =
        write_json(QStringLiteral("人物资源.json"), Json{{"characters", Json::array({Json{{"name", "林晚秋"}}})}});
    auto w = make_window();
    w->workspace().set_project(
        dir_.file(QStringLiteral("测试.aiproj")),
        std::make_shared<Json>(Json{{"project_name", "测试"}, {"files", {{"character", old_path.toStdString()}}}}));
    w->workspace().load_document(QStringLiteral("character"), old_path);
    w->switch_view(QStringLiteral("character"));

    // The test does not create the folder 另存, so it has to come into being as part of the save-as
    // for the read below to succeed.
    const QString new_path = dir_.file(QStringLiteral("另存/人物.json"));
    prompts().files = {new_path};
    EXPECT_TRUE(w->save_file_as());
    EXPECT_EQ(prompt_lines(),
              QStringList({QStringLiteral("prompt.save 另存为 | %1 | JSON文件 (*.json)").arg(old_path)}));
    // Three things have to move together: the path kept in the workspace, the file on disk and the
    // name in the title. If one lagged behind, the next save would write to a place the user does
    // not see.
    EXPECT_EQ(w->workspace().path(cq::KIND_CHARACTER), new_path);
    EXPECT_EQ(read_json(new_path), *w->workspace().data(cq::KIND_CHARACTER));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Cinequill - 测试 - 人物.json"));
    // The file beside the project is stored relative to it.
    EXPECT_EQ(read_json(w->workspace().project_path())["files"]["character"],
              QFileInfo(old_path).fileName().toStdString());

    (*w->workspace().data(cq::KIND_CHARACTER))["characters"][0]["name"] = "林晚秋（成年）";
    // Taken after the edit in memory and before the save, so the last check can show that the
    // ordinary save went to the new path and left the old file alone.
    const Json before_old = read_json(old_path);
    EXPECT_TRUE(w->save_file());
    EXPECT_EQ(read_json(new_path)["characters"][0]["name"], "林晚秋（成年）");
    EXPECT_EQ(read_json(old_path), before_old);
}

// The same broken path is tried through four routes: a save of the open documents, a storyboard
// commit, a shot operation whose write runs on another thread, and a scene commit. Each has to
// report its failure exactly once and keep the data that could not be written.
TEST_F(DocumentLoadSaveTest, AFailedSaveIsReportedAndNeverShownAsSaved)
{
    const QString storyboard = write_json(QStringLiteral("分镜.json"), sample_shots(2));
    const QString scene =
        write_json(QStringLiteral("场景资源.json"), Json{{"scenes", Json::array({Json{{"scene_name", "客厅"}}})}});
    // An ordinary file is used as if it were a folder, so opening 挡路的文件/分镜.json fails whatever
    // rights the account has. A read-only flag would not stop an administrator, and the test would
    // then depend on who runs it.
    const QString blocker = dir_.file(QStringLiteral("挡路的文件"));
    cq::test::write_bytes(blocker, "x");
    const QString unwritable = blocker + QStringLiteral("/分镜.json");

    auto w = make_window();
    w->load_file(storyboard);
    w->load_scene_file(scene);
    // The storyboard is loaded from a good path first and repointed afterwards; loading from the
    // broken path would leave no document whose save could fail.
    w->workspace().set_document_path(QStringLiteral("storyboard"), unwritable);
    (*w->workspace().data(cq::KIND_SCENE))["scenes"][0]["era"] = "改过";
    const QByteArray scene_before = cq::test::read_bytes(scene);
    // A marker text in the status bar. If it is still there after the save, no message took its
    // place, 已保存 included.
    w->statusBar()->showMessage(QStringLiteral("之前"));
    log().clear();

    EXPECT_FALSE(w->save_file());
    ASSERT_EQ(prompt_lines().size(), 1);
    EXPECT_TRUE(prompt_lines()[0].startsWith(QStringLiteral("prompt.error 错误 | 保存文件失败: ")))
        << prompt_lines()[0].toStdString();
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("之前"));
    // The scene has an unsaved edit, so its file would have changed had the save gone on.
    // Unchanged bytes show that the storyboard comes before the scene and that the first failure
    // stops the run.
    EXPECT_EQ(cq::test::read_bytes(scene), scene_before);  // documents after the failing one wait

    // The commit path reports it too, with its snapshot already taken.
    const int snapshots = w->workspace().history(cq::KIND_STORYBOARD).size();
    EXPECT_FALSE(w->workspace().commit(cq::KIND_STORYBOARD));
    EXPECT_EQ(w->workspace().history(cq::KIND_STORYBOARD).size(), snapshots + 1);

    // A shot operation, whose file is written on the writer thread while the
    // window goes on, reports it once as well, when the writer is done; the
    // new row stays in memory and in the list.
    log().clear();
    w->statusBar()->showMessage(QStringLiteral("之前"));
    w->storyboard_page().add_storyboard();
    EXPECT_EQ(w->storyboard_page().list()->count(), 3);
    // Waits up to 5000 ms in steps of 10 ms and stops at the first prompt. QTest::qWait keeps the
    // event loop running, which a plain sleep would not, so a report sent over from the writer
    // thread can be delivered.
    for (int waited = 0; prompt_lines().empty() && waited < 5000; waited += 10)
        QTest::qWait(10);
    QTest::qWait(50);  // no second report follows
    ASSERT_EQ(prompt_lines().size(), 1);
    EXPECT_TRUE(prompt_lines()[0].startsWith(QStringLiteral("prompt.error 错误 | 保存文件失败: ")))
        << prompt_lines()[0].toStdString();
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("之前"));
    EXPECT_EQ(w->storyboard_page().list()->count(), 3);

    // The scene commit has its own message.
    log().clear();
    // The scene is pointed at the same broken path. Its message says 保存场景文件失败 where the routes
    // above say 保存文件失败, so a shared error text would fail here.
    w->workspace().set_document_path(QStringLiteral("scene"), unwritable);
    EXPECT_FALSE(w->workspace().commit(cq::KIND_SCENE));
    ASSERT_EQ(prompt_lines().size(), 1);
    EXPECT_TRUE(prompt_lines()[0].startsWith(QStringLiteral("prompt.error 错误 | 保存场景文件失败: ")));
}

// Covers the three outcomes of opening a scene file: an empty list is loaded with a warning and
// without a view change, a filled list is loaded and brought to the front, and a file that cannot
// be used leaves the open document as it was.
TEST_F(DocumentLoadSaveTest, LoadingASceneFile)
{
    auto w = make_window();
    const QString empty = write_json(QStringLiteral("空场景.json"), Json{{"scenes", Json::array()}});
    w->load_scene_file(empty);
    EXPECT_EQ(prompt_lines(),
              QStringList({"prompt.warning 警告 | 该JSON文件中未找到场景数据（缺少 'scenes' 字段或为空列表）。"}));
    // The view and the title stay as they were at the start, since the window goes to the scene
    // page only for a file that has scenes in it.
    EXPECT_EQ(w->current_view_name(), QStringLiteral("storyboard"));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Cinequill"));
    ASSERT_TRUE(w->workspace().data(cq::KIND_SCENE));  // loaded all the same, to be filled from the tree
    EXPECT_EQ(w->workspace().path(cq::KIND_SCENE), empty);
    // The document as read is the first state of the history, so a later edit has something to
    // return to.
    EXPECT_EQ(w->workspace().history(cq::KIND_SCENE).size(), 1);

    const QString scenes = write_json(QStringLiteral("场景资源.json"),
                                      Json::array({Json{{"scene_name", "客厅"}}, Json{{"scene_name", "码头"}}}));
    log().clear();
    w->load_scene_file(scenes);
    EXPECT_TRUE(prompt_lines().isEmpty());
    EXPECT_TRUE(w->workspace().is_list_format(QStringLiteral("scene")));
    EXPECT_EQ(w->current_view_name(), QStringLiteral("scene"));
    EXPECT_EQ(w->windowTitle(), QStringLiteral("Cinequill - 场景资源.json"));
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("已打开场景文件: %1").arg(scenes));
    EXPECT_TRUE(w->file_mtime_label()->text().startsWith(QStringLiteral("修改时间: ")));
    // The path of a file opened with success is remembered in the settings under a key of its own,
    // apart from last_file, which holds the storyboard.
    EXPECT_EQ(cq::test::settings_store_a().value(QStringLiteral("last_scene_file")).toString(), scenes);
    EXPECT_EQ(w->scene_page().tree()->tree->topLevelItemCount(), 2);

    // An unreadable file, or one that is neither list nor object, changes nothing.
    const auto loaded = w->workspace().data(cq::KIND_SCENE);
    // The first text breaks off inside a list and fails in the parser. The second is valid JSON, a
    // single string, and fails on its shape. Both have to end in the same kind of error and leave
    // data and path alone.
    for (const char* bytes : {"{\"scenes\": [", "\"客厅\""}) {
        log().clear();
        const QString bad = dir_.file(QStringLiteral("坏.json"));
        cq::test::write_bytes(bad, bytes);
        w->load_scene_file(bad);
        ASSERT_EQ(prompt_lines().size(), 1) << bytes;
        EXPECT_TRUE(prompt_lines()[0].startsWith(QStringLiteral("prompt.error 错误 | 打开场景文件失败: "))) << bytes;
        EXPECT_EQ(w->workspace().data(cq::KIND_SCENE), loaded);
        EXPECT_EQ(w->workspace().path(cq::KIND_SCENE), scenes);
    }
}

TEST_F(DocumentLoadSaveTest, FileDialogsStartInTheRememberedFolder)
{
    const QString storyboard = write_json(QStringLiteral("分镜.json"), sample_shots(2));
    const QString scene =
        write_json(QStringLiteral("场景资源.json"), Json{{"scenes", Json::array({Json{{"scene_name", "客厅"}}})}});
    // Set before the window is made, because the window reads the remembered file during start-up.
    cq::test::settings_store_a().setValue(QStringLiteral("last_file"), storyboard);
    auto w = make_window();  // opens the storyboard at start-up
    log().clear();

    // The scene dialog is expected to start with an empty folder, since no scene file is
    // remembered yet and the remembered storyboard does not count for it. The storyboard dialog
    // starts in the folder of last_file, which is the scratch folder itself.
    prompts().files = {scene};
    w->open_scene_file();
    prompts().files = {storyboard};
    w->menu_action(QStringLiteral("open_file"))->trigger();
    EXPECT_EQ(prompt_lines(),
              QStringList({QStringLiteral("prompt.open 打开场景JSON文件 |  | JSON文件 (*.json)"),
                           QStringLiteral("prompt.open 打开JSON文件 | %1 | JSON文件 (*.json)").arg(dir_.path())}));
    EXPECT_EQ(w->workspace().path(cq::KIND_SCENE), scene);
    // The scene was opened first and had brought its own view to the front, so this shows that
    // opening a storyboard switches back to the storyboard view.
    EXPECT_EQ(w->current_view_name(), QStringLiteral("storyboard"));
    EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("已打开分镜文件: %1").arg(storyboard));

    // Cancelling loads nothing.
    log().clear();
    w->open_scene_file();
    EXPECT_EQ(w->workspace().path(cq::KIND_SCENE), scene);
}

// Runs start-up once per row of a table. The outcome is read from the storyboard's path and from
// the number of rows in the list: two when the storyboard was opened and none otherwise.
TEST_F(DocumentLoadSaveTest, StartUpRestoresTheLastProjectOrStoryboard)
{
    // The extensions are in capitals here and in the project's name, so that recognising a file by
    // its ending has to disregard case.
    const QString storyboard = write_json(QStringLiteral("分镜.JSON"), sample_shots(2));
    const QString sheet = dir_.file(QStringLiteral("分镜.xlsx"));
    cq::test::write_bytes(sheet, "x");
    const QString project = write_json(QStringLiteral("雨夜.AIPROJ"), Json{{"project_name", "雨夜"}});

    const struct {
        const char* what;
        QString last_project;
        QString last_file;
        QString loaded;
    } cases[] = {
        {"missing project, storyboard in capitals", dir_.file(QStringLiteral("无.aiproj")), storyboard, storyboard},
        {"a spreadsheet is not reopened", QString(), sheet, QString()},
        {"nothing remembered", QString(), QString(), QString()},
        {"the project wins", project, storyboard, QString()},
    };
    for (const auto& c : cases) {
        // The store outlives a window, so values from the row before, or written by the window of
        // that row, would otherwise decide this one.
        cq::test::settings_store_a().clear();
        if (!c.last_project.isEmpty())
            cq::test::settings_store_a().setValue(QStringLiteral("last_project"), c.last_project);
        if (!c.last_file.isEmpty())
            cq::test::settings_store_a().setValue(QStringLiteral("last_file"), c.last_file);
        auto w = make_window();
        EXPECT_EQ(w->workspace().path(cq::KIND_STORYBOARD), c.loaded) << c.what;
        EXPECT_EQ(w->storyboard_page().list()->count(), c.loaded.isEmpty() ? 0 : 2) << c.what;
    }
}

// A picture or video that a worker delivers is put into the document and the file at once, without
// a step in the undo history. Since the older snapshots were taken before it arrived, undo and
// redo have to carry the result along instead of going back to a state that lacks it.
TEST_F(DocumentLoadSaveTest, AGenerationResultSurvivesUndoAndRedo)
{
    const QString storyboard = write_json(QStringLiteral("分镜.json"), sample_shots(3));
    auto w = make_window();
    w->load_file(storyboard);
    (*w->workspace().data(cq::KIND_STORYBOARD))["shots"][1]["img_prompt"] = "先改的";
    w->workspace().commit(cq::KIND_STORYBOARD);

    const QString result = QStringLiteral("/p/首帧图片/新.jpg");
    // The target names the document by its path, then the record, a nested item and the key to
    // set. Row 1 is the second shot, and -1 means the value belongs to the shot itself and not to
    // an item inside it.
    const cq::GenerationResultTarget first_frame{storyboard, 1, -1, QStringLiteral("img_file_path")};
    EXPECT_TRUE(w->workspace().apply_generation_result(cq::KIND_STORYBOARD, first_frame, result));
    // Two states: the document as loaded and the commit above. The result landed after both.
    EXPECT_EQ(w->workspace().history(cq::KIND_STORYBOARD).size(), 2);  // not a step of its own
    EXPECT_EQ(read_json(storyboard)[1]["img_file_path"], result.toStdString());

    (*w->workspace().data(cq::KIND_STORYBOARD))["shots"][2]["img_prompt"] = "后改的";
    w->workspace().commit(cq::KIND_STORYBOARD);
    // Checks memory and disk in one go. The file is a bare array, so it is wrapped under "shots"
    // to let one expression index both.
    const auto holds_result = [&](const char* step) {
        for (const Json& doc : {*w->workspace().data(cq::KIND_STORYBOARD), Json{{"shots", read_json(storyboard)}}})
            EXPECT_EQ(doc["shots"][1]["img_file_path"], result.toStdString()) << step;
    };
    // The history now holds three states: loaded, shot 2 of the index edited, that is 先改的 at index
    // 1, and 后改的 at index 2. The first undo returns to the middle state and the second to the
    // loaded one, whose prompts read 提示词2 and 提示词3; the result has to show in both.
    w->undo();  // the step right after the result
    holds_result("undo of the later edit");
    EXPECT_EQ((*w->workspace().data(cq::KIND_STORYBOARD))["shots"][2]["img_prompt"], "提示词3");
    w->undo();  // an edit of the same shot made before the result
    holds_result("undo of the earlier edit");
    EXPECT_EQ((*w->workspace().data(cq::KIND_STORYBOARD))["shots"][1]["img_prompt"], "提示词2");
    w->redo();
    w->redo();
    holds_result("redo");
    // Goes back to the loaded state so that the next commit branches off there and discards two
    // later states, both of which held the result.
    w->undo();
    w->undo();
    // An edit after the undo drops the redo tail, not the result.
    (*w->workspace().data(cq::KIND_STORYBOARD))["shots"][0]["img_prompt"] = "再改的";
    w->workspace().commit(cq::KIND_STORYBOARD);
    holds_result("edit after undo");

    // Results of documents that are not open, or of records that are gone, change nothing.
    const int snapshots = w->workspace().history(cq::KIND_STORYBOARD).size();
    // The path belongs to no open document, so the result is refused although row 0 exists in the
    // storyboard that is open.
    EXPECT_FALSE(w->workspace().apply_generation_result(
        cq::KIND_STORYBOARD, {dir_.file(QStringLiteral("别的.json")), 0, -1, QStringLiteral("img_file_path")},
        QStringLiteral("/p/x.jpg")));
    // The storyboard has three shots, so index 3 is one past the last.
    EXPECT_FALSE(w->workspace().apply_generation_result(
        cq::KIND_STORYBOARD, {storyboard, 3, -1, QStringLiteral("img_file_path")}, QStringLiteral("/p/x.jpg")));
    EXPECT_EQ(w->workspace().history(cq::KIND_STORYBOARD).size(), snapshots);
}

// Shows the nested index of a target at work. A scene result can belong to the scene or to one of
// its camera setups, and both are saved at once without adding to the history.
TEST_F(DocumentLoadSaveTest, SceneAndResourceResultsAreSavedAndSurviveUndo)
{
    const Json scenes =
        Json::array({Json{{"scene_name", "客厅"},
                          {"camera_setups", Json::array({Json{{"shot_id", "S1-A"}}, Json{{"shot_id", "S1-B"}}})}}});
    const QString scene = write_json(QStringLiteral("场景资源.json"), scenes);
    const QString character = write_json(QStringLiteral("人物资源.json"), Json::array({Json{{"name", "林晚秋"}}}));
    auto w = make_window();
    w->load_scene_file(scene);
    w->workspace().load_document(QStringLiteral("character"), character);

    // The index 1 after the scene's row picks the second entry of camera_setups, S1-B. The next
    // call passes -1 and sets its key on the scene itself.
    EXPECT_TRUE(w->workspace().apply_generation_result(cq::KIND_SCENE, {scene, 0, 1, QStringLiteral("img_file_path")},
                                                       QStringLiteral("/p/机位.jpg")));
    EXPECT_TRUE(w->workspace().apply_generation_result(
        cq::KIND_SCENE, {scene, 0, -1, QStringLiteral("whole_view_img_file_path")}, QStringLiteral("/p/全景.jpg")));
    EXPECT_EQ(w->workspace().history(cq::KIND_SCENE).size(), 1);
    // The scene has two camera setups, so the nested index 2 matches nothing and the call returns
    // false.
    EXPECT_FALSE(w->workspace().apply_generation_result(cq::KIND_SCENE, {scene, 0, 2, QStringLiteral("img_file_path")},
                                                        QStringLiteral("/p/x.jpg")));
    (*w->workspace().data(cq::KIND_SCENE))["scenes"][0]["era"] = "民国";
    w->workspace().commit(cq::KIND_SCENE);
    // Undo works on the page in view, so the scene page has to be in front for its commit to be
    // taken back.
    w->switch_view(QStringLiteral("scene"));
    w->undo();
    const Json on_disk = read_json(scene);
    EXPECT_EQ(on_disk[0]["camera_setups"][1]["img_file_path"], "/p/机位.jpg");
    EXPECT_EQ(on_disk[0]["whole_view_img_file_path"], "/p/全景.jpg");
    // The undo did return to the loaded state, so the two picture paths above were kept through it
    // and not because nothing was undone.
    EXPECT_FALSE(on_disk[0].contains("era"));

    EXPECT_TRUE(w->workspace().apply_generation_result(cq::KIND_CHARACTER,
                                                       {character, 0, -1, QStringLiteral("costume_image_file_path")},
                                                       QStringLiteral("/p/定妆.jpg")));
    EXPECT_EQ(read_json(character)[0]["costume_image_file_path"], "/p/定妆.jpg");
}

// A paid picture is no step of the character page's own history: every undo
// and redo of the page's edits, made before or after it landed, keeps it in
// the record and in the file.
TEST_F(DocumentLoadSaveTest, ResourcePageUndoAndRedoKeepThePicturesThatLanded)
{
    const QString character =
        write_json(QStringLiteral("人物资源.json"), Json::array({Json{{"name", "张三"}}, Json{{"name", "李四"}}}));
    auto w = make_window();
    w->workspace().load_document(cq::KIND_CHARACTER, character);
    w->switch_view(cq::KIND_CHARACTER);
    cq::ResourceEditorView* editor = w->resource_page(cq::KIND_CHARACTER).editor();
    const auto records = [&] { return (*w->workspace().data(cq::KIND_CHARACTER))["characters"]; };
    // Changes the record in memory and then emits the editor's signal, which is how the page
    // learns of an edit. Without the signal the page's history would have no step for the undo
    // below to take back.
    const auto edit_voice = [&](const char* voice) {
        (*w->workspace().data(cq::KIND_CHARACTER))["characters"][0]["voice_label_ch"] = voice;
        emit editor->data_changed();
    };
    const auto land = [&](int row, const char* picture) {
        EXPECT_TRUE(w->workspace().apply_generation_result(
            cq::KIND_CHARACTER, {character, row, -1, QStringLiteral("costume_image_file_path")},
            QString::fromUtf8(picture)));
    };
    // Looks at the document in memory and at the file, and at both records, since a picture could
    // be lost in one place and still be present in the other.
    const auto pictures_kept = [&](const char* step) {
        for (const Json& list : {records(), read_json(character)}) {
            EXPECT_EQ(cq::json_str(list[0], "costume_image_file_path"), QStringLiteral("/p/张三.jpg")) << step;
            EXPECT_EQ(cq::json_str(list[1], "costume_image_file_path"), QStringLiteral("/p/李四.jpg")) << step;
        }
    };

    // One edit and then two pictures, the second record's first. The single undo has to skip the
    // pictures and take back the voice label.
    edit_voice("低沉");
    land(1, "/p/李四.jpg");
    land(0, "/p/张三.jpg");
    w->undo();  // the edit made before the pictures
    pictures_kept("undo");
    EXPECT_FALSE(records()[0].contains("voice_label_ch"));
    // The one edit was the only step: had a picture counted as a step, there would still be
    // something left to undo.
    EXPECT_FALSE(editor->can_undo());
    w->redo();
    pictures_kept("redo");
    EXPECT_EQ(records()[0]["voice_label_ch"], "低沉");
    EXPECT_FALSE(editor->can_redo());

    // A new edit after an undo, undone and redone.
    w->undo();
    edit_voice("清亮");
    w->undo();
    w->redo();
    pictures_kept("an edit after an undo, undone and redone");
    EXPECT_EQ(records()[0]["voice_label_ch"], "清亮");

    // A record added later: the states before it have nothing of it, the redo brings it back with its picture.
    editor->add_item();
    land(2, "/p/新人物.jpg");
    w->undo();
    EXPECT_EQ(records().size(), 2u);
    pictures_kept("undo of the added record");
    w->redo();
    // ASSERT rather than EXPECT, because the next line indexes the third record.
    ASSERT_EQ(records().size(), 3u);
    EXPECT_EQ(records()[2]["costume_image_file_path"], "/p/新人物.jpg");
    EXPECT_EQ(read_json(character)[2]["costume_image_file_path"], "/p/新人物.jpg");
    pictures_kept("redo of the added record");
}

// A worker can write its result into the file before the window hears of it, which makes the file
// newer than the window's last write. When the result is the sole difference, the window takes the
// file over; when something else differs as well, the usual question has to come.
TEST_F(DocumentLoadSaveTest, TheWorkersOwnWriteOfAResultIsNotTakenForAnotherProgramsChange)
{
    const QString storyboard = write_json(QStringLiteral("分镜.json"), sample_shots(2));
    auto w = make_window();
    w->load_file(storyboard);
    const QString result = QStringLiteral("/p/首帧图片/新.jpg");
    const auto worker_writes = [&](const Json& shots) {
        QTest::qWait(20);  // a later modification time than the window's own write
        write_json(QStringLiteral("分镜.json"), shots);
    };

    // The worker wrote the result first: the window takes the file as its own.
    Json with_result = sample_shots(2);
    with_result[1]["img_file_path"] = result.toStdString();
    worker_writes(with_result);
    log().clear();
    // No prompt may appear although the file's time has changed. The commit further down stays
    // quiet too, which shows that the window also took over the new state of the file for later
    // comparisons.
    EXPECT_TRUE(w->workspace().apply_generation_result(cq::KIND_STORYBOARD,
                                                       {storyboard, 1, -1, QStringLiteral("img_file_path")}, result));
    EXPECT_TRUE(prompt_lines().isEmpty());
    (*w->workspace().data(cq::KIND_STORYBOARD))["shots"][0]["img_prompt"] = "之后改的";
    EXPECT_TRUE(w->workspace().commit(cq::KIND_STORYBOARD));
    EXPECT_TRUE(prompt_lines().isEmpty());
    EXPECT_EQ(read_json(storyboard)[1]["img_file_path"], result.toStdString());

    // Another program changed something else as well: the save still asks.
    Json changed = read_json(storyboard);
    changed[0]["img_prompt"] = "外部";
    changed[0]["img_file_path"] = "/p/别的.jpg";
    worker_writes(changed);
    // Answers by position in [重新加载/覆盖/取消], so 2 is cancel. The call still returns true because the
    // result is in the document in memory, while the file keeps the outside prompt.
    prompts().choices = {2};
    EXPECT_TRUE(w->workspace().apply_generation_result(
        cq::KIND_STORYBOARD, {storyboard, 0, -1, QStringLiteral("img_file_path")}, QStringLiteral("/p/别的.jpg")));
    EXPECT_EQ(prompt_lines().size(), 1);
    EXPECT_EQ(read_json(storyboard)[0]["img_prompt"], "外部");
}

// Whatever path a commit takes to its bytes (the undo snapshot's text, a
// file left alone because it already holds them), every data file ends up
// exactly as the writer writes its document, step after step.
TEST_F(DocumentLoadSaveTest, EveryCommitLeavesEachFileAsTheWriterWritesItsDocument)
{
    const QString project = write_project(QStringLiteral("雨夜"), 4);
    const QString folder = QFileInfo(project).absolutePath() + QLatin1Char('/');
    const QString character = folder + QStringLiteral("人物资源.json");
    const QString scene = folder + QStringLiteral("场景资源.json");
    // Files of another form than the writer's are rewritten at the first save.
    cq::test::write_bytes(character, "[{\"name\": \"林晚秋\"}]\n");
    const QDateTime long_ago = QDateTime::currentDateTime().addDays(-30);
    // Both files are dated 30 days back, so a write shows as a changed modification time, and a
    // file left alone keeps the old one to the letter.
    for (const QString& path : {scene, character}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(long_ago, QFileDevice::FileModificationTime));
    }
    auto w = make_window();
    ASSERT_TRUE(w->load_project(project));
    cq::Workspace& space = w->workspace();
    // Works out the expected bytes from the document in memory, by its kind and its list or object
    // form, and compares them with the file byte for byte. Waiting for the writer thread comes
    // first; without it the file could be read before the latest write had landed. The ASSERT
    // inside leaves this function only, not the test.
    const auto expect_files_written_by_the_writer = [&](const std::string& step) {
        space.finish_pending_write();  // a shot operation's write lands on the writer thread
        for (const QString& kind : cq::DOCUMENT_KINDS()) {
            const cq::OpenDocument& open = space.document(kind);
            ASSERT_TRUE(open.data) << step;
            EXPECT_EQ(cq::test::read_bytes(open.path).toStdString(),
                      cq::dump_file_form(cq::document_file_value(*open.data, open.is_list_format, kind)))
                << step << " " << kind.toStdString();
        }
    };
    const auto modified = [](const QString& path) { return QFileInfo(path).lastModified(); };

    (*w->workspace().data(cq::KIND_STORYBOARD))["shots"][1]["img_prompt"] = "改过, \"引号\" [括号]";
    // The prompt has quotation marks, a comma and brackets inside its string, which a route that
    // cuts the document's text into parts could mistake for structure.
    EXPECT_TRUE(w->workspace().commit(cq::KIND_STORYBOARD));
    expect_files_written_by_the_writer("edit");
    EXPECT_EQ(modified(scene), long_ago) << "a file that holds its document already is left alone";
    EXPECT_NE(modified(character), long_ago);

    // The steps run in this order on one window, and each starts from what the one before left:
    // the undos need the shot operations ahead of them, and the last step removes the era that the
    // scene edit set.
    const std::pair<const char*, std::function<void()>> steps[] = {
        {"insert", [&] { w->storyboard_page().add_storyboard(); }},
        {"move", [&] { w->storyboard_page().move_storyboard_down(); }},
        {"cut", [&] { w->storyboard_page().cut_storyboard(); }},
        {"undo", [&] { w->undo(); }},
        {"undo again", [&] { w->undo(); }},
        {"redo", [&] { w->redo(); }},
        {"scene edit",
         [&] {
             (*w->workspace().data(cq::KIND_SCENE))["scenes"][0]["era"] = "民国";
             EXPECT_TRUE(w->workspace().commit(cq::KIND_SCENE));
         }},
        {"scene edit taken back, then a save of all",
         [&] {
             (*w->workspace().data(cq::KIND_SCENE))["scenes"][0].erase("era");
             EXPECT_TRUE(w->save_file());
         }},
    };
    log().clear();
    for (const auto& [name, step] : steps) {
        step();
        expect_files_written_by_the_writer(name);
        // The program's own write, made while the list caught up, is never
        // taken for another writer's change.
        EXPECT_TRUE(prompt_lines().isEmpty()) << name;
    }

    // Another writer's file: overwritten when the user says so, even with the
    // bytes the program last wrote, and kept when the user reloads it.
    const QByteArray outside = "{\n    \"scenes\": []\n}";
    struct Case {
        int choice;
        const char* what;
    };
    // Both rounds change the scene file from outside and then commit the storyboard, so the
    // question is about a file that the commit itself did not edit. With choice 1 the old bytes
    // must return. They equal what the program wrote last, so skipping the write on the strength
    // of that memory would leave the outside text in place. With choice 0 the outside text stays.
    for (const Case& c : {Case{1, "overwritten"}, Case{0, "reloaded"}}) {
        const QByteArray before = cq::test::read_bytes(scene);
        cq::test::write_bytes(scene, outside);
        prompts().choices = {c.choice};
        (*w->workspace().data(cq::KIND_STORYBOARD))["shots"][0]["img_prompt"] = c.what;
        EXPECT_TRUE(w->workspace().commit(cq::KIND_STORYBOARD)) << c.what;
        EXPECT_EQ(cq::test::read_bytes(scene), c.choice == 1 ? before : outside) << c.what;
    }
    // The reloaded file is in another form than the writer's: the next save rewrites it.
    EXPECT_TRUE(w->save_file());
    expect_files_written_by_the_writer("save after the reload");
    EXPECT_NE(cq::test::read_bytes(scene), outside);
}

// When a file has changed on disk since the program read or wrote it, a save asks what to do. The
// table runs through the four answers and checks the return value, the file, the document in
// memory and what the next commit does.
TEST_F(DocumentLoadSaveTest, ASaveOverAFileAnotherWriterChangedAsksFirst)
{
    const QString scene_path =
        write_json(QStringLiteral("场景资源.json"), Json{{"scenes", Json::array({Json{{"scene_name", "客厅"}}})}});
    auto w = make_window();
    const QString path = write_json(QStringLiteral("分镜.json"), sample_shots(2));
    w->load_file(path);
    w->workspace().load_document(cq::KIND_SCENE, scene_path);
    // Five shots outside against two in memory, so the count alone tells which version won.
    const Json outside = sample_shots(5);
    const auto edit = [&w](const char* prompt) {
        (*w->workspace().data(cq::KIND_STORYBOARD))["shots"][0]["img_prompt"] = prompt;
    };
    // The three labels at the end fix the meaning of the numbers used below: 0 reloads, 1
    // overwrites and 2 cancels, while -1 is a dialog closed without an answer and counts as a
    // cancel.
    const QString question = QStringLiteral(
                                 "prompt.choose 文件已被修改 | 以下文件在本程序读取后被其他程序修改过：\n%1"
                                 "\n\n重新加载：读取磁盘上的文件，放弃当前对该文件未保存的内容"
                                 "\n覆盖：用当前内容覆盖磁盘上的文件\n取消：暂不保存 [重新加载/覆盖/取消]")
                                 .arg(path);

    // Unchanged on disk: written without a question.
    edit("一");
    log().clear();
    EXPECT_TRUE(w->workspace().commit(cq::KIND_STORYBOARD));
    EXPECT_TRUE(prompt_lines().isEmpty());

    struct Case {
        int choice;
        bool saved;
        std::string file_prompt;  // shot 1's prompt in the file afterwards
    };
    // Reload comes last on purpose: it replaces the open document with the five outside shots, and
    // the other cases expect two. A reload counts as saved, since file and document agree
    // afterwards, though the edit 二 is gone.
    for (const Case& c :
         {Case{-1, false, "外部"}, Case{2, false, "外部"}, Case{1, true, "二"}, Case{0, true, "外部"}}) {
        Json changed = outside;
        changed[0]["img_prompt"] = "外部";
        write_json(QStringLiteral("分镜.json"), changed);
        edit("二");
        prompts().choices = {c.choice};
        log().clear();
        EXPECT_EQ(w->workspace().commit(cq::KIND_STORYBOARD), c.saved) << c.choice;
        EXPECT_EQ(prompt_lines(), QStringList{question}) << c.choice;
        EXPECT_EQ(read_json(path)[0]["img_prompt"], c.file_prompt) << c.choice;
        if (c.choice == 0) {
            // Reloaded: the open document is the file, and it starts a fresh history.
            EXPECT_EQ((*w->workspace().data(cq::KIND_STORYBOARD))["shots"], changed);
            EXPECT_EQ(w->storyboard_page().list()->count(), 5);
            EXPECT_EQ(w->workspace().history(cq::KIND_STORYBOARD).size(), 1);
        } else {
            EXPECT_EQ((*w->workspace().data(cq::KIND_STORYBOARD))["shots"].size(), 2u) << c.choice;
        }
        if (!c.saved) {
            EXPECT_EQ(w->statusBar()->currentMessage(), QStringLiteral("已取消保存"));
        }
        // Once answered, the next commit asks nothing: after a cancel the
        // change is kept until the user saves, and that save asks again.
        log().clear();
        // After a cancel this second commit returns false and writes nothing, yet it does not ask
        // again, so a user who keeps editing is not stopped at each step.
        EXPECT_EQ(w->workspace().commit(cq::KIND_STORYBOARD), c.saved) << c.choice;
        EXPECT_TRUE(prompt_lines().isEmpty()) << c.choice;
        if (!c.saved) {
            // An explicit save asks once more, and overwriting here also settles the conflict, so
            // the next case begins with a file the window wrote itself.
            prompts().choices = {1};
            EXPECT_TRUE(w->save_file());
            EXPECT_EQ(prompt_lines(), QStringList{question}) << c.choice;
        }
    }

    // The scene document's own save asks the same way.
    write_json(QStringLiteral("场景资源.json"), Json{{"scenes", Json::array()}, {"note", "外部"}});
    prompts().choices = {-1};
    log().clear();
    EXPECT_FALSE(w->workspace().commit(cq::KIND_SCENE));
    EXPECT_EQ(prompt_lines().size(), 1);
    EXPECT_EQ(read_json(scene_path)["note"], "外部");
}

}  // namespace
