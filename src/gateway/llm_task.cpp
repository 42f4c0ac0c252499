#include "gateway/llm_task.h"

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

}  // namespace cq
