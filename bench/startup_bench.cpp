// Start-up time: from launching the program to its first painted window,
// with nothing open (a fresh per-user folder and program folder).
//  - LaunchToFirstPaint starts this executable again as a child that runs
//    the program's own start-up and ends the moment its window has painted;
//    the figure covers process start, libraries, Qt, theme and window.
//  - WindowToFirstPaint builds the main window inside this process and waits
//    for its first paint (no process or Qt start-up).
// The key prompt and the network fetches are left out: no key is configured.
#include "app/application.h"
#include "app/main_window.h"
#include "data/app_paths.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

const char* const CHILD_FLAG = "--startup-child";

cq::MainWindowServices offline_services()
{
    cq::MainWindowServices services = cq::default_main_window_services();
    services.account = cq::make_placeholder_account();
    services.models = cq::make_placeholder_models();
    return services;
}

// Calls `on_painted` once, right after the watched window's first paint.
class FirstPaintWatcher : public QObject {
public:
    explicit FirstPaintWatcher(std::function<void()> on_painted) : on_painted_(std::move(on_painted)) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            QTimer::singleShot(0, on_painted_);  // after the whole frame is drawn
        }
        return false;
    }

private:
    std::function<void()> on_painted_;
    bool seen_ = false;
};

int run_child(int argc, char** argv, const QString& program_dir)
{
    cq::set_program_dir_override(program_dir);
    cq::StartupHooks hooks;
    hooks.services = offline_services;
    hooks.on_window_created = [](cq::MainWindow& window) {
        window.installEventFilter(new FirstPaintWatcher([] { std::_Exit(0); }));
    };
    return cq::run_application(argc, argv, hooks);
}

QProcessEnvironment child_environment(const QString& root)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    if (!env.contains(QStringLiteral("QT_QPA_PLATFORM")))
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    return env;
}

void BM_LaunchToFirstPaint(benchmark::State& state)
{
    for (auto _ : state) {
        QTemporaryDir root;
        QProcess child;
        child.setProcessEnvironment(child_environment(root.path()));
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer timer;
        timer.start();
        child.start(QCoreApplication::applicationFilePath(), {QString::fromLatin1(CHILD_FLAG), root.path()});
        if (!child.waitForFinished(60000) || child.exitCode() != 0) {
            state.SkipWithError("the program did not reach its first paint");
            return;
        }
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
    }
}
BENCHMARK(BM_LaunchToFirstPaint)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_WindowToFirstPaint(benchmark::State& state)
{
    QTemporaryDir root;
    cq::set_program_dir_override(root.path());
    for (auto _ : state) {
        bool painted = false;
        QElapsedTimer timer;
        timer.start();
        auto window = std::make_unique<cq::MainWindow>(offline_services());
        FirstPaintWatcher watcher([&] { painted = true; });
        window->installEventFilter(&watcher);
        while (!painted)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        window->removeEventFilter(&watcher);
        window->close();
        window.reset();
        QCoreApplication::processEvents();
    }
}
BENCHMARK(BM_WindowToFirstPaint)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 3 && std::strcmp(argv[1], CHILD_FLAG) == 0) {
        const QString program_dir = QString::fromLocal8Bit(argv[2]);
        int qt_argc = 1;
        return run_child(qt_argc, argv, program_dir);
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The in-process runs keep their per-user files private too.
    QTemporaryDir user_root;
    qputenv("XDG_DATA_HOME", (user_root.path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (user_root.path() + QStringLiteral("/config")).toUtf8());
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
