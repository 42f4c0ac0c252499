// The worker threads of the account dialogs and the process-wide registry
// that keeps them until they end.
//  - CreditsWorker: account and balance; BillingWorker: balance (with the
//    account's names) and every transaction; ModelPriceWorker: balance and
//    the price list of one category;
//  - each ends with `finished_ok(...)` or `failed(text)`: the gateway's error
//    text, or the worker's own fallback text for any other failure;
//  - `request_stop()` lets the current gateway call run out; after it the
//    worker makes no further call and emits nothing;
//  - started through `start_account_worker`, a worker is a dialog thread
//    (dialog_threads.h): never destroyed while it runs, asked to stop and
//    waited for at program exit.
#pragma once

#include "data/json_metatype.h"
#include "data/json_values.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <optional>

namespace cq {

class AccountWorker : public QThread {
    Q_OBJECT
public:
    // Asks the worker to stop after its current gateway call. Any thread.
    void request_stop() { stop_.store(true); }
    bool stop_requested() const { return stop_.load(); }

signals:
    void failed(const QString& text);

protected:
    // `fallback` holds "%1" for the text of a failure that is no gateway error.
    explicit AccountWorker(QString fallback);
    // The gateway calls and the emission of `finished_ok`; may throw.
    virtual void work() = 0;
    // The balance map with the account's names added (the account call may
    // fail); nothing when a stop was asked for meanwhile.
    std::optional<Json> balance_with_names();

private:
    void run() final;

    QString fallback_;
    std::atomic_bool stop_{false};
};

// Account (10 s), then balance (10 s); both must succeed and be maps.
class CreditsWorker : public AccountWorker {
    Q_OBJECT
public:
    CreditsWorker();
signals:
    void finished_ok(const cq::Json& account, const cq::Json& balance);

protected:
    void work() override;
};

// Account (10 s, a failure leaves the names out), balance (10 s), then the
// transactions in pages of 100 (15 s each), stopping between pages when asked.
class BillingWorker : public AccountWorker {
    Q_OBJECT
public:
    BillingWorker();
signals:
    void finished_ok(const cq::Json& balance, const cq::Json& transactions);

protected:
    void work() override;
};

// Account (10 s, a failure leaves the names out), balance (10 s), then the
// prices of `category` ("" for all, 15 s).
class ModelPriceWorker : public AccountWorker {
    Q_OBJECT
public:
    explicit ModelPriceWorker(QString category);
    QString category() const { return category_; }
    // True once the price call itself failed with "HTTP 404": the gateway
    // has no price route (account and balance failures never set it).
    bool price_route_missing() const { return price_route_missing_.load(); }
signals:
    void finished_ok(const cq::Json& balance, const cq::Json& prices);

protected:
    void work() override;

private:
    QString category_;
    std::atomic_bool price_route_missing_{false};
};

// Starts the worker as a dialog thread that program exit asks to stop.
// GUI thread only.
void start_account_worker(AccountWorker* worker);

}  // namespace cq
