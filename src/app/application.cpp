#include "app/application.h"

#include "account/gateway_config_dialog.h"
#include "app/main_window.h"
#include "assistants/widgets/program_assistants.h"
#include "data/app_paths.h"
#include "data/crash_guard.h"
#include "data/dialog_threads.h"
#include "data/generation_settings.h"
#include "data/json_values.h"
#include "data/knowledge_base.h"
#include "data/logging.h"
#include "data/program_lock.h"
#include "gateway/model_cache.h"
#include "gateway/model_price_cache.h"
#include "generation/paid_submissions.h"
#include "ui/accessibility.h"
#include "ui/dialog_placement.h"
#include "ui/knowledge_config_dialog.h"
#include "ui/qt_translations.h"
#include "ui/ui_theme.h"
#include "ui/user_prompts.h"
#include "workspace/version_info.h"
#include "workspace/video_frames.h"

#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <spdlog/spdlog.h>

#include <chrono>
#include <cstdlib>

namespace cq {
namespace {

// Releases the video module held while the window was built, once the
// window has painted itself.
class ReleaseVideoModuleOnPaint : public QObject {
public:
    using QObject::QObject;
    // A window closed before it painted holds nothing back either.
    ~ReleaseVideoModuleOnPaint() override { release_video_module(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(0, this, [this] {
                release_video_module();
                deleteLater();
            });
        }
        return false;
    }
};

// The small window shown while the program waits at quit. A dialog, so that
// assistive technology announces it as one; Escape and the window's close
// leave it up, since the wait goes on ("立即退出" ends it).
class ExitNotice : public QDialog {
public:
    ExitNotice() : QDialog(nullptr, Qt::WindowTitleHint | Qt::CustomizeWindowHint) {}

    void reject() override {}
};

}  // namespace

void install_key_store_notice_box()
{
    set_key_store_notice_handler([](const QString& text) {
        QMetaObject::invokeMethod(
            qApp,
            [text] {
                // The notice stays up on its own: a dialog that raised it
                // (网关配置 saving into a store that did not answer) closes
                // right after, and would take a box of its own with it.
                QWidget* owner = QApplication::activeWindow();
                while (owner && owner->parentWidget())
                    owner = owner->parentWidget()->window();
                if (qobject_cast<QDialog*>(owner))
                    owner = nullptr;  // a dialog of no window: the box stands alone
                auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("提示"), text, QMessageBox::Ok, owner);
                box->setObjectName(QStringLiteral("key_store_notice"));
                box->setTextFormat(Qt::PlainText);
                box->setAttribute(Qt::WA_DeleteOnClose);
                box->setModal(false);
                box->show();
            },
            Qt::QueuedConnection);
    });
}

// The window has closed while work it started is still out. A paid
// submission still waiting for the gateway's answer is waited for (up to its
// own time-out): ending now would lose its remote id, and the next start
// would have to ask the user whether to pay again. A small window says so
// and leaves the choice to quit at once. The batches the window stopped end
// on their own within moments (a poll stops at once, a job it followed is
// kept in its history); they get a few seconds more to keep what they have.
// The window stays responsive throughout: nothing here blocks the GUI
// thread, which waits in its event loop.
bool wait_for_paid_submissions()
{
    if (paid_submissions::in_flight() == 0 && running_background_threads() == 0)
        return true;
    ExitNotice notice;
    notice.setObjectName(QStringLiteral("paid_submission_notice"));
    notice.setWindowTitle(QStringLiteral("Cinequill"));
    auto* layout = new QVBoxLayout(&notice);
    auto* text =
        new QLabel(QStringLiteral("正在等待网关确认刚刚提交的生成任务，确认后程序自动退出。\n"
                                  "现在退出也不会重复扣费：下次启动时该任务会标为“提交未确认”，由您决定是否重新提交。"),
                   &notice);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    notice.setAccessibleDescription(text->text());
    layout->addWidget(text);
    auto* quit = new QPushButton(QStringLiteral("立即退出"), &notice);
    layout->addWidget(quit, 0, Qt::AlignRight);
    bool give_up = false;
    QObject::connect(quit, &QPushButton::clicked, &notice, [&give_up] { give_up = true; });
    notice.setMinimumWidth(420);
    // Between two looks at what is still out the thread waits in its event
    // loop, woken by whatever comes (the tick at the latest), never in a
    // sleep: a screen reader asks its questions one after the other, hundreds
    // for a window, and a thread that only looked at its events now and then
    // answered each a look late, so the notice seemed to answer nothing.
    QTimer tick;
    tick.start(50);
    // The notice is shown while a paid submission is out, the only wait that can be long.
    const auto between = [&notice] {
        if (paid_submissions::in_flight() > 0 && !notice.isVisible())
            notice.show();
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    };
    const auto logger = [] { return get_logger("generation_worker", "generation_worker.log"); };

    between();
    if (!paid_submissions::wait_for_all(
            between, [&give_up] { return give_up; }, std::chrono::milliseconds(0))) {
        logger()->warn("[exit] 仍有 {} 个生成任务的提交未收到答复，程序退出；下次启动时需确认",
                       paid_submissions::in_flight());
        return false;
    }
    // A stopped run that sends nothing more ends within moments; one that
    // still does is counted above and waited for with the notice.
    constexpr auto grace = std::chrono::seconds(10);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    const bool ended = wait_for_background_threads(between, [&] {
        return give_up || (paid_submissions::in_flight() == 0 && std::chrono::steady_clock::now() > deadline);
    });
    if (!ended)
        logger()->warn("[exit] 仍有 {} 个后台任务未结束，程序退出", running_background_threads());
    return ended;
}

int leave_application(MainWindow& window, int code, const std::function<void(int)>& end_process)
{
    // The window is gone: what a job that finishes now has to say goes to the
    // log, or its box would hold the process until someone answered it.
    const NoBoxesWhileLeaving no_boxes;
    const bool all_ended = wait_for_paid_submissions();
    // Threads of dialogs opened outside the main window's close path.
    wait_for_dialog_threads();
    // Whatever road the process takes from here, the edits made are in their
    // files first: the window's writes run on threads of their own, which an
    // end at once would cut off, and a write refused meanwhile is retried by
    // an event no loop runs any more.
    guarded_call(QStringLiteral("退出: 完成文件写入"), [&window] { window.workspace().finish_writes(); });
    if (!all_ended) {
        // The user chose to quit with work still out (its record is on disk
        // and found again at the next start). Its threads would run on into
        // the teardown of what they use: the process ends here instead.
        end_process(code);
    }
    return code;
}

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
    // The settings carry the gateway key, and the credential store may take
    // many seconds to answer (or wait for its unlock prompt): they are read
    // on a thread of their own (the store needs the application object, so
    // not earlier), and the log level follows them as soon as they are in.
    // Nothing waits for them: the window is built and shown meanwhile, its
    // reads of the settings take the key as not there yet rather than asking
    // the store a second time, and its key check runs once the key is in.
    // A notice the thread raises (a clear-text key moved) is queued to the
    // application, so its box is installed first.
    install_key_store_notice_box();
    load_settings_later(&app, [](const Json& settings) {
        set_debug_logging(json_str(settings, "log_level") == QLatin1String("debug"));
    });

    // Before anything is written into the program folder: a second copy
    // leaves it (and its task file) alone.
    const ProgramFolderLock folder_lock(program_dir());
    const bool another_copy = folder_lock.outcome() == ProgramFolderLock::Outcome::HeldElsewhere;

    // The stamp needs the executable's path, which Qt knows once the application exists.
    if (!another_copy)
        set_app_version(_load_or_bump_version());

    install_qt_translations(app);
    QApplication::setStyle(QStringLiteral("Fusion"));
    apply_theme(&app);
    install_terminate_handler();
    install_knowledge_warning_box();
    install_accessibility_fixes();
    install_window_fitting();
    // The pickers offer what the gateway lists: a changed address or key
    // fetches the lists again at once, in the background.
    set_gateway_saved_handler([] {
        model_cache::refresh_models({}, true);
        model_price_cache::refresh_prices_async(true);
    });

    MainWindowServices services = hooks.services ? hooks.services() : default_main_window_services();
    if (another_copy) {
        prompts_or_widgets(services.prompts)
            ->information(nullptr, QStringLiteral("Cinequill 已在运行"), already_running_text(program_dir()));
        return 0;
    }

    set_generation_assistants(
        make_program_assistants(services.prompts, [prompts = services.prompts](QWidget* parent) -> QDialog* {
            return show_gateway_config_dialog(parent, prompts);
        }));
    // The project reopened below may show a video's first frame; the video
    // module loads once the window is on screen, not while it is built.
    hold_video_module();
    MainWindow window(std::move(services));
    window.installEventFilter(new ReleaseVideoModuleOnPaint(&window));
    // The window has moved in the rule files of an older version by now;
    // a kind still without a file gets the installation's own.
    install_default_knowledge();
    if (hooks.on_window_created)
        hooks.on_window_created(window);
    window.show();
    return leave_application(window, app.exec(), [](int code) {
        spdlog::apply_all([](const std::shared_ptr<spdlog::logger>& l) { l->flush(); });
        std::_Exit(code);
    });
}

}  // namespace cq
