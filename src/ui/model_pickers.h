// The LLM pickers of every tool dialog.
//  - make_combo_searchable: a combo box that filters its list by what is
//    typed (anywhere in the label, any letter case) and accepts only listed
//    items;
//  - LLMSelector: the one-model row ("模型选择:", the model list, "刷新模型"
//    and the key status);
//  - ScoreModelRow: a numbered row of one scoring model, building the
//    `LlmTask` of its choice.
// Both offer the gateway's LLMs (newest version per family) from cheapest to
// dearest with priced labels; the model id is each item's data, and the
// model's description its tooltip. GUI thread only.
#pragma once

#include "data/json_values.h"
#include "gateway/llm_task.h"

#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;

namespace cq {

void make_combo_searchable(QComboBox* combo, bool strict = true);

// The model a combo box stands on: the current item's data, trimmed, else the
// current text up to its price part " (".
QString combo_model_id(const QComboBox& combo);

// Appends one model: its priced label, the id as data and, when not empty,
// the description (the gateway's text, shown as written) as tooltip.
void add_model_entry(QComboBox& combo, const QString& model_id, const QString& description);

// Makes the item carrying `model_id` current, adding a priced item (with the
// model's description as tooltip) when none carries it.
void select_model_item(QComboBox& combo, const QString& model_id, const QString& provider, const Json& settings);

// Shows on `label` the state of the gateway key for a model that needs
// nothing else (the image, video and speech models): "✓ 就绪", or why there
// is no key ("正在读取密钥…", "✗ 系统凭据库没有应答", "✗ 未配置 API Key"); a
// key being read is shown once it is in, while the label lives.
void show_gateway_key_status(QLabel* label);

class LLMSelector : public QWidget {
    Q_OBJECT
public:
    // `only_with_key` has no effect; `need_image_support` offers only models
    // that accept pictures.
    explicit LLMSelector(QWidget* parent = nullptr, bool only_with_key = false, bool show_label = true,
                         bool need_image_support = false);

    QComboBox* provider_combo = nullptr;  // hidden; the one item "Mintway"
    QComboBox* model_combo = nullptr;
    QPushButton* refresh_models_btn = nullptr;
    QLabel* api_status_label = nullptr;

    QString provider() const;
    QString model() const;
    // The gateway's key, address and proxy choice as saved now, not as they
    // were when the row was built.
    QString api_key() const;
    QString base_url() const;
    bool use_proxy() const;
    // The chosen model with the gateway as saved now: what a call is made with.
    LlmTask task() const;

private:
    void fill_models();
    void update_status();
    void refresh_models();

    Json settings_;
    QString provider_;
    bool need_image_support_;
};

class ScoreModelRow : public QWidget {
    Q_OBJECT
public:
    // `settings` is the caller's map, read whenever the row fills or answers;
    // it must outlive the row.
    ScoreModelRow(int index, Json& settings, QWidget* parent = nullptr, bool need_image_support = false);

    QLabel* number_label = nullptr;
    QComboBox* provider_combo = nullptr;  // hidden; the providers with a key
    QComboBox* model_combo = nullptr;
    QLabel* status_label = nullptr;

    QString provider() const;
    QString model() const;
    // The gateway's key as saved now.
    QString api_key() const;
    void set_model(const QString& provider, const QString& model);
    // Offers again the providers that have a key in the settings (a key read
    // since the row was built), keeping the one chosen when it is still there.
    void offer_providers();
    // The models the row's list offers, in list order (cheapest first),
    // without any model added to it by set_model.
    QStringList offered_models() const;
    // With a split provider given, a row on the same provider and model says so.
    void refresh_status(const QString& split_provider = QString(), const QString& split_model = QString());
    // The row's model with the gateway as saved now.
    LlmTask task() const;

private:
    void add_providers();
    void fill_models();

    Json& settings_;
    bool need_image_support_;
    // What refresh_status was last given, for its refresh once a key being read is in.
    QString split_provider_;
    QString split_model_;
};

}  // namespace cq
