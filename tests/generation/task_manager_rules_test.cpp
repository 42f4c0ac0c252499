/*
 * Drives the task manager's rules as plain functions: a task's Json goes in, and the text of its
 * table cells, a filtered and sorted list, a status change or a repaired data file comes out. The
 * text, time and filter tests build their Json in memory and touch no file. The re-download tests
 * store their tasks in the shared task file and read them back after each action, so their fixture
 * removes that file before and after each test. The repair tests hand a task straight to the
 * repair call and check what it wrote into a data file of their own temporary folder.
 */
#include "generation/task_manager_rules.h"
#include "generation/generation_tasks.h"
#include "support/test_utils.h"

#include <QDateTime>
#include <QFile>

#include <gtest/gtest.h>

namespace cq::test {
namespace {

namespace gt = generation_tasks;
namespace tm = task_manager;

// The task records are partial on purpose, so the rows also fix the defaults: no progress reads
// "0%", no status reads as empty text, and a missing or zero max_retries reads as 3, which turns
// {"max_retries": 0} into "0/3".
TEST(TaskManagerTexts, RowCells)
{
    struct Case {
        const char* name;
        Json task;
        const char* status;
        const char* progress;
        const char* retry;
        const char* target;
    };
    // A processing task at 100 reads as downloading, while a completed one at 100 reads plainly
    // "100%". For the target, an identity object wins over the ids in params. Camera numbers are
    // shown from one, so camera_index 0 gives 机位1, while a missing or negative camera_index gives
    // the whole view, 全景. An index of -1 next to an identity means the record is gone and adds the
    // suffix; with no index at all, as in "character", no suffix appears. An identity that is a
    // string instead of an object gives an empty label.
    const std::vector<Case> cases = {
        {"pending", {{"status", "pending"}}, "待提交", "0%", "0/3", ""},
        {"processing", {{"status", "processing"}, {"progress_percentage", 45}}, "进行中", "45%", "0/3", ""},
        {"downloading", {{"status", "processing"}, {"progress_percentage", 100}}, "下载中", "100%(下载中)", "0/3", ""},
        {"completed",
         {{"status", "completed"}, {"progress_percentage", 100}, {"retry_count", 1}, {"max_retries", 5}},
         "已完成",
         "100%",
         "1/5",
         ""},
        {"failed zero max", {{"status", "failed"}, {"max_retries", 0}}, "失败", "0%", "0/3", ""},
        {"cancelled", {{"status", "cancelled"}, {"params", {{"shot_id", "3-2"}}}}, "已终止", "0%", "0/3", "3-2"},
        {"submitted", {{"status", "submitted"}}, "已提交（待刷新）", "0%", "0/3", ""},
        {"unconfirmed", {{"status", "unconfirmed"}}, "提交未确认", "0%", "0/3", ""},
        {"unknown", {{"status", "weird"}, {"params", {{"scene_name", "客厅"}}}}, "weird", "0%", "0/3", "客厅-全景"},
        {"camera",
         {{"status", "pending"}, {"params", {{"scene_name", "客厅"}, {"camera_index", 0}}}},
         "待提交",
         "0%",
         "0/3",
         "客厅-机位1"},
        {"first frame",
         {{"status", "pending"},
          {"params", {{"shot_index", 4}, {"target_identity", {{"storyboard", "1-05"}, {"org_story_part", "x"}}}}}},
         "待提交",
         "0%",
         "0/3",
         "1-05"},
        {"camera by identity",
         {{"status", "pending"}, {"params", {{"target_identity", {{"scene_name", "客厅"}, {"shot_id", ""}}}}}},
         "待提交",
         "0%",
         "0/3",
         "客厅-全景"},
        // The identity moves with the record; params keep the ids of the day the job was made.
        {"unconfirmed shot moved since",
         {{"status", "unconfirmed"},
          {"params", {{"shot_id", "1-01"}, {"target_identity", {{"storyboard", "1-03"}, {"org_story_part", "x"}}}}}},
         "提交未确认",
         "0%",
         "0/3",
         "1-03"},
        {"set-up renamed since",
         {{"status", "processing"},
          {"params",
           {{"shot_id", "S1-A"},
            {"camera_index", 0},
            {"target_identity", {{"scene_name", "客厅"}, {"shot_id", "S1-B"}}}}}},
         "进行中",
         "0%",
         "0/3",
         "S1-B"},
        // Its record gone (dropped, cut, or rewritten past recognition): the old name is no longer its.
        {"shot gone since",
         {{"status", "processing"},
          {"params", {{"shot_index", -1}, {"target_identity", {{"storyboard", "1-02"}, {"org_story_part", "x"}}}}}},
         "进行中",
         "0%",
         "0/3",
         "1-02（原记录已不在）"},
        {"character gone since",
         {{"status", "processing"}, {"params", {{"resource_index", -1}, {"target_identity", {{"name", "林月"}}}}}},
         "进行中",
         "0%",
         "0/3",
         "人物：林月（原记录已不在）"},
        {"character", {{"params", {{"target_identity", {{"name", "林月"}}}}}}, "", "0%", "0/3", "人物：林月"},
        {"prop", {{"params", {{"target_identity", {{"prop_name", "铜镜"}}}}}}, "", "0%", "0/3", "物品：铜镜"},
        {"identity of no kind", {{"params", {{"target_identity", "1-05"}}}}, "", "0%", "0/3", ""},
        {"whole view negative camera",
         {{"status", "pending"}, {"params", {{"scene_name", "客厅"}, {"camera_index", -1}}}},
         "待提交",
         "0%",
         "0/3",
         "客厅-全景"},
    };
    // The four cells are checked for each row, and the trace puts the row's name into a failure
    // message, since the loop runs the same lines for all rows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tm::status_cell(c.task), u(c.status));
        EXPECT_EQ(tm::progress_cell(c.task), u(c.progress));
        EXPECT_EQ(tm::retry_cell(c.task), u(c.retry));
        EXPECT_EQ(tm::target_label(c.task), u(c.target));
    }
    EXPECT_EQ(tm::type_label(QStringLiteral("image")), u("图片"));
    EXPECT_EQ(tm::type_label(QStringLiteral("video")), u("视频"));
    EXPECT_EQ(tm::type_label(QStringLiteral("audio")), u("音频"));
    // A type outside the known three is shown as it is stored, as an unknown status is in the rows
    // above.
    EXPECT_EQ(tm::type_label(QStringLiteral("x")), u("x"));
}

// Text that reads as a date comes out as "yyyy-MM-dd HH:mm:ss"; other text is cut to its first 19
// characters, the length of that format. Fractions are dropped, not rounded (23:59:59.5 stays
// 23:59:59), missing time parts become zero, and a trailing Z is dropped without moving the hour.
// The impossible 2026-02-30 10:20:30 and 24:00:00 are exactly 19 characters long, so the cut
// returns them unchanged instead of rolling over to another day.
TEST(TaskManagerTexts, FormatTime)
{
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"2026-01-05T10:20:30.123456", "2026-01-05 10:20:30"},
        {"2026-01-05 10:20:30", "2026-01-05 10:20:30"},
        {"2026-01-05", "2026-01-05 00:00:00"},
        {"abc", "abc"},
        {"", ""},
        {"not a date but a long text here", "not a date but a lo"},
        {"2026-01-05 10:20", "2026-01-05 10:20:00"},
        {"2026-02-30 10:20:30", "2026-02-30 10:20:30"},
        {"2024-02-29T23:59:59.5", "2024-02-29 23:59:59"},
        {"2026-01-05 24:00:00", "2026-01-05 24:00:00"},
        {"2026-01-05 10:20:30Z", "2026-01-05 10:20:30"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(tm::format_time(u(in)), u(out)) << in;

    // Every hour of a year reads as the date-time parser reads it.
    QDateTime t(QDate(2026, 1, 1), QTime(0, 0, 0));
    // The counter steps by 7 hours, which gives 1252 samples. The time itself moves by 7 h 1 min 1
    // s, so minutes and seconds vary along with the hour.
    for (int hour = 0; hour < 365 * 24; hour += 7, t = t.addSecs(7 * 3600 + 61)) {
        const QString text = t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // The expected value comes from Qt's own parser, not from t. Both work in local time, so
        // the comparison also holds where the machine's time zone has clock changes.
        const QDateTime parsed = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // An assertion that ends the test at the first mismatch keeps one wrong rule from
        // reporting itself over a thousand times.
        ASSERT_EQ(tm::format_time(text),
                  parsed.isValid() ? parsed.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : text.left(19))
            << text.toStdString();
    }
}

TEST(TaskManagerFilter, KeepsTheProjectsTasksNewestFirst)
{
    // The creation dates are out of order so that sorting has something to move. Task c has its
    // path only inside params, d has no path, and the bare number 7 is no task and must be left
    // out without an error.
    const Json tasks =
        Json::array({Json{{"task_id", "a"}, {"created_at", "2026-01-01"}, {"json_path", "/p/a.json"}},
                     Json{{"task_id", "b"}, {"created_at", "2026-01-03"}, {"json_path", "/q/b.json"}},
                     Json{{"task_id", "c"}, {"created_at", "2026-01-02"}, {"params", {{"json_path", "/p/a.json"}}}},
                     Json{{"task_id", "d"}, {"created_at", "2026-01-04"}}, 7});
    // The lists hold pointers into tasks, so the array has to outlive them and stay unchanged
    // while they are in use.
    auto ids = [](const std::vector<const Json*>& list) {
        QStringList out;
        for (const Json* t : list)
            out << json_str(*t, "task_id");
        return out;
    };
    // An empty filter keeps every task object in file order; sorting is a separate step that works
    // in place on the pointers and leaves the array alone.
    std::vector<const Json*> all = tm::project_tasks(tasks, {});
    EXPECT_EQ(ids(all), (QStringList{"a", "b", "c", "d"}));
    tm::sort_newest_first(all);
    EXPECT_EQ(ids(all), (QStringList{"d", "b", "c", "a"}));
    // Task c passes this filter only because json_path_of also looks inside params; d, with no
    // path in either place, drops out.
    const auto in_project = [](const Json& t) { return tm::json_path_of(t) == QLatin1String("/p/a.json"); };
    EXPECT_EQ(ids(tm::project_tasks(tasks, in_project)), (QStringList{"a", "c"}));
}

class TaskManagerFile : public ::testing::Test {
protected:
    // Removing the file here as well as in TearDown clears tasks left by a run that ended before
    // its clean-up. Without it the counts and lists below would include foreign tasks.
    void SetUp() override { QFile::remove(gt::task_file_path()); }
    void TearDown() override { QFile::remove(gt::task_file_path()); }

    // Stores one task and returns its id. The extra fields are applied last, so they can override
    // the status and uuid given here. The check on add_task is an EXPECT because a gtest ASSERT
    // cannot be used in a function that returns a value.
    static QString add(const char* status, const char* type, const char* uuid, Json extra = Json::object())
    {
        Json task = gt::create_task(QString::fromLatin1(type), Json{{"json_path", "/p/a.json"}});
        task["status"] = status;
        task["uuid"] = uuid;
        for (auto it = extra.begin(); it != extra.end(); ++it)
            task[it.key()] = it.value();
        EXPECT_TRUE(gt::add_task(task).first);
        return json_str(task, "task_id");
    }
};

// Each row is checked twice: redownload_refusal says what the user would be told, and
// redownload_task says what the store really does with the same task. The two differ for one row,
// a completed task with no id.
TEST_F(TaskManagerFile, RedownloadRulesByStatus)
{
    const char* const not_done = "只有失败或已完成的任务可以重新下载";
    const char* const no_job =
        "该任务提交后未得到网关的完整答复，没有可取回的任务 ID，无法重新下载；"
        "可在「查看 → 生成任务管理」中找到状态为“提交未确认”的该任务，右键选择「重新提交」或「删除」";
    // Rows may leave out the last two members, whose defaults are empty strings. The order
    // therefore matters: a row that only needs a capability id still has to write an empty request
    // id before it.
    struct Case {
        const char* status;
        const char* uuid;
        const char* refusal;
        const char* request_id = "";   // a submission whose answer never came
        const char* cap_task_id = "";  // a capability task, polled by this id
    };
    // For an unconfirmed task the request id decides. With "u1" and no request id it can be
    // fetched, but the same "u1" with "req-1" is refused, because that uuid belongs to an earlier
    // submission. Without any id there is nothing to fetch.
    const std::vector<Case> cases = {
        {"failed", "u1", ""},
        {"completed", "u1", ""},
        {"submitted", "u1", ""},
        {"failed", "", "", "", "img-7"},
        {"processing", "u1", not_done},
        {"pending", "u1", not_done},
        {"cancelled", "u1", not_done},
        // The gateway named the job, its status queries kept failing: by
        // either of its ids.
        {"unconfirmed", "u1", ""},
        {"unconfirmed", "", "", "", "img-7"},
        // Earlier ids kept by a resubmission whose answer never came.
        {"unconfirmed", "u1", no_job, "req-1"},
        {"unconfirmed", "", no_job},
        {"completed", "", "该任务没有生成 UUID，无法重新下载"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.status) + "/" + c.uuid + "/" + c.request_id + "/" + c.cap_task_id);
        // The counters and the progress start at values other than zero, so that a reset shows;
        // left at zero, the checks below would pass even if nothing had been reset.
        const QString id = add(c.status, "image", c.uuid,
                               {{"download_retry_count", 2},
                                {"query_fail_count", 10},
                                {"progress_percentage", 45},
                                {"cap_task_id", c.cap_task_id},
                                {gt::SUBMISSION_REQUEST_KEY, c.request_id}});
        const Json before = *gt::get_task(id);
        EXPECT_EQ(tm::redownload_refusal(before), u(c.refusal));
        const bool unconfirmed = QLatin1String(c.status) == gt::STATUS_UNCONFIRMED;
        const auto [ok, error] = tm::redownload_task(id, QStringLiteral("手动重新下载"));
        const Json after = *gt::get_task(id);
        // The store checks what the status refusal checks; a missing uuid is
        // the dialog's refusal.
        if (u(c.refusal) != u(not_done) && u(c.refusal) != u(no_job)) {
            // The completed row without a uuid comes through here too: its refusal text is not
            // empty, yet the store accepts the request.
            ASSERT_TRUE(ok) << error.toStdString();
            EXPECT_EQ(json_str(after, "status"), gt::STATUS_PROCESSING);
            // A finished job downloads at once; a held one is asked about first.
            EXPECT_EQ(json_int(after, "progress_percentage"), unconfirmed ? 0 : 100);
            EXPECT_EQ(json_int(after, "download_retry_count"), 0);
            // A fresh budget of status queries.
            EXPECT_EQ(json_int(after, "query_fail_count"), 0);
            EXPECT_EQ(json_str(after, "error_message"), u("手动重新下载"));
        } else {
            EXPECT_FALSE(ok);
            // The whole record is compared, so a refused request may not change even a counter or
            // the message.
            EXPECT_EQ(after, before);
        }
    }
    EXPECT_EQ(tm::redownload_task(QStringLiteral("gone"), QStringLiteral("x")).second, u("未找到该任务记录"));
}

// The batch takes failed image and video tasks that have a uuid. Of the five tasks here two
// qualify; the others are ruled out by an empty uuid, by being audio, or by being completed
// already.
TEST_F(TaskManagerFile, RedownloadAllFailedTakesFailedMediaWithUuidOnly)
{
    const QString image = add("failed", "image", "u1");
    const QString video = add("failed", "video", "u2");
    const QString no_uuid = add("failed", "image", "");
    const QString audio = add("failed", "audio", "u3");
    const QString done = add("completed", "image", "u4");
    // The snapshot needs a name of its own: project_tasks returns pointers into it, and they would
    // dangle if it were a temporary.
    const Json all = gt::get_all_tasks();
    EXPECT_EQ(tm::redownload_failed_tasks(tm::project_tasks(all, {})), 2);
    for (const QString& id : {image, video})
        EXPECT_EQ(json_str(*gt::get_task(id), "error_message"), u("批量重新下载"));
    for (const QString& id : {no_uuid, audio})
        EXPECT_EQ(json_str(*gt::get_task(id), "status"), gt::STATUS_FAILED);
    EXPECT_EQ(json_str(*gt::get_task(done), "status"), gt::STATUS_COMPLETED);
    // The file has to be read again, because the first snapshot still shows the two tasks as
    // failed. In the fresh one they are processing, so a second batch finds nothing to do.
    const Json again = gt::get_all_tasks();
    EXPECT_EQ(tm::redownload_failed_tasks(tm::project_tasks(again, {})), 0);
}

class TaskManagerRepair : public ::testing::Test {
protected:
    QString file(const QString& name, const Json& value) const
    {
        const QString path = dir_.file(name);
        write_json_file(path, value);
        return path;
    }
    // One byte is enough content, as the repair accepts any existing file as a result and does not
    // decode it.
    QString media(const QString& name) const
    {
        const QString path = dir_.file(name);
        write_bytes(path, "x");
        return path;
    }
    // Takes params by value and adds both paths to it, so callers pass only the fields that select
    // the target. The task is never stored, as the repair works on the Json it is given.
    static Json task(const char* type, const QString& json_path, const QString& save_path, Json params)
    {
        params["json_path"] = ss(json_path);
        params["save_path"] = ss(save_path);
        Json t = gt::create_task(QString::fromLatin1(type), params);
        return t;
    }
    TempDir dir_;
};

TEST_F(TaskManagerRepair, WritesTheFieldOfEachTarget)
{
    const QString img = media(QStringLiteral("a.jpg"));
    // Two shots, so that a write to index 1 can be told from one that always hits the first entry.
    const QString shots =
        file(QStringLiteral("shots.json"), Json{{"shots", Json::array({Json::object(), Json::object()})}});
    const QString bare = file(QStringLiteral("bare.json"), Json::array({Json::object()}));
    const QString scenes =
        file(QStringLiteral("scenes.json"),
             Json{{"scenes", Json::array({Json{{"camera_setups", Json::array({Json::object()})}}})}});
    const QString chars = file(QStringLiteral("chars.json"), Json{{"characters", Json::array({Json::object()})}});
    struct Case {
        const char* name;
        Json task;
        const char* pointer;
        const char* kind;
    };
    // The pointer shows where the result path must land. With no target the task belongs to a
    // shot, and its type picks the field: img_file_path for an image, ch_video_file_path for a
    // video, unless storyboard_field names another. A bare list has no "shots" step, hence
    // "/0/end_img_file_path". Rows that share a data file write to different places in it, so they
    // do not disturb each other.
    const std::vector<Case> cases = {
        {"shot image", task("image", shots, img, {{"shot_index", 1}}), "/shots/1/img_file_path", "storyboard"},
        {"shot video", task("video", shots, img, {{"shot_index", 0}}), "/shots/0/ch_video_file_path", "storyboard"},
        {"storyboard field", task("image", bare, img, {{"shot_index", 0}, {"storyboard_field", "end_img_file_path"}}),
         "/0/end_img_file_path", "storyboard"},
        {"whole view", task("image", scenes, img, {{"scene_index", 0}, {"target", "scene_whole_view"}}),
         "/scenes/0/whole_view_img_file_path", "scene"},
        {"camera", task("image", scenes, img, {{"scene_index", 0}, {"camera_index", 0}, {"target", "camera_image"}}),
         "/scenes/0/camera_setups/0/img_file_path", "scene"},
        {"character",
         task("image", chars, img, {{"resource_index", 0}, {"resource_field", "front_img"}, {"target", "character"}}),
         "/characters/0/front_img", "character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const tm::RepairResult r = tm::repair_json_path(c.task);
        EXPECT_EQ(r.outcome, tm::RepairOutcome::Fixed) << r.error.toStdString();
        EXPECT_EQ(r.kind, u(c.kind));
        const Json data = read_json_file(tm::json_path_of(c.task));
        // Looking up a pointer that does not exist in a const Json throws, so a path written to
        // the wrong field fails the test instead of comparing against null.
        EXPECT_EQ(data.at(Json::json_pointer(c.pointer)), ss(img));
        // Once written, the same task has nothing left to do.
        EXPECT_EQ(tm::repair_json_path(c.task).outcome, tm::RepairOutcome::Skipped);
    }
    // The repair must keep the file's shape: a list without a container stays one and is not
    // wrapped in an object.
    EXPECT_TRUE(read_json_file(bare).is_array());
}

// Separates the three outcomes that write nothing. PassedOver means the result or the data file no
// longer exists, Skipped means both exist but the task points to no field to fill, and Failed
// means the data file exists but cannot be parsed.
TEST_F(TaskManagerRepair, PassesOverSkipsAndFails)
{
    const QString img = media(QStringLiteral("a.jpg"));
    const QString shots = file(QStringLiteral("shots.json"), Json{{"shots", Json::array({Json::object()})}});
    const QString broken = dir_.file(QStringLiteral("broken.json"));
    write_bytes(broken, "{not json");
    struct Case {
        const char* name;
        Json task;
        tm::RepairOutcome outcome;
    };
    const std::vector<Case> cases = {
        {"result deleted", task("image", shots, dir_.file("gone.jpg"), {{"shot_index", 0}}),
         tm::RepairOutcome::PassedOver},
        {"data file missing", task("image", dir_.file("gone.json"), img, {{"shot_index", 0}}),
         tm::RepairOutcome::PassedOver},
        {"index beyond list", task("image", shots, img, {{"shot_index", 5}}), tm::RepairOutcome::Skipped},
        {"four-view child", task("image", shots, img, {{"target", "quad_child"}}), tm::RepairOutcome::Skipped},
        {"unreadable data file", task("image", broken, img, {{"shot_index", 0}}), tm::RepairOutcome::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tm::repair_json_path(c.task).outcome, c.outcome);
    }
    // Index 5 in a list of one must not lengthen the list, and no row may leave a path behind in
    // the shared file.
    EXPECT_EQ(read_json_file(shots), (Json{{"shots", Json::array({Json::object()})}}));
}

// A field that already holds a path is overwritten when the task brings a different one, so the
// last repair call decides. A caller that repairs several tasks for the same field must therefore
// pass the one to keep last.
TEST_F(TaskManagerRepair, LaterTaskOfTheSameFieldWins)
{
    const QString first = media(QStringLiteral("v1.jpg"));
    const QString second = media(QStringLiteral("v2.jpg"));
    const QString shots = file(QStringLiteral("shots.json"), Json{{"shots", Json::array({Json::object()})}});
    EXPECT_EQ(tm::repair_json_path(task("image", shots, first, {{"shot_index", 0}})).outcome, tm::RepairOutcome::Fixed);
    EXPECT_EQ(tm::repair_json_path(task("image", shots, second, {{"shot_index", 0}})).outcome,
              tm::RepairOutcome::Fixed);
    EXPECT_EQ(json_str(read_json_file(shots)["shots"][0], "img_file_path"), second);
}

}  // namespace
}  // namespace cq::test
