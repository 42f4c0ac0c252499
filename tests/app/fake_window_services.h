// Recording stand-ins for the main window's neighbours: every call lands in
// one shared log ("name arg arg …") that the test reads after the window has
// taken ownership of the fakes.
#pragma once

#include "app/main_window.h"
#include "app/window_services.h"
#include "support/fake_prompts.h"

#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>

namespace cq::test {

using CallLog = std::shared_ptr<QStringList>;

// Runs no thread and processes no task: start, wake_up and stop leave only a log line. A test
// plays the worker's part itself by calling the handlers the window handed over in
// connect_signals.
class FakeTaskWorker : public TaskWorkerControl {
public:
    explicit FakeTaskWorker(CallLog log) : log_(std::move(log)) {}
    // Moves the handlers into the struct that is already shared instead of replacing the pointer.
    // A copy of the pointer taken earlier, as create_task_worker takes one, therefore sees the
    // window's callbacks once this has run.
    void connect_signals(QObject*, Handlers h) override
    {
        *handlers_ = std::move(h);
        log_->append(QStringLiteral("worker.connect"));
    }
    void start() override { log_->append(QStringLiteral("worker.start")); }
    void wake_up() override { log_->append(QStringLiteral("worker.wake_up")); }
    void stop() override { log_->append(QStringLiteral("worker.stop")); }
    // Allocated together with the worker, so the pointer is never null, though the handlers in it
    // are default-constructed until connect_signals. Shared ownership keeps them usable after the
    // worker itself is gone.
    std::shared_ptr<Handlers> handlers_ = std::make_shared<Handlers>();

private:
    CallLog log_;
};

// Logs every request and by default does no further work. The hooks apply, modify and history put
// real work behind a call; each runs after its log line is written, so the call is on record even
// when the hook throws.
class FakeGeneration : public GenerationService {
public:
    explicit FakeGeneration(CallLog log) : log_(std::move(log)) {}
    // Takes a second reference to the handlers before the worker goes to the caller, which owns it
    // from then on. A further call points worker_handlers at the newer worker's handlers.
    std::unique_ptr<TaskWorkerControl> create_task_worker(ViewHost&) override
    {
        auto worker = std::make_unique<FakeTaskWorker>(log_);
        worker_handlers = worker->handlers_;
        return worker;
    }
    // With apply set, its return value is the answer and completion_notice is not looked at. With
    // neither set the answer is an empty string.
    QString apply_completed_task(ViewHost& host, const QString& id, const QString& path) override
    {
        log_->append(QStringLiteral("apply_completed_task %1 %2").arg(id, path));
        return apply ? apply(host, id, path) : completion_notice;
    }
    QString completion_notice;  // what apply_completed_task answers
    // When set, apply_completed_task's work and answer (say the real service's).
    std::function<QString(ViewHost&, const QString&, const QString&)> apply;
    void refresh_task_views(ViewHost&, const QString& id) override
    {
        log_->append(QStringLiteral("refresh_task_views %1").arg(id));
    }
    // The item goes in as its JSON dump. The last four texts are filled in by one arg call, which
    // replaces in a single pass, so a percent sign followed by a digit inside the dump is not
    // taken for a placeholder.
    void generate_resource_image(ViewHost&, const QString& type, int row, const QString& generate_type,
                                 const Json& item, const QString& current_path, const QString& key) override
    {
        log_->append(QStringLiteral("generate_resource_image %1 %2 %3 %4 %5 %6")
                         .arg(type)
                         .arg(row)
                         .arg(generate_type, qs(item.dump()), current_path, key));
    }
    void show_final_prompt(ViewHost&, const QString& type, const QString& key) override
    {
        log_->append(QStringLiteral("show_final_prompt %1 %2").arg(type, key));
    }
    void show_generation_history(ViewHost&, const QString& type, const QString& key) override
    {
        log_->append(QStringLiteral("show_generation_history %1 %2").arg(type, key));
    }
    void modify_image(ViewHost&, const QString& type, const QString& path, const QString& key, int row) override
    {
        log_->append(QStringLiteral("modify_image %1 %2 %3 %4").arg(type, path, key).arg(row));
    }
    void on_modify_image(ViewHost& host, const QString& path, const Json& context) override
    {
        log_->append(QStringLiteral("on_modify_image %1 %2").arg(path, qs(context.dump())));
        if (modify)
            modify(host, path, context);
    }
    // When set, on_modify_image's work (say the real editor's).
    std::function<void(ViewHost&, const QString&, const Json&)> modify;
    // Without the history hook on_selected is dropped uncalled, as if the user had picked nothing.
    // With it, the hook receives the callback and decides when, and whether, to call it.
    void select_history_image(ViewHost& host, const QString& path, const Json& context,
                              std::function<void(const QString&)> on_selected) override
    {
        log_->append(QStringLiteral("select_history_image %1 %2").arg(path, qs(context.dump())));
        if (history)
            history(host, path, context, std::move(on_selected));
    }
    // When set, select_history_image's work (say the real history's).
    std::function<void(ViewHost&, const QString&, const Json&, std::function<void(const QString&)>)> history;
    void show_modified_image_history(ViewHost&, const QString& type, const QString& path, const QString& key,
                                     int row) override
    {
        log_->append(QStringLiteral("show_modified_image_history %1 %2 %3 %4").arg(type, path, key).arg(row));
    }
    void open_generation_settings(ViewHost&) override { log_->append(QStringLiteral("open_generation_settings")); }
    // Answers null unless offer_dialogs is set, so callers have to cope with a missing dialog. A
    // dialog that is made has the host's widget as its parent, which deletes it by Qt's ownership
    // rule.
    GenerationTaskManagerDialog* create_task_manager_dialog(ViewHost& host) override
    {
        log_->append(QStringLiteral("create_task_manager_dialog"));
        return offer_dialogs ? new GenerationTaskManagerDialog(host, host.host_widget()) : nullptr;
    }
    bool offer_dialogs = false;  // whether the task manager exists

    // Null until the window has asked for a worker; the way for a test to report progress or
    // results as the worker would.
    std::shared_ptr<TaskWorkerControl::Handlers> worker_handlers;

private:
    CallLog log_;
};

// Has no default case, so a compiler that warns about unhandled enum values points out a newly
// added BatchKind. A value outside the cases yields an empty string, and the log line then ends
// after "start_batch ".
inline QString batch_kind_name(BatchKind kind)
{
    switch (kind) {
    case BatchKind::FirstFrames:
        return QStringLiteral("first_frames");
    case BatchKind::SceneWholeViews:
        return QStringLiteral("scene_whole_views");
    case BatchKind::CameraImages:
        return QStringLiteral("camera_images");
    case BatchKind::CharacterImages:
        return QStringLiteral("character_images");
    case BatchKind::PropImages:
        return QStringLiteral("prop_images");
    case BatchKind::Videos:
        return QStringLiteral("videos");
    case BatchKind::Audio:
        return QStringLiteral("audio");
    }
    return QString();
}

class FakeBatch : public BatchService {
public:
    FakeBatch(CallLog log, std::function<void(BatchKind)> on_start)
        : log_(std::move(log)), on_start_(std::move(on_start))
    {}
    // The log line comes before the callback: when on_start_ throws, the test still finds the
    // start recorded while the exception travels on to the caller.
    void start_batch(ViewHost&, BatchKind kind) override
    {
        log_->append(QStringLiteral("start_batch ") + batch_kind_name(kind));
        if (on_start_)
            on_start_(kind);
    }
    void open_batch_report_list(ViewHost&) override { log_->append(QStringLiteral("open_batch_report_list")); }
    void cancel_running_batches() override { log_->append(QStringLiteral("cancel_running_batches")); }
    // Keeps the storyboard pointer even when no dialog is offered, so a test can check which
    // document was to be exported. The shared pointer also keeps that document alive.
    DragExportDialog* create_drag_export_dialog(std::shared_ptr<Json> storyboard, QWidget* parent) override
    {
        log_->append(QStringLiteral("create_drag_export_dialog"));
        export_storyboard = storyboard;
        return offer_dialogs ? new DragExportDialog(parent) : nullptr;
    }
    bool offer_dialogs = false;               // whether the drag export exists
    std::shared_ptr<Json> export_storyboard;  // the document the last export was given

private:
    CallLog log_;
    std::function<void(BatchKind)> on_start_;
};

class FakeAccount : public AccountService {
public:
    FakeAccount(CallLog log, bool accept, QString key) : log_(std::move(log)), accept_(accept), key_(std::move(key)) {}
    // Records whether the parent was on screen at the moment of asking: a null or hidden parent
    // gives shown=0. The answer is fixed at construction and the same each time.
    std::pair<bool, QString> prompt_for_api_key(QWidget* parent) override
    {
        log_->append(QStringLiteral("prompt_for_api_key shown=%1").arg(parent && parent->isVisible() ? 1 : 0));
        return {accept_, key_};
    }
    // The file names are joined by commas inside brackets: project P, files a.json and b.json and
    // API x give "show_api_log_viewer P [a.json,b.json] x". An empty list gives [].
    void show_api_log_viewer(ViewHost&, const QString& project, const QStringList& files,
                             const QString& api_name) override
    {
        log_->append(
            QStringLiteral("show_api_log_viewer %1 [%2] %3").arg(project, files.join(QLatin1Char(',')), api_name));
    }
    void show_credits_dialog(ViewHost&) override { log_->append(QStringLiteral("show_credits_dialog")); }
    void show_billing_dialog(ViewHost&) override { log_->append(QStringLiteral("show_billing_dialog")); }
    void show_model_price_dialog(ViewHost&) override { log_->append(QStringLiteral("show_model_price_dialog")); }
    void show_gateway_config_dialog(ViewHost&) override { log_->append(QStringLiteral("show_gateway_config_dialog")); }

private:
    CallLog log_;
    bool accept_;
    QString key_;
};

class FakeModels : public ModelCacheService {
public:
    explicit FakeModels(CallLog log) : log_(std::move(log)) {}
    void init_from_settings() override { log_->append(QStringLiteral("init_from_settings")); }
    void refresh_models(const QStringList& categories) override
    {
        log_->append(QStringLiteral("refresh_models ") + categories.join(QLatin1Char(',')));
    }
    void refresh_prices_async() override { log_->append(QStringLiteral("refresh_prices_async")); }

private:
    CallLog log_;
};

// The knobs of one window under test.
struct FakeSetup {
    Json settings = Json::object();  // what load_settings returns
    bool prompt_accepts = false;     // the key prompt's answer
    QString prompt_key;
    std::function<void(BatchKind)> on_batch;  // runs inside start_batch (may throw)
};

// Builds the services for one window and keeps raw pointers to some of the fakes. These are valid
// only while the services or the window holding them live; the log is shared and stays readable
// afterwards. Each make call points them at the newest set, while all sets write to the same log.
struct FakeServices {
    CallLog log = std::make_shared<QStringList>();
    FakeGeneration* generation = nullptr;  // owned by the window
    FakeBatch* batch = nullptr;            // owned by the window
    FakePrompts* prompts = nullptr;        // owned by the window

    MainWindowServices make(const FakeSetup& setup = {})
    {
        MainWindowServices s;
        // A copy for the lambda to hold, because setup may be a temporary, such as the default
        // argument, and be gone when the window loads its settings.
        const Json settings = setup.settings;
        s.load_settings = [settings] { return settings; };
        // Not a fake: tests that select rows or read panels work on the views made here.
        s.views = make_program_views();
        auto gen = std::make_unique<FakeGeneration>(log);
        // The raw pointer has to be taken before the move, which leaves the unique_ptr empty. The
        // batch fake below follows the same order.
        generation = gen.get();
        s.generation = std::move(gen);
        auto batch_owned = std::make_unique<FakeBatch>(log, setup.on_batch);
        batch = batch_owned.get();
        s.batch = std::move(batch_owned);
        s.account = std::make_unique<FakeAccount>(log, setup.prompt_accepts, setup.prompt_key);
        s.models = std::make_unique<FakeModels>(log);
        auto prompts_owned = std::make_shared<FakePrompts>(log);  // No and "" once the scripts are used up
        prompts = prompts_owned.get();
        s.prompts = std::move(prompts_owned);
        return s;
    }
};

}  // namespace cq::test
