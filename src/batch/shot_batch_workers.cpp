/*
 * Submits first-frame pictures and videos for the selected shots of a storyboard, with one worker
 * for each kind. Both take their targets from target_records() and read the shots from a shared
 * constant list. Each visit first tests the reasons to skip, then waits through pace(), then
 * submits. The picture worker builds its own job and gives it to submit_image_job(), while the
 * video worker calls a submission function and sorts the answer itself.
 */
#include "batch/shot_batch_workers.h"

#include "data/path_utils.h"
#include "gateway/video_generation_api.h"
#include "generation/generation_submit.h"
#include "generation/generation_tasks.h"
#include "generation/prompt_builder.h"

#include <QDir>
#include <QFileInfo>

namespace cq {

namespace {

namespace gt = generation_tasks;

// An absent option becomes an explicit null, so the key is present in the task's params either
// way.
Json text_or_null(const std::optional<QString>& v)
{
    return v ? Json(ss(*v)) : Json(nullptr);
}

// The jobs of the shot at `shot_index` of the run's copy of the shots.
gt::ActiveTaskFilter job_filter(int shot_index, const char* type, const QString& json_path, const KeyedRecords& shots)
{
    gt::ActiveTaskFilter filter;
    filter.shot_index = shot_index;
    filter.task_type = QString::fromLatin1(type);
    filter.json_path = json_path;
    filter.set_records(shots);
    return filter;
}

// The entry's line when the shot's jobs of `type` hold it, else "".
QString busy_refusal(const QString& busy_line, int shot_index, const char* type, const QString& json_path,
                     const KeyedRecords& shots)
{
    const gt::ActiveTaskFilter filter = job_filter(shot_index, type, json_path, shots);
    return gt::has_active_task(filter) ? gt::refusal_text(busy_line, filter, QStringLiteral("；")) : QString();
}

// Matched as part of the submission's answer in VideoBatchSubmitWorker::visit(). If the two
// wordings drift apart, such a shot goes through refused() and may be reported as a failure
// instead of a skip.
const QString MISSING_FIRST_FRAME = QStringLiteral("当前分镜缺少有效的首帧图片");

}  // namespace

namespace batch_submit {

// Only a missing id brings in the fallback, index 0 giving Shot_1; an id that is present but blank
// gives an empty name.
QString shot_name(const Json& shot, int index)
{
    const Json* id = json_find(shot, "storyboard");
    return id ? trim_unicode(value_str(*id)) : QStringLiteral("Shot_%1").arg(index + 1);
}

}  // namespace batch_submit

// --- first frames --------------------------------------------------------------------------

BatchSubmitWorker::BatchSubmitWorker(KeyedRecords shots, const std::vector<BatchItemId>& selected, Json options,
                                     Json settings, QString storyboard_path, QObject* parent)
    : SubmitBatchWorker(std::move(options), std::move(settings), std::move(storyboard_path), parent),
      shots_(std::move(shots))
{
    target_records(shots_.content, selected, batch_submit::shot_name);
}

QString BatchSubmitWorker::subject(int position) const
{
    return QStringLiteral("分镜 %1").arg(targets_[static_cast<size_t>(position)].name);
}

void BatchSubmitWorker::visit(int position)
{
    const BatchTarget& target = targets_[static_cast<size_t>(position)];
    const int index = target.id.index;
    const Json& shot = (*shots_.content)[static_cast<size_t>(index)];
    const QString busy_line = QStringLiteral("分镜 %1 已有生成中的首帧图任务，跳过").arg(target.name);
    // Tested before pace() and before the prompt is built, so a busy shot costs neither a wait nor
    // a prompt. The same filter goes into job.busy_if below, because another run can take the shot
    // between this test and the moment the task is recorded.
    if (const QString line = busy_refusal(busy_line, index, "image", data_file_, shots_); !line.isEmpty()) {
        skipped(position, line, line);
        return;
    }
    pace();

    // A prompt from the dialog is used as it stands; the rules build one only when the dialog gave
    // none for this entry.
    std::optional<QString> given = dialog_prompt(options_, target.id);
    const QString prompt = given ? *given : build_final_img_prompt(shot, settings_);
    // Reported before anything is sent, so the GUI thread receives the prompt even when the
    // submission then fails.
    report_prompt(position, prompt);

    ImageJob job;
    job.prompt = prompt;
    job.model = json_str(options_, "model");
    job.aspect_ratio = json_str(options_, "aspect_ratio");
    job.resolution = json_optional_text(options_, "resolution");
    job.mode = json_optional_text(options_, "mode");
    job.num_result = json_optional_int(options_, "num_result");
    job.refs = final_img_reference_files(shot);
    // The folder sits beside the storyboard: /work/a/board.json puts its pictures in /work/a/首帧图片.
    job.folder = QDir(QFileInfo(data_file_).absolutePath()).filePath(QStringLiteral("首帧图片"));
    // The shot's index ends the stem and keeps two shots with the same name apart even within one
    // second. Index 4 named A1 with model m-1, ratio 9:16 and no resolution gives
    // A1_m_1_9x16_{time}_4.
    job.stem = QStringLiteral("%1_%2_%3")
                   .arg(safe_file_name_part(target.name, QStringLiteral("Shot_%1").arg(index + 1)),
                        batch_submit::image_name_tail(job.model, job.aspect_ratio, job.resolution.value_or(QString())))
                   .arg(index);
    // Called by submit_image_job() once the output name is claimed, so save_path is the final
    // path, with any number added to avoid a clash. It captures job and shot by reference and must
    // not be kept beyond this visit.
    job.params = [&](const QString& save_path) {
        Json params = {{"model", ss(job.model)},
                       {"aspect_ratio", ss(job.aspect_ratio)},
                       {"resolution", text_or_null(job.resolution)},
                       {"mode", text_or_null(job.mode)},
                       {"num_result", job.num_result ? Json(*job.num_result) : Json(nullptr)},
                       {"save_path", ss(save_path)},
                       {"json_path", ss(data_file_)},
                       {"project_path", ss(data_file_)},
                       {"shot_index", index},
                       {"shot_id", ss(target.name)},
                       {"prompt", ss(job.prompt)},
                       {"file_urls", json_text_array(job.refs)}};
        params[gt::TARGET_IDENTITY_KEY] = gt::shot_identity(shot);
        return params;
    };
    job.busy_if = job_filter(index, "image", data_file_, shots_);
    job.busy_line = busy_line;
    say(position, QStringLiteral("正在提交分镜 %1 ...").arg(target.name));
    submit_image_job(position, job);
}

// --- videos ------------------------------------------------------------------------------------

VideoBatchSubmitWorker::VideoBatchSubmitWorker(KeyedRecords shots, const std::vector<BatchItemId>& selected,
                                               Json options, QString storyboard_path, QObject* parent)
    : SubmitBatchWorker(video_options(options), Json::object(), std::move(storyboard_path), parent),
      shots_(std::move(shots))
{
    target_records(shots_.content, selected, batch_submit::shot_name);
}

// Works on a copy and treats options that are not an object as empty, so the base class receives a
// complete set before the thread starts.
Json VideoBatchSubmitWorker::video_options(const Json& options)
{
    Json o = options.is_object() ? options : Json::object();
    // Missing, null and blank text count as not given; other values stay, even a duration of 0.
    // For example, {"mode": " ", "duration": 8} keeps 8 and gets mode "custom".
    const auto fill = [&](const char* key, const Json& value) {
        const Json* v = json_find(o, key);
        if (!v || v->is_null() || (v->is_string() && trim_unicode(value_str(*v)).isEmpty()))
            o[key] = value;
    };
    fill("aspect_ratio", "9:16");
    fill("mode", "custom");
    fill("duration", 6);
    fill("model", ss(video_generation_api::MODEL_MINIMAX_H3));
    return o;
}

QString VideoBatchSubmitWorker::subject(int position) const
{
    return QStringLiteral("分镜 %1").arg(targets_[static_cast<size_t>(position)].name);
}

void VideoBatchSubmitWorker::visit(int position)
{
    const BatchTarget& target = targets_[static_cast<size_t>(position)];
    const int index = target.id.index;
    // A copy, so the shared list stays as it was whatever the submission does with its record.
    Json shot = (*shots_.content)[static_cast<size_t>(index)];
    // Comes before the busy test, so a shot that lacks its picture and also has a video job under
    // way is reported as lacking the picture.
    if (!is_file_path_valid(json_str(shot, "img_file_path"))) {
        const QString line = QStringLiteral("分镜 %1 缺少首帧图片，跳过").arg(target.name);
        skipped(position, line, line);
        return;
    }
    const QString busy_line = QStringLiteral("分镜 %1 已有生成中的视频任务，跳过").arg(target.name);
    if (const QString line = busy_refusal(busy_line, index, "video", data_file_, shots_); !line.isEmpty()) {
        skipped(position, line, line);
        return;
    }
    pace();
    say(position, QStringLiteral("正在提交分镜 %1 ...").arg(target.name));
    const SubmitResult r = submit_video_generation_task(shot, index, options_, data_file_, false, data_file_, shots_);
    // The missing-picture text has to be recognised before refused() sees it, since refused()
    // makes a skip only of messages containing 跳过.
    if (r.first)
        submitted(position);
    else if (r.second.contains(MISSING_FIRST_FRAME))
        // The first frame went away after the worker's own check: the shot
        // lacks what the job needs, as with that check.
        skipped(position, r.second, QStringLiteral("%1：%2").arg(subject(position), r.second));
    else
        refused(position, r.second);
}

}  // namespace cq
