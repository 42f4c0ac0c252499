/*
 * Turns loosely typed gateway records into the texts, order and grouping that the account dialogs
 * show, and stores the gateway settings. Record fields are looked up through field() or
 * field_text(), so that an absent key needs no special case, and amounts go through
 * whole_credits(), which accepts numbers as well as numeric texts. The transaction and price
 * functions work on what they are given and keep no state between calls. Only
 * save_gateway_config() writes anything, in an order that lets it undo a half-finished save.
 */
#include "gateway/account_rules.h"

#include "data/errors.h"
#include "data/generation_settings.h"
#include "gateway/mintway_api.h"
#include "gateway/model_price_cache.h"

#include <QVector>

#include <algorithm>
#include <cmath>
#include <optional>

namespace cq::account {
namespace {

// The value as a finite number: a JSON number, or a text that parses as one.
std::optional<double> number_of(const Json& value)
{
    double x = 0;
    if (value.is_number())
        x = value.get<double>();
    else if (value.is_string()) {
        const auto parsed = parse_float_strict(value_str(value));
        if (!parsed)
            return std::nullopt;
        x = *parsed;
    } else {
        return std::nullopt;
    }
    // Infinity and NaN count as no number, so callers can truncate and compare the result freely.
    if (!std::isfinite(x))
        return std::nullopt;
    return x;
}

// Whole credits, cut toward zero, or nothing when the value is no number.
std::optional<QString> whole_credits(const Json& value)
{
    // Integers are printed directly, because a double cannot hold each one above 2^53:
    // 9007199254740993 would come out as 9007199254740992.
    if (value.is_number_integer())
        return value.is_number_unsigned() ? QString::number(value.get<unsigned long long>())
                                          : QString::number(value.get<long long>());
    const auto x = number_of(value);
    if (!x)
        return std::nullopt;
    const double whole = std::trunc(*x);
    if (whole == 0)
        return QStringLiteral("0");  // never "-0"
    // Format 'f' with no decimals avoids an exponent for large values; 12.9 was cut to 12 and -3.7
    // to -3 above, not rounded.
    return QString::number(whole, 'f', 0);
}

QString field_text(const Json& rec, const char* key)
{
    const Json* v = json_find(rec, key);
    return v ? value_str(*v) : QString();
}

// An absent key and a stored null look the same to the caller. The result is a reference, so the
// record has to stay alive while it is used.
const Json& field(const Json& rec, const char* key)
{
    static const Json null_value;
    const Json* v = json_find(rec, key);
    return v ? *v : null_value;
}

}  // namespace

bool code_point_less(const QString& a, const QString& b)
{
    // QString's own comparison goes by UTF-16 units, where the surrogates of U+1F600 (from 0xD83D)
    // sort before U+FF21. Comparing whole code points puts U+FF21 first.
    const QVector<uint> ua = a.toUcs4();
    const QVector<uint> ub = b.toUcs4();
    return std::lexicographical_compare(ua.begin(), ua.end(), ub.begin(), ub.end());
}

// --- gateway settings ---------------------------------------------------------------

QString default_base_url()
{
    return json_str(DEFAULT_SETTINGS(), "mintway_base_url");
}

void save_gateway_config(const GatewayConfig& config)
{
    QString base_url = trim_unicode(config.base_url);
    // Tested after trimming, so a base URL of nothing but spaces also becomes the default.
    if (base_url.isEmpty())
        base_url = default_base_url();
    const auto [url_ok, url_message] = mintway_api::check_base_url(base_url);
    if (!url_ok)
        throw ValueError(url_message);

    // Must be read before the save below, or the rollback would restore the new values.
    const Json before = load_settings();
    const Json previous = {{"llm_use_proxy", field(before, "llm_use_proxy")},
                           {"mintway_base_url", field(before, "mintway_base_url")}};
    // The key comes last: if this save throws, the stored key has not been touched, and if the key
    // fails, only these two settings need to go back.
    save_settings({{"llm_use_proxy", config.use_proxy ? "1" : "0"}, {"mintway_base_url", ss(base_url)}});
    try {
        set_gateway_key(config.api_key);
    } catch (...) {
        // The key could not be stored: the other two settings go back, so the
        // user finds everything as it was.
        try {
            save_settings(previous);
        } catch (...) {
        }
        // The inner handler has ended, so this rethrows the key's error even when the rollback
        // failed too; the caller learns the first cause.
        throw;
    }
}

// --- accounts and amounts -------------------------------------------------------------

QString account_name(const Json& map)
{
    for (const char* key : {"nickname", "username"}) {
        const Json* v = json_find(map, key);
        // An empty nickname is passed over as if it were absent, so the username gets its turn.
        if (v && json_truthy(*v))
            return value_str(*v);
    }
    return QStringLiteral("-");
}

QString _fmt_amount(const Json& value)
{
    if (value.is_null())
        return QStringLiteral("-");
    // A text such as "12.9" becomes "12", while "abc" comes back as it is. _fmt_credits() differs
    // only in the second case, where it gives "-".
    if (const auto whole = whole_credits(value))
        return *whole;
    return value_str(value);
}

QString amount_of(const Json& map, const char* key)
{
    return _fmt_amount(field(map, key));
}

QString type_label(const Json& type)
{
    // The lower-case copy serves only the comparison; an unknown "Bonus" is returned with its
    // capital.
    const QString text = value_str(type);
    const QString key = text.toLower();
    if (key == QLatin1String("recharge"))
        return QStringLiteral("充值");
    if (key == QLatin1String("consume"))
        return QStringLiteral("消费");
    if (key == QLatin1String("grant"))
        return QStringLiteral("赠送");
    if (key == QLatin1String("refund"))
        return QStringLiteral("退款");
    return text;
}

bool is_recharge(const Json& transaction)
{
    // A positive amount decides alone, even for the type "consume". Otherwise the type decides, so
    // a "refund" of -5 still lands on the recharge side.
    const auto amount = number_of(field(transaction, "amount"));
    if (amount && *amount > 0)
        return true;
    const QString type = field_text(transaction, "type").toLower();
    return type == QLatin1String("recharge") || type == QLatin1String("grant") || type == QLatin1String("refund");
}

TransactionSplit split_transactions(const Json& transactions)
{
    TransactionSplit split;
    if (!transactions.is_array())
        return split;
    for (const Json& t : transactions)
        (is_recharge(t) ? split.recharge : split.consume).push_back(t);
    return split;
}

std::vector<Json> newest_first(std::vector<Json> transactions)
{
    // The swapped arguments give descending order, and the stable sort keeps ties as they came.
    // Comparing texts matches time order only while the timestamps share one format; a record
    // without the field sorts last.
    std::stable_sort(transactions.begin(), transactions.end(), [](const Json& a, const Json& b) {
        return field_text(b, "created_at") < field_text(a, "created_at");
    });
    return transactions;
}

namespace {

QString time_text(const Json& transaction)
{
    QString text = field_text(transaction, "created_at");
    text.replace(QLatin1Char('T'), QLatin1Char(' '));
    // Nineteen characters hold the date, the space and the time to the second, so fractions and a
    // zone suffix fall away.
    return cp_slice(text, 0, 19);
}

}  // namespace

TransactionRow transaction_row(const Json& transaction, bool recharge_side)
{
    TransactionRow row;
    row.time = time_text(transaction);
    row.type = type_label(field(transaction, "type"));
    const Json& amount = field(transaction, "amount");
    if (amount.is_null()) {
        row.amount = QStringLiteral("-");  // no figure to sign
    } else {
        QString unsigned_text = _fmt_amount(amount);
        // The side decides the sign, not the record: "-12" loses its own sign and shows as "+12"
        // among the recharges. The loop also removes repeated signs.
        while (unsigned_text.startsWith(QLatin1Char('+')) || unsigned_text.startsWith(QLatin1Char('-')))
            unsigned_text.remove(0, 1);
        row.amount = (recharge_side ? QStringLiteral("+") : QStringLiteral("-")) + unsigned_text;
    }
    row.balance_after = amount_of(transaction, "balance_after");
    row.remark = field_text(transaction, "remark");
    row.request_id = field_text(transaction, "request_id");
    return row;
}

std::vector<std::pair<QString, QString>> transaction_detail_fields(const Json& transaction)
{
    return {
        {QStringLiteral("时间"), time_text(transaction)},
        {QStringLiteral("类型"), type_label(field(transaction, "type"))},
        {QStringLiteral("金额"), amount_of(transaction, "amount")},
        {QStringLiteral("余额(变动后)"), amount_of(transaction, "balance_after")},
        {QStringLiteral("备注"), field_text(transaction, "remark")},
        {QStringLiteral("请求ID"), field_text(transaction, "request_id")},
    };
}

QString request_not_found_text()
{
    return QStringLiteral(
        "未在本地 API 调用日志中找到对应的请求内容。\n"
        "\n"
        "可能原因：\n"
        "1. 该调用发生在本次修改之前，本地日志未记录 request_id；\n"
        "2. 本地日志文件已被清理或不存在；\n"
        "3. 后端未将 request_id 与本地请求关联（需后端支持 X-Request-ID 请求头）。");
}

// --- model prices -------------------------------------------------------------------------

const std::vector<PriceCategory>& PRICE_CATEGORIES()
{
    static const std::vector<PriceCategory> categories = {
        {QStringLiteral("全部"), QString()},
        {QStringLiteral("LLM"), QStringLiteral("llm")},
        {QStringLiteral("图片"), QStringLiteral("image")},
        {QStringLiteral("视频"), QStringLiteral("video")},
        {QStringLiteral("语音"), QStringLiteral("speech")},
        {QStringLiteral("音乐"), QStringLiteral("music")},
    };
    return categories;
}

QString category_name(const QString& category)
{
    for (const PriceCategory& c : PRICE_CATEGORIES()) {
        // The "全部" entry has an empty value and is skipped, so a record without a category keeps
        // an empty text instead of being labelled as all.
        if (!c.value.isEmpty() && c.value == category)
            return c.label;
    }
    return category;
}

QString _fmt_credits(const Json& value)
{
    return whole_credits(value).value_or(QStringLiteral("-"));
}

QString _fmt_rmb(const Json& value)
{
    return model_price_cache::_money_text(value).value_or(QStringLiteral("-"));
}

Json price_list_from_reply(const Json& reply)
{
    return model_price_cache::_price_list(reply).value_or(Json::array());
}

bool price_available(const Json& record)
{
    // field() would not do here: an absent key means available, but a stored null means
    // unavailable.
    const Json* v = json_find(record, "available");
    return !v || json_truthy(*v);
}

std::vector<PriceRow> price_rows(const Json& prices)
{
    // The sort keys are kept apart from the displayed texts because a model without a name shows
    // "-" but sorts by its empty text, ahead of the named models in its category.
    struct Keyed {
        QString category_key;
        QString model_key;
        PriceRow row;
    };
    std::vector<Keyed> keyed;
    if (prices.is_array()) {
        for (const Json& rec : prices) {
            if (!rec.is_object())
                continue;
            Keyed k;
            const QString id = field_text(rec, "id");
            QString model = field_text(rec, "display_name");
            if (model.isEmpty())
                model = id;
            k.category_key = category_name(field_text(rec, "category"));
            k.model_key = model;
            k.row.category = k.category_key;
            k.row.model = model.isEmpty() ? QStringLiteral("-") : model;
            k.row.input_price = _fmt_rmb(field(rec, "input_price"));
            k.row.output_price = _fmt_rmb(field(rec, "output_price"));
            const QString unit = field_text(rec, "unit");
            k.row.unit = unit.isEmpty() ? QStringLiteral("-") : unit;
            k.row.available = price_available(rec);
            k.row.tooltip = k.row.available ? id : id + QStringLiteral("\n当前暂不可用");
            keyed.push_back(std::move(k));
        }
    }
    // The categories compare by display text, so "LLM" comes before the Chinese labels whatever
    // the order in PRICE_CATEGORIES(). Models are compared only within one category.
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
        if (a.category_key != b.category_key)
            return code_point_less(a.category_key, b.category_key);
        return code_point_less(a.model_key, b.model_key);
    });
    std::vector<PriceRow> rows;
    rows.reserve(keyed.size());
    for (Keyed& k : keyed)
        rows.push_back(std::move(k.row));
    return rows;
}

}  // namespace cq::account
