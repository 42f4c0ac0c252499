// The submit batches as the window runs them, one path for the six kinds
// (first frames, videos, scene whole views, camera images, character and
// prop sheets):
//  1. the needed document must be open and hold records; a change another
//     program made to its file is read first (Workspace::catch_up_with_file),
//     and a selection made before such a change is refused, to be made again;
//  2. one entry per record (or per image field), built from a copy of the
//     document's list taken now, and the selection dialog (one at a time,
//     whatever its kind, through the window's dialog manager);
//  3. on acceptance the kind's worker runs over that copy under a progress
//     window of its own (the current entry, 取消), or the automatic batch
//     takes the selection when its box is ticked;
//  4. at the end: the prompts the entries were sent with are committed into
//     the document the run started on, while it is still the open one; the
//     task worker is woken; a report is written beside the pictures; one
//     summary box.
// The prompt an entry used reaches the record it was built from, followed
// through inserts, removals and moves of the list since the dialog opened,
// and only while that record is still the same one (else it is dropped;
// the run's tasks carry their data file and the identity of their record,
// so the task worker still writes each result where it belongs).
// Cancelling (the window's button or closing it) stops before the next
// entry: only the prompts of the entries already sent are committed, no
// report, no box; jobs already queued stay.
// Several runs may be under way at once; each keeps its own worker and
// window, and cancel_all() stops every one (window close).
// GUI thread only.
#pragma once

#include "batch/batch_items.h"
#include "batch/widgets/batch_generate_dialog.h"
#include "data/json_values.h"

#include "workspace/record_keys.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QProgressDialog;
class QWidget;

namespace cq {

class SubmitBatchWorker;
class ViewHost;

// What the automatic batch is handed when the dialog's automatic box is
// ticked: the selection over the copy the entries were built from.
struct AutoFullBatchRequest {
    BatchKind kind = BatchKind::FirstFrames;
    QString doc_kind;                   // the kind of document the entries came from
    QString title;                      // "批量生成首帧图片（全自动）" …
    QString data_file;                  // the file the entries came from
    std::shared_ptr<Json> document;     // the open document then (commit only while still open)
    KeyedRecords records;               // the copy of its list, with the keys of its records
    std::vector<BatchItemId> selected;  // in list order
    Json options;                       // the dialog's options (prompts, models, backup model …)
    Json settings;                      // the generation settings the dialog was opened with
    QWidget* dialog = nullptr;          // the accepted dialog, parent of a warning box
};
using AutoFullBatchRunner = std::function<void(ViewHost& host, const AutoFullBatchRequest& request)>;

struct BatchRunSetup {
    // A last touch to the selection dialog's options (tests: offline model lists).
    std::function<void(BatchGenerateDialog::Options&)> adjust_dialog_options;
    // Runs at each end of a run, with the report's path when one was written.
    std::function<void(const std::optional<QString>& report)> on_report;
    // Runs with each worker before it starts (tests listen to it).
    std::function<void(SubmitBatchWorker& worker)> on_start;
    // The automatic batch of these runs; without one a ticked automatic box
    // says the feature is not there yet.
    AutoFullBatchRunner auto_runner;
};

class BatchRuns {
public:
    explicit BatchRuns(BatchRunSetup setup = {});
    // Cancels and waits for the runs still going.
    ~BatchRuns();
    BatchRuns(const BatchRuns&) = delete;
    BatchRuns& operator=(const BatchRuns&) = delete;

    // The entry of a kind (checks, entries, the dialog). Not the audio batch.
    void start(ViewHost& host, BatchKind kind);
    // Runs under way.
    int running() const;
    // Cancels every run without waiting for it: each worker ends on its own
    // (see release_running_thread); nothing of them is handled afterwards.
    void cancel_all();

    struct Run;

private:
    void on_accepted(ViewHost& host, const std::shared_ptr<Run>& run, BatchGenerateDialog& dialog);
    void launch(ViewHost& host, const std::shared_ptr<Run>& run, SubmitBatchWorker* worker);
    void end_of_run(ViewHost& host, const std::shared_ptr<Run>& run, int submitted, int total);
    void forget(SubmitBatchWorker* worker);

    BatchRunSetup setup_;
    std::vector<std::shared_ptr<Run>> runs_;
};

}  // namespace cq
