/*
 * Holds, per task id, the parameter values that have yet to reach the task file, in one
 * process-wide registry guarded by a mutex. queue() merges new values in and tells the listeners,
 * readers overlay or copy them, and write_queued() copies them out, writes with the mutex released
 * and then erases the entries that did not change meanwhile.
 */
#include "generation/target_moves.h"

#include "generation/generation_tasks.h"

#include <algorithm>
#include <cstdint>
#include <mutex>

namespace cq::target_moves {
namespace {

struct Move {
    Json values = Json::object();
    std::uint64_t version = 0;  // bumped by each queue() of the job
};

struct Registry {
    std::mutex mutex;
    QHash<QString, Move> moves;
    std::uint64_t next_version = 1;
    std::vector<std::pair<const void*, std::function<void()>>> listeners;
};

Registry& registry()
{
    static auto* r = new Registry();  // writer threads may outlive static teardown
    return *r;
}

}  // namespace

void queue(std::vector<std::pair<QString, Json>> params_updates)
{
    if (params_updates.empty())
        return;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (auto& [task_id, values] : params_updates) {
        if (task_id.isEmpty() || !values.is_object())
            continue;
        // Values merge key by key, so a later move that names only one key keeps the others queued
        // earlier.
        Move& move = r.moves[task_id];
        for (auto it = values.begin(); it != values.end(); ++it)
            move.values[it.key()] = std::move(it.value());
        // The counter is shared by all jobs and never restarts, so an entry erased and queued
        // again cannot repeat a version that a running write has copied.
        move.version = r.next_version++;
    }
    // Told under the lock: a listener that removes itself is never called afterwards.
    for (const auto& [owner, listener] : r.listeners)
        listener();
}

Json current_params(const Json& task)
{
    Json params = json_object(task, "params");
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.moves.constFind(json_str(task, "task_id"));
    if (it == r.moves.constEnd())
        return params;
    if (!params.is_object())
        params = Json::object();
    for (auto v = it->values.begin(); v != it->values.end(); ++v)
        params[v.key()] = v.value();
    return params;
}

QHash<QString, Json> queued()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    QHash<QString, Json> out;
    out.reserve(r.moves.size());
    for (auto it = r.moves.constBegin(); it != r.moves.constEnd(); ++it)
        out.insert(it.key(), it->values);
    return out;
}

std::pair<bool, QString> write_queued()
{
    Registry& r = registry();
    std::vector<std::pair<QString, Json>> updates;
    std::vector<std::uint64_t> versions;
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        updates.reserve(static_cast<size_t>(r.moves.size()));
        for (auto it = r.moves.constBegin(); it != r.moves.constEnd(); ++it) {
            updates.emplace_back(it.key(), it->values);
            versions.push_back(it->version);
        }
    }
    if (updates.empty())
        return {true, QString()};
    const std::pair<bool, QString> written = generation_tasks::move_task_targets(updates);
    // Nothing has been erased yet, so a failed write leaves each entry for the next call.
    if (!written.first)
        return written;
    std::lock_guard<std::mutex> lock(r.mutex);
    for (size_t i = 0; i < updates.size(); ++i) {
        // A job moved again meanwhile keeps its newer move.
        const auto it = r.moves.find(updates[i].first);
        // If version 5 was copied and a queue() during the write made it 8, the entry stays and
        // goes out with the next write.
        if (it != r.moves.end() && it->version == versions[i])
            r.moves.erase(it);
    }
    return written;
}

void add_listener(const void* owner, std::function<void()> listener)
{
    // Listeners run with this non-recursive mutex held, so a listener must not call back into
    // these functions; it should only signal and return.
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.listeners.emplace_back(owner, std::move(listener));
}

void remove_listener(const void* owner)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.listeners.erase(std::remove_if(r.listeners.begin(), r.listeners.end(),
                                     [owner](const auto& entry) { return entry.first == owner; }),
                      r.listeners.end());
}

}  // namespace cq::target_moves
