// GenerateFirstFrameDialog: the prompt and options of one image job, for
// every kind of picture (first frames, scene views, set-ups, characters,
// props). Its rows follow the chosen model's capability row; it can hand the
// job to the automatic image mode and bring back the picture chosen there.
// It submits nothing: callers read get_options() when it is accepted.
//
// ImageGenerationOptions, as get_options() returns it:
//   model, aspect_ratio, prompt             always
//   resolution                              the model supports resolutions
//   mode                                    the model supports modes
//   num_result (integer)                    the model supports result counts
//   ref_images (RefImageEntry copies)       opened with a reference list
//   auto_result_image                       the automatic mode gave a picture
//
// The model list is there at once (cached and built-in models) and is
// brought up to date from the gateway in the background, keeping the choice.
// GUI thread only.
#pragma once

#include "data/json_values.h"
#include "gateway/media_common.h"
#include "generation/widgets/generation_assistants.h"
#include "ui/user_prompts.h"

#include <QDialog>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace cq {

class ImageOptionRows;
class RefImageListEditor;

class GenerateFirstFrameDialog : public QDialog {
    Q_OBJECT
public:
    struct Options {
        // The loaded settings, or a copy carrying the caller's default ratio.
        Json settings = Json::object();
        QString title = QStringLiteral("生成首帧图片");
        // A new prompt text, or nothing to keep the current one.
        std::function<std::optional<QString>()> refresh_callback;
        std::optional<QString> default_aspect_ratio;  // ahead of the settings
        std::optional<QString> default_resolution;    // ahead of the model's default
        // A RefImageEntry list: when given (even empty) an editor shows it.
        std::optional<Json> ref_images;
        bool allow_auto = true;
        QStringList auto_ref_images;  // the automatic mode's references without an editor
        QString auto_output_dir;
        QString auto_history_key;
        std::function<AutoGenTarget()> auto_task_target;   // see AutoGenRequest::task_target
        std::shared_ptr<UserPrompts> prompts;              // the real boxes when null
        std::shared_ptr<GenerationAssistants> assistants;  // the program's when null
        // The gateway's list, asked in a worker thread after opening;
        // get_first_frame_models when empty.
        std::function<std::vector<ModelOption>()> fetch_models;
        // A model's capability row; get_image_model_config when empty.
        std::function<Json(const QString& model)> model_config;
    };

    explicit GenerateFirstFrameDialog(const QString& prompt_text = QString());
    GenerateFirstFrameDialog(const QString& prompt_text, Options options, QWidget* parent = nullptr);
    ~GenerateFirstFrameDialog() override;

    Json get_options() const;

    QPlainTextEdit* prompt_edit = nullptr;
    RefImageListEditor* ref_editor = nullptr;  // only with a reference list
    QComboBox* model_combo = nullptr;
    QComboBox* aspect_combo = nullptr;
    QComboBox* resolution_combo = nullptr;
    QComboBox* mode_combo = nullptr;
    QComboBox* num_result_combo = nullptr;
    QPushButton* optimize_btn = nullptr;
    QPushButton* refresh_btn = nullptr;
    QPushButton* cancel_btn = nullptr;
    QPushButton* auto_btn = nullptr;  // only when automatic mode is allowed
    QPushButton* generate_btn = nullptr;

    // Whether the row of `field` is shown (its label and field).
    bool row_shown(QWidget* field) const;
    // The model id the combo stands on.
    QString selected_model() const;

    void refresh();
    void optimize();
    void start_auto();
    // Takes the gateway's model list, keeping the model on show when the
    // user chose it (else the preselection rule picks again).
    void apply_model_list(const std::vector<ModelOption>& models);

private:
    void fill_models(const std::vector<ModelOption>& models);
    void update_rows();
    void on_auto_accepted(const Json& result);

    Options options_;
    std::unique_ptr<ImageOptionRows> rows_;  // ratio, quality, mode and count
    bool user_chose_model_ = false;
    std::optional<QString> auto_result_image_;
};

}  // namespace cq
