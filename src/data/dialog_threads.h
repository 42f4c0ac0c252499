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

}  // namespace cq
