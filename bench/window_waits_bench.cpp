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
// AudioBatchLines: "批量生成台词音频" (中文) on the 2,000-shot project against
// the stand-in gateway, the lines of its first shots still without audio,
// until the run's end: every line that lands goes into the storyboard
// (lines counts them).
#include "account/api_log_viewer.h"
#include "app/main_window.h"
#include "batch/widgets/audio_batch.h"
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
#include "workspace/workspace.h"

#include "gateway_sim.h"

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

void TaskViewsDuringRewrite(benchmark::State& state)
{
    constexpr int SHOTS = 2000;
    constexpr int JOBS = 6000;
    constexpr int WATCHED_MS = 4500;
    ProjectWindow window;
    std::unique_ptr<cq::GenerationTaskManagerDialog> manager;
    QString rewritten;
    try {
        const cq::bench::SyntheticProject& project = window.project(SHOTS);
        window.open(project.project_file, SHOTS);
        // The bench's own thread is the worker here.
        if (cq::TaskWorkerControl* worker = window.window().generation_worker())
            worker->stop();
        // The shots on show have jobs under way; the rest ended long ago.
        const cq::Json list = cq::bench::synthetic_task_list(JOBS, SHOTS, project.storyboard,
                                                             [](int i) { return i < 40 ? "processing" : "completed"; });
        cq::JsonHandler::save_json(gt::task_file_path(), list);
        rewritten = QString::fromStdString(list[0]["task_id"].get<std::string>());
        manager = std::make_unique<cq::GenerationTaskManagerDialog>(window.window(), nullptr);
        manager->show();
        cq::bench::process_events_for(2500);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    std::atomic_bool rewriting{false};
    std::atomic_int rewrites{0};
    std::thread worker;
    QElapsedTimer watched;
    const auto stop = [&] {
        rewriting = false;
        if (worker.joinable())
            worker.join();
    };
    time_gui_action(
        state, [&] { cq::bench::process_events_for(100); },
        [&] {
            rewriting = true;
            worker = std::thread([&] {
                for (int n = 1; rewriting; ++n) {
                    gt::update_task(rewritten, {{"progress_percentage", n % 100}});
                    ++rewrites;
                }
            });
            watched.start();
            return true;
        },
        [&] {
            if (watched.elapsed() < WATCHED_MS)
                return false;
            stop();
            return true;
        },
        "the watch never ended");
    stop();
    state.counters["rewrites"] = rewrites.load();
    manager.reset();
}
BENCHMARK(TaskViewsDuringRewrite)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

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
