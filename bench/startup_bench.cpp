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

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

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
