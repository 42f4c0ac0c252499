// "批量生成台词音频" as the window runs it: a small dialog asks for the
// languages, then every narration and dialogue line of the open storyboard
// that has text and no audio yet is synthesised in a worker thread, one
// after the other, under a progress window that leaves the main window
// usable. Each file's path is written into its line as soon as it is made,
// as a landed result (Workspace::land_generation_result: the storyboard
// written on the writer's thread, and no undo takes it back; the shot list
// and panel follow the workspace); at
// the end a report of type "audio" is written in 台词音频/batch_reports and
// one box gives the three counts, a line counted as made only once its path
// was written.
//  - one run at a time: a second is refused while one is out, since both
//    would synthesise (and pay for) the same lines;
//  - a line whose earlier request went out unanswered (on this road or the
//    single one, before a restart too) is sent again only when the user says
//    so (audio_batch_worker.h);
//  - a path is written only into the storyboard the run was started on,
//    into the line it was made for, found by its shot's record key and by
//    its speaker and text wherever the shot moved; a line gone or changed
//    gets nothing, and its file is named in the report;
//  - cancelling stops before the next line and ends the run as the picture
//    batches' cancel does: the line under way is finished and counted, the
//    lines not started are reported skipped ("已取消，未开始生成"), and the
//    report and the box follow; the lines done keep their paths. A run the
//    window's close stopped shows nothing; the line it had under way lands
//    when it is made and its file is written then, as a single line's on the
//    way out, and a line whose path the file does not hold stays held
//    (held_speech::hold_unwritten), so the next start asks before paying
//    again.
// GUI thread only.
#pragma once

#include "batch/audio_batch_worker.h"

#include <QDialog>
#include <QStringList>

#include <functional>
#include <optional>

class QCheckBox;
class QDialogButtonBox;

namespace cq {

class ViewHost;

// The languages of a run: "中文" and "外语", both ticked at first.
class BatchAudioOptionsDialog : public QDialog {
    Q_OBJECT
public:
    explicit BatchAudioOptionsDialog(QWidget* parent = nullptr);

    // "ch" when 中文 is ticked, then "en" when 外语 is.
    QStringList get_languages() const;

    QCheckBox* ch_box = nullptr;
    QCheckBox* en_box = nullptr;
    QDialogButtonBox* buttons = nullptr;
};

// What tests change of a run.
struct AudioBatchSetup {
    // A last touch to the worker before it starts.
    std::function<void(BatchAudioGenerationWorker&)> adjust_worker;
    // After each end of a run, with the report's path when one was written.
    std::function<void(const std::optional<QString>& report)> on_report;
};

// The entry: checks, then the options dialog (one per class in the host's
// dialog manager); its acceptance starts the run.
void start_audio_batch(ViewHost& host);
void start_audio_batch(ViewHost& host, const AudioBatchSetup& setup);

// The run for `languages` on the storyboard open now (what the options
// dialog's acceptance does).
void run_audio_batch(ViewHost& host, const QStringList& languages, const AudioBatchSetup& setup = {});

// Whether a run is out.
bool audio_batch_running();

// Cancels the runs still out (the window closes); each worker ends on its
// own (see release_running_thread) and nothing of it is handled afterwards
// but the landing of the line it had under way.
void cancel_audio_batches();

}  // namespace cq
