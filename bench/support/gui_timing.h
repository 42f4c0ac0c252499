// The timed loop the window benchmarks share for an action that answers
// later: each iteration `prepare`s (untimed), then from `act` until `done`
// answers true it counts the wall time and the GUI thread's longest hold
// (median_ms / max_ms and hold_max_ms). Also the watcher of a widget's next
// paint, so that `done` can wait for what a change shows. Header only.
#pragma once

#include "support/bench_app.h"
#include "support/figures.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace cq::bench {

// False when the run was skipped (`act` answered false or `done` never came;
// the reason given to `state`).
inline bool time_gui_action(benchmark::State& state, const std::function<void()>& prepare,
                            const std::function<bool()>& act, const std::function<bool()>& done, const char* never_done)
{
    std::vector<double> wall_ms;
    double hold = 0;
    for (auto _ : state) {
        prepare();
        bench_app().start_busy_count();
        QElapsedTimer timer;
        timer.start();
        if (!act()) {
            bench_app().stop_busy_count();
            if (!state.error_occurred())
                state.SkipWithError("the action did not start");
            return false;
        }
        const bool finished = process_events_until(done, 600000);
        const double took = static_cast<double>(timer.nsecsElapsed()) / 1e6;
        bench_app().stop_busy_count();
        if (!finished) {
            state.SkipWithError(never_done);
            return false;
        }
        hold = std::max(hold, bench_app().longest_ms());
        wall_ms.push_back(took);
        state.SetIterationTime(took / 1000.0);
    }
    report_ms(state, wall_ms);
    state.counters["hold_max_ms"] = hold;
    return true;
}

// Counts the paints of a widget that have been drawn (a paint counts once its
// delivery has ended).
class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget* watched) : watched_(watched) { watched_->installEventFilter(this); }
    ~PaintCounter() override { watched_->removeEventFilter(this); }
    int painted() const { return painted_; }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            bench_app().after_current_event([this] { ++painted_; });
        return false;
    }

private:
    QWidget* watched_;
    int painted_ = 0;
};

}  // namespace cq::bench
