/*
 * Pins how extract_json takes one JSON value out of a language model's free-form reply and which
 * error text it gives when it cannot. The first test lists replies that work, the second tells
 * empty, missing, cut-off and malformed content apart, all reported as ValueError.
 */
#include "gateway/script_splitter.h"

#include "data/errors.h"
#include "support/qstring_print.h"
#include "support/test_utils.h"

#include <gtest/gtest.h>

using cq::Json;

namespace {

TEST(ExtractJson, FindsTheFirstValue)
{
    // A fenced block is used if it is closed; otherwise the first bracket starts the value and its
    // matching partner ends it. Whatever follows is ignored, as with {"b": 2} after {"a": 1}.
    const std::pair<const char*, const char*> cases[] = {
        {"```json\n{\"a\": 1, \"名\": \"值\"}\n```", R"({"a": 1, "名": "值"})"},
        {"好的：\n```\n[1, 2]\n```\n以上。", "[1, 2]"},
        {"结果如下：[1, 2] 以上", "[1, 2]"},
        {"{\"a\": 1}{\"b\": 2}", R"({"a": 1})"},
        {"前言 {\"a\": {\"b\": [1, {\"c\": null}]}} 后记 {\"x\": 0}", R"({"a": {"b": [1, {"c": null}]}})"},
        {"```JSON\n{\"a\": 1}\n```", R"({"a": 1})"},  // another tag stays in the content
        {"```json\n{\"a\": 1}\n", R"({"a": 1})"},     // no closing fence: the whole text
        {"  \n[\"只有一个\"]  \n", R"(["只有一个"])"},
    };
    for (const auto& [reply, expected] : cases)
        EXPECT_EQ(cq::extract_json(QString::fromUtf8(reply)), Json::parse(expected)) << reply;
}

TEST(ExtractJson, TellsTheFailuresApart)
{
    // Nesting beyond the bound is malformed JSON like any other.
    try {
        cq::extract_json(
            QStringLiteral("结果：\n```json\n%1\n```").arg(QString::fromStdString(cq::test::nested_json(100000))));
        ADD_FAILURE() << "no error for a deeply nested reply";
    } catch (const cq::ValueError& e) {
        EXPECT_EQ(e.text(), QStringLiteral("JSON 解析失败: JSON 嵌套层数超过 512 层，已拒绝读取"));
    }

    // "Cut off" means the opening bracket is never closed or a string is left open. A stray
    // closing bracket before the first opening one is ignored. In the last case the first bracket
    // belongs to the note, so that is what gets parsed, and it fails.
    const std::pair<const char*, const char*> cases[] = {
        {"", "大模型返回为空"},
        {"   \n\t ", "输出中未找到 JSON 内容"},
        {"抱歉，我无法完成。", "输出中未找到 JSON 内容"},
        {"{\"a\": \"被截断", "JSON 内容不完整（疑似输出被截断）"},
        {"结果 } 然后 {\"a\": [1, 2", "JSON 内容不完整（疑似输出被截断）"},
        {"{\"a\": 1,}", "JSON 解析失败: "},
        {"{\"a\": [1, 2]", "JSON 解析失败: "},
        {"见[附注]{\"a\": 1}", "JSON 解析失败: "},
    };
    for (const auto& [reply, message] : cases) {
        try {
            cq::extract_json(QString::fromUtf8(reply));
            ADD_FAILURE() << "no error for " << reply;
        } catch (const cq::ValueError& e) {
            const QString expected = QString::fromUtf8(message);
            // An expected text ending in ": " is only a prefix: some detail from the parser has to
            // follow, but its wording is left open.
            if (expected.endsWith(": "))
                EXPECT_TRUE(e.text().startsWith(expected) && e.text().size() > expected.size()) << e.what();
            else
                EXPECT_EQ(e.text(), expected) << reply;
        }
    }
    EXPECT_THROW(cq::extract_json(QString()), cq::ValueError);
}

}  // namespace
