// The key prompt and the gateway settings dialog.
#include "account/api_key_prompt_dialog.h"
#include "account/gateway_config_dialog.h"

#include "data/credential_store.h"
#include "data/generation_settings.h"
#include "gateway/account_rules.h"
#include "ui/dialog_manager.h"

#include "support/account_test_support.h"
#include "support/layout_check.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using cq::Json;
using cq::test::FakePrompts;

namespace {

using cq::test::u;

// Runs both key dialogs against an in-memory credential store and recorded message boxes. The
// store and the settings are program-wide state, so the fixture sets them before a test and puts
// them back afterwards.
class KeyDialogs : public ::testing::Test {
protected:
    // The address and the proxy value "0" both differ from what TearDown restores, so a dialog
    // showing or writing defaults by mistake is noticed.
    void SetUp() override
    {
        store = std::make_shared<cq::MemoryCredentialStore>();
        cq::set_credential_store(store);
        cq::save_settings({{"mintway_base_url", "https://gw.example/v1"}, {"llm_use_proxy", "0"}});
        prompts = std::make_shared<FakePrompts>();
    }
    void TearDown() override
    {
        // A new empty store replaces the test's own, so no key, held answer or forced failure
        // reaches the next test.
        cq::set_credential_store(std::make_shared<cq::MemoryCredentialStore>());
        cq::save_settings(
            {{"mintway_base_url", cq::account::default_base_url().toStdString()}, {"llm_use_proxy", "1"}});
    }
    static QString setting(const char* key) { return cq::json_str(cq::load_settings(), key); }
    // Turns the event loop until the dialog's save has had its answer.
    template <class D>
    static bool saved(const D& dialog)
    {
        // Relies on saving() being true by the time the save click returns; a false result means
        // the wait timed out.
        return cq::test::wait_until([&] { return !dialog.saving(); });
    }

    // Shared with the program through set_credential_store, so a test can inspect or steer the
    // very store the dialogs write to. Tests that swap in another store reassign this member as
    // well.
    std::shared_ptr<cq::MemoryCredentialStore> store;
    // Collects the boxes the dialogs would open, in order, in a list that grows over a whole test;
    // the indices below count from its start.
    std::shared_ptr<FakePrompts> prompts;
};

// --- the key prompt ---------------------------------------------------------------------

TEST_F(KeyDialogs, PromptContent)
{
    cq::ApiKeyPromptDialog dialog(nullptr, prompts);
    EXPECT_EQ(dialog.windowTitle(), u("欢迎使用 Cinequill"));
    EXPECT_EQ(dialog.minimumWidth(), 520);
    EXPECT_EQ(dialog.key_edit()->placeholderText(), u("请粘贴 Mintway API 密钥"));
    EXPECT_TRUE(dialog.link_label()->openExternalLinks());
    EXPECT_TRUE(dialog.link_label()->text().contains(QStringLiteral("href=\"%1\"").arg(cq::MINTWAY_SITE_URL)));
    EXPECT_TRUE(dialog.save_button()->isDefault());
    EXPECT_EQ(dialog.save_button()->text(), u("保存并继续"));
    EXPECT_EQ(dialog.cancel_button()->text(), u("取消"));

    // The show box switches between masked and clear text, never the text itself.
    dialog.key_edit()->setText("mw-secret");
    EXPECT_EQ(dialog.key_edit()->echoMode(), QLineEdit::Password);
    dialog.show_key_box()->setChecked(true);
    EXPECT_EQ(dialog.key_edit()->echoMode(), QLineEdit::Normal);
    dialog.show_key_box()->setChecked(false);
    EXPECT_EQ(dialog.key_edit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog.key_edit()->text(), u("mw-secret"));
}

TEST_F(KeyDialogs, PromptSaving)
{
    cq::ApiKeyPromptDialog dialog(nullptr, prompts);
    dialog.show();

    // Blanks only: a warning, nothing stored, the prompt stays.
    dialog.key_edit()->setText(u(" \u3000 "));
    dialog.save_button()->click();
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].kind, u("warning"));
    EXPECT_EQ(prompts->shown[0].title, u("API 密钥为空"));
    EXPECT_EQ(prompts->shown[0].text, u("请输入 Mintway API 密钥，或点击取消跳过。"));
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(store->secret(), std::nullopt);

    // A refusing credential store: "保存失败" with the reason; the prompt stays.
    store->fail_with(cq::CredentialStatus::Refused);
    dialog.key_edit()->setText("  mw-new-key-0123456789 ");
    dialog.save_button()->click();
    ASSERT_TRUE(saved(dialog));
    ASSERT_EQ(prompts->shown.size(), 2u);
    EXPECT_EQ(prompts->shown[1].title, u("保存失败"));
    EXPECT_TRUE(prompts->shown[1].text.contains(u("拒绝保存")));
    EXPECT_TRUE(dialog.isVisible());
    store->fail_with(cq::CredentialStatus::Ok);
    EXPECT_EQ(store->secret(), std::nullopt);

    // Stored trimmed, no other setting touched, then accepted.
    dialog.save_button()->click();
    ASSERT_TRUE(saved(dialog));
    // The blanks around the typed text are gone both from the stored key and from what
    // get_api_key() returns.
    EXPECT_EQ(store->secret(), u("mw-new-key-0123456789"));
    EXPECT_EQ(dialog.get_api_key(), u("mw-new-key-0123456789"));
    ASSERT_EQ(prompts->shown.size(), 3u);
    EXPECT_EQ(prompts->shown[2].kind, u("information"));
    EXPECT_EQ(prompts->shown[2].title, u("保存成功"));
    EXPECT_EQ(prompts->shown[2].text, u("API 密钥已保存，程序将继续加载模型列表。"));
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(setting("mintway_base_url"), u("https://gw.example/v1"));
    EXPECT_EQ(setting("llm_use_proxy"), u("0"));
}

TEST_F(KeyDialogs, PromptRunsModally)
{
    // One row per way out of the prompt. The trimmed text is returned even on cancel, so a caller
    // has to look at the code, not at the key, to know whether anything was stored; nullopt stands
    // for an untouched store.
    struct Case {
        bool save;
        const char* typed;
        QDialog::DialogCode code;
        const char* returned;
        std::optional<QString> stored;
    };
    const Case cases[] = {
        {true, "  mw-typed-0123456789  ", QDialog::Accepted, "mw-typed-0123456789", u("mw-typed-0123456789")},
        {false, " mw-cancelled ", QDialog::Rejected, "mw-cancelled", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        store = std::make_shared<cq::MemoryCredentialStore>();
        cq::set_credential_store(store);
        // prompt_for_api_key blocks in its own event loop, so the typing and the click are queued
        // beforehand and run inside that loop, where the prompt is the active modal widget.
        // Capturing by reference works because the call returns only after the dialog has closed.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<cq::ApiKeyPromptDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            dialog->key_edit()->setText(QString::fromUtf8(c.typed));
            (c.save ? dialog->save_button() : dialog->cancel_button())->click();
        });
        const auto [code, key] = cq::prompt_for_api_key(nullptr, prompts);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(key, QString::fromUtf8(c.returned));
        EXPECT_EQ(store->secret(), c.stored);
    }
}

// --- the gateway settings dialog ------------------------------------------------------------

TEST_F(KeyDialogs, GatewayDialogReadsTheSettings)
{
    // Set before the dialog is built: with the key already known, the field is filled by the
    // constructor and needs no wait.
    cq::set_gateway_key("mw-stored-0123456789");
    cq::GatewayConfigDialog dialog(nullptr, prompts);
    EXPECT_EQ(dialog.windowTitle(), u("网关配置"));
    EXPECT_EQ(dialog.key_edit()->text(), u("mw-stored-0123456789"));
    EXPECT_EQ(dialog.key_edit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog.url_edit()->text(), u("https://gw.example/v1"));
    EXPECT_EQ(dialog.url_edit()->placeholderText(), u("默认 ") + cq::account::default_base_url());
    EXPECT_FALSE(dialog.proxy_box()->isChecked());
    EXPECT_EQ(dialog.show_key_box()->text(), u("显示 API 密钥 / Secret"));
    dialog.show_key_box()->setChecked(true);
    EXPECT_EQ(dialog.key_edit()->echoMode(), QLineEdit::Normal);

    // An empty stored address shows the default one; the proxy is on unless "0".
    cq::save_settings({{"mintway_base_url", ""}, {"llm_use_proxy", "yes"}});
    cq::GatewayConfigDialog fresh(nullptr, prompts);
    EXPECT_EQ(fresh.url_edit()->text(), cq::account::default_base_url());
    EXPECT_TRUE(fresh.proxy_box()->isChecked());
}

TEST_F(KeyDialogs, GatewayDialogSaving)
{
    cq::set_gateway_key("mw-stored-0123456789");
    // On the heap because WA_DeleteOnClose makes Qt delete the dialog when it closes; the QPointer
    // turns null at that moment.
    auto* dialog = new cq::GatewayConfigDialog(nullptr, prompts);
    QPointer<cq::GatewayConfigDialog> guard(dialog);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();

    // A refused address: "保存失败", the dialog stays and nothing changes.
    // Each save (and only a save) starts the model lists' refresh, before the
    // confirmation box, with the new settings already stored.
    QStringList refreshed;
    // The handler is program-wide and captures a local list by reference, so it has to be removed
    // before this test ends. It reads the setting at the time of the call, which shows that the
    // new address was stored first.
    cq::set_gateway_saved_handler([&] { refreshed << setting("mintway_base_url"); });
    dialog->url_edit()->setText("http://gw.example.net/v1");
    // Changed together with the refused address, to show that a save is all or nothing: the old
    // key must survive along with the old address.
    dialog->key_edit()->setText("mw-other-0123456789");
    dialog->save_button()->click();
    ASSERT_TRUE(saved(*dialog));
    EXPECT_TRUE(refreshed.isEmpty());
    ASSERT_EQ(prompts->shown.size(), 1u);
    EXPECT_EQ(prompts->shown[0].kind, u("warning"));
    EXPECT_EQ(prompts->shown[0].title, u("保存失败"));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(setting("mintway_base_url"), u("https://gw.example/v1"));
    EXPECT_EQ(store->secret(), u("mw-stored-0123456789"));

    // A setting saved elsewhere meanwhile survives the save.
    cq::save_settings({{"speech_model_ch", "speech-from-elsewhere"}});
    // Blanks count as empty in both fields, with different results: the address falls back to the
    // default one, the key is removed.
    dialog->url_edit()->setText("  ");
    dialog->key_edit()->setText("  ");
    dialog->proxy_box()->setChecked(true);
    dialog->save_button()->click();
    // Waits on the recorded boxes instead of saved(*dialog), as a successful save closes and
    // deletes the dialog and saving() could then be called on a destroyed object.
    ASSERT_TRUE(cq::test::wait_until([&] { return prompts->shown.size() == 2u; }));
    EXPECT_EQ(prompts->shown[1].kind, u("information"));
    EXPECT_EQ(prompts->shown[1].title, u("保存成功"));
    EXPECT_EQ(prompts->shown[1].text, u("网关配置已保存。"));
    EXPECT_EQ(setting("mintway_base_url"), cq::account::default_base_url());
    EXPECT_EQ(setting("llm_use_proxy"), u("1"));
    EXPECT_EQ(store->secret(), std::nullopt);  // an empty field takes the key away
    EXPECT_EQ(setting("speech_model_ch"), u("speech-from-elsewhere"));
    // Exactly one entry: the refused save added none and the successful one ran the handler once.
    EXPECT_EQ(refreshed, QStringList{cq::account::default_base_url()});
    cq::set_gateway_saved_handler({});
    // Deletion on close is deferred to the event loop, hence the wait.
    EXPECT_TRUE(cq::test::wait_until([&] { return guard.isNull(); }));
}

TEST_F(KeyDialogs, GatewayDialogCancelAndSingleton)
{
    // While the dialog is open, a second call hands back the same pointer instead of building
    // another. Cancelling destroys it without the test setting any attribute, so the caller must
    // not keep the raw pointer past closing.
    cq::GatewayConfigDialog* first = cq::show_gateway_config_dialog(nullptr, prompts);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(cq::show_gateway_config_dialog(nullptr, prompts), first);
    QPointer<cq::GatewayConfigDialog> guard(first);
    first->url_edit()->setText("https://changed.example/v1");
    first->proxy_box()->setChecked(true);
    first->cancel_button()->click();
    EXPECT_TRUE(cq::test::wait_until([&] { return guard.isNull(); }));
    EXPECT_EQ(setting("mintway_base_url"), u("https://gw.example/v1"));
    EXPECT_EQ(setting("llm_use_proxy"), u("0"));
    EXPECT_TRUE(prompts->shown.empty());
}

// A credential store that keeps its answer back (waiting for its unlock
// prompt): the dialog says it is saving, keeps painting and answering, and
// cannot be closed under the save; the store's answer then ends it as
// before. Both dialogs that store the key.
TEST_F(KeyDialogs, SavingIntoAStoreThatDoesNotAnswer)
{
    // The two dialogs share no base beyond QDialog, so each row carries the functions that reach
    // its own widgets and one loop body serves both.
    struct Case {
        const char* name;
        std::function<QDialog*()> make;
        std::function<void(QDialog*)> type_key;
        std::function<QPushButton*(QDialog*)> save;
        std::function<bool(QDialog*)> saving;
        std::function<QLabel*(QDialog*)> label;
        const char* confirmation;
    };
    // These unchecked casts hold because a row applies them only to the dialog its own make()
    // created.
    const auto prompt = [](QDialog* d) { return static_cast<cq::ApiKeyPromptDialog*>(d); };
    const auto config = [](QDialog* d) { return static_cast<cq::GatewayConfigDialog*>(d); };
    const Case cases[] = {
        {"key prompt", [&] { return new cq::ApiKeyPromptDialog(nullptr, prompts); },
         [&](QDialog* d) { prompt(d)->key_edit()->setText("mw-held-0123456789"); },
         [&](QDialog* d) { return prompt(d)->save_button(); }, [&](QDialog* d) { return prompt(d)->saving(); },
         [&](QDialog* d) { return prompt(d)->saving_label(); }, "API 密钥已保存，程序将继续加载模型列表。"},
        {"gateway settings", [&] { return new cq::GatewayConfigDialog(nullptr, prompts); },
         [&](QDialog* d) { config(d)->key_edit()->setText("mw-held-0123456789"); },
         [&](QDialog* d) { return config(d)->save_button(); }, [&](QDialog* d) { return config(d)->saving(); },
         [&](QDialog* d) { return config(d)->saving_label(); }, "网关配置已保存。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The recorder is shared by both rows; without clearing it, the second one would find two
        // boxes where one is expected.
        prompts->shown.clear();
        store = std::make_shared<cq::MemoryCredentialStore>();
        cq::set_credential_store(store);
        // Starts the row without a key, and comes before hold() so that this call is not kept
        // waiting too.
        cq::clear_gateway_key();
        std::unique_ptr<QDialog> dialog(c.make());
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
        c.type_key(dialog.get());

        // Held only once the dialog is shown and filled, so the save is the single request that
        // can be waiting.
        store->hold();
        // Lets the store answer even when an ASSERT leaves the test early. Declared after the
        // dialog, it is destroyed first, so a pending save is released while the dialog still
        // exists. After the explicit release() below it merely repeats the call.
        struct Release {
            cq::MemoryCredentialStore& s;
            ~Release() { s.release(); }
        } release{*store};
        c.save(dialog.get())->click();
        // The save has reached the store once one request waits there; before that, the checks
        // below could pass without the store being involved.
        ASSERT_TRUE(cq::test::wait_until([&] { return store->waiting() == 1; }));
        EXPECT_TRUE(c.saving(dialog.get()));
        EXPECT_TRUE(c.label(dialog.get())->isVisible());
        EXPECT_EQ(c.label(dialog.get())->text(), u("正在保存…"));
        EXPECT_FALSE(c.save(dialog.get())->isEnabled());
        // The event loop turns and the dialog paints while the store is silent.
        EXPECT_TRUE(cq::test::keeps_answering(dialog.get()));
        dialog->reject();  // Escape: the save is under way, the dialog stays
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(prompts->shown.empty());
        // Still the same single request: neither the repainting nor the attempt to close has
        // dropped it or started another.
        EXPECT_EQ(store->waiting(), 1);

        store->release();
        ASSERT_TRUE(cq::test::wait_until([&] { return !c.saving(dialog.get()); }));
        EXPECT_EQ(store->secret(), u("mw-held-0123456789"));
        ASSERT_EQ(prompts->shown.size(), 1u);
        EXPECT_EQ(prompts->shown[0].title, u("保存成功"));
        EXPECT_EQ(prompts->shown[0].text, u(c.confirmation));
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_FALSE(c.label(dialog.get())->isVisible());
    }
}

// A dialog opened while the first read of the key is still out fills the
// key in once the store answers; meanwhile it cannot save an empty key over it.
TEST_F(KeyDialogs, TheKeyIsFilledInWhenTheStoreAnswers)
{
    store = std::make_shared<cq::MemoryCredentialStore>(u("mw-stored-0123456789"));
    cq::set_credential_store(store);
    // The hold precedes the first read, so the stored key exists but cannot be delivered yet.
    store->hold();
    struct Release {
        cq::MemoryCredentialStore& s;
        ~Release() { s.release(); }
    } release{*store};
    QObject reader;
    // The callback is empty because only the side effect matters: it starts the read of the key.
    // Waiting for the store to report it ensures the dialog opens in the middle of that read.
    cq::load_settings_later(&reader, [](const Json&) {});
    ASSERT_TRUE(cq::test::wait_until([&] { return store->waiting() == 1; }));
    cq::GatewayConfigDialog dialog(nullptr, prompts);
    EXPECT_TRUE(dialog.key_edit()->text().isEmpty());
    EXPECT_FALSE(dialog.key_edit()->isEnabled());
    EXPECT_FALSE(dialog.save_button()->isEnabled());
    EXPECT_EQ(dialog.key_edit()->placeholderText(), u("正在读取密钥…"));
    store->release();
    // The save button doubles as the signal that the key has arrived; once it is enabled, the
    // field must already hold the stored text.
    ASSERT_TRUE(cq::test::wait_until([&] { return dialog.save_button()->isEnabled(); }));
    EXPECT_EQ(dialog.key_edit()->text(), u("mw-stored-0123456789"));
    EXPECT_TRUE(dialog.key_edit()->isEnabled());
    // The hint belongs to the reading phase only. Left in place, it would show again as soon as
    // the user emptied the field.
    EXPECT_TRUE(dialog.key_edit()->placeholderText().isEmpty());
}

TEST_F(KeyDialogs, EveryTextIsReadableOnASmallScreen)
{
    // Created before the dialogs and destroyed after them, so they are built and measured under
    // the application theme, whose fonts and spacing decide whether a text fits.
    cq::test::AppThemeScope theme;
    cq::ApiKeyPromptDialog key(nullptr, prompts);
    cq::GatewayConfigDialog config(nullptr, prompts);
    // An initializer list needs a single element type, so both pointers are cast to the common
    // base.
    for (QDialog* dialog : {static_cast<QDialog*>(&key), static_cast<QDialog*>(&config)}) {
        cq::test::show_on_small_screen(dialog);
        // One entry per clipped text; joined into the failure message under the dialog's title, so
        // that a failing run names what did not fit.
        const QStringList faults = cq::test::clipped_texts(dialog);
        EXPECT_TRUE(faults.isEmpty()) << dialog->windowTitle().toStdString() << ":\n"
                                      << faults.join(QLatin1Char('\n')).toStdString();
    }
}

}  // namespace
