// The open documents on synthetic projects of 500, 2,000 and 8,000 shots
// (storyboard, screenplay, scenes, characters and props), driven through
// the window's public operations:
//  - OpenProject: MainWindow::load_project, as the Open command calls it
//    (project file, file set check, the four documents, views, screenplay
//    in both panels, indexes, reference scan), until the shot list has
//    painted;
//  - CommitOneEdit: one field of the shown shot changed through the
//    detail panel's document and committed as every view commits (a
//    storyboard snapshot with its journal file, then every open document
//    and the project file written);
//  - ShotOperation: one insert ("insert"), cut ("cut") or move down
//    ("move") of the shown shot through the window's command, which
//    renumbers, commits (snapshot, journal, every document written) and
//    updates the shot list row by row, until the list has processed it;
//  - MemoryWithFullHistory: resident memory of a fresh process holding the
//    open project with fifty undo states, after fifty edits of single
//    fields ("fields") or fifty inserts at the top, which renumber every
//    shot ("renumbering").
// Counters: median_ms (open, commit, shot operation), rss_MB and peak_MB
// (memory after the edits), open_rss_MB (right after the open, the cards
// painted).
#include "app/main_window.h"
#include "support/bench_app.h"
#include "support/figures.h"
#include "support/first_paint.h"
#include "support/project_window.h"
#include "views/editing_views.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using cq::Json;
using cq::bench::ProjectWindow;

const char* const MEMORY_CHILD_FLAG = "--memory-child";
constexpr int UNDO_STATES = 50;  // the window's history bound

// Lives between the application object's creation and its end.
std::unique_ptr<ProjectWindow> g_window;

ProjectWindow& fixture()
{
    if (!g_window)
        g_window = std::make_unique<ProjectWindow>();
    return *g_window;
}

// Shows shot `row` in the detail panel and changes one of its fields
// through the panel's document, as the panel's editors do.
void edit_shown_shot(ProjectWindow& w, int row, int edit)
{
    w.window().jump_to(cq::KIND_STORYBOARD, row);
    cq::ShotDetailView& panel = w.shot_panel();
    Json& shot = (*panel.storyboard())["shots"][static_cast<size_t>(panel.current_index)];
    shot["img_prompt"] = shot["img_prompt"].get<std::string>() + "，补充" + std::to_string(edit);
}

void BM_OpenProject(benchmark::State& state)
{
    const int shots = static_cast<int>(state.range(0));
    ProjectWindow& w = fixture();
    std::vector<double> times;
    try {
        const cq::bench::SyntheticProject& project = w.project(shots);
        for (auto _ : state) {
            w.close();
            const double ms = w.open(project.project_file, shots);
            state.SetIterationTime(ms / 1000.0);
            times.push_back(ms);
        }
        state.counters["screenplay_chars"] = static_cast<double>(cq::bench::synthetic_screenplay({shots}).size());
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    cq::bench::report_ms(state, times);
}
BENCHMARK(BM_OpenProject)->Arg(500)->Arg(2000)->Iterations(8)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenProject)->Arg(8000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CommitOneEdit(benchmark::State& state)
{
    const int shots = static_cast<int>(state.range(0));
    ProjectWindow& w = fixture();
    std::vector<double> times;
    try {
        const cq::bench::SyntheticProject& project = w.project(shots);
        w.close();
        w.open(project.project_file, shots);
        int edit = 0;
        for (auto _ : state) {
            edit_shown_shot(w, (edit * 37) % shots, edit);
            ++edit;
            QElapsedTimer timer;
            timer.start();
            const bool saved = w.window().workspace().commit(cq::KIND_STORYBOARD);
            const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            if (!saved)
                throw std::runtime_error("the commit did not save");
            times.push_back(ms);
            state.SetIterationTime(ms / 1000.0);
        }
        state.counters["storyboard_MB"] = static_cast<double>(QFileInfo(project.storyboard).size()) / (1024.0 * 1024.0);
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    cq::bench::report_ms(state, times);
}
BENCHMARK(BM_CommitOneEdit)->Arg(500)->Arg(2000)->Iterations(60)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CommitOneEdit)->Arg(8000)->Iterations(12)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ShotOperation(benchmark::State& state)
{
    const int shots = static_cast<int>(state.range(0));
    const int op = static_cast<int>(state.range(1));
    const char* const names[] = {"insert", "cut", "move"};
    state.SetLabel(names[op]);
    ProjectWindow& w = fixture();
    std::vector<double> times;
    try {
        const cq::bench::SyntheticProject& project = w.project(shots);
        w.close();
        w.open(project.project_file, shots);
        // A first commit, so that the untimed undo below has a state to go back to.
        w.window().workspace().commit(cq::KIND_STORYBOARD);
        int step = 0;
        for (auto _ : state) {
            w.window().jump_to(cq::KIND_STORYBOARD, (step * 37) % (shots / 2));
            ++step;
            QCoreApplication::processEvents();
            QElapsedTimer timer;
            timer.start();
            if (op == 0)
                w.window().storyboard_page().add_storyboard();
            else if (op == 1)
                w.window().storyboard_page().cut_storyboard();
            else
                w.window().storyboard_page().move_storyboard_down();
            QCoreApplication::processEvents();
            const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
            times.push_back(ms);
            state.SetIterationTime(ms / 1000.0);
            // Untimed: the project goes back to its size for the next run.
            w.window().undo();
            QCoreApplication::processEvents();
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    cq::bench::report_ms(state, times);
}
BENCHMARK(BM_ShotOperation)
    ->Args({2000, 0})
    ->Args({2000, 1})
    ->Args({2000, 2})
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// --- memory, measured in a fresh child process ---------------------------------------------

int run_memory_child(const QString& project_file, int shots, bool renumbering)
{
    try {
        ProjectWindow w;
        w.open(project_file, shots);
        const long open_kb = cq::bench::status_kb("VmRSS:");
        for (int i = 0; i < UNDO_STATES; ++i) {
            if (renumbering) {
                w.window().jump_to(cq::KIND_STORYBOARD, 0);
                w.window().storyboard_page().add_storyboard();
            } else {
                edit_shown_shot(w, (i * 37) % shots, i);
                w.window().workspace().commit(cq::KIND_STORYBOARD);
            }
            QCoreApplication::processEvents();
        }
        // The program writes trace lines to standard output; the figures come last.
        std::printf("\n%ld %ld %ld\n", cq::bench::status_kb("VmRSS:"), cq::bench::status_kb("VmHWM:"), open_kb);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        std::fflush(stderr);
        std::_Exit(1);
    }
    std::fflush(stdout);
    std::_Exit(0);
}

void BM_MemoryWithFullHistory(benchmark::State& state)
{
    const int shots = static_cast<int>(state.range(0));
    const bool renumbering = state.range(1) != 0;
    state.SetLabel(renumbering ? "renumbering" : "fields");
    for (auto _ : state) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(MEMORY_CHILD_FLAG), fixture().project(shots).project_file,
                     QString::number(shots), renumbering ? QStringLiteral("1") : QStringLiteral("0")});
        if (!child.waitForFinished(600000) || child.exitCode() != 0) {
            state.SkipWithError("the child process failed");
            return;
        }
        const QList<QByteArray> lines = child.readAllStandardOutput().trimmed().split('\n');
        const QList<QByteArray> figures = lines.last().trimmed().split(' ');
        if (figures.size() != 3 || figures[0].toLong() <= 0) {
            state.SkipWithError("no memory figures (needs /proc)");
            return;
        }
        state.counters["rss_MB"] = figures[0].toDouble() / 1024.0;
        state.counters["peak_MB"] = figures[1].toDouble() / 1024.0;
        state.counters["open_rss_MB"] = figures[2].toDouble() / 1024.0;
    }
}
BENCHMARK(BM_MemoryWithFullHistory)
    ->Args({500, 0})
    ->Args({2000, 0})
    ->Args({8000, 0})
    ->Args({500, 1})
    ->Args({2000, 1})
    ->Args({8000, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    const auto user_root = cq::bench::prepare_bench_process();
    const bool memory_child = argc >= 5 && std::strcmp(argv[1], MEMORY_CHILD_FLAG) == 0;
    int qt_argc = memory_child ? 1 : argc;
    cq::bench::BenchApplication app(qt_argc, argv);
    if (memory_child)
        return run_memory_child(QString::fromLocal8Bit(argv[2]), std::atoi(argv[3]), std::strcmp(argv[4], "1") == 0);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The window goes before the application object.
    g_window.reset();
    return 0;
}
