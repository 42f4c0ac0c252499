// The jobs submitted at once when the user confirms a generation dialog (or a
// batch asks): a scene's whole view, one special view, a camera set-up image
// and a shot video. Each function checks the request, settles the prompt and
// the reference files, names the output file, submits the job and appends a
// task that already carries the remote id; the task worker then polls,
// downloads and writes the result back.
//  - the functions block on the network: they run in a
//    GenerationSubmitWorker or a batch worker, never in the GUI thread;
//  - they work on copies of the records; the one record change they make
//    (the final prompt) lands in that copy, and the caller hands it to the
//    live record in the GUI thread;
//  - results are (ok, message): "" on success; a refusal because the same job
//    is already queued ends in "跳过";
//  - `records`: the data file's content (or its record list) that the
//    index points into, as the caller sees it: a queued or running job is the
//    record's when its target, found as the write-back finds it, is the
//    record at that index (see ActiveTaskFilter::records); a worker thread
//    passes a copy of its own. Without it the stored positions are compared;
//  - a submission whose request went out without a readable answer (a
//    time-out, a connection closed unanswered, a reply without a job) may
//    have been taken and charged: it is never sent again here, but recorded
//    as an "unconfirmed" task (with its request id), which the user resubmits
//    or drops in the task manager; the result is then (false, a text that
//    says so);
//  - no two jobs share an output file: a name that a file, a running task or
//    another submission under way already has gets "_2", "_3" … (videos take
//    the next free version instead).
// Options (what the generation dialogs return): model, aspect_ratio,
// resolution, mode, num_result, prompt, prompts (batch prompts: scene index
// "3" -> prompt for whole views, "3,1" (scene, set-up) for camera images),
// ref_images (RefImageEntry rows or bare paths, present even when empty
// means "chosen"), duration, ref_videos, ref_audios, audio.
#pragma once

#include "data/json_values.h"
#include "generation/generation_tasks.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>
#include <optional>
#include <utility>

namespace cq {

using SubmitResult = std::pair<bool, QString>;

SubmitResult submit_scene_generation_task(Json& scene, int scene_index, const Json& options, const Json& settings,
                                          const QString& json_path, bool notify_on_complete = false,
                                          const std::optional<QString>& project_path = std::nullopt,
                                          const KeyedRecords& records = {});

// `prompts`: what the special-view builder produced; the first is sent.
// `view_type` must be one of the five special views.
SubmitResult submit_scene_multi_view_task(const Json& scene, int scene_index, const QString& view_type,
                                          const QStringList& prompts, const Json& options, const Json& settings,
                                          const QString& json_path, bool notify_on_complete = false,
                                          const std::optional<QString>& project_path = std::nullopt,
                                          const KeyedRecords& records = {});

SubmitResult submit_camera_generation_task(const Json& scene, int scene_index, Json& camera, int camera_index,
                                           const Json& options, const Json& settings, const QString& json_path,
                                           bool notify_on_complete = false,
                                           const std::optional<QString>& project_path = std::nullopt,
                                           const KeyedRecords& records = {});

SubmitResult submit_video_generation_task(Json& shot, int shot_index, const Json& options, const QString& json_path,
                                          bool notify_on_complete = false,
                                          const std::optional<QString>& project_path = std::nullopt,
                                          const KeyedRecords& records = {});

// 场景特殊视角图/{the view's folder}/{name}.jpg beside `json_path` (folders
// created); empty for a view type that is not one of the five.
QString _build_scene_multi_view_save_path(const Json& scene, int scene_index, const QString& view_type,
                                          const Json& options, const QString& json_path);

// The next version of a shot's video in `save_dir`: one more than the largest
// two-digit version of "{shot_number}_ch_{NN}_{YYYYMMDD}_{HHMMSS}.mp4" among
// the files there and the output paths there that running tasks (or
// submissions on their way) will write, else 1.
int _get_next_video_version(const QString& save_dir, const QString& shot_number);

struct ImageSubmission {
    bool ok = false;
    QString message;        // the failure text
    QString conversion_id;  // history job
    QString cap_task_id;    // capability task (only without a conversion id)
    QString result_url;     // a reply that carried only the finished picture
    // Not ok, and the gateway may have taken the job all the same (see
    // media_common::submission_unconfirmed, and a reply without any job).
    bool unconfirmed = false;
};

// A paid job recorded in the task list before its request leaves: a
// pending task that holds the request id, marked as being sent by this
// process so the worker leaves it alone. Should the program end before the
// answer is recorded, the next start finds the request id and holds the job
// for the user ("提交未确认") instead of sending it again. Any thread.
class PaidJobRecord {
public:
    enum class Start { Recorded, Busy, WriteFailed };
    // Records a task of `type` with `params` (its save_path and json_path
    // copied as create_task does), unless `busy_if` is given and a pending or
    // processing task passes it: then nothing is written (Busy). The look and
    // the record are one step (add_task_if_idle).
    PaidJobRecord(const QString& type, const Json& params,
                  const std::optional<generation_tasks::ActiveTaskFilter>& busy_if);
    // Without an outcome the record keeps its request id and stops being
    // marked, so the worker's next pass holds it for the user.
    ~PaidJobRecord();
    PaidJobRecord(const PaidJobRecord&) = delete;
    PaidJobRecord& operator=(const PaidJobRecord&) = delete;

    Start start() const { return start_; }
    bool recorded() const { return start_ == Start::Recorded; }
    // Why the record could not be written (WriteFailed), ready to show.
    const QString& error() const { return error_; }
    // When Busy because of an unconfirmed submission: where the user settles it.
    const QString& busy_note() const { return busy_note_; }
    const QString& request_id() const { return request_id_; }
    const QString& task_id() const { return task_id_; }

    // The gateway took the job: the record carries its remote ids and is the
    // worker's from now on. Not ok (with the ids in the text) when the list
    // could not be written.
    SubmitResult accepted(const QString& remote_id, const QString& cap_task_id, const QString& result_url);
    // The request went out without a readable answer: the record waits for
    // the user as "unconfirmed". Never ok; the text says so.
    // `params`, when given, replaces the recorded params (what a resubmission
    // is to send).
    SubmitResult unconfirmed(const QString& reason, const std::optional<Json>& params = std::nullopt);
    // The gateway took the job and its sender follows it itself (the
    // automatic loop): the record names the job and keeps the request id, so
    // nobody else sends or polls it. Should the program end before the
    // sender is done, the next start parks it for the user to fetch.
    void taken(const QString& remote_id, const QString& cap_task_id);
    // The job certainly did not reach the gateway (or it refused it): the
    // record goes.
    void refused();
    // The job's outcome is kept elsewhere now (the automatic loop's attempt
    // history): the record goes.
    void release() { refused(); }

private:
    void finish();

    Start start_ = Start::Busy;
    QString error_;
    QString busy_note_;
    QString request_id_;
    QString task_id_;
    QString type_;
    bool open_ = false;
};

// An output path held by a submission on its way to the task list (a name
// ends in the second it was chosen, and a task holds it only once the
// gateway has answered); given back when the claim ends.
class OutputClaim {
public:
    OutputClaim(QString path, QString key) : path_(std::move(path)), key_(std::move(key)) {}
    ~OutputClaim();
    OutputClaim(const OutputClaim&) = delete;
    OutputClaim& operator=(const OutputClaim&) = delete;
    const QString& path() const { return path_; }

private:
    QString path_;
    QString key_;
};

// `wanted`, or when a file, a running task or another submission has it,
// "{name}_2{ext}", "{name}_3{ext}" …; claimed until the claim ends.
std::unique_ptr<OutputClaim> claim_output(const QString& wanted);

// One image job through the image client. A reply with a conversion id (or
// uuid) or a capability task id is a submission; a reply that already holds
// the finished picture's http(s) URL is one too, with nothing left to poll.
// `request_id`: the X-Request-ID to send (a fresh one when empty).
ImageSubmission _submit_image_generation_ex(const QString& prompt, const QString& model, const QString& aspect_ratio,
                                            const std::optional<QString>& resolution = std::nullopt,
                                            const std::optional<QStringList>& file_urls = std::nullopt,
                                            const std::optional<QString>& mode = std::nullopt,
                                            std::optional<int> num_result = std::nullopt,
                                            const QString& request_id = QString());

// Runs one submission in its own thread. The worker has no parent; once
// started through start_and_cleanup() a process-wide set holds it until its
// thread has ended, then it is deleted through the event loop, so a caller
// need not keep it. It is never cancelled: a closed dialog still gets its
// result, delivered to the handler connected before the start.
class GenerationSubmitWorker : public QThread {
    Q_OBJECT
public:
    using Job = std::function<SubmitResult()>;
    // `apply_in_gui` (optional) runs in the thread that created the worker
    // after the job and before `submit_finished` is handled there: the hand-
    // over of the job's record changes to the live records.
    explicit GenerationSubmitWorker(Job job, std::function<void()> apply_in_gui = {});

    GenerationSubmitWorker* start_and_cleanup();
    // Workers started and not yet ended.
    static int live_count();

signals:
    void submit_finished(bool ok, const QString& message);

protected:
    void run() override;

private:
    Job job_;
    std::function<void()> apply_in_gui_;
};

}  // namespace cq
