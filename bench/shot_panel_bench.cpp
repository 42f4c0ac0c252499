// The shot detail panel on the synthetic 2,000-shot project, in the real
// window:
//  - BindShot: showing a late shot in the panel (every field, the four
//    reference grids, the tail-frame source list of all shots, the
//    dialogue lines);
//  - FieldCommit: one keystroke in the panel's image prompt, which writes
//    the shot, announces its row and commits (an undo step and a save of
//    every open document); the target is under 50 ms.
// The figure (counter median_ms) is the time the call kept the GUI thread.
#include "app/main_window.h"
#include "support/bench_app.h"
#include "support/figures.h"
#include "support/project_window.h"
#include "ui/resizable_text_edit.h"
#include "views/detail_panel.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTextEdit>

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <vector>

namespace {

using cq::bench::ProjectWindow;

constexpr int SHOTS = 2000;
constexpr int LATE_SHOT = SHOTS - 25;

std::unique_ptr<ProjectWindow> g_window;

// The window with the project open and a late shot on show.
cq::DetailPanel* open_panel()
{
    if (!g_window) {
        g_window = std::make_unique<ProjectWindow>();
        g_window->open(g_window->project(SHOTS).project_file, SHOTS);
        g_window->click_shot(LATE_SHOT);
    }
    return dynamic_cast<cq::DetailPanel*>(&g_window->shot_panel());
}

// Times `step` on the panel of the open 2,000-shot project, letting the
// events it left run (untimed) after each run.
void time_panel_step(benchmark::State& state, bool needs_shot, const std::function<void(cq::DetailPanel&)>& step)
{
    cq::DetailPanel* panel = nullptr;
    try {
        panel = open_panel();
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    if (!panel || (needs_shot && !panel->current_shot())) {
        state.SkipWithError(panel ? "no shot on show" : "the window has no shot detail panel");
        return;
    }
    std::vector<double> ms;
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        step(*panel);
        const double took = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(took / 1000.0);
        ms.push_back(took);
        cq::bench::process_events_for(20);
    }
    cq::bench::report_ms(state, ms);
}

void BindShot(benchmark::State& state)
{
    time_panel_step(state, false, [](cq::DetailPanel& panel) { panel.update_data(panel.storyboard(), LATE_SHOT); });
}
BENCHMARK(BindShot)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

void FieldCommit(benchmark::State& state)
{
    time_panel_step(state, true,
                    [](cq::DetailPanel& panel) { QTest::keyClick(panel.img_prompt_edit->text_edit, Qt::Key_A); });
}
BENCHMARK(FieldCommit)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    const auto user_root = cq::bench::prepare_bench_process();
    cq::bench::BenchApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The window goes before the application object.
    g_window.reset();
    return 0;
}
