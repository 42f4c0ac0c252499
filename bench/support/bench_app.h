// What the window benchmarks share about the process they run in:
//  - prepare_bench_process: before the application object exists, the
//    platform plugin (the display there is, offscreen without one) and
//    per-user folders private to the run;
//  - BenchApplication: the application object, which adds up the time the
//    GUI thread spends delivering events, so that the work an action causes
//    can be told apart from the time its timers make the user wait, and
//    which can note the moment a given event has been handled (a paint
//    counts once it is drawn, not when it arrives);
//  - run_benchmarks: the main of a window benchmark.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <vector>

namespace cq::bench {

// Sets QT_QPA_PLATFORM to "offscreen" when it is unset and no display is
// there, and points XDG_DATA_HOME and XDG_CONFIG_HOME into the folder
// returned, which lives as long as the caller keeps it.
std::unique_ptr<QTemporaryDir> prepare_bench_process();

class BenchApplication : public QApplication {
public:
    BenchApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;

    // Runs `then` once the outermost delivery under way has ended (at once
    // when none is).
    void after_current_event(std::function<void()> then);

    // Adds up delivery time from zero until stop_busy_count. A delivery the
    // caller starts itself (a simulated click) counts too.
    void start_busy_count();
    void stop_busy_count() { counting_ = false; }
    double busy_ms() const { return static_cast<double>(busy_ns_) / 1e6; }
    // The longest single delivery since start_busy_count: how long the
    // window was unable to answer at a time.
    double longest_ms() const { return static_cast<double>(longest_ns_) / 1e6; }

private:
    int depth_ = 0;
    QElapsedTimer delivery_;
    qint64 busy_ns_ = 0;
    qint64 longest_ns_ = 0;
    bool counting_ = false;
    std::vector<std::function<void()>> after_;
};

BenchApplication& bench_app();

// Processes events until `done` answers true; false after `timeout_ms`.
bool process_events_until(const std::function<bool()>& done, int timeout_ms);
// Processes events for `ms` milliseconds.
void process_events_for(int ms);

// The main of a window benchmark: the process prepared, the application
// object, the benchmarks named on the command line, then `tear_down` for
// what must go before the application object (windows, dialogs, files).
int run_benchmarks(int argc, char** argv, const std::function<void()>& tear_down = {});

}  // namespace cq::bench
