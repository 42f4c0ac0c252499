/*
 * Loads the data of the account dialogs from the gateway in workers that can be stopped. run()
 * calls the subclass's work(), which fetches step by step and emits finished_ok, while an
 * exception that leaves it becomes a failed signal. A stop request does not break off a call in
 * progress by itself; it is looked at between steps, and a worker that sees it ends without either
 * signal.
 */
#include "gateway/account_workers.h"

#include "data/dialog_threads.h"
#include "data/errors.h"
#include "gateway/account_rules.h"
#include "gateway/mintway_api.h"

namespace cq {
namespace {

namespace api = mintway_api;

constexpr double ACCOUNT_TIMEOUT_S = 10;
constexpr double BALANCE_TIMEOUT_S = 10;
constexpr double LIST_TIMEOUT_S = 15;
constexpr int MAX_TRANSACTION_PAGES = 100;

api::CallOptions timeout_of(double seconds)
{
    api::CallOptions o;
    o.timeout = seconds;
    return o;
}

// The account map, or an empty map when the call fails for any reason: the
// dialogs that use it go on without the names.
Json fetch_account_quietly()
{
    try {
        Json account = api::get_me(timeout_of(ACCOUNT_TIMEOUT_S));
        // A reply that is no map is treated like a failed call, so add_account_names() can look up
        // keys without checking.
        return account.is_object() ? account : Json::object();
    } catch (const std::exception&) {
        return Json::object();
    }
}

// A reply that must be a map; anything else ends the load with the
// worker's fallback text.
Json require_map(Json reply, const QString& what)
{
    // The quoted reply is cut to 200 characters to keep the message readable.
    if (!reply.is_object())
        throw ValueError(QStringLiteral("%1返回格式异常：%2").arg(what, cp_slice(value_text(reply), 0, 200)));
    return reply;
}

Json fetch_balance()
{
    return require_map(api::get_balance(timeout_of(BALANCE_TIMEOUT_S)), QStringLiteral("积分余额"));
}

void add_account_names(Json& balance, const Json& account)
{
    for (const char* key : {"username", "nickname"}) {
        // The balance's own values win: a reply with only a username keeps it and gains just the
        // nickname.
        if (!balance.contains(key) && account.contains(key))
            balance[key] = account[key];
    }
}

}  // namespace

AccountWorker::AccountWorker(QString fallback) : fallback_(std::move(fallback))
{
    // A queued signal between threads can carry Json only once the type is registered; the static
    // does this a single time.
    static const int registered = qRegisterMetaType<cq::Json>("cq::Json");
    (void)registered;
}

// An empty result means the worker was stopped, not that the load failed: a failing balance call
// throws, and a failing account call only costs the names.
std::optional<Json> AccountWorker::balance_with_names()
{
    const Json account = fetch_account_quietly();
    if (stop_requested())
        return std::nullopt;
    Json balance = fetch_balance();
    if (stop_requested())
        return std::nullopt;
    add_account_names(balance, account);
    return balance;
}

// A gateway error is shown in its own words, any other is put into the %1 of the fallback text.
// After a stop request errors are dropped, as nobody is waiting for them.
void AccountWorker::run()
{
    try {
        work();
    } catch (const api::MintwayError& e) {
        if (!stop_requested())
            emit failed(e.text());
    } catch (const std::exception& e) {
        if (!stop_requested())
            emit failed(fallback_.arg(error_text(e)));
    } catch (...) {
        if (!stop_requested())
            emit failed(fallback_.arg(QStringLiteral("未知错误")));
    }
}

CreditsWorker::CreditsWorker() : AccountWorker(QStringLiteral("获取积分失败：%1")) {}

void CreditsWorker::work()
{
    // Here the account itself is shown, so unlike in balance_with_names() its failure ends the
    // load.
    const Json account = require_map(api::get_me(timeout_of(ACCOUNT_TIMEOUT_S)), QStringLiteral("账户信息"));
    if (stop_requested())
        return;
    const Json balance = fetch_balance();
    if (stop_requested())
        return;
    emit finished_ok(account, balance);
}

BillingWorker::BillingWorker() : AccountWorker(QStringLiteral("拉取账单失败：%1")) {}

void BillingWorker::work()
{
    const std::optional<Json> balance = balance_with_names();
    if (!balance)
        return;
    // The callback lets the listing see a stop request while it runs; whatever it returns after
    // one is discarded below.
    const Json transactions = api::list_all_transactions(QString(), MAX_TRANSACTION_PAGES, timeout_of(LIST_TIMEOUT_S),
                                                         [this] { return stop_requested(); });
    if (stop_requested())
        return;
    emit finished_ok(*balance, transactions);
}

ModelPriceWorker::ModelPriceWorker(QString category)
    : AccountWorker(QStringLiteral("拉取模型价格失败：%1")), category_(std::move(category))
{}

void ModelPriceWorker::work()
{
    const std::optional<Json> balance = balance_with_names();
    if (!balance)
        return;
    Json reply;
    try {
        reply = api::list_model_prices(category_, timeout_of(LIST_TIMEOUT_S));
    } catch (const api::MintwayError& e) {
        // Set before the rethrow, and so before run() emits failed, so that a receiver of the
        // signal can already read the flag. The test depends on the wording "HTTP 404" in the
        // error text.
        if (e.text().contains(QStringLiteral("HTTP 404")))
            price_route_missing_.store(true);
        throw;
    }
    if (stop_requested())
        return;
    emit finished_ok(*balance, account::price_list_from_reply(reply));
}

void start_account_worker(AccountWorker* worker)
{
    // The callback holds a bare pointer, so the worker must live for as long as a stop can be
    // asked for.
    start_dialog_thread(worker, [worker] { worker->request_stop(); });
}

}  // namespace cq
