// Worker threads that a dialog starts and may outlive (account queries, the
// model-list refresh). Such a thread is never destroyed while it runs: it
// deletes itself on the GUI thread once it has ended, and the program waits
// for the running ones on its way out. GUI thread only.
#pragma once

#include "data/crash_guard.h"

#include <QThread>

#include <functional>
#include <memory>
#include <utility>

namespace cq {

// Starts `thread` and keeps it registered until it has ended; it then deletes
// itself. `request_stop`, when given, asks it to end early (program exit).
void start_dialog_thread(QThread* thread, std::function<void()> request_stop = {});

// Runs `work` on a thread of its own, started by `start` (start_dialog_thread,
// or start_background_thread for work the way out need not wait for), and
// hands what it returned to `done` in `receiver`'s thread if `receiver` still
// lives then. An exception from either is reported where it happened (`done`
// then gets what `work` had returned so far: a default `Result`).
template <class Result>
void run_in_thread(QObject* receiver, const QString& name, std::function<Result()> work,
                   std::function<void(Result& result)> done, std::function<void()> request_stop = {},
                   void (*start)(QThread*, std::function<void()>) = nullptr);

// The started threads that have not ended yet.
int running_dialog_threads();

// Asks every running thread that can be asked to stop, then waits until all
// have ended.
void wait_for_dialog_threads();

// Long runs (the batches, the task worker still inside a network call after
// its stop) that the window does not wait for when it closes:
// it asks them to stop and lets them end on their own. Each is released once
// it has ended; the program's end waits for them with its window responsive
// (wait_for_background_threads).
void start_background_thread(QThread* thread, std::function<void()> request_stop = {});
// A thread already running whose owner goes away now: it is asked to stop
// and kept like one started above.
void release_running_thread(QThread* thread, std::function<void()> request_stop = {});
// The background threads that have not ended yet.
int running_background_threads();
// Asks each background thread to stop, then waits until none runs, or until
// `give_up` (when given) answers true. Between two looks it calls `between`,
// the caller's wait (its event loop until something comes, a few
// milliseconds at most), else it sleeps a few milliseconds. True when none
// runs any more.
bool wait_for_background_threads(const std::function<void()>& between = {}, const std::function<bool()>& give_up = {});

// --- implementation ------------------------------------------------------------------------

template <class Result>
void run_in_thread(QObject* receiver, const QString& name, std::function<Result()> work,
                   std::function<void(Result& result)> done, std::function<void()> request_stop,
                   void (*start)(QThread*, std::function<void()>))
{
    auto result = std::make_shared<Result>();
    QThread* thread =
        QThread::create([name, work = std::move(work), result] { guarded_call(name, [&] { *result = work(); }); });
    thread->setObjectName(name);
    QObject::connect(thread, &QThread::finished, receiver,
                     [name, result, done = std::move(done)] { guarded_call(name, [&] { done(*result); }); });
    (start ? start : &start_dialog_thread)(thread, std::move(request_stop));
}

}  // namespace cq
