// The program's start-up: version stamp, daily settings backup, high-DPI
// attributes, the "Fusion" style, the theme, the guards for uncaught
// exceptions, the one MainWindow and the event loop.
//  - one copy per program folder: a second start says so and ends without
//    touching the folder;
//  - on the way out it waits for paid submissions still waiting for the
//    gateway's answer (a small notice offers to quit at once), opening no
//    box meanwhile, and every edit reaches its file before the process
//    ends, by whichever road.
#pragma once

#include "app/window_services.h"

#include <QApplication>

#include <functional>

namespace cq {

class MainWindow;

// The application object whose event delivery is guarded: an exception that
// escapes an event handler is logged and the program runs on.
class GuardedApplication : public QApplication {
    Q_OBJECT
public:
    GuardedApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

struct StartupHooks {
    // The window's services; the program's own when empty.
    std::function<MainWindowServices()> services;
    // Runs right after the window is built, before it is shown.
    std::function<void(MainWindow&)> on_window_created;
};

// On the way out: waits while paid submissions are still waiting for the
// gateway's answer (each up to its own time-out), with a small notice whose
// "立即退出" ends the wait, then a few seconds more for the stopped batches'
// threads (data/dialog_threads.h), never blocking the event loop. True when
// every answer came and every such thread ended.
bool wait_for_paid_submissions();

// The way out once the event loop has ended with `code`: the wait above, the
// dialogs' threads, then the window's pending writes made. No box opens on
// the way (ui/user_prompts.h, NoBoxesWhileLeaving): what a job finishing
// meanwhile has to say, a write's failure too, goes to the log, and the
// process never waits for someone to answer a box of a window that is gone.
// When the user chose not to wait for work still out,
// `end_process(code)` ends the process at once (std::_Exit in the program,
// which runs no destructor); otherwise returns `code`.
int leave_application(MainWindow& window, int code, const std::function<void(int)>& end_process);

// Tells the user, once and without blocking, that the gateway key could not
// reach the credential store: a box of its own, kept when the dialog that
// was saving the key closes. The notice may come from any thread.
void install_key_store_notice_box();

// Runs the program and returns the event loop's exit status.
int run_application(int& argc, char** argv, const StartupHooks& hooks = {});

}  // namespace cq
