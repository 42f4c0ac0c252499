// The credits, billing and price dialogs against the stand-in gateway.
#include "account/billing_viewer.h"
#include "account/credits_viewer.h"
#include "account/model_price_viewer.h"

#include "data/json_text.h"
#include "gateway/account_rules.h"
#include "gateway/api_log_reader.h"
#include "ui/dialog_manager.h"

#include "support/account_test_support.h"
#include "support/layout_check.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <algorithm>

using cq::Json;
using cq::sim::Reply;
using namespace std::chrono_literals;

namespace {

using cq::test::u;

// Each test queues replies on the simulated gateway, builds a dialog, lets settle() run the event
// loop until the load is shown, then reads the widgets. A queued reply answers one request to its
// path; after that the simulator's usual data is served again, so one test can mix failing and
// good loads.
class AccountViewers : public cq::test::AccountSimTest {
protected:
    // Waits for the dialog's running load to be shown.
    static void settle(cq::AccountViewerDialog* dialog)
    {
        // Both waits are needed: the worker can be done before the label has changed, and a check
        // made in between would read stale text. An ASSERT that fails here returns from settle()
        // only, so the calling test goes on to its own checks.
        ASSERT_TRUE(cq::test::wait_until([&] { return !dialog->loading(); }));
        ASSERT_TRUE(cq::test::wait_until([&] { return dialog->status_label()->text() != cq::STATUS_LOADING; }));
    }

    // Reads the cells of one column from top to bottom as displayed. Each row must have an item in
    // that column, because item() returns null for an unset cell.
    static QStringList column(QTableWidget* table, int col)
    {
        QStringList out;
        for (int r = 0; r < table->rowCount(); ++r)
            out << table->item(r, col)->text();
        return out;
    }
};

// --- credits -------------------------------------------------------------------------------

TEST_F(AccountViewers, CreditsShowAccountAndBalance)
{
    sim.enqueue("GET", "/api/credits/balance", Reply::json({{"balance", 1234.9}}));
    cq::CreditsViewerDialog dialog(nullptr, prompts);
    // The constructor starts the load itself. These checks run before settle() processes events,
    // so they see the placeholder texts.
    EXPECT_EQ(dialog.windowTitle(), u("积分余额（Mintway）"));
    EXPECT_EQ(dialog.status_label()->text(), u("正在加载…"));
    EXPECT_EQ(dialog.account_label()->text(), u("账户：-"));
    EXPECT_EQ(dialog.balance_label()->text(), u("-"));
    EXPECT_EQ(dialog.time_label()->text(), u("更新时间：-"));
    settle(&dialog);
    EXPECT_EQ(dialog.status_label()->text(), u("加载完成"));
    EXPECT_EQ(dialog.account_label()->text(), u("账户：演示用户"));
    // Fractions of a credit are cut, not rounded: 1234.9 shows as 1234.
    EXPECT_EQ(dialog.balance_label()->text(), u("1234"));
    // The clock time is not fixed, so only the shape is checked, for example 2026-02-01 09:00:00
    // after the prefix.
    EXPECT_TRUE(QRegularExpression(u("^更新时间：\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d$"))
                    .match(dialog.time_label()->text())
                    .hasMatch())
        << dialog.time_label()->text().toStdString();
    EXPECT_TRUE(prompts->shown.empty());
    // The calls carried the stored key, with the account first.
    const auto seen = sim.requests();
    // An ASSERT, because the indexing below needs both entries to exist.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].path, "/api/auth/me");
    EXPECT_EQ(seen[1].path, "/api/credits/balance");
    EXPECT_EQ(seen[1].header("Authorization"), std::string("Bearer ") + KEY);
}

TEST_F(AccountViewers, CreditsMissingCredits)
{
    // Only the balance call fails. The account call before it gets the usual good answer, which
    // makes the untouched account label below meaningful.
    sim.enqueue("GET", "/api/credits/balance", Reply::json({{"detail", "insufficient"}}, 402));
    cq::CreditsViewerDialog dialog(nullptr, prompts);
    settle(&dialog);
    EXPECT_EQ(dialog.status_label()->text(), u("加载失败"));
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].kind, u("warning"));
    EXPECT_EQ(prompts->shown[0].title, u("获取积分失败"));
    // For a 402 the dialog shows its own advice and drops the gateway's detail "insufficient".
    // Compare the 404 in the price test, where the detail is passed on.
    EXPECT_EQ(prompts->shown[0].text, u("Mintway-积分余额 失败：HTTP 402: Mintway 积分不足（请充值后重试）"));
    // The account call succeeded, yet its name is not shown: the labels change only when the whole
    // load has succeeded.
    EXPECT_EQ(dialog.account_label()->text(), u("账户：-"));
    EXPECT_EQ(dialog.balance_label()->text(), u("-"));

    // A later failure leaves the figures of the last good load.
    dialog.refresh_button()->click();
    // This works only because the click starts the load before it returns. Otherwise settle()
    // would be satisfied at once by the "加载失败" left from the previous load.
    settle(&dialog);
    EXPECT_EQ(dialog.account_label()->text(), u("账户：演示用户"));
    const QString balance = dialog.balance_label()->text();
    // This time the first call of the load fails.
    sim.enqueue("GET", "/api/auth/me", Reply::json({{"detail", "down"}}, 500));
    dialog.refresh_button()->click();
    settle(&dialog);
    EXPECT_EQ(dialog.status_label()->text(), u("加载失败"));
    EXPECT_EQ(dialog.account_label()->text(), u("账户：演示用户"));
    EXPECT_EQ(dialog.balance_label()->text(), balance);
    // One box from each of the two failed loads; the good load between them added none.
    EXPECT_EQ(prompts->shown.size(), 2u);
}

TEST_F(AccountViewers, DoubleRefreshSendsOneRequestPair)
{
    // The first load must be over and its requests cleared, so that the counts below cover the two
    // clicks alone.
    cq::CreditsViewerDialog dialog(nullptr, prompts);
    settle(&dialog);
    sim.clear_requests();
    // The delay keeps the first refresh running while the second click arrives.
    sim.enqueue("GET", "/api/auth/me", Reply::json({{"username", "slow"}}).delayed(200ms));
    dialog.show();
    QTest::mouseClick(dialog.refresh_button(), Qt::LeftButton);
    QTest::mouseClick(dialog.refresh_button(), Qt::LeftButton);
    settle(&dialog);
    // One request to each path means the second click was ignored, neither queued nor run
    // alongside the first.
    EXPECT_EQ(requests_to("/api/auth/me"), 1u);
    EXPECT_EQ(requests_to("/api/credits/balance"), 1u);
    EXPECT_EQ(dialog.account_label()->text(), u("账户：slow"));
}

TEST_F(AccountViewers, ClosingDuringALoadDropsTheResult)
{
    // The 800 ms delay is twice the 400 ms limits below, so a close that waited for the worker
    // would fail them.
    sim.enqueue("GET", "/api/auth/me", Reply::json({{"username", "late"}}).delayed(800ms));
    cq::CreditsViewerDialog* dialog = cq::show_credits_dialog(nullptr, prompts);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(cq::show_credits_dialog(nullptr, prompts), dialog);  // raised, not reloaded
    // QPointer turns null when its object is deleted, which lets the test watch the dialog and the
    // worker without owning them.
    QPointer<cq::CreditsViewerDialog> guard(dialog);
    // The request must have reached the gateway first, so that the close happens while the worker
    // is inside a network call.
    ASSERT_TRUE(cq::test::wait_until([&] { return requests_to("/api/auth/me") == 1; }));
    QPointer<cq::AccountWorker> worker = dialog->current_worker();

    QElapsedTimer timer;
    timer.start();
    dialog->close_button()->click();
    EXPECT_LT(timer.elapsed(), 400);  // no wait on the network
    EXPECT_TRUE(cq::test::wait_until([&] { return guard.isNull(); }, 400));
    // The worker outlives its dialog: the dialog is already deleted here while the thread is still
    // running and counted. The null check comes first because the next line dereferences the
    // pointer.
    ASSERT_FALSE(worker.isNull());
    EXPECT_TRUE(worker->isRunning());
    EXPECT_EQ(cq::running_dialog_threads(), 1);

    // The worker ends after its current call, asks nothing more and is released.
    EXPECT_TRUE(cq::test::wait_until([&] { return worker.isNull(); }));
    // A full load would ask for the balance after the account, so zero requests here show that the
    // worker stopped between its two calls.
    EXPECT_EQ(requests_to("/api/credits/balance"), 0u);
    EXPECT_TRUE(prompts->shown.empty());
}

// --- billing -------------------------------------------------------------------------------

TEST_F(AccountViewers, BillingTablesFromThePagedTransactions)
{
    cq::BillingViewerDialog dialog(nullptr, prompts);
    EXPECT_EQ(dialog.windowTitle(), u("充值消费记录（Mintway）"));
    // The tab titles carry the row counts, which are zero until the load is shown.
    EXPECT_EQ(dialog.tabs()->tabText(0), u("充值记录 (0)"));
    EXPECT_EQ(dialog.tabs()->tabText(1), u("消费记录 (0)"));
    settle(&dialog);
    EXPECT_EQ(dialog.status_label()->text(), u("加载完成"));
    // 137 transactions: a full page and a short one.
    EXPECT_EQ(requests_to("/api/credits/transactions"), 2u);
    // 20 and 117 add up to the 137 transactions, so no entry is lost or listed twice.
    EXPECT_EQ(dialog.tabs()->tabText(0), u("充值记录 (20)"));
    EXPECT_EQ(dialog.tabs()->tabText(1), u("消费记录 (117)"));
    EXPECT_EQ(dialog.account_label()->text(), u("账户：演示用户"));
    EXPECT_TRUE(dialog.balance_label()->text().startsWith(u("余额：")));

    QTableWidget* recharge = dialog.recharge_table();
    QStringList headers;
    for (int c = 0; c < recharge->columnCount(); ++c)
        headers << recharge->horizontalHeaderItem(c)->text();
    EXPECT_EQ(headers, cq::BillingViewerDialog::COLS());
    EXPECT_FALSE(recharge->verticalHeader()->isVisible());
    EXPECT_EQ(recharge->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(recharge->columnWidth(0), 160);
    EXPECT_TRUE(recharge->horizontalHeader()->stretchLastSection());
    // Newest first: transaction 134 is the newest recharge.
    EXPECT_EQ(recharge->item(0, 1)->text(), u("充值"));
    EXPECT_EQ(recharge->item(0, 2)->text(), u("+1000"));
    EXPECT_EQ(recharge->item(0, 4)->text(), u("在线充值"));
    const QStringList times = column(recharge, 0);
    // Reading from the last row up must give ascending times, which means newest first with equal
    // times allowed. Comparing as text is enough because year, month, day and time have fixed
    // widths.
    EXPECT_TRUE(std::is_sorted(times.rbegin(), times.rend()));
    // The gateway separates date and time with a T; the table shows a space instead.
    EXPECT_FALSE(times[0].contains('T'));
    EXPECT_EQ(dialog.consume_table()->item(0, 2)->text().left(1), u("-"));
}

TEST_F(AccountViewers, BillingSplitSignsColoursAndOrder)
{
    // The handler answers each request to this path with the same five rows. Five is less than a
    // full page of 100, so the reader does not ask for another one.
    sim.on("GET", "/api/credits/transactions", [](const cq::sim::Request&) {
        return Reply::json(Json::parse(R"([
            {"id": 1, "type": "refund", "amount": -5, "created_at": "2026-02-01T10:00:00", "balance_after": 50.5},
            {"id": 2, "type": "consume", "amount": 0, "created_at": "2026-02-01T09:00:00", "remark": "<i>零</i>", "request_id": "req-1"},
            {"id": 3, "type": "bonus", "amount": 3, "created_at": "2026-02-01T10:00:00"},
            {"id": 4, "type": "consume", "amount": -3.9, "created_at": "2026-02-01T11:00:00"},
            {"id": 5, "type": "RECHARGE", "amount": 12.9, "created_at": "2026-01-31T10:00:00"}
        ])"));
    });
    cq::BillingViewerDialog dialog(nullptr, prompts);
    settle(&dialog);
    QTableWidget* recharge = dialog.recharge_table();
    QTableWidget* consume = dialog.consume_table();
    // Equal times keep the gateway's order (1 before 3).
    EXPECT_EQ(column(recharge, 1), (QStringList{u("退款"), "bonus", u("充值")}));
    // The sign comes from the table and not from the amount: the refund of -5 is listed as +5.
    // Fractions are cut, so 12.9 becomes +12.
    EXPECT_EQ(column(recharge, 2), (QStringList{"+5", "+3", "+12"}));
    // The balance is cut as well, 50.5 to 50, and a missing balance_after shows a dash.
    EXPECT_EQ(column(recharge, 3), (QStringList{"50", "-", "-"}));
    // Entry 4 at 11:00 comes before entry 2 at 09:00. An amount of zero still gets the minus of
    // its table.
    EXPECT_EQ(column(consume, 2), (QStringList{"-3", "-0"}));
    EXPECT_EQ(column(consume, 0), (QStringList{"2026-02-01 11:00:00", "2026-02-01 09:00:00"}));
    EXPECT_EQ(consume->item(1, 4)->text(), u("<i>零</i>"));
    EXPECT_EQ(consume->item(1, 5)->text(), u("req-1"));
    for (int col = 0; col < 6; ++col) {
        SCOPED_TRACE(col);
        // Only the type and amount columns are coloured, green for recharges and red for
        // consumption. Comparing with this flag also proves that the other columns do not have the
        // colour.
        const bool coloured = col == 1 || col == 2;
        EXPECT_EQ(recharge->item(0, col)->foreground().color() == QColor("#2e7d32"), coloured);
        EXPECT_EQ(consume->item(0, col)->foreground().color() == QColor("#c62828"), coloured);
        // The first four columns are centred; the remark and the request id are not.
        EXPECT_EQ(recharge->item(0, col)->textAlignment() == Qt::AlignCenter, col < 4);
    }
    // The row number is the displayed one. With false for the consume table, row 1 is id 2,
    // although id 2 is the first consume entry in the reply.
    EXPECT_EQ(dialog.transaction_at(false, 1)["id"], 2);
}

TEST_F(AccountViewers, BillingRequestDetail)
{
    sim.on("GET", "/api/credits/transactions", [](const cq::sim::Request&) {
        return Reply::json(Json::parse(R"([
            {"type": "consume", "amount": -2.5, "created_at": "2026-02-01T09:00:00", "balance_after": 97.5, "remark": "<b>图片</b>", "request_id": "req-1"},
            {"type": "consume", "amount": -1, "created_at": "2026-02-01T08:00:00"}
        ])"));
    });
    const Json open = {{"timestamp", "2026-02-01 09:00:00"},
                       {"api_name", "Mintway-图片"},
                       {"url", "https://gw/api"},
                       {"status", "请求中"},
                       {"message", ""},
                       {"request_id", "req-1"}};
    // The same request is logged twice, once when it starts and once when it ends, joined by the
    // request id. The detail is expected to show this finished entry.
    Json close = open;
    close["status"] = "成功";
    close["duration_ms"] = 812;
    close["request_body"] = {{"prompt", "一只猫"}};
    cq::test::write_bytes(cq::api_log_path(), QByteArray::fromStdString(cq::dump_line_form(open) + "\n" +
                                                                        cq::dump_line_form(close) + "\n"));

    cq::BillingViewerDialog dialog(nullptr, prompts);
    dialog.show();
    settle(&dialog);
    // The consume table must be on the visible tab and laid out before a cell position can be
    // taken from it.
    dialog.tabs()->setCurrentIndex(1);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QCoreApplication::processEvents();
    QTableWidget* table = dialog.consume_table();
    // visualItemRect() gives viewport coordinates, so the clicks below go to the viewport and not
    // to the table.
    const QPoint cell = table->visualItemRect(table->item(0, 0)).center();
    // What the platform delivers for a double click: a click, then the double click.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell);

    auto* detail = cq::default_manager().current_dialog<cq::RequestDetailDialog>();
    ASSERT_NE(detail, nullptr);
    // The journal is searched on a thread; the entry shows once it is found.
    EXPECT_TRUE(detail->reading());
    EXPECT_EQ(detail->text_box()->toPlainText(), u("正在读取本地 API 调用日志…"));
    ASSERT_TRUE(cq::test::wait_until([&] { return !detail->reading(); }));
    EXPECT_EQ(detail->parent(), &dialog);
    EXPECT_EQ(detail->windowTitle(), u("调用请求内容"));
    const QString text = detail->text_box()->toPlainText();
    EXPECT_EQ(text, cq::api_log_detail_text(close));
    EXPECT_TRUE(text.contains(u("\"耗时(ms)\": 812")));
    ASSERT_EQ(detail->field_labels().size(), 6u);
    // The amount is cut as in the table: -2.5 shows as -2.
    EXPECT_EQ(detail->field_labels()[2]->text(), u("<b>金额：</b>-2"));
    // The remark is the gateway's text: escaped, never markup.
    EXPECT_EQ(detail->field_labels()[4]->text(), u("<b>备注：</b>&lt;b&gt;图片&lt;/b&gt;"));

    // While it is open, another row raises it unchanged.
    dialog.open_request_detail(false, 1);
    EXPECT_EQ(cq::default_manager().current_dialog<cq::RequestDetailDialog>(), detail);
    EXPECT_EQ(detail->text_box()->toPlainText(), text);

    // A row without a request id: the reasons.
    detail->close();
    // Closing only posts the deletion. Delivering it now makes the next call open a new dialog
    // instead of finding the old one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    dialog.open_request_detail(false, 1);
    auto* second = cq::default_manager().current_dialog<cq::RequestDetailDialog>();
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(cq::test::wait_until([&] { return !second->reading(); }));
    EXPECT_EQ(second->text_box()->toPlainText(), cq::account::request_not_found_text());
    second->close();
}

TEST_F(AccountViewers, ClosingBillingDuringTheFetchReturnsAtOnce)
{
    // A full page of 100 is what makes the reader want a second one. A shorter page would end the
    // fetch by itself and prove nothing about the close.
    Json full_page = Json::array();
    for (int i = 0; i < 100; ++i)
        full_page.push_back({{"id", i}, {"type", "consume"}, {"amount", -1}});
    sim.enqueue("GET", "/api/credits/transactions", Reply::json(full_page).delayed(800ms));
    auto* dialog = new cq::BillingViewerDialog(nullptr, prompts);
    // The dialog is created directly with new, so this attribute is what deletes it on closing.
    // The raw pointer must not be used after the Escape key.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    ASSERT_TRUE(cq::test::wait_until([&] { return requests_to("/api/credits/transactions") == 1; }));
    QPointer<cq::AccountWorker> worker = dialog->current_worker();
    QElapsedTimer timer;
    timer.start();
    QTest::keyClick(dialog, Qt::Key_Escape);  // Escape closes like "关闭"
    EXPECT_LT(timer.elapsed(), 400);
    EXPECT_TRUE(cq::test::wait_until([&] { return worker.isNull(); }));
    EXPECT_EQ(requests_to("/api/credits/transactions"), 1u);  // no second page
    EXPECT_TRUE(prompts->shown.empty());
}

// --- prices ----------------------------------------------------------------------------------

TEST_F(AccountViewers, PricesRowsColoursAndTexts)
{
    sim.enqueue("GET", "/api/credits/balance", Reply::json({{"balance", 1234.9}}));
    cq::ModelPriceViewerDialog dialog(nullptr, prompts);
    EXPECT_EQ(dialog.windowTitle(), u("模型价格（Mintway）"));
    EXPECT_EQ(dialog.category_box()->currentText(), u("全部"));
    settle(&dialog);
    EXPECT_EQ(dialog.balance_label()->text(), u("余额：1234 积分"));
    EXPECT_EQ(dialog.account_label()->text(), u("账户：演示用户"));
    QTableWidget* table = dialog.table();
    EXPECT_EQ(dialog.status_label()->text(), QStringLiteral("共 %1 个模型").arg(table->rowCount()));
    EXPECT_EQ(table->rowCount(), 14);
    // Rows are grouped by category, with the LLM group first and speech at the end, and the five
    // LLM names are in alphabetical order.
    EXPECT_EQ(column(table, 0).mid(0, 6), (QStringList{"LLM", "LLM", "LLM", "LLM", "LLM", u("图片")}));
    EXPECT_EQ(column(table, 1).mid(0, 5),
              (QStringList{"DeepSeek V4 Pro", "GLM 5.3", "Gemini 3.7 Flash", "Grok 4.20", "Qwen3.8 Max"}));
    // A hundred credits make one yuan, and prices are rounded to two decimals, unlike balances:
    // 2.5 / 100 = 0.025 gives 0.03.
    EXPECT_EQ(table->item(4, 2)->text(), u("¥0.03"));  // 2.5 credits
    EXPECT_EQ(table->item(4, 3)->text(), u("¥0.10"));
    EXPECT_EQ(table->item(4, 4)->text(), u("1M tokens"));
    EXPECT_EQ(table->item(4, 1)->toolTip(), u("qwen/qwen3.8-max"));
    EXPECT_EQ(column(table, 0).last(), u("语音"));
    EXPECT_EQ(table->columnWidth(1), 260);

    // An unavailable model is grey in every cell, with the two-line tooltip.
    sim.enqueue("GET", "/api/models/prices", Reply::json({{"data", Json::parse(R"([
        {"id": "m-off", "display_name": "Off", "category": "image", "input_price": 250, "unit": "1 image", "available": false},
        {"id": "m-on", "display_name": "On", "category": "image", "input_price": 50, "output_price": 50, "unit": "1 image"}
    ])")}}));
    dialog.refresh_button()->click();
    settle(&dialog);
    ASSERT_EQ(table->rowCount(), 2);
    EXPECT_EQ(column(table, 1), (QStringList{"Off", "On"}));
    // 250 credits / 100 = 2.50 yuan; the missing output price becomes a dash.
    EXPECT_EQ(table->item(0, 2)->text(), u("¥2.50"));
    EXPECT_EQ(table->item(0, 3)->text(), u("-"));
    EXPECT_EQ(table->item(0, 1)->toolTip(), u("m-off\n当前暂不可用"));
    for (int col = 0; col < 5; ++col) {
        SCOPED_TRACE(col);
        // The second model has no "available" field and keeps its normal colour, so a missing
        // field counts as available.
        EXPECT_EQ(table->item(0, col)->foreground().color(), QColor("#999"));
        EXPECT_NE(table->item(1, col)->foreground().color(), QColor("#999"));
        EXPECT_EQ(table->item(1, col)->textAlignment() == Qt::AlignCenter, col != 1);
    }
    EXPECT_EQ(dialog.status_label()->text(), u("共 2 个模型"));
}

TEST_F(AccountViewers, PricesMissingRouteBoxOnlyForThePriceCall)
{
    cq::ModelPriceViewerDialog dialog(nullptr, prompts);
    settle(&dialog);
    ASSERT_GT(dialog.table()->rowCount(), 0);
    const QString balance = dialog.balance_label()->text();

    sim.enqueue("GET", "/api/models/prices", Reply::json({{"detail", "Not Found"}}, 404));
    dialog.refresh_button()->click();
    settle(&dialog);
    EXPECT_EQ(dialog.status_label()->text(), u("加载失败"));
    // The failed price call empties the table, while the balance keeps its figure.
    EXPECT_EQ(dialog.table()->rowCount(), 0);
    EXPECT_EQ(dialog.balance_label()->text(), balance);
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].kind, u("information"));
    EXPECT_EQ(prompts->shown[0].title, u("模型价格接口未开放"));
    EXPECT_EQ(prompts->shown[0].text,
              u("Mintway 后端暂未提供 /api/models/prices 接口，\n请联系 Mintway 管理员确认接口是否已部署。"));

    // A 404 of the balance call is an ordinary failure.
    sim.enqueue("GET", "/api/credits/balance", Reply::json({{"detail", "Not Found"}}, 404));
    dialog.refresh_button()->click();
    settle(&dialog);
    ASSERT_EQ(prompts->shown.size(), 2u);
    // The kind and title differ from the box above although both replies are 404: the choice
    // depends on which call failed. The gateway's detail is passed on here.
    EXPECT_EQ(prompts->shown[1].kind, u("warning"));
    EXPECT_EQ(prompts->shown[1].title, u("模型价格加载失败"));
    EXPECT_EQ(prompts->shown[1].text, u("Mintway-积分余额 失败：HTTP 404: Not Found"));
}

TEST_F(AccountViewers, PricesCategoryChoice)
{
    // The delayed account call keeps the first load running while the category is changed.
    sim.enqueue("GET", "/api/auth/me", Reply::json({{"username", "demo"}}).delayed(300ms));
    cq::ModelPriceViewerDialog dialog(nullptr, prompts);
    // Chosen while the first load runs: not loaded.
    dialog.category_box()->setCurrentText(u("视频"));
    settle(&dialog);
    EXPECT_EQ(dialog.table()->rowCount(), 14);
    // One request with an empty query and all 14 rows: the load keeps the category it started
    // with, and the later choice does not trigger another load.
    ASSERT_EQ(requests_to("/api/models/prices"), 1u);
    EXPECT_EQ(sim.requests_to("GET", "/api/models/prices")[0].raw_query, "");

    // Chosen when idle: loaded for that category.
    dialog.category_box()->setCurrentText(u("语音"));
    settle(&dialog);
    // The box shows the Chinese name, but the query carries the gateway's own key, here speech for
    // 语音.
    EXPECT_EQ(sim.requests_to("GET", "/api/models/prices").back().raw_query, "category=speech");
    EXPECT_EQ(column(dialog.table(), 0), (QStringList{u("语音"), u("语音")}));
}

TEST_F(AccountViewers, EveryTextIsReadableOnASmallScreen)
{
    // Declared before the dialogs, so they are built while it exists and destroyed before it.
    cq::test::AppThemeScope theme;
    cq::CreditsViewerDialog credits(nullptr, prompts);
    cq::BillingViewerDialog billing(nullptr, prompts);
    cq::ModelPriceViewerDialog prices(nullptr, prompts);
    for (QDialog* dialog :
         {static_cast<QDialog*>(&credits), static_cast<QDialog*>(&billing), static_cast<QDialog*>(&prices)}) {
        cq::test::show_on_small_screen(dialog);
        // The helper returns a list of clipped texts, and EXPECT lets the loop go on, so one run
        // reports the faults of all three dialogs.
        const QStringList faults = cq::test::clipped_texts(dialog);
        EXPECT_TRUE(faults.isEmpty()) << dialog->windowTitle().toStdString() << ":\n"
                                      << faults.join(QLatin1Char('\n')).toStdString();
    }
}

}  // namespace
