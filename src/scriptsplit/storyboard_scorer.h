// Scoring a storyboard table with several LLMs, each on its own, against the
// rule texts the split followed.
//  - the default split model and the default scoring models, from the
//    settings and the reasoning pool (strongest first);
//  - the scoring prompts: the whole screenplay and every row;
//  - `StoryboardScoreWorker`: all scorers at once on a thread pool of its
//    own, one `ScoreResult` per scorer as it ends, then all of them in task
//    order;
//  - the feedback a resplit carries: what to keep and what to fix, per scorer.
// Every model choice is on the gateway: a provider id a settings file of an
// older version names (such as "openrouter") is folded into it, so a call
// never carries another provider's key.
#pragma once

#include "gateway/openrouter_models.h"

#include "data/json_values.h"
#include "gateway/llm_task.h"
#include "scriptsplit/split_prompts.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <optional>
#include <utility>
#include <vector>

namespace cq::storyboard_scorer {

// Scorers of one storyboard scoring run (pickers in every dialog).
inline constexpr int SCORING_COUNT = 5;
// Seconds a scorer's chat call may take.
inline constexpr double SCORE_TIMEOUT = 600;

using openrouter_models::OPENROUTER_REASONING_POOL;

// (provider, model).
using ModelChoice = std::pair<QString, QString>;

// The provider id as calls use it: every id folds into the gateway's.
QString fold_provider(const QString& provider);

// For each provider with a key, its LLMs in list order.
std::vector<ModelChoice> language_model_options(const Json& settings);

// The pool's models the gateway lists (all of them while its list is
// unknown), without "claude"; empty unless the settings of an older version
// still hold an "openrouter" key. The models are on the gateway.
std::vector<ModelChoice> openrouter_default_pool(const Json& settings);

// The saved split model when the gateway key is there, else the pool's
// first; nothing when neither. Without settings they are loaded.
std::optional<ModelChoice> default_split_model(const std::optional<Json>& settings = std::nullopt);

// Up to `count` scorers: the saved list (`design_score_models_5`, else
// `design_score_models_3`), then the pool; never the split model, never
// twice the same.
std::vector<ModelChoice> default_scoring_models(const QString& split_provider, const QString& split_model,
                                                const std::optional<Json>& settings = std::nullopt,
                                                int count = SCORING_COUNT);

// The scorers a dialog's rows start with: `preferred` first (the defaults
// above), then the models the pickers offer, in their order; never the split
// model, never twice the same, and, while the offered list is known (not
// empty), only offered models. At most `count`: fewer when there are not
// enough different models, so that no row starts as a repeat.
std::vector<ModelChoice> distinct_scorers(const std::vector<ModelChoice>& preferred,
                                          const std::vector<ModelChoice>& offered, const ModelChoice& split,
                                          int count = SCORING_COUNT);

// (system, user) of a scoring call.
split_prompts::Prompts build_scoring_prompts(const QString& script_text, const Json& rows,
                                             const split_prompts::RuleTexts& rule_texts);

// The `ScoreResult` of one reply: {label, provider, model, ok true, score,
// strengths, problems}. Throws ValueError when the reply holds no JSON
// object or its score is no number.
Json read_score_reply(const QString& reply, const LlmTask& task);

// A failed `ScoreResult`: {label, provider, model, ok false, error}.
Json failed_score(const LlmTask& task, const QString& error);

// The feedback text of the ok results, in the order given; "" without one.
QString summarize_feedback(const Json& results);

// Scores one table with every task at once. One run per worker.
class StoryboardScoreWorker : public QThread {
    Q_OBJECT
public:
    StoryboardScoreWorker(std::vector<LlmTask> tasks, QString script_text, Json rows,
                          split_prompts::RuleTexts rule_texts, QObject* parent = nullptr);

    // Scorers that have not called their model yet will not; the others end.
    void cancel() { cancelled_ = true; }
    bool is_cancelled() const { return cancelled_.load(); }

    // The run in the calling thread; the results in task order.
    Json execute();

signals:
    // From any thread: "{label} 打分中…", "{label} 打分完成：{score} 分" …
    void progress(const QString& line);
    // One `ScoreResult`, as its scorer ends.
    void model_done(const cq::Json& result);
    // Every `ScoreResult`, in task order, once at the end.
    void scoring_done(const cq::Json& results);

protected:
    void run() override;

private:
    Json score_one(const LlmTask& task, const split_prompts::Prompts& prompts);

    const std::vector<LlmTask> tasks_;
    const QString script_text_;
    const Json rows_;
    const split_prompts::RuleTexts rule_texts_;
    std::atomic_bool cancelled_{false};
};

}  // namespace cq::storyboard_scorer
