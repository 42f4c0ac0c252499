#include "batch/scene_whole_view_batch_worker.h"

#include "generation/generation_submit.h"

#include <set>

namespace cq {

SceneWholeViewBatchWorker::SceneWholeViewBatchWorker(std::shared_ptr<const Json> scenes,
                                                     const std::vector<BatchItemId>& selected, Json options,
                                                     Json settings, QString scene_file, QObject* parent)
    : SubmitBatchWorker(std::move(options), std::move(settings), std::move(scene_file), parent),
      scenes_(std::move(scenes))
{
    const std::set<BatchItemId> ids(selected.begin(), selected.end());
    total_ = static_cast<int>(ids.size());
    if (!scenes_ || !scenes_->is_array())
        return;
    for (const BatchItemId& id : ids) {
        if (id.sub >= 0 || !id.field.isEmpty() || id.index < 0 || id.index >= static_cast<int>(scenes_->size()))
            continue;
        const Json& scene = (*scenes_)[static_cast<size_t>(id.index)];
        const QString name = trim_unicode(json_str(scene, "scene_name"));
        targets_.push_back({id, name.isEmpty() ? QStringLiteral("场景%1").arg(id.index + 1) : name});
    }
}

QString SceneWholeViewBatchWorker::subject(int position) const
{
    return QStringLiteral("场景 %1").arg(targets_[static_cast<size_t>(position)].name);
}

void SceneWholeViewBatchWorker::visit(int position)
{
    const BatchTarget& target = targets_[static_cast<size_t>(position)];
    const int index = target.id.index;
    Json scene = (*scenes_)[static_cast<size_t>(index)];
    pace();
    say(position, QStringLiteral("正在提交场景 %1 ...").arg(target.name));

    const Json* before = json_find(scene, "final_whole_view_prompt");
    const Json prompt_before = before ? *before : Json();
    const SubmitResult r =
        submit_scene_generation_task(scene, index, options_, settings_, data_file_, false, data_file_);
    // The submission settles the prompt in the copy it is given.
    const Json* after = json_find(scene, "final_whole_view_prompt");
    if (after && *after != prompt_before)
        report_prompt(position, value_str(*after));
    if (r.first)
        submitted(position);
    else
        refused(position, r.second);
}

}  // namespace cq
