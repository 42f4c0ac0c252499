#include "app/application.h"

#include "app/crash_guard.h"
#include "app/main_window.h"
#include "data/generation_settings.h"
#include "data/json_values.h"
#include "data/logging.h"
#include "gateway/dialog_threads.h"
#include "ui/knowledge_config_dialog.h"
#include "ui/qt_translations.h"
#include "ui/ui_theme.h"
#include "workspace/version_info.h"

#include <QMessageBox>
#include <QMetaObject>

namespace cq {
namespace {

// Tells the user, once and without blocking, that the gateway key could not
// reach the credential store. The notice may come from any thread.
void install_key_store_notice_box()
{
    set_key_store_notice_handler([](const QString& text) {
        QMetaObject::invokeMethod(
            qApp,
            [text] {
                auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("提示"), text, QMessageBox::Ok,
                                            QApplication::activeWindow());
                box->setTextFormat(Qt::PlainText);
                box->setAttribute(Qt::WA_DeleteOnClose);
                box->setModal(false);
                box->show();
            },
            Qt::QueuedConnection);
    });
}

}  // namespace

GuardedApplication::GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool GuardedApplication::notify(QObject* receiver, QEvent* event)
{
    return deliver_guarded(receiver, event, [&] { return QApplication::notify(receiver, event); });
}

int run_application(int& argc, char** argv, const StartupHooks& hooks)
{
    ensure_daily_backup();  // never throws; a failure only skips today's backup

    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    GuardedApplication app(argc, argv);
    set_debug_logging(json_str(load_settings(), "log_level") == QLatin1String("debug"));

    // The stamp needs the executable's path, which Qt knows once the application exists.
    set_app_version(_load_or_bump_version());

    install_qt_translations(app);
    QApplication::setStyle(QStringLiteral("Fusion"));
    apply_theme(&app);
    install_terminate_handler();
    install_key_store_notice_box();
    install_knowledge_warning_box();

    MainWindow window(hooks.services ? hooks.services() : default_main_window_services());
    if (hooks.on_window_created)
        hooks.on_window_created(window);
    window.show();
    const int code = app.exec();
    // Threads of dialogs opened outside the main window's close path.
    wait_for_dialog_threads();
    return code;
}

}  // namespace cq
