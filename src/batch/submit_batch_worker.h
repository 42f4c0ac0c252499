// What every submit batch shares: one generation job per selected entry,
// handed to the gateway one entry after the other in a thread of its own,
// each accepted job recorded as a task that already carries its remote id,
// which the task worker then polls, downloads and writes back.
//  - the records are copies taken in the GUI thread; a worker never touches
//    a live record: the prompt an entry was sent with comes back through
//    `prompt_used` for the GUI thread to store;
//  - every report names the entry by its position in the run (targets()
//    says which record and field each position stands for), never by a name
//    two records may share;
//  - once a job has been accepted, the next submission waits 1 s (through
//    the clock seam, so tests step it instead of sleeping); skips and
//    failures alone cause no wait;
//  - how an entry ended is decided once, here: the progress line and the
//    report entry say the same (submitted, skipped, failed, or unconfirmed:
//    a submission without a complete answer, which the gateway may have
//    taken and charged; it is never sent again);
//  - `cancel()` is honoured between entries: the run then ends with
//    `canceled` and no `batch_finished`; otherwise `batch_finished` always
//    comes last, whatever an entry raised.
#pragma once

#include "batch/batch_items.h"
#include "batch/batch_report.h"
#include "data/json_values.h"
#include "generation/generation_submit.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace cq {

// What a position of the run stands for.
struct BatchTarget {
    BatchItemId id;
    QString name;  // the entry's name in the progress lines and the report
};

class SubmitBatchWorker : public QThread {
    Q_OBJECT
public:
    // May be called from any thread at any time.
    void cancel();
    bool cancel_requested() const { return cancel_requested_; }

    // The entries visited, in order; fixed at construction.
    const std::vector<BatchTarget>& targets() const { return targets_; }
    // Distinct selected ids (ids that match no record count but are never visited).
    int total() const { return total_; }
    // Complete once `batch_finished` has been emitted; one per visited entry,
    // at the entry's position.
    const std::vector<BatchItemResult>& item_results() const { return item_results_; }

    const Json& options() const { return options_; }
    const Json& settings() const { return settings_; }
    const QString& data_file() const { return data_file_; }

signals:
    // `position` counts from 1 among the visited entries.
    void progress(int position, int total, const QString& text);
    // The run's end: how many jobs were accepted, of how many selected entries.
    void batch_finished(int submitted, int total);
    void canceled();
    // `position` counts from 0; the result is also in item_results().
    void item_result(int position, const QString& name, bool ok, const QString& message);
    // The final prompt the entry at `position` (from 0) used, for the GUI
    // thread to store in the live record.
    void prompt_used(int position, const QString& prompt);

public:
    // The thread body. A caller already off the GUI thread may run it in its
    // own thread; the signals then arrive directly.
    void run() override;

protected:
    SubmitBatchWorker(Json options, Json settings, QString data_file, QObject* parent);

    // One entry. Throwing makes it a failure with the exception's text.
    virtual void visit(int position) = 0;
    // "分镜 {name}", "场景 {name}", "机位 {name}", "{name} {label}" …: the
    // subject of the entry's progress lines.
    virtual QString subject(int position) const = 0;

    // The 1 s between accepted jobs, when one has been accepted.
    void pace();
    void say(int position, const QString& text);
    void report_prompt(int position, const QString& prompt);
    // The outcomes; each records the result and emits its line (none for a
    // submission, whose "正在提交" line went before it).
    void submitted(int position);
    void skipped(int position, const QString& message, const QString& line);
    void failed(int position, const QString& message);
    void unconfirmed(int position, const QString& message);
    // A refusal of a submission function: "跳过" is a skip, a job whose
    // answer went missing is unconfirmed, anything else a failure.
    void refused(int position, const QString& message);
    // A submission function's job for the entry: `submit` settles the final
    // prompt under `prompt_key` in `record` (the worker's copy); a changed
    // prompt is reported, then the outcome as refused() reads it.
    void submit_with_prompt(int position, Json& record, const char* prompt_key,
                            const std::function<SubmitResult()>& submit);

    // The selected entries that name a record of `records` by its position
    // alone, in list order, named by `name`; total_ counts every selected
    // entry.
    void target_records(const std::shared_ptr<const Json>& records, const std::vector<BatchItemId>& selected,
                        const std::function<QString(const Json& record, int index)>& name);

    // One picture job through the image client, recorded as a task before it
    // is sent and handed to the worker with its remote id; the entry ends
    // submitted, skipped (the record is busy), failed or unconfirmed.
    struct ImageJob {
        QString prompt;
        QString model;
        QString aspect_ratio;
        std::optional<QString> resolution;
        std::optional<QString> mode;
        std::optional<int> num_result;
        QStringList refs;
        QString folder;                                        // created when missing; a failure throws
        QString stem;                                          // the output name without ".jpg"
        std::function<Json(const QString& save_path)> params;  // the task's params
        // The record's own jobs: when one of them is queued or running the
        // entry is skipped with `busy_line` (the record is claimed by the
        // task that goes into the list before the request leaves).
        generation_tasks::ActiveTaskFilter busy_if;
        QString busy_line;
    };
    void submit_image_job(int position, const ImageJob& job);

    std::vector<BatchTarget> targets_;
    int total_ = 0;
    const Json options_;
    const Json settings_;
    const QString data_file_;

private:
    void record(int position, bool ok, const QString& message, BatchOutcome outcome);

    std::atomic_bool cancel_requested_{false};
    std::vector<BatchItemResult> item_results_;
    int submitted_ = 0;
};

namespace batch_submit {

// Whether a generation submit's refusal says it recorded the job as an
// unconfirmed task (the gateway may have taken it); those functions hand
// back text alone.
bool outcome_unknown(const QString& message);

// The text an unconfirmed entry reports.
QString unconfirmed_text(const QString& message, const QString& request_id = QString());

// An output file "{stem}.jpg" in `folder` (created when missing; a failure
// throws) that no file, no task that may still write it and no submission
// under way has, else "{stem}_2.jpg" …, claimed as claim_output does.
// Nothing when the name would leave the folder.
std::unique_ptr<OutputClaim> claim_image_output(const QString& folder, const QString& stem);

// "{model}_{ratio}{_resolution}_{time}": the model with "-" as "_", the ratio
// with ":" as "x", each part through the safe-name filter.
QString image_name_tail(const QString& model, const QString& aspect_ratio, const QString& resolution);

}  // namespace batch_submit

}  // namespace cq
