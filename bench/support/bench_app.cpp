/*
 * Runs benchmarks under an application object that times event delivery. Nested deliveries are
 * tracked by depth, and both the time figures and the queued callbacks are settled when the
 * outermost one ends. The environment has to be set before that object is constructed, since Qt
 * picks its platform plugin then.
 */
#include "support/bench_app.h"

#include "data/crash_guard.h"

#include <QEventLoop>

#include <benchmark/benchmark.h>

#include <algorithm>

namespace cq::bench {

std::unique_ptr<QTemporaryDir> prepare_bench_process()
{
    const bool display = !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !display)
        qputenv("QT_QPA_PLATFORM", "offscreen");
    auto user_root = std::make_unique<QTemporaryDir>();
    qputenv("XDG_DATA_HOME", (user_root->path() + QStringLiteral("/data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", (user_root->path() + QStringLiteral("/config")).toUtf8());
    return user_root;
}

BenchApplication::BenchApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool BenchApplication::notify(QObject* receiver, QEvent* event)
{
    // Only the outermost delivery starts the clock, so an 8 ms click containing a 5 ms nested
    // paint adds 8, not 13.
    if (depth_++ == 0)
        delivery_.start();
    // Delivered as the program's own application object does.
    const bool result = deliver_guarded(receiver, event, [&] { return QApplication::notify(receiver, event); });
    if (--depth_ == 0) {
        if (counting_) {
            const qint64 took = delivery_.nsecsElapsed();
            busy_ns_ += took;
            longest_ns_ = std::max(longest_ns_, took);
        }
        std::vector<std::function<void()>> then;
        // Swapped out first, as a callback may deliver events itself and reach this point again;
        // the list being walked must not change.
        then.swap(after_);
        for (const auto& f : then)
            f();
    }
    return result;
}

void BenchApplication::after_current_event(std::function<void()> then)
{
    if (depth_ == 0)
        then();
    else
        after_.push_back(std::move(then));
}

void BenchApplication::start_busy_count()
{
    busy_ns_ = 0;
    longest_ns_ = 0;
    counting_ = true;
}

BenchApplication& bench_app()
{
    return *static_cast<BenchApplication*>(QCoreApplication::instance());
}

bool process_events_until(const std::function<bool()>& done, int timeout_ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        // Checked only between passes, so one slow handler can overrun the limit.
        if (timer.elapsed() > timeout_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

void process_events_for(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

int run_benchmarks(int argc, char** argv, const std::function<void()>& tear_down)
{
    // Declared before the application so that it is destroyed after it, keeping the folders there
    // throughout.
    const auto user_root = prepare_bench_process();
    BenchApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (tear_down)
        tear_down();
    return 0;
}

}  // namespace cq::bench
