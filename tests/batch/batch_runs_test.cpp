#include "batch/widgets/batch_runs.h"

#include "batch/camera_sim_test.h"
#include "batch/submit_batch_worker.h"
#include "batch/widgets/batch_report_dialogs.h"
#include "batch/widgets/batch_service.h"
#include "data/app_paths.h"
#include "data/data_records.h"
#include "data/dialog_threads.h"
#include "generation/dialog_fixture.h"
#include "generation/generation_submit.h"
#include "generation/generation_tasks.h"
#include "generation/prompt_builder.h"
#include "generation/task_worker.h"
#include "generation/widgets/generation_service.h"
#include "support/fake_view_host.h"
#include "support/qstring_print.h"
#include "support/sim_fixture.h"
#include "workspace/documents.h"

#include <QApplication>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableView>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <thread>

namespace cq::test {
namespace {

namespace gt = generation_tasks;

class CountingTaskWorker : public TaskWorkerControl {
public:
    void connect_signals(QObject*, Handlers) override {}
    void start() override {}
    void wake_up() override { ++wakes; }
    void stop() override {}
    int wakes = 0;
};

class BatchRunTest : public CameraSimTest {
protected:
    void SetUp() override
    {
        CameraSimTest::SetUp();
        host.worker = &task_worker;
        BatchRunSetup setup;
        setup.adjust_dialog_options = [](BatchGenerateDialog::Options& o) {
            o.fetch_models = [] { return std::vector<ModelOption>(); };
            o.cached_models = [] {
                return std::vector<ModelOption>{{u("Nano Banana 2 Lite"), u("nano-banana-2-lite")}};
            };
        };
        setup.on_report = [this](const std::optional<QString>& path) {
            ++ends;
            report = path;
        };
        setup.on_start = [this](SubmitBatchWorker& worker) {
            QObject::connect(&worker, &SubmitBatchWorker::progress, &receiver,
                             [this](int position, int total, const QString& text) {
                                 lines << QStringLiteral("%1/%2 %3").arg(position).arg(total).arg(text);
                             });
            if (on_worker)
                on_worker(worker);
        };
        runs = std::make_unique<BatchRuns>(setup);
    }
    void TearDown() override
    {
        runs.reset();
        if (QDialog* d = dialog())
            d->close();
        wait_for_dialog_threads();
        wait_for_background_threads();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        CameraSimTest::TearDown();
    }

    BatchGenerateDialog* dialog() { return host.dialogs.current_dialog<BatchGenerateDialog>(); }
    static QProgressDialog* progress_window()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* p = qobject_cast<QProgressDialog*>(w); p && p->isVisible())
                return p;
        }
        return nullptr;
    }
    // Accepts the open dialog and waits for the run's end.
    void accept_and_wait(int expected_ends)
    {
        ASSERT_NE(dialog(), nullptr);
        dialog()->submit_btn->click();
        ASSERT_TRUE(turn_events_until([&] { return ends == expected_ends; }));
        turn_events_until([&] { return runs->running() == 0; }, 5000);
        // The jobs' places follow their records into the task file on a thread of their own.
        ASSERT_TRUE(wait_for_task_writes());
    }
    QString open_document(const QString& kind, const QString& name, const Json& content)
    {
        const QString path = QDir(dir.path()).filePath(name);
        write_json_file(path, content);
        host.space.load_document(kind, path);
        return path;
    }
    Json& record(const QString& kind, int index) { return *host.space.record(kind, index); }

    FakeViewHost host;
    CountingTaskWorker task_worker;
    QObject receiver;
    std::unique_ptr<BatchRuns> runs;
    std::function<void(SubmitBatchWorker&)> on_worker;
    QStringList lines;
    int ends = 0;
    std::optional<QString> report;
};

// Five shots: one with an image job under way (skipped), one the stand-in
// refuses (a failure), three submitted. The progress lines, the tasks, the
// prompts in their shots, the report, the summary; then the task worker
// puts the three pictures into their shots.
TEST_F(BatchRunTest, FirstFramesFromTheDialogToThePictures)
{
    const QString file = open_document(KIND_STORYBOARD, u("分镜.json"),
                                       Json{{"shots", Json::array({
                                                          Json{{"storyboard", "1-1"}, {"img_prompt", "晨"}},
                                                          Json{{"storyboard", "1-2"}, {"img_prompt", "午"}},
                                                          Json{{"storyboard", "1-3"}, {"img_prompt", "暮"}},
                                                          Json{{"storyboard", "1-4"}, {"img_prompt", "夜"}},
                                                          Json{{"storyboard", "1-5"}, {"img_prompt", "雨"}},
                                                      })}});
    // Shot 1-1 is being drawn: its job stays running at the stand-in.
    sim.hold_image_jobs(true);
    const ImageSubmission earlier = _submit_image_generation_ex(u("早先的提示词"), u("nano-banana-2-lite"), u("9:16"));
    sim.hold_image_jobs(false);
    ASSERT_TRUE(earlier.ok);
    Json existing = gt::create_task(u("image"), {{"shot_index", 0}, {"json_path", ss(file)}, {"save_path", "x.jpg"}});
    existing["uuid"] = ss(earlier.conversion_id);
    ASSERT_TRUE(gt::add_task(existing).first);
    sim.enqueue("POST", IMAGE_SUBMIT, sim::Reply::json({{"detail", "内容不合规"}}, 400));

    runs->start(host, BatchKind::FirstFrames);
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->windowTitle(), u("批量生成首帧图片"));
    EXPECT_EQ(dialog()->get_selected_ids().size(), 5u);
    // The prompt of shot 1-3, edited in the dialog, is the one sent and kept.
    dialog()->table->selectRow(2);
    dialog()->prompt_edit->setPlainText(u("改写的第三镜提示词"));
    accept_and_wait(1);

    ASSERT_EQ(lines.size(), 6);
    EXPECT_EQ(lines[0], u("1/5 分镜 1-1 已有生成中的首帧图任务，跳过"));
    EXPECT_EQ(lines[1], u("2/5 正在提交分镜 1-2 ..."));
    EXPECT_TRUE(lines[2].startsWith(u("2/5 分镜 1-2 提交失败: "))) << lines[2].toStdString();
    EXPECT_EQ(lines[3], u("3/5 正在提交分镜 1-3 ..."));
    EXPECT_EQ(lines[4], u("4/5 正在提交分镜 1-4 ..."));
    EXPECT_EQ(lines[5], u("5/5 正在提交分镜 1-5 ..."));
    EXPECT_EQ(progress_window(), nullptr);

    const Json tasks = gt::get_all_tasks();
    ASSERT_EQ(tasks.size(), 4u);
    EXPECT_EQ(tasks[1]["params"]["prompt"], "改写的第三镜提示词");
    // Every prompt a shot was sent with (or tried) is in it, committed once.
    EXPECT_EQ(json_str(record(KIND_STORYBOARD, 2), "final_img_prompt"), u("改写的第三镜提示词"));
    const Json settings = load_settings();
    EXPECT_EQ(json_str(record(KIND_STORYBOARD, 1), "final_img_prompt"),
              build_final_img_prompt(record(KIND_STORYBOARD, 1), settings));
    EXPECT_FALSE(json_find(record(KIND_STORYBOARD, 0), "final_img_prompt"));
    EXPECT_EQ(host.calls.filter(u("commit storyboard")).size(), 1);
    EXPECT_EQ(json_str(read_json_file(file)["shots"][2], "final_img_prompt"), u("改写的第三镜提示词"));
    EXPECT_GE(task_worker.wakes, 3);
    // The box names why the refused shot failed.
    const QString box = host.fake_prompts.shown.back().line();
    EXPECT_TRUE(
        box.startsWith(u("information 批量提交完成 | 已成功提交 3/5 个生成任务。\n任务将在后台轮询，完成后自动"
                         "下载并更新 JSON。\n\n1 项失败：")))
        << box.toStdString();
    EXPECT_TRUE(box.contains(u("内容不合规"))) << box.toStdString();

    ASSERT_TRUE(report);
    EXPECT_TRUE(report->startsWith(QDir(dir.path()).filePath(u("首帧图片/batch_reports/"))));
    const Json written = read_json_file(*report);
    EXPECT_EQ(written["batch_type"], "submit_first_frame");
    EXPECT_EQ(written["title"], "批量生成首帧图片");
    EXPECT_EQ(written["summary"], (Json{{"total", 5}, {"success", 3}, {"failed", 1}, {"skipped", 1}}));
    ASSERT_EQ(written["items"].size(), 5u);
    EXPECT_EQ(written["items"][0]["status"], "skipped");
    EXPECT_EQ(written["items"][1]["status"], "failed");
    EXPECT_EQ(written["items"][4]["name"], "1-5");

    // The task worker carries the three accepted jobs to their shots.
    GenerationTaskWorker worker;
    worker.run_pass();
    const Json on_disk = read_json_file(file)["shots"];
    for (int i : {2, 3, 4}) {
        const QString path = json_str(on_disk[i], "img_file_path");
        EXPECT_EQ(path, qstr(tasks[static_cast<size_t>(i) - 1]["params"]["save_path"].get<std::string>()));
        EXPECT_TRUE(QFileInfo(path).isFile()) << i;
    }
    EXPECT_FALSE(json_find(on_disk[0], "img_file_path"));
    EXPECT_FALSE(json_find(on_disk[1], "img_file_path"));

    // 批量生成报告 lists the run, and its detail shows the five entries.
    auto service = make_batch_service();
    service->open_batch_report_list(host);
    auto* list = default_manager().current_dialog<BatchReportListDialog>();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->list->count(), 1);
    EXPECT_TRUE(list->list->item(0)->text().contains(u("批量生成首帧图片")));
    EXPECT_TRUE(list->list->item(0)->text().contains(u("总计 5\u3000成功 3\u3000失败 1\u3000跳过 1")));
    list->list->setCurrentRow(0);
    list->detail_btn->click();
    auto* detail = default_manager().current_dialog<BatchReportDetailDialog>();
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->model->rowCount(), 5);
    EXPECT_EQ(detail->model->data(detail->model->index(1, BatchReportItemsModel::StatusColumn)).toString(), u("失败"));
    EXPECT_TRUE(detail->model->data(detail->model->index(1, BatchReportItemsModel::ReasonColumn))
                    .toString()
                    .contains(u("内容不合规")));
    detail->close();
    list->close();
}

// The camera batch: set-ups of scenes with a whole view, each with its own
// prompt, one second apart; a second run finds every set-up queued.
TEST_F(BatchRunTest, CameraSetUpsOfScenesWithAWholeView)
{
    const QString whole = picture(u("全景.jpg"));
    open_document(
        KIND_SCENE, u("场景.json"),
        Json{{"scenes", Json::array({
                            Json{{"scene_name", "客厅"},
                                 {"whole_view_img_file_path", ss(whole)},
                                 {"camera_setups", Json::array({Json{{"shot_id", "S1"}, {"camera_position", "门口"}},
                                                                Json{{"shot_id", "S2"}}})}},
                            Json{{"scene_name", "厨房"}, {"camera_setups", Json::array({Json{{"shot_id", "K1"}}})}},
                            Json{{"scene_name", "后院"},
                                 {"whole_view_img_file_path", ss(whole)},
                                 {"camera_setups", Json::array({Json{{"shot_id", "Y1"}}})}},
                        })}});
    const Json settings = load_settings();
    runs->start(host, BatchKind::CameraImages);
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->windowTitle(), u("批量生成机位图"));
    const std::vector<BatchItemId> ids = dialog()->get_selected_ids();
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(dialog()->items()[2].status_text, u("缺少场景全景图"));
    EXPECT_FALSE(dialog()->items()[2].enabled);
    EXPECT_EQ(dialog()->aspect_combo->currentData().toString(), u("1:1"));
    dialog()->table->selectRow(0);
    EXPECT_EQ(dialog()->prompt_edit->toPlainText(),
              build_camera_image_prompt(record(KIND_SCENE, 0), record(KIND_SCENE, 0)["camera_setups"][0], settings));
    dialog()->prompt_edit->setPlainText(u("第一个机位的提示词"));
    accept_and_wait(1);

    EXPECT_EQ(waits, (std::vector<std::pair<long long, size_t>>{{1000, 1}, {1000, 2}}));
    const Json tasks = gt::get_all_tasks();
    ASSERT_EQ(tasks.size(), 3u);
    const std::vector<std::pair<int, int>> order = {{0, 0}, {0, 1}, {2, 0}};
    for (size_t i = 0; i < order.size(); ++i) {
        const auto [s, c] = order[i];
        const Json& params = tasks[i]["params"];
        EXPECT_EQ(params["scene_index"], s);
        EXPECT_EQ(params["camera_index"], c);
        Json& setup = record(KIND_SCENE, s)["camera_setups"][c];
        const QString expected =
            i == 0 ? u("第一个机位的提示词") : build_camera_image_prompt(record(KIND_SCENE, s), setup, settings);
        EXPECT_EQ(qstr(params["prompt"].get<std::string>()), expected);
        // The prompt sent is handed back to the set-up it came from.
        EXPECT_EQ(json_str(setup, "final_camera_prompt"), expected);
    }
    EXPECT_TRUE(host.calls.contains(u("commit scene")));
    EXPECT_EQ(
        host.fake_prompts.shown.back().line(),
        u("information 批量提交完成 | 已成功提交 3/3 个生成任务。\n任务将在后台轮询，完成后自动下载并更新 JSON。"));
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->startsWith(QDir(dir.path()).filePath(u("场景机位图/batch_reports/"))));
    Json written = read_json_file(*report);
    EXPECT_EQ(written["batch_type"], "scene_camera");
    EXPECT_EQ(written["summary"], (Json{{"total", 3}, {"success", 3}, {"failed", 0}, {"skipped", 0}}));

    // Again: every set-up already has a job under way.
    runs->start(host, BatchKind::CameraImages);
    accept_and_wait(2);
    EXPECT_EQ(gt::get_all_tasks().size(), 3u);
    EXPECT_EQ(host.fake_prompts.shown.back().line(),
              u("information 提示 | 共选择 3 项，均已跳过（已有生成中的任务，未再提交）。"));
    ASSERT_TRUE(report);
    written = read_json_file(*report);
    EXPECT_EQ(written["summary"], (Json{{"total", 3}, {"success", 0}, {"failed", 0}, {"skipped", 3}}));
}

// Cancelling while an entry is being submitted closes the window at once;
// that entry is finished, the next is not started, and no report or box
// follows.
TEST_F(BatchRunTest, CancelStopsBeforeTheNextEntry)
{
    open_document(KIND_STORYBOARD, u("分镜.json"),
                  Json{{"shots", Json::array({Json{{"storyboard", "1-1"}}, Json{{"storyboard", "1-2"}},
                                              Json{{"storyboard", "1-3"}}})}});
    std::atomic_bool waiting{false};
    std::atomic_bool released{false};
    on_wait = [&] {
        waiting = true;
        while (!released)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    runs->start(host, BatchKind::FirstFrames);
    ASSERT_NE(dialog(), nullptr);
    dialog()->submit_btn->click();
    ASSERT_TRUE(turn_events_until([&] { return waiting.load(); }));
    ASSERT_TRUE(turn_events_until([&] { return progress_window() != nullptr; }));
    EXPECT_GE(progress_window()->minimumWidth(), 450);
    EXPECT_FALSE(progress_window()->isModal());
    EXPECT_EQ(progress_window()->windowTitle(), u("批量生成首帧图片"));
    QPushButton* cancel = progress_window()->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), u("取消"));
    cancel->click();
    EXPECT_EQ(progress_window(), nullptr);
    const size_t boxes = host.fake_prompts.shown.size();
    released = true;

    ASSERT_TRUE(turn_events_until([&] { return runs->running() == 0; }));
    turn_events_until([] { return false; }, 200);  // whatever the worker still reports
    EXPECT_EQ(gt::get_all_tasks().size(), 2u);
    EXPECT_EQ(ends, 0);
    EXPECT_EQ(host.fake_prompts.shown.size(), boxes);
    EXPECT_FALSE(QDir(QDir(dir.path()).filePath(u("首帧图片/batch_reports"))).exists());
    // The prompts of the two shots sent are kept, in one commit.
    EXPECT_EQ(host.calls.filter(u("commit storyboard")).size(), 1);
    const Json tasks = gt::get_all_tasks();
    EXPECT_EQ(json_str(record(KIND_STORYBOARD, 1), "final_img_prompt"),
              qstr(tasks[1]["params"]["prompt"].get<std::string>()));
    EXPECT_FALSE(json_find(record(KIND_STORYBOARD, 2), "final_img_prompt"));
}

// The program quits just as a run has said it is done, before the window
// heard it: the run is recorded as it ended (its report, the prompts sent),
// and no box keeps the closing program waiting for an answer.
TEST_F(BatchRunTest, AQuitAsTheRunEndsRecordsItWithoutABox)
{
    open_document(KIND_STORYBOARD, u("分镜.json"),
                  Json{{"shots", Json::array({Json{{"storyboard", "1-1"}, {"img_prompt", "晨"}}})}});
    std::atomic_bool ended{false};
    on_worker = [&ended](SubmitBatchWorker& w) {
        QObject::connect(
            &w, &SubmitBatchWorker::batch_finished, &w, [&ended] { ended = true; }, Qt::DirectConnection);
    };
    runs->start(host, BatchKind::FirstFrames);
    ASSERT_NE(dialog(), nullptr);
    dialog()->submit_btn->click();
    // The window's close, which runs without turning the event loop.
    for (int i = 0; i < 1000 && !ended; ++i)
        QThread::msleep(10);
    ASSERT_TRUE(ended);
    const size_t boxes = host.fake_prompts.shown.size();
    runs->cancel_all();

    ASSERT_TRUE(turn_events_until([&] { return ends == 1; }, 10000));
    ASSERT_TRUE(report);
    EXPECT_EQ(read_json_file(*report)["summary"]["success"], 1);
    EXPECT_EQ(host.fake_prompts.shown.size(), boxes);
    EXPECT_EQ(gt::get_all_tasks().size(), 1u);
    EXPECT_FALSE(json_str(record(KIND_STORYBOARD, 0), "final_img_prompt").isEmpty());
}

// Shots with and without a first frame: only those with one are offered
// and sent; the run ends like a first-frame run.
TEST_F(BatchRunTest, VideosOfShotsWithAFirstFrame)
{
    const QString frame = picture(u("首帧.jpg"));
    const QString file = open_document(
        KIND_STORYBOARD, u("分镜.json"),
        Json{{"shots",
              Json::array({Json{{"storyboard", "2-1"}, {"img_file_path", ss(frame)}, {"video_prompt", "走"}},
                           Json{{"storyboard", "2-2"}}, Json{{"storyboard", "2-3"}, {"img_file_path", ss(frame)}}})}});
    runs->start(host, BatchKind::Videos);
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->windowTitle(), u("批量生成所有分镜视频"));
    EXPECT_TRUE(dialog()->is_video());
    EXPECT_EQ(dialog()->items()[1].status_text, u("缺少首帧图"));
    EXPECT_EQ(dialog()->get_selected_ids().size(), 2u);
    accept_and_wait(1);

    const Json tasks = gt::get_all_tasks();
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0]["type"], "video");
    EXPECT_EQ(tasks[1]["params"]["shot_index"], 2);
    EXPECT_EQ(tasks[1]["params"]["json_path"], ss(file));
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->startsWith(QDir(dir.path()).filePath(u("视频片段/batch_reports/"))));
    EXPECT_EQ(read_json_file(*report)["batch_type"], "video");
    EXPECT_EQ(read_json_file(*report)["summary"], (Json{{"total", 2}, {"success", 2}, {"failed", 0}, {"skipped", 0}}));
    EXPECT_EQ(host.fake_prompts.shown.back().title, u("批量提交完成"));

    GenerationTaskWorker worker;
    worker.run_pass();
    const Json on_disk = read_json_file(file)["shots"];
    EXPECT_TRUE(QFileInfo(json_str(on_disk[0], "ch_video_file_path")).isFile());
    EXPECT_TRUE(QFileInfo(json_str(on_disk[2], "ch_video_file_path")).isFile());
}

// A shot run in which nothing went out says what happened to the shots, as
// far as the run knows it, instead of guessing.
TEST_F(BatchRunTest, AShotRunWithNothingSubmittedSaysWhatHappened)
{
    const struct {
        const char* what;
        std::vector<int> busy;       // the shots with an image job out
        bool refuse;                 // the stand-in refuses the jobs that go out
        const char* box;             // how the box begins
        std::vector<int> held = {};  // the shots held by a submission whose outcome is unknown
    } cases[] = {
        {"every shot has a job out", {0, 1}, false, "共选择 2 个分镜，均已跳过（已有生成中的任务，未再提交）。"},
        {"one has a job out, one is refused",
         {0},
         true,
         "共选择 2 个分镜，但均未成功提交。\n已跳过 1 项（已有生成中的任务，未再提交）。\n\n1 项失败："},
        {"each is refused", {}, true, "共选择 2 个分镜，但均未成功提交。\n\n2 项失败："},
        {"one has a job out, one is held",
         {0},
         false,
         "共选择 2 个分镜，均已跳过（其中 1 项已有生成中的任务，1 项有提交未确认的任务，未再提交）。\n"
         "提交未确认的任务可能已被网关受理并扣费，请在「查看 → 生成任务管理」中找到状态为“提交未确认”的该任务，"
         "右键选择「重新提交」或「删除」。",
         {1}},
    };
    int expected_ends = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(gt::task_file_path());
        const QString file =
            open_document(KIND_STORYBOARD, u("分镜_%1.json").arg(expected_ends),
                          Json{{"shots", Json::array({Json{{"storyboard", "1-1"}, {"img_prompt", "晨"}},
                                                      Json{{"storyboard", "1-2"}, {"img_prompt", "暮"}}})}});
        for (int shot : c.busy)
            ASSERT_TRUE(
                gt::add_task(gt::create_task(u("image"), {{"shot_index", shot}, {"json_path", ss(file)}})).first);
        for (int shot : c.held) {
            Json job = gt::create_task(u("image"), {{"shot_index", shot}, {"json_path", ss(file)}});
            job["status"] = ss(gt::STATUS_UNCONFIRMED);
            ASSERT_TRUE(gt::add_task(job).first);
        }
        if (c.refuse)
            sim.enqueue("POST", IMAGE_SUBMIT, sim::Reply::json({{"detail", "内容不合规"}}, 400), 2);
        runs->start(host, BatchKind::FirstFrames);
        accept_and_wait(++expected_ends);
        const QString box = host.fake_prompts.shown.back().line();
        EXPECT_TRUE(box.startsWith(u("information 提示 | ") + u(c.box))) << box.toStdString();
        EXPECT_FALSE(box.contains(u("可能原因"))) << box.toStdString();
        EXPECT_EQ(gt::get_all_tasks().size(), c.busy.size() + c.held.size());
        // The held shot's own line says what holds it and where it is settled.
        for (int shot : c.held) {
            ASSERT_TRUE(report);
            EXPECT_EQ(
                read_json_file(*report)["items"][shot]["message"],
                "分镜 1-2 有提交未确认的首帧图任务，跳过；网关可能已接受并扣费，请在「查看 → 生成任务管理」中找到状态为"
                "“提交未确认”的该任务，右键选择「重新提交」或「删除」。");
        }
    }
}

// Costume sheets and the multi-angle sheet whose costume exists; the
// prompts go into the characters they came from, also after the list
// changed during the run.
TEST_F(BatchRunTest, CharacterSheetsEndWithTheirTasksAndReport)
{
    const QString costume = picture(u("定妆.jpg"));
    const QString file =
        open_document(KIND_CHARACTER, u("人物.json"),
                      Json{{"characters", Json::array({Json{{"name", "张三"}, {"costume_image_file_path", ss(costume)}},
                                                       Json{{"name", "李四"}}})}});
    runs->start(host, BatchKind::CharacterImages);
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->aspect_combo->currentData().toString(), u("16:9"));
    // 张三's multi-angle sheet and 李四's costume sheet are ticked.
    ASSERT_EQ(dialog()->get_selected_ids().size(), 2u);
    // A character added at the top while the dialog stands open.
    host.space.records(KIND_CHARACTER)->insert(host.space.records(KIND_CHARACTER)->begin(), Json{{"name", "新人"}});
    host.space.notify_records_inserted(KIND_CHARACTER, 0, 1);
    accept_and_wait(1);

    // The jobs' places in the task list moved with their characters.
    const Json tasks = gt::get_all_tasks();
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0]["params"]["generate_type"], "multi_angle");
    EXPECT_EQ(tasks[0]["params"]["resource_index"], 1);
    EXPECT_EQ(tasks[1]["params"]["generate_type"], "costume");
    EXPECT_EQ(tasks[1]["params"]["resource_index"], 2);
    EXPECT_EQ(tasks[1]["params"]["json_path"], ss(file));
    EXPECT_FALSE(json_find(record(KIND_CHARACTER, 0), "multi_angle_final_prompt"));
    EXPECT_EQ(json_str(record(KIND_CHARACTER, 1), "multi_angle_final_prompt"),
              qstr(tasks[0]["params"]["prompt"].get<std::string>()));
    EXPECT_EQ(json_str(record(KIND_CHARACTER, 2), "costume_final_prompt"),
              qstr(tasks[1]["params"]["prompt"].get<std::string>()));
    EXPECT_TRUE(host.calls.contains(u("commit character")));
    EXPECT_EQ(host.fake_prompts.shown.back().line(),
              u("information 批量提交完成 | 已成功提交 2 个生成任务。\n任务将在后台轮询，完成后自动下载并更新 JSON。"));
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->startsWith(QDir(dir.path()).filePath(u("人物定妆图/batch_reports/"))));
    const Json written = read_json_file(*report);
    EXPECT_EQ(written["batch_type"], "character");
    EXPECT_EQ(written["items"][0]["name"], "张三_多视角参考图");
    EXPECT_EQ(written["items"][1]["name"], "李四_定妆图");
}

// A resource run in which nothing went out says so, and why: not that there
// was nothing to submit.
TEST_F(BatchRunTest, AResourceRunWithNothingSubmittedSaysWhy)
{
    open_document(KIND_CHARACTER, u("人物.json"), Json{{"characters", Json::array({Json{{"name", "李四"}}})}});
    sim.enqueue("POST", IMAGE_SUBMIT, sim::Reply::json({{"detail", "内容不合规"}}, 400));
    runs->start(host, BatchKind::CharacterImages);
    accept_and_wait(1);
    const QString box = host.fake_prompts.shown.back().line();
    EXPECT_TRUE(box.startsWith(u("information 提示 | 共选择 1 项，但均未成功提交。\n\n1 项失败：")))
        << box.toStdString();
    EXPECT_TRUE(box.contains(u("内容不合规"))) << box.toStdString();
}

// While the run goes on, the open document stays what its file holds: the
// task worker writes results into the file meanwhile, and a document changed
// in memory would make each such write look like another program's.
TEST_F(BatchRunTest, TheDocumentStaysAsItsFileUntilTheEnd)
{
    const QString file =
        open_document(KIND_STORYBOARD, u("分镜.json"),
                      Json{{"shots", Json::array({Json{{"storyboard", "5-1"}}, Json{{"storyboard", "5-2"}}})}});
    int checked = 0;
    runs->start(host, BatchKind::FirstFrames);
    ASSERT_NE(dialog(), nullptr);
    dialog()->submit_btn->click();
    ASSERT_TRUE(turn_events_until([&] {
        if (gt::get_all_tasks().size() >= 1 && ends == 0) {
            const Json on_disk = read_json_file(file);
            EXPECT_EQ(on_disk, document_file_value(*host.space.data(KIND_STORYBOARD), false, KIND_STORYBOARD));
            ++checked;
        }
        return ends == 1;
    }));
    EXPECT_GT(checked, 0);
    EXPECT_EQ(host.calls.filter(u("commit storyboard")).size(), 1);
    EXPECT_FALSE(json_str(read_json_file(file)["shots"][1], "final_img_prompt").isEmpty());
}

// A run works on the shots as they stood when the selection opened, whether
// they are held as the history's snapshot of the storyboard or as a copy: a
// shot edited while the dialog is open is sent with its earlier prompt, and
// its prompt lands in that shot.
TEST_F(BatchRunTest, ARunSendsTheShotsAsTheyStoodWhenTheSelectionOpened)
{
    for (const bool with_history : {true, false}) {
        SCOPED_TRACE(with_history ? "snapshot" : "copy");
        const QString file =
            open_document(KIND_STORYBOARD, with_history ? u("分镜甲.json") : u("分镜乙.json"),
                          Json{{"shots", Json::array({Json{{"storyboard", "7-1"}, {"img_prompt", "晨雾"}},
                                                      Json{{"storyboard", "7-2"}, {"img_prompt", "暮色"}}})}});
        if (with_history)
            host.space.reset_histories(true);
        ASSERT_EQ(host.space.current_snapshot(KIND_STORYBOARD) != nullptr, with_history);
        const Json before = record(KIND_STORYBOARD, 1);
        const int ends_before = ends;
        runs->start(host, BatchKind::FirstFrames);
        ASSERT_NE(dialog(), nullptr);
        // The weather is part of the prompt, not of what makes the shot the same shot.
        record(KIND_STORYBOARD, 1)["weather"] = "雨天";
        ASSERT_TRUE(host.space.commit(KIND_STORYBOARD, 1, 1));
        accept_and_wait(ends_before + 1);

        QStringList prompts;
        for (const Json& task : gt::get_all_tasks()) {
            if (task["params"]["json_path"] == ss(file) && task["params"]["shot_index"] == 1)
                prompts << qstr(task["params"]["prompt"].get<std::string>());
        }
        const QString sent = build_final_img_prompt(before, load_settings());
        EXPECT_EQ(prompts, QStringList{sent});
        EXPECT_EQ(json_str(record(KIND_STORYBOARD, 1), "final_img_prompt"), sent);
        EXPECT_EQ(json_str(record(KIND_STORYBOARD, 1), "weather"), u("雨天"));
    }
}

// Four first frames out, 新增 below the first shot, and the batch again
// over all five: no prompt goes out twice, and the new shot, which took the
// place and id of a shot with its job out, is sent.
TEST_F(BatchRunTest, ABatchAfterAnInsertSendsTheNewShotAndNothingTwice)
{
    open_document(KIND_STORYBOARD, u("分镜.json"),
                  Json{{"shots", Json::array({Json{{"storyboard", "1-01"}, {"img_prompt", "晨"}},
                                              Json{{"storyboard", "1-02"}, {"img_prompt", "午"}},
                                              Json{{"storyboard", "1-03"}, {"img_prompt", "暮"}},
                                              Json{{"storyboard", "1-04"}, {"img_prompt", "夜"}}})}});
    sim.hold_image_jobs(true);
    runs->start(host, BatchKind::FirstFrames);
    accept_and_wait(1);
    ASSERT_EQ(image_submissions(), 4u);

    ASSERT_EQ(host.space.insert_shot(0, new_shot()), 1);
    ASSERT_EQ(host.space.record_count(KIND_STORYBOARD), 5);
    runs->start(host, BatchKind::FirstFrames);
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->get_selected_ids().size(), 5u);
    lines.clear();
    accept_and_wait(2);

    EXPECT_EQ(image_submissions(), 5u);
    std::multiset<std::string> prompts;
    for (const sim::Request& r : sim.requests_to("POST", IMAGE_SUBMIT))
        prompts.insert(r.json.is_object() ? r.json.value("prompt", "") : r.form_field("prompt").value_or(""));
    for (const std::string& p : prompts)
        EXPECT_EQ(prompts.count(p), 1u) << p;
    EXPECT_TRUE(lines.contains(u("2/5 正在提交分镜 1-02 ..."))) << lines.join(u("\n")).toStdString();
    EXPECT_TRUE(lines.contains(u("5/5 分镜 1-05 已有生成中的首帧图任务，跳过"))) << lines.join(u("\n")).toStdString();
}

// A run whose document was replaced meanwhile commits nothing (and so asks
// nothing); its tasks still carry their file.
TEST_F(BatchRunTest, ARunWhoseDocumentWasReplacedCommitsNothing)
{
    const QString file =
        open_document(KIND_SCENE, u("场景.json"), Json{{"scenes", Json::array({Json{{"scene_name", "客栈"}}})}});
    runs->start(host, BatchKind::SceneWholeViews);
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->windowTitle(), u("批量生成场景全景图"));
    open_document(KIND_SCENE, u("另一个场景.json"), Json{{"scenes", Json::array({Json{{"scene_name", "码头"}}})}});
    accept_and_wait(1);

    const Json tasks = gt::get_all_tasks();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0]["params"]["json_path"], ss(file));
    EXPECT_FALSE(host.calls.contains(u("commit scene")));
    EXPECT_FALSE(json_find(record(KIND_SCENE, 0), "final_whole_view_prompt"));
    ASSERT_TRUE(report);
    EXPECT_TRUE(report->startsWith(QDir(dir.path()).filePath(u("场景全景图/batch_reports/"))));
    EXPECT_EQ(read_json_file(*report)["settings_snapshot"]["image_model"],
              ss(json_str(load_settings(), "image_generation_model")));
}

TEST_F(BatchRunTest, RefusedBeforeAnyDialog)
{
    struct Case {
        BatchKind kind;
        std::function<void()> arrange;
        QString line;
    };
    const std::vector<Case> cases = {
        {BatchKind::FirstFrames, [] {}, u("warning 提示 | 请先打开分镜 JSON 文件")},
        {BatchKind::Videos,
         [&] {
             open_document(KIND_STORYBOARD, u("空.json"), Json{{"shots", Json::array()}});
         },
         u("warning 提示 | 当前没有分镜数据")},
        {BatchKind::Videos,
         [&] {
             open_document(KIND_STORYBOARD, u("无首帧.json"),
                           Json{{"shots", Json::array({Json{{"storyboard", "1"}}})}});
         },
         u("information 提示 | 当前没有分镜拥有有效的首帧图片，无法批量生成视频。")},
        {BatchKind::CharacterImages, [] {}, u("warning 提示 | 请先打开人物 JSON 文件")},
        {BatchKind::PropImages,
         [&] {
             open_document(KIND_PROP, u("物品.json"), Json{{"props", Json::array()}});
         },
         u("warning 提示 | 当前没有物品数据")},
        {BatchKind::SceneWholeViews, [] {}, u("warning 提示 | 请先打开场景 JSON 文件")},
        {BatchKind::CameraImages,
         [&] {
             open_document(
                 KIND_SCENE, u("场景.json"),
                 Json{{"scenes", Json::array({Json{{"scene_name", "空"}, {"camera_setups", Json::array()}}})}});
         },
         u("warning 提示 | 没有可生成机位图的场景（需要先为场景生成全景图）")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        c.arrange();
        runs->start(host, c.kind);
        ASSERT_FALSE(host.fake_prompts.shown.empty());
        EXPECT_EQ(host.fake_prompts.shown.back().line(), c.line);
        EXPECT_EQ(dialog(), nullptr);
    }
}

TEST_F(BatchRunTest, NothingTickedOrAutomaticWithoutItsModule)
{
    open_document(KIND_PROP, u("物品.json"), Json{{"props", Json::array({Json{{"prop_name", "剑"}}})}});
    runs->start(host, BatchKind::PropImages);
    ASSERT_NE(dialog(), nullptr);
    // A second request raises the open dialog: one selection at a time.
    BatchGenerateDialog* first = dialog();
    open_document(KIND_CHARACTER, u("人物.json"), Json{{"characters", Json::array({Json{{"name", "甲"}}})}});
    runs->start(host, BatchKind::CharacterImages);
    EXPECT_EQ(dialog(), first);
    EXPECT_EQ(dialog()->windowTitle(), u("批量生成物品图片"));

    dialog()->select_none_btn->click();
    dialog()->submit_btn->click();
    EXPECT_EQ(host.fake_prompts.shown.back().line(), u("information 提示 | 未选择任何物品图片"));

    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    runs->start(host, BatchKind::PropImages);
    ASSERT_NE(dialog(), nullptr);
    dialog()->auto_check->setChecked(true);
    dialog()->submit_btn->click();
    EXPECT_TRUE(host.calls.contains(u("show_not_available 全自动批量生成")));
    EXPECT_EQ(runs->running(), 0);
    EXPECT_TRUE(gt::get_all_tasks().empty());
    EXPECT_EQ(image_submissions(), 0u);
}

}  // namespace
}  // namespace cq::test
