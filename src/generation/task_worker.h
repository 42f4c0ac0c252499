// The one background thread that carries every queued generation task to its
// end: it submits jobs that have no remote id yet, polls the gateway for the
// others, resubmits failed generations within their budget, downloads the
// finished image or video to the task's output path, writes that path into
// the data file on disk (after checking that the record there is still the
// task's target) and reports through three signals.
//  - a pass takes every pending or processing task of the task file in file
//    order; between passes it sleeps POLL_INTERVAL seconds in 0.1 s slices,
//    ended early by wake_up() (a wake during a pass does not shorten the next
//    sleep) and by stop(); submissions are SUBMIT_INTERVAL apart;
//  - all progress lives in the task file (status, remote ids, counters), so
//    a pass can stop anywhere and the next run resumes from there;
//  - paid work is bounded: failed generations are resubmitted within the
//    task's max_retries; a job whose status queries fail MAX_QUERY_FAILURES
//    times in a row keeps its ids and becomes "unconfirmed" (a failed query
//    says nothing about the job, which may still run and be charged): it
//    waits for the user, who can fetch it (重新下载), resubmit or drop it;
//  - a job is paid at most once without the user's word: before it is sent
//    the task records the submission's request id, and a task found still
//    holding it (the program ended before the answer was recorded) becomes
//    "unconfirmed" instead of being sent again; so does, at once, a
//    submission whose request went out without a readable answer (a
//    time-out, a connection closed unanswered, a reply without a job). Only
//    failures that certainly did not reach the gateway (a refused connection,
//    an unknown host, an error reply) follow the retry rules;
//  - stop() never terminates the thread; after a stop the worker finishes at
//    most the bookkeeping of a submission already sent (counted in
//    paid_submissions, which the program waits for at exit) and emits nothing;
//  - a result the write-back refuses (its record is gone or changed) stays
//    on disk, and the task's failure names the file; a record cut to the
//    clipboard is not gone: its result waits for the paste
//    (job_anchors::waits_for_paste) and is written then; a result whose
//    record cannot be told in a file another program changed is held: the
//    task stays, names its record and the file, and tries again each time
//    the file or its place in it changes, until it lands or the user ends it;
//  - the partial downloads a program that ended mid-download left beside the
//    tasks' output files are removed when the thread starts: a running task
//    downloads its result afresh.
// Log: "generation_worker" in logs/generation_worker.log.
#pragma once

#include "data/json_values.h"
#include "workspace/documents.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>

namespace cq {

class GenerationTaskWorker : public QThread {
    Q_OBJECT
public:
    static constexpr int POLL_INTERVAL = 10;       // seconds of sleep between passes
    static constexpr int SUBMIT_INTERVAL = 1;      // seconds between two submissions
    static constexpr int MAX_QUERY_FAILURES = 10;  // consecutive failed queries before the user is asked

    explicit GenerationTaskWorker(QObject* parent = nullptr);
    // Waits for a thread still running (the owner should have stopped it and
    // let it go instead; a running QThread must never be destroyed).
    ~GenerationTaskWorker() override;

    // Ends the sleep between passes that is running.
    void wake_up();
    // Clears the run flag, wakes the worker and waits up to 2000 ms; true when
    // the thread has ended (or never ran).
    bool stop();
    // As stop, without the wait: any thread may ask.
    void request_stop();
    bool is_stopping() const { return !running_; }

    // One pass over the pending and processing tasks, in the calling thread.
    // run() repeats it; tests call it directly.
    void run_pass();
    // Carries one task a step further (the task as last read).
    void process_task(const Json& task);

signals:
    // status: "processing", "pending", "submitted" or "unconfirmed".
    void progress_signal(const QString& task_id, const QString& status, const QString& message);
    void completed_signal(const QString& task_id, const QString& save_path);
    void error_signal(const QString& task_id, const QString& message);

protected:
    void run() override;

private:
    struct Query;
    struct Submission;

    bool sleep_slices(std::chrono::milliseconds total, bool wake_ends);
    void keep_submit_interval();

    void submit_task(const Json& task, bool resubmit);
    Submission call_gateway(const Json& task, const QString& request_id);
    // A task whose last submission was cut off before its answer was recorded.
    void hold_for_user(const QString& task_id, const QString& request_id);
    Query query_task(const Json& task);
    Query poll_capability_task(const QString& cap_task_id);
    void on_query_failed(const Json& task, const QString& error);
    void on_query_succeeded(const Json& task, Json reply);
    void download_and_update(const Json& task, const Json& reply);
    // The fetched result `saved` written into the task's record; a record cut
    // to the clipboard keeps it waiting for the paste.
    void write_back(const Json& task, const QString& saved);
    void process_quad_parent(const Json& task);
    void finish_quad_parent(const Json& task, const Json& params, const QStringList& child_ids);

    // Stores `updates` while the task is still running; false (and a log line)
    // when it was cancelled, removed or the file could not be written.
    bool store(const QString& task_id, const Json& updates);
    void fail(const QString& task_id, const QString& message, Json updates = Json::object());
    void progress(const QString& task_id, const QString& status, const QString& message);

    std::atomic_bool running_{true};
    std::atomic_bool woken_{false};
    std::atomic<long long> last_submission_ms_{0};  // cq::now() in ms; 0 before the first
    // Results fetched for records cut to the clipboard, by task id: written once they are pasted.
    std::map<QString, QString> waiting_for_paste_;
    // Results held because their record could not be told in a file another
    // program changed, by task id, with the file and the task's place as
    // they were at the last try: tried again once either changes.
    struct Held {
        QString saved;
        FileStamp stamp;
        Json params;
    };
    std::map<QString, Held> held_;
    // The write-back refused `saved` for that reason (or refused it again):
    // the task keeps it and its record, and says so.
    void hold(const Json& task, const QString& saved, const QString& error);
};

// Removes the partial downloads of the task list's outputs: "{output}.part",
// named as the image and video downloads name the file they receive
// (pictures under their ".jpg" name), directly beside the task's own output
// file. Tasks that a thread of this process is sending, and so downloads
// itself, are left alone. Returns the paths removed; never throws. run()
// calls it once, before its first pass.
QStringList remove_stale_downloads();

// Stitches four pictures (left to right, top to bottom) into one of twice the
// smallest width and height, each scaled with a Lanczos filter, saved in the
// format the extension names (JPEG quality 95). False on any failure.
bool _stitch_quad_images(const QStringList& image_paths, const QString& save_path);

}  // namespace cq
