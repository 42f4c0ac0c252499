// Storyboard scoring: the default split and scoring models, the prompts,
// reading a scorer's reply, the resplit feedback, and a run of three
// scorers in parallel against the stand-in gateway with one failing.
#include "scriptsplit/storyboard_scorer.h"

#include "data/errors.h"
#include "data/json_metatype.h"
#include "split_fixture.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

using cq::Json;
using cq::LlmTask;
using cq::test::u;
using namespace cq::storyboard_scorer;

namespace {

using Choices = std::vector<ModelChoice>;

// A choice is a pair of provider id first and model second. Expected values are written with the
// gateway id even where the input has an older one, since the older ids fold into it.
ModelChoice mw(const char* model)
{
    return {u("mintway"), u(model)};
}

// Default settings plus a gateway key, with the entries written last so that a case can replace
// any of them, a default list included.
Json settings_with(std::initializer_list<std::pair<const char*, Json>> entries)
{
    Json s = cq::DEFAULT_SETTINGS();
    s["mintway_api_key"] = "k";
    for (const auto& [key, value] : entries)
        s[key] = value;
    return s;
}

// Settings with nothing but a key are enough here: the task gives a reply its provider and model
// names, and no call is made with it.
LlmTask task_of(const char* model)
{
    return cq::make_llm_task(Json{{"mintway_api_key", "k"}}, u("mintway"), u(model));
}

}  // namespace

TEST(ScoringDefaults, TheScorersFollowTheSavedListThenThePool)
{
    const Json defaults = settings_with({});
    // The default list holds grok twice and the split model: three are left.
    EXPECT_EQ(default_scoring_models(u("mintway"), u("qwen/qwen3.8-max"), defaults),
              (Choices{mw("x-ai/grok-4.20"), mw("moonshotai/kimi-k3"), mw("google/gemini-3.7-flash")}));

    // Seven entries, two of which survive. The list is not topped up from the three-list, because
    // that one is used when this one is empty, nor from the pool, because there is no older key.
    const Json odd = settings_with(
        {{"design_score_models_5",
          Json::array({Json{{"provider", "mintway"}, {"model", "a/split"}},
                       Json{{"provider", "mintway"}, {"model", "a/one"}},
                       Json{{"provider", "mintway"}, {"model", "a/one"}}, Json{{"provider", ""}, {"model", "a/two"}},
                       Json{{"provider", "mintway"}, {"model", " "}}, "a/three",
                       Json{{"provider", "OpenRouter"}, {"model", "a/four"}}})}});
    // Split model, duplicate, blank parts and non-maps are left out; an older
    // provider id is the gateway.
    EXPECT_EQ(default_scoring_models(u("mintway"), u("a/split"), odd), (Choices{mw("a/one"), mw("a/four")}));

    // An empty five-list falls back to the three-list; `count` cuts.
    const Json three = settings_with({{"design_score_models_5", Json::array()}});
    // The three-list is the default one here. The split model "other" is not on it, so nothing is
    // left out and the count of 2 alone shortens it.
    EXPECT_EQ(default_scoring_models(u("mintway"), u("other"), three, 2),
              (Choices{mw("x-ai/grok-4.20"), mw("qwen/qwen3.8-max")}));

    // With an older file's "openrouter" key the pool fills up, strongest first.
    const Json pool = settings_with({{"openrouter_api_key", "old"},
                                     {"design_score_models_5", Json::array()},
                                     {"design_score_models_3", Json::array()},
                                     {"mintway_models_llm", cq::json_text_array(OPENROUTER_REASONING_POOL())}});
    // Both saved lists are empty and every pool model is offered, so what comes back is the pool
    // in its own order without the split model, cut at 3.
    EXPECT_EQ(default_scoring_models(u("mintway"), u("openai/gpt-5.6-sol"), pool, 3),
              (Choices{mw("x-ai/grok-4.20"), mw("moonshotai/kimi-k3"), mw("z-ai/glm-5.3")}));
}

TEST(ScoringDefaults, ThePoolSkipsClaudeAndUnlistedModels)
{
    EXPECT_TRUE(openrouter_default_pool(settings_with({})).empty());  // no older key: no pool

    // The list names glm before grok, but the result has grok first: the saved list decides which
    // models are in, and the pool decides their order.
    const Json listed =
        settings_with({{"openrouter_api_key", "old"},
                       {"mintway_models_llm", Json::array({"anthropic/claude-9", "z-ai/glm-5.3", "x-ai/grok-4.20"})}});
    EXPECT_EQ(openrouter_default_pool(listed), (Choices{mw("x-ai/grok-4.20"), mw("z-ai/glm-5.3")}));
    // Without a list of its own the gateway's built-in one decides.
    for (const ModelChoice& c : openrouter_default_pool(settings_with({{"openrouter_api_key", "old"}}))) {
        EXPECT_EQ(c.first, u("mintway"));
        EXPECT_FALSE(c.second.contains(u("claude")));
    }
}

// The rows' starting scorers: never a repeat, never the split model, only
// listed models while the list is known, and fewer when there are not enough.
TEST(ScoringDefaults, DistinctScorersForTheRows)
{
    // The split model is among the offered ones on purpose, so it must be left out of the filling
    // as well as of the preferred ones.
    const Choices offered{mw("a/one"), mw("a/two"), mw("a/three"), mw("a/split")};
    struct Case {
        const char* what;
        Choices preferred;
        Choices list;
        int count;
        Choices expected;
    };
    // Preferred models go first and the list fills up in its own order: a/three preferred with a
    // count of 3 gives three, one, two. The second case asks for 5, but only three distinct models
    // remain beside a/split, so three come back. An empty list means it is not known, and then
    // nothing is checked against it.
    const std::vector<Case> cases = {
        {"preferred first, then the list", {mw("a/three")}, offered, 3, {mw("a/three"), mw("a/one"), mw("a/two")}},
        {"repeats and the split model left out",
         {mw("a/two"), mw("a/two"), mw("a/split")},
         offered,
         5,
         {mw("a/two"), mw("a/one"), mw("a/three")}},
        {"unlisted preferred left out", {mw("z/gone"), mw("a/one")}, offered, 2, {mw("a/one"), mw("a/two")}},
        {"an older provider id folds", {{u("openrouter"), u("a/two")}}, offered, 1, {mw("a/two")}},
        {"list unknown: preferred kept", {mw("z/gone"), mw("a/split")}, {}, 5, {mw("z/gone")}},
        {"nothing at all", {}, {}, 5, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(distinct_scorers(c.preferred, c.list, mw("a/split"), c.count), c.expected) << c.what;
}

TEST(ScoringDefaults, TheSplitModelNeedsTheGatewayKey)
{
    EXPECT_EQ(default_split_model(settings_with({})), mw("qwen/qwen3.8-max"));
    // A saved choice wins over the default, and its older provider id comes back as the gateway.
    EXPECT_EQ(default_split_model(
                  settings_with({{"storyboard_design_provider", "openrouter"}, {"storyboard_design_model", "x/y"}})),
              mw("x/y"));
    // With neither the gateway key nor the older one there is no split model, although the
    // settings still name one.
    Json keyless = settings_with({});
    keyless.erase("mintway_api_key");
    EXPECT_EQ(default_split_model(keyless), std::nullopt);
    // The older key alone is enough to get a model again. It is then one of the listed models and
    // not the default from the first check.
    keyless["openrouter_api_key"] = "old";
    keyless["mintway_models_llm"] = Json::array({"openai/gpt-5.6-sol", "x-ai/grok-4.20"});
    EXPECT_EQ(default_split_model(keyless), mw("openai/gpt-5.6-sol"));
}

TEST(ScoringPrompts, CarryTheRulesTheScreenplayAndEveryRowOnOneLine)
{
    // hook_rules is left out on purpose; its heading must still appear, with an empty body.
    cq::split_prompts::RuleTexts rules;
    rules.insert(u("split_rules"), u("拆分规则X"));
    rules.insert(u("prompt_rules"), u("提示词技巧Y"));
    // The second row has no "台词", and the prompt must leave it that way and not fill in an empty
    // column.
    const Json rows = Json::array({Json{{"分镜号", "1-1"}, {"台词", "你好"}}, Json{{"分镜号", "1-2"}}});
    const auto prompts = build_scoring_prompts(u("剧本正文"), rows, rules);

    EXPECT_TRUE(
        prompts.system.startsWith(u("你是一位严苛的短剧分镜评审专家。请根据【评分标准】对【待评分分镜表】进行打分。\n\n"
                                    "========== 【评分标准：拆分规则（分镜表格规则）】 ==========\n拆分规则X\n\n"
                                    "========== 【评分标准：钩子技巧（开场钩/集末钩）】 ==========\n\n\n"
                                    "========== 【评分标准：人物/场景/物品提示词撰写技巧】 ==========\n提示词技巧Y\n")))
        << prompts.system.toStdString();
    EXPECT_TRUE(prompts.system.contains(u("6) 资源引用：场景/人物/物品引用是否合理一致。\n【重要】")));
    EXPECT_TRUE(prompts.system.endsWith(u("每条一句话且具体到分镜号或列名，不要空泛。")));
    // All rows share one line, with a blank after each comma and colon. A plain dump() would write
    // no blanks, so it cannot replace the formatting used here.
    EXPECT_EQ(prompts.user, u("========== 【剧本全文】 ==========\n剧本正文\n\n"
                              "========== 【待评分分镜表 JSON】 ==========\n"
                              R"([{"分镜号": "1-1", "台词": "你好"}, {"分镜号": "1-2"}])"
                              "\n\n请输出评分 JSON："));
}

TEST(ScoreReply, ScoresAreRoundedToEvenAndClamped)
{
    struct Case {
        const char* reply;
        long long score;
    };
    // Halves go to the even neighbour: 84.5 becomes 84, where rounding up would give 85, and 85.5
    // becomes 86. Out of range values are pulled to 0 or 100. A number in quotes counts, and a
    // reply without a score gets 0.
    const Case cases[] = {
        {R"({"score": 84.5})", 84},
        {R"({"score": 85.5})", 86},
        {R"({"score": "91"})", 91},
        {R"({"score": -3})", 0},
        {R"({"score": 130})", 100},
        {R"({"strengths": []})", 0},
        {"评分如下：\n```json\n{\"score\": 77}\n```\n以上。", 77},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_score_reply(u(c.reply), task_of("m/x"))["score"], c.score) << c.reply;

    // A null score is an error, unlike a missing one, and the message shows it as "None". An array
    // is refused even if its only entry would be a valid score.
    const char* failing[][2] = {{R"({"score": "很高"})", "分数不是数字: 很高"},
                                {R"([{"score": 90}])", "打分输出不是 JSON 对象"},
                                {R"({"score": null})", "分数不是数字: None"}};
    for (const auto& [reply, message] : failing) {
        try {
            read_score_reply(u(reply), task_of("m/x"));
            // Without this a reply that is wrongly accepted would pass unnoticed, since the check
            // of the message sits in the catch.
            ADD_FAILURE() << reply;
        } catch (const cq::ValueError& e) {
            EXPECT_EQ(cq::error_text(e), u(message)) << reply;
        }
    }
}

TEST(ScoreReply, KeepsTenNonBlankNotesAndNamesTheScorer)
{
    // Two blank notes stand before twelve real ones. Blanks have to be dropped before the cut to
    // ten: cutting first would keep the two blanks and only eight notes.
    Json strengths = Json::array({" ", ""});
    for (int i = 1; i <= 12; ++i)
        strengths.push_back("优点" + std::to_string(i));
    // "problems" is null here and must come out as an empty list, so that readers of the result
    // need no extra check.
    const Json reply{{"score", 90}, {"strengths", strengths}, {"problems", nullptr}};
    const Json result = read_score_reply(cq::qs(reply.dump()), task_of("m/x"));
    // Compares the order of the keys too, not just their presence.
    EXPECT_EQ(cq::test::keys_of(result),
              (std::vector<std::string>{"label", "provider", "model", "ok", "score", "strengths", "problems"}));
    EXPECT_EQ(result["label"], "Mintway / m/x");
    EXPECT_EQ(result["strengths"].size(), 10u);
    EXPECT_EQ(result["strengths"][0], "优点1");
    EXPECT_EQ(result["problems"], Json::array());
}

TEST(Feedback, OneBlockPerOkResultInTheOrderGiven)
{
    // Holds a failed result and a null between the good ones; both are skipped without leaving an
    // empty block.
    const Json results = Json::array({
        Json{{"label", "Mintway / b"},
             {"ok", true},
             {"score", 91},
             {"strengths", {"节奏好"}},
             {"problems", {"1-2 过长"}}},
        Json{{"label", "Mintway / c"}, {"ok", false}, {"error", "超时"}},
        nullptr,
        Json{{"label", "Mintway / a"},
             {"ok", true},
             {"score", 80},
             {"strengths", Json::array()},
             {"problems", Json::array()}},
    });
    // The second block is its title line alone: empty lists get no heading. Blocks are separated
    // by one blank line, and nothing follows the last.
    EXPECT_EQ(summarize_feedback(results),
              u("【Mintway / b\u300091 分】\n优点（请保持）：\n- 节奏好\n问题（必须修正）：\n- "
                "1-2 过长\n\n【Mintway / a\u300080 分】"));
    // With no successful result the text is empty, with no heading and no mention of the failure.
    EXPECT_EQ(summarize_feedback(Json::array({results[1]})), QString());
}

TEST(TaskKeys, EveryProviderIdCallsWithTheGatewayKey)
{
    const Json settings{{"mintway_api_key", "gateway-key"},
                        {"mintway_base_url", "https://gw.example"},
                        {"openrouter_api_key", "third-party-key"},
                        {"openrouter_base_url", "https://elsewhere.example"}};
    // Whatever the id, known, older or empty, key and address both come from the gateway's
    // settings. Mixing them would send one service's key to the other.
    for (const char* provider : {"mintway", "openrouter", "OpenAI", ""}) {
        const LlmTask task = cq::make_llm_task(settings, u(provider), u("m/x"));
        EXPECT_EQ(task.api_key, u("gateway-key")) << provider;
        EXPECT_EQ(task.base_url, u("https://gw.example")) << provider;
    }
}

// --- a run against the stand-in ---------------------------------------------------------------------

class ScoreRun : public cq::test::SplitTest {};

// Runs the real worker on its threads. The three models differ in speed and outcome, so the order
// of completion, the order of tasks and the handling of one failure can be told apart.
TEST_F(ScoreRun, ThreeScorersInParallelOneFailing)
{
    // "judge/slow" answers last although it is asked first; "judge/bad" answers prose.
    sim.on("POST", "/v1/chat/completions", [](const cq::sim::Request& r) {
        // The tasks share one endpoint, so the model in the request body is what selects the
        // answer.
        const std::string model = r.json.value("model", "");
        // Makes the first task finish last; otherwise completion order and task order could agree
        // by chance.
        if (model == "judge/slow")
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
        const std::string text = model == "judge/bad" ? "我觉得还不错。"
                                                      : Json{{"score", model == "judge/slow" ? 80 : 91},
                                                             {"strengths", {"钩子到位"}},
                                                             {"problems", {"1-1 景别不合规"}}}
                                                            .dump();
        return cq::sim::Reply::json({{"choices", {{{"message", {{"role", "assistant"}, {"content", text}}}}}}});
    });
    // An older settings file's third-party key is never what a scorer sends.
    Json settings = cq::load_settings();
    // Put beside the real key so that a task picking it up would show in the header check at the
    // end.
    settings["openrouter_api_key"] = "third-party-key";
    // The first task carries the older provider id, the case in which the third-party key might be
    // used.
    const std::vector<LlmTask> tasks = {cq::make_llm_task(settings, u("openrouter"), u("judge/slow")),
                                        cq::make_llm_task(settings, u("mintway"), u("judge/bad")),
                                        cq::make_llm_task(settings, u("mintway"), u("judge/fast"))};

    StoryboardScoreWorker worker(tasks, u("剧本"), cq::test::valid_split_table(1, 2), {});
    QSignalSpy done(&worker, &StoryboardScoreWorker::model_done);
    QSignalSpy all(&worker, &StoryboardScoreWorker::scoring_done);
    // The scorers report progress from their own threads at once, and a
    // QSignalSpy's list is not guarded against that: collect under a lock.
    std::mutex progress_mutex;
    QStringList lines;
    // With a direct connection the lambda runs in the thread that reports. The test thread is
    // blocked in wait() below and handles no events, so queued lines would not have arrived when
    // they are checked.
    QObject::connect(
        &worker, &StoryboardScoreWorker::progress, &worker,
        [&](const QString& line) {
            std::lock_guard<std::mutex> lock(progress_mutex);
            lines << line;
        },
        Qt::DirectConnection);
    worker.start();
    ASSERT_TRUE(worker.wait(30000));

    // The failed scorer is reported as well, so three signals come for three tasks.
    ASSERT_EQ(done.size(), 3);
    EXPECT_EQ(done.last().at(0).value<Json>()["model"], "judge/slow");  // completion order
    ASSERT_EQ(all.size(), 1);
    const Json results = all.first().at(0).value<Json>();
    // Unlike the signals above, the final list follows the tasks: the slow model is at index 0
    // although it finished last.
    ASSERT_EQ(results.size(), 3u);  // task order
    EXPECT_EQ(results[0]["score"], 80);
    // A failed scorer keeps its place with an error text instead of score and notes, and the other
    // results are unaffected.
    EXPECT_EQ(results[1], (Json{{"label", "Mintway / judge/bad"},
                                {"provider", "mintway"},
                                {"model", "judge/bad"},
                                {"ok", false},
                                {"error", "输出中未找到 JSON 内容"}}));
    EXPECT_EQ(results[2]["strengths"], Json::array({"钩子到位"}));
    EXPECT_TRUE(lines.contains(u("Mintway / judge/bad 打分失败: 输出中未找到 JSON 内容")));
    EXPECT_TRUE(lines.contains(u("Mintway / judge/fast 打分完成：91 分")));

    // Goes through each recorded request, including the one from the task with the older provider
    // id.
    for (const auto& request : sim.requests_to("POST", "/v1/chat/completions"))
        EXPECT_EQ(request.header("Authorization"), std::string("Bearer ") + KEY);
}
