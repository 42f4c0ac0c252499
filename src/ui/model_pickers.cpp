/*
 * Builds searchable lists of language models and the two widgets around them: a row for one model
 * and a numbered row for scoring. Ids come from the settings, pass an optional picture filter and
 * a price sort, and land in a combo box whose items keep the bare id as data. combo_model_id reads
 * the choice back, and current_llm_task joins it with the gateway saved at that moment. Status
 * labels are drawn from the same state and drawn again once a key still being read is in.
 * LLMSelector works on its own loaded settings, while ScoreModelRow holds a reference to its
 * caller's.
 */
#include "ui/model_pickers.h"

#include "data/generation_settings.h"
#include "gateway/llm_api.h"
#include "gateway/model_price_cache.h"
#include "gateway/openrouter_models.h"
#include "ui/key_wait.h"
#include "ui/models_refresh_worker.h"
#include "ui/ui_theme.h"
#include "ui/user_prompts.h"

#include <QComboBox>
#include <QCompleter>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>

namespace cq {
namespace {

using openrouter_models::get_model_description;
using openrouter_models::model_supports_image;

const char* const READY_COLOR = "#2e7d32";
const char* const FAULT_COLOR = "#c62828";
const char* const KEY_MISSING_COLOR = "#e65100";
const char* const KEY_READING_COLOR = "#909399";

// Filters the list as the user types and keeps the line on listed items.
// Lives as a child of its combo box.
class ComboSearch : public QObject {
public:
    // setEditable comes first because it creates the line edit that the completer, the event
    // filter and the strict check attach to. The completer shares the combo's own model, so a list
    // that is cleared and refilled later is searched without setting this up again.
    ComboSearch(QComboBox* combo, bool strict) : QObject(combo), combo_(combo)
    {
        combo->setEditable(true);
        // By default Enter on unknown text would append it as a new item, one that carries no
        // model id as data.
        combo->setInsertPolicy(QComboBox::NoInsert);
        completer_ = new QCompleter(combo->model(), combo);
        completer_->setCompletionColumn(combo->modelColumn());
        completer_->setCompletionMode(QCompleter::PopupCompletion);
        completer_->setCaseSensitivity(Qt::CaseInsensitive);
        completer_->setFilterMode(Qt::MatchContains);
        combo->setCompleter(completer_);
        combo->lineEdit()->installEventFilter(this);
        // The popup reports the label that was picked, not its row, so select_text has to look the
        // index up again.
        connect(completer_, QOverload<const QString&>::of(&QCompleter::activated), this,
                [this](const QString& text) { select_text(text); });
        if (strict)
            connect(combo->lineEdit(), &QLineEdit::editingFinished, this, [this] { keep_listed_item(); });
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // One click shows the whole list, the typed text ready to be replaced.
        if (event->type() == QEvent::MouseButtonRelease && watched == combo_->lineEdit()) {
            combo_->lineEdit()->selectAll();
            completer_->setCompletionPrefix(QString());
            completer_->complete();
        }
        // The click is not swallowed: the line edit still handles the release itself.
        return false;
    }

private:
    // The item whose text equals `text`, exactly or else ignoring case; -1.
    int find_item(const QString& text) const
    {
        // The exact pass goes first so that, of two labels differing only in letter case, the one
        // written as typed wins.
        const int exact = combo_->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
        return exact >= 0 ? exact : combo_->findText(text, Qt::MatchFixedString);
    }

    void select_text(const QString& text)
    {
        const int found = find_item(text);
        if (found >= 0)
            combo_->setCurrentIndex(found);
    }

    // Runs on Enter or when the line loses focus. Text that names an item moves the choice there;
    // anything else falls back to the current item, so typing "xyz" over a chosen "abc" ends as
    // "abc" again. With no current item there is nothing to fall back to and the text stays.
    void keep_listed_item()
    {
        if (combo_->currentIndex() < 0)
            return;
        const int found = find_item(combo_->lineEdit()->text());
        if (found >= 0)
            combo_->setCurrentIndex(found);
        combo_->setEditText(combo_->itemText(combo_->currentIndex()));
    }

    QComboBox* combo_;
    QCompleter* completer_;
};

void add_model_item(QComboBox& combo, const QString& model_id, const QString& provider, const Json& settings)
{
    add_model_entry(combo, model_id, get_model_description(provider, model_id, settings));
}

void fill_model_combo(QComboBox& combo, const QStringList& model_ids, const QString& provider, const Json& settings)
{
    // Clearing and then adding makes the first item current, which after the sort is the cheapest
    // model; callers that want another one select it afterwards.
    combo.clear();
    for (const QString& id : model_price_cache::sort_models_by_price(model_ids))
        add_model_item(combo, id, provider, settings);
}

// The model list of a picker: wide enough for priced labels, searchable, its
// tooltip the current model's description.
QComboBox* new_model_combo(QWidget* parent)
{
    auto* combo = new QComboBox(parent);
    combo->setMinimumContentsLength(36);
    // The size hint follows the 36 characters set above, not the longest label, so a long model
    // name cannot stretch the dialog.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumWidth(360);
    make_combo_searchable(combo);
    QObject::connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), combo,
                     [combo] { combo->setToolTip(combo->currentData(Qt::ToolTipRole).toString()); });
    return combo;
}

QLabel* new_status_label(QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setStyleSheet(QStringLiteral("font-size: 10px;"));
    label->setWordWrap(false);
    return label;
}

void show_status(QLabel* label, const QString& text, const QString& tooltip, const char* color)
{
    label->setText(text);
    label->setToolTip(tooltip);
    label->setStyleSheet(QStringLiteral("color: %1; font-size: 10px;").arg(QLatin1String(color)));
}

// A row without a key says why: a key still being read is no fault, and a
// store that did not answer may hold one.
void show_no_key(QLabel* label, const KeyStatusText& missing, const char* color)
{
    const KeyStatusText shown = no_key_status(missing);
    // Grey replaces the caller's colour only while the key is being read; for other kinds of
    // absence the caller's colour stands.
    show_status(label, shown.text, shown.tooltip, key_absence() == KeyAbsence::Reading ? KEY_READING_COLOR : color);
}

// The status of a row whose model is ready whenever the key is there.
void show_key_status(QLabel* label, bool has_key)
{
    if (has_key)
        show_status(label, QStringLiteral("✓ 就绪"), QStringLiteral("API Key 已配置"), READY_COLOR);
    else
        show_no_key(label, {QStringLiteral("✗ 未配置 API Key"), llm_api::missing_key_tooltip()}, FAULT_COLOR);
}

QStringList picture_capable(const QStringList& model_ids, const QString& provider, const Json& settings)
{
    QStringList kept;
    for (const QString& id : model_ids) {
        if (model_supports_image(provider, id, settings))
            kept << id;
    }
    return kept;
}

}  // namespace

void add_model_entry(QComboBox& combo, const QString& model_id, const QString& description)
{
    combo.addItem(model_price_cache::format_model_label(model_id, model_id, QStringLiteral("llm")), model_id);
    // The new item is the last one, hence count() - 1. An item without a description has no value
    // in this role, so choosing it clears the tooltip of the combo box.
    if (!description.isEmpty())
        combo.setItemData(combo.count() - 1, plain_tooltip(description), Qt::ToolTipRole);
}

void make_combo_searchable(QComboBox* combo, bool strict)
{
    // The combo box owns the helper and deletes it. Call this once per combo box, since each call
    // adds another event filter and set of connections.
    new ComboSearch(combo, strict);
}

QString combo_model_id(const QComboBox& combo)
{
    const QString data = combo.currentData().toString().trimmed();
    if (!data.isEmpty())
        return data;
    const QString text = combo.currentText();
    // Used when the current item has no data: "demo-model (2.5)" is cut at index 10 and gives
    // "demo-model". Text without " (" is taken whole.
    const int cut = text.indexOf(QStringLiteral(" ("));
    return (cut >= 0 ? text.left(cut) : text).trimmed();
}

void select_model_item(QComboBox& combo, const QString& model_id, const QString& provider, const Json& settings)
{
    int found = combo.findData(model_id);
    if (found < 0) {
        add_model_item(combo, model_id, provider, settings);
        // An id that was not listed goes to the end, outside the price order.
        found = combo.count() - 1;
    }
    combo.setCurrentIndex(found);
}

void show_gateway_key_status(QLabel* label)
{
    const auto show = [label] {
        show_key_status(label, !json_str(current_gateway(Json::object()), "mintway_api_key").isEmpty());
    };
    // Draws the label now, so that it can say the key is being read; the same lambda runs again
    // when the key arrives.
    show();
    if (gateway_key_being_read())
        when_gateway_key_read(label, show);
}

// --- the one-model row -------------------------------------------------------------------------

LLMSelector::LLMSelector(QWidget* parent, bool only_with_key, bool show_label, bool need_image_support)
    : QWidget(parent), settings_(load_settings()), provider_(QStringLiteral("mintway")),
      need_image_support_(need_image_support)
{
    Q_UNUSED(only_with_key);
    provider_combo = new QComboBox(this);
    provider_combo->addItem(llm_api::get_provider_config(provider_).name, provider_);
    provider_combo->setVisible(false);
    model_combo = new_model_combo(this);
    refresh_models_btn = new QPushButton(QStringLiteral("刷新模型"), this);
    refresh_models_btn->setToolTip(QStringLiteral("在线拉取全部可用模型"));
    style_button(refresh_models_btn, QStringLiteral("primary"), QStringLiteral("sm"));
    api_status_label = new_status_label(this);

    auto* form = new QFormLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(6);
    auto* row = new QHBoxLayout();
    row->setSpacing(4);
    row->addWidget(model_combo, 1);
    row->addWidget(refresh_models_btn);
    row->addWidget(api_status_label);
    if (show_label)
        form->addRow(QStringLiteral("模型选择:"), row);
    else
        form->addRow(row);

    connect(refresh_models_btn, &QPushButton::clicked, this, [this] { refresh_models(); });
    // fill_models ends in update_status, so both the list and the status label must exist by now.
    fill_models();
    // A key still being read is shown once it is in, not as missing for as long as the row lives.
    if (gateway_key_being_read())
        when_gateway_key_read(this, [this] { update_status(); });
}

QString LLMSelector::provider() const
{
    return provider_;
}

QString LLMSelector::model() const
{
    return combo_model_id(*model_combo);
}

QString LLMSelector::api_key() const
{
    // Builds a whole task for one field, as base_url and use_proxy do. A caller that needs several
    // values should take task() once, so that they come from one reading of the gateway.
    return task().api_key;
}

QString LLMSelector::base_url() const
{
    return task().base_url;
}

bool LLMSelector::use_proxy() const
{
    return task().use_proxy;
}

LlmTask LLMSelector::task() const
{
    return current_llm_task(provider_, model());
}

void LLMSelector::fill_models()
{
    QStringList ids = openrouter_models::get_models(provider_, settings_);
    if (need_image_support_)
        ids = picture_capable(ids, provider_, settings_);
    // For the provider "mintway" the key is "llm_model_mintway". A saved value wins; without one
    // the provider's default model is used.
    const Json* saved = json_find(settings_, ss(QStringLiteral("llm_model_") + provider_).c_str());
    const QString remembered = saved ? value_str(*saved) : llm_api::get_provider_config(provider_).default_model;
    // A remembered model missing from the list is added before the price sort, so it takes its
    // place by price. A picture-only selector leaves it out, because it may be missing for not
    // accepting pictures.
    if (!need_image_support_ && !remembered.isEmpty() && !ids.contains(remembered))
        ids << remembered;
    fill_model_combo(*model_combo, ids, provider_, settings_);
    const int found = model_combo->findData(remembered);
    if (found >= 0)
        model_combo->setCurrentIndex(found);
    // The first item becomes current inside addItem, before its description is stored, so the
    // change signal found no tooltip. If the choice stays on that item no further signal comes,
    // and the tooltip has to be set here.
    model_combo->setToolTip(model_combo->currentData(Qt::ToolTipRole).toString());
    update_status();
}

void LLMSelector::update_status()
{
    const QString current = model();
    // Checked before the key: a model that cannot take pictures is a fault whether or not a key is
    // there.
    if (need_image_support_ && !current.isEmpty() && !model_supports_image(provider_, current, settings_))
        show_status(api_status_label, QStringLiteral("✗ 不支持图片输入"),
                    QStringLiteral("该模型无法处理图片，不能用于图片提示词优化；请换选其他模型"), FAULT_COLOR);
    else
        show_key_status(api_status_label, !api_key().isEmpty());
}

void LLMSelector::refresh_models()
{
    // The list is the key's: a key being read is waited for (the row says
    // so meanwhile), and without one the gateway is not asked.
    if (!key_known_or_wait(refresh_models_btn, nullptr, [this] { refresh_models(); }))
        return;
    if (api_key().isEmpty()) {
        widget_prompts()->warning(
            this, QStringLiteral("提示"),
            no_key_refusal(QStringLiteral("未配置 Mintway 的 API Key，请到「账户 → 网关配置」填写")));
        return;
    }
    // The worker's own refill applies no picture filter, so the follow-up reloads the settings and
    // builds the list again through fill_models. settings_ is handed over by reference and
    // receives the fetched list first.
    start_models_refresh(this, model_combo, refresh_models_btn, settings_, {}, provider_, [this] {
        settings_ = load_settings();
        fill_models();
    });
}

// --- the scoring row ---------------------------------------------------------------------------

ScoreModelRow::ScoreModelRow(int index, Json& settings, QWidget* parent, bool need_image_support)
    : QWidget(parent), settings_(settings), need_image_support_(need_image_support)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    number_label = new QLabel(QStringLiteral("%1.").arg(index + 1), this);
    number_label->setFixedWidth(18);
    provider_combo = new QComboBox(this);
    provider_combo->setFixedWidth(130);
    add_providers();
    make_combo_searchable(provider_combo);
    provider_combo->setVisible(false);
    model_combo = new_model_combo(this);
    status_label = new_status_label(this);
    status_label->setFixedWidth(170);
    layout->addWidget(number_label);
    layout->addWidget(provider_combo);
    layout->addWidget(model_combo, 1);
    layout->addWidget(status_label);

    // Connected only now because add_providers has already made a provider current, and
    // fill_models would have run before model_combo and status_label existed. The first fill is
    // therefore called by hand.
    connect(provider_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { fill_models(); });
    fill_models();
    // A key still being read is shown once it is in, as the row was last asked to show it.
    if (gateway_key_being_read())
        when_gateway_key_read(this, [this] { refresh_status(split_provider_, split_model_); });
}

void ScoreModelRow::add_providers()
{
    // Providers without a key are skipped, so the list can end up empty; provider() then returns
    // an empty string.
    for (const auto& [id, row] : llm_api::LLM_PROVIDERS()) {
        if (has_api_key(settings_, id))
            provider_combo->addItem(row.name, id);
    }
}

void ScoreModelRow::offer_providers()
{
    const QString chosen = provider();
    {
        // Without the blocker, clearing and adding would run fill_models for each passing state.
        // One call after the block does it once for the final provider.
        const QSignalBlocker quiet(provider_combo);
        provider_combo->clear();
        add_providers();
        const int found = provider_combo->findData(chosen);
        if (found >= 0)
            provider_combo->setCurrentIndex(found);
    }
    fill_models();
}

QString ScoreModelRow::provider() const
{
    return provider_combo->currentData().toString();
}

QString ScoreModelRow::model() const
{
    return combo_model_id(*model_combo);
}

QString ScoreModelRow::api_key() const
{
    return task().api_key;
}

QStringList ScoreModelRow::offered_models() const
{
    const QString current_provider = provider();
    QStringList ids;
    for (const QString& id : openrouter_models::get_models(current_provider, settings_)) {
        if (openrouter_models::is_language_model_id(id))
            ids << id;
    }
    if (need_image_support_)
        ids = picture_capable(ids, current_provider, settings_);
    return model_price_cache::sort_models_by_price(ids);
}

void ScoreModelRow::fill_models()
{
    fill_model_combo(*model_combo, offered_models(), provider(), settings_);
    // Called without arguments, this also forgets the split pair, so a caller that compares
    // against the split model passes the pair again after a refill.
    refresh_status();
}

void ScoreModelRow::set_model(const QString& provider_id, const QString& model_id)
{
    // The provider goes first because changing it refills the model list, which would wipe a model
    // chosen earlier. An unknown provider leaves the current one in place, and the model is then
    // looked up under that.
    const int found = provider_combo->findData(provider_id);
    if (found >= 0)
        provider_combo->setCurrentIndex(found);
    if (!model_id.isEmpty()) {
        // A picture-only row never offers a model that cannot see pictures.
        if (need_image_support_ && model_combo->findData(model_id) < 0 &&
            !model_supports_image(provider(), model_id, settings_)) {
            // The model that was current before stays chosen.
            refresh_status();
            return;
        }
        select_model_item(*model_combo, model_id, provider(), settings_);
    }
    refresh_status();
}

// The first matching state wins: same as the split model, no picture input, no key, ready. A row
// that equals the split pair says so even when its key is missing. Provider and model must both
// match, and an empty split provider turns the comparison off.
void ScoreModelRow::refresh_status(const QString& split_provider, const QString& split_model)
{
    // The constructor's callback passes these very members by reference, so this can be a
    // self-assignment, which QString allows.
    split_provider_ = split_provider;
    split_model_ = split_model;
    const QString current_provider = provider();
    const QString current_model = model();
    if (!split_provider.isEmpty() && current_provider == split_provider && current_model == split_model)
        show_status(status_label, QStringLiteral("✗ 与拆分模型相同"), QString(), FAULT_COLOR);
    else if (need_image_support_ && !current_model.isEmpty() &&
             !model_supports_image(current_provider, current_model, settings_))
        show_status(status_label, QStringLiteral("✗ 不支持图片输入"),
                    QStringLiteral("该模型无法处理图片，不能用于图片评分；请换选其他模型"), FAULT_COLOR);
    else if (api_key().isEmpty())
        show_no_key(status_label, {QStringLiteral("✗ 未配置 API Key"), QString()}, KEY_MISSING_COLOR);
    else
        show_status(status_label, QStringLiteral("✓ 就绪"), QString(), READY_COLOR);
}

LlmTask ScoreModelRow::task() const
{
    return current_llm_task(provider(), model());
}

}  // namespace cq
