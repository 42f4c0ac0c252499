// Shot -> passage: the whole selection of a shot in the storyboard list on
// the synthetic 2,000-shot project with its 200,000-character screenplay and
// its pictures and videos on disk,
// clicked as a user clicks it: the shot detail panel, the search of the
// shot's passage in the screenplay, its highlight, and 50 ms later the
// scroll that centres it, until that scroll is painted.
//  - FirstSelectionAfterOpen: a late shot clicked the moment the opened
//    project's list has painted, while the screenplay panel is still laying
//    out its text in the background (the highlight and the scroll force the
//    layout up to the passage);
//  - SelectionSettled: late and middle shots clicked in turn once the panel
//    has finished its layout.
// The figure (counter median_ms) is the time the GUI thread was busy from
// the click to the painted scroll; the 50 ms the panel waits before it
// scrolls is not work and is left out (wall_median_ms keeps it).
#include "app/main_window.h"
#include "support/bench_app.h"
#include "support/figures.h"
#include "support/project_window.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QTextDocument>
#include <QTextEdit>

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using cq::bench::ProjectWindow;

constexpr int SHOTS = 2000;
constexpr int LATE_SHOT = SHOTS - 25;
constexpr int MIDDLE_SHOT = SHOTS / 2 + 7;

std::unique_ptr<ProjectWindow> g_window;

ProjectWindow& fixture()
{
    if (!g_window)
        g_window = std::make_unique<ProjectWindow>();
    return *g_window;
}

// Waits until the panel's document has stopped growing for a while: its
// background layout is done.
void wait_for_layout(QTextEdit& panel)
{
    QElapsedTimer quiet;
    quiet.start();
    const auto connection =
        QObject::connect(panel.document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged,
                         [&] { quiet.restart(); });
    cq::bench::process_events_until([&] { return quiet.elapsed() > 300; }, 20000);
    QObject::disconnect(connection);
}

void report(benchmark::State& state, const std::vector<ProjectWindow::Selection>& selections)
{
    std::vector<double> busy;
    std::vector<double> wall;
    for (const ProjectWindow::Selection& s : selections) {
        if (!s.highlighted) {
            state.SkipWithError("the passage was not highlighted");
            return;
        }
        busy.push_back(s.busy_ms);
        wall.push_back(s.wall_ms);
    }
    cq::bench::report_ms(state, busy);
    cq::bench::report_ms(state, wall, "wall_");
}

void FirstSelectionAfterOpen(benchmark::State& state)
{
    ProjectWindow& w = fixture();
    std::vector<ProjectWindow::Selection> selections;
    try {
        const QString project = w.project(SHOTS, true).project_file;
        for (auto _ : state) {
            w.close();
            w.open(project, SHOTS);
            const ProjectWindow::Selection s = w.click_shot(LATE_SHOT);
            state.SetIterationTime(s.busy_ms / 1000.0);
            selections.push_back(s);
            // The window remembers the selected row for the next open: back to the first.
            w.window().jump_to(cq::KIND_STORYBOARD, 0);
            cq::bench::process_events_for(100);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    report(state, selections);
}
BENCHMARK(FirstSelectionAfterOpen)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);

void SelectionSettled(benchmark::State& state)
{
    ProjectWindow& w = fixture();
    std::vector<ProjectWindow::Selection> selections;
    try {
        w.close();
        w.open(w.project(SHOTS, true).project_file, SHOTS);
        wait_for_layout(w.screenplay_panel());
        int n = 0;
        for (auto _ : state) {
            const ProjectWindow::Selection s = w.click_shot(n++ % 2 == 0 ? LATE_SHOT : MIDDLE_SHOT);
            state.SetIterationTime(s.busy_ms / 1000.0);
            selections.push_back(s);
            cq::bench::process_events_for(20);
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    report(state, selections);
}
BENCHMARK(SelectionSettled)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    // The window goes before the application object.
    return cq::bench::run_benchmarks(argc, argv, [] { g_window.reset(); });
}
