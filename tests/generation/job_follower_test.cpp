// A job follows the record it was claimed for through the window's edits:
// its place in the task list moves with each write of the data file, so the
// task worker's write-back (which reads both under the file's lock) and the
// next start find that record, however alike the records are.
#include "generation/job_follower.h"

#include "data/json_values.h"
#include "generation/generation_tasks.h"
#include "generation/job_anchors.h"
#include "generation/task_manager_rules.h"
#include "generation/task_write_back.h"
#include "support/long_storyboard.h"
#include "support/qstring_print.h"
#include "support/test_utils.h"
#include "workspace/documents.h"
#include "workspace/workspace.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace cq::test {
namespace {

namespace gt = generation_tasks;
namespace wb = task_write_back;

// A blank shot: no passage and no prompt, so its content cannot tell it from
// another blank shot but by its id, which every insert, removal and move
// renumbers. `mark` is read by the test alone.
Json blank(const char* mark, const char* id = "")
{
    return Json{{"storyboard", id}, {"mark", mark}};
}

Json three_blank_shots()
{
    return Json::array({blank("a", "1-01"), blank("b", "1-02"), blank("c", "1-03")});
}

class JobFollowerTest : public ::testing::Test {
protected:
    TempDir dir;
    ProgramDirOverride program_dir{dir.path()};
    QString file = dir.file(u("分镜.json"));

    // The storyboard, open in a workspace that a follower follows.
    void open(Workspace& ws, const Json& shots)
    {
        write_json_file(file, Json{{"shots", shots}});
        ws.load_document(KIND_STORYBOARD, file);
        ws.reset_histories(true);
    }

    // The job of the shot marked `mark`, claimed as the views claim one.
    static QString claim(Workspace& ws, const char* mark)
    {
        const Json& shots = *ws.records(KIND_STORYBOARD);
        int at = -1;
        for (int i = 0; i < static_cast<int>(shots.size()); ++i)
            at = shots[static_cast<size_t>(i)].value("mark", "") == mark ? i : at;
        Json params = {{"shot_index", at},
                       {"json_path", ss(ws.path(KIND_STORYBOARD))},
                       {"target", "storyboard_image"},
                       {gt::TARGET_IDENTITY_KEY, gt::shot_identity(shots[static_cast<size_t>(at)])}};
        const Json task = gt::create_task(u("image"), params);
        gt::ActiveTaskFilter filter = gt::record_filter(params, u("image"), ws.keyed(KIND_STORYBOARD));
        EXPECT_EQ(gt::add_task_if_idle(filter, task).outcome, gt::AddOutcome::Added) << mark;
        QCoreApplication::processEvents();  // the follower's step after a claim
        return json_str(task, "task_id");
    }

    // The mark of the shot the file on disk has `picture` in.
    std::string marked_with(const QString& picture) const
    {
        const Json data = read_json_file(file);
        std::string found;
        for (const Json& shot : data["shots"]) {
            if (json_str(shot, "img_file_path") == picture)
                found += shot.value("mark", "?");
        }
        return found;
    }
};

// The window's edits between a claim and its result: the write-back puts the
// picture into the shot it was made for, and nowhere once that shot is gone.
TEST_F(JobFollowerTest, TheWriteBackFindsTheShotTheJobWasMadeForAfterEachEdit)
{
    const auto insert_above = [](Workspace& ws) {
        ws.insert_shot(0, blank("new"));
        ws.commit_shot_operation();
    };
    const auto undo = [](Workspace& ws) { ws.step_history(KIND_STORYBOARD, true); };
    const auto nothing = [](Workspace&) {};
    const struct {
        const char* what;
        std::function<void(Workspace&)> before;  // before the claim
        const char* claimed;
        std::function<void(Workspace&)> after;  // between the claim and the result
        std::string receiver;                   // the mark of the shot that takes the picture, "" for none
        QString error;
    } cases[] = {
        {"nothing", nothing, "b", nothing, "b", {}},
        {"a blank shot inserted above it, which takes its id", nothing, "b", insert_above, "b", {}},
        {"moved above the first",
         nothing,
         "b",
         [](Workspace& ws) {
             ws.move_shot(1, -1);
             ws.commit_shot_operation();
         },
         "b",
         {}},
        {"a copy pasted below it, then a shot inserted above both",
         [](Workspace& ws) {
             (*ws.record(KIND_STORYBOARD, 1))["img_prompt"] = "镜头2";
             ws.commit(KIND_STORYBOARD, 1, 1, u("img_prompt"));
             Json copy = *ws.record(KIND_STORYBOARD, 1);
             copy["mark"] = "copy";
             ws.insert_shot(1, copy);
             ws.commit_shot_operation();
         },
         "b",
         insert_above,
         "b",
         {}},
        {"removed", nothing, "b",
         [](Workspace& ws) {
             ws.remove_shot(1);
             ws.commit_shot_operation();
         },
         "", u("找不到任务对应的分镜「1-02」（可能已被删除或改动），结果未写入")},
        {"removed, then the removal undone",
         nothing,
         "b",
         [&undo](Workspace& ws) {
             ws.remove_shot(1);
             ws.commit_shot_operation();
             undo(ws);
         },
         "b",
         {}},
        {"a new shot's job, then the insert undone", insert_above, "new", undo, "",
         u("找不到任务对应的分镜「1-02」（可能已被删除或改动），结果未写入")},
        {"its prompt typed in while the job runs",
         nothing,
         "b",
         [](Workspace& ws) {
             (*ws.record(KIND_STORYBOARD, 1))["img_prompt"] = "雨夜";
             ws.commit(KIND_STORYBOARD, 1, 1, u("img_prompt"));
         },
         "b",
         {}},
    };
    for (const auto& c : cases) {
        QFile::remove(gt::task_file_path());  // each case its own jobs
        Workspace ws;
        JobFollower follower(ws);
        open(ws, three_blank_shots());
        c.before(ws);
        ws.finish_writes();
        const QString id = claim(ws, c.claimed);
        c.after(ws);
        ws.finish_writes();

        const QString picture = dir.file(u("首帧_%1.jpg").arg(id));
        const wb::WriteBackResult r = wb::write_task_result(*gt::get_task(id), picture);
        EXPECT_EQ(r.ok, !c.receiver.empty()) << c.what << " " << r.error.toStdString();
        EXPECT_EQ(marked_with(picture), c.receiver) << c.what;
        if (!c.error.isEmpty()) {
            EXPECT_EQ(r.error, c.error) << c.what;
        }
    }
}

// A job of the shot that a blank shot took the place of is that shot's after
// the insert, and after a move: a claim for the new shot is taken, one for the
// job's own shot refused.
TEST_F(JobFollowerTest, TheBusyLookFollowsTheKeyNotThePlace)
{
    Workspace ws;
    JobFollower follower(ws);
    open(ws, three_blank_shots());
    claim(ws, "b");
    ws.insert_shot(0, blank("new"));  // the new shot at 1 with the id b had, b at 2
    ws.commit_shot_operation();
    ws.finish_writes();

    const auto busy = [&](int at) {
        gt::ActiveTaskFilter f;
        f.shot_index = at;
        f.task_type = u("image");
        f.json_path = file;
        f.records = ws.data(KIND_STORYBOARD);
        f.keys = ws.record_keys(KIND_STORYBOARD);
        // The claim's look on its own thread answers the same.
        gt::ActiveTaskFilter handed = f;
        handed.set_records(gt::records_for_claims(ws.keyed_of(KIND_STORYBOARD, file), file, at));
        EXPECT_EQ(gt::has_active_task(handed), gt::has_active_task(f)) << at;
        return gt::has_active_task(f);
    };
    EXPECT_FALSE(busy(1));
    EXPECT_TRUE(busy(2));
    // The same, as the shot list paints its cards.
    const auto marks = gt::active_tasks_by_shot(file, *ws.data(KIND_STORYBOARD), ws.record_keys(KIND_STORYBOARD).get());
    EXPECT_EQ(marks.keys(), QList<int>{2});
}

// The task worker holds the task file's lock for a whole rewrite of its
// jobs: a write of the storyboard meanwhile does not wait for it. The jobs'
// new places are queued; the write-back, under the storyboard's lock, reads
// them at once, and the task file takes them once its lock is free.
TEST_F(JobFollowerTest, AWriteDoesNotWaitForTheTaskFileAndTheWriteBackReadsTheNewPlaces)
{
    Workspace ws;
    JobFollower follower(ws);
    open(ws, three_blank_shots());
    const QString id = claim(ws, "b");
    ws.finish_writes();

    TaskFileHeld rewrite;
    // A blank shot inserted above, written at once on this thread: it takes
    // the job's old place and, renumbered, its old id.
    ws.insert_shot(0, blank("new"));
    ASSERT_TRUE(ws.commit(KIND_STORYBOARD));
    EXPECT_FALSE(rewrite.released());
    const QString picture = dir.file(u("首帧.jpg"));
    EXPECT_TRUE(wb::write_task_result(*gt::get_task(id), picture).ok);
    EXPECT_FALSE(rewrite.released());
    EXPECT_EQ(marked_with(picture), "b");

    rewrite.release();
    ASSERT_TRUE(wait_for_task_writes());
    EXPECT_EQ(json_int(json_object(*gt::get_task(id), "params"), "shot_index", -1), 2);
}

// The next start finds each job's shot from the task list alone, even among
// blank shots; a job whose shot was removed finds none.
TEST_F(JobFollowerTest, TheNextStartFindsTheShotsFromTheTaskList)
{
    QString kept;
    QString gone;
    {
        Workspace ws;
        JobFollower follower(ws);
        open(ws, three_blank_shots());
        kept = claim(ws, "c");
        gone = claim(ws, "a");
        ws.insert_shot(0, blank("new"));
        ws.commit_shot_operation();
        ws.remove_shot(0);  // "a"
        ws.commit_shot_operation();
        ws.finish_writes();
    }
    job_anchors::forget_file(gt::task_path_key(file));

    Workspace ws;
    JobFollower follower(ws);
    ws.load_document(KIND_STORYBOARD, file);
    const Json& shots = *ws.records(KIND_STORYBOARD);
    const wb::Located at =
        wb::locate_job(*gt::get_task(kept), *ws.data(KIND_STORYBOARD), ws.record_keys(KIND_STORYBOARD).get());
    ASSERT_TRUE(at.position);
    EXPECT_EQ(shots[static_cast<size_t>(at.position->index)].value("mark", ""), "c");
    EXPECT_FALSE(
        wb::locate_job(*gt::get_task(gone), *ws.data(KIND_STORYBOARD), ws.record_keys(KIND_STORYBOARD).get()).position);
    EXPECT_EQ(json_int(json_object(*gt::get_task(gone), "params"), "shot_index", 0), -1);

    // 修复 JSON 路径 writes the kept job's picture into its own shot.
    Json done = *gt::get_task(kept);
    const QString picture = save_picture(dir.file(u("结果.jpg")), {8, 8});
    done["status"] = "completed";
    done["save_path"] = ss(picture);
    const task_manager::RepairResult r = task_manager::repair_json_path(done);
    EXPECT_EQ(r.outcome, task_manager::RepairOutcome::Fixed);
    EXPECT_EQ(marked_with(picture), "c");
    done["save_path"] = ss(picture);
    done["params"]["shot_index"] = -1;
    EXPECT_EQ(task_manager::repair_json_path(done).outcome, task_manager::RepairOutcome::Skipped);
}

// Two thousand shots with a job each, every prompt reworded and a shot
// inserted, in the window (大模型修改分镜, 查看当前JSON) or by another program
// whose change is read again: where the write-back reads each job's place
// and identity, it finds the shot the job was made for.
TEST_F(JobFollowerTest, EveryJobOfALongStoryboardStaysWithItsShotWhenItIsRewritten)
{
    constexpr int COUNT = 2000;
    const Json shots = long_storyboard(COUNT, false);
    const Json reworded = long_storyboard(COUNT, true, COUNT / 2);
    const struct {
        const char* what;
        std::function<void(Workspace&)> rewrite;
    } cases[] = {
        {"rewritten in the window",
         [&](Workspace& ws) {
             const Json before = *ws.records(KIND_STORYBOARD);
             *ws.records(KIND_STORYBOARD) = reworded;
             ws.notify_records_rewritten(KIND_STORYBOARD, before);
             ws.commit(KIND_STORYBOARD);
         }},
        {"changed by another program and read again",
         [&](Workspace& ws) {
             write_json_file(file, Json{{"shots", reworded}});
             ASSERT_TRUE(ws.reread_documents({KIND_STORYBOARD}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(gt::task_file_path());
        job_anchors::forget_file(gt::task_path_key(file));
        // A job out for every shot, as the last session left them.
        Json tasks = Json::array();
        for (int i = 0; i < COUNT; ++i) {
            const Json& shot = shots[static_cast<size_t>(i)];
            Json task = gt::create_task(u("image"), Json{{"shot_index", i},
                                                         {"json_path", ss(file)},
                                                         {"target", "storyboard_image"},
                                                         {gt::TARGET_IDENTITY_KEY, gt::shot_identity(shot)}});
            task["status"] = ss(gt::STATUS_PROCESSING);
            task["mark"] = shot["mark"];
            tasks.push_back(std::move(task));
        }
        write_json_file(gt::task_file_path(), tasks);
        Workspace ws;
        JobFollower follower(ws);
        open(ws, shots);
        c.rewrite(ws);
        ws.finish_writes();

        const Json data = read_json_file(file);
        int found = 0;
        for (const Json& task : gt::get_all_tasks()) {
            const wb::Located at = wb::locate_in_document(data, wb::route_of(task), gt::task_target_identity(task));
            ASSERT_TRUE(at.position) << task.value("mark", "?") << " " << at.error.toStdString();
            EXPECT_EQ(data["shots"][static_cast<size_t>(at.position->index)].value("mark", ""),
                      task.value("mark", "?"));
            ++found;
        }
        EXPECT_EQ(found, COUNT);
    }
}

}  // namespace
}  // namespace cq::test
