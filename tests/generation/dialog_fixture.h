// Set-up shared by the generation dialog tests: an empty settings file and
// credential store, message boxes and file dialogs answered by FakePrompts,
// assistants that record what they were asked and answer when told, empty
// model caches, and small pictures on disk.
#pragma once

#include "data/credential_store.h"
#include "data/dialog_threads.h"
#include "data/generation_settings.h"
#include "gateway/model_cache.h"
#include "support/fake_prompts.h"
#include "support/null_assistants.h"
#include "support/qstring_print.h"
#include "support/test_utils.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace cq::test {

// Turns the event loop until `done` holds or `ms` have passed.
inline bool turn_events_until(const std::function<bool()>& done, int ms = 10000)
{
    return QTest::qWaitFor(done, ms);
}

class FakeAssistants : public test::NullAssistants {
public:
    std::vector<OptimizeRequest> optimize_requests;
    std::vector<AutoGenRequest> auto_requests;
    OptimizeResult optimize_result;
    AutoResult auto_result;

    void optimize_prompt_with_dialog(QWidget*, const OptimizeRequest& request, OptimizeResult on_result) override
    {
        optimize_requests.push_back(request);
        optimize_result = std::move(on_result);
    }
    void open_auto_gen_dialog(QWidget*, const AutoGenRequest& request, AutoResult on_accepted) override
    {
        auto_requests.push_back(request);
        auto_result = std::move(on_accepted);
    }
    std::vector<QString> attempt_titles;
    Json attempt_records;
    QString attempt_history_dir;
    AttemptPick attempt_pick;
    void show_attempts(QWidget*, const QString& title, const Json& records, const QString& history_dir,
                       AttemptPick on_pick) override
    {
        attempt_titles.push_back(title);
        attempt_records = records;
        attempt_history_dir = history_dir;
        attempt_pick = std::move(on_pick);
    }
};

// The item values (data) of a combo box, in order.
inline QStringList combo_values(const QComboBox& combo)
{
    QStringList values;
    for (int i = 0; i < combo.count(); ++i)
        values << combo.itemData(i).toString();
    return values;
}

inline QStringList combo_texts(const QComboBox& combo)
{
    QStringList texts;
    for (int i = 0; i < combo.count(); ++i)
        texts << combo.itemText(i);
    return texts;
}

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        store = std::make_shared<MemoryCredentialStore>();
        set_credential_store(store);
        QFile::remove(get_config_path());
        clear_model_caches();
        prompts = std::make_shared<FakePrompts>();
        assistants = std::make_shared<FakeAssistants>();
    }

    void TearDown() override
    {
        wait_for_dialog_threads();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        clear_model_caches();
        QFile::remove(get_config_path());
        set_credential_store(std::make_shared<MemoryCredentialStore>());
    }

    static void clear_model_caches()
    {
        for (const QString& category : model_cache::MODEL_CATEGORIES())
            model_cache::set_models(category, {});
    }

    // A small picture (or, with `bytes`, a file holding them) in the test folder.
    QString picture(const QString& name, const QByteArray& bytes = QByteArray()) const
    {
        const QString path = dir.file(name);
        if (bytes.isEmpty()) {
            QImage image(80, 60, QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
            image.save(path);
        } else {
            write_bytes(path, bytes);
        }
        return path;
    }

    TempDir dir;
    std::shared_ptr<MemoryCredentialStore> store;
    std::shared_ptr<FakePrompts> prompts;
    std::shared_ptr<FakeAssistants> assistants;
};

}  // namespace cq::test
