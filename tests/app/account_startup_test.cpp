// The main window with the real account dialogs against the stand-in
// gateway: the key prompt of the first start, the account menu and the wait
// for account workers when the window closes.
#include "app/main_window.h"

#include "account/api_key_prompt_dialog.h"
#include "account/api_log_viewer.h"
#include "account/billing_viewer.h"
#include "account/credits_viewer.h"
#include "account/gateway_config_dialog.h"
#include "account/model_price_viewer.h"
#include "app/application.h"
#include "fake_window_services.h"
#include "support/account_test_support.h"
#include "ui/dialog_manager.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using cq::Json;
using cq::MainWindow;
using cq::sim::Reply;
using namespace std::chrono_literals;

namespace {

using cq::test::u;

class AccountStartup : public cq::test::AccountSimTest {
protected:
    void SetUp() override
    {
        AccountSimTest::SetUp();
        cq::clear_gateway_key();  // a first start
        sim.clear_requests();
    }

    std::unique_ptr<MainWindow> make_window()
    {
        cq::MainWindowServices s = fakes.make();
        s.load_settings = [] { return cq::load_settings(); };
        s.account = cq::make_account_service(prompts);
        s.models = cq::default_main_window_services().models;  // the real model and price caches
        return std::make_unique<MainWindow>(std::move(s));
    }

    // Runs `steps` on the key prompt once it is up, from inside its modal loop.
    void on_prompt(std::function<void(cq::ApiKeyPromptDialog*)> steps)
    {
        QTimer::singleShot(0, [this, steps] {
            auto* dialog = qobject_cast<cq::ApiKeyPromptDialog*>(QApplication::activeModalWidget());
            if (!dialog) {
                ADD_FAILURE() << "no key prompt";
                return;
            }
            prompt_seen = true;
            window_hidden_at_prompt = dialog->parentWidget() && !dialog->parentWidget()->isVisible();
            steps(dialog);
        });
    }

    cq::test::FakeServices fakes;
    bool prompt_seen = false;
    bool window_hidden_at_prompt = false;
};

TEST_F(AccountStartup, FirstStartAsksForTheKeyAndFetchesWithIt)
{
    on_prompt([this](cq::ApiKeyPromptDialog* dialog) {
        // The store answered that it holds no key: nothing more to say.
        EXPECT_FALSE(dialog->store_notice_label()->isVisibleTo(dialog));
        // An empty entry warns and the prompt stays.
        dialog->save_button()->click();
        EXPECT_TRUE(dialog->isVisible());
        ASSERT_EQ(prompts->shown.size(), 1u);
        EXPECT_EQ(prompts->shown[0].title, u("API 密钥为空"));
        dialog->key_edit()->setText("  mw-startup-0123456789 ");
        dialog->save_button()->click();
    });
    auto window = make_window();
    EXPECT_TRUE(prompt_seen);
    EXPECT_TRUE(window_hidden_at_prompt);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(store->secret(), u("mw-startup-0123456789"));
    ASSERT_EQ(prompts->shown.size(), 2u);
    EXPECT_EQ(prompts->shown[1].title, u("保存成功"));

    // The background fetches of the four model lists and the prices.
    ASSERT_TRUE(cq::test::wait_until(
        [&] { return sim.requests_to("GET", "/v1/models").size() == 4 && requests_to("/api/models/prices") == 1; }));
    for (const auto& r : sim.requests())
        EXPECT_EQ(r.header("Authorization"), "Bearer mw-startup-0123456789") << r.path;
}

// A credential store that does not answer at start-up (a locked keyring
// waiting for its unlock prompt): the window opens and answers at once, and
// the key check follows once the store has answered: the key prompt when it
// holds no key, the model lists when it holds one, and when it never answers
// (its time-out) the prompt says so instead of asking as if none were stored.
TEST_F(AccountStartup, TheWindowOpensBeforeTheStoreAnswers)
{
    const struct {
        const char* what;
        std::optional<QString> stored;
        bool answers;
        bool prompt;
    } cases[] = {
        {"answers late, no key stored", std::nullopt, true, true},
        {"answers late with a key", u("mw-late-0123456789"), true, false},
        {"never answers", u("mw-late-0123456789"), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cq::test::LateKeyStore late(c.stored);
        fakes.log->clear();
        cq::MainWindowServices s = fakes.make();
        s.load_settings = [] { return cq::load_settings(); };
        s.when_settings_read = cq::default_main_window_services().when_settings_read;
        s.account = cq::make_account_service(prompts);
        auto window = std::make_unique<MainWindow>(std::move(s));
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(cq::gateway_key_known());
        EXPECT_TRUE(cq::test::keeps_answering(window.get()));
        EXPECT_EQ(late.store->waiting(), 1);

        // The prompt comes once the store answers; it is cancelled from inside its loop.
        bool prompted = false;
        bool hidden = false;
        bool says_store_silent = false;
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&] {
            auto* dialog = qobject_cast<cq::ApiKeyPromptDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            prompted = true;
            hidden = !window->isVisible();
            says_store_silent = dialog->store_notice_label()->isVisibleTo(dialog);
            dialog->cancel_button()->click();
        });
        watch.start(10);
        EXPECT_FALSE(prompted);
        if (c.answers)
            late.answer();
        else
            late.give_up();
        if (c.prompt) {
            ASSERT_TRUE(cq::test::wait_until([&] { return prompted; }));
            EXPECT_FALSE(hidden);
            EXPECT_EQ(says_store_silent, !c.answers);
        } else {
            ASSERT_TRUE(cq::test::wait_until([&] { return fakes.log->contains(u("refresh_prices_async")); }));
            EXPECT_FALSE(prompted);
            EXPECT_EQ(cq::gateway_key(), *c.stored);
        }
        EXPECT_TRUE(cq::gateway_key_known());
        watch.stop();
        window.reset();
    }
}

// A key saved from the prompt into a store that cannot be reached is kept
// for this run, and the prompt says so on top, read before "保存成功"; the
// notice is not raised a second time in a box beneath.
TEST_F(AccountStartup, AKeyKeptInMemoryIsSaidBeforeTheSaveIsConfirmed)
{
    cq::install_key_store_notice_box();
    struct Uninstall {
        ~Uninstall() { cq::set_key_store_notice_handler({}); }
    } uninstall;
    store->fail_with(cq::CredentialStatus::Unavailable);
    QWidget window;
    window.show();
    auto* dialog = new cq::ApiKeyPromptDialog(&window, prompts);
    QPointer<cq::ApiKeyPromptDialog> guard(dialog);
    dialog->show();
    QApplication::setActiveWindow(dialog);
    dialog->key_edit()->setText("mw-memory-0123456789");
    dialog->save_button()->click();
    ASSERT_TRUE(cq::test::wait_until([&] { return dialog->result() == QDialog::Accepted; }));
    ASSERT_EQ(prompts->shown.size(), 2u);
    EXPECT_EQ(prompts->shown[0].title, u("提示"));
    EXPECT_TRUE(prompts->shown[0].text.contains(u("只在本次运行中保存在内存里")));
    EXPECT_EQ(prompts->shown[1].title, u("保存成功"));
    delete dialog;
    QCoreApplication::processEvents();

    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_NE(w->objectName(), QLatin1String("key_store_notice"));
    EXPECT_TRUE(window.findChildren<QMessageBox*>().isEmpty());
    EXPECT_EQ(cq::gateway_key(), u("mw-memory-0123456789"));
}

TEST_F(AccountStartup, CancellingSendsNothing)
{
    on_prompt([](cq::ApiKeyPromptDialog* dialog) {
        dialog->key_edit()->setText("mw-typed-but-cancelled");
        dialog->cancel_button()->click();
    });
    auto window = make_window();
    EXPECT_TRUE(prompt_seen);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(store->secret(), std::nullopt);
    QTest::qWait(200);  // a fetch started by mistake would have gone out by now
    EXPECT_TRUE(sim.requests().empty());
    EXPECT_TRUE(prompts->shown.empty());
}

TEST_F(AccountStartup, AccountMenuOpensTheDialogsAndClosingWaitsForTheirWorkers)
{
    cq::set_gateway_key(QString::fromLatin1(KEY));
    auto window = make_window();
    ASSERT_TRUE(cq::test::wait_until([&] { return requests_to("/api/models/prices") == 1; }));
    sim.clear_requests();
    // Long enough that no worker gets past its first call before the close, even on a loaded machine.
    sim.enqueue("GET", "/api/auth/me", Reply::json({{"username", "slow"}}).delayed(2000ms), 3);

    window->menu_action("show_credits_dialog")->trigger();
    window->menu_action("show_billing_dialog")->trigger();
    window->menu_action("show_model_price_dialog")->trigger();
    window->menu_action("show_gateway_config_dialog")->trigger();
    window->menu_action("show_api_log_viewer")->trigger();
    auto& shared = cq::default_manager();
    ASSERT_NE(shared.current_dialog<cq::CreditsViewerDialog>(), nullptr);
    ASSERT_NE(shared.current_dialog<cq::BillingViewerDialog>(), nullptr);
    ASSERT_NE(shared.current_dialog<cq::ModelPriceViewerDialog>(), nullptr);
    ASSERT_NE(shared.current_dialog<cq::GatewayConfigDialog>(), nullptr);
    auto* viewer = window->dialog_manager().current_dialog<cq::ApiLogViewerDialog>();
    ASSERT_NE(viewer, nullptr);
    EXPECT_EQ(viewer->parent(), window.get());
    EXPECT_EQ(shared.current_dialog<cq::CreditsViewerDialog>()->parent(), window.get());
    EXPECT_EQ(cq::running_dialog_threads(), 3);

    // Closing the window closes the dialogs at once and then waits for their workers.
    window->close();
    EXPECT_EQ(cq::running_dialog_threads(), 0);
    EXPECT_TRUE(cq::test::wait_until([&] { return shared.current_dialog<cq::CreditsViewerDialog>() == nullptr; }));
    EXPECT_EQ(sim.requests_to("GET", "/api/auth/me").size(), 3u);
    EXPECT_TRUE(sim.requests_to("GET", "/api/credits/balance").empty());  // nothing after the stop
    EXPECT_TRUE(prompts->shown.empty());
}

}  // namespace
