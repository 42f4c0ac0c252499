#include "gateway/llm_task.h"

#include "data/generation_settings.h"
#include "gateway/llm_api.h"

namespace cq {
namespace {

std::string provider_key(const QString& provider, const char* suffix)
{
    return ss(provider) + suffix;
}

}  // namespace

Json LlmTask::to_json() const
{
    return Json{{"provider", ss(provider)}, {"model", ss(model)},     {"api_key", ss(api_key)},
                {"base_url", ss(base_url)}, {"use_proxy", use_proxy}, {"label", ss(label)}};
}

bool has_api_key(const Json& settings, const QString& provider)
{
    const Json* value = json_find(settings, provider_key(provider, "_api_key").c_str());
    return value && json_truthy(*value);
}

QString model_label(const QString& provider, const QString& model)
{
    const auto& rows = llm_api::LLM_PROVIDERS();
    const auto row = rows.find(provider);
    const QString name = row != rows.end() ? row->second.name : provider;
    return name + QStringLiteral(" / ") + model;
}

LlmTask make_llm_task(const Json& settings, const QString& provider, const QString& model)
{
    LlmTask task;
    task.provider = provider;
    task.model = model;
    // Every call goes to the gateway: a provider id an older settings file
    // names is served by it too, so its own key (a third party's, left in
    // that file) is never what the call carries.
    const QString gateway = llm_api::_normalize_provider(provider);
    task.api_key = json_str(settings, provider_key(gateway, "_api_key").c_str());
    task.base_url = json_str(settings, provider_key(gateway, "_base_url").c_str());
    task.use_proxy = llm_api::llm_use_proxy(settings);
    task.label = model_label(provider, model);
    return task;
}

Json current_gateway(Json settings)
{
    if (!settings.is_object())
        settings = Json::object();
    const Json now = load_settings();
    // What 网关配置 saves: the key (from the credential store), the address
    // and the proxy choice of the chat calls.
    for (const char* key : {"mintway_api_key", "mintway_base_url", "llm_use_proxy"}) {
        if (const Json* value = json_find(now, key))
            settings[key] = *value;
        else
            settings.erase(key);
    }
    return settings;
}

LlmTask current_llm_task(const QString& provider, const QString& model)
{
    return make_llm_task(load_settings(), provider, model);
}

}  // namespace cq
