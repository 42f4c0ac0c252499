/*
 * Checks what becomes of a generation task when its result arrives: which shot takes the picture,
 * what reaches the file and what the user is told. The tests open a storyboard in a MainWindow
 * with fake neighbours, add task records, and hand results to the service directly or let a worker
 * produce them. They then compare the document in memory, the file on disk, the task record and
 * the recorded prompts. Speech audio, the settings dialog and a worker stopped in mid-submission
 * are covered too. Tasks must be added after the fixture's SetUp, which prepares the base worker
 * fixture first.
 */
#include "app/main_window.h"
#include "app/window_services.h"
#include "data/app_paths.h"
#include "data/dialog_threads.h"
#include "data/logging.h"
#include "generation/task_worker.h"
#include "generation/task_write_back.h"
#include "generation/widgets/generation_settings_dialog.h"
#include "support/log_capture.h"
#include "ui/dialog_manager.h"
#include "ui/knowledge_config_dialog.h"
#include "views/detail_panel.h"
#include "views/media_preview.h"
#include "views/shot_list_model.h"
#include "workspace/storyboard_ops.h"

#include "fake_window_services.h"
#include "generation/worker_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace cq::test {
namespace {

// Adds a window with recorded neighbours to the worker fixture, whose helpers provide the
// temporary folder, the task records and the simulated gateway.
class GenerationServiceTest : public WorkerTest {
protected:
    // The base goes first so that its set-up is complete. Clearing the stored window settings
    // keeps anything saved under that name by an earlier test from reaching this one's window.
    void SetUp() override
    {
        WorkerTest::SetUp();
        QSettings(QStringLiteral("Quillframe"), QStringLiteral("MainWindow")).clear();
    }

    // Each call builds a fresh set of fakes, so fakes_.generation and fakes_.prompts refer to the
    // window made last. Its generation service is the fake; tests that need the real one create it
    // themselves.
    std::unique_ptr<MainWindow> make_window()
    {
        FakeSetup setup;
        setup.settings["mintway_api_key"] = "sk-test";
        return std::make_unique<MainWindow>(fakes_.make(setup));
    }

    // A finished first frame of the shot at `index`, as the worker leaves it.
    static QString finished_task(const QString& json_path, int index, const Json& identity)
    {
        Json params = {{"shot_index", index}, {"target", "storyboard_image"}, {"json_path", ss(json_path)}};
        // A null identity leaves the key out altogether, so the result can be placed only by
        // shot_index.
        if (!identity.is_null())
            params[gt::TARGET_IDENTITY_KEY] = identity;
        // The status is written straight into the record: no worker has to run, and no picture
        // needs to exist at the path a test later reports.
        return add("image", params, {{"status", "completed"}});
    }

    // Outlives the windows the test bodies hold in local variables. Its raw pointers must not be
    // used once the window they belong to is gone.
    FakeServices fakes_;
};

// Number and text differ in all three shots, so the identity of one fits no other. Every call
// builds a new array, which lets tests compare against the untouched original.
Json shots3()
{
    return Json::array({Json{{"storyboard", "1-01"}, {"org_story_part", "甲推门。"}},
                        Json{{"storyboard", "1-02"}, {"org_story_part", "乙回头。"}},
                        Json{{"storyboard", "1-03"}, {"org_story_part", "丙离开。"}}});
}

// Three tasks stand for the three ways to place a result: an identity whose shot has moved, an
// identity no shot carries, and no identity at all.
TEST_F(GenerationServiceTest, FinishedResultIsMirroredIntoTheShotThatCarriesItsIdentity)
{
    const QString path = write_json(QStringLiteral("分镜.json"), Json{{"shots", shots3()}});
    auto w = make_window();
    w->load_file(path);
    // Index and identity agree now but part after the insertion, which moves this shot from 1 to
    // 2. Only a match by identity then finds it.
    const QString id = finished_task(path, 1, gt::shot_identity(shots3()[1]));
    // Carries the first shot's number but a different text. A match on the number alone, or a fall
    // back to index 0, would put the picture into the wrong shot.
    const QString gone = finished_task(path, 0, Json{{"storyboard", "1-01"}, {"org_story_part", "已删掉的一段"}});
    const QString positional = finished_task(path, 1, Json());

    // A shot is inserted before the target while the job runs.
    insert_shot((*w->workspace().data(cq::KIND_STORYBOARD))["shots"], 0,
                Json{{"storyboard", ""}, {"org_story_part", "新的一段。"}});
    // Makes the insertion an undo step before the steps are counted, so the count below serves as
    // the baseline for the results.
    w->workspace().commit(cq::KIND_STORYBOARD);
    const int snapshots = w->workspace().history(cq::KIND_STORYBOARD).size();

    // Called directly here; the window's own generation service remains the fake and takes no
    // part.
    const auto service = make_generation_service();
    service->apply_completed_task(*w, id, QStringLiteral("/p/首帧图片/乙.jpg"));
    // A reference into the open document, not a copy, so the checks further down see what the
    // later calls write.
    const Json& shots = (*w->workspace().data(cq::KIND_STORYBOARD))["shots"];
    EXPECT_EQ(shots[2]["img_file_path"], "/p/首帧图片/乙.jpg");
    EXPECT_FALSE(shots[1].contains("img_file_path"));
    EXPECT_EQ(w->workspace().history(cq::KIND_STORYBOARD).size(),
              snapshots);  // not an undo step: no undo takes it away
    EXPECT_EQ(read_json(path)["shots"][2]["img_file_path"], "/p/首帧图片/乙.jpg");

    // The identity matches nothing, so the result is dropped: no new undo step, and its path turns
    // up in no shot. The value call supplies an empty string for shots without the field.
    service->apply_completed_task(*w, gone, QStringLiteral("/p/首帧图片/x.jpg"));
    EXPECT_EQ(w->workspace().history(cq::KIND_STORYBOARD).size(), snapshots);
    for (const Json& s : shots)
        EXPECT_NE(s.value("img_file_path", ""), "/p/首帧图片/x.jpg");

    // With no identity recorded, position 1 decides, although another shot stands there now than
    // when the task was added.
    service->apply_completed_task(*w, positional, QStringLiteral("/p/首帧图片/旧.jpg"));
    EXPECT_EQ(shots[1]["img_file_path"], "/p/首帧图片/旧.jpg");
}

// Each of the three results fails on a different condition: the file, the kind of target, or the
// task record itself.
TEST_F(GenerationServiceTest, ResultsOfOtherFilesOrQuartersChangeNothingInMemory)
{
    const QString path = write_json(QStringLiteral("分镜.json"), Json{{"shots", shots3()}});
    const QString other = write_json(QStringLiteral("别的分镜.json"), Json{{"shots", shots3()}});
    auto w = make_window();
    w->load_file(path);
    const int snapshots = w->workspace().history(cq::KIND_STORYBOARD).size();
    const auto service = make_generation_service();
    // Index 1 exists in the open storyboard as well, and both files hold the same shots, so
    // json_path alone keeps this result out.
    service->apply_completed_task(*w, finished_task(other, 1, Json()), QStringLiteral("/p/a.jpg"));
    // The right file this time, but a target that is not a shot's first frame.
    service->apply_completed_task(*w, add("image", {{"target", "scene_multi_view_child"}, {"json_path", ss(path)}}),
                                  QStringLiteral("/p/b.jpg"));
    // No task has this id. The call has to return normally and leave the document as it is.
    service->apply_completed_task(*w, QStringLiteral("没有这个任务"), QStringLiteral("/p/c.jpg"));
    EXPECT_EQ(w->workspace().history(cq::KIND_STORYBOARD).size(), snapshots);
    // Compares the whole document rather than the picture fields, so a stray key added anywhere
    // would show too.
    EXPECT_EQ(*w->workspace().data(cq::KIND_STORYBOARD), (Json{{"shots", shots3()}}));
}

// The failure box names the record and what was to be made of it, never the
// task's id: by the name the task recorded, else by its position.
TEST_F(GenerationServiceTest, CompletionAndFailureBoxTexts)
{
    const Json inn = {{"scene_name", "客栈"}};
    // Positions are stored from 0 and shown from 1: scene_index 2 with camera_index 1 reads as the
    // third scene's second camera. A name in target_identity wins over a recorded shot_id, so 1-06
    // is shown and not 1-05; without either, the position is used.
    const struct {
        const char* type;
        Json params;
        const char* notice;
        const char* failure;
    } cases[] = {
        {"image", {{"shot_index", 0}}, "分镜首帧图已生成并保存到:\n/p/a", "第 1 条分镜的首帧图生成任务最终失败："},
        {"video",
         {{"shot_index", 4}, {"shot_id", "1-05"}},
         "分镜视频已生成并保存到:\n/p/a",
         "分镜 1-05 的视频生成任务最终失败："},
        // A shot moved since: named as it stands now.
        {"video",
         {{"shot_index", 5}, {"shot_id", "1-05"}, {"target_identity", {{"storyboard", "1-06"}}}},
         "分镜视频已生成并保存到:\n/p/a",
         "分镜 1-06 的视频生成任务最终失败："},
        {"image",
         {{"shot_index", 0}, {"storyboard_field", "scene_image_path"}, {"target_identity", {{"storyboard", "2-05"}}}},
         "分镜首帧图已生成并保存到:\n/p/a",
         "分镜 2-05 的首帧图生成任务最终失败："},
        {"image",
         {{"scene_index", 0}, {"target", "scene_whole_view"}, {"scene_name", "客栈"}},
         "场景全景图已生成并保存到:\n/p/a",
         "场景「客栈」的全景图生成任务最终失败："},
        {"image",
         {{"scene_index", 2}, {"camera_index", 1}, {"target", "camera_image"}},
         "机位图已生成并保存到:\n/p/a",
         "第 3 个场景第 2 个机位的机位图生成任务最终失败："},
        {"image",
         {{"scene_index", 0},
          {"camera_index", 1},
          {"target", "camera_image"},
          {"target_identity", {{"scene_name", "客栈"}, {"shot_id", "S1"}}}},
         "机位图已生成并保存到:\n/p/a",
         "场景「客栈」机位「S1」的机位图生成任务最终失败："},
        {"image",
         {{"scene_index", 0}, {"target", "scene_multi_view"}, {"view_type", "top_down"}, {"target_identity", inn}},
         "正上方垂直俯视图已生成并保存到:\n/p/a",
         "场景「客栈」的正上方垂直俯视图生成任务最终失败："},
        {"image",
         {{"resource_index", 0},
          {"target", "character"},
          {"resource_field", "costume_image_file_path"},
          {"target_identity", {{"name", "林晚秋"}}}},
         "定妆图已生成并保存到:\n/p/a",
         "人物「林晚秋」的定妆图生成任务最终失败："},
        {"image",
         {{"resource_index", 0}, {"target", "character"}, {"resource_field", "multi_view_img_file_path"}},
         "多视角参考图已生成并保存到:\n/p/a",
         "第 1 个人物的多视角参考图生成任务最终失败："},
        {"image",
         {{"resource_index", 1},
          {"target", "prop"},
          {"resource_field", "three_view_img_file_path"},
          {"target_identity", {{"prop_name", "怀表"}}}},
         "三视图已生成并保存到:\n/p/a",
         "物品「怀表」的三视图生成任务最终失败："},
        {"image",
         {{"resource_index", 1}, {"target", "prop"}, {"resource_field", "img_file_path"}},
         "参考图已生成并保存到:\n/p/a",
         "第 2 个物品的参考图生成任务最终失败："},
    };
    // Starts with the eight characters searched for below, so even a shortened id in the failure
    // text would be noticed.
    const QString id = QStringLiteral("0123456789abcdef");
    for (const auto& c : cases) {
        // Built by hand and not added to the task store, as both text functions work from the
        // record they are given.
        const Json task = {{"task_id", ss(id)}, {"type", c.type}, {"params", c.params}};
        EXPECT_EQ(completion_notice_text(task, QStringLiteral("/p/a")), QString::fromUtf8(c.notice)) << c.params.dump();
        const QString head = failure_notice_head(&task);
        EXPECT_EQ(head, QString::fromUtf8(c.failure)) << c.params.dump();
        EXPECT_FALSE(head.contains(QStringLiteral("01234567")));
    }
    // A null record is valid input and gives the general head with no name or position.
    EXPECT_EQ(failure_notice_head(nullptr), QStringLiteral("生成任务最终失败："));
}

// The notice text depends on the task's record, not on whether a shot took the result. An existing
// shot can therefore stay silent while a vanished one is still announced.
TEST_F(GenerationServiceTest, TheBoxFollowsTheTaskAlsoWhenItsShotIsGone)
{
    const QString path = write_json(QStringLiteral("分镜.json"), Json{{"shots", shots3()}});
    auto w = make_window();
    w->load_file(path);
    const auto service = make_generation_service();
    // Has no notify_on_complete, so the answer is empty even though shot 1 exists and takes the
    // picture.
    const QString quiet = finished_task(path, 1, Json());
    // Index 7 lies beyond the three shots. The user asked for a notice and still learns where the
    // picture was saved.
    const QString gone = add("image", {{"shot_index", 7}, {"json_path", ss(path)}, {"notify_on_complete", true}});
    EXPECT_EQ(service->apply_completed_task(*w, quiet, QStringLiteral("/p/1.jpg")), QString());
    EXPECT_EQ(service->apply_completed_task(*w, gone, QStringLiteral("/p/7.jpg")),
              QStringLiteral("分镜首帧图已生成并保存到:\n/p/7.jpg"));
    // Asks for a notice as well, but this kind of target never gets one here: the answer stays
    // empty.
    const QString child = add("image", {{"target", "scene_multi_view_child"},
                                        {"json_path", ss(path)},
                                        {"scene_index", 0},
                                        {"notify_on_complete", true}});
    EXPECT_EQ(service->apply_completed_task(*w, child, QStringLiteral("/p/q.jpg")), QString());
}

// Follows one task the whole way from the queue through the worker thread to document, file, card,
// panel and notice, then checks that undo takes back edits without taking back the picture.
TEST_F(GenerationServiceTest, AFirstFrameFromTheWorkerReachesCardPanelAndFileAndSurvivesUndo)
{
    brief_clock();
    const QString path = write_json(QStringLiteral("分镜.json"), Json{{"shots", shots3()}});
    FakeSetup setup;
    setup.settings["mintway_api_key"] = "sk-test";
    MainWindowServices services = fakes_.make(setup);
    // The assignment destroys the fake service made just before, so fakes_.generation points to
    // nothing valid in this test and must not be used.
    services.generation = make_generation_service();  // the real worker thread
    auto w = std::make_unique<MainWindow>(std::move(services));
    w->load_file(path);
    w->storyboard_page().list()->setCurrentRow(1);
    // Stands for the user's click. The panel has to show this shot before the result arrives,
    // since its preview is checked later.
    emit w->storyboard_page().list()->itemClicked(1);
    ASSERT_EQ(w->storyboard_page().panel()->current_index, 1);
    (*w->workspace().data(cq::KIND_STORYBOARD))["shots"][1]["img_prompt"] =
        "雨夜，乙回头";  // an earlier edit of the same shot
    // Gives the prompt edit an undo step of its own, older than the result; the second undo below
    // takes it back.
    w->workspace().commit(cq::KIND_STORYBOARD);

    const QString save_path = QDir(dir.path()).filePath(QStringLiteral("首帧图片/1-02.jpg"));
    // No status is passed, unlike in finished_task, so this is open work for the worker. The
    // identity comes from the shot as it was before the prompt edit, which must not spoil the
    // match.
    add("image", {{"prompt", "雨夜，乙回头"},
                  {"model", "nano-banana-2"},
                  {"save_path", ss(save_path)},
                  {"json_path", ss(path)},
                  {"shot_index", 1},
                  {"target", "storyboard_image"},
                  {"notify_on_complete", true},
                  {gt::TARGET_IDENTITY_KEY, gt::shot_identity(shots3()[1])}});
    w->generation_worker()->wake_up();
    // Looks the shot up afresh on each call and gives an empty string while the field is missing,
    // so it serves both as waiting condition and as result.
    const auto shown = [&w] {
        return json_str((*w->workspace().data(cq::KIND_STORYBOARD))["shots"][1], "img_file_path");
    };
    // Waiting has to keep the event loop running, because the report from the worker thread is
    // handled in the window's thread. A plain sleep would block the very delivery it waits for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown().isEmpty(); }, 20000));
    // Ends the worker before the checks, so that nothing else changes the document or the file
    // under them.
    w->generation_worker()->stop();

    EXPECT_EQ(shown(), save_path);
    EXPECT_EQ(json_str(read_json(path)["shots"][1], "img_file_path"), save_path);
    const QModelIndex card = w->storyboard_page().list()->shot_model().index(1, 0);
    EXPECT_NE(card.data(ShotListModel::FirstFrameStatusRole).toInt(), ShotListModel::MediaMissing);
    // The page hands out its panel by a more general type; the preview is reached only through
    // DetailPanel, hence the null check.
    auto* panel = dynamic_cast<DetailPanel*>(w->storyboard_page().panel());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->image_preview->image_path, save_path);
    QMessageBox* box = w->result_notices().box();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("分镜首帧图已生成并保存到:\n") + save_path);

    (*w->workspace().data(cq::KIND_STORYBOARD))["shots"][2]["img_prompt"] = "丙离开，雨停";
    // Adds an undo step younger than the result. The two undos then pass from after the result to
    // before it, which would lose the picture if the step's old state were restored as a whole.
    w->workspace().commit(cq::KIND_STORYBOARD);
    w->undo();  // the step right after the result
    w->undo();  // the earlier edit
    // The prompt is gone, so both undos took effect. The checks after it show that the path
    // nevertheless stayed in memory, on disk and on the card.
    EXPECT_EQ(json_str((*w->workspace().data(cq::KIND_STORYBOARD))["shots"][1], "img_prompt"), QString());
    EXPECT_EQ(shown(), save_path);
    EXPECT_EQ(json_str(read_json(path)["shots"][1], "img_file_path"), save_path);
    EXPECT_NE(w->storyboard_page().list()->shot_model().index(1, 0).data(ShotListModel::FirstFrameStatusRole).toInt(),
              ShotListModel::MediaMissing);
}

// The task worker writes finished results into the storyboard on its own
// thread, each followed by its completion report, while the window goes on
// saving (a keystroke written on the writer thread, a whole commit). However
// the writes interleave, the window takes the worker's writes for the
// program's own: it asks nothing, never writes over a result already on disk,
// and ends with every result in the open document and the file; the one
// notice names each of them.
TEST_F(GenerationServiceTest, ABurstOfResultsAmidTheWindowsOwnSavesIsNeverTakenForAnotherProgram)
{
    constexpr int ROUNDS = 30;
    // Shots 0 to 2 receive results, while the extra one at index BURST, 3, is edited by the
    // window. The two sides never change the same shot, so neither may lose anything.
    constexpr int BURST = 3;
    Json shots = Json::array();
    for (int i = 1; i <= BURST + 1; ++i)
        shots.push_back(
            Json{{"storyboard", "1-0" + std::to_string(i)}, {"org_story_part", "第" + std::to_string(i) + "段。"}});
    const QString path = write_json(QStringLiteral("分镜.json"), Json{{"shots", shots}});
    auto w = make_window();
    const auto service = make_generation_service();
    // Sends completions on to the real service while the worker stays a fake, which leaves the
    // test in charge of the thread and its timing.
    fakes_.generation->apply = [&service](ViewHost& host, const QString& id, const QString& saved) {
        return service->apply_completed_task(host, id, saved);
    };
    // The callbacks the window itself installed; calling completed takes the same way into the
    // window as a real worker's report.
    const std::shared_ptr<TaskWorkerControl::Handlers> handlers = fakes_.generation->worker_handlers;
    w->load_file(path);
    // The explicit return type makes this hand out a reference; without it the lambda would return
    // a copy of the array.
    const auto open_shots = [&w]() -> const Json& { return (*w->workspace().data(cq::KIND_STORYBOARD))["shots"]; };

    for (int round = 0; round < ROUNDS; ++round) {
        std::vector<Json> tasks;
        QStringList saved;
        for (int i = 0; i < BURST; ++i) {
            // The round is part of the name, so a path left over from the previous round cannot
            // pass for this round's result.
            saved << QStringLiteral("/p/首帧图片/%1-%2.jpg").arg(round).arg(i);
            tasks.push_back(task(add("image",
                                     {{"shot_index", i},
                                      {"target", "storyboard_image"},
                                      {"json_path", ss(path)},
                                      {"notify_on_complete", true},
                                      {gt::TARGET_IDENTITY_KEY, gt::shot_identity(shots[static_cast<size_t>(i)])}},
                                     {{"status", "completed"}})));
        }
        std::mutex mutex;
        int written = 0;  // results the worker has written, under `mutex`
        // Counts the reports handled in the window's thread, not those merely queued; the saving
        // loop below ends by it.
        std::atomic<int> delivered{0};
        // In microseconds, from 0 to 499: round 1 waits 97, round 6 waits 582 % 500 = 82. As 97
        // and 500 share no factor, all 30 rounds get different values.
        const int pause_us = (round * 97) % 500;  // a different interleaving each round
        std::thread worker([&] {
            for (int i = 0; i < BURST; ++i) {
                EXPECT_TRUE(task_write_back::write_task_result(tasks[static_cast<size_t>(i)], saved[i]).ok);
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    // Raised only once the result is in the file. The other thread may thus demand
                    // the first `written` results on disk, and the count never runs ahead of the
                    // writes.
                    written = i + 1;
                }
                // Queued, so the lambda runs in the window's thread during processEvents and not
                // here. It copies the id and path; delivered can be held by reference because the
                // loop below does not end before all three lambdas have run.
                QMetaObject::invokeMethod(
                    w.get(),
                    [handlers, &delivered, id = json_str(tasks[static_cast<size_t>(i)], "task_id"), s = saved[i]] {
                        handlers->completed(id, s);
                        ++delivered;
                    },
                    Qt::QueuedConnection);
                std::this_thread::sleep_for(std::chrono::microseconds(pause_us));
            }
        });
        // Goes on saving until all reports of the round are handled, however many steps that
        // takes. The step number makes each edited text new.
        for (int step = 0; delivered < BURST; ++step) {
            Json& edited = (*w->workspace().data(cq::KIND_STORYBOARD))["shots"][BURST];
            edited["img_prompt"] = "第" + std::to_string(round) + "轮第" + std::to_string(step) + "次";
            // Even steps name one row and one field, as typing does; odd steps commit the whole
            // document. Both ways of saving thereby meet the worker's writes.
            if (step % 2 == 0)
                w->workspace().commit(cq::KIND_STORYBOARD, BURST, BURST, QStringLiteral("img_prompt"));
            else
                w->workspace().commit(cq::KIND_STORYBOARD);
            // Taken before the file is read, so it is a lower bound: results written after this
            // moment may or may not be in the file and are not demanded.
            int landed = 0;
            {
                std::lock_guard<std::mutex> lock(mutex);
                landed = written;
            }
            // Waits for the window's own write to end, so the read below judges a save that is
            // complete.
            w->workspace().finish_pending_write();
            const Json on_disk = read_json(path)["shots"];
            for (int i = 0; i < landed; ++i)
                EXPECT_EQ(json_str(on_disk[static_cast<size_t>(i)], "img_file_path"), saved[i])
                    << "round " << round << ", step " << step << ": a window save went over a result";
            // Lets the queued reports in. Without it delivered would stay at 0 and the loop would
            // never end.
            QCoreApplication::processEvents();
        }
        // Only the last pause can still be running here. Joining also has to come before tasks,
        // saved and the mutex go out of scope.
        worker.join();
        // The loop's last commit may still be on its way to the disk.
        w->workspace().finish_pending_write();

        // Not one question may have been asked: taking a worker's write for another program's
        // would leave a line here.
        EXPECT_EQ(fakes_.prompts->lines(), QStringList()) << "round " << round;
        const Json on_disk = read_json(path)["shots"];
        for (int i = 0; i < BURST; ++i) {
            EXPECT_EQ(json_str(open_shots()[static_cast<size_t>(i)], "img_file_path"), saved[i]) << round;
            EXPECT_EQ(json_str(on_disk[static_cast<size_t>(i)], "img_file_path"), saved[i]) << round;
        }
        // The other direction: the worker's writes must not have put back an older prompt over the
        // window's last edit.
        EXPECT_EQ(on_disk[BURST]["img_prompt"], open_shots()[BURST]["img_prompt"]) << round;
        QMessageBox* notice = w->result_notices().box();
        ASSERT_NE(notice, nullptr) << round;
        for (const QString& s : saved)
            EXPECT_TRUE(notice->text().contains(s)) << round << " " << notice->text().toStdString();
        notice->close();
        // Carries out deletions put off with deleteLater, which processEvents alone does not do
        // outside a running event loop. A box deleted on closing is then gone before the next
        // round looks for its own.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        fakes_.prompts->shown.clear();
    }
}

// What decides is the chain of writes: another program's change between two
// of the worker's writes is still asked about, and the worker's results
// and the other program's change stay on disk when the user cancels.
TEST_F(GenerationServiceTest, AnotherProgramsChangeBetweenTheWorkersWritesIsStillAskedAbout)
{
    const QString path = write_json(QStringLiteral("分镜.json"), Json{{"shots", shots3()}});
    auto w = make_window();
    w->load_file(path);
    // Writes a result the way the worker does, straight to the file and with no report to the
    // window. On failure the ASSERT leaves only this lambda, not the test.
    const auto worker_writes = [&](int index, const char* saved) {
        QTest::qWait(20);  // a modification time of its own
        ASSERT_TRUE(task_write_back::write_task_result(
                        task(finished_task(path, index, gt::shot_identity(shots3()[static_cast<size_t>(index)]))),
                        QString::fromUtf8(saved))
                        .ok);
    };
    worker_writes(0, "/p/甲.jpg");
    QTest::qWait(20);
    // Starts from the file with the worker's first result in it, so the outside change adds a
    // prompt and loses nothing.
    Json changed = read_json(path);
    changed["shots"][2]["img_prompt"] = "外部";
    write_json(QStringLiteral("分镜.json"), changed);
    // The latest write is again the worker's. Looking at the last writer alone would hide the
    // outside change that came before it.
    worker_writes(1, "/p/乙.jpg");

    // The scripted answer to the one question expected; 2 is the cancel spoken of above.
    fakes_.prompts->choices = {2};
    (*w->workspace().data(cq::KIND_STORYBOARD))["shots"][2]["img_prompt"] = "窗口";
    // Cancelling makes the commit report failure, and the prompt set in the window must not reach
    // the file.
    EXPECT_FALSE(w->workspace().commit(cq::KIND_STORYBOARD));
    const QStringList lines = fakes_.prompts->lines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("choose 文件已被修改 | "))) << lines[0].toStdString();
    const Json on_disk = read_json(path)["shots"];
    EXPECT_EQ(on_disk[2]["img_prompt"], "外部");
    EXPECT_EQ(on_disk[0]["img_file_path"], "/p/甲.jpg");
    EXPECT_EQ(on_disk[1]["img_file_path"], "/p/乙.jpg");
}

// A cut is a move until the clipboard takes something else: the paste into
// the file the shot came from takes its job back, also after an undone paste
// and after the file was opened anew; a result that comes while the shot is
// on the clipboard waits for the paste. A cut nobody pastes ends as a removed
// shot's job, its picture kept.
TEST_F(GenerationServiceTest, ACutShotsJobWaitsForItsPaste)
{
    // Each case gives what happens between a cut and the end of its job. An empty between is
    // skipped; pasted tells whether the job should complete in the pasted shot or fail.
    const struct {
        const char* what;
        bool finish_while_cut;
        std::function<void(MainWindow&, const QString& path)> between;  // after the cut, before the paste
        std::function<void(MainWindow&)> paste;
        bool pasted;  // the shot comes back, and its job with it
    } cases[] = {
        {"paste, undo, paste elsewhere",
         false,
         {},
         [](MainWindow& w) {
             w.storyboard_page().list()->setCurrentRow(0);
             w.storyboard_page().paste_storyboard();
             // The first paste is fully written before it is undone, so the undo also has to take
             // it back from the file. The job must then follow the second paste.
             w.workspace().finish_writes();
             w.undo();
             w.storyboard_page().list()->setCurrentRow(1);
             w.storyboard_page().paste_storyboard();
         },
         true},
        {"the project opened again between cut and paste", false,
         [](MainWindow& w, const QString& path) {
             // Opening another storyboard and returning replaces the open document, so the link
             // between cut shot and job has to outlast it.
             w.load_file(QDir(QFileInfo(path).path()).filePath(QStringLiteral("另一个.json")));
             w.load_file(path);
         },
         [](MainWindow& w) {
             w.storyboard_page().list()->setCurrentRow(1);
             w.storyboard_page().paste_storyboard();
         },
         true},
        {"the job finishes while the shot is cut",
         true,
         {},
         [](MainWindow& w) {
             w.storyboard_page().list()->setCurrentRow(1);
             w.storyboard_page().paste_storyboard();
         },
         true},
        {"a copy takes the clipboard: the cut shot's job is named",
         true,
         {},
         [](MainWindow& w) {
             // Copying the first shot replaces the cut one on the clipboard, which makes the cut
             // final.
             w.storyboard_page().list()->setCurrentRow(0);
             w.storyboard_page().copy_storyboard();
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the records of the previous case, which the worker would otherwise run again and
        // which would be counted among the busy shots.
        for (const Json& t : gt::get_all_tasks())
            gt::remove_task(json_str(t, "task_id"));
        const QString path = write_json(QStringLiteral("分镜.json"), Json{{"shots", shots3()}});
        write_json(QStringLiteral("另一个.json"), Json{{"shots", Json::array()}});
        const QString save_path = QDir(dir.path()).filePath(QStringLiteral("首帧图片/乙.jpg"));
        const QString id = add("image", {{"prompt", "乙回头"},
                                         {"model", "nano-banana-2"},
                                         {"save_path", ss(save_path)},
                                         {"json_path", ss(path)},
                                         {"shot_index", 1},
                                         {"target", "storyboard_image"},
                                         {gt::TARGET_IDENTITY_KEY, gt::shot_identity(shots3()[1])}});
        auto w = make_window();
        w->load_file(path);
        // Driven by hand through run_pass in the test's own thread, so a job advances exactly
        // where run is called.
        GenerationTaskWorker worker;
        const auto run = [&worker] {
            // Stops when nothing is pending, or after six passes. The limit matters while the shot
            // is cut: the job then stays open and the loop would not end by itself.
            for (int pass = 0; pass < 6 && !gt::get_pending_tasks().empty(); ++pass)
                worker.run_pass();
        };
        w->storyboard_page().list()->setCurrentRow(1);
        w->storyboard_page().cut_storyboard();
        w->workspace().finish_writes();
        if (c.finish_while_cut) {
            run();
            // The picture is already made and saved, yet the job is held at processing because no
            // shot is there to take it. Neither completed nor failed would be right before the
            // clipboard's fate is known.
            EXPECT_EQ(json_str(task(id), "status"), gt::STATUS_PROCESSING)
                << json_str(task(id), "error_message").toStdString();
            EXPECT_TRUE(QFileInfo::exists(save_path));
        }
        if (c.between)
            c.between(*w, path);
        c.paste(*w);
        w->workspace().finish_writes();
        // The pasted shot is the job's: a batch passes it over.
        const Json& shots = (*w->workspace().data(cq::KIND_STORYBOARD))["shots"];
        // Finds the shot by its text, since the cases paste at different places; -1 means that it
        // did not come back.
        int pasted_at = -1;
        for (size_t i = 0; i < shots.size(); ++i) {
            if (json_str(shots[i], "org_story_part") == QStringLiteral("乙回头。") && pasted_at < 0)
                pasted_at = static_cast<int>(i);
        }
        if (c.pasted) {
            ASSERT_GE(pasted_at, 0);
            // The map is keyed by shot position. One entry, at the pasted shot, shows that the job
            // is tied to it and to no other shot.
            const QHash<int, QSet<QString>> busy =
                gt::active_tasks_by_shot(path, shots, w->workspace().record_keys(cq::KIND_STORYBOARD).get());
            EXPECT_TRUE(busy.contains(pasted_at));
            EXPECT_EQ(busy.size(), 1);
        }
        // The deciding run: it completes the job in the pasted shot, or ends it as failed when the
        // shot is gone for good.
        run();
        w->workspace().finish_writes();
        // Holds for all cases, also where run was called twice: a result that waited is used as it
        // is and not generated again.
        EXPECT_EQ(image_submissions(), 1u);
        const Json on_disk = read_json(path)["shots"];
        for (size_t i = 0; i < on_disk.size(); ++i) {
            // The path belongs in the pasted shot alone; every other shot, and in the last case
            // each of them, must have none.
            const bool its_own = c.pasted && static_cast<int>(i) == pasted_at;
            EXPECT_EQ(json_str(on_disk[i], "img_file_path"), its_own ? save_path : QString()) << i;
        }
        if (c.pasted) {
            EXPECT_EQ(json_str(task(id), "status"), gt::STATUS_COMPLETED);
        } else {
            EXPECT_EQ(json_str(task(id), "status"), gt::STATUS_FAILED);
            EXPECT_TRUE(json_str(task(id), "error_message").contains(QStringLiteral("已被删除")));
            EXPECT_TRUE(QFileInfo::exists(save_path));
        }
        // The submissions are counted per case, so the requests of this one must not carry over.
        sim.clear_requests();
    }
}

// Makes the narration, then the first dialogue line, then tries a line whose speaker has no voice.
// File names, saved paths and messages must fit in content and order.
TEST_F(GenerationServiceTest, NarrationAndDialogueAudioOfTheCurrentShot)
{
    const Json shot = Json::parse(R"({"storyboard": "2-18", "speech": "夜深了。", "ve_speech_list": [
        {"speaker": "林晚秋", "ch_speech": "你来了。", "emotion": "happy"},
        {"speaker": "路人", "ch_speech": "借过。"}]})");
    const QString path = write_json(QStringLiteral("分镜.json"), Json{{"shots", Json::array({shot})}});
    const QString characters =
        write_json(QStringLiteral("人物资源.json"), Json::array({Json{{"name", "林晚秋"}, {"voice_label_ch", "f1"}}}));
    auto w = make_window();
    // The narration voice comes from the project, the voice of a dialogue line from the character
    // list loaded next. Both are needed before audio is asked for.
    w->workspace().set_project(QDir(dir.path()).filePath(QStringLiteral("剧.aiproj")),
                               std::make_shared<Json>(Json{{"narration_voice_ch", "narrator"}}));
    w->workspace().load_document(KIND_CHARACTER, characters);
    w->load_file(path);
    ASSERT_EQ(w->storyboard_page().panel()->current_index, 0);
    const QString audio_dir = QDir(dir.path()).filePath(QStringLiteral("台词音频"));
    // No audio exists yet, so the default is the document's folder; the same call at the end gives
    // the audio folder.
    EXPECT_EQ(w->get_audio_default_dir(), QDir(dir.path()).absolutePath());

    const auto finish = [&w] { return QTest::qWaitFor([&w] { return !w->speech_running(); }, 10000); };
    w->generate_narration_audio(QStringLiteral("ch"));
    EXPECT_TRUE(w->speech_running());
    // Had this call been accepted, there would be an extra message and an extra file, and both are
    // counted below.
    w->generate_dialogue_audio(0, QStringLiteral("ch"));  // refused while the first one runs
    ASSERT_TRUE(finish());
    w->generate_dialogue_audio(0, QStringLiteral("ch"));
    ASSERT_TRUE(finish());
    // Turned down at once: speech_running is false right after the call, with no waiting in
    // between.
    w->generate_dialogue_audio(1, QStringLiteral("ch"));  // no voice for 路人
    EXPECT_FALSE(w->speech_running());

    // Made of language, shot number, speaker and text: shot 2-18 contributes only the 18 after the
    // dash, and narration uses 旁白 as its speaker.
    const QString narration = QDir(audio_dir).filePath(QStringLiteral("ch_18_旁白_夜深了。.mp3"));
    const QString line = QDir(audio_dir).filePath(QStringLiteral("ch_18_林晚秋_你来了。.mp3"));
    EXPECT_EQ(fakes_.prompts->lines(),
              QStringList({QStringLiteral("information 生成成功 | 中文旁白音频已保存：\n") + narration,
                           QStringLiteral("information 生成成功 | 中文台词音频已保存：\n") + line,
                           QStringLiteral("warning 配置缺失 | 未找到说话人「路人」的中文音色。\n请确认人物资源 JSON "
                                          "中存在该人物，并已填写 voice_label_ch 字段。")}));
    // The file must hold the gateway's reply byte for byte, not merely exist.
    EXPECT_EQ(read_bytes(narration).toStdString(), sim::GatewaySim::mp3());
    EXPECT_TRUE(QFileInfo::exists(line));
    EXPECT_EQ(QDir(audio_dir).entryList(QDir::Files).size(), 2);
    const Json saved = read_json(path)["shots"][0];
    EXPECT_EQ(saved["speech_audio_path"], narration.toStdString());
    EXPECT_EQ(saved["ve_speech_list"][0]["ch_speech_audio_path"], line.toStdString());
    // The refused line gets no key at all, not even an empty path.
    EXPECT_FALSE(saved["ve_speech_list"][1].contains("ch_speech_audio_path"));
    EXPECT_EQ(w->get_audio_default_dir(), audio_dir);
}

// Shots 1-05 and 2-05 both shorten to 05, and with the same speaker and text they lead to the same
// file name. The second file must take a suffix instead of replacing the first.
TEST_F(GenerationServiceTest, TwoLinesOfTheSameSpeakerAndTextGetTwoFiles)
{
    const Json line = {{"speaker", "李四"}, {"ch_speech", "走吧"}};
    const QString path = write_json(
        QStringLiteral("分镜.json"),
        Json{{"shots", Json::array({Json{{"storyboard", "1-05"}, {"ve_speech_list", Json::array({line})}},
                                    Json{{"storyboard", "2-05"}, {"ve_speech_list", Json::array({line})}}})}});
    const QString characters =
        write_json(QStringLiteral("人物资源.json"), Json::array({Json{{"name", "李四"}, {"voice_label_ch", "m4"}}}));
    auto w = make_window();
    w->workspace().load_document(KIND_CHARACTER, characters);
    w->load_file(path);
    for (const int row : {0, 1}) {
        w->storyboard_page().list()->setCurrentRow(row);
        // The audio call is given only the line's index; the shot is the one the panel shows, so
        // each row has to be clicked first.
        emit w->storyboard_page().list()->itemClicked(row);
        ASSERT_EQ(w->storyboard_page().panel()->current_index, row);
        w->generate_dialogue_audio(0, QStringLiteral("ch"));
        // Waits inside the loop, because a second request made while the first is running is
        // refused.
        ASSERT_TRUE(QTest::qWaitFor([&w] { return !w->speech_running(); }, 10000));
    }
    const QDir audio(QDir(dir.path()).filePath(QStringLiteral("台词音频")));
    EXPECT_EQ(audio.entryList(QDir::Files, QDir::Name),
              QStringList({QStringLiteral("ch_05_李四_走吧.mp3"), QStringLiteral("ch_05_李四_走吧_2.mp3")}));
    const Json saved = read_json(path)["shots"];
    // Each shot must point to its own file, or playing one line would give the audio of the other.
    EXPECT_EQ(saved[0]["ve_speech_list"][0]["ch_speech_audio_path"],
              ss(audio.filePath(QStringLiteral("ch_05_李四_走吧.mp3"))));
    EXPECT_EQ(saved[1]["ve_speech_list"][0]["ch_speech_audio_path"],
              ss(audio.filePath(QStringLiteral("ch_05_李四_走吧_2.mp3"))));
}

TEST_F(GenerationServiceTest, AnErrorInsideAnAudioOperationIsCaughtAndShown)
{
    auto w = make_window();
    // The file the box points to: logs/api_calls.log.
    const LogCapture audio_log(get_logger("audio_api", "api_calls.log"), "%v");
    // The exception does not leave the call: it is turned into the result false, one message box
    // and a log entry. All three name the operation or the error, so a user's report can be
    // matched to the log.
    EXPECT_FALSE(w->safe_audio_operation(QStringLiteral("生成旁白音频"), [] { throw std::runtime_error("坏了"); }));
    ASSERT_EQ(fakes_.prompts->shown.size(), 1u);
    EXPECT_EQ(fakes_.prompts->shown[0].title, QStringLiteral("生成异常"));
    EXPECT_TRUE(fakes_.prompts->shown[0].text.startsWith(
        QStringLiteral("生成旁白音频 过程中发生错误，程序已阻止闪退。\n\n错误类型: ")));
    EXPECT_TRUE(fakes_.prompts->shown[0].text.contains(QStringLiteral("错误信息: 坏了")));
    EXPECT_TRUE(audio_log.text().startsWith(QStringLiteral("[生成旁白音频] 音频生成异常:\n发生于: 生成旁白音频\n")))
        << audio_log.text().toStdString();
    EXPECT_TRUE(w->safe_audio_operation(QStringLiteral("生成台词音频"), [] {}));
}

// Stops the worker while its request is unanswered and gives it up. The abandoned thread must
// still store the job's id, and its reports must go nowhere.
TEST_F(GenerationServiceTest, StoppedWorkerInsideASubmissionIsLetGoAndKeepsTheJobId)
{
    // Removes any clock hooks in force, since this test depends on waits that take real time.
    set_clock_hooks({});
    const QString path = write_json(QStringLiteral("分镜.json"), Json{{"shots", shots3()}});
    const QString id = add("image", {{"prompt", "乙回头"},
                                     {"model", "nano-banana-2"},
                                     {"save_path", ss(QDir(dir.path()).filePath(QStringLiteral("首帧图片/a.jpg")))},
                                     {"json_path", ss(path)},
                                     {"shot_index", 1}});
    std::atomic<int> received{0};
    sim.on("POST", "/v1/cap/image/generate_image", [&received](const sim::Request&) {
        // Counted on arrival, before the reply is held back for 3000 ms. The test thus knows that
        // the worker is inside the request and not before or after it.
        ++received;
        return sim::Reply::json({{"conversion_uuid", "late-1"}}).delayed(std::chrono::milliseconds(3000));
    });
    // Receives the reports in place of a window and stays alive to the end, so silence after the
    // stop cannot be put down to a missing receiver.
    QObject context;
    std::atomic<int> reports{0};
    TaskWorkerControl::Handlers handlers;
    // All three kinds of report raise the same counter, so a single zero at the end rules out each
    // of them.
    handlers.progress = [&](const QString&, const QString&, const QString&) { ++reports; };
    handlers.completed = [&](const QString&, const QString&) { ++reports; };
    handlers.error = [&](const QString&, const QString&) { ++reports; };

    // The window is a temporary that ends with this statement; from then on the worker has only
    // the context object to report to.
    auto control = make_generation_service()->create_task_worker(*make_window());
    control->connect_signals(&context, handlers);
    control->start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return received > 0; }, 5000));
    control->stop();  // the worker is inside the submission: the wait runs out
    control.reset();  // the window lets go of it right after
    // The program's end waits for it as for a stopped batch's thread.
    EXPECT_EQ(running_background_threads(), 1);
    // The reply is due about 3000 ms after the request, so 5000 ms leave it room. The id can only
    // come from the thread that was let go, as control is already gone.
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !gt::get_task(id).value_or(Json())["uuid"].get<std::string>().empty(); }, 5000));
    QTest::qWait(100);  // the thread ends and is released by the event loop
    const Json t = task(id);
    EXPECT_EQ(t["uuid"], "late-1");  // the charged job is polled at the next start, not paid again
    EXPECT_EQ(t["status"], "processing");
    EXPECT_EQ(reports.load(), 0);  // nothing reaches a window after the stop
    // The released thread must also leave the count of running ones, or the program's end would go
    // on waiting for it.
    EXPECT_TRUE(wait_for_background_threads());
}

// Asking twice must give one dialog, and closing it must make the window's dialog manager forget
// it.
TEST_F(GenerationServiceTest, SettingsMenuOpensOneSettingsDialogOverTheWindow)
{
    auto w = make_window();
    const auto service = make_generation_service();
    service->open_generation_settings(*w);
    auto* dialog = w->dialog_manager().current_dialog<GenerationSettingsDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->parentWidget(), w.get());
    EXPECT_TRUE(dialog->isVisible());
    service->open_generation_settings(*w);  // raises the open one
    EXPECT_EQ(w->dialog_manager().current_dialog<GenerationSettingsDialog>(), dialog);

    // Opened from the window, its knowledge button opens the knowledge base.
    QTest::mouseClick(dialog->knowledge_btn, Qt::LeftButton);
    // Looked up in the default manager, not in the window's: the two keep separate records of
    // their open dialogs.
    EXPECT_NE(default_manager().current_dialog<KnowledgeConfigDialog>(), nullptr);
    // The default manager does not belong to this window, so a dialog left open there could be met
    // by a later test.
    close_dialog<KnowledgeConfigDialog>();
    dialog->close();
    // Carries out a pending deleteLater at once, so the last check sees the manager after the
    // dialog is really gone.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(w->dialog_manager().current_dialog<GenerationSettingsDialog>(), nullptr);
}

}  // namespace
}  // namespace cq::test
