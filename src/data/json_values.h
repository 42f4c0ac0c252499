// The value helpers every module uses so that text and numbers behave the way
// the data files expect: tolerant getters, truthiness, the text form of
// numbers, strict integer parsing, Unicode-aware trimming and slicing,
// half-to-even rounding and ISO time stamps.
#pragma once

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace cq {

// Keeps key order and writes non-ASCII text as is. Never QJsonObject for files.
using Json = nlohmann::ordered_json;

// --- conversions -----------------------------------------------------------
inline QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}
inline std::string ss(const QString& s)
{
    return s.toStdString();
}
// A JSON array of the texts, in order.
Json json_text_array(const QStringList& items);

// --- truthiness ----------------------------------------------------------------
// 0, 0.0, false, "", [], {} and null are empty; everything else is set.
bool json_truthy(const Json& v);

// --- tolerant getters ------------------------------------------------------------
// Absent keys, null values and mistyped values give the default. A record that
// is not an object has no keys.
const Json* json_find(const Json& rec, const char* key);
QString json_str(const Json& rec, const char* key, const QString& def = QString());
long long json_int(const Json& rec, const char* key, long long def = 0);
double json_double(const Json& rec, const char* key, double def = 0.0);
bool json_bool(const Json& rec, const char* key, bool def = false);
// An option that may be left out: the text trimmed, nothing when absent or
// blank; the whole number, nothing when absent or not a number.
std::optional<QString> json_optional_text(const Json& rec, const char* key);
std::optional<int> json_optional_int(const Json& rec, const char* key);
// The array or object under a key, or an empty one.
const Json& json_array(const Json& rec, const char* key);
const Json& json_object(const Json& rec, const char* key);
// The array under a key, for editing in place: nullptr when the record is
// no object or the key holds something else. With `create`, an absent (or
// null) key first gets an empty array.
Json* json_list_for_edit(Json& rec, const char* key, bool create = false);

// The text form of a scalar as the data files expect it: strings as they are,
// 7 -> "7", 7.5 -> "7.5", 1.0 -> "1.0", true -> "True", null -> "None";
// arrays and objects in the one-line JSON form.
QString value_text(const Json& v);
// A string value as text, or the text form of any other value (null -> "").
QString value_str(const Json& v);

// --- numbers -----------------------------------------------------------------
// Whole numbers only: surrounding Unicode blanks allowed, an optional sign,
// digits (any script) with single underscores between them. Nothing else.
std::optional<long long> parse_int_strict(const QString& text);
// A decimal number ("1.5", " -2 ", "1e3"); nothing for anything else.
std::optional<double> parse_float_strict(const QString& text);
// Round half to even at `ndigits` decimals, decided on the exact binary value.
double round_half_even(double x, int ndigits = 0);
// Round to a whole number, ties to even.
long long round_to_int(double x);

// --- text --------------------------------------------------------------------
// True for the characters str.isspace() treats as blanks (U+3000, U+00A0 …).
bool is_unicode_blank(uint ucs4);
QString trim_unicode(const QString& s);
// Length and slicing by code point, so a character outside the BMP counts once.
int cp_len(const QString& s);
// Python-style slice [start, end) by code point; negative indexes count from the end.
QString cp_slice(const QString& s, int start, std::optional<int> end = std::nullopt);

// --- time --------------------------------------------------------------------
// Local time "2026-12-14T13:55:23.123456" (always with microseconds).
QString iso_timestamp(std::chrono::system_clock::time_point t);
// strftime-style formatting of a local time ("%Y%m%d_%H%M%S").
QString format_time(std::chrono::system_clock::time_point t, const char* fmt);

}  // namespace cq
