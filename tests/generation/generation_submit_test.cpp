/*
 * Runs the submit functions against a simulated gateway and checks three things: the result pair
 * the caller gets, the task written to the list on disk, and the requests that reached the
 * gateway. The tests mostly build a scene, camera or shot as JSON, submit it, then read the stored
 * task back and compare its params with the input. A frozen clock makes the time stamp in output
 * names predictable, so whole paths can be compared. Tests that loop over rows delete the task
 * file between them, because a leftover task would still hold its output name and could get the
 * next job refused. The later tests cover name clashes, lost answers and the background worker
 * that wraps a submission.
 */
#include "generation/generation_submit.h"
#include "data/errors.h"
#include "gateway/http_client.h"
#include "generation/task_worker.h"

#include "worker_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace cq::test {
namespace {

// The simulator uses these routes both to script replies and to look up what was sent, so they
// have to match the paths the submit code posts to.
const std::string IMAGE_SUBMIT = "/v1/cap/image/generate_image";
const std::string VIDEO_SUBMIT = "/v1/cap/video/v2/video_generation";

// Keeps the stored order, so comparing the result with a list checks which pictures are sent and
// also in what order.
QStringList urls_of(const Json& task)
{
    QStringList out;
    for (const Json& u : task["params"]["file_urls"])
        out << qs(u.get<std::string>());
    return out;
}

// Gives each test a frozen clock, a scene file and one real picture. Output folders are created
// next to the JSON file passed to the submit call, which is why expected paths are built with
// beside().
class Submit : public WorkerTest {
protected:
    void SetUp() override
    {
        WorkerTest::SetUp();
        ClockHooks hooks;
        // Reads the member on each call. stamp() formats the same member, so expected and actual
        // names agree however long the test takes.
        hooks.now = [this] { return stamp_point; };
        // Returns at once, so waits that go through the clock hook cost no time. Delays set on
        // simulator replies are separate from it and still take real time.
        hooks.sleep = [](std::chrono::milliseconds) {};
        set_clock_hooks(hooks);
        json_path = write_json(QStringLiteral("场景.json"), Json::object());
        whole = picture(QStringLiteral("全景.jpg"));
    }

    // Saves a real image, because reference paths without a file behind them are left out of a job
    // or get it refused.
    QString picture(const QString& name) const { return save_picture(dir.file(name), {32, 32}); }
    // The format has to equal the one used for output names. Its resolution is one second, and
    // with the clock frozen two jobs in one test get the same stamp.
    QString stamp() const { return format_time(stamp_point, "%Y%m%d_%H%M%S"); }
    QString beside(const QString& relative) const { return QDir(dir.path()).filePath(relative); }

    // The one task in the list.
    static Json only_task()
    {
        // Uses EXPECT because ASSERT macros need a function returning void. On an empty list it
        // therefore carries on and returns a null value instead of indexing element 0.
        const Json all = gt::get_all_tasks();
        EXPECT_EQ(all.size(), 1u);
        return all.empty() ? Json() : all[0];
    }

    Clock::time_point stamp_point = Clock::time_point(std::chrono::seconds(1772625600));
    QString json_path;
    QString whole;
};

TEST_F(Submit, WholeViewNamesItsFileRecordsThePromptAndQueuesTheJob)
{
    // The name has outer blanks and a slash on purpose. The blanks are trimmed everywhere, while
    // the slash stays in the recorded scene name and becomes an underscore in the file name. The
    // second reference image does not exist and must not appear among the sent files.
    Json scene = {{"scene_name", " 客栈/后院 "},
                  {"images", Json::array({Json{{"img_name", "参考"}, {"filepath", ss(whole)}}})},
                  {"other_reference_images", Json::array({"/missing.png"})}};
    const Json options = {{"model", "nano-banana-2"}, {"aspect_ratio", "16:9"}, {"resolution", "4K"}};
    const auto r = submit_scene_generation_task(scene, 0, options, Json::object(), json_path, true,
                                                QStringLiteral("/p/项目.aiproj"));
    ASSERT_EQ(r, std::make_pair(true, QString()));

    // The scene is passed as a changeable object: submitting writes the prompt it used back into
    // it, and the task must carry that same text.
    EXPECT_FALSE(json_str(scene, "final_whole_view_prompt").isEmpty());
    const Json t = only_task();
    // Vectors are compared, so a missing, additional or reordered key fails. Adding a param to
    // whole view jobs means updating this list.
    EXPECT_EQ(keys_of(t["params"]),
              (std::vector<std::string>{"model", "aspect_ratio", "save_path", "json_path", "project_path",
                                        "scene_index", "camera_index", "target", "scene_name", "prompt", "file_urls",
                                        "notify_on_complete", "resolution", "target_identity"}));
    // The task is listed as pending and already has the id from the gateway's answer, so it was
    // updated after the request returned.
    EXPECT_EQ(t["status"], "pending");
    EXPECT_FALSE(t["uuid"].get<std::string>().empty());
    // Shows how each part is made fit for a file name: "nano-banana-2" becomes nano_banana_2,
    // "16:9" becomes 16x9, and the resolution is added because the options give one.
    EXPECT_EQ(t["params"]["save_path"],
              ss(beside(QStringLiteral("场景全景图/客栈_后院_nano_banana_2_16x9_4K_%1.jpg").arg(stamp()))));
    EXPECT_EQ(t["params"]["scene_name"], "客栈/后院");
    EXPECT_EQ(t["params"]["project_path"], "/p/项目.aiproj");
    EXPECT_EQ(t["params"]["prompt"], scene["final_whole_view_prompt"]);
    EXPECT_EQ(urls_of(t), QStringList{whole});
    EXPECT_EQ(t["params"]["target_identity"], (Json{{"scene_name", "客栈/后院"}}));
    // The folder must exist as soon as the job is submitted, before any picture has been
    // downloaded into it.
    EXPECT_TRUE(QFileInfo(beside(QStringLiteral("场景全景图"))).isDir());
}

// Without a usable name the file is called after the scene's position counted from 1, so index 2
// gives 场景3. A name of only dots counts as unusable, since it would otherwise act as a path step.
TEST_F(Submit, WholeViewFileNamesAndPromptChoices)
{
    struct Row {
        const char* name;
        Json scene;
        int index;
        Json options;
        QString file_start;  // before the time stamp
        QString prompt;      // "" when the builder's prompt is expected
    };
    // For the prompt, an entry in "prompts" under the scene index written as text comes first,
    // then "prompt", then the builder's own text. A null entry counts as absent, so in the last
    // row 对话框 is used.
    const std::vector<Row> rows = {
        {"no name at position 0",
         Json::object(),
         0,
         {{"model", "nano-banana-2"}, {"aspect_ratio", "16:9"}},
         QStringLiteral("场景1_nano_banana_2_16x9_"),
         QString()},
        {"empty name",
         {{"scene_name", ""}},
         2,
         {{"model", "m"}, {"aspect_ratio", "1:1"}},
         QStringLiteral("场景3_m_1x1_"),
         QString()},
        {"a name that is only dots",
         {{"scene_name", ".."}},
         0,
         {{"model", "m"}, {"aspect_ratio", "1:1"}},
         QStringLiteral("场景1_m_1x1_"),
         QString()},
        {"batch prompt for this scene",
         {{"scene_name", "码头"}},
         4,
         {{"model", "m"}, {"aspect_ratio", "9:16"}, {"prompts", {{"4", "批量提示词"}}}, {"prompt", "对话框"}},
         QStringLiteral("码头_m_9x16_"),
         QStringLiteral("批量提示词")},
        {"a null batch entry gives way to the dialog's prompt",
         {{"scene_name", "码头"}},
         4,
         {{"model", "m"}, {"aspect_ratio", "9:16"}, {"prompts", {{"4", nullptr}}}, {"prompt", "对话框"}},
         QStringLiteral("码头_m_9x16_"),
         QStringLiteral("对话框")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // only_task() needs exactly one entry. The last two rows also share a scene and an output
        // name, so a leftover task would affect the second of them.
        QFile::remove(gt::task_file_path());
        Json scene = row.scene;
        ASSERT_TRUE(submit_scene_generation_task(scene, row.index, row.options, Json::object(), json_path).first);
        const Json t = only_task();
        EXPECT_EQ(QFileInfo(qs(t["params"]["save_path"].get<std::string>())).fileName(),
                  row.file_start + stamp() + QStringLiteral(".jpg"));
        if (!row.prompt.isEmpty()) {
            EXPECT_EQ(t["params"]["prompt"], ss(row.prompt));
        }
        // Holds for each row, including those using the builder's text: the prompt kept on the
        // scene is the one in the job.
        EXPECT_EQ(t["params"]["prompt"], scene["final_whole_view_prompt"]);
    }
}

TEST_F(Submit, WholeViewIsRefusedWhileTheSceneHasAPendingSpecialView)
{
    // Puts a task straight into the list without going through a submit function, so any image
    // request counted below would have to come from the refused call.
    add("image",
        {{"scene_index", 0}, {"camera_index", -1}, {"target", "scene_multi_view"}, {"json_path", ss(json_path)}},
        {{"json_path", ss(json_path)}});
    Json scene = {{"scene_name", "客栈"}};
    // Refusals for a job already under way end in 跳过, which lets a batch count them as skipped and
    // not as failed.
    EXPECT_EQ(submit_scene_generation_task(scene, 0, {{"model", "m"}}, Json::object(), json_path),
              std::make_pair(false, QStringLiteral("已有生成中的场景全景图任务，跳过")));
    EXPECT_EQ(image_submissions(), 0u);
}

// A special view waits for a job of the same view of the scene only: the
// whole view or another special view under way do not hold it up.
TEST_F(Submit, ASpecialViewIsRefusedWhileTheSameViewOfTheSceneIsUnderWay)
{
    const Json scene = {{"scene_name", "客栈"}, {"whole_view_img_file_path", ss(whole)}};
    const Json model = {{"model", "nano-banana-2"}, {"aspect_ratio", "1:1"}};
    // Seeds a job for this scene. The view is null for the whole view, which has no view_type, and
    // the identity is computed from the same scene so that the seeded job is recognised as
    // belonging to it.
    const auto job_of = [&](const char* target, const char* view) {
        Json params = {{"scene_index", 0}, {"camera_index", -1}, {"target", target}, {"json_path", ss(json_path)}};
        if (view)
            params["view_type"] = view;
        params[gt::TARGET_IDENTITY_KEY] = gt::scene_identity(scene);
        add("image", params, {{"json_path", ss(json_path)}});
    };
    job_of("scene_whole_view", nullptr);
    job_of("scene_multi_view", "top_down");
    EXPECT_EQ(submit_scene_multi_view_task(scene, 0, QStringLiteral("top_down"), {QStringLiteral("俯视")}, model,
                                           Json::object(), json_path),
              std::make_pair(false, QStringLiteral("已有生成中的正上方垂直俯视图任务，跳过")));
    EXPECT_EQ(image_submissions(), 0u);
    // Both seeded jobs are still listed here, so this success shows that the refusal above came
    // from the matching view type alone.
    EXPECT_EQ(submit_scene_multi_view_task(scene, 0, QStringLiteral("edge_quad"), {QStringLiteral("四边")}, model,
                                           Json::object(), json_path),
              std::make_pair(true, QString()));
    EXPECT_EQ(image_submissions(), 1u);
}

TEST_F(Submit, GatewayRefusalQueuesNothingButKeepsTheRecordedPrompt)
{
    // An error status is a definite answer that the job was not taken. A time-out is treated
    // differently and leaves an unconfirmed task behind.
    sim.enqueue("POST", IMAGE_SUBMIT, sim::Reply::json({{"detail", "busy"}}, 500));
    Json scene = {{"scene_name", "客栈"}};
    const auto r =
        submit_scene_generation_task(scene, 0, {{"model", "m"}, {"prompt", "我的提示词"}}, Json::object(), json_path);
    EXPECT_FALSE(r.first);
    EXPECT_TRUE(r.second.contains(QStringLiteral("HTTP 500"))) << r.second.toStdString();
    // The prompt is written to the scene before the request goes out, so the user's text survives
    // a refusal.
    EXPECT_EQ(scene["final_whole_view_prompt"], "我的提示词");
    // The entry made before sending has to be taken out again, otherwise it would block the next
    // attempt for this scene.
    EXPECT_TRUE(gt::get_all_tasks().empty());
}

// A job is in the task list before it is sent: a list that cannot be
// written sends nothing; one that fails after the gateway took the job is
// reported with the job's remote id, so the user can still find it.
TEST_F(Submit, AJobTheListCannotRecordIsNotSentOrIsReportedWithItsRemoteId)
{
    const QString blocker = gt::task_file_path() + QStringLiteral(".tmp");
    QDir().mkpath(blocker);  // the atomic write cannot happen
    Json scene = {{"scene_name", "客栈"}};
    auto r = submit_scene_generation_task(scene, 0, {{"model", "m"}}, Json::object(), json_path);
    EXPECT_FALSE(r.first);
    EXPECT_TRUE(r.second.startsWith(QStringLiteral("生成任务无法记入任务列表，未提交"))) << r.second.toStdString();
    EXPECT_EQ(image_submissions(), 0u);

    // The list must be writable again at this point, so that the entry made before sending
    // succeeds and the second call gets as far as the gateway.
    QDir(blocker).removeRecursively();
    sim.on("POST", IMAGE_SUBMIT, [&](const sim::Request&) {
        QDir().mkpath(blocker);  // the list breaks while the request is out
        return sim::Reply::json({{"conversion_uuid", "job-taken"}});
    });
    // Goes through even though it repeats the same scene, because the first attempt left no task
    // behind.
    r = submit_scene_generation_task(scene, 0, {{"model", "m"}}, Json::object(), json_path);
    EXPECT_FALSE(r.first);
    EXPECT_TRUE(r.second.startsWith(QStringLiteral("生成任务已提交到网关（远端任务 ID: job-taken）")))
        << r.second.toStdString();
    EXPECT_TRUE(r.second.contains(QStringLiteral("无法记入任务列表"))) << r.second.toStdString();
    // The count covers both attempts: none from the first, one from the second.
    EXPECT_EQ(image_submissions(), 1u);
    QDir(blocker).removeRecursively();
}

TEST_F(Submit, SpecialViewReferencesAndChecks)
{
    const QString se = picture(QStringLiteral("东南.jpg"));
    const QString nw = picture(QStringLiteral("西北.jpg"));
    const Json scene = {{"scene_name", "客栈"},
                        {"whole_view_img_file_path", ss(whole)},
                        {"multi_view_se_45_overlook_img_file_path", ss(se)},
                        {"multi_view_nw_45_overlook_img_file_path", ss(nw)}};
    const QStringList prompts{QStringLiteral("俯视提示词")};
    const Json model = {{"model", "nano-banana-2"}, {"aspect_ratio", "1:1"}};

    // View types are checked against a known set before anything else is done with them, since the
    // type decides the output folder and "../x" would lead out of it.
    EXPECT_EQ(submit_scene_multi_view_task(scene, 0, QStringLiteral("../x"), prompts, model, Json::object(), json_path),
              std::make_pair(false, QStringLiteral("未知的特殊视角类型: ../x")));
    EXPECT_EQ(submit_scene_multi_view_task(scene, 0, QStringLiteral("top_down"), {}, model, Json::object(), json_path),
              std::make_pair(false, QStringLiteral("没有可用的提示词")));
    // A recorded path is not enough; the whole view file has to exist on disk.
    EXPECT_EQ(submit_scene_multi_view_task(Json{{"scene_name", "客栈"}, {"whole_view_img_file_path", "/nowhere.jpg"}},
                                           0, QStringLiteral("top_down"), prompts, model, Json::object(), json_path),
              std::make_pair(false, QStringLiteral("未找到场景全景图，无法生成多视角图")));
    EXPECT_EQ(image_submissions(), 0u);

    struct Row {
        const char* name;
        const char* view;
        Json options;
        QStringList sent;
    };
    // Chosen references may be plain paths or objects with a "path", and both forms are used here.
    // When none of the files exists, the job falls back to the whole view instead of going out
    // without a picture.
    Json missing = model;
    missing["ref_images"] = Json::array({"/gone1.jpg", Json{{"name", "x"}, {"path", "/gone2.jpg"}}});
    Json repeated = model;
    // Lists the same file once as text and once as an object. Duplicates are dropped by path and
    // the first position is kept, which leaves se, then whole.
    repeated["ref_images"] = Json::array({ss(se), Json{{"name", "又一次"}, {"path", ss(se)}}, ss(whole)});
    // The top-down view adds the two opposite 45° pictures by default, in the order whole, se, nw.
    // A 45° view starts from the whole view alone.
    const std::vector<Row> rows = {
        {"nothing chosen: the view's default pictures", "top_down", model, {whole, se, nw}},
        {"nothing chosen, a 45° view: the whole view", "se_45_overlook", model, {whole}},
        {"chosen files all missing: the whole view", "edge_quad", missing, {whole}},
        {"a file chosen twice is sent once", "center_quad", repeated, {se, whole}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(gt::task_file_path());
        ASSERT_EQ(submit_scene_multi_view_task(scene, 0, QString::fromLatin1(row.view), prompts, row.options,
                                               Json::object(), json_path),
                  std::make_pair(true, QString()));
        const Json t = only_task();
        EXPECT_EQ(urls_of(t), row.sent);
        EXPECT_EQ(t["params"]["view_type"], row.view);
        EXPECT_EQ(t["params"]["prompt"], "俯视提示词");
        EXPECT_EQ(t["params"]["target"], "scene_multi_view");
    }
    // This is the task of the last row, center_quad. Its folder takes the view's display name, not
    // the type string.
    const Json t = only_task();
    EXPECT_EQ(t["params"]["save_path"],
              ss(beside(QStringLiteral("场景特殊视角图/场景中心四宫格图/客栈_nano_banana_2_1x1_%1.jpg").arg(stamp()))));
    // The path builder makes its own check and returns an empty path for an unknown type, so it
    // does not depend on the submit function having checked first.
    EXPECT_TRUE(_build_scene_multi_view_save_path(scene, 0, QStringLiteral("../../etc"), model, json_path).isEmpty());
}

TEST_F(Submit, CameraImage)
{
    const Json no_whole = {{"scene_name", "客栈"}};
    // The camera's own reference points to a missing file. It is dropped without failing the job,
    // and the whole view is sent alone.
    Json camera = {{"shot_id", "S1-B"}, {"images", Json::array({Json{{"img_name", "门"}, {"filepath", "/gone.jpg"}}})}};
    EXPECT_EQ(submit_camera_generation_task(no_whole, 0, camera, 1, {{"model", "m"}}, Json::object(), json_path),
              std::make_pair(false, QStringLiteral("未找到场景全景图，无法生成机位图")));

    const Json scene = {{"scene_name", "客栈"}, {"whole_view_img_file_path", ss(whole)}};
    // Camera prompts in a batch are keyed as "scene,camera", both counted from 0. Scene 0 with
    // camera 1 therefore picks "0,1" and must ignore "0,0".
    const Json options = {{"model", "nano-banana-2"},
                          {"aspect_ratio", "9:16"},
                          {"prompts", {{"0,1", "第二机位的批量提示词"}, {"0,0", "别的"}}}};
    ASSERT_EQ(submit_camera_generation_task(scene, 0, camera, 1, options, Json::object(), json_path),
              std::make_pair(true, QString()));
    EXPECT_EQ(camera["final_camera_prompt"], "第二机位的批量提示词");
    const Json t = only_task();
    EXPECT_EQ(t["params"]["save_path"],
              ss(beside(QStringLiteral("场景机位图/客栈_S1-B_nano_banana_2_9x16_%1.jpg").arg(stamp()))));
    EXPECT_EQ(t["params"]["shot_id"], "S1-B");
    EXPECT_EQ(t["params"]["camera_index"], 1);
    EXPECT_EQ(t["params"]["target"], "camera_image");
    EXPECT_EQ(urls_of(t), QStringList{whole});
    // A camera's identity adds the shot id to the scene name, so that cameras of one scene can be
    // told apart.
    EXPECT_EQ(t["params"]["target_identity"], (Json{{"scene_name", "客栈"}, {"shot_id", "S1-B"}}));

    // The first job is still pending, so repeating the identical call is refused.
    EXPECT_EQ(submit_camera_generation_task(scene, 0, camera, 1, options, Json::object(), json_path),
              std::make_pair(false, QStringLiteral("已有生成中的机位图任务，跳过")));
}

// The next version is one more than the highest version found in names of the form shot, _ch_, two
// digits, time stamp. No match, or no folder at all, gives 1.
TEST_F(Submit, NextVideoVersion)
{
    struct Row {
        const char* name;
        QStringList files;
        QString shot;
        int next;
    };
    // In the second row only 01 and 03 count: 9 has one digit, 05 lacks a stamp, and 17 and 7 are
    // other shots, so the answer is 4. In the last two rows the shot number would match 11 and 1x2
    // if it were read as a pattern, giving 6 and 5 instead of 3 and 1.
    const std::vector<Row> rows = {
        {"empty folder", {}, QStringLiteral("07"), 1},
        {"versions 01 and 03",
         {QStringLiteral("07_ch_01_20260101_101010.mp4"), QStringLiteral("07_ch_03_20260101_101011.mp4"),
          QStringLiteral("07_ch_9_20260101_101010.mp4"), QStringLiteral("07_ch_05.mp4"),
          QStringLiteral("17_ch_08_20260101_101010.mp4"), QStringLiteral("7_ch_06_20260101_101010.mp4")},
         QStringLiteral("07"),
         4},
        {"99 is followed by 100, which is not counted",
         {QStringLiteral("3_ch_99_20260101_101010.mp4"), QStringLiteral("3_ch_100_20260101_101010.mp4")},
         QStringLiteral("3"),
         100},
        {"the shot number is taken literally",
         {QStringLiteral("(1)+_ch_02_20260101_101010.mp4"), QStringLiteral("11_ch_05_20260101_101010.mp4")},
         QStringLiteral("(1)+"),
         3},
        {"a dot is no wildcard", {QStringLiteral("1x2_ch_04_20260101_101010.mp4")}, QStringLiteral("1.2"), 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new folder for each row keeps the files of one row from raising the version in the
        // next. Only the names matter, so the content is a single byte.
        TempDir folder;
        for (const QString& f : row.files)
            write_bytes(folder.file(f), "x");
        EXPECT_EQ(_get_next_video_version(folder.path(), row.shot), row.next);
    }
    EXPECT_EQ(_get_next_video_version(beside(QStringLiteral("没有的文件夹")), QStringLiteral("1")), 1);
}

TEST_F(Submit, ShotVideo)
{
    const QString storyboard = write_json(QStringLiteral("分镜.json"), Json::object());
    const QString frame = picture(QStringLiteral("首帧.jpg"));
    const Json options = {{"aspect_ratio", "16:9"}};

    Json no_frame = {{"storyboard", "2-07"}};
    // A shot without a usable first frame is refused. The same shot is used again at the end to
    // show which check comes first.
    EXPECT_EQ(submit_video_generation_task(no_frame, 0, options, storyboard),
              std::make_pair(false, QStringLiteral("当前分镜缺少有效的首帧图片，无法生成视频")));

    struct Row {
        const char* name;
        Json shot;
        Json options;
        QString file_start;
        int duration;
    };
    // File names use the part of the storyboard id after the dash. Without a usable part they use
    // the position, so index 3 gives 4. The rows depend on their order: the second and the last
    // get version 02 because an earlier row left a clip with the same number.
    const std::vector<Row> rows = {
        {"a long shot", {{"storyboard", "2-07"}, {"duration", 7.5}}, options, QStringLiteral("07_ch_01_"), 10},
        {"the next version of that shot", {{"storyboard", " 2-07 "}}, options, QStringLiteral("07_ch_02_"), 6},
        {"the dialog's length",
         {{"storyboard", "2-08"}, {"duration", 3}},
         Json{{"duration", 8}},
         QStringLiteral("08_ch_01_"),
         8},
        {"a sequence part that is only dots", {{"storyboard", "1-.."}}, options, QStringLiteral("4_ch_01_"), 6},
        {"a separator in the shot number", {{"storyboard", "1-a/b"}}, options, QStringLiteral("a_b_ch_01_"), 6},
        {"no id", Json::object(), options, QStringLiteral("4_ch_02_"), 6},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QFile::remove(gt::task_file_path());
        // The row must see just its own request, while the clips on disk are kept for the version
        // count.
        sim.clear_requests();
        Json shot = row.shot;
        shot["img_file_path"] = ss(frame);
        ASSERT_EQ(submit_video_generation_task(shot, 3, row.options, storyboard), std::make_pair(true, QString()));
        const Json t = only_task();
        const QString save = qs(t["params"]["save_path"].get<std::string>());
        EXPECT_EQ(QFileInfo(save).fileName(), row.file_start + stamp() + QStringLiteral(".mp4"));
        EXPECT_EQ(QFileInfo(save).dir().dirName(), QStringLiteral("视频片段"));
        write_bytes(save, "clip");  // the next row's version sees it
        EXPECT_EQ(t["params"]["duration"], row.duration);
        const auto sent = sim.requests_to("POST", VIDEO_SUBMIT);
        ASSERT_EQ(sent.size(), 1u);
        // The length is checked both in the stored task and in the form that was sent, so the two
        // cannot drift apart.
        EXPECT_EQ(sent[0].form_field("duration").value_or(""), std::to_string(row.duration));
        // No row names a model, so this is the default that reaches the gateway.
        EXPECT_EQ(sent[0].form_field("model").value_or(""), "MiniMax-H3");
        EXPECT_FALSE(t["uuid"].get<std::string>().empty());
        EXPECT_FALSE(shot.contains("video_prompt_text_ch"));  // the built prompt is not recorded
    }
    // The last row gave only an aspect ratio, so the resolution, mode and audio values below are
    // defaults. Without a project argument, project_path takes the storyboard path.
    const Json t = only_task();
    EXPECT_EQ(
        keys_of(t["params"]),
        (std::vector<std::string>{"model", "aspect_ratio", "resolution", "duration", "mode", "save_path", "json_path",
                                  "project_path", "shot_index", "shot_id", "prompt", "file_urls", "video_path", "audio",
                                  "ref_videos", "ref_audios", "notify_on_complete", "target_identity"}));
    EXPECT_EQ(t["params"]["resolution"], "768P");
    EXPECT_EQ(t["params"]["mode"], "custom");
    EXPECT_EQ(t["params"]["audio"], false);
    EXPECT_EQ(t["params"]["project_path"], ss(storyboard));
    EXPECT_EQ(urls_of(t), QStringList{frame});
    EXPECT_EQ(t["type"], "video");

    // This shot also lacks a first frame, yet the answer is about the running job: the check for a
    // job under way comes before the frame check.
    EXPECT_EQ(submit_video_generation_task(no_frame, 3, options, storyboard),
              std::make_pair(false, QStringLiteral("已有生成中的视频任务，跳过")));
}

TEST_F(Submit, TwoJobsNeverShareAnOutputFile)
{
    const auto save_name = [](const QString& task_id) {
        return QFileInfo(qs(gt::get_task(task_id).value_or(Json())["save_path"].get<std::string>())).fileName();
    };
    // Relies on new tasks being added at the end of the list.
    const auto last_id = [] { return qs(gt::get_all_tasks().back()["task_id"].get<std::string>()); };

    // Shots 1-07 and 2-07 within one second: the first clip's file does not
    // exist yet, but its task holds the name.
    const QString storyboard = write_json(QStringLiteral("分镜.json"), Json::object());
    const QString frame = picture(QStringLiteral("首帧.jpg"));
    // Both ids end in 07 and the clock stands still, so the version is the only part that can keep
    // the two file names apart.
    Json a = {{"storyboard", "1-07"}, {"img_file_path", ss(frame)}};
    Json b = {{"storyboard", "2-07"}, {"img_file_path", ss(frame)}};
    ASSERT_TRUE(submit_video_generation_task(a, 0, Json::object(), storyboard).first);
    EXPECT_EQ(save_name(last_id()), QStringLiteral("07_ch_01_%1.mp4").arg(stamp()));
    ASSERT_TRUE(submit_video_generation_task(b, 1, Json::object(), storyboard).first);
    EXPECT_EQ(save_name(last_id()), QStringLiteral("07_ch_02_%1.mp4").arg(stamp()));

    // Two at once, each still waiting for the gateway when the other names its file.
    sim.on("POST", VIDEO_SUBMIT, [](const sim::Request&) {
        // The delay keeps both requests open together. If a name were held only after the gateway
        // had answered, both threads could pick the same one.
        return sim::Reply::json({{"task_id", "v"}}).delayed(std::chrono::milliseconds(300));
    });
    std::vector<std::thread> both;
    for (int i = 2; i < 4; ++i) {
        both.emplace_back([&, i] {
            // i of 2 and 3 gives the ids 3-07 and 4-07, which compete for the number 07 with each
            // other and with the two clips above.
            Json shot = {{"storyboard", QStringLiteral("%1-07").arg(i + 1).toStdString()},
                         {"img_file_path", ss(frame)}};
            EXPECT_TRUE(submit_video_generation_task(shot, i, Json::object(), storyboard).first);
        });
    }
    // The threads use locals of this test by reference, so they have to end before the results are
    // read.
    for (std::thread& t : both)
        t.join();
    QSet<QString> names;
    for (const Json& t : gt::get_all_tasks())
        names << QFileInfo(qs(t["save_path"].get<std::string>())).fileName();
    // Two clips from before and two from the threads make four different names. Which thread got
    // which version is left open.
    EXPECT_EQ(names.size(), 4);

    // Pictures: a name a file already has, then one a task holds.
    const Json options = {{"model", "nano-banana-2"}, {"aspect_ratio", "9:16"}};
    const QString name = QStringLiteral("客栈_nano_banana_2_9x16_%1").arg(stamp());
    // Pictures have no version, so a clash is settled by a suffix counted from 2. The plain name
    // is taken by this file, which gives the first job _2; that name is then held by its task,
    // which gives the second job _3.
    write_bytes(beside(QStringLiteral("场景全景图/") + name + QStringLiteral(".jpg")), "an earlier picture");
    Json inn = {{"scene_name", "客栈"}};
    Json inn_again = {{"scene_name", "客栈"}};
    ASSERT_TRUE(submit_scene_generation_task(inn, 0, options, Json::object(), json_path).first);
    EXPECT_EQ(save_name(last_id()), name + QStringLiteral("_2.jpg"));
    ASSERT_TRUE(submit_scene_generation_task(inn_again, 1, options, Json::object(), json_path).first);
    EXPECT_EQ(save_name(last_id()), name + QStringLiteral("_3.jpg"));
}

TEST_F(Submit, EditedVideoPromptIsRecordedEvenWhenTheGatewayRefuses)
{
    const QString storyboard = write_json(QStringLiteral("分镜.json"), Json::object());
    sim.enqueue("POST", VIDEO_SUBMIT, sim::Reply::json({{"detail", "busy"}}, 500));
    Json shot = {{"storyboard", "1-01"}, {"img_file_path", ss(picture(QStringLiteral("f.jpg")))}};
    // The text is trimmed before it is recorded. A prompt typed by the user is kept on the shot,
    // while a prompt built by the program is not.
    const auto r = submit_video_generation_task(shot, 0, {{"prompt", " 他转身离开 "}}, storyboard);
    EXPECT_FALSE(r.first);
    EXPECT_EQ(shot["video_prompt_text_ch"], "他转身离开");
    EXPECT_TRUE(gt::get_all_tasks().empty());
}

// Covers how one gateway reply is turned into a submission. conversion_uuid is preferred, uuid
// serves as history id when it is absent, a task_id goes to its own field, and a bare picture
// address counts as a finished result.
TEST_F(Submit, ImageSubmissionReplies)
{
    struct Row {
        const char* name;
        Json reply;
        bool ok;
        QString conversion, cap, url, message;
    };
    const std::string pic = sim.base_url() + "/media/sample.jpg";
    const std::vector<Row> rows = {
        {"history id", {{"conversion_uuid", "c1"}, {"uuid", "u1"}}, true, "c1", "", "", ""},
        {"uuid only", {{"uuid", "u1"}}, true, "u1", "", "", ""},
        {"capability task", {{"task_id", "t1"}}, true, "", "t1", "", ""},
        {"history id wins over a task id", {{"conversion_uuid", "c1"}, {"task_id", "t1"}}, true, "c1", "", "", ""},
        {"finished picture only", {{"image_url", pic}}, true, "", "", qs(pic), ""},
        {"nothing usable", {{"status", 1}}, false, "", "", "", QStringLiteral("API 未返回任务 ID")},
        {"a picture address that is not http",
         {{"image_url", "file:///etc/passwd"}},
         false,
         "",
         "",
         "",
         QStringLiteral("API 未返回任务 ID")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        sim.enqueue("POST", IMAGE_SUBMIT, sim::Reply::json(row.reply));
        const ImageSubmission s = _submit_image_generation_ex(QStringLiteral("提示词"), QStringLiteral("nano-banana-2"),
                                                              QStringLiteral("9:16"));
        EXPECT_EQ(s.ok, row.ok);
        EXPECT_EQ(s.conversion_id, row.conversion);
        EXPECT_EQ(s.cap_task_id, row.cap);
        EXPECT_EQ(s.result_url, row.url);
        EXPECT_EQ(s.message, row.message);
        EXPECT_EQ(s.unconfirmed, !row.ok);  // an answer without a job may still be a job taken
    }
    // An empty prompt is turned down before a request is made. No job can have been taken, so this
    // failure is not marked unconfirmed.
    const ImageSubmission refused = _submit_image_generation_ex(QString(), QStringLiteral("m"), QStringLiteral("9:16"));
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.message, QStringLiteral("提示词为空"));
    EXPECT_FALSE(refused.unconfirmed);
}

// Every submit path: a job whose answer does not come within the time-out
// after it was sent may have been taken. It is sent once, never again on its
// own, and waits in the task list as 提交未确认 for the user's word.
TEST_F(Submit, ATimeOutAfterTheJobWentOutIsRecordedUnconfirmedNeverResent)
{
    const QString storyboard = write_json(QStringLiteral("分镜.json"), Json::object());
    const QString frame = picture(QStringLiteral("首帧.jpg"));
    const Json scene = {{"scene_name", "客栈"}, {"whole_view_img_file_path", ss(whole)}};
    const Json options = {{"model", "nano-banana-2"}, {"aspect_ratio", "9:16"}, {"prompt", "雨夜客栈"}};
    // One way to submit a job. The route tells the simulator which request to delay, and the
    // target is empty for videos because their params have no such key.
    struct Path {
        const char* name;
        std::string route;
        const char* target;
        std::function<SubmitResult()> submit;
    };
    const std::vector<Path> paths = {
        {"whole view", IMAGE_SUBMIT, "scene_whole_view",
         [&] {
             // Submitting writes the prompt into the scene, so this path works on a copy and
             // leaves the shared scene unchanged for the others.
             Json copy = scene;
             return submit_scene_generation_task(copy, 0, options, Json::object(), json_path);
         }},
        {"special view", IMAGE_SUBMIT, "scene_multi_view",
         [&] {
             return submit_scene_multi_view_task(scene, 0, QStringLiteral("top_down"), {QStringLiteral("俯视")},
                                                 options, Json::object(), json_path);
         }},
        {"camera image", IMAGE_SUBMIT, "camera_image",
         [&] {
             Json camera = {{"shot_id", "S1"}};
             return submit_camera_generation_task(scene, 0, camera, 0, options, Json::object(), json_path);
         }},
        {"shot video", VIDEO_SUBMIT, "",
         [&] {
             Json shot = {{"storyboard", "1-01"}, {"img_file_path", ss(frame)}};
             return submit_video_generation_task(shot, 0, {{"prompt", "他转身离开"}}, storyboard);
         }},
    };
    // The cap of 200 ms is far below the 3 second reply delay, so the client gives up after the
    // request has gone out but before an answer exists.
    set_timeout_cap_for_tests(std::chrono::milliseconds(200));
    for (const Path& path : paths) {
        SCOPED_TRACE(path.name);
        QFile::remove(gt::task_file_path());
        sim.reset();
        sim.on("POST", path.route, [](const sim::Request&) {
            // The late reply carries usable ids. If one were still picked up, the uuid check below
            // would find it.
            return sim::Reply::json({{"uuid", "late"}, {"task_id", "late"}}).delayed(std::chrono::seconds(3));
        });
        const SubmitResult r = path.submit();
        EXPECT_FALSE(r.first);
        EXPECT_TRUE(r.second.contains(QStringLiteral("请求超时"))) << r.second.toStdString();
        EXPECT_TRUE(r.second.contains(QStringLiteral("不会自动重新提交"))) << r.second.toStdString();
        EXPECT_TRUE(r.second.contains(QStringLiteral("提交未确认"))) << r.second.toStdString();
        EXPECT_FALSE(r.second.contains(QStringLiteral("跳过")));  // a batch counts it as a failure, not a skip
        // Where the user settles it, in the task manager's words.
        EXPECT_TRUE(r.second.contains(QStringLiteral("选择「重新提交」或「删除」"))) << r.second.toStdString();
        const auto sent = sim.requests_to("POST", path.route);
        ASSERT_EQ(sent.size(), 1u);

        const Json t = only_task();
        EXPECT_EQ(t["status"], ss(gt::STATUS_UNCONFIRMED));
        // The task keeps the id that was sent in the request header. It is also part of the error
        // message, so the user can match the entry with the gateway's request.
        EXPECT_EQ(t[gt::SUBMISSION_REQUEST_KEY], sent[0].header("X-Request-ID"));
        EXPECT_TRUE(json_str(t, "uuid").isEmpty());
        EXPECT_TRUE(json_str(t, "error_message").contains(qs(sent[0].header("X-Request-ID"))));
        EXPECT_EQ(t["params"].value("target", ""), path.target);
        EXPECT_FALSE(json_str(t["params"], "prompt").isEmpty());
        EXPECT_FALSE(json_str(t["params"], "save_path").isEmpty());
        // The output name stays held, so no later job takes it.
        EXPECT_TRUE(gt::held_save_paths().contains(json_str(t["params"], "save_path")));
    }
    // The shortened time-out is lifted before the resend, which needs a normal answer.
    set_timeout_cap_for_tests(std::nullopt);

    // 重新提交 of the last one: the worker sends the same job once more.
    sim.reset();
    const QString id = json_str(only_task(), "task_id");
    ASSERT_TRUE(gt::resubmit_unconfirmed_task(id).first);
    GenerationTaskWorker worker;
    // Resubmitting does not hand the test an answer to check; the request is looked for after one
    // pass of the worker, run directly on this thread.
    worker.run_pass();
    const auto resent = sim.requests_to("POST", VIDEO_SUBMIT);
    ASSERT_EQ(resent.size(), 1u);
    // The shot object no longer exists at this point, so the prompt must come from the params
    // stored in the task.
    EXPECT_EQ(resent[0].form_field("prompt").value_or(""), "他转身离开");
    EXPECT_FALSE(json_str(gt::get_task(id).value_or(Json()), "uuid").isEmpty());
}

TEST_F(Submit, SubmitWorkerHandsOverTheRecordChangeBeforeItsResult)
{
    // Declared before the receiver and so destroyed after it. Destroying the receiver breaks the
    // connections, and no slot can then write to a list that is gone.
    QStringList order;
    QObject receiver;
    // The first function does the submission, the second applies the change to the record. The
    // test does not delete the workers; it starts them and watches the live count fall to 0.
    auto* ok_worker = new GenerationSubmitWorker(
        [] {
            return SubmitResult{true, QString()};
        },
        [&order] { order << QStringLiteral("record"); });
    QObject::connect(
        ok_worker, &GenerationSubmitWorker::submit_finished, &receiver,
        [&order](bool ok, const QString& message) { order << QStringLiteral("result %1 %2").arg(ok).arg(message); });
    // Has no record function. The exception must not escape the worker but arrive as an ordinary
    // failed result with the error's text.
    auto* failing = new GenerationSubmitWorker([]() -> SubmitResult { throw Error(QStringLiteral("坏了")); });
    QObject::connect(
        failing, &GenerationSubmitWorker::submit_finished, &receiver,
        [&order](bool ok, const QString& message) { order << QStringLiteral("failed %1 %2").arg(ok).arg(message); });
    ok_worker->start_and_cleanup();
    failing->start_and_cleanup();
    EXPECT_GE(GenerationSubmitWorker::live_count(), 1);
    // Waiting runs the event loop, without which signals queued from another thread would not be
    // delivered. Three entries are due: record and result from the first worker, and one failure
    // from the second.
    ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 3 && GenerationSubmitWorker::live_count() == 0; }, 5000));
    // The order between the two workers is open; only the order within the first is fixed. The
    // searched text ends in a blank because the message is empty.
    EXPECT_LT(order.indexOf(QStringLiteral("record")), order.indexOf(QStringLiteral("result 1 ")));
    EXPECT_TRUE(order.contains(QStringLiteral("failed 0 坏了")));
}

}  // namespace
}  // namespace cq::test
