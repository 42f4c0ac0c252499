// The gateway's model prices for the whole process, and the labels that show
// them in every model combo box.
//  - `refresh_prices_async` fetches the price list once in a background
//    thread ("mintway-price-fetch"); entries are added or replaced, never
//    removed, and readers get copies under one lock;
//  - `format_model_label` / `price_text`: prices in yuan (1 credit = ¥0.01,
//    two decimals), "¥in ~ ¥out/unit";
//  - `sort_models_by_price`: cheapest first, unpriced after, unknown last.
// The fetch thread is not waited for at exit: everything it touches lives to
// the end of the process.
#pragma once

#include "data/json_values.h"

#include <QString>
#include <QStringList>

#include <optional>

class QThread;

namespace cq::model_price_cache {

// Yuan per credit.
inline constexpr double CREDIT_TO_RMB = 0.01;

// The gateway's values as they came (prices in credits).
struct ModelPriceEntry {
    std::optional<Json> input_price;
    std::optional<Json> output_price;
    QString unit;
    QString category;
    bool available = true;
};

// Starts the price thread and returns it; nothing is started, and nullptr
// returned, while the last one still runs unless `force`. GUI thread only.
QThread* refresh_prices_async(bool force = false);

std::optional<ModelPriceEntry> get_price(const QString& model_id,
                                         const std::optional<ModelPriceEntry>& def = std::nullopt);

// "¥0.03" for 2.5 credits; nothing for a value that is no number.
std::optional<QString> _money_text(const Json& value);
// The label of a combo box item; `category` has no effect.
QString format_model_label(const QString& base_label, const QString& model_id, const QString& category = QString());
// The price part of the label alone ("" without a usable price).
QString price_text(const QString& model_id, const QString& category = QString());
// The same ids, cheapest first (a stable order); `reverse` sorts the same
// keys from the dearest.
QStringList sort_models_by_price(const QStringList& model_ids, bool reverse = false);

// The list of a price reply: the reply itself, or a map's `data`, else its
// `items`; nothing when that is no list.
std::optional<Json> _price_list(const Json& reply);

// Stores every map with a non-empty `id` of a price list reply (a list, or a
// map holding it under `data` or `items`); returns the list's length, or
// nothing when the reply held no list.
std::optional<int> _store_price_reply(const Json& reply);

// The body of the price thread, run in the calling thread.
void _fetch_prices();

}  // namespace cq::model_price_cache
