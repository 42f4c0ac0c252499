// The services of the running program: each neighbour that exists is wired
// here; the others are still placeholders.
#include "app/window_services.h"

#include "data/generation_settings.h"

namespace cq {

MainWindowServices default_main_window_services()
{
    MainWindowServices services;
    services.load_settings = [] { return load_settings(); };
    services.views = make_placeholder_views();
    services.generation = make_placeholder_generation();
    services.batch = make_placeholder_batch();
    services.account = make_account_service();
    services.models = make_placeholder_models();
    services.prompts = make_widget_window_prompts();
    return services;
}

}  // namespace cq
