// The main road from the window: a shot's first frame queued from the shot
// panel comes back into its card and the panel; a video submitted from the
// panel lands in 视频片段 and plays.
#include "app/main_window.h"
#include "data/app_paths.h"
#include "data/dialog_threads.h"
#include "data/errors.h"
#include "gateway/llm_api.h"
#include "generation/task_worker.h"
#include "generation/widgets/generation_service.h"
#include "generation/widgets/image_generation_dialog.h"
#include "generation/widgets/task_manager_dialog.h"
#include "generation/widgets/video_generation_dialog.h"
#include "ui/dialog_manager.h"
#include "views/detail_panel.h"
#include "views/media_preview.h"
#include "views/shot_actions.h"
#include "views/shot_list_model.h"

#include "fake_window_services.h"
#include "generation/worker_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace cq::test {
namespace {

// Drives a main window built on fake services and a simulated gateway, and checks what a user
// would see as well as what is stored. Every test starts with open(), which writes a storyboard to
// disk, loads it and hands back the shot panel. Clicks on that panel only queue a job; finish()
// later runs the worker and applies the result, so the test decides when a job ends and can look
// at the state in between. The outcome is read from the card model, the shot in the workspace, the
// task store and the last recorded message box.
class ShotActionsWindow : public WorkerTest {
protected:
    void SetUp() override
    {
        WorkerTest::SetUp();
        // Settings a window stored under these names earlier are dropped, so that no test starts
        // from the state another one left.
        QSettings(QStringLiteral("Quillframe"), QStringLiteral("MainWindow")).clear();
    }
    void TearDown() override
    {
        // The order matters: the window goes while the fixture it was built on is still whole,
        // then the dialog threads are waited for, and only then does the base class take down what
        // they may still be using.
        window_.reset();
        wait_for_dialog_threads();
        WorkerTest::TearDown();
    }

    // The window with `shots` open, showing the shot at `position`.
    DetailPanel& open(const Json& shots, int position)
    {
        FakeSetup setup;
        setup.settings["mintway_api_key"] = "sk-test";
        window_ = std::make_unique<MainWindow>(fakes_.make(setup));
        // The path is kept so that a test can read the file again and see what was really saved,
        // apart from what the workspace holds in memory.
        storyboard_path_ = write_json(QStringLiteral("分镜.json"), Json{{"shots", shots}});
        window_->load_file(storyboard_path_);
        window_->storyboard_page().on_storyboard_selected(position);
        auto* panel = dynamic_cast<DetailPanel*>(window_->storyboard_page().panel());
        // An EXPECT, since ASSERT leaves with a plain return and this method has to return a
        // reference.
        EXPECT_NE(panel, nullptr);
        EXPECT_EQ(panel->current_index, position);
        return *panel;
    }

    // Two shots, the second with a prompt of its own.
    static Json two_shots()
    {
        return Json::array({Json{{"storyboard", "1-01"}, {"img_prompt", "客栈门口"}},
                            Json{{"storyboard", "1-02"}, {"img_prompt", "雨夜，乙回头"}}});
    }

    // Looks the shot up by position at the time of the call: after an insert or an undo the same
    // index can name a different shot.
    const Json& shot(int i) const
    {
        return (*window_->workspace().data(cq::KIND_STORYBOARD))["shots"][static_cast<size_t>(i)];
    }
    // An invalid index yields an empty QVariant, which toInt() turns into 0, so a wrong row shows
    // up as the status numbered 0 and not as an error.
    int card_status(int row, int role) const
    {
        return window_->storyboard_page().model()->index(row).data(role).toInt();
    }
    // An empty string stands for no box recorded, which is how the tests state that nothing
    // interrupted the user.
    QString last_box() const
    {
        const QStringList lines = fakes_.prompts->lines();
        return lines.isEmpty() ? QString() : lines.last();
    }

    // Runs the task worker until the task ends and hands its result to the
    // window as the worker's completion report does.
    void finish(const QString& task_id)
    {
        GenerationTaskWorker worker;
        QString saved;
        // The lambda has no context object, so Qt calls it directly in the emitting thread and
        // `saved` is set within the pass that reports it. The reported id is ignored: the first
        // completion counts whatever its task, so a test should have just the one task pending
        // when it calls finish().
        QObject::connect(&worker, &GenerationTaskWorker::completed_signal,
                         [&](const QString&, const QString& path) { saved = path; });
        for (int i = 0; i < 8 && saved.isEmpty(); ++i)
            worker.run_pass();
        // If eight passes bring no file, the task's record is printed. This ASSERT leaves only
        // finish(); the calling test carries on with its next line.
        ASSERT_FALSE(saved.isEmpty()) << task(task_id).dump();
        make_generation_service()->apply_completed_task(*window_, task_id, saved);
    }

    // Declared before window_, so it is destroyed after it: the window is made from these
    // services.
    FakeServices fakes_;
    std::unique_ptr<MainWindow> window_;
    QString storyboard_path_;
};

TEST_F(ShotActionsWindow, FirstFrameQueuedFromThePanelComesBackIntoTheCardAndThePanel)
{
    // The second shot is used so that the first can serve as a check: its card must stay at
    // MediaMissing while the other changes.
    DetailPanel& panel = open(two_shots(), 1);
    panel.generate_image_btn->click();
    auto* dialog = window_->dialog_manager().current_dialog<GenerateFirstFrameDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->prompt_edit->toPlainText().contains(QStringLiteral("雨夜，乙回头")));
    dialog->generate_btn->click();
    // The task is written after the click has returned; reading the store without this wait could
    // find it still empty.
    ASSERT_TRUE(wait_for_task_writes());

    const Json tasks = gt::get_all_tasks();
    ASSERT_EQ(tasks.size(), 1u);
    const QString id = qs(tasks[0]["task_id"].get<std::string>());
    // Queued quietly: the status bar and the card say it, no box waits.
    EXPECT_EQ(last_box(), QString());
    EXPECT_EQ(window_->statusBar()->currentMessage(),
              QStringLiteral("首帧图片生成任务已加入离线生成队列，完成后会自动回填到当前分镜。"));
    EXPECT_EQ(card_status(1, ShotListModel::FirstFrameStatusRole), ShotListModel::MediaGenerating);
    EXPECT_EQ(card_status(0, ShotListModel::FirstFrameStatusRole), ShotListModel::MediaMissing);

    // A second request while it runs is refused.
    window_->dialog_manager().close_dialog<GenerateFirstFrameDialog>();
    // The first dialog had to be closed before this click. Otherwise the null check below could
    // not tell a refused request from the old dialog still standing open.
    panel.generate_image_btn->click();
    EXPECT_EQ(last_box(), QStringLiteral("information 提示 | 当前分镜已有生成中的首帧图片任务，请勿重复提交。"));
    EXPECT_EQ(window_->dialog_manager().current_dialog<GenerateFirstFrameDialog>(), nullptr);
    EXPECT_EQ(gt::get_all_tasks().size(), 1u);

    finish(id);
    const QString saved = json_str(shot(1), "img_file_path");
    EXPECT_EQ(QFileInfo(saved).absolutePath(), QDir(dir.file(QStringLiteral("首帧图片"))).absolutePath());
    // Loading the file proves that a decodable picture was written, not just a path filled in.
    EXPECT_FALSE(QImage(saved).isNull());
    EXPECT_EQ(card_status(1, ShotListModel::FirstFrameStatusRole), ShotListModel::MediaPresent);
    EXPECT_EQ(panel.image_preview->image_path, saved);
    EXPECT_EQ(panel.choose_image_btn->text(), QStringLiteral("更换首帧图片"));
    // Read from disk again: the result must reach the storyboard file without the test asking for
    // a save.
    EXPECT_EQ(read_json(storyboard_path_)["shots"][1]["img_file_path"], ss(saved));
}

// 新增 above a shot whose first frame is being generated: the job stays with
// its shot (now 1-03), which still refuses a second one, while the new
// blank shot that took its place and id shows nothing running and may be
// generated; an undo brings both back as they were.
TEST_F(ShotActionsWindow, AJobStaysWithItsShotWhenANewShotTakesItsPlace)
{
    DetailPanel& panel = open(two_shots(), 1);
    panel.generate_image_btn->click();
    auto* dialog = window_->dialog_manager().current_dialog<GenerateFirstFrameDialog>();
    ASSERT_NE(dialog, nullptr);
    dialog->generate_btn->click();
    ASSERT_TRUE(wait_for_task_writes());
    ASSERT_EQ(gt::get_all_tasks().size(), 1u);
    // Deferred deletions are normally carried out by an event loop, so they are sent by hand here.
    // A closed dialog is then really gone before the next lookup.
    const auto close_dialog = [&] {
        window_->dialog_manager().close_dialog<GenerateFirstFrameDialog>();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    close_dialog();

    window_->storyboard_page().on_storyboard_selected(0);
    // With shot 0 selected the blank shot goes in at index 1 and the ids are renumbered. The
    // prompts were 客栈门口, 雨夜，乙回头 and are now 客栈门口, blank, 雨夜，乙回头, so the blank one carries 1-02,
    // the id the job's shot had when it was queued.
    window_->storyboard_page().add_storyboard();
    ASSERT_EQ(json_str(shot(1), "storyboard"), QStringLiteral("1-02"));
    ASSERT_EQ(json_str(shot(2), "img_prompt"), QStringLiteral("雨夜，乙回头"));
    // A job matched by id or by position would light up this card; it has to follow its shot to
    // index 2 instead.
    EXPECT_EQ(card_status(1, ShotListModel::FirstFrameStatusRole), ShotListModel::MediaMissing);
    EXPECT_EQ(card_status(2, ShotListModel::FirstFrameStatusRole), ShotListModel::MediaGenerating);

    // Tells whether the panel's button opened the dialog. The recorded boxes are cleared first, so
    // last_box() afterwards speaks of this click alone. The dialog's own button is not pressed, so
    // no task is added and the count stays at 1 to the end.
    const auto generate = [&](int position) {
        window_->storyboard_page().on_storyboard_selected(position);
        fakes_.prompts->shown.clear();
        panel.generate_image_btn->click();
        const bool opened = window_->dialog_manager().current_dialog<GenerateFirstFrameDialog>() != nullptr;
        close_dialog();
        return opened;
    };
    EXPECT_FALSE(generate(2));
    EXPECT_EQ(last_box(), QStringLiteral("information 提示 | 当前分镜已有生成中的首帧图片任务，请勿重复提交。"));
    EXPECT_TRUE(generate(1));
    EXPECT_EQ(last_box(), QString());

    // Opening the dialog settled the blank shot's final prompt: one step,
    // then the insert.
    window_->undo();
    window_->undo();
    ASSERT_EQ(window_->workspace().record_count(cq::KIND_STORYBOARD), 2);
    // Index 1 is the job's shot again, so the card that read MediaMissing after the insert now
    // reads MediaGenerating.
    EXPECT_EQ(card_status(1, ShotListModel::FirstFrameStatusRole), ShotListModel::MediaGenerating);
    EXPECT_FALSE(generate(1));
    EXPECT_EQ(gt::get_all_tasks().size(), 1u);
}

// Three first frames queued in a row: no box waits for a click, every card
// shows its job, and the task manager names the three shots.
TEST_F(ShotActionsWindow, ThreeFirstFramesInARowOpenNoBoxAndTheManagerNamesTheirShots)
{
    DetailPanel& panel = open(Json::array({Json{{"storyboard", "1-01"}, {"img_prompt", "客栈门口"}},
                                           Json{{"storyboard", "1-02"}, {"img_prompt", "雨夜"}},
                                           Json{{"storyboard", "1-03"}, {"img_prompt", "天亮"}}}),
                              0);
    for (int position = 0; position < 3; ++position) {
        window_->storyboard_page().on_storyboard_selected(position);
        panel.generate_image_btn->click();
        auto* dialog = window_->dialog_manager().current_dialog<GenerateFirstFrameDialog>();
        ASSERT_NE(dialog, nullptr) << position;
        dialog->generate_btn->click();
        ASSERT_TRUE(wait_for_task_writes());
        // Clears away whatever this round left for deferred deletion, before the next round asks
        // for the current dialog.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        EXPECT_EQ(card_status(position, ShotListModel::FirstFrameStatusRole), ShotListModel::MediaGenerating);
    }
    EXPECT_EQ(last_box(), QString());
    ASSERT_EQ(gt::get_all_tasks().size(), 3u);

    GenerationTaskManagerDialog manager(*window_, nullptr);
    QStringList shots;
    for (int row = 0; row < manager.model()->rowCount(); ++row)
        shots << manager.model()->index(row, 2).data().toString();
    // Sorted because the order of the manager's rows is not what is tested, only that each shot is
    // named once.
    std::sort(shots.begin(), shots.end());
    EXPECT_EQ(shots, (QStringList{"1-01", "1-02", "1-03"}));
}

// An LLM call one of the window's tools is waiting for (minutes, at worst)
// does not hold the window's closing up: it is ended and its answer dropped.
TEST_F(ShotActionsWindow, ClosingDuringAnLlmCallDoesNotWaitForItsAnswer)
{
    open(Json::array({Json{{"storyboard", "1-01"}}}), 0);
    // The answer is held back for 20 seconds, ten times the 2 seconds allowed for closing below,
    // so a close that waited for it would clearly fail.
    sim.enqueue("POST", "/v1/chat/completions",
                sim::Reply::json(Json{{"choices", Json::array({{{"message", {{"content", "迟到"}}}}})}})
                    .delayed(std::chrono::seconds(20)),
                3);
    // What the call ended with; read once the window's closing has waited
    // for the thread.
    auto outcome = std::make_shared<QString>();
    class ChatThread : public QThread {
    public:
        ChatThread(QString base, std::shared_ptr<QString> outcome)
            : base_(std::move(base)), outcome_(std::move(outcome))
        {}

    protected:
        void run() override
        {
            llm_api::ChatOptions o;
            o.base_url = base_;
            // An exception that escaped run() would end the whole program. Its text goes into the
            // same string as an answer would, so the test can tell from one value how the call
            // ended.
            try {
                *outcome_ = llm_api::chat_completion(QStringLiteral("mintway"), QString::fromLatin1(KEY),
                                                     QStringLiteral("qwen/qwen3.8-max"), QStringLiteral("系统"),
                                                     QStringLiteral("用户"), o);
            } catch (const std::exception& e) {
                *outcome_ = error_text(e);
            }
        }

    private:
        QString base_;
        // Shared with the test, so the string stays alive whichever of the two lets go of it
        // first.
        std::shared_ptr<QString> outcome_;
    };
    start_dialog_thread(new ChatThread(base(), outcome));
    // Closes only once the request has reached the simulated server, so that a call in flight is
    // interrupted and not one that has yet to begin.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sim.requests_to("POST", "/v1/chat/completions").size() == 1; }, 10000));

    QElapsedTimer closing;
    closing.start();
    window_->close();
    EXPECT_LT(closing.elapsed(), 2000);
    // With no dialog thread running any more, nothing can still be writing to `outcome`, so it may
    // be read without a lock.
    EXPECT_EQ(running_dialog_threads(), 0);
    EXPECT_EQ(*outcome, QStringLiteral("请求已取消（程序正在关闭）"));
    EXPECT_EQ(sim.requests_to("POST", "/v1/chat/completions").size(), 1u);  // never sent again

    // Calls may go out again afterwards.
    sim.reset();
    sim.enqueue_chat_reply("又可以了");
    // The cancelling must end with the closing: if it stayed in force, this call would fail as
    // well.
    llm_api::ChatOptions o;
    o.base_url = base();
    EXPECT_EQ(
        llm_api::chat_completion(QStringLiteral("mintway"), QString::fromLatin1(KEY),
                                 QStringLiteral("qwen/qwen3.8-max"), QStringLiteral("系统"), QStringLiteral("用户"), o),
        QStringLiteral("又可以了"));
}

TEST_F(ShotActionsWindow, VideoSubmittedFromThePanelLandsInTheClipFolderAndPlays)
{
    const QString frame = dir.file(QStringLiteral("首帧.png"));
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    ASSERT_TRUE(image.save(frame));
    DetailPanel& panel = open(Json::array({Json{{"storyboard", "1-01"}, {"img_file_path", ss(frame)}}}), 0);
    auto* actions = panel.findChild<ShotActions*>();
    ASSERT_NE(actions, nullptr);
    // Set up before the click so that no report is missed.
    QSignalSpy handled(actions, &ShotActions::video_submission_handled);

    panel.generate_video_btn->click();
    auto* dialog = window_->dialog_manager().current_dialog<GenerateVideoDialog>();
    ASSERT_NE(dialog, nullptr);
    dialog->generate_btn->click();
    // wait() answers only to a signal that arrives after it is called, so this relies on the
    // submission reporting later from the event loop, not inside click().
    ASSERT_TRUE(handled.wait(20000));
    EXPECT_TRUE(handled.front().at(0).toBool()) << handled.front().at(1).toString().toStdString();
    EXPECT_EQ(last_box(), QString());
    EXPECT_EQ(window_->statusBar()->currentMessage(),
              QStringLiteral("视频生成任务已提交，可在生成任务管理中查看进度。"));
    EXPECT_EQ(video_submissions(), 1u);
    // The shot was opened without a video prompt, so the text found here was filled in on the way
    // to the submission.
    EXPECT_FALSE(json_str(shot(0), "video_prompt_text_ch").isEmpty());

    const Json tasks = gt::get_all_tasks();
    ASSERT_EQ(tasks.size(), 1u);
    const QString planned = json_str(tasks[0]["params"], "save_path");
    // The fixed parts of the name are pinned and the fourteen digits left open; the anchors rule
    // out anything before or after.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^01_ch_01_\\d{8}_\\d{6}\\.mp4$"))
                    .match(QFileInfo(planned).fileName())
                    .hasMatch())
        << planned.toStdString();
    EXPECT_EQ(card_status(0, ShotListModel::VideoStatusRole), ShotListModel::MediaGenerating);

    // A second request while it runs is refused.
    window_->dialog_manager().close_dialog<GenerateVideoDialog>();
    panel.generate_video_btn->click();
    EXPECT_EQ(last_box(), QStringLiteral("information 提示 | 当前分镜已有生成中的视频任务，请勿重复提交。"));

    finish(qs(tasks[0]["task_id"].get<std::string>()));
    const QString clip = json_str(shot(0), "ch_video_file_path");
    // The clip must land under the name planned at submission, not one made up on completion.
    EXPECT_EQ(clip, planned);
    EXPECT_EQ(QFileInfo(clip).absolutePath(), QDir(dir.file(QStringLiteral("视频片段"))).absolutePath());
    // QFileInfo gives size 0 for a file that does not exist, so this covers a missing clip as well
    // as an empty one.
    EXPECT_TRUE(QFileInfo(clip).size() > 0);
    EXPECT_EQ(card_status(0, ShotListModel::VideoStatusRole), ShotListModel::MediaPresent);

    panel.play_video_btn->click();
    auto* player = window_->dialog_manager().current_dialog<VideoPlayerDialog>();
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->video_path, clip);
}

}  // namespace
}  // namespace cq::test
