/*
 * Checks the decisions around an automatic image run: which settings apply, who optimises and
 * scores, whether an attempt passed, and which model the next attempt uses. get_auto_settings
 * turns loose settings into an AutoConfig, whose thresholds evaluate_success and success_rule_text
 * then use. The scorer count in that config also picks which list of scorers get_auto_score_tasks
 * reads. Most tests are tables of inputs and results, with the boundary values placed where a
 * changed comparison or rounding would show.
 */
#include "assistants/auto_pipeline_rules.h"

#include "support/qstring_print.h"
#include "support/test_utils.h"

#include <gtest/gtest.h>

using cq::Json;
using cq::LlmTask;
using cq::ModelOption;
using cq::test::u;
using namespace cq::image_auto_pipeline;

namespace {

// A successful verdict where only the score matters. The lists are empty because judging looks at
// numbers, not at the points raised.
Json ok(int score)
{
    return Json{
        {"label", "m"}, {"ok", true}, {"score", score}, {"strengths", Json::array()}, {"problems", Json::array()}};
}

// A failed call carries an error and no score at all, so judging has to look at "ok" before it
// reads a score.
Json failed()
{
    return Json{{"label", "m"}, {"ok", false}, {"error", "超时"}};
}

// --- the success rule read from the settings --------------------------------------------------

TEST(AutoSettings, SchemeFromTheScoreCount)
{
    struct Case {
        Json value;
        int count;
    };
    // There are two schemes, three scorers or five, and whatever is not recognised as 5 becomes 3.
    // Text is matched strictly here: "5.0" is accepted, but "5 " with a trailing space is not.
    const Case cases[] = {{5, 5},      {"5", 5},    {"5.0", 5}, {5.0, 5},  {4, 3},
                          {"five", 3}, {Json(), 3}, {"", 3},    {"5 ", 3}, {3, 3}};
    for (const Case& c : cases) {
        Json settings = Json::object();
        // A null row leaves the key out, so it tests a missing setting rather than a stored null.
        if (!c.value.is_null())
            settings["auto_score_count"] = c.value;
        EXPECT_EQ(get_auto_settings(settings).score_count, c.count) << c.value.dump();
    }
    // The scheme's own defaults.
    const AutoConfig five = get_auto_settings(Json{{"auto_score_count", 5}});
    EXPECT_EQ(five.to_json(), (Json{{"score_count", 5},
                                    {"min_models", 3},
                                    {"min_score", 80},
                                    {"avg_score", 75},
                                    {"mode", "any"},
                                    {"max_attempts", 6}}));
    const AutoConfig three = get_auto_settings(Json::object());
    EXPECT_EQ(three.to_json(), (Json{{"score_count", 3},
                                     {"min_models", 2},
                                     {"min_score", 85},
                                     {"avg_score", 80},
                                     {"mode", "any"},
                                     {"max_attempts", 6}}));
}

TEST(AutoSettings, NumbersAreReadWholeAndClamped)
{
    struct Case {
        const char* key;
        Json value;
        int expected;
    };
    // Every row starts from the three-scorer scheme, since no score count is set; that is why 4
    // models are cut to 3 and unreadable values give 2, 85 or 80. The "85.0" row would pass even
    // if the text were read, because 85 is also the default; the "70.0" row is the one that tells
    // the two apart.
    const Case cases[] = {
        {"auto_success_min_models", 4, 3},      // at most the scheme's scorer count
        {"auto_success_min_models", 0, 1},      // at least one
        {"auto_success_min_models", "abc", 2},  // unreadable: the scheme default
        {"auto_success_min_models", " 3 ", 3},
        {"auto_success_min_score", "85.0", 85},  // text with a decimal point is unreadable
        {"auto_success_min_score", "70.0", 85},
        {"auto_success_min_score", 70.9, 70},  // a fractional number is cut
        {"auto_success_min_score", 250, 100},
        {"auto_success_min_score", -4, 1},
        {"auto_success_avg_score", Json(), 80},
        {"auto_success_avg_score", Json::array(), 80},
        {"auto_max_attempts", 50, 20},
        {"auto_max_attempts", 0, 1},
        {"auto_max_attempts", "9", 9},
    };
    for (const Case& c : cases) {
        const AutoConfig cfg = get_auto_settings(Json{{c.key, c.value}});
        const Json got = cfg.to_json();
        // Translates the settings key into the name used by to_json. A new key in the table needs
        // its own branch, or it will be compared with max_attempts.
        const std::string field = std::string(c.key) == "auto_success_min_models"  ? "min_models"
                                  : std::string(c.key) == "auto_success_min_score" ? "min_score"
                                  : std::string(c.key) == "auto_success_avg_score" ? "avg_score"
                                                                                   : "max_attempts";
        EXPECT_EQ(got[field], c.expected) << c.key << " = " << c.value.dump();
    }
    EXPECT_EQ(get_auto_settings(Json{{"auto_success_mode", "all"}}).mode, "all");
    // Only the exact text "all" selects the strict mode; other case, a leading space or another
    // type falls back to "any".
    for (const Json& other : {Json("ALL"), Json(" all"), Json(1), Json()})
        EXPECT_EQ(get_auto_settings(Json{{"auto_success_mode", other}}).mode, "any") << other.dump();
}

// --- who optimises and who scores ----------------------------------------------------------------

TEST(AutoTasks, OptimiserAndScorersFromTheSettings)
{
    // The list for three scorers holds four usable entries and one that is not a map. The bad
    // entry must be skipped without using up a place, and the stray spaces around the provider and
    // model names must be trimmed.
    const Json settings{{"mintway_api_key", "k-1"},
                        {"mintway_base_url", "https://gw.example/v1"},
                        {"auto_optimize_provider", "mintway"},
                        {"auto_optimize_model", " qwen/qwen3.8-max "},
                        {"auto_score_count", 3},
                        {"auto_score_models_3",
                         {{{"provider", "mintway"}, {"model", "a/one"}},
                          "not a map",
                          {{"provider", " mintway "}, {"model", "b/two"}},
                          {{"provider", "mintway"}, {"model", "c/three"}},
                          {{"provider", "mintway"}, {"model", "d/four"}}}},
                        {"auto_score_models_5", {{{"provider", "mintway"}, {"model", "e/five"}}}}};
    const LlmTask optimiser = get_auto_optimize_task(settings);
    EXPECT_EQ(optimiser.model, "qwen/qwen3.8-max");
    EXPECT_EQ(optimiser.api_key, "k-1");
    EXPECT_EQ(optimiser.base_url, "https://gw.example/v1");
    EXPECT_EQ(optimiser.label, "Mintway / qwen/qwen3.8-max");

    // The cap of three applies after the bad entry is skipped: one, two and three are taken, and
    // d/four is left out.
    const auto three = get_auto_score_tasks(settings);
    ASSERT_EQ(three.size(), 3u);
    EXPECT_EQ(three[0].model, "a/one");
    EXPECT_EQ(three[1].provider, "mintway");
    EXPECT_EQ(three[1].model, "b/two");
    EXPECT_EQ(three[2].model, "c/three");

    // A config passed in wins over the count of 3 in the settings, so the other list is read. That
    // list has one entry, and the result is not padded up to five.
    AutoConfig five;
    five.score_count = 5;
    const auto from_five = get_auto_score_tasks(settings, five);
    ASSERT_EQ(from_five.size(), 1u);
    EXPECT_EQ(from_five[0].model, "e/five");
    EXPECT_TRUE(get_auto_score_tasks(Json::object()).empty());

    // Keys absent from the map: the provider "openrouter" and the default model.
    const LlmTask fallback = get_auto_optimize_task(Json::object());
    EXPECT_EQ(fallback.provider, "openrouter");
    EXPECT_EQ(fallback.model, "qwen/qwen3.8-max");
}

TEST(AutoTasks, ReadinessNamesTheFirstProblem)
{
    // The blocked model is written in capitals while the rows use lower case, so the match must
    // ignore case.
    const Json settings{{"mintway_api_key", "k"}, {"image_unsupported_models", {"Z-AI/GLM-5.3"}}};
    struct Case {
        const char* model;
        const char* key;
        bool need_image;
        std::optional<QString> expected;
    };
    // The checks run in a fixed order: model, then key, then picture support. The first row lacks
    // both model and key and reports only the model. The same blocked model passes once no picture
    // has to be read.
    const Case cases[] = {
        {"", "", true, u("未选择模型版本")},
        {"x-ai/grok-4.20", "", true, u("未配置 API Key")},
        {"z-ai/glm-5.3", "k", true, u("不支持图片输入，无法评审图片")},
        {"z-ai/glm-5.3", "k", false, std::nullopt},
        {"x-ai/grok-4.20", "k", true, std::nullopt},
    };
    for (const Case& c : cases) {
        LlmTask task = cq::make_llm_task(settings, "mintway", c.model);
        // The row's key replaces the one set by make_llm_task, so a row can lack a key although
        // the settings hold one.
        task.api_key = c.key;
        EXPECT_EQ(check_task_ready(settings, task, c.need_image), c.expected) << c.model << " / " << c.key;
    }
}

// --- judging an attempt ----------------------------------------------------------------------------

TEST(AutoJudgement, AnyAndAllAgainstTheThresholds)
{
    const AutoConfig defaults;  // 2 scorers >= 85, or a mean above 80
    AutoConfig all = defaults;
    all.mode = "all";
    AutoConfig five;
    five.score_count = 5;
    five.min_models = 3;
    five.min_score = 80;
    five.avg_score = 75;
    struct Case {
        const char* what;
        Json scores;
        // A reference, so each config used in the table must be declared before it and outlive it.
        const AutoConfig& cfg;
        bool success;
        double average;
    };
    // Failed calls are left out of the mean: 90 and 70 give 160 / 2 = 80, not 160 / 3. Reaching
    // min_score is enough, but the mean must be strictly above avg_score, so 80 falls short and
    // 80.5 passes. In 85, 85, 10 the mean is only 60, yet two scorers reach 85 and "any" accepts
    // that. With five scorers, three scores of 80 pass although the mean is 240 / 5 = 48.
    const Case cases[] = {
        {"one way short each", {ok(90), ok(70), failed()}, defaults, false, 80.0},
        {"mean just above", {ok(90), ok(71), failed()}, defaults, true, 80.5},
        {"mean just above, all", {ok(90), ok(71), failed()}, all, false, 80.5},
        {"one valid score, any", {ok(90), failed(), failed()}, defaults, true, 90.0},
        {"one valid score, all", {ok(90), failed(), failed()}, all, false, 90.0},
        {"score equal to min_score counts", {ok(85), ok(85), ok(10)}, defaults, true, 60.0},
        {"both ways, all", {ok(86), ok(88), ok(90)}, all, true, 88.0},
        {"mean equal to avg is short", {ok(80), ok(80), ok(80)}, defaults, false, 80.0},
        {"five scorers, three pass", {ok(80), ok(80), ok(80), ok(0), ok(0)}, five, true, 48.0},
        {"five scorers, mean only", {ok(79), ok(79), ok(79), ok(79), ok(79)}, five, true, 79.0},
        {"five scorers, mean only, all", {ok(79), ok(79), ok(79), ok(79), ok(79)}, all, false, 79.0},
        {"null entries skipped", {nullptr, ok(90), nullptr, ok(90)}, all, true, 90.0},
        {"all failed", {failed(), failed(), failed()}, defaults, false, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(evaluate_success(c.scores, c.cfg).first, c.success) << c.what;
        EXPECT_DOUBLE_EQ(average_score(c.scores), c.average) << c.what;
    }

    // The count reads 1/2, not 1/3, because it is taken over valid scores; the failed call does
    // not appear in it.
    EXPECT_EQ(evaluate_success(Json{ok(90), ok(70), failed()}, defaults).second,
              u("方式1未达成（1/2 个模型 ≥85 分，要求 ≥2 个）；方式2未达成（平均分 80.0，要求 >80）；"
                "判定规则：满足之一即成功 → 未成功"));
    EXPECT_EQ(evaluate_success(Json{ok(86), ok(88), ok(90)}, all).second,
              u("方式1达成（3/3 个模型 ≥85 分，要求 ≥2 个）；方式2达成（平均分 88.0，要求 >80）；"
                "判定规则：需两种方式都满足 → 成功"));
    // With no valid score the text says so instead of reporting both ways as missed.
    EXPECT_EQ(evaluate_success(Json{failed()}, defaults).second, u("无有效评分（全部评分模型调用失败），无法判定"));
}

// The first two means are exact ties in binary: 321 / 4 = 80.25 goes down to the even 80.2, and
// 323 / 4 = 80.75 goes up to the even 80.8. Ordinary half-up rounding would give 80.3 for the
// first.
TEST(AutoJudgement, AveragesRoundHalfToEven)
{
    EXPECT_DOUBLE_EQ(average_score(Json{ok(80), ok(80), ok(80), ok(81)}), 80.2);  // 80.25
    EXPECT_DOUBLE_EQ(average_score(Json{ok(80), ok(81), ok(81), ok(81)}), 80.8);  // 80.75
    EXPECT_DOUBLE_EQ(average_score(Json{ok(80), ok(81), ok(81)}), 80.7);          // 80.666…
    // The verdict's text shows the mean the same way; the decision uses it unrounded.
    AutoConfig cfg;
    cfg.avg_score = 80;
    EXPECT_TRUE(evaluate_success(Json{ok(80), ok(80), ok(80), ok(81)}, cfg).second.contains(u("平均分 80.2，")));
}

// The sentence is built from the config, so changing the mode swaps the closing rule and changing
// max_attempts changes the number, while the thresholds stay as they were.
TEST(AutoJudgement, RuleText)
{
    AutoConfig cfg;
    EXPECT_EQ(success_rule_text(cfg),
              u("方式1：2 个及以上模型打分 ≥85 分；方式2：平均分 >80 分；判定：满足之一即成功；最多尝试 6 次"));
    cfg.mode = "all";
    cfg.max_attempts = 3;
    EXPECT_EQ(success_rule_text(cfg),
              u("方式1：2 个及以上模型打分 ≥85 分；方式2：平均分 >80 分；判定：两种方式都满足才算成功；最多尝试 3 次"));
}

// --- the model of each attempt -----------------------------------------------------------------------

TEST(AutoModelChoice, LaterAttemptsSwitchModels)
{
    // The model in use sits second in the list, so "first other" means nano-banana-2 and "second
    // other" means grok-image. Picking by plain position would choose the wrong one for attempt 6.
    const std::vector<ModelOption> gateway = {
        {"Nano Banana 2", "nano-banana-2"}, {"GPT Image 2", "gpt-image-2"}, {"Grok Image", "grok-image"}};
    // These values are chosen to be lost on a switch: the mode, 21:9 and 4K are each unavailable
    // on at least one of the other models. The backup pair is a separate choice and has to pass
    // through unchanged.
    const Json options{{"model", "gpt-image-2"},
                       {"model_label", "GPT Image 2"},
                       {"aspect_ratio", "21:9"},
                       {"resolution", "4K"},
                       {"mode", "high"},
                       {"num_result", 1},
                       {"backup_model", "nano-banana-pro"},
                       {"backup_model_label", "Nano Banana Pro"}};

    // The first three attempts stay on the user's model, and the missing note tells the caller
    // that nothing was switched.
    for (int attempt : {1, 2, 3}) {
        const auto [same, note] = gen_options_for_attempt(options, attempt, gateway);
        EXPECT_EQ(same, options);
        EXPECT_FALSE(note.has_value());
    }

    // Attempts 4 and 5: the first other model. No modes there; 21:9 is not offered.
    for (int attempt : {4, 5}) {
        const auto [switched, note] = gen_options_for_attempt(options, attempt, gateway);
        EXPECT_EQ(switched["model"], "nano-banana-2");
        EXPECT_EQ(switched["model_label"], "Nano Banana 2");
        EXPECT_TRUE(switched["mode"].is_null());
        // The replacement ratio depends on the new model: 9:16 here, but 1:1 for grok-image below.
        EXPECT_EQ(switched["aspect_ratio"], "9:16");
        EXPECT_EQ(switched["resolution"], "4K");
        EXPECT_EQ(switched["backup_model"], "nano-banana-pro");
        EXPECT_EQ(switched["num_result"], 1);
        // The note carries the number of the current attempt, so attempt 5 says 5 although the
        // switch began at 4.
        EXPECT_EQ(note, u("第 %1 次起改用备选模型：Nano Banana 2").arg(attempt));
    }
    // Attempt 6 and every later one: the second other model, without resolutions.
    for (int attempt : {6, 9}) {
        const auto [switched, note] = gen_options_for_attempt(options, attempt, gateway);
        EXPECT_EQ(switched["model"], "grok-image");
        EXPECT_TRUE(switched["resolution"].is_null());
        EXPECT_EQ(switched["aspect_ratio"], "1:1");
        EXPECT_EQ(note, u("第 %1 次起改用备选模型：Grok Image").arg(attempt));
    }
    EXPECT_EQ(options["model"], "gpt-image-2");  // the caller's map is untouched

    // Only one other model: it serves attempt 6 too. A model outside the table keeps its id as label.
    const auto [only, only_note] =
        gen_options_for_attempt(options, 7, {{"gpt-image-2", "gpt-image-2"}, {"", "flux-9"}});
    EXPECT_EQ(only["model"], "flux-9");
    EXPECT_EQ(only["model_label"], "flux-9");
    // The ratio is kept here, whereas both models switched to above replaced it.
    EXPECT_EQ(only["aspect_ratio"], "21:9");
    EXPECT_EQ(only_note, u("第 7 次起改用备选模型：flux-9"));

    // Nothing else on the list: no switch at any attempt.
    for (int attempt : {4, 6, 12}) {
        const auto [kept, note] = gen_options_for_attempt(options, attempt, {{"GPT Image 2", "gpt-image-2"}});
        EXPECT_EQ(kept, options);
        EXPECT_FALSE(note.has_value());
    }
}

TEST(AutoModelChoice, DefaultVisionScorers)
{
    // A key for another gateway does not count: without an OpenRouter key there is nothing to
    // suggest.
    EXPECT_TRUE(default_vision_scoring_models(Json{{"mintway_api_key", "k"}}).empty());

    // The built-in pool is what the gateway offers: the pool ids it lists that read pictures.
    Json settings{{"openrouter_api_key", "k"}};
    using Pairs = std::vector<std::pair<QString, QString>>;
    const QString o = "openrouter";
    EXPECT_EQ(default_vision_scoring_models(settings), (Pairs{{o, "x-ai/grok-4.20"},
                                                              {o, "moonshotai/kimi-k3"},
                                                              {o, "qwen/qwen3.8-max"},
                                                              {o, "google/gemini-3.7-flash"}}));
    // The limit takes models from the front, so the order of the pool is an order of preference.
    EXPECT_EQ(default_vision_scoring_models(settings, 2), (Pairs{{o, "x-ai/grok-4.20"}, {o, "moonshotai/kimi-k3"}}));
    // Blocked models are removed before the limit is applied. With kimi-k3 gone, qwen3.8-max moves
    // up and the result still has two entries.
    settings["image_unsupported_models"] = {"moonshotai/kimi-k3"};
    EXPECT_EQ(default_vision_scoring_models(settings, 2), (Pairs{{o, "x-ai/grok-4.20"}, {o, "qwen/qwen3.8-max"}}));
}

}  // namespace
