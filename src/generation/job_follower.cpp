#include "generation/job_follower.h"

#include "data/logging.h"
#include "data/path_utils.h"
#include "generation/generation_tasks.h"
#include "generation/job_anchors.h"
#include "generation/target_moves.h"
#include "generation/task_write_back.h"
#include "generation/task_writes.h"
#include "workspace/documents.h"
#include "workspace/workspace.h"

#include <QHash>
#include <QMetaObject>
#include <QPointer>

#include <optional>
#include <utility>
#include <vector>

namespace cq {
namespace {

namespace gt = generation_tasks;
namespace wb = task_write_back;
namespace ja = job_anchors;
namespace tm = target_moves;

std::shared_ptr<spdlog::logger> logger()
{
    return get_logger("generation_worker", "generation_worker.log");
}

// Statuses of jobs that may still write a result into their record without
// the user asking again.
bool may_still_write(const QString& status)
{
    return gt::holds_record_status(status) || status == gt::STATUS_SUBMITTED;
}

// The kind of record a route writes into, and the document kind holding it.
std::optional<ja::Target> target_of(const wb::ResultRoute& route)
{
    switch (route.kind) {
    case wb::RouteKind::Shot:
        return ja::Target::Shot;
    case wb::RouteKind::SceneWholeView:
    case wb::RouteKind::SceneMultiView:
        return ja::Target::Scene;
    case wb::RouteKind::Camera:
        return ja::Target::Camera;
    case wb::RouteKind::Resource:
        return ja::Target::Resource;
    default:
        return std::nullopt;
    }
}

bool target_in(ja::Target target, const QString& kind, const QString& resource_target)
{
    switch (target) {
    case ja::Target::Shot:
        return kind == KIND_STORYBOARD;
    case ja::Target::Scene:
    case ja::Target::Camera:
        return kind == KIND_SCENE;
    case ja::Target::Resource:
        return (kind == KIND_CHARACTER && resource_target == QLatin1String("character")) ||
               (kind == KIND_PROP && resource_target == QLatin1String("prop"));
    }
    return false;
}

const Json& at(const Json& list, int i)
{
    static const Json none = Json::object();
    return i >= 0 && i < static_cast<int>(list.size()) ? list[static_cast<size_t>(i)] : none;
}

// What a job's params say of its record once the record stands where
// `keys` put it in `list` (the document's records): its positions and
// identity, or -1 for a record that is gone.
Json place_params(const ja::Anchor& anchor, const Json& list, const RecordKeys& keys, const QString& kind)
{
    const ja::Place& place = anchor.places.front();
    switch (anchor.target) {
    case ja::Target::Shot: {
        const int i = keys.position_of(place.record);
        if (i < 0)
            return {{"shot_index", -1}};
        return {{"shot_index", i}, {gt::TARGET_IDENTITY_KEY, gt::shot_identity(at(list, i))}};
    }
    case ja::Target::Scene: {
        const int i = keys.position_of(place.record);
        if (i < 0)
            return {{"scene_index", -1}};
        return {{"scene_index", i}, {gt::TARGET_IDENTITY_KEY, gt::scene_identity(at(list, i))}};
    }
    case ja::Target::Camera: {
        const auto [scene, setup] = keys.setup_position_of(place.setup);
        if (scene < 0)
            return {{"scene_index", -1}, {"camera_index", -1}};
        const Json& record = at(list, scene);
        return {{"scene_index", scene},
                {"camera_index", setup},
                {gt::TARGET_IDENTITY_KEY, gt::camera_identity(record, at(json_array(record, "camera_setups"), setup))}};
    }
    case ja::Target::Resource: {
        const int i = keys.position_of(place.record);
        if (i < 0)
            return {{"resource_index", -1}};
        const Json& record = at(list, i);
        return {{"resource_index", i},
                {gt::TARGET_IDENTITY_KEY,
                 kind == KIND_CHARACTER ? gt::character_identity(record) : gt::prop_identity(record)}};
    }
    }
    return Json::object();
}

// The values of `wanted` that `params` (and `queued`, the job's move not in
// the task file yet, which goes over them) do not hold already.
Json differing(const Json& params, const Json* queued, const Json& wanted)
{
    Json out = Json::object();
    for (auto it = wanted.begin(); it != wanted.end(); ++it) {
        const Json* held = queued ? json_find(*queued, it.key().c_str()) : nullptr;
        if (!held)
            held = json_find(params, it.key().c_str());
        if (!held || *held != it.value())
            out[it.key()] = it.value();
    }
    return out;
}

}  // namespace

JobFollower::JobFollower(Workspace& workspace, QObject* parent) : QObject(parent), workspace_(workspace)
{
    workspace_.set_record_follower(this);
    // A claim made on another thread: the window's thread brings the job's
    // place in the task list in step, when the file holds the document.
    QPointer<JobFollower> self(this);
    ja::add_sync_listener(this, [self, this](const QString& path_key) {
        QMetaObject::invokeMethod(
            this,
            [self, path_key] {
                if (self)
                    self->workspace_.sync_followers(path_key);
            },
            Qt::QueuedConnection);
    });
    // A move queued by a write (on whichever thread): this thread hands it to the task file.
    tm::add_listener(this, [self, this] {
        QMetaObject::invokeMethod(
            this,
            [self] {
                if (self)
                    self->write_moves();
            },
            Qt::QueuedConnection);
    });
}

JobFollower::~JobFollower()
{
    tm::remove_listener(this);
    ja::remove_sync_listener(this);
    if (workspace_.record_follower() == this)
        workspace_.set_record_follower(nullptr);
}

void JobFollower::records_replaced(const QString& kind, const QString& path, const Json& document,
                                   const RecordKeys& keys, bool carried)
{
    const QString key = task_path_key(path);
    if (key.isEmpty())
        return;
    if (!carried)
        ja::forget_file(key);
    const std::shared_ptr<const Json> list = gt::task_list_snapshot();
    const QHash<QString, Json> queued = tm::queued();
    wb::RecordLookup lookup;
    for (const Json& listed : *list) {
        if (!listed.is_object() || !may_still_write(json_str(listed, "status")) ||
            task_path_key(gt::task_json_path(listed)) != key)
            continue;
        // Its place as the write-back reads it: a move not in the task file yet counts.
        std::optional<Json> moved;
        if (queued.contains(json_str(listed, "task_id"))) {
            moved = listed;
            (*moved)["params"] = tm::current_params(listed);
        }
        const Json& task = moved ? *moved : listed;
        // Its record's key went on with the record (or with nothing, and
        // the job is named): it is not looked for by content.
        if (carried) {
            const std::optional<ja::Anchor> anchor = ja::find(json_str(task, "task_id"));
            if (anchor && anchor->path_key == key && anchor->certain()) {
                // Nothing the file now holds surely continues its record: the
                // other program's change did that, not the user.
                const ja::Place& place = anchor->places.front();
                if ((anchor->target == ja::Target::Camera ? keys.setup_position_of(place.setup).first
                                                          : keys.position_of(place.record)) < 0)
                    ja::lost_in_reread(json_str(task, "task_id"));
                continue;
            }
        }
        const wb::ResultRoute route = wb::route_of(task);
        const std::optional<ja::Target> target = target_of(route);
        if (!target || !target_in(*target, kind, route.target))
            continue;
        // Found as the write-back finds it in the file: by its place in the
        // task list and its identity; several alike all count as its for a
        // claim, and its result goes by content, as on disk.
        const wb::Located found = wb::locate_in_document(document, route, gt::task_target_identity(task), &lookup);
        std::vector<wb::TargetPosition> positions = found.candidates;
        if (found.position)
            positions = {*found.position};
        ja::Anchor anchor;
        anchor.path_key = key;
        anchor.target = *target;
        for (const wb::TargetPosition& p : positions) {
            ja::Place place{keys.at(p.index),
                            *target == ja::Target::Camera ? keys.setup_at(p.index, p.camera_index) : RecordKey{0}};
            if (place.record && (*target != ja::Target::Camera || place.setup))
                anchor.places.push_back(place);
        }
        if (!anchor.places.empty())
            ja::set(json_str(task, "task_id"), std::move(anchor));
    }
}

std::function<void()> JobFollower::on_written(const QString& kind, const QString& path, const Json& document,
                                              const RecordKeys& keys)
{
    const QString key = task_path_key(path);
    const std::vector<std::pair<QString, ja::Anchor>> anchored = ja::of_file(key);
    const Json* list = document_records(&document, kind);
    if (anchored.empty() || !list)
        return {};
    const std::shared_ptr<const Json> tasks = gt::task_list_snapshot();
    QHash<QString, const Json*> by_id;
    for (const Json& task : *tasks) {
        if (task.is_object())
            by_id.insert(json_str(task, "task_id"), &task);
    }
    const QHash<QString, Json> queued = tm::queued();
    std::vector<std::pair<QString, Json>> updates;
    for (const auto& [task_id, anchor] : anchored) {
        const Json* task = by_id.value(task_id, nullptr);
        if (!task || json_str(*task, "status") == gt::STATUS_CANCELLED) {
            ja::forget(task_id);
            continue;
        }
        const QString resource_target = json_str(json_object(*task, "params"), "target");
        if (!anchor.certain() || !target_in(anchor.target, kind, resource_target))
            continue;
        const auto move = queued.constFind(task_id);
        Json changed = differing(json_object(*task, "params"), move == queued.constEnd() ? nullptr : &*move,
                                 place_params(anchor, *list, keys, kind));
        if (!changed.empty())
            updates.emplace_back(task_id, std::move(changed));
    }
    if (updates.empty())
        return {};
    return [updates = std::move(updates)]() mutable { tm::queue(std::move(updates)); };
}

void JobFollower::write_moves()
{
    if (writing_moves_) {
        moves_again_ = true;
        return;
    }
    writing_moves_ = true;
    moves_again_ = false;
    QPointer<JobFollower> self(this);
    task_writes::hand_over<std::pair<bool, QString>>(
        this, QStringLiteral("任务目标位置"), [] { return tm::write_queued(); },
        [self](std::pair<bool, QString>& written) {
            if (!written.first)
                logger()->error("[job_follower] 任务的目标位置未能写入任务列表: {}", written.second.toStdString());
            if (!self)
                return;
            self->writing_moves_ = false;
            // Moves queued while this one was written go now; a failed write
            // is tried again with the next move.
            if (self->moves_again_ && written.first)
                self->write_moves();
        });
}

void JobFollower::finish_following()
{
    const auto [ok, error] = tm::write_queued();
    if (!ok)
        logger()->error("[job_follower] 任务的目标位置未能写入任务列表: {}", error.toStdString());
}

}  // namespace cq
