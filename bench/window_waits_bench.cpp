// The window while long work goes on elsewhere, on the shared timed loop of
// the picture benches (support/gui_timing.h): each figure is the GUI
// thread's longest hold (hold_max_ms, target 50 ms) and the wall time until
// the window shows the outcome (median_ms / max_ms).
// ApiLogViewerOpen / ApiLogViewerFilter / ApiLogViewerRefresh: 查看 → API
// 调用日志 over a call journal of 100,000 entries: the dialog opened until
// its table shows every entry; the API filter changed (图片, a third of them,
// then 全部 again) until the table shows the rows; 刷新 until the table shows
// the entries read again.
// TaskViewsDuringRewrite: the 2,000-shot project open, the task manager open
// beside it and a job file of 6,000 jobs that another thread rewrites
// without pause (the task worker's read-modify-write: the whole file, fsync
// and rename), for 4.5 s: the shot cards follow the list every second and
// the manager every two (rewrites counts the rewrites meanwhile).
// BatchStartDuringRewrite: the same project and job file, rewritten the same
// way, and 批量生成首帧图片 against the stand-in gateway with five shots
// ticked (shots no earlier run took): from 开始提交 to the run's end box.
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
#include "batch/widgets/audio_batch.h"
#include "batch/widgets/batch_generate_dialog.h"
#include "data/credential_store.h"
#include "data/generation_settings.h"
#include "data/json_handler.h"
#include "generation/generation_tasks.h"
#include "generation/widgets/task_manager_dialog.h"
#include "host/task_worker_control.h"
#include "support/bench_app.h"
#include "support/call_journal.h"
#include "support/gui_timing.h"
#include "support/project_window.h"
#include "support/synthetic_project.h"
#include "ui/dialog_manager.h"
#include "workspace/workspace.h"

#include "gateway_sim.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QPushButton>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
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

// The 2,000-shot project open with a job file of 6,000 jobs (the shots on
// show have jobs under way, the rest ended long ago) and the window's task
// worker stopped (the bench's own thread is the worker here). The job the
// rewrites change; empty after SkipWithError.
QString open_with_jobs(benchmark::State& state, ProjectWindow& window)
{
    try {
        const cq::bench::SyntheticProject& project = window.project(REWRITE_SHOTS);
        window.open(project.project_file, REWRITE_SHOTS);
        if (cq::TaskWorkerControl* worker = window.window().generation_worker())
            worker->stop();
        const cq::Json list = cq::bench::synthetic_task_list(REWRITE_JOBS, REWRITE_SHOTS, project.storyboard,
                                                             [](int i) { return i < 40 ? "processing" : "completed"; });
        cq::JsonHandler::save_json(gt::task_file_path(), list);
        return QString::fromStdString(list[0]["task_id"].get<std::string>());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return QString();
    }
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
