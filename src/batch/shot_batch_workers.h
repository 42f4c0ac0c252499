// The two submit batches over the shots of a storyboard:
//  - BatchSubmitWorker: first frames, through the image client, each job a
//    task whose result the task worker writes into the shot's img_file_path;
//    a shot with an image job under way is skipped;
//  - VideoBatchSubmitWorker: videos, through submit_video_generation_task; a
//    shot without its first frame or with a video job under way is skipped.
// Entries are visited in list order; an entry's name is its `storyboard` id,
// trimmed ("Shot_{n}" when the shot has none). See submit_batch_worker.h for
// what every submit batch shares.
#pragma once

#include "batch/submit_batch_worker.h"

#include <memory>
#include <vector>

namespace cq {

class BatchSubmitWorker : public SubmitBatchWorker {
    Q_OBJECT
public:
    // `shots`: a copy of the storyboard's list, never changed afterwards, with
    // the keys of its shots.
    BatchSubmitWorker(KeyedRecords shots, const std::vector<BatchItemId>& selected, Json options, Json settings,
                      QString storyboard_path, QObject* parent = nullptr);

protected:
    void visit(int position) override;
    QString subject(int position) const override;

private:
    KeyedRecords shots_;
};

class VideoBatchSubmitWorker : public SubmitBatchWorker {
    Q_OBJECT
public:
    VideoBatchSubmitWorker(KeyedRecords shots, const std::vector<BatchItemId>& selected, Json options,
                           QString storyboard_path, QObject* parent = nullptr);

    // The options as sent: ratio "9:16", mode "custom", duration 6 and model
    // "MiniMax-H3" where the dialog gave none.
    static Json video_options(const Json& options);

protected:
    void visit(int position) override;
    QString subject(int position) const override;

private:
    KeyedRecords shots_;
};

namespace batch_submit {

// The shot's name in a batch: its `storyboard` id trimmed, "Shot_{n}" when it
// has none.
QString shot_name(const Json& shot, int index);

}  // namespace batch_submit

}  // namespace cq
