// The automatic image loop for one picture: an LLM rewrites the prompt, a
// gateway image model draws it (falling back along a chain of models), three
// or five vision LLMs score the picture in parallel, and the success rule
// decides whether to stop or to try again with the scorers' feedback.
//  - `ImageAutoGenWorker` runs the loop in its own thread (the automatic image
//    dialog) or, through `execute` / `run_auto_pipeline`, in the caller's
//    thread (the automatic batch);
//  - every judged attempt is reported as an `AutoAttempt` record; the callers
//    append the records to the history file, the loop never writes it;
//  - paid work is sent once: within an attempt each model gets at most one
//    image job, and nothing is submitted again unless the loop starts a new
//    attempt. A job whose picture is lost after the gateway took it (it
//    outlives the polling, a query or the download fails) or whose
//    submission got no answer, or one that names no job (neither id nor
//    picture), ends the attempt and the run: nothing else is
//    paid for, and the attempt's record keeps the job (`pending_job`) so the
//    picture can be fetched later (attempt_refetch.h);
//  - at the start of a run the leftovers of a killed run in the output folder
//    (the attempt pictures' "*.part" / "*.tmp" and the histories' "*.tmp")
//    are removed, unless another run or fetch of this process uses the folder;
//  - every image job is recorded in the task list before its request leaves
//    (JobRecordBasis), so a program that ends while it is out finds it again
//    at its next start as "提交未确认" instead of losing it; the record goes
//    once the loop has the job's outcome (the attempt's record keeps a job
//    whose picture did not arrive);
//  - a record that has a queued or running job of another run costs nothing:
//    each attempt looks before its first paid call (the optimiser) and the
//    job itself is claimed with the same filter; either way the run ends
//    `busy`, with no job sent for that attempt;
//  - cancellation is cooperative (an atomic flag read at the start of each
//    attempt, before each model's submission, between the polls of an
//    accepted job and before scoring). A cancel while a job is being polled
//    ends the poll at once and keeps the job in the attempt's record for
//    "重新获取"; a submission under way is let finish, its answer is needed.
// The loop touches no widget and no open document.
#pragma once

#include "assistants/auto_pipeline_rules.h"
#include "data/json_metatype.h"
#include "data/json_values.h"
#include "gateway/llm_task.h"
#include "generation/generation_submit.h"
#include "generation/generation_tasks.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

namespace cq::image_auto_pipeline {

using LogFn = std::function<void(const QString&)>;
using CancelFn = std::function<bool()>;
using AttemptFn = std::function<void(const Json&)>;
using StepFn = std::function<void(int step, int total_steps, const QString&)>;

// Marks an output folder as used by a run or a fetch of this process while
// it lives; leftovers are only removed from a folder nobody else uses.
class OutputFolderUse {
public:
    explicit OutputFolderUse(const QString& output_dir);
    ~OutputFolderUse();
    OutputFolderUse(const OutputFolderUse&) = delete;
    OutputFolderUse& operator=(const OutputFolderUse&) = delete;
    // True when no other use of the same folder was live at construction.
    bool alone() const { return alone_; }

private:
    QString key_;
    bool alone_ = false;
};

// Removes "attempt_*.part", "attempt_*.tmp" and "auto_history*.json.tmp"
// directly in the folder (each history's temporary file under that
// history's lock). Returns the names removed.
QStringList remove_leftover_files(const QString& output_dir);

// What each image job of a run is recorded as in the task list before it is
// sent: the params of the record the picture is for (its routing keys,
// identity and data file; empty when the run serves no record), to which
// the job's own keys are added. `busy_if`: the record's queued or running
// jobs, which make the run stop instead of paying for one more call.
struct JobRecordBasis {
    Json params = Json::object();
    std::optional<generation_tasks::ActiveTaskFilter> busy_if;
};

// A name for an attempt's picture in `output_dir` that no file has:
// "attempt_{NN}_{date}_{time}_{6 hex}.jpg".
QString fresh_picture_path(const QString& output_dir, int attempt);

// Why a run over a record stopped when another run has a job out for it.
inline const QString RECORD_BUSY_TEXT = QStringLiteral("该记录已有生成中的任务，未再提交");
// The same when that job is a submission whose outcome is unknown: it waits
// for the user in the task manager, not for the gateway.
inline const QString RECORD_HELD_TEXT =
    QStringLiteral("该记录有提交未确认的任务（网关可能已接受并扣费），未再提交；请") +
    generation_tasks::RESUBMIT_OR_DELETE_TEXT;

struct AutoRunResult {
    bool success = false;
    QString conclusion;
    Json attempts = Json::array();  // the AutoAttempt records, in order
    // Ended because the record has another run's job queued or running:
    // nothing was paid for in the attempt that found it so.
    bool busy = false;
    // busy, and that job is a submission whose outcome is unknown (RECORD_HELD_TEXT).
    bool held = false;
};

class ImageAutoGenWorker : public QThread {
    Q_OBJECT
public:
    // `ref_images`: RefImageEntry maps ({path, name}) in @image order;
    // `gen_options`: the run's AutoGenOptions. Every argument is copied.
    ImageAutoGenWorker(const QString& source_prompt, const Json& ref_images, const LlmTask& optimize_task,
                       const Json& gen_options, const std::vector<LlmTask>& score_tasks, const QString& output_dir,
                       const AutoConfig& auto_cfg, QObject* parent = nullptr,
                       const QString& initial_feedback = QString(), const QString& initial_prompt = QString());
    ~ImageAutoGenWorker() override;

    // Before the run starts.
    void set_job_record(JobRecordBasis basis) { job_record_ = std::move(basis); }
    // Before the thread starts: run() appends each judged attempt to the
    // output folder's history under `key` before it reports it, so a run
    // stopped after its window went away still keeps its attempts (and a
    // job whose picture did not arrive).
    void keep_history(const QString& key)
    {
        keep_history_ = true;
        history_key_ = key;
    }

    // The loop stops at its next check.
    void cancel();
    bool is_cancelled() const { return cancelled_.load(); }

    // The loop in the calling thread. Never throws: a failure that is no
    // step of the loop (an output folder that cannot be created) ends the
    // run with its text.
    AutoRunResult execute(const LogFn& log, const CancelFn& cancel_check = {}, const AttemptFn& on_attempt = {},
                          const StepFn& on_step_progress = {});

    int total_steps() const { return 2 + static_cast<int>(score_tasks_.size()); }

    // The optimiser's (prompt, change notes) for this feedback; throws the
    // chat call's error.
    std::pair<QString, QStringList> _optimize(const QString& feedback, const QString& last_prompt) const;

signals:
    void progress(const QString& text);
    void step_progress(int step, int total_steps, const QString& text);
    void attempt_done(const cq::Json& record);
    // The run's result, once, at the end of the thread's run.
    void pipeline_finished(bool success, const QString& conclusion, const cq::Json& attempts);

protected:
    void run() override;

private:
    struct Candidate {
        QString id;
        QString label;
        QString role;  // "主模型", "备用模型" or "" for models of the gateway's list
        QString display() const;
    };
    // The task list's record of a job whose picture (or loss) the attempt
    // still has to report; it goes when the last holder lets go, in-process.
    using HeldJob = std::shared_ptr<PaidJobRecord>;
    struct TryResult {
        bool ok = false;
        QString text;  // the saved path, or the error (the reason when the job is lost)
        bool no_route = false;
        Json pending_job;   // set when a paid job's picture did not arrive
        bool busy = false;  // the record has a queued or running job: nothing was sent
        HeldJob job;        // drawn or lost: until the attempt is reported
    };
    enum class ChainEnd { Drawn, Failed, Cancelled, Lost, Busy };
    struct ChainResult {
        ChainEnd end = ChainEnd::Failed;
        QString text;         // the saved path, the errors, or why the job is lost
        QString model_label;  // Lost: the candidate that took the job
        Json pending_job;     // Lost: the job
        HeldJob job;          // drawn or lost: until the attempt is reported
    };
    // Follows an accepted job until it is done (its reply), has failed (its
    // text) or cannot be followed further (lost: the job is still out).
    struct Followed {
        enum class End { Done, Failed, Lost } end = End::Lost;
        Json reply;
        QString text;
    };
    // `stop` ends the wait between two polls (the job is then lost to this run).
    Followed _follow_job(const Json& job, const Candidate& candidate, const CancelFn& stop) const;

    AutoRunResult run_loop(const LogFn& say, const CancelFn& stop, const AttemptFn& on_attempt, const StepFn& step);
    // Why the run stops when the record it serves has a job that holds it
    // (RECORD_BUSY_TEXT, or RECORD_HELD_TEXT for an unconfirmed one); "" when none does.
    QString record_busy() const;
    // The chain of an attempt: the options' model, its backup, then the
    // gateway's image models, at most seven, without those already sent.
    std::vector<Candidate> _candidates(const Json& options, const std::set<QString>& submitted) const;
    // Tries the candidates in order, each at most once per attempt (`submitted`
    // collects the models sent); the winner's id and label go into `options`.
    ChainResult _generate(const QString& prompt, const QString& picture_path, const LogFn& say, const CancelFn& stop,
                          Json& options, const std::vector<Candidate>& candidates, std::set<QString>& submitted) const;
    TryResult _try_generate_with_model(const QString& prompt, const Candidate& candidate, const Json& options,
                                       const QString& picture_path, const LogFn& say, const CancelFn& stop) const;
    Json _score(const QString& prompt, const QString& image_path, const std::function<void(int, const Json&)>& done);
    Json _score_one(const LlmTask& task, const QString& system_prompt, const QString& user_prompt,
                    const QStringList& images) const;
    QString next_picture_path(int attempt) const;

    const QString source_prompt_;
    const Json ref_images_;
    const LlmTask optimize_task_;
    const Json gen_options_;
    const std::vector<LlmTask> score_tasks_;
    const QString output_dir_;
    const AutoConfig cfg_;
    const QString initial_feedback_;
    const QString initial_prompt_;
    JobRecordBasis job_record_;
    bool keep_history_ = false;
    QString history_key_;
    std::atomic_bool cancelled_{false};
};

// The models that refused picture input join `image_unsupported_models`, in one
// read-modify-write under the settings lock. Errors are ignored.
void _record_image_unsupported_models(const QStringList& model_ids);

// Builds a worker (no parent), never starts its thread, and runs the loop in
// the calling thread. `log` empty: the lines go to the console log.
AutoRunResult run_auto_pipeline(const QString& source_prompt, const Json& ref_images, const LlmTask& optimize_task,
                                const Json& gen_options, const std::vector<LlmTask>& score_tasks,
                                const QString& output_dir, const AutoConfig& auto_cfg, const LogFn& log = {},
                                const CancelFn& cancel_check = {}, const AttemptFn& on_attempt = {},
                                const StepFn& on_step_progress = {}, const QString& initial_feedback = QString(),
                                const QString& initial_prompt = QString(), const JobRecordBasis& job_record = {});

}  // namespace cq::image_auto_pipeline
