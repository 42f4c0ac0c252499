/*
 * Carries the main window's batch commands to the code that runs them, behind two interchangeable
 * forms of one service. The working form sends the audio kind to free functions and the other
 * kinds to its BatchRuns member, which hands a selection meant for the automatic batch to the
 * AutoFullBatches member beside it. The placeholder form answers with a not-available notice, does
 * nothing, or returns nullptr.
 */
#include "batch/widgets/batch_service.h"

#include "batch/batch_report.h"
#include "batch/widgets/audio_batch.h"
#include "batch/widgets/auto_full_batches.h"
#include "batch/widgets/batch_report_dialogs.h"
#include "batch/widgets/batch_runs.h"
#include "batch/widgets/drag_export_dialog.h"
#include "host/view_host.h"
#include "workspace/documents.h"
#include "workspace/workspace.h"

namespace cq {
namespace {

// The switch has no default, so a compiler can warn when a new BatchKind has no case here. A value
// outside the enum ends at the empty string below.
QString batch_label(BatchKind kind)
{
    switch (kind) {
    case BatchKind::FirstFrames:
        return QStringLiteral("批量生成首帧图片");
    case BatchKind::SceneWholeViews:
        return QStringLiteral("批量生成场景全景图");
    case BatchKind::CameraImages:
        return QStringLiteral("批量生成机位图");
    case BatchKind::CharacterImages:
        return QStringLiteral("批量生成人物图片");
    case BatchKind::PropImages:
        return QStringLiteral("批量生成物品图片");
    case BatchKind::Videos:
        return QStringLiteral("批量生成分镜视频");
    case BatchKind::Audio:
        return QStringLiteral("批量生成台词音频");
    }
    return QString();
}

class ProgramBatch : public BatchService {
public:
    ProgramBatch() : runs_(with_auto_batch(auto_)) {}

    void start_batch(ViewHost& w, BatchKind kind) override
    {
        // BatchRuns::start does not take the audio kind, so it has to be picked out before that
        // call.
        if (kind == BatchKind::Audio)
            start_audio_batch(w);
        else
            runs_.start(w, kind);
    }
    void open_batch_report_list(ViewHost& w) override
    {
        const Workspace& ws = w.workspace();
        const QStringList folders = batch_report_folders(ws.path(KIND_STORYBOARD), ws.path(KIND_CHARACTER),
                                                         ws.path(KIND_PROP), ws.path(KIND_SCENE));
        // The host outlives the windows it parents.
        cq::open_batch_report_list(folders, w.host_widget(),
                                   std::shared_ptr<UserPrompts>(&w.prompts(), [](UserPrompts*) {}));
    }
    void cancel_running_batches() override
    {
        // Three places keep runs of their own, so each has to be told; one left out would go on
        // working after the cancel.
        runs_.cancel_all();
        auto_.cancel_all();
        cancel_audio_batches();
    }
    DragExportDialog* create_drag_export_dialog(std::shared_ptr<Json> storyboard, QWidget* parent) override
    {
        return make_drag_export_dialog(std::move(storyboard), parent);
    }

private:
    // The selection dialog's automatic box hands its selection to the
    // automatic batch.
    static BatchRunSetup with_auto_batch(AutoFullBatches& batches)
    {
        BatchRunSetup setup;
        setup.auto_runner = batches.runner();
        return setup;
    }

    // Members are built in this order and destroyed in reverse: runner() needs a finished auto_,
    // and runs_ goes away, with the runner it holds, while auto_ still exists.
    AutoFullBatches auto_;  // before runs_, which hands selections to it
    BatchRuns runs_;
};

class PlaceholderBatch : public BatchService {
public:
    void start_batch(ViewHost& w, BatchKind kind) override { w.show_not_available(batch_label(kind)); }
    void open_batch_report_list(ViewHost& w) override { w.show_not_available(QStringLiteral("批量生成报告")); }
    void cancel_running_batches() override {}
    DragExportDialog* create_drag_export_dialog(std::shared_ptr<Json>, QWidget*) override { return nullptr; }
};

}  // namespace

std::unique_ptr<BatchService> make_batch_service()
{
    return std::make_unique<ProgramBatch>();
}

std::unique_ptr<BatchService> make_placeholder_batch()
{
    return std::make_unique<PlaceholderBatch>();
}

}  // namespace cq
