// Fetching the picture of an attempt whose paid job did not bring it in
// ("重新获取"). Such a record (see the loop in image_auto_pipeline.h) holds
// its job under `pending_job`:
//   {kind: "history", model, conversion_uuid, params}   a history job still out
//   {kind: "task", model, task_id}                      a capability task still out
//   {kind: "url", model, result_url}                    a finished picture not downloaded
//   {kind: "unconfirmed", model, request_id}            a submission without an answer:
//                                                       nothing to ask the gateway for
// A fetch asks once where the job stands (no new job is ever sent) and
// downloads the picture into the folder of the history file the record was
// read from, whatever folder its `image_path` names: a shared or copied
// project's history may name any file. The record then holds the path
// written, and the history files of that folder hold the record. Blocking:
// call it off the GUI thread (AttemptRefetchWorker).
#pragma once

#include "data/json_metatype.h"
#include "data/json_values.h"

#include <QString>
#include <QThread>

namespace cq::image_auto_pipeline {

// Whether the record's job can be asked about or downloaded.
bool can_refetch(const Json& record);

// One line on the record's job for its card: what it is and what can be done.
QString pending_job_text(const Json& record);

struct RefetchResult {
    enum class Outcome {
        Fetched,       // the picture is in: `record` has it and no pending job
        StillRunning,  // the gateway has not finished the job yet
        JobFailed,     // the gateway says the job failed: `record` drops the job
        Failed,        // nothing learnt (network, download): try again later
    };
    Outcome outcome = Outcome::Failed;
    Json record;      // the record as it stands now
    QString message;  // ready to show
};

// Where a fetch of `record`, read from a history file in `history_dir`,
// writes its picture: the record's own name when it is a ".jpg" lying
// directly in that folder (compared with links and ".." resolved) and
// nothing is there yet, else a fresh attempt name in that folder. Empty when
// `history_dir` is not an existing folder.
QString refetch_target(const Json& record, const QString& history_dir);

// Asks once and downloads to refetch_target. Writes nothing but the picture.
RefetchResult refetch_attempt(const Json& record, const QString& history_dir);

// refetch_attempt in its own thread; the result replaces the record in the
// history files of `history_dir` before it is reported.
class AttemptRefetchWorker : public QThread {
    Q_OBJECT
public:
    AttemptRefetchWorker(const Json& record, const QString& history_dir, QObject* parent = nullptr);

signals:
    // outcome: RefetchResult::Outcome as a number.
    void refetched(const cq::Json& old_record, int outcome, const cq::Json& record, const QString& message);

protected:
    void run() override;

private:
    const Json record_;
    const QString history_dir_;
};

}  // namespace cq::image_auto_pipeline
