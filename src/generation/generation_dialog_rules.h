// The choices the image and video generation dialogs make, without widgets:
// which aspect ratio and which item a refilled row preselects, what the
// option rows of an image job offer and return for a model's capability row,
// which video models are offered, the duration read from its row, the
// context handed to the prompt optimiser and the references handed to the
// automatic mode.
#pragma once

#include "data/json_values.h"
#include "gateway/media_common.h"

#include <QString>
#include <QStringList>

#include <functional>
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

// The position of `wanted` among `values`, else the first (0); -1 for no values.
int index_or_first(const QStringList& values, const QString& wanted);

// A config list as texts (numbers in their text form); empty when absent.
QStringList config_texts(const Json& config, const char* key);

// The shown texts of `ratios`: each through the row's `aspect_ratio_labels`,
// else the ratio itself.
QStringList aspect_ratio_texts(const Json& config, const QStringList& ratios);

// The capability row of an image model: `lookup`'s (get_image_model_config
// when empty); an empty map for no model or a row that is not a map.
Json image_model_row(const QString& model, const std::function<Json(const QString& model)>& lookup = {});

// The pixel size of the prompt boxes: the settings' `prompt_font_size` when
// it is a positive whole number, else the stored default.
int prompt_font_px(const Json& settings);

// One option row of a job: whether it shows, the values offered, their shown
// texts and the item selected (-1 for none).
struct OptionRow {
    bool shown = false;
    QStringList values;
    QStringList texts;
    int choice = -1;
};

// How a dialog fills the option rows of an image job.
struct ImageOptionRules {
    std::optional<QString> aspect_ratio;  // the caller's ratio, ahead of the settings
    std::optional<QString> resolution;    // the caller's quality, ahead of the model's default
    // The ratios shown through the row's `aspect_ratio_labels` (else as they are).
    bool ratio_labels = true;
    // A row without `resolutions` or `num_results` offers 1K, 2K, 4K or 1,
    // and without its default prefers 2K or 1; off, a row offers what it
    // lists and prefers only its own defaults (else the first item).
    bool fallback_lists = true;
};

// The four rows of an image job for a model's capability row: the ratio
// (always shown; the row's ratios, else the built-in ones, preferring
// preferred_image_aspect_ratio), the quality (with `supports_resolution`;
// the caller's quality, else the row's default), the mode (with
// `supports_mode`; its default) and the number of results (with
// `supports_num_result`; its default). An item not offered selects the
// first. A hidden row has no values.
struct ImageOptionChoices {
    OptionRow aspect_ratio, resolution, mode, num_result;
};
ImageOptionChoices image_option_choices(const Json& config, const Json& settings, const ImageOptionRules& rules);

// What a job adds to its options for the rows its model supports:
// `resolution` and `mode` as chosen, `num_result` as a whole number (1 for a
// text that is not one).
void add_image_row_options(Json& options, const Json& config, const QString& resolution, const QString& mode,
                           const QString& num_result);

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
