// What the credits, billing and price dialogs share: one worker thread per
// load, a load ignored while one runs, the status line ("正在加载…",
// "加载完成", "加载失败"), a warning box on failure, and the cooperative stop
// on closing — the worker is asked to stop and disconnected, late results
// are dropped, and closing never waits on the network. GUI thread only.
#pragma once

#include "gateway/account_workers.h"
#include "ui/user_prompts.h"

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <exception>
#include <memory>
#include <utility>
#include <vector>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QTableWidget;

namespace cq {

inline const QString STATUS_LOADING = QStringLiteral("正在加载…");
inline const QString STATUS_LOADED = QStringLiteral("加载完成");
inline const QString STATUS_FAILED = QStringLiteral("加载失败");

class AccountViewerDialog : public QDialog {
    Q_OBJECT
public:
    ~AccountViewerDialog() override;

    // Starts a load, or does nothing while one runs.
    void load();
    bool loading() const;
    // The worker of the running or last load, while it exists.
    AccountWorker* current_worker() const { return worker_; }

    QLabel* status_label() const { return status_label_; }
    QPushButton* refresh_button() const { return refresh_button_; }
    QPushButton* close_button() const { return close_button_; }

protected:
    // `failure_title` is the title of the warning box of a failed load.
    AccountViewerDialog(QWidget* parent, std::shared_ptr<UserPrompts> prompts, QString failure_title);

    // The worker of a new load, with its `finished_ok` connected through
    // connect_result; the dialog connects `failed` and starts it.
    virtual AccountWorker* create_worker() = 0;
    // After the status line reads "加载失败": the warning box.
    virtual void show_failure(const QString& text);

    // Delivers the worker's result, queued into the GUI thread, unless the
    // dialog has stopped that worker or started another since.
    template <class W, class... A, class F>
    void connect_result(W* worker, void (W::*signal)(A...), F handler)
    {
        QPointer<AccountWorker> source(worker);
        connect(
            worker, signal, this,
            [this, source, handler](A... args) {
                if (!is_current(source))
                    return;
                run_result([&] { handler(args...); });
            },
            Qt::QueuedConnection);
    }

    UserPrompts& prompts() { return *prompts_; }
    void set_status(const QString& text);

    // The row of the billing and price dialogs: the account line "账户：-" on
    // the left, the balance line "余额：-" on the right (the labels are
    // account_line() and balance_line()).
    QHBoxLayout* build_account_row();
    // The bottom row: the status line on the left, "刷新" and "关闭" on the right.
    QHBoxLayout* build_bottom_row();
    // A read-only table selecting whole rows, without row headers, whose
    // columns start at `widths` and can be dragged; the last one takes the rest.
    QTableWidget* build_table(const QStringList& columns, const std::vector<int>& widths);
    // Shows the account name of a balance map in the account line.
    void show_account_name(const Json& balance);
    QLabel* account_line() const { return account_line_; }
    QLabel* balance_line() const { return balance_line_; }

    void closeEvent(QCloseEvent* event) override;
    void done(int result) override;

private:
    bool is_current(const QPointer<AccountWorker>& source) const;
    // Runs a result handler; an exception is logged and the load counts as failed.
    void run_result(const std::function<void()>& handler);
    void on_failed(const QString& text);
    void stop_worker();

    std::shared_ptr<UserPrompts> prompts_;
    QString failure_title_;
    QPointer<AccountWorker> worker_;
    QLabel* status_label_ = nullptr;
    QLabel* account_line_ = nullptr;
    QLabel* balance_line_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
};

}  // namespace cq
