/*
 * Runs the worker that submits camera set-ups of scenes as image jobs against a scripted gateway,
 * and checks what a run leaves behind. A test builds entries from scene and set-up records,
 * attaches spies before run(), and then compares several views of the same run: signals, item
 * results, the stored task list and the requests sent. Scripted replies, a hook into the waits and
 * a shortened time-out produce refusals, cancels and lost answers. Apart from the last test, run()
 * is called directly, so its signals reach the spies before it returns.
 */
#include "batch/scene_camera_batch_worker.h"

#include "batch/batch_report.h"
#include "batch/camera_sim_test.h"
#include "data/app_paths.h"
#include "gateway/http_client.h"
#include "generation/generation_tasks.h"
#include "support/qstring_print.h"
#include "support/sim_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <tuple>
#include <vector>

namespace cq::test {
namespace {

namespace gt = generation_tasks;

using Line = std::tuple<int, int, QString>;
using Result = std::tuple<QString, bool, QString>;

// Adds an empty scene file and one whole-view picture to the simulated gateway of the base
// fixture. The scene file's path is what ties a stored task to the scenes these tests submit.
class CameraBatch : public CameraSimTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first because the paths below are built from its temporary folder.
        CameraSimTest::SetUp();
        scene_file = QDir(dir.path()).filePath(QStringLiteral("场景.json"));
        write_json_file(scene_file, Json::array());
        whole = picture(QStringLiteral("全景.jpg"));
    }

    // Leaving out the whole view makes an entry that fails before a request goes out, as a set-up
    // picture is generated from that view.
    Json scene(const char* name, bool with_whole_view = true) const
    {
        Json s = {{"scene_name", name}};
        if (with_whole_view)
            s["whole_view_img_file_path"] = ss(whole);
        return s;
    }

    // Flattens recorded progress signals into position, total and text, so that a whole run
    // compares as one value. The positions in these lines count from 1, unlike those of
    // item_result and prompt_used.
    static std::vector<Line> lines(const QSignalSpy& spy)
    {
        std::vector<Line> out;
        for (const QList<QVariant>& a : spy)
            out.emplace_back(a[0].toInt(), a[1].toInt(), a[2].toString());
        return out;
    }
    static std::vector<Result> results(const SceneCameraBatchWorker& w)
    {
        std::vector<Result> out;
        for (const BatchItemResult& r : w.item_results())
            out.emplace_back(r.name, r.ok, r.message);
        return out;
    }

    const Json options = {{"model", "nano-banana-2"}, {"aspect_ratio", "1:1"}};
    QString scene_file;
    QString whole;
};

TEST_F(CameraBatch, SubmitsTheEntriesInOrderOneSecondApartOnceAJobWasAccepted)
{
    const Json yard = scene("后院");
    // An entry holds the scene's index, the scene record, the set-up's index within the scene and
    // the set-up record. The indexes are given apart from the records, so entry 0 can be set-up 1
    // of scene 0.
    std::vector<CameraBatchItem> items = {
        {0, scene("客栈", false), 1, Json{{"shot_id", " A1 "}}},  // no whole view: fails, no wait after it
        {1, yard, 0, Json{{"shot_id", "B1"}}},
        {1, yard, 1, Json{{"camera_position", "门口"}}},
    };
    SceneCameraBatchWorker worker(items, options, Json::object(), scene_file);
    QSignalSpy progress(&worker, &SceneCameraBatchWorker::progress);
    QSignalSpy done(&worker, &SceneCameraBatchWorker::batch_finished);
    QSignalSpy prompts(&worker, &SceneCameraBatchWorker::prompt_used);
    worker.run();

    const QString no_whole = QStringLiteral("未找到场景全景图，无法生成机位图");
    // The name shown is the trimmed shot_id, so " A1 " reads A1. Without one it is built from the
    // set-up's index plus one: index 1 gives 机位2, and the camera_position 门口 is not used for it.
    EXPECT_EQ(lines(progress), (std::vector<Line>{{1, 3, u("正在提交机位 A1 ...")},
                                                  {1, 3, u("机位 A1 提交失败: ") + no_whole},
                                                  {2, 3, u("正在提交机位 B1 ...")},
                                                  {3, 3, u("正在提交机位 机位2 ...")}}));
    EXPECT_EQ(results(worker),
              (std::vector<Result>{
                  {u("A1"), false, no_whole}, {u("B1"), true, u("已提交")}, {u("机位2"), true, u("已提交")}}));
    ASSERT_EQ(done.size(), 1);
    // Accepted jobs against entries: the failed A1 still counts in the total of 3.
    EXPECT_EQ(done[0], (QList<QVariant>{2, 3}));
    // One wait, after the first accepted job and before the next submission.
    EXPECT_EQ(waits, (std::vector<std::pair<long long, size_t>>{{1000, 1}}));

    const Json tasks = gt::get_all_tasks();
    ASSERT_EQ(tasks.size(), 2u);
    ASSERT_EQ(prompts.size(), 2);
    // The task list holds accepted jobs, so task i belongs to entry i + 1: the failed A1 at
    // position 0 has no task and no reported prompt.
    for (int i = 0; i < 2; ++i) {
        const Json& params = tasks[static_cast<size_t>(i)]["params"];
        EXPECT_EQ(params["scene_index"], 1);
        EXPECT_EQ(params["camera_index"], i);
        EXPECT_EQ(params["project_path"], ss(scene_file));
        // Position i + 1 of the run is set-up i of scene 1.
        EXPECT_EQ(prompts[i], (QList<QVariant>{i + 1, qstr(params["prompt"].get<std::string>())}));
        EXPECT_EQ(worker.targets()[static_cast<size_t>(i) + 1].id.index, 1);
        EXPECT_EQ(worker.targets()[static_cast<size_t>(i) + 1].id.sub, i);
    }
    // The worker's copies took the prompts, the options stayed as given.
    EXPECT_EQ(worker.options(), options);
}

TEST_F(CameraBatch, CancelIsHonouredBetweenEntries)
{
    const Json yard = scene("后院");
    std::vector<CameraBatchItem> items;
    for (int i = 0; i < 3; ++i)
        items.push_back({0, yard, i, Json{{"shot_id", ss(QStringLiteral("C%1").arg(i + 1))}}});

    {
        SCOPED_TRACE("cancelled before it starts");
        SceneCameraBatchWorker worker(items, options, Json::object(), scene_file);
        QSignalSpy canceled(&worker, &SceneCameraBatchWorker::canceled);
        QSignalSpy done(&worker, &SceneCameraBatchWorker::batch_finished);
        // A cancel given before run() must hold: the run then ends with canceled instead of
        // batch_finished and sends nothing.
        worker.cancel();
        worker.run();
        EXPECT_EQ(canceled.size(), 1);
        EXPECT_EQ(done.size(), 0);
        EXPECT_TRUE(worker.item_results().empty());
        EXPECT_EQ(image_submissions(), 0u);
    }
    {
        SCOPED_TRACE("cancelled during the wait before the second entry");
        SceneCameraBatchWorker worker(items, options, Json::object(), scene_file);
        // The hook runs inside the pause that follows C1's acceptance, which puts the cancel at a
        // fixed point of the run without a second thread.
        on_wait = [&worker] { worker.cancel(); };
        QSignalSpy canceled(&worker, &SceneCameraBatchWorker::canceled);
        QSignalSpy done(&worker, &SceneCameraBatchWorker::batch_finished);
        QSignalSpy progress(&worker, &SceneCameraBatchWorker::progress);
        worker.run();
        // The entry under way is still submitted; the third is never reached.
        EXPECT_EQ(results(worker), (std::vector<Result>{{u("C1"), true, u("已提交")}, {u("C2"), true, u("已提交")}}));
        EXPECT_EQ(image_submissions(), 2u);
        EXPECT_EQ(gt::get_all_tasks().size(), 2u);
        EXPECT_EQ(canceled.size(), 1);
        EXPECT_EQ(done.size(), 0);
        // Progress stops at position 2, which shows that the third entry was not even announced.
        EXPECT_EQ(std::get<0>(lines(progress).back()), 2);
    }
}

TEST_F(CameraBatch, AFailingEntryIsThatEntrysFailureAndTheReportCountsMatchTheItems)
{
    const Json yard = scene("后院");
    // Set-up 1 already has a job under way.
    Json queued = gt::create_task(QStringLiteral("image"),
                                  {{"scene_index", 0}, {"camera_index", 1}, {"json_path", ss(scene_file)}});
    // The queued task matches the second entry by scene index 0, set-up index 1 and the scene
    // file's path. It must be stored before the run for the worker to find it.
    ASSERT_TRUE(gt::add_task(queued).first);
    // One scripted reply serves one request, so the 500 meets D1, the first entry to send. D4 gets
    // the simulator's ordinary answer.
    sim.enqueue("POST", IMAGE_SUBMIT, sim::Reply::json({{"detail", "busy"}}, 500));

    std::vector<CameraBatchItem> items = {
        {0, yard, 0, Json{{"shot_id", "D1"}}},              // refused by the gateway
        {0, yard, 1, Json{{"shot_id", "D2"}}},              // skipped: already queued
        {0, yard, 2, Json::array({"not", "a", "set-up"})},  // a broken record raises
        {0, yard, 3, Json{{"shot_id", "D4"}}},
    };
    // The prompt in the options applies to the run as a whole here; the entries carry none of
    // their own.
    SceneCameraBatchWorker worker(items, {{"model", "nano-banana-2"}, {"prompt", "统一提示词"}}, Json::object(),
                                  scene_file);
    QSignalSpy progress(&worker, &SceneCameraBatchWorker::progress);
    QSignalSpy done(&worker, &SceneCameraBatchWorker::batch_finished);
    QSignalSpy positions(&worker, &SceneCameraBatchWorker::item_result);
    worker.run();

    ASSERT_EQ(done.size(), 1);
    // One job was accepted out of four entries; the refused, the skipped and the broken one add to
    // the total alone.
    EXPECT_EQ(done[0], (QList<QVariant>{1, 4}));
    const std::vector<BatchItemResult>& r = worker.item_results();
    ASSERT_EQ(r.size(), 4u);
    ASSERT_EQ(positions.size(), 4);
    // One item_result per entry, in order and counted from 0, whatever became of the entry.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(positions[i][0].toInt(), i);

    EXPECT_FALSE(r[0].ok);
    EXPECT_FALSE(r[0].message.isEmpty());
    EXPECT_EQ(std::get<2>(lines(progress)[1]), u("机位 D1 提交失败: ") + r[0].message);
    EXPECT_EQ(std::get<2>(lines(progress)[3]), u("机位 D2：已有生成中的机位图任务，跳过"));
    // An array has no shot_id to read, so the name falls back to index 2 plus one. The exception
    // ends this entry and not the run, which is why D4 below still succeeds.
    EXPECT_EQ(std::make_tuple(r[2].name, r[2].ok), std::make_tuple(u("机位3"), false));
    EXPECT_FALSE(r[2].message.isEmpty());
    EXPECT_EQ(std::get<2>(lines(progress)[5]), u("机位 机位3 提交失败: ") + r[2].message);
    EXPECT_EQ(std::make_tuple(r[3].name, r[3].ok), std::make_tuple(u("D4"), true));

    // The summary turns results into status words. Tallying those words separates the skipped
    // entry from the two failures, a difference the two numbers of batch_finished can't show.
    const std::vector<BatchReportItem> summary = _build_submit_items_summary(r);
    std::map<QString, int> tally;
    for (const BatchReportItem& item : summary)
        ++tally[item.status];
    EXPECT_EQ(tally, (std::map<QString, int>{{u("success"), 1}, {u("skipped"), 1}, {u("failed"), 2}}));

    const QString out = QDir(dir.path()).filePath(QStringLiteral("场景机位图"));
    // The saved counts come from two places, the finished signal and the tally. With 1 accepted, 4
    // in total and 1 skipped, the report must arrive at 4 - 1 - 1 = 2 failures, the same number
    // the tally gave.
    const std::optional<QString> path =
        _save_batch_report(QStringLiteral("scene_camera"), QStringLiteral("批量生成机位图"), out, worker.settings(),
                           summary, done[0][0].toInt(), done[0][1].toInt(), tally[u("skipped")]);
    ASSERT_TRUE(path);
    const Json report = read_json_file(*path);
    EXPECT_EQ(report["summary"], (Json{{"total", 4}, {"success", 1}, {"failed", 2}, {"skipped", 1}}));
    ASSERT_EQ(report["items"].size(), 4u);
    EXPECT_EQ(report["items"][2]["status"], "failed");
    // An accepted entry has an empty message in the report, so text there points to something that
    // went wrong or was passed over.
    EXPECT_EQ(report["items"][3]["message"], "");
}

// The gateway keeps the first job past the time-out after reading it: it
// may have taken it. The batch sends it once and goes on; the job waits as
// 提交未确认 for the user's word.
TEST_F(CameraBatch, AnEntryTimedOutAfterItsJobWentOutIsNotSentAgain)
{
    const Json yard = scene("后院");
    // The reply is held for three seconds while the cap set below is 200 ms, so the client gives
    // up on E1 long before the answer. E2 has no script and is answered at once.
    sim.enqueue("POST", IMAGE_SUBMIT, sim::Reply::json({{"uuid", "late"}}).delayed(std::chrono::seconds(3)));
    std::vector<CameraBatchItem> items = {{0, yard, 0, Json{{"shot_id", "E1"}}}, {0, yard, 1, Json{{"shot_id", "E2"}}}};
    SceneCameraBatchWorker worker(items, options, Json::object(), scene_file);
    QSignalSpy done(&worker, &SceneCameraBatchWorker::batch_finished);
    set_timeout_cap_for_tests(std::chrono::milliseconds(200));
    worker.run();
    // The cap is set through a free function and outlasts the worker, so it is lifted here before
    // later code sends requests under it.
    set_timeout_cap_for_tests(std::nullopt);

    EXPECT_EQ(image_submissions(), 2u);  // one per entry
    ASSERT_EQ(done.size(), 1);
    // An unconfirmed job doesn't count as submitted, although the gateway may have taken it.
    EXPECT_EQ(done[0], (QList<QVariant>{1, 2}));
    const std::vector<BatchItemResult>& r = worker.item_results();
    ASSERT_EQ(r.size(), 2u);
    EXPECT_FALSE(r[0].ok);
    EXPECT_TRUE(r[0].message.contains(u("提交未确认"))) << r[0].message.toStdString();
    EXPECT_TRUE(r[1].ok);
    const Json tasks = gt::get_all_tasks();
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0]["status"], ss(gt::STATUS_UNCONFIRMED));
    EXPECT_EQ(tasks[0]["params"]["shot_id"], "E1");
    EXPECT_EQ(tasks[1]["status"], "pending");
}

TEST_F(CameraBatch, SetUpsSharingANameAreKeptApartAndStayInsideTheOutputFolder)
{
    // Both the scene name and the shot ids try to climb out of the folder, and the two ids are
    // equal. File names must cope with both at once.
    const Json odd = scene("../客栈");
    std::vector<CameraBatchItem> items = {
        {0, odd, 0, Json{{"shot_id", "../../门"}}},
        {0, odd, 1, Json{{"shot_id", "../../门"}}},
    };
    SceneCameraBatchWorker worker(items, options, Json::object(), scene_file);
    QSignalSpy prompts(&worker, &SceneCameraBatchWorker::prompt_used);
    worker.run();

    // Results keep the names as the user typed them; the replacement of separators concerns file
    // names.
    EXPECT_EQ(results(worker),
              (std::vector<Result>{{u("../../门"), true, u("已提交")}, {u("../../门"), true, u("已提交")}}));
    ASSERT_EQ(prompts.size(), 2);
    EXPECT_EQ(prompts[0][0], 0);
    EXPECT_EQ(prompts[1][0], 1);
    // With equal names the set-up index in the id is what tells the two targets apart.
    EXPECT_EQ(worker.targets()[0].id.sub, 0);
    EXPECT_EQ(worker.targets()[1].id.sub, 1);

    const QString folder = QDir::cleanPath(QDir(dir.path()).filePath(QStringLiteral("场景机位图")));
    const Json tasks = gt::get_all_tasks();
    ASSERT_EQ(tasks.size(), 2u);
    QStringList saved;
    for (const Json& t : tasks) {
        const QString save = qstr(t["params"]["save_path"].get<std::string>());
        // Comparing the parent folder proves that no separator survived. The slashes become
        // underscores, so ../客栈 and ../../门 join as .._客栈_.._.._门_.
        EXPECT_EQ(QFileInfo(save).absolutePath(), folder) << save.toStdString();
        EXPECT_TRUE(QFileInfo(save).fileName().startsWith(u(".._客栈_.._.._门_"))) << save.toStdString();
        saved << save;
    }
    // Equal paths would let the second picture overwrite the first.
    EXPECT_NE(saved[0], saved[1]);
    EXPECT_EQ(tasks[0]["params"]["camera_index"], 0);
    EXPECT_EQ(tasks[1]["params"]["camera_index"], 1);
}

TEST_F(CameraBatch, InItsThreadTheEndComesAfterEveryItemReport)
{
    const Json yard = scene("后院");
    std::vector<CameraBatchItem> items = {{0, yard, 0, Json{{"shot_id", "E1"}}}, {0, yard, 1, Json{{"shot_id", "E2"}}}};
    auto* worker = new SceneCameraBatchWorker(items, options, Json::object(), scene_file);
    QStringList events;
    // The receiver lives in the test's thread while the signals are emitted in the worker's, so Qt
    // queues the calls. The handlers run one after another in this thread, and events needs no
    // lock.
    QObject receiver;
    QObject::connect(worker, &SceneCameraBatchWorker::item_result, &receiver,
                     [&](int position, const QString& name, bool, const QString&) {
                         events << QStringLiteral("item %1 %2").arg(position).arg(name);
                     });
    QObject::connect(worker, &SceneCameraBatchWorker::prompt_used, &receiver,
                     [&](int position, const QString&) { events << QStringLiteral("prompt %1").arg(position); });
    QObject::connect(worker, &SceneCameraBatchWorker::batch_finished, &receiver, [&](int submitted, int total) {
        events << QStringLiteral("end %1/%2").arg(submitted).arg(total);
    });
    worker->start();
    // wait() blocks without handling events, so nothing has been recorded when it returns.
    // processEvents() then delivers the queued calls in the order they were emitted.
    ASSERT_TRUE(worker->wait(30000));
    QCoreApplication::processEvents();
    delete worker;
    // The prompt comes before its item's result, and the end after both items. A receiver may
    // therefore treat batch_finished as the last word on a run.
    EXPECT_EQ(events, (QStringList{u("prompt 0"), u("item 0 E1"), u("prompt 1"), u("item 1 E2"), u("end 2/2")}));
}

}  // namespace
}  // namespace cq::test
