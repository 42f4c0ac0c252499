// The camera batch of a scene file: one image job per camera set-up, handed to
// the gateway one after the other in a thread of its own; the task worker
// then polls, downloads and fills the set-ups in.
//  - the entries are copies taken in the GUI thread, already selected and
//    ordered; the worker never touches a live record: the prompt an entry was
//    sent with comes back through `prompt_used` for the GUI thread to store;
//  - every report names the entry by its position in the run (and its scene
//    and set-up positions), never by the set-up's name, which two set-ups may
//    share;
//  - once a job has been accepted, the next submission waits 1 s (through the
//    clock seam, so tests do not sleep);
//  - `cancel()` is honoured between entries: the run then ends with
//    `canceled` and no `batch_finished`; otherwise `batch_finished` always
//    comes, whatever an entry raised.
#pragma once

#include "batch/batch_report.h"
#include "data/json_values.h"

#include <QString>
#include <QThread>

#include <atomic>
#include <vector>

namespace cq {

struct CameraBatchItem {
    int scene_index = 0;
    Json scene;
    int camera_index = 0;
    Json camera;
};

class SceneCameraBatchWorker : public QThread {
    Q_OBJECT
public:
    SceneCameraBatchWorker(std::vector<CameraBatchItem> camera_items, Json options, Json settings, QString scene_file,
                           QObject* parent = nullptr);

    // May be called from any thread at any time.
    void cancel();

    // Complete once `batch_finished` has been emitted; one per visited entry,
    // at the entry's position.
    const std::vector<BatchItemResult>& item_results() const { return item_results_; }

    const Json& options() const { return options_; }
    const Json& settings() const { return settings_; }
    const QString& scene_file() const { return scene_file_; }

    // The set-up's shot id, trimmed; "机位{n}" (set-up position + 1) without one.
    static QString item_name(const Json& camera, int camera_index);

signals:
    // `current` counts from 1 among the entries.
    void progress(int current, int total, const QString& message);
    // The run's end: how many jobs were accepted, of how many entries.
    void batch_finished(int submitted, int total);
    void canceled();
    void item_result(int position, const QString& name, bool ok, const QString& message);
    // The final prompt the submission settled for the entry at `position`
    // (scene `scene_index`, set-up `camera_index`), for its `final_camera_prompt`.
    void prompt_used(int position, int scene_index, int camera_index, const QString& prompt);

public:
    // The thread body. A caller already off the GUI thread may run it in its
    // own thread; the signals then arrive directly.
    void run() override;

private:
    void submit_item(int position, CameraBatchItem& item, bool& any_submitted, int& submitted);
    void record(int position, const QString& name, bool ok, const QString& message);

    std::vector<CameraBatchItem> items_;
    const Json options_;
    const Json settings_;
    const QString scene_file_;
    std::atomic_bool cancel_requested_{false};
    std::vector<BatchItemResult> item_results_;
};

}  // namespace cq
