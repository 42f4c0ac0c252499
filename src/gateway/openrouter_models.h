// Which gateway models the workbench offers as LLMs, and what they can do.
//  - the LLM filter (`is_language_model_id`), the family of an id and the
//    newest version of each family (`latest_version_models`);
//  - the ids offered (`get_models`): the cached gateway list, else the cached
//    id list, else the built-in pool;
//  - whether a model accepts pictures (`model_supports_image`), decided by
//    the settings, the known lists, the model's description and its id;
//  - the live LLM list of the gateway (`fetch_mintway_models`) and the entry
//    rule that turns one gateway record into an `LlmModelEntry`.
// Everything but the live fetch is pure over the settings map it is given
// (and the model cache's descriptions) and may run in any thread.
#pragma once

#include "data/json_values.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <set>
#include <vector>

namespace cq::openrouter_models {

struct PoolModel {
    QString id;
    bool image;
};

// The fallback pool, offered before any gateway list was fetched.
const std::vector<PoolModel>& DEFAULT_MINTWAY_MODELS();
// Ids known not to accept pictures, lower-cased.
const std::set<QString>& KNOWN_NON_IMAGE_MODELS();
// Id tokens that mark a model as no language model.
const QStringList& NON_LLM_ID_KEYWORDS();
// Tokens that mark a pre-release; they are no part of a family.
const QStringList& FAMILY_NOISE_WORDS();

// The lower-cased id split at every run of characters other than a-z and 0-9.
QStringList _id_tokens(const QString& model_id);
// True when the id ends in ":free" or ":batch" (any number of them).
bool _has_variant_suffix(const QString& model_id);

bool is_language_model_id(const QString& model_id);
QString model_family_key(const QString& model_id);

// Greater is preferred: version numbers, then stable before pre-release,
// then the later `created`, then the shorter id.
struct VersionKey {
    std::vector<QString> version;  // digit runs without leading zeros
    int stability = 0;             // 0 stable, -1 pre-release
    double created = 0;
    int brevity = 0;  // minus the id's length

    bool operator<(const VersionKey& other) const;
    bool operator==(const VersionKey& other) const;
};
// `model` is a map with an `id` (and maybe `created`) or a plain id string.
VersionKey _version_preference_key(const Json& model);

// The language models among `models` (maps with `id`, or id strings), one per
// family, sorted by id. Variants (":free", ":batch") are dropped.
Json latest_version_models(const Json& models);

// The LLM ids offered for the provider (always the gateway), newest version
// of each family, sorted by id.
QStringList get_models(const QString& provider, const Json& settings = Json::object());

bool model_supports_image(const QString& provider, const QString& model_id, const Json& settings = Json::object());
// Decided true/false, or nothing when the text says neither.
std::optional<bool> _description_supports_image(const QString& description);
bool _heuristic_supports_image(const QString& model_id);

// The model's description from the settings' gateway list, else from the
// model cache; "" when there is none.
QString get_model_description(const QString& provider, const QString& model_id, const Json& settings = Json::object());

// The picture flag of one gateway model record (the entry rule).
bool _record_supports_image(const Json& record);
// One `LlmModelEntry` {id, name, image, context, created, description}.
Json llm_model_entry(const Json& record);

// The gateway's LLM list as entries sorted by id. Empty base URL or key: the
// client's settings. Throws mintway_api::MintwayError. `use_proxy` has no
// effect: the gateway client always follows the system proxy settings.
Json fetch_mintway_models(const QString& api_key = QString(), const QString& base_url = QString(),
                          bool use_proxy = true, double timeout = 30);

// The record list of a model-list reply: its `data` when it is a map, the
// reply itself when it is a list.
Json _reply_records(const Json& reply);

// Candidate LLMs by reasoning strength, strongest first (the storyboard
// scorers and the automatic image loop's scorers are picked from it).
const QStringList& OPENROUTER_REASONING_POOL();

}  // namespace cq::openrouter_models
