// LLM calls through the Mintway gateway's OpenAI-compatible chat route.
//  - the provider table (`LLM_PROVIDERS`): one row, the gateway; every
//    provider text an older settings file may hold selects it;
//  - the proxy rule of the `llm_use_proxy` setting and the texts that point
//    the user to where the gateway key is entered.
#pragma once

#include "data/errors.h"
#include "data/json_values.h"

#include <QString>
#include <QStringList>

#include <map>

namespace cq::llm_api {

// One provider row.
struct ProviderConfig {
    QString name;         // display name: messages, journal names, labels
    QString base_url;     // chat base (ending in "/v1") when the caller gives none
    QString auth_header;  // header carrying the key
    QString auth_prefix;  // put before the key in that header
    QStringList models;   // fixed list of a provider whose lists are not dynamic
    QString default_model;
    bool supports_image = false;
    QString api_key_url;   // where keys are obtained
    QString settings_key;  // settings key holding the provider's key
    bool dynamic_models = false;
    bool v1_endpoint = false;  // the chat base must end in "/v1"
};

// Provider id -> row. Exactly one row: "mintway".
const std::map<QString, ProviderConfig>& LLM_PROVIDERS();

// The provider text trimmed and lower-cased when it names a row, else "mintway".
QString _normalize_provider(const QString& provider);
const ProviderConfig& get_provider_config(const QString& provider);
bool provider_supports_image(const QString& provider);

// Whether LLM calls follow the system proxy: yes unless `llm_use_proxy` reads "0".
bool llm_use_proxy(const Json& settings);

// The message for a call without a key, and the tooltip of a picker without one.
QString missing_key_text(const QString& provider_name);
QString missing_key_tooltip();

}  // namespace cq::llm_api
