#include "batch/scene_camera_batch_worker.h"

#include "data/app_paths.h"
#include "data/errors.h"
#include "data/logging.h"
#include "generation/generation_submit.h"

#include <chrono>

namespace cq {

namespace {

std::shared_ptr<spdlog::logger> logger()
{
    return get_logger("main_window");
}

constexpr std::chrono::milliseconds SUBMIT_SPACING{1000};

}  // namespace

SceneCameraBatchWorker::SceneCameraBatchWorker(std::vector<CameraBatchItem> camera_items, Json options, Json settings,
                                               QString scene_file, QObject* parent)
    : QThread(parent), items_(std::move(camera_items)), options_(std::move(options)), settings_(std::move(settings)),
      scene_file_(std::move(scene_file))
{}

void SceneCameraBatchWorker::cancel()
{
    cancel_requested_ = true;
}

QString SceneCameraBatchWorker::item_name(const Json& camera, int camera_index)
{
    // As the submission names the set-up in its task: a stored id, even a
    // blank one, is the set-up's name.
    const Json* id = json_find(camera, "shot_id");
    return id ? trim_unicode(value_str(*id)) : QStringLiteral("机位%1").arg(camera_index + 1);
}

void SceneCameraBatchWorker::record(int position, const QString& name, bool ok, const QString& message)
{
    item_results_.push_back({name, ok, message});
    emit item_result(position, name, ok, message);
}

void SceneCameraBatchWorker::submit_item(int position, CameraBatchItem& item, bool& any_submitted, int& submitted)
{
    const int total = static_cast<int>(items_.size());
    QString name = QStringLiteral("机位%1").arg(item.camera_index + 1);
    try {
        name = item_name(item.camera, item.camera_index);
        if (any_submitted)
            sleep_for(SUBMIT_SPACING);
        emit progress(position + 1, total, QStringLiteral("正在提交机位 %1 ...").arg(name));

        const Json* before = json_find(item.camera, "final_camera_prompt");
        const Json prompt_before = before ? *before : Json();
        const SubmitResult r =
            submit_camera_generation_task(item.scene, item.scene_index, item.camera, item.camera_index, options_,
                                          settings_, scene_file_, false, scene_file_);
        const Json* after = json_find(item.camera, "final_camera_prompt");
        if (after && *after != prompt_before)
            emit prompt_used(position, item.scene_index, item.camera_index, value_str(*after));

        if (r.first) {
            ++submitted;
            any_submitted = true;
            record(position, name, true, QStringLiteral("已提交"));
        } else if (r.second.contains(QStringLiteral("跳过"))) {
            emit progress(position + 1, total, QStringLiteral("机位 %1：%2").arg(name, r.second));
            record(position, name, false, r.second);
        } else {
            emit progress(position + 1, total, QStringLiteral("机位 %1 提交失败: %2").arg(name, r.second));
            record(position, name, false, r.second);
        }
        return;
    } catch (const std::exception& e) {
        const QString message = error_text(e);
        logger()->error("[SceneCameraBatchWorker] 机位 {} 提交出错: {}", name, message);
        emit progress(position + 1, total, QStringLiteral("机位 %1 提交失败: %2").arg(name, message));
        record(position, name, false, message);
    } catch (...) {
        const QString message = QStringLiteral("未知错误");
        emit progress(position + 1, total, QStringLiteral("机位 %1 提交失败: %2").arg(name, message));
        record(position, name, false, message);
    }
}

void SceneCameraBatchWorker::run()
{
    const int total = static_cast<int>(items_.size());
    int submitted = 0;
    bool any_submitted = false;
    for (int position = 0; position < total; ++position) {
        if (cancel_requested_) {
            emit canceled();
            return;
        }
        submit_item(position, items_[static_cast<size_t>(position)], any_submitted, submitted);
    }
    emit batch_finished(submitted, total);
}

}  // namespace cq
