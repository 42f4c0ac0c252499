// The automatic full batch: a list of pictures (shot first frames, character
// and prop sheets, scene whole views, camera set-up images), each produced by
// the automatic image loop (optimise, generate, score, retry) one after the
// other in one worker thread.
//  - build_auto_batch_items makes one AutoBatchItem per selected entry from
//    the copy of the records the selection was built from: its prompt (the
//    dialog's, else the record's final prompt, else the prompt rules'), its
//    existing reference pictures in @image order, its image options, its
//    output folder (created) and its history key. Within a run no two items
//    share a history file: a repeated key gets "（2）", "（3）" …;
//  - every item names the record it belongs to by data file, position and
//    identity (AutoBatchTarget), never by its display name;
//  - AutoFullImageBatchWorker runs the loop for each item in its own thread,
//    appends each attempt to the item's history before it reports it, and
//    says everything by position through queued signals. It never touches a
//    record: the GUI thread applies a success with apply_auto_result;
//  - an item whose paid job lost its picture stops there (the loop ends the
//    attempt and keeps the job in the record, for "重新获取"); no other attempt
//    of it is started;
//  - an item whose record has another run's job queued or running is
//    skipped, as the plain batches skip it: the loop pays for nothing once
//    it finds the record so;
//  - apply_auto_result writes the picture and the prompt into the record
//    through the workspace while the item's data file is open there, and
//    otherwise into the file on disk under its lock, found by identity; it
//    never asks the user anything on the way;
//  - the report entries come from the history files.
#pragma once

#include "assistants/image_auto_pipeline.h"
#include "batch/batch_items.h"
#include "batch/batch_report.h"
#include "data/json_metatype.h"
#include "data/json_values.h"
#include "workspace/record_keys.h"

#include <QObject>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace cq {

class Workspace;

// The record a picture belongs to, as it was when the run was asked for.
struct AutoBatchTarget {
    QString doc_kind;      // KIND_STORYBOARD, KIND_SCENE, KIND_CHARACTER or KIND_PROP
    QString data_file;     // the data file the records came from
    BatchItemId id;        // its position then (a scene and set-up for camera images)
    QString image_field;   // "img_file_path", "costume_image_file_path" …
    QString prompt_field;  // "final_img_prompt", "costume_final_prompt" …
    Json identity = Json::object();
    // The keys of the record (and set-up) in the open document when the run
    // was asked for (record_keys.h): its result goes to that record wherever
    // it went since; 0 when not known (the result then finds it by content).
    RecordKey key = 0;
    RecordKey setup_key = 0;

    // The target in the form of a generation task, as route_of and
    // locate_target read one; `index` replaces the stored position when set.
    Json routing_task(int index = -1) const;
};

struct AutoBatchItem {
    QString name;  // what the dialog and the report show
    QString prompt;
    Json ref_images = Json::array();  // [{path, name}] in @image order, existing files only
    Json gen_options = Json::object();
    QString output_dir;
    QString history_key;
    AutoBatchTarget target;
    // The copy of the record list target.id points into (the run's), with
    // the keys of its records, by which a job of another run is told to be
    // this record's (ActiveTaskFilter::records and keys).
    KeyedRecords records;
};

// How each image job of the item is recorded in the task list before it is
// sent: as a job of the item's record (resubmitting it from the task
// manager writes the picture there), which another run's job for the same
// record keeps waiting.
image_auto_pipeline::JobRecordBasis auto_job_record(const AutoBatchItem& item);

// The image options of the items, from the selection dialog's options:
// model (the settings' image model when the dialog gave none), the given
// ratio else the dialog's, resolution and mode when the dialog has them, and
// a backup model (the dialog's, else the settings' auto_backup_image_model)
// only when it differs from the model.
Json _auto_gen_options(const Json& options, const Json& settings,
                       const std::optional<QString>& aspect_ratio = std::nullopt);

// {path, name: label} for each entry of the record's other_reference_images
// whose file exists.
Json _other_ref_images(const Json& owner, const QString& label = QStringLiteral("其他参考"));

// The items of an automatic batch over `records` (the copy of the document's
// list), one per selected id in the order given; prop entries whose prompt
// comes out empty are left out. Creates the output folders. `data_file` is
// the file the records came from.
std::vector<AutoBatchItem> build_auto_batch_items(BatchKind kind, const Json& records,
                                                  const std::vector<BatchItemId>& selected, const Json& options,
                                                  const Json& settings, const QString& data_file);

// Gives every item after the first with the same history file (same folder,
// same safe key, letter case ignored) a key of its own: "{key}（2）" ….
void make_history_keys_unique(std::vector<AutoBatchItem>& items);

// Nothing when the optimiser and the scorers of the settings can be called,
// else why not ("提示词优化模型（{label}）：{reason}", "评分模型未配置",
// "评分模型（{label}）：{reason}").
std::optional<QString> _check_auto_batch_ready(const Json& settings);

// The attempts of an item whose paid job did not bring its picture in.
bool lost_job_attempts(const Json& attempts);

// How an item of a run ended, by position.
struct AutoItemResult {
    bool ended = false;
    bool success = false;  // its picture was applied
    bool skipped = false;
    bool lost = false;     // a paid job's picture did not arrive
    bool on_disk = false;  // applied into the data file, which was not open
    QString conclusion;
    int attempts_count = 0;
    bool unconfirmed = false;  // lost, and its submission had no answer: no job to fetch
    bool gave_up = false;      // every attempt it was allowed was judged short of the conditions
    bool not_started = false;  // skipped: the user's 取消 came before it
};

// The report entries, one per item in order, from the history files: the
// newest successful record (else the newest) gives the picture and score.
std::vector<BatchReportItem> build_auto_report_items(const std::vector<AutoBatchItem>& items,
                                                     const std::vector<AutoItemResult>& results);

struct AutoApplyOutcome {
    bool ok = false;
    bool on_disk = false;  // written into the data file, not the open document
    QString error;         // ready to show, when not ok
};

// Writes the record's picture and prompt into the item's record: through the
// workspace (apply_generation_result, then a commit of the prompt) while the
// target's data file is open there, found at `position` (where the run last
// knew it, -1 for its stored position) or by its identity; else into the
// data file on disk under its lock. GUI thread.
AutoApplyOutcome apply_auto_result(Workspace& workspace, const AutoBatchTarget& target, const Json& record,
                                   int position = -1);

// The same write into the data file on disk, under its lock (read afresh,
// record found by identity, written back in the form read).
AutoApplyOutcome write_auto_result_to_file(const AutoBatchTarget& target, const QString& image_path,
                                           const QString& prompt);

class AutoFullImageBatchWorker : public QThread {
    Q_OBJECT
public:
    // One item's loop; the default is image_auto_pipeline::run_auto_pipeline
    // with the settings' optimiser, scorers and rule.
    using PipelineFn = std::function<image_auto_pipeline::AutoRunResult(
        const AutoBatchItem& item, const image_auto_pipeline::LogFn& log,
        const image_auto_pipeline::CancelFn& cancel_check, const image_auto_pipeline::AttemptFn& on_attempt,
        const image_auto_pipeline::StepFn& on_step)>;

    // `project_context`: what the gateway calls of the run are journaled under.
    AutoFullImageBatchWorker(std::vector<AutoBatchItem> items, Json settings, QString project_context = QString(),
                             QObject* parent = nullptr);
    ~AutoFullImageBatchWorker() override;

    // Before start() (tests).
    void set_pipeline(PipelineFn pipeline) { pipeline_ = std::move(pipeline); }

    const std::vector<AutoBatchItem>& items() const { return items_; }
    // Any thread. The run stops at the loop's next check and reports no
    // further item.
    void cancel();
    // Any thread. The item under way ends at the loop's next check and is
    // reported skipped; several requests before it acts count once.
    void skip_current();
    bool cancel_requested() const { return cancel_.load(); }

signals:
    // A log line of the loop (current = the item's position) and the end of
    // an item (current = its position + 1).
    void progress(int current, int total, const QString& message);
    void step_progress(int item_index, int total_items, int step, int total_steps, const QString& message);
    void item_started(int position);
    // Emitted after the record is in the item's history file.
    void attempt_result(int position, const cq::Json& record);
    void item_result(int position, const cq::Json& attempts, bool success, const QString& conclusion);
    // `reason`: why the run passed the item over (image_auto_pipeline's
    // RECORD_BUSY_TEXT or RECORD_HELD_TEXT), empty when the user skipped it.
    void item_skipped(int position, const cq::Json& attempts, const QString& reason);
    void item_done(int position);
    // The run stopped on cancel before an item; no batch_finished follows.
    void canceled();
    void batch_finished(int success_count, int total);

protected:
    void run() override;

private:
    const std::vector<AutoBatchItem> items_;
    const Json settings_;
    const QString project_context_;
    PipelineFn pipeline_;
    std::atomic_bool cancel_{false};
    std::atomic_bool skip_{false};
};

}  // namespace cq
