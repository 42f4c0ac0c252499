// The account neighbour of the main window: the key prompt, the gateway
// settings, credits, billing and price dialogs, and the call log viewer.
#include "account/account_service.h"

#include "account/account_service.h"
#include "account/api_key_prompt_dialog.h"
#include "account/api_log_viewer.h"
#include "account/billing_viewer.h"
#include "account/credits_viewer.h"
#include "account/gateway_config_dialog.h"
#include "account/model_price_viewer.h"
#include "data/logging.h"
#include "host/view_host.h"
#include "ui/dialog_manager.h"

namespace cq {
namespace {

// Keeps one `prompts_` and hands a copy to the key prompt and to the credits, billing, price and
// settings dialogs, so they share the same message boxes. The call log viewer takes none. An empty
// pointer is passed on as it is; ApiKeyPromptDialog, for one, replaces it through
// prompts_or_widgets.
class GatewayAccountService : public AccountService {
public:
    explicit GatewayAccountService(std::shared_ptr<UserPrompts> prompts) : prompts_(std::move(prompts)) {}

    std::pair<bool, QString> prompt_for_api_key(QWidget* parent) override
    {
        // The `cq::` is needed: inside this class the plain name finds the member function, which
        // hides the free function of the same name.
        const auto [code, key] = cq::prompt_for_api_key(parent, prompts_);
        // The key comes back even when the prompt was cancelled, so the flag decides whether it
        // counts.
        return {code == QDialog::Accepted, key};
    }
    void show_api_log_viewer(ViewHost& host, const QString& project_path, const QStringList& project_files,
                             const QString& default_api_name) override
    {
        // The factory captures by reference, so it may run only during this call.
        // ApiLogViewerDialog takes the API name before the file list, the other way round from
        // this method.
        host.dialog_manager().open_dialog<ApiLogViewerDialog>([&]() -> QObject* {
            return new ApiLogViewerDialog(host.host_widget(), project_path, default_api_name, project_files);
        });
    }
    void show_credits_dialog(ViewHost& host) override { cq::show_credits_dialog(host.host_widget(), prompts_); }
    void show_billing_dialog(ViewHost& host) override { cq::show_billing_dialog(host.host_widget(), prompts_); }
    void show_model_price_dialog(ViewHost& host) override { cq::show_model_price_dialog(host.host_widget(), prompts_); }
    void show_gateway_config_dialog(ViewHost& host) override
    {
        cq::show_gateway_config_dialog(host.host_widget(), prompts_);
    }

private:
    std::shared_ptr<UserPrompts> prompts_;
};

// Stands in where the dialogs are not provided; it needs no prompts, since the host shows the
// notice.
class PlaceholderAccount : public AccountService {
public:
    std::pair<bool, QString> prompt_for_api_key(QWidget*) override
    {
        get_logger("main_window")->info("[_ensure_mintway_api_key] 未设置网关密钥，密钥输入框尚未提供");
        // The same answer as a prompt cancelled with an empty field.
        return {false, QString()};
    }
    void show_api_log_viewer(ViewHost& w, const QString&, const QStringList&, const QString&) override
    {
        w.show_not_available(QStringLiteral("API 调用日志"));
    }
    void show_credits_dialog(ViewHost& w) override { w.show_not_available(QStringLiteral("查看积分")); }
    void show_billing_dialog(ViewHost& w) override { w.show_not_available(QStringLiteral("充值消费记录")); }
    void show_model_price_dialog(ViewHost& w) override { w.show_not_available(QStringLiteral("模型价格")); }
    void show_gateway_config_dialog(ViewHost& w) override { w.show_not_available(QStringLiteral("网关配置")); }
};

}  // namespace

std::unique_ptr<AccountService> make_placeholder_account()
{
    return std::make_unique<PlaceholderAccount>();
}

std::unique_ptr<AccountService> make_account_service(std::shared_ptr<UserPrompts> prompts)
{
    return std::make_unique<GatewayAccountService>(std::move(prompts));
}

}  // namespace cq
