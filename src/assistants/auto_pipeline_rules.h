// The rules the automatic image pipeline shares with its dialog and with the
// automatic batch:
//  - the success rule (`AutoConfig`), read from the generation settings with
//    the scheme's defaults and clamps;
//  - who optimises and who scores (`LlmTask`s) and whether each can be called;
//  - the judgement of one attempt's scores and the rule as one line of text;
//  - the image model each attempt draws with (attempts 4 and later switch to
//    another gateway model);
//  - a default choice of vision scorers from the reasoning pool.
// Everything here is pure or reads the settings (and, from attempt 4 on, the
// gateway's image model list); nothing touches a widget.
#pragma once

#include "data/json_values.h"
#include "gateway/llm_task.h"
#include "gateway/media_common.h"
#include "gateway/openrouter_models.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace cq::image_auto_pipeline {

inline constexpr int SCORING_COUNT = 5;
inline const QString HISTORY_FILENAME = QStringLiteral("auto_history.json");
// Older batches wrote history keys without these type prefixes; tried in order.
const QStringList& _LEGACY_KEY_PREFIXES();
// Candidate scorers by reasoning strength, strongest first: the storyboard
// scorer's table, one list for both.
using openrouter_models::OPENROUTER_REASONING_POOL;

// The success rule of one run. Consumers copy it; nobody writes it back.
struct AutoConfig {
    int score_count = 3;                   // 3 or 5 scorers
    int min_models = 2;                    // way 1: scorers that must reach min_score
    int min_score = 85;                    // way 1: the score to reach (>=)
    int avg_score = 80;                    // way 2: the mean must be strictly above it
    QString mode = QStringLiteral("any");  // "any": one way suffices; "all": both
    int max_attempts = 6;

    Json to_json() const;
};

// With no settings given, the settings are loaded.
AutoConfig get_auto_settings(const std::optional<Json>& settings = std::nullopt);

// The prompt optimiser: `auto_optimize_provider` / `auto_optimize_model`.
LlmTask get_auto_optimize_task(const Json& settings);
// The scorers of the scheme, in order, at most `score_count` of them.
std::vector<LlmTask> get_auto_score_tasks(const Json& settings, const std::optional<AutoConfig>& cfg = std::nullopt);

// Nothing when the task can be called, else the first reason it cannot.
// Scorers are checked with `need_image`, the optimiser without.
std::optional<QString> check_task_ready(const Json& settings, const LlmTask& task, bool need_image = false);

QString success_rule_text(const AutoConfig& cfg);

// (success, verdict text) of one attempt's `ScoreResult` list (null entries
// skipped; failed scorers count in neither way).
std::pair<bool, QString> evaluate_success(const Json& score_results, const AutoConfig& cfg);
// Mean of the valid scores to one decimal, ties to even; 0.0 without any.
double average_score(const Json& score_results);

// The options in effect for an attempt and, from attempt 4 on, the note that
// another model draws. The caller's map is not changed. The first form asks
// the gateway for its image models only when the attempt needs them.
std::pair<Json, std::optional<QString>> gen_options_for_attempt(const Json& gen_options, int attempt);
std::pair<Json, std::optional<QString>> gen_options_for_attempt(const Json& gen_options, int attempt,
                                                                const std::vector<ModelOption>& gateway_models);

// Up to `count` (provider, model) vision scorers from the reasoning pool;
// empty without an "openrouter" key.
std::vector<std::pair<QString, QString>> default_vision_scoring_models(const Json& settings, int count = SCORING_COUNT);

}  // namespace cq::image_auto_pipeline
