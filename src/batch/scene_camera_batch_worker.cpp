/*
 * Submits one image job per camera set-up from a list that arrives already chosen and ordered. The
 * constructor builds targets_ beside items_ in the same order, so a position from run() indexes
 * both: the target gives the name, the item gives the records to send.
 */
#include "batch/scene_camera_batch_worker.h"

#include "generation/generation_submit.h"

namespace cq {

SceneCameraBatchWorker::SceneCameraBatchWorker(std::vector<CameraBatchItem> camera_items, Json options, Json settings,
                                               QString scene_file, KeyedRecords scenes, QObject* parent)
    : SubmitBatchWorker(std::move(options), std::move(settings), std::move(scene_file), parent),
      items_(std::move(camera_items)), scenes_(std::move(scenes))
{
    // Each entry becomes a target, repeats included, so total_ matches the number of positions
    // visited.
    total_ = static_cast<int>(items_.size());
    for (const CameraBatchItem& item : items_) {
        BatchItemId id;
        id.index = item.scene_index;
        id.sub = item.camera_index;
        QString name = QStringLiteral("机位%1").arg(item.camera_index + 1);
        if (item.camera.is_object())
            name = item_name(item.camera, item.camera_index);
        targets_.push_back({id, name});
    }
}

QString SceneCameraBatchWorker::item_name(const Json& camera, int camera_index)
{
    // As the submission names the set-up in its task: a stored id, even a
    // blank one, is the set-up's name.
    const Json* id = json_find(camera, "shot_id");
    return id ? trim_unicode(value_str(*id)) : QStringLiteral("机位%1").arg(camera_index + 1);
}

QString SceneCameraBatchWorker::subject(int position) const
{
    return QStringLiteral("机位 %1").arg(targets_[static_cast<size_t>(position)].name);
}

void SceneCameraBatchWorker::visit(int position)
{
    // A mutable reference, because the submission may write final_camera_prompt into this worker's
    // copy, where submit_with_prompt() looks for a change afterwards.
    CameraBatchItem& item = items_[static_cast<size_t>(position)];
    pace();
    say(position, QStringLiteral("正在提交机位 %1 ...").arg(targets_[static_cast<size_t>(position)].name));

    // The lambda borrows item and runs before this call returns, so its references stay valid.
    submit_with_prompt(position, item.camera, "final_camera_prompt", [&] {
        return submit_camera_generation_task(item.scene, item.scene_index, item.camera, item.camera_index, options_,
                                             settings_, data_file_, false, data_file_, scenes_);
    });
}

}  // namespace cq
