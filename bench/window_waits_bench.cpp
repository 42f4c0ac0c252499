// The window while long work goes on elsewhere, on the shared timed loop of
// the picture benches (support/gui_timing.h): each figure is the GUI
// thread's longest hold (hold_max_ms, target 50 ms) and the wall time until
// the window shows the outcome (median_ms / max_ms).
// ApiLogViewerOpen / ApiLogViewerFilter / ApiLogViewerRefresh: 查看 → API
// 调用日志 over a call journal of 100,000 entries: the dialog opened until
// its table shows every entry; the API filter changed (图片, a third of them,
// then 全部 again) until the table shows the rows; 刷新 until the table shows
// the entries read again.
// TaskViewsDuringRewrite: the 2,000-shot project opened over a job file of
// 6,000 jobs (those of the first shots under way, so the window follows
// them), the task manager open beside it and another thread rewriting the
// job file without pause (the task worker's read-modify-write: the whole
// file, fsync and rename), for 4.5 s: the shot cards follow the list every
// second and the manager every two (rewrites counts the rewrites meanwhile).
// BatchStartDuringRewrite: the same project and job file, rewritten the same
// way, and 批量生成首帧图片 against the stand-in gateway with five shots
// ticked (shots no earlier run took): from 开始提交 to the run's end box
// (the first submission brings the followed jobs' places in the job file in
// step, the end commits the prompts the shots were sent with).
// ImageEditClaim: the same rewrite on 2,000 shots, 修改成图's 提交修改 of a shot's
// first frame (its marked copy written at once): until the editor hears its
// job was queued and the card shows it.
// FollowerSyncAfterMove/move, /undo: the same, a shot whose job is under way
// moved down (下移), or that move undone (撤销): until the job file holds
// the job's new place.
// TaskManagerAction/…: the task manager open beside the same rewrite, one of
// its actions on a job of the 6,000 (终止任务, 重新提交 and 删除 of an
// unconfirmed job, 删除选中任务, 重新下载), answered 是, until its row shows
// the outcome.
// AudioBatchLines: "批量生成台词音频" (中文) on the 2,000-shot project against
// the stand-in gateway, the lines of its first shots still without audio,
// until the run's end: every line that lands goes into the storyboard
// (lines counts them).
#include "account/api_log_viewer.h"
#include "app/main_window.h"
#include "app/storyboard_page.h"
#include "batch/widgets/audio_batch.h"
#include "batch/widgets/batch_generate_dialog.h"
#include "data/credential_store.h"
#include "data/dialog_threads.h"
#include "data/generation_settings.h"
#include "data/json_handler.h"
#include "generation/generation_tasks.h"
#include "generation/task_writes.h"
#include "generation/widgets/generation_assistants.h"
#include "generation/widgets/image_modification.h"
#include "generation/widgets/task_manager_dialog.h"
#include "host/task_worker_control.h"
#include "support/bench_app.h"
#include "support/call_journal.h"
#include "support/gui_timing.h"
#include "support/project_window.h"
#include "support/synthetic_project.h"
#include "ui/dialog_manager.h"
#include "views/shot_list_model.h"
#include "workspace/workspace.h"

#include "gateway_sim.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QPushButton>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

namespace {

namespace gt = cq::generation_tasks;
using cq::bench::PaintCounter;
using cq::bench::ProjectWindow;
using cq::bench::time_gui_action;

constexpr int ENTRIES = 100000;
const QString IMAGES = QStringLiteral("Mintway-图片");
const int IMAGE_ENTRIES = (ENTRIES + 2) / 3;

// The viewer on show over the journal, its table's paints counted; a paint
// drawn after the table's rows last changed shows them.
struct Viewer {
    cq::ApiLogViewerDialog* dialog = nullptr;
    std::unique_ptr<PaintCounter> paints;
    int paints_before_rows = 0;

    void open(QWidget* parent)
    {
        dialog = new cq::ApiLogViewerDialog(parent);
        paints = std::make_unique<PaintCounter>(dialog->table()->viewport());
        paints_before_rows = 0;
        QAbstractItemModel* model = dialog->table()->model();
        const auto rows_changed = [this] {
            if (paints)
                paints_before_rows = paints->painted();
        };
        QObject::connect(model, &QAbstractItemModel::modelReset, dialog, rows_changed);
        QObject::connect(model, &QAbstractItemModel::rowsInserted, dialog, rows_changed);
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, dialog, rows_changed);
        dialog->show();
    }
    void close()
    {
        paints.reset();
        delete dialog;
        dialog = nullptr;
    }
    // True once the table shows `rows` rows of a finished read and has been
    // painted since they came.
    bool shows(int rows) const
    {
        return !dialog->loading() && dialog->table()->model()->rowCount() == rows &&
               paints->painted() > paints_before_rows;
    }
};

bool viewer_with_journal(benchmark::State& state, ProjectWindow& window, Viewer& viewer, bool open)
{
    if (!cq::bench::write_call_journal(ENTRIES)) {
        state.SkipWithError("the call journal could not be written");
        return false;
    }
    if (!open)
        return true;
    viewer.open(&window.window());
    if (!cq::bench::process_events_until([&] { return viewer.shows(ENTRIES); }, 600000)) {
        state.SkipWithError("the viewer never showed the journal");
        return false;
    }
    return true;
}

void ApiLogViewerOpen(benchmark::State& state)
{
    ProjectWindow window;
    Viewer viewer;
    if (!viewer_with_journal(state, window, viewer, false))
        return;
    time_gui_action(
        state,
        [&] {
            viewer.close();
            cq::bench::process_events_for(200);
        },
        [&] {
            viewer.open(&window.window());
            return true;
        },
        [&] { return viewer.shows(ENTRIES); }, "the viewer never showed the journal");
    viewer.close();
}
BENCHMARK(ApiLogViewerOpen)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void ApiLogViewerFilter(benchmark::State& state)
{
    ProjectWindow window;
    Viewer viewer;
    if (!viewer_with_journal(state, window, viewer, true))
        return;
    bool images = false;
    time_gui_action(
        state, [&] { cq::bench::process_events_for(50); },
        [&] {
            images = !images;
            viewer.dialog->api_filter()->setCurrentText(images ? IMAGES : QStringLiteral("全部"));
            return true;
        },
        [&] { return viewer.shows(images ? IMAGE_ENTRIES : ENTRIES); }, "the table never showed the filter's rows");
    viewer.close();
}
BENCHMARK(ApiLogViewerFilter)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

void ApiLogViewerRefresh(benchmark::State& state)
{
    ProjectWindow window;
    Viewer viewer;
    if (!viewer_with_journal(state, window, viewer, true))
        return;
    time_gui_action(
        state, [&] { cq::bench::process_events_for(50); },
        [&] {
            viewer.dialog->refresh_button()->click();
            return viewer.dialog->loading();
        },
        [&] { return viewer.shows(ENTRIES); }, "the viewer never showed the journal again");
    viewer.close();
}
BENCHMARK(ApiLogViewerRefresh)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr int REWRITE_SHOTS = 2000;
constexpr int REWRITE_JOBS = 6000;

// Another thread rewriting the job file without pause: the task worker's
// read-modify-write of one job (the whole file, fsync and rename).
class Rewrites {
public:
    ~Rewrites() { stop(); }
    void start(const QString& task_id)
    {
        running_ = true;
        thread_ = std::thread([this, task_id] {
            for (int n = 1; running_; ++n) {
                gt::update_task(task_id, {{"progress_percentage", n % 100}});
                ++count_;
                // The worker waits on the network between two rewrites; a
                // loop taking the task file's lock again at once would starve
                // every other writer of it, which no run of the program does.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    void stop()
    {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
    }
    int count() const { return count_; }

private:
    std::atomic_bool running_{false};
    std::atomic_int count_{0};
    std::thread thread_;
};

constexpr int JOBS_UNDER_WAY = 40;

// The project of `shots` shots opened over a job file of 6,000 jobs, as a
// start finds them (those of the first shots under way, which the window
// follows; the rest ended long ago), the window's task worker stopped first
// (the bench's own thread is the worker here). The job the rewrites change;
// empty after SkipWithError.
QString open_with_jobs(benchmark::State& state, ProjectWindow& window, int shots = REWRITE_SHOTS)
{
    try {
        if (cq::TaskWorkerControl* worker = window.window().generation_worker())
            worker->stop();
        const cq::bench::SyntheticProject& project = window.project(shots);
        const cq::Json list = cq::bench::synthetic_task_list(REWRITE_JOBS, shots, project.storyboard, [](int i) {
            return i < JOBS_UNDER_WAY ? "processing" : "completed";
        });
        cq::JsonHandler::save_json(gt::task_file_path(), list);
        window.open(project.project_file, shots);
        return QString::fromStdString(list[0]["task_id"].get<std::string>());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return QString();
    }
}

// The card of the shot at `row` shows a job under way, and no change of
// the job file handed off the GUI thread is still out.
bool card_shows_job(ProjectWindow& window, int row)
{
    const QModelIndex card = window.window().storyboard_page().model()->index(row);
    return cq::task_writes::under_way() == 0 &&
           card.data(cq::ShotListModel::FirstFrameStatusRole).toInt() == cq::ShotListModel::MediaGenerating;
}

void TaskViewsDuringRewrite(benchmark::State& state)
{
    constexpr int WATCHED_MS = 4500;
    ProjectWindow window;
    const QString rewritten = open_with_jobs(state, window);
    if (rewritten.isEmpty())
        return;
    auto manager = std::make_unique<cq::GenerationTaskManagerDialog>(window.window(), nullptr);
    manager->show();
    cq::bench::process_events_for(2500);
    Rewrites rewrites;
    QElapsedTimer watched;
    time_gui_action(
        state, [&] { cq::bench::process_events_for(100); },
        [&] {
            rewrites.start(rewritten);
            watched.start();
            return true;
        },
        [&] {
            if (watched.elapsed() < WATCHED_MS)
                return false;
            rewrites.stop();
            return true;
        },
        "the watch never ended");
    rewrites.stop();
    state.counters["rewrites"] = rewrites.count();
    manager.reset();
}
BENCHMARK(TaskViewsDuringRewrite)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

constexpr int BATCH_TICKED = 5;

void BatchStartDuringRewrite(benchmark::State& state)
{
    cq::sim::GatewaySim sim;
    sim.start();
    cq::save_settings(cq::Json{{"mintway_base_url", sim.base_url() + "/v1"}});
    cq::set_credential_store(std::make_shared<cq::MemoryCredentialStore>(QStringLiteral("mw-bench-0123456789")));
    ProjectWindow window;
    const QString rewritten = open_with_jobs(state, window);
    if (rewritten.isEmpty())
        return;
    Rewrites rewrites;
    rewrites.start(rewritten);
    cq::BatchGenerateDialog* dialog = nullptr;
    int first = 100;
    int boxes = 0;
    time_gui_action(
        state,
        [&] {
            cq::bench::process_events_for(200);
            window.window().menu_action(QStringLiteral("batch_generate_first_frames"))->trigger();
            dialog = window.window().dialog_manager().current_dialog<cq::BatchGenerateDialog>();
            if (!dialog)
                return;
            // Shots no earlier run took: their records are not held by a job.
            const int from = first;
            first += BATCH_TICKED;
            dialog->model->change_ticks([from](const cq::BatchItem& item, bool) -> std::optional<bool> {
                return item.id.index >= from && item.id.index < from + BATCH_TICKED;
            });
            // The plain run: each shot's job sent by the run's worker.
            if (dialog->auto_check)
                dialog->auto_check->setChecked(false);
            cq::bench::process_events_for(100);
            boxes = static_cast<int>(window.boxes().size());
        },
        [&] {
            if (!dialog)
                return false;
            dialog->submit_btn->click();
            return true;
        },
        [&] { return static_cast<int>(window.boxes().size()) > boxes; }, "the run never ended");
    rewrites.stop();
    state.counters["rewrites"] = rewrites.count();
    window.close();
    sim.stop();
}
BENCHMARK(BatchStartDuringRewrite)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

enum class ManagerAction { Cancel, Resubmit, Drop, Delete, Redownload };

void TaskManagerAction(benchmark::State& state, ManagerAction action)
{
    ProjectWindow window;
    const QString rewritten = open_with_jobs(state, window);
    if (rewritten.isEmpty())
        return;
    window.answer_yes(true);
    auto manager = std::make_unique<cq::GenerationTaskManagerDialog>(window.window(), nullptr);
    manager->show();
    cq::bench::process_events_for(2500);
    // A job of the list for each iteration, put in the state the action takes.
    const cq::Json all = gt::get_all_tasks();
    size_t next = 1000;
    QString picked;
    const auto status_cell = [&] {
        const int row = manager->model()->row_of(picked);
        return row < 0 ? QString() : manager->model()->index(row, 0).data().toString();
    };
    Rewrites rewrites;
    rewrites.start(rewritten);
    time_gui_action(
        state,
        [&] {
            picked = QString::fromStdString(all[next++]["task_id"].get<std::string>());
            cq::Json state_taken = {{"status", "completed"}};
            switch (action) {
            case ManagerAction::Cancel:
                state_taken = {{"status", "processing"}};
                break;
            case ManagerAction::Resubmit:
            case ManagerAction::Drop:
                state_taken = {{"status", "unconfirmed"}, {gt::SUBMISSION_REQUEST_KEY, "request-1"}};
                break;
            case ManagerAction::Redownload:
                state_taken = {{"status", "failed"}, {"uuid", "remote-1"}};
                break;
            case ManagerAction::Delete:
                break;
            }
            gt::update_task(picked, state_taken);
            manager->load_tasks();
            manager->select_task(picked);
            cq::bench::process_events_for(100);
        },
        [&] {
            switch (action) {
            case ManagerAction::Cancel:
                manager->cancel_selected_task();
                break;
            case ManagerAction::Resubmit:
                manager->resubmit_unconfirmed_selected_task();
                break;
            case ManagerAction::Drop:
                manager->drop_unconfirmed_selected_task();
                break;
            case ManagerAction::Delete:
                manager->delete_selected_task();
                break;
            case ManagerAction::Redownload:
                manager->redownload_selected_task();
                break;
            }
            return true;
        },
        [&] {
            if (manager->writing())
                return false;
            switch (action) {
            case ManagerAction::Cancel:
            case ManagerAction::Drop:
                return status_cell() == QStringLiteral("已终止");
            case ManagerAction::Resubmit:
                return status_cell() == QStringLiteral("待提交");
            case ManagerAction::Delete:
                return manager->model()->row_of(picked) < 0;
            case ManagerAction::Redownload:
                return status_cell() == QStringLiteral("下载中");
            }
            return false;
        },
        "the row never showed the outcome");
    rewrites.stop();
    state.counters["rewrites"] = rewrites.count();
    manager.reset();
}
BENCHMARK_CAPTURE(TaskManagerAction, cancel, ManagerAction::Cancel)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TaskManagerAction, resubmit, ManagerAction::Resubmit)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TaskManagerAction, drop, ManagerAction::Drop)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TaskManagerAction, delete, ManagerAction::Delete)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(TaskManagerAction, redownload, ManagerAction::Redownload)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// 修改成图's editor at 提交修改 as the flow reads it: the options, the base
// picture, a marked copy written at once (the real editor writes it on a
// thread of its own) and the answer the submission gives.
class MarkedEditor : public cq::ImageEditor {
public:
    explicit MarkedEditor(QString base) : base_(std::move(base)) {}
    cq::Json get_options() const override
    {
        return {{"prompt", "把路灯改成暖黄色"}, {"model", "nano-banana-2"}, {"aspect_ratio", "9:16"}};
    }
    QString image_path() const override { return base_; }
    QString get_annotation_save_path(const QString& folder) override
    {
        QDir().mkpath(folder);
        return QDir(folder).filePath(QStringLiteral("marked_%1.png").arg(++copies_));
    }
    bool export_annotation(const QString& path,
                           std::function<void(bool written, cq::SubmissionAnswer answer)> done) override
    {
        QImage marked(64, 36, QImage::Format_RGB32);
        marked.fill(Qt::darkCyan);
        done(marked.save(path), [this](bool queued) { answer = queued; });
        return true;
    }
    std::optional<bool> answer;

private:
    QString base_;
    int copies_ = 0;
};

void ImageEditClaim(benchmark::State& state)
{
    namespace im = cq::image_modification;
    ProjectWindow window;
    const QString rewritten = open_with_jobs(state, window);
    if (rewritten.isEmpty())
        return;
    cq::Workspace& workspace = window.window().workspace();
    const QString storyboard = workspace.path(cq::KIND_STORYBOARD);
    const QString folder = QFileInfo(storyboard).absolutePath();
    const QString base = QDir(folder).filePath(QStringLiteral("首帧.png"));
    QImage picture(64, 36, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    picture.save(base);
    const QString save_dir = im::history_root_for(storyboard) + QStringLiteral("/首帧图");
    Rewrites rewrites;
    rewrites.start(rewritten);
    MarkedEditor editor(base);
    int row = 100;
    time_gui_action(
        state,
        [&] {
            cq::bench::process_events_for(100);
            ++row;  // a shot no job holds
            editor.answer.reset();
        },
        [&] {
            const cq::Json context = {
                {"target", "storyboard_image"}, {"shot_index", row}, {"json_path", cq::ss(storyboard)}};
            im::RouteValues values;
            values.shot_index = row;
            const im::OpenedRecord opened =
                im::OpenedRecord::capture(window.window(), QStringLiteral("storyboard_image"), values, storyboard);
            im::_on_image_edit_accepted(window.window(), editor, base, QStringLiteral("storyboard_image"), context,
                                        storyboard, save_dir, QStringLiteral("首帧图"), opened);
            return true;
        },
        [&] { return editor.answer.value_or(false) && card_shows_job(window, row); },
        "the editor never heard its job was queued");
    rewrites.stop();
    state.counters["rewrites"] = rewrites.count();
    window.close();
}
BENCHMARK(ImageEditClaim)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

enum class MoveStep { Move, Undo };

void FollowerSyncAfterMove(benchmark::State& state, MoveStep step)
{
    ProjectWindow window;
    const QString rewritten = open_with_jobs(state, window);
    if (rewritten.isEmpty())
        return;
    cq::StoryboardPage& page = window.window().storyboard_page();
    cq::Workspace& workspace = window.window().workspace();
    // The job under way of the first shot, which moves between the first two places.
    const cq::Json all = gt::get_all_tasks();
    const QString job = QString::fromStdString(all[0]["task_id"].get<std::string>());
    const auto place = [&] {
        const std::optional<cq::Json> task = gt::get_task(job);
        return task ? static_cast<int>(cq::json_int(cq::json_object(*task, "params"), "shot_index", -1)) : -1;
    };
    const auto settled = [&](int wanted) {
        return !workspace.is_written(cq::KIND_STORYBOARD) || cq::task_writes::under_way() > 0 ? false
                                                                                              : place() == wanted;
    };
    Rewrites rewrites;
    rewrites.start(rewritten);
    int wanted = 0;
    time_gui_action(
        state,
        [&] {
            // The shot back at the top, its job's place with it.
            if (place() != 0) {
                page.on_storyboard_selected(1);
                page.move_storyboard_up();
            }
            cq::bench::process_events_until([&] { return settled(0); }, 60000);
            if (step == MoveStep::Undo) {
                page.on_storyboard_selected(0);
                page.move_storyboard_down();
                cq::bench::process_events_until([&] { return settled(1); }, 60000);
            }
            cq::bench::process_events_for(100);
        },
        [&] {
            if (step == MoveStep::Move) {
                page.on_storyboard_selected(0);
                page.move_storyboard_down();
                wanted = 1;
            } else {
                window.window().undo();
                wanted = 0;
            }
            return true;
        },
        [&] { return settled(wanted); }, "the job file never held the job's new place");
    rewrites.stop();
    state.counters["rewrites"] = rewrites.count();
    window.close();
}
BENCHMARK_CAPTURE(FollowerSyncAfterMove, move, MoveStep::Move)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(FollowerSyncAfterMove, undo, MoveStep::Undo)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void AudioBatchLines(benchmark::State& state)
{
    constexpr int SHOTS = 2000;
    constexpr int PENDING_SHOTS = 12;
    cq::sim::GatewaySim sim;
    sim.start();
    cq::save_settings(cq::Json{{"mintway_base_url", sim.base_url() + "/v1"}});
    cq::set_credential_store(std::make_shared<cq::MemoryCredentialStore>(QStringLiteral("mw-bench-0123456789")));
    ProjectWindow window;
    QString audio_folder;
    int lines = 0;
    try {
        const cq::bench::SyntheticProject& project = window.project(SHOTS);
        // Only the first shots' lines wait for their audio, as after an
        // earlier run: a run of a few dozen lines in the whole storyboard.
        cq::Json shots = cq::JsonHandler::read_json(project.storyboard);
        for (size_t i = 0; i < shots.size(); ++i) {
            for (cq::Json& line : shots[i]["ve_speech_list"]) {
                line.erase("ch_audio_path");
                if (i < PENDING_SHOTS)
                    ++lines;
                else
                    line["ch_speech_audio_path"] = "/projects/a/台词音频/已有.mp3";
            }
        }
        cq::JsonHandler::save_json(project.storyboard, shots, 2);
        audio_folder = QDir(QFileInfo(project.storyboard).absolutePath()).filePath(QStringLiteral("台词音频"));
        window.open(project.project_file, SHOTS);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    cq::Workspace& workspace = window.window().workspace();
    int ends = 0;
    cq::AudioBatchSetup setup;
    setup.on_report = [&](const std::optional<QString>&) { ++ends; };
    int ended = 0;
    time_gui_action(
        state,
        [&] {
            // The lines made by the iteration before wait for their audio again.
            for (int i = 0; i < PENDING_SHOTS; ++i) {
                for (cq::Json& line : (*workspace.record(cq::KIND_STORYBOARD, i))["ve_speech_list"])
                    line.erase("ch_speech_audio_path");
            }
            workspace.commit(cq::KIND_STORYBOARD, 0, PENDING_SHOTS - 1);
            workspace.finish_pending_write();
            QDir(audio_folder).removeRecursively();
            cq::bench::process_events_for(200);
            ended = ends;
        },
        [&] {
            cq::run_audio_batch(window.window(), {QStringLiteral("ch")}, setup);
            return cq::audio_batch_running();
        },
        [&] { return ends > ended; }, "the run never ended");
    state.counters["lines"] = lines;
    workspace.finish_pending_write();
    window.close();
    sim.stop();
}
BENCHMARK(AudioBatchLines)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    return cq::bench::run_benchmarks(argc, argv);
}
