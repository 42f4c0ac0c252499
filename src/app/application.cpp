#include "app/application.h"

#include "app/crash_guard.h"
#include "app/main_window.h"
#include "app/version_info.h"
#include "ui/ui_theme.h"

namespace cq {

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event)
{
    return deliver_guarded(receiver, event, [&] { return QApplication::notify(receiver, event); });
}

int run_application(int& argc, char** argv, const StartupHooks& hooks)
{
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    GuardedApplication app(argc, argv);

    // Both need the executable's folder, which Qt knows once the application exists.
    set_app_version(_load_or_bump_version());

    QApplication::setStyle(QStringLiteral("Fusion"));
    apply_theme(&app);
    install_terminate_handler();

    MainWindow window(hooks.services ? hooks.services() : default_main_window_services());
    if (hooks.on_window_created)
        hooks.on_window_created(window);
    window.show();
    return app.exec();
}

}  // namespace cq
