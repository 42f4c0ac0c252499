// The jobs follow their records through the window's documents. The
// workspace keeps a key for every record (workspace/record_keys.h); this
// follower keeps the jobs' anchors (job_anchors.h) and their places in the
// task list in step with them:
//  - a document read from its file (or rewritten by a tool) anchors the jobs
//    that may still write into it to the records they are found at, by the
//    position and identity the task list holds for them;
//  - each write of a document moves, under the data file's lock, every
//    anchored job's positions and identity to where its record now is in
//    the file (-1 once the record is gone), so the task worker's write-back,
//    which reads both under that lock, and the next start find the record
//    the job was made for; the move is queued (target_moves.h) and written
//    into the task file by a thread of its own, so neither the window nor
//    the document's writer waits for the task file's lock;
//  - a job claimed on another thread asks, through the anchors, for the same
//    without a write, which the workspace makes once its file holds the
//    document as it stands.
// Lives on the GUI thread, beside the workspace it follows.
#pragma once

#include "workspace/record_keys.h"

#include <QObject>

namespace cq {

class Workspace;

class JobFollower : public QObject, public RecordFollower {
    Q_OBJECT
public:
    // Follows `workspace`'s documents from now on (it becomes the
    // workspace's follower until this goes).
    explicit JobFollower(Workspace& workspace, QObject* parent = nullptr);
    ~JobFollower() override;

    void records_replaced(const QString& kind, const QString& path, const Json& document, const RecordKeys& keys,
                          bool carried) override;
    std::function<void()> on_written(const QString& kind, const QString& path, const Json& document,
                                     const RecordKeys& keys) override;
    void finish_following() override;

private:
    // The queued moves go into the task file on a thread of their own (one
    // at a time; moves queued meanwhile go with the next).
    void write_moves();

    Workspace& workspace_;
    bool writing_moves_ = false;
    bool moves_again_ = false;
};

}  // namespace cq
