// The generation jobs as the main window drives them: the background task
// worker, the mirror of finished tasks into the open documents, the
// single-item flows of the resource pages, the general settings dialog and
// the task manager.
#pragma once

#include "data/json_values.h"
#include "generation/widgets/task_manager_dialog.h"
#include "host/task_worker_control.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

namespace cq {

class ViewHost;

// Generation jobs: the task worker and the single-item flows of the window.
class GenerationService {
public:
    virtual ~GenerationService() = default;
    virtual std::unique_ptr<TaskWorkerControl> create_task_worker(ViewHost& host) = 0;
    // Mirrors a finished task's result into the open documents and redraws
    // what shows it (after the window's status message). Returns the text of
    // the completion box when the task asked for one and belongs to the open
    // project (also when its record is gone), else an empty text.
    virtual QString apply_completed_task(ViewHost& host, const QString& task_id, const QString& save_path) = 0;
    // Redraws what shows a task's state (after progress or failure).
    virtual void refresh_task_views(ViewHost& host, const QString& task_id) = 0;
    // The image flows of the resource pages; `resource_type` is "character"
    // or "prop".
    virtual void generate_resource_image(ViewHost& host, const QString& resource_type, int row,
                                         const QString& generate_type, const Json& item, const QString& current_path,
                                         const QString& key) = 0;
    virtual void show_final_prompt(ViewHost& host, const QString& resource_type, const QString& key) = 0;
    virtual void show_generation_history(ViewHost& host, const QString& resource_type, const QString& key) = 0;
    virtual void modify_image(ViewHost& host, const QString& resource_type, const QString& image_path,
                              const QString& key, int row) = 0;
    virtual void show_modified_image_history(ViewHost& host, const QString& resource_type, const QString& image_path,
                                             const QString& key, int row) = 0;
    // The modification of any finished picture and the history of its
    // modifications (see ViewHost::on_modify_image / select_history_image).
    virtual void on_modify_image(ViewHost& host, const QString& image_path, const Json& context) = 0;
    virtual void select_history_image(ViewHost& host, const QString& image_path, const Json& context,
                                      std::function<void(const QString& path)> on_selected) = 0;
    // The general generation settings dialog, through the window's dialog manager.
    virtual void open_generation_settings(ViewHost& host) = 0;
    // A new task manager with the window as parent, or nullptr when there is none yet.
    virtual GenerationTaskManagerDialog* create_task_manager_dialog(ViewHost& host) = 0;
};

// The generation jobs of the running program: the background task worker,
// the mirror of finished tasks into the open documents and the single-item
// picture flows.
std::unique_ptr<GenerationService> make_generation_service();
// Its placeholder: the worker does nothing, the flows say they are not there yet.
std::unique_ptr<GenerationService> make_placeholder_generation();

// The completion box's text for a finished task ("分镜首帧图已生成并保存到:\n…").
QString completion_notice_text(const Json& task, const QString& save_path);
// The first line of the failure box, naming the record the task was for and
// what it was to make ("分镜 1-05 的视频生成任务最终失败：", "场景「客栈」的全景图
// 生成任务最终失败：", "人物「林晚秋」的定妆图生成任务最终失败："), never the task's
// id; "生成任务最终失败：" when the task is no longer in the task file (`task`
// absent).
QString failure_notice_head(const Json* task);
// What a task makes for which record ("分镜 1-05 的视频", "场景「客栈」的全景图"),
// "" for a task that is no longer in the task file.
QString task_subject_text(const Json* task);

}  // namespace cq
