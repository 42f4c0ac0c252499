// What the main window needs of its neighbours, as small interfaces: the
// editing views (built through EditingViewFactory), the generation jobs
// (task worker, single-item flows, settings dialog), the batch runs, the
// account dialogs with the key prompt, the model and price caches, the
// settings file, the storyboard spreadsheet import, the script tools, and
// the modal boxes and file dialogs (UserPrompts).
// `default_main_window_services()` wires the program's module for each.
// Tests hand the window fakes instead; a neighbour they leave out is a
// placeholder whose commands say "该功能尚未提供" in the status bar.
#pragma once

#include "account/account_service.h"
#include "batch/widgets/batch_service.h"
#include "data/json_values.h"
#include "generation/widgets/generation_service.h"
#include "scriptsplit/widgets/script_tools.h"
#include "ui/user_prompts.h"
#include "views/editing_views.h"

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

class ViewHost;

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
    // Calls `ready` in `context`'s thread once the settings hold the gateway
    // key (the credential store may take many seconds to answer); the window
    // checks the key then. Empty: the settings are ready at once.
    std::function<void(QObject* context, std::function<void()> ready)> when_settings_read;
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

// Model caches that fetch nothing (tests and benchmarks that stay offline).
std::unique_ptr<ModelCacheService> make_placeholder_models();
// The storyboard spreadsheet import (convert_excel_to_json).
SpreadsheetConverter make_spreadsheet_converter();

}  // namespace cq
