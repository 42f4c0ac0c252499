// Fetching the picture of an attempt whose paid job did not bring it in
// ("重新获取"). Such a record (see the loop in image_auto_pipeline.h) holds
// its job under `pending_job`:
//   {kind: "history", model, conversion_uuid, params}   a history job still out
//   {kind: "task", model, task_id}                      a capability task still out
//   {kind: "url", model, result_url}                    a finished picture not downloaded
//   {kind: "unconfirmed", model, request_id}            a submission without an answer:
//                                                       nothing to ask the gateway for
// A fetch asks once where the job stands (no new job is ever sent) and
// downloads the picture to the record's `image_path`; the history files of
// that folder then hold the updated record. Blocking: call it off the GUI
// thread (AttemptRefetchWorker).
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

// Asks once and downloads. Writes nothing but the picture.
RefetchResult refetch_attempt(const Json& record);

// refetch_attempt in its own thread; the result replaces the record in the
// history files of its folder before it is reported.
class AttemptRefetchWorker : public QThread {
    Q_OBJECT
public:
    explicit AttemptRefetchWorker(const Json& record, QObject* parent = nullptr);

signals:
    // outcome: RefetchResult::Outcome as a number.
    void refetched(const cq::Json& old_record, int outcome, const cq::Json& record, const QString& message);

protected:
    void run() override;

private:
    const Json record_;
};

}  // namespace cq::image_auto_pipeline
