/*
 * Checks the batch workers for first frames, videos, scene whole views, character sheets and prop
 * sheets, which share one base for pacing, results and signals. A worker gets a shared read-only
 * record list and the ids to visit; the tests run it against a scripted gateway and compare its
 * outcomes with the stored tasks and the requests received. Tasks placed in the list beforehand
 * make entries skip, and scripted refusals or dropped connections make them fail or stay
 * unconfirmed. The later tests overlap two runs and replay a program end in the middle of a
 * request, where the task list on disk is the state that counts.
 */
#include "batch/resource_batch_workers.h"
#include "batch/scene_whole_view_batch_worker.h"
#include "batch/shot_batch_workers.h"

#include "batch/camera_sim_test.h"
#include "data/app_paths.h"
#include "generation/generation_tasks.h"
#include "generation/prompt_builder.h"
#include "generation/task_worker.h"
#include "support/qstring_print.h"
#include "support/sim_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

namespace cq::test {
namespace {

namespace gt = generation_tasks;

using Line = std::tuple<int, int, QString>;
using Result = std::tuple<QString, bool, QString>;

// The field is left empty where a record has one picture to make, as with shots and scenes.
// Characters and props have two, so there the field says which one is meant.
BatchItemId at(int index, const char* field = "")
{
    BatchItemId id;
    id.index = index;
    id.field = QString::fromLatin1(field);
    return id;
}

// Gives the tests an empty storyboard file whose path ties stored tasks to the shots, and helpers
// that flatten a run into comparable values.
class SubmitWorkers : public CameraSimTest {
protected:
    void SetUp() override
    {
        CameraSimTest::SetUp();
        storyboard = QDir(dir.path()).filePath(u("分镜.json"));
        write_json_file(storyboard, Json{{"shots", Json::array()}});
    }

    static std::vector<Line> lines(const QSignalSpy& spy)
    {
        std::vector<Line> out;
        for (const QList<QVariant>& a : spy)
            out.emplace_back(a[0].toInt(), a[1].toInt(), a[2].toString());
        return out;
    }
    static std::vector<Result> results(const SubmitBatchWorker& w)
    {
        std::vector<Result> out;
        for (const BatchItemResult& r : w.item_results())
            out.emplace_back(r.name, r.ok, r.message);
        return out;
    }
    // Needed beside ok, which is false for a skipped, a failed and an unconfirmed entry alike.
    static std::vector<BatchOutcome> outcomes(const SubmitBatchWorker& w)
    {
        std::vector<BatchOutcome> out;
        for (const BatchItemResult& r : w.item_results())
            out.push_back(r.outcome);
        return out;
    }
    // For params that hold a string; get<std::string> doesn't accept null or a number.
    static QString param(const Json& task, const char* key) { return qstr(task["params"][key].get<std::string>()); }
    // Stores a job the worker will find already under way. A failing ASSERT leaves this helper
    // alone, so the calling test would carry on after it.
    static void add_active(const Json& params)
    {
        ASSERT_TRUE(gt::add_task(gt::create_task(QStringLiteral("image"), params)).first);
    }

    QString storyboard;
};

// Five selected ids: a shot already generating (skipped, no wait), one the
// gateway refuses (a failure, no wait after it), two accepted one second
// apart, and an id that names no shot (counted, never visited).
TEST_F(SubmitWorkers, FirstFramesSkipFailSubmitAndPace)
{
    const QString scene_pic = picture(u("场景.jpg"));
    auto shots = std::make_shared<const Json>(Json::array({
        Json{{"storyboard", "1-1"}, {"img_prompt", "一"}},
        Json{{"storyboard", "1-2"}, {"img_prompt", "二"}},
        Json{{"storyboard", " 1-3 "}, {"img_prompt", "三"}, {"scene_image_path", ss(scene_pic)}},
        Json{{"img_prompt", "四"}},
        Json{{"storyboard", "1-5"}, {"img_prompt", "五"}},
    }));
    // Matches the first shot by its index and the storyboard's path, the two values that mark a
    // shot as busy.
    add_active({{"shot_index", 0}, {"json_path", ss(storyboard)}});
    // The first request of the run belongs to shot 1-2, because the skipped 1-1 sends none; so the
    // refusal meets 1-2.
    sim.enqueue("POST", IMAGE_SUBMIT, sim::Reply::json({{"detail", "内容不合规"}}, 400));
    // Prompts edited in the dialog are keyed by the shot's index as text: "2" is the third shot,
    // 1-3, and replaces its img_prompt 三.
    const Json options = {{"model", "nano-banana-2-lite"},
                          {"aspect_ratio", "9:16"},
                          {"resolution", "2K"},
                          {"prompts", {{"2", "对话框里的提示词"}}}};
    const Json settings = load_settings();
    // Six ids are given, but index 2 comes twice and is visited once. That leaves five for the
    // total; index 9 lies past the five shots and gets no result, hence four results.
    BatchSubmitWorker worker(shots, {at(0), at(1), at(2), at(3), at(9), at(2)}, options, settings, storyboard);
    QSignalSpy progress(&worker, &SubmitBatchWorker::progress);
    QSignalSpy done(&worker, &SubmitBatchWorker::batch_finished);
    QSignalSpy prompts(&worker, &SubmitBatchWorker::prompt_used);
    worker.run();

    ASSERT_EQ(worker.item_results().size(), 4u);
    // The wording of a refusal is taken from the result, so the checks below tie the progress line
    // to it without fixing the text itself.
    const QString refusal = worker.item_results()[1].message;
    EXPECT_FALSE(refusal.isEmpty());
    // The position counts visited entries from 1, and the total of 5 includes the id without a
    // shot. The fourth shot has no storyboard value and is named by its index plus one, Shot_4.
    EXPECT_EQ(lines(progress), (std::vector<Line>{{1, 5, u("分镜 1-1 已有生成中的首帧图任务，跳过")},
                                                  {2, 5, u("正在提交分镜 1-2 ...")},
                                                  {2, 5, u("分镜 1-2 提交失败: ") + refusal},
                                                  {3, 5, u("正在提交分镜 1-3 ...")},
                                                  {4, 5, u("正在提交分镜 Shot_4 ...")}}));
    // A skip uses the same sentence in the result and in the progress line. For a failure the
    // result holds the bare reason, and the progress line puts the shot's name before it.
    EXPECT_EQ(results(worker), (std::vector<Result>{{u("1-1"), false, u("分镜 1-1 已有生成中的首帧图任务，跳过")},
                                                    {u("1-2"), false, refusal},
                                                    {u("1-3"), true, u("已提交")},
                                                    {u("Shot_4"), true, u("已提交")}}));
    EXPECT_EQ(outcomes(worker), (std::vector<BatchOutcome>{BatchOutcome::Skipped, BatchOutcome::Failed,
                                                           BatchOutcome::Submitted, BatchOutcome::Submitted}));
    ASSERT_EQ(done.size(), 1);
    // Two jobs were accepted, 1-3 and Shot_4. No wait follows Shot_4, although the total still has
    // an entry left, since index 9 is not visited.
    EXPECT_EQ(done[0], (QList<QVariant>{2, 5}));
    // One wait: after the first accepted job (two submissions out by then).
    EXPECT_EQ(waits, (std::vector<std::pair<long long, size_t>>{{1000, 2}}));

    // Every entry that got a prompt reports it, sent or not.
    ASSERT_EQ(prompts.size(), 3);
    // Shot 1-2 has no entry in the dialog's prompts, so its prompt is built from the record and
    // the settings. It is reported although the gateway refused the job.
    EXPECT_EQ(prompts[0], (QList<QVariant>{1, build_final_img_prompt((*shots)[1], settings)}));
    EXPECT_EQ(prompts[1], (QList<QVariant>{2, u("对话框里的提示词")}));

    const Json tasks = gt::get_all_tasks();
    ASSERT_EQ(tasks.size(), 3u);
    // Task 0 is the one stored before the run and the refused shot left none, so tasks 1 and 2 are
    // 1-3 and Shot_4.
    const Json& third = tasks[1];
    EXPECT_EQ(third["status"], "pending");
    EXPECT_FALSE(third["uuid"].get<std::string>().empty());
    const Json& p = third["params"];
    // The comparison is with a vector, so the order of the keys counts as well as their presence.
    EXPECT_EQ(keys_of(p), (std::vector<std::string>{"model", "aspect_ratio", "resolution", "mode", "num_result",
                                                    "save_path", "json_path", "project_path", "shot_index", "shot_id",
                                                    "prompt", "file_urls", gt::TARGET_IDENTITY_KEY}));
    EXPECT_EQ(p["resolution"], "2K");
    // Options that were not given are stored as null rather than left out, which keeps the set of
    // keys the same.
    EXPECT_TRUE(p["mode"].is_null());
    EXPECT_TRUE(p["num_result"].is_null());
    EXPECT_EQ(p["shot_index"], 2);
    // The stored id is trimmed, from " 1-3 " to 1-3; the file name below is built from the trimmed
    // form too.
    EXPECT_EQ(p["shot_id"], "1-3");
    EXPECT_EQ(p["prompt"], "对话框里的提示词");
    EXPECT_EQ(p["file_urls"], Json::array({ss(scene_pic)}));
    EXPECT_EQ(param(third, "project_path"), storyboard);
    const QString save = param(third, "save_path");
    EXPECT_EQ(QFileInfo(save).absolutePath(), QDir(dir.path()).filePath(u("首帧图片")));
    // The name joins the shot id, the model with underscores for hyphens, the ratio with x for the
    // colon, and the resolution. It ends in the shot's index, so shots with equal ids don't share
    // a file.
    EXPECT_TRUE(QFileInfo(save).fileName().startsWith(u("1-3_nano_banana_2_lite_9x16_2K_"))) << save.toStdString();
    EXPECT_TRUE(save.endsWith(u("_2.jpg")));
    EXPECT_TRUE(QFileInfo(param(tasks[2], "save_path")).fileName().startsWith(u("Shot_4_")));
}

// A submission without a complete answer may have been taken and charged:
// it is reported as such, never sent again, and the run goes on.
TEST_F(SubmitWorkers, AnUnansweredSubmissionIsUnconfirmedAndNotSentAgain)
{
    auto shots = std::make_shared<const Json>(
        Json::array({Json{{"storyboard", "2-1"}, {"img_prompt", "一"}}, Json{{"storyboard", "2-2"}}}));
    // The connection is closed without a reply, so the client can't tell whether the job was
    // taken. Shot 2-2 then gets the ordinary answer.
    sim.enqueue("POST", IMAGE_SUBMIT, sim::Reply::closed());
    BatchSubmitWorker worker(shots, {at(0), at(1)}, {{"model", "nano-banana-2-lite"}, {"aspect_ratio", "9:16"}},
                             load_settings(), storyboard);
    QSignalSpy progress(&worker, &SubmitBatchWorker::progress);
    worker.run();

    // One request per shot; a resend of 2-1 would make it three.
    EXPECT_EQ(image_submissions(), 2u);
    ASSERT_EQ(worker.item_results().size(), 2u);
    const BatchItemResult& lost = worker.item_results()[0];
    EXPECT_EQ(lost.outcome, BatchOutcome::Unconfirmed);
    EXPECT_FALSE(lost.ok);
    // The message has to say that acceptance is unknown and give the request id, which is what the
    // user can look the job up by.
    EXPECT_TRUE(lost.message.contains(u("无法确认是否已受理"))) << lost.message.toStdString();
    EXPECT_TRUE(lost.message.contains(u("请求 ID：")));
    EXPECT_EQ(std::get<2>(lines(progress)[1]), u("分镜 2-1 提交未确认: ") + lost.message);
    EXPECT_EQ(worker.item_results()[1].outcome, BatchOutcome::Submitted);
    // The unanswered job is kept as an unconfirmed task for the user to resend or drop.
    const Json tasks = gt::get_all_tasks();
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0]["params"]["shot_index"], 0);
    EXPECT_EQ(tasks[0]["status"], ss(gt::STATUS_UNCONFIRMED));
    // The request id is stored with the task, so a later resend or enquiry can refer to the same
    // submission.
    EXPECT_FALSE(json_str(tasks[0], gt::SUBMISSION_REQUEST_KEY).isEmpty());
    EXPECT_EQ(tasks[1]["params"]["shot_index"], 1);

    const std::vector<BatchReportItem> summary = _build_submit_items_summary(worker.item_results());
    // The report has a word of its own for this case, so a job that may have been charged is not
    // listed as a plain failure.
    EXPECT_EQ(summary[0].status, u("unconfirmed"));
    EXPECT_EQ(summary[1].status, u("success"));
}

// The same through a submission function: a video job without an answer
// is not sent again either.
TEST_F(SubmitWorkers, AnUnansweredVideoSubmissionIsUnconfirmed)
{
    const QString frame = picture(u("首帧.jpg"));
    auto shots = std::make_shared<const Json>(
        Json::array({Json{{"storyboard", "6-1"}, {"img_file_path", ss(frame)}, {"video_prompt", "跑"}},
                     Json{{"storyboard", "6-2"}, {"img_file_path", ss(frame)}, {"video_prompt", "停"}}}));
    const std::string route = "/v1/cap/video/v2/video_generation";
    // Videos go to a route of their own, so the script is queued there and the count below is
    // taken there; image_submissions() would not see these requests.
    sim.enqueue("POST", route, sim::Reply::closed());
    VideoBatchSubmitWorker worker(shots, {at(0), at(1)}, Json::object(), storyboard);
    QSignalSpy progress(&worker, &SubmitBatchWorker::progress);
    worker.run();

    EXPECT_EQ(sim.requests_to("POST", route).size(), 2u);
    // The second shot is submitted although the first got no answer: a lost reply doesn't end the
    // run.
    EXPECT_EQ(outcomes(worker), (std::vector<BatchOutcome>{BatchOutcome::Unconfirmed, BatchOutcome::Submitted}));
    EXPECT_TRUE(std::get<2>(lines(progress)[1]).startsWith(u("分镜 6-1 提交未确认: ")));
    // The unanswered job is kept as an unconfirmed task for the user to resend or drop.
    const Json tasks = gt::get_all_tasks();
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0]["params"]["shot_index"], 0);
    EXPECT_EQ(tasks[0]["status"], ss(gt::STATUS_UNCONFIRMED));
    EXPECT_EQ(tasks[1]["params"]["shot_index"], 1);
}

TEST_F(SubmitWorkers, AnOutputFolderThatCannotBeMadeFailsEachEntry)
{
    // A plain file takes the name of the output folder, so creating the folder must fail on
    // whatever platform the test runs.
    write_text(QDir(dir.path()).filePath(u("首帧图片")), u("一个文件"));
    auto shots = std::make_shared<const Json>(Json::array({Json{{"storyboard", "3-1"}}, Json{{"storyboard", "3-2"}}}));
    BatchSubmitWorker worker(shots, {at(0), at(1)}, {{"model", "m"}, {"aspect_ratio", "1:1"}}, load_settings(),
                             storyboard);
    QSignalSpy done(&worker, &SubmitBatchWorker::batch_finished);
    worker.run();
    ASSERT_EQ(worker.item_results().size(), 2u);
    for (const BatchItemResult& r : worker.item_results()) {
        EXPECT_EQ(r.outcome, BatchOutcome::Failed);
        EXPECT_TRUE(r.message.contains(u("无法创建文件夹"))) << r.message.toStdString();
    }
    // The folder is dealt with before the request, so no job is paid for whose picture could not
    // be saved.
    EXPECT_EQ(image_submissions(), 0u);
    ASSERT_EQ(done.size(), 1);
    EXPECT_EQ(done[0], (QList<QVariant>{0, 2}));
}

TEST_F(SubmitWorkers, VideosNeedAFirstFrameAndNoVideoJobUnderWay)
{
    const QString frame = picture(u("首帧.jpg"));
    auto shots = std::make_shared<const Json>(Json::array({
        Json{{"storyboard", "4-1"}, {"img_file_path", ss(frame)}, {"video_prompt", "走"}},
        Json{{"storyboard", "4-2"}},
        Json{{"storyboard", "4-3"}, {"img_file_path", ss(frame)}},
        Json{{"storyboard", "4-4"}, {"img_file_path", ss(frame)}},
    }));
    // The task's type is video and its shot index is 2, which makes shot 4-3 busy even though it
    // has a first frame.
    ASSERT_TRUE(
        gt::add_task(gt::create_task(QStringLiteral("video"), {{"shot_index", 2}, {"json_path", ss(storyboard)}}))
            .first);
    // A null model must be treated like a missing one; the task below shows the default in its
    // place.
    VideoBatchSubmitWorker worker(shots, {at(0), at(1), at(2), at(3)}, Json{{"model", nullptr}}, storyboard);
    QSignalSpy progress(&worker, &SubmitBatchWorker::progress);
    worker.run();

    EXPECT_EQ(results(worker), (std::vector<Result>{{u("4-1"), true, u("已提交")},
                                                    {u("4-2"), false, u("分镜 4-2 缺少首帧图片，跳过")},
                                                    {u("4-3"), false, u("分镜 4-3 已有生成中的视频任务，跳过")},
                                                    {u("4-4"), true, u("已提交")}}));
    EXPECT_EQ(outcomes(worker)[1], BatchOutcome::Skipped);
    // One pause for the two accepted videos: the skipped 4-2 and 4-3 add none. The second number
    // is 0 because it counts image submissions, and this run sends videos.
    EXPECT_EQ(waits, (std::vector<std::pair<long long, size_t>>{{1000, 0}}));
    const Json tasks = gt::get_all_tasks();
    ASSERT_EQ(tasks.size(), 3u);
    // Task 0 is the job stored before the run, so the first video of this run is task 1.
    const Json& first = tasks[1];
    EXPECT_EQ(first["type"], "video");
    EXPECT_EQ(first["params"]["shot_index"], 0);
    // The options gave neither a model nor a ratio nor a duration, so these three are the defaults
    // for videos.
    EXPECT_EQ(first["params"]["model"], "MiniMax-H3");
    EXPECT_EQ(first["params"]["aspect_ratio"], "9:16");
    EXPECT_EQ(first["params"]["duration"], 6);
    EXPECT_EQ(first["params"]["file_urls"][0], ss(frame));
    EXPECT_EQ(QFileInfo(param(first, "save_path")).absolutePath(), QDir(dir.path()).filePath(u("视频片段")));
}

TEST_F(SubmitWorkers, SceneWholeViewsReportThePromptTheSubmissionSettled)
{
    const QString scene_file = QDir(dir.path()).filePath(u("场景.json"));
    write_json_file(scene_file, Json{{"scenes", Json::array()}});
    auto scenes = std::make_shared<const Json>(Json::array({
        Json{{"scene_name", "客栈"}, {"description", "木桌"}},
        Json{{"scene_name", ""}},
        Json{{"scene_name", "码头"}},
    }));
    // A camera index of -1 marks the whole view of scene 2, as opposed to one of its set-ups,
    // which count from 0.
    ASSERT_TRUE(gt::add_task(gt::create_task(QStringLiteral("image"),
                                             {{"scene_index", 2}, {"camera_index", -1}, {"json_path", ss(scene_file)}}))
                    .first);
    const Json settings = load_settings();
    SceneWholeViewBatchWorker worker(scenes, {at(0), at(1), at(2)}, {{"model", "nano-banana-2"}}, settings, scene_file);
    QSignalSpy progress(&worker, &SubmitBatchWorker::progress);
    QSignalSpy prompts(&worker, &SubmitBatchWorker::prompt_used);
    worker.run();

    // An empty scene name falls back to the index plus one, so index 1 gives 场景2.
    EXPECT_EQ(results(worker), (std::vector<Result>{{u("客栈"), true, u("已提交")},
                                                    {u("场景2"), true, u("已提交")},
                                                    {u("码头"), false, u("已有生成中的场景全景图任务，跳过")}}));
    // For scenes the result holds the bare reason, and the progress line puts the scene's name in
    // front of it.
    EXPECT_EQ(std::get<2>(lines(progress).back()), u("场景 码头：已有生成中的场景全景图任务，跳过"));
    EXPECT_EQ(outcomes(worker)[2], BatchOutcome::Skipped);
    // The skipped scene reports no prompt, because none was settled for it.
    ASSERT_EQ(prompts.size(), 2);
    // The expected text comes from the same builder with the same record and settings, so the
    // check stays right when the wording of the prompt changes.
    EXPECT_EQ(prompts[0], (QList<QVariant>{0, build_scene_whole_view_prompt((*scenes)[0], settings)}));
    const Json tasks = gt::get_all_tasks();
    ASSERT_EQ(tasks.size(), 3u);
    EXPECT_EQ(tasks[1]["params"]["target"], "scene_whole_view");
    EXPECT_EQ(tasks[1]["params"]["project_path"], ss(scene_file));
}

// Costume sheets first, then multi-angle sheets, which need the costume
// picture; names pass the safe-name filter and stay in their folder; two
// characters of one name stay apart.
TEST_F(SubmitWorkers, CharacterSheetsInOrderWithTheirChecks)
{
    const QString character_file = QDir(dir.path()).filePath(u("人物.json"));
    write_json_file(character_file, Json{{"characters", Json::array()}});
    const QString costume = picture(u("定妆.jpg"));
    // The first name holds the nine characters that Windows forbids in file names, the second is
    // blank, and the last two are the folder name "..".
    auto characters = std::make_shared<const Json>(Json::array({
        Json{{"name", "a\\b/c:d*e?f\"g<h>i|j"}, {"costume_image_file_path", ss(costume)}},
        Json{{"name", "  "}},
        Json{{"name", ".."}, {"costume_image_file_path", ss(costume)}},
        Json{{"name", ".."}},
    }));
    // Only the costume sheet of character 3 is under way. Character 2 has the same name and must
    // not be taken for it, which proves that the match goes by index and not by name.
    add_active(
        {{"resource_index", 3}, {"resource_field", "costume_image_file_path"}, {"json_path", ss(character_file)}});
    CharacterImageBatchWorker worker(characters,
                                     {at(0, "costume_image_file_path"), at(0, "img_file_path"), at(1, "img_file_path"),
                                      at(2, "costume_image_file_path"), at(3, "costume_image_file_path")},
                                     {{"model", "nano-banana-2"}, {"aspect_ratio", "3:4"}}, character_file);
    QSignalSpy progress(&worker, &SubmitBatchWorker::progress);
    worker.run();

    const QString odd = u("a\\b/c:d*e?f\"g<h>i|j");
    // A result is named after the character and the sheet. The blank name of character 1 becomes
    // 人物2, and its multi-angle sheet is skipped for want of a costume picture; character 0 passes
    // because its record already has one.
    EXPECT_EQ(results(worker), (std::vector<Result>{{odd + u("_定妆图"), true, u("已提交")},
                                                    {odd + u("_多视角参考图"), true, u("已提交")},
                                                    {u("人物2_多视角参考图"), false, u("人物2 缺少定妆图，跳过")},
                                                    {u(".._定妆图"), true, u("已提交")},
                                                    {u(".._定妆图"), false, u(".. 定妆图 已有生成中的任务，跳过")}}));
    EXPECT_EQ(std::get<2>(lines(progress)[0]), u("正在提交 ") + odd + u(" 定妆图 ..."));

    const Json tasks = gt::get_all_tasks();
    ASSERT_EQ(tasks.size(), 4u);
    // Task 0 was stored before the run. The three accepted jobs follow in the order of their ids:
    // costume and multi-angle of character 0, then the costume of character 2.
    const Json& costume_task = tasks[1];
    const Json& angle_task = tasks[2];
    EXPECT_EQ(costume_task["params"]["aspect_ratio"], "3:4");
    EXPECT_EQ(costume_task["params"]["target"], "character");
    EXPECT_EQ(costume_task["params"]["generate_type"], "costume");
    EXPECT_EQ(costume_task["params"]["resource_field"], "costume_image_file_path");
    // The chosen ratio 3:4 applies to the costume sheet; the multi-angle sheet keeps 16:9
    // regardless.
    EXPECT_EQ(angle_task["params"]["aspect_ratio"], "16:9");
    EXPECT_EQ(angle_task["params"]["generate_type"], "multi_angle");
    // The costume picture goes along as the first reference, which is why the sheet can't be made
    // without it.
    EXPECT_EQ(angle_task["params"]["file_urls"][0], ss(costume));
    const QString costume_dir = QDir(dir.path()).filePath(u("人物定妆图"));
    const QString costume_save = param(costume_task, "save_path");
    EXPECT_EQ(QFileInfo(costume_save).absolutePath(), costume_dir);
    // Each of the nine forbidden characters becomes one underscore, so a\b/c turns into a_b_c. The
    // model and the ratio follow in the same form as in the shots' file names.
    EXPECT_TRUE(QFileInfo(costume_save).fileName().startsWith(u("a_b_c_d_e_f_g_h_i_j_定妆图_nano_banana_2_3x4_")))
        << costume_save.toStdString();
    EXPECT_EQ(QFileInfo(param(angle_task, "save_path")).absolutePath(),
              QDir(dir.path()).filePath(u("人物多视角参考图")));
    // ".." is no name part: the file keeps to its folder under the fallback.
    const QString dots = param(tasks[3], "save_path");
    EXPECT_EQ(QFileInfo(dots).absolutePath(), costume_dir);
    // The fallback uses the index plus one: character 2 becomes 人物3.
    EXPECT_TRUE(QFileInfo(dots).fileName().startsWith(u("人物3_定妆图_"))) << dots.toStdString();
    EXPECT_EQ(tasks[3]["params"]["resource_index"], 2);
}

TEST_F(SubmitWorkers, PropSheetsFallBackToTheirRatiosAndNeedTheReferencePicture)
{
    const QString prop_file = QDir(dir.path()).filePath(u("物品.json"));
    write_json_file(prop_file, Json{{"props", Json::array()}});
    const QString ref = picture(u("参考.jpg"));
    // The shield's record does name a reference picture, but the file is not there. A path in the
    // record is not enough; the picture has to exist.
    auto props = std::make_shared<const Json>(Json::array({
        Json{{"prop_name", "宝剑"}, {"img_file_path", ss(ref)}, {"description", "青铜"}},
        Json{{"prop_name", "盾"}, {"img_file_path", ss(dir.path() + u("/不存在.jpg"))}},
    }));
    // The key of an edited prompt joins index and field with a comma, so it changes the sword's
    // reference picture and leaves its three-view sheet alone. Model and ratio are left out to
    // bring in the defaults.
    PropImageBatchWorker worker(
        props, {at(0, "img_file_path"), at(0, "three_view_img_file_path"), at(1, "three_view_img_file_path")},
        {{"prompts", {{"0,img_file_path", "自定义物品提示词"}}}}, prop_file);
    QSignalSpy prompts(&worker, &SubmitBatchWorker::prompt_used);
    worker.run();

    EXPECT_EQ(results(worker), (std::vector<Result>{{u("宝剑_参考图"), true, u("已提交")},
                                                    {u("宝剑_三视图"), true, u("已提交")},
                                                    {u("盾_三视图"), false, u("盾 缺少参考图，跳过")}}));
    ASSERT_EQ(prompts.size(), 2);
    // The number is the entry's position in the run, counted from 0. Entries 0 and 1 are both the
    // sword, at index 0.
    EXPECT_EQ(prompts[0], (QList<QVariant>{0, u("自定义物品提示词")}));
    EXPECT_EQ(prompts[1], (QList<QVariant>{1, build_prop_three_view_prompt((*props)[0])}));
    const Json tasks = gt::get_all_tasks();
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0]["params"]["model"], "nano-banana-2-lite");
    // The two kinds of sheet have different ratios: 9:16 for the reference picture and 16:9 for
    // the three views below.
    EXPECT_EQ(tasks[0]["params"]["aspect_ratio"], "9:16");
    EXPECT_EQ(tasks[0]["params"]["target"], "prop");
    EXPECT_EQ(tasks[1]["params"]["aspect_ratio"], "16:9");
    EXPECT_EQ(tasks[1]["params"]["generate_type"], "three_view");
    EXPECT_EQ(tasks[1]["params"]["file_urls"][0], ss(ref));
    EXPECT_EQ(QFileInfo(param(tasks[1], "save_path")).absolutePath(), QDir(dir.path()).filePath(u("物品三视图")));
}

// Two first-frame runs over the same four shots, the second started while the
// first is still submitting (each answer takes a while): every shot is sent
// once, whichever run takes it, and the other run skips it with its own
// words.
TEST_F(SubmitWorkers, OverlappingRunsOverTheSameShotsSendEachJobOnce)
{
    using namespace std::chrono_literals;
    auto shots = std::make_shared<const Json>(Json::array({
        Json{{"storyboard", "1-1"}, {"img_prompt", "一"}},
        Json{{"storyboard", "1-2"}, {"img_prompt", "二"}},
        Json{{"storyboard", "1-3"}, {"img_prompt", "三"}},
        Json{{"storyboard", "1-4"}, {"img_prompt", "四"}},
    }));
    // Eight answers cover the case where both runs send all four shots. Duplicates would then be
    // accepted like the rest and show up in the counts below, instead of failing for lack of an
    // answer.
    for (int n = 0; n < 8; ++n)
        sim.enqueue("POST", IMAGE_SUBMIT,
                    sim::Reply::json({{"conversion_uuid", "job-" + std::to_string(n)}}).delayed(150ms));
    const Json options = {{"model", "nano-banana-2-lite"}, {"aspect_ratio", "9:16"}};
    const std::vector<BatchItemId> all = {at(0), at(1), at(2), at(3)};
    BatchSubmitWorker first(shots, all, options, load_settings(), storyboard);
    BatchSubmitWorker second(shots, all, options, load_settings(), storyboard);
    // The second run starts once the gateway has seen a request, so the first run's job is still
    // unanswered then and the two really overlap. Both must be joined before their results are
    // read.
    std::thread one([&] { first.run(); });
    while (image_submissions() == 0)
        std::this_thread::sleep_for(5ms);
    std::thread two([&] { second.run(); });
    one.join();
    two.join();

    // Four requests and, below, four different shot indexes: no shot was sent twice and none was
    // left out.
    EXPECT_EQ(image_submissions(), 4u);
    const Json tasks = gt::get_all_tasks();
    ASSERT_EQ(tasks.size(), 4u);
    std::set<long long> shot_indexes;
    for (const Json& t : tasks)
        shot_indexes.insert(t["params"]["shot_index"].get<long long>());
    EXPECT_EQ(shot_indexes, (std::set<long long>{0, 1, 2, 3}));
    for (int i = 0; i < 4; ++i) {
        const BatchItemResult& a = first.item_results()[static_cast<size_t>(i)];
        const BatchItemResult& b = second.item_results()[static_cast<size_t>(i)];
        // One run sent it, the other skipped it.
        EXPECT_NE(a.outcome == BatchOutcome::Submitted, b.outcome == BatchOutcome::Submitted) << i;
        // Which run wins a shot depends on timing, so the test works out the loser for each shot
        // instead of expecting a fixed one.
        const BatchItemResult& skip = a.outcome == BatchOutcome::Submitted ? b : a;
        EXPECT_EQ(skip.outcome, BatchOutcome::Skipped) << i;
        // The loser reports the ordinary skip text, with the shot number i + 1, and not a failure.
        EXPECT_EQ(skip.message, u("分镜 1-%1 已有生成中的首帧图任务，跳过").arg(i + 1));
    }
}

// A batch's job is in the task list before its request leaves. Should the
// program end while the request is out (the file is left as it was then),
// the next start holds the job for the user instead of sending it again.
TEST_F(SubmitWorkers, AJobOutWhenTheProgramEndsComesBackUnconfirmedAndIsNotSentAgain)
{
    using namespace std::chrono_literals;
    auto shots = std::make_shared<const Json>(Json::array({Json{{"storyboard", "1-1"}, {"img_prompt", "一"}}}));
    // The delay of 1.5 seconds leaves time to read the file and run a pass while the request is
    // still out.
    sim.enqueue("POST", IMAGE_SUBMIT, sim::Reply::json({{"conversion_uuid", "job-late"}}).delayed(1500ms));
    BatchSubmitWorker worker(shots, {at(0)}, {{"model", "nano-banana-2-lite"}, {"aspect_ratio", "9:16"}},
                             load_settings(), storyboard);
    std::thread run([&] { worker.run(); });
    // Once the gateway has the request, the task must already be on disk, because it is written
    // before sending.
    while (image_submissions() == 0)
        std::this_thread::sleep_for(5ms);

    // What a kill at this moment leaves on disk.
    QFile file(gt::task_file_path());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Kept as raw bytes, so that the same state can be put back after the real answer has changed
    // the file.
    const QByteArray left_behind = file.readAll();
    file.close();
    const Json out = Json::parse(left_behind.toStdString());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0]["status"], "pending");
    EXPECT_EQ(out[0]["params"]["shot_index"], 0);
    // This id is what links the stored task to the request, and it has to be on disk before the
    // answer comes.
    const std::string request_id = out[0][gt::SUBMISSION_REQUEST_KEY].get<std::string>();
    EXPECT_FALSE(request_id.empty());
    // Sent with the request id it was recorded with.
    EXPECT_EQ(sim.requests_to("POST", IMAGE_SUBMIT).at(0).header("X-Request-ID"), request_id);
    // The sender's own thread is still on it: the worker leaves it alone.
    GenerationTaskWorker tasks;
    // The pass sees a pending job with its request still out. Marking it unconfirmed here would be
    // wrong, as the sending thread is about to record the answer.
    tasks.run_pass();
    EXPECT_EQ(gt::get_all_tasks()[0]["status"], "pending");
    // After the join the answer has been stored, and with it the gateway's id for the job. The
    // sender has also let go of the task, which the restart below relies on.
    run.join();
    ASSERT_EQ(gt::get_all_tasks()[0]["uuid"], "job-late");

    // The restart: the file as the killed program left it, nobody sending.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Putting the old bytes back drops the job's id again, so the list once more shows a
    // submission with no known answer.
    file.write(left_behind);
    file.close();
    // Clears the earlier request, so that the final count of 0 covers what happens after the
    // restart.
    sim.clear_requests();
    GenerationTaskWorker restarted;
    restarted.run_pass();
    const Json after = gt::get_all_tasks();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_EQ(after[0]["status"], "unconfirmed");
    EXPECT_EQ(gt::status_text(qstr(after[0]["status"].get<std::string>())), u("提交未确认"));
    // A second pass makes sure that the job stays held: being unconfirmed must not lead to a
    // resend later on.
    restarted.run_pass();
    EXPECT_EQ(image_submissions(), 0u);
}

// A job the gateway certainly did not take leaves no record behind; one
// whose answer went missing waits in the list for the user.
TEST_F(SubmitWorkers, AFailedSubmissionLeavesNoRecordAnUnansweredOneWaitsForTheUser)
{
    auto shots = std::make_shared<const Json>(Json::array({
        Json{{"storyboard", "1-1"}, {"img_prompt", "一"}},
        Json{{"storyboard", "1-2"}, {"img_prompt", "二"}},
    }));
    // The newest script answers first.
    sim.enqueue("POST", IMAGE_SUBMIT, sim::Reply::closed());
    // Queued last and therefore used first: the refusal goes to shot 1-1, and the closed
    // connection above to shot 1-2.
    sim.enqueue("POST", IMAGE_SUBMIT, sim::Reply::json({{"detail", "内容不合规"}}, 400));
    BatchSubmitWorker worker(shots, {at(0), at(1)}, {{"model", "nano-banana-2-lite"}, {"aspect_ratio", "9:16"}},
                             load_settings(), storyboard);
    worker.run();
    EXPECT_EQ(outcomes(worker), (std::vector<BatchOutcome>{BatchOutcome::Failed, BatchOutcome::Unconfirmed}));
    const Json tasks = gt::get_all_tasks();
    // The refused shot has no task left, so it can be submitted afresh without being skipped as
    // busy.
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0]["params"]["shot_index"], 1);
    EXPECT_EQ(tasks[0]["status"], "unconfirmed");
    // Request 1 is the second one sent, that of shot 1-2. The id it carried must equal the stored
    // one, or the waiting task could not be matched to what the gateway received.
    EXPECT_EQ(sim.requests_to("POST", IMAGE_SUBMIT).at(1).header("X-Request-ID"),
              tasks[0][gt::SUBMISSION_REQUEST_KEY].get<std::string>());
}

}  // namespace
}  // namespace cq::test
