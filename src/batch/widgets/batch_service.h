// Batch runs, their reports and the one-drag export as the main window
// drives them.
#pragma once

#include "batch/batch_items.h"
#include "data/json_values.h"

#include <QDialog>

#include <memory>

class QWidget;

namespace cq {

class ViewHost;

// The one-drag export of shot videos and dialogue audio: modeless; it reads
// the media paths of the storyboard it was given.
class DragExportDialog : public QDialog {
    Q_OBJECT
public:
    using QDialog::QDialog;
};

// Batch runs and the drag export.
class BatchService {
public:
    virtual ~BatchService() = default;
    // Checks the needed document, asks for the selection and starts the run.
    virtual void start_batch(ViewHost& host, BatchKind kind) = 0;
    // 查看 → 批量生成报告: the reports beside the open data files.
    virtual void open_batch_report_list(ViewHost& host) = 0;
    // Cancels every running batch and waits for its worker to end.
    virtual void cancel_running_batches() = 0;
    // A new drag export over the shots of `storyboard` (the open document
    // itself, not a copy), or nullptr when there is none yet.
    virtual DragExportDialog* create_drag_export_dialog(std::shared_ptr<Json> storyboard, QWidget* parent) = 0;
};

// The program's batch runs: the six submit batches, the audio batch, the
// report list.
std::unique_ptr<BatchService> make_batch_service();

// Every command says it is not there (a window built without batch runs).
std::unique_ptr<BatchService> make_placeholder_batch();

}  // namespace cq
