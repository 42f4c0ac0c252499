// Background threads that the program does not wait for at exit (the model
// and price fetches). Their thread objects are never destroyed, and once the
// application object goes down, `unless_exiting` refuses further work: a step
// already running is let finish first, so nothing is torn down under it.
#pragma once

#include <QString>

#include <functional>

class QThread;

namespace cq {

// Starts `body` in a new thread named `name`. The returned thread object
// lives to the end of the process. `body` must not throw.
QThread* start_detached_thread(const QString& name, std::function<void()> body);

// True while `thread` (as returned above; nullptr allowed) still runs.
bool thread_running(const QThread* thread);

// Runs `step` and returns true, unless the application is shutting down.
bool unless_exiting(const std::function<void()>& step);

// True once the application object has gone down: a background thread
// starts no further gateway call after that.
bool application_exiting();

// Tests only: acts as though the application object went down (or came back).
void set_application_exiting_for_tests(bool exiting);

// Makes unless_exiting notice the end of the application object (done by
// start_detached_thread; call it from the GUI thread for any other thread
// that may outlive a wait).
void watch_application_exit();

}  // namespace cq
