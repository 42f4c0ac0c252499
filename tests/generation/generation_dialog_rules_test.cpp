// The choices of the generation dialogs that need no widgets.
#include "generation/generation_dialog_rules.h"

#include "support/qstring_print.h"
#include "support/test_utils.h"

#include <gtest/gtest.h>

namespace cq::test {
namespace {

namespace rules = generation_dialogs;

TEST(GenerationDialogRules, RefilledRowPrefersTheDefaultThenThePreviousChoice)
{
    const QStringList durations = {"5", "8", "10"};
    struct Case {
        QString preferred, previous;
        int chosen;
    };
    for (const Case& c : std::vector<Case>{{"5", "8", 0},       // the default wins over the user's 8
                                           {"", "8", 1},        // no default: the choice stays
                                           {"15", "8", 1},      // a default not offered counts as none
                                           {"15", "12", 0}}) {  // neither: the first
        EXPECT_EQ(rules::refill_choice(durations, c.preferred, c.previous), c.chosen)
            << c.preferred.toStdString() << " / " << c.previous.toStdString();
    }
    EXPECT_EQ(rules::refill_choice({}, "5", "8"), -1);
}

TEST(GenerationDialogRules, ImageRatioPreference)
{
    const Json config{{"default_aspect_ratio", "1:1"}};
    EXPECT_EQ(rules::preferred_image_aspect_ratio(u("3:4"), Json{{"default_aspect_ratio", "16:9"}}, config), "3:4");
    EXPECT_EQ(rules::preferred_image_aspect_ratio(std::nullopt, Json{{"default_aspect_ratio", "16:9"}}, config),
              "16:9");
    EXPECT_EQ(rules::preferred_image_aspect_ratio(std::nullopt, Json::object(), config), "1:1");
    EXPECT_EQ(rules::preferred_image_aspect_ratio(std::nullopt, Json::object(), Json::object()), "9:16");
}

TEST(GenerationDialogRules, DurationTextAndOptimiserContext)
{
    for (const auto& [text, seconds] :
         std::vector<std::pair<QString, int>>{{"8", 8}, {"10", 10}, {"", 6}, {"5s", 6}, {"-5", 6}, {" 5", 6}})
        EXPECT_EQ(rules::video_duration_from_text(text), seconds) << text.toStdString();

    struct Case {
        QString model, duration, aspect;
        bool refs;
        Json context;
    };
    const std::vector<Case> cases = {
        {"MiniMax-H3",
         "5",
         "9:16",
         false,
         {{"gen_model", "MiniMax-H3"}, {"duration", "5秒"}, {"aspect", "竖屏"}, {"gen_mode", "文生视频"}}},
        {"MiniMax-H3",
         "8秒",
         "16:9",
         true,
         {{"gen_model", "MiniMax-H3"}, {"duration", "8秒"}, {"aspect", "横屏"}, {"gen_mode", "图生视频"}}},
        {"wan-r2v",
         "",
         "1:1",
         false,
         {{"gen_model", "wan-r2v"}, {"duration", ""}, {"aspect", "1:1"}, {"gen_mode", "图生视频"}}},
        {"seed-edit",
         "6",
         "",
         false,
         {{"gen_model", "seed-edit"}, {"duration", "6秒"}, {"aspect", "竖屏"}, {"gen_mode", "图生视频"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rules::video_optimize_context(c.model, c.duration, c.aspect, c.refs), c.context)
            << c.model.toStdString();
}

}  // namespace
}  // namespace cq::test
