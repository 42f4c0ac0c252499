// What the tests of the optimiser and the translator share: the stand-in
// gateway named in fresh settings with a key, two LLMs (one that sees
// pictures, one that does not), the user's answers, a stand-in for the
// gateway settings dialog, and waits for a call to come back.
#pragma once

#include "assistants/prompt_optimizer.h"
#include "assistants/widgets/assistant_chat_support.h"
#include "assistants/widgets/dialogue_translator_dialog.h"
#include "assistants/widgets/prompt_optimize_log_dialog.h"
#include "assistants/widgets/prompt_optimizer_dialog.h"
#include "data/credential_store.h"
#include "data/dialog_threads.h"
#include "data/generation_settings.h"
#include "support/fake_prompts.h"
#include "support/qstring_print.h"
#include "support/sim_fixture.h"
#include "ui/dialog_manager.h"

#include <QCoreApplication>
#include <QDialog>
#include <QImage>
#include <QPointer>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace cq::test {

inline const char* const SEEING_MODEL = "lab/seer-1";
inline const char* const BLIND_MODEL = "lab/scribe-1";

class ChatDialogTest : public SimTest {
protected:
    void SetUp() override
    {
        set_credential_store(std::make_shared<MemoryCredentialStore>());
        SimTest::SetUp();
        name_sim_in_settings();
        save_settings(
            Json{{"mintway_models",
                  Json::array({Json{{"id", SEEING_MODEL}, {"image", true}, {"description", "<b>看图</b>模型"}},
                               Json{{"id", BLIND_MODEL}, {"image", false}}})},
                 {"llm_model_mintway", SEEING_MODEL}});
        ClockHooks hooks;
        hooks.sleep = [](std::chrono::milliseconds) {};
        set_clock_hooks(hooks);
        services.prompts = prompts;
        services.open_gateway_config = [this](QWidget* parent) -> QDialog* {
            auto* config = new QDialog(parent);
            config->setAttribute(Qt::WA_DeleteOnClose);
            config->show();
            gateway_config = config;
            ++gateway_config_opened;
            return config;
        };
    }

    void TearDown() override
    {
        close_dialog<PromptOptimizeLogDialog>();
        close_dialog<PromptOptimizeDialog>();
        close_dialog<DialogueTranslateDialog>();
        wait_for_dialog_threads();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        set_clock_hooks({});
        SimTest::TearDown();
        set_credential_store(std::make_shared<MemoryCredentialStore>());
    }

    std::vector<sim::Request> chats() const { return sim.requests_to("POST", "/v1/chat/completions"); }
    static QString system_of(const sim::Request& r) { return qs(r.json["messages"][0]["content"].get<std::string>()); }
    static QString user_of(const sim::Request& r)
    {
        return qs(r.json["messages"][1]["content"][0]["text"].get<std::string>());
    }
    static size_t pictures_of(const sim::Request& r) { return r.json["messages"][1]["content"].size() - 1; }

    // A reply that comes `ms` late, so the dialog can be closed meanwhile.
    void reply_late(const std::string& text, int ms)
    {
        sim.enqueue("POST", "/v1/chat/completions",
                    sim::Reply::json({{"choices", {{{"message", {{"role", "assistant"}, {"content", text}}}}}}})
                        .delayed(std::chrono::milliseconds(ms)));
    }

    QString picture(const QString& name) const
    {
        const QString path = dir.file(name);
        QImage image(80, 60, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        image.save(path);
        return path;
    }

    static Json journal_entries() { return prompt_optimizer::read_optimize_logs(); }

    // The gateway's model list answers with `models` ({"id", "supports_image", …}).
    void serve_models(const Json& models)
    {
        sim.on("GET", "/v1/models", [models](const sim::Request&) {
            return sim::Reply::json(Json{{"object", "list"}, {"data", models}});
        });
    }

    // Until `busy` says the call is back (at most 20 s).
    template <class D>
    static bool wait_until_idle(D* dialog)
    {
        QPointer<D> d(dialog);
        return QTest::qWaitFor([&] { return !d || !d->calling(); }, 20000);
    }

    std::shared_ptr<FakePrompts> prompts = std::make_shared<FakePrompts>();
    AssistantServices services;
    QPointer<QDialog> gateway_config;
    int gateway_config_opened = 0;
};

}  // namespace cq::test
