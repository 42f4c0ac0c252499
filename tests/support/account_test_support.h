// Shared set-up of the account dialog tests: the stand-in gateway named in
// the settings with a stored key, message boxes answered by the fake
// prompts, and a wait that keeps the event loop turning.
#pragma once

#include "data/credential_store.h"
#include "data/dialog_threads.h"
#include "data/generation_settings.h"
#include "support/fake_prompts.h"
#include "support/sim_fixture.h"
#include "ui/key_wait.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

namespace cq::test {

// Turns the event loop until `done` holds or `ms` have passed.
inline bool wait_until(const std::function<bool()>& done, int ms = 10000)
{
    return QTest::qWaitFor(done, ms);
}

// Whether the event loop turns and `window` paints while the caller holds
// something back: a window waiting on it in the GUI thread does neither,
// however long it is given (the generous bound is for a loaded machine).
inline bool keeps_answering(QWidget* window)
{
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    return QTest::qWaitFor([&] { return ticks >= 5; }, 5000) && !window->grab().isNull();
}

// A credential store holding `key` (none: nothing stored) that keeps its answers back, as a locked
// keyring waiting for its unlock prompt does, with the first read of the key
// under way as at start-up. It answers at answer(); give_up() is a store that
// never answers (its time-out: no store reached). Released when it goes, so a
// test that returns early leaves no read of the key waiting into the tests
// after it, and a fresh store takes its place; while it lives, only answer()
// and give_up() let a held call through.
class LateKeyStore {
public:
    explicit LateKeyStore(std::optional<QString> key) : store(std::make_shared<MemoryCredentialStore>(std::move(key)))
    {
        store->hold();
        set_credential_store(store);
        load_settings_later(&reader_, [](const Json&) {});
    }
    ~LateKeyStore()
    {
        store->release();
        wait_for_background_threads();
        set_credential_store(std::make_shared<MemoryCredentialStore>());
    }
    LateKeyStore(const LateKeyStore&) = delete;
    LateKeyStore& operator=(const LateKeyStore&) = delete;

    void answer() { store->release(); }
    void give_up()
    {
        store->fail_with(CredentialStatus::Unavailable);
        store->release();
    }

    std::shared_ptr<MemoryCredentialStore> store;

private:
    QObject reader_;
};

// The gateway key absent in one of the ways the program tells apart
// (ui/key_wait.h), held while it lives: its first read still under way, a
// store that never answered that read, or no key stored (the store
// answered). A read under way ends with the store's key at answer().
class AbsentKey {
public:
    explicit AbsentKey(KeyAbsence how)
    {
        if (how == KeyAbsence::Missing) {
            set_credential_store(std::make_shared<MemoryCredentialStore>());
            (void)gateway_key();
            return;
        }
        late_.emplace(QStringLiteral("mw-held-0123456789"));
        if (how == KeyAbsence::StoreSilent) {
            late_->give_up();
            wait_until([] { return !gateway_key_being_read(); });
        }
    }
    void answer() { late_->answer(); }

private:
    std::optional<LateKeyStore> late_;
};

// The stand-in gateway as the settings' gateway, with a key in a fresh
// in-memory credential store.
class AccountSimTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        store = std::make_shared<MemoryCredentialStore>();
        set_credential_store(store);
        name_sim_in_settings(QStringLiteral("/v1"));
        prompts = std::make_shared<FakePrompts>();
    }

    void TearDown() override
    {
        // Nothing of a test may still run when the next one starts.
        wait_for_dialog_threads();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        set_credential_store(std::make_shared<MemoryCredentialStore>());
        save_settings(Json{{"mintway_base_url", std::string(DEFAULT_BASE_URL) + "/v1"}, {"llm_use_proxy", "1"}});
        SimTest::TearDown();
    }

    size_t requests_to(const char* path) const { return sim.requests_to("GET", path).size(); }

    std::shared_ptr<MemoryCredentialStore> store;
    std::shared_ptr<FakePrompts> prompts;
};

}  // namespace cq::test
