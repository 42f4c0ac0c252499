// The window's side of the generation tasks: the background task worker as
// the window drives it, the mirror of a finished task into the open document,
// the general settings dialog, the picture flows of the resource pages and
// the modification of finished pictures.
#include "generation/widgets/generation_service.h"

#include "data/data_records.h"
#include "data/dialog_threads.h"
#include "data/errors.h"
#include "data/logging.h"
#include "generation/generation_tasks.h"
#include "generation/task_worker.h"
#include "generation/task_write_back.h"
#include "generation/widgets/generation_settings_dialog.h"
#include "generation/widgets/image_modification.h"
#include "generation/widgets/resource_image_flows.h"
#include "host/view_host.h"
#include "ui/dialog_manager.h"
#include "workspace/documents.h"
#include "workspace/own_writes.h"
#include "workspace/workspace.h"

#include <initializer_list>
#include <utility>

namespace cq {
namespace {

namespace gt = generation_tasks;
namespace wb = task_write_back;

std::shared_ptr<spdlog::logger> logger()
{
    return get_logger("generation_worker", "generation_worker.log");
}

// Owns the worker thread until stop(). A thread still inside a network call
// after the 2000 ms wait is let go as the batches' threads are (see
// release_running_thread): it deletes itself once it ends, so a running
// thread is never destroyed, the program's end waits for it with theirs,
// and nothing it reports reaches a window.
class ThreadTaskWorkerControl : public TaskWorkerControl {
public:
    ThreadTaskWorkerControl() : worker_(new GenerationTaskWorker()) {}
    ~ThreadTaskWorkerControl() override { stop(); }

    void connect_signals(QObject* context, Handlers handlers) override
    {
        if (!worker_)
            return;
        auto h = std::make_shared<Handlers>(std::move(handlers));
        connections_ << QObject::connect(
            worker_, &GenerationTaskWorker::progress_signal, context,
            [h](const QString& id, const QString& status, const QString& message) {
                if (h->progress)
                    h->progress(id, status, message);
            },
            Qt::QueuedConnection);
        connections_ << QObject::connect(
            worker_, &GenerationTaskWorker::completed_signal, context,
            [h](const QString& id, const QString& path) {
                if (h->completed)
                    h->completed(id, path);
            },
            Qt::QueuedConnection);
        connections_ << QObject::connect(
            worker_, &GenerationTaskWorker::error_signal, context,
            [h](const QString& id, const QString& message) {
                if (h->error)
                    h->error(id, message);
            },
            Qt::QueuedConnection);
    }

    void start() override
    {
        if (worker_ && !started_) {
            started_ = true;
            worker_->start();
        }
    }

    void wake_up() override
    {
        if (worker_)
            worker_->wake_up();
    }

    void stop() override
    {
        if (!worker_)
            return;
        for (const QMetaObject::Connection& c : std::as_const(connections_))
            QObject::disconnect(c);
        connections_.clear();
        worker_->stop();
        GenerationTaskWorker* w = std::exchange(worker_, nullptr);
        if (!started_ || !w->isRunning()) {
            delete w;  // one still finishing is waited for, briefly
            return;
        }
        release_running_thread(w, [w] { w->request_stop(); });
    }

private:
    GenerationTaskWorker* worker_ = nullptr;
    bool started_ = false;
    QList<QMetaObject::Connection> connections_;
};

class IdleTaskWorker : public TaskWorkerControl {
public:
    void connect_signals(QObject*, Handlers) override {}
    void start() override {}
    void wake_up() override {}
    void stop() override {}
};

class PlaceholderGeneration : public GenerationService {
public:
    std::unique_ptr<TaskWorkerControl> create_task_worker(ViewHost&) override
    {
        return std::make_unique<IdleTaskWorker>();
    }
    QString apply_completed_task(ViewHost&, const QString&, const QString&) override { return QString(); }
    void refresh_task_views(ViewHost&, const QString&) override {}
    void generate_resource_image(ViewHost& w, const QString&, int, const QString&, const Json&, const QString&,
                                 const QString&) override
    {
        w.show_not_available(QStringLiteral("生成图片"));
    }
    void show_final_prompt(ViewHost& w, const QString&, const QString&) override
    {
        w.show_not_available(QStringLiteral("最终提示词"));
    }
    void show_generation_history(ViewHost& w, const QString&, const QString&) override
    {
        w.show_not_available(QStringLiteral("生成历史"));
    }
    void modify_image(ViewHost& w, const QString&, const QString&, const QString&, int) override
    {
        w.show_not_available(QStringLiteral("修改图片"));
    }
    void show_modified_image_history(ViewHost& w, const QString&, const QString&, const QString&, int) override
    {
        w.show_not_available(QStringLiteral("修改历史"));
    }
    void on_modify_image(ViewHost& w, const QString&, const Json&) override
    {
        w.show_not_available(QStringLiteral("修改图片"));
    }
    void select_history_image(ViewHost& w, const QString&, const Json&, std::function<void(const QString&)>) override
    {
        w.show_not_available(QStringLiteral("修改历史"));
    }
    void open_generation_settings(ViewHost& w) override { w.show_not_available(QStringLiteral("生成通用设置")); }
    GenerationTaskManagerDialog* create_task_manager_dialog(ViewHost&) override { return nullptr; }
};

class WindowGeneration : public GenerationService {
public:
    std::unique_ptr<TaskWorkerControl> create_task_worker(ViewHost&) override
    {
        return std::make_unique<ThreadTaskWorkerControl>();
    }

    QString apply_completed_task(ViewHost& w, const QString& task_id, const QString& save_path) override
    {
        logger()->info("[_on_generation_completed] task_id={}, save_path={}", task_id, save_path);
        // The window hears of this result now: a save no longer needs to take it in on its own.
        own_writes::drop_result(task_id);
        const std::optional<Json> task = gt::get_task(task_id);
        if (!task) {
            logger()->warn("[_on_generation_completed] 任务不存在: {}", task_id);
            return QString();
        }
        const QString json_path = gt::task_json_path(*task);
        logger()->info("[_on_generation_completed] task_json_path={}", json_path);
        logger()->info("[_on_generation_completed] current_file={}, scene_file={}", w.workspace().path(KIND_STORYBOARD),
                       w.workspace().path(KIND_SCENE));
        if (!w.workspace().is_task_for_current_project(*task)) {
            logger()->warn("[_on_generation_completed] 任务不属于当前项目，跳过 UI 更新: {}", task_id);
            return QString();
        }
        const wb::ResultRoute route = wb::route_of(*task);
        const QString kind = wb::document_kind(route);
        if (kind.isEmpty())
            return QString();  // a four-view quarter: its parent brings the stitched picture
        // The box follows the task, also when its record is no longer there.
        const QString notice = json_truthy(json_object(*task, "params").value("notify_on_complete", Json(false)))
                                   ? completion_notice_text(*task, save_path)
                                   : QString();
        if (route.kind == wb::RouteKind::SceneMultiView && !find_scene_view(route.view_type))
            return notice;
        // The worker placed the result in the file as it now is: a document
        // another program's change left behind is read again first (when it
        // holds nothing unwritten), so the result meets the records the file
        // holds and no later write goes over that change.
        if (gt::task_path_key(w.workspace().path(kind)) == gt::task_path_key(json_path))
            w.workspace().catch_up_with_file(kind, false);
        const OpenDocument& open = w.workspace().document(kind);
        if (!open.data || gt::task_path_key(open.path) != gt::task_path_key(json_path))
            return notice;
        // The record the job follows, by its key, wherever it went; a job the
        // window does not follow finds it as on disk, by its identity. A
        // result whose record is gone is not written anywhere.
        const wb::Located at = wb::locate_job(*task, *open.data, w.workspace().record_keys(kind).get());
        if (!at.position) {
            logger()->warn("[_on_generation_completed] 结果未写入打开的文档: {}", at.error);
            return notice;
        }
        GenerationResultTarget target;
        target.json_path = json_path;
        target.index = at.position->index;
        target.camera_index = route.kind == wb::RouteKind::Camera ? at.position->camera_index : -1;
        target.field = route.field;
        try {
            w.workspace().apply_generation_result(kind, target, save_path);
        } catch (const std::exception& e) {
            // The result is on disk whatever happened here: the notice still names it.
            logger()->error("[_on_generation_completed] 结果未写入打开的文档: {}", error_text(e));
        }
        return notice;
    }

    void refresh_task_views(ViewHost& w, const QString& id) override { rest_->refresh_task_views(w, id); }
    void generate_resource_image(ViewHost& w, const QString& type, int row, const QString& generate_type,
                                 const Json& item, const QString& current_path, const QString& key) override
    {
        resource_image_flows::generate_resource_image(w, type, row, generate_type, item, current_path, key);
    }
    void show_final_prompt(ViewHost& w, const QString& type, const QString& key) override
    {
        resource_image_flows::show_final_prompt(w, type, key);
    }
    void show_generation_history(ViewHost& w, const QString& type, const QString& key) override
    {
        resource_image_flows::show_generation_history(w, type, key);
    }
    void modify_image(ViewHost& w, const QString& type, const QString& path, const QString& key, int row) override
    {
        resource_image_flows::modify_image(w, type, path, key, row);
    }
    void show_modified_image_history(ViewHost& w, const QString& type, const QString& path, const QString& key,
                                     int row) override
    {
        resource_image_flows::show_modified_image_history(w, type, path, key, row);
    }
    void on_modify_image(ViewHost& w, const QString& path, const Json& context) override
    {
        image_modification::on_modify_image(w, path, context);
    }
    void select_history_image(ViewHost& w, const QString& path, const Json& context,
                              std::function<void(const QString&)> on_selected) override
    {
        image_modification::select_history_image(w, path, context, std::move(on_selected));
    }
    void open_generation_settings(ViewHost& w) override
    {
        GenerationSettingsDialog::Options options;
        options.open_knowledge_config = [host = &w] { host->open_knowledge_config(); };
        options.prompts = std::shared_ptr<UserPrompts>(&w.prompts(), [](UserPrompts*) {});
        try {
            w.dialog_manager().open_dialog<GenerationSettingsDialog>(
                [&w, options] { return new GenerationSettingsDialog(w.host_widget(), options); });
        } catch (const std::exception& e) {
            w.prompts().warning(w.host_widget(), QStringLiteral("错误"),
                                QStringLiteral("打开生成通用设置失败: %1").arg(error_text(e)));
        }
    }
    GenerationTaskManagerDialog* create_task_manager_dialog(ViewHost& w) override
    {
        return new GenerationTaskManagerDialog(w, w.host_widget());
    }

private:
    std::unique_ptr<GenerationService> rest_ = make_placeholder_generation();
};

// What a resource task makes, by the field it writes: the completion box and
// the failure box name it alike.
QString picture_word(const wb::ResultRoute& route)
{
    if (route.target == QLatin1String("character"))
        return route.field == QLatin1String("costume_image_file_path") ? QStringLiteral("定妆图")
                                                                       : QStringLiteral("多视角参考图");
    return route.field == QLatin1String("three_view_img_file_path") ? QStringLiteral("三视图")
                                                                    : QStringLiteral("参考图");
}

}  // namespace

QString completion_notice_text(const Json& task, const QString& save_path)
{
    const wb::ResultRoute route = wb::route_of(task);
    QString type = json_str(task, "type");
    if (type.isEmpty())
        type = QStringLiteral("image");
    QString what;
    switch (route.kind) {
    case wb::RouteKind::Shot:
        what = type == QLatin1String("video") ? QStringLiteral("分镜视频") : QStringLiteral("分镜首帧图");
        break;
    case wb::RouteKind::SceneMultiView: {
        const SceneView* view = find_scene_view(route.view_type);
        what = view ? view->title : QStringLiteral("场景多视角图");
        break;
    }
    case wb::RouteKind::SceneWholeView:
        what = QStringLiteral("场景全景图");
        break;
    case wb::RouteKind::Camera:
        what = QStringLiteral("机位图");
        break;
    case wb::RouteKind::Resource:
        what = picture_word(route);
        break;
    default:
        return QString();
    }
    return QStringLiteral("%1已生成并保存到:\n%2").arg(what, save_path);
}

namespace {

// A name the task recorded for its target: in its recorded identity under
// one of `keys`, else in its parameters; "" when none. The identity moves
// with the record through the edits, as long as the record is there; the
// parameters keep the names of the day the task was made.
QString recorded_name(const Json& task, std::initializer_list<const char*> keys)
{
    for (const Json* names : {&gt::task_target_identity(task), &json_object(task, "params")}) {
        for (const char* key : keys) {
            const QString v = trim_unicode(json_str(*names, key));
            if (!v.isEmpty())
                return v;
        }
    }
    return QString();
}

// "场景「客栈」", else "第 3 个场景" from the stored position, else "场景".
QString named(const QString& noun, const QString& name, long long index)
{
    if (!name.isEmpty())
        return QStringLiteral("%1「%2」").arg(noun, name);
    return index >= 0 ? QStringLiteral("第 %1 个%2").arg(index + 1).arg(noun) : noun;
}

}  // namespace

QString task_subject_text(const Json* task)
{
    if (!task)
        return QString();
    const wb::ResultRoute route = wb::route_of(*task);
    const Json& params = json_object(*task, "params");
    const bool video = json_str(*task, "type") == QLatin1String("video");
    const auto scene = [&] {
        return named(QStringLiteral("场景"), recorded_name(*task, {"scene_name"}), json_int(params, "scene_index", -1));
    };
    QString what;
    switch (route.kind) {
    case wb::RouteKind::Shot: {
        const QString id = recorded_name(*task, {"shot_id", "storyboard"});
        what =
            (id.isEmpty() ? QStringLiteral("第 %1 条分镜").arg(route.index + 1) : QStringLiteral("分镜 %1 ").arg(id)) +
            (video ? QStringLiteral("的视频") : QStringLiteral("的首帧图"));
        break;
    }
    case wb::RouteKind::SceneWholeView:
        what = scene() + QStringLiteral("的全景图");
        break;
    case wb::RouteKind::SceneMultiView:
    case wb::RouteKind::QuadChild: {
        const SceneView* view = find_scene_view(json_str(params, "view_type"));
        what = scene() + QStringLiteral("的") + (view ? view->title : QStringLiteral("多视角图")) +
               (route.kind == wb::RouteKind::QuadChild ? QStringLiteral("（四宫格之一）") : QString());
        break;
    }
    case wb::RouteKind::Camera:
        what = scene() + named(QStringLiteral("机位"), recorded_name(*task, {"shot_id"}), route.camera_index) +
               QStringLiteral("的机位图");
        break;
    case wb::RouteKind::Resource: {
        const bool character = route.target == QLatin1String("character");
        const QString name = recorded_name(*task, character ? std::initializer_list<const char*>{"name", "role_name"}
                                                            : std::initializer_list<const char*>{"prop_name", "name"});
        what = named(character ? QStringLiteral("人物") : QStringLiteral("物品"), name, route.index) +
               QStringLiteral("的") + picture_word(route);
        break;
    }
    case wb::RouteKind::None:
        what = video ? QStringLiteral("视频") : QStringLiteral("图片");
        break;
    }
    return what;
}

QString failure_notice_head(const Json* task)
{
    return task_subject_text(task) + QStringLiteral("生成任务最终失败：");
}

std::unique_ptr<GenerationService> make_placeholder_generation()
{
    return std::make_unique<PlaceholderGeneration>();
}

std::unique_ptr<GenerationService> make_generation_service()
{
    return std::make_unique<WindowGeneration>();
}

}  // namespace cq
