// The automatic full batch as the window runs it, from the selection the
// batch dialog hands over (AutoFullBatchRequest) to the summary box:
//  1. the optimiser and the scorers of the dialog's settings must be usable,
//     else one warning and nothing starts;
//  2. the items are built from the copy the selection came from (see
//     auto_full_batch.h), the progress window shows, and one worker runs
//     them in order;
//  3. each success is applied in the GUI thread: into the open document
//     through the workspace (its views follow its signals) while the item's
//     data file is open, else into the data file on disk under its lock —
//     a run whose documents were closed or replaced never asks anything on
//     the way; a picture chosen from an item's history goes the same way;
//  4. at the end: the window closes, a report built from the history files
//     is written in the first item's folder, one summary box. A cancel
//     closes the window, leaves the items applied so far and ends the run
//     the same way, however many items were still waiting: they are
//     reported skipped, and a job the cancel left out is named for
//     「重新获取」.
// Several runs may be under way; cancel_all() stops each (window close), and
// a run it stopped shows no box. GUI thread only.
#pragma once

#include "batch/auto_full_batch.h"
#include "batch/widgets/batch_runs.h"

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace cq {

class AutoFullBatchProgressDialog;
class ViewHost;

struct AutoBatchRunSetup {
    // Runs with each worker before it starts (tests give it a pipeline).
    std::function<void(AutoFullImageBatchWorker& worker)> on_start;
    // Runs with each run's progress window once it is shown.
    std::function<void(AutoFullBatchProgressDialog& dialog)> on_dialog;
    // Runs at each finished run, with the report's path when one was written.
    std::function<void(const std::optional<QString>& report)> on_report;
};

class AutoFullBatches {
public:
    explicit AutoFullBatches(AutoBatchRunSetup setup = {});
    // Cancels the runs still going (cancel_all).
    ~AutoFullBatches();
    AutoFullBatches(const AutoFullBatches&) = delete;
    AutoFullBatches& operator=(const AutoFullBatches&) = delete;

    void start(ViewHost& host, const AutoFullBatchRequest& request);
    // The runner the batch dialog's automatic box hands its selection to.
    AutoFullBatchRunner runner();
    int running() const;
    // Cancels every run without waiting for it: each worker ends on its own
    // (see release_running_thread); nothing of them is handled afterwards.
    void cancel_all();

    struct Run;

private:
    void launch(ViewHost& host, const std::shared_ptr<Run>& run);
    void on_item_result(ViewHost& host, Run& run, int position, const Json& attempts, bool success,
                        const QString& conclusion);
    void end_of_run(ViewHost& host, const std::shared_ptr<Run>& run);
    void forget(const Run* run);

    AutoBatchRunSetup setup_;
    std::vector<std::shared_ptr<Run>> runs_;
};

}  // namespace cq
