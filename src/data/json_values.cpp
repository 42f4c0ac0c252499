/*
 * Reads loosely typed JSON records and turns their values into text and numbers, and also parses,
 * rounds, trims, slices and formats on its own account. The typed getters start from json_find and
 * then decide what a null or another type becomes. Strings found there are parsed by
 * parse_int_strict and parse_float_strict, both of which trim with trim_unicode, while numbers and
 * containers become text through dump_line_form. Lookups return pointers or references into the
 * caller's record, so these must not outlive it. No call order is needed, as the only static data
 * are two constant empty containers.
 */
#include "data/json_values.h"

#include "data/json_text.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <vector>

namespace cq {

Json json_text_array(const QStringList& items)
{
    // Starting from an explicit array makes an empty list come out as [] and not as null, which is
    // what a default Json holds.
    Json out = Json::array();
    for (const QString& s : items)
        out.push_back(ss(s));
    return out;
}

bool json_truthy(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return false;
    case Json::value_t::boolean:
        return v.get<bool>();
    case Json::value_t::number_integer:
        return v.get<long long>() != 0;
    case Json::value_t::number_unsigned:
        return v.get<unsigned long long>() != 0;
    // NaN compares unequal to 0.0 and so counts as set, while -0.0 counts as empty.
    case Json::value_t::number_float:
        return v.get<double>() != 0.0;
    case Json::value_t::string:
        return !v.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
        return !v.empty();
    }
    return false;
}

// A key that holds null still gives a pointer, so nullptr means only that the key is absent or rec
// is no object. Callers that treat null as absent test for it themselves.
const Json* json_find(const Json& rec, const char* key)
{
    if (!rec.is_object())
        return nullptr;
    auto it = rec.find(key);
    if (it == rec.end())
        return nullptr;
    return &*it;
}

QString json_str(const Json& rec, const char* key, const QString& def)
{
    const Json* v = json_find(rec, key);
    // Null is caught before value_text, which would turn it into the text "None".
    if (!v || v->is_null())
        return def;
    if (v->is_string())
        return QString::fromStdString(v->get_ref<const std::string&>());
    // A number or boolean is accepted as text: 7 gives "7" and true gives "True". Arrays and
    // objects fall through to def.
    if (v->is_number() || v->is_boolean())
        return value_text(*v);
    return def;
}

std::optional<QString> json_optional_text(const Json& rec, const char* key)
{
    const QString text = trim_unicode(json_str(rec, key));
    return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// Stricter than json_int: true and "12" both give nothing here. A fraction is cut toward zero, so
// 2.9 gives 2.
std::optional<int> json_optional_int(const Json& rec, const char* key)
{
    const Json* v = json_find(rec, key);
    if (!v || !v->is_number())
        return std::nullopt;
    return static_cast<int>(v->get<double>());
}

long long json_int(const Json& rec, const char* key, long long def)
{
    const Json* v = json_find(rec, key);
    if (!v)
        return def;
    if (v->is_number_integer() || v->is_number_unsigned())
        return v->get<long long>();
    if (v->is_number_float()) {
        double d = v->get<double>();
        // The cast cuts toward zero, 2.9 to 2 and -2.9 to -2. NaN and the infinities have no whole
        // value and give def.
        return std::isfinite(d) ? static_cast<long long>(d) : def;
    }
    if (v->is_boolean())
        return v->get<bool>() ? 1 : 0;
    // The text must be a whole number by itself: "1_000" gives 1000, but "7.5" gives def although
    // the number 7.5 would give 7.
    if (v->is_string())
        return parse_int_strict(QString::fromStdString(v->get<std::string>())).value_or(def);
    return def;
}

double json_double(const Json& rec, const char* key, double def)
{
    const Json* v = json_find(rec, key);
    if (!v)
        return def;
    if (v->is_number())
        return v->get<double>();
    if (v->is_string())
        return parse_float_strict(QString::fromStdString(v->get<std::string>())).value_or(def);
    // Booleans end here and give def, whereas json_int reads them as 1 or 0.
    return def;
}

bool json_bool(const Json& rec, const char* key, bool def)
{
    const Json* v = json_find(rec, key);
    if (!v || v->is_null())
        return def;
    // Truthiness decides, not the type: the text "false" is not empty and gives true, and "" gives
    // false even when def is true.
    return json_truthy(*v);
}

const Json& json_array(const Json& rec, const char* key)
{
    // One shared constant serves every miss, so the returned reference stays valid after the call.
    // On a hit it refers into rec and lasts only as long as that value does.
    static const Json empty = Json::array();
    const Json* v = json_find(rec, key);
    return (v && v->is_array()) ? *v : empty;
}

const Json& json_object(const Json& rec, const char* key)
{
    static const Json empty = Json::object();
    const Json* v = json_find(rec, key);
    return (v && v->is_object()) ? *v : empty;
}

Json* json_list_for_edit(Json& rec, const char* key, bool create)
{
    if (!rec.is_object())
        return nullptr;
    auto it = rec.find(key);
    if (it == rec.end() || it->is_null()) {
        if (!create)
            return nullptr;
        // A new key goes to the end of the record, and a null one keeps its place. The pointer
        // leads into rec, whose members sit in a vector, so adding another key later may move them
        // and leave it dangling.
        Json& list = rec[key];
        list = Json::array();
        return &list;
    }
    return it->is_array() ? &*it : nullptr;
}

QString value_text(const Json& v)
{
    switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return QStringLiteral("None");
    case Json::value_t::boolean:
        return v.get<bool>() ? QStringLiteral("True") : QStringLiteral("False");
    case Json::value_t::string:
        return QString::fromStdString(v.get_ref<const std::string&>());
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return QString::fromStdString(dump_line_form(v));
    default:
        return QString::fromStdString(dump_line_form(v));
    }
}

QString value_str(const Json& v)
{
    if (v.is_null())
        return QString();
    return value_text(v);
}

// --- numbers -----------------------------------------------------------------

std::optional<long long> parse_int_strict(const QString& text)
{
    const QString t = trim_unicode(text);
    if (t.isEmpty())
        return std::nullopt;
    int i = 0;
    bool negative = false;
    if (t[0] == QLatin1Char('+') || t[0] == QLatin1Char('-')) {
        negative = t[0] == QLatin1Char('-');
        i = 1;
    }
    if (i >= t.size())
        return std::nullopt;
    unsigned long long value = 0;
    bool last_was_digit = false;
    for (; i < t.size(); ++i) {
        const QChar c = t[i];
        if (c == QLatin1Char('_')) {
            // An underscore needs a digit before it and something after it: "1_000" passes, while
            // "_1", "1__0" and "1_" are refused.
            if (!last_was_digit || i + 1 >= t.size())
                return std::nullopt;
            last_was_digit = false;
            continue;
        }
        const int d = c.digitValue();
        // isDigit admits decimal digits only, so a character such as superscript two is refused
        // whatever digitValue says.
        if (d < 0 || !c.isDigit())
            return std::nullopt;
        // Tested before multiplying, so value never passes 2^63, one more than LLONG_MAX, which
        // the negative end needs. With value 922337203685477580, the digit 8 still fits and 9 is
        // refused.
        if (value > (static_cast<unsigned long long>(LLONG_MAX) + 1ULL - d) / 10ULL)
            return std::nullopt;
        value = value * 10ULL + static_cast<unsigned long long>(d);
        last_was_digit = true;
    }
    if (!last_was_digit)
        return std::nullopt;
    // 2^63 does not fit a long long and could not be negated after a cast, so that one magnitude
    // maps straight to LLONG_MIN.
    if (negative)
        return value == static_cast<unsigned long long>(LLONG_MAX) + 1ULL ? LLONG_MIN : -static_cast<long long>(value);
    if (value > static_cast<unsigned long long>(LLONG_MAX))
        return std::nullopt;
    return static_cast<long long>(value);
}

std::optional<double> parse_float_strict(const QString& text)
{
    const QString t = trim_unicode(text);
    if (t.isEmpty())
        return std::nullopt;
    bool ok = false;
    const double d = t.toDouble(&ok);  // C locale, full string only
    if (!ok)
        return std::nullopt;
    return d;
}

double round_half_even(double x, int ndigits)
{
    if (!std::isfinite(x))
        return x;
    // Outside this range of decimals x comes back unrounded.
    if (ndigits < 0 || ndigits > 300)
        return x;
    // printf rounds the exact binary value, ties to even: the same answer as
    // rounding the decimal expansion by hand.
    std::vector<char> buf(400);
    // 2.5 at 0 decimals gives 2, and 2.675 at 2 gives 2.67 because its binary value lies just
    // below the tie. The largest double has 309 digits before the point, so the whole part always
    // fits. Only numbers of more than 97 digits can lose decimals at the buffer's end, and those
    // are all zeros.
    std::snprintf(buf.data(), buf.size(), "%.*f", ndigits, x);
    return std::strtod(buf.data(), nullptr);
}

long long round_to_int(double x)
{
    return static_cast<long long>(round_half_even(x, 0));
}

// --- text --------------------------------------------------------------------

bool is_unicode_blank(uint c)
{
    if ((c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0)
        return true;
    if (c < 0x80)
        return false;
    // The category decides beyond the listed codes: U+3000 is a space separator and counts, while
    // the zero-width space U+200B is a format character and does not.
    switch (QChar::category(c)) {
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

QString trim_unicode(const QString& s)
{
    // Most texts have no blank at either end. Every blank lies in the Basic
    // Multilingual Plane, and a surrogate half is none, so the two end code
    // units tell.
    if (s.isEmpty() || (!is_unicode_blank(s.front().unicode()) && !is_unicode_blank(s.back().unicode())))
        return s;
    const QVector<uint> cps = s.toUcs4();
    int b = 0;
    int e = cps.size();
    while (b < e && is_unicode_blank(cps[b]))
        ++b;
    // The bound at b stops this loop on a text of blanks only, where the first loop has already
    // reached the end, and the result is empty.
    while (e > b && is_unicode_blank(cps[e - 1]))
        --e;
    if (b == 0 && e == cps.size())
        return s;
    return QString::fromUcs4(cps.constData() + b, e - b);
}

int cp_len(const QString& s)
{
    int n = 0;
    for (int i = 0; i < s.size(); ++i) {
        // A surrogate pair is stepped over as one, so "a" plus an emoji has size() 3 but length 2.
        // An unpaired half counts as one.
        if (s[i].isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate())
            ++i;
        ++n;
    }
    return n;
}

QString cp_slice(const QString& s, int start, std::optional<int> end)
{
    const QVector<uint> cps = s.toUcs4();
    const int n = cps.size();
    // Negative indexes count from the end first, and only then is the result held within 0 to n.
    // For "abcde", -3 and -1 become 2 and 4 and give "cd", while -9 becomes 0.
    auto clamp = [n](int i) {
        if (i < 0)
            i += n;
        if (i < 0)
            i = 0;
        if (i > n)
            i = n;
        return i;
    };
    const int b = clamp(start);
    const int e = end ? clamp(*end) : n;
    if (e <= b)
        return QString();
    return QString::fromUcs4(cps.constData() + b, e - b);
}

// --- time --------------------------------------------------------------------

static std::tm local_tm(std::chrono::system_clock::time_point t)
{
    const std::time_t tt = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
#ifdef _WIN32
    // The Windows call takes the result first and the time second, the reverse of localtime_r.
    // Both fill the caller's own tm, not the static one that localtime shares.
    localtime_s(&tm, &tt);
#else
    localtime_r(&tt, &tm);
#endif
    return tm;
}

QString format_time(std::chrono::system_clock::time_point t, const char* fmt)
{
    const std::tm tm = local_tm(t);
    char buf[256];
    // strftime returns 0 when the result and its terminator do not fit in 256 bytes. The length n
    // is then 0, so the text is empty and the unspecified buffer is not read.
    const size_t n = std::strftime(buf, sizeof buf, fmt, &tm);
    return QString::fromLocal8Bit(buf, static_cast<int>(n));
}

QString iso_timestamp(std::chrono::system_clock::time_point t)
{
    // to_time_t truncates toward the second below, so take the fraction the same way.
    const auto since = t.time_since_epoch();
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    // duration_cast cuts toward zero, so a time before 1970 lands on the second above. For -0.25 s
    // it gives 0; stepping back to -1 leaves 750000 microseconds, not a negative count.
    if (secs > since)
        secs -= std::chrono::seconds(1);
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since - secs).count();
    // Padding to six digits keeps the fraction's value: 1234 microseconds must read ".001234", not
    // ".1234".
    return format_time(t, "%Y-%m-%dT%H:%M:%S") + QStringLiteral(".%1").arg(micros, 6, 10, QLatin1Char('0'));
}

}  // namespace cq
