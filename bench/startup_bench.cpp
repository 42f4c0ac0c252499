// Start-up time: from launching the program to its first painted window,
// through the program's own entry point (run_application with the services
// the program runs with) on the platform plugin of the display there is
// (offscreen without one). Nothing is open; a gateway key is configured, so
// the window asks for nothing and starts its model-list and price fetches,
// which the stand-in gateway on this machine answers.
//  - LaunchToFirstPaint: this executable started again as a child that runs
//    the program's start-up and ends the moment its window has painted;
//    process start, libraries, Qt, settings and key, theme and window;
//  - WindowToFirstPaint: the main window built inside this process with the
//    same services, until its first paint (no process or Qt start-up);
//  - BareWindowLaunch: the yardstick, a program that links Qt Widgets alone
//    and shows a bare window (a menu bar, a list and a text edit), ending at
//    its first paint (support/bare_window.cpp).
// Counters median_ms, and for the two launches the resident memory at the
// first paint (rss_MB) and the shared libraries loaded by then (libraries). The key is read from the platform's credential store
// when the run has a private one (scripts/run-bench.sh says so with
// CQ_BENCH_KEYRING=private), from memory otherwise, so a benchmark never
// touches the user's own keyring.
#include "app/application.h"
#include "app/main_window.h"
#include "data/app_paths.h"
#include "data/credential_store.h"
#include "data/generation_settings.h"
#include "gateway_sim.h"
#include "support/bench_app.h"
#include "support/figures.h"
#include "support/first_paint.h"
#include "support/synthetic_project.h"
#include "support/x_display.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

namespace {

const char* const CHILD_FLAG = "--startup-child";
const char* const KEY = "sk-bench-startup-0000000000000000";

// Where the key comes from: "keyring" (the platform's store, private to the
// run) or "memory".
QString g_key_source = QStringLiteral("memory");

void use_memory_key()
{
    cq::set_credential_store(std::make_shared<cq::MemoryCredentialStore>(QString::fromLatin1(KEY)));
}

// Stores the key in the platform's store when the run owns that store;
// false when there is none or it cannot be reached.
bool store_key_in_private_keyring()
{
    if (qgetenv("CQ_BENCH_KEYRING") != "private")
        return false;
    bool unreachable = false;
    cq::set_key_store_notice_handler([&](const QString&) { unreachable = true; });
    try {
        cq::set_gateway_key(QString::fromLatin1(KEY));
    } catch (const std::exception&) {
        unreachable = true;
    }
    cq::set_key_store_notice_handler({});
    return !unreachable;
}

int run_child(int argc, char** argv, const QString& program_dir, const QString& key_source)
{
    cq::set_program_dir_override(program_dir);
    if (key_source != QLatin1String("keyring"))
        use_memory_key();
    cq::StartupHooks hooks;
    hooks.on_window_created = [](cq::MainWindow& window) {
        window.installEventFilter(new cq::bench::FirstPaintWatcher([] { cq::bench::report_figures_and_exit(); }));
    };
    return cq::run_application(argc, argv, hooks);
}

// Starts `program` as a child with `arguments`, once per iteration, and
// reports the time to its first paint and the figures it printed then.
void time_launches(benchmark::State& state, const QString& program, const QStringList& arguments)
{
    std::vector<double> times;
    std::vector<double> rss_mb;
    double libraries = 0;
    for (auto _ : state) {
        QProcess child;  // its log lines are shown only when it fails
        QElapsedTimer timer;
        timer.start();
        child.start(program, arguments);
        if (!child.waitForFinished(60000) || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0) {
            std::fprintf(stderr, "%s\n", child.readAllStandardError().constData());
            state.SkipWithError("the program did not reach its first paint");
            return;
        }
        const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000.0);
        times.push_back(ms);
        for (const QByteArray& line : child.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> parts = line.trimmed().split(' ');
            if (parts.size() == 3 && parts[0] == cq::bench::FIGURES_MARK) {
                rss_mb.push_back(parts[1].toDouble() / 1024.0);
                libraries = parts[2].toDouble();
            }
        }
    }
    cq::bench::report_ms(state, times);
    if (!rss_mb.empty()) {
        std::sort(rss_mb.begin(), rss_mb.end());
        state.counters["rss_MB"] = rss_mb[rss_mb.size() / 2];
        state.counters["libraries"] = libraries;
    }
}

void BM_LaunchToFirstPaint(benchmark::State& state)
{
    state.SetLabel(g_key_source.toStdString() + " key");
    QTemporaryDir program_dir;
    time_launches(state, QCoreApplication::applicationFilePath(),
                  {QString::fromLatin1(CHILD_FLAG), program_dir.path(), g_key_source});
}
BENCHMARK(BM_LaunchToFirstPaint)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BareWindowLaunch(benchmark::State& state)
{
    // A program of its own, linking Qt Widgets alone (support/bare_window.cpp).
    time_launches(state, QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("bare_window")), {});
}
BENCHMARK(BM_BareWindowLaunch)->Iterations(7)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_WindowToFirstPaint(benchmark::State& state)
{
    QTemporaryDir root;
    cq::set_program_dir_override(root.path());
    std::vector<double> times;
    for (auto _ : state) {
        bool painted = false;
        QElapsedTimer timer;
        timer.start();
        auto window = std::make_unique<cq::MainWindow>(cq::default_main_window_services());
        cq::bench::FirstPaintWatcher watcher([&] { painted = true; });
        window->installEventFilter(&watcher);
        if (!cq::bench::process_events_until([&] { return painted; }, 60000)) {
            state.SkipWithError("the window never painted");
            return;
        }
        const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000.0);
        times.push_back(ms);
        window->removeEventFilter(&watcher);
        window->close();
        window.reset();
        QCoreApplication::processEvents();
    }
    cq::set_program_dir_override(QString());
    cq::bench::report_ms(state, times);
}
BENCHMARK(BM_WindowToFirstPaint)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

// --- the shipped program, seen from outside ---------------------------------------------------

// The shipped executable in a program folder of its own (its logs, task
// file and rule files go there), linked or copied with the video module
// beside it, as an installation holds them.
QString install_shipped_program(const QString& folder)
{
    const QDir bin(QCoreApplication::applicationDirPath());
    for (const QString& name : {QStringLiteral("cinequill"), QStringLiteral("cinequill_video.so")}) {
        const QString from = bin.filePath(name);
        const QString to = QDir(folder).filePath(name);
        if (!QFileInfo::exists(from))
            continue;
        if (::link(from.toLocal8Bit().constData(), to.toLocal8Bit().constData()) != 0 && !QFile::copy(from, to))
            return QString();
    }
    const QString program = QDir(folder).filePath(QStringLiteral("cinequill"));
    return QFileInfo::exists(program) ? program : QString();
}

// Starts `program` and watches the display until its windows have painted
// and stayed quiet for `quiet_ms`; then ends it.
cq::bench::XDisplay::Paints launch_and_watch(cq::bench::XDisplay& x, const QString& program,
                                             const QStringList& arguments, int quiet_ms)
{
    x.watch_new_windows();
    x.forget_paints();
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.setStandardOutputFile(QProcess::nullDevice());
    const auto started = cq::bench::XDisplay::Clock::now();
    child.start(program, arguments);
    const cq::bench::XDisplay::Paints paints = x.wait_for_paints(started, quiet_ms, 60000, {});
    child.kill();
    child.waitForFinished(10000);
    return paints;
}

// The start as a user meets it: the shipped `cinequill`, a fresh process
// each time, from its launch to the paints of its window reaching the X
// display, in turn with the yardstick (the bare window, which stays up
// for this) and with the program reopening the 2,000-shot project it was
// closed on (its pictures and videos on disk), so that a change in the
// machine's load weighs on all three alike. "Cold" here is a new process
// whose files are in the system's cache, as at a user's second start.
// Counters: median_ms (program, first paint), settled_median_ms (its last
// paint before 500 ms of quiet), bare_median_ms, ratio (program / bare,
// first paints), project_median_ms and project_settled_median_ms (the
// start that reopens the project) and open_adds_ms (what reopening adds
// before the window is first seen, first paint against first paint: the
// plain start's last paint can come later than the reopening one's).
void BM_ShippedStart(benchmark::State& state)
{
    cq::bench::XDisplay x;
    if (!x.available()) {
        state.SkipWithError(x.why_not().toStdString().c_str());
        return;
    }
    QTemporaryDir folder;
    const QString program = install_shipped_program(folder.path());
    if (program.isEmpty()) {
        state.SkipWithError("the shipped cinequill is not built beside the benchmark");
        return;
    }
    cq::bench::SyntheticProjectSize desc;
    desc.shots = 2000;
    const QString project_folder = folder.filePath(QStringLiteral("project"));
    const cq::bench::SyntheticProject project = cq::bench::write_synthetic_project(project_folder, desc);
    cq::bench::write_synthetic_media(project, project_folder);
    const QString bare = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("bare_window"));
    // The window's own settings, where it finds the project it was closed on.
    QSettings window_settings(QStringLiteral("Quillframe"), QStringLiteral("MainWindow"));
    constexpr int QUIET_MS = 500;

    std::vector<double> bare_first, first, settled, project_first, project_settled;
    int turn = 0;
    for (auto _ : state) {
        // Which of the three goes first rotates.
        for (int k = 0; k < 3; ++k) {
            const int which = (turn + k) % 3;
            if (which == 0) {
                const auto p = launch_and_watch(x, bare, {QStringLiteral("--stay")}, QUIET_MS);
                bare_first.push_back(p.first_ms);
                continue;
            }
            // The plain start reopens nothing: neither the project nor a file.
            if (which == 1) {
                window_settings.remove(QStringLiteral("last_project"));
                window_settings.remove(QStringLiteral("last_file"));
            } else {
                window_settings.setValue(QStringLiteral("last_project"), project.project_file);
            }
            window_settings.sync();
            const auto p = launch_and_watch(x, program, {}, QUIET_MS);
            (which == 1 ? first : project_first).push_back(p.first_ms);
            (which == 1 ? settled : project_settled).push_back(p.settled_ms);
        }
        ++turn;
        for (const auto* v : {&bare_first, &first, &project_first}) {
            if (v->back() < 0) {
                state.SkipWithError("a window never painted");
                return;
            }
        }
        state.SetIterationTime(first.back() / 1000.0);
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    state.SetLabel(g_key_source.toStdString() + " key");
    state.counters["median_ms"] = median(first);
    state.counters["max_ms"] = *std::max_element(first.begin(), first.end());
    state.counters["settled_median_ms"] = median(settled);
    state.counters["bare_median_ms"] = median(bare_first);
    state.counters["ratio"] = median(first) / median(bare_first);
    state.counters["project_median_ms"] = median(project_first);
    state.counters["project_settled_median_ms"] = median(project_settled);
    state.counters["open_adds_ms"] = median(project_first) - median(first);
}
BENCHMARK(BM_ShippedStart)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && std::strcmp(argv[1], CHILD_FLAG) == 0) {
        const QString program_dir = QString::fromLocal8Bit(argv[2]);
        const QString key_source = QString::fromLocal8Bit(argv[3]);
        int qt_argc = 1;
        return run_child(qt_argc, argv, program_dir, key_source);
    }
    // The children share these per-user folders: the settings name the
    // stand-in gateway, as a user's settings name the gateway.
    const auto user_root = cq::bench::prepare_bench_process();
    cq::bench::BenchApplication app(argc, argv);
    cq::sim::GatewaySim sim;
    sim.start();
    cq::save_settings(cq::Json{{"mintway_base_url", sim.base_url() + "/v1"}});
    if (store_key_in_private_keyring()) {
        g_key_source = QStringLiteral("keyring");
    } else {
        use_memory_key();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    sim.stop();
    return 0;
}
