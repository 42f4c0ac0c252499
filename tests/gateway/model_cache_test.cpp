/*
 * Runs the model cache against a simulated gateway and a settings store. A test saves settings or
 * scripts replies for /v1/models, starts a fetch, then compares the lists held in memory with
 * those written back to the settings. Fetches run on the thread that refresh_models returns, so a
 * test has to wait for it before reading a result. The lists and descriptions are shared by the
 * whole process, so the fixture empties them before each test.
 */
#include "gateway/model_cache.h"

#include "gateway/fetch_thread.h"
#include "support/settings_sim_fixture.h"

#include <QThread>

#include <gtest/gtest.h>

#include <thread>

using cq::Json;
using cq::sim::Reply;
using namespace cq::model_cache;
using namespace std::chrono_literals;

namespace {

class ModelCache : public cq::test::SettingsSimTest {
protected:
    // The cached lists outlive a test, so an expectation of an empty list would depend on the test
    // order if the categories were not emptied here. The base set-up runs first.
    void SetUp() override
    {
        SettingsSimTest::SetUp();
        for (const QString& c : MODEL_CATEGORIES()) {
            set_models(c, {});
            set_model_descriptions(c, {});
        }
    }

    // The null check comes first because a refused refresh returns no thread to wait on. The 20
    // second limit turns a hanging fetch into a failure. A failed assertion leaves only this
    // helper, and the calling test goes on to its own checks.
    static void finish(QThread* thread)
    {
        ASSERT_NE(thread, nullptr);
        ASSERT_TRUE(thread->wait(20000));
    }
};

TEST_F(ModelCache, StartUpFetchReplacesWhatArrivedAndKeepsTheRest)
{
    // The two lists are what a failed or empty category has to leave alone. The prompt is an
    // unrelated setting that the fetch must not write back in its old state.
    cq::save_settings(Json{{"mintway_models_image", Json::array({"old-image"})},
                           {"mintway_models_video", Json::array({"old-video"})},
                           {"common_prompt", "旧值"}});
    init_from_settings();
    ASSERT_EQ(get_models("image"), QStringList({"old-image"}));

    // Each category gets a different outcome: image an error, video a valid but empty list, speech
    // a bare array, and llm an object with a "data" list.
    sim.on("GET", "/v1/models", [](const cq::sim::Request& req) {
        const std::string category = req.query_value("category").value_or("");
        if (category == "image")
            return Reply::json({{"detail", "upstream down"}}, 500);
        if (category == "video")
            return Reply::json({{"object", "list"}, {"data", Json::array()}});
        if (category == "speech") {
            // Another writer changes a setting while the fetch runs.
            cq::save_settings(Json{{"common_prompt", "新值"}});
            return Reply::json(Json::array({{{"id", "speech-a"}}, {{"id", "speech-b"}, {"description", " 英文 "}}}));
        }
        // The ids are deliberately out of alphabetical order, so a list that comes back sorted
        // would be noticed.
        return Reply::json({{"data", Json::parse(R"([
            {"id": "z/text-2", "description": "纯文本", "supports_image": false, "display_name": "Z"},
            {"id": "~alias/latest"},
            {"id": "a/gemini-3", "description": " 多模态 "},
            {"id": ""}])")}});
    });
    finish(refresh_models());

    // An error and an empty list are treated alike: neither replaces the models already held.
    EXPECT_EQ(get_models("image"), QStringList({"old-image"}));
    EXPECT_EQ(get_models("video"), QStringList({"old-video"}));
    // The id list keeps the order of the reply and the "~" id; just the empty id is dropped.
    EXPECT_EQ(get_models("llm"), QStringList({"z/text-2", "~alias/latest", "a/gemini-3"}));
    EXPECT_EQ(get_models("speech"), QStringList({"speech-a", "speech-b"}));
    EXPECT_EQ(get_model_description("llm", "a/gemini-3"), "多模态");
    EXPECT_EQ(get_model_description("speech", "speech-b"), "英文");
    EXPECT_EQ(get_model_description("speech", "speech-a"), "");

    // The speech handler saved the new prompt in mid-fetch. It survives only if the final save
    // adds the model keys to the settings as they are then, not to a copy read before the fetch.
    const Json saved = cq::load_settings();
    EXPECT_EQ(saved["common_prompt"], "新值");
    EXPECT_EQ(saved["mintway_models_image"], Json::array({"old-image"}));
    EXPECT_EQ(saved["mintway_models_video"], Json::array({"old-video"}));
    EXPECT_EQ(saved["mintway_models_llm"], Json::array({"z/text-2", "~alias/latest", "a/gemini-3"}));
    EXPECT_EQ(saved["mintway_models_speech"], Json::array({"speech-a", "speech-b"}));
    // The detailed records are stricter than the id list: "~alias/latest" is missing here. A
    // record without a display name takes its id as the name, and absent numbers become 0.
    EXPECT_EQ(saved["mintway_models"], Json::parse(R"([
        {"id": "z/text-2", "name": "Z", "image": false, "context": 0, "created": 0, "description": "纯文本"},
        {"id": "a/gemini-3", "name": "a/gemini-3", "image": true, "context": 0, "created": 0, "description": "多模态"}])"));
    // Four categories, four requests: the image category's 500 is not tried again.
    EXPECT_EQ(sim.requests_to("GET", "/v1/models").size(), 4u);
}

TEST_F(ModelCache, NothingArrivedNothingSaved)
{
    // Saved but not loaded with init_from_settings, so memory starts empty while the settings hold
    // a list. That separates "nothing cached" from "saved list overwritten".
    cq::save_settings(Json{{"mintway_models_llm", Json::array({"kept/llm"})}});
    sim.on("GET", "/v1/models", [](const cq::sim::Request&) { return Reply::text("not json at all", 200); });
    finish(refresh_models({"llm"}));
    EXPECT_EQ(get_models("llm"), QStringList());
    EXPECT_EQ(cq::load_settings()["mintway_models_llm"], Json::array({"kept/llm"}));
}

// The start-up fetch once died on such a reply, copying it into its error text.
TEST_F(ModelCache, DeeplyNestedRepliesAreFailedFetches)
{
    cq::save_settings(Json{{"mintway_models_llm", Json::array({"kept/llm"})}});
    // The llm category gets this text as the body of a 500 and the others as a 200, so both the
    // error path and the normal path meet it.
    const std::string deep = cq::test::nested_json(100000);
    sim.on("GET", "/v1/models", [deep](const cq::sim::Request& req) {
        return Reply::text(deep, req.query_value("category") == std::string("llm") ? 500 : 200, "application/json");
    });
    finish(refresh_models());
    for (const QString& c : MODEL_CATEGORIES())
        EXPECT_EQ(get_models(c), QStringList()) << c.toStdString();
    EXPECT_EQ(cq::load_settings()["mintway_models_llm"], Json::array({"kept/llm"}));
}

TEST_F(ModelCache, NoFurtherCallOnceTheProgramEnds)
{
    // The end arrives while the first category's reply is on its way.
    sim.on("GET", "/v1/models", [](const cq::sim::Request&) {
        // Set inside the handler, so the first request is already out and its reply still arrives
        // complete.
        cq::set_application_exiting_for_tests(true);
        return Reply::json(Json{{"data", Json::array({Json{{"id", "m-1"}}})}});
    });
    sim.clear_requests();
    // Called directly, not through refresh_models, so the fetch is over when the call returns and
    // the flag can be put back at once.
    _fetch_models(MODEL_CATEGORIES());
    cq::set_application_exiting_for_tests(false);
    // The loop stops before the second category, and the reply that did arrive is neither cached
    // nor saved.
    EXPECT_EQ(sim.requests().size(), 1u);
    EXPECT_EQ(get_models("image"), QStringList());
    EXPECT_NE(cq::load_settings().value("mintway_models_image", Json()), Json::array({"m-1"}));
}

TEST_F(ModelCache, SeedingFromTheSettings)
{
    // With no id list saved for llm, its ids come from the detailed records. Those with an empty
    // or absent id are skipped, which leaves "b/one" and "a/two" in saved order.
    cq::save_settings(
        Json{{"mintway_models", Json::parse(R"([{"id": "b/one"}, {"id": ""}, {"name": "x"}, {"id": "a/two"}])")},
             {"mintway_models_speech", Json::array({"s-1"})}});
    init_from_settings();
    EXPECT_EQ(get_models("llm"), QStringList({"b/one", "a/two"}));
    EXPECT_EQ(get_models("speech"), QStringList({"s-1"}));
    EXPECT_EQ(get_models("image"), QStringList());
    EXPECT_EQ(get_models("no-such-category"), QStringList());

    // Once an id list is saved for llm, seeding takes that list and replaces the ids from before.
    cq::save_settings(Json{{"mintway_models_llm", Json::array({"c/three"})}});
    init_from_settings();
    EXPECT_EQ(get_models("llm"), QStringList({"c/three"}));
}

TEST_F(ModelCache, DescriptionsAcrossCategories)
{
    // "m" is described in both categories. The lookup by id alone prefers the image text, while a
    // lookup with a category never borrows from another one.
    set_model_descriptions("llm", {{"m", "LLM 的说明"}, {"only-llm", "  只在 LLM  "}});
    set_model_descriptions("image", {{"m", "图片的说明"}});
    EXPECT_EQ(get_model_description_by_id("m"), "图片的说明");
    EXPECT_EQ(get_model_description_by_id("only-llm"), "只在 LLM");
    EXPECT_EQ(get_model_description_by_id(""), "");
    EXPECT_EQ(get_model_description("video", "m"), "");
    EXPECT_EQ(get_model_description("nope", "m"), "");
}

TEST_F(ModelCache, OneFetchAtATimeUnlessForced)
{
    sim.on("GET", "/v1/models", [](const cq::sim::Request&) {
        // Keeps the first fetch running while the two calls below are made.
        std::this_thread::sleep_for(300ms);
        return Reply::json({{"data", Json::array({{{"id", "m-1"}}})}});
    });
    QThread* first = refresh_models({"video"});
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->objectName(), "mintway-model-fetch");
    // A plain call during a running fetch is refused with a null pointer; the forced call below
    // gets a thread of its own.
    EXPECT_EQ(refresh_models({"video"}), nullptr);
    QThread* second = refresh_models({"video"}, true);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first);
    finish(first);
    finish(second);
    // One request each for the first and the forced fetch; the refused call sent none.
    EXPECT_EQ(sim.requests_to("GET", "/v1/models").size(), 2u);
    EXPECT_EQ(get_models("video"), QStringList({"m-1"}));
}

}  // namespace
