/*
 * Presses the buttons and callbacks of a real detail panel with its shot actions installed, and
 * checks the shot's JSON, the task queue, the message boxes and the open dialogs. One storyboard
 * is shared by the host, the panel and the test, so a write by an action can be read back at once.
 * Many answers come late, from a dialog, a history pick, a picture decode or a worker, and must go
 * into the shot they were asked for even when the panel shows another or shots have been inserted
 * above it. Work that leaves the GUI thread is waited for through the event loop or the task
 * writer before its result is checked. Boxes and calls pile up in the fake host, so tests clear
 * them or compare counts before and after a step.
 */
#include "views/shot_actions.h"

#include "data/json_handler.h"
#include "gateway/api_call_logger.h"
#include "generation/dialog_fixture.h"
#include "generation/generation_tasks.h"
#include "generation/widgets/image_generation_dialog.h"
#include "generation/widgets/video_generation_dialog.h"
#include "support/fake_view_host.h"
#include "support/video_clip.h"
#include "views/detail_panel.h"
#include "views/media_preview.h"
#include "views/tail_frame_dialog.h"
#include "workspace/documents.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace cq::test {
namespace {

namespace gt = generation_tasks;

// Keeps the translator's answer function for the test to call.
class TranslatorStub : public FakeAssistants {
public:
    // One request adds three strings: the Chinese text, the kind of text and the current
    // translation. The list is not emptied between requests.
    QStringList asked;
    TranslateResult answer;
    // No dialog is opened and nothing is answered here. The caller returns at once, and the test
    // can answer whenever it likes, even twice for one request, as when the panel has moved to
    // another shot in between.
    void translate_dialogue_with_dialog(QWidget*, const QString& chinese, const QString&, const QString&,
                                        const QString& type, const QString& current, TranslateResult on_result) override
    {
        asked << chinese << type << current;
        answer = std::move(on_result);
    }
};

class ShotActionsTest : public DialogTest {
protected:
    void SetUp() override
    {
        // The base fixture is set up before the host is made. The project path given to the host
        // here is the one a queued task must later carry as its `project_path`.
        DialogTest::SetUp();
        host = std::make_unique<FakeViewHost>();
        host->set_project_context(dir.file(QStringLiteral("项目.json")));
    }
    void TearDown() override
    {
        // Dropping the host destroys its parent widget and with it the panel created as its child,
        // while the base fixture is still standing. `panel` must not be used after this.
        host.reset();
        DialogTest::TearDown();
    }

    // Opens `shots` as the storyboard 分镜.json in the test folder and a panel
    // with its actions, bound to `position`.
    void open(const Json& shots, int position)
    {
        storyboard = std::make_shared<Json>(Json{{"shots", shots}});
        storyboard_path = dir.file(QStringLiteral("分镜.json"));
        host->space.set_document(KIND_STORYBOARD, OpenDocument{storyboard_path, storyboard, false});
        panel = new DetailPanel(*host, &host->parent_widget);
        actions = new ShotActions(*host, *panel);
        // `assistants` is handed over at this point, so a test that wants its own translator must
        // set it before calling `open`. The model list is replaced by an empty one, which keeps
        // the dialogs independent of a real lookup. The hooks are in place before `install`, and
        // the panel gets its shot last.
        actions->assistants = assistants;
        actions->fetch_image_models = [] { return std::vector<ModelOption>{}; };
        actions->install();
        panel->update_data(storyboard, position);
    }
    // Looks the shot up by its present place in the storyboard. Inserting or removing a shot above
    // shifts the numbers, so after an insertion at 0 the former shot(1) is read as shot(2).
    Json& shot(int i) { return (*storyboard)["shots"][static_cast<size_t>(i)]; }
    // Counts since the host was made or its calls were last cleared, so a test usually notes the
    // number first and compares afterwards.
    int commits() const { return host->calls.count(QStringLiteral("commit storyboard")); }
    QStringList boxes() const { return host->fake_prompts.lines(); }
    // Forgets the boxes shown so far; answers and file choices prepared for coming prompts are
    // left in place.
    void clear_boxes() { host->fake_prompts.shown.clear(); }

    // Gives null when no dialog of this type is open, which the tests use both to wait for a
    // dialog and to check that none appeared.
    template <class D>
    D* open_dialog() const
    {
        return host->dialogs.current_dialog<D>();
    }

    std::unique_ptr<FakeViewHost> host;
    ProgramDirOverride program_dir{dir.path()};
    std::shared_ptr<Json> storyboard;
    QString storyboard_path;
    DetailPanel* panel = nullptr;
    ShotActions* actions = nullptr;
};

TEST_F(ShotActionsTest, FirstFrameIsQueuedOnceForTheShotTheDialogWasOpenedFor)
{
    const QString scene = picture(QStringLiteral("客栈.png"));
    const QString role = picture(QStringLiteral("张三.png"));
    // The second role's picture does not exist on disk, so it must be left out of the task's file
    // list without stopping the request.
    open(Json::array({Json{{"storyboard", "1/0:1"},
                           {"img_prompt", "雨夜"},
                           {"scene_image_path", ss(scene)},
                           {"img_role_list", Json::array({Json{{"role_name", "张三"}, {"img_path", ss(role)}},
                                                          Json{{"role_name", "李四"}, {"img_path", "/nowhere.png"}}})}},
                      Json{{"storyboard", "1-02"}}}),
         0);
    panel->generate_image_btn->click();
    auto* dialog = open_dialog<GenerateFirstFrameDialog>();
    ASSERT_NE(dialog, nullptr);
    // Opening the dialog already builds the prompt, stores it in the shot and commits once, before
    // the user has accepted anything.
    const QString built = json_str(shot(0), "final_img_prompt");
    EXPECT_FALSE(built.isEmpty());
    EXPECT_EQ(dialog->prompt_edit->toPlainText(), built);
    EXPECT_EQ(commits(), 1);

    // The user looks at another shot before accepting.
    panel->update_data(storyboard, 1);
    dialog->prompt_edit->setPlainText(QStringLiteral("改过的提示词"));
    dialog->generate_btn->click();
    // Accepting hands the task to a writer off the window, so the queue must not be read until
    // that writer is done.
    ASSERT_TRUE(wait_for_task_writes());

    const Json tasks = gt::get_all_tasks();
    ASSERT_EQ(tasks.size(), 1u);
    const Json& params = tasks[0]["params"];
    EXPECT_EQ(tasks[0]["type"], "image");
    EXPECT_EQ(params["prompt"], "改过的提示词");
    EXPECT_EQ(params["shot_index"], 0);
    EXPECT_EQ(params["target"], "storyboard_image");
    EXPECT_EQ(params["notify_on_complete"], true);
    EXPECT_EQ(params["json_path"], ss(storyboard_path));
    EXPECT_EQ(params["project_path"], ss(host->space.project_context()));
    EXPECT_EQ(params["file_urls"], Json::array({ss(scene), ss(role)}));  // only present files, in @image order
    const QString save_path = qs(params["save_path"].get<std::string>());
    const QFileInfo saved(save_path);
    EXPECT_EQ(saved.absolutePath(), QDir(dir.file(QStringLiteral("首帧图片"))).absolutePath());
    // The shot's id is "1/0:1". The slash and the colon cannot stand in a file name on every
    // platform, so they become underscores and the name starts with "1_0_1_".
    EXPECT_TRUE(saved.fileName().startsWith(QStringLiteral("1_0_1_"))) << saved.fileName().toStdString();
    EXPECT_TRUE(saved.fileName().endsWith(QStringLiteral(".jpg")));
    // The edited prompt goes back into shot 0, for which the dialog was opened, although the panel
    // was showing shot 1 when the button was pressed.
    EXPECT_EQ(shot(0)["final_img_prompt"], "改过的提示词");
    EXPECT_FALSE(shot(1).contains("final_img_prompt"));
    // Queued quietly: no box, the status line and the card say it.
    EXPECT_TRUE(boxes().isEmpty());
    EXPECT_TRUE(host->calls.contains(
        QStringLiteral("show_status 首帧图片生成任务已加入离线生成队列，完成后会自动回填到当前分镜。")));

    // A second request for that shot is refused while the job runs.
    panel->update_data(storyboard, 0);
    clear_boxes();
    // The first dialog is closed before the second request, so that finding none below says
    // something about this request and not about a leftover.
    host->dialogs.close_dialog<GenerateFirstFrameDialog>();
    panel->generate_image_btn->click();
    EXPECT_EQ(boxes(),
              QStringList{QStringLiteral("information 提示 | 当前分镜已有生成中的首帧图片任务，请勿重复提交。")});
    EXPECT_EQ(open_dialog<GenerateFirstFrameDialog>(), nullptr);
    EXPECT_EQ(gt::get_all_tasks().size(), 1u);
}

TEST_F(ShotActionsTest, ATaskThatCannotBeWrittenIsReportedAndNotAnnouncedAsQueued)
{
    open(Json::array({Json{{"storyboard", "1-01"}, {"img_prompt", "雨夜"}}}), 0);
    panel->generate_image_btn->click();
    auto* dialog = open_dialog<GenerateFirstFrameDialog>();
    ASSERT_NE(dialog, nullptr);
    // The atomic replace writes "{file}.tmp" first; a folder there makes it fail.
    ASSERT_TRUE(QDir().mkpath(gt::task_file_path() + QStringLiteral(".tmp")));
    clear_boxes();
    dialog->generate_btn->click();
    // This waits until the writer has finished, not until it has succeeded: it returns true here
    // although the write fails.
    ASSERT_TRUE(wait_for_task_writes());
    EXPECT_TRUE(gt::get_all_tasks().empty());
    ASSERT_EQ(boxes().size(), 1);
    EXPECT_TRUE(boxes().front().startsWith(QStringLiteral("error 加入队列失败 | "))) << boxes().front().toStdString();
    // A failed write must not leave the shot marked as busy, or the next request for it would be
    // refused as a duplicate.
    EXPECT_TRUE(gt::get_active_tasks_for_shot(0, storyboard_path).isEmpty());
}

// The task worker holds the task file's lock (rewriting it) when the user
// accepts, and a batch takes the shot before the lock is free: the window
// goes on meanwhile, and the claim, looked at once the lock is free, is
// refused in the usual words.
TEST_F(ShotActionsTest, AClaimWaitsForTheTaskFileOffTheWindowAndIsRefusedWhenTheShotWasTaken)
{
    open(Json::array({Json{{"storyboard", "1-01"}, {"img_prompt", "雨夜"}}}), 0);
    panel->generate_image_btn->click();
    auto* dialog = open_dialog<GenerateFirstFrameDialog>();
    ASSERT_NE(dialog, nullptr);
    gt::get_all_tasks();  // the list is published: the window's looks do not wait
    // The two flags fix the order. The click waits until the worker has the lock, and the worker
    // keeps the lock until the click has returned. If accepting waited for the lock on the
    // window's thread, `accepted` would stay false and neither side could go on, so the test would
    // hang instead of passing by luck.
    std::atomic<bool> holding{false};
    std::atomic<bool> accepted{false};
    std::thread worker([&] {
        // The mutex is recursive, so a nested lock taken by `add_task` on this same thread does
        // not block.
        std::lock_guard<std::recursive_mutex> lock(JsonHandler::file_lock(gt::task_file_path()));
        holding = true;
        while (!accepted)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Json taken =
            gt::create_task(QStringLiteral("image"), Json{{"shot_index", 0}, {"json_path", ss(storyboard_path)}});
        EXPECT_TRUE(gt::add_task(taken).first);
    });
    while (!holding)
        std::this_thread::yield();
    clear_boxes();
    dialog->generate_btn->click();
    accepted = true;  // reached while the lock is still held elsewhere
    worker.join();
    ASSERT_TRUE(wait_for_task_writes());
    EXPECT_EQ(boxes(),
              QStringList{QStringLiteral("information 提示 | 当前分镜已有生成中的首帧图片任务，请勿重复提交。")});
    // The one task left is the worker's. The dialog's own claim was refused, so it neither added a
    // task nor announced one.
    EXPECT_EQ(gt::get_all_tasks().size(), 1u);
    EXPECT_FALSE(host->calls.contains(
        QStringLiteral("show_status 首帧图片生成任务已加入离线生成队列，完成后会自动回填到当前分镜。")));
}

TEST_F(ShotActionsTest, VideoRequestsAreRefusedWithoutAFirstFrameOrWhileAVideoRuns)
{
    const QString frame = picture(QStringLiteral("首帧.png"));
    // The first shot has a path, but no file behind it. That counts as having no first frame, so a
    // filled-in key is not enough to start a video.
    open(Json::array({Json{{"storyboard", "1-01"}, {"img_file_path", "/nowhere/1.png"}},
                      Json{{"storyboard", "1-02"}, {"img_file_path", ss(frame)}}}),
         0);
    panel->generate_video_btn->click();
    EXPECT_EQ(boxes(),
              QStringList{QStringLiteral("warning 无法生成视频 | 当前分镜没有有效的首帧图片，请先生成首帧图片。")});

    Json running =
        gt::create_task(QStringLiteral("video"), Json{{"shot_index", 1}, {"json_path", ss(storyboard_path)}});
    // A task that is already being processed blocks the shot just as a waiting one does in the
    // first-frame test. It is tied to the second shot by index 1 and the storyboard's path.
    running["status"] = "processing";
    ASSERT_TRUE(gt::add_task(running).first);
    panel->update_data(storyboard, 1);
    clear_boxes();
    panel->generate_video_btn->click();
    EXPECT_EQ(boxes(), QStringList{QStringLiteral("information 提示 | 当前分镜已有生成中的视频任务，请勿重复提交。")});
    EXPECT_EQ(open_dialog<GenerateVideoDialog>(), nullptr);
}

TEST_F(ShotActionsTest, AVideoJobQueuedWhileTheDialogIsOpenIsANoticeNotAFailure)
{
    const QString frame = picture(QStringLiteral("首帧.png"));
    open(Json::array({Json{{"storyboard", "1-01"}, {"img_file_path", ss(frame)}, {"video_prompt", "推镜"}}}), 0);
    panel->generate_video_btn->click();
    auto* dialog = open_dialog<GenerateVideoDialog>();
    ASSERT_NE(dialog, nullptr);
    // A batch run queues this shot's video meanwhile.
    Json running =
        gt::create_task(QStringLiteral("video"), Json{{"shot_index", 0}, {"json_path", ss(storyboard_path)}});
    running["status"] = "pending";
    ASSERT_TRUE(gt::add_task(running).first);

    // The spy is attached before the click. Its `wait` reacts to a signal sent after it is called,
    // so the answer has to arrive through the event loop and not inside `click()`.
    QSignalSpy handled(actions, &ShotActions::video_submission_handled);
    dialog->generate_btn->click();
    ASSERT_TRUE(handled.wait(10000));
    // False means that no new task was queued. The prompt is kept in the shot all the same, so the
    // user's text is not lost with the skipped job.
    EXPECT_FALSE(handled.front().at(0).toBool());
    EXPECT_EQ(boxes().last(), QStringLiteral("information 提示 | 已有生成中的视频任务，跳过"));
    EXPECT_FALSE(json_str(shot(0), "video_prompt_text_ch").isEmpty());
    EXPECT_EQ(gt::get_all_tasks().size(), 1u);
}

TEST_F(ShotActionsTest, DropsChoicesAndDeletesWriteTheShotAndCommit)
{
    const QString picture_file = picture(QStringLiteral("图.png"));
    // The file exists and is named like a picture but holds plain text, so neither its presence
    // nor its suffix gives it away; it takes the decode to refuse it.
    const QString text_file = dir.file(QStringLiteral("说明.png"));
    write_text(text_file, QStringLiteral("不是图片"));
    const QString video = dir.file(QStringLiteral("片段.mp4"));
    write_text(video, QStringLiteral("video"));
    open(Json::array({Json{{"storyboard", "1-01"}}}), 0);

    // The rows run in order on the same shot, so what one stores is still there for the next. A
    // row with a key expects that key to hold the path, one more commit and no box; a row without
    // one expects an unchanged shot, no commit and exactly the given box.
    const struct {
        const char* action;  // a "select_…" action is answered by the picker with the path
        QString path;
        const char* key;  // nullptr: refused
        const char* box;
    } cases[] = {
        {"drop_first_frame", dir.file(QStringLiteral("没有.png")), nullptr, "warning 警告 | 拖入的文件无效"},
        {"drop_first_frame", text_file, nullptr, "warning 警告 | 拖入的文件不是有效的图片"},
        {"drop_first_frame", picture_file, "img_file_path", nullptr},
        {"drop_scene_image", text_file, nullptr, "warning 警告 | 拖入的文件不是有效的图片"},
        {"drop_scene_image", picture_file, "scene_image_path", nullptr},
        {"select_first_frame", dir.file(QStringLiteral("没有.png")), nullptr, "warning 警告 | 选择的图片文件无效"},
        {"select_scene_image", text_file, nullptr, "warning 警告 | 选择的文件不是有效的图片或无法加载"},
        {"drop_video", dir.file(QStringLiteral("没有.mp4")), nullptr, "warning 警告 | 拖入的文件无效"},
        {"drop_video", video, "ch_video_file_path", nullptr},
    };
    for (const auto& c : cases) {
        clear_boxes();
        const Json before = shot(0);
        const int committed = commits();
        const QString action = QString::fromLatin1(c.action);
        if (action.startsWith(QStringLiteral("select_"))) {
            panel->shot_action(action, QString());
            // The action has opened the picker and returned. Calling the kept function plays the
            // user's choice, so the path goes through the same checks as a real pick.
            host->last_pick(c.path, Json());
        } else {
            panel->shot_action(action, c.path);
        }
        // A picture is checked by its decode on a thread.
        EXPECT_TRUE(QTest::qWaitFor([&] { return commits() > committed || !boxes().isEmpty(); }, 10000)) << c.action;
        // A refused picture leaves the previews as they were, not loading (a
        // decode of the shot's own picture may still be out under load).
        for (const ClickableImageLabel* label : {panel->image_preview, panel->scene_image_label})
            EXPECT_TRUE(QTest::qWaitFor([&] { return label->text() != QStringLiteral("正在加载…"); }, 10000))
                << c.action;
        if (c.key) {
            EXPECT_EQ(json_str(shot(0), c.key), c.path) << c.action;
            EXPECT_EQ(commits(), committed + 1) << c.action;
            EXPECT_TRUE(boxes().isEmpty());
        } else {
            EXPECT_EQ(shot(0), before) << c.action;
            EXPECT_EQ(commits(), committed);
            EXPECT_EQ(boxes(), QStringList{QString::fromUtf8(c.box)});
        }
    }
    // Later rows tried to replace the first frame with a missing file and were refused, so the
    // preview must still show the picture that was dropped earlier.
    EXPECT_EQ(panel->image_preview->image_path, picture_file);
    EXPECT_EQ(panel->video_preview->video_path, video);

    // Deleting removes the key; the file stays.
    panel->delete_image_btn->click();
    panel->delete_video_btn->click();
    EXPECT_FALSE(shot(0).contains("img_file_path"));
    EXPECT_FALSE(shot(0).contains("ch_video_file_path"));
    EXPECT_TRUE(QFileInfo::exists(picture_file));
    // With the key gone there is nothing left to delete, and the button has to follow without the
    // panel being loaded again.
    EXPECT_FALSE(panel->delete_image_btn->isEnabled());

    // A chosen video is stored as the dialog gives it.
    host->fake_prompts.files = {video};
    panel->choose_video_btn->click();
    EXPECT_EQ(json_str(shot(0), "ch_video_file_path"), video);
    EXPECT_EQ(host->fake_prompts.shown.back().line(),
              QStringLiteral("open 选择视频片段 |  | 视频文件 (*.mp4 *.avi *.mov *.mkv)"));

    // Playing opens the player on that file.
    panel->play_video_btn->click();
    auto* player = open_dialog<VideoPlayerDialog>();
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->video_path, video);
}

// A picture chosen for a shot is decoded on a thread, not on the GUI thread
// (a 12000 x 12000 picture takes seconds): the shot takes it when the decode
// answers, for the shot it was chosen for, and only the newest choice.
TEST_F(ShotActionsTest, AChosenPictureIsTakenWhenItsDecodeAnswersAndTheNewestChoiceWins)
{
    const QString first = picture(QStringLiteral("甲.png"));
    const QString second = picture(QStringLiteral("乙.png"));
    open(Json::array({Json{{"storyboard", "1-01"}}, Json{{"storyboard", "1-02"}}}), 1);
    panel->choose_image_btn->click();
    // The pick returns before the decode has answered: the shot has no key yet, nothing is
    // committed and the preview shows the loading text.
    host->last_pick(first, Json());
    EXPECT_FALSE(shot(1).contains("img_file_path"));
    EXPECT_EQ(commits(), 0);
    EXPECT_EQ(panel->image_preview->text(), QStringLiteral("正在加载…"));

    // Another picture is chosen, and a shot inserted above, before either answers.
    panel->choose_image_btn->click();
    // No event loop runs between the two choices and the insertion, so neither answer can be
    // delivered to the window before the shot has moved.
    host->last_pick(second, Json());
    host->space.insert_shot(0, Json{{"storyboard", "新"}});
    // Counted after the insertion, so a commit made by inserting is not taken for the one made by
    // the decode.
    const int committed = commits();
    ASSERT_TRUE(QTest::qWaitFor([&] { return commits() > committed; }, 10000));
    QTest::qWait(100);  // the first choice's answer is dropped
    EXPECT_EQ(commits(), committed + 1);
    // The picture was chosen at index 1 and a shot was inserted at 0, so its target is now index
    // 2. Writing to the remembered number would have put it into the wrong shot, which the next
    // check rules out.
    EXPECT_EQ(json_str(shot(2), "img_file_path"), second);
    EXPECT_FALSE(shot(1).contains("img_file_path"));
    EXPECT_EQ(panel->current_index, 2);
    EXPECT_EQ(panel->image_preview->image_path, second);
    EXPECT_FALSE(panel->image_preview->pixmap(Qt::ReturnByValue).isNull());

    // A picture dropped and then the first frame deleted before it answers stays out.
    panel->shot_action(QStringLiteral("drop_first_frame"), picture(QStringLiteral("丙.png")));
    // The delete has to do two things: remove the picture the shot already has, and cancel the
    // decode still on its way. Without the second, the dropped picture would reappear when its
    // answer arrives.
    panel->delete_image_btn->click();
    QTest::qWait(100);
    EXPECT_FALSE(shot(2).contains("img_file_path"));
    EXPECT_EQ(panel->image_preview->text(), QStringLiteral("暂无图片"));
}

TEST_F(ShotActionsTest, ModifyAndHistoryNameTheirPictureAndHistoryWritesIntoTheShotAsked)
{
    const QString frame = picture(QStringLiteral("首帧.png"));
    open(Json::array({Json{{"storyboard", "1-01"}, {"img_file_path", ss(frame)}}, Json{{"storyboard", "1-02"}}}), 0);
    // The three previews share one pair of callbacks and differ in field and folder. For the first
    // frame the modify request leaves the field out, while the history request names it as
    // `img_file_path`.
    const struct {
        ClickableImageLabel* label;
        const char* field;  // nullptr: the first frame, not passed
        const char* subdir;
    } cases[] = {
        {panel->image_preview, nullptr, "首帧图"},
        {panel->scene_image_label, "scene_image_path", "引用场景图"},
        {panel->tail_preview, "tail_frame_ref_path", "尾帧图"},
    };
    for (const auto& c : cases) {
        host->calls.clear();
        c.label->modify_callback(frame);
        Json context = {
            {"target", "storyboard_image"},
            {"shot_index", 0},
            {"json_path", ss(storyboard_path)},
            {"save_dir",
             ss(normalize_path(dir.file(QStringLiteral("历史记录/成图修改/") + QString::fromUtf8(c.subdir))))}};
        if (c.field)
            context["storyboard_field"] = c.field;
        context["history_subdir"] = c.subdir;
        // The context is compared as dumped text, so a changed key, value or type fails here even
        // when the fake host would have accepted it.
        EXPECT_EQ(host->calls, QStringList{QStringLiteral("on_modify_image %1 %2").arg(frame, qs(context.dump()))});

        host->calls.clear();
        c.label->history_callback(frame);
        // The history names the shot and field it is opened from.
        const Json history = {{"target", "storyboard_image"},
                              {"shot_index", 0},
                              {"storyboard_field", c.field ? c.field : "img_file_path"},
                              {"json_path", ss(storyboard_path)},
                              {"history_subdir", c.subdir}};
        EXPECT_EQ(host->calls,
                  QStringList{QStringLiteral("select_history_image %1 %2").arg(frame, qs(history.dump()))});
    }

    // The answer comes after the user moved on and a shot was inserted above.
    panel->update_data(storyboard, 1);
    panel->tail_preview->history_callback(frame);
    // The function is copied out of the host, because the next history request puts its own there.
    // Both the panel's move and the insertion happen before it is called.
    auto answer = host->last_history_pick;
    panel->update_data(storyboard, 0);
    host->space.insert_shot(0, Json{{"storyboard", "新"}});
    answer(QStringLiteral("/p/改过的尾帧.png"));
    // The question was asked at index 1, the panel then went to index 0 and a new shot took that
    // place, so the target is now at 2. The other two shots must stay without the key.
    EXPECT_EQ(shot(2)["tail_frame_ref_path"], "/p/改过的尾帧.png");
    EXPECT_FALSE(shot(0).contains("tail_frame_ref_path"));
    EXPECT_FALSE(shot(1).contains("tail_frame_ref_path"));

    // Once that shot is gone the answer is dropped.
    panel->update_data(storyboard, 2);
    panel->image_preview->history_callback(frame);
    answer = host->last_history_pick;
    host->space.remove_shot(2);
    // A copy of the whole storyboard, taken after the removal, so that a late answer written into
    // some other shot would also be noticed.
    const Json before = *storyboard;
    answer(QStringLiteral("/p/改过的首帧.png"));
    EXPECT_EQ(*storyboard, before);
}

TEST_F(ShotActionsTest, CallLogMatchesIdsAsWholeValuesInTheirOwnFields)
{
    const QStringList ids{QStringLiteral("task-abc")};
    const QStringList shot_ids{QStringLiteral("1-02")};
    // An id counts as a whole value in a field meant for ids, also inside nested objects and lists
    // such as the request body's `job.ids`. A longer id that merely begins the same, a mention in
    // a message or an address, and a shot id in a note or a timestamp do not count.
    const struct {
        Json entry;
        bool matches;
    } cases[] = {
        {Json{{"request_id", "task-abc"}}, true},
        {Json{{"params", {{"uuid", "task-abc"}}}}, true},
        {Json{{"request_body", {{"job", {{"ids", Json::array({"x", "task-abc"})}}}}}}, true},
        {Json{{"params", {{"shot_id", "1-02"}}}}, true},
        {Json{{"params", {{"uuid", "task-abcd"}}}}, false},
        {Json{{"message", "task-abc 失败"}}, false},
        {Json{{"timestamp", "2026-01-02 1-02"}, {"params", {{"note", "1-02"}}}}, false},
        {Json{{"url", "/v1/query/task-abc"}}, false},
        {Json{{"params", {{"shot_index", 1}}}}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(api_log_entry_matches(c.entry, ids, shot_ids), c.matches) << c.entry.dump();
    // With both lists empty there is nothing to look for, and an entry with a blank id must not
    // turn that into a match.
    EXPECT_FALSE(api_log_entry_matches(Json{{"request_id", ""}}, {}, {}));
}

TEST_F(ShotActionsTest, CallLogShowsTheShotsEntriesOrTheNewestThirty)
{
    open(Json::array({Json{{"storyboard", "1-01"}}, Json{{"storyboard", "1-02"}}}), 1);
    panel->video_log_btn->click();
    EXPECT_EQ(boxes(), QStringList{QStringLiteral("information 提示 | 未找到接口调用日志文件：\n") + api_log_path()});

    Json task = gt::create_task(QStringLiteral("video"),
                                Json{{"shot_index", 1}, {"json_path", ss(storyboard_path)}, {"shot_id", "1-02"}});
    // The shot has no id of its own in the journal; the task's uuid is what links "vid-1" to it.
    task["uuid"] = "vid-1";
    ASSERT_TRUE(gt::add_task(task).first);
    QStringList lines;
    // These forty entries mention "vid-1" in their message alone, so they must not be taken for
    // the shot's. The seconds are padded to two digits, from 00 to 39, so the order of the text is
    // also the order in time.
    for (int i = 0; i < 40; ++i)
        lines << qs(Json{
            {"timestamp", QStringLiteral("2026-01-01 10:00:%1").arg(i, 2, 10, QLatin1Char('0')).toStdString()},
            {"api_name", "其它"},
            {"message",
             "vid-1"}}.dump());
    lines << qs(
        Json{{"timestamp", "2026-01-01 09:00:00"}, {"api_name", "视频"}, {"params", {{"uuid", "vid-1"}}}}.dump());
    // A line that is not valid JSON must be passed over without spoiling the rest of the journal.
    lines << QStringLiteral("{坏行");
    write_text(api_log_path(), lines.join(QLatin1Char('\n')));

    // The journal is read on a thread: the log opens once it is in.
    panel->video_log_btn->click();
    EXPECT_EQ(open_dialog<_ShotApiLogDialog>(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return open_dialog<_ShotApiLogDialog>() != nullptr; }));
    auto* log = open_dialog<_ShotApiLogDialog>();
    // The single match is older than the forty others, so the time shown has to be the newest of
    // the matched entries and not of the whole file.
    EXPECT_EQ(log->info->text(),
              QStringLiteral("当前分镜：第 2 个，匹配到 1 条相关日志，最新日志时间：2026-01-01 09:00:00"));
    EXPECT_TRUE(log->log->toPlainText().contains(QStringLiteral("\"api_name\": \"视频\"")));

    panel->update_data(storyboard, 0);
    host->dialogs.close_dialog<_ShotApiLogDialog>();
    panel->video_log_btn->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return open_dialog<_ShotApiLogDialog>() != nullptr; }));
    log = open_dialog<_ShotApiLogDialog>();
    // The first shot has no task and no matching entry, so the newest thirty of the forty-one
    // readable entries are shown, the last one from second 39.
    EXPECT_EQ(log->info->text(), QStringLiteral("当前分镜：第 1 个，未匹配到相关日志，显示最近 30 条全部日志，"
                                                "最新日志时间：2026-01-01 10:00:39"));
    // The dashes stand between entries, so thirty entries have twenty-nine lines of them.
    EXPECT_EQ(log->log->toPlainText().count(QString(80, QLatin1Char('-'))), 29);
}

// A long journal takes a while: the button says so until the read is in, and
// a second press meanwhile starts no second read.
TEST_F(ShotActionsTest, TheCallLogIsReadOnceAtATimeAndSaysSo)
{
    open(Json::array({Json{{"storyboard", "1-01"}}}), 0);
    write_text(api_log_path(), qs(Json{{"timestamp", "2026-01-01 09:00:00"}, {"api_name", "视频"}}.dump()));
    const QString label = panel->video_log_btn->text();

    panel->video_log_btn->click();
    EXPECT_FALSE(panel->video_log_btn->isEnabled());
    EXPECT_EQ(panel->video_log_btn->text(), QStringLiteral("正在读取日志…"));
    // The slot is called directly because a disabled button ignores `click()`. This second press
    // still repeats the status line, hence the count of two.
    actions->on_video_show_log_click();
    EXPECT_EQ(host->calls.count(QStringLiteral("show_status 正在读取接口调用日志…")), 2);

    ASSERT_TRUE(QTest::qWaitFor([&] { return open_dialog<_ShotApiLogDialog>() != nullptr; }));
    EXPECT_TRUE(panel->video_log_btn->isEnabled());
    EXPECT_EQ(panel->video_log_btn->text(), label);
    // Once the read is in, the button gets its own text back and the status line is emptied, so no
    // message claims that reading is still going on.
    EXPECT_TRUE(host->calls.contains(QStringLiteral("show_status ")));
    EXPECT_TRUE(boxes().isEmpty());
}

TEST_F(ShotActionsTest, TailFramesFromTwoShotsKeepTheirOwnFiles)
{
    const QString clip1 = dir.file(QStringLiteral("视频片段/01_ch_01.avi"));
    const QString clip2 = dir.file(QStringLiteral("视频片段/02_ch_01.avi"));
    QDir().mkpath(dir.file(QStringLiteral("视频片段")));
    // The arguments are the number of frames and the rate: two seconds at 25 frames a second, and
    // one second at 30 for the second clip.
    ASSERT_TRUE(write_test_clip(clip1, 50, 25));
    ASSERT_TRUE(write_test_clip(clip2, 30, 30));
    open(Json::array({Json{{"storyboard", "1-01"}, {"ch_video_file_path", ss(clip1)}},
                      Json{{"storyboard", "1-02"}, {"en_video_file_path", ss(clip2)}}, Json{{"storyboard", "1-03"}}}),
         1);
    EXPECT_EQ(panel->tail_source_combo->currentData().toInt(), 0);  // the previous shot
    // The frames are extracted on a worker while a progress window offers 取消.
    panel->extract_tail_btn->click();
    auto* progress = host->parent_widget.findChild<QProgressDialog*>(QStringLiteral("tail_frame_progress"));
    ASSERT_NE(progress, nullptr);
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(progress->labelText(), QStringLiteral("正在提取参考图..."));
    // The picker must not be there yet, since the frames are still being extracted. When it opens,
    // the progress window has to be gone already.
    EXPECT_EQ(open_dialog<TailFrameSelectorDialog>(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return open_dialog<TailFrameSelectorDialog>() != nullptr; }));
    EXPECT_EQ(host->parent_widget.findChild<QProgressDialog*>(QStringLiteral("tail_frame_progress")), nullptr);
    auto* selector = open_dialog<TailFrameSelectorDialog>();
    // Counting back from the last frame gives 49, 37, 25, 13 and 1. The first file is the last
    // frame: 49 / 25 is 1.96 seconds, which the name carries as 00001960ms after the shot's id and
    // the clip's name.
    ASSERT_EQ(selector->frame_paths.size(), 5);  // 2 s at 25 fps, every 12th frame from the last
    EXPECT_EQ(selector->get_selected_path(), selector->frame_paths.first());
    EXPECT_EQ(QFileInfo(selector->frame_paths.first()).fileName(),
              QStringLiteral("1-01_01_ch_01_ref_frame_00001960ms.jpg"));
    selector->on_frame_clicked(selector->frame_paths.at(2), selector->frame_labels.at(2));
    const QString chosen = selector->frame_paths.at(2);
    selector->ok_btn->click();
    EXPECT_EQ(json_str(shot(1), "tail_frame_ref_path"), chosen);
    EXPECT_EQ(panel->tail_preview->image_path, chosen);
    // The bytes are kept to compare after the next extraction, which must not write over the file
    // this shot now refers to.
    const QByteArray chosen_bytes = read_bytes(chosen);
    host->dialogs.close_dialog<TailFrameSelectorDialog>();

    // The next shot pulls frames from shot 2's clip (only its foreign video set).
    panel->update_data(storyboard, 2);
    panel->extract_tail_btn->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return open_dialog<TailFrameSelectorDialog>() != nullptr; }));
    selector = open_dialog<TailFrameSelectorDialog>();
    // The step follows the frame rate: half a second is 15 frames here, giving frames 29 and 14,
    // where a fixed step of 12 would have given three. Frame 29 lies at 966.67 ms, which is
    // rounded to 967 in the name.
    EXPECT_EQ(selector->frame_paths.size(), 2);
    EXPECT_EQ(QFileInfo(selector->frame_paths.first()).fileName(),
              QStringLiteral("1-02_02_ch_01_ref_frame_00000967ms.jpg"));
    selector->ok_btn->click();
    EXPECT_EQ(json_str(shot(2), "tail_frame_ref_path"), selector->frame_paths.first());
    EXPECT_EQ(read_bytes(chosen), chosen_bytes);  // shot 2's tail frame is untouched
    host->dialogs.close_dialog<TailFrameSelectorDialog>();

    // The tail frame becomes the first frame, then is cleared (the key stays).
    host->fake_prompts.answers = {true, true};
    panel->use_tail_btn->click();
    EXPECT_EQ(json_str(shot(2), "img_file_path"), json_str(shot(2), "tail_frame_ref_path"));
    EXPECT_EQ(boxes().last(), QStringLiteral("information 完成 | 已使用选中参考帧替换当前分镜的视频首帧图"));
    panel->clear_tail_btn->click();
    EXPECT_EQ(shot(2)["tail_frame_ref_path"], "");
    EXPECT_EQ(panel->tail_preview->text(), QStringLiteral("未选择"));

    // Refusals.
    clear_boxes();
    // The tail frame was cleared just above, so there is nothing to promote and the shot's first
    // frame stays as it is.
    panel->use_tail_btn->click();
    panel->tail_source_combo->setCurrentIndex(2);  // the shot itself: no video
    panel->extract_tail_btn->click();
    EXPECT_EQ(boxes(), (QStringList{QStringLiteral("warning 提示 | 请先提取并选择一帧参考图"),
                                    QStringLiteral("warning 提示 | 来源分镜没有视频文件路径")}));
}

// 取消 in the progress window: no picker opens, nothing is written into the
// shot, and the status line says it was cancelled.
TEST_F(ShotActionsTest, TailFrameExtractionCanBeCancelled)
{
    const QString clip = dir.file(QStringLiteral("视频片段/01_ch_01.avi"));
    QDir().mkpath(dir.file(QStringLiteral("视频片段")));
    // Ten seconds of video give the worker more to do than the short clips of the other test, so
    // the cancel can come while it is still at work.
    ASSERT_TRUE(write_test_clip(clip, 300, 30));
    open(Json::array({Json{{"storyboard", "1-01"}, {"ch_video_file_path", ss(clip)}}, Json{{"storyboard", "1-02"}}}),
         1);
    panel->extract_tail_btn->click();
    auto* progress = host->parent_widget.findChild<QProgressDialog*>(QStringLiteral("tail_frame_progress"));
    ASSERT_NE(progress, nullptr);
    // The window is destroyed once the cancel is through. The guarded pointer turns null at that
    // moment, which gives the test something to wait for without touching a dead object.
    QPointer<QProgressDialog> guard(progress);
    auto* cancel = progress->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), QStringLiteral("取消"));
    cancel->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return guard.isNull(); }));
    // Leaves time for a late answer from the worker to arrive. Without it, the checks below could
    // pass before a picker had its chance to open.
    QTest::qWait(50);
    EXPECT_EQ(open_dialog<TailFrameSelectorDialog>(), nullptr);
    EXPECT_EQ(json_str(shot(1), "tail_frame_ref_path"), QString());
    EXPECT_EQ(host->calls.filter(QStringLiteral("show_status")).last(), QStringLiteral("show_status 已取消提取参考图"));
    EXPECT_TRUE(host->fake_prompts.shown.empty());
}

TEST_F(ShotActionsTest, NarrationAudioIsChosenConfirmedBeforeForgettingAndPlayed)
{
    const QString audio = dir.file(QStringLiteral("旁白.mp3"));
    write_text(audio, QStringLiteral("mp3"));
    open(Json::array({Json{{"storyboard", "1-01"}}}), 0);
    host->fake_prompts.files = {audio};
    // The second argument picks the language and with it the key, here `speech_en_audio_path`. The
    // audio path is stored in normalised form, unlike a chosen video, which is kept as the dialog
    // gives it.
    panel->narration_action(QStringLiteral("select"), QStringLiteral("en"));
    EXPECT_EQ(json_str(shot(0), "speech_en_audio_path"), normalize_path(audio));
    EXPECT_EQ(host->fake_prompts.shown.back().title, QStringLiteral("选择外语旁白音频"));

    panel->narration_action(QStringLiteral("play"), QStringLiteral("en"));
    EXPECT_NE(open_dialog<MP3PlayerDialog>(), nullptr);
    host->dialogs.close_dialog<MP3PlayerDialog>();

    // The answers are used in turn: the first deletion is declined and changes nothing, the second
    // is confirmed. It blanks the key and leaves the file on disk.
    host->fake_prompts.answers = {false, true};
    panel->narration_action(QStringLiteral("delete"), QStringLiteral("en"));
    EXPECT_EQ(json_str(shot(0), "speech_en_audio_path"), normalize_path(audio));
    panel->narration_action(QStringLiteral("delete"), QStringLiteral("en"));
    EXPECT_EQ(shot(0)["speech_en_audio_path"], "");
    EXPECT_TRUE(QFileInfo::exists(audio));

    clear_boxes();
    // The choice for "en" says nothing about "ch": that language has no audio set, so playing it
    // ends in the warning.
    panel->narration_action(QStringLiteral("play"), QStringLiteral("ch"));
    EXPECT_EQ(boxes(), QStringList{QStringLiteral("warning 提示 | 音频文件不存在或无效")});
}

TEST_F(ShotActionsTest, ATranslationGoesIntoTheShotItWasAskedFor)
{
    auto translator = std::make_shared<TranslatorStub>();
    assistants = translator;
    open(Json::array({Json{{"storyboard", "1-01"}, {"speech", " 雨停了 "}, {"speech_en", "old"}},
                      Json{{"storyboard", "1-02"}}}),
         0);
    panel->translate_speech_btn->click();
    // The narration is stored with blanks around it and is trimmed before it is sent. The present
    // translation goes along as the third value.
    EXPECT_EQ(translator->asked,
              (QStringList{QStringLiteral("雨停了"), QStringLiteral("旁白"), QStringLiteral("old")}));
    ASSERT_TRUE(translator->answer);

    // On show: through the box, which stores and commits.
    const int committed = commits();
    translator->answer(QStringLiteral("The rain stopped."));
    EXPECT_EQ(shot(0)["speech_en"], "The rain stopped.");
    EXPECT_EQ(panel->speech_en_edit->toPlainText(), QStringLiteral("The rain stopped."));
    // Setting the text box does the storing, and the test does not fix how many commits that
    // takes, just that there is at least one.
    EXPECT_GT(commits(), committed);

    // Another shot on show: written into the first one all the same.
    panel->update_data(storyboard, 1);
    // The same request is answered a second time while the other shot is on show. The text must go
    // into the first shot's record without appearing in the box, which now belongs to the second.
    translator->answer(QStringLiteral("It stopped raining."));
    EXPECT_EQ(shot(0)["speech_en"], "It stopped raining.");
    EXPECT_FALSE(shot(1).contains("speech_en"));
    EXPECT_TRUE(panel->speech_en_edit->toPlainText().isEmpty());

    // Empty Chinese narration is refused.
    clear_boxes();
    panel->translate_speech_btn->click();
    EXPECT_EQ(boxes(), QStringList{QStringLiteral("information 提示 | 中文旁白为空，无法翻译")});
}

}  // namespace
}  // namespace cq::test
