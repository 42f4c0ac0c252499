/*
 * Runs the account workers, which are threads that query the gateway and report by signal, against
 * a simulated gateway. A test queues special replies, attaches signal spies, starts the worker
 * through the registry and then compares the emitted data or error text with the requests the
 * simulator recorded. The registry owns a started worker and releases it after its thread has
 * ended, so a test must not touch the pointer once that has happened. Stopping is cooperative: the
 * call in progress is finished first, and no result is reported.
 */
#include "gateway/account_workers.h"
#include "data/dialog_threads.h"

#include "support/account_test_support.h"

#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

using cq::Json;
using cq::sim::Reply;
using namespace std::chrono_literals;

namespace {

class AccountWorkers : public cq::test::AccountSimTest {
protected:
    // Runs the worker to its end through the registry.
    template <class W>
    void run(W* worker)
    {
        // wait() covers the end of the thread, but the object is released later, so the guard is
        // polled until it turns null. Spies must be attached before this helper is called, and the
        // worker pointer is dangling once it returns. A failed ASSERT leaves this helper alone,
        // not the calling test.
        QPointer<W> guard(worker);
        cq::start_account_worker(worker);
        worker->wait();
        ASSERT_TRUE(cq::test::wait_until([&] { return guard.isNull(); })) << "the ended worker was not released";
    }
};

TEST_F(AccountWorkers, BillingPagesUntilAShortPageAndAddsTheNames)
{
    // With 100 entries a page, 250 entries come as 100, 100 and 50. The third page is short and
    // ends the loop, hence exactly three requests below.
    sim.set_transaction_count(250);
    auto* worker = new cq::BillingWorker();
    QSignalSpy ok(worker, &cq::BillingWorker::finished_ok);
    QSignalSpy failed(worker, &cq::AccountWorker::failed);
    run(worker);
    ASSERT_EQ(ok.size(), 1);
    EXPECT_EQ(failed.size(), 0);
    const Json balance = ok[0][0].value<Json>();
    const Json transactions = ok[0][1].value<Json>();
    EXPECT_EQ(balance["username"], "demo");
    EXPECT_EQ(balance["nickname"], "演示用户");
    EXPECT_TRUE(balance.contains("balance"));
    EXPECT_EQ(transactions.size(), 250u);
    const auto pages = sim.requests_to("GET", "/api/credits/transactions");
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[2].raw_query, "page=3&page_size=100");
    EXPECT_EQ(pages[0].header("Authorization"), std::string("Bearer ") + KEY);
}

TEST_F(AccountWorkers, BillingGoesOnWithoutTheAccount)
{
    sim.set_transaction_count(3);
    // A failed account call is tolerated by the billing worker: the balance is passed on without
    // added names, which is why the whole object is compared below.
    sim.enqueue("GET", "/api/auth/me", Reply::json({{"detail", "down"}}, 500));
    // A balance reply that names the account keeps its own names.
    sim.enqueue("GET", "/api/credits/balance", Reply::json({{"balance", 5}, {"nickname", "余额里的名字"}}));
    auto* worker = new cq::BillingWorker();
    QSignalSpy ok(worker, &cq::BillingWorker::finished_ok);
    run(worker);
    ASSERT_EQ(ok.size(), 1);
    const Json balance = ok[0][0].value<Json>();
    EXPECT_EQ(balance, Json({{"balance", 5}, {"nickname", "余额里的名字"}}));
    EXPECT_EQ(ok[0][1].value<Json>().size(), 3u);
}

TEST_F(AccountWorkers, FailureTexts)
{
    struct Case {
        const char* name;
        const char* path;
        Reply reply;
        bool credits;  // else billing
        const char* text;
    };
    // HTTP errors name the call that failed, while a reply of the wrong shape names the worker's
    // task and quotes the reply. For 402 the gateway's own detail "x" is replaced by a fixed text
    // about missing credits. The first case shows that the credits worker, unlike billing, fails
    // when the account call does.
    const Case cases[] = {
        {"account fails the credits", "/api/auth/me", Reply::json({{"detail", "bad key"}}, 401), true,
         "Mintway-当前用户 失败：HTTP 401: bad key"},
        {"missing credits", "/api/credits/balance", Reply::json({{"detail", "x"}}, 402), true,
         "Mintway-积分余额 失败：HTTP 402: Mintway 积分不足（请充值后重试）"},
        {"balance of another shape", "/api/credits/balance", Reply::json(Json::array({1, 2})), true,
         "获取积分失败：积分余额返回格式异常：[1, 2]"},
        {"billing balance of another shape", "/api/credits/balance", Reply::json("text"), false,
         "拉取账单失败：积分余额返回格式异常：text"},
        {"a transaction page fails", "/api/credits/transactions", Reply::json({{"detail", "boom"}}, 500), false,
         "Mintway-积分流水 失败：HTTP 500: boom"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left in the simulator, so that a reply still queued cannot
        // answer this case's worker.
        sim.reset();
        sim.enqueue("GET", c.path, c.reply);
        // Both branches are cast to the base class because two unrelated pointer types have no
        // common type for the conditional operator.
        cq::AccountWorker* worker = c.credits ? static_cast<cq::AccountWorker*>(new cq::CreditsWorker())
                                              : static_cast<cq::AccountWorker*>(new cq::BillingWorker());
        QSignalSpy failed(worker, &cq::AccountWorker::failed);
        run(worker);
        ASSERT_EQ(failed.size(), 1);
        EXPECT_EQ(failed[0][0].toString(), QString::fromUtf8(c.text));
    }
}

TEST_F(AccountWorkers, PricesOfACategoryAndTheMissingRoute)
{
    auto* worker = new cq::ModelPriceWorker("video");
    QSignalSpy ok(worker, &cq::ModelPriceWorker::finished_ok);
    run(worker);
    ASSERT_EQ(ok.size(), 1);
    // The category goes to the gateway as a query parameter, so the filtering is requested there.
    EXPECT_EQ(sim.requests_to("GET", "/api/models/prices").back().raw_query, "category=video");
    EXPECT_EQ(ok[0][1].value<Json>().size(), 2u);
    EXPECT_EQ(ok[0][0].value<Json>()["nickname"], "演示用户");

    // Only the price call's own 404 marks the route as missing.
    for (const char* path : {"/api/models/prices", "/api/credits/balance"}) {
        SCOPED_TRACE(path);
        sim.enqueue("GET", path, Reply::json({{"detail", "Not Found"}}, 404));
        auto* w = new cq::ModelPriceWorker(QString());
        QSignalSpy failed(w, &cq::AccountWorker::failed);
        // run() does not fit here, as it returns after the worker is gone. price_route_missing()
        // has to be read between wait() and the polling that lets the release happen.
        QPointer<cq::ModelPriceWorker> guard(w);
        cq::start_account_worker(w);
        w->wait();
        ASSERT_EQ(failed.size(), 1);
        EXPECT_TRUE(failed[0][0].toString().contains("HTTP 404"));
        // Both rounds fail with the same 404, so the error text cannot tell them apart; the flag
        // is true just for the price path.
        EXPECT_EQ(w->price_route_missing(), std::string(path) == "/api/models/prices");
        ASSERT_TRUE(cq::test::wait_until([&] { return guard.isNull(); }));
    }
    // Both workers of the loop had a null category, so whichever sent the last price request, its
    // query must be empty.
    EXPECT_EQ(sim.requests_to("GET", "/api/models/prices").back().raw_query, "");
}

TEST_F(AccountWorkers, AStoppedWorkerEndsAfterItsCurrentCallAndSendsNothing)
{
    sim.set_transaction_count(250);
    // The delay keeps the first page in flight long enough for the stop request to arrive during
    // the call.
    sim.enqueue("GET", "/api/credits/transactions", Reply::json(Json::array()).delayed(600ms));
    auto* worker = new cq::BillingWorker();
    QPointer<cq::BillingWorker> guard(worker);
    QSignalSpy ok(worker, &cq::BillingWorker::finished_ok);
    QSignalSpy failed(worker, &cq::AccountWorker::failed);
    cq::start_account_worker(worker);
    // Stopping before this request has arrived would test an earlier point of the worker's run.
    // While the reply is pending the thread is still alive, so the pointer is valid for
    // request_stop().
    ASSERT_TRUE(cq::test::wait_until([&] { return requests_to("/api/credits/transactions") == 1; }));
    EXPECT_EQ(cq::running_dialog_threads(), 1);

    worker->request_stop();
    cq::wait_for_dialog_threads();  // returns once the delayed page has come back
    EXPECT_EQ(cq::running_dialog_threads(), 0);
    EXPECT_EQ(requests_to("/api/credits/transactions"), 1u);
    // A stopped worker reports neither success nor failure, so a receiver cannot count on one of
    // the two signals arriving.
    EXPECT_EQ(ok.size(), 0);
    EXPECT_EQ(failed.size(), 0);
    EXPECT_TRUE(cq::test::wait_until([&] { return guard.isNull(); }));
}

}  // namespace
