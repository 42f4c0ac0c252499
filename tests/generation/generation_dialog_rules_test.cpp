// The choices of the generation dialogs that need no widgets.
#include "generation/generation_dialog_rules.h"

#include "support/qstring_print.h"
#include "support/test_utils.h"

#include <gtest/gtest.h>

namespace cq::test {
namespace {

namespace rules = generation_dialogs;

// refill_choice answers with an index into the offered list, not with the text. For {"5", "8",
// "10"}, a preferred "15" is not offered and a previous "8" is, so the result is 1.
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
    // An empty list has no item to select, so the result is -1 even though both a default and a
    // previous choice are given. Callers must not use the result as an index without checking for
    // it.
    EXPECT_EQ(rules::refill_choice({}, "5", "8"), -1);
}

// The ratio is looked for in four places, and the first that has one wins: the ratio handed in,
// the model row's default, the settings' default, and last the fixed "9:16". Each check takes one
// more source away, so a changed order shows up at the step where it happens.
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
    // The text must be digits and nothing else. "5s", "-5" and " 5" all contain a 5 but give the
    // fallback of 6 seconds, so a lenient parse that stopped at the first bad character would be
    // noticed here, and so would one that skipped blanks.
    for (const auto& [text, seconds] :
         std::vector<std::pair<QString, int>>{{"8", 8}, {"10", 10}, {"", 6}, {"5s", 6}, {"-5", 6}, {" 5", 6}})
        EXPECT_EQ(rules::video_duration_from_text(text), seconds) << text.toStdString();

    struct Case {
        QString model, duration, aspect;
        bool refs;
        Json context;
    };
    // Each row varies several rules at once. "秒" is added to "5" and "6", not doubled on "8秒", and
    // not added to an empty duration. "9:16" and an empty ratio become 竖屏, "16:9" becomes 横屏, and
    // "1:1" passes through as it stands. The mode is 图生视频 when references are given, and also for
    // wan-r2v and seed-edit without them.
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

// The option rows of an image job: the dialogs that offer the usual lists
// when a row names none (fallback_lists) and the editor that offers only
// what the row lists.
TEST(GenerationDialogRules, ImageOptionRowsFollowTheModelRow)
{
    // This row claims a resolution and a count but lists no values for either, which is where the
    // two kinds of dialog differ. It does not mention a mode, so the mode row is not shown.
    const Json bare{{"supports_resolution", true}, {"supports_num_result", true}};
    rules::ImageOptionRules usual;
    rules::ImageOptionRules listed_only;
    listed_only.fallback_lists = false;
    listed_only.ratio_labels = false;

    const rules::ImageOptionChoices filled = rules::image_option_choices(bare, Json::object(), usual);
    EXPECT_EQ(filled.aspect_ratio.values, rules::DEFAULT_IMAGE_ASPECT_RATIOS());
    EXPECT_EQ(filled.aspect_ratio.choice, 0);
    EXPECT_EQ(filled.resolution.values, (QStringList{"1K", "2K", "4K"}));
    EXPECT_EQ(filled.resolution.choice, 1);  // 2K
    EXPECT_EQ(filled.num_result.values, QStringList{"1"});
    EXPECT_EQ(filled.num_result.choice, 0);
    EXPECT_FALSE(filled.mode.shown);

    // Without the fallback lists a supported row is still shown, but it is empty and its choice is
    // -1. Being shown therefore does not mean that there is a value to read.
    const rules::ImageOptionChoices bare_rows = rules::image_option_choices(bare, Json::object(), listed_only);
    EXPECT_TRUE(bare_rows.resolution.shown);
    EXPECT_TRUE(bare_rows.resolution.values.isEmpty());
    EXPECT_EQ(bare_rows.resolution.choice, -1);
    EXPECT_TRUE(bare_rows.num_result.values.isEmpty());

    // Only "16:9" has a label, so "1:1" has to be shown under its own value. The counts are
    // numbers in the model row and come out as strings in the choices.
    const Json full{{"aspect_ratios", Json::array({"16:9", "1:1"})},
                    {"aspect_ratio_labels", Json{{"16:9", "横屏 16:9"}}},
                    {"supports_resolution", true},
                    {"resolutions", Json::array({"1K", "2K"})},
                    {"default_resolution", "1K"},
                    {"supports_mode", true},
                    {"modes", Json::array({"快速", "精细"})},
                    {"default_mode", "精细"},
                    {"supports_num_result", true},
                    {"num_results", Json::array({1, 2, 4})},
                    {"default_num_result", 2}};
    // As the row names its own lists, both rule sets must give the same values and choices. Only
    // the ratio texts may differ, because listed_only has ratio_labels switched off.
    for (const rules::ImageOptionRules& r : {usual, listed_only}) {
        const rules::ImageOptionChoices rows = rules::image_option_choices(full, Json::object(), r);
        EXPECT_EQ(rows.aspect_ratio.values, (QStringList{"16:9", "1:1"}));
        EXPECT_EQ(rows.aspect_ratio.texts,
                  r.ratio_labels ? (QStringList{u("横屏 16:9"), "1:1"}) : (QStringList{"16:9", "1:1"}));
        EXPECT_EQ(rows.resolution.choice, 0);
        EXPECT_EQ(rows.mode.choice, 1);
        EXPECT_EQ(rows.num_result.values, (QStringList{"1", "2", "4"}));
        EXPECT_EQ(rows.num_result.choice, 1);
    }

    // The caller's ratio and quality come first; one not offered selects the first.
    rules::ImageOptionRules caller = usual;
    // Both wishes differ from what the row would select by itself: "1:1" is its second ratio, and
    // its default resolution is "1K". Index 1 in both places therefore comes from the caller.
    caller.aspect_ratio = u("1:1");
    caller.resolution = u("2K");
    const rules::ImageOptionChoices chosen = rules::image_option_choices(full, Json::object(), caller);
    EXPECT_EQ(chosen.aspect_ratio.choice, 1);
    EXPECT_EQ(chosen.resolution.choice, 1);
    caller.resolution = u("8K");
    EXPECT_EQ(rules::image_option_choices(full, Json::object(), caller).resolution.choice, 0);

    // What the job takes: only the rows the model supports; a count that is
    // not a whole number is 1.
    Json options = Json::object();
    // The bare row does not support a mode, so "快速" is dropped instead of being sent with the job.
    // "x" is no number and becomes 1, stored as a number and not as text.
    rules::add_image_row_options(options, bare, u("2K"), u("快速"), u("x"));
    EXPECT_EQ(options, (Json{{"resolution", "2K"}, {"num_result", 1}}));
    options = Json::object();
    rules::add_image_row_options(options, full, u("1K"), u("精细"), u("4"));
    EXPECT_EQ(options, (Json{{"resolution", "1K"}, {"mode", "精细"}, {"num_result", 4}}));
}

}  // namespace
}  // namespace cq::test
