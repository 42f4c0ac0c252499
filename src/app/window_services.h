// What the main window needs of its neighbours, as small interfaces: the
// editing views (built through EditingViewFactory), the generation jobs
// (task worker, single-item flows, settings dialog), the batch runs, the
// account dialogs with the key prompt, the model and price caches, the
// settings file, the storyboard spreadsheet import, the script tools, and
// the modal boxes and file dialogs (UserPrompts).
// `default_main_window_services()` wires the modules that exist; a
// neighbour that is not built yet is a placeholder whose commands say so in
// the status bar. Tests hand the window fakes instead.
#pragma once

#include "app/editing_views.h"
#include "app/script_tools.h"
#include "data/json_values.h"
#include "ui/user_prompts.h"

#include <QDialog>
#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>

class QObject;
class QWidget;

namespace cq {

class MainWindow;

// The background task worker as the window drives it.
class TaskWorkerControl {
public:
    struct Handlers {
        std::function<void(const QString& task_id, const QString& status, const QString& message)> progress;
        std::function<void(const QString& task_id, const QString& save_path)> completed;
        std::function<void(const QString& task_id, const QString& message)> error;
    };
    virtual ~TaskWorkerControl() = default;
    // Delivers the worker's reports to the handlers, queued into the thread
    // of `context`.
    virtual void connect_signals(QObject* context, Handlers handlers) = 0;
    virtual void start() = 0;
    // Ends the worker's current sleep at once.
    virtual void wake_up() = 0;
    // Clears the running flag, wakes the worker and waits up to 2000 ms. May
    // be called again after the worker has ended. The object is destroyed
    // right after a stop, so a thread still inside a network call must not
    // be owned by it (a running QThread is never destroyed).
    virtual void stop() = 0;
};

// The generation task manager: modeless; it reads the window's open
// document paths.
class GenerationTaskManagerDialog : public QDialog {
    Q_OBJECT
public:
    using QDialog::QDialog;
};

// Generation jobs: the task worker and the single-item flows of the window.
class GenerationService {
public:
    virtual ~GenerationService() = default;
    virtual std::unique_ptr<TaskWorkerControl> create_task_worker(MainWindow& window) = 0;
    // Mirrors a finished task's result into the open documents and redraws
    // what shows it (after the window's status message).
    virtual void apply_completed_task(MainWindow& window, const QString& task_id, const QString& save_path) = 0;
    // Redraws what shows a task's state (after progress or failure).
    virtual void refresh_task_views(MainWindow& window, const QString& task_id) = 0;
    // The image flows of the resource pages; `resource_type` is "character"
    // or "prop".
    virtual void generate_resource_image(MainWindow& window, const QString& resource_type, int row,
                                         const QString& generate_type, const Json& item, const QString& current_path,
                                         const QString& key) = 0;
    virtual void show_final_prompt(MainWindow& window, const QString& resource_type, const QString& key) = 0;
    virtual void show_generation_history(MainWindow& window, const QString& resource_type, const QString& key) = 0;
    virtual void modify_image(MainWindow& window, const QString& resource_type, const QString& image_path,
                              const QString& key, int row) = 0;
    virtual void show_modified_image_history(MainWindow& window, const QString& resource_type,
                                             const QString& image_path, const QString& key, int row) = 0;
    // The general generation settings dialog, through the window's dialog manager.
    virtual void open_generation_settings(MainWindow& window) = 0;
    // A new task manager with the window as parent, or nullptr when there is none yet.
    virtual GenerationTaskManagerDialog* create_task_manager_dialog(MainWindow& window) = 0;
};

enum class BatchKind { FirstFrames, SceneWholeViews, CameraImages, CharacterImages, PropImages, Videos, Audio };

// The one-drag export of shot videos and dialogue audio: modeless; it reads
// the media paths of the storyboard it was given.
class DragExportDialog : public QDialog {
    Q_OBJECT
public:
    using QDialog::QDialog;
};

// Batch runs and the drag export.
class BatchService {
public:
    virtual ~BatchService() = default;
    // Checks the needed document, asks for the selection and starts the run.
    virtual void start_batch(MainWindow& window, BatchKind kind) = 0;
    virtual void open_batch_report_list(MainWindow& window) = 0;
    // Cancels every running batch and waits for its worker to end.
    virtual void cancel_running_batches() = 0;
    // A new drag export over the shots of `storyboard` (the open document
    // itself, not a copy), or nullptr when there is none yet.
    virtual DragExportDialog* create_drag_export_dialog(std::shared_ptr<Json> storyboard, QWidget* parent) = 0;
};

// The key prompt and the account dialogs.
class AccountService {
public:
    virtual ~AccountService() = default;
    // Runs the key prompt modally: (accepted, key entered, trimmed). When
    // accepted the key is already stored.
    virtual std::pair<bool, QString> prompt_for_api_key(QWidget* parent) = 0;
    // The call log viewer through the window's dialog manager.
    virtual void show_api_log_viewer(MainWindow& window, const QString& project_path, const QStringList& project_files,
                                     const QString& default_api_name) = 0;
    // These four use the shared dialog manager.
    virtual void show_credits_dialog(MainWindow& window) = 0;
    virtual void show_billing_dialog(MainWindow& window) = 0;
    virtual void show_model_price_dialog(MainWindow& window) = 0;
    virtual void show_gateway_config_dialog(MainWindow& window) = 0;
};

// The model-id and price caches.
class ModelCacheService {
public:
    virtual ~ModelCacheService() = default;
    virtual void init_from_settings() = 0;
    // Starts the background fetch of these categories' model lists.
    virtual void refresh_models(const QStringList& categories) = 0;
    // Starts the background fetch of the prices.
    virtual void refresh_prices_async() = 0;
};

// What the storyboard spreadsheet import gives the window: the shots of the
// first sheet, the converter's message (the failure text when it failed) and
// the header each recognised import field was read from.
struct SpreadsheetConversion {
    bool ok = false;
    Json shots = Json::array();
    QString message;
    QMap<QString, QString> headers;  // import field -> header text
};
using SpreadsheetConverter = std::function<SpreadsheetConversion(const QString& spreadsheet_path)>;

struct MainWindowServices {
    std::function<Json()> load_settings;  // the generation settings map
    // Converts a storyboard spreadsheet (convert_excel_to_json).
    SpreadsheetConverter convert_storyboard_spreadsheet;
    std::unique_ptr<EditingViewFactory> views;
    std::unique_ptr<GenerationService> generation;
    std::unique_ptr<BatchService> batch;
    std::unique_ptr<AccountService> account;
    std::unique_ptr<ModelCacheService> models;
    std::shared_ptr<UserPrompts> prompts;  // message boxes and file dialogs
    std::unique_ptr<ScriptToolsService> script_tools;
};

// The services of the running program.
MainWindowServices default_main_window_services();

// The placeholders of neighbours that are not built yet. Their commands show
// "该功能尚未提供" in the window's status bar; their worker does nothing.
std::unique_ptr<EditingViewFactory> make_placeholder_views();
std::unique_ptr<GenerationService> make_placeholder_generation();
std::unique_ptr<BatchService> make_placeholder_batch();
std::unique_ptr<AccountService> make_placeholder_account();

// The generation jobs of the running program: the background task worker and
// the mirror of finished tasks into the open documents (the single-item
// flows are still placeholders).
std::unique_ptr<GenerationService> make_generation_service();

// The key prompt and the account dialogs of the gateway; their message boxes
// go through `prompts` (the widget boxes when empty).
std::unique_ptr<AccountService> make_account_service(std::shared_ptr<UserPrompts> prompts = {});
std::unique_ptr<ModelCacheService> make_placeholder_models();
// The storyboard spreadsheet import (convert_excel_to_json).
SpreadsheetConverter make_spreadsheet_converter();

}  // namespace cq
