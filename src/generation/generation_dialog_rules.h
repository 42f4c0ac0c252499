// The choices the image and video generation dialogs make, without widgets:
// which aspect ratio and which item a refilled row preselects, which video
// models are offered, the duration read from its row, the context handed to
// the prompt optimiser and the references handed to the automatic mode.
#pragma once

#include "data/json_values.h"
#include "gateway/media_common.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace cq::generation_dialogs {

// The ratios an image model without a capability row is offered.
const QStringList& DEFAULT_IMAGE_ASPECT_RATIOS();

// The image dialog's ratio: the caller's, else the settings' (when the map
// has the key), else the model's default, else "9:16".
QString preferred_image_aspect_ratio(const std::optional<QString>& dialog_default, const Json& settings,
                                     const Json& config);

// The item a refilled row selects: the default when it is among `values`,
// else the previous choice when it is, else the first (0). -1 for no values.
int refill_choice(const QStringList& values, const QString& preferred, const QString& previous);

// A config list as texts (numbers in their text form); empty when absent.
QStringList config_texts(const Json& config, const char* key);

// The video models offered: those the submission takes among the usual
// choices (the model cache, else the table); the table's models when the
// cache names none of them. A choice that must fail is never offered.
std::vector<ModelOption> offered_video_models();

// Seconds from the duration row: the text when it is all digits, else 6.
int video_duration_from_text(const QString& text);

// What the optimiser is told of a video job.
Json video_optimize_context(const QString& model_id, const QString& duration_text, const QString& aspect_value,
                            bool has_ref_images);

// The automatic mode's references when the dialog has no editor: one
// {path, name} per non-empty path, named after the file without extension.
Json auto_refs_from_paths(const QStringList& paths);

}  // namespace cq::generation_dialogs
