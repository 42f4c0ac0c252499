/*
 * Submits the whole-view picture of each selected scene, reading the scenes from a shared constant
 * list and naming each entry once, at construction.
 */
#include "batch/scene_whole_view_batch_worker.h"

#include "generation/generation_submit.h"

namespace cq {

SceneWholeViewBatchWorker::SceneWholeViewBatchWorker(KeyedRecords scenes, const std::vector<BatchItemId>& selected,
                                                     Json options, Json settings, QString scene_file, QObject* parent)
    : SubmitBatchWorker(std::move(options), std::move(settings), std::move(scene_file), parent),
      scenes_(std::move(scenes))
{
    target_records(scenes_.content, selected, [](const Json& scene, int index) {
        // A blank name counts as none here: index 2 with only spaces in scene_name becomes 场景3.
        const QString name = trim_unicode(json_str(scene, "scene_name"));
        return name.isEmpty() ? QStringLiteral("场景%1").arg(index + 1) : name;
    });
}

QString SceneWholeViewBatchWorker::subject(int position) const
{
    return QStringLiteral("场景 %1").arg(targets_[static_cast<size_t>(position)].name);
}

void SceneWholeViewBatchWorker::visit(int position)
{
    const BatchTarget& target = targets_[static_cast<size_t>(position)];
    const int index = target.id.index;
    // The list is const, so the prompt is settled in this copy, and submit_with_prompt() compares
    // the key in the same copy. The index is in range because target_records() dropped those that
    // are not.
    Json scene = (*scenes_.content)[static_cast<size_t>(index)];
    pace();
    say(position, QStringLiteral("正在提交场景 %1 ...").arg(target.name));

    submit_with_prompt(position, scene, "final_whole_view_prompt", [&] {
        return submit_scene_generation_task(scene, index, options_, settings_, data_file_, false, data_file_, scenes_);
    });
}

}  // namespace cq
