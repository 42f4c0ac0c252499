#include "assistants/widgets/assistant_chat_support.h"

#include "gateway/llm_api.h"
#include "gateway/openrouter_models.h"
#include "ui/model_pickers.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QSignalBlocker>

namespace cq::assistant_chat {

void fill_llm_models(QComboBox& combo, const Json& settings, const QString& remembered)
{
    {
        const QSignalBlocker blocker(&combo);
        combo.clear();
        for (const QString& id : openrouter_models::get_models(PROVIDER, settings))
            add_model_entry(combo, id, openrouter_models::get_model_description(PROVIDER, id, settings));
        const int found = combo.findData(remembered);
        combo.setCurrentIndex(found >= 0 ? found : (combo.count() > 0 ? 0 : -1));
    }
    combo.setToolTip(combo.currentData(Qt::ToolTipRole).toString());
}

QString chosen_llm_model(const QComboBox& combo)
{
    const QString id = combo_model_id(combo);
    return id.isEmpty() ? llm_api::get_provider_config(PROVIDER).default_model : id;
}

bool has_key(const Json& settings)
{
    return !trim_unicode(json_str(settings, "mintway_api_key")).isEmpty();
}

QString key_hint(const Json& settings)
{
    const QString page = llm_api::get_provider_config(PROVIDER).api_key_url;
    return has_key(settings) ? QStringLiteral("API Key 已配置 | 获取/重置: %1").arg(page)
                             : QStringLiteral("未配置 API Key，请在「账户 → 网关配置」中填写 | 获取地址: %1").arg(page);
}

void offer_gateway_config(QWidget* dialog, const AssistantServices& services, std::function<void()> on_closed)
{
    const llm_api::ProviderConfig& row = llm_api::get_provider_config(PROVIDER);
    UserPrompts& prompts = prompts_or_widgets(services.prompts.get());
    const bool configure =
        prompts.confirm(dialog, QStringLiteral("未配置 API Key"),
                        QStringLiteral("尚未配置 %1 的 API Key。\n获取地址：%2\n\n是否现在打开「网关配置」进行配置？")
                            .arg(row.name, row.api_key_url));
    if (!configure || !services.open_gateway_config)
        return;
    QDialog* config = services.open_gateway_config(dialog);
    if (config && on_closed)
        QObject::connect(config, &QObject::destroyed, dialog, [on_closed] { on_closed(); });
}

QLabel* plain_label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* small_label(const QString& text, int px, const QString& color, QWidget* parent)
{
    QLabel* label = plain_label(text, parent);
    label->setStyleSheet(QStringLiteral("font-size: %1px; color: %2;").arg(px).arg(color));
    return label;
}

}  // namespace cq::assistant_chat
