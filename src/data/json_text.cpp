#include "data/json_text.h"

#include "data/errors.h"
#include "data/text_codec.h"

#include <cmath>

namespace cq {
namespace {

void append_escaped(std::string& out, const std::string& s)
{
    static const char* hex = "0123456789abcdef";
    out.push_back('"');
    // Copy runs of plain bytes at once; only quotes, backslashes and control
    // characters need an escape.
    size_t run = 0;
    const size_t n = s.size();
    for (size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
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
    }
    out.append(s, run, n - run);
    out.push_back('"');
}

// Strings inside a Json are UTF-8 by construction except when they came from
// outside unchecked; broken sequences are replaced so the file stays valid.
void append_string(std::string& out, const std::string& s)
{
    if (is_valid_utf8(s))
        append_escaped(out, s);
    else
        append_escaped(out, repair_utf8(s));
}

void append_number(std::string& out, const Json& v)
{
    if (v.is_number_float() && !std::isfinite(v.get<double>())) {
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

}  // namespace

std::string dump_file_form(const Json& v, int indent)
{
    std::string out;
    write_value(out, v, indent, 0, true);
    return out;
}

std::string dump_line_form(const Json& v)
{
    std::string out;
    write_value(out, v, 0, 0, false);
    return out;
}

Json parse_json_text(const std::string& utf8)
{
    if (utf8.size() >= 3 && static_cast<unsigned char>(utf8[0]) == 0xEF &&
        static_cast<unsigned char>(utf8[1]) == 0xBB && static_cast<unsigned char>(utf8[2]) == 0xBF)
        throw JsonDecodeError(std::string("Unexpected UTF-8 BOM (decode using utf-8-sig): line 1 column 1 (char 0)"));
    try {
        return Json::parse(utf8);
    } catch (const Json::parse_error& e) {
        // Drop the library's "[json.exception.parse_error.101] " prefix.
        std::string text = e.what();
        const auto pos = text.find("] ");
        if (text.rfind("[json.exception", 0) == 0 && pos != std::string::npos)
            text = text.substr(pos + 2);
        throw JsonDecodeError(text);
    }
}

}  // namespace cq
