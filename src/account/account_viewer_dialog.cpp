/*
 * Runs one account load at a time on a worker and shows its outcome in the dialog. load() takes a
 * worker from the derived dialog, remembers it in `worker_` and starts it; its results come back
 * queued and are used only while `worker_` still names their sender. Each way of closing ends in
 * stop_worker(), which clears `worker_` and so cuts off whatever is still on its way. Derived
 * dialogs place the shared widgets with the build functions and start the first load themselves.
 */
#include "account/account_viewer_dialog.h"

#include "data/errors.h"
#include "data/logging.h"
#include "gateway/account_rules.h"
#include "ui/image_preview.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>

namespace cq {

// Neither lays out the widgets nor starts a load: create_worker() is pure virtual and cannot be
// reached from this constructor.
AccountViewerDialog::AccountViewerDialog(QWidget* parent, std::shared_ptr<UserPrompts> prompts, QString failure_title)
    : QDialog(parent), prompts_(prompts_or_widgets(std::move(prompts))), failure_title_(std::move(failure_title))
{
    apply_window_icon(this);
    status_label_ = new QLabel(STATUS_LOADING, this);
    status_label_->setStyleSheet(QStringLiteral("font-size: 11px; color: #888;"));
    refresh_button_ = new QPushButton(QStringLiteral("刷新"), this);
    close_button_ = new QPushButton(QStringLiteral("关闭"), this);
    connect(refresh_button_, &QPushButton::clicked, this, [this] { load(); });
    connect(close_button_, &QPushButton::clicked, this, &QWidget::close);
}

AccountViewerDialog::~AccountViewerDialog()
{
    // A dialog deleted without being closed gets no closeEvent() or done(), so the worker is
    // stopped here too. After a normal close `worker_` is already null and this does nothing.
    stop_worker();
}

bool AccountViewerDialog::loading() const
{
    return worker_ && worker_->isRunning();
}

void AccountViewerDialog::load()
{
    if (loading())
        return;
    set_status(STATUS_LOADING);
    AccountWorker* worker = create_worker();
    // Set before the start, so that even the first signal finds its sender current.
    worker_ = worker;
    // A guarded pointer turns null when the worker is deleted, so a later worker at the same
    // address is not mistaken for this one.
    QPointer<AccountWorker> source(worker);
    connect(
        worker, &AccountWorker::failed, this,
        [this, source](const QString& text) {
            if (is_current(source))
                on_failed(text);
        },
        Qt::QueuedConnection);
    start_account_worker(worker);
}

void AccountViewerDialog::set_status(const QString& text)
{
    status_label_->setText(text);
}

QHBoxLayout* AccountViewerDialog::build_account_row()
{
    auto* row = new QHBoxLayout();
    account_line_ = new QLabel(QStringLiteral("账户：-"), this);
    account_line_->setTextFormat(Qt::PlainText);
    account_line_->setStyleSheet(QStringLiteral("font-size: 13px; font-weight: bold;"));
    balance_line_ = new QLabel(QStringLiteral("余额：-"), this);
    balance_line_->setTextFormat(Qt::PlainText);
    balance_line_->setStyleSheet(QStringLiteral("font-size: 14px; font-weight: bold; color: #2e7d32;"));
    row->addWidget(account_line_);
    row->addStretch();
    row->addWidget(balance_line_);
    return row;
}

QHBoxLayout* AccountViewerDialog::build_bottom_row()
{
    auto* row = new QHBoxLayout();
    row->addWidget(status_label_);
    row->addStretch();
    row->addWidget(refresh_button_);
    row->addWidget(close_button_);
    return row;
}

QTableWidget* AccountViewerDialog::build_table(const QStringList& columns, const std::vector<int>& widths)
{
    auto* table = new QTableWidget(0, columns.size(), this);
    table->setHorizontalHeaderLabels(columns);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->verticalHeader()->setVisible(false);
    QHeaderView* header = table->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setStretchLastSection(true);
    for (int col = 0; col < static_cast<int>(widths.size()); ++col)
        table->setColumnWidth(col, widths[static_cast<size_t>(col)]);
    return table;
}

void AccountViewerDialog::show_account_name(const Json& balance)
{
    account_line_->setText(QStringLiteral("账户：") + account::account_name(balance));
}

bool AccountViewerDialog::is_current(const QPointer<AccountWorker>& source) const
{
    // The null test matters: after a stop, a deleted worker's `source` and `worker_` are both null
    // and would compare equal.
    return source && source == worker_;
}

void AccountViewerDialog::run_result(const std::function<void()>& handler)
{
    try {
        handler();
        return;
    } catch (const std::exception& e) {
        get_logger("account_dialogs")->error("[{}] 显示结果失败: {}", windowTitle(), e.what());
    } catch (...) {
        get_logger("account_dialogs")->error("[{}] 显示结果失败", windowTitle());
    }
    // Reached only after an exception; unlike on_failed() this shows no warning box.
    set_status(STATUS_FAILED);
}

void AccountViewerDialog::on_failed(const QString& text)
{
    // Set first, so the line already reads as failed while the warning box is open.
    set_status(STATUS_FAILED);
    try {
        show_failure(text);
    } catch (const std::exception& e) {
        get_logger("account_dialogs")->error("[{}] 显示失败信息失败: {}", windowTitle(), e.what());
    }
}

void AccountViewerDialog::show_failure(const QString& text)
{
    prompts_->warning(this, failure_title_, text);
}

void AccountViewerDialog::stop_worker()
{
    if (!worker_)
        return;
    // The worker finishes its current call on its own and is released then;
    // nothing it sends afterwards reaches this dialog.
    worker_->request_stop();
    // Stops further signals; a call already queued may still arrive, and is_current() drops it
    // because `worker_` is null.
    disconnect(worker_, nullptr, this, nullptr);
    worker_ = nullptr;
}

void AccountViewerDialog::closeEvent(QCloseEvent* event)
{
    stop_worker();
    QDialog::closeEvent(event);
}

void AccountViewerDialog::done(int result)
{
    // Escape, accept() and reject() come here without a close event. A window close may pass
    // through both overrides, and the second stop finds nothing to do.
    stop_worker();
    QDialog::done(result);
}

}  // namespace cq
