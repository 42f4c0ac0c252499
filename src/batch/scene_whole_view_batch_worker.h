// The whole views of a scene file as a submit batch: one job per selected
// scene, in list order, through submit_scene_generation_task, which skips a
// scene with a job under way, settles the prompt (the dialog's for the scene,
// else the rules'), names the file in 场景全景图 and records the task. An
// entry's name is its `scene_name`, trimmed ("场景{n}" when it has none). See
// submit_batch_worker.h for what every submit batch shares.
#pragma once

#include "batch/submit_batch_worker.h"

#include <memory>
#include <vector>

namespace cq {

class SceneWholeViewBatchWorker : public SubmitBatchWorker {
    Q_OBJECT
public:
    // `scenes`: a copy of the scene file's list, never changed afterwards.
    SceneWholeViewBatchWorker(KeyedRecords scenes, const std::vector<BatchItemId>& selected, Json options,
                              Json settings, QString scene_file, QObject* parent = nullptr);

protected:
    void visit(int position) override;
    QString subject(int position) const override;

private:
    KeyedRecords scenes_;
};

}  // namespace cq
