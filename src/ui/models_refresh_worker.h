// The "刷新模型" button of the LLM pickers: fetch the gateway's LLM list in a
// worker thread, store it in the settings (`mintway_models`) and refill the
// model combo box with the newest version of each model, priced labels and
// description tooltips, keeping the model that was selected.
#pragma once

#include "data/json_metatype.h"
#include "data/json_values.h"

#include <QString>
#include <QThread>

#include <functional>
#include <map>

class QComboBox;
class QPushButton;
class QWidget;

namespace cq {

// Provider id -> (display name, fetch of its LLM list).
struct ModelsFetcher {
    QString name;
    std::function<Json(const QString& api_key, const QString& base_url, bool use_proxy)> fetch;
};
const std::map<QString, ModelsFetcher>& FETCHERS();

class ModelsRefreshWorker : public QThread {
    Q_OBJECT
public:
    ModelsRefreshWorker(const QString& provider, const QString& api_key, const QString& base_url, bool use_proxy,
                        QObject* parent = nullptr);

signals:
    // ok: `payload` is the fetched list of LLM entries; otherwise the error
    // text (a JSON string).
    void fetch_done(bool ok, const cq::Json& payload);

protected:
    void run() override;

private:
    QString provider_;
    QString api_key_;
    QString base_url_;
    bool use_proxy_;
};

// Starts a refresh and returns its worker at once. The button is disabled
// until the result is in. The worker belongs to nobody: it is a dialog thread
// (dialog_threads.h), so a host closed during the fetch never takes a running
// thread down with it, and program exit waits for it. A result that arrives
// after the host is gone is dropped. `settings` (the caller's map, receiving the new list) must live as
// long as `host`; the gateway asked is the one saved now (current_gateway).
ModelsRefreshWorker* start_models_refresh(QWidget* host_widget, QComboBox* model_combo, QPushButton* refresh_btn,
                                          Json& settings, std::function<void(const QString&)> status_tip = {},
                                          const QString& provider = QStringLiteral("mintway"),
                                          std::function<void()> on_finished = {});

}  // namespace cq
