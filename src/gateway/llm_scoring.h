// What the tools that let several LLMs score one piece of work share: the
// score read from a reply, the record of one model's score, and running
// the scorers side by side.
#pragma once

#include "data/json_values.h"
#include "gateway/llm_task.h"

#include <QString>

#include <functional>
#include <vector>

namespace cq {

// The reply's "score" from 0 to 100: numbers as they are, text only when it
// is a plain decimal number, absent as 0. Anything else throws ValueError
// with `not_a_number` (its %1 the value).
long long reply_score(const Json& reply, const QString& not_a_number);

// One model's successful score.
Json score_record(const LlmTask& task, long long score, Json strengths, Json problems);

// Runs `score_one(i)` for i in [0, n) at the same time, each on its own
// thread. `done(i, result)` runs on the calling thread as each finishes, in
// the order they finish; the results come back in index order.
std::vector<Json> run_scorers(int n, const std::function<Json(int index)>& score_one,
                              const std::function<void(int index, const Json& result)>& done);

}  // namespace cq
