#include "data/errors.h"
#include "data/json_values.h"
#include "support/qstring_print.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using cq::Json;

// What a failure of the JSON library says, when a record holds a value of the
// wrong type and some code reads it as it expects: Chinese, naming the field
// where the library names it, never the library's English.
TEST(ErrorText, JsonLibraryFailuresBecomeOneChineseText)
{
    const Json record = {{"storyboard", 7}, {"ve_speech_list", "旁白"}, {"img_role_list", Json::array()}};
    struct Case {
        const char* what;
        std::function<void()> act;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"a missing key", [&] { (void)record.at("scene_name"); }, "数据格式错误：缺少字段「scene_name」"},
        {"a number read as text", [&] { (void)record["storyboard"].get<std::string>(); },
         "数据格式错误：有字段的值应为文本，实际为数字，请检查数据文件"},
        {"text used as a list",
         [&] {
             Json copy = record;
             copy["ve_speech_list"].push_back(1);
         },
         "数据格式错误：应为对象或列表的字段实际为文本，请检查数据文件"},
        {"a list read past its end", [&] { (void)record["img_role_list"].at(2); }, "数据格式错误：列表中没有第 3 项"},
        {"text that is no JSON",
         [] {
             const Json parsed = Json::parse("{x");
             (void)parsed;
         },
         "JSON 格式错误，无法解析"},
    };
    for (const Case& c : cases) {
        try {
            c.act();
            ADD_FAILURE() << c.what << ": nothing thrown";
        } catch (const std::exception& e) {
            EXPECT_EQ(cq::error_text(e), QString::fromUtf8(c.text)) << c.what;
        }
    }
    // The program's own errors pass as they are.
    EXPECT_EQ(cq::error_text(cq::ValueError(QStringLiteral("源文件不存在: a"))), QStringLiteral("源文件不存在: a"));
    EXPECT_EQ(cq::error_text(std::runtime_error("plain")), QStringLiteral("plain"));
}

}  // namespace
