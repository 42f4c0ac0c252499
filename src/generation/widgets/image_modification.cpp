#include "generation/widgets/image_modification.h"

#include "assistants/image_meta.h"
#include "data/app_paths.h"
#include "data/data_records.h"
#include "data/errors.h"
#include "data/generation_settings.h"
#include "data/logging.h"
#include "data/path_utils.h"
#include "gateway/image_generation_api.h"
#include "generation/generation_submit.h"
#include "generation/generation_tasks.h"
#include "generation/task_writes.h"
#include "generation/widgets/generation_assistants.h"
#include "generation/widgets/generation_service.h"
#include "generation/widgets/resource_image_flows.h"
#include "host/file_catch_up.h"
#include "host/view_host.h"
#include "ui/user_prompts.h"
#include "workspace/documents.h"
#include "workspace/workspace.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <optional>

namespace cq::image_modification {
namespace {

namespace gt = generation_tasks;

const QString DEFAULT_SUBDIR = QStringLiteral("其他");
const QString DEFAULT_ASPECT = QStringLiteral("9:16");

bool is_file(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

// A value of the editor's or the history dialog's options, when it is set.
std::optional<Json> option_value(const Json& options, const char* key)
{
    const Json* v = json_find(options, key);
    if (!v || v->is_null() || (v->is_string() && v->get<std::string>().empty()))
        return std::nullopt;
    return *v;
}

// An index: the first source's when it names a position, else the second's.
long long first_position(const Json& first, const Json& second, const char* key)
{
    const long long a = json_int(first, key, -1);
    return a >= 0 ? a : std::max(-1LL, json_int(second, key, -1));
}

QString first_text(const Json& first, const Json& second, const char* key)
{
    const QString a = json_str(first, key);
    return a.isEmpty() ? json_str(second, key) : a;
}

RouteValues values_from(const Json& first, const Json& second)
{
    RouteValues v;
    v.shot_index = first_position(first, second, "shot_index");
    v.storyboard_field = first_text(first, second, "storyboard_field");
    v.scene_index = first_position(first, second, "scene_index");
    v.camera_index = first_position(first, second, "camera_index");
    v.view_type = first_text(first, second, "view_type");
    v.resource_index = first_position(first, second, "resource_index");
    v.resource_field = first_text(first, second, "resource_field");
    return v;
}

bool is_character_target(const QString& target)
{
    return target == QLatin1String("character_image") || target == QLatin1String("character");
}

bool is_prop_target(const QString& target)
{
    return target == QLatin1String("prop_image") || target == QLatin1String("prop");
}

bool same_file(const QString& a, const QString& b)
{
    return !a.isEmpty() && gt::task_path_key(a) == gt::task_path_key(b);
}

// Who the task's target record is, when its document is the open one, so
// that the result still finds it after records were inserted or moved.
Json target_identity(ViewHost& host, const TaskRoute& route, const QString& json_path)
{
    Workspace& ws = host.workspace();
    const auto record_of = [&](const QString& kind, long long index) -> Json* {
        return document_record(ws.data_of(kind, json_path).get(), kind, static_cast<int>(index));
    };
    const QString& t = route.target;
    if (t == QLatin1String("storyboard_image")) {
        if (Json* shot = record_of(KIND_STORYBOARD, json_int(route.keys, "shot_index", -1)))
            return gt::shot_identity(*shot);
    } else if (t == QLatin1String("scene_whole_view") || t == QLatin1String("scene_multi_view")) {
        if (Json* scene = record_of(KIND_SCENE, json_int(route.keys, "scene_index", -1)))
            return gt::scene_identity(*scene);
    } else if (t == QLatin1String("camera_image")) {
        if (Json* scene = record_of(KIND_SCENE, json_int(route.keys, "scene_index", -1))) {
            const Json& setups = json_array(*scene, "camera_setups");
            const long long c = json_int(route.keys, "camera_index", -1);
            if (c >= 0 && c < static_cast<long long>(setups.size()))
                return gt::camera_identity(*scene, setups[static_cast<size_t>(c)]);
        }
    } else if (t == QLatin1String("character")) {
        if (Json* rec = record_of(KIND_CHARACTER, json_int(route.keys, "resource_index", -1)))
            return gt::character_identity(*rec);
    } else if (t == QLatin1String("prop")) {
        if (Json* rec = record_of(KIND_PROP, json_int(route.keys, "resource_index", -1)))
            return gt::prop_identity(*rec);
    }
    return Json();
}

// The editor's preset prompt: the final prompt of the record the target
// names in the open documents, else its plain prompt.
QString default_prompt_for(ViewHost& host, const QString& target, const RouteValues& v)
{
    Workspace& ws = host.workspace();
    const auto pick = [](const Json* rec, const char* first, const char* second) {
        if (!rec || !rec->is_object())
            return QString();
        const QString a = json_str(*rec, first);
        return a.isEmpty() ? json_str(*rec, second) : a;
    };
    if (target == QLatin1String("storyboard_image"))
        return pick(ws.record(KIND_STORYBOARD, static_cast<int>(v.shot_index)), "final_img_prompt", "img_prompt");
    if (target.startsWith(QLatin1String("scene")))
        return pick(ws.record(KIND_SCENE, static_cast<int>(v.scene_index)), "final_scene_prompt", "scene_prompt");
    if (target.startsWith(QLatin1String("camera"))) {
        const Json* scene = ws.record(KIND_SCENE, static_cast<int>(v.scene_index));
        if (!scene)
            return QString();
        const Json& setups = json_array(*scene, "camera_setups");
        if (v.camera_index >= 0 && v.camera_index < static_cast<long long>(setups.size()))
            return pick(&setups[static_cast<size_t>(v.camera_index)], "final_camera_prompt", "camera_prompt");
        return QString();
    }
    if (target.startsWith(QLatin1String("character")))
        return pick(ws.record(KIND_CHARACTER, static_cast<int>(v.resource_index)), "final_prompt", "img_finnal_prompt");
    if (target.startsWith(QLatin1String("prop")))
        return pick(ws.record(KIND_PROP, static_cast<int>(v.resource_index)), "final_prompt", "img_finnal_prompt");
    return QString();
}

// The document kind a modification target writes into; "" for none.
QString kind_of_target(const QString& target)
{
    if (target == QLatin1String("storyboard_image"))
        return KIND_STORYBOARD;
    if (target.startsWith(QLatin1String("scene")) || target == QLatin1String("camera_image"))
        return KIND_SCENE;
    if (is_character_target(target))
        return KIND_CHARACTER;
    if (is_prop_target(target))
        return KIND_PROP;
    return QString();
}

// A file another program changed is read before a modification is queued
// for one of its records, which the modification finds by its key (it sends
// a picture and the editor's prompt, nothing of the record's text); false
// when the document stays behind its file (the user told why).
bool caught_up(ViewHost& host, const QString& target, const QString& json_path)
{
    const QString kind = kind_of_target(target);
    return kind.isEmpty() || !host.workspace().data_of(kind, json_path) || may_send_from(host, kind, nullptr, true);
}

// The document the target record of a task is in, as the views see it now,
// with its records' keys, when it is the task's data file: the claim then
// knows the record's jobs by the record, wherever their stored positions
// point since.
KeyedRecords open_records(ViewHost& host, const QString& target, const QString& json_path)
{
    const QString kind = kind_of_target(target);
    const std::shared_ptr<Json> data = kind.isEmpty() ? nullptr : host.workspace().data_of(kind, json_path);
    if (!data)
        return {};
    return {data, host.workspace().record_keys(kind)};
}

// The image jobs that hold the record (and resource field or special view) a
// task with these routing keys writes to, as when the picture is generated:
// a whole view waits for any picture of the scene's own, a special view for
// the same view, neither for its set-ups' pictures; without the open
// document the stored positions say it.
gt::ActiveTaskFilter claim_of(ViewHost& host, const Json& params)
{
    const QString target = json_str(params, "target");
    gt::ActiveTaskFilter filter =
        gt::record_filter(params, QStringLiteral("image"), open_records(host, target, json_str(params, "json_path")));
    if (filter.records && (target == QLatin1String("scene_whole_view") || target == QLatin1String("scene_multi_view")))
        filter.camera_index = -1;
    return filter;
}

// The refusal of a modification whose record already has a job, in the
// words its own generation uses.
void refuse_busy(ViewHost& host, const Json& params)
{
    const QString target = json_str(params, "target");
    QString text;
    if (target == QLatin1String("storyboard_image")) {
        text = json_str(params, "storyboard_field", QStringLiteral("img_file_path")) == QLatin1String("img_file_path")
                   ? QStringLiteral("当前分镜已有生成中的首帧图片任务，请勿重复提交。")
                   : QStringLiteral("当前分镜已有生成中的图片任务，请勿重复提交。");
    } else if (target == QLatin1String("scene_whole_view")) {
        text = QStringLiteral("已有生成中的场景全景图任务，跳过");
    } else if (target == QLatin1String("scene_multi_view")) {
        const SceneView* view = find_scene_view(json_str(params, "view_type"));
        text = QStringLiteral("已有生成中的%1任务，跳过").arg(view ? view->title : QStringLiteral("特殊视角图"));
    } else if (target == QLatin1String("camera_image")) {
        text = QStringLiteral("已有生成中的机位图任务，跳过");
    } else {
        const bool character = is_character_target(target);
        const resource_image_flows::PictureKind* kind = resource_image_flows::kind_for_field(
            character ? KIND_CHARACTER : KIND_PROP, json_str(params, "resource_field"));
        text = QStringLiteral("当前%1已有生成中的%2任务，请勿重复提交。")
                   .arg(character ? QStringLiteral("人物") : QStringLiteral("物品"),
                        kind ? kind->title : QStringLiteral("图片"));
    }
    host.prompts().information(host.host_widget(), QStringLiteral("提示"),
                               gt::refusal_text(text, claim_of(host, params)));
}

// claim_of as a look on another thread reads it: the records of the open
// document that look reads, copied here (records_for_claims).
gt::ActiveTaskFilter detached_claim(ViewHost& host, const Json& params)
{
    gt::ActiveTaskFilter filter = claim_of(host, params);
    if (!filter.records)
        return filter;
    const std::optional<long long>& at =
        filter.shot_index ? filter.shot_index : (filter.scene_index ? filter.scene_index : filter.resource_index);
    filter.set_records(gt::records_for_claims({filter.records, filter.keys}, filter.json_path.value_or(QString()),
                                              at ? static_cast<int>(*at) : -1));
    return filter;
}

// Appends the task unless its record already has a job, lets the views show
// it and wakes the worker; `answer` hears whether it was queued. The look
// and the append wait for the task file's lock (the task worker may hold it
// for a rewrite of thousands of jobs) on a thread of their own. Refused
// (after telling the user), the files this submission wrote for it,
// `written`, are removed.
void queue_task(ViewHost& host, const Json& params, const QString& target, const QStringList& written,
                SubmissionAnswer answer)
{
    Json task = gt::create_task(QStringLiteral("image"), params);
    task["save_path"] = params.value("save_path", Json(""));
    task["json_path"] = params.value("json_path", Json(""));
    const gt::ActiveTaskFilter claim = detached_claim(host, params);
    ViewHost* h = &host;
    task_writes::hand_over<gt::AddIfIdle>(
        host.host_widget(), QStringLiteral("成图修改"), [claim, task] { return gt::add_task_if_idle(claim, task); },
        [h, params, target, written, answer](gt::AddIfIdle& added) {
            const bool queued = added.outcome == gt::AddOutcome::Added;
            try {
                if (queued) {
                    _refresh_ui_after_modify_task(*h, params, target);
                    if (TaskWorkerControl* worker = h->generation_worker())
                        worker->wake_up();
                } else {
                    for (const QString& file : written)
                        QFile::remove(file);
                    if (added.outcome == gt::AddOutcome::Busy)
                        refuse_busy(*h, params);
                    else
                        h->prompts().warning(h->host_widget(), QStringLiteral("错误"),
                                             QStringLiteral("任务加入队列失败：\n%1").arg(added.error));
                }
            } catch (const std::exception& e) {
                h->prompts().warning(h->host_widget(), QStringLiteral("错误"),
                                     QStringLiteral("成图修改任务提交失败: %1").arg(error_text(e)));
            }
            if (answer)
                answer(queued);
        });
}

// The parameters every modification task carries, before its routing keys.
Json common_params(ViewHost& host, const QString& prompt, const QString& model, const QString& aspect_ratio,
                   const Json& options, const QStringList& file_urls, const QString& save_path,
                   const QString& json_path)
{
    Json params = Json::object();
    params["prompt"] = ss(prompt);
    params["model"] = ss(model);
    params["aspect_ratio"] = ss(aspect_ratio);
    for (const char* key : {"resolution", "mode", "num_result"}) {
        if (const std::optional<Json> v = option_value(options, key))
            params[key] = *v;
    }
    params["file_urls"] = json_text_array(file_urls);
    params["save_path"] = ss(save_path);
    params["json_path"] = ss(json_path);
    params["project_path"] = ss(host.workspace().project_context());
    params["notify_on_complete"] = true;
    return params;
}

void add_route(ViewHost& host, Json& params, const TaskRoute& route, const QString& json_path)
{
    params["target"] = ss(route.target);
    for (auto it = route.keys.begin(); it != route.keys.end(); ++it)
        params[it.key()] = it.value();
    const Json identity = target_identity(host, route, json_path);
    if (identity.is_object() && !identity.empty())
        params[gt::TARGET_IDENTITY_KEY] = identity;
}

// True when the record the route names already has a job (the user is
// told): looked at before anything is written for a new one.
bool record_busy(ViewHost& host, const TaskRoute& route, const QString& json_path)
{
    Json routed = Json::object();
    routed["json_path"] = ss(json_path);
    add_route(host, routed, route, json_path);
    if (!gt::has_active_task(claim_of(host, routed)))
        return false;
    refuse_busy(host, routed);
    return true;
}

// The result's path and its stamp: a name no file, sidecar or queued task
// has yet. Two modifications within one second would otherwise share the
// picture and the sidecar; the stamp moves on a second at a time, so the
// name keeps its pattern and the sidecar the stamp of its name.
std::pair<QString, QString> free_output_path(const QString& source, const QString& save_dir, const QString& model,
                                             const QString& aspect_ratio, const QString& resolution)
{
    QSet<QString> held;
    for (const QString& p : gt::held_save_paths())
        held.insert(gt::task_path_key(p));
    const auto start = std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
    QString path;
    QString stamp;
    for (int second = 0; second < 3600; ++second) {
        stamp = QDateTime::fromMSecsSinceEpoch(start + second * 1000LL).toString(QStringLiteral("yyyyMMdd_HHmmss"));
        path = modified_output_path(source, save_dir, model, aspect_ratio, resolution, stamp);
        if (!QFileInfo::exists(path) && !QFileInfo::exists(image_history::meta_path_for(path)) &&
            !held.contains(gt::task_path_key(path)))
            break;
    }
    return {path, stamp};
}

void refuse_unroutable(ViewHost& host)
{
    host.prompts().warning(host.host_widget(), QStringLiteral("提示"), QStringLiteral("无法确定回填目标"));
}

// The sidecar of a modification: its sources, options and routing.
// `resolution` is written right after the aspect ratio when given (a
// modification records null for a model without one; a regeneration adds
// it later, only when set).
Json modification_meta(const QString& source, const QString& root_original, const QString& annotated,
                       const QString& prompt, const QString& model, const QString& aspect_ratio,
                       const std::optional<Json>& resolution, const QString& timestamp, const QString& target,
                       const RouteValues& values, const QString& subdir)
{
    Json meta = Json::object();
    meta["original_path"] = ss(source);
    // The picture the history was asked for: its list finds this entry by
    // it, whichever base picture the marks were drawn on.
    meta["root_original_path"] = ss(root_original);
    meta["annotated_path"] = ss(annotated);
    meta["prompt"] = ss(prompt);
    meta["model"] = ss(model);
    meta["aspect_ratio"] = ss(aspect_ratio);
    if (resolution)
        meta["resolution"] = *resolution;
    meta["timestamp"] = ss(timestamp);
    meta["target"] = ss(target);
    meta["shot_index"] = values.shot_index;
    meta["scene_index"] = values.scene_index;
    meta["camera_index"] = values.camera_index;
    meta["resource_index"] = values.resource_index;
    meta["resource_field"] = ss(values.resource_field);
    meta["storyboard_field"] = ss(values.storyboard_field);
    meta["view_type"] = ss(values.view_type);
    meta["subdir"] = ss(subdir);
    return meta;
}

}  // namespace

// --- folders, names and copies -------------------------------------------------------------

QString fallback_folder()
{
    return QDir::toNativeSeparators(QDir::home().filePath(QStringLiteral("Documents/Framemoor")));
}

QString data_folder(const QString& json_path)
{
    if (json_path.isEmpty())
        return fallback_folder();
    return QDir::toNativeSeparators(QFileInfo(json_path).absolutePath());
}

QString history_root_for(const QString& json_path)
{
    return image_history::get_history_root(data_folder(json_path));
}

QString local_timestamp()
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyyMMdd_HHmmss"));
}

bool copy_picture(const QString& source, const QString& target, QString* error)
{
    if (gt::task_path_key(source) == gt::task_path_key(target))
        return true;
    QDir().mkpath(QFileInfo(target).absolutePath());
    if (QFileInfo::exists(target) && !QFile::remove(target)) {
        if (error)
            *error = QStringLiteral("无法覆盖已有文件: %1").arg(target);
        return false;
    }
    QFile file(source);
    if (!file.copy(target)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

QString modified_output_path(const QString& source, const QString& save_dir, const QString& model,
                             const QString& aspect_ratio, const QString& resolution, const QString& timestamp)
{
    // Every part passes the name filter: the model may come from the
    // gateway's list and the source from a sidecar.
    QStringList parts{
        safe_file_name_part(QFileInfo(source).completeBaseName(), QStringLiteral("image")),
        safe_file_name_part(QString(model).replace(QLatin1Char('-'), QLatin1Char('_')), QStringLiteral("model")),
        safe_file_name_part(QString(aspect_ratio).replace(QLatin1Char(':'), QLatin1Char('x')),
                            QStringLiteral("ratio"))};
    if (!resolution.isEmpty())
        parts << safe_file_name_part(resolution, QStringLiteral("res"));
    parts << timestamp;
    return QDir::toNativeSeparators(
        QDir(QDir::fromNativeSeparators(save_dir)).filePath(parts.join(QLatin1Char('_')) + QStringLiteral(".jpg")));
}

// --- routing -------------------------------------------------------------------------------

TaskRoute route_modification(const QString& target, const RouteValues& v)
{
    TaskRoute r;
    if (target == QLatin1String("storyboard_image")) {
        r.target = target;
        r.ok = v.shot_index >= 0;
        r.keys["shot_index"] = v.shot_index;
        r.keys["storyboard_field"] =
            ss(v.storyboard_field.isEmpty() ? QStringLiteral("img_file_path") : v.storyboard_field);
    } else if (target == QLatin1String("scene_whole_view")) {
        r.target = target;
        r.ok = v.scene_index >= 0;
        r.keys["scene_index"] = v.scene_index;
    } else if (target == QLatin1String("scene_multi_view")) {
        // The worker writes "multi_view_{view_type}_img_file_path": without a
        // known view the result would have no field to go to.
        r.target = target;
        r.ok = v.scene_index >= 0 && find_scene_view(v.view_type) != nullptr;
        r.keys["scene_index"] = v.scene_index;
        r.keys["view_type"] = ss(v.view_type);
    } else if (target == QLatin1String("camera_image")) {
        r.target = target;
        r.ok = v.scene_index >= 0 && v.camera_index >= 0;
        r.keys["scene_index"] = v.scene_index;
        r.keys["camera_index"] = v.camera_index;
    } else if (is_character_target(target) || is_prop_target(target)) {
        r.target = is_character_target(target) ? QStringLiteral("character") : QStringLiteral("prop");
        r.ok = v.resource_index >= 0 && !v.resource_field.isEmpty();
        r.keys["resource_index"] = v.resource_index;
        r.keys["resource_field"] = ss(v.resource_field);
    } else {
        r.target = target;  // nothing would receive the result
    }
    return r;
}

// --- the record a request was opened for -------------------------------------------------------

namespace {

long long record_position(const QString& kind, const RouteValues& v)
{
    if (kind == KIND_STORYBOARD)
        return v.shot_index;
    if (kind == KIND_SCENE)
        return v.scene_index;
    return v.resource_index;
}

}  // namespace

OpenedRecord OpenedRecord::capture(ViewHost& host, const QString& target, const RouteValues& values,
                                   const QString& json_path)
{
    OpenedRecord r;
    const QString kind = kind_of_target(target);
    if (kind.isEmpty() || !host.workspace().data_of(kind, json_path))
        return r;
    const std::shared_ptr<const RecordKeys> keys = host.workspace().record_keys(kind);
    const long long at = record_position(kind, values);
    if (!keys || at < 0 || at >= keys->size())
        return r;
    const bool camera = target == QLatin1String("camera_image");
    r.kind = kind;
    r.json_path = json_path;
    r.key = keys->at(static_cast<int>(at));
    if (camera) {
        r.setup = keys->setup_at(static_cast<int>(at), static_cast<int>(values.camera_index));
        if (!r.setup)
            r.key = 0;
    }
    return r;
}

std::optional<RouteValues> OpenedRecord::now(ViewHost& host, RouteValues values) const
{
    if (!known())
        return values;
    if (!host.workspace().data_of(kind, json_path))
        return std::nullopt;
    const auto [at, camera] = host.workspace().place_of(kind, key, setup);
    if (at < 0)
        return std::nullopt;
    if (setup)
        values.camera_index = camera;
    if (kind == KIND_STORYBOARD)
        values.shot_index = at;
    else if (kind == KIND_SCENE)
        values.scene_index = at;
    else
        values.resource_index = at;
    return values;
}

namespace {

// What 使用当前参数重新生成 does in a history of the picture `context`
// names, whichever way the history was opened.
HistoryRegenerate regenerate_with(ViewHost& host, Json context, const OpenedRecord& opened)
{
    ViewHost* h = &host;
    return [h, context = std::move(context), opened](const Json& options, const Json& meta, SubmissionAnswer answer) {
        try {
            _regenerate_from_history(*h, options, meta, context, opened, answer);
        } catch (const std::exception& e) {
            h->prompts().warning(h->host_widget(), QStringLiteral("重新生成失败"),
                                 QStringLiteral("任务提交时发生错误：\n%1").arg(error_text(e)));
            if (answer)
                answer(false);
        }
    };
}

void refuse_gone(ViewHost& host, const QString& what)
{
    host.prompts().warning(
        host.host_widget(), QStringLiteral("提示"),
        QStringLiteral("要修改的图片所属的记录已不在打开的文件中（已被删除或文件已重新打开），%1").arg(what));
}

}  // namespace

// --- resource records ------------------------------------------------------------------------

QString resource_display_name(const Json& record, const QString& kind)
{
    const char* key = kind == KIND_PROP ? "prop_name" : "name";
    const Json* v = json_find(record, key);
    const QString name = v && !v->is_null() ? trim_unicode(value_text(*v)) : QString();
    return name.isEmpty() ? QStringLiteral("未命名") : name;
}

ResourceSlot ResourceSlot::capture(ViewHost& host, const QString& kind, int row)
{
    ResourceSlot slot;
    slot.kind = kind;
    slot.row = row;
    if (const Json* rec = host.workspace().record(kind, row)) {
        slot.document = host.workspace().data(kind);
        slot.name = resource_display_name(*rec, kind);
        if (const std::shared_ptr<const RecordKeys> keys = host.workspace().record_keys(kind))
            slot.key = keys->at(row);
    }
    return slot;
}

int ResourceSlot::position(ViewHost& host) const
{
    if (!document || !host.workspace().is_open(kind, document))
        return -1;
    if (key) {
        const std::shared_ptr<const RecordKeys> keys = host.workspace().record_keys(kind);
        const int at = keys ? keys->position_of(key) : -1;
        const Json* rec = host.workspace().record(kind, at);
        return rec && rec->is_object() ? at : -1;
    }
    const Json* rec = host.workspace().record(kind, row);
    return rec && rec->is_object() && resource_display_name(*rec, kind) == name ? row : -1;
}

Json* ResourceSlot::find(ViewHost& host) const
{
    const int at = position(host);
    return at < 0 ? nullptr : host.workspace().record(kind, at);
}

bool write_resource_fields(ViewHost& host, const ResourceSlot& slot,
                           const std::vector<std::pair<QString, QString>>& fields)
{
    const int row = slot.position(host);
    Json* rec = row < 0 ? nullptr : host.workspace().record(slot.kind, row);
    if (!rec || fields.empty())
        return false;
    for (const auto& [key, value] : fields)
        (*rec)[ss(key)] = ss(value);
    // The user's choice, an edit like any other: the page takes the new state
    // of the record into its history as a step (an undo takes the choice
    // back) and redraws the row and the field's preview; the workspace saves
    // it and rebuilds the resource indexes, which know the records by their
    // pictures.
    host.workspace().commit(slot.kind, row, row);
    return true;
}

// --- the annotation editor ---------------------------------------------------------------------

void on_modify_image(ViewHost& host, const QString& image_path, const Json& context)
{
    if (!is_file(image_path)) {
        host.prompts().warning(host.host_widget(), QStringLiteral("提示"), QStringLiteral("图片文件不存在或路径无效"));
        return;
    }
    const QString target = json_str(context, "target");
    // The context as the request stands: an absent shot is the one shown;
    // a given one, even negative, is never replaced.
    Json resolved = context.is_object() ? context : Json::object();
    if (!json_find(resolved, "shot_index"))
        resolved["shot_index"] = host.current_shot_index();
    const RouteValues values = values_from(resolved, Json::object());

    QString default_prompt = json_str(context, "default_prompt");
    if (default_prompt.isEmpty())
        default_prompt = default_prompt_for(host, target, values);

    QString json_path = json_str(context, "json_path");
    if (json_path.isEmpty())
        json_path = host.workspace().path(KIND_STORYBOARD);
    const QString root = history_root_for(json_path);
    QString subdir = json_str(context, "history_subdir");
    if (subdir.isEmpty())
        subdir = DEFAULT_SUBDIR;
    QString save_dir = json_str(context, "save_dir");
    if (save_dir.isEmpty())
        save_dir = image_history::get_history_subdir(root, subdir);
    QDir().mkpath(save_dir);

    ImageEditRequest request;
    request.image_path = image_path;
    request.default_prompt = default_prompt;
    request.settings = load_settings();
    request.default_model = json_str(context, "default_model");
    request.default_aspect_ratio = json_str(context, "default_aspect_ratio");
    request.default_resolution = json_str(context, "default_resolution");
    request.history_base_dir = root;
    request.history_subdir = subdir;
    const OpenedRecord opened = OpenedRecord::capture(host, target, values, json_path);
    // The history the editor opens itself makes a picture again as the
    // picture's own history does.
    Json regenerate_context = resolved;
    regenerate_context["json_path"] = ss(json_path);
    regenerate_context["history_subdir"] = ss(subdir);
    if (json_str(regenerate_context, "original_image_path").isEmpty())
        regenerate_context["original_image_path"] = ss(image_path);
    request.regenerate = regenerate_with(host, regenerate_context, opened);
    ViewHost* h = &host;
    generation_assistants()->open_image_editor(
        host.host_widget(), request,
        [h, image_path, target, resolved, json_path, save_dir, subdir, opened](ImageEditor& editor) {
            try {
                _on_image_edit_accepted(*h, editor, image_path, target, resolved, json_path, save_dir, subdir, opened);
            } catch (const std::exception& e) {
                h->prompts().warning(h->host_widget(), QStringLiteral("错误"),
                                     QStringLiteral("成图修改任务提交失败: %1").arg(error_text(e)));
            }
        });
}

void _on_image_edit_accepted(ViewHost& host, ImageEditor& editor, const QString& image_path, const QString& target,
                             const Json& context, const QString& json_path, const QString& save_dir,
                             const QString& subdir, const OpenedRecord& opened)
{
    const Json options = editor.get_options();
    const QString prompt = json_str(options, "prompt");
    const QString model = json_str(options, "model", image_generation_api::MODEL_BANANA2);
    const QString aspect_ratio = json_str(options, "aspect_ratio", DEFAULT_ASPECT);
    const std::optional<Json> resolution = option_value(options, "resolution");
    // The marks are drawn on the editor's base picture, which may be an
    // earlier modification loaded into it rather than the picture it was
    // opened with.
    QString source = editor.image_path();
    if (source.isEmpty())
        source = image_path;

    if (!caught_up(host, target, json_path))
        return;
    // The positions of the record the editor was opened for, as it stands now.
    const std::optional<RouteValues> values = opened.now(host, values_from(context, Json::object()));
    if (!values) {
        refuse_gone(host, QStringLiteral("未提交修改"));
        return;
    }
    const TaskRoute route = route_modification(target, *values);
    if (!route.ok) {
        refuse_unroutable(host);
        return;
    }

    if (record_busy(host, route, json_path))
        return;

    QDir().mkpath(save_dir);
    const QString annotated = editor.get_annotation_save_path(save_dir);
    // The job is queued once the marked copy is whole; what the copy's
    // export answers runs later, on the records as they are then.
    ViewHost* h = &host;
    const auto queue_marked = [h, options, prompt, model, aspect_ratio, resolution, source, image_path, annotated,
                               target, context, opened, json_path, save_dir,
                               subdir](bool written, SubmissionAnswer answer) {
        try {
            if (!written) {
                h->prompts().warning(h->host_widget(), QStringLiteral("错误"), QStringLiteral("标注图导出失败"));
                answer(false);
                return;
            }
            // The record may have moved (or gone) while the copy was exported.
            const std::optional<RouteValues> at = opened.now(*h, values_from(context, Json::object()));
            if (!at) {
                QFile::remove(annotated);
                refuse_gone(*h, QStringLiteral("未提交修改"));
                answer(false);
                return;
            }
            const auto [save_path, timestamp] = free_output_path(source, save_dir, model, aspect_ratio,
                                                                 resolution ? value_str(*resolution) : QString());
            const Json meta =
                modification_meta(source, image_path, annotated, prompt, model, aspect_ratio,
                                  resolution ? *resolution : Json(nullptr), timestamp, target, *at, subdir);
            image_history::save_image_meta(save_path, meta);

            Json params =
                common_params(*h, prompt, model, aspect_ratio, options, {source, annotated}, save_path, json_path);
            add_route(*h, params, route_modification(target, *at), json_path);
            queue_task(*h, params, target, {annotated, image_history::meta_path_for(save_path)},
                       [h, answer](bool queued) {
                           // No box: the result comes as one notice.
                           if (queued)
                               h->show_status(QStringLiteral("成图修改任务已加入离线生成队列，完成后会自动回填。"),
                                              QUEUED_STATUS_MS);
                           answer(queued);
                       });
        } catch (const std::exception& e) {
            h->prompts().warning(h->host_widget(), QStringLiteral("错误"),
                                 QStringLiteral("成图修改任务提交失败: %1").arg(error_text(e)));
            answer(false);
        }
    };
    if (annotated.isEmpty() || !editor.export_annotation(annotated, queue_marked))
        host.prompts().warning(host.host_widget(), QStringLiteral("错误"), QStringLiteral("标注图导出失败"));
}

// --- the history of modifications ----------------------------------------------------------------

void select_history_image(ViewHost& host, const QString& image_path, const Json& context,
                          std::function<void(const QString& path)> on_selected)
{
    QString json_path = json_str(context, "json_path");
    if (json_path.isEmpty())
        json_path = host.workspace().path(KIND_STORYBOARD);
    QString subdir = json_str(context, "history_subdir");
    if (subdir.isEmpty())
        subdir = DEFAULT_SUBDIR;
    const QString target = json_str(context, "target");

    Json regenerate_context = context.is_object() ? context : Json::object();
    if (json_str(regenerate_context, "original_image_path").isEmpty())
        regenerate_context["original_image_path"] = ss(image_path);

    // A character or prop picture is applied here, to the record named now.
    ResourceSlot slot;
    const QString field = json_str(context, "resource_field");
    const bool resource_target = target == QLatin1String("character_image") || target == QLatin1String("prop_image");
    if (resource_target) {
        const QString kind = target == QLatin1String("character_image") ? KIND_CHARACTER : KIND_PROP;
        if (same_file(host.workspace().path(kind), json_path))
            slot = ResourceSlot::capture(host, kind, static_cast<int>(json_int(context, "resource_index", -1)));
    }

    const OpenedRecord opened =
        OpenedRecord::capture(host, target, values_from(regenerate_context, Json::object()), json_path);

    ImageHistoryRequest request;
    request.base_dir = history_root_for(json_path);
    request.subdir = subdir;
    request.original_path = image_path;
    request.mode = QStringLiteral("apply");
    ViewHost* h = &host;
    generation_assistants()->open_image_history(
        host.host_widget(), request, regenerate_with(host, regenerate_context, opened),
        [h, resource_target, slot, field, on_selected](const QString& path, const Json&) {
            if (path.isEmpty())
                return;
            try {
                if (resource_target) {
                    if (!field.isEmpty())
                        write_resource_fields(*h, slot, {{field, path}});
                } else if (on_selected) {
                    on_selected(path);
                }
            } catch (const std::exception& e) {
                h->prompts().warning(h->host_widget(), QStringLiteral("错误"),
                                     QStringLiteral("应用历史图片失败: %1").arg(error_text(e)));
            }
        });
}

void _regenerate_from_history(ViewHost& host, const Json& options, const Json& meta, const Json& orig_context,
                              const OpenedRecord& opened, SubmissionAnswer answer)
{
    const auto refused = [&answer] {
        if (answer)
            answer(false);
    };
    // The sidecar names the files that are sent: only pictures are, so an
    // edited or stray sidecar cannot make any other file leave the machine.
    const QString history_picture = json_str(meta, "file_path");
    QString source = json_str(meta, "original_path");
    if (source.isEmpty())
        source = json_str(orig_context, "original_image_path");
    if (!image_history::decodes_as_picture(source))
        source = history_picture;
    if (!image_history::decodes_as_picture(source)) {
        host.prompts().warning(host.host_widget(), QStringLiteral("提示"),
                               QStringLiteral("原图文件不存在，无法基于此历史图重新生成"));
        return refused();
    }

    // The picture goes to the record the history was opened from, wherever
    // that stands now: the sidecar's positions are those of the day the
    // picture was made, and another record may stand there since. Opened
    // from no record of an open document, it has nowhere sure to go.
    if (!opened.known()) {
        refuse_unroutable(host);
        return refused();
    }
    const QString target = first_text(orig_context, meta, "target");
    if (!caught_up(host, target, opened.json_path))
        return refused();
    const std::optional<RouteValues> now = opened.now(host, values_from(orig_context, meta));
    if (!now) {
        refuse_gone(host, QStringLiteral("未重新生成"));
        return refused();
    }
    const RouteValues values = *now;
    const TaskRoute route = route_modification(target, values);
    if (!route.ok) {
        refuse_unroutable(host);
        return refused();
    }

    QString annotated;
    if (!json_truthy(meta.value("no_mask", Json(false)))) {
        annotated = json_str(meta, "annotated_path");
        if (!image_history::decodes_as_picture(annotated)) {
            if (!host.prompts().ask_yes_no(
                    host.host_widget(), QStringLiteral("标注图缺失"),
                    QStringLiteral("该历史图对应的中间标注图不存在，是否跳过标注，仅以原图 + 提示词重新生成？")))
                return refused();
            annotated.clear();
        }
    }

    const QString prompt = trim_unicode(json_str(options, "prompt"));
    if (prompt.isEmpty()) {
        host.prompts().warning(host.host_widget(), QStringLiteral("提示"), QStringLiteral("提示词不能为空"));
        return refused();
    }
    const QString model = json_str(options, "model", image_generation_api::MODEL_BANANA2);
    const QString aspect_ratio = json_str(options, "aspect_ratio", DEFAULT_ASPECT);

    QString json_path = json_str(orig_context, "json_path");
    if (json_path.isEmpty())
        json_path = host.workspace().path(KIND_STORYBOARD);
    if (record_busy(host, route, json_path))
        return refused();
    QString subdir = json_str(orig_context, "history_subdir");
    if (subdir.isEmpty()) {
        // A folder name from the sidecar: one name inside the history root.
        subdir = safe_file_name_part(json_str(meta, "subdir"), DEFAULT_SUBDIR);
    }
    QString save_dir = json_str(orig_context, "save_dir");
    if (save_dir.isEmpty())
        save_dir = image_history::get_history_subdir(history_root_for(json_path), subdir);
    QDir().mkpath(save_dir);

    const std::optional<Json> resolution = option_value(options, "resolution");
    const auto [save_path, timestamp] =
        free_output_path(source, save_dir, model, aspect_ratio, resolution ? value_str(*resolution) : QString());
    QString root_original = json_str(meta, "root_original_path");
    if (root_original.isEmpty())
        root_original = json_str(meta, "original_path");
    if (root_original.isEmpty())
        root_original = json_str(orig_context, "original_image_path", source);

    Json new_meta = modification_meta(source, root_original, annotated, prompt, model, aspect_ratio, std::nullopt,
                                      timestamp, target, values, subdir);
    new_meta["regenerate_from"] = ss(history_picture);
    for (const char* key : {"resolution", "mode", "num_result"}) {
        if (const std::optional<Json> v = option_value(options, key))
            new_meta[key] = *v;
    }
    image_history::save_image_meta(save_path, new_meta);

    QStringList file_urls{source};
    if (!annotated.isEmpty())
        file_urls << annotated;
    Json params = common_params(host, prompt, model, aspect_ratio, options, file_urls, save_path, json_path);
    add_route(host, params, route, json_path);
    queue_task(host, params, target, {image_history::meta_path_for(save_path)}, std::move(answer));
}

// --- the views ---------------------------------------------------------------------------------

void _refresh_ui_after_modify_task(ViewHost& host, const Json& task_params, const QString& target)
{
    // The views read the task list when a record is announced, so they show
    // the target as being generated at once.
    Workspace& ws = host.workspace();
    const auto announce = [&ws](const QString& kind, long long index) {
        if (index >= 0 && index < ws.record_count(kind))
            ws.notify_records_changed(kind, static_cast<int>(index), static_cast<int>(index));
    };
    const long long scene_index = json_int(task_params, "scene_index", -1);
    if (target == QLatin1String("storyboard_image")) {
        announce(KIND_STORYBOARD, json_int(task_params, "shot_index", -1));
    } else if (target == QLatin1String("scene_whole_view")) {
        announce(KIND_SCENE, scene_index);
    } else if (target == QLatin1String("scene_multi_view")) {
        if (!json_str(task_params, "view_type").isEmpty())
            announce(KIND_SCENE, scene_index);
    } else if (target == QLatin1String("camera_image")) {
        if (json_int(task_params, "camera_index", -1) >= 0)
            announce(KIND_SCENE, scene_index);
    } else if (is_character_target(target) || is_prop_target(target)) {
        if (!json_str(task_params, "resource_field").isEmpty())
            announce(is_character_target(target) ? KIND_CHARACTER : KIND_PROP,
                     json_int(task_params, "resource_index", -1));
    }
}

}  // namespace cq::image_modification
