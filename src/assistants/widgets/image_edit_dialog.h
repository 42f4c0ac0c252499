// "修改成图": the annotation editor of a finished picture. The user marks the
// picture on the canvas (annotation_canvas.h), writes the edit prompt and
// picks the model's options; "提交修改" checks the prompt and hands the
// dialog to the opener's submit handler (image_modification.h), which reads
// the options and has the marked copy exported at the picture's own size. The
// export runs in a worker thread while the dialog shows "正在导出标注图…" and
// takes no edits; the opener queues the job once the copy is whole, and its
// answer closes the dialog as accepted or returns it to the user. Closed
// meanwhile, the dialog abandons the export and nothing is left of it.
// Without a handler "提交修改" accepts at once. "历史修改图" lists earlier modifications of the picture on
// the canvas and can load one of them as the new base picture, taking its
// prompt and options.
// The model list opens at once on the cached and built-in models and is
// brought up to date from the gateway in a worker thread.
// Entry point of the program's assistants (program_assistants.h). GUI thread only.
#pragma once

#include "assistants/widgets/image_history_dialog.h"
#include "gateway/media_common.h"
#include "generation/widgets/generation_assistants.h"
#include "ui/dialog_manager.h"

#include <QDialog>
#include <QList>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QButtonGroup;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;

namespace cq {

class ImageAnnotationEditor;
class ImageOptionRows;

class ImageEditDialog : public QDialog, public ImageEditor {
    Q_OBJECT
public:
    struct Options {
        std::shared_ptr<UserPrompts> prompts;  // the real boxes when null
        // The gateway's image-model list, asked after opening in a worker
        // thread; get_first_frame_models when empty.
        std::function<std::vector<ModelOption>()> fetch_models;
    };

    explicit ImageEditDialog(const ImageEditRequest& request, QWidget* parent = nullptr, Options options = {});
    ~ImageEditDialog() override;

    // What the opener reads on acceptance.
    Json get_options() const override;
    QString image_path() const override { return image_path_; }
    QString get_annotation_save_path(const QString& base_dir) override;
    bool export_annotation(const QString& save_path,
                           std::function<void(bool written, SubmissionAnswer answer)> done) override;
    // The marked copy is being written, or its submission waits for its answer.
    bool exporting() const;

    // What "提交修改" calls with a prompt given (see ImageEditAccepted).
    void set_submit_handler(std::function<void(ImageEditor&)> handler) { submit_handler_ = std::move(handler); }
    // The record the editor was opened for, as "历史修改图" opened from here
    // marks and lets go of its picture (ImageHistoryDialog::set_record_use).
    void set_record_use(ImageHistoryDialog::RecordUse use) { record_use_ = std::move(use); }

    // The options kept by "提交修改"; nothing before.
    const std::optional<Json>& result_options() const { return result_options_; }

    void on_tool_changed(int id);
    void on_color_changed(int id);
    void on_undo();
    void on_redo();
    void on_clear();
    void on_fit();
    void on_history();
    void on_model_changed(int index);
    void on_submit();
    // The history's answer: `path` becomes the base picture (when it
    // decodes) and `meta` presets the prompt and the options.
    void load_history_image(const QString& path, const Json& meta);
    // Takes the gateway's list, keeping a model the user picked.
    void apply_model_list(const std::vector<ModelOption>& models);

    QString selected_model() const;
    bool row_shown(QWidget* field) const;

    ImageAnnotationEditor* canvas = nullptr;
    QButtonGroup* tool_group = nullptr;
    QButtonGroup* color_group = nullptr;
    QSpinBox* point_spin = nullptr;
    QSpinBox* line_spin = nullptr;
    QSpinBox* font_spin = nullptr;
    QSpinBox* camera_spin = nullptr;
    QPushButton* history_btn = nullptr;
    QPushButton* undo_btn = nullptr;
    QPushButton* redo_btn = nullptr;
    QPushButton* clear_btn = nullptr;
    QPushButton* fit_btn = nullptr;
    QPlainTextEdit* prompt_edit = nullptr;
    QComboBox* model_combo = nullptr;
    QComboBox* aspect_combo = nullptr;
    QComboBox* resolution_combo = nullptr;
    QComboBox* mode_combo = nullptr;
    QComboBox* num_result_combo = nullptr;
    QPushButton* cancel_btn = nullptr;
    QPushButton* submit_btn = nullptr;
    QLabel* export_label = nullptr;
    QProgressBar* export_bar = nullptr;

public slots:
    // A rejection (取消, Esc, the close box) abandons an export under way.
    void done(int result) override;

private:
    void build_tool_bar(class QVBoxLayout* layout);
    void build_form(class QVBoxLayout* layout, const QString& default_prompt);
    // The caller's model, else MODEL_BANANA2.
    QString default_model() const;
    // Shows the export under way and holds every edit, or gives them back.
    void show_exporting(bool on);

    ImageEditRequest request_;
    Options options_;
    QString image_path_;
    Json settings_ = Json::object();
    std::optional<Json> result_options_;
    bool user_chose_model_ = false;
    std::unique_ptr<ImageOptionRows> rows_;  // ratio, quality, mode and count
    std::function<void(ImageEditor&)> submit_handler_;
    ImageHistoryDialog::RecordUse record_use_;
    QList<QPointer<QWidget>> held_;  // what the export disabled
    bool answer_out_ = false;        // the export is written, its submission's answer is not in yet
};

namespace assistant_windows {

// The manager of the assistants' windows that the main window opens (the
// editor, and the history in "apply" mode): one of each at a time, apart
// from those other windows open through the shared default manager.
SingletonDialogManager& window_dialogs();

void open_image_editor(QWidget* parent, const ImageEditRequest& request,
                       GenerationAssistants::ImageEditAccepted on_accepted, UserPrompts& prompts);

}  // namespace assistant_windows
}  // namespace cq
