// The billing dialog "充值消费记录（Mintway）": the balance and every credit
// transaction of the account in two tabs, recharges and consumption, loaded
// by a BillingWorker. A double-click on a row shows the local journal entry
// of the gateway call the transaction charged (RequestDetailDialog). One at
// a time through the shared dialog manager. GUI thread only.
#pragma once

#include "account/account_viewer_dialog.h"

#include <QStringList>

#include <optional>
#include <vector>

class QLabel;
class QTabWidget;
class QTableWidget;
class QTextEdit;

namespace cq {

class BillingViewerDialog : public AccountViewerDialog {
    Q_OBJECT
public:
    // The table columns.
    static const QStringList& COLS();

    explicit BillingViewerDialog(QWidget* parent = nullptr, std::shared_ptr<UserPrompts> prompts = {});

    QLabel* account_label() const { return account_line(); }
    QLabel* balance_label() const { return balance_line(); }
    QTabWidget* tabs() const { return tabs_; }
    QTableWidget* recharge_table() const { return recharge_table_; }
    QTableWidget* consume_table() const { return consume_table_; }

    // The transaction shown in a row of one side's table (null when there is no such row).
    Json transaction_at(bool recharge_side, int row) const;
    // Opens the request detail of a row of one side, or raises the open one.
    void open_request_detail(bool recharge_side, int row);

protected:
    AccountWorker* create_worker() override;

private:
    QTableWidget* make_table(bool recharge_side);
    void show_result(const Json& balance, const Json& transactions);
    void fill_table(bool recharge_side, std::vector<Json> transactions);

    QTabWidget* tabs_ = nullptr;
    QTableWidget* recharge_table_ = nullptr;
    QTableWidget* consume_table_ = nullptr;
    std::vector<Json> recharge_rows_;
    std::vector<Json> consume_rows_;
};

// The transaction's figures and the journal entry of its request, or the
// reasons why there is none.
class RequestDetailDialog : public QDialog {
    Q_OBJECT
public:
    RequestDetailDialog(const Json& transaction, const std::optional<Json>& journal_entry, QWidget* parent = nullptr);
    // Finds the transaction's entry in the call journal itself, on a thread
    // of its own (the journal only grows), "正在读取本地 API 调用日志…" meanwhile.
    RequestDetailDialog(const Json& transaction, QWidget* parent);

    // Shows the journal's entry, or why there is none.
    void show_journal_entry(const std::optional<Json>& journal_entry);
    // Whether the journal is still being read.
    bool reading() const { return reading_; }

    // The six lines "时间" … "请求ID", in order.
    const std::vector<QLabel*>& field_labels() const { return field_labels_; }
    QTextEdit* text_box() const { return text_box_; }

private:
    std::vector<QLabel*> field_labels_;
    QTextEdit* text_box_ = nullptr;
    bool reading_ = false;
};

// Opens the one billing dialog through the shared dialog manager, or raises
// the open one without reloading it.
BillingViewerDialog* show_billing_dialog(QWidget* parent, std::shared_ptr<UserPrompts> prompts = {});

}  // namespace cq
