// The camera batch of a scene file: one image job per camera set-up, handed
// to the gateway one after the other through submit_camera_generation_task,
// which skips a set-up with a job under way, refuses one whose scene has no
// whole view, settles the prompt (the dialog's for (scene, set-up), else the
// options' single prompt, else the rules'), names the file in 场景机位图 and
// records the task. The entries are given already selected and ordered; an
// entry's name is its set-up's `shot_id`, trimmed ("机位{n}" without one).
// See submit_batch_worker.h for what every submit batch shares.
#pragma once

#include "batch/submit_batch_worker.h"

#include <memory>
#include <vector>

namespace cq {

struct CameraBatchItem {
    int scene_index = 0;
    Json scene;
    int camera_index = 0;
    Json camera;
};

class SceneCameraBatchWorker : public SubmitBatchWorker {
    Q_OBJECT
public:
    // `scenes`: the copy of the scene list the entries' indices point into,
    // by which a job under way is told to be a set-up's (see
    // ActiveTaskFilter::records); without it the stored positions are compared.
    SceneCameraBatchWorker(std::vector<CameraBatchItem> camera_items, Json options, Json settings, QString scene_file,
                           KeyedRecords scenes = {}, QObject* parent = nullptr);

    const std::vector<CameraBatchItem>& items() const { return items_; }
    const QString& scene_file() const { return data_file_; }

    // The set-up's shot id, trimmed; "机位{n}" (set-up position + 1) without one.
    static QString item_name(const Json& camera, int camera_index);

protected:
    void visit(int position) override;
    QString subject(int position) const override;

private:
    std::vector<CameraBatchItem> items_;
    KeyedRecords scenes_;
};

}  // namespace cq
