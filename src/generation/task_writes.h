// Changes of the job file that the GUI thread asks for (a claim from a view,
// the task manager's answers). Another thread may hold the file's lock for a
// second (the task worker's rewrite of thousands of jobs, fsync and rename
// included), so the GUI thread hands the change over and follows its answer:
//  - each change runs on a thread of its own (a dialog thread, which the
//    program's end waits for: a change handed over is never dropped), as the
//    one locked step it is on any thread (a claim's look and append stay
//    one step under the file's lock);
//  - the changes run one after the other in the order they were handed
//    over, so a claim handed over after another is looked at once the
//    other is written;
//  - the answer comes to `done` on `receiver`'s thread, queued, while
//    `receiver` lives.
// GUI thread only.
#pragma once

#include "data/dialog_threads.h"

#include <QObject>
#include <QString>

#include <functional>
#include <utility>

namespace cq::task_writes {

template <class Result>
void hand_over(QObject* receiver, const QString& name, std::function<Result()> change,
               std::function<void(Result& result)> done);

// The changes handed over that have not ended yet.
int under_way();

// --- implementation ------------------------------------------------------------------------

namespace detail {

// A change's place in the order of the changes: taken when it is handed
// over, waited for before it runs, given up when it has ended.
class Turn {
public:
    Turn();
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    // Returns once every change handed over before has ended.
    void wait() const;

private:
    unsigned long long number_;
};

}  // namespace detail

template <class Result>
void hand_over(QObject* receiver, const QString& name, std::function<Result()> change,
               std::function<void(Result& result)> done)
{
    auto turn = std::make_shared<detail::Turn>();
    run_in_thread<Result>(
        receiver, name,
        [turn, change = std::move(change)]() mutable {
            turn->wait();
            // Ends its turn before the answer is on its way, whatever happened.
            const std::shared_ptr<detail::Turn> own = std::move(turn);
            return change();
        },
        std::move(done));
}

}  // namespace cq::task_writes
