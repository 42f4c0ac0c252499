/*
 * Fetches a provider's model list on a separate thread and brings it back to the GUI thread, where
 * it is stored in the caller's settings, saved and shown in the combo box. start_models_refresh
 * reads the gateway, disables the button and starts the worker; run turns success and failure
 * alike into a fetch_done signal, and the queued handler does the rest. run itself touches neither
 * settings nor widgets, so it needs no locking against the dialog.
 */
#include "ui/models_refresh_worker.h"

#include "data/dialog_threads.h"
#include "data/generation_settings.h"
#include "data/logging.h"
#include "gateway/llm_api.h"
#include "gateway/llm_task.h"
#include "gateway/openrouter_models.h"
#include "ui/model_pickers.h"
#include "ui/user_prompts.h"

#include <QComboBox>
#include <QPointer>
#include <QPushButton>

namespace cq {
namespace {

const char* const REFRESH_TEXT = "刷新模型";

// Refills the combo box without emitting change signals; returns the items added.
int refill(QComboBox& combo, const Json& models)
{
    const QString keep = combo_model_id(combo);
    // Only the combo box is silenced. Its item model still signals, so the popup and the completer
    // follow the new items.
    const QSignalBlocker blocker(&combo);
    combo.clear();
    for (const Json& entry : openrouter_models::latest_version_models(models)) {
        // An entry is either a bare id string or an object with an "id".
        const QString id = entry.is_string() ? qs(entry.get<std::string>()) : json_str(entry, "id");
        add_model_entry(combo, id, trim_unicode(json_str(entry, "description")));
    }
    const int found = combo.findData(keep);
    if (found >= 0)
        combo.setCurrentIndex(found);
    return combo.count();
}

}  // namespace

const std::map<QString, ModelsFetcher>& FETCHERS()
{
    // Allocated once and not destroyed, so a worker still running at exit can go on reading it.
    static const auto* table = new std::map<QString, ModelsFetcher>{
        {QStringLiteral("mintway"),
         {QStringLiteral("Mintway"), [](const QString& key, const QString& base_url, bool use_proxy) {
              return openrouter_models::fetch_mintway_models(key, base_url, use_proxy);
          }}}};
    return *table;
}

ModelsRefreshWorker::ModelsRefreshWorker(const QString& provider, const QString& api_key, const QString& base_url,
                                         bool use_proxy, QObject* parent)
    : QThread(parent), provider_(provider), api_key_(api_key), base_url_(base_url), use_proxy_(use_proxy)
{
    // fetch_done crosses threads through a queued connection, which has to copy its arguments; Qt
    // can do that only for a type registered under the name used in the signal.
    qRegisterMetaType<Json>("cq::Json");
}

void ModelsRefreshWorker::run()
{
    // An exception leaving run would end the process, so failures become a fetch_done with the
    // error text. An unknown provider takes the same way.
    try {
        const auto it = FETCHERS().find(provider_);
        if (it == FETCHERS().end())
            throw Error(QStringLiteral("不支持的模型提供方：%1").arg(provider_));
        Json models = it->second.fetch(api_key_, base_url_, use_proxy_);
        emit fetch_done(true, models);
    } catch (const std::exception& e) {
        emit fetch_done(false, Json(ss(error_text(e))));
    } catch (...) {
        emit fetch_done(false, Json("未知错误"));
    }
}

ModelsRefreshWorker* start_models_refresh(QWidget* host_widget, QComboBox* model_combo, QPushButton* refresh_btn,
                                          Json& settings, std::function<void(const QString&)> status_tip,
                                          const QString& provider, std::function<void()> on_finished)
{
    const auto fetcher = FETCHERS().find(provider);
    const QString name =
        (fetcher != FETCHERS().end() ? fetcher->second : FETCHERS().at(QStringLiteral("mintway"))).name;
    // The gateway as saved now, not as the dialog found it when it opened.
    const Json gateway = current_gateway(settings);
    // With the provider "mintway" the keys read are "mintway_api_key" and "mintway_base_url".
    const QString api_key = json_str(gateway, ss(provider + QStringLiteral("_api_key")).c_str());
    const QString base_url = json_str(gateway, ss(provider + QStringLiteral("_base_url")).c_str());

    // The button or the combo box may be destroyed during the fetch while the host lives on; the
    // handler tests both pointers before using them.
    QPointer<QPushButton> button(refresh_btn);
    QPointer<QComboBox> combo(model_combo);
    if (button) {
        button->setEnabled(false);
        button->setText(QStringLiteral("拉取中…"));
    }

    auto* worker = new ModelsRefreshWorker(provider, api_key, base_url, llm_api::llm_use_proxy(gateway));
    // host_widget is the context object: once it is destroyed the handler no longer runs, which is
    // what makes capturing settings by reference possible.
    QObject::connect(
        worker, &ModelsRefreshWorker::fetch_done, host_widget,
        [host_widget, button, combo, &settings, name, provider, status_tip, on_finished](bool ok, const Json& payload) {
            try {
                // Restored before the result is looked at, so a failed fetch leaves a usable
                // button too.
                if (button) {
                    button->setEnabled(true);
                    button->setText(QString::fromUtf8(REFRESH_TEXT));
                }
                if (!ok) {
                    widget_prompts()->warning(
                        host_widget, QStringLiteral("拉取失败"),
                        QStringLiteral("获取 %1 模型列表失败：\n%2").arg(name, value_str(payload)));
                    return;
                }
                const std::string key = ss(provider + QStringLiteral("_models"));
                settings[key] = payload;
                try {
                    save_settings(Json{{key, payload}});
                } catch (const std::exception&) {
                    // The list is still in use for this dialog; the next refresh saves it again.
                }
                const int added = combo ? refill(*combo, payload) : 0;
                if (status_tip)
                    status_tip(QStringLiteral("已更新模型列表：%1 个（共拉取 %2 个，仅保留各模型最新版本）")
                                   .arg(added)
                                   .arg(payload.size()));
                if (on_finished) {
                    try {
                        on_finished();
                    } catch (...) {
                        // The caller's follow-up must not undo the refill.
                    }
                }
            } catch (const std::exception& e) {
                get_logger("openrouter_models")->warn("[start_models_refresh] 刷新模型列表失败: {}", error_text(e));
            }
        },
        Qt::QueuedConnection);
    start_dialog_thread(worker);
    return worker;
}

}  // namespace cq
