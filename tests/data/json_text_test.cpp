#include "data/json_text.h"
#include "data/errors.h"
#include "data/text_codec.h"
#include "support/qstring_print.h"
#include "support/test_utils.h"

#include <gtest/gtest.h>

using cq::Json;

namespace {

struct FormCase {
    const char* name;
    const char* input;  // JSON text
    const char* file2;  // file form, indent 2
    const char* line;   // line form
};

const FormCase kForms[] = {
    {"empty containers", R"({"a": [], "b": {}})", "{\n  \"a\": [],\n  \"b\": {}\n}", R"({"a": [], "b": {}})"},
    {"numbers keep their kind", R"([7, 7.5, 1.0, -0.0, 1e16, 3e-05])",
     "[\n  7,\n  7.5,\n  1.0,\n  -0.0,\n  1e+16,\n  3e-05\n]", "[7, 7.5, 1.0, -0.0, 1e+16, 3e-05]"},
    {"non-ASCII unescaped", R"({"名": "张三\u3000"})", "{\n  \"名\": \"张三\u3000\"\n}", "{\"名\": \"张三\u3000\"}"},
    {"escapes", R"(["a\"b\\c\n\t\u0001\u007f"])", "[\n  \"a\\\"b\\\\c\\n\\t\\u0001\u007f\"\n]",
     "[\"a\\\"b\\\\c\\n\\t\\u0001\u007f\"]"},
    {"scalars", "null", "null", "null"},
    {"key order kept", R"({"z": 1, "a": {"y": true, "b": false}})",
     "{\n  \"z\": 1,\n  \"a\": {\n    \"y\": true,\n    \"b\": false\n  }\n}",
     R"({"z": 1, "a": {"y": true, "b": false}})"},
};

// `text` is refused, and what the user reads of it starts with `message`.
void expect_refused_with(const char* text, const char* message)
{
    SCOPED_TRACE(text);
    try {
        cq::parse_json_text(text);
        ADD_FAILURE() << "accepted";
    } catch (const cq::JsonDecodeError& e) {
        EXPECT_TRUE(e.text().startsWith(QString::fromUtf8(message))) << e.text().toStdString();
    }
}

TEST(JsonText, FileAndLineForms)
{
    for (const auto& c : kForms) {
        SCOPED_TRACE(c.name);
        const Json v = cq::parse_json_text(c.input);
        EXPECT_EQ(cq::dump_file_form(v), c.file2);
        EXPECT_EQ(cq::dump_line_form(v), c.line);
        EXPECT_EQ(cq::reformat_line_form(c.line, 2), c.file2);
    }
}

// The file form is made from the line form when a save reuses an undo
// snapshot's text; it must be the writer's file form to the byte.
TEST(JsonText, ReformattedLineFormIsTheFileForm)
{
    Json tricky = cq::parse_json_text(R"({
        "commas": "a, b,c , [x], {y}: z",
        "quote \" key": ["\\", "\\\"", "end\\\\", "\"[{,:}]\""],
        "nested": [[], {}, [[]], [{}], {"a": {}}, [1, [2, [3]]]],
        "numbers": [0, -1, 2.5, 1.0, 1e300, 18446744073709551615],
        "text": "第一行\n第二行\t，逗号、顿号：冒号",
        "empty": "", "t": true, "f": false, "n": null})");
    tricky["nan"] = std::numeric_limits<double>::quiet_NaN();
    tricky["broken"] = std::string("ok\xff, [");
    const Json values[] = {tricky, Json::array({tricky, tricky}), Json::object(), Json::array(), Json("a, b"), Json(3)};
    for (const Json& v : values) {
        const std::string line = cq::dump_line_form(v);
        for (const int indent : {2, 4}) {
            SCOPED_TRACE(line + " / " + std::to_string(indent));
            EXPECT_EQ(cq::reformat_line_form(line, indent), cq::dump_file_form(v, indent));
            // One item of a list at the top, as it sits inside its file.
            const std::string inside = cq::dump_file_form(Json::array({v}), indent);
            EXPECT_EQ(
                "[\n" + std::string(static_cast<size_t>(indent), ' ') + cq::reformat_line_form(line, indent, 1) + "\n]",
                inside);
        }
    }
}

TEST(JsonText, IndentFourAndNestedArrays)
{
    const Json v = cq::parse_json_text(R"([{"a": [1]}])");
    EXPECT_EQ(cq::dump_file_form(v, 4), "[\n    {\n        \"a\": [\n            1\n        ]\n    }\n]");
}

TEST(JsonText, NonFiniteAndBrokenUtf8StayValidJson)
{
    Json v = Json::array();
    v.push_back(std::numeric_limits<double>::quiet_NaN());
    v.push_back(std::string("ok\xff"));
    const std::string out = cq::dump_line_form(v);
    EXPECT_EQ(out, "[null, \"ok\xEF\xBF\xBD\"]");
    EXPECT_NO_THROW(cq::parse_json_text(out));
}

// A broken file is named to the user with the line and column (counted in
// characters, Chinese text included) and what is wrong there, in Chinese.
TEST(JsonText, ParseErrorsSayWhereAndWhatInChinese)
{
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"{\"a\": }", "JSON 格式错误：第 1 行第 7 列，此处的「}」不符合 JSON 语法，应为一个值"},
        {"", "JSON 格式错误：第 1 行第 1 列，内容意外结束，JSON 不完整"},
        {"[1, 2", "JSON 格式错误：第 1 行第 6 列，内容意外结束，JSON 不完整"},
        {"{\n  \"名字\": \"张三\",\n}", "JSON 格式错误：第 3 行第 1 列，此处的「}」不符合 JSON 语法，应为带引号的键名"},
        {"{\n  \"名字\" \"张三\"}", "JSON 格式错误：第 2 行第 8 列，此处的字符串不符合 JSON 语法，应为冒号「:」"},
        {"{\"名字\": \"张三\" \"年龄\": 3}",
         "JSON 格式错误：第 1 行第 13 列，此处的字符串不符合 JSON 语法，应为逗号「,」或「}」"},
        // A whole token where a comma belongs is named where it starts, not
        // where the reader finished reading it.
        {"{\n  \"场景\": 1\n  \"镜头编号\": 2\n}",
         "JSON 格式错误：第 3 行第 3 列，此处的字符串不符合 JSON 语法，应为逗号「,」或「}」"},
        {"[\n  true\n  false\n]",
         "JSON 格式错误：第 3 行第 3 列，此处的「false」不符合 JSON 语法，应为逗号「,」或「]」"},
        {"[1, 22 333]", "JSON 格式错误：第 1 行第 8 列，此处的数字不符合 JSON 语法，应为逗号「,」或「]」"},
        {"{\"a\" null}", "JSON 格式错误：第 1 行第 6 列，此处的「null」不符合 JSON 语法，应为冒号「:」"},
        {"[\"雨\",\n tru]", "JSON 格式错误：第 2 行第 5 列，无法识别的内容：「tru]」"},
        {"{\"台词\": \"第一行\n第二行\"}", "JSON 格式错误：第 1 行第 12 列，字符串中含有未转义的控制字符（如换行）"},
        {"{\"台词\": \"没有结尾", "JSON 格式错误：第 1 行第 13 列，字符串缺少结尾的引号"},
        {"[1] x", "JSON 格式错误：第 1 行第 5 列，无法识别的内容：「x」"},
        {"{\"a\": 1.}", "JSON 格式错误：第 1 行第 9 列，数字格式不正确：「1.}」"},
        {"\xEF\xBB\xBF[]",
         "JSON 格式错误：第 1 行第 1 列，文本以字节顺序标记（UTF-8 BOM）开头，请保存为不带 BOM 的 UTF-8"},
    };
    for (const auto& c : cases)
        expect_refused_with(c.text, c.message);
}

// Copying and writing a value recurse once per level: what is read is
// bounded, so what is accepted can be copied and written again.
TEST(JsonText, NestingIsBoundedWhileReading)
{
    const struct {
        const char* name;
        std::string text;
        bool accepted;
    } cases[] = {
        {"at the bound", cq::test::nested_json(cq::MAX_JSON_DEPTH), true},
        {"one level past it", cq::test::nested_json(cq::MAX_JSON_DEPTH + 1), false},
        {"100,000 levels of objects and arrays", cq::test::nested_json(100000), false},
        {"100,000 opening brackets and nothing else", std::string(100000, '['), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Json> prefix = cq::parse_json_prefix(c.text + " trailing prose");
        if (c.accepted) {
            const Json value = cq::parse_json_text(c.text);
            const Json copy = value;
            EXPECT_EQ(cq::dump_line_form(copy), c.text);
            EXPECT_EQ(cq::parse_json_text(cq::dump_file_form(copy)), value);
            ASSERT_TRUE(prefix);
            EXPECT_EQ(*prefix, value);
            continue;
        }
        try {
            cq::parse_json_text(c.text);
            ADD_FAILURE() << "accepted";
        } catch (const cq::JsonDecodeError& e) {
            EXPECT_EQ(e.text(), QStringLiteral("JSON 嵌套层数超过 512 层，已拒绝读取"));
        }
        EXPECT_FALSE(prefix);
    }
}

TEST(JsonText, DuplicateKeysKeepFirstPositionLastValue)
{
    const Json v = cq::parse_json_text(R"({"a": 1, "b": 2, "a": 3})");
    EXPECT_EQ(cq::dump_line_form(v), R"({"a": 3, "b": 2})");
}

}  // namespace

// The writer checks UTF-8 while it escapes: a well-formed text is written as
// it is, a broken one as its repair, whatever the byte sequence.
TEST(JsonText, TextsAreWrittenAsTheirWellFormedForm)
{
    const std::string cases[] = {
        "plain",
        "中文，两字节é与四字节😀",
        "\xC3\xA9",
        "\xC0\x80",  // overlong
        "\xED\xA0\x80",
        "\xF4\x90\x80\x80",  // a surrogate, beyond U+10FFFF
        "\xE4\xB8",
        "ab\xE4",  // cut short
        "\x80 lone",
        "\xF0\x9F\x98",
        "tab\there \"q\" back\\slash \x01 end",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text);
        const std::string expected = cq::is_valid_utf8(text) ? text : cq::repair_utf8(text);
        const std::string line = cq::dump_line_form(Json(text));
        EXPECT_TRUE(cq::is_valid_utf8(line));
        EXPECT_EQ(cq::parse_json_text(line).get<std::string>(), expected);
        EXPECT_EQ(line, Json(expected).dump(-1, ' ', false));
    }
}

// A long list is written in ranges on several cores: the text is the one
// the one-line form re-spaced gives, item for item.
TEST(JsonText, ALongListIsWrittenAsOneText)
{
    for (const size_t n : {255, 256, 1000, 2049}) {
        Json list = Json::array();
        for (size_t i = 0; i < n; ++i)
            list.push_back(i % 3 == 0 ? Json{{"storyboard", std::to_string(i)}, {"list", Json::array({i, "镜头"})}}
                                      : Json(i % 3 == 1 ? Json("第" + std::to_string(i)) : Json::array()));
        for (const int indent : {2, 4}) {
            SCOPED_TRACE(std::to_string(n) + " / " + std::to_string(indent));
            EXPECT_EQ(cq::dump_file_form(list, indent), cq::reformat_line_form(cq::dump_line_form(list), indent));
        }
    }
}

namespace {

// The same tree: the same kinds of value (whole numbers, signed or not,
// apart from fractions), the same keys in the same order, the same texts.
void expect_same_tree(const Json& read, const Json& expected, const std::string& where = "$")
{
    ASSERT_EQ(read.type(), expected.type()) << where;
    if (read.is_object()) {
        ASSERT_EQ(read.size(), expected.size()) << where;
        auto e = expected.begin();
        for (auto r = read.begin(); r != read.end(); ++r, ++e) {
            ASSERT_EQ(r.key(), e.key()) << where;
            expect_same_tree(r.value(), e.value(), where + "." + r.key());
        }
    } else if (read.is_array()) {
        ASSERT_EQ(read.size(), expected.size()) << where;
        for (size_t i = 0; i < read.size(); ++i)
            expect_same_tree(read[i], expected[i], where + "[" + std::to_string(i) + "]");
    } else if (read.is_number_float()) {
        // Bit for bit: -0.0 and the last digit of a fraction count.
        const double a = read.get<double>();
        const double b = expected.get<double>();
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << where << ": " << a << " vs " << b;
    } else {
        EXPECT_EQ(read, expected) << where;
    }
}

}  // namespace

// The reader builds what the JSON library's own reader builds from the same
// text: every kind of value, escapes, numbers at the edges of their kinds,
// repeated keys and blanks anywhere between tokens.
TEST(JsonText, ReadsTheTreeTheLibraryReads)
{
    const std::string cases[] = {
        R"({"storyboard": "1-1", "img_prompt": "雨夜，便利店门口", "ve_speech_list": [{"speaker": "林晚秋", "ch_speech": "你终于来了。"}], "n": 3})",
        R"([0, -0, 7, -7, 1.0, -0.0, 0.5, 1e5, 1E+2, 2.5e-3, 123456789012345678, 18446744073709551615, 18446744073709551616, -9223372036854775808, -9223372036854775809, 1.7976931348623157e308, 4.9e-324, 1e-400, 0.1, 3.141592653589793238462643383279])",
        R"(["", "\"\\\/\b\f\n\r\t", "\u0000x", "\u4e2d\u6587", "\ud83d\ude00", "\u00e9\u00E9", "é中😀", "a\u0001b"])",
        R"({"a": 1, "b": {"c": [], "d": {}}, "a": {"x": [1, {"a": 2, "a": 3}]}, "e": null, "f": true, "g": false})",
        " \t\r\n{ \"k\" \n: [ 1 ,\t2 ] , \"m\":{ } }\r\n ",
        "\"a lone text\"",
        "42",
        "null",
        "[[[[[]]]]]",
        cq::test::nested_json(cq::MAX_JSON_DEPTH),
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.substr(0, 80));
        const Json expected = Json::parse(text);
        expect_same_tree(cq::parse_json_text(text), expected);
    }
}

// What the library refuses is refused with its own words, wherever the
// fault sits: in a text, a number, between tokens or past the end.
TEST(JsonText, RefusesWhatTheLibraryRefuses)
{
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"[\"\\ud800\"]", "JSON 格式错误：第 1 行第 9 列，字符串中的转义或字符无效："},
        {"[\"\\udc00\"]", "JSON 格式错误：第 1 行第 8 列，字符串中的转义或字符无效："},
        {"[\"\\x\"]", "JSON 格式错误：第 1 行第 4 列，字符串中的转义或字符无效："},
        {"[\"\xC0\x80\"]", "JSON 格式错误：第 1 行第 3 列，字符串中的转义或字符无效："},
        {"[01]", "JSON 格式错误：第 1 行第 3 列，此处的数字不符合 JSON 语法，应为逗号「,」或「]」"},
        {"[-]", "JSON 格式错误：第 1 行第 3 列，数字格式不正确：「-]」"},
        {"[1e]", "JSON 格式错误：第 1 行第 4 列，数字格式不正确：「1e]」"},
        {"{\"a\" 1}", "JSON 格式错误：第 1 行第 6 列，此处的数字不符合 JSON 语法，应为冒号「:」"},
        {"[truex]", "JSON 格式错误：第 1 行第 6 列，无法识别的内容：「[truex」"},
        {"{\"a\": 1,}", "JSON 格式错误：第 1 行第 9 列，此处的「}」不符合 JSON 语法，应为带引号的键名"},
        {"[1,]", "JSON 格式错误：第 1 行第 4 列，此处的「]」不符合 JSON 语法，应为一个值"},
        {"{} {}", "JSON 格式错误：第 1 行第 4 列，此处的「{」不符合 JSON 语法，完整的 JSON 之后还有多余内容"},
    };
    for (const auto& c : cases)
        expect_refused_with(c.text, c.message);
    // A fraction beyond a double's range is refused as the library refuses it.
    EXPECT_ANY_THROW(cq::parse_json_text("[1e400]"));
}
