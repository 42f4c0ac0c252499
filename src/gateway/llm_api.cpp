#include "gateway/llm_api.h"

#include "build_config.h"

namespace cq::llm_api {

const std::map<QString, ProviderConfig>& LLM_PROVIDERS()
{
    // Read by worker threads up to the end of the process: never destroyed.
    static const auto* table = [] {
        ProviderConfig row;
        row.name = QStringLiteral("Mintway");
        row.base_url = QString::fromUtf8(DEFAULT_BASE_URL) + QStringLiteral("/v1");
        row.auth_header = QStringLiteral("Authorization");
        row.auth_prefix = QStringLiteral("Bearer ");
        row.default_model = QStringLiteral("qwen/qwen3.8-max");
        row.supports_image = true;
        row.api_key_url = QString::fromUtf8(DEFAULT_BASE_URL) + QStringLiteral("/keys");
        row.settings_key = QStringLiteral("mintway_api_key");
        row.dynamic_models = true;
        row.v1_endpoint = true;
        return new std::map<QString, ProviderConfig>{{QStringLiteral("mintway"), row}};
    }();
    return *table;
}

QString _normalize_provider(const QString& provider)
{
    const QString id = provider.trimmed().toLower();
    return LLM_PROVIDERS().count(id) ? id : QStringLiteral("mintway");
}

const ProviderConfig& get_provider_config(const QString& provider)
{
    return LLM_PROVIDERS().at(_normalize_provider(provider));
}

bool provider_supports_image(const QString& provider)
{
    return get_provider_config(provider).supports_image;
}

bool llm_use_proxy(const Json& settings)
{
    const Json* v = json_find(settings, "llm_use_proxy");
    return !v || value_str(*v) != QLatin1String("0");
}

QString missing_key_text(const QString& provider_name)
{
    return QStringLiteral("未配置 %1 的 API Key，请在「账户 → 网关配置」中填写").arg(provider_name);
}

QString missing_key_tooltip()
{
    return QStringLiteral("请到「账户 → 网关配置」填写 API Key");
}

}  // namespace cq::llm_api
