/*
 * Checks the rules that turn gateway replies into the texts and rows of an account view, and the
 * saving of the gateway settings. JSON goes in with missing keys and wrong types among the good
 * values, and the results are compared as exact text, with "-" as the usual placeholder.
 * Transactions are split by side, formatted and sorted; price replies are first unwrapped to a
 * bare list and then turned into rows. The last tests share a fixture, because a save goes through
 * process-wide settings and a credential store that must be put back afterwards. A refused save
 * has to leave address, proxy flag and key as they were.
 */
#include "gateway/account_rules.h"

#include "data/credential_store.h"
#include "data/errors.h"
#include "data/generation_settings.h"
#include "support/test_utils.h"

#include <gtest/gtest.h>

using cq::Json;
namespace account = cq::account;

namespace {

using cq::test::u;

// --- amounts and names ---------------------------------------------------------------

TEST(AccountRules, AmountAndCreditTexts)
{
    struct Case {
        Json value;
        const char* amount;   // _fmt_amount
        const char* credits;  // _fmt_credits
    };
    // Numbers and numeric strings are cut toward zero, not rounded: 12.9 gives "12" and -3.9 gives
    // "-3". The two formatters differ on text that is no number: _fmt_amount hands "abc" and ""
    // back unchanged, while _fmt_credits shows "-" for both. Null is "-" in either.
    const Case cases[] = {
        {12.9, "12", "12"},   {-3.9, "-3", "-3"},       {-0.4, "0", "0"},  // never "-0"
        {0, "0", "0"},        {1234.9, "1234", "1234"}, {7, "7", "7"},    {"12.9", "12", "12"},
        {" -2 ", "-2", "-2"}, {"abc", "abc", "-"},      {"", "", "-"},    {nullptr, "-", "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        EXPECT_EQ(account::_fmt_amount(c.value), u(c.amount));
        EXPECT_EQ(account::_fmt_credits(c.value), u(c.credits));
    }
    EXPECT_EQ(account::amount_of(Json{{"balance", 88.8}}, "balance"), u("88"));
    // A missing key ends in the same "-" as a null value.
    EXPECT_EQ(account::amount_of(Json::object(), "balance"), u("-"));
}

TEST(AccountRules, YuanTexts)
{
    struct Case {
        Json credits;
        const char* text;
    };
    // One credit is a hundredth of a yuan, so 250 becomes 2.50. The half cases follow the binary
    // value of the quotient: 2.5 / 100 is stored slightly above 0.025 and gives 0.03, while 1.5 /
    // 100 is stored slightly below 0.015 and gives 0.01. Rounding in decimal would change one of
    // them.
    const Case cases[] = {
        {250, "¥2.50"}, {0.4, "¥0.00"}, {2.5, "¥0.03"}, {1.5, "¥0.01"},       {"250", "¥2.50"},
        {0, "¥0.00"},   {nullptr, "-"}, {"abc", "-"},   {Json::array(), "-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.credits.dump());
        EXPECT_EQ(account::_fmt_rmb(c.credits), u(c.text));
    }
}

TEST(AccountRules, AccountName)
{
    // The nickname wins over the username, but an empty nickname counts as none and falls back. A
    // record with neither name, or a reply that is not an object, gives "-".
    EXPECT_EQ(account::account_name(Json{{"username", "demo"}, {"nickname", "演示用户"}}), u("演示用户"));
    EXPECT_EQ(account::account_name(Json{{"username", "demo"}, {"nickname", ""}}), u("demo"));
    EXPECT_EQ(account::account_name(Json{{"balance", 3}}), u("-"));
    EXPECT_EQ(account::account_name(Json::array()), u("-"));
}

// --- transactions ---------------------------------------------------------------------

TEST(AccountRules, SplitSignsAndLabels)
{
    struct Case {
        Json transaction;
        bool recharge;
        const char* type;
        const char* amount;
    };
    // Known types decide the side whatever the sign of the amount: a refund of -5 is still a
    // recharge and shows "+5". The type is matched without regard to case, and an unknown one
    // keeps its own text as label. Of the two unknown types, "bonus" with amount 3 counts as
    // recharge and "other" without an amount as consumption.
    const Case cases[] = {
        {{{"type", "refund"}, {"amount", -5}}, true, "退款", "+5"},
        {{{"type", "consume"}, {"amount", 0}}, false, "消费", "-0"},
        {{{"type", "bonus"}, {"amount", 3}}, true, "bonus", "+3"},
        {{{"type", "RECHARGE"}, {"amount", 100}}, true, "充值", "+100"},
        {{{"type", "grant"}, {"amount", "abc"}}, true, "赠送", "+abc"},
        {{{"type", "recharge"}, {"amount", 12.9}}, true, "充值", "+12"},
        {{{"type", "consume"}, {"amount", -3.9}}, false, "消费", "-3"},
        {{{"type", "consume"}, {"amount", "-2.5"}}, false, "消费", "-2"},
        {{{"type", "consume"}, {"amount", ""}}, false, "消费", "-"},
        {{{"type", "other"}}, false, "other", "-"},  // no amount: nothing to sign
    };
    Json all = Json::array();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transaction.dump());
        EXPECT_EQ(account::is_recharge(c.transaction), c.recharge);
        // The sign shown comes from the flag passed in, not from the data. The amount's own minus
        // is dropped first, so a consumption of -3.9 reads "-3" and not "--3", and one of 0 reads
        // "-0".
        const account::TransactionRow row = account::transaction_row(c.transaction, c.recharge);
        EXPECT_EQ(row.type, u(c.type));
        EXPECT_EQ(row.amount, u(c.amount));
        all.push_back(c.transaction);
    }
    const account::TransactionSplit split = account::split_transactions(all);
    // The table holds five rows for each side; a new case has to raise one of these two counts.
    ASSERT_EQ(split.recharge.size(), 5u);
    ASSERT_EQ(split.consume.size(), 5u);
    EXPECT_EQ(split.recharge[0], cases[0].transaction);  // the given order is kept
    EXPECT_EQ(split.consume[0], cases[1].transaction);
    // A wrapped list is not unwrapped here: the caller must pass the bare array, and an object
    // yields no rows.
    EXPECT_TRUE(account::split_transactions(Json{{"items", all}}).recharge.empty());
}

TEST(AccountRules, RowTextsAndNewestFirst)
{
    // The timestamp carries a "T" and microseconds on purpose: the row must replace the first by a
    // space and drop the fraction.
    const Json t = {{"created_at", "2026-03-04T05:06:07.123456"},
                    {"type", "consume"},
                    {"amount", -2.5},
                    {"balance_after", 100.7},
                    {"remark", "图片生成"},
                    {"request_id", "abc123"}};
    const account::TransactionRow row = account::transaction_row(t, false);
    EXPECT_EQ(row.time, u("2026-03-04 05:06:07"));
    EXPECT_EQ(row.balance_after, u("100"));
    EXPECT_EQ(row.remark, u("图片生成"));
    EXPECT_EQ(row.request_id, u("abc123"));
    // Missing time, remark and request id turn into empty strings, whereas a missing balance turns
    // into "-".
    const account::TransactionRow bare = account::transaction_row(Json{{"amount", 1}}, true);
    EXPECT_EQ(bare.time, QString());
    EXPECT_EQ(bare.remark, QString());
    EXPECT_EQ(bare.request_id, QString());
    EXPECT_EQ(bare.balance_after, u("-"));

    // Newest first by the text; equal texts keep the gateway's order; no time last.
    std::vector<Json> list = {{{"id", 1}, {"created_at", "2026-01-01T08:00:00"}},
                              {{"id", 2}},
                              {{"id", 3}, {"created_at", "2026-01-02T08:00:00"}},
                              {{"id", 4}, {"created_at", "2026-01-01T08:00:00"}},
                              {{"id", 5}, {"created_at", "2026-01-01T08:00:00"}}};
    std::vector<int> ids;
    for (const Json& j : account::newest_first(list))
        ids.push_back(j["id"].get<int>());
    // Id 3 has the later day. Ids 1, 4 and 5 share one timestamp, so their order holds only if the
    // sort is stable, and id 2 has no time at all. Comparing as text works because these ISO
    // timestamps have equal width.
    EXPECT_EQ(ids, (std::vector<int>{3, 1, 4, 5, 2}));
}

TEST(AccountRules, DetailFields)
{
    // The detail view keeps the amount's own sign, so this refund of -5.5 reads "-5", where a
    // recharge row would show "+5". The remark comes back with its markup characters unchanged,
    // which leaves their treatment to whoever displays it.
    const Json t = {{"created_at", "2026-03-04T05:06:07"},
                    {"type", "refund"},
                    {"amount", -5.5},
                    {"balance_after", 12},
                    {"remark", "<b>退</b>"},
                    {"request_id", "r-1"}};
    const auto fields = account::transaction_detail_fields(t);
    const std::vector<std::pair<QString, QString>> expected = {
        {u("时间"), u("2026-03-04 05:06:07")}, {u("类型"), u("退款")},      {u("金额"), u("-5")},
        {u("余额(变动后)"), u("12")},          {u("备注"), u("<b>退</b>")}, {u("请求ID"), u("r-1")}};
    EXPECT_EQ(fields, expected);
    EXPECT_TRUE(account::request_not_found_text().startsWith(
        u("未在本地 API 调用日志中找到对应的请求内容。\n\n可能原因：\n1. ")));
}

// --- prices -------------------------------------------------------------------------------

TEST(AccountRules, PriceListShapes)
{
    const Json list = Json::array({{{"id", "a"}}});
    EXPECT_EQ(account::price_list_from_reply(list), list);
    EXPECT_EQ(account::price_list_from_reply(Json{{"data", list}}), list);
    EXPECT_EQ(account::price_list_from_reply(Json{{"items", list}}), list);
    // The "data" key is decisive once present: its value is no list, so the result is empty even
    // though "items" holds a good one.
    EXPECT_EQ(account::price_list_from_reply(Json{{"data", "x"}, {"items", list}}), Json::array());
    EXPECT_EQ(account::price_list_from_reply(Json{{"models", list}}), Json::array());
    EXPECT_EQ(account::price_list_from_reply(Json("text")), Json::array());
}

TEST(AccountRules, PriceRowsOrderTextsAndAvailability)
{
    // Each record bends one rule: a missing name, id, unit or output price, a price that is no
    // number, or another spelling of "available". A missing "available" means available, while
    // false, null, 0 and "" all mean unavailable.
    const Json prices = Json::parse(R"([
        {"id": "v1", "display_name": "Video One", "category": "video", "input_price": 300, "output_price": 300, "unit": "1 video"},
        {"id": "img-b", "display_name": "B image", "category": "image", "input_price": 250, "unit": "1 image", "available": false},
        {"id": "emb", "display_name": "Embed", "category": "embedding", "input_price": 1, "output_price": 1, "unit": "1M tokens"},
        {"id": "zz-llm", "category": "llm", "input_price": 2.5, "output_price": 10, "unit": "1M tokens", "available": null},
        {"category": "llm", "input_price": "x", "unit": ""},
        {"id": "img-a", "display_name": "A image", "category": "image", "input_price": 50, "output_price": 50, "available": 0},
        {"id": "music", "display_name": "Tune", "category": "music", "input_price": 10, "output_price": 10, "unit": "1 song", "available": true},
        {"id": "voice", "display_name": "Voice", "category": "speech", "input_price": 20, "output_price": 20, "unit": "1K chars", "available": ""},
        "not a record"
    ])");
    const auto rows = account::price_rows(prices);
    // Nine entries give eight rows, since the plain string is skipped. The size must be asserted
    // before the loop below indexes the expected table by row.
    ASSERT_EQ(rows.size(), 8u);
    struct Expected {
        const char* category;
        const char* model;
        const char* input;
        const char* output;
        const char* unit;
        const char* tooltip;
        bool available;
    };
    // Rows are grouped by category, with the unlisted "embedding" between LLM and images, and
    // ordered by model text inside a group, so "A image" precedes "B image" although it came
    // later. The model text falls back from display name to id to "-". The tooltip is the id,
    // followed by a second line when the model is unavailable.
    const Expected expected[] = {
        {"LLM", "-", "-", "-", "-", "", true},
        {"LLM", "zz-llm", "¥0.03", "¥0.10", "1M tokens", "zz-llm\n当前暂不可用", false},
        {"embedding", "Embed", "¥0.01", "¥0.01", "1M tokens", "emb", true},
        {"图片", "A image", "¥0.50", "¥0.50", "-", "img-a\n当前暂不可用", false},
        {"图片", "B image", "¥2.50", "-", "1 image", "img-b\n当前暂不可用", false},
        {"视频", "Video One", "¥3.00", "¥3.00", "1 video", "v1", true},
        {"语音", "Voice", "¥0.20", "¥0.20", "1K chars", "voice\n当前暂不可用", false},
        {"音乐", "Tune", "¥0.10", "¥0.10", "1 song", "music", true},
    };
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].category, u(expected[i].category));
        EXPECT_EQ(rows[i].model, u(expected[i].model));
        EXPECT_EQ(rows[i].input_price, u(expected[i].input));
        EXPECT_EQ(rows[i].output_price, u(expected[i].output));
        EXPECT_EQ(rows[i].unit, u(expected[i].unit));
        EXPECT_EQ(rows[i].tooltip, u(expected[i].tooltip));
        EXPECT_EQ(rows[i].available, expected[i].available);
    }
    // Unwrapping belongs to price_list_from_reply; price_rows accepts the bare array alone and
    // makes nothing of an object.
    EXPECT_TRUE(account::price_rows(Json{{"data", prices}}).empty());
}

TEST(AccountRules, PriceCategories)
{
    QStringList labels;
    QStringList values;
    // Label and value are paired by position, and the first entry, the one for everything, has an
    // empty value.
    for (const auto& c : account::PRICE_CATEGORIES()) {
        labels << c.label;
        values << c.value;
    }
    EXPECT_EQ(labels, (QStringList{u("全部"), u("LLM"), u("图片"), u("视频"), u("语音"), u("音乐")}));
    EXPECT_EQ(values, (QStringList{"", "llm", "image", "video", "speech", "music"}));
    EXPECT_EQ(account::category_name("speech"), u("语音"));
    // A category without a label of its own is shown by its raw value, so a new one from the
    // gateway stays readable.
    EXPECT_EQ(account::category_name("rerank"), u("rerank"));
    EXPECT_EQ(account::category_name(""), QString());
}

// --- gateway settings --------------------------------------------------------------------

class GatewayConfigSave : public ::testing::Test {
protected:
    // Gives each test known old values for address, proxy flag and key, so that a refused save can
    // be told from a stored one.
    void SetUp() override
    {
        store = std::make_shared<cq::MemoryCredentialStore>(u("old-key-0123456789"));
        cq::set_credential_store(store);
        cq::save_settings({{"mintway_base_url", "https://old.example/v1"}, {"llm_use_proxy", "1"}});
    }
    // Store and settings outlive the test object, so an empty store and the default address are
    // put back for the tests that follow.
    void TearDown() override
    {
        cq::set_credential_store(std::make_shared<cq::MemoryCredentialStore>());
        cq::save_settings({{"mintway_base_url", account::default_base_url().toStdString()}, {"llm_use_proxy", "1"}});
    }
    // Loads the settings anew on each call, so a check after a save compares with what is stored
    // at that moment.
    static QString setting(const char* key) { return cq::json_str(cq::load_settings(), key); }

    // The same object that was handed to set_credential_store, kept so that tests can read the key
    // and make the store fail.
    std::shared_ptr<cq::MemoryCredentialStore> store;
};

TEST_F(GatewayConfigSave, StoresTheThreeSettingsOnly)
{
    // A setting another dialog saved meanwhile survives.
    cq::save_settings({{"speech_model_ch", "speech-other"}});
    // An address of blanks stands for the default one, and the proxy flag is stored as the text
    // "0" or "1".
    account::save_gateway_config({u("new-key-0123456789"), u("  "), false});
    EXPECT_EQ(setting("mintway_base_url"), account::default_base_url());
    EXPECT_TRUE(account::default_base_url().endsWith(u("/v1")));
    EXPECT_EQ(setting("llm_use_proxy"), u("0"));
    EXPECT_EQ(store->secret(), u("new-key-0123456789"));
    EXPECT_EQ(setting("speech_model_ch"), u("speech-other"));

    // An empty key takes the key away.
    account::save_gateway_config({QString(), u("http://127.0.0.1:8080/v1"), true});
    EXPECT_EQ(store->secret(), std::nullopt);
    // The key must not linger in the settings either. Plain http is accepted in this save because
    // the address is the local machine.
    EXPECT_EQ(setting("mintway_api_key"), QString());
    EXPECT_EQ(setting("mintway_base_url"), u("http://127.0.0.1:8080/v1"));
    EXPECT_EQ(setting("llm_use_proxy"), u("1"));
}

TEST_F(GatewayConfigSave, RefusalsStoreNothing)
{
    // Plain http to another machine would carry the key in clear text.
    EXPECT_THROW(account::save_gateway_config({u("new-key-0123456789"), u("http://gateway.example/v1"), false}),
                 cq::ValueError);
    // An address without a scheme is refused with the same error type.
    EXPECT_THROW(account::save_gateway_config({u("new-key-0123456789"), u("gateway.example"), false}), cq::ValueError);
    // The credential store refusing the key puts the other two settings back.
    store->fail_with(cq::CredentialStatus::Refused);
    // The message itself is examined, which EXPECT_THROW cannot do, hence the try block with FAIL
    // for the case that nothing is thrown.
    try {
        account::save_gateway_config({u("new-key-0123456789"), u("https://new.example/v1"), false});
        FAIL() << "the refusal was not reported";
    } catch (const cq::Error& e) {
        EXPECT_TRUE(e.text().contains(u("拒绝"))) << e.text().toStdString();
    }
    // The store has to work again before the checks below read from it.
    store->fail_with(cq::CredentialStatus::Ok);
    EXPECT_EQ(setting("mintway_base_url"), u("https://old.example/v1"));
    EXPECT_EQ(setting("llm_use_proxy"), u("1"));
    // Nothing is reset between the three attempts, so these last checks cover the two refused
    // addresses as well.
    EXPECT_EQ(store->secret(), u("old-key-0123456789"));
}

}  // namespace
