// BatchGenerateDialog: the one selection dialog of every submit batch. It
// lists the entries the caller built (a table over a model: thousands of
// rows open at once and tick at once), filters them by type and status,
// ticks them (all, none, inverted, by colour tag), lets the final prompt of
// one selected entry be edited or rebuilt, and holds the generation options
// of the form in use:
//   image  model, aspect_ratio, prompts (id key -> text), auto_full,
//          resolution / mode / num_result (when the model supports them),
//          backup_model ("" for none)
//   video  model (null when none is offered), aspect_ratio, duration, audio,
//          resolution, mode, mode_image (models with a mode label),
//          ref_videos / ref_audios (when allowed and chosen)
// It submits nothing: callers read get_selected_ids(), get_prompts() and
// get_options() in their `accepted` handler (the dialog has hidden itself).
// The model list is there at once (cached and built-in models) and is
// brought up to date from the gateway in the background, keeping the choice.
// Choosing a backup model stores only "auto_backup_image_model".
// GUI thread only.
#pragma once

#include "batch/batch_items.h"
#include "data/json_values.h"
#include "gateway/media_common.h"
#include "ui/user_prompts.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTableView;
class QVBoxLayout;

namespace cq {

class ImageOptionRows;
class RefFileSelectRow;
class VideoOptionRows;

// The rows of the selection: the entries shown (after the filters), their
// ticks (kept per entry across filters) and their look.
class BatchItemTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { TickColumn, NameColumn, FieldColumn, StatusColumn, ColumnCount };

    BatchItemTableModel(std::vector<BatchItem>& items, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The entries shown, as positions in the entry list, in list order.
    void set_visible(std::vector<int> rows);
    const std::vector<int>& visible() const { return visible_; }
    // The entry shown at a row, or -1.
    int item_at(int row) const;
    bool ticked(int item) const { return ticks_[static_cast<size_t>(item)] != 0; }
    // Sets the tick of every shown, enabled entry to what `change` answers
    // for it (nothing: left as it is); one announcement for the whole column.
    void change_ticks(const std::function<std::optional<bool>(const BatchItem& item, bool ticked)>& change);

    // The colour of a status text.
    static QString status_color(const QString& status);

private:
    std::vector<BatchItem>& items_;
    std::vector<int> visible_;
    std::vector<char> ticks_;
};

class BatchGenerateDialog : public QDialog {
    Q_OBJECT
public:
    struct Options {
        QString gen_type = QStringLiteral("image");  // "image" or "video"
        // The generation settings; loaded when null.
        Json settings;
        std::optional<QString> default_aspect_ratio;  // ahead of the settings and the model
        std::optional<QString> default_resolution;    // ahead of the model's default
        // Whether the automatic batch can run: the automatic box is ticked
        // at opening only then.
        bool auto_available = false;
        std::shared_ptr<UserPrompts> prompts;  // the real boxes when null
        // The gateway's image list, asked in a worker thread after opening;
        // get_first_frame_models when empty.
        std::function<std::vector<ModelOption>()> fetch_models;
        // The image list at opening; get_cached_image_models when empty.
        std::function<std::vector<ModelOption>()> cached_models;
        // An image model's capability row; get_image_model_config when empty.
        std::function<Json(const QString& model)> image_model_config;
        // The video models offered and their rows; the table's when empty.
        std::function<std::vector<ModelOption>()> video_models;
        std::function<std::optional<Json>(const QString& model)> video_model_config;
    };

    BatchGenerateDialog(const QString& title, std::vector<BatchItem> items, Options options, QWidget* parent = nullptr);
    ~BatchGenerateDialog() override;

    // The ids of every ticked entry, in list order, hidden ones included.
    std::vector<BatchItemId> get_selected_ids() const;
    // Every entry whose prompt is not empty, ticked or not (prompts never
    // looked at are left to the run, which builds the same text).
    std::map<BatchItemId, QString> get_prompts() const;
    Json get_options() const;

    const std::vector<BatchItem>& items() const { return items_; }
    const Json& settings() const { return options_.settings; }
    bool is_video() const { return video_; }

    // --- the operations behind the controls -----------------------------------
    void _set_all_checked(bool checked);
    void _invert_checked();
    void _select_by_color_tag(const QString& tag);
    void _on_filter_changed();
    void _on_prompt_selection_changed();
    void _on_refresh_item_prompt();
    void apply_model_list(const std::vector<ModelOption>& models);

    // --- widgets (tests reach them) -----------------------------------------------
    QLabel* info_label = nullptr;
    QPushButton* select_all_btn = nullptr;
    QPushButton* select_none_btn = nullptr;
    QPushButton* invert_btn = nullptr;
    QComboBox* type_filter = nullptr;    // only with two types or more
    QComboBox* status_filter = nullptr;  // only with two statuses or more
    QPushButton* color_btn = nullptr;    // only when an entry has a colour tag
    QMenu* color_menu = nullptr;
    QTableView* table = nullptr;
    BatchItemTableModel* model = nullptr;
    QPlainTextEdit* prompt_edit = nullptr;  // image form with prompts only
    QPushButton* refresh_prompt_btn = nullptr;
    QComboBox* model_combo = nullptr;
    QComboBox* backup_combo = nullptr;  // image form
    QComboBox* aspect_combo = nullptr;
    QComboBox* resolution_combo = nullptr;
    QComboBox* mode_combo = nullptr;
    QComboBox* num_result_combo = nullptr;  // image form
    QCheckBox* auto_check = nullptr;        // image form
    QLabel* auto_label = nullptr;           // its text, wrapped
    QSpinBox* duration_spin = nullptr;      // video form
    QCheckBox* audio_check = nullptr;       // video form (never shown)
    RefFileSelectRow* ref_video_row = nullptr;
    RefFileSelectRow* ref_audio_row = nullptr;
    QLabel* mode_label = nullptr;
    QPushButton* cancel_btn = nullptr;
    QPushButton* submit_btn = nullptr;

    // Whether the form row of `field` is shown (the field itself).
    bool row_shown(QWidget* field) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build_top_bar(QVBoxLayout* layout);
    void build_table(QVBoxLayout* layout);
    void build_image_rows();
    void build_video_rows();
    void build_prompt_area(QVBoxLayout* layout);
    void _update_info_label();
    void _on_prompt_text_changed();
    void _on_image_model_changed();
    void _on_backup_model_changed();
    void _on_video_model_changed();
    void fill_image_models(const std::vector<ModelOption>& models, const QString& main, const QString& backup);
    QString selected_model() const;

    std::vector<BatchItem> items_;
    Options options_;
    bool video_ = false;
    QFormLayout* form_ = nullptr;
    std::unique_ptr<ImageOptionRows> image_rows_;  // image form
    std::unique_ptr<VideoOptionRows> video_rows_;  // video form
    int current_item_ = -1;                        // the entry whose prompt is in the editor
    bool filling_prompt_ = false;
    bool user_chose_model_ = false;
};

}  // namespace cq
