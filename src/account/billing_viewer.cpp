/*
 * Fills two tables with the account's credit transactions and shows the local journal entry behind
 * a chosen one. The constructor builds the widgets and then calls load(); the worker made by
 * create_worker() reports to show_result(), which splits the transactions and hands each half to
 * fill_table(). The JSON rows are kept beside the tables in the same order, so a double-click
 * finds its transaction by row number alone. The detail dialog is built at once from the
 * transaction, and its journal text is filled in when a second thread has searched the journal.
 */
#include "account/billing_viewer.h"

#include "data/dialog_threads.h"
#include "data/logging.h"
#include "gateway/account_rules.h"
#include "gateway/api_log_reader.h"
#include "ui/dialog_manager.h"
#include "ui/image_preview.h"

#include <QBrush>
#include <QColor>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTextEdit>
#include <QVBoxLayout>

namespace cq {
namespace {

const QColor RECHARGE_COLOR(QStringLiteral("#2e7d32"));
const QColor CONSUME_COLOR(QStringLiteral("#c62828"));
// Columns 0 to 3 (time, type, amount, balance) are centred; the remark and the request ID, columns
// 4 and 5, keep the default alignment.
constexpr int CENTRED_COLUMNS = 4;

// The count goes into the tab's title: 12 recharges give "充值记录 (12)".
QString tab_text(bool recharge_side, size_t count)
{
    return (recharge_side ? QStringLiteral("充值记录 (%1)") : QStringLiteral("消费记录 (%1)")).arg(count);
}

}  // namespace

const QStringList& BillingViewerDialog::COLS()
{
    static const QStringList cols = {QStringLiteral("时间"),         QStringLiteral("类型"), QStringLiteral("金额"),
                                     QStringLiteral("余额(变动后)"), QStringLiteral("备注"), QStringLiteral("请求ID")};
    return cols;
}

BillingViewerDialog::BillingViewerDialog(QWidget* parent, std::shared_ptr<UserPrompts> prompts)
    : AccountViewerDialog(parent, std::move(prompts), QStringLiteral("账单加载失败"))
{
    setWindowTitle(QStringLiteral("充值消费记录（Mintway）"));
    resize(880, 600);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    layout->addLayout(build_account_row());

    // The order of the two addTab() calls fixes the tab indices: recharges are 0 and consumption
    // is 1, which fill_table() relies on when it renames a tab.
    tabs_ = new QTabWidget(this);
    recharge_table_ = make_table(true);
    consume_table_ = make_table(false);
    tabs_->addTab(recharge_table_, tab_text(true, 0));
    tabs_->addTab(consume_table_, tab_text(false, 0));
    layout->addWidget(tabs_, 1);

    layout->addLayout(build_bottom_row());

    // Comes last because a result is written into the tables and tabs built above. It is called
    // here rather than in the base constructor, where the virtual create_worker() would not yet
    // reach this class.
    load();
}

// Both sides use the same columns; the side is captured in the double-click handler, so the row
// number is looked up in the matching list. Five widths are given for six columns, none for the
// request ID.
QTableWidget* BillingViewerDialog::make_table(bool recharge_side)
{
    QTableWidget* table = build_table(COLS(), {160, 60, 100, 110, 240});
    connect(table, &QTableWidget::cellDoubleClicked, this, [this, recharge_side](int row, int) {
        // An exception must not leave a slot and travel through Qt's event loop, so a failure to
        // open the detail is logged and the dialog goes on.
        try {
            open_request_detail(recharge_side, row);
        } catch (const std::exception& e) {
            get_logger("account_dialogs")->error("[open_request_detail] {}", e.what());
        }
    });
    return table;
}

AccountWorker* BillingViewerDialog::create_worker()
{
    auto* worker = new BillingWorker();
    // The signal's two JSON values arrive in the order balance, transactions; the types are equal,
    // so a swap would still compile.
    connect_result(worker, &BillingWorker::finished_ok,
                   [this](const Json& balance, const Json& transactions) { show_result(balance, transactions); });
    return worker;
}

// The account name is taken from the balance answer too. Both tables are refilled before the
// status changes to loaded, so the status never runs ahead of the rows.
void BillingViewerDialog::show_result(const Json& balance, const Json& transactions)
{
    show_account_name(balance);
    balance_line()->setText(QStringLiteral("余额：") + account::amount_of(balance, "balance"));
    account::TransactionSplit split = account::split_transactions(transactions);
    fill_table(true, std::move(split.recharge));
    fill_table(false, std::move(split.consume));
    set_status(STATUS_LOADED);
}

// Replaces one side completely: the stored rows, the table's cells and the count in the tab title.
// An empty list leaves an empty table and a count of 0.
void BillingViewerDialog::fill_table(bool recharge_side, std::vector<Json> transactions)
{
    QTableWidget* table = recharge_side ? recharge_table_ : consume_table_;
    std::vector<Json>& rows = recharge_side ? recharge_rows_ : consume_rows_;
    // Sorted before anything is displayed, and stored in that order: table row r must stay
    // rows[r], or a double-click would open another transaction.
    rows = account::newest_first(std::move(transactions));
    // Going through zero rows discards the old cells before the new rows are made.
    table->setRowCount(0);
    table->setRowCount(static_cast<int>(rows.size()));
    const QColor colour = recharge_side ? RECHARGE_COLOR : CONSUME_COLOR;
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const account::TransactionRow row = account::transaction_row(rows[static_cast<size_t>(r)], recharge_side);
        // The order of these six texts must match COLS(), and the loop bound below must match
        // their number.
        const QString cells[] = {row.time, row.type, row.amount, row.balance_after, row.remark, row.request_id};
        for (int col = 0; col < 6; ++col) {
            auto* item = new QTableWidgetItem(cells[col]);
            if (col < CENTRED_COLUMNS)
                item->setTextAlignment(Qt::AlignCenter);
            // Only the type and the amount carry the colour of the side, green for recharges and
            // red for consumption.
            if (col == 1 || col == 2)
                item->setForeground(QBrush(colour));
            table->setItem(r, col, item);
        }
    }
    tabs_->setTabText(recharge_side ? 0 : 1, tab_text(recharge_side, rows.size()));
}

// Returns a copy, so the caller's transaction outlives a reload that replaces the rows. With three
// rows, 0 to 2 are valid; -1 and 3 give null.
Json BillingViewerDialog::transaction_at(bool recharge_side, int row) const
{
    const std::vector<Json>& rows = recharge_side ? recharge_rows_ : consume_rows_;
    if (row < 0 || row >= static_cast<int>(rows.size()))
        return Json();
    return rows[static_cast<size_t>(row)];
}

void BillingViewerDialog::open_request_detail(bool recharge_side, int row)
{
    const Json transaction = transaction_at(recharge_side, row);
    // A row outside the list comes back as null and ends here, as does an entry that is not a JSON
    // object.
    if (!transaction.is_object())
        return;
    // The factory captures the transaction by value and so does not depend on the row lists.
    open_dialog<RequestDetailDialog>(
        [this, transaction]() -> QObject* { return new RequestDetailDialog(transaction, this); });
}

// Builds the whole dialog from an entry that is already at hand; the constructor that searches the
// journal delegates to this one and then replaces the text.
RequestDetailDialog::RequestDetailDialog(const Json& transaction, const std::optional<Json>& journal_entry,
                                         QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("调用请求内容"));
    resize(700, 520);
    apply_window_icon(this);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(16, 16, 16, 16);

    // The two-argument arg() below fills both places in one pass, so a "%2" inside a title is not
    // taken for a placeholder. Escaping makes a value such as "<b>" appear as those three
    // characters although the label is rich text.
    for (const auto& [title, value] : account::transaction_detail_fields(transaction)) {
        // The values come from the gateway: escaped, never markup.
        auto* label =
            new QLabel(QStringLiteral("<b>%1：</b>%2").arg(title.toHtmlEscaped(), value.toHtmlEscaped()), this);
        label->setTextFormat(Qt::RichText);
        label->setWordWrap(true);
        label->setStyleSheet(QStringLiteral("font-size: 13px;"));
        layout->addWidget(label);
        field_labels_.push_back(label);
    }

    auto* heading = new QLabel(QStringLiteral("<b>本地 API 调用日志请求内容：</b>"), this);
    heading->setTextFormat(Qt::RichText);
    layout->addWidget(heading);

    text_box_ = new QTextEdit(this);
    text_box_->setReadOnly(true);
    text_box_->setStyleSheet(QStringLiteral("font-family: Consolas, monospace; font-size: 12px;"));
    show_journal_entry(journal_entry);
    layout->addWidget(text_box_, 1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    buttons->addWidget(close);
    layout->addLayout(buttons);
}

// The delegated constructor has already written the "not found" text, since it was given no entry.
// It is overwritten with the reading notice before control returns to the event loop, so the user
// does not see it.
RequestDetailDialog::RequestDetailDialog(const Json& transaction, QWidget* parent)
    : RequestDetailDialog(transaction, std::nullopt, parent)
{
    reading_ = true;
    text_box_->setPlainText(QStringLiteral("正在读取本地 API 调用日志…"));
    const Json* id = json_find(transaction, "request_id");
    // The ID is turned into a string on the GUI thread and moved into the task's own capture; the
    // task touches neither the transaction nor the dialog. A transaction without a request_id
    // searches with an empty string.
    run_in_thread<std::optional<Json>>(
        this, QStringLiteral("api-log-find"),
        [id = id ? value_str(*id) : QString()] { return _find_api_log_by_request_id(id); },
        [this](std::optional<Json>& entry) {
            reading_ = false;
            show_journal_entry(entry);
        });
}

// Replaces the whole text, so it can be called again, as happens when the search ends. No entry
// means the explanatory text, not an empty box.
void RequestDetailDialog::show_journal_entry(const std::optional<Json>& journal_entry)
{
    text_box_->setPlainText(journal_entry ? api_log_detail_text(*journal_entry) : account::request_not_found_text());
}

BillingViewerDialog* show_billing_dialog(QWidget* parent, std::shared_ptr<UserPrompts> prompts)
{
    return show_singleton<BillingViewerDialog>(parent, std::move(prompts));
}

}  // namespace cq
