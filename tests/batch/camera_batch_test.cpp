/*
 * Drives a batch run that submits camera image jobs for the scenes of an open JSON document,
 * through the real dialog and progress window but with a fake host. The fixture writes a
 * three-scene file, opens it in the host and routes the end-of-run callback into a counter and a
 * stored report path. Tests start the batch, click the dialog's button, then turn events until the
 * counter or the task list shows progress. They then compare the task list, the in-memory
 * document, the message boxes and the report on disk. The cases cover a full run and its repeat, a
 * cancel halfway, and refusal before a dialog opens.
 */
#include "batch/widgets/camera_batch.h"

#include "batch/camera_sim_test.h"
#include "data/app_paths.h"
#include "generation/dialog_fixture.h"
#include "generation/generation_tasks.h"
#include "generation/prompt_builder.h"
#include "support/fake_view_host.h"
#include "support/qstring_print.h"
#include "support/sim_fixture.h"
#include "workspace/documents.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace cq::test {
namespace {

namespace gt = generation_tasks;

class CameraBatchRun : public CameraSimTest {
protected:
    // Two of the three scenes have a whole view, so the batch should pick S1, S2 and Y1. S2
    // already has a picture and must still be picked; K1 must be left out because its scene has no
    // whole view.
    void SetUp() override
    {
        CameraSimTest::SetUp();
        const QString whole = picture(u("全景.jpg"));
        const QString done = picture(u("已有.jpg"));
        scene_file = QDir(dir.path()).filePath(u("场景.json"));
        document = std::make_shared<Json>(Json{
            {"scenes", Json::array({
                           Json{{"scene_name", "客厅"},
                                {"whole_view_img_file_path", ss(whole)},
                                {"camera_setups", Json::array({Json{{"shot_id", "S1"}, {"camera_position", "门口"}},
                                                               Json{{"shot_id", "S2"}, {"img_file_path", ss(done)}}})}},
                           Json{{"scene_name", "厨房"}, {"camera_setups", Json::array({Json{{"shot_id", "K1"}}})}},
                           Json{{"scene_name", "后院"},
                                {"whole_view_img_file_path", ss(whole)},
                                {"camera_setups", Json::array({Json{{"shot_id", "Y1"}}})}},
                       })}});
        write_json_file(scene_file, *document);
        // The host gets the same shared pointer the fixture keeps, so whatever the batch writes
        // into the open document can be read through `document` without loading the file again.
        host.space.set_document(KIND_SCENE, OpenDocument{scene_file, document, false});
        setup.dialogs = &host.dialogs;
        // Replaces the model lookup with an empty list, so the dialog does not depend on fetched
        // models.
        setup.adjust_dialog_options = [](GenerateFirstFrameDialog::Options& o) {
            o.fetch_models = [] { return std::vector<ModelOption>(); };
        };
        setup.on_report = [this](const std::optional<QString>& path) {
            ++ends;
            report = path;
        };
    }
    // Stops batches before the base class tears down, since a test that leaves early on a failed
    // assertion can still have a run going that uses the host and the callback's `this`.
    void TearDown() override
    {
        cancel_camera_batches();
        CameraSimTest::TearDown();
    }
    GenerateFirstFrameDialog* dialog() { return host.dialogs.current_dialog<GenerateFirstFrameDialog>(); }
    // Only a visible window counts, so one that is hidden but not yet destroyed reads as closed.
    static QProgressDialog* progress_window()
    {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* p = qobject_cast<QProgressDialog*>(w); p && p->isVisible())
                return p;
        }
        return nullptr;
    }
    // Indexes are positions in the whole document, counting scenes the batch leaves out: Y1 is (2,
    // 0), not (1, 0).
    Json& setup_record(int scene, int camera) { return (*document)["scenes"][scene]["camera_setups"][camera]; }

    FakeViewHost host;
    std::shared_ptr<Json> document;
    QString scene_file;
    CameraBatchSetup setup;
    // Counts callback calls, because `report` still holds the first run's path when a second run
    // starts and so can't show that the second has ended.
    int ends = 0;
    std::optional<QString> report;
};

// Set-ups of scenes with a whole view only (those with a picture too), each
// with its own prompt, one second apart; the report counts what happened. A
// second run finds every set-up queued and submits nothing.
TEST_F(CameraBatchRun, SubmitsEverySetUpOfScenesWithAWholeViewAndReports)
{
    const Json settings = load_settings();
    start_camera_batch(host, setup);
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialog()->windowTitle(), u("批量生成机位图"));
    EXPECT_EQ(dialog()->prompt_edit->toPlainText(),
              build_camera_image_prompt((*document)["scenes"][0], setup_record(0, 0), settings));
    // Edits the prompt of the first entry alone; the later ones must still get prompts built from
    // their own scene and set-up.
    dialog()->prompt_edit->setPlainText(u("第一个机位的提示词"));
    dialog()->generate_btn->click();
    ASSERT_TRUE(turn_events_until([&] { return ends == 1; }));
    // The callback may arrive before the window closes, so events are turned a while longer; the
    // check below decides the result.
    turn_events_until([&] { return progress_window() == nullptr; }, 2000);
    EXPECT_EQ(progress_window(), nullptr);

    // Three entries give two waits: the pause falls between submissions, not before the first or
    // after the last.
    EXPECT_EQ(waits, (std::vector<std::pair<long long, size_t>>{{1000, 1}, {1000, 2}}));
    const Json tasks = gt::get_all_tasks();
    ASSERT_EQ(tasks.size(), 3u);
    // Document order with the kitchen, scene 1, passed over; the tasks must carry the original
    // scene index 2 rather than a renumbered one.
    const std::vector<std::pair<int, int>> order = {{0, 0}, {0, 1}, {2, 0}};
    for (size_t i = 0; i < order.size(); ++i) {
        const auto [s, c] = order[i];
        const Json& params = tasks[i]["params"];
        EXPECT_EQ(params["scene_index"], s);
        EXPECT_EQ(params["camera_index"], c);
        const QString expected =
            i == 0 ? u("第一个机位的提示词")
                   : build_camera_image_prompt((*document)["scenes"][s], setup_record(s, c), settings);
        EXPECT_EQ(qs(params["prompt"].get<std::string>()), expected);
        // The prompt sent is handed back to the set-up it came from.
        EXPECT_EQ(json_str(setup_record(s, c), "final_camera_prompt"), expected);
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
    EXPECT_EQ(written["items"].size(), 3u);

    // Again: every set-up already has a job under way.
    start_camera_batch(host, setup);
    // The dialog opens even though nothing can be submitted; the set-ups are found to be queued
    // after the button is clicked.
    ASSERT_NE(dialog(), nullptr);
    dialog()->generate_btn->click();
    ASSERT_TRUE(turn_events_until([&] { return ends == 2; }));
    EXPECT_EQ(gt::get_all_tasks().size(), 3u);
    EXPECT_EQ(
        host.fake_prompts.shown.back().line(),
        u("information 提示 | 共选择 3 项，但均未成功提交。\n可能原因：所选项均已存在生成中的任务，或提交失败。"));
    ASSERT_TRUE(report);
    written = read_json_file(*report);
    // The three outcomes add up to the total: 3 + 0 + 0 in the first run, 0 + 0 + 3 here.
    EXPECT_EQ(written["summary"], (Json{{"total", 3}, {"success", 0}, {"failed", 0}, {"skipped", 3}}));
    for (const Json& item : written["items"])
        EXPECT_EQ(item["status"], "skipped");
}

// Cancelling while an entry is being submitted closes the window at once;
// that entry is finished, the next is not started, and nothing follows.
TEST_F(CameraBatchRun, CancelStopsBeforeTheNextEntry)
{
    // Atomic because the wait hook blocks the batch's worker while the test thread goes on turning
    // events and later sets `released`.
    std::atomic_bool waiting{false};
    std::atomic_bool released{false};
    on_wait = [&] {
        waiting = true;
        while (!released)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    start_camera_batch(host, setup);
    ASSERT_NE(dialog(), nullptr);
    dialog()->generate_btn->click();
    ASSERT_TRUE(turn_events_until([&] { return waiting.load(); }));
    ASSERT_TRUE(turn_events_until([&] { return progress_window() != nullptr; }));
    EXPECT_GE(progress_window()->minimumWidth(), 450);
    EXPECT_FALSE(progress_window()->isModal());
    QPushButton* cancel = progress_window()->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->text(), u("取消"));
    cancel->click();
    EXPECT_EQ(progress_window(), nullptr);
    // Taken before the worker is released, so any message box shown after the cancel would change
    // the count.
    const size_t boxes = host.fake_prompts.shown.size();
    // Comes after the window is seen closed, which shows that closing does not wait for the
    // blocked worker.
    released = true;

    ASSERT_TRUE(turn_events_until([&] { return gt::get_all_tasks().size() >= 2; }));
    // The condition never holds, so events are turned for the full time and a late third task,
    // callback or box has a chance to show up.
    turn_events_until([] { return false; }, 300);  // whatever the worker still reports
    // S1 went in before the pause and S2 was the entry under way at the cancel; Y1 must not
    // follow.
    EXPECT_EQ(gt::get_all_tasks().size(), 2u);
    EXPECT_EQ(ends, 0);
    EXPECT_EQ(host.fake_prompts.shown.size(), boxes);
    EXPECT_FALSE(host.calls.contains(u("commit scene")));
    EXPECT_FALSE(QDir(QDir(dir.path()).filePath(u("场景机位图/batch_reports"))).exists());
}

// Refusal happens within the start call itself: the warning is checked straight after it, with no
// events turned, and no dialog may be open.
TEST_F(CameraBatchRun, RefusedWithoutAFileOrAWholeView)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
        QString text;
    };
    const std::vector<Case> cases = {
        {"no scene file", [&] { host.space.clear_document(KIND_SCENE); }, u("请先打开场景 JSON 文件")},
        {"no whole view",
         [&] {
             // One scene has a set-up but no whole view, the other lacks even the set-up list, so
             // neither offers an entry. This replaces the host's document; the fixture's
             // `document` still points to the old one.
             auto bare = std::make_shared<Json>(Json{
                 {"scenes", Json::array({Json{{"scene_name", "厨房"}, {"camera_setups", Json::array({Json::object()})}},
                                         Json{{"scene_name", "空"}}})}});
             host.space.set_document(KIND_SCENE, OpenDocument{scene_file, bare, false});
         },
         u("没有可生成机位图的场景（需要先为场景生成全景图）")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        start_camera_batch(host, setup);
        EXPECT_EQ(host.fake_prompts.shown.back().line(), u("warning 提示 | ") + c.text);
        EXPECT_EQ(dialog(), nullptr);
    }
}

}  // namespace
}  // namespace cq::test
