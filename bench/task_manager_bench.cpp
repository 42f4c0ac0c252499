// The task manager's refresh (every 2 s while it is open) with 1,000 tasks
// of the open 2,000-shot project in the task list, in the real window:
//  - RefreshUnchanged: the list has not changed since the last refresh;
//  - RefreshAfterChange: one task's progress was written since (a job
//    under way changes the list at every query).
// The figure (counter median_ms) is the time the refresh kept the GUI
// thread; a frame is 16 ms.
#include "app/main_window.h"
#include "data/json_handler.h"
#include "generation/generation_tasks.h"
#include "generation/widgets/task_manager_dialog.h"
#include "support/bench_app.h"
#include "support/figures.h"
#include "support/project_window.h"

#include <QElapsedTimer>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

namespace gt = cq::generation_tasks;
using cq::bench::ProjectWindow;

constexpr int SHOTS = 2000;
constexpr int TASKS = 1000;

std::unique_ptr<ProjectWindow> g_window;
std::unique_ptr<cq::GenerationTaskManagerDialog> g_dialog;
QString g_last_task;

cq::GenerationTaskManagerDialog& dialog()
{
    if (!g_dialog) {
        g_window = std::make_unique<ProjectWindow>();
        const cq::bench::SyntheticProject& project = g_window->project(SHOTS);
        g_window->open(project.project_file, SHOTS);
        const cq::Json list = cq::bench::synthetic_task_list(
            TASKS, SHOTS, project.storyboard, [](int i) { return i % 10 == 0 ? "processing" : "completed"; });
        cq::JsonHandler::save_json(gt::task_file_path(), list);
        g_last_task = QString::fromStdString(list.back()["task_id"].get<std::string>());
        g_dialog = std::make_unique<cq::GenerationTaskManagerDialog>(g_window->window(), nullptr);
        g_dialog->refresh_timer()->stop();
    }
    return *g_dialog;
}

void time_refresh(benchmark::State& state, bool change)
{
    std::vector<double> ms;
    try {
        cq::GenerationTaskManagerDialog& d = dialog();
        int n = 0;
        for (auto _ : state) {
            if (change)
                gt::update_task(g_last_task, {{"progress_percentage", ++n % 100}});
            QElapsedTimer timer;
            timer.start();
            d.load_tasks();
            const double took = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            state.SetIterationTime(took / 1000.0);
            ms.push_back(took);
            if (d.model()->rowCount() != TASKS)
                throw std::runtime_error("the manager does not list every task");
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    cq::bench::report_ms(state, ms);
}

void RefreshUnchanged(benchmark::State& state)
{
    time_refresh(state, false);
}
BENCHMARK(RefreshUnchanged)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

void RefreshAfterChange(benchmark::State& state)
{
    time_refresh(state, true);
}
BENCHMARK(RefreshAfterChange)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // The dialog and the window go before the application object.
    return cq::bench::run_benchmarks(argc, argv, [] {
        g_dialog.reset();
        g_window.reset();
    });
}
