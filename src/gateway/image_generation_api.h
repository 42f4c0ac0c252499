// The image client of the gateway's image capability.
//  - the capability rows of the image models (`KNOWN_IMAGE_MODELS`,
//    `get_image_model_config`) and the live list offered in every image-model
//    picker (gateway, else the model cache, then the built-in models);
//  - image jobs: submit (`generate_image`), follow a history id
//    (`query_history`, `poll_generation_result`) or a capability task
//    (`query_image_task`, `poll_image_task`), find the result URL
//    (`extract_image_url`) and download it as a progressive JPEG
//    (`download_image`).
// Every job operation blocks its thread, journals its own steps, writes to
// logs/api_calls.log (logger "mintway_image_api") and returns a result pair
// whose failure text is ready to show; none throws.
#pragma once

#include "data/json_values.h"
#include "gateway/media_common.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <utility>
#include <vector>

namespace cq::image_generation_api {

inline constexpr double REQUEST_TIMEOUT = 60;    // seconds: submit and every query
inline constexpr double DOWNLOAD_TIMEOUT = 300;  // seconds
inline constexpr int MAX_DOWNLOAD_RETRIES = 3;
inline constexpr int POLL_INTERVAL = 3;  // seconds between two polling queries
inline constexpr int MAX_POLL_COUNT = 60;
inline constexpr int MAX_REFERENCE_FILES = 5;
inline constexpr int RESULT_JPEG_QUALITY = 95;

inline const QString MODEL_NANO_BANANA_2_LITE = QStringLiteral("nano-banana-2-lite");
inline const QString MODEL_NANO_BANANA_2 = QStringLiteral("nano-banana-2");
inline const QString MODEL_NANO_BANANA_PRO = QStringLiteral("nano-banana-pro");
// The default image model of the generation dialogs and submissions.
inline const QString MODEL_BANANA2 = MODEL_NANO_BANANA_2_LITE;

// Capability rows by model id, in display order: {label, aspect_ratios,
// default_aspect_ratio, supports_resolution, [resolutions, default_resolution],
// supports_num_result, supports_mode, [modes, default_mode]}.
const Json& KNOWN_IMAGE_MODELS();
// The row of a model outside the table (its label is put in by the lookup).
const Json& DEFAULT_IMAGE_MODEL_CONFIG();

// A copy of the model's row, or of the default row labelled with the id.
Json get_image_model_config(const QString& model);
// Gateway image models (tagged "image", not "llm"), else the cached image
// ids, followed by the built-in models not yet listed. Never throws.
std::vector<ModelOption> get_image_models();
// The same list without asking the gateway: the cached image ids, then the
// built-in models not yet listed. Never throws, never waits.
std::vector<ModelOption> get_cached_image_models();
std::vector<ModelOption> get_first_frame_models();
std::vector<ModelOption> get_available_models();
// The eight ratios of the default row.
QStringList get_available_aspect_ratios();

// Submits one job. (true, reply) where the reply holds a result URL, a history
// id (`conversion_uuid` / `uuid`) or a capability task id (`task_id`); or
// (false, message), marked `unconfirmed` when the gateway may have taken the
// job all the same. `num_result` is accepted and never sent. `request_id`:
// the X-Request-ID of the submission (a fresh one when empty).
JobReply generate_image(const QString& prompt, const QString& model, const QString& aspect_ratio,
                        const std::optional<QString>& resolution = std::nullopt,
                        const std::optional<QStringList>& file_urls = std::nullopt,
                        const std::optional<QString>& mode = std::nullopt, std::optional<int> num_result = std::nullopt,
                        const QString& request_id = QString());

// One history query: (true, status reply whatever its status) or (false, …).
// `params` (prompt, model, aspect_ratio) go as the body when the route wants a POST.
JobReply query_history(const QString& conversion_uuid, const std::optional<QString>& model = std::nullopt,
                       const std::optional<Json>& params = std::nullopt);
// Polls the history until done (true, status 2) or failed (false, …).
JobReply poll_generation_result(const QString& uuid, const std::optional<QString>& model = std::nullopt,
                                const std::optional<Json>& params = std::nullopt);
// One capability task query.
JobReply query_image_task(const QString& task_id);
// Polls the capability task until done: the reply's `status` becomes 2.
JobReply poll_image_task(const QString& task_id);

// Where a capability task stands by its reply's `status`: 2, "2" or
// "completed" is done, 3, "3" or "failed" has failed, anything else still runs.
// The client's own polling and the task worker read the status through this.
enum class CapTaskState { Running, Done, Failed };
CapTaskState cap_task_state(const Json& reply);

// The first result URL of a submit reply or a status, as found (callers keep
// only texts starting with "http"); nothing when there is none.
std::optional<QString> extract_image_url(const Json& result);

// Downloads the picture and stores it as JPEG (quality 95, optimised,
// progressive) under `save_path` with its extension forced to ".jpg".
// (true, path written) or (false, message).
std::pair<bool, QString> download_image(const QString& url, const QString& save_path, double timeout = DOWNLOAD_TIMEOUT,
                                        int max_retries = MAX_DOWNLOAD_RETRIES);
// Where download_image stores a picture asked for at `save_path`.
QString picture_download_path(const QString& save_path);

// Submit and hand back the job id alone (nobody in the program needs it yet).
std::pair<bool, QString> submit_image_generation(const QString& prompt,
                                                 const std::optional<QString>& model = std::nullopt,
                                                 const QString& aspect_ratio = QStringLiteral("9:16"),
                                                 const std::optional<QString>& resolution = std::nullopt,
                                                 const std::optional<QStringList>& file_urls = std::nullopt,
                                                 const std::optional<QString>& mode = std::nullopt,
                                                 std::optional<int> num_result = std::nullopt);

}  // namespace cq::image_generation_api
