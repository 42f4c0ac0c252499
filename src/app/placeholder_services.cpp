// The model caches' stand-in where a caller (a test, the benchmark) leaves
// them out: caches that fetch nothing.
#include "app/window_services.h"

namespace cq {
namespace {

// --- model caches ----------------------------------------------------------------------------

class PlaceholderModels : public ModelCacheService {
public:
    void init_from_settings() override {}
    void refresh_models(const QStringList&) override {}
    void refresh_prices_async() override {}
};

}  // namespace

std::unique_ptr<ModelCacheService> make_placeholder_models()
{
    return std::make_unique<PlaceholderModels>();
}

}  // namespace cq
