#include "data/json_text.h"

#include "data/errors.h"
#include "data/parallel.h"
#include "data/text_codec.h"

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QVector>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

namespace cq {
namespace {

// The length of the run of bytes from s[i] that a JSON text holds as they
// are: well-formed UTF-8 without control characters, quotes or backslashes.
// Reading texts is mostly this scan: eight plain ASCII bytes are passed at
// once, and the three-byte form of most Chinese characters without a call.
inline size_t plain_run(const unsigned char* s, size_t i, size_t n)
{
    constexpr std::uint64_t ONES = 0x0101010101010101ULL;
    constexpr std::uint64_t HIGH = 0x8080808080808080ULL;
    const size_t start = i;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            if (n - i >= 8) {
                std::uint64_t w;
                std::memcpy(&w, s + i, 8);
                const std::uint64_t quote = w ^ (ONES * '"');
                const std::uint64_t backslash = w ^ (ONES * '\\');
                // A byte of 0x80 or more, below 0x20, a quote or a backslash.
                const std::uint64_t look =
                    (w | ((w - ONES * 0x20) & ~w) | ((quote - ONES) & ~quote) | ((backslash - ONES) & ~backslash)) &
                    HIGH;
                if (look == 0) {
                    i += 8;
                    continue;
                }
            }
            if (c < 0x20 || c == '"' || c == '\\')
                break;
            ++i;
            continue;
        }
        // E1..EC and EE..EF take any two continuation bytes (E0 and ED do not).
        while (n - i >= 3 && (s[i] & 0xF0) == 0xE0 && s[i] != 0xE0 && s[i] != 0xED &&
               ((s[i + 1] | (s[i + 2] << 8)) & 0xC0C0) == 0x8080)
            i += 3;
        if (i < n && s[i] >= 0x80) {
            const size_t len = utf8_sequence_length(s, i, n);
            if (len == 0)
                break;
            i += len;
        }
    }
    return i - start;
}

// Appends `s` as a JSON string: quotes, backslashes and control characters
// escaped, everything else as it is. False (with nothing appended) when `s`
// is not well-formed UTF-8. One pass does both: the writer's time is mostly
// spent here.
bool append_escaped_utf8(std::string& out, const std::string& s)
{
    static const char* hex = "0123456789abcdef";
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    const size_t start = out.size();
    out.push_back('"');
    // Copy runs of plain bytes at once.
    size_t run = 0;
    size_t i = 0;
    for (;;) {
        i += plain_run(p, i, n);
        if (i >= n)
            break;
        const unsigned char c = p[i];
        if (c >= 0x80) {  // a broken sequence
            out.resize(start);
            return false;
        }
        out.append(s, run, i - run);
        run = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
        ++i;
    }
    out.append(s, run, n - run);
    out.push_back('"');
    return true;
}

// Strings inside a Json are UTF-8 by construction except when they came from
// outside unchecked; broken sequences are replaced so the file stays valid.
void append_string(std::string& out, const std::string& s)
{
    if (!append_escaped_utf8(out, s))
        append_escaped_utf8(out, repair_utf8(s));
}

void append_number(std::string& out, const Json& v)
{
    // Whole numbers straight into the text: a storyboard holds thousands.
    char digits[24];
    if (v.is_number_integer() || v.is_number_unsigned()) {
        const auto written = v.is_number_unsigned()
                                 ? std::to_chars(digits, digits + sizeof digits, v.get<std::uint64_t>())
                                 : std::to_chars(digits, digits + sizeof digits, v.get<std::int64_t>());
        out.append(digits, written.ptr);
        return;
    }
    if (!std::isfinite(v.get<double>())) {
        out += "null";  // JSON has no NaN or infinity
        return;
    }
    out += v.dump();
}

void write_value(std::string& out, const Json& v, int indent, int depth, bool pretty)
{
    switch (v.type()) {
    case Json::value_t::object: {
        if (v.empty()) {
            out += "{}";
            return;
        }
        out.push_back('{');
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (!first)
                out += pretty ? "," : ", ";
            first = false;
            if (pretty) {
                out.push_back('\n');
                out.append(static_cast<size_t>(indent * (depth + 1)), ' ');
            }
            append_string(out, it.key());
            out += ": ";
            write_value(out, it.value(), indent, depth + 1, pretty);
        }
        if (pretty) {
            out.push_back('\n');
            out.append(static_cast<size_t>(indent * depth), ' ');
        }
        out.push_back('}');
        return;
    }
    case Json::value_t::array: {
        if (v.empty()) {
            out += "[]";
            return;
        }
        out.push_back('[');
        bool first = true;
        for (const auto& item : v) {
            if (!first)
                out += pretty ? "," : ", ";
            first = false;
            if (pretty) {
                out.push_back('\n');
                out.append(static_cast<size_t>(indent * (depth + 1)), ' ');
            }
            write_value(out, item, indent, depth + 1, pretty);
        }
        if (pretty) {
            out.push_back('\n');
            out.append(static_cast<size_t>(indent * depth), ' ');
        }
        out.push_back(']');
        return;
    }
    case Json::value_t::string:
        append_string(out, v.get_ref<const std::string&>());
        return;
    case Json::value_t::boolean:
        out += v.get<bool>() ? "true" : "false";
        return;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        append_number(out, v);
        return;
    case Json::value_t::null:
    case Json::value_t::discarded:
    case Json::value_t::binary:
        out += "null";
        return;
    }
}

// nlohmann's own DOM builder behind a depth count: a text nested too deep
// stops the parse before the level beyond the bound is built.
class DepthLimitedSax {
public:
    using Dom = nlohmann::detail::json_sax_dom_parser<Json>;

    DepthLimitedSax(Json& result, bool exceptions) : dom_(result, exceptions) {}

    bool null() { return dom_.null(); }
    bool boolean(bool v) { return dom_.boolean(v); }
    bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
    bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
    bool number_float(Json::number_float_t v, const Json::string_t& s) { return dom_.number_float(v, s); }
    bool string(Json::string_t& v) { return dom_.string(v); }
    bool binary(Json::binary_t& v) { return dom_.binary(v); }
    bool key(Json::string_t& v) { return dom_.key(v); }
    bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
    bool end_object()
    {
        --depth_;
        return dom_.end_object();
    }
    bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
    bool end_array()
    {
        --depth_;
        return dom_.end_array();
    }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& last_token, const Exception& ex)
    {
        last_token_size_ = last_token.size();
        return dom_.parse_error(position, last_token, ex);
    }

    bool too_deep() const { return too_deep_; }
    // The bytes of the token the parser stopped at (for a string or a number
    // exactly that token; for other tokens it may hold what came before).
    size_t last_token_size() const { return last_token_size_; }
    bool is_errored() const { return dom_.is_errored(); }

private:
    bool enter()
    {
        if (++depth_ <= MAX_JSON_DEPTH)
            return true;
        too_deep_ = true;
        return false;
    }

    Dom dom_;
    int depth_ = 0;
    bool too_deep_ = false;
    size_t last_token_size_ = 0;
};

// Builds the ordered tree straight from the text: each text value is made
// in one allocation, and each object and list is filled once at its full
// size, where the library's builder copies every text out of its scanner,
// grows the member list step by step and looks each key up as it goes. It
// accepts only what the library accepts and builds the same value (key
// order, duplicate keys at their first place with their last value, whole
// numbers apart from fractions); anything else it declines, and the library
// reads the text again and says what is wrong in its own words.
class DirectReader {
public:
    DirectReader(const char* text, size_t size) : p_(text), end_(text + size) {}

    // False: the text was not read (a fault, or a form left to the library).
    bool read(Json& out)
    {
        skip_blanks();
        if (!value(out, 0))
            return false;
        skip_blanks();
        return p_ == end_;
    }

private:
    void skip_blanks()
    {
        while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t'))
            ++p_;
    }

    bool value(Json& out, int depth)
    {
        if (p_ >= end_)
            return false;
        switch (*p_) {
        case '{':
            return object(out, depth + 1);
        case '[':
            return array(out, depth + 1);
        case '"': {
            std::string text;
            if (!string(text))
                return false;
            out = Json(std::move(text));
            return true;
        }
        case 't':
            return literal("true", 4, out, Json(true));
        case 'f':
            return literal("false", 5, out, Json(false));
        case 'n':
            return literal("null", 4, out, Json(nullptr));
        default:
            return number(out);
        }
    }

    bool literal(const char* word, size_t size, Json& out, Json value)
    {
        if (static_cast<size_t>(end_ - p_) < size || std::memcmp(p_, word, size) != 0)
            return false;
        p_ += size;
        out = std::move(value);
        return true;
    }

    bool object(Json& out, int depth)
    {
        if (depth > MAX_JSON_DEPTH)
            return false;
        ++p_;  // {
        const size_t first = members_.size();
        skip_blanks();
        if (p_ < end_ && *p_ == '}') {
            ++p_;
            out = Json::object();
            return true;
        }
        for (;;) {
            std::string key;
            if (p_ >= end_ || *p_ != '"' || !string(key))
                return false;
            skip_blanks();
            if (p_ >= end_ || *p_ != ':')
                return false;
            ++p_;
            skip_blanks();
            Json member;
            if (!value(member, depth))
                return false;
            // A repeated key keeps its first place and takes the last value.
            auto same = std::find_if(members_.begin() + static_cast<std::ptrdiff_t>(first), members_.end(),
                                     [&key](const auto& m) { return m.first == key; });
            if (same != members_.end())
                same->second = std::move(member);
            else
                members_.emplace_back(std::move(key), std::move(member));
            skip_blanks();
            if (p_ < end_ && *p_ == ',') {
                ++p_;
                skip_blanks();
                continue;
            }
            if (p_ < end_ && *p_ == '}') {
                ++p_;
                break;
            }
            return false;
        }
        out = Json::object();
        auto& built = out.get_ref<Json::object_t&>();
        built.reserve(members_.size() - first);
        for (size_t i = first; i < members_.size(); ++i)
            built.emplace_back(std::move(members_[i].first), std::move(members_[i].second));
        members_.resize(first);
        return true;
    }

    bool array(Json& out, int depth)
    {
        if (depth > MAX_JSON_DEPTH)
            return false;
        ++p_;  // [
        const size_t first = items_.size();
        skip_blanks();
        if (p_ < end_ && *p_ == ']') {
            ++p_;
            out = Json::array();
            return true;
        }
        for (;;) {
            Json item;
            if (!value(item, depth))
                return false;
            items_.push_back(std::move(item));
            skip_blanks();
            if (p_ < end_ && *p_ == ',') {
                ++p_;
                skip_blanks();
                continue;
            }
            if (p_ < end_ && *p_ == ']') {
                ++p_;
                break;
            }
            return false;
        }
        out = Json::array();
        auto& built = out.get_ref<Json::array_t&>();
        built.assign(std::make_move_iterator(items_.begin() + static_cast<std::ptrdiff_t>(first)),
                     std::make_move_iterator(items_.end()));
        items_.resize(first);
        return true;
    }

    // A text value at p_ (its opening quote), well-formed UTF-8 with no raw
    // control character; escapes as the library decodes them.
    bool string(std::string& out)
    {
        const auto* s = reinterpret_cast<const unsigned char*>(p_ + 1);
        const size_t n = static_cast<size_t>(end_ - (p_ + 1));
        // The plain run up to the closing quote is the whole text, most of the time.
        size_t i = plain_run(s, 0, n);
        out.assign(reinterpret_cast<const char*>(s), i);
        while (i < n) {
            const unsigned char c = s[i];
            if (c == '"') {
                p_ = reinterpret_cast<const char*>(s + i + 1);
                return true;
            }
            if (c != '\\')  // a raw control character, or a broken sequence
                return false;
            if (++i >= n)
                return false;
            switch (s[i++]) {
            case '"':
                out.push_back('"');
                break;
            case '\\':
                out.push_back('\\');
                break;
            case '/':
                out.push_back('/');
                break;
            case 'b':
                out.push_back('\b');
                break;
            case 'f':
                out.push_back('\f');
                break;
            case 'n':
                out.push_back('\n');
                break;
            case 'r':
                out.push_back('\r');
                break;
            case 't':
                out.push_back('\t');
                break;
            case 'u': {
                long code = hex4(s + i, s + n);
                if (code < 0)
                    return false;
                i += 4;
                if (code >= 0xDC00 && code <= 0xDFFF)
                    return false;
                if (code >= 0xD800 && code <= 0xDBFF) {
                    if (n - i < 6 || s[i] != '\\' || s[i + 1] != 'u')
                        return false;
                    const long low = hex4(s + i + 2, s + n);
                    if (low < 0xDC00 || low > 0xDFFF)
                        return false;
                    i += 6;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                append_utf8(out, static_cast<unsigned long>(code));
                break;
            }
            default:
                return false;
            }
            const size_t run = plain_run(s, i, n);
            out.append(reinterpret_cast<const char*>(s + i), run);
            i += run;
        }
        return false;
    }

    static long hex4(const unsigned char* at, const unsigned char* end)
    {
        if (end - at < 4)
            return -1;
        long code = 0;
        for (int k = 0; k < 4; ++k) {
            const unsigned char h = at[k];
            int digit;
            if (h >= '0' && h <= '9')
                digit = h - '0';
            else if (h >= 'a' && h <= 'f')
                digit = h - 'a' + 10;
            else if (h >= 'A' && h <= 'F')
                digit = h - 'A' + 10;
            else
                return -1;
            code = code * 16 + digit;
        }
        return code;
    }

    static void append_utf8(std::string& out, unsigned long code)
    {
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    // JSON's number grammar; a whole number that does not fit 64 bits, or a
    // fraction beyond the range of a double, is left to the library.
    bool number(Json& out)
    {
        const char* start = p_;
        const char* i = p_;
        const auto digit = [this](const char* at) { return at < end_ && *at >= '0' && *at <= '9'; };
        const bool negative = i < end_ && *i == '-';
        if (negative)
            ++i;
        if (!digit(i))
            return false;
        if (*i == '0')
            ++i;
        else
            while (digit(i))
                ++i;
        bool whole = true;
        if (i < end_ && *i == '.') {
            whole = false;
            ++i;
            if (!digit(i))
                return false;
            while (digit(i))
                ++i;
        }
        if (i < end_ && (*i == 'e' || *i == 'E')) {
            whole = false;
            ++i;
            if (i < end_ && (*i == '+' || *i == '-'))
                ++i;
            if (!digit(i))
                return false;
            while (digit(i))
                ++i;
        }
        if (whole && negative) {
            std::int64_t v = 0;
            const auto r = std::from_chars(start, i, v);
            if (r.ec != std::errc() || r.ptr != i)
                return false;
            out = Json(static_cast<Json::number_integer_t>(v));
        } else if (whole) {
            std::uint64_t v = 0;
            const auto r = std::from_chars(start, i, v);
            if (r.ec != std::errc() || r.ptr != i)
                return false;
            out = Json(static_cast<Json::number_unsigned_t>(v));
        } else {
            double v = 0;
            const auto r = std::from_chars(start, i, v);
            if (r.ec != std::errc() || r.ptr != i || !std::isfinite(v))
                return false;
            out = Json(static_cast<Json::number_float_t>(v));
        }
        p_ = i;
        return true;
    }

    const char* p_;
    const char* end_;
    // The members and items of the objects and lists being read, innermost
    // last: each is moved into its container once that container ends.
    std::vector<std::pair<std::string, Json>> members_;
    std::vector<Json> items_;
};

JsonDecodeError too_deep_error()
{
    return JsonDecodeError(QStringLiteral("JSON 嵌套层数超过 %1 层，已拒绝读取").arg(MAX_JSON_DEPTH));
}

// Line and column (both from 1, the column in characters) of the byte at
// `offset` of the text.
std::pair<int, int> line_and_column(const std::string& utf8, size_t offset)
{
    offset = std::min(offset, utf8.size());
    int line = 1;
    size_t line_start = 0;
    for (size_t i = 0; i < offset; ++i) {
        if (utf8[i] == '\n') {
            ++line;
            line_start = i + 1;
        }
    }
    int column = 1;
    for (size_t i = line_start; i < offset; ++i) {
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80)  // not a continuation byte
            ++column;
    }
    return {line, column};
}

// The text between `open` and the next `close` in the parser's message ("" when absent).
std::string message_part(const std::string& message, const std::string& open, const std::string& close)
{
    const size_t from = message.find(open);
    if (from == std::string::npos)
        return std::string();
    const size_t start = from + open.size();
    const size_t to = message.find(close, start);
    return message.substr(start, to == std::string::npos ? std::string::npos : to - start);
}

// What the parser stopped at, as the user is shown it: 「}」, 字符串, 数字 …
QString shown_token(const std::string& message)
{
    const std::string unexpected = message_part(message, "unexpected ", ";");
    if (unexpected.size() >= 3 && unexpected.front() == '\'' && unexpected.back() == '\'')
        return QStringLiteral("「%1」").arg(QString::fromStdString(unexpected.substr(1, unexpected.size() - 2)));
    if (unexpected == "string literal")
        return QStringLiteral("字符串");
    if (unexpected == "number literal")
        return QStringLiteral("数字");
    if (unexpected.size() > 8 && unexpected.compare(unexpected.size() - 8, 8, " literal") == 0)
        return QStringLiteral("「%1」").arg(QString::fromStdString(unexpected.substr(0, unexpected.size() - 8)));
    // A token the scanner could not read: its last word, without the
    // "<U+000A>" marks the library puts in for control characters.
    QString read = QString::fromUtf8(message_part(message, "last read: '", "'").c_str());
    read.replace(QRegularExpression(QStringLiteral("<U\\+[0-9A-F]+>")), QStringLiteral(" "));
    const QStringList words = read.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    QString last = words.isEmpty() ? QString() : words.last();
    const QVector<uint> cps = last.toUcs4();
    if (cps.size() > 20)
        last = QString::fromUcs4(cps.constData(), 20) + QStringLiteral("…");
    return last.isEmpty() ? QString() : QStringLiteral("「%1」").arg(last);
}

// Where the text first goes wrong (a byte offset), from the parser's message,
// the number of bytes it had read and the size of its last token. A token
// the scanner could not read goes wrong at the last byte read. A whole token
// that may not stand where it is (a key where a comma belongs) goes wrong
// where it starts: the library counts to its end.
size_t fault_offset(const std::string& message, size_t bytes_read, size_t last_token_size)
{
    const size_t last_read = bytes_read > 0 ? bytes_read - 1 : 0;
    if (message.find("; last read: '") != std::string::npos)
        return last_read;
    const std::string unexpected = message_part(message, "- unexpected ", ";");
    size_t token_size = 0;
    if (unexpected == "string literal" || unexpected == "number literal")
        token_size = last_token_size;
    else if (unexpected == "true literal" || unexpected == "null literal")
        token_size = 4;
    else if (unexpected == "false literal")
        token_size = 5;
    else if (unexpected.size() == 3 && unexpected.front() == '\'' && unexpected.back() == '\'')
        token_size = 1;
    if (token_size == 0 || token_size > bytes_read)
        return last_read;
    return bytes_read - token_size;
}

// What went wrong, in words, from the parser's own (English) message.
QString parse_problem(const std::string& message)
{
    const auto has = [&message](const char* part) { return message.find(part) != std::string::npos; };
    const QString near = shown_token(message);
    if (has("unexpected end of input"))
        return QStringLiteral("内容意外结束，JSON 不完整");
    if (has("missing closing quote"))
        return QStringLiteral("字符串缺少结尾的引号");
    if (has("control character"))
        return QStringLiteral("字符串中含有未转义的控制字符（如换行）");
    if (has("invalid string"))
        return QStringLiteral("字符串中的转义或字符无效：%1").arg(near);
    if (has("invalid number"))
        return QStringLiteral("数字格式不正确：%1").arg(near);
    if (has("invalid literal"))
        return QStringLiteral("无法识别的内容：%1").arg(near);
    const std::string wanted = message_part(message, "; expected ", ";");
    QString expected;
    if (wanted == "string literal")
        expected = QStringLiteral("应为带引号的键名");
    else if (wanted == "':'")
        expected = QStringLiteral("应为冒号「:」");
    else if (wanted == "'}'")
        expected = QStringLiteral("应为逗号「,」或「}」");
    else if (wanted == "']'")
        expected = QStringLiteral("应为逗号「,」或「]」");
    else if (wanted == "end of input")
        expected = QStringLiteral("完整的 JSON 之后还有多余内容");
    else if (wanted == "'[', '{', or a literal")
        expected = QStringLiteral("应为一个值");
    const QString what =
        near.isEmpty() ? QStringLiteral("语法错误") : QStringLiteral("此处的%1不符合 JSON 语法").arg(near);
    return expected.isEmpty() ? what : QStringLiteral("%1，%2").arg(what, expected);
}

}  // namespace

std::string dump_file_form(const Json& v, int indent)
{
    std::string out;
    // A long list (a storyboard's shots) is written a range of items per
    // core, each range into a text of its own, joined at the end: the
    // items' texts do not depend on one another.
    constexpr size_t ITEMS_PER_RANGE = 128;
    if (!v.is_array() || v.size() < 2 * ITEMS_PER_RANGE) {
        write_value(out, v, indent, 0, true);
        return out;
    }
    const std::string between = ",\n" + std::string(static_cast<size_t>(std::max(indent, 0)), ' ');
    // Each range's text at the position of its first item.
    std::vector<std::string> ranges(v.size());
    for_each_range(v.size(), ITEMS_PER_RANGE, [&](size_t begin, size_t end) {
        std::string& text = ranges[begin];
        for (size_t i = begin; i < end; ++i) {
            if (i > 0)
                text += between;
            write_value(text, v[i], indent, 1, true);
        }
    });
    size_t total = 4;
    for (const std::string& r : ranges)
        total += r.size();
    out.reserve(total);
    out += "[\n";
    out.append(static_cast<size_t>(std::max(indent, 0)), ' ');
    for (std::string& r : ranges) {
        out += r;
        std::string().swap(r);
    }
    out += "\n]";
    return out;
}

std::string dump_line_form(const Json& v)
{
    std::string out;
    write_value(out, v, 0, 0, false);
    return out;
}

void append_reformatted_line_form(std::string& out, const char* line, size_t size, int indent, int depth)
{
    const size_t step = indent > 0 ? static_cast<size_t>(indent) : 0;
    const auto new_line = [&](int level) {
        out.push_back('\n');
        out.append(step * static_cast<size_t>(level > 0 ? level : 0), ' ');
    };
    size_t i = 0;
    while (i < size) {
        const char c = line[i];
        switch (c) {
        case '"': {
            // A string goes over as it is, up to its closing quote; escapes
            // hide the quotes they hold.
            size_t j = i + 1;
            while (j < size) {
                const char* stop = static_cast<const char*>(std::memchr(line + j, '"', size - j));
                if (!stop) {
                    j = size;
                    break;
                }
                size_t k = static_cast<size_t>(stop - line);
                size_t backslashes = 0;
                while (k - backslashes > j && line[k - backslashes - 1] == '\\')
                    ++backslashes;
                j = k + 1;
                if (backslashes % 2 == 0)
                    break;
            }
            out.append(line + i, j - i);
            i = j;
            break;
        }
        case '{':
        case '[':
            // "{}" and "[]" stay on their line.
            if (i + 1 < size && (line[i + 1] == '}' || line[i + 1] == ']')) {
                out.append(line + i, 2);
                i += 2;
                break;
            }
            out.push_back(c);
            new_line(++depth);
            ++i;
            break;
        case '}':
        case ']':
            new_line(--depth);
            out.push_back(c);
            ++i;
            break;
        case ',':
            out.push_back(',');
            new_line(depth);
            i += (i + 1 < size && line[i + 1] == ' ') ? 2 : 1;
            break;
        default: {
            // Numbers, literals and the ": " after a key.
            size_t j = i + 1;
            while (j < size && line[j] != '"' && line[j] != '{' && line[j] != '[' && line[j] != '}' && line[j] != ']' &&
                   line[j] != ',')
                ++j;
            out.append(line + i, j - i);
            i = j;
            break;
        }
        }
    }
}

std::string reformat_line_form(const std::string& line, int indent, int depth)
{
    std::string out;
    out.reserve(line.size() + line.size() / 4);
    append_reformatted_line_form(out, line.data(), line.size(), indent, depth);
    return out;
}

Json parse_json_text(const std::string& utf8)
{
    if (utf8.size() >= 3 && static_cast<unsigned char>(utf8[0]) == 0xEF &&
        static_cast<unsigned char>(utf8[1]) == 0xBB && static_cast<unsigned char>(utf8[2]) == 0xBF)
        throw JsonDecodeError(QStringLiteral(
            "JSON 格式错误：第 1 行第 1 列，文本以字节顺序标记（UTF-8 BOM）开头，请保存为不带 BOM 的 UTF-8"));
    Json value;
    if (DirectReader(utf8.data(), utf8.size()).read(value))
        return value;
    value = Json();
    DepthLimitedSax sax(value, true);
    try {
        const bool ok = Json::sax_parse(utf8, &sax, Json::input_format_t::json, true);
        if (sax.too_deep())
            throw too_deep_error();
        if (!ok)  // the builder throws its own syntax errors; nothing else stops it
            throw JsonDecodeError(QStringLiteral("无效的 JSON 文本"));
        return value;
    } catch (const Json::parse_error& e) {
        // The library says where in bytes and what in English; the user is
        // told the line and column (in characters) and what is wrong, in Chinese.
        const size_t at = fault_offset(e.what(), e.byte, sax.last_token_size());
        const auto [line, column] = line_and_column(utf8, at);
        throw JsonDecodeError(
            QStringLiteral("JSON 格式错误：第 %1 行第 %2 列，%3").arg(line).arg(column).arg(parse_problem(e.what())));
    }
}

std::optional<Json> parse_json_prefix(const std::string& utf8)
{
    Json value;
    DepthLimitedSax sax(value, false);
    if (!Json::sax_parse(utf8.begin(), utf8.end(), &sax, Json::input_format_t::json, false) || sax.is_errored())
        return std::nullopt;
    return value;
}

}  // namespace cq
