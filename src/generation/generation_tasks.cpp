#include "generation/generation_tasks.h"

#include "data/app_paths.h"
#include "data/errors.h"
#include "data/json_handler.h"
#include "data/logging.h"
#include "data/path_utils.h"
#include "data/project_manager.h"
#include "data/reference_tracker.h"
#include "data/shared_release.h"
#include "generation/job_anchors.h"
#include "generation/task_write_back.h"
#include "workspace/record_pairing.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QUuid>

#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <set>

namespace cq::generation_tasks {
namespace {

std::shared_ptr<spdlog::logger> logger()
{
    return get_logger("generation_worker", "generation_worker.log");
}

// What the file looked like when it was last read or written: the parsed list
// and the file's size and time, so that a change made behind the program's
// back is still noticed. `unreadable` marks a file that could not be read
// and could not be moved aside either; writes then refuse to replace it.
struct Snapshot {
    QString path;
    bool exists = false;
    qint64 size = -1;
    qint64 mtime_ms = -1;
    std::shared_ptr<const TaskList> list;
    bool unreadable = false;
    QString unreadable_reason;
};

std::mutex& snapshot_mutex()
{
    static std::mutex m;
    return m;
}

Snapshot& cached()
{
    static auto* s = new Snapshot();  // worker threads may outlive static teardown
    return *s;
}

// What changed from one version of the in-process list to the next, for
// the last writes: a window that shows the jobs follows the writes instead
// of looking at thousands of jobs at each refresh. A list read from the file
// starts afresh (another program's change says nothing of what it changed).
struct Journal {
    quint64 known_from = 0;  // the changes after this version are known
    std::deque<std::pair<quint64, QSet<QString>>> entries;
};
constexpr size_t JOURNAL_LENGTH = 512;

Journal& journal()  // under snapshot_mutex()
{
    static auto* j = new Journal();
    return *j;
}

// Every list published takes the next version. Publishing happens under the
// task file's lock, so the versions follow the order of the writes.
std::atomic<quint64>& last_version()
{
    static std::atomic<quint64> v{0};
    return v;
}

// A list as the in-process copy holds it. Whoever lets go of it last frees
// it, and readers on the GUI thread (the views' timers) often are the last:
// freeing a long-used list of thousands of jobs takes tens of milliseconds,
// so there it is freed on a pool thread instead.
std::shared_ptr<const TaskList> published(Json list)
{
    return shared_freed_off_gui(TaskList(std::move(list), ++last_version()),
                                [](const TaskList& l) { return l.records().size() > 1; });
}

struct FileStamp {
    bool exists = false;
    qint64 size = -1;
    qint64 mtime_ms = -1;
};

FileStamp stamp_of(const QString& path)
{
    const QFileInfo fi(path);
    if (!fi.exists())
        return {};
    return {true, fi.size(), fi.lastModified().toMSecsSinceEpoch()};
}

// Publishes `list` as the file's content. `changed`: the tasks the write
// changed, when the list is the one published before with that change;
// nothing for a list read from the file (or none). Callers hold the file lock.
std::shared_ptr<const TaskList> remember(const QString& path, const FileStamp& st, Json list,
                                         std::optional<QSet<QString>> changed, bool unreadable = false,
                                         const QString& reason = QString())
{
    // Made (its index built) before the readers' mutex is taken: a reader
    // on the GUI thread takes it too.
    std::shared_ptr<const TaskList> shared = published(std::move(list));
    std::lock_guard<std::mutex> g(snapshot_mutex());
    Snapshot& s = cached();
    Journal& j = journal();
    if (changed && s.list && s.path == path && s.list->version() + 1 == shared->version()) {
        j.entries.emplace_back(shared->version(), std::move(*changed));
        while (j.entries.size() > JOURNAL_LENGTH)
            j.entries.pop_front();
        j.known_from = j.entries.front().first - 1;
    } else {
        j.entries.clear();
        j.known_from = shared->version();
    }
    s.path = path;
    s.exists = st.exists;
    s.size = st.size;
    s.mtime_ms = st.mtime_ms;
    s.list = shared;
    s.unreadable = unreadable;
    s.unreadable_reason = reason;
    return shared;
}

// The file exists but gives no list: keep its bytes under another name and
// start afresh. Callers hold the file lock.
Snapshot set_aside_locked(const QString& path, const FileStamp& st, const QString& reason)
{
    QString target;
    try {
        target = move_damaged_file_aside(path);
    } catch (const OsError&) {
        // Then the list is not written until the file is mended, as below.
    }
    if (!target.isEmpty()) {
        logger()->warn("[generation_tasks] 任务列表文件无法读取（{}），已移到 {}，重新开始空列表", reason, target);
        return Snapshot{path, false, -1, -1, remember(path, FileStamp{}, Json::array(), std::nullopt), false, {}};
    }
    bool reported = false;
    {
        std::lock_guard<std::mutex> g(snapshot_mutex());
        const Snapshot& s = cached();
        reported = s.unreadable && s.path == path && s.unreadable_reason == reason;
    }
    if (!reported) {
        logger()->error("[generation_tasks] 任务列表文件无法读取（{}），也无法改名移开；在修复前不写入任务列表",
                        reason);
    }
    Snapshot s;
    s.list = remember(path, st, Json::array(), std::nullopt, true, reason);
    s.path = path;
    s.exists = true;
    s.size = st.size;
    s.mtime_ms = st.mtime_ms;
    s.unreadable = true;
    s.unreadable_reason = reason;
    return s;
}

// The current list. Callers hold the file lock.
Snapshot load_locked(const QString& path)
{
    const FileStamp st = stamp_of(path);
    {
        std::lock_guard<std::mutex> g(snapshot_mutex());
        const Snapshot& s = cached();
        // A file that could not be read is tried again: the cause may have
        // passed (a file held open elsewhere) without changing size or time.
        if (s.list && !s.unreadable && s.path == path && s.exists == st.exists && s.size == st.size &&
            s.mtime_ms == st.mtime_ms)
            return s;
    }
    if (!st.exists)
        return Snapshot{path, false, -1, -1, remember(path, st, Json::array(), std::nullopt), false, {}};
    QString reason;
    try {
        Json data = read_json_utf8(path);
        if (data.is_array())
            return Snapshot{path,  true, st.size, st.mtime_ms, remember(path, st, std::move(data), std::nullopt),
                            false, {}};
        reason = QStringLiteral("顶层不是 JSON 数组");
    } catch (const std::exception& e) {
        reason = error_text(e);
    }
    return set_aside_locked(path, st, reason);
}

// Writes the whole list; "" on success, else the text for the caller.
QString store_locked(const QString& path, const Snapshot& before, Json list, QSet<QString> changed)
{
    if (before.unreadable) {
        return QStringLiteral("保存任务列表失败: 任务列表文件 %1 无法读取（%2），也无法移开，为免丢失未写入")
            .arg(path, before.unreadable_reason);
    }
    try {
        JsonHandler::save_json(path, list, 2);
    } catch (const std::exception& e) {
        logger()->error("[generation_tasks] 保存任务列表失败: {}", error_text(e));
        return QStringLiteral("保存任务列表失败: %1").arg(error_text(e));
    }
    remember(path, stamp_of(path), std::move(list), std::move(changed));
    return QString();
}

std::recursive_mutex& task_lock(const QString& path)
{
    return JsonHandler::file_lock(path);
}

// A read-only look at the list: the lock is held for the read alone. A look
// never waits for another thread's read-modify-write (a whole rewrite of the
// file, fsync and rename included, seconds for a long-used list): while one
// holds the lock, the look takes the list last published, as if it had come
// just before that write. Only a first look, with nothing read yet, waits.
std::shared_ptr<const TaskList> current_list()
{
    const QString path = task_file_path();
    std::unique_lock<std::recursive_mutex> g(task_lock(path), std::try_to_lock);
    if (!g.owns_lock()) {
        {
            std::lock_guard<std::mutex> s(snapshot_mutex());
            const Snapshot& published = cached();
            if (published.list && published.path == path)
                return published.list;
        }
        g.lock();
    }
    return load_locked(path).list;
}

QString now_text()
{
    QString t = iso_timestamp(now());
    if (t.endsWith(QLatin1String(".000000")))
        t.chop(7);  // whole seconds are written without a fraction
    return t;
}

QString id_of(const Json& rec)
{
    return json_str(rec, "task_id");
}

QString status_of(const Json& rec)
{
    return json_str(rec, "status");
}

Json* find_record(Json& list, const QString& task_id)
{
    for (Json& rec : list) {
        if (rec.is_object() && id_of(rec) == task_id)
            return &rec;
    }
    return nullptr;
}

void merge_into(Json& rec, const Json& updates)
{
    if (updates.is_object()) {
        for (auto it = updates.begin(); it != updates.end(); ++it)
            rec[it.key()] = it.value();
    }
    rec["updated_at"] = ss(now_text());
}

// Runs `change` on a copy of the list, under the lock from the read to the
// write, and writes the copy when `change` returns true; `change` names the
// tasks it changed, added or removed in its second argument. Returns the
// write error, or "" when written or when nothing was to be written.
template <typename Change>
QString modify_tasks(Change change)
{
    const QString path = task_file_path();
    std::lock_guard<std::recursive_mutex> g(task_lock(path));
    const Snapshot before = load_locked(path);
    Json list = before.list->records();
    QSet<QString> changed;
    if (!change(list, changed))
        return QString();
    return store_locked(path, before, std::move(list), std::move(changed));
}

UpdateResult update_where(const QString& task_id, const Json& updates, const QStringList* statuses)
{
    UpdateResult r;
    const QString err = modify_tasks([&](Json& list, QSet<QString>& changed) {
        Json* rec = find_record(list, task_id);
        if (!rec) {
            r.outcome = UpdateOutcome::NotFound;
            return false;
        }
        if (statuses && !statuses->contains(status_of(*rec))) {
            r.outcome = UpdateOutcome::NotActive;
            return false;
        }
        merge_into(*rec, updates);
        changed.insert(task_id);
        r.outcome = UpdateOutcome::Updated;
        r.task = *rec;
        return true;
    });
    if (!err.isEmpty())
        return {UpdateOutcome::WriteFailed, std::nullopt, err};
    return r;
}

bool params_value_is(const Json& rec, const char* key, const Json& expected)
{
    const Json* v = json_find(json_object(rec, "params"), key);
    return v && *v == expected;
}

QString record_path_key(const Json& rec)
{
    return task_path_key(task_json_path(rec));
}

// The tasks of `json_path` (every file when empty) that hold their record,
// or with `generating`, only those the worker carries on.
template <typename F>
void for_each_active(const Json& list, const QString& json_path, bool generating, F&& visit)
{
    const QString wanted = json_path.isEmpty() ? QString() : task_path_key(json_path);
    for (const Json& rec : list) {
        const QString status = status_of(rec);
        if (!rec.is_object() || !(generating ? is_active_status(status) : holds_record_status(status)))
            continue;
        if (!wanted.isEmpty() && record_path_key(rec) != wanted)
            continue;
        visit(rec);
    }
}

QString cleaned_field(const Json& rec, const char* key)
{
    const Json* v = json_find(rec, key);
    return (v && json_truthy(*v)) ? _clean_name(value_str(*v)) : QString();
}

void put_identity(Json& id, const Json& rec, const char* key)
{
    const QString v = cleaned_field(rec, key);
    if (!v.isEmpty())
        id[key] = ss(v);
}

Json identity_of(const Json& rec, const char* key)
{
    Json id = Json::object();
    put_identity(id, rec, key);
    return id;
}

}  // namespace

QString task_file_path()
{
    return QDir(program_dir()).filePath(TASK_FILE_NAME);
}

bool is_active_status(const QString& status)
{
    return status == STATUS_PENDING || status == STATUS_PROCESSING;
}

bool holds_record_status(const QString& status)
{
    return is_active_status(status) || status == STATUS_UNCONFIRMED;
}

Json create_task(const QString& task_type, const Json& params)
{
    const QString created = now_text();
    Json t = Json::object();
    t["task_id"] = ss(QUuid::createUuid().toString(QUuid::WithoutBraces));
    t["uuid"] = "";
    t["type"] = ss(task_type);
    t["status"] = ss(STATUS_PENDING);
    t["params"] = params;
    t["save_path"] = ss(json_str(params, "save_path"));
    t["json_path"] = ss(json_str(params, "json_path"));
    t["shot_index"] = json_int(params, "shot_index", -1);
    t["progress_percentage"] = 0;
    t["retry_count"] = 0;
    t["max_retries"] = 3;
    t["download_retry_count"] = 0;
    t["max_download_retries"] = 3;
    t["error_message"] = "";
    t["created_at"] = ss(created);
    t["updated_at"] = ss(created);
    return t;
}

std::pair<bool, QString> add_task(const Json& task)
{
    const QString err = modify_tasks([&](Json& list, QSet<QString>& changed) {
        list.push_back(task);
        changed.insert(id_of(task));
        return true;
    });
    return {err.isEmpty(), err};
}

UpdateResult update_task(const QString& task_id, const Json& updates)
{
    return update_where(task_id, updates, nullptr);
}

UpdateResult update_task_if_status(const QString& task_id, const Json& updates, const QStringList& statuses)
{
    return update_where(task_id, updates, &statuses);
}

UpdateResult update_task_if_active(const QString& task_id, const Json& updates)
{
    static const QStringList running{STATUS_PENDING, STATUS_PROCESSING, STATUS_SUBMITTED};
    return update_where(task_id, updates, &running);
}

std::pair<bool, QString> remove_task(const QString& task_id)
{
    const QString err = modify_tasks([&](Json& list, QSet<QString>& changed) {
        changed.insert(task_id);
        Json kept = Json::array();
        for (Json& rec : list) {
            if (!(rec.is_object() && id_of(rec) == task_id))
                kept.push_back(std::move(rec));
        }
        list = std::move(kept);
        return true;
    });
    return {err.isEmpty(), err};
}

std::pair<bool, QString> cancel_task(const QString& task_id)
{
    std::pair<bool, QString> refusal;
    const QString err = modify_tasks([&](Json& list, QSet<QString>& changed) {
        Json* parent = find_record(list, task_id);
        if (!parent) {
            refusal = {false, QStringLiteral("任务不存在")};
            return false;
        }
        if (!is_active_status(status_of(*parent))) {
            refusal = {false, QStringLiteral("任务已结束，无需终止")};
            return false;
        }
        Json cancel = {{"status", ss(STATUS_CANCELLED)}, {"error_message", "用户手动终止"}};
        const Json children = json_array(*parent, "child_task_ids");
        merge_into(*parent, cancel);
        changed.insert(task_id);
        cancel["error_message"] = "父任务已终止";
        for (const Json& child_id : children) {
            if (!child_id.is_string())
                continue;
            const QString child_task = qs(child_id.get<std::string>());
            Json* child = find_record(list, child_task);
            if (child && is_active_status(status_of(*child))) {
                merge_into(*child, cancel);
                changed.insert(child_task);
            }
        }
        refusal = {true, QStringLiteral("已终止")};
        return true;
    });
    if (!err.isEmpty())
        return {false, err};
    return refusal;
}

namespace {

// Changes an unconfirmed task by the user's answer.
template <typename Updates>
std::pair<bool, QString> answer_unconfirmed(const QString& task_id, Updates updates_for, const QString& done)
{
    std::pair<bool, QString> result;
    const QString err = modify_tasks([&](Json& list, QSet<QString>& changed) {
        Json* rec = find_record(list, task_id);
        if (!rec) {
            result = {false, QStringLiteral("任务不存在")};
            return false;
        }
        if (status_of(*rec) != STATUS_UNCONFIRMED) {
            result = {false, QStringLiteral("任务不是待确认的提交")};
            return false;
        }
        merge_into(*rec, updates_for(*rec));
        changed.insert(task_id);
        result = {true, done};
        return true;
    });
    if (!err.isEmpty())
        return {false, err};
    return result;
}

}  // namespace

QString status_text(const QString& status)
{
    static const std::pair<const QString*, const char*> texts[] = {
        {&STATUS_PENDING, "待提交"}, {&STATUS_PROCESSING, "进行中"}, {&STATUS_COMPLETED, "已完成"},
        {&STATUS_FAILED, "失败"},    {&STATUS_CANCELLED, "已终止"},  {&STATUS_UNCONFIRMED, "提交未确认"},
    };
    for (const auto& [value, text] : texts) {
        if (status == *value)
            return QString::fromUtf8(text);
    }
    return status;
}

namespace {

// Either way the user, not the program, decides: the advice is the same.
QString unconfirmed_advice()
{
    return QStringLiteral("为免重复扣费，不会自动重新提交：请确认后") + RESUBMIT_OR_DELETE_TEXT + QStringLiteral("。");
}

}  // namespace

QString unconfirmed_submission_text(const QString& request_id)
{
    return QStringLiteral("提交后未收到网关答复（程序已退出），网关可能已接受该任务并扣费（请求 ID: %1）。")
               .arg(request_id) +
           unconfirmed_advice();
}

QString unconfirmed_submission_text(const QString& request_id, const QString& reason)
{
    return QStringLiteral("提交后未收到网关的有效答复（%1），网关可能已接受该任务并扣费（请求 ID: %2）。")
               .arg(reason, request_id) +
           unconfirmed_advice();
}

std::pair<bool, QString> resubmit_unconfirmed_task(const QString& task_id)
{
    // The earlier ids belong to a job that had failed (a resubmission cut
    // short) or whose status the gateway would not tell (the user chose to
    // send it again rather than fetch it); the worker submits afresh only a
    // task without them.
    const auto updates = [](const Json& rec) {
        Json u = {{"status", ss(STATUS_PENDING)},
                  {"uuid", ""},
                  {"cap_task_id", ""},
                  {SUBMISSION_REQUEST_KEY, ""},
                  {"query_fail_count", 0},
                  {"download_retry_count", 0},
                  {"progress_percentage", 0},
                  {"error_message", "用户确认重新提交"}};
        if (rec.contains("result_url"))
            u["result_url"] = "";
        return u;
    };
    return answer_unconfirmed(task_id, updates, QStringLiteral("已重新加入提交队列"));
}

std::pair<bool, QString> drop_unconfirmed_task(const QString& task_id)
{
    const auto updates = [](const Json&) {
        return Json{{"status", ss(STATUS_CANCELLED)}, {"error_message", "用户确认删除"}};
    };
    return answer_unconfirmed(task_id, updates, QStringLiteral("已删除该任务"));
}

namespace {

template <typename Keep>
Json records_where(Keep keep)
{
    const auto list = current_list();
    Json out = Json::array();
    for (const Json& rec : list->records()) {
        if (rec.is_object() && keep(rec))
            out.push_back(rec);
    }
    return out;
}

}  // namespace

Json get_all_tasks()
{
    return records_where([](const Json&) { return true; });
}

std::shared_ptr<const Json> task_list_snapshot()
{
    std::shared_ptr<const TaskList> list = current_list();
    const Json* records = &list->records();
    return std::shared_ptr<const Json>(std::move(list), records);
}

std::shared_ptr<const TaskList> task_list()
{
    return current_list();
}

std::optional<QSet<QString>> tasks_changed_between(quint64 from, quint64 to)
{
    std::lock_guard<std::mutex> g(snapshot_mutex());
    const Journal& j = journal();
    if (from > to || from < j.known_from)
        return std::nullopt;
    QSet<QString> changed;
    for (const auto& [version, ids] : j.entries) {
        if (version > from && version <= to)
            changed.unite(ids);
    }
    return changed;
}

TaskList::TaskList(Json records, quint64 version) : records_(std::move(records)), version_(version)
{
    positions_.reserve(static_cast<int>(records_.size()));
    for (size_t i = 0; i < records_.size(); ++i) {
        const Json& rec = records_[i];
        if (!rec.is_object())
            continue;
        const QString id = id_of(rec);
        if (!positions_.contains(id))
            positions_.insert(id, i);
    }
}

const Json* TaskList::find(const QString& task_id) const
{
    const auto at = positions_.constFind(task_id);
    return at == positions_.constEnd() ? nullptr : &records_[*at];
}

Json get_pending_tasks()
{
    return records_where([](const Json& rec) { return is_active_status(status_of(rec)); });
}

std::optional<Json> get_task(const QString& task_id)
{
    const auto list = current_list();
    if (const Json* rec = list->find(task_id))
        return *rec;
    return std::nullopt;
}

LegacyRepair repair_legacy_task_ids()
{
    LegacyRepair r;
    r.error = modify_tasks([&](Json& list, QSet<QString>& changed) {
        r.total = static_cast<int>(list.size());
        for (Json& rec : list) {
            if (!rec.is_object() || json_str(rec, "type") != QLatin1String("image"))
                continue;
            const Json* uuid = json_find(rec, "uuid");
            const QString legacy = uuid ? trim_unicode(value_str(*uuid)) : QString();
            if (!legacy.startsWith(QLatin1String("task-")))
                continue;
            if (json_str(rec, "cap_task_id").isEmpty())
                rec["cap_task_id"] = ss(legacy);
            rec["uuid"] = "";
            changed.insert(id_of(rec));
            ++r.fixed;
        }
        return r.fixed > 0;
    });
    return r;
}

namespace {

namespace wb = task_write_back;

bool stored_positions_pass(const Json& rec, const ActiveTaskFilter& f)
{
    return (!f.shot_index || params_value_is(rec, "shot_index", *f.shot_index)) &&
           (!f.scene_index || params_value_is(rec, "scene_index", *f.scene_index)) &&
           (!f.camera_index || params_value_is(rec, "camera_index", *f.camera_index)) &&
           (!f.resource_index || params_value_is(rec, "resource_index", *f.resource_index));
}

bool locatable(wb::RouteKind kind)
{
    switch (kind) {
    case wb::RouteKind::Shot:
    case wb::RouteKind::SceneWholeView:
    case wb::RouteKind::SceneMultiView:
    case wb::RouteKind::Camera:
    case wb::RouteKind::Resource:
        return true;
    default:
        return false;
    }
}

// Whether the active task `rec` is the job of the record the filter's
// positions name (see ActiveTaskFilter).
bool positions_pass(const Json& rec, const ActiveTaskFilter& f)
{
    if (!f.shot_index && !f.scene_index && !f.camera_index && !f.resource_index)
        return true;
    if (!f.records)
        return stored_positions_pass(rec, f);
    const wb::RouteKind kind = wb::job_kind(rec);
    if (!locatable(kind))
        return stored_positions_pass(rec, f);
    const bool scene_level = kind != wb::RouteKind::Shot && kind != wb::RouteKind::Resource;
    for (const wb::TargetPosition& at : wb::job_positions(rec, *f.records, f.keys.get())) {
        const long long index = at.index;
        const long long camera = kind == wb::RouteKind::Camera ? at.camera_index : -1;
        if ((!f.shot_index || (kind == wb::RouteKind::Shot && index == *f.shot_index)) &&
            (!f.scene_index || (scene_level && index == *f.scene_index)) &&
            (!f.camera_index || (scene_level && camera == *f.camera_index)) &&
            (!f.resource_index || (kind == wb::RouteKind::Resource && index == *f.resource_index)))
            return true;
    }
    return false;
}

// The anchor of a job claimed through `f`: the record at the filter's
// positions in its records, by key. Nothing without keys or a record there.
std::optional<job_anchors::Anchor> claim_anchor(const ActiveTaskFilter& f, const Json& task)
{
    if (!f.keys || !f.json_path || f.json_path->isEmpty())
        return std::nullopt;
    const wb::ResultRoute route = wb::route_of(task);
    const auto at = [](const std::optional<long long>& given, long long stored) {
        return static_cast<int>(given ? *given : stored);
    };
    job_anchors::Anchor anchor;
    anchor.path_key = task_path_key(*f.json_path);
    job_anchors::Place place;
    switch (route.kind) {
    case wb::RouteKind::Shot:
        anchor.target = job_anchors::Target::Shot;
        place.record = f.keys->at(at(f.shot_index, route.index));
        break;
    case wb::RouteKind::SceneWholeView:
    case wb::RouteKind::SceneMultiView:
        anchor.target = job_anchors::Target::Scene;
        place.record = f.keys->at(at(f.scene_index, route.index));
        break;
    case wb::RouteKind::Camera: {
        anchor.target = job_anchors::Target::Camera;
        const int scene = at(f.scene_index, route.index);
        place.record = f.keys->at(scene);
        place.setup = f.keys->setup_at(scene, at(f.camera_index, route.camera_index));
        if (!place.setup)
            return std::nullopt;
        break;
    }
    case wb::RouteKind::Resource:
        anchor.target = job_anchors::Target::Resource;
        place.record = f.keys->at(at(f.resource_index, route.index));
        break;
    default:
        return std::nullopt;
    }
    if (!place.record)
        return std::nullopt;
    anchor.places.push_back(place);
    return anchor;
}

// task_passes without the data file, which the callers compare first.
bool passes_besides_path(const Json& rec, const ActiveTaskFilter& f)
{
    if (f.resource_field && !params_value_is(rec, "resource_field", ss(*f.resource_field)))
        return false;
    if (f.view_type && !params_value_is(rec, "view_type", ss(*f.view_type)))
        return false;
    if (f.task_type && json_str(rec, "type") != *f.task_type)
        return false;
    return positions_pass(rec, f);
}

}  // namespace

bool task_passes(const Json& task, const ActiveTaskFilter& f)
{
    if (!task.is_object())
        return false;
    if (f.json_path && !f.json_path->isEmpty() && record_path_key(task) != task_path_key(*f.json_path))
        return false;
    return passes_besides_path(task, f);
}

std::optional<Json> holding_task(const ActiveTaskFilter& f)
{
    const auto list = current_list();
    std::optional<Json> found;
    for_each_active(list->records(), f.json_path.value_or(QString()), false, [&](const Json& rec) {
        if (!found && passes_besides_path(rec, f))
            found = rec;
    });
    return found;
}

bool has_active_task(const ActiveTaskFilter& f)
{
    return holding_task(f).has_value();
}

bool is_generating(const ActiveTaskFilter& f)
{
    const auto list = current_list();
    bool found = false;
    for_each_active(list->records(), f.json_path.value_or(QString()), true,
                    [&](const Json& rec) { found = found || passes_besides_path(rec, f); });
    return found;
}

namespace {

QString hold_note(const std::optional<Json>& holder)
{
    if (!holder || status_of(*holder) != STATUS_UNCONFIRMED)
        return QString();
    return QStringLiteral("网关可能已接受并扣费，请") + RESUBMIT_OR_DELETE_TEXT + QStringLiteral("。");
}

}  // namespace

QString refusal_text(const QString& refusal, const ActiveTaskFilter& filter, const QString& separator)
{
    return with_hold_note(refusal, hold_note(holding_task(filter)), separator);
}

QString with_hold_note(const QString& refusal, const QString& note, const QString& separator)
{
    if (note.isEmpty())
        return refusal;
    // The job that holds the record is not being generated: it waits for the user.
    QString held = refusal;
    held.replace(QStringLiteral("已有生成中的"), QStringLiteral("有提交未确认的"));
    return held + separator + note;
}

ActiveTaskFilter record_filter(const Json& params, const QString& task_type, const KeyedRecords& records)
{
    const auto position = [&](const char* key) -> std::optional<long long> {
        const Json* v = json_find(params, key);
        return v && v->is_number_integer() ? std::optional<long long>(v->get<long long>()) : std::nullopt;
    };
    ActiveTaskFilter f;
    f.shot_index = position("shot_index");
    f.scene_index = position("scene_index");
    f.camera_index = position("camera_index");
    f.resource_index = position("resource_index");
    if (const Json* field = json_find(params, "resource_field"))
        f.resource_field = value_str(*field);
    if (const Json* view = json_find(params, "view_type"))
        f.view_type = value_str(*view);
    f.task_type = task_type;
    f.json_path = json_str(params, "json_path");
    f.set_records(records);
    return f;
}

KeyedRecords records_for_claims(const KeyedRecords& records, const QString& json_path, int position)
{
    if (!records.content)
        return records;
    const Json& content = *records.content;
    std::set<int> kept;
    if (position >= 0)
        kept.insert(position);
    const auto list = current_list();
    wb::RecordLookup lookup;
    for_each_active(list->records(), json_path, false, [&](const Json& rec) {
        if (records.keys && wb::found_by_key(rec))
            return;
        const wb::ResultRoute route = wb::route_of(rec);
        if (!locatable(route.kind))
            return;
        // Where locate_target looks: the stored place, and the records
        // carrying the job's identity.
        if (route.index >= 0)
            kept.insert(static_cast<int>(route.index));
        const wb::Located at = wb::locate_in_document(content, route, task_target_identity(rec), &lookup);
        if (at.position)
            kept.insert(at.position->index);
        for (const wb::TargetPosition& candidate : at.candidates)
            kept.insert(candidate.index);
    });
    const auto cut = [&kept](const Json& whole) {
        Json part(whole.size(), Json());
        for (const int i : kept) {
            if (i < static_cast<int>(whole.size()))
                part[static_cast<size_t>(i)] = whole[static_cast<size_t>(i)];
        }
        return part;
    };
    Json out;
    if (content.is_array()) {
        out = cut(content);
    } else if (content.is_object()) {
        out = Json::object();
        for (auto it = content.begin(); it != content.end(); ++it)
            out[it.key()] = it.value().is_array() ? cut(it.value()) : it.value();
    } else {
        out = content;
    }
    return {std::make_shared<const Json>(std::move(out)), records.keys};
}

AddIfIdle add_task_if_idle(const ActiveTaskFilter& filter, const Json& task)
{
    std::optional<QString> sync;
    AddIfIdle result;
    {
        std::lock_guard<std::recursive_mutex> g(task_lock(task_file_path()));
        if (const std::optional<Json> holder = holding_task(filter))
            return {AddOutcome::Busy, QString(), hold_note(holder)};
        const auto [ok, error] = add_task(task);
        result = {ok ? AddOutcome::Added : AddOutcome::WriteFailed, error, QString()};
        // Anchored while the lock is held: the next claim's look finds the job by its key.
        if (ok) {
            if (std::optional<job_anchors::Anchor> anchor = claim_anchor(filter, task)) {
                sync = anchor->path_key;
                job_anchors::set(json_str(task, "task_id"), std::move(*anchor));
            }
        }
    }
    if (sync)
        job_anchors::request_sync(*sync);
    return result;
}

std::pair<bool, QString> move_task_targets(const std::vector<std::pair<QString, Json>>& params_updates)
{
    if (params_updates.empty())
        return {true, QString()};
    const QString err = modify_tasks([&](Json& list, QSet<QString>& changed_tasks) {
        // A rewrite moves thousands of jobs at once: each is found by its id once.
        QHash<QString, Json*> by_id;
        by_id.reserve(static_cast<int>(list.size()));
        for (Json& rec : list) {
            if (rec.is_object() && !by_id.contains(id_of(rec)))
                by_id.insert(id_of(rec), &rec);
        }
        bool changed = false;
        for (const auto& [task_id, updates] : params_updates) {
            Json* rec = by_id.value(task_id, nullptr);
            if (!rec || !updates.is_object())
                continue;
            Json& params = (*rec)["params"];
            if (!params.is_object())
                params = Json::object();
            for (auto it = updates.begin(); it != updates.end(); ++it) {
                if (params.value(it.key(), Json()) == it.value())
                    continue;
                params[it.key()] = it.value();
                changed = true;
                changed_tasks.insert(task_id);
            }
            if (const Json* shot = json_find(params, "shot_index");
                shot && rec->contains("shot_index") && (*rec)["shot_index"] != *shot) {
                (*rec)["shot_index"] = *shot;
                changed = true;
                changed_tasks.insert(task_id);
            }
        }
        return changed;
    });
    return {err.isEmpty(), err};
}

namespace {

struct Sending {
    std::mutex mutex;
    QSet<QString> ids;
};

Sending& sending()
{
    static auto* s = new Sending();  // senders may outlive static teardown
    return *s;
}

}  // namespace

void mark_sending(const QString& task_id)
{
    std::lock_guard<std::mutex> g(sending().mutex);
    sending().ids.insert(task_id);
}

void unmark_sending(const QString& task_id)
{
    std::lock_guard<std::mutex> g(sending().mutex);
    sending().ids.remove(task_id);
}

bool is_being_sent(const QString& task_id)
{
    std::lock_guard<std::mutex> g(sending().mutex);
    return sending().ids.contains(task_id);
}

QStringList held_save_paths()
{
    static const QStringList holding{STATUS_PENDING, STATUS_PROCESSING, STATUS_SUBMITTED, STATUS_UNCONFIRMED};
    const auto list = current_list();
    QStringList out;
    for (const Json& rec : list->records()) {
        if (!rec.is_object() || !holding.contains(status_of(rec)))
            continue;
        QString path = json_str(rec, "save_path");
        if (path.isEmpty())
            path = json_str(json_object(rec, "params"), "save_path");
        if (!path.isEmpty())
            out << path;
    }
    return out;
}

QSet<QString> get_active_tasks_for_shot(long long shot_index, const QString& json_path,
                                        const std::shared_ptr<const Json>& records,
                                        const std::shared_ptr<const RecordKeys>& keys)
{
    ActiveTaskFilter filter;
    filter.shot_index = shot_index;
    filter.records = records;
    filter.keys = keys;
    const auto list = current_list();
    QSet<QString> types;
    for_each_active(list->records(), json_path, true, [&](const Json& rec) {
        if (positions_pass(rec, filter))
            types.insert(json_str(rec, "type"));
    });
    return types;
}

QHash<int, QSet<QString>> active_tasks_by_shot(const QString& json_path, const Json& records, const RecordKeys* keys)
{
    const auto list = current_list();
    QHash<int, QSet<QString>> by_shot;
    for_each_active(list->records(), json_path, true, [&](const Json& rec) {
        if (wb::job_kind(rec) != wb::RouteKind::Shot)
            return;
        for (const wb::TargetPosition& at : wb::job_positions(rec, records, keys))
            by_shot[at.index].insert(json_str(rec, "type"));
    });
    return by_shot;
}

Json shot_identity(const Json& shot)
{
    Json id = identity_of(shot, "storyboard");
    put_identity(id, shot, "org_story_part");
    if (!id.contains("org_story_part")) {
        const QString fingerprint = shot_fingerprint(shot);
        if (!fingerprint.isEmpty())
            id[SHOT_FINGERPRINT_KEY] = ss(fingerprint);
    }
    return id;
}

QString shot_fingerprint(const Json& shot)
{
    // Fields a generation never writes back, so the shot's own result or a
    // recorded final prompt does not change them.
    QByteArray text;
    bool any = false;
    for (const QString& v : shot_shown_fields(shot)) {
        any = any || !v.isEmpty();
        text += v.toUtf8();
        text += '\x1f';
    }
    if (!any)
        return QString();
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex().left(16));
}

Json scene_identity(const Json& scene)
{
    return identity_of(scene, "scene_name");
}

Json camera_identity(const Json& scene, const Json& camera)
{
    Json id = scene_identity(scene);
    put_identity(id, camera, "shot_id");
    return id;
}

Json character_identity(const Json& character)
{
    return identity_of(character, "name");
}

Json prop_identity(const Json& prop)
{
    return identity_of(prop, "prop_name");
}

const Json& task_target_identity(const Json& task)
{
    return json_object(json_object(task, "params"), TARGET_IDENTITY_KEY);
}

QString task_json_path(const Json& task)
{
    const QString own = json_str(task, "json_path");
    return own.isEmpty() ? json_str(json_object(task, "params"), "json_path") : own;
}

bool identity_matches(const Json& record, const Json& identity, const char* key)
{
    const Json* recorded = json_find(identity, key);
    if (!recorded || !json_truthy(*recorded))
        return true;
    return identity_value(record, key) == recorded_identity_value(identity, key);
}

QString identity_value(const Json& record, const char* key)
{
    return std::strcmp(key, SHOT_FINGERPRINT_KEY) == 0 ? shot_fingerprint(record) : cleaned_field(record, key);
}

QString recorded_identity_value(const Json& identity, const char* key)
{
    const Json* recorded = json_find(identity, key);
    if (!recorded)
        return QString();
    return std::strcmp(key, SHOT_FINGERPRINT_KEY) == 0 ? value_str(*recorded) : _clean_name(value_str(*recorded));
}

}  // namespace cq::generation_tasks
