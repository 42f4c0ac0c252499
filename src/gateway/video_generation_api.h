// The video client of the gateway's video capability.
//  - the table of video models the submission accepts
//    (`PIXWELL_VIDEO_MODELS`), the choices offered to the video dialogs
//    (`get_video_models`, the model cache first) and their capability rows;
//  - `submit_video_generation`: normalises the model, ratio, resolution and
//    duration against the model's row, limits the references (local files
//    first) and sends the job; `query_video_status` asks for its state
//    (GET, then POST when the route refuses the GET); `extract_video_url`
//    and `download_video` bring the result home.
// Job operations block their thread, journal their own steps, write to
// logs/api_calls.log (logger "mintway_video_api") and return result pairs
// whose failure text is ready to show; none throws.
#pragma once

#include "data/json_values.h"
#include "gateway/media_common.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace cq::video_generation_api {

inline constexpr double REQUEST_TIMEOUT = 60;        // seconds: status query
inline constexpr double VIDEO_SUBMIT_TIMEOUT = 300;  // seconds: submission
inline constexpr double DOWNLOAD_TIMEOUT = 600;      // seconds
inline constexpr int MAX_DOWNLOAD_RETRIES = 3;

inline const QString MODEL_MINIMAX_H3 = QStringLiteral("MiniMax-H3");
inline const QString MODEL_MINIMAX_H3_MAX = QStringLiteral("MiniMax-H3-Max");

// The models the submission accepts, by id in table order: {label,
// aspect_ratios, default_aspect_ratio, resolutions, default_resolution,
// durations, default_duration, max_ref_images, max_ref_videos, max_ref_audios}.
const Json& PIXWELL_VIDEO_MODELS();

// The cached video ids (labelled from the table where known), or the table's
// two models when the cache holds none.
std::vector<ModelOption> get_video_models();
// Whether the submission takes the model: a table id, in any letter case.
bool is_supported_video_model(const QString& model);
// The table row; for an id only the model cache knows, the first row
// labelled with the id; otherwise nothing.
std::optional<Json> get_video_model_config(const QString& model);

// Submits one video job: (true, job id) or (false, message), marked
// `unconfirmed` when the gateway may have taken the job all the same (see
// media_common::submission_unconfirmed). An absent model means the setting
// `video_generation_model`. `duration` may be a number or a text. `mode` and
// `mode_image` take no part in the request. `request_id`: the X-Request-ID
// of the submission (a fresh one when empty).
SubmitReply submit_video_generation(const QString& prompt, const std::optional<QString>& model = std::nullopt,
                                    const QString& aspect_ratio = QStringLiteral("9:16"),
                                    const QString& resolution = QStringLiteral("768P"), const Json& duration = 5,
                                    const QStringList& file_urls = {}, const QStringList& ref_videos = {},
                                    const QStringList& ref_audios = {}, const QString& mode = QString(),
                                    const QString& mode_image = QString(), const QString& request_id = QString());

// One status query: (true, status reply) or (false, message). A route that
// answers 404 gives a text holding "暂不可用" and no HTTP code.
JobReply query_video_status(const QString& task_id, const std::optional<QString>& model = std::nullopt);

// The download URL of a finished state, as found; nothing when there is none.
std::optional<QString> extract_video_url(const Json& result);

// Downloads the video to `save_path` (written whole, atomically).
// (true, save_path) or (false, message).
std::pair<bool, QString> download_video(const QString& url, const QString& save_path, double timeout = DOWNLOAD_TIMEOUT,
                                        int max_retries = MAX_DOWNLOAD_RETRIES);

}  // namespace cq::video_generation_api
