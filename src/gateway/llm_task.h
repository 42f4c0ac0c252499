// Which LLM a tool calls and with what: the `LlmTask` a scoring row hands to
// the scorers, the prompt optimiser and the automatic image pipeline, and the
// two small rules every LLM picker shares.
//  - has_api_key: whether the settings hold the provider's key;
//  - model_label: "{provider name} / {model}" as choices are shown in
//    messages and results.
// Pure functions of the settings map they are given, except the two that
// read the gateway settings as saved now (current_gateway,
// current_llm_task).
#pragma once

#include "data/json_values.h"

#include <QString>

namespace cq {

// One LLM call target.
struct LlmTask {
    QString provider;  // "mintway", or "" when the row offers no provider
    QString model;
    QString api_key;   // the settings' "mintway_api_key", "" when absent
    QString base_url;  // the settings' "mintway_base_url", "" when absent
    bool use_proxy = true;
    QString label;  // model_label(provider, model)

    // The map form {provider, model, api_key, base_url, use_proxy, label}.
    Json to_json() const;
};

// True when the settings hold a non-empty value under "{provider}_api_key";
// false for settings that are no map, an absent key or an empty value.
bool has_api_key(const Json& settings, const QString& provider);

// "{name} / {model}": the provider row's name ("Mintway") when the id names a
// row exactly, else the provider id itself.
QString model_label(const QString& provider, const QString& model);

// The key and base URL are the gateway's whatever provider id is named.
LlmTask make_llm_task(const Json& settings, const QString& provider, const QString& model);

// `settings` with the gateway's key, address and proxy choice ("网关配置")
// as saved now. A window that calls the gateway reads these when it calls,
// never keeps the ones it saw when it opened: a save made while it is open
// counts from its next call on. Every other setting is left as given.
Json current_gateway(Json settings);
// The call target of `provider` and `model` with the gateway as saved now.
LlmTask current_llm_task(const QString& provider, const QString& model);

}  // namespace cq
