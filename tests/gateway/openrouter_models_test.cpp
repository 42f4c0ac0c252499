/*
 * Pins the rules that choose and classify language models by their ids and gateway records, mostly
 * as tables that need no network. latest_version_models reduces a list to the newest model of each
 * family, and get_models applies it to cached entries, a cached id list or a built-in pool.
 * Picture support is settled by several sources in a fixed order, ending with a guess from the id.
 * The last test sends a simulated reply through the same record rules. Tests that fill the shared
 * description cache empty it again when they finish.
 */
#include "gateway/openrouter_models.h"

#include "gateway/model_cache.h"
#include "support/qstring_print.h"
#include "support/sim_fixture.h"

#include <gtest/gtest.h>

using cq::Json;
using cq::sim::Reply;
using namespace cq::openrouter_models;

namespace {

// Takes both plain strings and records, since latest_version_models hands back its elements in the
// form they came in.
QStringList ids_of(const Json& models)
{
    QStringList out;
    for (const Json& m : models)
        out << (m.is_string() ? cq::qs(m.get<std::string>()) : cq::json_str(m, "id"));
    return out;
}

// Plain strings carry no release date or name, so the cases built from them rest on the id alone.
Json id_list(const QStringList& ids)
{
    Json out = Json::array();
    for (const QString& id : ids)
        out.push_back(cq::ss(id));
    return out;
}

TEST(ModelRules, NewestVersionPerFamily)
{
    struct Case {
        const char* what;
        QStringList given;
        QStringList kept;
    };
    // Within a family the version decides first, part by part as numbers: 10 beats 9, and 0813
    // counts as 813 and beats 90. On equal versions a stable id beats a pre-release, then the
    // shorter id wins, then the one listed first. "gpt-4o" and "gpt-4o-2024-08-06" share a family;
    // the second has 4, 2024, 8, 6 against a lone 4 and stays.
    const Case cases[] = {
        {"a higher version beats stability",
         {"google/gemini-2.5-pro", "google/gemini-3.1-pro-preview"},
         {"google/gemini-3.1-pro-preview"}},
        {"stable beats preview of one version",
         {"google/gemini-2.5-pro-preview", "google/gemini-2.5-pro"},
         {"google/gemini-2.5-pro"}},
        {"variants are dropped, not merged", {"qwen/qwen3.8-max:free", "qwen/qwen3.8-max"}, {"qwen/qwen3.8-max"}},
        {"a variant alone is dropped", {"qwen/qwen3.8-max:free:batch"}, {}},
        {"equal keys: the first stays", {"x-1-a", "x-a-1"}, {"x-1-a"}},
        {"equal keys: the first stays (reversed)", {"x-a-1", "x-1-a"}, {"x-a-1"}},
        {"1.10 beats 1.9", {"a/m-1.10", "a/m-1.9"}, {"a/m-1.10"}},
        {"a longer version beats its prefix",
         {"openai/gpt-4o-2024-08-06", "openai/gpt-4o"},
         {"openai/gpt-4o-2024-08-06"}},
        {"leading zeros do not count", {"a/m-0813", "a/m-90"}, {"a/m-0813"}},
        {"a noise word marks a pre-release", {"a/m-2-exp", "a/m-2"}, {"a/m-2"}},
        {"rc1 is a version, not a noise word", {"a/m-2", "a/m-2-rc1"}, {"a/m-2-rc1"}},
        {"the shorter id wins last", {"a/m-2", "a/m2"}, {"a/m2"}},
        {"no language models",
         {"openai/whisper-1", "black-forest-labs/flux.1", "openai/text-embedding-3"},
         {"openai/text-embedding-3"}},
        {"families sorted by id",
         {"z-ai/glm-5.3", "z-ai/glm-5.3-flash", "deepseek/deepseek-v4-pro-0813"},
         {"deepseek/deepseek-v4-pro-0813", "z-ai/glm-5.3", "z-ai/glm-5.3-flash"}},
        {"empty ids are skipped", {"", "a/m-1"}, {"a/m-1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ids_of(latest_version_models(id_list(c.given))), c.kept);
    }
}

TEST(ModelRules, NewestVersionKeepsTheElementsAndUsesTheirReleaseDate)
{
    // The first two share an id, so no id rule can part them and the later "created" decides. The
    // number, the null and the record without an id are skipped.
    const Json models = Json::parse(R"([
        {"id": "a/m-2", "created": 100, "name": "old"},
        {"id": "a/m-2", "created": 200, "name": "new"},
        "b/n-1", 7, null, {"name": "no id"}])");
    const Json kept = latest_version_models(models);
    ASSERT_EQ(kept.size(), 2u);
    // The winner comes back unchanged with its other fields, and a string stays a string.
    EXPECT_EQ(kept[0], models[1]);
    EXPECT_EQ(kept[1], "b/n-1");
}

TEST(ModelRules, FamilyKeysAndLanguageModels)
{
    // The key is the lower-case id without its ":" variant, split at separators and between
    // letters and digits, with numbers and pre-release words removed. So "v4" leaves "v" and
    // "0813" leaves nothing. "flash" is kept, which is why glm-5.3 and glm-5.3-flash do not
    // compete with each other.
    const std::pair<const char*, const char*> families[] = {
        {"deepseek/deepseek-v4-pro-0813", "deepseek/deepseek/v/pro"},
        {"google/gemini-3.1-pro-preview", "google/gemini/pro"},
        {"google/gemini-2.5-pro", "google/gemini/pro"},
        {"x-ai/grok-4.20", "x/ai/grok"},
        {"z-ai/glm-5.3", "z/ai/glm"},
        {"z-ai/glm-5.3-flash", "z/ai/glm/flash"},
        {"Qwen/Qwen3.8-Max:FREE", "qwen/qwen/max"},
    };
    for (const auto& [id, family] : families)
        EXPECT_EQ(model_family_key(id), family) << id;

    // One blocked word as a whole token is enough, in any case: "acme/Image-Pro" falls because of
    // "image".
    const std::pair<const char*, bool> llm[] = {
        {"", false},
        {"thinkingmachines/inkling", true},  // "kling" only inside a token
        {"openai/text-embedding-3", true},   // "embedding" is not "embed"
        {"openai/whisper-1", false},
        {"black-forest-labs/flux.1", false},
        {"acme/Image-Pro", false},
        {"acme/omni-moderation", false},
    };
    for (const auto& [id, expected] : llm)
        EXPECT_EQ(is_language_model_id(id), expected) << id;
}

TEST(ModelRules, OfferedModels)
{
    // Already in id order, as the result is compared element by element.
    const QStringList pool = {
        "deepseek/deepseek-v4-pro-0813", "google/gemini-3.7-flash", "moonshotai/kimi-k3", "qwen/qwen3.8-max",
        "thinkingmachines/inkling",      "x-ai/grok-4.20",          "z-ai/glm-5.3"};
    EXPECT_EQ(get_models("mintway"), pool);
    // An empty entry list counts as nothing cached, so the pool is offered just as without
    // settings.
    EXPECT_EQ(get_models("openrouter", Json{{"mintway_models", Json::array()}}), pool);

    // The cached id list is used when the entries hold no id; empty ids give nothing, not the pool.
    const Json only_empty = {{"mintway_models", Json::parse(R"([{"id": ""}])")},
                             {"mintway_models_llm", Json::array({"", ""})}};
    EXPECT_EQ(get_models("mintway", only_empty), QStringList());
    const Json ids = {{"mintway_models_llm", Json::array({"a/m-1", "a/m-2", "openai/whisper-1"})}};
    // Cached ids go through the same rules as a fresh list: whisper is no language model, and m-2
    // replaces m-1.
    EXPECT_EQ(get_models("mintway", ids), QStringList({"a/m-2"}));

    // The entries win over the id list.
    const Json both = {{"mintway_models", Json::parse(R"([{"id": "b/n-1"}, "c/x-1", {"id": "b/n-3"}])")},
                       {"mintway_models_llm", Json::array({"a/m-1"})}};
    // The plain string among the entries is skipped because an entry has to be a record; otherwise
    // "c/x-1" would stay as a family of its own. "b/n-3" then beats "b/n-1", and the id list is
    // not consulted.
    EXPECT_EQ(get_models("", both), QStringList({"b/n-3"}));
}

TEST(ModelRules, PictureSupport)
{
    // The refused id is written in capitals while its entry is not, so the match has to ignore
    // case. The entry claims picture support, so a false result proves that the refusal outranks
    // it.
    const Json settings = Json::parse(R"({
        "image_unsupported_models": ["ACME/SEEING-1"],
        "mintway_models": [
            {"id": "acme/seeing-1", "image": true},
            {"id": "acme/plain-1", "image": false},
            {"id": "acme/flagless-1"},
            {"id": "acme/described-1", "image": true, "description": "max images: 0"}
        ]})");
    // The sources rank as follows: an earlier refusal beats the entry, the text-only list beats
    // the pool, and the entry beats the id rule. The vendor prefix matters: plain "kimi-k3" is on
    // the text-only list, but "moonshotai/kimi-k3" is found in the pool.
    const std::pair<const char*, bool> cases[] = {
        {"", false},
        {"acme/seeing-1", false},      // refused with pictures before
        {"kimi-k3", false},            // known text-only
        {"moonshotai/kimi-k3", true},  // pool
        {"MoonshotAI/Kimi-K3", true},  // pool, any case
        {"z-ai/glm-5.3", false},       // known text-only before the pool
        {"acme/plain-1", false},       // cached entry
        {"ACME/PLAIN-1", false},
        {"acme/flagless-1", false},    // an entry without a flag is text-only
        {"acme/described-1", true},    // the entry's flag before its description
        {"openai/gpt-4o-mini", true},  // id rule
        {"acme/unknown-1", false},     // id rule
        {"acme/qwen-vl-plus", true},
    };
    for (const auto& [id, expected] : cases)
        EXPECT_EQ(model_supports_image("mintway", id, settings), expected) << id;

    // Without an entry, the description decides before the id rule.
    cq::model_cache::set_model_descriptions(
        "llm",
        {{"acme/desc-yes", "支持图片输入"}, {"acme/gemini-no", "max images: 0"}, {"acme/gemini-both", "不支持图片"}});
    EXPECT_TRUE(model_supports_image("mintway", "acme/desc-yes"));
    EXPECT_FALSE(model_supports_image("mintway", "acme/gemini-no"));   // decided before the id rule
    EXPECT_TRUE(model_supports_image("mintway", "acme/gemini-both"));  // undecided: the id rule answers
    // The descriptions would outlive this test and could answer lookups in later ones, so they are
    // removed.
    cq::model_cache::set_model_descriptions("llm", {});
}

TEST(ModelRules, DescriptionRule)
{
    // A labelled picture count is read before any phrase. That order matters for "max images: 0",
    // which also contains the positive phrase "max image". The label may stand on any line, in any
    // case, with either form of colon. Without evidence, or with conflicting phrases, the result
    // stays empty so that the caller can go on to the id rule.
    const std::pair<const char*, std::optional<bool>> cases[] = {
        {"", std::nullopt},
        {"最大输入图片数：不支持", false},
        {"最大输入图片数：3", true},
        {"最大输入图片数: 0", false},
        {"参数\n最大输入图片数 无", false},
        {"max image files: 0", false},
        {"Max Images: 1-3", false},
        {"Maximum input images：4", true},
        {"max images: unlimited", true},  // no digits: passes on, then "max image" is positive
        {"支持图片输入", true},
        {"不支持图片", std::nullopt},  // holds both phrases
        {"This model does not support image input.", false},
        {"A vision model", true},
        {"image input: none", false},
        {"纯文本对话模型", std::nullopt},
        {"图片理解\r\n最大输入图片数：2", true},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(_description_supports_image(QString::fromUtf8(text)), expected) << text;
    }
}

TEST(ModelRules, IdRuleAndGatewayRecords)
{
    // Names are matched as whole tokens: "vl" counts in "acme/vl" but not in "devl", and "grok"
    // not in "grokker". The dot in "gpt-4.5" is literal, so "gpt-4x5" does not match. An unknown
    // id counts as text-only.
    const std::pair<const char*, bool> ids[] = {
        {"", false},
        {"acme/vl", true},
        {"acme/devl-1", false},
        {"x-ai/grok-4.20", true},
        {"x-ai/grokker", false},
        {"openai/gpt-4.5", true},
        {"openai/gpt-4x5", false},
        {"anthropic/claude-3.5-sonnet", true},
        {"Google/Gemini-Pro", true},
        {"llava-13b", true},
        {"deepseek/deepseek-r2", false},
    };
    for (const auto& [id, expected] : ids)
        EXPECT_EQ(_heuristic_supports_image(id), expected) << id;

    // The flag comes first, then the description, then the id. A flag that is present but not a
    // boolean reads as false and ends the search, although the description in that record would
    // have said yes.
    const std::pair<const char*, bool> records[] = {
        {R"({"id": "acme/text-1", "supports_image": true})", true},
        {R"({"id": "acme/gemini-1", "supports_image": false})", false},
        {R"({"id": "acme/text-1", "supports_image": "yes", "description": "支持图片输入"})", false},
        {R"({"id": "acme/gemini-1", "description": "最大输入图片数：不支持"})", false},
        {R"({"id": "acme/gemini-1", "description": "不支持图片输入"})", true},  // undecided
        {R"({"id": "acme/gemini-1", "description": "纯文本"})", true},
        {R"({"id": "moonshotai/kimi-k2.7-code", "description": "编程模型"})", false},
    };
    for (const auto& [text, expected] : records)
        EXPECT_EQ(_record_supports_image(Json::parse(text)), expected) << text;

    // An empty display name is replaced by the id, "context_length" is stored as "context", a
    // missing "created" becomes 0 and the description is trimmed.
    EXPECT_EQ(llm_model_entry(Json::parse(
                  R"({"id": "acme/gemini-1", "display_name": "", "context_length": 8192, "description": " 多模态 "})")),
              Json::parse(R"({"id": "acme/gemini-1", "name": "acme/gemini-1", "image": true, "context": 8192,
                              "created": 0, "description": "多模态"})"));
}

TEST(ModelRules, DescriptionLookup)
{
    // A blank description does not end the search: the second record with the same id supplies the
    // text.
    const Json settings = Json::parse(R"({"mintway_models": [
        {"id": "acme/a-1", "description": "  "}, {"id": "acme/a-1", "description": " 第二条 "},
        {"id": "ACME/B-1", "description": "大小写不同"}]})");
    EXPECT_EQ(get_model_description("mintway", "acme/a-1", settings), "第二条");
    cq::model_cache::set_model_descriptions("image", {{"acme/b-1", "来自缓存"}});
    // Ids are compared exactly here, so the "ACME/B-1" record does not answer. The cached text
    // does, although it is stored under the image category.
    EXPECT_EQ(get_model_description("mintway", "acme/b-1", settings), "来自缓存");
    EXPECT_EQ(get_model_description("mintway", "", settings), "");
    EXPECT_EQ(get_model_description("mintway", "acme/none", settings), "");
    cq::model_cache::set_model_descriptions("image", {});
}

class LiveModelList : public cq::test::SimTest {};

TEST_F(LiveModelList, FetchBuildsSortedEntries)
{
    sim.on("GET", "/v1/models", [](const cq::sim::Request& req) {
        // Just the language models are asked for, with the category given once.
        EXPECT_EQ(req.query_values("category"), std::vector<std::string>({"llm"}));
        return Reply::json(Json::parse(R"({"data": [
            {"id": "z/model-1", "display_name": "Z", "supports_image": false, "context_length": 4096},
            {"id": "~hidden/model"},
            {"id": ""},
            "not a record",
            {"id": "a/gemini-2", "description": "多模态"}]})"));
    });
    const Json entries = fetch_mintway_models(KEY, base(), false, 5);
    // The records come back sorted by id, unlike the reply. The "~" id, the empty id and the plain
    // string are left out. The gemini record has no flag, so its picture support is worked out
    // from the rest of the record.
    EXPECT_EQ(entries, Json::parse(R"([
        {"id": "a/gemini-2", "name": "a/gemini-2", "image": true, "context": 0, "created": 0, "description": "多模态"},
        {"id": "z/model-1", "name": "Z", "image": false, "context": 4096, "created": 0, "description": ""}])"));
    EXPECT_EQ(last_request().header("Authorization"), std::string("Bearer ") + KEY);

    sim.enqueue("GET", "/v1/models", Reply::json({{"detail", "bad key"}}, 401));
    // The queued 401 is served ahead of the handler set above. It surfaces as an exception, so a
    // caller can tell a failed fetch from an empty list.
    EXPECT_THROW(fetch_mintway_models(KEY, base()), cq::mintway_api::MintwayError);
}

}  // namespace
