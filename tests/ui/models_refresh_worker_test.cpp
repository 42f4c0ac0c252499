/*
 * Runs the refresh of a model combo box against a simulated gateway. start_models_refresh()
 * disables the button and fetches on a worker thread; the result comes back through the event
 * loop, where the combo box is refilled, the list saved and the callbacks run. That is why tests
 * keep events running after the start. The last tests cover lifetimes: a window closed during the
 * fetch, an exit that has to wait, and a provider nobody knows.
 */
#include "ui/models_refresh_worker.h"

#include "data/dialog_threads.h"
#include "gateway/model_price_cache.h"
#include "support/settings_sim_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using cq::Json;
using cq::sim::Reply;
using namespace std::chrono_literals;

namespace {

// Processes events until `done` holds or 20 s have passed.
template <typename Pred>
bool spin_until(Pred done)
{
    // Plain sleeping would not do: results from the worker thread are delivered only while this
    // thread handles events. Returns false on timeout.
    return QTest::qWaitFor(done, 20000);
}

// Six models of which two are to be offered: 3.8 replaces 3.7, chat-2-preview replaces chat-1 and
// its :free variant, and the voice model is left out. The blanks around the description check that
// it is trimmed.
Json gateway_list()
{
    return Json::parse(R"({"object": "list", "data": [
        {"id": "qwen/qwen3.8-max", "display_name": "Qwen", "supports_image": true, "description": " 通用大模型 "},
        {"id": "qwen/qwen3.7-max", "supports_image": true},
        {"id": "acme/chat-2-preview", "supports_image": false},
        {"id": "acme/chat-1", "supports_image": false},
        {"id": "acme/chat-1:free", "supports_image": false},
        {"id": "acme/voice-tts-1"}]})");
}

// The host owns the combo box and the button, as a dialog would, so resetting it destroys both
// while a worker may still run.
class ModelsRefresh : public cq::test::SettingsSimTest {
protected:
    void SetUp() override
    {
        SettingsSimTest::SetUp();
        settings = cq::load_settings();
        host = std::make_unique<QWidget>();
        combo = new QComboBox(host.get());
        button = new QPushButton(QStringLiteral("刷新模型"), host.get());
        combo->addItem("zz/old-1", "zz/old-1");
        // Same id as a model in the reply but with an outdated label, so keeping the choice has to
        // go by item data and the text has to be renewed.
        combo->addItem("qwen/qwen3.8-max (旧标签)", "qwen/qwen3.8-max");
        combo->setCurrentIndex(1);
    }

    void TearDown() override
    {
        // The widgets go before the base fixture is taken down.
        host.reset();
        SettingsSimTest::TearDown();
    }

    QStringList item_data() const
    {
        QStringList out;
        for (int i = 0; i < combo->count(); ++i)
            out << combo->itemData(i).toString();
        return out;
    }

    void run_refresh()
    {
        cq::start_models_refresh(
            host.get(), combo, button, settings, [this](const QString& t) { tips << t; }, QStringLiteral("mintway"),
            [this] { ++finished_calls; });
        // Checked before any event is handled, so the button must be disabled inside the call
        // itself. The ASSERT below leaves only this helper, not the test that called it.
        EXPECT_FALSE(button->isEnabled());
        EXPECT_EQ(button->text(), "拉取中…");
        ASSERT_TRUE(spin_until([this] { return button->isEnabled(); }));
        EXPECT_EQ(button->text(), "刷新模型");
    }

    Json settings;
    std::unique_ptr<QWidget> host;
    // Both belong to the host and dangle once it is reset.
    QComboBox* combo = nullptr;
    QPushButton* button = nullptr;
    QStringList tips;
    int finished_calls = 0;
};

TEST_F(ModelsRefresh, RefillsKeepsTheChoiceAndSavesTheList)
{
    // Divided by 100, 2.5 gives 0.025, shown rounded as ¥0.03, and 10 gives ¥0.10.
    cq::model_price_cache::_store_price_reply(
        Json::parse(R"([{"id": "qwen/qwen3.8-max", "input_price": 2.5, "output_price": 10, "unit": "1M tokens"}])"));
    sim.on("GET", "/v1/models", [](const cq::sim::Request&) {
        // Saving the fetched list must keep this change. Writing back the map loaded in SetUp
        // would lose it.
        cq::save_settings(Json{{"common_prompt", "刷新期间改的"}});  // another writer meanwhile
        return Reply::json(gateway_list());
    });
    QSignalSpy changed(combo, qOverload<int>(&QComboBox::currentIndexChanged));
    run_refresh();

    // The unpriced model stands first, so this list is not put in order of price as the selector's
    // is.
    EXPECT_EQ(item_data(), QStringList({"acme/chat-2-preview", "qwen/qwen3.8-max"}));
    EXPECT_EQ(combo->currentData().toString(), "qwen/qwen3.8-max");
    EXPECT_EQ(combo->itemText(1), "qwen/qwen3.8-max (¥0.03 ~ ¥0.10/tokens)");
    EXPECT_EQ(combo->itemData(1, Qt::ToolTipRole).toString(), "通用大模型");
    EXPECT_FALSE(combo->itemData(0, Qt::ToolTipRole).isValid());
    // The choice is the same model as before, so refilling must not report a change to whoever
    // listens.
    EXPECT_EQ(changed.count(), 0);
    EXPECT_EQ(tips, QStringList({"已更新模型列表：2 个（共拉取 6 个，仅保留各模型最新版本）"}));
    EXPECT_EQ(finished_calls, 1);

    ASSERT_EQ(settings["mintway_models"].size(), 6u);  // the gateway was asked for LLMs: nothing filtered
    // The reply began with a qwen model, so the saved list does not keep the gateway's order.
    EXPECT_EQ(settings["mintway_models"][0]["id"], "acme/chat-1");
    const Json saved = cq::load_settings();
    EXPECT_EQ(saved["mintway_models"], settings["mintway_models"]);
    EXPECT_EQ(saved["common_prompt"], "刷新期间改的");
    EXPECT_EQ(last_request().header("Authorization"), std::string("Bearer ") + KEY);
}

TEST_F(ModelsRefresh, AVanishedChoiceGivesTheFirstModel)
{
    combo->setCurrentIndex(0);  // zz/old-1 is not in the new list
    sim.on("GET", "/v1/models", [](const cq::sim::Request&) { return Reply::json(gateway_list()); });
    run_refresh();
    EXPECT_EQ(combo->currentIndex(), 0);
    EXPECT_EQ(combo->currentData().toString(), "acme/chat-2-preview");
}

TEST_F(ModelsRefresh, AFailureShowsTheErrorAndChangesNothing)
{
    sim.enqueue("GET", "/v1/models", Reply::json({{"detail", "upstream down"}}, 503));
    QString title;
    QString text;
    QTimer closer;
    // The error box blocks inside run_refresh(), so only a timer running in the box's own event
    // loop can read and close it. Ticks before the box appears find no modal widget and do
    // nothing.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            title = box->windowTitle();
            text = box->text();
            // Gateway text is shown literally, so markup in an error is not rendered.
            EXPECT_EQ(box->textFormat(), Qt::PlainText);
            box->accept();
        }
    });
    closer.start(20);
    run_refresh();
    EXPECT_EQ(title, "拉取失败");
    EXPECT_TRUE(text.startsWith("获取 Mintway 模型列表失败：\nMintway-v1模型列表")) << text.toStdString();
    EXPECT_TRUE(text.contains("HTTP 503")) << text.toStdString();
    EXPECT_EQ(item_data(), QStringList({"zz/old-1", "qwen/qwen3.8-max"}));
    EXPECT_TRUE(tips.isEmpty());
    EXPECT_EQ(finished_calls, 0);
    EXPECT_FALSE(settings.contains("mintway_models") && !settings["mintway_models"].empty());
}

TEST_F(ModelsRefresh, AHostClosedDuringTheFetchDropsTheResult)
{
    sim.on("GET", "/v1/models", [](const cq::sim::Request&) {
        // Holds the reply back long enough for the host to be destroyed first.
        std::this_thread::sleep_for(300ms);
        return Reply::json(gateway_list());
    });
    // The worker deletes itself; the QPointer then turns null, where a plain pointer would dangle.
    QPointer<cq::ModelsRefreshWorker> worker =
        cq::start_models_refresh(host.get(), combo, button, settings, [this](const QString& t) { tips << t; });
    ASSERT_TRUE(worker);
    host.reset();                                              // takes the combo box and the button with it
    EXPECT_TRUE(spin_until([&] { return worker.isNull(); }));  // ended and released itself
    EXPECT_TRUE(tips.isEmpty());
    EXPECT_FALSE(settings.contains("mintway_models") && !settings["mintway_models"].empty());
}

TEST_F(ModelsRefresh, TheExitWaitsForARunningFetch)
{
    sim.on("GET", "/v1/models", [](const cq::sim::Request&) {
        std::this_thread::sleep_for(500ms);
        return Reply::json(gateway_list());
    });
    QPointer<cq::ModelsRefreshWorker> worker = cq::start_models_refresh(host.get(), combo, button, settings);
    ASSERT_TRUE(worker);
    host.reset();
    cq::wait_for_dialog_threads();
    // The wait ends the thread, but deleting the worker object may still need events, so null is
    // demanded only after the next line has run them.
    EXPECT_TRUE(worker.isNull() || worker->isFinished());
    EXPECT_TRUE(spin_until([&] { return worker.isNull(); }));
}

TEST(ModelsRefreshWorker, AnUnknownProviderFails)
{
    cq::ModelsRefreshWorker worker("nobody", "k", "", true);
    QSignalSpy done(&worker, &cq::ModelsRefreshWorker::fetch_done);
    worker.start();
    ASSERT_TRUE(worker.wait(10000));
    // wait() only joins the thread. Spinning lets a signal queued for this thread arrive.
    ASSERT_TRUE(spin_until([&] { return done.count() == 1; }));
    EXPECT_FALSE(done[0][0].toBool());
    EXPECT_EQ(cq::FETCHERS().count("mintway"), 1u);
}

}  // namespace
