// The program's start-up: version stamp, daily settings backup, high-DPI
// attributes, the "Fusion" style, the theme, the guards for uncaught
// exceptions, the one MainWindow and the event loop.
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

// Runs the program and returns the event loop's exit status.
int run_application(int& argc, char** argv, const StartupHooks& hooks = {});

}  // namespace cq
