// The credits dialog "积分余额（Mintway）": the account name and the credit
// balance of the stored key, loaded by a CreditsWorker when the dialog opens
// and on "刷新". One at a time through the shared dialog manager. GUI thread only.
#pragma once

#include "account/account_viewer_dialog.h"

class QLabel;

namespace cq {

class CreditsViewerDialog : public AccountViewerDialog {
    Q_OBJECT
public:
    explicit CreditsViewerDialog(QWidget* parent = nullptr, std::shared_ptr<UserPrompts> prompts = {});

    QLabel* account_label() const { return account_label_; }
    QLabel* balance_label() const { return balance_label_; }
    QLabel* time_label() const { return time_label_; }

protected:
    AccountWorker* create_worker() override;

private:
    void show_result(const Json& account, const Json& balance);

    QLabel* account_label_ = nullptr;
    QLabel* balance_label_ = nullptr;
    QLabel* time_label_ = nullptr;
};

// Opens the one credits dialog through the shared dialog manager, or raises
// the open one without reloading it.
CreditsViewerDialog* show_credits_dialog(QWidget* parent, std::shared_ptr<UserPrompts> prompts = {});

}  // namespace cq
