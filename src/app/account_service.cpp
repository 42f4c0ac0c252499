// The account neighbour of the main window: the key prompt, the gateway
// settings, credits, billing and price dialogs, and the call log viewer.
#include "account/api_key_prompt_dialog.h"
#include "account/api_log_viewer.h"
#include "account/billing_viewer.h"
#include "account/credits_viewer.h"
#include "account/gateway_config_dialog.h"
#include "account/model_price_viewer.h"
#include "app/main_window.h"
#include "app/window_services.h"
#include "ui/dialog_manager.h"

namespace cq {
namespace {

// Holds no state but the shared prompts, handed to each cq dialog function it calls; the call log
// viewer is built without them.
class GatewayAccountService : public AccountService {
public:
    explicit GatewayAccountService(std::shared_ptr<UserPrompts> prompts) : prompts_(std::move(prompts)) {}

    std::pair<bool, QString> prompt_for_api_key(QWidget* parent) override
    {
        // The cq:: prefix is needed here and in the forwarding show methods below: inside the
        // class the plain name finds the member, which hides the free function of the same name.
        const auto [code, key] = cq::prompt_for_api_key(parent, prompts_);
        // Any result but Accepted gives false, yet the key text is passed on either way, so test
        // the bool first.
        return {code == QDialog::Accepted, key};
    }
    void show_api_log_viewer(MainWindow& window, const QString& project_path, const QStringList& project_files,
                             const QString& default_api_name) override
    {
        // The lambda borrows the arguments by reference, so it must run before this method
        // returns. The constructor takes the API name before the file list, the reverse of the
        // order here.
        window._dialog_manager->open_dialog<ApiLogViewerDialog>([&]() -> QObject* {
            return new ApiLogViewerDialog(&window, project_path, default_api_name, project_files);
        });
    }
    void show_credits_dialog(MainWindow& window) override { cq::show_credits_dialog(&window, prompts_); }
    void show_billing_dialog(MainWindow& window) override { cq::show_billing_dialog(&window, prompts_); }
    void show_model_price_dialog(MainWindow& window) override { cq::show_model_price_dialog(&window, prompts_); }
    void show_gateway_config_dialog(MainWindow& window) override { cq::show_gateway_config_dialog(&window, prompts_); }

private:
    std::shared_ptr<UserPrompts> prompts_;
};

}  // namespace

std::unique_ptr<AccountService> make_account_service(std::shared_ptr<UserPrompts> prompts)
{
    return std::make_unique<GatewayAccountService>(std::move(prompts));
}

}  // namespace cq
