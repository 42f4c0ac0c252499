// Every paid road against the edits that move, copy or remove the records
// its jobs are for: no record is paid twice, no record is wrongly refused,
// and each picture lands on the record it was made for. The records are
// blank or alike on purpose, so that nothing but the record itself tells
// them apart; the test knows each by a `mark` the program never reads.
#include "assistants/widgets/attempt_cards.h"
#include "assistants/widgets/auto_image_gen_dialog.h"
#include "assistants/widgets/program_assistants.h"
#include "batch/widgets/auto_full_batches.h"
#include "batch/widgets/batch_generate_dialog.h"
#include "batch/widgets/batch_runs.h"
#include "data/dialog_threads.h"
#include "generation/dialog_fixture.h"
#include "generation/generation_tasks.h"
#include "generation/job_anchors.h"
#include "generation/picture_flow_fixture.h"
#include "generation/task_manager_rules.h"
#include "generation/task_worker.h"
#include "generation/widgets/generation_service.h"
#include "generation/widgets/image_generation_dialog.h"
#include "generation/widgets/image_modification.h"
#include "scriptsplit/storyboard_rewrite.h"
#include "support/auto_pipeline_fixture.h"
#include "support/fake_view_host.h"
#include "support/long_storyboard.h"
#include "support/qstring_print.h"
#include "ui/dialog_manager.h"
#include "views/detail_panel.h"
#include "views/shot_actions.h"
#include "workspace/documents.h"
#include "workspace/record_pairing.h"
#include "workspace/scene_ops.h"
#include "workspace/spreadsheet_sync.h"
#include "workspace/storyboard_ops.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPushButton>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace cq::test {
namespace {

namespace gt = generation_tasks;
namespace im = image_modification;

// Runs tables of scenarios, each on a fresh Stage: marked records are opened, a road such as a
// batch or a dialog sends jobs, an edit changes the list, and often a second batch shows what is
// sent again. note_tasks ties each task to its record's mark when it first sees it, so it must run
// before an edit shifts the indexes. finish carries the jobs to their end, and pictures reads back
// whose picture each record holds. Those maps are compared with the expected ones, while request
// counts are taken against a baseline, because the simulator outlives a stage.
const char* const IMAGE_SUBMIT = "/v1/cap/image/generate_image";
const char* const CHAT = "/v1/chat/completions";

// A shot whose id the list gives it; without a prompt it is blank.
Json shot(const char* mark, const char* prompt = "")
{
    // The empty id is a placeholder: open() numbers storyboard records by place, and a shot
    // inserted later gets its id from the list. With an empty prompt the mark is all that differs
    // between two such shots, so a job landing on the wrong one shows up.
    Json s = {{"storyboard", ""}, {"mark", mark}};
    if (*prompt)
        s["img_prompt"] = prompt;
    return s;
}

Json character(const char* mark, const char* name, const char* prompt)
{
    // The name is a parameter of its own so that two characters can share it, as n1 and n2 do
    // below, and a job cannot be matched to its character by name.
    return Json{{"name", name}, {"image_prompt", prompt}, {"mark", mark}};
}

// One row's world: its folder and task file, its documents and the parts of
// the window that its roads go through.
struct Stage {
    // Declared first and so destroyed last: the program folder override, the documents and the
    // saved pictures all use this folder.
    TempDir dir;
    ProgramDirOverride program{dir.path()};
    FakeViewHost host;
    CountingWorker worker;
    std::shared_ptr<FakePrompts> prompts = std::make_shared<FakePrompts>();
    std::shared_ptr<RecordingAssistants> assistants = std::make_shared<RecordingAssistants>();
    // The runner of automatic batches is passed to `runs` when that is built, so this is made
    // first and released after it.
    std::unique_ptr<AutoFullBatches> autos;
    std::unique_ptr<BatchRuns> runs;
    // Made by open() for storyboards and null for the other kinds, so the roads that start from
    // the panel need a storyboard stage.
    DetailPanel* panel = nullptr;
    ShotActions* actions = nullptr;
    QString kind;
    QString file;
    // Raised by the reports of plain and automatic batches alike. batch() remembers the value
    // before it starts and waits for it to grow, which tells the end of its own run from earlier
    // ones.
    int ends = 0;
    // The record each task was made for, by its mark, as the task stood when
    // it appeared.
    std::map<QString, std::string> mark_of_task;
};

// The roads and edits are public: the table's rows call them on the fixture.
class FollowRoads : public AutoPipelineSimTest {
public:
    void TearDown() override
    {
        // The stage goes before the base fixture is torn down, since its windows and runs still
        // talk to the simulator that the fixture provides.
        end_stage();
        AutoPipelineSimTest::TearDown();
    }

    void new_stage()
    {
        // Ending the old stage first matters because the assistants are set globally: if the new
        // ones were set before the old stage ended, end_stage() would clear them again.
        end_stage();
        s = std::make_unique<Stage>();
        s->host.worker = &s->worker;
        // The first attempt scores 62 and is turned down, the second scores 91 and is taken. One
        // automatic item therefore costs two image requests, which the automatic rows below count
        // on. Scripted anew for each stage, so that one row's attempts do not use up the scores of
        // the next.
        sim.script_auto_pipeline({62, 91});  // each row's first automatic item fails once
        s->host.set_project_context(s->dir.file(u("项目.aiproj")));
        set_generation_assistants(s->assistants);
        AutoBatchRunSetup auto_setup;
        auto_setup.on_report = [this](const std::optional<QString>&) { ++s->ends; };
        s->autos = std::make_unique<AutoFullBatches>(auto_setup);
        BatchRunSetup setup;
        setup.adjust_dialog_options = [](BatchGenerateDialog::Options& o) {
            // No models are fetched and one cached model is offered, so the batch dialog has
            // something to submit with and makes no model request that would depend on the
            // simulator.
            o.fetch_models = [] { return std::vector<ModelOption>(); };
            o.cached_models = [] {
                return std::vector<ModelOption>{{u("Nano Banana 2 Lite"), u("nano-banana-2-lite")}};
            };
        };
        setup.on_report = [this](const std::optional<QString>&) { ++s->ends; };
        // The automatic road is handed over here, which is why `autos` is built before `runs`.
        setup.auto_runner = s->autos->runner();
        s->runs = std::make_unique<BatchRuns>(setup);
    }
    void end_stage()
    {
        // Called both by new_stage() and by TearDown, so it has to accept that no stage exists yet
        // or that it was ended already.
        if (!s)
            return;
        // Dialogs are closed before the runs they belong to are released, and `runs` goes before
        // `autos`, whose runner it was given. Only after the assistants are cleared and the
        // dialogs closed a second time does the stage itself go, with the host and the folder they
        // used.
        close_dialogs();
        s->runs.reset();
        s->autos.reset();
        set_generation_assistants(nullptr);
        close_dialogs();
        s.reset();
    }

    // --- the documents --------------------------------------------------------------------
    void open(const QString& kind, const Json& initial)
    {
        s->kind = kind;
        s->file = s->dir.file(kind + u(".json"));
        Json records = initial;
        // The kind is tested in the loop condition, so other kinds skip the loop. Shots are
        // numbered by place with two digits: index 0 becomes "1-01", index 9 becomes "1-10". An id
        // passed in with `initial` is overwritten.
        for (size_t i = 0; kind == KIND_STORYBOARD && i < records.size(); ++i)
            records[i]["storyboard"] = QStringLiteral("1-%1").arg(i + 1, 2, 10, QLatin1Char('0')).toStdString();
        // The records go to disk first and are then loaded from there, so the window and the file
        // start out alike. pictures() later checks that they end alike.
        write_json_file(s->file, Json{{ss(document_list_key(kind)), records}});
        Workspace& ws = s->host.space;
        ws.load_document(kind, s->file);
        if (kind == KIND_STORYBOARD) {
            // Only storyboards get the panel and its actions. The fetch of image models is
            // replaced by an empty list, so opening a generation dialog needs no answer from a
            // server.
            s->panel = new DetailPanel(s->host, &s->host.parent_widget);
            s->actions = new ShotActions(s->host, *s->panel);
            s->actions->assistants = make_program_assistants(s->prompts);
            s->actions->fetch_image_models = [] { return std::vector<ModelOption>{}; };
            s->actions->install();
        }
        // Done after loading, so that the steps a scenario undoes are its own edits and not the
        // opening of the document.
        ws.reset_histories(true);
    }
    // A row's world: a new stage with `records` open, a scene's whole view
    // drawn (its set-ups' pictures need one).
    void open_row(const QString& kind, Json records)
    {
        // The stage comes first because the scene's picture is saved into the stage's folder. The
        // picture's path must be in the record before open() writes the file, or the camera batch
        // would find no whole view.
        new_stage();
        if (kind == KIND_SCENE)
            records[0]["whole_view_img_file_path"] = ss(save_picture(s->dir.file(u("全景.jpg")), {16, 16}));
        open(kind, records);
    }
    // The live list of the open document, not a copy: writing through it changes the window's data
    // at once, but history and file learn of it only through the commit that each edit below
    // makes. A document of the stage's kind must be open.
    Json& list() { return *s->host.space.records(s->kind); }
    // Looks the index up afresh on each call, because an insert, a move or an undo shifts it. An
    // unknown mark fails the test without stopping it and gives -1, so a scenario should name
    // marks that are in the list at that moment.
    int at(const std::string& mark)
    {
        for (int i = 0; i < static_cast<int>(list().size()); ++i) {
            if (list()[static_cast<size_t>(i)].value("mark", "") == mark)
                return i;
        }
        ADD_FAILURE() << "no record " << mark;
        return -1;
    }
    // The set-ups of the first scene.
    Json& setups() { return list()[0]["camera_setups"]; }
    // The same lookup within the first scene. The set-up scenarios use one scene, so a set-up's
    // mark has to be unique there.
    int setup_at(const std::string& mark)
    {
        for (int i = 0; i < static_cast<int>(setups().size()); ++i) {
            if (setups()[static_cast<size_t>(i)].value("mark", "") == mark)
                return i;
        }
        ADD_FAILURE() << "no set-up " << mark;
        return -1;
    }
    // Finds the record a task points at now, by the indexes in its params: scene and set-up for a
    // scene, one index for the other kinds. An absent or out-of-range index gives an empty object,
    // whose lack of a mark tells note_tasks that the record is gone.
    const Json& target_of(const Json& params)
    {
        // Static, because the function returns a reference and this object has to outlive the
        // call.
        static const Json none = Json::object();
        const auto pick = [](const Json& l, long long i) -> const Json& {
            return i >= 0 && i < static_cast<long long>(l.size()) ? l[static_cast<size_t>(i)] : none;
        };
        if (s->kind == KIND_SCENE)
            return pick(json_array(pick(list(), json_int(params, "scene_index", -1)), "camera_setups"),
                        json_int(params, "camera_index", -1));
        return pick(list(), json_int(params, s->kind == KIND_STORYBOARD ? "shot_index" : "resource_index", -1));
    }
    // Characters keep their picture under a different field than shots and set-ups do. pictures()
    // would read every character as empty if it used the common one.
    QString picture_field() const
    {
        return s->kind == KIND_CHARACTER ? u("costume_image_file_path") : u("img_file_path");
    }

    // Each new task's record; no record ever has two jobs holding it.
    void note_tasks()
    {
        // Lets queued signals and answers arrive first, so that the task list read next is up to
        // date.
        QCoreApplication::processEvents();
        std::map<std::string, int> holding;
        for (const Json& task : gt::get_all_tasks()) {
            const QString id = json_str(task, "task_id");
            // The mark is written down once and not looked up again. If b's job is first seen at
            // index 1 and a shot is then inserted above it, the task may point at index 2 later,
            // but it still counts as b's. A job first seen after an edit would be tied to whatever
            // record it points at by then, so the roads call this before they return.
            if (!s->mark_of_task.count(id))
                s->mark_of_task[id] = target_of(json_object(task, "params")).value("mark", "?");
            // A job whose record is gone (named to the user) holds nothing.
            if (gt::holds_record_status(json_str(task, "status")) &&
                target_of(json_object(task, "params")).contains("mark"))
                ++holding[s->mark_of_task[id]];
        }
        for (const auto& [mark, n] : holding)
            EXPECT_LE(n, 1) << "two jobs hold " << mark;
    }
    // Counts the jobs ever made, finished and held ones included, and keeps the marks of records
    // deleted since. That is how a row can expect one job for "new" although the shot itself was
    // undone. Attempts of an automatic run leave no task and are not counted.
    std::map<std::string, int> jobs_by_mark() const
    {
        std::map<std::string, int> n;
        for (const auto& [id, mark] : s->mark_of_task)
            ++n[mark];
        return n;
    }

    // --- the roads ----------------------------------------------------------------------------
    void batch(BatchKind kind, bool automatic = false)
    {
        // Read before the start, since a run could report at any time after the submit.
        const int ends = s->ends;
        s->runs->start(s->host, kind);
        // A batch that opens no dialog ends this helper with a failure here. That assertion
        // returns from batch() alone; the scenario goes on and its later checks run too.
        auto* dialog = s->host.dialogs.current_dialog<BatchGenerateDialog>();
        ASSERT_NE(dialog, nullptr);
        // Not every batch dialog has the automatic box, so it is set only where it exists. Setting
        // it explicitly keeps a plain batch plain whatever the box's default is.
        if (dialog->auto_check)
            dialog->auto_check->setChecked(automatic);
        dialog->submit_btn->click();
        ASSERT_TRUE(turn_events_until([&] { return s->ends > ends; }, 60000));
        // The report alone is not the end: both runners must be idle, or the next edit could fall
        // into the tail of this batch. Tasks are noted after that, while the indexes are still
        // those the batch used.
        ASSERT_TRUE(turn_events_until([&] { return s->runs->running() == 0 && s->autos->running() == 0; }, 10000));
        note_tasks();
    }
    GenerateFirstFrameDialog* open_generate(const std::string& mark)
    {
        // The panel is pointed at the shot before the click, because the button acts on the shot
        // shown. Gives null when no dialog opens, which is what the unconfirmed-job row expects.
        s->panel->update_data(s->host.space.data(KIND_STORYBOARD), at(mark));
        s->panel->generate_image_btn->click();
        return s->host.dialogs.current_dialog<GenerateFirstFrameDialog>();
    }
    // Takes a dialog that may have been opened long before, so a scenario can put an edit between
    // opening and accepting. The dialog is closed here in case it is still open after the claim.
    void accept(GenerateFirstFrameDialog* dialog)
    {
        ASSERT_NE(dialog, nullptr);
        dialog->generate_btn->click();
        // The claim's answer comes back from its own thread.
        ASSERT_TRUE(wait_for_task_writes());
        s->host.dialogs.close_dialog<GenerateFirstFrameDialog>();
        note_tasks();
    }
    AutoImageGenDialog* open_auto(const std::string& mark)
    {
        GenerateFirstFrameDialog* generate = open_generate(mark);
        if (!generate || !generate->auto_btn)
            return nullptr;
        generate->auto_btn->click();
        // This dialog is kept by the default manager, not by the host's. The caller gets null if
        // the generation dialog did not open or has no automatic button.
        return default_manager().current_dialog<AutoImageGenDialog>();
    }
    void start_auto(AutoImageGenDialog* d)
    {
        ASSERT_NE(d, nullptr);
        d->start_btn->click();
        // Both conditions are needed: not running, and the start button enabled again, which marks
        // the dialog as done with the attempt and ready for use. The wait allows a minute because
        // one item makes several requests.
        ASSERT_TRUE(turn_events_until([d] { return !d->is_running() && d->start_btn->isEnabled(); }, 60000));
        note_tasks();
    }
    // The shot's picture, for the picture modifications.
    Json modification_context(const std::string& mark)
    {
        QDir().mkpath(s->dir.file(u("首帧图片")));
        // The mark is part of the file name, so the pictures of two shots in one stage do not
        // overwrite each other.
        const QString picture = save_picture(s->dir.file(u("首帧图片/%1.jpg").arg(qs(mark))), {16, 16});
        list()[static_cast<size_t>(at(mark))]["img_file_path"] = ss(picture);
        // The commit covers just this shot. It comes before the context is built, so the picture
        // the context names is also the one the document holds.
        s->host.space.commit(KIND_STORYBOARD, at(mark), at(mark));
        // The index is fixed at this moment. Scenarios then insert a shot above it, so that b's
        // context still says 1 while b stands at 2 and "new" is at 1; the job has to find b all
        // the same.
        return Json{{"target", "storyboard_image"},
                    {"shot_index", at(mark)},
                    {"json_path", ss(s->file)},
                    {"original_image_path", ss(picture)},
                    {"history_subdir", "首帧图"}};
    }
    void open_editor(const std::string& mark)
    {
        const Json context = modification_context(mark);
        // Leaves the editor's request with the recording assistants and submits nothing yet.
        // submit_editor() takes it up later, and the edit under test goes between the two.
        im::on_modify_image(s->host, qs(context["original_image_path"].get<std::string>()), context);
    }
    void submit_editor()
    {
        FakeImageEditor editor;
        editor.options = Json{{"model", "nano-banana-2"}, {"aspect_ratio", "9:16"}, {"prompt", "改成清晨"}};
        // Uses the picture of the latest request, so open_editor() must have run before; with no
        // request recorded there is no last element to read.
        editor.base = s->assistants->edit_requests.back().image_path;
        s->assistants->edit_accepted(editor);
        note_tasks();
    }
    void open_history(const std::string& mark)
    {
        const Json context = modification_context(mark);
        im::select_history_image(s->host, qs(context["original_image_path"].get<std::string>()), context, {});
    }
    // 历史修改图 from the shot's own picture, as the panel opens it.
    void open_shot_history(const std::string& mark)
    {
        const Json context = modification_context(mark);
        s->panel->update_data(s->host.space.data(KIND_STORYBOARD), at(mark));
        // The action itself supplies the context: the call after it passes the one the host
        // recorded, not the one built above. So this tests what the panel knows of the shot, where
        // open_history() tests a context made by hand.
        s->actions->run(u("image_history"), qs(context["original_image_path"].get<std::string>()));
        im::select_history_image(s->host, qs(context["original_image_path"].get<std::string>()),
                                 s->host.last_history_context, {});
    }
    // `made_at`: where the picture's sidecar says its shot stood when it was made.
    void regenerate(int made_at = 0)
    {
        // Works on the history opened last, so one of the two history helpers must have been
        // called before.
        const QString picture = s->assistants->history_requests.back().original_path;
        const Json meta = {{"original_path", ss(picture)},
                           {"file_path", ss(picture)},
                           {"no_mask", true},
                           {"target", "storyboard_image"},
                           {"shot_index", made_at}};
        // The sidecar's index may disagree with the shot the history was opened for. With the
        // default 0 it names the place of a while the history is b's, and the rows expect the job
        // to be b's.
        s->assistants->regenerate(Json{{"prompt", "改成黄昏"}, {"model", "nano-banana-2"}}, meta);
        note_tasks();
    }
    // 修复 JSON 路径, as the task manager does it.
    void repair()
    {
        for (const Json& task : gt::get_all_tasks()) {
            const task_manager::RepairResult r = task_manager::repair_json_path(task);
            // Tasks whose picture needs no repair or cannot be placed are passed over. Applying
            // through the workspace updates the window as well as the file, which pictures()
            // compares.
            if (r.outcome != task_manager::RepairOutcome::Fixed)
                continue;
            GenerationResultTarget target{r.json_path, r.index, r.camera_index, r.field};
            s->host.space.apply_generation_result(r.kind, target, r.save_path);
        }
    }
    // An unconfirmed job of the record, as the next start finds it.
    void unconfirmed(const std::string& mark)
    {
        // The job carries both the shot's index and its identity as of now, so that it can be
        // recognised after the reload even if the index alone would not do.
        Json params = {{"shot_index", at(mark)},
                       {"json_path", ss(s->file)},
                       {"target", "storyboard_image"},
                       {"save_path", ss(s->dir.file(u("首帧图片/x.jpg")))},
                       {gt::TARGET_IDENTITY_KEY, gt::shot_identity(list()[static_cast<size_t>(at(mark))])}};
        Json task = gt::create_task(u("image"), params);
        // The status is set before the task is stored, so the stored task is unconfirmed from the
        // start and no worker takes it for one still to be sent.
        task["status"] = ss(gt::STATUS_UNCONFIRMED);
        ASSERT_TRUE(gt::add_task(task).first);
        // The anchors kept for this file are dropped and the document is loaded again, so the link
        // between job and shot is rebuilt from the stored task, not from memory. Without the two
        // lines the shot would not be tied to a task that was added behind the window's back.
        job_anchors::forget_file(gt::task_path_key(s->file));
        s->host.space.load_document(KIND_STORYBOARD, s->file);
        note_tasks();
    }

    // --- the edits --------------------------------------------------------------------------------
    void insert_after(const std::string& mark, const char* new_mark)
    {
        // The insert and its commit are separate calls, and the commit comes second. The new shot
        // lands below `mark`, so all the shots after it move down by one.
        s->host.space.insert_shot(at(mark), shot(new_mark));
        s->host.space.commit_shot_operation();
    }
    void move(const std::string& mark, int step)
    {
        // A step of -1 moves the shot up by one place, +1 would move it down.
        s->host.space.move_shot(at(mark), step);
        s->host.space.commit_shot_operation();
    }
    void paste_after(const std::string& mark, const char* copy_mark)
    {
        // The copy is like its original in all fields but the mark. No record key is passed along,
        // in contrast to cut_paste(), so it counts as a new shot: it must get a job of its own and
        // leave the original's alone.
        Json copy = list()[static_cast<size_t>(at(mark))];
        copy["mark"] = copy_mark;
        s->host.space.insert_shot(at(mark), copy);
        s->host.space.commit_shot_operation();
    }
    // 撤销 until the record is gone.
    void undo_until_gone(const std::string& mark)
    {
        const auto there = [&] {
            for (const Json& r : list())
                if (r.value("mark", "") == mark)
                    return true;
            return false;
        };
        // Ends either when the mark has left the list or when there is nothing more to undo, so a
        // mark that was there from the start cannot make it loop for ever.
        while (there() && s->host.space.step_history(KIND_STORYBOARD, true)) {
        }
    }
    // 剪切 of the shot, then 粘贴 after another.
    void cut_paste(const std::string& mark, const std::string& after)
    {
        Workspace& ws = s->host.space;
        const Json cut = list()[static_cast<size_t>(at(mark))];
        // The key is read before the removal, while the shot still has an index. Passing it to the
        // insert is what makes the pasted shot the same record, so its job follows it.
        const RecordKey key = ws.record_keys(KIND_STORYBOARD)->at(at(mark));
        ws.remove_shot(at(mark));
        ws.commit_shot_operation();
        // at(after) is looked up after the removal on purpose. When a is cut from a, b, c, the
        // shot c moves from index 2 to 1, and the old index would be off by one.
        ws.insert_shot(at(after), cut, key);
        ws.commit_shot_operation();
    }
    // The list rewritten as a whole, as 大模型修改分镜, 从 Excel 同步分镜 and
    // 查看当前JSON do: `edit` makes the new list from the old one.
    void rewrite(const std::function<Json(const Json&)>& edit)
    {
        // A full copy, taken before the list changes: the workspace pairs old and new records from
        // it. The notice goes out before the commit, so the jobs are tied to their shots by the
        // time the new list is saved.
        const Json before = list();
        list() = edit(before);
        s->host.space.notify_records_rewritten(s->kind, before);
        s->host.space.commit(s->kind);
    }
    // A tool that walks over the records in place (检查文件路径, 重新关联, 合并资源).
    void walk_over(const std::function<void(Json&)>& edit)
    {
        const Json before = list();
        // The tool edits the live list through the reference, so the copy above is the one record
        // of how it looked before. From there on the road is the same as in rewrite().
        edit(list());
        s->host.space.notify_records_rewritten(s->kind, before);
        s->host.space.commit(s->kind);
    }
    // 从 Excel 同步分镜: the sheet's rows (`rows` makes them from the shots,
    // text only) take the place of the shots, each carrying the media of the
    // shot it continues, as the window's road does.
    void sheet_sync(const std::function<Json(const Json&)>& rows)
    {
        const Json before = list();
        Json sheet = rows(before);
        // One pairing of new rows with old shots serves both the media and the notice below. Were
        // it worked out twice, a shot could receive the picture of one shot and the job of
        // another.
        const std::vector<int> source = rewritten_source(s->kind, before, sheet);
        preserve_generated_media(before, sheet, source);
        // Moved into place after the media have been carried over, because the sheet's rows hold
        // text alone and would otherwise wipe the pictures.
        list() = std::move(sheet);
        s->host.space.notify_records_rewritten(s->kind, before, source);
        s->host.space.commit(s->kind);
    }
    // 大模型修改分镜's 应用修改: the rewritten shots take the media paths of
    // the shots they continue and nothing else, as the window's road does.
    void llm_rewrite(const std::function<Json(const Json&)>& edit)
    {
        const Json before = list();
        Json rewritten = edit(before);
        const std::vector<int> source = rewritten_source(s->kind, before, rewritten);
        // Two steps with the same pairing: the media paths first, then the rest of what was
        // generated. The pairing is made from the rewritten text before either step adds anything
        // to it.
        storyboard_rewrite::restore_media_paths(before, rewritten, source);
        preserve_generated_media(before, rewritten, source);
        list() = std::move(rewritten);
        s->host.space.notify_records_rewritten(s->kind, before, source);
        s->host.space.commit(s->kind);
    }
    // True undoes, false redoes. A step that finds nothing to do fails the test, so a row cannot
    // pass without its undo having happened.
    void step(bool back) { EXPECT_TRUE(s->host.space.step_history(s->kind, back)); }
    void type_prompt(const std::string& mark, const char* text)
    {
        const int i = at(mark);
        list()[static_cast<size_t>(i)]["img_prompt"] = text;
        // The commit names the field, as for typing into one box, and covers this one shot.
        s->host.space.commit(KIND_STORYBOARD, i, i, u("img_prompt"));
    }
    // 上移 on the character page, or a drag to `to`.
    void move_character(const std::string& mark, int to)
    {
        const int from = at(mark);
        Json moving = list()[static_cast<size_t>(from)];
        list().erase(list().begin() + from);
        list().insert(list().begin() + to, moving);
        // The list has its full length again here, since the erased character is back in. For n2
        // in x, n1, n2 moved to 1, the call gets size 3, from 2, to 1, and the list is now x, n2,
        // n1. The note must come before the commit, or the jobs of n1 and n2 would be saved
        // against each other's places.
        s->host.space.note_rearranged(KIND_CHARACTER, source_after_move(static_cast<int>(list().size()), from, to));
        s->host.space.commit(KIND_CHARACTER);
    }
    void delete_setup(const std::string& mark)
    {
        const int c = setup_at(mark);
        setups().erase(setups().begin() + c);
        // The erase has already happened, so 1 is added to get the old length. Deleting A from A,
        // B leaves one set-up: the call gets 1 + 1 = 2 and the removed index 0.
        s->host.space.note_setups_rearranged(0, source_after_remove(static_cast<int>(setups().size()) + 1, c));
        s->host.space.commit(KIND_SCENE);
    }
    void add_setup(const char* new_mark)
    {
        const int c = append_camera_setup(list()[0], 0);
        setups()[static_cast<size_t>(c)]["mark"] = new_mark;
        // The set-up is added at the end, so its index c is also the number of set-ups there were
        // before, and c stands for both the old length and the place of the insert.
        s->host.space.note_setups_rearranged(0, source_after_insert(c, c));
        s->host.space.commit(KIND_SCENE);
    }

    // --- the end --------------------------------------------------------------------------------------
    // The task worker carries every job to its end; the window takes each
    // result in as it hears of it.
    void finish()
    {
        // Edits still waiting to be written go to the file first, so the worker's results meet the
        // list as the scenario left it.
        s->host.space.finish_writes();
        GenerationTaskWorker worker;
        std::unique_ptr<GenerationService> service = make_generation_service();
        // The service and host are captured by reference, which holds because the worker is a
        // local object and emits during run_pass() below. Each finished task is applied to the
        // open document through this call, as the window would do it.
        QObject::connect(&worker, &GenerationTaskWorker::completed_signal, [&](const QString& id, const QString& path) {
            service->apply_completed_task(s->host, id, path);
        });
        // Several passes, because a job may need more than one to be done. The limit of 12 ends
        // the loop if a job stays pending, and the checks that follow then show what did not land.
        for (int pass = 0; pass < 12 && !gt::get_pending_tasks().empty(); ++pass)
            worker.run_pass();
        s->host.space.finish_writes();
    }
    // Whose job's picture each record holds (by mark; "" for none, "auto" for
    // a picture an automatic run chose, whose attempts leave no task), in the
    // open document and on disk alike.
    std::map<std::string, std::string> pictures()
    {
        std::map<std::string, std::string> by_save_path;
        // A picture is traced back to its job by its save path and from there to the mark noted
        // for the task. Two jobs for the same record thus give the same mark, and either picture
        // counts as its own.
        for (const Json& task : gt::get_all_tasks())
            by_save_path[json_str(task, "save_path").toStdString()] = s->mark_of_task[json_str(task, "task_id")];
        const auto holder = [&](const Json& record) {
            const std::string path = json_str(record, ss(picture_field()).c_str()).toStdString();
            const auto it = by_save_path.find(path);
            // Three outcomes: the mark of the job whose path matches, "" for an empty path, and
            // "auto" for a path that no task wrote.
            return it != by_save_path.end() ? it->second : path.empty() ? std::string() : std::string("auto");
        };
        std::map<std::string, std::string> out;
        const Json on_disk = read_json_file(s->file)[ss(document_list_key(s->kind))];
        // For scenes the set-ups of the first scene are compared, since they are what the camera
        // batch makes pictures for.
        const Json& live = s->kind == KIND_SCENE ? setups() : list();
        const Json& disk = s->kind == KIND_SCENE ? on_disk[0]["camera_setups"] : on_disk;
        for (size_t i = 0; i < live.size(); ++i) {
            out[live[i].value("mark", "?")] = holder(live[i]);
            // Compared place by place, so the file must list the records in the same order as the
            // window. This relies on finish() or finish_writes() having been called before.
            EXPECT_EQ(holder(disk[i]), holder(live[i])) << "the file and the document differ at " << i;
        }
        return out;
    }
    // A running total over the whole test, since the simulator is shared by all its stages.
    // Compare differences, not the number itself.
    size_t requests(const char* path) const { return sim.requests_to("POST", path).size(); }

    // Null until new_stage() or open_row() is called, and replaced with each row; pointers into a
    // stage must not be kept from one row to the next.
    std::unique_ptr<Stage> s;
};

using Marks = std::map<std::string, int>;
using Pictures = std::map<std::string, std::string>;

TEST_F(FollowRoads, NoRecordIsPaidTwiceOrWronglyRefusedAndEachPictureLandsOnItsRecord)
{
    // Shot b has no prompt, exactly like the blank shots that scenarios insert next to it. An
    // index or a text comparison would confuse the two.
    const Json three = Json::array({shot("a", "晨"), shot("b"), shot("c", "暮")});
    const Json scene = Json::array({Json{{"scene_name", "客栈"},
                                         {"mark", "scene"},
                                         {"camera_setups", Json::array({Json{{"shot_id", "S1-A"}, {"mark", "A"}},
                                                                        Json{{"shot_id", "S1-B"}, {"mark", "B"}}})}}});
    // n1 and n2 share one name and differ in prompt, so a job matched by name would go to
    // whichever comes first.
    const Json twins = Json::array(
        {character("x", "林月", "长发"), character("n1", "新人物", "短发"), character("n2", "新人物", "戴帽子")});
    struct Row {
        const char* what;
        QString kind;
        Json records;
        std::function<void(FollowRoads&)> scenario;
        Marks jobs;         // tasks made for each record over the row
        // An empty map skips the check of pictures, for rows whose jobs are never carried to their
        // end.
        Pictures pictures;  // whose job's picture each record holds at the end
    };
    const std::vector<Row> rows = {
        {"plain batch: a blank shot inserted above a blank shot, then moved above it",
         KIND_STORYBOARD,
         three,
         [](FollowRoads& t) {
             // Three jobs go out, then one for "new", then none. The list goes from a, b, c to a,
             // new, b, c and then a, b, new, c, so the two blank shots trade places while both
             // their jobs are out.
             t.batch(BatchKind::FirstFrames);
             t.insert_after("a", "new");
             t.batch(BatchKind::FirstFrames);
             t.move("b", -1);
             t.batch(BatchKind::FirstFrames);
             t.finish();
         },
         {{"a", 1}, {"b", 1}, {"c", 1}, {"new", 1}},
         {{"a", "a"}, {"b", "b"}, {"c", "c"}, {"new", "new"}}},
        {"plain batch: a copy pasted, then a shot inserted above both",
         KIND_STORYBOARD,
         Json::array({shot("a", "晨"), shot("b", "镜头2"), shot("c", "暮")}),
         [](FollowRoads& t) {
             // The list ends as a, new, b, copy, c. b and its copy have the same prompt, yet the
             // second batch has to send for copy and new and leave b alone.
             t.batch(BatchKind::FirstFrames);
             t.paste_after("b", "copy");
             t.insert_after("a", "new");
             t.batch(BatchKind::FirstFrames);
             t.finish();
         },
         {{"a", 1}, {"b", 1}, {"c", 1}, {"copy", 1}, {"new", 1}},
         {{"a", "a"}, {"b", "b"}, {"c", "c"}, {"copy", "copy"}, {"new", "new"}}},
        {"plain batch: the new shot's job, then the insert undone",
         KIND_STORYBOARD,
         three,
         [](FollowRoads& t) {
             t.batch(BatchKind::FirstFrames);
             t.insert_after("a", "new");
             t.batch(BatchKind::FirstFrames);
             // The job of "new" outlives its shot: it stays in the count, but its picture must not
             // go to b, which is back at the index where "new" stood.
             t.undo_until_gone("new");
             t.finish();
         },
         {{"a", 1}, {"b", 1}, {"c", 1}, {"new", 1}},
         {{"a", "a"}, {"b", "b"}, {"c", "c"}}},
        {"plain batch: an unconfirmed job holds its shot",
         KIND_STORYBOARD,
         three,
         [](FollowRoads& t) {
             // The one job counted for b is this unconfirmed task. The batch then sends for a and
             // c and must pass b over.
             t.unconfirmed("b");
             t.batch(BatchKind::FirstFrames);
         },
         {{"a", 1}, {"b", 1}, {"c", 1}},
         {}},
        {"single generation: the dialog opened before an insert",
         KIND_STORYBOARD,
         three,
         [](FollowRoads& t) {
             // The dialog was opened with b at index 1. When it is accepted, "new" stands there
             // and b is at 2.
             GenerateFirstFrameDialog* dialog = t.open_generate("b");
             t.insert_after("a", "new");
             t.accept(dialog);
             t.finish();
         },
         {{"b", 1}},
         {{"a", ""}, {"b", "b"}, {"c", ""}, {"new", ""}}},
        {"single generation: the prompt typed in while the job runs",
         KIND_STORYBOARD,
         three,
         [](FollowRoads& t) {
             t.accept(t.open_generate("a"));
             // After this the prompt no longer matches the one the job was sent with. The picture
             // must still land on a, which is the same record with new text.
             t.type_prompt("a", "晨，雾散了");
             t.finish();
         },
         {{"a", 1}},
         {{"a", "a"}, {"b", ""}, {"c", ""}}},
        {"single generation: an unconfirmed job holds its shot",
         KIND_STORYBOARD,
         three,
         [](FollowRoads& t) {
             t.unconfirmed("b");
             // The dialog is refused while the unconfirmed job stands, and the last message sends
             // the user to the task manager instead.
             EXPECT_EQ(t.open_generate("b"), nullptr);
             const QStringList boxes = t.s->host.fake_prompts.lines();
             ASSERT_FALSE(boxes.isEmpty());
             EXPECT_TRUE(boxes.last().contains(u("生成任务管理"))) << boxes.last().toStdString();
         },
         {{"b", 1}},
         {}},
        {"automatic dialog: opened before an insert, its shot taken meanwhile",
         KIND_STORYBOARD,
         three,
         [](FollowRoads& t) {
             AutoImageGenDialog* d = t.open_auto("b");
             // The batch takes b while the automatic dialog for it is already open. The counts are
             // read after the batch, so an increase could come from the dialog alone: starting it
             // must ask neither the chat model nor the image model.
             t.batch(BatchKind::FirstFrames);
             t.insert_after("a", "new");
             const size_t chats = t.requests(CHAT);
             const size_t images = t.requests(IMAGE_SUBMIT);
             t.start_auto(d);
             EXPECT_EQ(t.requests(CHAT), chats);
             EXPECT_EQ(t.requests(IMAGE_SUBMIT), images);
         },
         {{"a", 1}, {"b", 1}, {"c", 1}},
         {}},
        {"automatic dialog: opened before an insert, its shot free",
         KIND_STORYBOARD,
         three,
         [](FollowRoads& t) {
             AutoImageGenDialog* d = t.open_auto("b");
             t.insert_after("a", "new");
             t.start_auto(d);
             // Two attempts (the first one scored too low), both for b.
             ASSERT_EQ(d->cards->records_model()->rowCount(), 2);
             d->use_btn->click();
             // Delivers pending deferred deletions now, since processing events in the ordinary
             // way does not do so; the used dialog is gone before the row goes on. No job is
             // expected for b, as automatic attempts leave no task, and its picture reads "auto".
             QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
         },
         {},
         {{"a", ""}, {"b", "auto"}, {"c", ""}, {"new", ""}}},
        {"automatic batch: after an insert, only the new shot runs",
         KIND_STORYBOARD,
         three,
         [](FollowRoads& t) {
             t.batch(BatchKind::FirstFrames);
             t.insert_after("a", "new");
             // Taken after the plain batch, so the difference of 2 belongs to the automatic one:
             // the attempt scored 62 and the one scored 91, both for "new".
             const size_t images = t.requests(IMAGE_SUBMIT);
             t.batch(BatchKind::FirstFrames, true);
             EXPECT_EQ(t.requests(IMAGE_SUBMIT), images + 2);  // the new shot's two attempts alone
             t.finish();
         },
         {{"a", 1}, {"b", 1}, {"c", 1}},
         {{"a", "a"}, {"b", "b"}, {"c", "c"}, {"new", "auto"}}},
        {"resource batch: two new characters of one name, one moved up",
         KIND_CHARACTER,
         twins,
         [](FollowRoads& t) {
             t.batch(BatchKind::CharacterImages);
             // The order becomes x, n2, n1. The second batch must send nothing, although both
             // names are the same and each stands where the other's job was sent from.
             t.move_character("n2", 1);
             t.batch(BatchKind::CharacterImages);
             t.finish();
         },
         {{"x", 1}, {"n1", 1}, {"n2", 1}},
         {{"x", "x"}, {"n1", "n1"}, {"n2", "n2"}}},
        {"resource batch: two new characters of one name, one moved to the top",
         KIND_CHARACTER,
         twins,
         [](FollowRoads& t) {
             t.batch(BatchKind::CharacterImages);
             // The order becomes n2, x, n1, so each of the three characters is at a new index and
             // a job that kept its index would land on the wrong one.
             t.move_character("n2", 0);
             t.batch(BatchKind::CharacterImages);
             t.finish();
         },
         {{"x", 1}, {"n1", 1}, {"n2", 1}},
         {{"x", "x"}, {"n1", "n1"}, {"n2", "n2"}}},
        {"camera batch: a set-up deleted and one added",
         KIND_SCENE,
         scene,
         [](FollowRoads& t) {
             t.batch(BatchKind::CameraImages);
             // B moves from index 0 + 1 to 0, and "new" then takes index 1, where B's job was sent
             // from. A's job remains counted but has no set-up left to land on.
             t.delete_setup("A");
             t.add_setup("new");
             t.batch(BatchKind::CameraImages);
             t.finish();
         },
         {{"A", 1}, {"B", 1}, {"new", 1}},
         {{"B", "B"}, {"new", "new"}}},
        {"提交修改: the editor opened before an insert",
         KIND_STORYBOARD,
         three,
         [](FollowRoads& t) {
             t.open_editor("b");
             // The editor's context still names index 1, which belongs to "new" after this insert.
             t.insert_after("a", "new");
             t.submit_editor();
             t.finish();
         },
         {{"b", 1}},
         {{"a", ""}, {"b", "b"}, {"c", ""}, {"new", ""}}},
        {"使用当前参数重新生成: the history opened before an insert",
         KIND_STORYBOARD,
         three,
         [](FollowRoads& t) {
             t.open_history("b");
             t.insert_after("a", "new");
             t.regenerate();
             t.finish();
         },
         {{"b", 1}},
         {{"a", ""}, {"b", "b"}, {"c", ""}, {"new", ""}}},
        {"plain batch: a rewrite keeping every shot, then undone",
         KIND_STORYBOARD,
         three,
         [](FollowRoads& t) {
             t.batch(BatchKind::FirstFrames);
             t.rewrite([](const Json& old) {
                 Json shots = old;
                 for (Json& shot : shots)
                     shot["note"] = "备注";
                 return shots;
             });
             // The undo and the redo are each followed by a batch, and neither may send anything:
             // the three jobs have to be found again in both versions of the list.
             t.step(true);
             t.batch(BatchKind::FirstFrames);
             t.step(false);
             t.batch(BatchKind::FirstFrames);
             t.finish();
         },
         {{"a", 1}, {"b", 1}, {"c", 1}},
         {{"a", "a"}, {"b", "b"}, {"c", "c"}}},
        {"plain batch: a tool over the shots in place, then undone",
         KIND_STORYBOARD,
         three,
         [](FollowRoads& t) {
             t.batch(BatchKind::FirstFrames);
             // A change in one field of one shot, made in place. Undoing it brings back records
             // from the history, and these must be recognised as the ones the jobs were made for.
             t.walk_over([](Json& shots) { shots[1]["scene_image_path"] = "场景/客栈.jpg"; });
             t.step(true);
             t.batch(BatchKind::FirstFrames);
             t.finish();
         },
         {{"a", 1}, {"b", 1}, {"c", 1}},
         {{"a", "a"}, {"b", "b"}, {"c", "c"}}},
        {"plain batch: a rewrite rewording one shot's prompt",
         KIND_STORYBOARD,
         Json::array({shot("a", "晨"), shot("b", "深夜，灯下"), shot("c", "暮")}),
         [](FollowRoads& t) {
             t.batch(BatchKind::FirstFrames);
             t.rewrite([](const Json& old) {
                 Json shots = old;
                 shots[1]["img_prompt"] = "深夜，灯下，细雨";
                 return shots;
             });
             t.batch(BatchKind::FirstFrames);
             t.finish();
         },
         {{"a", 1}, {"b", 1}, {"c", 1}},
         {{"a", "a"}, {"b", "b"}, {"c", "c"}}},
        {"plain batch: a rewrite swapping two shots and rewording every prompt",
         KIND_STORYBOARD,
         Json::array({shot("a", "清晨，客栈门口，张三推门而入"), shot("b", "昏暗的角落里，李四低头擦刀"),
                      shot("c", "黄昏，渡口，船夫撑篙离岸")}),
         [](FollowRoads& t) {
             t.batch(BatchKind::FirstFrames);
             t.rewrite([](const Json& old) {
                 // The new order is b, a, c, and every prompt gains two characters. Neither place
                 // nor exact text identifies a shot any more; the closest text does.
                 Json shots = Json::array({old[1], old[0], old[2]});
                 for (Json& shot : shots)
                     shot["img_prompt"] = shot.value("img_prompt", "") + "，改";
                 return shots;
             });
             t.batch(BatchKind::FirstFrames);
             t.finish();
         },
         {{"a", 1}, {"b", 1}, {"c", 1}},
         {{"a", "a"}, {"b", "b"}, {"c", "c"}}},
        {"plain batch: a shot cut and pasted below another",
         KIND_STORYBOARD,
         three,
         [](FollowRoads& t) {
             t.batch(BatchKind::FirstFrames);
             // The list becomes b, c, a. The job of a is out during the cut, when the list has no
             // such shot at all, and comes back to it through the key.
             t.cut_paste("a", "c");
             t.batch(BatchKind::FirstFrames);
             t.finish();
         },
         {{"a", 1}, {"b", 1}, {"c", 1}},
         {{"a", "a"}, {"b", "b"}, {"c", "c"}}},
        {"使用当前参数重新生成: the history opened from the shot, two shots inserted above it",
         KIND_STORYBOARD,
         three,
         [](FollowRoads& t) {
             t.open_shot_history("c");
             t.insert_after("a", "n1");
             t.insert_after("a", "n2");
             // The sidecar says 2, where c stood when its picture was made. After the two inserts
             // the list is a, n2, n1, b, c: index 2 is now n1 and c is at 4, so a job sent by that
             // number would land on n1.
             t.regenerate(2);
             t.finish();
         },
         {{"c", 1}},
         {{"a", ""}, {"b", ""}, {"c", "c"}, {"n1", ""}, {"n2", ""}}},
        {"camera batch: a tool adds a scene, then undone",
         KIND_SCENE,
         scene,
         [](FollowRoads& t) {
             t.batch(BatchKind::CameraImages);
             t.walk_over([](Json& scenes) { scenes.push_back(Json{{"scene_name", "渡口"}, {"mark", "s2"}}); });
             // The undo takes the second scene away again. The set-ups of the first were never
             // touched, so A and B must keep their jobs through both changes.
             t.step(true);
             t.batch(BatchKind::CameraImages);
             t.finish();
         },
         {{"A", 1}, {"B", 1}},
         {{"A", "A"}, {"B", "B"}}},
        {"修复 JSON 路径: a lost picture found again after an insert",
         KIND_STORYBOARD,
         three,
         [](FollowRoads& t) {
             t.batch(BatchKind::FirstFrames);
             t.finish();
             Json& b = t.list()[static_cast<size_t>(t.at("b"))];
             // The picture has landed and its path is then lost from the shot, while the task
             // still knows where it was saved. Committing writes the loss to the file as well.
             b["img_file_path"] = "";
             t.s->host.space.commit(KIND_STORYBOARD, t.at("b"), t.at("b"));
             t.insert_after("a", "new");
             // The repair starts from the file named in the task, so the insert has to be on disk
             // before it. By then b is at index 2 and "new", at 1, must stay empty.
             t.s->host.space.finish_writes();
             t.repair();
         },
         {{"a", 1}, {"b", 1}, {"c", 1}},
         {{"a", "a"}, {"b", "b"}, {"c", "c"}, {"new", ""}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Each row gets a stage of its own, so jobs and marks from one row cannot be counted in
        // the next.
        open_row(row.kind, row.records);
        row.scenario(*this);
        // Catches tasks that appeared after the last road took its notes. It has to come before
        // the maps are compared, since both are built from the noted marks.
        note_tasks();
        EXPECT_EQ(jobs_by_mark(), row.jobs);
        if (!row.pictures.empty()) {
            EXPECT_EQ(pictures(), row.pictures);
        }
    }
}

// A list rewritten as a whole (查看当前JSON, 大模型修改分镜, 从 Excel 同步分镜) or
// changed in place by a tool, while jobs are out for its shots: each job
// stays with the shot it was made for, wherever the rewrite put it and
// whatever number it gave it; a shot the rewrite dropped, or one nothing
// tells, has its job named, never handed to a neighbour. An undo of the road
// is as before it, and its redo as after it.
TEST_F(FollowRoads, ARewriteKeepsEachJobWithTheShotItWasMadeFor)
{
    // The passage is left out altogether when empty, so that the same helper makes the shots that
    // have nothing but a prompt to be recognised by.
    const auto told = [](const char* mark, const char* passage, const char* prompt) {
        Json record = shot(mark, prompt);
        if (*passage)
            record["org_story_part"] = passage;
        return record;
    };
    const char* const pa = "张三推开客栈的门，寒风卷着雪灌进来。";
    const char* const pb = "李四坐在角落里，低头擦拭一柄旧刀。";
    const char* const pc = "掌柜的从柜台后探出头，满脸堆笑。";
    const char* const pd = "张三在李四对面坐下，两人对视良久。";
    const char* const ia = "雪夜，客栈门口，张三推门而入，风雪灌入，中景";
    const char* const ib = "昏暗角落，李四低头擦拭旧刀，烛光摇曳，近景";
    const char* const ic = "柜台后，掌柜探出头满脸堆笑，暖色灯光，中景";
    const char* const id = "张三与李四相对而坐，沉默对视，双人中景";
    const Json with_passages =
        Json::array({told("A", pa, ia), told("B", pb, ib), told("C", pc, ic), told("D", pd, id)});
    // The same four prompts without passages. Rows that reword a prompt use this list, so that an
    // unchanged passage cannot do the pairing for them.
    const Json prompts_only = Json::array({told("A", "", ia), told("B", "", ib), told("C", "", ic), told("D", "", id)});
    const Json fresh = told("NEW", "店小二端上一壶热酒，退了下去。", "店小二端上热酒后退下，桌面特写");
    const Json fresh_prompt = told("NEW", "", "店小二端上热酒后退下，桌面特写");
    // Each helper makes the new list from the old one, as the roads do.
    const auto renumbered = [](Json shots) {
        renumber_storyboards(shots);
        return shots;
    };
    const auto reworded = [](Json record, const char* prompt) {
        record["img_prompt"] = prompt;
        return record;
    };
    const char* const ib2 = "昏暗的角落里，李四低着头擦拭一柄旧刀，烛光轻轻摇曳，近景";
    const char* const ic2 = "柜台后面，掌柜探出头来满脸堆笑，暖黄色灯光，中景";

    struct Row {
        const char* what;
        Json records;
        // Exactly one of the two is set in each row. An empty std::function tests as false, and
        // the loop uses that to choose between rewrite() and walk_over().
        std::function<Json(const Json&)> rewrite;  // a whole-list road; else `walk`
        std::function<void(Json&)> walk;           // a tool in place
        bool undo_redo = false;
        // The difference made by the last batch, not the total. An empty map means that the jobs
        // already out were all found again.
        Marks sent;         // the records a batch sends for after the road
        Pictures pictures;  // whose job's picture each record holds at the end
    };
    const Pictures own = {{"A", "A"}, {"B", "B"}, {"C", "C"}, {"D", "D"}};
    const Pictures own_and_new = {{"A", "A"}, {"B", "B"}, {"C", "C"}, {"D", "D"}, {"NEW", "NEW"}};
    // B is absent here because the shot is gone from the list. A shot that is there without a
    // picture would be listed with an empty string.
    const Pictures without_b = {{"A", "A"}, {"C", "C"}, {"D", "D"}};
    const auto insert_new = [&](const Json& old) {
        Json shots = old;
        // NEW goes to index 1 and the list is renumbered, so it takes over B's number and B takes
        // C's. A job that went by its number would land one shot too early.
        shots.insert(shots.begin() + 1, fresh);
        return renumbered(shots);
    };
    const auto drop_b = [&](const Json& old) {
        Json shots = old;
        // C moves up to B's place and number while B's job is still out, so a pairing by place
        // would give C the picture of B.
        shots.erase(shots.begin() + 1);
        return renumbered(shots);
    };
    const auto swap_bc = [&](const Json& old) { return renumbered(Json::array({old[0], old[2], old[1], old[3]})); };
    const auto new_before_reworded_b = [&](const Json& old) {
        // Harder than the plain insert: B's prompt is changed as well, so NEW stands at B's old
        // place and B itself has neither its old place nor its old text.
        return renumbered(Json::array({old[0], fresh_prompt, reworded(old[1], ib2), old[2], old[3]}));
    };
    const auto swap_reworded = [&](const Json& old) {
        return renumbered(Json::array({old[0], reworded(old[2], ic2), reworded(old[1], ib2), old[3]}));
    };
    const std::vector<Row> rows = {
        {"NEW inserted after A, renumbered", with_passages, insert_new, {}, false, {{"NEW", 1}}, own_and_new},
        {"B dropped, renumbered", with_passages, drop_b, {}, false, {}, without_b},
        {"B and C swapped, renumbered", with_passages, swap_bc, {}, false, {}, own},
        {"two shots with one id, swapped",
         with_passages,
         [&](const Json& old) {
             // The order is A, C, B, D with the ids 1-01, 1-02, 1-02, 1-03. C and B share one id,
             // and D now has the id that was C's, so an id tells nothing sure here.
             Json shots = Json::array({old[0], old[2], old[1], old[3]});
             const char* const ids[] = {"1-01", "1-02", "1-02", "1-03"};
             for (size_t i = 0; i < 4; ++i)
                 shots[i]["storyboard"] = ids[i];
             return shots;
         },
         {},
         false,
         {},
         own},
        {"every id edited",
         with_passages,
         [](const Json& old) {
             // The first digit is replaced: "1-02" becomes "2-02". No old id is left in the list,
             // while the texts are untouched.
             Json shots = old;
             for (Json& record : shots)
                 record["storyboard"] = "2" + record.value("storyboard", "").substr(1);
             return shots;
         },
         {},
         false,
         {},
         own},
        {"B's prompt reworded, numbers kept",
         prompts_only,
         [&](const Json& old) {
             Json shots = old;
             shots[1] = reworded(shots[1], ib2);
             return shots;
         },
         {},
         false,
         {},
         own},
        {"every prompt rewritten past recognition, order and numbers kept: no shot is paired by its place, each "
         "job is named and the batch sends anew",
         prompts_only,
         [&](const Json& old) {
             // Nothing of the old texts is left, and there are no passages to help. That a shot
             // keeps its place and number is not taken as proof, so each is sent again. The
             // pictures still read as each shot's own, because the second job carries the same
             // mark.
             Json shots = old;
             const char* const anew[] = {"黎明，客栈外", "正午，院中", "黄昏，柜台", "深夜，灯下"};
             for (size_t i = 0; i < 4; ++i)
                 shots[i] = reworded(shots[i], anew[i]);
             return shots;
         },
         {},
         false,
         {{"A", 1}, {"B", 1}, {"C", 1}, {"D", 1}},
         own},
        {"NEW inserted before a reworded B, renumbered",
         prompts_only,
         new_before_reworded_b,
         {},
         false,
         {{"NEW", 1}},
         own_and_new},
        {"B and C swapped and both reworded, renumbered", prompts_only, swap_reworded, {}, false, {}, own},
        {"NEW inserted after A, renumbered, then undone and redone",
         with_passages,
         insert_new,
         {},
         true,
         {{"NEW", 1}},
         own_and_new},
        {"B dropped, renumbered, then undone and redone", with_passages, drop_b, {}, true, {}, without_b},
        {"B and C swapped and both reworded, then undone and redone", prompts_only, swap_reworded, {}, true, {}, own},
        {"NEW inserted before a reworded B, then undone and redone",
         prompts_only,
         new_before_reworded_b,
         {},
         true,
         {{"NEW", 1}},
         own_and_new},
        {"a tool in place inserting in the middle",
         with_passages,
         {},
         [&](Json& shots) {
             shots.insert(shots.begin() + 1, fresh);
             renumber_storyboards(shots);
         },
         false,
         {{"NEW", 1}},
         own_and_new},
        {"a tool in place removing B and appending NEW",
         with_passages,
         {},
         [&](Json& shots) {
             // B is removed and NEW appended, so the list keeps its length of four. Equal length
             // must not lead to pairing by place, which would shift C and D onto their neighbours'
             // jobs.
             shots.erase(shots.begin() + 1);
             shots.push_back(fresh);
             renumber_storyboards(shots);
         },
         false,
         {{"NEW", 1}},
         {{"A", "A"}, {"C", "C"}, {"D", "D"}, {"NEW", "NEW"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        new_stage();
        open(KIND_STORYBOARD, row.records);
        batch(BatchKind::FirstFrames);
        // Called on the fixture with the row's function: a whole new list on one side, a change to
        // the live one on the other.
        if (row.rewrite)
            rewrite(row.rewrite);
        else
            walk_over(row.walk);
        if (row.undo_redo) {
            // As before the road: every shot has its job.
            step(true);
            // After the undo the old list is back, including a dropped B, and its jobs must be
            // there too: a batch adds nothing. The redo that follows has to restore the state
            // after the road before the batch that counts.
            const Marks before = jobs_by_mark();
            batch(BatchKind::FirstFrames);
            EXPECT_EQ(jobs_by_mark(), before) << "after the undo";
            step(false);
        }
        const Marks before = jobs_by_mark();
        batch(BatchKind::FirstFrames);
        Marks sent;
        // Takes the jobs made since `before`. A mark without an earlier entry counts from zero, so
        // NEW with one job gives 1, and marks that did not grow are left out.
        for (const auto& [mark, n] : jobs_by_mark()) {
            const auto was = before.find(mark);
            if (n > (was == before.end() ? 0 : was->second))
                sent[mark] = n - (was == before.end() ? 0 : was->second);
        }
        EXPECT_EQ(sent, row.sent);
        finish();
        EXPECT_EQ(pictures(), row.pictures);
    }

    // Two set-ups of one scene with one id, swapped in the scene file's text.
    new_stage();
    // Both set-ups carry the id A2, so the angle is what distinguishes P from Q once they have
    // changed places.
    Json scene = Json::array(
        {Json{{"scene_name", "客栈"},
              {"mark", "scene"},
              {"camera_setups", Json::array({Json{{"shot_id", "A2"}, {"mark", "P"}, {"angle", "俯拍全景"}},
                                             Json{{"shot_id", "A2"}, {"mark", "Q"}, {"angle", "仰拍特写"}}})}}});
    // Done by hand here because the stage is opened with open(), not with open_row(), which would
    // add the whole view itself.
    scene[0]["whole_view_img_file_path"] = ss(save_picture(s->dir.file(u("全景.jpg")), {16, 16}));
    open(KIND_SCENE, scene);
    batch(BatchKind::CameraImages);
    rewrite([](const Json& old) {
        Json scenes = old;
        Json& setups = scenes[0]["camera_setups"];
        // The new array is built from copies before it is assigned, so the two set-ups can be
        // swapped through the reference to their own list.
        setups = Json::array({setups[1], setups[0]});
        return scenes;
    });
    const Marks jobs = jobs_by_mark();
    batch(BatchKind::CameraImages);
    // The swap must cause no further job: one for P and one for Q is all there should be.
    EXPECT_EQ(jobs_by_mark(), jobs);
    finish();
    EXPECT_EQ(pictures(), (Pictures{{"P", "P"}, {"Q", "Q"}}));
}

// The list rewritten with jobs out (and pictures landed): every record is
// the one it most resembles, so a passage with a typo fixed, short prompts
// alike but for a word, a long list, a renamed resource or scene and set-ups
// renumbered by place each keep their jobs and their pictures; nothing is
// paid twice and no picture lands on a neighbour. A record dropped has its
// job named.
TEST_F(FollowRoads, AnEditedRecordIsTheOneItMostResembles)
{
    const auto told = [](const char* mark, const char* passage, const char* prompt) {
        Json record = shot(mark, prompt);
        record["org_story_part"] = passage;
        return record;
    };
    const auto renumbered = [](Json shots) {
        renumber_storyboards(shots);
        return shots;
    };
    const Json four =
        Json::array({told("A", "张三推开客栈的门，寒风卷着雪灌进来。", "雪夜，客栈门口，张三推门而入，中景"),
                     told("B", "李四撑着油纸伞站在路灯下。", "雨夜，路灯下李四撑伞而立，近景"),
                     told("C", "掌柜的从柜台后探出头，满脸堆笑。", "柜台后，掌柜探出头满脸堆笑，中景"),
                     told("D", "张三转身离开，消失在雨里。", "雨中长街，张三的背影渐行渐远，远景")});
    // Prompts such as 雨夜巷口，镜头1 and 雨夜巷口，镜头2 differ in the last character alone, so any added
    // phrase is longer than what tells the shots apart.
    const auto alley = [](const char* mark, const std::string& tail) {
        return shot(mark, (std::string("雨夜巷口，镜头") + tail).c_str());
    };
    const Json alike = Json::array({alley("1", "1"), alley("2", "2"), alley("3", "3"), alley("4", "4")});
    const Marks one_each = {{"A", 1}, {"B", 1}, {"C", 1}, {"D", 1}};
    const Pictures own = {{"A", "A"}, {"B", "B"}, {"C", "C"}, {"D", "D"}};
    const auto setup = [](const char* mark, const char* id, const char* type, const char* prompt) {
        return Json{{"shot_id", id}, {"mark", mark}, {"shot_type", type}, {"prompt", prompt}};
    };
    // Three set-ups with ids in order of place. Type and prompt differ between them, which is what
    // is left to go by once the ids are shifted.
    const Json city_gate =
        Json::array({Json{{"scene_name", "城门"},
                          {"mark", "scene"},
                          {"era", "明朝"},
                          {"camera_setups", Json::array({setup("a", "S1-A", "远景", "城门全貌，月光"),
                                                         setup("b", "S1-B", "近景", "门环特写"),
                                                         setup("c", "S1-C", "中景", "守卫倚墙打盹")})}}});
    const auto person = [](const char* mark, const char* name, const char* look, const char* past) {
        return Json{
            {"name", name}, {"mark", mark}, {"image_prompt", look}, {"background", past}, {"personality", "沉稳"}};
    };
    // The rows of a sheet: each shot's text, rows 2 and 4 swapped and numbered by row.
    const auto sorted_sheet = [renumbered](const Json& shots) {
        Json rows = Json::array();
        // The order is A, D, C, B. After renumbering D has B's old number and B has D's, while A
        // and C keep theirs.
        for (const size_t i : {0, 3, 2, 1}) {
            const Json& shot = shots[i];
            // Text fields are all that a row takes over, together with the mark the test needs.
            // Media paths are left out on purpose: whatever the shots hold afterwards was put back
            // by sheet_sync().
            rows.push_back(Json{{"storyboard", shot["storyboard"]},
                                {"mark", shot["mark"]},
                                {"org_story_part", shot["org_story_part"]},
                                {"img_prompt", shot["img_prompt"]}});
        }
        return renumbered(rows);
    };
    // "+" is the mark of the shot inserted into the long list; the loop adds the marks 0 to 199,
    // so 201 jobs and 201 pictures are expected.
    Marks long_jobs{{"+", 1}};
    Pictures long_pictures{{"+", "+"}};
    for (int i = 0; i < 200; ++i) {
        long_jobs[std::to_string(i)] = 1;
        long_pictures[std::to_string(i)] = std::to_string(i);
    }
    struct Row {
        const char* what;
        QString kind;
        Json records;
        BatchKind batch;
        std::function<void(FollowRoads&)> edit;  // with the first batch's jobs out
        Marks jobs;                              // tasks made for each record, a second batch included
        Pictures pictures;                       // whose job's picture each record holds at the end
        // With all pictures landed a batch has nothing ticked to send, and batch() would wait for
        // a report that does not come.
        bool batch_again = true;                 // a second batch after the edit (none when all landed)
    };
    const std::vector<Row> rows = {
        {"查看当前JSON: one character of B's passage changed", KIND_STORYBOARD, four, BatchKind::FirstFrames,
         [](FollowRoads& t) {
             t.rewrite([](const Json& old) {
                 Json shots = old;
                 // One character differs, 傘 for 伞. The passage is no longer equal to the old one,
                 // but it is still by far the closest.
                 shots[1]["org_story_part"] = "李四撑着油纸傘站在路灯下。";
                 return shots;
             });
         },
         one_each, own},
        {"大模型修改分镜: short alike prompts reworded, one inserted at the top, renumbered",
         KIND_STORYBOARD,
         alike,
         BatchKind::FirstFrames,
         [&](FollowRoads& t) {
             t.rewrite([&](const Json& old) {
                 // The new shot has the same wording as the others, with a 9, and goes to the top.
                 // Each old shot moves down one place and takes its neighbour's number, so place,
                 // number and most of the text all point the wrong way.
                 Json shots = Json::array({alley("N", "9")});
                 for (const Json& record : old) {
                     Json reworded = record;
                     reworded["img_prompt"] = record.value("img_prompt", "") + "，细雨";
                     shots.push_back(reworded);
                 }
                 return renumbered(shots);
             });
         },
         {{"1", 1}, {"2", 1}, {"3", 1}, {"4", 1}, {"N", 1}},
         {{"1", "1"}, {"2", "2"}, {"3", "3"}, {"4", "4"}, {"N", "N"}}},
        {"大模型修改分镜: short alike prompts, two swapped and reworded, numbers left in list order",
         KIND_STORYBOARD,
         alike,
         BatchKind::FirstFrames,
         [renumbered](FollowRoads& t) {
             t.rewrite([renumbered](const Json& old) {
                 // 2 and 3 change places and each gains a phrase much longer than the one digit
                 // that tells them apart. The ids are then given by place, so shot 3 carries the
                 // number that was shot 2's.
                 Json shots = Json::array({old[0], old[2], old[1], old[3]});
                 for (const size_t i : {1, 2})
                     shots[i]["img_prompt"] = shots[i].value("img_prompt", "") + "，细雨绵绵，路灯昏黄";
                 return renumbered(shots);
             });
         },
         {{"1", 1}, {"2", 1}, {"3", 1}, {"4", 1}},
         {{"1", "1"}, {"2", "2"}, {"3", "3"}, {"4", "4"}}},
        {"大模型修改分镜: 200 shots, every prompt reworded, one inserted", KIND_STORYBOARD, long_storyboard(200, false),
         BatchKind::FirstFrames,
         [](FollowRoads& t) { t.rewrite([](const Json&) { return long_storyboard(200, true, 100); }); }, long_jobs,
         long_pictures},
        {"查看当前JSON: of a shot and its reverse shot sharing a passage, one dropped and the other reworded",
         KIND_STORYBOARD,
         Json::array({four[0], told("B1", "李四撑着油纸伞站在路灯下。", "李四正面近景，伞沿滴水"),
                      told("B2", "李四撑着油纸伞站在路灯下。", "反打镜头，李四身后的长街空无一人"), four[2]}),
         BatchKind::FirstFrames,
         [renumbered](FollowRoads& t) {
             t.rewrite([renumbered](const Json& old) {
                 // B1 is dropped and B2 takes its place and number. It also has the same passage
                 // as B1, so the reworded prompt has to decide, and B1's picture must not land on
                 // B2.
                 Json b2 = old[2];
                 b2["img_prompt"] = "反打镜头：李四身后的长街上空无一人";
                 return renumbered(Json::array({old[0], b2, old[3]}));
             });
         },
         {{"A", 1}, {"B1", 1}, {"B2", 1}, {"C", 1}},
         {{"A", "A"}, {"B2", "B2"}, {"C", "C"}}},
        {"从 Excel 同步分镜: rows 2 and 4 swapped and numbered by row, jobs out", KIND_STORYBOARD, four,
         BatchKind::FirstFrames, [sorted_sheet](FollowRoads& t) { t.sheet_sync(sorted_sheet); }, one_each, own},
        {"从 Excel 同步分镜: rows 2 and 4 swapped and numbered by row, pictures landed", KIND_STORYBOARD, four,
         BatchKind::FirstFrames,
         [sorted_sheet](FollowRoads& t) {
             // The pictures land before the sheet is read. The row then tests that the paths in
             // the shots travel with the right rows, where the row above it tests the jobs.
             t.finish();
             t.sheet_sync(sorted_sheet);
         },
         one_each, own, false},
        {"查看当前JSON of the scenes: a set-up inserted first, the ids renumbered by place",
         KIND_SCENE,
         city_gate,
         BatchKind::CameraImages,
         [&](FollowRoads& t) {
             t.rewrite([&](const Json& old) {
                 Json scenes = old;
                 Json& setups = scenes[0]["camera_setups"];
                 // After the insert at the front the ids are handed out by place: a gets S1-B,
                 // which was b's, b gets S1-C, and the new set-up n takes S1-A from a.
                 setups.insert(setups.begin(), setup("n", "", "俯拍", "城楼俯瞰长街"));
                 const char* const ids[] = {"S1-A", "S1-B", "S1-C", "S1-D"};
                 for (size_t i = 0; i < setups.size(); ++i)
                     setups[i]["shot_id"] = ids[i];
                 return scenes;
             });
         },
         {{"a", 1}, {"b", 1}, {"c", 1}, {"n", 1}},
         {{"a", "a"}, {"b", "b"}, {"c", "c"}, {"n", "n"}}},
        {"查看当前JSON of the scenes: the scene renamed",
         KIND_SCENE,
         city_gate,
         BatchKind::CameraImages,
         [](FollowRoads& t) {
             t.rewrite([](const Json& old) {
                 Json scenes = old;
                 // A set-up belongs to its scene, so the renamed scene has to be recognised first,
                 // by its set-ups and other fields, before their jobs can be found.
                 scenes[0]["scene_name"] = "北城门";
                 return scenes;
             });
         },
         {{"a", 1}, {"b", 1}, {"c", 1}},
         {{"a", "a"}, {"b", "b"}, {"c", "c"}}},
        {"查看当前JSON of the characters: one renamed",
         KIND_CHARACTER,
         Json::array({person("x", "林月", "二十岁女子，青衣长发", "江南绣娘"),
                      person("y", "周星", "三十岁男子，短发布衣", "镖局镖师")}),
         BatchKind::CharacterImages,
         [](FollowRoads& t) {
             t.rewrite([](const Json& old) {
                 Json people = old;
                 // Look, background and personality stay the same and identify the character
                 // without her name.
                 people[0]["name"] = "林玥";
                 return people;
             });
         },
         {{"x", 1}, {"y", 1}},
         {{"x", "x"}, {"y", "y"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        open_row(row.kind, row.records);
        batch(row.batch);
        // Runs while the jobs of the first batch are out, unless the row's edit calls finish()
        // itself before it changes the list.
        row.edit(*this);
        if (row.batch_again)
            batch(row.batch);
        finish();
        EXPECT_EQ(jobs_by_mark(), row.jobs);
        EXPECT_EQ(pictures(), row.pictures);
    }
}

// A pair is made only where it is sure, with jobs out and pictures landed:
// shots swapped or rotated keep theirs however alike they are, a text that
// every shot says pairs nothing, a gap is never filled by a shot that
// belongs elsewhere, and a polished list with one inserted keeps every job.
// A shot the rewrite dropped has its job named; nothing is paid twice.
TEST_F(FollowRoads, APairIsMadeOnlyWhereItIsSure)
{
    const auto renumbered = [](Json shots) {
        renumber_storyboards(shots);
        return shots;
    };
    // The marked shots of `old` in `order`, each prompt with `tail` after it.
    const auto arranged = [renumbered](const Json& old, const std::vector<const char*>& order,
                                       const std::string& tail = "") {
        Json shots = Json::array();
        // Walks the wanted order and copies the matching shots, so a mark that `order` leaves out
        // is dropped from the new list. A mark in `order` that the old list lacks adds nothing.
        // `tail` goes after every prompt, not just after the moved ones.
        for (const char* mark : order) {
            for (const Json& record : old) {
                if (record.value("mark", "") != mark)
                    continue;
                Json copy = record;
                if (!tail.empty())
                    copy["img_prompt"] = record.value("img_prompt", "") + tail;
                shots.push_back(std::move(copy));
            }
        }
        return renumbered(shots);
    };
    // The outcome when each shot keeps its own: one job and its own picture per mark. Rows that
    // expect something else start from this and change single entries.
    const auto own_of = [](const Json& shots) {
        std::pair<Marks, Pictures> out;
        for (const Json& record : shots) {
            out.first[record.value("mark", "")] = 1;
            out.second[record.value("mark", "")] = record.value("mark", "");
        }
        return out;
    };
    const char* const passage = "张三和李四坐在桌边，谁也不说话。";
    // Shots 1 and 2 have one passage and one action and differ in the framing word alone, 全景
    // against 远景.
    Json framings = Json::array({shot("1", "全景，张三和李四坐在桌边"), shot("2", "远景，张三和李四坐在桌边"),
                                 shot("3", "近景，李四端起酒杯"), shot("4", "特写，张三的手按在刀柄上"),
                                 shot("5", "中景，掌柜在柜台后张望")});
    framings[0]["org_story_part"] = passage;
    framings[1]["org_story_part"] = passage;
    // Many short prompts with shared words. The 7th and 8th are again one action in two framings,
    // which the row that swaps them relies on.
    static const char* const fourteen[] = {"全景，客栈大堂灯火通明", "中景，张三推门而入",   "近景，张三抖落肩上的雪",
                                           "中景，掌柜迎上前来",     "特写，掌柜满脸堆笑",   "全景，大堂里坐满食客",
                                           "远景，王五低头沉思",     "近景，王五低头沉思",   "中景，李四举杯痛饮",
                                           "特写，酒杯重重落在桌上", "中景，张三在角落坐下", "近景，店小二端上热酒",
                                           "全景，门外风雪更紧",     "特写，烛火摇曳"};
    static const char* const marks14[] = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14"};
    Json short14 = Json::array();
    for (size_t i = 0; i < std::size(fourteen); ++i)
        short14.push_back(shot(marks14[i], fourteen[i]));
    // Some forty characters each, differing in a two-character name. By share of common text each
    // looks nearly the same as the others, so a likeness threshold alone would accept any pairing.
    const Json long_twins =
        Json::array({shot("A", "雪夜客栈二楼回廊，张三手提灯笼缓步走过，窗纸上映出摇曳人影，远处传来更鼓声，中景"),
                     shot("B", "雪夜客栈二楼回廊，李四手提灯笼缓步走过，窗纸上映出摇曳人影，远处传来更鼓声，中景"),
                     shot("C", "雪夜客栈二楼回廊，王五手提灯笼缓步走过，窗纸上映出摇曳人影，远处传来更鼓声，中景")});
    static const char* const doings[] = {"推门而入", "低头擦刀", "倚窗远望", "举杯痛饮", "拔刀相向",
                                         "转身离去", "侧耳倾听", "抚琴低吟", "掀帘而出", "俯身拾起书信"};
    static const char* const marks20[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j",
                                          "k", "l", "m", "n", "o", "p", "q", "r", "s", "t"};
    Json still = Json::array();
    for (int i = 0; i < 20; ++i) {
        // Each action is used twice, once for 张三 and once for 李四: index 6 gives 张三举杯痛饮 and index
        // 7, marked h, 李四举杯痛饮.
        Json record = shot(marks20[i], (std::string("客栈大堂，") + (i % 2 ? "李四" : "张三") + doings[i / 2]).c_str());
        // The same text in all twenty shots. It must count for nothing, or two unrelated shots
        // would look alike because both have it.
        record["video_prompt"] = "固定镜头";
        still.push_back(std::move(record));
    }
    static const char* const polish[][2] = {
        {"客栈大堂里灯火通明，食客满座，全景", "灯火映亮了整个客栈大堂，四下坐满了客人，全景镜头"},
        {"张三推开门，风雪涌入，中景", "门被张三一把推开，外头的风雪随之卷进屋里，中景"},
        {"掌柜从柜台后探出头，满脸堆笑，近景", "柜台后面的掌柜把脑袋探了出来，脸上堆着笑，近景"},
        {"李四独坐角落擦拭旧刀，特写", "角落里李四一个人坐着，慢慢擦着那把旧刀，特写"},
        {"店小二端着热酒穿过大堂，中景", "热酒被店小二端在手里，他快步穿过大堂，中景"},
        {"王五倚在窗边远望雪夜，远景", "雪夜里王五靠着窗框，目光投向远处，远景"},
    };
    Json plain = Json::array();
    for (size_t i = 0; i < std::size(polish); ++i)
        plain.push_back(shot(marks20[i], polish[i][0]));
    // T1 and T2 have the same prompt, so nothing in their texts can tell them apart, and only
    // their order in the list remains.
    const Json twins =
        Json::array({shot("A", "雪夜，客栈门口，张三推门而入，中景"), shot("D", "特写，酒杯重重落在桌上"),
                     shot("T1", "雨夜，路灯下李四撑伞而立，近景"), shot("T2", "雨夜，路灯下李四撑伞而立，近景"),
                     shot("C", "柜台后，掌柜探出头满脸堆笑，中景")});

    struct Row {
        const char* what;
        Json records;
        std::function<void(FollowRoads&)> edit;  // with the first batch's jobs out
        std::pair<Marks, Pictures> expected;     // tasks made for each record; whose picture each holds
        bool batch_again = true;                 // a second batch after the edit (none when all landed)
    };
    std::pair<Marks, Pictures> replaced = own_of(still);
    // h is gone from the list, so its picture entry goes, but its count of one job stays: the job
    // was sent and is not undone. The same pattern holds for the other dropped shots below.
    replaced.second.erase("h");
    replaced.first["U"] = 1;
    replaced.first["H2"] = 1;
    replaced.second["U"] = "U";
    replaced.second["H2"] = "H2";
    std::pair<Marks, Pictures> gap = own_of(short14);
    gap.second.erase("11");
    std::pair<Marks, Pictures> below_twins = own_of(twins);
    below_twins.second.erase("D");
    std::pair<Marks, Pictures> polished = own_of(plain);
    polished.first["N"] = 1;
    polished.second["N"] = "N";
    const std::vector<Row> rows = {
        {"大模型修改分镜: two framings of one passage swapped, pictures landed", framings,
         [&](FollowRoads& t) {
             // With finish() first the pictures are already in the shots, so this row depends on
             // the media being restored to the right one of two framings.
             t.finish();
             t.llm_rewrite([&](const Json& old) { return arranged(old, {"2", "1", "3", "4", "5"}); });
         },
         own_of(framings), false},
        {"大模型修改分镜: a phrase appended to every prompt, two framings swapped, jobs out", short14,
         [&](FollowRoads& t) {
             t.llm_rewrite([&](const Json& old) {
                 return arranged(old, {"1", "2", "3", "4", "5", "6", "8", "7", "9", "10", "11", "12", "13", "14"},
                                 "，路灯昏黄");
             });
         },
         own_of(short14)},
        {"从 Excel 同步分镜: two long prompts differing in one name, swapped", long_twins,
         [&](FollowRoads& t) { t.sheet_sync([&](const Json& old) {
                                   // A and B trade places and numbers while C stays, so the
                                   // unchanged neighbour gives no hint about the other two.
                                   return arranged(old, {"B", "A", "C"});
                               }); },
         own_of(long_twins)},
        {"从 Excel 同步分镜: three long prompts differing in one name, rotated", long_twins,
         [&](FollowRoads& t) { t.sheet_sync([&](const Json& old) {
                                   // None of the three is at its old index: C is at 0, A at 1 and
                                   // B at 2.
                                   return arranged(old, {"C", "A", "B"});
                               }); },
         own_of(long_twins)},
        {"查看当前JSON: 「固定镜头」 everywhere, one replaced, an unrelated shot put at the top", still,
         [&](FollowRoads& t) {
             t.rewrite([&](const Json& old) {
                 // U comes first and H2 replaces h in the same slot, both with the common 固定镜头. H2
                 // sits between the old neighbours of h, so it would be easy to take it for h, but
                 // its prompt is about another person doing something else.
                 Json shots = Json::array();
                 Json top = shot("U", "城楼上更夫敲响梆子，夜色深沉");
                 top["video_prompt"] = "固定镜头";
                 shots.push_back(top);
                 for (const Json& record : old) {
                     if (record["mark"] != "h") {
                         shots.push_back(record);
                         continue;
                     }
                     Json other = shot("H2", "客栈大堂，掌柜拨弄算盘");
                     other["video_prompt"] = "固定镜头";
                     shots.push_back(other);
                 }
                 return renumbered(shots);
             });
         },
         replaced},
        {"大模型修改分镜: one deleted, the two after it swapped, a phrase appended to every prompt", short14,
         [&](FollowRoads& t) {
             t.llm_rewrite([&](const Json& old) {
                 // 11 is left out and 13 comes before 12. Shot 13 thus stands at index 10, the gap
                 // that 11 left, while 12 stays at index 11. Filling the gap by place would hand
                 // 13 the job made for 11.
                 return arranged(old, {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "13", "12", "14"},
                                 "，路灯昏黄");
             });
         },
         gap},
        {"查看当前JSON: a shot deleted just above two twins", twins,
         [&](FollowRoads& t) { t.rewrite([&](const Json& old) {
                                   // Without D, T1 moves from index 2 to 1 and T2 from 3 to 2, so
                                   // T2 now stands where T1 was. The twins must keep their order
                                   // and neither may take over D's job.
                                   return arranged(old, {"A", "T1", "T2", "C"});
                               }); },
         below_twins},
        {"大模型修改分镜: every prompt polished past half its words, one inserted at the top", plain,
         [&](FollowRoads& t) {
             t.llm_rewrite([&](const Json& old) {
                 // N is unlike all the others. The six polished prompts keep little of their
                 // wording and each has moved down one place, so their common order has to support
                 // what likeness is left.
                 Json shots = Json::array({shot("N", "城楼上更夫敲响梆子，夜色深沉")});
                 for (size_t i = 0; i < old.size(); ++i) {
                     Json record = old[i];
                     record["img_prompt"] = polish[i][1];
                     shots.push_back(record);
                 }
                 return renumbered(shots);
             });
         },
         polished},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // The baseline is read before the stage is opened, so the difference at the end covers
        // this row alone.
        const size_t sent = requests(IMAGE_SUBMIT);
        open_row(KIND_STORYBOARD, row.records);
        batch(BatchKind::FirstFrames);
        row.edit(*this);
        if (row.batch_again)
            batch(BatchKind::FirstFrames);
        finish();
        EXPECT_EQ(jobs_by_mark(), row.expected.first);
        EXPECT_EQ(pictures(), row.expected.second);
        // Each task stands for one paid request in a plain batch. A request too many would show
        // here even if it left no task behind.
        EXPECT_EQ(requests(IMAGE_SUBMIT) - sent, s->mark_of_task.size()) << "a record paid twice";
    }
}

// What another program does to the storyboard file, as the window answers
// the question about it: each answer in turn, then 取消.
struct ChangedFileAnswers : CommitDialogs {
    // Used up from the front, one for each question. When none is left the answer is Cancel, so an
    // unexpected question changes nothing but still shows in `asked`.
    std::vector<ChangedFile> answers;
    int asked = 0;
    ChangedFile file_changed_elsewhere(const QString&) override
    {
        ++asked;
        if (answers.empty())
            return ChangedFile::Cancel;
        const ChangedFile answer = answers.front();
        answers.erase(answers.begin());
        return answer;
    }
    void show_error(const QString&) override {}
    // An empty path means that no place was chosen, so a save cannot go to some other file during
    // the test.
    QString choose_save_path(const QString&, const QString&) override { return QString(); }
};

// Another program rewrites the storyboard file while the jobs of a batch are
// out, and the window does nothing: each result lands on the shot it was
// made for, in the file and in the window alike, and the next batch sends
// nothing that was sent already. A shot the rewrite made new gets its job at
// that batch; a shot rewritten past recognition has its job held and named,
// its picture kept, never written on a neighbour.
TEST_F(FollowRoads, AResultLandsOnItsShotWhenAnotherProgramRewroteTheFile)
{
    // Fourteen unlike prompts, so that a phrase added to each leaves them easy to tell apart; the
    // difficulty lies in the file changing underneath the window.
    static const char* const prompts[] = {
        "雪夜，客栈门口，张三推门而入，中景",   "柜台后，掌柜探出头满脸堆笑，近景",
        "角落里，李四低头擦拭一柄旧刀，特写",   "店小二端着热酒穿过大堂，全景",
        "窗边，王五倚窗远望雪夜，远景",         "楼梯口，老板娘提着灯笼缓步下楼，中景",
        "马厩里，一匹黑马不安地刨着蹄子，近景", "后院井边，厨娘打水洗菜，全景",
        "二楼回廊，说书人摇着折扇走过，中景",   "门外风雪更紧，招牌被吹得摇晃，远景",
        "炉火旁，两个镖师烤着冻僵的手，近景",   "账房里，算盘珠子噼啪作响，特写",
        "屋檐下，冰凌一根根垂挂，空镜",         "天将破晓，客栈门前积雪没过脚踝，全景"};
    Json fourteen = Json::array();
    for (size_t i = 0; i < std::size(prompts); ++i)
        fourteen.push_back(shot(std::to_string(i + 1).c_str(), prompts[i]));
    // What the other program writes over the file: `edit` over its shots,
    // renumbered as a whole.
    const auto outside = [this](const std::function<void(Json&)>& edit) {
        // Reads and writes the file directly, past the workspace, so the window is not told. The
        // marks survive, since they are part of the records in the file.
        Json data = read_json_file(s->file);
        edit(data["shots"]);
        renumber_storyboards(data["shots"]);
        write_json_file(s->file, data);
    };
    const auto appended_and_swapped = [](Json& shots) {
        for (Json& record : shots)
            record["img_prompt"] = record.value("img_prompt", "") + "，路灯昏黄";
        // Indexes 6 and 7 are the shots marked 7 and 8. The renumbering comes after the swap, so
        // shot 8 ends with the number 1-07.
        std::swap(shots[6], shots[7]);
    };
    Pictures own;
    for (size_t i = 1; i <= std::size(prompts); ++i)
        own[std::to_string(i)] = std::to_string(i);
    Pictures without_3 = own;
    // An empty string, not a removed entry: shot 3 is still in the list but holds no picture at
    // the time of the check.
    without_3["3"] = "";
    Pictures with_new = own;
    // NEW gets its job from the last batch, and pictures() is called before that job is finished,
    // so it still has none.
    with_new["NEW"] = "";

    struct Row {
        const char* what;
        std::function<void(Json&)> rewrite;
        // The user types into shot 1 after the rewrite and keeps the other
        // program's change for now (取消): the window holds an edit its
        // file lacks while the jobs finish.
        bool unwritten_edit = false;
        Pictures pictures;      // whose job's picture each shot holds, the next batch's jobs still out
        const char* held = "";  // the shot whose job is held
        Marks sent_again;       // what the next batch sends
    };
    const std::vector<Row> rows = {
        {"a phrase appended to every prompt, 1-07 and 1-08 swapped", appended_and_swapped, false, own, "", {}},
        {"the same while the window holds an edit it did not write", appended_and_swapped, true, own, "", {}},
        {"a new shot put first, every shot renumbered",
         [](Json& shots) {
             // No id is given here; the renumbering supplies one and moves all fourteen others on
             // by one.
             shots.insert(shots.begin(), Json{{"mark", "NEW"}, {"img_prompt", "城楼上更夫敲响梆子，夜色深沉"}});
         },
         false,
         with_new,
         "",
         {{"NEW", 1}}},
        {"the phrase appended, the swap, and 1-03 rewritten past recognition",
         [&](Json& shots) {
             // The phrase and the swap are applied first, then 1-03 loses its whole text. Its
             // neighbours can all be recognised, and its job still must not be placed by
             // elimination.
             appended_and_swapped(shots);
             shots[2]["img_prompt"] = "正午，码头边渔船靠岸，渔民卸下满舱的鱼";
         },
         false,
         without_3,
         "3",
         {{"3", 1}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const size_t sent = requests(IMAGE_SUBMIT);
        new_stage();
        open(KIND_STORYBOARD, fourteen);
        ChangedFileAnswers answers;
        // The workspace keeps a pointer to this local object, so it is taken back at the end of
        // the row.
        s->host.space.set_commit_dialogs(&answers);
        batch(BatchKind::FirstFrames);
        ASSERT_EQ(requests(IMAGE_SUBMIT) - sent, std::size(prompts)) << "the jobs are out";
        outside(row.rewrite);
        if (row.unwritten_edit) {
            // Two questions are expected: the write of the typed prompt is put off with Cancel,
            // and the next batch's read of the file is answered with Reload.
            answers.answers = {CommitDialogs::ChangedFile::Cancel, CommitDialogs::ChangedFile::Reload};
            type_prompt("1", "雪夜，客栈门口，张三推门而入，风雪灌入，中景");
            s->host.space.finish_writes();
            // Confirms the state the row is about: the window has an edit that the file lacks, and
            // the file has changes that the window lacks.
            ASSERT_FALSE(s->host.space.is_written(KIND_STORYBOARD));
        }
        finish();
        // Nothing failed: each job landed or, where nothing tells its shot, holds it.
        for (const Json& task : gt::get_all_tasks()) {
            const std::string mark = s->mark_of_task[json_str(task, "task_id")];
            SCOPED_TRACE(mark);
            // Rows without a held shot have "" here, which equals no mark, so all their jobs must
            // be completed.
            if (mark != row.held) {
                EXPECT_EQ(json_str(task, "status"), gt::STATUS_COMPLETED)
                    << json_str(task, "error_message").toStdString();
                continue;
            }
            // The held job is neither completed nor lost: its status still holds a record, the
            // picture exists on disk, and the message gives both the shot's number and the
            // picture's path, so the user can place it by hand.
            EXPECT_TRUE(gt::holds_record_status(json_str(task, "status")));
            const QString picture = json_str(task, "save_path");
            EXPECT_TRUE(QFileInfo::exists(picture));
            const QString message = json_str(task, "error_message");
            EXPECT_TRUE(message.contains(u("分镜「1-03」"))) << message.toStdString();
            EXPECT_TRUE(message.contains(picture)) << message.toStdString();
        }

        // The next batch reads the file first (asking where the window held
        // an edit): it offers only what was never sent.
        const Marks before = jobs_by_mark();
        if (row.sent_again.empty()) {
            // batch() cannot be used here. It waits for a report, and with nothing ticked none is
            // made, so the count of ends must stay as it was and the dialog simply closes.
            const int ends = s->ends;
            s->runs->start(s->host, BatchKind::FirstFrames);
            auto* dialog = s->host.dialogs.current_dialog<BatchGenerateDialog>();
            ASSERT_NE(dialog, nullptr);
            EXPECT_TRUE(dialog->get_selected_ids().empty());
            dialog->submit_btn->click();
            ASSERT_TRUE(turn_events_until([&] { return !s->host.dialogs.current_dialog<BatchGenerateDialog>(); }));
            EXPECT_EQ(s->ends, ends);
        } else {
            batch(BatchKind::FirstFrames);
        }
        Marks sent_again;
        for (const auto& [mark, n] : jobs_by_mark()) {
            const auto was = before.find(mark);
            if (n > (was == before.end() ? 0 : was->second))
                sent_again[mark] = n - (was == before.end() ? 0 : was->second);
        }
        EXPECT_EQ(sent_again, row.sent_again);
        // Counts the whole row, both batches together. In the last row that is 14 + 1 requests and
        // as many noted tasks.
        EXPECT_EQ(requests(IMAGE_SUBMIT) - sent, s->mark_of_task.size()) << "a shot paid twice";
        EXPECT_EQ(pictures(), row.pictures);
        // Twice with the unwritten edit, as set up above, and not at all otherwise: without an
        // edit of its own the window takes the file's version unasked.
        EXPECT_EQ(answers.asked, row.unwritten_edit ? 2 : 0);
        s->host.space.set_commit_dialogs(nullptr);
    }
}

// A claim, or a batch's selection, made from the window while another
// program changed the file: nothing is sent from the list the window held;
// the file is read again and the user told to look again, and what is sent
// then is what the file holds.
TEST_F(FollowRoads, NothingIsSentFromAListAnotherProgramHasChangedSince)
{
    new_stage();
    open(KIND_STORYBOARD,
         Json::array({shot("a", "雪夜，客栈门口，张三推门而入，中景"), shot("b", "柜台后，掌柜探出头满脸堆笑，近景"),
                      shot("c", "角落里，李四低头擦拭一柄旧刀，特写")}));
    // The other program appends `tail` to every prompt and puts b first.
    const auto outside = [this](const std::string& tail) {
        Json data = read_json_file(s->file);
        Json& shots = data["shots"];
        for (Json& record : shots)
            record["img_prompt"] = record.value("img_prompt", "") + tail;
        // Swaps just once: on the second call b is already first and stays there, so the order
        // remains b, a, c while the prompts grow by another phrase.
        if (shots[0]["mark"] == "a")
            std::swap(shots[0], shots[1]);
        renumber_storyboards(shots);
        write_json_file(s->file, data);
    };
    const QString told = u("已重新读取，本次未提交");

    // Opened from the old list, with b at index 1 and without the added phrase. Accepting it must
    // send nothing, since what the dialog shows is no longer what the file holds.
    GenerateFirstFrameDialog* opened_before = open_generate("b");
    outside("，路灯昏黄");
    accept(opened_before);
    EXPECT_TRUE(gt::get_all_tasks().empty());
    ASSERT_FALSE(s->host.fake_prompts.shown.empty());
    EXPECT_TRUE(s->host.fake_prompts.shown.back().text.contains(told))
        << s->host.fake_prompts.lines().join('\n').toStdString();
    EXPECT_EQ(list()[0].value("mark", ""), "b");  // the window holds the file as it is now

    // The same request made again from the list just read goes through. The prompt checked below
    // carries the phrase, which proves it came from the file.
    accept(open_generate("b"));
    const std::vector<Json> tasks = gt::get_all_tasks();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(s->mark_of_task[json_str(tasks[0], "task_id")], "b");
    EXPECT_TRUE(json_str(json_object(tasks[0], "params"), "prompt").contains(u("路灯昏黄")));

    // The selection open while the file changes again.
    const size_t sent = requests(IMAGE_SUBMIT);
    // The number of messages so far, so that exactly one more can be expected from the refused
    // batch.
    const size_t boxes = s->host.fake_prompts.shown.size();
    s->runs->start(s->host, BatchKind::FirstFrames);
    auto* dialog = s->host.dialogs.current_dialog<BatchGenerateDialog>();
    ASSERT_NE(dialog, nullptr);
    // The file changes between the opening of the selection and the submit, which is the gap this
    // part is about. The ticks belong to a list that is now out of date.
    outside("，细雨");
    dialog->submit_btn->click();
    // Waits for the dialog to close instead of using batch(), because no run starts and so no end
    // is reported.
    ASSERT_TRUE(turn_events_until([&] { return !s->host.dialogs.current_dialog<BatchGenerateDialog>(); }));
    EXPECT_EQ(s->runs->running(), 0);
    EXPECT_EQ(requests(IMAGE_SUBMIT), sent);
    ASSERT_EQ(s->host.fake_prompts.shown.size(), boxes + 1);
    EXPECT_TRUE(s->host.fake_prompts.shown.back().text.contains(told));
    // Chosen again, it sends from the file as it is.
    batch(BatchKind::FirstFrames);
    // Two and not three: b has had its job since the second dialog, and a and c are still open.
    EXPECT_EQ(requests(IMAGE_SUBMIT), sent + 2);
    EXPECT_EQ(jobs_by_mark(), (Marks{{"a", 1}, {"b", 1}, {"c", 1}}));
    // b is excepted because its job was sent before 细雨 was added; the other two were sent from the
    // file as it is now.
    for (const Json& task : gt::get_all_tasks())
        EXPECT_TRUE(json_str(json_object(task, "params"), "prompt").contains(u("细雨")) ||
                    s->mark_of_task[json_str(task, "task_id")] == "b");
}

// Another framing of a kept shot, an LLM's synonyms, a person renamed
// everywhere, a polish of one field: each shot keeps its own picture and
// job, a new framing takes none, and nothing plainly the same is paid again.
TEST_F(FollowRoads, AnotherFramingOfAKeptShotNeverTakesItsPicture)
{
    const auto renumbered = [](Json shots) {
        renumber_storyboards(shots);
        return shots;
    };
    const auto own_of = [](const Json& shots) {
        std::pair<Marks, Pictures> out;
        for (const Json& record : shots) {
            out.first[record.value("mark", "")] = 1;
            out.second[record.value("mark", "")] = record.value("mark", "");
        }
        return out;
    };
    // Takes the record by value and returns the changed copy, so calls can be nested and the lists
    // they start from stay as they were.
    const auto with = [](Json record, const char* key, const Json& value) {
        record[key] = value;
        return record;
    };
    // Six shots of 客栈大堂, every video prompt 「固定镜头」.
    static const char* const inn[] = {
        "远景，客栈大堂，灯火通明，月光清冷",         "全景，客栈大堂，王五递过书信，月光清冷",
        "近景，客栈大堂，李四接过书信，月光清冷",     "特写，客栈大堂，书信上的火漆，月光清冷",
        "中景，客栈大堂，掌柜在柜台后张望，月光清冷", "全景，客栈大堂，众人举杯，月光清冷"};
    Json six = Json::array();
    // All six share the place, the light and the video prompt. What tells them apart is the
    // framing word and the action in between.
    for (size_t i = 0; i < std::size(inn); ++i)
        six.push_back(with(shot(std::to_string(i + 1).c_str(), inn[i]), "video_prompt", "固定镜头"));
    // One beat in three framings of one passage, and a shot on either side.
    const char* const passage = "张三和李四坐在桌边，谁也不说话。";
    // far and full have one passage and one action, so a third framing put between them resembles
    // both and must be paired with neither.
    const Json beat = Json::array({shot("a", "特写，酒杯重重落在桌上"),
                                   with(shot("far", "远景，客栈大堂，张三和李四坐在桌边"), "org_story_part", passage),
                                   with(shot("full", "全景，客栈大堂，张三和李四坐在桌边"), "org_story_part", passage),
                                   shot("b", "中景，掌柜在柜台后张望")});
    // Two sizes of one action; one re-framed 特写 → 大特写.
    const Json close = Json::array({shot("n", "近景，张三握紧刀柄，烛光摇曳"),
                                    shot("c", "特写，张三握紧刀柄，烛光摇曳"), shot("m", "中景，掌柜在柜台后张望")});
    // Two framings of one action, worded apart.
    const Json airport = Json::array({shot("mid", "中景，机场大厅，陈默一页页翻着文件，神情震惊"),
                                      shot("wide", "全景，机场到达大厅，陈默低头翻阅文件，满脸震惊"),
                                      shot("x", "近景，登机口，林晚拖着行李箱")});
    // 林晚 in prompts, role lists, passages and lines.
    Json named = Json::array();
    static const char* const lin[][2] = {{"近景，林晚推门而入", "林晚推门而入，风雪跟着卷了进来。"},
                                         {"中景，林晚与陈默对坐", "林晚和陈默对坐，谁也不说话。"},
                                         {"特写，林晚攥紧衣角", "林晚攥紧了衣角。"},
                                         {"全景，陈默独自站在窗前", "陈默一个人站在窗前。"}};
    for (size_t i = 0; i < std::size(lin); ++i) {
        Json record = with(shot(std::to_string(i + 1).c_str(), lin[i][0]), "org_story_part", lin[i][1]);
        // The name in the prompt decides who goes into the role list and whether the shot has a
        // spoken line. Three shots are hers and the fourth is 陈默's, so the rename reaches several
        // fields of three shots and leaves the last alone.
        const bool hers = std::string(lin[i][0]).find("林晚") != std::string::npos;
        record["img_role_list"] = Json::array({Json{{"role_name", hers ? "林晚" : "陈默"}}});
        if (hers)
            record["ve_speech_list"] = Json::array({Json{{"speaker", "林晚"}, {"ch_speech", "我回来了。"}}});
        named.push_back(std::move(record));
    }
    static const char* const polish[][2] = {
        {"全景，客栈大堂里灯火通明，食客满座", "全景，灯火映亮了整个客栈大堂，四下坐满了客人"},
        {"中景，张三推开门，风雪涌入", "中景，门被张三一把推开，外头的风雪随之卷进屋里"},
        {"近景，掌柜从柜台后探出头，满脸堆笑", "近景，柜台后面的掌柜把脑袋探了出来，脸上堆着笑"},
        {"特写，李四独坐角落擦拭旧刀", "特写，角落里李四一个人坐着，慢慢擦着那把旧刀"},
    };
    Json plain = Json::array();
    for (size_t i = 0; i < std::size(polish); ++i)
        plain.push_back(with(shot(std::to_string(i + 1).c_str(), polish[i][0]), "video_prompt", "镜头缓慢推进"));

    // The old list's records by mark, edited; `made` marks a record the edit makes.
    const auto by_mark = [](const Json& old, const char* mark) {
        for (const Json& record : old) {
            if (record.value("mark", "") == mark)
                return record;
        }
        ADD_FAILURE() << "no record " << mark;
        return Json::object();
    };
    const auto plus = [](std::pair<Marks, Pictures> out, const char* made) {
        out.first[made] = 1;
        out.second[made] = made;
        return out;
    };
    // 1-02 copied below itself, the copy made 中景, the original given a word.
    const auto copied_and_reframed = [&](const Json& old) {
        Json shots = old;
        // Taken from the old list, so the copy lacks the word 缓缓 that the original is given next.
        // Apart from its framing the copy is then closer to the old text than the original is, and
        // yet the job must stay with the original, whose framing is unchanged.
        Json copy = with(by_mark(old, "2"), "img_prompt", "中景，客栈大堂，王五递过书信，月光清冷");
        copy["mark"] = "2c";
        shots[1]["img_prompt"] = "全景，客栈大堂，王五缓缓递过书信，月光清冷";
        shots.insert(shots.begin() + 2, copy);
        return renumbered(shots);
    };
    struct Row {
        const char* what;
        Json records;
        std::function<void(FollowRoads&)> edit;  // with the first batch's jobs out
        std::pair<Marks, Pictures> expected;     // tasks made for each record; whose picture each holds
    };
    const std::vector<Row> rows = {
        {"大模型修改分镜: 1-02 copied below itself, the copy made 中景, the original given a word", six,
         [&](FollowRoads& t) { t.llm_rewrite(copied_and_reframed); }, plus(own_of(six), "2c")},
        {"从 Excel 同步分镜: the same copy, re-framed in the sheet", six,
         [&](FollowRoads& t) { t.sheet_sync(copied_and_reframed); }, plus(own_of(six), "2c")},
        {"大模型修改分镜: a 中景 put between the 远景 and 全景 of one beat, every prompt reworded a little", beat,
         [&](FollowRoads& t) {
             t.llm_rewrite([&](const Json& old) {
                 Json shots = old;
                 for (Json& record : shots)
                     record["img_prompt"] = record.value("img_prompt", "") + "，烛光摇曳";
                 Json mid =
                     with(shot("mid", "中景，客栈大堂，张三和李四坐在桌边，烛光摇曳"), "org_story_part", passage);
                 // The order becomes a, far, mid, full, b. With the same passage and the same
                 // added phrase, mid differs from its neighbours in the framing word alone and
                 // takes the place that full had.
                 shots.insert(shots.begin() + 2, mid);
                 return renumbered(shots);
             });
         },
         plus(own_of(beat), "mid")},
        {"查看当前JSON: the same 中景 put between the unchanged 远景 and 全景", beat,
         [&](FollowRoads& t) {
             t.rewrite([&](const Json& old) {
                 Json shots = old;
                 shots.insert(shots.begin() + 2,
                              with(shot("mid", "中景，客栈大堂，张三和李四坐在桌边"), "org_story_part", passage));
                 return renumbered(shots);
             });
         },
         plus(own_of(beat), "mid")},
        {"大模型修改分镜: two framings of one action given each other's wording", airport,
         [&](FollowRoads& t) {
             t.llm_rewrite([&](const Json& old) {
                 Json shots = old;
                 // The way of reading moves from one shot to the other: 低头翻阅文件 comes from the wide
                 // shot and 一页页翻着文件 goes to it. Framing, place and the words for his face stay,
                 // and they have to outweigh the exchanged phrase.
                 shots[0]["img_prompt"] = "中景，机场大厅，陈默低头翻阅文件，神情震惊";
                 shots[1]["img_prompt"] = "全景，机场到达大厅，陈默一页页翻着文件，满脸震惊";
                 return renumbered(shots);
             });
         },
         own_of(airport)},
        {"从 Excel 同步分镜: 林晚 renamed 林婉 in every place", named,
         [&](FollowRoads& t) {
             t.sheet_sync([&](const Json& old) {
                 // The rename is done on the serialised text, so it reaches prompts, passages,
                 // roles and speakers at once. dump() leaves Chinese characters as they are by
                 // default, so the search finds them. The replacement does not contain the name
                 // searched for, so the loop moves on and ends.
                 std::string text = old.dump();
                 for (size_t at = text.find("林晚"); at != std::string::npos; at = text.find("林晚", at))
                     text.replace(at, std::string("林晚").size(), "林婉");
                 return Json::parse(text);
             });
         },
         own_of(named)},
        {"大模型修改分镜: every image prompt polished, the video prompts kept", plain,
         [&](FollowRoads& t) {
             t.llm_rewrite([&](const Json& old) {
                 Json shots = old;
                 // The ids and the order stay as they are. The video prompt is also kept, but it
                 // is the same in all four shots and cannot tell them apart.
                 for (size_t i = 0; i < shots.size(); ++i)
                     shots[i]["img_prompt"] = polish[i][1];
                 return shots;
             });
         },
         own_of(plain)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const size_t sent = requests(IMAGE_SUBMIT);
        open_row(KIND_STORYBOARD, row.records);
        batch(BatchKind::FirstFrames);
        row.edit(*this);
        // Sent while the first jobs are out, so a shot that was not recognised would be paid for a
        // second time and change the counts below.
        batch(BatchKind::FirstFrames);
        finish();
        EXPECT_EQ(jobs_by_mark(), row.expected.first);
        EXPECT_EQ(pictures(), row.expected.second);
        EXPECT_EQ(requests(IMAGE_SUBMIT) - sent, s->mark_of_task.size()) << "a record paid twice";
    }

    // 特写 re-framed 大特写 beside a 近景 of the same action: the 近景 keeps its
    // picture, and the re-framed shot never takes it.
    open_row(KIND_STORYBOARD, close);
    batch(BatchKind::FirstFrames);
    // The pictures land first and no batch follows, so this part is about pictures already in the
    // shots and not about jobs still out.
    finish();
    rewrite([&](const Json& old) {
        Json shots = old;
        // 特写 becomes 大特写, and the rest of the prompt is word for word that of shot n, a 近景. The
        // wrong pairing would give c the picture of n.
        shots[1]["img_prompt"] = "大特写，张三握紧刀柄，烛光摇曳";
        return shots;
    });
    const Pictures held = pictures();
    EXPECT_EQ(held.at("n"), "n");
    EXPECT_EQ(held.at("m"), "m");
    // Both outcomes are accepted for the re-framed shot: it keeps its own picture or has none. The
    // picture of n or m would fail here.
    EXPECT_TRUE(held.at("c") == "c" || held.at("c").empty()) << held.at("c");
}

}  // namespace
}  // namespace cq::test
