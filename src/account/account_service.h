// The account dialogs as the main window opens them: the first-start key
// prompt, the gateway settings, credits, billing and price dialogs, and the
// call log viewer.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <utility>

class QWidget;

namespace cq {

class UserPrompts;
class ViewHost;

// The key prompt and the account dialogs.
class AccountService {
public:
    virtual ~AccountService() = default;
    // Runs the key prompt modally: (accepted, key entered, trimmed). When
    // accepted the key is already stored.
    virtual std::pair<bool, QString> prompt_for_api_key(QWidget* parent) = 0;
    // The call log viewer through the window's dialog manager.
    virtual void show_api_log_viewer(ViewHost& host, const QString& project_path, const QStringList& project_files,
                                     const QString& default_api_name) = 0;
    // These four use the shared dialog manager.
    virtual void show_credits_dialog(ViewHost& host) = 0;
    virtual void show_billing_dialog(ViewHost& host) = 0;
    virtual void show_model_price_dialog(ViewHost& host) = 0;
    virtual void show_gateway_config_dialog(ViewHost& host) = 0;
};

// The key prompt and the account dialogs of the gateway; their message boxes
// go through `prompts` (the widget boxes when empty).
std::unique_ptr<AccountService> make_account_service(std::shared_ptr<UserPrompts> prompts = {});
// Says "该功能尚未提供" for each dialog; the key prompt answers that no key was given.
std::unique_ptr<AccountService> make_placeholder_account();

}  // namespace cq
