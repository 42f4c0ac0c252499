#include "views/scene_actions.h"

#include "assistants/auto_history.h"
#include "generation/dialog_fixture.h"
#include "generation/generation_submit.h"
#include "generation/generation_tasks.h"
#include "generation/prompt_builder.h"
#include "generation/task_worker.h"
#include "generation/widgets/image_generation_dialog.h"
#include "generation/widgets/ref_image_list_editor.h"
#include "generation/worker_fixture.h"
#include "support/decoding_hold.h"
#include "support/fake_view_host.h"
#include "support/qstring_print.h"
#include "views/media_preview.h"
#include "views/scene_detail_panel.h"
#include "workspace/documents.h"

#include <QImage>
#include <QPixmapCache>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cq::test {
namespace {

const QString SCENE_FILE = QStringLiteral("场景.json");

class SceneActionsTest : public WorkerTest {
protected:
    void SetUp() override
    {
        WorkerTest::SetUp();
        whole = picture(QStringLiteral("全景.jpg"));
        scenes = Json::array({
            Json{{"scene_name", "客厅"},
                 {"whole_view_img_file_path", ss(whole)},
                 {"camera_setups", Json::array({Json{{"shot_id", "S1"}, {"camera_position", "门口"}}})}},
            Json{{"scene_name", "厨房"}, {"camera_setups", Json::array({Json{{"shot_id", "K1"}}})}},
            Json{{"scene_name", ""}},
        });
        open_scenes();
        host.set_project_context(QStringLiteral("/项目/demo.json"));
        panel = std::make_unique<SceneDetailPanel>(host);
        actions = std::make_unique<SceneActions>(host, *panel, host.dialogs);
        actions->assistants = assistants;
        actions->adjust_dialog_options = [](GenerateFirstFrameDialog::Options& o) {
            o.fetch_models = [] { return std::vector<ModelOption>(); };  // the gateway's list is not asked
        };
    }
    void TearDown() override
    {
        actions.reset();
        panel.reset();
        // Submissions still on their way end before the gateway goes.
        turn_events_until([] { return GenerationSubmitWorker::live_count() == 0; });
        WorkerTest::TearDown();
    }

    void open_scenes()
    {
        scene_file = write_json(SCENE_FILE, Json{{"scenes", scenes}});
        document = std::make_shared<Json>(Json{{"scenes", scenes}});
        host.space.set_document(KIND_SCENE, OpenDocument{scene_file, document, false});
    }

    QString picture(const QString& name) const { return save_picture(dir.file(name), {16, 16}, Qt::darkGreen); }
    QString beside(const QString& relative) const { return QDir(dir.path()).filePath(relative); }

    Json& scene(int index) { return *host.space.record(KIND_SCENE, index); }

    GenerateFirstFrameDialog* generation_dialog() { return host.dialogs.current_dialog<GenerateFirstFrameDialog>(); }
    FinalPromptDialog* prompt_dialog() { return host.dialogs.current_dialog<FinalPromptDialog>(); }

    // Accepts the open generation dialog and waits for the submission's
    // outcome: a box, or (a job submitted) the status line without a box,
    // whose text holds `text_part`.
    void accept_and_wait(const QString& text_part = QString())
    {
        GenerateFirstFrameDialog* d = generation_dialog();
        ASSERT_NE(d, nullptr);
        const size_t shown = host.fake_prompts.shown.size();
        const int calls = host.calls.size();
        const auto submitted_line = [&] {
            for (int i = calls; i < host.calls.size(); ++i) {
                if (host.calls[i].startsWith(u("show_status ")) && !host.calls[i].contains(u("正在提交")))
                    return host.calls[i];
            }
            return QString();
        };
        d->generate_btn->click();
        ASSERT_TRUE(
            turn_events_until([&] { return host.fake_prompts.shown.size() > shown || !submitted_line().isEmpty(); }));
        const QString outcome =
            host.fake_prompts.shown.size() > shown ? host.fake_prompts.shown.back().line() : submitted_line();
        if (!text_part.isEmpty()) {
            EXPECT_TRUE(outcome.contains(text_part)) << outcome.toStdString();
        }
        // The closed dialog goes away.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(generation_dialog(), nullptr);
    }

    QString last_box() const
    {
        return host.fake_prompts.shown.empty() ? QString() : host.fake_prompts.shown.back().line();
    }

    static Json tasks() { return gt::get_all_tasks(); }

    int commits() const { return host.calls.count(QStringLiteral("commit scene")); }

    // What the scene page does when a scene is added above the others, and
    // a set-up above the others of scene `scene_index`.
    void insert_scene_at_top()
    {
        Json& list = (*document)["scenes"];
        list.insert(list.begin(), Json{{"scene_name", "新场景"}});
        host.space.notify_records_inserted(KIND_SCENE, 0, 1);
    }
    void insert_setup_at_top(int scene_index)
    {
        Json& setups = (*document)["scenes"][static_cast<size_t>(scene_index)]["camera_setups"];
        std::vector<int> source{-1};
        for (int i = 0; i < static_cast<int>(setups.size()); ++i)
            source.push_back(i);
        setups.insert(setups.begin(), Json{{"shot_id", "新机位"}});
        host.space.note_setups_rearranged(scene_index, source);
    }

    FakeViewHost host;
    std::shared_ptr<FakeAssistants> assistants = std::make_shared<FakeAssistants>();
    std::unique_ptr<SceneDetailPanel> panel;
    std::unique_ptr<SceneActions> actions;
    std::shared_ptr<Json> document;
    Json scenes;
    QString scene_file;
    QString whole;
};

// Each picture goes through the dialog, the submission and the task worker
// into its folder beside the scene file and into its field there.
TEST_F(SceneActionsTest, EachPictureEndsInItsFolderAndField)
{
    struct Case {
        const char* what;
        int scene;
        int camera;
        std::function<void(SceneActions&)> act;
        QString folder;
        std::vector<std::string> field;  // the path into the scene record
        QString submitted;
    };
    const std::vector<Case> cases = {
        {"whole view",
         1,
         -1,
         [](SceneActions& a) { a.on_generate_whole_view(); },
         QStringLiteral("场景全景图"),
         {"whole_view_img_file_path"},
         QStringLiteral("场景全景图生成任务已提交")},
        {"special view",
         0,
         -1,
         [](SceneActions& a) { a.on_generate_scene_multi_view(QStringLiteral("top_down")); },
         QStringLiteral("场景特殊视角图/场景正上方垂直俯视图"),
         {"multi_view_top_down_img_file_path"},
         QStringLiteral("正上方垂直俯视图 生成任务已提交")},
        {"camera image",
         0,
         0,
         [](SceneActions& a) { a.on_generate_camera_image(); },
         QStringLiteral("场景机位图"),
         {"camera_setups", "0", "img_file_path"},
         QStringLiteral("机位图生成任务已提交")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.camera < 0)
            panel->update_scene(document, c.scene);
        else
            panel->update_camera(document, c.scene, c.camera);
        host.calls.clear();
        c.act(*actions);
        accept_and_wait(c.submitted);
        EXPECT_TRUE(host.calls.contains(QStringLiteral("commit scene")));

        const Json task = tasks().back();
        EXPECT_EQ(task["params"]["project_path"], "/项目/demo.json");
        EXPECT_EQ(task["params"]["notify_on_complete"], true);
        GenerationTaskWorker worker;
        for (int i = 0; i < 3; ++i)
            worker.run_pass();

        const Json on_disk = read_json(scene_file)["scenes"][static_cast<size_t>(c.scene)];
        const Json* value = &on_disk;
        for (const std::string& key : c.field)
            value = key == "0" ? &(*value)[0] : &(*value)[key];
        const QString saved = value->is_string() ? qs(value->get<std::string>()) : QString();
        EXPECT_TRUE(saved.startsWith(beside(c.folder) + QLatin1Char('/'))) << saved.toStdString();
        EXPECT_FALSE(QImage(saved).isNull()) << saved.toStdString();
    }
    // The prompts the whole view and the camera image were sent with are
    // handed to the live records.
    EXPECT_EQ(json_str(scene(1), "final_whole_view_prompt"),
              qs(gt::get_all_tasks()[0]["params"]["prompt"].get<std::string>()));
    EXPECT_FALSE(json_str(scene(0)["camera_setups"][0], "final_camera_prompt").isEmpty());
}

// A picture chosen for the whole view, a special view or a set-up is decoded
// off the GUI thread: the window serves its events meanwhile (a timer
// fires), and when the decode answers, the record takes the newest choice
// wherever a scene and a set-up inserted above it meanwhile put it.
TEST_F(SceneActionsTest, AChosenPictureIsTakenByItsRecordWhenItsDecodeAnswers)
{
    const QString first = picture(QStringLiteral("甲.png"));
    const QString second = picture(QStringLiteral("乙.png"));
    const struct {
        const char* name;
        bool camera;
        std::function<void()> choose;
        std::string key;
        ClickableImageLabel* preview;
    } cases[] = {
        {"whole view", false, [&] { panel->on_whole_view_img_click(); }, "whole_view_img_file_path",
         panel->whole_view_preview},
        {"special view", false, [&] { panel->on_select_multi_view_image(QStringLiteral("top_down")); },
         "multi_view_top_down_img_file_path", panel->special_views[2].preview},
        {"set-up", true, [&] { panel->on_camera_img_click(); }, "img_file_path", panel->camera_preview},
    };
    ASSERT_EQ(panel->special_views[2].view, QStringLiteral("top_down"));
    actions->connect_panel();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open_scenes();
        if (c.camera)
            panel->update_camera(document, 1, 0);
        else
            panel->update_scene(document, 1);
        const auto record = [&](int scene_index, int camera_index) -> Json& {
            return c.camera ? scene(scene_index)["camera_setups"][static_cast<size_t>(camera_index)]
                            : scene(scene_index);
        };
        const int committed = commits();
        QPixmapCache::clear();  // the pictures are decoded anew, as on their first choice
        DecodingHold hold;
        c.choose();
        host.last_pick(first, Json());
        c.choose();
        host.last_pick(second, Json());
        EXPECT_EQ(c.preview->text(), QStringLiteral("正在加载…"));

        insert_scene_at_top();
        if (c.camera) {
            insert_setup_at_top(2);
            panel->update_camera(document, 2, 1);  // the page follows its record
        } else {
            panel->update_scene(document, 2);
        }
        bool fired = false;
        QTimer::singleShot(0, [&] { fired = true; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return fired; }, 10000));
        EXPECT_FALSE(record(2, c.camera ? 1 : 0).contains(c.key));  // still being decoded

        hold.release();
        ASSERT_TRUE(QTest::qWaitFor([&] { return commits() > committed; }, 10000));
        QTest::qWait(100);  // the first choice's answer is dropped
        EXPECT_EQ(commits(), committed + 1);
        EXPECT_EQ(json_str(record(2, c.camera ? 1 : 0), c.key.c_str()), normalize_path(second));
        EXPECT_FALSE(scene(0).contains(c.key));
        if (c.camera) {
            EXPECT_FALSE(record(2, 0).contains(c.key));
        } else {
            EXPECT_FALSE(scene(1).contains("multi_view_top_down_img_file_path"));
            EXPECT_EQ(json_str(scene(1), "whole_view_img_file_path"), whole);
        }
        EXPECT_EQ(c.preview->image_path, normalize_path(second));
        EXPECT_FALSE(c.preview->pixmap(Qt::ReturnByValue).isNull());
        EXPECT_TRUE(host.fake_prompts.shown.empty());
    }
}

// A choice is refused when its file is gone, or once its decode says it is
// no picture (the preview then shows the record's picture again); it is
// dropped when the picture is deleted or the document replaced meanwhile.
TEST_F(SceneActionsTest, ARefusedOrOvertakenChoiceLeavesTheRecordAsItWas)
{
    const QString text_file = dir.file(QStringLiteral("说明.png"));
    write_text(text_file, QStringLiteral("不是图片"));
    const QString chosen = picture(QStringLiteral("丙.png"));
    actions->connect_panel();
    panel->update_scene(document, 0);
    const int committed = commits();

    panel->on_whole_view_img_click();
    host.last_pick(dir.file(QStringLiteral("没有.png")), Json());
    EXPECT_EQ(last_box(), u("warning 警告 | 选择的图片文件无效"));

    panel->on_whole_view_img_click();
    host.last_pick(text_file, Json());
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.fake_prompts.shown.size() == 2; }, 10000));
    EXPECT_EQ(last_box(), u("warning 警告 | 选择的文件不是有效的图片或无法加载"));
    EXPECT_EQ(json_str(scene(0), "whole_view_img_file_path"), whole);
    EXPECT_EQ(panel->whole_view_preview->image_path, whole);
    // The record's own picture again, once its decode (maybe still out from
    // the panel's first showing) is in.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return panel->whole_view_preview->text() != QStringLiteral("正在加载…"); }, 10000));

    {
        DecodingHold hold;
        panel->on_whole_view_img_click();
        host.last_pick(chosen, Json());
        panel->on_whole_view_img_delete();
    }
    panel->update_camera(document, 0, 0);
    {
        DecodingHold hold;
        panel->on_camera_img_click();
        host.last_pick(chosen, Json());
        host.space.set_document_data(KIND_SCENE, std::make_shared<Json>(*document));
    }
    const QString gone = u("show_status 原场景或机位已不存在，图片未应用");
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.calls.contains(gone); }, 10000));
    QTest::qWait(100);  // the deleted picture's answer is dropped
    EXPECT_EQ(json_str(scene(0), "whole_view_img_file_path"), "");
    EXPECT_FALSE(scene(0)["camera_setups"][0].contains("img_file_path"));
    EXPECT_EQ(commits(), committed + 1);  // the deletion's
    EXPECT_EQ(host.fake_prompts.shown.size(), 2u);
}

// What the whole view sends: the saved prompt is offered first, the box is
// sent as edited, and a second job for the same scene is refused while the
// first is queued.
TEST_F(SceneActionsTest, WholeViewSendsTheBoxAndRefusesADuplicate)
{
    scene(1)["whole_view_final_prompt_custom"] = "保存的全景提示词";
    panel->update_scene(document, 1);
    actions->on_generate_whole_view();
    ASSERT_NE(generation_dialog(), nullptr);
    EXPECT_EQ(generation_dialog()->windowTitle(), u("生成场景全景图"));
    EXPECT_EQ(generation_dialog()->prompt_edit->toPlainText(), u("保存的全景提示词"));
    generation_dialog()->prompt_edit->setPlainText(u("改过的提示词"));
    accept_and_wait(u("场景全景图生成任务已提交"));
    EXPECT_EQ(tasks()[0]["params"]["prompt"], "改过的提示词");
    EXPECT_TRUE(host.calls.contains(u("show_status 正在提交场景全景图生成任务...")));

    actions->on_generate_whole_view();
    accept_and_wait();
    EXPECT_EQ(host.fake_prompts.shown.back().kind, u("information"));
    EXPECT_EQ(host.fake_prompts.shown.back().title, u("提示"));
    EXPECT_TRUE(host.fake_prompts.shown.back().text.contains(u("跳过")));
    EXPECT_EQ(tasks().size(), 1u);
}

// A special view sends the saved prompt or a build, never its prompt box;
// an emptied reference list builds with the list the dialog opened with.
// A second click while the view's job is under way is refused; once it has
// ended, the next click makes another job.
TEST_F(SceneActionsTest, SpecialViewIgnoresItsPromptBox)
{
    const Json settings = load_settings();
    const Json opened = get_scene_multi_view_default_refs(scene(0), u("edge_quad"));
    const QString built = build_scene_multi_view_prompts(scene(0), u("edge_quad"), settings, opened).front();
    panel->update_scene(document, 0);

    actions->on_generate_scene_multi_view(u("edge_quad"));
    ASSERT_NE(generation_dialog(), nullptr);
    EXPECT_EQ(generation_dialog()->windowTitle(), u("四边缘四宫格图"));
    generation_dialog()->prompt_edit->setPlainText(u("框里的字"));
    generation_dialog()->ref_editor->set_refs(Json::array());
    accept_and_wait(u("四边缘四宫格图 生成任务已提交"));
    EXPECT_EQ(qs(tasks()[0]["params"]["prompt"].get<std::string>()), built);

    scene(0)["multi_view_edge_quad_final_prompt_custom"] = "保存的四宫格";
    actions->on_generate_scene_multi_view(u("edge_quad"));
    accept_and_wait(u("已有生成中的四边缘四宫格图任务，跳过"));
    ASSERT_EQ(tasks().size(), 1u);

    ASSERT_TRUE(gt::update_task(qs(tasks()[0]["task_id"].get<std::string>()), {{"status", "completed"}}).ok());
    actions->on_generate_scene_multi_view(u("edge_quad"));
    accept_and_wait(u("生成任务已提交"));
    ASSERT_EQ(tasks().size(), 2u);
    EXPECT_EQ(tasks()[1]["params"]["prompt"], "保存的四宫格");
}

// One generation dialog at a time: a second request only raises the open one,
// which keeps submitting what it was opened for.
TEST_F(SceneActionsTest, ASecondRequestOnlyRaisesTheOpenDialog)
{
    panel->update_camera(document, 0, 0);
    actions->on_generate_camera_image();
    GenerateFirstFrameDialog* camera_dialog = generation_dialog();
    ASSERT_NE(camera_dialog, nullptr);
    panel->update_scene(document, 1);
    actions->on_generate_whole_view();
    EXPECT_EQ(generation_dialog(), camera_dialog);
    EXPECT_EQ(camera_dialog->windowTitle(), u("生成机位图"));
    accept_and_wait(u("机位图生成任务已提交"));
    ASSERT_EQ(tasks().size(), 1u);
    EXPECT_EQ(tasks()[0]["params"]["target"], "camera_image");
}

// The refusals before any dialog opens.
TEST_F(SceneActionsTest, ChecksBeforeAnyDialog)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::function<void(SceneActions&)> act;
        QString text;
    };
    const auto scene_only = [this](int s) { return [this, s] { panel->update_scene(document, s); }; };
    const std::vector<Case> cases = {
        {"nothing bound", [] {}, [](SceneActions& a) { a.on_generate_whole_view(); }, u("请先选择一个场景")},
        {"scene for a camera action", scene_only(0), [](SceneActions& a) { a.on_view_camera_prompt(); },
         u("请先选择一个机位")},
        {"no scene file",
         [this] {
             panel->update_scene(document, 0);
             host.space.set_document_path(KIND_SCENE, QString());
         },
         [](SceneActions& a) { a.on_view_whole_view_prompt(); }, u("请先打开场景 JSON 文件")},
        {"camera without whole view", [this] { panel->update_camera(document, 1, 0); },
         [](SceneActions& a) { a.on_generate_camera_image(); }, u("当前场景尚未生成全景图，无法生成机位图")},
        {"special view without whole view", scene_only(1),
         [](SceneActions& a) { a.on_generate_scene_multi_view(u("se_45_overlook")); },
         u("请先生成或选择场景全景图，多视角图以全景图为基础生成")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.space.set_document_path(KIND_SCENE, scene_file);
        panel->clear();
        c.arrange();
        c.act(*actions);
        EXPECT_EQ(last_box(), u("warning 提示 | ") + c.text);
        EXPECT_EQ(generation_dialog(), nullptr);
        EXPECT_EQ(prompt_dialog(), nullptr);
    }
}

// The final prompt dialog stores prompt and list in the record; an empty
// prompt saved there makes the next generation build it again.
TEST_F(SceneActionsTest, SavedFinalPromptAndListAreUsedUntilEmptied)
{
    panel->update_camera(document, 0, 0);
    actions->on_view_camera_prompt();
    FinalPromptDialog* d = prompt_dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), u("机位图 - 最终提示词"));
    const Json refs = d->ref_editor->get_refs();
    ASSERT_GE(refs.size(), 1u);
    EXPECT_EQ(refs[0]["name"], "场景全景图");
    d->prompt_edit->setPlainText(u("我的机位提示词"));
    d->save();
    const Json& setup = scene(0)["camera_setups"][0];
    EXPECT_EQ(setup["final_camera_prompt_custom"], "我的机位提示词");
    EXPECT_EQ(setup["custom_refs"], refs);
    EXPECT_TRUE(host.calls.contains(u("commit scene")));
    d->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // Used even after the fields change; the dialog's refresh still builds.
    scene(0)["camera_setups"][0]["camera_position"] = "窗边";
    actions->on_generate_camera_image();
    ASSERT_NE(generation_dialog(), nullptr);
    EXPECT_EQ(generation_dialog()->prompt_edit->toPlainText(), u("我的机位提示词"));
    generation_dialog()->refresh();
    const QString rebuilt = build_camera_image_prompt(scene(0), scene(0)["camera_setups"][0], load_settings());
    EXPECT_EQ(generation_dialog()->prompt_edit->toPlainText(), rebuilt);
    generation_dialog()->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    scene(0)["camera_setups"][0]["final_camera_prompt_custom"] = "";
    actions->on_generate_camera_image();
    ASSERT_NE(generation_dialog(), nullptr);
    EXPECT_EQ(generation_dialog()->prompt_edit->toPlainText(), rebuilt);
    generation_dialog()->close();
}

// A pick from the automatic attempts is copied beside them and stored in
// the scene the viewer was opened for, whatever the panel shows by then.
TEST_F(SceneActionsTest, AttemptPickIsCopiedIntoTheSceneItWasOpenedFor)
{
    const QString folder = beside(u("场景全景图"));
    panel->update_scene(document, 2);  // an empty name counts as "场景3"
    actions->on_whole_view_gen_history();
    EXPECT_EQ(last_box(), u("information 暂无生成历史 | 该图片还没有全自动生成历史记录。\n（使用「批量生成 → "
                            "全自动生成图片」生成后会自动保留每次尝试）"));

    QDir().mkpath(folder);
    const QString attempt = picture(u("尝试1.jpg"));
    image_auto_pipeline::append_history(
        folder, Json::array({Json{{"image_path", ss(attempt)}}, Json{{"image_path", ss(beside(u("已删.jpg")))}}}),
        u("场景3"));
    actions->on_whole_view_gen_history();
    ASSERT_EQ(assistants->attempt_titles.size(), 1u);
    EXPECT_EQ(assistants->attempt_titles[0], u("场景3 - 全景图生成历史"));
    EXPECT_EQ(assistants->attempt_records.size(), 1u);  // the deleted picture is left out

    panel->update_scene(document, 0);
    host.calls.clear();
    assistants->attempt_pick(assistants->attempt_records[0]);
    const QString stored = json_str(scene(2), "whole_view_img_file_path");
    EXPECT_TRUE(stored.startsWith(folder + u("/场景3_选用历史_"))) << stored.toStdString();
    EXPECT_TRUE(QFileInfo::exists(stored));
    EXPECT_EQ(json_str(scene(0), "whole_view_img_file_path"), whole);
    EXPECT_TRUE(host.calls.contains(u("commit scene")));
    EXPECT_TRUE(host.calls.contains(u("show_status 已选用历史生成图片：") + stored));

    // A second pick in the same second keeps the first copy.
    assistants->attempt_pick(assistants->attempt_records[0]);
    EXPECT_NE(json_str(scene(2), "whole_view_img_file_path"), stored);
    EXPECT_TRUE(QFileInfo::exists(stored));
}

// The previews' modification requests carry the routing the window needs;
// a history pick lands in the record shown when it was asked for, and is
// dropped once that document is gone.
TEST_F(SceneActionsTest, ModificationContextsAndHistoryPicks)
{
    const QString root = beside(u("历史记录/成图修改/"));
    struct Case {
        const char* what;
        int camera;
        QString target;
        QString view;
        Json context;
    };
    const std::vector<Case> cases = {
        {"whole view", -1, u("scene_whole_view"), QString(),
         Json{{"target", "scene_whole_view"},
              {"scene_index", 0},
              {"json_path", ss(scene_file)},
              {"save_dir", ss(root + u("场景全景图"))},
              {"history_subdir", "场景全景图"},
              {"default_aspect_ratio", "1:1"},
              {"default_resolution", "4K"}}},
        {"special view", -1, u("scene_multi_view"), u("nw_45_overlook"),
         Json{{"target", "scene_multi_view"},
              {"scene_index", 0},
              {"view_type", "nw_45_overlook"},
              {"json_path", ss(scene_file)},
              {"save_dir", ss(root + u("场景西北角45度俯视立体图"))},
              {"history_subdir", "场景西北角45度俯视立体图"},
              {"default_aspect_ratio", "16:9"},
              {"default_resolution", "4K"}}},
        {"camera", 0, u("camera_image"), QString(),
         Json{{"target", "camera_image"},
              {"scene_index", 0},
              {"camera_index", 0},
              {"json_path", ss(scene_file)},
              {"save_dir", ss(root + u("机位图"))},
              {"history_subdir", "机位图"},
              {"default_aspect_ratio", "1:1"},
              {"default_resolution", "4K"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.camera < 0 ? panel->update_scene(document, 0) : panel->update_camera(document, 0, c.camera);
        host.calls.clear();
        actions->on_modify_image(c.target, c.view, whole);
        ASSERT_EQ(host.calls.size(), 1);
        EXPECT_EQ(host.calls[0], u("on_modify_image ") + whole + QLatin1Char(' ') + qs(c.context.dump()));
    }

    // History: asked with the camera shown, answered after the panel moved on.
    panel->update_camera(document, 0, 0);
    actions->on_history_image(u("camera_image"), QString(), whole);
    EXPECT_TRUE(host.calls.last().endsWith(qs(Json{
        {"target", "camera_image"},
        {"scene_index", 0},
        {"json_path", ss(scene_file)},
        {"history_subdir", "机位图"},
        {"camera_index", 0}}.dump())));
    panel->update_scene(document, 1);
    const QString modified = picture(u("改过.jpg"));
    host.last_history_pick(modified);
    EXPECT_EQ(json_str(scene(0)["camera_setups"][0], "img_file_path"), modified);
    EXPECT_FALSE(json_find(scene(1)["camera_setups"][0], "img_file_path"));

    // Special view history, answered after a reload: dropped.
    panel->update_scene(document, 0);
    actions->on_history_image(u("scene_multi_view"), u("top_down"), whole);
    const auto pick = host.last_history_pick;
    const std::shared_ptr<Json> old = document;
    open_scenes();
    pick(modified);
    EXPECT_FALSE(json_find(*host.space.record(KIND_SCENE, 0), "multi_view_top_down_img_file_path"));
    EXPECT_FALSE(json_find((*old)["scenes"][0], "multi_view_top_down_img_file_path"));
}

}  // namespace
}  // namespace cq::test
