// Worker threads that a dialog starts and may outlive (account queries, the
// model-list refresh). Such a thread is never destroyed while it runs: it
// deletes itself on the GUI thread once it has ended, and the program waits
// for the running ones on its way out. GUI thread only.
#pragma once

#include <QThread>

#include <functional>

namespace cq {

// Starts `thread` and keeps it registered until it has ended; it then deletes
// itself. `request_stop`, when given, asks it to end early (program exit).
void start_dialog_thread(QThread* thread, std::function<void()> request_stop = {});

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

}  // namespace cq
