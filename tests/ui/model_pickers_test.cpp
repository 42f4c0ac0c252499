/*
 * Builds the LLM selector and the scoring row as real widgets and reads back what they show and
 * hand out. The usual path runs from saved settings, a gateway key and cached prices into a
 * widget's combo boxes, and from there through task() to the values a call would use. Settings
 * file, key and price cache are shared by the whole process, so a test puts them in place before
 * it builds a widget. The later tests press the refresh button against a simulated gateway and
 * wait on the event loop for the list to be refilled.
 */
#include "ui/model_pickers.h"

#include "data/generation_settings.h"
#include "gateway/llm_api.h"
#include "gateway/model_price_cache.h"
#include "support/account_test_support.h"
#include "support/qstring_print.h"
#include "support/settings_sim_fixture.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using cq::Json;

namespace {

// Four gateway LLMs: two see pictures; three are priced (in credits).
Json gateway_models()
{
    // The order here is neither by price nor by id: acme/chat-2 comes first although it is the
    // dearest priced model. A selector that merely kept the gateway's order would fail the order
    // checks below.
    return Json::parse(R"([
        {"id": "acme/chat-2", "name": "Chat", "image": false, "description": ""},
        {"id": "pico/vision-3", "name": "Vision", "image": true, "description": "看图说话的模型"},
        {"id": "gamma/omni-1", "name": "Omni", "image": true, "description": ""},
        {"id": "delta/lite-1", "name": "Lite", "image": false, "description": ""}])");
}

// delta/lite-1 is left out on purpose of the ordering checks: a model without a price goes last
// and its label is the bare id. Only gamma/omni-1 has an output price, so only its label shows a
// range. The labels divide the number by 100, so 10 appears as ¥0.10.
void store_prices()
{
    cq::model_price_cache::_store_price_reply(Json::parse(R"([
        {"id": "pico/vision-3", "input_price": 10, "unit": "1M tokens"},
        {"id": "gamma/omni-1", "input_price": 20, "output_price": 40, "unit": "1M tokens"},
        {"id": "acme/chat-2", "input_price": 30, "unit": "1M tokens"}])"));
}

// Reads the item data, which holds the bare model id. The item text can carry a price and would
// not match an id.
QStringList item_ids(const QComboBox& combo)
{
    QStringList ids;
    for (int i = 0; i < combo.count(); ++i)
        ids << combo.itemData(i).toString();
    return ids;
}

// Reads the visible text, price included, so that sorting and labelling can be checked separately
// from the ids.
QStringList item_labels(const QComboBox& combo)
{
    QStringList labels;
    for (int i = 0; i < combo.count(); ++i)
        labels << combo.itemText(i);
    return labels;
}

// Each test starts and ends with no settings file and no gateway key, since both outlive a single
// test. The prices are stored anew in SetUp and are not cleared afterwards.
class ModelPickersTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Removing before the test as well covers a file left by a run that stopped before its
        // TearDown. When there is no file the call just returns false.
        QFile::remove(cq::get_config_path());
        cq::clear_gateway_key();
        store_prices();
    }
    void TearDown() override
    {
        cq::clear_gateway_key();
        QFile::remove(cq::get_config_path());
    }
    // The settings file the selector reads; `remembered` null leaves the key out.
    static void save_selector_settings(const Json& remembered, bool with_key = true)
    {
        // The list goes in under the key the gateway's fetched list is saved to, so the selector
        // finds models without any request.
        Json settings{{"mintway_models", gateway_models()}};
        if (!remembered.is_null())
            settings["llm_model_mintway"] = remembered;
        cq::save_settings(settings);
        // The key is stored apart from the settings map. With with_key false nothing is stored,
        // and the clearing in SetUp leaves the test without one.
        if (with_key)
            cq::set_gateway_key(QStringLiteral("sk-test"));
    }
};

TEST_F(ModelPickersTest, SelectorOffersPricedModelsCheapestFirstAndItsRememberedOne)
{
    // The remembered model is second in price order, so finding it selected cannot be confused
    // with simply starting on the first item.
    save_selector_settings("gamma/omni-1");
    cq::LLMSelector selector;
    // The order follows 10, 20, 30 and then the unpriced model. gamma/omni-1 stays ahead of
    // acme/chat-2 although its output price of 40 is above acme's 30, so the input price decides.
    EXPECT_EQ(item_ids(*selector.model_combo),
              QStringList({"pico/vision-3", "gamma/omni-1", "acme/chat-2", "delta/lite-1"}));
    EXPECT_EQ(item_labels(*selector.model_combo),
              QStringList({"pico/vision-3 (¥0.10/tokens)", "gamma/omni-1 (¥0.20 ~ ¥0.40/tokens)",
                           "acme/chat-2 (¥0.30/tokens)", "delta/lite-1"}));
    EXPECT_EQ(selector.model_combo->itemData(0, Qt::ToolTipRole).toString(), QStringLiteral("看图说话的模型"));
    EXPECT_EQ(selector.model(), QStringLiteral("gamma/omni-1"));  // the bare id, not the label
    EXPECT_EQ(selector.provider(), QStringLiteral("mintway"));
    EXPECT_EQ(selector.provider_combo->itemText(0), QStringLiteral("Mintway"));
    EXPECT_EQ(selector.api_key(), QStringLiteral("sk-test"));
    EXPECT_EQ(selector.api_status_label->text(), QStringLiteral("✓ 就绪"));
    EXPECT_EQ(selector.api_status_label->toolTip(), QStringLiteral("API Key 已配置"));
    EXPECT_EQ(selector.api_status_label->styleSheet(), QStringLiteral("color: #2e7d32; font-size: 10px;"));
    EXPECT_EQ(selector.refresh_models_btn->text(), QStringLiteral("刷新模型"));

    // The current model's description is the list's tooltip.
    selector.model_combo->setCurrentIndex(0);
    EXPECT_EQ(selector.model_combo->toolTip(), QStringLiteral("看图说话的模型"));
    // acme/chat-2 has an empty description. The tooltip has to be emptied on the change, or the
    // previous model's text would stay on show.
    selector.model_combo->setCurrentIndex(2);
    EXPECT_TRUE(selector.model_combo->toolTip().isEmpty());

    // A gateway saved since the selector was built is the one a call takes.
    cq::save_settings(Json{{"mintway_base_url", "https://gw.example/v1"}, {"llm_use_proxy", "0"}});
    cq::set_gateway_key(QStringLiteral("sk-new"));
    // The model comes from the combo box, still at index 2, while key, base URL and proxy flag
    // come from what was saved after the selector was built. The stored string "0" turns into a
    // JSON false.
    EXPECT_EQ(selector.task().to_json(),
              Json::parse(R"({"provider": "mintway", "model": "acme/chat-2", "api_key": "sk-new",
        "base_url": "https://gw.example/v1", "use_proxy": false, "label": "Mintway / acme/chat-2"})"));
    EXPECT_EQ(selector.base_url(), QStringLiteral("https://gw.example/v1"));
    EXPECT_FALSE(selector.use_proxy());
}

TEST_F(ModelPickersTest, SelectorKeepsARememberedModelTheGatewayDoesNotList)
{
    // This id is missing from the gateway list and has no price. It is still offered, after the
    // listed ones, so that opening the selector does not silently switch the user's model.
    save_selector_settings("zeta/extra-9", /*with_key=*/false);
    cq::LLMSelector selector;
    EXPECT_EQ(item_ids(*selector.model_combo),
              QStringList({"pico/vision-3", "gamma/omni-1", "acme/chat-2", "delta/lite-1", "zeta/extra-9"}));
    EXPECT_EQ(selector.model(), QStringLiteral("zeta/extra-9"));
    EXPECT_EQ(selector.api_status_label->text(), QStringLiteral("✗ 未配置 API Key"));
    // Compared with the function that makes the text, so a new wording needs no change here.
    EXPECT_EQ(selector.api_status_label->toolTip(), cq::llm_api::missing_key_tooltip());
    EXPECT_EQ(selector.api_status_label->styleSheet(), QStringLiteral("color: #c62828; font-size: 10px;"));

    // Without a remembered model the provider's default is offered.
    QFile::remove(cq::get_config_path());
    // The null argument leaves the remembered model out. The file was removed first so that
    // zeta/extra-9 from the save above cannot carry over.
    save_selector_settings(nullptr);
    cq::LLMSelector fresh;
    EXPECT_EQ(fresh.model(), cq::llm_api::get_provider_config(QStringLiteral("mintway")).default_model);
}

TEST_F(ModelPickersTest, PictureOnlySelectorStartsOnTheCheapestPictureModel)
{
    save_selector_settings("acme/chat-2");
    // The remembered acme/chat-2 cannot see pictures, so here it is dropped instead of being
    // appended like an unlisted model. The choice falls on the first item left, pico/vision-3 at
    // 10 against gamma/omni-1 at 20.
    cq::LLMSelector selector(nullptr, false, false, /*need_image_support=*/true);
    EXPECT_EQ(item_ids(*selector.model_combo), QStringList({"pico/vision-3", "gamma/omni-1"}));
    EXPECT_EQ(selector.model(), QStringLiteral("pico/vision-3"));
    EXPECT_EQ(selector.api_status_label->text(), QStringLiteral("✓ 就绪"));
}

TEST_F(ModelPickersTest, SearchFiltersBySubstringAndKeepsTheLineOnListedItems)
{
    save_selector_settings("gamma/omni-1");
    QWidget host;
    // The host owns the selector and deletes it at the end of the test. The host has to be shown,
    // because the popup's visibility is checked further down.
    auto* selector = new cq::LLMSelector(&host);
    host.show();
    QComboBox* combo = selector->model_combo;
    QLineEdit* line = combo->lineEdit();
    // A combo box that is not editable has no line edit and no completer, and both pointers are
    // used below, so the test stops here when either is null.
    ASSERT_NE(line, nullptr);
    QCompleter* completer = combo->completer();
    ASSERT_NE(completer, nullptr);

    // Part of an id, in another letter case, anywhere in the label.
    line->clear();
    // Real key presses are needed: setText() does not count as editing by the user and would not
    // start the completer.
    QTest::keyClicks(line, QStringLiteral("VISION"));
    QStringList shown;
    // The completion model holds just the rows that match what was typed, whereas the combo box
    // itself keeps its four items.
    for (int i = 0; i < completer->completionModel()->rowCount(); ++i)
        shown << completer->completionModel()->index(i, 0).data().toString();
    EXPECT_EQ(shown, QStringList({"pico/vision-3 (¥0.10/tokens)"}));
    // Typing alone chooses nothing.
    EXPECT_EQ(selector->model(), QStringLiteral("gamma/omni-1"));

    // Text that names no item: leaving the field restores the current label.
    line->setText(QStringLiteral("不存在的模型"));
    // setText() does not emit this signal, so it is raised by hand in place of Enter or a change
    // of focus. The same is done for the next case.
    emit line->editingFinished();
    EXPECT_EQ(line->text(), QStringLiteral("gamma/omni-1 (¥0.20 ~ ¥0.40/tokens)"));
    EXPECT_EQ(selector->model(), QStringLiteral("gamma/omni-1"));

    // A label typed in another letter case selects its item.
    line->setText(QStringLiteral("ACME/CHAT-2 (¥0.30/TOKENS)"));
    emit line->editingFinished();
    EXPECT_EQ(selector->model(), QStringLiteral("acme/chat-2"));
    EXPECT_EQ(line->text(), QStringLiteral("acme/chat-2 (¥0.30/tokens)"));

    // One click selects the text and opens the whole list.
    QTest::mouseClick(line, Qt::LeftButton);
    // With everything selected, the next key typed replaces the old label instead of being
    // inserted into it.
    EXPECT_EQ(line->selectedText(), line->text());
    EXPECT_TRUE(completer->popup()->isVisible());
    // The line still holds a full label, which as a filter would leave one row. Four rows show
    // that the click lifts the filter.
    EXPECT_EQ(completer->completionModel()->rowCount(), 4);
}

TEST_F(ModelPickersTest, ScoreRowWithoutAKeyOffersModelsButNoProvider)
{
    // The row takes its model list from this map, not from the settings file, which does not exist
    // in this test. Neither the map nor the key store holds a key.
    Json settings{{"mintway_models", gateway_models()}};
    cq::ScoreModelRow row(1, settings);
    // The row gets an index counted from zero and shows it counted from one, so 1 becomes "2.".
    EXPECT_EQ(row.number_label->text(), QStringLiteral("2."));
    EXPECT_EQ(row.provider_combo->count(), 0);
    EXPECT_EQ(row.provider(), QString());
    EXPECT_EQ(item_ids(*row.model_combo),
              QStringList({"pico/vision-3", "gamma/omni-1", "acme/chat-2", "delta/lite-1"}));
    EXPECT_EQ(row.model(), QStringLiteral("pico/vision-3"));
    EXPECT_EQ(row.status_label->text(), QStringLiteral("✗ 未配置 API Key"));
    // The selector shows the same text in #c62828. In the row that colour is kept for the clash
    // with the split model.
    EXPECT_EQ(row.status_label->styleSheet(), QStringLiteral("color: #e65100; font-size: 10px;"));
    // A task is returned even without a provider: it names the model but has an empty provider and
    // an empty key, so those two fields tell that it cannot be sent.
    const cq::LlmTask task = row.task();
    EXPECT_TRUE(task.provider.isEmpty());
    EXPECT_TRUE(task.api_key.isEmpty());
    EXPECT_EQ(task.model, QStringLiteral("pico/vision-3"));
}

// The row's task carries the gateway as saved when it is asked for, not as
// the caller's map had it when the row was built.
TEST_F(ModelPickersTest, ScoreRowBuildsTheTaskOfItsChoice)
{
    Json settings{{"mintway_models", gateway_models()},
                  {"mintway_api_key", "sk-opened"},
                  {"mintway_base_url", "https://old.example/v1"}};
    // File and key store agree with the map while the row is built. They are changed afterwards,
    // which lets the task show which source it reads.
    cq::save_settings(Json{{"mintway_base_url", "https://old.example/v1"}});
    cq::set_gateway_key(QStringLiteral("sk-opened"));
    cq::ScoreModelRow row(0, settings);
    EXPECT_EQ(row.provider(), QStringLiteral("mintway"));
    EXPECT_EQ(row.status_label->text(), QStringLiteral("✓ 就绪"));

    // Saved behind the row's back: its map still says sk-opened and old.example. Taking either
    // from the map would send a call to the former gateway.
    cq::save_settings(Json{{"mintway_base_url", "https://gw.example/v1"}, {"llm_use_proxy", "0"}});
    cq::set_gateway_key(QStringLiteral("sk-row"));
    // Selects a listed model by its bare id, although the item's text carries a price.
    row.set_model(QStringLiteral("mintway"), QStringLiteral("acme/chat-2"));
    EXPECT_EQ(row.model(), QStringLiteral("acme/chat-2"));
    EXPECT_EQ(row.task().to_json(), Json::parse(R"({"provider": "mintway", "model": "acme/chat-2", "api_key": "sk-row",
        "base_url": "https://gw.example/v1", "use_proxy": false, "label": "Mintway / acme/chat-2"})"));

    // A saved model the list lacks is added with its label and chosen.
    row.set_model(QStringLiteral("mintway"), QStringLiteral("zeta/extra-9"));
    EXPECT_EQ(item_ids(*row.model_combo).last(), QStringLiteral("zeta/extra-9"));
    EXPECT_EQ(row.model(), QStringLiteral("zeta/extra-9"));

    // The split model's own row says so, even once the key is gone.
    row.refresh_status(QStringLiteral("mintway"), QStringLiteral("zeta/extra-9"));
    // The arguments name the model used for splitting. They equal this row's own choice, and that
    // message comes before the check for a key, as the next step shows.
    EXPECT_EQ(row.status_label->text(), QStringLiteral("✗ 与拆分模型相同"));
    cq::clear_gateway_key();
    row.refresh_status(QStringLiteral("mintway"), QStringLiteral("zeta/extra-9"));
    EXPECT_EQ(row.status_label->text(), QStringLiteral("✗ 与拆分模型相同"));
    EXPECT_EQ(row.status_label->styleSheet(), QStringLiteral("color: #c62828; font-size: 10px;"));
    // Without arguments there is no split model to compare with, so only the key decides and the
    // missing one is reported.
    row.refresh_status();
    EXPECT_EQ(row.status_label->text(), QStringLiteral("✗ 未配置 API Key"));
}

TEST_F(ModelPickersTest, PictureOnlyScoreRowRefusesTextOnlyModels)
{
    Json settings{{"mintway_models", gateway_models()}, {"mintway_api_key", "sk-row"}};
    cq::set_gateway_key(QStringLiteral("sk-row"));
    cq::ScoreModelRow row(0, settings, nullptr, /*need_image_support=*/true);
    EXPECT_EQ(item_ids(*row.model_combo), QStringList({"pico/vision-3", "gamma/omni-1"}));
    // acme/chat-2 is known to the gateway list as text only, so set_model() leaves the choice
    // alone and adds no item. An id the list lacks was added in the test above; being listed
    // without picture support is what rules this one out.
    row.set_model(QStringLiteral("mintway"), QStringLiteral("acme/chat-2"));
    EXPECT_EQ(row.model(), QStringLiteral("pico/vision-3"));
    EXPECT_EQ(row.model_combo->count(), 2);
    // A model that does see pictures is still accepted afterwards, so the refusal leaves the row
    // usable.
    row.set_model(QStringLiteral("mintway"), QStringLiteral("gamma/omni-1"));
    EXPECT_EQ(row.model(), QStringLiteral("gamma/omni-1"));
    EXPECT_EQ(row.status_label->text(), QStringLiteral("✓ 就绪"));
}

// Both rows without a key say why: never "未配置" while the key is being
// read or after a store that did not answer (it may well hold one), and a
// row that said the key was being read shows it once it is in.
TEST_F(ModelPickersTest, RowsWithoutAKeySayWhy)
{
    using cq::KeyAbsence;
    save_selector_settings("gamma/omni-1", /*with_key=*/false);
    // One entry for each reason a key can be absent. The status text must match exactly, while the
    // tooltip only has to contain the given part.
    const struct {
        const char* what;
        KeyAbsence how;
        QString text;
        QString tooltip_has;
    } cases[] = {
        {"being read", KeyAbsence::Reading, QStringLiteral("正在读取密钥…"), QStringLiteral("正在从系统凭据库读取")},
        {"store silent", KeyAbsence::StoreSilent, QStringLiteral("✗ 系统凭据库没有应答"),
         QStringLiteral(
             "系统凭据库没有应答（可能已锁定），无法读取已保存的 Mintway API 密钥。\n如果已保存过密钥，请解锁"
             "系统凭据库后重新启动程序")},
        {"none stored", KeyAbsence::Missing, QStringLiteral("✗ 未配置 API Key"),
         QStringLiteral("请到「账户 → 网关配置」填写")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Set up before both widgets, so they already find the key absent in this way when they
        // are built. It is also destroyed after them, at the end of each round.
        cq::test::AbsentKey absent(c.how);
        cq::LLMSelector selector;
        Json settings{{"mintway_models", gateway_models()}};
        cq::ScoreModelRow row(0, settings);
        EXPECT_EQ(selector.api_status_label->text(), c.text);
        EXPECT_TRUE(selector.api_status_label->toolTip().contains(c.tooltip_has))
            << selector.api_status_label->toolTip().toStdString();
        EXPECT_EQ(row.status_label->text(), c.text);
        // Only a read still under way can end with a key. The other two states are final here and
        // have nothing more to check.
        if (c.how != KeyAbsence::Reading)
            continue;
        absent.answer();
        // The widgets learn of the key through events, so the test waits for the selector. The row
        // gets no wait of its own and must have changed by the same moment.
        ASSERT_TRUE(
            cq::test::wait_until([&] { return selector.api_status_label->text() == QStringLiteral("✓ 就绪"); }));
        EXPECT_EQ(row.status_label->text(), QStringLiteral("✓ 就绪"));
    }
}

// Uses the simulated gateway's fixture instead of ModelPickersTest, so prices are not stored for
// it and a test that depends on them calls store_prices() itself.
class SelectorRefresh : public cq::test::SettingsSimTest {};

// "刷新模型" fetches the list, then the selector reads the settings file
// again and fills itself anew, its remembered model selected again.
TEST_F(SelectorRefresh, RefillsFromTheFetchedListAndSelectsTheRememberedModel)
{
    store_prices();
    cq::save_settings(Json{{"llm_model_mintway", "gamma/omni-1"}});
    // The reply lists the models by id, not by price, and names the picture flag supports_image
    // where the saved list uses image.
    sim.on("GET", "/v1/models", [](const cq::sim::Request&) {
        return cq::sim::Reply::json(Json::parse(R"({"object": "list", "data": [
            {"id": "acme/chat-2", "supports_image": false},
            {"id": "gamma/omni-1", "supports_image": true, "description": "全能模型"},
            {"id": "pico/vision-3", "supports_image": true}]})"));
    });
    QWidget host;
    auto* selector = new cq::LLMSelector(&host);
    // Before the press pico/vision-3 is absent, so its presence later can only come from the
    // fetch.
    EXPECT_FALSE(item_ids(*selector->model_combo).contains(QStringLiteral("pico/vision-3")));
    QTest::mouseClick(selector->refresh_models_btn, Qt::LeftButton);
    // Waiting runs the event loop, which the reply needs to reach the selector. The comparison is
    // made once more afterwards because it prints both lists when it fails.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return item_ids(*selector->model_combo) == QStringList({"pico/vision-3", "gamma/omni-1", "acme/chat-2"});
        },
        20000));
    EXPECT_EQ(item_ids(*selector->model_combo), QStringList({"pico/vision-3", "gamma/omni-1", "acme/chat-2"}));
    EXPECT_EQ(selector->model(), QStringLiteral("gamma/omni-1"));
    EXPECT_EQ(selector->model_combo->toolTip(), QStringLiteral("全能模型"));
    EXPECT_EQ(cq::load_settings()["mintway_models"].size(), 3u);
}

// "刷新模型" pressed while the key is read waits for it (the row says it is
// being read) and asks the gateway with it; nothing goes out before.
TEST_F(SelectorRefresh, APressWhileTheKeyIsReadAsksWithTheKeyOnceItIsIn)
{
    sim.on("GET", "/v1/models", [](const cq::sim::Request&) {
        return cq::sim::Reply::json(Json::parse(R"({"object": "list", "data": [{"id": "pico/vision-3"}]})"));
    });
    // The selector has to be built while the key is still being read; otherwise the press would
    // find a key state that needs no waiting.
    cq::test::AbsentKey absent(cq::KeyAbsence::Reading);
    QWidget host;
    auto* selector = new cq::LLMSelector(&host);
    QTest::mouseClick(selector->refresh_models_btn, Qt::LeftButton);
    // Disabled at once, before any request, so a second press cannot queue another fetch during
    // the wait.
    EXPECT_FALSE(selector->refresh_models_btn->isEnabled());
    EXPECT_EQ(selector->api_status_label->text(), QStringLiteral("正在读取密钥…"));
    // Gives a request sent too early 100 ms of running events to show up. Checking straight after
    // the press would prove nothing.
    QTest::qWait(100);
    EXPECT_TRUE(sim.requests_to("GET", "/v1/models").empty());
    absent.answer();
    ASSERT_TRUE(QTest::qWaitFor([&] { return item_ids(*selector->model_combo).contains("pico/vision-3"); }, 20000));
    const auto asked = sim.requests_to("GET", "/v1/models");
    // One press must lead to one request, even though it was held back and taken up again later.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked.front().header("Authorization"), "Bearer mw-held-0123456789");
}

TEST(LlmChoice, KeysAndLabels)
{
    // The key looked up is the provider id followed by _api_key. An empty value counts as no key,
    // another provider's key does not help, and a null or an array in place of a map gives false.
    const std::tuple<Json, const char*, bool> keys[] = {
        {Json{{"mintway_api_key", "sk"}}, "mintway", true},
        {Json{{"mintway_api_key", ""}}, "mintway", false},
        {Json{{"other_api_key", "sk"}}, "mintway", false},
        {Json{{"other_api_key", "sk"}}, "other", true},
        {Json(), "mintway", false},
        {Json::array(), "mintway", false},
    };
    for (const auto& [settings, provider, expected] : keys)
        EXPECT_EQ(cq::has_api_key(settings, QString::fromLatin1(provider)), expected) << settings.dump() << provider;

    EXPECT_EQ(cq::model_label(QStringLiteral("mintway"), QStringLiteral("qwen/qwen3.8-max")),
              QStringLiteral("Mintway / qwen/qwen3.8-max"));
    EXPECT_EQ(cq::model_label(QStringLiteral("MINTWAY"), QStringLiteral("m")),
              QStringLiteral("MINTWAY / m"));  // exact ids only
    // An id without a display name of its own stands in the label as it is.
    EXPECT_EQ(cq::model_label(QStringLiteral("other"), QStringLiteral("m")), QStringLiteral("other / m"));
}

}  // namespace
