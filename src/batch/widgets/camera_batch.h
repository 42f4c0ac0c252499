// The camera batch of the open scene file as the window runs it: every
// set-up of every scene that has a whole view, one image dialog for the
// options, then one job per set-up handed to the gateway in a worker thread
// under a progress window that leaves the main window usable; at the end the
// scene file is saved, a report is written beside the images and a summary
// box says how many jobs went out.
//  - the entries are copies taken when the batch is asked for; the prompt
//    each job was sent with goes back into the set-up it was taken from (by
//    document, positions and names), dropped when that set-up is gone;
//  - cancelling (the window's button or closing it) stops the run before the
//    next entry: no save, no report, no box; jobs already queued stay.
// GUI thread only.
#pragma once

#include "batch/batch_report.h"
#include "data/json_values.h"
#include "generation/widgets/image_generation_dialog.h"

#include <QString>

#include <functional>
#include <memory>

class QProgressDialog;

namespace cq {

class SceneCameraBatchWorker;
class SingletonDialogManager;
class ViewHost;

struct CameraBatchSetup {
    // Where the image dialog is a one-per-class window (the program-wide
    // manager when null).
    SingletonDialogManager* dialogs = nullptr;
    // A last touch to the dialog's options (tests: offline model lists).
    std::function<void(GenerateFirstFrameDialog::Options&)> adjust_dialog_options;
    // Runs after each end of a run, with the report's path when one was
    // written (tests).
    std::function<void(const std::optional<QString>& report)> on_report;
};

// "批量生成机位图": checks, the dialog, and the run once it is accepted.
void start_camera_batch(ViewHost& host, const CameraBatchSetup& setup = {});

// Runs `worker` (owned from now on) under its own progress window; `document`
// is the scene document the entries came from. Returns the window.
QProgressDialog* _run_batch_worker(ViewHost& host, SceneCameraBatchWorker* worker, int total, const QString& title,
                                   const QString& batch_type, const QString& output_folder,
                                   std::shared_ptr<Json> document, const CameraBatchSetup& setup = {});

// Cancels every camera batch still running and waits for its worker.
void cancel_camera_batches();

}  // namespace cq
