/*
 * Turns a model's scoring reply into a whole number from 0 to 100, packs it into a result record,
 * and runs several scorers in parallel. Worker threads fill one result slot each, while the
 * calling thread reports every result as it comes in and returns them all in index order.
 */
#include "gateway/llm_scoring.h"

#include "data/errors.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace cq {
namespace {

// A missing score counts as 0 and a boolean as 1 or 0; text has to parse as a number. Anything
// else throws ValueError, with the offending value put into the caller's message.
double score_number(const Json* value, const QString& not_a_number)
{
    if (!value)
        return 0;
    if (value->is_boolean())
        return value->get<bool>() ? 1 : 0;
    double d = 0;
    if (value->is_number()) {
        d = value->get<double>();
    } else if (value->is_string()) {
        const std::optional<double> parsed = parse_float_strict(qs(value->get<std::string>()));
        if (!parsed)
            throw ValueError(not_a_number.arg(qs(value->get<std::string>())));
        d = *parsed;
    } else {
        throw ValueError(not_a_number.arg(value_text(*value)));
    }
    // Infinity and NaN have no whole number to round to, so they are refused before reply_score
    // rounds.
    if (!std::isfinite(d))
        throw ValueError(not_a_number.arg(value_text(*value)));
    return d;
}

}  // namespace

long long reply_score(const Json& reply, const QString& not_a_number)
{
    // Rounds first, then limits: 87.6 gives 88, 140 gives 100 and -5 gives 0.
    return std::clamp<long long>(round_to_int(score_number(json_find(reply, "score"), not_a_number)), 0, 100);
}

Json score_record(const LlmTask& task, long long score, Json strengths, Json problems)
{
    return Json{
        {"label", ss(task.label)}, {"provider", ss(task.provider)},     {"model", ss(task.model)},        {"ok", true},
        {"score", score},          {"strengths", std::move(strengths)}, {"problems", std::move(problems)}};
}

std::vector<Json> run_scorers(int n, const std::function<Json(int index)>& score_one,
                              const std::function<void(int index, const Json& result)>& done)
{
    // Sized once and never resized, so the slots stay in place while jobs write to them.
    std::vector<Json> results(static_cast<size_t>(std::max(0, n)));
    std::mutex mutex;
    std::condition_variable ended;
    std::deque<int> finished_order;
    {
        // Declared after the state its jobs write, so that its destructor
        // waits for every job before that state goes away.
        QThreadPool pool;
        // One thread per scorer lets all run at once.
        pool.setMaxThreadCount(std::max(1, n));
        for (int i = 0; i < n; ++i) {
            QtConcurrent::run(&pool, [&, i] {
                // The loop below waits for n finished indices, so score_one has to return for each
                // index and report a failure inside its Json.
                Json r = score_one(i);
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    results[static_cast<size_t>(i)] = std::move(r);
                    finished_order.push_back(i);
                }
                ended.notify_one();
            });
        }
        for (int k = 0; k < n; ++k) {
            int index = 0;
            Json result;
            {
                std::unique_lock<std::mutex> lock(mutex);
                // The condition also covers a job that finished before this wait began.
                ended.wait(lock, [&] { return !finished_order.empty(); });
                index = finished_order.front();
                finished_order.pop_front();
                result = results[static_cast<size_t>(index)];
            }
            // Runs on the calling thread with the lock released, so a slow callback does not hold
            // up the jobs. If the jobs finish as 2, 0, 1, it is called in that order.
            done(index, result);
        }
        pool.waitForDone();
    }
    return results;
}

}  // namespace cq
