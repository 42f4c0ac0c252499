/*
 * Checks the stored list of generation jobs through its free functions, with each test working on
 * a real JSON file inside its own temporary folder. Most tests put records in through stored(),
 * make the call under test, then read the result back through get_task() or from the raw bytes on
 * disk. Some write the file directly, standing in for another program that changes it. The fixture
 * redirects the program folder and takes down any frozen clock afterwards, so neither carries over
 * between tests. The threaded tests take the file's lock themselves or race several callers, to
 * pin down the order and exclusion that readers, writers and claims rely on.
 */
#include "generation/generation_tasks.h"
#include "data/app_paths.h"
#include "data/json_handler.h"
#include "data/json_text.h"
#include "generation/task_writes.h"
#include "support/renames_blocked.h"
#include "support/test_utils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

namespace gt = cq::generation_tasks;
using cq::Json;
using cq::test::keys_of;

namespace {

// Each test gets its own program folder, so its own task file.
class TaskList : public ::testing::Test {
protected:
    // The hooks are set through a free function and outlive the fixture object, so a time frozen
    // in one test would still hold in the next if empty hooks were not put back here.
    void TearDown() override { cq::set_clock_hooks({}); }

    // Asked for on each call and not kept, so it follows the program folder override that is in
    // force while the test runs.
    QString file() const { return gt::task_file_path(); }
    // Reads the disk directly instead of the list the module has published, so a test can compare
    // the two. The text has to be valid JSON, because parse throws otherwise.
    Json file_json() const { return Json::parse(cq::test::read_bytes(file()).toStdString()); }
    // dump() without an indent gives compact text, while the module writes with indent 2, so a
    // byte comparison later shows whether the module rewrote the file. This write takes no lock
    // and publishes nothing.
    void write_file(const Json& list) const { cq::test::write_bytes(file(), QByteArray::fromStdString(list.dump())); }

    // Stores a record with the given status and params; returns its id.
    QString stored(const char* status, const Json& params = Json::object(), const char* type = "image")
    {
        // create_task() starts a record as pending. The status is set before the record is added,
        // so a test can begin from an ended or unconfirmed job without going through the update
        // rules.
        Json t = gt::create_task(QString::fromLatin1(type), params);
        t["status"] = status;
        // ASSERT_ macros need a function returning void, so a failed add is only noted here and
        // the id is returned anyway.
        EXPECT_TRUE(gt::add_task(t).first);
        return QString::fromStdString(t["task_id"].get<std::string>());
    }

    // The hook holds its own copy of t, so it stays valid after this call returns. A test moves
    // time forward by calling this again with a later value.
    static void freeze_clock(std::chrono::system_clock::time_point t)
    {
        cq::set_clock_hooks({[t] { return t; }, {}});
    }

    // This must stay declared before program_dir_: members are built in declaration order and the
    // override reads dir_.path() in its initialiser. Destruction runs backwards, so the override
    // ends while the folder object still exists.
    cq::test::TempDir dir_;
    cq::test::ProgramDirOverride program_dir_{dir_.path()};
};

// Every kind of look, and an update of an unknown id, runs first against an absent file. None of
// them may create it; only the add further down does.
TEST_F(TaskList, WithoutFileEverythingIsEmptyAndTheFirstAddCreatesIt)
{
    EXPECT_TRUE(gt::get_all_tasks().empty());
    EXPECT_TRUE(gt::get_pending_tasks().empty());
    EXPECT_FALSE(gt::get_task(QStringLiteral("x")));
    EXPECT_FALSE(gt::has_active_task({}));
    EXPECT_TRUE(gt::get_active_tasks_for_shot(0).isEmpty());
    EXPECT_EQ(gt::update_task(QStringLiteral("x"), {{"a", 1}}).outcome, gt::UpdateOutcome::NotFound);
    EXPECT_FALSE(QFileInfo::exists(file()));

    const Json t = gt::create_task(QStringLiteral("image"), {{"prompt", "p"}});
    // The second half of the pair is the error text, which is empty on success.
    EXPECT_EQ(gt::add_task(t), std::make_pair(true, QString()));
    const Json on_disk = file_json();
    ASSERT_TRUE(on_disk.is_array());
    // This stops the test if the list is empty, because indexing a const array past its end is
    // undefined.
    ASSERT_EQ(on_disk.size(), 1u);
    EXPECT_EQ(on_disk[0], t);
    // The one file form: indent 2, non-ASCII unescaped.
    EXPECT_EQ(cq::test::read_bytes(file()).toStdString(), cq::dump_file_form(on_disk, 2));
}

// Field order is part of the file form, so the keys are compared as a sequence and not as a set.
TEST_F(TaskList, CreateTaskFieldsInTheirOrder)
{
    freeze_clock(std::chrono::system_clock::from_time_t(1'800'000'000));
    // Three of these entries, save_path, json_path and shot_index, are also copied to the top
    // level of the record, while params keeps the whole object unchanged.
    const Json params = {{"prompt", "首帧"}, {"save_path", "/o/a.jpg"}, {"json_path", "/p/s.json"}, {"shot_index", 4}};
    const Json t = gt::create_task(QStringLiteral("image"), params);
    EXPECT_EQ(keys_of(t), (std::vector<std::string>{"task_id", "uuid", "type", "status", "params", "save_path",
                                                    "json_path", "shot_index", "progress_percentage", "retry_count",
                                                    "max_retries", "download_retry_count", "max_download_retries",
                                                    "error_message", "created_at", "updated_at"}));
    // This is the lower-case form of a random UUID without braces: the third group starts with the
    // version digit 4 and the fourth with 8, 9, a or b.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
            .match(QString::fromStdString(t["task_id"].get<std::string>()))
            .hasMatch());
    EXPECT_EQ(t["uuid"], "");
    EXPECT_EQ(t["type"], "image");
    EXPECT_EQ(t["status"], "pending");
    EXPECT_EQ(t["params"], params);
    EXPECT_EQ(t["save_path"], "/o/a.jpg");
    EXPECT_EQ(t["json_path"], "/p/s.json");
    EXPECT_EQ(t["shot_index"], 4);
    EXPECT_EQ(t["max_retries"], 3);
    EXPECT_EQ(t["max_download_retries"], 3);
    // Whole seconds carry no fraction.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d$"))
                    .match(QString::fromStdString(t["created_at"].get<std::string>()))
                    .hasMatch());
    EXPECT_EQ(t["created_at"], t["updated_at"]);

    // With nothing in params the paths become empty strings and the shot index -1, so the keys
    // exist in each record and readers need not test for them.
    const Json bare = gt::create_task(QStringLiteral("video"), Json::object());
    EXPECT_EQ(bare["save_path"], "");
    EXPECT_EQ(bare["json_path"], "");
    EXPECT_EQ(bare["shot_index"], -1);
    // Both records were made at the same frozen instant, so the ids cannot owe their difference to
    // the clock.
    EXPECT_NE(bare["task_id"], t["task_id"]);
}

TEST_F(TaskList, UpdateMergesAppendsAndStampsOnlyUpdatedAt)
{
    // The extra 250 microseconds force a fraction into the stamp. The part up to the seconds is 19
    // characters long, so substr(19) below yields ".000250", padded to six digits.
    const auto t0 = std::chrono::system_clock::from_time_t(1'800'000'000) + std::chrono::microseconds(250);
    freeze_clock(t0);
    const QString id = stored("pending");
    // The clock moves five seconds between the add and the update, so a changed updated_at can be
    // told from created_at.
    freeze_clock(t0 + std::chrono::seconds(5));

    const gt::UpdateResult r =
        gt::update_task(id, {{"status", "processing"}, {"uuid", "conv-1"}, {"query_fail_count", 2}});
    ASSERT_TRUE(r.ok());
    const Json rec = *gt::get_task(id);
    // The result carries the record as it was stored, stamp included, so a caller need not look it
    // up again.
    EXPECT_EQ(*r.task, rec);
    EXPECT_EQ(rec["status"], "processing");
    EXPECT_EQ(rec["uuid"], "conv-1");
    // A key the record did not have goes to the end, while uuid, which it had, keeps its second
    // place. Merging therefore leaves the file's field order stable.
    EXPECT_EQ(keys_of(rec).back(), "query_fail_count");
    EXPECT_EQ(keys_of(rec)[1], "uuid");
    EXPECT_EQ(rec["created_at"].get<std::string>().substr(19), ".000250");
    EXPECT_NE(rec["updated_at"], rec["created_at"]);

    // The comparison is on bytes, so even a fresh updated_at on some record would show after an
    // update that found nothing.
    const QByteArray before = cq::test::read_bytes(file());
    EXPECT_EQ(gt::update_task(QStringLiteral("nope"), {{"status", "failed"}}).outcome, gt::UpdateOutcome::NotFound);
    EXPECT_EQ(cq::test::read_bytes(file()), before);
}

TEST_F(TaskList, ConditionalUpdateOnlyWhileRunning)
{
    // Pending, processing and submitted accept the write, and the three ended states refuse it.
    // Submitted counts as running here although has_active_task() does not report such a job.
    const struct {
        const char* status;
        gt::UpdateOutcome expected;
    } cases[] = {
        {"pending", gt::UpdateOutcome::Updated},     {"processing", gt::UpdateOutcome::Updated},
        {"submitted", gt::UpdateOutcome::Updated},   {"cancelled", gt::UpdateOutcome::NotActive},
        {"completed", gt::UpdateOutcome::NotActive}, {"failed", gt::UpdateOutcome::NotActive},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const QString id = stored(c.status);
        // The whole record is kept for comparison, so a refused update may not even move
        // updated_at.
        const Json before = *gt::get_task(id);
        const gt::UpdateResult r =
            gt::update_task_if_active(id, {{"status", "completed"}, {"progress_percentage", 100}});
        EXPECT_EQ(r.outcome, c.expected);
        const Json after = *gt::get_task(id);
        if (c.expected == gt::UpdateOutcome::Updated)
            EXPECT_EQ(after["status"], "completed");
        else
            EXPECT_EQ(after, before);
    }
    EXPECT_EQ(gt::update_task_if_active(QStringLiteral("nope"), {{"a", 1}}).outcome, gt::UpdateOutcome::NotFound);

    // The task manager's re-download acts on ended jobs only.
    const QString done = stored("completed");
    // The caller names the states it accepts. The first call finds completed, which is in the
    // list, and sets processing; the identical second call then finds processing, which is not,
    // and gets NotActive.
    const QStringList ended{gt::STATUS_FAILED, gt::STATUS_COMPLETED};
    EXPECT_TRUE(gt::update_task_if_status(done, {{"status", "processing"}}, ended).ok());
    EXPECT_EQ(gt::update_task_if_status(done, {{"status", "processing"}}, ended).outcome, gt::UpdateOutcome::NotActive);
}

TEST_F(TaskList, CancelTakesRunningChildrenWithTheParent)
{
    // The answer is a success flag with a text for the user, and an unknown id gives a different
    // text from a job that has already ended.
    EXPECT_EQ(gt::cancel_task(QStringLiteral("nope")), std::make_pair(false, QStringLiteral("任务不存在")));

    // A job that has ended keeps its record exactly as it was, so a late cancel cannot turn a
    // finished result into a cancelled one.
    const QString done = stored("completed");
    const Json done_before = *gt::get_task(done);
    EXPECT_EQ(gt::cancel_task(done), std::make_pair(false, QStringLiteral("任务已结束，无需终止")));
    EXPECT_EQ(*gt::get_task(done), done_before);

    // One child in each of four states, plus the id "gone" that has no record. Only the two
    // running children may change, and the unknown id must not make the parent's cancel fail.
    const QString c_pending = stored("pending");
    const QString c_processing = stored("processing");
    const QString c_completed = stored("completed");
    const QString c_failed = stored("failed");
    const QString parent = stored("processing", {{"target", "scene_multi_view"}, {"is_quad", true}});
    ASSERT_TRUE(gt::update_task(parent, {{"child_task_ids",
                                          {c_pending.toStdString(), c_processing.toStdString(),
                                           c_completed.toStdString(), c_failed.toStdString(), "gone"}}})
                    .ok());

    EXPECT_EQ(gt::cancel_task(parent), std::make_pair(true, QStringLiteral("已终止")));
    // Dereferences the lookup without a test, so it may only be given ids that are in the list;
    // "gone" is never passed to it.
    const auto status_and_message = [](const QString& id) {
        const Json t = *gt::get_task(id);
        return std::make_pair(t["status"].get<std::string>(), t["error_message"].get<std::string>());
    };
    using P = std::pair<std::string, std::string>;
    // Parent and children get different messages, so a record shows whether the user stopped it or
    // it went down with its parent.
    EXPECT_EQ(status_and_message(parent), P("cancelled", "用户手动终止"));
    EXPECT_EQ(status_and_message(c_pending), P("cancelled", "父任务已终止"));
    EXPECT_EQ(status_and_message(c_processing), P("cancelled", "父任务已终止"));
    // Children that ended earlier keep their status and their empty message.
    EXPECT_EQ(status_and_message(c_completed), P("completed", ""));
    EXPECT_EQ(status_and_message(c_failed), P("failed", ""));

    // A cancelled record stays, and the worker's late write-back is refused.
    EXPECT_EQ(gt::update_task_if_active(parent, {{"status", "completed"}}).outcome, gt::UpdateOutcome::NotActive);
    // A cancelled job counts as ended, so a second cancel is turned down with the same text as for
    // a completed one.
    EXPECT_EQ(gt::cancel_task(parent).second, QStringLiteral("任务已结束，无需终止"));
}

TEST_F(TaskList, AnUnconfirmedSubmissionIsResubmittedOrDroppedOnlyByTheUser)
{
    // These are traces of an earlier submission. A resubmit has to blank the four strings and
    // reset query_fail_count from 4 to 0, while retry_count stays at 1.
    const Json interrupted = {{"uuid", "failed-job"},           {"cap_task_id", "img-9"},
                              {"result_url", "http://x/y.jpg"}, {gt::SUBMISSION_REQUEST_KEY, "req-1"},
                              {"query_fail_count", 4},          {"retry_count", 1}};
    // Two jobs in the same state and for the same shot, so that each of the two answers a user can
    // give has its own record to act on.
    const QString resend = stored("unconfirmed", {{"shot_index", 5}});
    const QString drop = stored("unconfirmed", {{"shot_index", 5}});
    ASSERT_TRUE(gt::update_task(resend, interrupted).ok());
    // This record has no shot index, so it cannot match the filters for shot 5 below. Whatever
    // those report comes from the two unconfirmed jobs.
    const QString running = stored("pending");

    // Not the worker's to carry on, and not shown as being generated, but it
    // holds its record: the gateway may have taken the job and charged it.
    EXPECT_EQ(gt::get_pending_tasks().size(), 1u);
    // is_generating() and has_active_task() take the same filter but differ on unconfirmed jobs:
    // the first leaves them out, the second counts them, which is what keeps a second job for the
    // shot from being added.
    EXPECT_FALSE(gt::is_generating({5, {}, {}, {}, {}, {}, {}}));
    EXPECT_TRUE(gt::get_active_tasks_for_shot(5).isEmpty());
    EXPECT_TRUE(gt::has_active_task({5, {}, {}, {}, {}, {}, {}}));
    const Json refused = gt::create_task(QStringLiteral("image"), {{"shot_index", 5}});
    // The claim is refused as Busy, and its note has to point the user to the place where the
    // waiting job can be settled.
    const gt::AddIfIdle claim = gt::add_task_if_idle({5, {}, {}, {}, {}, {}, {}}, refused);
    EXPECT_EQ(claim.outcome, gt::AddOutcome::Busy);
    EXPECT_TRUE(claim.note.contains(QStringLiteral("生成任务管理"))) << claim.note.toStdString();
    // Each text that tells the user how to settle such a job names the task
    // manager's own entries for it.
    for (const QString& said :
         {gt::unconfirmed_submission_text(QStringLiteral("req-1")),
          gt::unconfirmed_submission_text(QStringLiteral("req-1"), QStringLiteral("请求超时")), claim.note}) {
        EXPECT_TRUE(said.contains(QStringLiteral("「重新提交」或「删除」"))) << said.toStdString();
        EXPECT_FALSE(said.contains(QStringLiteral("放弃"))) << said.toStdString();
    }
    // Unconfirmed is not a running state for the conditional update either, so a worker's write
    // cannot quietly revive the job.
    EXPECT_EQ(gt::update_task_if_active(resend, {{"status", "processing"}}).outcome, gt::UpdateOutcome::NotActive);

    // The rows depend on their order. The first turns resend from unconfirmed into pending, which
    // is why the same call in the second row is refused. The pending job is refused for the same
    // reason: only unconfirmed ones may be answered.
    const struct {
        const char* name;
        std::pair<bool, QString> (*answer)(const QString&);
        QString id;
        std::pair<bool, QString> expected;
    } cases[] = {
        {"resubmit", gt::resubmit_unconfirmed_task, resend, {true, QStringLiteral("已重新加入提交队列")}},
        {"resubmit twice", gt::resubmit_unconfirmed_task, resend, {false, QStringLiteral("任务不是待确认的提交")}},
        {"drop", gt::drop_unconfirmed_task, drop, {true, QStringLiteral("已删除该任务")}},
        {"drop a running task", gt::drop_unconfirmed_task, running, {false, QStringLiteral("任务不是待确认的提交")}},
        {"unknown id", gt::resubmit_unconfirmed_task, QStringLiteral("nope"), {false, QStringLiteral("任务不存在")}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.answer(c.id), c.expected) << c.name;

    // Read back after all the rows have run, so this also shows that the refused second resubmit
    // left the record alone.
    const Json again = *gt::get_task(resend);
    EXPECT_EQ(again["status"], "pending");
    // The keys are kept and set to empty strings, not erased, so nothing of the earlier submission
    // is left for the next one to pick up.
    for (const char* key : {"uuid", "cap_task_id", "result_url", gt::SUBMISSION_REQUEST_KEY})
        EXPECT_EQ(again[key], "") << key;
    EXPECT_EQ(again["query_fail_count"], 0);
    EXPECT_EQ(again["retry_count"], 1);  // the user's word costs no retry
    EXPECT_EQ(again["error_message"], "用户确认重新提交");
    // This job never had result_url. Gaining even an empty one would mean the reset had reached a
    // record other than the one asked for.
    EXPECT_FALSE(gt::get_task(running)->contains("result_url"));
    // Dropping leaves the record in the list as cancelled, unlike remove_task(), which takes it
    // out.
    EXPECT_EQ((*gt::get_task(drop))["status"], "cancelled");
    EXPECT_EQ((*gt::get_task(drop))["error_message"], "用户确认删除");
}

TEST_F(TaskList, StatusTextsAndHeldOutputPaths)
{
    // Six states have a text of their own. Submitted has none and comes back as it was given, so
    // an unlisted state still shows something.
    const std::pair<const char*, const char*> texts[] = {
        {"pending", "待提交"},   {"processing", "进行中"},      {"completed", "已完成"},    {"failed", "失败"},
        {"cancelled", "已终止"}, {"unconfirmed", "提交未确认"}, {"submitted", "submitted"},
    };
    // The texts are not ASCII and must be decoded as UTF-8, while the status names are plain
    // ASCII.
    for (const auto& [status, text] : texts)
        EXPECT_EQ(gt::status_text(QString::fromLatin1(status)), QString::fromUtf8(text)) << status;

    // Each path carries the name of its status, so the expected list below can be read as the
    // states that still hold their output file: the four that have not ended.
    for (const char* status : {"pending", "processing", "submitted", "unconfirmed", "completed", "failed", "cancelled"})
        stored(status, {{"save_path", std::string("/out/") + status + ".jpg"}});
    Json own = gt::create_task(QStringLiteral("video"), {{"save_path", "/out/params.mp4"}});
    own["save_path"] = "";  // the record's copy is empty: the one in params counts
    ASSERT_TRUE(gt::add_task(own).first);
    stored("pending");  // no output path at all
    // The paths come in list order. Completed, failed and cancelled jobs have let go of theirs,
    // and the job without any path adds no empty entry.
    EXPECT_EQ(gt::held_save_paths(), (QStringList{"/out/pending.jpg", "/out/processing.jpg", "/out/submitted.jpg",
                                                  "/out/unconfirmed.jpg", "/out/params.mp4"}));
}

// Adding does not check for an id already in the list, so the same record can be stored twice.
// Removal must take both copies, or the job would still be found after it.
TEST_F(TaskList, RemoveDeletesEveryRecordWithTheId)
{
    Json t = gt::create_task(QStringLiteral("image"), Json::object());
    ASSERT_TRUE(gt::add_task(t).first);
    ASSERT_TRUE(gt::add_task(t).first);
    const QString other = stored("pending");
    const QString id = QString::fromStdString(t["task_id"].get<std::string>());
    EXPECT_TRUE(gt::remove_task(id).first);
    const Json all = gt::get_all_tasks();
    // Three records went in and two shared the id, so exactly the unrelated one is left.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["task_id"], other.toStdString());
}

TEST_F(TaskList, ActiveTaskFilters)
{
    // Only the text of these paths matters. They are compared with the json_path of the records,
    // and the test puts nothing into the files.
    const QString storyboard = dir_.file(QStringLiteral("Proj/storyboard.json"));
    const QString scenes = dir_.file(QStringLiteral("Proj/scenes.json"));
    const auto sb = storyboard.toStdString();
    const auto sc = scenes.toStdString();
    // The type defaults to image, so this is an image job for shot 2. The next two are video jobs
    // for shots 3 and 4, one processing and one submitted.
    stored("pending", {{"shot_index", 2}, {"json_path", sb}});
    stored("processing", {{"shot_index", 3}, {"json_path", sb}}, "video");
    stored("submitted", {{"shot_index", 4}, {"json_path", sb}}, "video");
    stored("failed", {{"shot_index", 5}, {"json_path", sb}});
    // Scene 1 gets a view with camera_index -1 and an edit with no camera_index at all, while
    // scene 2 gets camera 0. Filters with a camera index are checked against these.
    stored("pending", {{"scene_index", 1}, {"camera_index", -1}, {"view_type", "top_down"}, {"json_path", sc}});
    stored("pending", {{"scene_index", 1}, {"view_type", "top_down"}, {"json_path", sc}});  // an edit: no camera_index
    stored("processing", {{"scene_index", 2}, {"camera_index", 0}, {"json_path", sc}});
    stored("pending", {{"resource_index", 0}, {"resource_field", "img_file_path"}, {"json_path", "/p/props.json"}});
    // The record's own json_path is empty; the one in params counts.
    Json t = gt::create_task(QStringLiteral("image"), {{"shot_index", 7}, {"json_path", sb}});
    t["json_path"] = "";
    ASSERT_TRUE(gt::add_task(t).first);

    // Case and repeated separators do not make another file.
    const QString sb_variant = dir_.file(QStringLiteral("proj//STORYBOARD.json"));

    // The filters are filled by position: shot, scene, camera, resource index, resource field,
    // type and path. An empty one restricts nothing. For example, scene 2 was stored with camera
    // 0, so a filter for camera 0 finds it while -1 and 1 do not.
    const struct {
        const char* name;
        gt::ActiveTaskFilter filter;
        bool expected;
    } cases[] = {
        {"no filter", {}, true},
        {"pending image of a shot", {2, {}, {}, {}, {}, QStringLiteral("image"), storyboard}, true},
        {"other type", {2, {}, {}, {}, {}, QStringLiteral("video"), storyboard}, false},
        {"other file", {2, {}, {}, {}, {}, QStringLiteral("image"), scenes}, false},
        {"path compared normalised and lower-cased", {2, {}, {}, {}, {}, QStringLiteral("image"), sb_variant}, true},
        {"empty path filters nothing", {2, {}, {}, {}, {}, QStringLiteral("image"), QString()}, true},
        {"a blank at the end names another file",
         {2, {}, {}, {}, {}, QStringLiteral("image"), storyboard + u' '},
         false},
        {"processing video", {3, {}, {}, {}, {}, QStringLiteral("video"), storyboard}, true},
        {"submitted is not active", {4, {}, {}, {}, {}, {}, {}}, false},
        {"failed is not active", {5, {}, {}, {}, {}, {}, {}}, false},
        {"params json_path when the record's is empty", {7, {}, {}, {}, {}, {}, storyboard}, true},
        {"whole view blocked by a special view", {{}, 1, -1, {}, {}, QStringLiteral("image"), scenes}, true},
        {"an edit without camera_index never matches -1", {{}, 2, -1, {}, {}, {}, scenes}, false},
        {"camera image", {{}, 2, 0, {}, {}, QStringLiteral("image"), scenes}, true},
        {"other camera", {{}, 2, 1, {}, {}, {}, {}}, false},
        {"resource field", {{}, {}, {}, 0, QStringLiteral("img_file_path"), {}, QStringLiteral("/p/props.json")}, true},
        {"other resource field", {{}, {}, {}, 0, QStringLiteral("three_view_img_file_path"), {}, {}}, false},
        {"a key the record lacks", {{}, {}, {}, 9, {}, {}, {}}, false},
    };
    // All the looks run over the same unchanged list, so the rows are independent of each other
    // and may be reordered.
    for (const auto& c : cases)
        EXPECT_EQ(gt::has_active_task(c.filter), c.expected) << c.name;

    // The answer is the set of job types running for the shot. A path narrows it to one data file;
    // without a path, jobs from any file count.
    EXPECT_EQ(gt::get_active_tasks_for_shot(2, storyboard), QSet<QString>{QStringLiteral("image")});
    EXPECT_EQ(gt::get_active_tasks_for_shot(3), QSet<QString>{QStringLiteral("video")});
    EXPECT_TRUE(gt::get_active_tasks_for_shot(4).isEmpty());
    // Shot 2 is busy in the storyboard file only, so the same index in another file is free.
    EXPECT_TRUE(gt::get_active_tasks_for_shot(2, scenes).isEmpty());

    // A new first frame may be queued once the earlier one has failed.
    EXPECT_FALSE(gt::has_active_task({5, {}, {}, {}, {}, QStringLiteral("image"), storyboard}));
}

// A job is its record's wherever the record went since the job was
// recorded: the busy look finds its target as the write-back does, by the
// identity the job recorded, after an insert, a delete, a move, a paste or
// an undo (which brings back the records as they were).
TEST_F(TaskList, AJobIsTheRecordsItWasMadeForWhereverTheRecordMoved)
{
    const QString storyboard = dir_.file(QStringLiteral("Proj/storyboard.json"));
    const QString props = dir_.file(QStringLiteral("Proj/props.json"));
    // A shot with a passage gets the common prompt "p", so its prompt cannot tell it from the
    // others. One without a passage gets its own id as prompt, so the third shot stays
    // recognisable by the text "1-03" even after its id changes.
    const auto shot = [](const char* id, const char* passage) {
        return passage ? Json{{"storyboard", id}, {"org_story_part", passage}, {"img_prompt", "p"}}
                       : Json{{"storyboard", id}, {"img_prompt", id}};
    };
    // Jobs for shot 1-02 ("乙", found by its passage) and 1-03 (no passage:
    // found by the fingerprint of its text).
    const Json shots = Json::array({shot("1-01", "甲"), shot("1-02", "乙"), shot("1-03", nullptr)});
    // Jobs are stored for places 1 and 2 only, each with the identity its shot has in the
    // unchanged list. Place 0 has no job and must come out free unless a recorded shot moves
    // there.
    for (int i : {1, 2}) {
        Json params = {{"shot_index", i}, {"json_path", storyboard.toStdString()}};
        params[gt::TARGET_IDENTITY_KEY] = gt::shot_identity(shots[static_cast<size_t>(i)]);
        stored("pending", params);
    }
    Json prop_params = {{"resource_index", 0},
                        {"resource_field", "img_file_path"},
                        {"target", "prop"},
                        {"json_path", props.toStdString()}};
    // A prop is recognised by its name alone, so the name is the whole recorded identity.
    prop_params[gt::TARGET_IDENTITY_KEY] = gt::prop_identity({{"prop_name", "剑"}});
    stored("processing", prop_params);

    // It carries the id 1-02 that the first job recorded but neither passage nor prompt, so a
    // match on the id alone would wrongly call it busy.
    const Json blank = {{"storyboard", "1-02"}};
    // busy lists the places whose shot owns a job. With the blank shot inserted, passage "乙" is
    // found at 2 and prompt "1-03" at 3, giving {2, 3}. In the moved case place 1 has the prompt
    // "1-02", which neither job recorded, so only {2} remains.
    const struct {
        const char* name;
        Json records;
        std::set<int> busy;
    } shot_cases[] = {
        {"unchanged, and after an undo", shots, {1, 2}},
        {"a blank shot inserted takes 1-02's place and id",
         Json::array(
             {shot("1-01", "甲"), blank, shot("1-03", "乙"), Json{{"storyboard", "1-04"}, {"img_prompt", "1-03"}}}),
         {2, 3}},
        {"the first shot deleted",
         Json::array({shot("1-01", "乙"), Json{{"storyboard", "1-02"}, {"img_prompt", "1-03"}}}),
         {0, 1}},
        {"moved down", Json::array({shot("1-01", "甲"), shot("1-02", nullptr), shot("1-03", "乙")}), {2}},
        {"a copy pasted after it is not it",
         Json::array({shot("1-01", "甲"), shot("1-02", "乙"), shot("1-03", nullptr), shot("1-04", "乙")}),
         {1, 2}},
        {"deleted: nobody's", Json::array({shot("1-01", "甲")}), {}},
        {"the list in an object", Json{{"shots", shots}}, {1, 2}},
    };
    for (const auto& c : shot_cases) {
        // Shared and const, so that several filters can point at one list without copying it for
        // each place asked about.
        const auto records = std::make_shared<const Json>(c.records);
        // The records may be a bare list or an object holding it under "shots". The reference
        // points into *records, which lives to the end of this round.
        const Json& list = records->is_array() ? *records : (*records)["shots"];
        std::set<int> busy;
        // Every place is asked, not just the expected ones, so a job claimed by two places would
        // show up as well.
        for (int i = 0; i < static_cast<int>(list.size()); ++i) {
            gt::ActiveTaskFilter f;
            f.shot_index = i;
            f.task_type = QStringLiteral("image");
            f.json_path = storyboard;
            f.records = records;
            // The same look on another thread, over the records a claim
            // copies for it instead of the whole list.
            gt::ActiveTaskFilter handed = f;
            // The smaller set of records is built for place i alone, and the answer for that place
            // has to equal the one from the full list.
            handed.set_records(gt::records_for_claims({records}, storyboard, i));
            EXPECT_EQ(gt::has_active_task(handed), gt::has_active_task(f)) << c.name << " at " << i;
            if (gt::has_active_task(f)) {
                busy.insert(i);
                EXPECT_EQ(gt::get_active_tasks_for_shot(i, storyboard, records), QSet<QString>{QStringLiteral("image")})
                    << c.name;
            }
        }
        EXPECT_EQ(busy, c.busy) << c.name;
        std::set<int> by_shot;
        // This finds the jobs of all shots in one call and is given the records in either form.
        // Its keys must be the same places that the single looks found, or two views of one list
        // would disagree.
        const auto jobs = gt::active_tasks_by_shot(storyboard, *records);
        for (auto it = jobs.begin(); it != jobs.end(); ++it)
            by_shot.insert(it.key());
        EXPECT_EQ(by_shot, c.busy) << c.name;
    }

    // Without the records the stored places are compared, as before.
    EXPECT_TRUE(gt::has_active_task({1, {}, {}, {}, {}, QStringLiteral("image"), storyboard}));

    // With "盾" inserted above, the job for "剑" leaves place 0 and is found at place 1. After a
    // rename no prop has the recorded name, so the job belongs to none, even though place 0 is
    // where it was made.
    const struct {
        const char* name;
        Json records;
        int index;
        bool busy;
    } prop_cases[] = {
        {"in place", Json::array({Json{{"prop_name", "剑"}}}), 0, true},
        {"another prop inserted above: its place is not it",
         Json::array({Json{{"prop_name", "盾"}}, Json{{"prop_name", "剑"}}}), 0, false},
        {"another prop inserted above: it moved", Json::array({Json{{"prop_name", "盾"}}, Json{{"prop_name", "剑"}}}),
         1, true},
        {"renamed: nobody's", Json::array({Json{{"prop_name", "刀"}}}), 0, false},
    };
    for (const auto& c : prop_cases) {
        // No task type is set here, so a job of any type on this field would count.
        gt::ActiveTaskFilter f;
        f.resource_index = c.index;
        f.resource_field = QStringLiteral("img_file_path");
        f.json_path = props;
        // The filter gets its own shared copy, which it keeps alive by itself.
        f.records = std::make_shared<const Json>(c.records);
        EXPECT_EQ(gt::has_active_task(f), c.busy) << c.name;
    }

    // The claim follows the same rule: the blank shot that took 1-02's place
    // may be sent, 1-02 itself (now at 2) may not.
    const auto inserted = std::make_shared<const Json>(shot_cases[1].records);
    gt::ActiveTaskFilter claim_blank;
    claim_blank.shot_index = 1;
    claim_blank.task_type = QStringLiteral("image");
    claim_blank.json_path = storyboard;
    claim_blank.records = inserted;
    // This job records no target identity, only its place and file. The claim below for place 2 is
    // thus decided by the earlier job for passage "乙".
    const Json new_job =
        gt::create_task(QStringLiteral("image"), {{"shot_index", 1}, {"json_path", storyboard.toStdString()}});
    EXPECT_EQ(gt::add_task_if_idle(claim_blank, new_job).outcome, gt::AddOutcome::Added);
    // The copy shares the same records and differs only in the place asked about.
    gt::ActiveTaskFilter claim_moved = claim_blank;
    claim_moved.shot_index = 2;
    EXPECT_EQ(gt::add_task_if_idle(claim_moved, gt::create_task(QStringLiteral("image"), {{"shot_index", 2}})).outcome,
              gt::AddOutcome::Busy);
}

// The repair concerns image jobs whose uuid, once trimmed, begins with "task-": that value belongs
// in cap_task_id. Video jobs and other uuids are left as they are.
TEST_F(TaskList, RepairLegacyTaskIds)
{
    // Written compactly, so a rewrite would show.
    const Json list = Json::parse(R"([
      {"task_id":"a","type":"image","status":"processing","uuid":" task-1 "},
      {"task_id":"b","type":"image","status":"processing","uuid":"task-2","cap_task_id":"task-9"},
      {"task_id":"c","type":"video","status":"processing","uuid":"task-3"},
      {"task_id":"d","type":"image","status":"processing","uuid":"conv-4"},
      "not a record"
    ])");
    write_file(list);
    const gt::LegacyRepair r = gt::repair_legacy_task_ids();
    // Records a and b are changed. The total of 5 counts every entry in the file, including the
    // bare string.
    EXPECT_EQ(r.fixed, 2);
    EXPECT_EQ(r.total, 5);
    EXPECT_TRUE(r.error.isEmpty());
    const Json after = file_json();
    EXPECT_EQ(after[0]["uuid"], "");
    // The blanks around " task-1 " are gone, so the moved id can be used as it stands.
    EXPECT_EQ(after[0]["cap_task_id"], "task-1");
    EXPECT_EQ(after[1]["uuid"], "");
    // A cap_task_id that is already there wins over the value in uuid, which is cleared all the
    // same.
    EXPECT_EQ(after[1]["cap_task_id"], "task-9");
    EXPECT_EQ(after[2], list[2]);
    EXPECT_EQ(after[3], list[3]);
    EXPECT_EQ(after[4], "not a record");  // skipped, never dropped
    EXPECT_EQ(gt::get_all_tasks().size(), 4u);

    // Nothing here needs repair: the only image job has another kind of uuid and the other job is
    // a video. Being compact, the text would change if the list were saved again.
    const QByteArray clean =
        R"([{"task_id":"d","type":"image","uuid":"conv-4"},{"task_id":"c","type":"video","uuid":"task-3"}])";
    cq::test::write_bytes(file(), clean);
    const gt::LegacyRepair none = gt::repair_legacy_task_ids();
    EXPECT_EQ(none.fixed, 0);
    EXPECT_EQ(none.total, 2);
    EXPECT_EQ(cq::test::read_bytes(file()), clean);
}

TEST_F(TaskList, UnreadableFileIsMovedAsideNotOverwritten)
{
    // The name of the moved file contains the time to the second. With the clock frozen the test
    // can work out the same name as the module.
    freeze_clock(std::chrono::system_clock::from_time_t(1'800'000'000));
    // Each row is content that must not be taken as a list. The second is valid JSON with the
    // wrong outer type, so parsing alone does not decide whether a file is usable.
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"broken JSON", QByteArrayLiteral("[{\"task_id\": ")},
        {"an object instead of a list", QByteArrayLiteral("{\"tasks\": []}")},
        {"not UTF-8", QByteArrayLiteral("[\"\xff\xfe\"]")},
        {"nested 100,000 levels deep", QByteArray::fromStdString("[" + cq::test::nested_json(100000) + "]")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The frozen clock gives each row the same target name, so the folder is emptied first.
        // Otherwise the second row would find that name taken.
        QDir(dir_.path()).removeRecursively();
        QDir().mkpath(dir_.path());
        cq::test::write_bytes(file(), c.bytes);

        EXPECT_TRUE(gt::get_all_tasks().empty());
        const QString aside = file() + QStringLiteral(".bad-") + cq::format_time(cq::now(), "%Y%m%d_%H%M%S");
        ASSERT_TRUE(QFileInfo::exists(aside));
        // The user's data must survive byte for byte under the new name, whatever was wrong with
        // it.
        EXPECT_EQ(cq::test::read_bytes(aside), c.bytes);
        EXPECT_FALSE(QFileInfo::exists(file()));

        // The module starts a fresh list after the move, and the check on the moved file at the
        // end of the round shows that saving this list does not touch it.
        const QString id = stored("pending");
        EXPECT_EQ(gt::get_all_tasks().size(), 1u);
        EXPECT_TRUE(gt::get_task(id));
        EXPECT_EQ(cq::test::read_bytes(aside), c.bytes);
    }

    // A second bad file in the same second does not replace the first copy.
    cq::test::write_bytes(file(), "oops");
    EXPECT_TRUE(gt::get_all_tasks().empty());
    // This name is still taken by the last row of the loop, which ran at the same frozen second.
    // The new file therefore gets the suffix "-2".
    const QString first = file() + QStringLiteral(".bad-") + cq::format_time(cq::now(), "%Y%m%d_%H%M%S");
    EXPECT_TRUE(QFileInfo::exists(first));
    EXPECT_TRUE(QFileInfo::exists(first + QStringLiteral("-2")));
}

TEST_F(TaskList, AFileThatCouldNotBeReadNorMovedIsTriedAgain)
{
#ifndef __linux__
    GTEST_SKIP() << "needs a folder whose files cannot be renamed";
#else
    // Stored before renames are blocked, since saving the list ends in a rename.
    const QString id = stored("pending");
    const QByteArray good = cq::test::read_bytes(file());
    // A fixed time in the past that put() sets after each write, so the file's time gives no hint
    // that its content has changed.
    const QDateTime time = QFileInfo(file()).lastModified().addSecs(-60);
    // Rewrites the file in place with the same size and time each time.
    const auto put = [&](const QByteArray& bytes) {
        // Opened with Truncate so the same file is rewritten and no rename is needed. A failed
        // ASSERT leaves only this lambda, not the test.
        QFile f(file());
        ASSERT_TRUE(f.open(QIODevice::ReadWrite | QIODevice::Truncate));
        ASSERT_EQ(f.write(bytes), bytes.size());
        ASSERT_TRUE(f.flush());
        ASSERT_TRUE(f.setFileTime(time, QFileDevice::FileModificationTime));
    };
    // The block lasts as long as this object, so it covers all the steps below.
    cq::test::RenamesBlocked blocked(dir_.path());
    if (!blocked.ok())
        GTEST_SKIP() << "renames cannot be blocked here";

    put(QByteArray(good.size(), ' '));  // unreadable for a moment
    // The look yields an empty list, but the add that follows must be refused: saving on top of
    // that empty list would destroy the user's file, which could not be moved aside.
    EXPECT_TRUE(gt::get_all_tasks().empty());
    EXPECT_FALSE(gt::add_task(gt::create_task(QStringLiteral("image"), Json::object())).first);

    put(good);  // the cause has passed
    // Size and time equal those of the unreadable content. Finding the job again proves that the
    // failed read was not remembered as the state of this file.
    EXPECT_TRUE(gt::get_task(id));
    EXPECT_EQ(gt::get_pending_tasks().size(), 1u);
#endif
}

TEST_F(TaskList, FailedWritesAreReportedAndLeaveTheFileAsItWas)
{
    // One good record is saved while writing still works, so there is something to lose when it
    // stops working.
    const QString id = stored("pending");
    const QByteArray before = cq::test::read_bytes(file());
    // The atomic replace writes "{file}.tmp" first; a folder there makes it fail.
    ASSERT_TRUE(QDir().mkpath(file() + QStringLiteral(".tmp")));

    const auto added = gt::add_task(gt::create_task(QStringLiteral("image"), Json::object()));
    EXPECT_FALSE(added.first);
    EXPECT_TRUE(added.second.startsWith(QStringLiteral("保存任务列表失败"))) << added.second.toStdString();

    // WriteFailed is kept apart from NotFound and NotActive: the record is there and could be
    // changed, but the change did not reach the disk.
    const gt::UpdateResult u = gt::update_task(id, {{"status", "processing"}});
    EXPECT_EQ(u.outcome, gt::UpdateOutcome::WriteFailed);
    EXPECT_FALSE(u.error.isEmpty());
    // Cancel and remove have no outcome type of their own and report the failure through the flag
    // of the pair.
    EXPECT_FALSE(gt::cancel_task(id).first);
    EXPECT_FALSE(gt::remove_task(id).first);

    // Four changes have failed by now: an add, an update, a cancel and a removal. The file must
    // still hold the bytes from before the first.
    EXPECT_EQ(cq::test::read_bytes(file()), before);
    // The list in memory must not run ahead of the disk. If the refused add or status change had
    // been published, these two looks would show it.
    EXPECT_EQ(gt::get_all_tasks().size(), 1u);
    EXPECT_EQ((*gt::get_task(id))["status"], "pending");
}

TEST_F(TaskList, ReadsSeeChangesMadeBehindTheProgramsBack)
{
    stored("pending");
    EXPECT_EQ(gt::get_all_tasks().size(), 1u);
    // Changes the file without going through the module, so the next look can only notice by
    // checking the file itself.
    Json list = file_json();
    list.push_back(gt::create_task(QStringLiteral("video"), Json::object()));
    write_file(list);
    EXPECT_EQ(gt::get_all_tasks().size(), 2u);
    // A file that has gone means an empty list again, not the last one known.
    QFile::remove(file());
    EXPECT_TRUE(gt::get_all_tasks().empty());
}

// A look at the list while another thread holds the file's lock (the worker
// rewriting the whole file) takes the list last published instead of waiting;
// once the lock is free, a change made meanwhile is read.
TEST_F(TaskList, ReadsDoNotWaitForAWriteUnderWayElsewhere)
{
    // Saving this record also publishes a list with one entry, which is what the reads below are
    // expected to get.
    const QString id = stored("pending");
    std::atomic<bool> holding{false};
    std::atomic<bool> done_reading{false};
    std::thread writer([&] {
        // This is the same lock the module uses for the file, held by the writer thread until it
        // ends. It is recursive, so calls made on this thread may take it again.
        std::lock_guard<std::recursive_mutex> lock(cq::JsonHandler::file_lock(file()));
        Json list = file_json();
        list.push_back(gt::create_task(QStringLiteral("video"), Json::object()));
        write_file(list);  // not published: as a write whose rename has not happened yet
        holding = true;
        // Should the reads wait after all, they get the lock in the end and the checks fail.
        for (int i = 0; i < 400 && !done_reading; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    // The flag is set once the lock is held and the file already has two records, so from here on
    // a read that looked at the disk would see 2 and not 1.
    while (!holding)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The results are only collected while the writer runs and are checked after join(). A failing
    // ASSERT before that would leave a joinable thread to be destroyed, which ends the whole
    // process.
    const auto published = gt::task_list_snapshot();
    const Json all = gt::get_all_tasks();
    const bool active = gt::has_active_task({{}, {}, {}, {}, {}, QStringLiteral("image"), {}});
    const std::optional<Json> found = gt::get_task(id);
    // Releases the writer at once. Without it the writer would hold on for its full limit of 400
    // waits of 5 ms, about 2 seconds.
    done_reading = true;
    writer.join();
    ASSERT_EQ(published->size(), 1u);
    EXPECT_EQ(all.size(), 1u);
    EXPECT_TRUE(active);
    EXPECT_TRUE(found.has_value());
    // The lock is free now, so the record the writer added to the file is picked up.
    EXPECT_EQ(gt::get_all_tasks().size(), 2u);
}

TEST_F(TaskList, ConcurrentProducersAndTheWorkerLoseNothing)
{
    constexpr int kProducers = 6;
    constexpr int kEach = 15;
    // This record has no shot index, so it counts as -1 below and cannot clash with a producer's
    // number.
    const QString worked = stored("pending");
    std::atomic<bool> producing{true};
    std::atomic<int> worker_updates{0};
    std::atomic<int> failures{0};

    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p) {
        // p is captured by value because the loop changes it while the threads run. Failures are
        // counted, not asserted, and judged once all threads have ended.
        threads.emplace_back([p, &failures] {
            for (int i = 0; i < kEach; ++i) {
                // With 15 jobs each, p * 100 + i gives every job its own number: producer 5 ends
                // at 514 and no two ranges overlap.
                const Json t = gt::create_task(QStringLiteral("image"), {{"shot_index", p * 100 + i}});
                if (!gt::add_task(t).first)
                    ++failures;
            }
        });
    }
    // The worker updating its record and a view polling the list meanwhile.
    std::thread worker([&] {
        // Keeps updating until the producers are done, so its rewrites of the file fall between
        // their adds.
        while (producing) {
            if (!gt::update_task_if_active(worked, {{"progress_percentage", worker_updates.load() + 1}}).ok())
                ++failures;
            // Counted after the write that stored the count plus one, so at the end the stored
            // progress equals the number of updates.
            ++worker_updates;
            // The answer is not used. The call is here to add reads to the mix of writers.
            gt::has_active_task({{}, {}, {}, {}, {}, QStringLiteral("image"), {}});
        }
    });
    for (auto& t : threads)
        t.join();
    // Set only after all producers have been joined, so the worker overlaps with them to the last
    // add.
    producing = false;
    worker.join();

    EXPECT_EQ(failures.load(), 0);
    const Json all = gt::get_all_tasks();
    // 6 producers with 15 jobs each, plus the worker's own record, make 91.
    ASSERT_EQ(all.size(), static_cast<size_t>(kProducers * kEach + 1));
    std::set<long long> shots;
    std::set<std::string> ids;
    for (const Json& t : all) {
        ids.insert(t["task_id"].get<std::string>());
        shots.insert(t["params"].value("shot_index", -1LL));
    }
    // Both sets must be as large as the list. A lost add would shorten the list, and a record
    // written twice would leave a set smaller than it.
    EXPECT_EQ(ids.size(), all.size());
    EXPECT_EQ(shots.size(), all.size());
    EXPECT_EQ((*gt::get_task(worked))["progress_percentage"], worker_updates.load());
    // After all the writes, the published list and the file hold the same records.
    EXPECT_EQ(file_json(), all);
}

// Two runs claim one record at the same moment from two threads: the look
// and the append are one step under the file's lock, so one of them wins.
TEST_F(TaskList, ClaimsForOneRecordFromTwoThreadsOneWins)
{
    const QString data = dir_.file(QStringLiteral("分镜.json"));
    // Each round uses a new shot, because the job added in one round keeps its shot busy
    // afterwards.
    for (int shot = 0; shot < 20; ++shot) {
        SCOPED_TRACE(shot);
        gt::ActiveTaskFilter filter;
        filter.shot_index = shot;
        filter.task_type = QStringLiteral("image");
        filter.json_path = data;
        // Works as a starting gate: each thread builds its job, counts itself in and spins until
        // both are there, so the two claims fall close together.
        std::atomic<int> ready{0};
        gt::AddIfIdle answers[2];
        std::vector<std::thread> runs;
        // Each thread writes its own element, so the answers need no lock. The captures by
        // reference stay valid because both threads are joined within the round.
        for (gt::AddIfIdle& answer : answers) {
            runs.emplace_back([&] {
                const Json job =
                    gt::create_task(QStringLiteral("image"), {{"shot_index", shot}, {"json_path", cq::ss(data)}});
                ++ready;
                while (ready < 2)
                    std::this_thread::yield();
                answer = gt::add_task_if_idle(filter, job);
            });
        }
        for (std::thread& run : runs)
            run.join();
        // The comparisons add up as 0 or 1. Counting both outcomes also catches a claim that ended
        // in anything other than Added or Busy.
        const int added = (answers[0].outcome == gt::AddOutcome::Added) + (answers[1].outcome == gt::AddOutcome::Added);
        const int busy = (answers[0].outcome == gt::AddOutcome::Busy) + (answers[1].outcome == gt::AddOutcome::Busy);
        EXPECT_EQ(added, 1);
        EXPECT_EQ(busy, 1);
    }
    // Twenty rounds with one winner each leave exactly 20 records.
    EXPECT_EQ(gt::get_all_tasks().size(), 20u);
}

// The list's index and the account of what each write changed, which the
// task manager follows instead of looking at every job.
TEST_F(TaskList, EachWriteSaysWhichTasksItChanged)
{
    const QString first = stored("pending");
    const QString second = stored("pending");
    // Taken after the two setup records, so the span up to now->version() covers just the add, the
    // update and the removal.
    const quint64 before = gt::task_list()->version();
    const QString added = stored("pending");
    gt::update_task(first, {{"progress_percentage", 5}});
    gt::remove_task(second);
    const std::shared_ptr<const gt::TaskList> now = gt::task_list();
    // The removed id is reported too. Someone following the changes needs it to take the job off
    // the display, although find() no longer knows it.
    EXPECT_EQ(gt::tasks_changed_between(before, now->version()), (QSet<QString>{added, first, second}));
    // An empty set means that nothing changed. It differs from nullopt, which says that the
    // changes are not known.
    EXPECT_EQ(gt::tasks_changed_between(now->version(), now->version()), QSet<QString>());
    // A look that changes nothing writes nothing.
    EXPECT_FALSE(gt::cancel_task(QStringLiteral("nobody")).first);
    EXPECT_EQ(gt::task_list()->version(), now->version());
    // find() answers with a pointer into this snapshot, and null for an id it does not hold.
    ASSERT_NE(now->find(first), nullptr);
    EXPECT_EQ((*now->find(first))["progress_percentage"], 5);
    EXPECT_EQ(now->find(second), nullptr);

    // A task listed twice is found at its first record.
    Json list = file_json();
    // The copy keeps the id but is marked failed and goes to the end, so the status tells which of
    // the two a lookup returned.
    Json twin = list[0];
    twin["status"] = "failed";
    list.push_back(twin);
    write_file(list);
    EXPECT_EQ(cq::json_str(*gt::get_task(first), "status"), gt::STATUS_PENDING);
    // The file read again after another program's change: what changed is not known.
    EXPECT_EQ(gt::tasks_changed_between(now->version(), gt::task_list()->version()), std::nullopt);
}

// Changes handed off the GUI thread while another thread holds the file's
// lock: the GUI thread goes on at once, the changes run in the order given,
// and their answers come back on the GUI thread, to a receiver still there.
TEST_F(TaskList, ChangesHandedOverRunInOrderAndAnswerOnTheGuiThread)
{
    // Both claims below ask for shot 0 of this file, so only the one that runs first can succeed.
    const QString data = dir_.file(QStringLiteral("分镜.json"));
    gt::ActiveTaskFilter filter;
    filter.shot_index = 0;
    filter.task_type = QStringLiteral("image");
    filter.json_path = data;
    const Json params = {{"shot_index", 0}, {"json_path", cq::ss(data)}};
    // By the order handed over: the threads' answers may come back in
    // either order, the changes ran in the order given.
    std::map<int, std::pair<gt::AddOutcome, bool>> answers;  // outcome, on the GUI thread
    // This receiver is destroyed before its answer can arrive. The change itself must still run,
    // but its callback must not.
    auto gone = std::make_unique<QObject>();
    bool gone_answered = false;
    {
        // Held by the test's own thread, so the handed-over changes cannot run yet. Being
        // recursive, it still lets stored() below write from this thread.
        std::unique_lock<std::recursive_mutex> lock(cq::JsonHandler::file_lock(file()));
        // Declared inside the block that also does the waiting, so it is still alive when the two
        // claims are answered.
        QObject receiver;
        for (int i = 0; i < 2; ++i) {
            const Json job = gt::create_task(QStringLiteral("image"), params);
            // The filter and the job are captured by value because the work runs later on another
            // thread, when this round of the loop is over.
            cq::task_writes::hand_over<gt::AddIfIdle>(
                &receiver, QStringLiteral("claim"), [filter, job] { return gt::add_task_if_idle(filter, job); },
                [&answers, i](gt::AddIfIdle& r) {
                    answers[i] = {r.outcome, QThread::currentThread() == QCoreApplication::instance()->thread()};
                });
        }
        // Saved directly under the lock held here, so the record is in the file before the removal
        // that was handed over for it can run.
        const QString later = stored("completed");
        cq::task_writes::hand_over<bool>(
            gone.get(), QStringLiteral("removal"), [later] { return gt::remove_task(later).first; },
            [&gone_answered](bool&) { gone_answered = true; });
        // Two claims and one removal are waiting. None can finish while the lock is held, so the
        // count is exact.
        EXPECT_EQ(cq::task_writes::under_way(), 3);
        gone.reset();
        // Nothing was written meanwhile: the lock is still held here.
        EXPECT_EQ(gt::get_all_tasks().size(), 1u);
        // This has to come before the wait: the pending changes need the lock, and waiting for
        // them while holding it could not end.
        lock.unlock();
        ASSERT_TRUE(cq::test::wait_for_task_writes());
    }
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0], std::make_pair(gt::AddOutcome::Added, true));
    // The second claim finds the job the first one added. Busy here and Added above prove that the
    // changes ran in the order they were handed over.
    EXPECT_EQ(answers[1], std::make_pair(gt::AddOutcome::Busy, true));
    EXPECT_FALSE(gone_answered);
    EXPECT_EQ(gt::get_all_tasks().size(), 1u);  // the removal ran all the same
}

TEST_F(TaskList, TargetIdentity)
{
    // The id is wrapped in a plain space and an ideographic one (U+3000), and the identity below
    // must hold just "1-3".
    const Json shot = {{"storyboard", " 1-3\u3000"}};
    const Json scene = {{"scene_name", "客栈"}};
    const Json camera = {{"shot_id", "S1-A"}};
    EXPECT_EQ(gt::shot_identity(shot), (Json{{"storyboard", "1-3"}}));
    EXPECT_EQ(gt::scene_identity(scene), (Json{{"scene_name", "客栈"}}));
    // A camera is only identified together with its scene, so both names go into the identity.
    EXPECT_EQ(gt::camera_identity(scene, camera), (Json{{"scene_name", "客栈"}, {"shot_id", "S1-A"}}));
    EXPECT_EQ(gt::character_identity({{"name", "张三"}}), (Json{{"name", "张三"}}));
    EXPECT_EQ(gt::prop_identity({{"prop_name", "剑"}}), (Json{{"prop_name", "剑"}}));
    // A field that is empty is left out, not recorded as an empty string, which could otherwise
    // match every other record without an id.
    EXPECT_EQ(gt::shot_identity({{"storyboard", ""}}), Json::object());
    EXPECT_EQ(gt::shot_identity({{"storyboard", "1-3"}, {"org_story_part", " 他推门而入。"}}),
              (Json{{"storyboard", "1-3"}, {"org_story_part", "他推门而入。"}}));

    Json params = {{"shot_index", 2}};
    params[gt::TARGET_IDENTITY_KEY] = gt::shot_identity(shot);
    const Json task = gt::create_task(QStringLiteral("image"), params);
    // Bound by reference, so task has to stay alive for as long as id is used.
    const Json& id = gt::task_target_identity(task);
    EXPECT_TRUE(gt::identity_matches({{"storyboard", "1-3"}}, id, "storyboard"));
    // The comparison cleans both ends of the record's text as well: a zero-width space in front
    // and a blank behind do not make it another shot.
    EXPECT_TRUE(gt::identity_matches({{"storyboard", "\u200b1-3 "}}, id, "storyboard"));
    EXPECT_FALSE(gt::identity_matches({{"storyboard", "1-4"}}, id, "storyboard"));
    // A record without the field does not match an identity that has it.
    EXPECT_FALSE(gt::identity_matches(Json::object(), id, "storyboard"));

    // An old task without an identity keeps the positional rule.
    const Json old = gt::create_task(QStringLiteral("image"), {{"shot_index", 2}});
    EXPECT_EQ(gt::task_target_identity(old), Json::object());
    // With an empty identity any record matches, even shot 9-9, so the stored index alone decides
    // which one the job belongs to.
    EXPECT_TRUE(gt::identity_matches({{"storyboard", "9-9"}}, gt::task_target_identity(old), "storyboard"));
}

}  // namespace
