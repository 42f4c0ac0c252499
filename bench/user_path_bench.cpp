// The window as a user meets it, beside the figures the other benchmarks
// take by calling functions in a warm process: each run is a fresh process
// that builds the program's window on the X display, opens the synthetic
// project (its pictures and videos on disk) and is then clicked with real
// pointer input (XTEST); every figure is the wall time from the press to the
// paint reaching the screen (DAMAGE), the first one and the settled one (the
// last before the display stayed quiet), so that whatever the click leaves
// for later events, timers and threads counts too.
//  - FirstClickAfterStart: a late shot of the 2,000-shot project clicked in
//    the list (scrolled there untimed) the moment the opened window has
//    settled, in a process that has shown nothing else; then WarmClick:
//    late and middle shots in turn in the same process. The settled paint
//    comes after the screenplay panel's 50 ms wait before it scrolls to
//    the passage;
//  - ShotButtons: 新增 and 下移 under the list, clicked, each undone untimed;
//  - BatchDialogFirstOpen (2,000 and 8,000 shots): 批量生成首帧图片 asked for
//    as its menu item asks, the first time in the process, to the settled
//    paint of the dialog; then BatchDialogWarmOpen, the same again after
//    the dialog was closed.
// Needs an X display (scripts/run-bench.sh starts a virtual one); skipped
// otherwise. Counters median_ms and max_ms are the settled paint,
// first_median_ms the first paint.
#include "app/main_window.h"
#include "app/storyboard_page.h"
#include "support/bench_app.h"
#include "support/figures.h"
#include "support/project_window.h"
#include "support/synthetic_project.h"
#include "support/x_display.h"
#include "views/editing_views.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using cq::bench::ProjectWindow;
using cq::bench::XDisplay;

const char* const CHILD_FLAG = "--user-path-child";
const char* const FIGURE_MARK = "CQ_USER_PATH";
constexpr int CLICK_QUIET_MS = 200;
constexpr int WARM_CLICKS = 6;
constexpr int WARM_OPENS = 4;

// --- the child: one fresh process -------------------------------------------------------------

void print_figure(const char* name, const XDisplay::Paints& p)
{
    std::printf("\n%s %s %.3f %.3f\n", FIGURE_MARK, name, p.first_ms, p.settled_ms);
    std::fflush(stdout);
}

void pump()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Lets the window finish what it is doing: no paint for `quiet_ms`.
void settle(XDisplay& x, int quiet_ms = 300)
{
    x.forget_paints();
    x.wait_for_paints(XDisplay::Clock::now(), quiet_ms, 30000, pump);
    cq::bench::process_events_for(quiet_ms);
}

// A real click at the centre of `widget`'s `rect`; the paints it brings.
XDisplay::Paints click_at(XDisplay& x, QWidget& widget, const QRect& rect)
{
    const QPoint at = widget.mapToGlobal(rect.center());
    x.move_pointer(at.x(), at.y());
    cq::bench::process_events_for(100);  // the hover it brings is painted before the click
    x.forget_paints();
    const XDisplay::Clock::time_point pressed = x.click();
    return x.wait_for_paints(pressed, CLICK_QUIET_MS, 10000, pump);
}

XDisplay::Paints click_shot(XDisplay& x, ProjectWindow& w, int row)
{
    cq::StoryboardListView& list = w.shot_list();
    const QModelIndex item = list.model()->index(row, 0);
    list.scrollTo(item, QAbstractItemView::PositionAtCenter);
    settle(x, 150);
    return click_at(x, *list.viewport(), list.visualRect(item));
}

int run_child(const QString& scenario, const QString& project_file, int shots)
{
    XDisplay x;
    if (!x.available()) {
        std::fprintf(stderr, "%s\n", x.why_not().toUtf8().constData());
        return 2;
    }
    ProjectWindow w;
    x.watch_new_windows();
    x.watch_window(w.window().winId());
    w.open(project_file, shots);
    settle(x, 500);
    if (scenario == QLatin1String("clicks")) {
        const int late = shots - 25;
        print_figure("first_click", click_shot(x, w, late));
        for (int i = 0; i < WARM_CLICKS; ++i) {
            settle(x, 150);
            print_figure("warm_click", click_shot(x, w, i % 2 == 0 ? shots / 2 + 7 + i : late - i));
        }
    } else if (scenario == QLatin1String("buttons")) {
        const auto& buttons = w.window().storyboard_page().toolbar_buttons();
        w.window().jump_to(cq::KIND_STORYBOARD, shots / 3);
        for (int i = 0; i < 4; ++i) {
            for (const char* key : {"add", "down"}) {
                QPushButton* button = buttons.value(QString::fromLatin1(key));
                if (!button)
                    return 3;
                settle(x, 150);
                print_figure(key, click_at(x, *button, button->rect()));
                w.window().undo();
            }
        }
    } else if (scenario == QLatin1String("batch")) {
        QAction* command = w.window().menu_action(QStringLiteral("batch_generate_first_frames"));
        if (!command)
            return 3;
        for (int i = 0; i <= WARM_OPENS; ++i) {
            settle(x, 300);
            x.forget_paints();
            const XDisplay::Clock::time_point asked = XDisplay::Clock::now();
            command->trigger();
            print_figure(i == 0 ? "first_open" : "warm_open", x.wait_for_paints(asked, 300, 30000, pump));
            QDialog* dialog = nullptr;
            for (QWidget* top : QApplication::topLevelWidgets()) {
                if (auto* d = qobject_cast<QDialog*>(top); d && d->isVisible())
                    dialog = d;
            }
            if (!dialog)
                return 4;
            dialog->reject();
        }
    }
    std::fflush(stdout);
    std::_Exit(0);
}

// --- the parent: fresh children, their figures ----------------------------------------------------

// The synthetic projects with their media, written once for all children.
const QString& project_file(int shots)
{
    static QTemporaryDir root;
    static std::map<int, QString> files;
    QString& file = files[shots];
    if (file.isEmpty()) {
        cq::bench::SyntheticProjectSize desc;
        desc.shots = shots;
        const QString folder = root.filePath(QStringLiteral("project-%1").arg(shots));
        const cq::bench::SyntheticProject project = cq::bench::write_synthetic_project(folder, desc);
        cq::bench::write_synthetic_media(project, folder);
        file = project.project_file;
    }
    return file;
}

// Runs `scenario` in `children` fresh processes; the figures by name.
std::map<std::string, std::vector<XDisplay::Paints>> run_children(benchmark::State& state, const char* scenario,
                                                                  int shots, int children)
{
    std::map<std::string, std::vector<XDisplay::Paints>> figures;
    for (int i = 0; i < children; ++i) {
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QCoreApplication::applicationFilePath(),
                    {QString::fromLatin1(CHILD_FLAG), QString::fromLatin1(scenario), project_file(shots),
                     QString::number(shots)});
        if (!child.waitForFinished(600000) || child.exitCode() != 0) {
            const QByteArray why = child.readAllStandardError();
            std::fprintf(stderr, "%s\n", why.right(2000).constData());
            state.SkipWithError(child.exitCode() == 2 ? "needs an X display with DAMAGE and XTEST"
                                                      : "the child process failed");
            return {};
        }
        for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> parts = line.trimmed().split(' ');
            if (parts.size() == 4 && parts[0] == FIGURE_MARK)
                figures[parts[1].toStdString()].push_back({parts[2].toDouble(), parts[3].toDouble()});
        }
    }
    return figures;
}

void report(benchmark::State& state, const std::vector<XDisplay::Paints>& paints)
{
    std::vector<double> settled;
    std::vector<double> first;
    for (const XDisplay::Paints& p : paints) {
        if (p.settled_ms < 0) {
            state.SkipWithError("no paint reached the screen");
            return;
        }
        settled.push_back(p.settled_ms);
        first.push_back(p.first_ms);
    }
    cq::bench::report_ms(state, settled);
    cq::bench::report_ms(state, first, "first_");
}

// The figures of one scenario are taken once and reported by the
// benchmarks that name them.
std::map<std::string, std::vector<XDisplay::Paints>>& figures_of(benchmark::State& state, const char* scenario,
                                                                 int shots, int children)
{
    static std::map<std::string, std::map<std::string, std::vector<XDisplay::Paints>>> taken;
    const std::string key = std::string(scenario) + "/" + std::to_string(shots);
    auto found = taken.find(key);
    if (found == taken.end())
        found = taken.emplace(key, run_children(state, scenario, shots, children)).first;
    return found->second;
}

void report_scenario(benchmark::State& state, const char* scenario, int shots, int children, const char* figure)
{
    for (auto _ : state) {
        auto& figures = figures_of(state, scenario, shots, children);
        if (state.error_occurred())
            return;
        report(state, figures[figure]);
    }
}

void FirstClickAfterStart(benchmark::State& state)
{
    report_scenario(state, "clicks", 2000, 4, "first_click");
}
BENCHMARK(FirstClickAfterStart)->Iterations(1)->Unit(benchmark::kMillisecond);

void WarmClick(benchmark::State& state)
{
    report_scenario(state, "clicks", 2000, 4, "warm_click");
}
BENCHMARK(WarmClick)->Iterations(1)->Unit(benchmark::kMillisecond);

void ShotButtons(benchmark::State& state)
{
    const bool add = state.range(0) == 0;
    state.SetLabel(add ? "新增" : "下移");
    report_scenario(state, "buttons", 2000, 1, add ? "add" : "down");
}
BENCHMARK(ShotButtons)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BatchDialogFirstOpen(benchmark::State& state)
{
    const int shots = static_cast<int>(state.range(0));
    report_scenario(state, "batch", shots, shots > 2000 ? 2 : 4, "first_open");
}
BENCHMARK(BatchDialogFirstOpen)->Arg(2000)->Arg(8000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BatchDialogWarmOpen(benchmark::State& state)
{
    const int shots = static_cast<int>(state.range(0));
    report_scenario(state, "batch", shots, shots > 2000 ? 2 : 4, "warm_open");
}
BENCHMARK(BatchDialogWarmOpen)->Arg(2000)->Arg(8000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    const auto user_root = cq::bench::prepare_bench_process();
    const bool child = argc >= 5 && std::strcmp(argv[1], CHILD_FLAG) == 0;
    int qt_argc = child ? 1 : argc;
    cq::bench::BenchApplication app(qt_argc, argv);
    if (child)
        return run_child(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), std::atoi(argv[4]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
