/*
 * Keeps one table for the whole process that says which record each job is for, and two sets of
 * task ids: jobs waiting for a paste and jobs whose record a reread lost. Each function holds the
 * one mutex while it works on them and answers with copies, so a caller keeps nothing that points
 * into the table. A cut marks jobs through hold_for_paste, paste_into anchors them to the pasted
 * record while they still wait, and placed or release ends the wait.
 */
#include "generation/job_anchors.h"

#include <QHash>
#include <QSet>

#include <algorithm>

#include <mutex>

namespace cq::job_anchors {
namespace {

struct Registry {
    std::mutex mutex;
    QHash<QString, Anchor> anchors;
    QSet<QString> waiting;  // jobs whose record is cut, waiting for its paste
    QSet<QString> lost;     // jobs whose record a reread after another program's change did not carry
    std::vector<std::pair<const void*, std::function<void(const QString&)>>> listeners;
};

Registry& registry()
{
    static auto* r = new Registry();  // worker threads may outlive static teardown
    return *r;
}

}  // namespace

void set(const QString& task_id, Anchor anchor)
{
    // Jobs without an id would otherwise all share one entry.
    if (task_id.isEmpty())
        return;
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.anchors.insert(task_id, std::move(anchor));
    r.lost.remove(task_id);
}

std::optional<Anchor> find(const QString& task_id)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const auto it = r.anchors.constFind(task_id);
    if (it == r.anchors.constEnd())
        return std::nullopt;
    return *it;
}

void forget(const QString& task_id)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.anchors.remove(task_id);
    r.lost.remove(task_id);
}

// Goes through every anchor, as the table is keyed by task id and not by file. The answer is a
// copy, so a caller may call forget while looping over it, as JobFollower::on_written does.
std::vector<std::pair<QString, Anchor>> of_file(const QString& path_key)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::vector<std::pair<QString, Anchor>> out;
    for (auto it = r.anchors.constBegin(); it != r.anchors.constEnd(); ++it) {
        if (it->path_key == path_key)
            out.emplace_back(it.key(), it.value());
    }
    return out;
}

void forget_file(const QString& path_key)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // erase answers the entry after the removed one, so the loop steps on by itself only past
    // entries it keeps.
    for (auto it = r.anchors.begin(); it != r.anchors.end();) {
        if (it->path_key == path_key)
            it = r.anchors.erase(it);
        else
            ++it;
    }
}

std::vector<QString> hold_for_paste(const QString& path_key, RecordKey record)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::vector<QString> held;
    for (auto it = r.anchors.constBegin(); it != r.anchors.constEnd(); ++it) {
        // A record key of 0 matches nothing, and an anchor with several places is passed over
        // because none of them is surely the job's. For a camera job the place's record is its
        // scene, so cutting a scene holds the jobs of its set-ups too.
        if (record && it->path_key == path_key && it->certain() && it->places.front().record == record) {
            held.push_back(it.key());
            r.waiting.insert(it.key());
        }
    }
    return held;
}

void paste_into(const std::vector<QString>& task_ids, const QString& path_key, Target target, RecordKey record)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const QString& task_id : task_ids) {
        Anchor anchor;
        anchor.path_key = path_key;
        anchor.target = target;
        // A single place makes the anchor certain; the insert below replaces whatever anchor the
        // job had before.
        anchor.places.push_back(Place{record, 0});
        r.anchors.insert(task_id, std::move(anchor));
        r.waiting.insert(task_id);
    }
}

void release(const std::vector<QString>& task_ids)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const QString& task_id : task_ids)
        r.waiting.remove(task_id);
}

void placed(const QString& task_id)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.waiting.remove(task_id);
}

bool waits_for_paste(const QString& task_id)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.waiting.contains(task_id);
}

void lost_in_reread(const QString& task_id)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.lost.insert(task_id);
}

bool was_lost_in_reread(const QString& task_id)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.lost.contains(task_id);
}

void request_sync(const QString& path_key)
{
    Registry& r = registry();
    // Told under the lock: a listener that removes itself is never called afterwards.
    std::lock_guard<std::mutex> lock(r.mutex);
    // The mutex is not recursive, so a listener must not call back into this namespace from here.
    // JobFollower's listener only posts a queued call.
    for (const auto& [owner, listener] : r.listeners)
        listener(path_key);
}

void add_sync_listener(const void* owner, std::function<void(const QString&)> listener)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.listeners.emplace_back(owner, std::move(listener));
}

void remove_sync_listener(const void* owner)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Takes the same lock as request_sync, so this waits for a round of calls running on another
    // thread before the owner may go.
    r.listeners.erase(std::remove_if(r.listeners.begin(), r.listeners.end(),
                                     [owner](const auto& entry) { return entry.first == owner; }),
                      r.listeners.end());
}

}  // namespace cq::job_anchors
