// "历史修改图": the earlier modifications of one picture, from the history
// store (assistants/image_meta.h), as thumbnails. The selected entry shows
// its picture, what made it and the marked copy it was made from; its prompt
// and options fill the parameter pane, from which it can be made again
// (`regenerate_callback`, set by the opener) with changed settings. It can
// be previewed, deleted (the picture the record uses now is marked, and its
// deletion leaves the record without a picture, which the opener then
// clears), and taken back to the opener: in "apply" mode the
// window makes it the record's picture, in "select" mode the annotation
// editor loads it as its base picture. Only files of the history tree are
// shown, previewed, deleted or taken back, whatever a sidecar names. The
// listing (the picture's own history and that of the pictures it was made
// from) is taken at opening, after a delete and after a regeneration.
// Entry point of the program's assistants (program_assistants.h). GUI thread only.
#pragma once

#include "gateway/media_common.h"
#include "generation/widgets/generation_assistants.h"

#include <QDialog>

#include <functional>
#include <map>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTextEdit;

namespace cq {

class ImageHistoryDialog : public QDialog {
    Q_OBJECT
public:
    struct Options {
        std::shared_ptr<UserPrompts> prompts;  // the real boxes when null
        // The gateway's image-model list, asked after opening in a worker
        // thread; get_image_models when empty.
        std::function<std::vector<ModelOption>()> fetch_models;
    };

    // `base_dir`: the history root or the data file's folder. An empty
    // `subdir` lists every sub-folder, an empty `original_path` every picture.
    ImageHistoryDialog(const QString& base_dir, const QString& subdir = QString(),
                       const QString& original_path = QString(), const QString& mode = QStringLiteral("select"),
                       QWidget* parent = nullptr, Options options = {});

    // (options, meta + file_path + no_mask, answer): the answer says, at
    // once or later, whether a job was queued; the callback shows its own
    // message when it refuses. May throw. 使用当前参数重新生成 waits for the
    // answer.
    HistoryRegenerate regenerate_callback;

    // The record the history was opened from, as its opener sees it when
    // the dialog asks (the record may change while the dialog is open).
    struct RecordUse {
        // Whether the record uses the picture at `path` now.
        std::function<bool(const QString& path)> uses;
        // The picture at `path`, which the record used, was deleted here:
        // the record lets go of it. May throw.
        std::function<void(const QString& path)> deleted;
    };
    // Marks the entry of the picture the record uses now "（当前使用）", and
    // has its 删除 say that the record will then have no picture. Without
    // one, no entry is marked.
    void set_record_use(RecordUse use);
    // Whether the record uses the picture at `path` now.
    bool in_use(const QString& path) const;

    QString get_selected_path() const { return selected_path_; }
    Json get_selected_meta() const { return selected_meta_; }
    // {prompt (trimmed), model, aspect_ratio, plus resolution, mode and
    // num_result as the chosen model takes them}.
    Json get_regenerate_options() const;
    const Json& items() const { return items_; }
    QString mode() const { return mode_; }

    void refresh_list();
    void on_selection_changed();
    void on_item_double_clicked(QListWidgetItem* item);
    void on_preview();
    void on_view_annotated();
    void on_delete();
    void on_regenerate();
    void on_apply();
    void on_select();
    void on_open_dir();
    void on_model_changed();
    // Takes the gateway's list, keeping the model on show.
    void apply_model_list(const std::vector<ModelOption>& models);

    QLabel* info_label = nullptr;
    QPushButton* open_dir_btn = nullptr;
    QListWidget* grid = nullptr;
    QLabel* picture_label = nullptr;
    QTextEdit* info_text = nullptr;  // selectable; copies the paths as they are
    QLabel* annotated_label = nullptr;
    QTextEdit* annotated_text = nullptr;
    QPlainTextEdit* prompt_edit = nullptr;
    QComboBox* model_combo = nullptr;
    QComboBox* aspect_combo = nullptr;
    QComboBox* resolution_combo = nullptr;
    QComboBox* mode_combo = nullptr;
    QSpinBox* count_spin = nullptr;
    QCheckBox* no_mask_check = nullptr;
    QPushButton* view_annotated_btn = nullptr;
    QPushButton* regenerate_btn = nullptr;
    QPushButton* preview_btn = nullptr;
    QPushButton* delete_btn = nullptr;
    QPushButton* action_btn = nullptr;
    QPushButton* cancel_btn = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* build_detail_pane();
    QWidget* build_parameter_pane();
    // Refills the model list, keeping `keep` when given (else the first).
    void fill_models(const std::vector<ModelOption>& models, const QString& keep = QString());
    const Json& config_of(const QString& model);
    void show_detail();
    void fill_panel();
    void set_parameters_enabled(bool enabled);
    void show_pictures();
    void show_info();
    // The entry's name and time, marked when the record uses its picture.
    void label_item(QListWidgetItem* item, const Json& entry);
    bool require_selection();
    // A selection that is a file of the history (checked now); otherwise
    // says that `action` is refused.
    bool require_history_file(const QString& action);
    // The sidecar's marked copy when it is a file of the history, else empty.
    QString marked_copy() const;

    QString base_dir_;
    QString subdir_;
    QString original_path_;
    QString mode_;
    Options options_;
    QString info_text_;
    Json items_ = Json::array();
    QString selected_path_;
    Json selected_meta_ = Json::object();
    std::map<QString, Json> model_configs_;
    RecordUse record_use_;
    // A regeneration waits for its answer (its claim is out).
    bool regenerating_ = false;
};

namespace assistant_windows {

void open_image_history(QWidget* parent, const ImageHistoryRequest& request, HistoryRegenerate regenerate,
                        GenerationAssistants::HistoryAccepted on_accepted, UserPrompts& prompts);

}  // namespace assistant_windows
}  // namespace cq
