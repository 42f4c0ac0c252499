/*
 * Checks the forgiving readers of JSON values and the text, integer, rounding and time helpers
 * that go with them. The tests share no state: each one feeds literal values to the helpers and
 * compares the answers, so they can run in any order. The expected values settle the edge cases
 * that callers can meet, such as null, a missing key, an integer too large, a rounding tie or a
 * character outside the Basic Multilingual Plane.
 */
#include "data/json_values.h"
#include "data/json_text.h"

#include <gtest/gtest.h>

#include <ctime>

using cq::Json;

namespace {

TEST(JsonValues, Truthiness)
{
    // Only zero, emptiness, null and false count as false. Contents are not looked into, so a lone
    // blank, [0] and {"a":null} are true.
    const struct {
        const char* json;
        bool truthy;
    } cases[] = {
        {"0", false},    {"0.0", false},         {"\"\"", false}, {"[]", false},  {"{}", false},
        {"null", false}, {"false", false},       {"1", true},     {"-0.5", true}, {"\" \"", true},
        {"[0]", true},   {"{\"a\":null}", true}, {"true", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cq::json_truthy(Json::parse(c.json)), c.truthy) << c.json;
}

TEST(JsonValues, TolerantGetters)
{
    // One key for each kind of value, so that a getter can be asked for a kind the key does not
    // hold.
    const Json rec = Json::parse(
        R"({"s": "文本", "i": 7, "f": 7.5, "w": 1.0, "n": null, "b": true, "l": [1], "o": {}, "si": " 42 "})");
    EXPECT_EQ(cq::json_str(rec, "s"), QStringLiteral("文本"));
    EXPECT_EQ(cq::json_str(rec, "i"), QStringLiteral("7"));
    EXPECT_EQ(cq::json_str(rec, "f"), QStringLiteral("7.5"));
    // A fraction keeps its ".0", so 1.0 does not read like the whole number 1.
    EXPECT_EQ(cq::json_str(rec, "w"), QStringLiteral("1.0"));
    // The default stands in for null, for a missing key and for a list alike.
    EXPECT_EQ(cq::json_str(rec, "n", "d"), QStringLiteral("d"));
    EXPECT_EQ(cq::json_str(rec, "missing", "d"), QStringLiteral("d"));
    EXPECT_EQ(cq::json_str(rec, "l", "d"), QStringLiteral("d"));
    // The fraction is dropped: rounding half to even would give 8 here.
    EXPECT_EQ(cq::json_int(rec, "f"), 7);
    // Numeric text counts as a number once its blanks are gone; other text, as in the next line,
    // gives the default.
    EXPECT_EQ(cq::json_int(rec, "si"), 42);
    EXPECT_EQ(cq::json_int(rec, "s", -1), -1);
    EXPECT_DOUBLE_EQ(cq::json_double(rec, "i"), 7.0);
    EXPECT_TRUE(cq::json_bool(rec, "b"));
    EXPECT_EQ(cq::json_array(rec, "l").size(), 1u);
    EXPECT_TRUE(cq::json_array(rec, "o").empty());
    EXPECT_TRUE(cq::json_object(rec, "o").is_object());
    // A record that is not an object gives the default instead of throwing.
    EXPECT_EQ(cq::json_str(Json::array(), "s", "d"), QStringLiteral("d"));
}

TEST(JsonValues, ValueText)
{
    EXPECT_EQ(cq::value_text(Json(7)), QStringLiteral("7"));
    EXPECT_EQ(cq::value_text(Json(7.5)), QStringLiteral("7.5"));
    EXPECT_EQ(cq::value_text(Json(1.0)), QStringLiteral("1.0"));
    EXPECT_EQ(cq::value_text(Json(true)), QStringLiteral("True"));
    // Null has two readings: value_text spells it out, value_str leaves it empty.
    EXPECT_EQ(cq::value_text(Json()), QStringLiteral("None"));
    EXPECT_EQ(cq::value_str(Json()), QString());
    EXPECT_EQ(cq::value_text(Json::parse(R"({"a": [1, "中"]})")), QStringLiteral("{\"a\": [1, \"中\"]}"));
}

TEST(JsonValues, StrictIntegers)
{
    // Blanks around the number may be Unicode ones and digits may be full-width, but an underscore
    // must stand singly between two digits. Twenty nines exceed a long long and give no value,
    // while LLONG_MIN, whose magnitude does not fit as a positive long long, must still be read.
    const struct {
        const char* text;
        std::optional<long long> value;
    } cases[] = {
        {"42", 42},
        {" -7 ", -7},
        {"+3", 3},
        {"1_000", 1000},
        {"\u3000"
         "12\u00a0",
         12},
        {"１２", 12},
        {"", std::nullopt},
        {"1.0", std::nullopt},
        {"abc", std::nullopt},
        {"1__0", std::nullopt},
        {"_1", std::nullopt},
        {"1_", std::nullopt},
        {"-", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"-9223372036854775808", LLONG_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cq::parse_int_strict(QString::fromUtf8(c.text)), c.value) << c.text;
}

TEST(JsonValues, RoundHalfEven)
{
    EXPECT_EQ(cq::round_to_int(0.5), 0);
    EXPECT_EQ(cq::round_to_int(1.5), 2);
    EXPECT_EQ(cq::round_to_int(2.5), 2);
    EXPECT_EQ(cq::round_to_int(-2.5), -2);
    EXPECT_DOUBLE_EQ(cq::round_half_even(2.675, 2), 2.67);  // 2.675 is just below in binary
    EXPECT_DOUBLE_EQ(cq::round_half_even(0.125, 2), 0.12);  // an exact tie goes to even
    // Also an exact tie, 37.5 hundredths, but here the even neighbour is the upper one, 38.
    EXPECT_DOUBLE_EQ(cq::round_half_even(0.375, 2), 0.38);
}

TEST(JsonValues, UnicodeTrimAndSlices)
{
    EXPECT_EQ(cq::trim_unicode(QStringLiteral("\u3000\u00a0 文本\t\n")), QStringLiteral("文本"));
    EXPECT_EQ(cq::trim_unicode(QStringLiteral("\u200b文本")), QStringLiteral("\u200b文本"));  // not a blank
    // Characters beyond the Basic Multilingual Plane at either end stay; a blank inside them goes.
    EXPECT_EQ(cq::trim_unicode(QStringLiteral("😀 文本 😀")), QStringLiteral("😀 文本 😀"));
    EXPECT_EQ(cq::trim_unicode(QStringLiteral("\u2003😀\u3000")), QStringLiteral("😀"));
    EXPECT_EQ(cq::trim_unicode(QStringLiteral("文本\u2029")), QStringLiteral("文本"));
    EXPECT_EQ(cq::trim_unicode(QStringLiteral(" ")), QString());
    // The emoji takes two UTF-16 units, so size() is 5 where cp_len gives 4.
    const QString s = QStringLiteral("a😀b中");
    EXPECT_EQ(cq::cp_len(s), 4);
    EXPECT_EQ(cq::cp_slice(s, 1, 2), QStringLiteral("😀"));
    // A negative start counts from the end: 4 - 2 = 2, the third character.
    EXPECT_EQ(cq::cp_slice(s, -2), QStringLiteral("b中"));
    EXPECT_EQ(cq::cp_slice(s, 0, 20), s);
    EXPECT_EQ(cq::cp_slice(s, 3, 1), QString());
}

TEST(JsonValues, IsoTimestampHasMicroseconds)
{
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = 14;
    tm.tm_hour = 13;
    tm.tm_min = 5;
    tm.tm_sec = 9;
    // Lets mktime work out daylight saving for that date. The time is built as local time and
    // expected back as local time, so the result does not depend on the machine's zone.
    tm.tm_isdst = -1;
    const auto base = std::chrono::system_clock::from_time_t(std::mktime(&tm));
    // 42 microseconds are padded to six digits, 000042.
    EXPECT_EQ(cq::iso_timestamp(base + std::chrono::microseconds(42)), QStringLiteral("2026-12-14T13:05:09.000042"));
    EXPECT_EQ(cq::format_time(base, "%Y%m%d_%H%M%S"), QStringLiteral("20261214_130509"));
}

}  // namespace
