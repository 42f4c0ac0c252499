/*
 * Shows the account name, the balance and the time of the last successful load. The constructor
 * lays out its own labels together with the status label and buttons of the base class, then calls
 * load(). Each worker from create_worker() delivers the account and balance to show_result(),
 * which is the only place that replaces the "-" placeholders.
 */
#include "account/credits_viewer.h"

#include "data/app_paths.h"
#include "gateway/account_rules.h"
#include "ui/dialog_manager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace cq {

CreditsViewerDialog::CreditsViewerDialog(QWidget* parent, std::shared_ptr<UserPrompts> prompts)
    : AccountViewerDialog(parent, std::move(prompts), QStringLiteral("获取积分失败"))
{
    setWindowTitle(QStringLiteral("积分余额（Mintway）"));
    resize(360, 220);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->setContentsMargins(20, 20, 20, 20);

    account_label_ = new QLabel(QStringLiteral("账户：-"), this);
    // The name comes from outside the program; plain text keeps Qt from guessing that it is
    // markup.
    account_label_->setTextFormat(Qt::PlainText);
    account_label_->setStyleSheet(QStringLiteral("font-size: 13px; color: #333;"));
    balance_label_ = new QLabel(QStringLiteral("-"), this);
    balance_label_->setTextFormat(Qt::PlainText);
    balance_label_->setStyleSheet(QStringLiteral("font-size: 32px; font-weight: bold; color: #2e7d32;"));
    time_label_ = new QLabel(QStringLiteral("更新时间：-"), this);
    time_label_->setStyleSheet(QStringLiteral("font-size: 11px; color: #999;"));
    layout->addWidget(account_label_);
    layout->addWidget(balance_label_);
    layout->addWidget(time_label_);
    layout->addWidget(status_label());

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(refresh_button());
    buttons->addWidget(close_button());
    layout->addLayout(buttons);

    // Called once the labels exist, because show_result() writes to them without checking for
    // null.
    load();
}

AccountWorker* CreditsViewerDialog::create_worker()
{
    auto* worker = new CreditsWorker();
    // The account comes first and the balance second; both are Json, so the compiler would not
    // notice an exchange.
    connect_result(worker, &CreditsWorker::finished_ok,
                   [this](const Json& account, const Json& balance) { show_result(account, balance); });
    return worker;
}

void CreditsViewerDialog::show_result(const Json& account, const Json& balance)
{
    account_label_->setText(QStringLiteral("账户：") + account::account_name(account));
    balance_label_->setText(account::amount_of(balance, "balance"));
    // This is the local time at which the result is displayed, not a time reported by the gateway.
    // After a failed load it still tells how old the displayed balance is.
    time_label_->setText(QStringLiteral("更新时间：") + format_time(now(), "%Y-%m-%d %H:%M:%S"));
    set_status(STATUS_LOADED);
}

CreditsViewerDialog* show_credits_dialog(QWidget* parent, std::shared_ptr<UserPrompts> prompts)
{
    return show_singleton<CreditsViewerDialog>(parent, std::move(prompts));
}

}  // namespace cq
