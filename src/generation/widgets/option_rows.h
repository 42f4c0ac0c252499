// The option rows the generation dialogs share (the image dialog, the
// batch's image and video forms, the automatic image mode, the annotation
// editor, the modification history and the video dialog):
//  - combo helpers: refill without signals, the value on show, a form row
//    shown or hidden with its label, the prompt box's style;
//  - the model lists: their width, priced items, a chosen model kept when the
//    gateway's list no longer names it, the main and backup lists, the backup
//    choice (never the main model; stored alone), and the gateway's list
//    asked in a dialog thread after opening;
//  - ImageOptionRows: ratio, quality, mode and number of results of an image
//    job, filled from the model's capability row (image_option_choices);
//  - VideoOptionRows: quality, ratio, mode and the reference files of a video
//    job, filled from the model's capability row.
// GUI thread only.
#pragma once

#include "data/json_values.h"
#include "gateway/media_common.h"
#include "generation/generation_dialog_rules.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QFormLayout;
class QLabel;
class QObject;
class QWidget;

namespace cq {

class RefFileSelectRow;
class UserPrompts;

// --- combos and form rows --------------------------------------------------------------------

// Replaces a combo's items (shown as `texts`, valued by `values`) and selects
// `choice` (nothing for -1); no signals.
void refill_combo(QComboBox* combo, const QStringList& values, const QStringList& texts, int choice);
// The current item's value, else its text.
QString combo_value(const QComboBox* combo);
// Shows or hides `field` and its label in `form`.
void set_form_row_shown(QFormLayout* form, QWidget* field, bool shown);
// The style of a prompt box: white, a light frame, the prompt font size.
QString prompt_box_style(const Json& settings);

// --- image model lists ------------------------------------------------------------------------

// Sizes a model list for its priced labels: room for 24 characters, not
// the width of the longest label.
void fit_model_labels(QComboBox& combo);
// A new model list of `parent`, sized so.
QComboBox* new_model_combo(QWidget* parent);

// Appends one item per model: its priced label, the id as value.
void add_image_model_items(QComboBox& combo, const std::vector<ModelOption>& models);
// Selects the item of `model_id`, adding a priced item for it when the list
// lacks it (a model that was chosen stays); nothing for an empty id.
void keep_model_item(QComboBox& combo, const QString& model_id);
// Refills the list with `models` and selects `wanted`; when it is not
// listed, `keep_wanted` adds it (never an empty id: a blank model is no
// choice), otherwise the first item is selected. No signals.
void refill_image_models(QComboBox& combo, const std::vector<ModelOption>& models, const QString& wanted,
                         bool keep_wanted);
// Refills a main list and its backup list ("（不使用备用模型）" first) with
// the same priced items. Selects nothing; the caller blocks the signals.
void refill_main_and_backup(QComboBox& main, QComboBox& backup, const std::vector<ModelOption>& models);
// A backup equal to the main model is refused: a warning, and the list goes
// back to "（不使用备用模型）" (a change of its own). False when refused.
bool accept_backup_choice(QWidget* dialog, UserPrompts& prompts, QComboBox& backup, const QString& main_model);
// Saves "auto_backup_image_model" alone (the settings file holds values that
// are no business of the dialogs); false when the save failed.
bool store_backup_model(const QString& model_id);

// Asks `fetch` (get_first_frame_models when empty) in a dialog thread and
// hands a list that is not empty to `apply` in the GUI thread while
// `receiver` lives. `guard` runs the hand-over; by default an error there
// leaves the list on show.
void fetch_image_models(QObject* receiver, std::function<std::vector<ModelOption>()> fetch,
                        std::function<void(const std::vector<ModelOption>& models)> apply,
                        std::function<void(const std::function<void()>& work)> guard = {});

// --- the rows of an image job -----------------------------------------------------------------

class ImageOptionRows {
public:
    // The combos are children of `parent`, made by `make_combo` when given.
    explicit ImageOptionRows(QWidget* parent, const std::function<QComboBox*(QWidget* parent)>& make_combo = {});

    QComboBox* aspect_combo = nullptr;
    QComboBox* resolution_combo = nullptr;
    QComboBox* mode_combo = nullptr;
    QComboBox* num_result_combo = nullptr;

    // The ratio row.
    void add_ratio_row(QFormLayout* form, const QString& label = QStringLiteral("长宽比:"));
    // "输出质量:", "生成模式:" and "生成数量:".
    void add_option_rows(QFormLayout* form);

    // Takes the model's capability row and refills the rows it supports; the
    // others are hidden with their labels and keep their items.
    void show_model(const Json& config, const Json& settings, const generation_dialogs::ImageOptionRules& rules);
    const Json& config() const { return config_; }
    bool row_shown(QWidget* field) const;

    // The ratio's value.
    QString aspect_ratio() const;
    // resolution, mode and num_result as the model supports them.
    void add_options(Json& options) const;

private:
    void set_row_shown(QWidget* field, bool shown);

    std::vector<QFormLayout*> forms_;
    Json config_ = Json::object();
};

// --- the rows of a video job ------------------------------------------------------------------

class VideoOptionRows {
public:
    VideoOptionRows(QWidget* parent, std::shared_ptr<UserPrompts> prompts);

    QComboBox* resolution_combo = nullptr;
    QComboBox* aspect_combo = nullptr;
    QComboBox* mode_combo = nullptr;
    QLabel* mode_label = nullptr;
    RefFileSelectRow* ref_video_row = nullptr;
    RefFileSelectRow* ref_audio_row = nullptr;

    // "分辨率/质量:", the ratio row under `ratio_label` and the mode row.
    void add_quality_rows(QFormLayout* form, const QString& ratio_label);
    // "参考视频:" and "参考音频:".
    void add_reference_rows(QFormLayout* form);

    // Takes the model's capability row: without one every row is hidden
    // (false). Each list selects the row's default; `keep_choice` keeps the
    // user's choice where the row has no default among its values
    // (refill_choice), else the first item is taken.
    bool show_model(const std::optional<Json>& config, bool keep_choice);
    const std::optional<Json>& config() const { return config_; }

    QString aspect_ratio() const;
    // resolution, mode ("" without modes), mode_image (the row names its
    // mode) and the reference files the model takes, when chosen.
    void add_options(Json& options) const;

private:
    void set_row_shown(QWidget* field, bool shown);

    QFormLayout* form_ = nullptr;
    std::optional<Json> config_;
};

}  // namespace cq
