// The rules behind the account dialogs, free of widgets:
//  - the gateway settings (key, base URL, proxy flag) stored all or nothing;
//  - account names, whole-credit amounts and transaction type labels;
//  - the split of transactions into recharges and consumption, their order
//    and the texts of one table row and of the request detail;
//  - the model price list: categories, yuan texts, order and availability.
#pragma once

#include "data/json_values.h"

#include <QString>

#include <utility>
#include <vector>

namespace cq::account {

// Texts ordered by character code (code point), as the lists of the account
// dialogs are sorted.
bool code_point_less(const QString& a, const QString& b);

// --- gateway settings ---------------------------------------------------------------

// The settings store's default for `mintway_base_url` (ends in "/v1").
QString default_base_url();

struct GatewayConfig {
    QString api_key;   // trimmed by the caller; empty takes the key away
    QString base_url;  // empty stores the default base URL
    bool use_proxy = true;
};

// Stores the three settings and nothing else. A base URL the gateway
// client would refuse (plain http to another machine, not http at all) is
// refused before anything is written. When the credential store refuses
// the key, the proxy flag and base URL written just before are put back.
// Throws Error with a ready-to-show reason.
void save_gateway_config(const GatewayConfig& config);

// --- accounts and amounts -------------------------------------------------------------

// `nickname`, else `username`, else "-".
QString account_name(const Json& map);

// A value that reads as a number, cut toward zero to a whole number ("12",
// "-3", "0"); a text that is no number unchanged; an absent or null value "-".
QString _fmt_amount(const Json& value);
// _fmt_amount of a map's value ("-" when the key is absent).
QString amount_of(const Json& map, const char* key);

// "recharge" → "充值", "consume" → "消费", "grant" → "赠送", "refund" → "退款"
// (compared in lower case); any other type as its own text.
QString type_label(const Json& type);

// True when the amount is above 0 or the type is "recharge", "grant" or
// "refund". An amount that is absent, empty or no number counts as 0.
bool is_recharge(const Json& transaction);

struct TransactionSplit {
    std::vector<Json> recharge;
    std::vector<Json> consume;
};
// Keeps the given order; anything that is not a list gives two empty sides.
TransactionSplit split_transactions(const Json& transactions);

// Sorted by the text of `created_at`, newest first; equal texts keep their order.
std::vector<Json> newest_first(std::vector<Json> transactions);

// One table row, in column order.
struct TransactionRow {
    QString time;           // `created_at`, "T" → " ", first 19 characters
    QString type;           // the type label
    QString amount;         // unsigned amount text with the side's sign
    QString balance_after;  // amount text of `balance_after`
    QString remark;
    QString request_id;
};
TransactionRow transaction_row(const Json& transaction, bool recharge_side);

// The six (title, value) lines of the request detail; the amount keeps its own sign.
std::vector<std::pair<QString, QString>> transaction_detail_fields(const Json& transaction);

// The text shown when the journal holds no entry for a transaction.
QString request_not_found_text();

// --- model prices -------------------------------------------------------------------------

struct PriceCategory {
    QString label;  // shown in the filter
    QString value;  // sent to the gateway; "" for all
};
// "全部", "LLM", "图片", "视频", "语音", "音乐", in this order.
const std::vector<PriceCategory>& PRICE_CATEGORIES();

// The display text of a category ("llm" → "LLM", "image" → "图片" …); any
// other category as its own text.
QString category_name(const QString& category);

// Whole credits cut toward zero; "-" for anything that is no number.
QString _fmt_credits(const Json& value);
// "¥" and the value in yuan to two decimals (250 → "¥2.50"), as the model
// labels write it; "-" for anything that is no number.
QString _fmt_rmb(const Json& value);

// The list in a price reply: the reply itself, or the `data` (else `items`)
// of a map; an empty list for anything else.
Json price_list_from_reply(const Json& reply);

// False when `available` is false, null, 0 or empty; an absent value is true.
bool price_available(const Json& record);

struct PriceRow {
    QString category;  // display text
    QString model;     // `display_name`, else `id`, else "-"
    QString input_price;
    QString output_price;
    QString unit;     // "-" when empty or absent
    QString tooltip;  // the id, with "当前暂不可用" on a second line when unavailable
    bool available = true;
};
// One row per record that is a map, sorted by category display text, then by
// model display text (by character code); equal keys keep the given order.
std::vector<PriceRow> price_rows(const Json& prices);

}  // namespace cq::account
