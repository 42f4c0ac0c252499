// The services of the running program: every neighbour's own module. The
// placeholders beside the interfaces stand in only for a service a test or
// the benchmark leaves out (complete_services in main_window.cpp).
#include "app/window_services.h"

#include "data/excel_converter.h"
#include "data/generation_settings.h"
#include "gateway/model_cache.h"
#include "gateway/model_price_cache.h"

namespace cq {
namespace {

// The process-wide model and price caches; their fetch threads outlive this
// object and are not waited for.
class ModelCaches : public ModelCacheService {
public:
    void init_from_settings() override { model_cache::init_from_settings(); }
    void refresh_models(const QStringList& categories) override { model_cache::refresh_models(categories); }
    void refresh_prices_async() override { model_price_cache::refresh_prices_async(); }
};

}  // namespace

MainWindowServices default_main_window_services()
{
    MainWindowServices services;
    services.load_settings = [] { return load_settings(); };
    services.when_settings_read = [](QObject* context, std::function<void()> ready) {
        load_settings_later(context, [ready = std::move(ready)](const Json&) { ready(); });
    };
    services.convert_storyboard_spreadsheet = make_spreadsheet_converter();
    services.views = make_program_views();
    services.generation = make_generation_service();
    services.batch = make_batch_service();
    services.account = make_account_service();
    services.models = std::make_unique<ModelCaches>();
    services.prompts = widget_prompts();
    services.script_tools = make_script_tools(services.prompts);
    return services;
}

SpreadsheetConverter make_spreadsheet_converter()
{
    return [](const QString& spreadsheet_path) {
        const excel_converter::ConversionResult converted = excel_converter::convert_excel_to_json(spreadsheet_path);
        SpreadsheetConversion result;
        result.ok = converted.success;
        result.shots = converted.shots;
        result.message = converted.message;
        result.headers = converted.header_map;
        return result;
    };
}

}  // namespace cq
