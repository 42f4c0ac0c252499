/*
 * Keeps a map from model id to the price record the gateway sent, and turns it into labels and a
 * sort order. A fetch parses the whole reply first and then merges it in under the mutex; readers
 * copy one entry out and do the parsing and text building on the copy, outside the lock. Prices
 * stay raw Json until they are shown or compared, so an unusable value costs only its own text or
 * rank. While nothing is stored, labels are plain names and sorting keeps the given order.
 */
#include "gateway/model_price_cache.h"

#include "data/logging.h"
#include "gateway/fetch_thread.h"
#include "gateway/mintway_api.h"

#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace cq::model_price_cache {
namespace {

// Process-wide, and never destroyed: the price thread may still run at exit.
struct State {
    std::mutex lock;
    std::map<QString, ModelPriceEntry> prices;
    QThread* current = nullptr;  // GUI thread only
};

State& state()
{
    static auto* s = new State();
    return *s;
}

// Takes a Json number or a string that parses as one, such as 2.5 or "2.5"; other types, booleans
// and null included, give nothing.
std::optional<double> number_of(const Json& value)
{
    if (value.is_number())
        return value.get<double>();
    if (value.is_string())
        return parse_float_strict(qs(value.get<std::string>()));
    return std::nullopt;
}

// Absent fields keep the defaults of ModelPriceEntry, so a record without "available" counts as
// available. A null price is stored as it came and turned down later by number_of.
ModelPriceEntry entry_from(const Json& record)
{
    ModelPriceEntry e;
    if (record.contains("input_price"))
        e.input_price = record["input_price"];
    if (record.contains("output_price"))
        e.output_price = record["output_price"];
    if (record.contains("unit"))
        e.unit = value_str(record["unit"]);
    if (record.contains("category"))
        e.category = value_str(record["category"]);
    if (record.contains("available"))
        e.available = json_truthy(record["available"]);
    return e;
}

// The price part of an entry, or nothing when neither price is usable.
std::optional<QString> price_part(const ModelPriceEntry& e)
{
    const std::optional<QString> in = e.input_price ? _money_text(*e.input_price) : std::nullopt;
    const std::optional<QString> out = e.output_price ? _money_text(*e.output_price) : std::nullopt;
    // The raw values are compared, not the texts: 2 and 3 credits give "¥0.02 ~ ¥0.03", 2 and 2 a
    // single "¥0.02". A price usable on one side only is shown alone.
    if (in && out && *e.input_price != *e.output_price)
        return *in + QStringLiteral(" ~ ") + *out;
    if (in)
        return in;
    return out;
}

// (group, price): priced entries by input price (absent, empty or zero: 0;
// not a number: +inf), ids without an entry last.
std::pair<int, double> sort_key(const QString& id)
{
    constexpr double inf = std::numeric_limits<double>::infinity();
    const auto e = get_price(id);
    if (!e)
        return {1, inf};
    // Tested before number_of, which would find no number in an empty string and send it to +inf.
    if (!e->input_price || !json_truthy(*e->input_price))
        return {0, 0.0};
    return {0, number_of(*e->input_price).value_or(inf)};
}

}  // namespace

QThread* refresh_prices_async(bool force)
{
    State& s = state();
    if (thread_running(s.current) && !force)
        return nullptr;
    s.current = start_detached_thread(QStringLiteral("mintway-price-fetch"), [] {
        try {
            _fetch_prices();
        } catch (...) {
            // The fetch reports its own failures; nothing may leave the thread.
        }
    });
    return s.current;
}

void _fetch_prices()
{
    const auto log = get_logger("model_price_cache");
    try {
        mintway_api::CallOptions o;
        o.timeout = 15;
        const Json reply = mintway_api::list_model_prices(QString(), o);
        // The store and its log line go through unless_exiting together. A reply without a list
        // gives no count, and then nothing is logged.
        unless_exiting([&] {
            if (const auto n = _store_price_reply(reply))
                log->info("[model_price_cache] 缓存 {} 个模型价格", *n);
        });
    } catch (const std::exception& e) {
        unless_exiting([&] { log->warn("[model_price_cache] 拉取价格失败: {}", error_text(e)); });
    }
}

std::optional<Json> _price_list(const Json& reply)
{
    Json list = Json::array();
    // "data" wins over "items" even when it is no list: a null "data" beside a filled "items"
    // gives nothing. A map with neither key counts as an empty list.
    if (reply.is_object())
        list = reply.contains("data") ? reply["data"] : reply.contains("items") ? reply["items"] : Json::array();
    else
        list = reply;
    if (!list.is_array())
        return std::nullopt;
    return list;
}

std::optional<int> _store_price_reply(const Json& reply)
{
    const std::optional<Json> found = _price_list(reply);
    if (!found)
        return std::nullopt;
    const Json& list = *found;
    // Entries are built before the lock is taken, so readers wait only for the moves, and an
    // exception from a record leaves the map as it was.
    std::vector<std::pair<QString, ModelPriceEntry>> entries;
    for (const Json& record : list) {
        const QString id = json_str(record, "id");
        if (record.is_object() && !id.isEmpty())
            entries.emplace_back(id, entry_from(record));
    }
    State& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    // When an id occurs twice in a reply, the later record wins.
    for (auto& [id, entry] : entries)
        s.prices[id] = std::move(entry);
    return static_cast<int>(list.size());
}

std::optional<ModelPriceEntry> get_price(const QString& model_id, const std::optional<ModelPriceEntry>& def)
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.lock);
    const auto it = s.prices.find(model_id);
    return it == s.prices.end() ? def : std::optional<ModelPriceEntry>(it->second);
}

std::optional<QString> _money_text(const Json& value)
{
    const auto credits = number_of(value);
    if (!credits)
        return std::nullopt;
    char buf[64];
    // The conversion comes before the rounding: 150 credits become 1.50. A huge double can need
    // over 300 characters; snprintf cuts it to fit buf.
    std::snprintf(buf, sizeof buf, "%.2f", *credits * CREDIT_TO_RMB);
    return QStringLiteral("¥") + QString::fromLatin1(buf);
}

QString format_model_label(const QString& base_label, const QString& model_id, const QString& category)
{
    Q_UNUSED(category);
    const QString base = base_label.isEmpty() ? model_id : base_label;
    const auto entry = get_price(model_id);
    if (!entry)
        return base;
    const auto price = price_part(*entry);
    if (!price)
        return base;
    const QString unit = trim_unicode(entry->unit);
    if (unit.isEmpty())
        return base + QStringLiteral(" (") + *price + QStringLiteral(")");
    // The unit loses "1M ": at 250 credits both ways, "1M tokens" gives "name (¥2.50/tokens)".
    return base + QStringLiteral(" (") + *price + QLatin1Char('/') + QString(unit).remove(QStringLiteral("1M ")) +
           QStringLiteral(")");
}

QString price_text(const QString& model_id, const QString& category)
{
    Q_UNUSED(category);
    const auto entry = get_price(model_id);
    return entry ? price_part(*entry).value_or(QString()) : QString();
}

QStringList sort_models_by_price(const QStringList& model_ids, bool reverse)
{
    std::vector<std::pair<std::pair<int, double>, QString>> keyed;
    keyed.reserve(static_cast<size_t>(model_ids.size()));
    // Keys are taken once per id, before the sort. Looking prices up in the comparator would lock
    // on each comparison, and a refresh in mid-sort could make the order inconsistent.
    for (const QString& id : model_ids)
        keyed.emplace_back(sort_key(id), id);
    std::stable_sort(keyed.begin(), keyed.end(), [reverse](const auto& a, const auto& b) {
        // Swapping the operands, rather than reversing the result, keeps equal keys in input order
        // both ways. With reverse, ids without an entry come first, as group 1 is the largest.
        return reverse ? b.first < a.first : a.first < b.first;
    });
    QStringList out;
    for (const auto& k : keyed)
        out << k.second;
    return out;
}

}  // namespace cq::model_price_cache
