// The shot detail panel on the synthetic 2,000-shot project (with its
// pictures and videos on disk), in the real window:
//  - BindShot: showing a late shot in the panel (every field, the four
//    reference grids, the tail-frame source list of all shots, the
//    dialogue lines, the previews);
//  - FieldCommit (2,000 and 8,000 shots): one keystroke in the panel's image
//    prompt, which writes the shot, announces its row and commits (an undo
//    step and a save of every open document): the longest time the GUI
//    thread was held at once from the key press until 50 ms later, so that
//    work the keystroke leaves for later events counts too (a frame is
//    16 ms); busy_ms adds up all of it.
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
#include <map>
#include <memory>
#include <vector>

namespace {

using cq::bench::ProjectWindow;

constexpr int SHOTS = 2000;
constexpr int LATE_SHOT = SHOTS - 25;

std::map<int, std::unique_ptr<ProjectWindow>> g_windows;

// The window with the project of `shots` shots open and a late shot on show.
cq::DetailPanel* open_panel(int shots)
{
    std::unique_ptr<ProjectWindow>& w = g_windows[shots];
    if (!w) {
        // One window at a time: the memory of the other goes first.
        g_windows.clear();
        std::unique_ptr<ProjectWindow>& fresh = g_windows[shots];
        fresh = std::make_unique<ProjectWindow>();
        fresh->open(fresh->project(shots, true).project_file, shots);
        fresh->click_shot(shots - 25);
        return dynamic_cast<cq::DetailPanel*>(&fresh->shot_panel());
    }
    return dynamic_cast<cq::DetailPanel*>(&w->shot_panel());
}

// Times `step` on the panel of the open 2,000-shot project, letting the
// events it left run (untimed) after each run.
void time_panel_step(benchmark::State& state, int shots, bool needs_shot,
                     const std::function<double(cq::DetailPanel&)>& step)
{
    cq::DetailPanel* panel = nullptr;
    try {
        panel = open_panel(shots);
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
        const double took = step(*panel);
        state.SetIterationTime(took / 1000.0);
        ms.push_back(took);
        cq::bench::process_events_for(20);
    }
    cq::bench::report_ms(state, ms);
}

void BindShot(benchmark::State& state)
{
    int n = 0;
    time_panel_step(state, SHOTS, false, [&n](cq::DetailPanel& panel) {
        QElapsedTimer timer;
        timer.start();
        // Late shots in turn: each is bound for the first time.
        panel.update_data(panel.storyboard(), LATE_SHOT - (n++ % 20));
        return static_cast<double>(timer.nsecsElapsed()) / 1e6;
    });
}
BENCHMARK(BindShot)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

void FieldCommit(benchmark::State& state)
{
    std::vector<double> busy;
    time_panel_step(state, static_cast<int>(state.range(0)), true, [&busy](cq::DetailPanel& panel) {
        panel.img_prompt_edit->text_edit->setFocus();
        cq::bench::bench_app().start_busy_count();
        QTest::keyClick(panel.img_prompt_edit->text_edit, Qt::Key_A);
        cq::bench::process_events_for(50);
        cq::bench::bench_app().stop_busy_count();
        busy.push_back(cq::bench::bench_app().busy_ms());
        return cq::bench::bench_app().longest_ms();
    });
    cq::bench::report_ms(state, busy, "busy_");
}
BENCHMARK(FieldCommit)->Arg(2000)->Arg(8000)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // The windows go before the application object.
    return cq::bench::run_benchmarks(argc, argv, [] { g_windows.clear(); });
}
