/*
 * Covers the price cache from the reply to the text a user sees: _store_price_reply fills it, the
 * label and sort functions read it, and refresh_prices_async fills it from a simulated gateway on
 * a thread of its own. The cache is shared by the process and is not emptied between tests, so
 * each test uses its own id prefix. Stored prices are hundredths of the amount shown.
 */
#include "gateway/model_price_cache.h"

#include "support/settings_sim_fixture.h"

#include <QThread>

#include <gtest/gtest.h>

#include <thread>

using cq::Json;
using cq::sim::Reply;
using namespace cq::model_price_cache;
using namespace std::chrono_literals;

namespace {

TEST(ModelPrices, MoneyText)
{
    // The value is divided by 100 and shown with two decimals. 2.5 gives 0.025 and rounds up to
    // 0.03, but 1.5 gives 0.015, which a double holds slightly below that value, so it becomes
    // 0.01. Text counts as a number after trimming; booleans, null and lists have no price text.
    const std::pair<Json, std::optional<QString>> cases[] = {
        {2.5, QString("¥0.03")}, {1.5, QString("¥0.01")},    {100, QString("¥1.00")},       {0, QString("¥0.00")},
        {"3", QString("¥0.03")}, {" 40 ", QString("¥0.40")}, {"abc", std::nullopt},         {nullptr, std::nullopt},
        {true, std::nullopt},    {"", std::nullopt},         {Json::array(), std::nullopt},
    };
    for (const auto& [value, expected] : cases)
        EXPECT_EQ(_money_text(value), expected) << value.dump();
}

TEST(ModelPrices, Labels)
{
    // The result counts the elements of the reply, not the usable ones: the empty id and the plain
    // string are part of the 10.
    ASSERT_EQ(_store_price_reply(Json::parse(R"({"data": [
        {"id": "lbl/range", "input_price": 2.5, "output_price": 10, "unit": "1M tokens"},
        {"id": "lbl/image", "input_price": 50, "output_price": 50, "unit": "1 image"},
        {"id": "lbl/same", "input_price": 1.0, "output_price": 1, "unit": "1M tokens"},
        {"id": "lbl/abc", "input_price": "abc", "output_price": 4, "unit": "1M tokens"},
        {"id": "lbl/per", "input_price": 3, "unit": "per 1M tokens"},
        {"id": "lbl/nounit", "input_price": 3, "unit": null},
        {"id": "lbl/text", "input_price": "3", "output_price": 3},
        {"id": "lbl/noprice", "unit": "1 image"},
        {"id": ""}, "not a record"]})")),
              10);
    struct Case {
        QString base;
        QString id;
        QString label;
        QString price;
    };
    // An empty base falls back to the id. "1M " is cut out of the unit, so "per 1M tokens" becomes
    // "per tokens", while "1 image" stays whole. Equal prices collapse into one, as 1.0 and 1 do,
    // and an unreadable price such as "abc" leaves just the other one.
    const Case cases[] = {
        {"", "lbl/range", "lbl/range (¥0.03 ~ ¥0.10/tokens)", "¥0.03 ~ ¥0.10"},
        {"Nano", "lbl/image", "Nano (¥0.50/1 image)", "¥0.50"},
        {"", "lbl/same", "lbl/same (¥0.01/tokens)", "¥0.01"},
        {"", "lbl/abc", "lbl/abc (¥0.04/tokens)", "¥0.04"},
        {"", "lbl/per", "lbl/per (¥0.03/per tokens)", "¥0.03"},
        {"", "lbl/nounit", "lbl/nounit (¥0.03)", "¥0.03"},
        {"", "lbl/text", "lbl/text (¥0.03 ~ ¥0.03)", "¥0.03 ~ ¥0.03"},  // "3" and 3 differ as stored
        {"显示名", "lbl/noprice", "显示名", ""},
        {"", "lbl/unknown", "lbl/unknown", ""},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(format_model_label(c.base, c.id, "llm"), c.label) << c.id.toStdString();
        EXPECT_EQ(price_text(c.id), c.price) << c.id.toStdString();
    }
    // A later reply replaces an entry; entries are never removed.
    _store_price_reply(Json::parse(R"([{"id": "lbl/image", "input_price": 20, "unit": "1 image"}])"));
    // The whole entry is replaced, not merged: the old output price of 50 is gone, so a single
    // price is shown and not a range.
    EXPECT_EQ(format_model_label("", "lbl/image"), "lbl/image (¥0.20/1 image)");
    // An object without "data" counts as an empty reply, whereas "data" of the wrong type is
    // reported as no result. Neither touches the stored entries.
    EXPECT_EQ(_store_price_reply(Json::parse(R"({"items": []})")), 0);
    EXPECT_EQ(_store_price_reply(Json::parse(R"({"data": "nope"})")), std::nullopt);
    EXPECT_TRUE(get_price("lbl/range").has_value());
}

TEST(ModelPrices, OrderByPrice)
{
    _store_price_reply(Json::parse(R"([
        {"id": "ord/three", "input_price": 3},
        {"id": "ord/one", "input_price": "1"},
        {"id": "ord/free", "output_price": 9},
        {"id": "ord/zero", "input_price": 0},
        {"id": "ord/odd", "input_price": "abc"},
        {"id": "ord/one-b", "input_price": 1.0}])"));
    EXPECT_EQ(sort_models_by_price({"ord/none", "ord/three", "ord/one"}),
              QStringList({"ord/one", "ord/three", "ord/none"}));
    // Ascending order puts known prices first, then the unreadable one, then ids without an entry.
    // A missing input price counts as 0, so "ord/free" ties with "ord/zero", and ties keep the
    // order given.
    const QStringList all = {"ord/none", "ord/odd",  "ord/three", "ord/one",
                             "ord/free", "ord/zero", "ord/one-b", "ord/none-2"};
    EXPECT_EQ(sort_models_by_price(all), QStringList({"ord/free", "ord/zero", "ord/one", "ord/one-b", "ord/three",
                                                      "ord/odd", "ord/none", "ord/none-2"}));
    // Not the ascending list reversed: the groups and prices turn round, but ties such as
    // "ord/one" and "ord/one-b" still keep the order given.
    EXPECT_EQ(sort_models_by_price(all, true), QStringList({"ord/none", "ord/none-2", "ord/odd", "ord/three", "ord/one",
                                                            "ord/one-b", "ord/free", "ord/zero"}));
}

class PriceFetch : public cq::test::SettingsSimTest {};

TEST_F(PriceFetch, FillsTheCacheOnceAtATime)
{
    sim.on("GET", "/api/models/prices", [](const cq::sim::Request& req) {
        // Prices are asked for without a category, so one reply serves all models.
        EXPECT_FALSE(req.query_value("category").has_value());
        // Long enough for the second refresh below to find the first one still running.
        std::this_thread::sleep_for(200ms);
        return Reply::json({{"data", Json::parse(R"([
            {"id": "fetch/m", "input_price": 2.5, "output_price": 10, "unit": "1M tokens", "category": "llm",
             "available": false, "display_name": "M", "currency": "credits"}])")}});
    });
    QThread* thread = refresh_prices_async();
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(thread->objectName(), "mintway-price-fetch");
    EXPECT_EQ(refresh_prices_async(), nullptr);
    ASSERT_TRUE(thread->wait(20000));
    EXPECT_EQ(sim.requests_to("GET", "/api/models/prices").size(), 1u);
    const auto e = get_price("fetch/m");
    ASSERT_TRUE(e);
    EXPECT_EQ(*e->input_price, 2.5);
    EXPECT_EQ(*e->output_price, 10);
    EXPECT_EQ(e->unit, "1M tokens");
    EXPECT_EQ(e->category, "llm");
    EXPECT_FALSE(e->available);

    // A failed fetch leaves the cache as it was.
    sim.reset();
    sim.enqueue("GET", "/api/models/prices", Reply::json({{"detail", "down"}}, 503));
    // Accepted again because the first thread has ended.
    QThread* again = refresh_prices_async();
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(again->wait(20000));
    // The text comes from the entry of the first fetch: 2.5 shows as 0.03 and 10 as 0.10. Being
    // marked unavailable does not hide the price.
    EXPECT_EQ(format_model_label("", "fetch/m"), "fetch/m (¥0.03 ~ ¥0.10/tokens)");
}

}  // namespace
