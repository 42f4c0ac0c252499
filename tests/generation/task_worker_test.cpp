#include "generation/task_worker.h"
#include "data/data_records.h"
#include "gateway/fetch_thread.h"
#include "gateway/http_client.h"
#include "gateway/image_generation_api.h"
#include "generation/paid_submissions.h"
#include "generation/task_manager_rules.h"
#include "workspace/documents.h"
#include "workspace/own_writes.h"
#include "workspace/storyboard_ops.h"

#include "worker_fixture.h"

#include <QColor>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace cq::test {
namespace {

using namespace std::chrono_literals;
namespace tm = task_manager;

const std::string HISTORY = "/v1/cap/image/history/*";
const std::string CAP_TASKS = "/v1/cap/tasks/*";
const std::string IMAGE_SUBMIT = "/v1/cap/image/generate_image";
const std::string VIDEO_QUERY = "/v1/cap/video/v2/query/video_generation/*";

Json shot(const std::string& id, const std::string& story)
{
    return Json{{"storyboard", id}, {"org_story_part", story}, {"img_file_path", ""}};
}

class TaskWorker : public WorkerTest {
protected:
    // A storyboard of three shots, as an object or a bare array.
    QString storyboard(bool bare = false)
    {
        const Json shots = Json::array({shot("1-01", "甲推门。"), shot("1-02", "乙回头。"), shot("1-03", "丙离开。")});
        return write_json(QStringLiteral("分镜.json"), bare ? shots : Json{{"shots", shots}, {"era", "民国"}});
    }

    QString first_frame_path(const QString& name = QStringLiteral("1-02.jpg")) const
    {
        return QDir(dir.path()).filePath(QStringLiteral("首帧图片/") + name);
    }

    // A first frame queued by the shot panel: no remote id yet.
    Json first_frame_params(const QString& json_path, int index, const Json& identity = Json()) const
    {
        Json p = {{"prompt", "雨夜，乙回头"},   {"model", "nano-banana-2"},
                  {"aspect_ratio", "9:16"},     {"save_path", ss(first_frame_path())},
                  {"json_path", ss(json_path)}, {"project_path", ss(json_path)},
                  {"shot_index", index},        {"target", "storyboard_image"},
                  {"notify_on_complete", true}};
        if (!identity.is_null())
            p[gt::TARGET_IDENTITY_KEY] = identity;
        return p;
    }

    void passes(GenerationTaskWorker& w, int n)
    {
        for (int i = 0; i < n; ++i)
            w.run_pass();
    }
};

TEST_F(TaskWorker, FirstFrameIsSubmittedPolledDownloadedAsJpegAndWrittenIntoTheShot)
{
    const QString json_path = storyboard();
    const Json before = read_json(json_path);
    const QString id = add("image", first_frame_params(json_path, 1, gt::shot_identity(before["shots"][1])));
    GenerationTaskWorker w;
    QSignalSpy progress(&w, &GenerationTaskWorker::progress_signal);
    QSignalSpy completed(&w, &GenerationTaskWorker::completed_signal);
    QSignalSpy errors(&w, &GenerationTaskWorker::error_signal);

    w.run_pass();  // submitted
    Json t = task(id);
    EXPECT_EQ(t["status"], "processing");
    EXPECT_FALSE(t["uuid"].get<std::string>().empty());
    EXPECT_EQ(image_submissions(), 1u);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last().at(2).toString(), QStringLiteral("任务已提交"));
    const auto form = sim.requests_to("POST", IMAGE_SUBMIT).front();
    EXPECT_EQ(form.form_field("prompt").value_or(""), "雨夜，乙回头");
    EXPECT_EQ(form.form_field("model").value_or(""), "nano-banana-2");

    w.run_pass();  // polled, downloaded, written back
    t = task(id);
    EXPECT_EQ(t["status"], "completed");
    EXPECT_EQ(t["progress_percentage"], 100);
    EXPECT_EQ(t["error_message"], "");
    ASSERT_EQ(completed.size(), 1);
    EXPECT_EQ(completed.front().at(0).toString(), id);
    const QString saved = completed.front().at(1).toString();
    EXPECT_EQ(saved, first_frame_path());
    EXPECT_TRUE(read_bytes(saved).startsWith("\xFF\xD8"));
    EXPECT_FALSE(QImage(saved).isNull());

    Json expected = before;
    expected["shots"][1]["img_file_path"] = ss(saved);
    EXPECT_EQ(read_json(json_path), expected);  // one field changed, the container kept
    EXPECT_TRUE(errors.isEmpty());

    w.run_pass();  // nothing left to do
    EXPECT_EQ(image_submissions(), 1u);
    EXPECT_EQ(count_requests("GET", "/v1/cap/image/history/") + count_requests("POST", "/v1/cap/image/history/"), 1u);
}

TEST_F(TaskWorker, VideoIsSubmittedPolledDownloadedIntoTheClipFolderAndWrittenIntoABareList)
{
    const QString json_path = storyboard(true);
    const QString save = QDir(dir.path()).filePath(QStringLiteral("视频片段/02_ch_01_20260304_120000.mp4"));
    const Json params = {{"prompt", "乙慢慢回头"}, {"aspect_ratio", "9:16"},     {"duration", 6},
                         {"save_path", ss(save)},  {"json_path", ss(json_path)}, {"shot_index", 1},
                         {"shot_id", "1-02"},      {"file_urls", Json::array()}};
    const QString id = add("video", params);
    GenerationTaskWorker w;
    QSignalSpy completed(&w, &GenerationTaskWorker::completed_signal);

    w.run_pass();
    EXPECT_EQ(video_submissions(), 1u);
    const auto sent = sim.requests_to("POST", "/v1/cap/video/v2/video_generation").front();
    // The model and resolution nobody chose come from the settings and the client.
    EXPECT_EQ(sent.form_field("model").value_or(""), "MiniMax-H3");
    EXPECT_EQ(sent.form_field("resolution").value_or(""), "768P");
    EXPECT_EQ(task(id)["status"], "processing");

    w.run_pass();
    EXPECT_EQ(task(id)["status"], "completed");
    ASSERT_EQ(completed.size(), 1);
    EXPECT_EQ(completed.front().at(1).toString(), save);
    EXPECT_EQ(read_bytes(save).toStdString(), sim::GatewaySim::mp4());
    const Json after = read_json(json_path);
    ASSERT_TRUE(after.is_array());
    EXPECT_EQ(after[1]["ch_video_file_path"], ss(save));
    EXPECT_FALSE(after[0].contains("ch_video_file_path"));
}

TEST_F(TaskWorker, ImageWhoseGatewayJobFailsIsRetriedThenFailedWithTheGatewaysMessage)
{
    const QString json_path = storyboard();
    sim.on("*", HISTORY, [](const sim::Request&) {
        return sim::Reply::json({{"status", 3}, {"status_desc", "failed"}, {"error_message", "内容审核未通过"}});
    });
    const QString id = add("image", first_frame_params(json_path, 1));
    GenerationTaskWorker w;
    QSignalSpy progress(&w, &GenerationTaskWorker::progress_signal);
    QSignalSpy errors(&w, &GenerationTaskWorker::error_signal);

    w.run_pass();  // first submission
    for (int retry = 1; retry <= 3; ++retry) {
        w.run_pass();  // reported failed, resubmitted
        EXPECT_EQ(task(id)["retry_count"], retry);
        EXPECT_EQ(task(id)["status"], "processing");
        EXPECT_EQ(task(id)["error_message"], ss(QStringLiteral("已重新提交（第 %1 次重试）").arg(retry)));
    }
    EXPECT_TRUE(progress.contains(QVariantList{task(id)["task_id"].get<std::string>().c_str(), "processing",
                                               QStringLiteral("生成失败，第 3/3 次重试...")}));
    w.run_pass();
    const Json t = task(id);
    EXPECT_EQ(t["status"], "failed");
    EXPECT_EQ(t["error_message"], "内容审核未通过");
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.front().at(1).toString(), QStringLiteral("内容审核未通过"));
    EXPECT_EQ(image_submissions(), 4u);  // the first and max_retries more, never more

    w.run_pass();
    EXPECT_EQ(image_submissions(), 4u);
    EXPECT_EQ(read_json(json_path)["shots"][1]["img_file_path"], "");
}

// One row: what the gateway answers, how many passes run, and what the task
// record holds afterwards.
struct ScriptRow {
    const char* name;
    const char* type;
    const char* model;
    std::function<void(sim::GatewaySim&, const std::string& base)> script;
    int passes;
    const char* status;
    int retry_count;
    int query_fail_count;  // -1: not written
    int download_retry_count;
    size_t submissions;
    const char* error_part;  // "" for an empty error_message
    bool written;            // the path reached the storyboard
};

TEST_F(TaskWorker, ScriptedGatewayRepliesGiveTheseCountersAndFinalStates)
{
    const auto always = [](const std::string& method, const std::string& route, sim::Reply reply) {
        return [=](sim::GatewaySim& s, const std::string&) {
            s.on(method, route, [reply](const sim::Request&) { return reply; });
        };
    };
    const sim::Reply server_error = sim::Reply::json({{"detail", "upstream busy"}}, 500);
    const sim::Reply unavailable = sim::Reply::json({{"detail", "upstream busy"}}, 503);
    const std::vector<ScriptRow> rows = {
        {"submit refused three times", "image", "nano-banana-2", always("POST", IMAGE_SUBMIT, server_error), 3,
         "failed", 2, -1, 0, 3, "HTTP 500", false},
        {"submit refused once", "image", "nano-banana-2",
         [=](sim::GatewaySim& s, const std::string&) { s.enqueue("POST", IMAGE_SUBMIT, server_error); }, 3, "completed",
         1, -1, 0, 2, "", true},
        {"nine failed queries", "image", "nano-banana-2", always("*", HISTORY, server_error), 10, "processing", 0, 9, 0,
         1, "", false},
        {"ten failed queries: held for the user, never sent again", "image", "nano-banana-2",
         always("*", HISTORY, unavailable), 11, "unconfirmed", 0, 10, 0, 1, "连续 10 次查询任务状态失败", false},
        {"failed queries for minutes: still one submission", "image", "nano-banana-2",
         always("*", HISTORY, server_error), 60, "unconfirmed", 0, 10, 0, 1, "HTTP 500", false},
        {"failed queries of a video", "video", "MiniMax-H3", always("*", VIDEO_QUERY, unavailable), 30, "unconfirmed",
         0, 10, 0, 1, "为免重复扣费，不会自动重新提交", false},
        {"query refused with 402", "image", "nano-banana-2",
         always("*", HISTORY, sim::Reply::json({{"detail", "credits"}}, 402)), 2, "failed", 0, -1, 0, 1, "HTTP 402",
         false},
        {"download fails every time", "image", "nano-banana-2",
         [](sim::GatewaySim& s, const std::string& base) {
             s.on("*", HISTORY, [base](const sim::Request&) {
                 return sim::Reply::json({{"status", 2}, {"generate_result", base + "/media/gone.jpg"}});
             });
         },
         4, "failed", 0, -1, 3, 1, "下载图片失败", false},
        {"download fails once", "image", "nano-banana-2",
         [](sim::GatewaySim& s, const std::string&) {
             s.enqueue("GET", "/media/sample.jpg", sim::Reply::json({{"detail", "gone"}}, 404), 2);
         },
         3, "completed", 0, -1, 0, 1, "", true},
        {"generation failed (history)", "image", "nano-banana-2",
         always("*", HISTORY, sim::Reply::json({{"status", 3}, {"error_message", "违规"}})), 8, "failed", 3, -1, 0, 4,
         "违规", false},
        {"generation failed (capability task)", "image", "gpt-image-2",
         always("GET", CAP_TASKS, sim::Reply::json({{"status", "failed"}, {"error", "blocked"}})), 8, "failed", 3, -1,
         0, 4, "blocked", false},
        {"reply carries the finished picture", "image", "nano-banana-2",
         [](sim::GatewaySim& s, const std::string& base) {
             s.on("POST", IMAGE_SUBMIT, [base](const sim::Request&) {
                 return sim::Reply::json({{"image_url", base + "/media/sample.jpg?w=64&h=64"}});
             });
         },
         3, "completed", 0, -1, 0, 1, "", true},
        {"reply carries the finished picture, whose first download fails", "image", "nano-banana-2",
         [](sim::GatewaySim& s, const std::string& base) {
             s.on("POST", IMAGE_SUBMIT, [base](const sim::Request&) {
                 return sim::Reply::json({{"image_url", base + "/media/sample.jpg?w=64&h=64"}});
             });
             s.enqueue("GET", "/media/sample.jpg", sim::Reply::json({{"detail", "gone"}}, 404), 2);
         },
         3, "completed", 0, -1, 0, 1, "", true},
        {"video status route unavailable", "video", "MiniMax-H3",
         always("*", VIDEO_QUERY, sim::Reply::json({{"detail", "Not Found"}}, 404)), 3, "submitted", 0, -1, 0, 1,
         "暂不可用", false},
    };
    for (const ScriptRow& row : rows) {
        SCOPED_TRACE(row.name);
        sim.reset();
        const QString json_path = storyboard();
        QFile::remove(gt::task_file_path());
        Json params = first_frame_params(json_path, 1);
        params["model"] = row.model;
        if (QLatin1String(row.type) == QLatin1String("video"))
            params["save_path"] = ss(QDir(dir.path()).filePath(QStringLiteral("视频片段/02.mp4")));
        const QString id = add(row.type, params);
        row.script(sim, sim.base_url());
        GenerationTaskWorker w;
        QSignalSpy errors(&w, &GenerationTaskWorker::error_signal);
        passes(w, row.passes);

        const Json t = task(id);
        EXPECT_EQ(t["status"], row.status);
        EXPECT_EQ(t["retry_count"], row.retry_count);
        if (row.query_fail_count < 0) {
            EXPECT_FALSE(t.contains("query_fail_count"));
        } else {
            EXPECT_EQ(t.value("query_fail_count", -1), row.query_fail_count);
        }
        EXPECT_EQ(t["download_retry_count"], row.download_retry_count);
        EXPECT_EQ(image_submissions() + video_submissions(), row.submissions);
        const QString error = qs(t["error_message"].get<std::string>());
        if (*row.error_part) {
            EXPECT_TRUE(error.contains(QString::fromUtf8(row.error_part))) << error.toStdString();
        } else {
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        }
        EXPECT_EQ(errors.size(), QLatin1String(row.status) == QLatin1String("failed") ? 1 : 0);
        const QString field = QLatin1String(row.type) == QLatin1String("video") ? QStringLiteral("ch_video_file_path")
                                                                                : QStringLiteral("img_file_path");
        EXPECT_EQ(json_str(read_json(json_path)["shots"][1], field.toUtf8().constData()).isEmpty(), !row.written);
    }
}

TEST_F(TaskWorker, AQueryFailureCountsUpAndASuccessfulQueryClearsIt)
{
    const QString json_path = storyboard();
    const QString id = add("image", first_frame_params(json_path, 1), {{"uuid", "abc"}, {"query_fail_count", 4}});
    sim.on("*", HISTORY, [](const sim::Request&) {
        return sim::Reply::json({{"status", 1}, {"status_desc", "生成中"}, {"status_percentage", 45}});
    });
    GenerationTaskWorker w;
    QSignalSpy progress(&w, &GenerationTaskWorker::progress_signal);
    w.run_pass();
    const Json t = task(id);
    EXPECT_EQ(t["status"], "processing");  // pending with an id is corrected first
    EXPECT_EQ(t["query_fail_count"], 0);
    EXPECT_EQ(t["progress_percentage"], 45);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last().at(2).toString(), QStringLiteral("状态: 生成中 (45%)"));
}

// A failed status query says nothing about the job: past the limit the job
// keeps its ids and waits for the user, holding its shot and named in the
// task manager; it is never sent again by itself, and 重新下载 fetches it by
// whichever id the gateway gave (a capability task by its own), with a
// fresh budget of queries.
TEST_F(TaskWorker, FailedStatusQueriesHoldTheJobForTheUser)
{
    struct Row {
        const char* model;
        std::string query_route;  // without the job's id
        const char* id_key;
    };
    const std::vector<Row> rows = {
        {"nano-banana-2", "/v1/cap/image/history/", "uuid"},
        {"gpt-image-2", "/v1/cap/tasks/", "cap_task_id"},
    };
    const size_t budget = GenerationTaskWorker::MAX_QUERY_FAILURES;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.model);
        sim.reset();
        QFile::remove(gt::task_file_path());
        const QString json_path = storyboard();
        Json params = first_frame_params(json_path, 1, gt::shot_identity(read_json(json_path)["shots"][1]));
        params["model"] = row.model;
        const QString id = add("image", params);
        GenerationTaskWorker w;
        QSignalSpy progress(&w, &GenerationTaskWorker::progress_signal);
        QSignalSpy errors(&w, &GenerationTaskWorker::error_signal);
        w.run_pass();  // submitted
        const QString remote = json_str(task(id), row.id_key);
        ASSERT_FALSE(remote.isEmpty());
        const std::string queries = row.query_route + remote.toStdString();
        sim.enqueue("*", queries, sim::Reply::json({{"detail", "upstream busy"}}, 503), 100);
        passes(w, 40);

        const Json t = task(id);
        EXPECT_EQ(image_submissions(), 1u);
        EXPECT_EQ(sim.requests_to("*", queries).size(), budget);
        EXPECT_EQ(json_str(t, row.id_key), remote);
        EXPECT_EQ(t["status"], ss(gt::STATUS_UNCONFIRMED));
        EXPECT_EQ(t["retry_count"], 0);
        const QString message = json_str(t, "error_message");
        EXPECT_TRUE(message.contains(QStringLiteral("连续 10 次查询任务状态失败（"))) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("HTTP 503")));
        EXPECT_TRUE(message.contains(QStringLiteral("远端任务 ID: ") + remote));
        EXPECT_TRUE(message.contains(QStringLiteral("点「重新下载」取回结果")));
        EXPECT_TRUE(message.endsWith(QStringLiteral(
            "或确认后在「查看 → 生成任务管理」中找到状态为“提交未确认”的该任务，右键选择「重新提交」或「删除」。")));
        EXPECT_TRUE(progress.contains(QVariantList{id, gt::STATUS_UNCONFIRMED, message}));
        EXPECT_TRUE(errors.isEmpty());
        EXPECT_EQ(tm::status_cell(t), QStringLiteral("提交未确认"));
        EXPECT_EQ(tm::progress_cell(t), QStringLiteral("0%"));  // nothing fetched
        EXPECT_EQ(tm::redownload_refusal(t), QString());

        // The shot is held: a new job for it is refused, with where to settle it.
        const gt::AddIfIdle claim = gt::add_task_if_idle(gt::record_filter(params, QStringLiteral("image")),
                                                         gt::create_task(QStringLiteral("image"), params));
        EXPECT_EQ(claim.outcome, gt::AddOutcome::Busy);
        EXPECT_TRUE(claim.note.contains(QStringLiteral("生成任务管理"))) << claim.note.toStdString();
        EXPECT_EQ(gt::get_all_tasks().size(), 1u);

        // 重新下载 while the gateway still fails: a whole budget of queries
        // again before the job is held again.
        ASSERT_TRUE(tm::redownload_task(id, QStringLiteral("手动重新下载")).first);
        passes(w, static_cast<int>(budget) - 1);
        EXPECT_EQ(task(id)["status"], ss(gt::STATUS_PROCESSING));
        EXPECT_EQ(task(id)["query_fail_count"], budget - 1);
        w.run_pass();
        EXPECT_EQ(task(id)["status"], ss(gt::STATUS_UNCONFIRMED));
        EXPECT_EQ(sim.requests_to("*", queries).size(), 2 * budget);
        // Once it answers, the job's own picture lands in the shot.
        sim.reset();
        ASSERT_TRUE(tm::redownload_task(id, QStringLiteral("手动重新下载")).first);
        w.run_pass();
        EXPECT_EQ(task(id)["status"], ss(gt::STATUS_COMPLETED));
        EXPECT_EQ(json_str(task(id), row.id_key), remote);
        EXPECT_EQ(json_str(read_json(json_path)["shots"][1], "img_file_path"), first_frame_path());
        EXPECT_EQ(image_submissions(), 0u);  // none since the reset
        EXPECT_TRUE(errors.isEmpty());
    }
}

// One shot, a gateway that names the job by a capability task id and then
// fails its first eleven status queries: held after ten, one 重新下载, and
// the picture lands in the shot; the job was paid for once.
TEST_F(TaskWorker, AGatewayDownForElevenQueriesCostsOneSubmission)
{
    const QString json_path = storyboard();
    Json params = first_frame_params(json_path, 1, gt::shot_identity(read_json(json_path)["shots"][1]));
    params["model"] = "gpt-image-2";
    const QString id = add("image", params);
    sim.fail_status_queries(11);
    GenerationTaskWorker w;
    passes(w, 40);
    ASSERT_EQ(task(id)["status"], ss(gt::STATUS_UNCONFIRMED));
    ASSERT_EQ(tm::redownload_refusal(task(id)), QString());
    ASSERT_TRUE(tm::redownload_task(id, QStringLiteral("手动重新下载")).first);
    passes(w, 2);  // the eleventh fails, the twelfth answers
    EXPECT_EQ(task(id)["status"], ss(gt::STATUS_COMPLETED));
    EXPECT_EQ(json_str(read_json(json_path)["shots"][1], "img_file_path"), first_frame_path());
    EXPECT_EQ(count_requests("GET", "/v1/cap/tasks/"), 12u);
    EXPECT_EQ(image_submissions(), 1u);
}

// A capability job the gateway keeps running through every poll of a pass
// (a long queue) answered each query: it is no failed query, and the job is
// asked about again at the next pass instead of being held for the user.
TEST_F(TaskWorker, ACapabilityJobStillRunningAfterItsPollsIsAskedAgainNotHeld)
{
    const QString json_path = storyboard();
    Json params = first_frame_params(json_path, 1, gt::shot_identity(read_json(json_path)["shots"][1]));
    params["model"] = "gpt-image-2";
    // One failed query short of being held.
    const QString id = add("image", params, {{"query_fail_count", GenerationTaskWorker::MAX_QUERY_FAILURES - 1}});
    sim.hold_image_jobs(true);
    GenerationTaskWorker w;
    w.run_pass();  // submitted
    const QString cap = json_str(task(id), "cap_task_id");
    ASSERT_FALSE(cap.isEmpty());
    w.run_pass();
    const std::string queries = "/v1/cap/tasks/" + cap.toStdString();
    EXPECT_EQ(sim.requests_to("GET", queries).size(), size_t(image_generation_api::MAX_POLL_COUNT));
    EXPECT_EQ(task(id)["status"], ss(gt::STATUS_PROCESSING));
    EXPECT_EQ(task(id)["query_fail_count"], 0);
    sim.release_image_jobs();
    w.run_pass();
    EXPECT_EQ(task(id)["status"], ss(gt::STATUS_COMPLETED));
    EXPECT_EQ(image_submissions(), 1u);
}

TEST_F(TaskWorker, AResubmissionTakenWhileTheWorkerStopsStillCountsAgainstTheRetries)
{
    const QString json_path = storyboard();
    const QString id = add("image", first_frame_params(json_path, 1), {{"uuid", "abc"}, {"status", "processing"}});
    sim.on("*", HISTORY, [](const sim::Request&) {
        return sim::Reply::json({{"status", 3}, {"error_message", "违规"}});
    });
    GenerationTaskWorker w;
    sim.on("POST", IMAGE_SUBMIT, [&w](const sim::Request&) {
        w.stop();  // the window closes while the paid resubmission is on its way
        return sim::Reply::json({{"conversion_uuid", "again-1"}});
    });
    w.run_pass();
    const Json t = task(id);
    EXPECT_EQ(t["uuid"], "again-1");
    EXPECT_EQ(t["retry_count"], 1);
    EXPECT_EQ(t["error_message"], "已重新提交（第 1 次重试）");
}

TEST_F(TaskWorker, NothingIsSubmittedWhileTheTaskFileCannotBeWritten)
{
    const QString id = add("image", first_frame_params(storyboard(), 1));
    // The atomic replace writes "{file}.tmp" first; a folder there makes it fail.
    const QString blocker = gt::task_file_path() + QStringLiteral(".tmp");
    ASSERT_TRUE(QDir().mkpath(blocker));
    GenerationTaskWorker w;
    passes(w, 3);
    EXPECT_EQ(image_submissions(), 0u);  // a job whose id could not be kept would be paid every pass
    EXPECT_EQ(task(id)["status"], "pending");

    ASSERT_TRUE(QDir(blocker).removeRecursively());
    w.run_pass();
    EXPECT_EQ(image_submissions(), 1u);
    EXPECT_EQ(task(id)["status"], "processing");
}

TEST_F(TaskWorker, AJobWithoutPromptFailsAtItsFirstSubmission)
{
    Json params = first_frame_params(storyboard(), 1);
    params["prompt"] = "  ";
    const QString id = add("image", params);
    GenerationTaskWorker w;
    QSignalSpy errors(&w, &GenerationTaskWorker::error_signal);
    w.run_pass();
    EXPECT_EQ(task(id)["status"], "failed");
    EXPECT_EQ(task(id)["error_message"], "任务缺少提示词，无法提交");
    EXPECT_EQ(errors.size(), 1);
    EXPECT_EQ(image_submissions(), 0u);
}

TEST_F(TaskWorker, ATaskCancelledWhileItsPictureDownloadsKeepsTheFileButNotTheWriteBack)
{
    const QString json_path = storyboard();
    const QString id = add("image", first_frame_params(json_path, 1), {{"uuid", "abc"}, {"status", "processing"}});
    sim.on("GET", "/media/sample.jpg", [id](const sim::Request&) {
        gt::cancel_task(id);  // the user stops the job while the bytes are on their way
        return sim::Reply::bytes(sim::GatewaySim::jpeg(32, 32), "image/jpeg");
    });
    GenerationTaskWorker w;
    QSignalSpy completed(&w, &GenerationTaskWorker::completed_signal);
    QSignalSpy errors(&w, &GenerationTaskWorker::error_signal);
    w.run_pass();
    EXPECT_TRUE(QFileInfo::exists(first_frame_path()));
    EXPECT_EQ(task(id)["status"], "cancelled");
    EXPECT_EQ(task(id)["error_message"], "用户手动终止");
    EXPECT_EQ(read_json(json_path)["shots"][1]["img_file_path"], "");
    EXPECT_TRUE(completed.isEmpty());
    EXPECT_TRUE(errors.isEmpty());
}

// Once the gateway is done, the task manager reads 下载中 for the whole
// download, whatever share the gateway's last answer gave.
TEST_F(TaskWorker, AFinishedJobReadsAsDownloadingWhileItsPictureComesIn)
{
    const QString json_path = storyboard();
    const QString id = add("image", first_frame_params(json_path, 1), {{"uuid", "abc"}, {"status", "processing"}});
    // A gateway that reports no share with its finished answer.
    const std::string base = sim.base_url();
    sim.on("*", HISTORY, [base](const sim::Request&) {
        return sim::Reply::json(
            {{"status", 2}, {"status_percentage", 0}, {"generate_result", base + "/media/sample.jpg"}});
    });
    QStringList seen;
    sim.on("GET", "/media/sample.jpg", [id, &seen](const sim::Request&) {
        if (const std::optional<Json> now = gt::get_task(id))
            seen << task_manager::status_cell(*now) << task_manager::progress_cell(*now);
        return sim::Reply::bytes(sim::GatewaySim::jpeg(32, 32), "image/jpeg");
    });
    GenerationTaskWorker w;
    w.run_pass();
    EXPECT_EQ(seen, (QStringList{QStringLiteral("下载中"), QStringLiteral("100%(下载中)")}));
    EXPECT_EQ(task(id)["status"], "completed");
}

TEST_F(TaskWorker, ShotInsertedBeforeTheTargetWhileItRunsStillGetsTheResult)
{
    const QString json_path = storyboard();
    const Json target = read_json(json_path)["shots"][1];
    const QString id = add("image", first_frame_params(json_path, 1, gt::shot_identity(target)));
    const QString old_task = add("image", [&] {
        Json p = first_frame_params(json_path, 1);  // an old task without identity
        p["save_path"] = ss(first_frame_path(QStringLiteral("old.jpg")));
        return p;
    }());
    GenerationTaskWorker w;
    w.run_pass();  // both submitted

    // The user inserts a shot after the first one: the list is renumbered and
    // the target now sits at position 2 with the id "1-03".
    Json doc = read_json(json_path);
    insert_shot(doc["shots"], 0, shot("", "新插入的一段。"));
    write_json(QStringLiteral("分镜.json"), doc);
    ASSERT_EQ(doc["shots"][1]["storyboard"], "1-02");
    ASSERT_EQ(doc["shots"][2]["org_story_part"], "乙回头。");

    w.run_pass();
    EXPECT_EQ(task(id)["status"], "completed");
    const Json after = read_json(json_path);
    EXPECT_EQ(after["shots"][2]["img_file_path"], ss(first_frame_path()));
    // The task without identity keeps the positional rule.
    EXPECT_EQ(after["shots"][1]["img_file_path"], ss(first_frame_path(QStringLiteral("old.jpg"))));
    EXPECT_EQ(task(old_task)["status"], "completed");
}

TEST_F(TaskWorker, ResultWhoseTargetShotIsGoneFailsAndWritesNothing)
{
    const QString json_path = storyboard();
    const QString id =
        add("image", first_frame_params(json_path, 1, gt::shot_identity(read_json(json_path)["shots"][1])));
    GenerationTaskWorker w;
    QSignalSpy errors(&w, &GenerationTaskWorker::error_signal);
    w.run_pass();
    Json doc = read_json(json_path);
    remove_shot(doc["shots"], 1);
    write_json(QStringLiteral("分镜.json"), doc);
    const QByteArray before = read_bytes(json_path);

    w.run_pass();
    EXPECT_EQ(task(id)["status"], "failed");
    // The message names the paid picture left on disk, for the notice and the task manager.
    const QString expected =
        QStringLiteral("找不到任务对应的分镜「1-02」（可能已被删除或改动），结果未写入，图片已保存：") +
        first_frame_path();
    EXPECT_EQ(task(id)["error_message"], ss(expected));
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors.front().at(1).toString(), expected);
    EXPECT_EQ(read_bytes(json_path), before);
    EXPECT_TRUE(QFileInfo::exists(first_frame_path()));  // the picture stays on disk
}

// Shots without a passage (new shots, spreadsheet rows without 原文) are told
// apart by their text: a shot inserted above takes the target's id, never its
// result.
TEST_F(TaskWorker, ResultOfAPassagelessShotNeverLandsOnTheShotInsertedAboveIt)
{
    const auto plain = [](const char* id, const char* prompt) {
        return Json{{"storyboard", id}, {"img_prompt", prompt}, {"img_file_path", ""}};
    };
    const QString json_path = write_json(
        QStringLiteral("分镜.json"),
        Json{{"shots", Json::array({plain("1-01", "甲推门"), plain("1-02", "乙回头"), plain("1-03", "丙离开")})}});
    const Json before = read_json(json_path);
    const QString moved = add("image", first_frame_params(json_path, 1, gt::shot_identity(before["shots"][1])));
    const QString edited = add("image", [&] {
        Json p = first_frame_params(json_path, 2, gt::shot_identity(before["shots"][2]));
        p["save_path"] = ss(first_frame_path(QStringLiteral("1-03.jpg")));
        return p;
    }());
    GenerationTaskWorker w;
    w.run_pass();  // both submitted

    // A new shot goes in above the first target, and the second target's
    // prompt is rewritten while its picture is made.
    Json doc = read_json(json_path);
    insert_shot(doc["shots"], 0, plain("", ""));
    doc["shots"][3]["img_prompt"] = "丙转身离开";
    write_json(QStringLiteral("分镜.json"), doc);

    w.run_pass();
    const Json after = read_json(json_path);
    EXPECT_EQ(task(moved)["status"], "completed");
    EXPECT_EQ(after["shots"][1]["img_file_path"], "");  // the inserted shot, now "1-02"
    EXPECT_EQ(after["shots"][2]["img_file_path"], ss(first_frame_path()));

    const Json failed = task(edited);
    EXPECT_EQ(failed["status"], "failed");
    EXPECT_EQ(failed["error_message"],
              ss(QStringLiteral("找不到任务对应的分镜「1-03」（可能已被删除或改动），结果未写入，图片已保存：") +
                 first_frame_path(QStringLiteral("1-03.jpg"))));
    EXPECT_EQ(failed["save_path"], ss(first_frame_path(QStringLiteral("1-03.jpg"))));
    EXPECT_EQ(failed["params"]["save_path"], ss(first_frame_path(QStringLiteral("1-03.jpg"))));
    EXPECT_TRUE(QFileInfo::exists(first_frame_path(QStringLiteral("1-03.jpg"))));  // the picture is kept
    EXPECT_EQ(after["shots"][3]["img_file_path"], "");                             // nor written anywhere else
}

// A result whose record another program's change of the file left untold
// (the shot rewritten past recognition) is held, not failed: the task keeps
// its record, names it and the picture, and writes nothing; once the file
// lets the record be told again it lands, after a restart too, without
// being fetched again.
TEST_F(TaskWorker, AResultAnotherProgramsChangeLeftUntoldIsHeldUntilItsRecordCanBeTold)
{
    const auto plain = [](const char* id, const char* prompt) {
        return Json{{"storyboard", id}, {"img_prompt", prompt}, {"img_file_path", ""}};
    };
    Json doc = {{"shots", Json::array({plain("1-01", "雪夜，张三推门而入"), plain("1-02", "柜台后，掌柜探出头"),
                                       plain("1-03", "角落里，李四擦刀")})}};
    const QString json_path = write_json(QStringLiteral("分镜.json"), doc);
    // As the window read the file.
    own_writes::note_known_text(json_path, file_stamp(json_path),
                                std::make_shared<const std::string>(read_bytes(json_path).toStdString()));
    const QString id = add("image", first_frame_params(json_path, 1, gt::shot_identity(doc["shots"][1])));
    QString picture;
    {
        GenerationTaskWorker w;
        QSignalSpy progress(&w, &GenerationTaskWorker::progress_signal);
        QSignalSpy errors(&w, &GenerationTaskWorker::error_signal);
        w.run_pass();  // submitted
        Json rewritten = doc;
        rewritten["shots"][1]["img_prompt"] = "正午，码头边渔船靠岸，渔民卸货";
        write_json(QStringLiteral("分镜.json"), rewritten);
        const QByteArray before = read_bytes(json_path);

        w.run_pass();
        const Json held = task(id);
        picture = first_frame_path();
        EXPECT_EQ(held["status"], "processing");
        EXPECT_EQ(held[gt::RESULT_WAITING_KEY], ss(picture));
        const QString message = json_str(held, "error_message");
        EXPECT_TRUE(message.startsWith(
            u("找不到任务对应的分镜「1-02」（可能已被删除或改动），结果未写入，图片已保存：") + picture))
            << message.toStdString();
        EXPECT_TRUE(errors.isEmpty());
        ASSERT_FALSE(progress.isEmpty());
        EXPECT_EQ(progress.last().at(2).toString(), message);
        EXPECT_EQ(read_bytes(json_path), before);
        EXPECT_TRUE(QFileInfo::exists(picture));

        // Nothing changed: nothing is tried, said or fetched again.
        const int said = progress.size();
        const size_t queries = count_requests("GET", "/v1/cap/") + count_requests("POST", "/v1/cap/");
        w.run_pass();
        EXPECT_EQ(progress.size(), said);
        EXPECT_EQ(count_requests("GET", "/v1/cap/") + count_requests("POST", "/v1/cap/"), queries);
        EXPECT_EQ(task(id)["status"], "processing");
    }

    // The next start, after the other program put the shot back as it was.
    write_json(QStringLiteral("分镜.json"), doc);
    const size_t requests = count_requests("GET", "/") + count_requests("POST", "/");
    GenerationTaskWorker next;
    QSignalSpy completed(&next, &GenerationTaskWorker::completed_signal);
    next.run_pass();
    EXPECT_EQ(task(id)["status"], "completed");
    EXPECT_EQ(task(id)[gt::RESULT_WAITING_KEY], "");
    EXPECT_EQ(completed.size(), 1);
    EXPECT_EQ(read_json(json_path)["shots"][1]["img_file_path"], ss(picture));
    EXPECT_EQ(count_requests("GET", "/") + count_requests("POST", "/"), requests);
}

TEST_F(TaskWorker, TaskQueuedBeforeARestartIsResumedByANewWorker)
{
    const QString json_path = storyboard();
    const QString id = add("image", first_frame_params(json_path, 1));
    {
        GenerationTaskWorker first;  // submits, then the program closes
        first.run_pass();
    }
    ASSERT_EQ(task(id)["status"], "processing");

    brief_clock();
    GenerationTaskWorker next;
    QObject receiver;  // the worker's reports arrive queued, as in the window
    int completed = 0;
    QObject::connect(&next, &GenerationTaskWorker::completed_signal, &receiver, [&] { ++completed; });
    next.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return completed > 0; }, 10000));
    EXPECT_TRUE(next.stop());
    EXPECT_TRUE(next.isFinished());
    EXPECT_EQ(task(id)["status"], "completed");
    EXPECT_EQ(image_submissions(), 1u);  // resumed by polling, not paid twice
    EXPECT_EQ(read_json(json_path)["shots"][1]["img_file_path"], ss(first_frame_path()));
}

// A download cut off by the program's end leaves "{file}.part" beside the
// output. At the next start a running task downloads its result afresh, the
// part files of ended tasks go, and nothing else is touched: not the part
// file of a job another thread of this process is sending (its sender
// downloads it), nor one that no task names.
TEST_F(TaskWorker, PartialDownloadsLeftByAQuitAreFinishedOrRemovedAtTheNextStart)
{
    const QString json_path = storyboard();
    const auto leave = [](const QString& path) {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("half a picture");
    };
    const auto part = [&](const char* name) { return first_frame_path(QString::fromUtf8(name)) + u(".part"); };
    const auto params_for = [&](int index, const char* name) {
        Json p = first_frame_params(json_path, index);
        p["save_path"] = ss(first_frame_path(QString::fromUtf8(name)));
        return p;
    };

    // The gateway had finished, the picture was coming in.
    const QString running = add("image", params_for(1, "1-02.jpg"),
                                {{"uuid", "done-1"}, {"status", "processing"}, {"progress_percentage", 100}});
    leave(part("1-02.jpg"));
    // Ended since; a picture asked for under another extension comes in under ".jpg".
    add("image", params_for(0, "1-01.png"), {{"uuid", "done-2"}, {"status", "cancelled"}});
    leave(part("1-01.jpg"));
    add("video", params_for(2, "1-03.mp4"), {{"uuid", "done-3"}, {"status", "failed"}});
    leave(part("1-03.mp4"));
    // Sent and followed by another thread of this process.
    const QString sent =
        add("image", params_for(2, "attempt_01.jpg"),
            {{"uuid", "held-1"}, {gt::SUBMISSION_REQUEST_KEY, "req-1"}, {gt::FOLLOWED_BY_SENDER_KEY, true}});
    gt::mark_sending(sent);
    struct Unmark {
        QString id;
        ~Unmark() { gt::unmark_sending(id); }
    } unmark{sent};
    leave(part("attempt_01.jpg"));
    leave(part("stray.jpg"));

    brief_clock();
    GenerationTaskWorker w;
    QObject receiver;
    int completed = 0;
    QObject::connect(&w, &GenerationTaskWorker::completed_signal, &receiver, [&] { ++completed; });
    w.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return completed > 0; }, 10000));
    EXPECT_TRUE(w.stop());

    EXPECT_EQ(task(running)["status"], "completed");
    EXPECT_FALSE(QImage(first_frame_path()).isNull());
    for (const char* gone : {"1-02.jpg", "1-01.jpg", "1-03.mp4"})
        EXPECT_FALSE(QFileInfo::exists(part(gone))) << gone;
    for (const char* kept : {"attempt_01.jpg", "stray.jpg"})
        EXPECT_TRUE(QFileInfo::exists(part(kept))) << kept;
}

TEST_F(TaskWorker, WakeUpEndsTheSleepBetweenPasses)
{
    set_clock_hooks({});  // real waits: the sleep would last 10 s
    GenerationTaskWorker w;
    QObject receiver;
    QStringList reported;
    QObject::connect(&w, &GenerationTaskWorker::progress_signal, &receiver,
                     [&](const QString& task_id) { reported << task_id; });
    w.start();
    QTest::qWait(300);  // the first (empty) pass is over; the worker sleeps
    const QString id = add("image", first_frame_params(storyboard(), 1));
    w.wake_up();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !reported.isEmpty(); }, 3000));
    EXPECT_EQ(reported.front(), id);
    EXPECT_TRUE(w.stop());
}

TEST_F(TaskWorker, StopInTheMiddleOfALongPollEndsTheThreadWithinTheWait)
{
    set_clock_hooks({});  // real waits: 3 s between the capability task's queries
    const QString json_path = storyboard();
    Json params = first_frame_params(json_path, 1);
    params["model"] = "gpt-image-2";
    const QString id = add("image", params, {{"cap_task_id", "img-77"}, {"status", "processing"}});
    std::atomic<int> queries{0};
    sim.on("GET", CAP_TASKS, [&queries](const sim::Request&) {
        ++queries;
        return sim::Reply::json({{"status", "processing"}, {"progress", 10}});
    });
    GenerationTaskWorker w;
    QSignalSpy errors(&w, &GenerationTaskWorker::error_signal);
    w.start();
    for (int i = 0; i < 100 && queries == 0; ++i)
        QTest::qWait(20);
    ASSERT_GT(queries.load(), 0);

    EXPECT_TRUE(w.stop());  // ended inside the 2000 ms wait
    EXPECT_TRUE(w.isFinished());
    EXPECT_EQ(queries.load(), 1);
    // Nothing was counted against the job: the next start polls it again.
    const Json t = task(id);
    EXPECT_EQ(t["status"], "processing");
    EXPECT_EQ(t["cap_task_id"], "img-77");
    EXPECT_FALSE(t.contains("query_fail_count"));
    EXPECT_TRUE(errors.isEmpty());
}

// The gateway reads the whole job and hangs up: it may have taken (and
// charged) it. The worker never sends it again on its own; the user does.
TEST_F(TaskWorker, ASubmissionClosedUnansweredIsSentOnceAndWaitsForTheUser)
{
    const QString json_path = storyboard();
    const QString id = add("image", first_frame_params(json_path, 1));
    std::atomic<int> hung_up{0};
    sim.on("POST", IMAGE_SUBMIT, [&hung_up](const sim::Request&) {
        ++hung_up;
        return sim::Reply::closed();
    });
    brief_clock();
    GenerationTaskWorker w;
    QObject receiver;
    QStringList statuses;
    int errors = 0;
    QObject::connect(&w, &GenerationTaskWorker::progress_signal, &receiver,
                     [&](const QString&, const QString& status) { statuses << status; });
    QObject::connect(&w, &GenerationTaskWorker::error_signal, &receiver, [&] { ++errors; });
    w.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return slept_ms >= 40000; }, 30000));  // four passes and their sleeps
    EXPECT_TRUE(w.stop());

    EXPECT_EQ(hung_up.load(), 1);
    const Json t = task(id);
    EXPECT_EQ(gt::status_text(json_str(t, "status")), QStringLiteral("提交未确认"));
    const QString request_id = json_str(t, gt::SUBMISSION_REQUEST_KEY);
    EXPECT_FALSE(request_id.isEmpty());
    const QString message = json_str(t, "error_message");
    EXPECT_TRUE(message.contains(QStringLiteral("服务器未作答复即关闭了连接"))) << message.toStdString();
    EXPECT_TRUE(message.contains(request_id));
    EXPECT_EQ(t["retry_count"], 0);  // not spent as an ordinary retry
    EXPECT_EQ(statuses, QStringList{gt::STATUS_UNCONFIRMED});
    EXPECT_EQ(errors, 0);

    // 重新提交: sent once more, followed to its end.
    sim.reset();
    ASSERT_TRUE(gt::resubmit_unconfirmed_task(id).first);
    instant_clock();
    GenerationTaskWorker next;
    passes(next, 3);
    EXPECT_EQ(image_submissions(), 1u);
    EXPECT_EQ(task(id)["status"], "completed");
    EXPECT_EQ(read_json(json_path)["shots"][1]["img_file_path"], ss(first_frame_path()));
}

// A task found holding a request id: nothing is sent again. One this process
// is still sending is left to its sender; one whose sender ended before the
// answer waits for the user's word; one whose job the gateway took before its
// follower ended is parked for the user to fetch.
TEST_F(TaskWorker, ATaskFoundMidSubmissionIsNeverSentAgain)
{
    struct Row {
        const char* name;
        Json extra;
        bool being_sent;
        const char* status;
        bool keeps_mark;
    };
    const std::vector<Row> rows = {
        {"still being sent here", {{gt::SUBMISSION_REQUEST_KEY, "req-1"}}, true, "pending", true},
        {"sender ended before the answer", {{gt::SUBMISSION_REQUEST_KEY, "req-2"}}, false, "unconfirmed", true},
        {"sender ended while following the job",
         {{gt::SUBMISSION_REQUEST_KEY, "req-3"}, {"uuid", "job-3"}, {gt::FOLLOWED_BY_SENDER_KEY, true}},
         false,
         "submitted",
         false},
    };
    const QString json_path = storyboard();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString id = add("image", first_frame_params(json_path, 1), row.extra);
        if (row.being_sent)
            gt::mark_sending(id);
        GenerationTaskWorker w;
        w.run_pass();
        gt::unmark_sending(id);
        const Json t = task(id);
        EXPECT_EQ(t["status"], row.status);
        EXPECT_EQ(json_str(t, gt::SUBMISSION_REQUEST_KEY).isEmpty(), !row.keeps_mark);
        EXPECT_EQ(image_submissions(), 0u);
        ASSERT_TRUE(gt::remove_task(id).first);
    }
    // The parked job is fetched on the user's word (重新下载), not sent.
    const QString parked =
        add("image", first_frame_params(json_path, 1),
            {{gt::SUBMISSION_REQUEST_KEY, "req-4"}, {"uuid", "job-4"}, {gt::FOLLOWED_BY_SENDER_KEY, true}});
    GenerationTaskWorker w;
    w.run_pass();
    EXPECT_TRUE(json_str(task(parked), "error_message").contains(QStringLiteral("重新下载")));
    ASSERT_TRUE(tm::redownload_task(parked, QStringLiteral("手动重新下载")).first);
    w.run_pass();
    EXPECT_EQ(task(parked)["status"], "completed");
    EXPECT_EQ(image_submissions(), 0u);
}

// No answer within the time-out after the job went out: the same.
TEST_F(TaskWorker, ASubmissionTimedOutAfterItsBodyIsNotSentAgain)
{
    const QString json_path = storyboard();
    const QString image = add("image", first_frame_params(json_path, 1));
    const QString video = add("video", {{"prompt", "乙慢慢回头"}, {"json_path", ss(json_path)}, {"shot_index", 2}});
    sim.on("POST", IMAGE_SUBMIT, [](const sim::Request&) { return sim::Reply::json({{"uuid", "late"}}).delayed(3s); });
    sim.on("POST", "/v1/cap/video/v2/video_generation", [](const sim::Request&) {
        return sim::Reply::json({{"task_id", "late"}}).delayed(3s);
    });
    set_timeout_cap_for_tests(200ms);
    GenerationTaskWorker w;
    passes(w, 3);
    set_timeout_cap_for_tests(std::nullopt);
    EXPECT_EQ(image_submissions(), 1u);
    EXPECT_EQ(video_submissions(), 1u);
    for (const QString& id : {image, video}) {
        const Json t = task(id);
        EXPECT_EQ(t["status"], ss(gt::STATUS_UNCONFIRMED));
        EXPECT_TRUE(json_str(t, "error_message").contains(QStringLiteral("请求超时"))) << t.dump();
    }
}

// A job that certainly did not reach the gateway follows the retry rules.
TEST_F(TaskWorker, ARefusedConnectionIsAnOrdinaryRetry)
{
    const QString id = add("image", first_frame_params(storyboard(), 1));
    save_settings(Json{{"mintway_base_url", ss(QStringLiteral("http://127.0.0.1:%1").arg(closed_port()))}});
    GenerationTaskWorker w;
    w.run_pass();
    Json t = task(id);
    EXPECT_EQ(t["status"], "pending");
    EXPECT_EQ(t["retry_count"], 1);
    EXPECT_TRUE(json_str(t, "error_message").startsWith(QStringLiteral("首次提交失败: "))) << t.dump();
    EXPECT_EQ(t[gt::SUBMISSION_REQUEST_KEY], "");

    name_sim_in_settings();
    w.run_pass();
    EXPECT_EQ(image_submissions(), 1u);
    EXPECT_FALSE(json_str(task(id), "uuid").isEmpty());
}

TEST_F(TaskWorker, TheSubmissionIsMarkedWithItsRequestIdBeforeItLeaves)
{
    const QString id = add("video", {{"prompt", "乙慢慢回头"}, {"json_path", ss(storyboard())}, {"shot_index", 1}});
    std::string marked;
    std::string sent;
    sim.on("POST", "/v1/cap/video/v2/video_generation", [&](const sim::Request& r) {
        marked = json_str(task(id), gt::SUBMISSION_REQUEST_KEY).toStdString();
        sent = r.header("X-Request-ID");
        return sim::Reply::json({{"task_id", "vid-1"}});
    });
    GenerationTaskWorker w;
    w.run_pass();
    EXPECT_FALSE(sent.empty());
    EXPECT_EQ(marked, sent);
    const Json t = task(id);
    EXPECT_EQ(t["uuid"], "vid-1");
    EXPECT_EQ(t[gt::SUBMISSION_REQUEST_KEY], "");  // emptied with the outcome
}

TEST_F(TaskWorker, ASubmissionCutOffBeforeItsAnswerWaitsForTheUsersWord)
{
    const QString json_path = storyboard();
    // A first submission and a resubmission (it still has the ids of the job
    // that failed) whose answers never reached the task file.
    const QString first = add("image", first_frame_params(json_path, 1), {{gt::SUBMISSION_REQUEST_KEY, "req-1"}});
    const QString again =
        add("image", first_frame_params(json_path, 2),
            {{"uuid", "failed-job"}, {"status", "processing"}, {gt::SUBMISSION_REQUEST_KEY, "req-2"}});
    GenerationTaskWorker w;
    QSignalSpy progress(&w, &GenerationTaskWorker::progress_signal);
    passes(w, 2);
    EXPECT_TRUE(sim.requests().empty());  // neither paid again, nor even queried
    for (const QString& id : {first, again}) {
        const Json t = task(id);
        EXPECT_EQ(t["status"], ss(gt::STATUS_UNCONFIRMED));
        EXPECT_TRUE(json_str(t, "error_message").contains(json_str(t, gt::SUBMISSION_REQUEST_KEY)));
    }
    ASSERT_EQ(progress.size(), 2);
    EXPECT_EQ(progress.front().at(1).toString(), gt::STATUS_UNCONFIRMED);

    // The user sends one again and drops the other.
    EXPECT_TRUE(gt::resubmit_unconfirmed_task(again).first);
    EXPECT_TRUE(gt::drop_unconfirmed_task(first).first);
    passes(w, 2);
    EXPECT_EQ(image_submissions(), 1u);
    EXPECT_EQ(task(again)["status"], "completed");
    EXPECT_EQ(task(first)["status"], "cancelled");
}

// The window closes one second into a submission that the gateway answers
// after four; stop() gives up after its two seconds.
class ExitDuringSubmission : public TaskWorker {
protected:
    QString start_and_quit_during_submission(GenerationTaskWorker& w)
    {
        set_clock_hooks({});
        const QString id = add("image", first_frame_params(storyboard(), 1));
        sim.enqueue("POST", IMAGE_SUBMIT, sim::Reply::json({{"conversion_uuid", "late-1"}}).delayed(4s));
        w.start();
        EXPECT_TRUE(QTest::qWaitFor([&] { return image_submissions() == 1; }, 5000));
        QTest::qWait(1000);
        EXPECT_FALSE(w.stop());
        return id;
    }
};

TEST_F(ExitDuringSubmission, WaitingForTheAnswerKeepsTheJobsId)
{
    GenerationTaskWorker w;
    const QString id = start_and_quit_during_submission(w);
    EXPECT_EQ(paid_submissions::in_flight(), 1);
    EXPECT_TRUE(paid_submissions::wait_for_all([] { QCoreApplication::processEvents(); }, [] { return false; }));
    EXPECT_TRUE(w.wait(5000));
    EXPECT_EQ(task(id)["uuid"], "late-1");
    EXPECT_EQ(task(id)[gt::SUBMISSION_REQUEST_KEY], "");

    instant_clock();
    GenerationTaskWorker next;  // the next start polls the job it has the id of
    next.run_pass();
    EXPECT_EQ(image_submissions(), 1u);
    EXPECT_EQ(task(id)["status"], "completed");
}

TEST_F(ExitDuringSubmission, QuittingAtOnceLeavesTheJobToTheUser)
{
    GenerationTaskWorker w;
    const QString id = start_and_quit_during_submission(w);
    set_application_exiting_for_tests(true);  // the process is gone before the answer comes
    EXPECT_TRUE(w.wait(10000));
    set_application_exiting_for_tests(false);
    ASSERT_TRUE(json_str(task(id), "uuid").isEmpty());

    instant_clock();
    GenerationTaskWorker next;
    passes(next, 2);
    EXPECT_EQ(image_submissions(), 1u);  // nothing sent until the user chooses
    EXPECT_EQ(task(id)["status"], ss(gt::STATUS_UNCONFIRMED));
    ASSERT_TRUE(gt::resubmit_unconfirmed_task(id).first);
    next.run_pass();
    EXPECT_EQ(image_submissions(), 2u);
}

TEST_F(TaskWorker, LegacyFourViewParentCreatesItsQuartersThenStitchesThem)
{
    const QString scene_path =
        write_json(QStringLiteral("场景.json"), Json{{"scenes", Json::array({Json{{"scene_name", "客栈"}}})}});
    QStringList sub_paths;
    Json subs = Json::array();
    for (int i = 0; i < 4; ++i) {
        sub_paths << QDir(dir.path()).filePath(QStringLiteral("quad/part%1.jpg").arg(i));
        subs.push_back(ss(sub_paths.last()));
    }
    const QString final_path = QDir(dir.path()).filePath(QStringLiteral("场景特殊视角图/top.jpg"));
    const Json params = {{"model", "nano-banana-2"},
                         {"save_path", ss(final_path)},
                         {"json_path", ss(scene_path)},
                         {"scene_index", 0},
                         {"target", "scene_multi_view"},
                         {"view_type", "top_down"},
                         {"is_quad", true},
                         {"sub_paths", subs},
                         {"sub_uuids", Json::array({"u0", "u1", "u2", "u3"})},
                         {"sub_prompts", Json::array({"p0", "p1", "p2", "p3"})}};
    const QString parent = add("image", params);
    GenerationTaskWorker w;
    QSignalSpy completed(&w, &GenerationTaskWorker::completed_signal);

    w.run_pass();
    const Json p = task(parent);
    ASSERT_EQ(p["child_task_ids"].size(), 4u);
    EXPECT_EQ(p["status"], "processing");
    const Json child = task(qs(p["child_task_ids"][2].get<std::string>()));
    EXPECT_EQ(child["uuid"], "u2");
    EXPECT_EQ(child["params"]["target"], "scene_multi_view_child");
    EXPECT_EQ(child["params"]["aspect_ratio"], "1:1");
    EXPECT_EQ(child["params"]["sub_index"], 2);

    w.run_pass();  // the quarters are downloaded (the parent comes first and waits)
    w.run_pass();  // the parent stitches
    EXPECT_EQ(task(parent)["status"], "completed");
    EXPECT_EQ(completed.size(), 5);  // four quarters and the parent
    const QImage stitched(final_path);
    EXPECT_EQ(stitched.size(), QSize(1152, 2048));  // twice the quarters' 576 x 1024
    EXPECT_EQ(read_json(scene_path)["scenes"][0]["multi_view_top_down_img_file_path"], ss(final_path));
    EXPECT_EQ(image_submissions(), 0u);
}

TEST_F(TaskWorker, FourViewParentReportsTheShareOfFinishedQuarters)
{
    Json ids = Json::array();
    for (const char* status : {"completed", "completed", "completed", "processing"})
        ids.push_back(ss(add("image", {{"target", "scene_multi_view_child"}}, {{"status", status}, {"uuid", "x"}})));
    const QString parent = add("image", {{"target", "scene_multi_view"}, {"is_quad", true}, {"scene_index", 0}},
                               {{"child_task_ids", ids}, {"status", "processing"}});
    GenerationTaskWorker w;
    QSignalSpy progress(&w, &GenerationTaskWorker::progress_signal);
    w.process_task(task(parent));
    ASSERT_EQ(progress.size(), 1);
    EXPECT_EQ(progress.front().at(2).toString(), QStringLiteral("四宫格生成进度：3/4 (75%)"));
    EXPECT_EQ(task(parent)["progress_percentage"], 75);
}

TEST_F(TaskWorker, FourPicturesAreStitchedAtTheSmallestSize)
{
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue, Qt::yellow};
    const QSize sizes[] = {{400, 400}, {300, 450}, {350, 300}, {400, 400}};
    QStringList paths;
    for (int i = 0; i < 4; ++i) {
        QImage img(sizes[i], QImage::Format_RGB32);
        img.fill(colours[i]);
        paths << QDir(dir.path()).filePath(QStringLiteral("in%1.png").arg(i));
        ASSERT_TRUE(img.save(paths.last()));
    }
    const QString out = QDir(dir.path()).filePath(QStringLiteral("out/quad.jpg"));
    ASSERT_TRUE(_stitch_quad_images(paths, out));
    const QImage stitched(out);
    ASSERT_EQ(stitched.size(), QSize(600, 600));
    const QPoint centres[] = {{150, 150}, {450, 150}, {150, 450}, {450, 450}};
    for (int i = 0; i < 4; ++i) {
        const QColor got = stitched.pixelColor(centres[i]);
        EXPECT_LT(std::abs(got.red() - colours[i].red()) + std::abs(got.green() - colours[i].green()) +
                      std::abs(got.blue() - colours[i].blue()),
                  30)
            << i;
    }
    EXPECT_FALSE(_stitch_quad_images(paths.mid(0, 3), out));
    EXPECT_FALSE(_stitch_quad_images({paths[0], paths[1], paths[2], QStringLiteral("/nowhere.png")}, out));
}

}  // namespace
}  // namespace cq::test
