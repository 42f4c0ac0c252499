// "一键拖拽导出": the user ticks shots and the kinds of media (the shot's
// video, its Chinese audio, its second-language audio), then presses on the
// blue area and drags; every chosen file leaves as one drag of local files,
// as a multi-selection dragged out of a file manager would, onto a video
// editor's timeline or into a folder. The files are found once, when the
// dialog opens (only paths of existing files count); the counts follow the
// ticks live. The dialog writes nothing. The shot table is a model, so a
// long storyboard costs no widget per row. GUI thread only.
#pragma once

#include "batch/widgets/batch_service.h"
#include "data/json_values.h"

#include <QAbstractTableModel>
#include <QFrame>
#include <QPoint>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QMimeData;
class QPushButton;
class QTableView;

namespace cq {

// One colour tag of shots: "red" → "红", #f44336 …, in menu order.
struct DragColorTag {
    QString tag;
    QString label;
    QString color;
};
const std::vector<DragColorTag>& DRAG_EXPORT_COLOR_MAP();

// The media of one shot that exist on disk, in drag order.
struct ShotMedia {
    QString video;         // ch_video_file_path, or ""
    QStringList ch_audio;  // narration, then each dialogue line
    QStringList en_audio;
};
ShotMedia collect_shot_media(const Json& shot);

// Local files as a URL list, in the given order.
QMimeData* make_file_drag_mime(const QStringList& files);

// The area the drag starts from. A left press is remembered; a move of 10
// pixels or more (Manhattan length) with the button held asks the provider
// for the files and starts one copy drag of them; a release forgets the press.
class DragExportSourceArea : public QFrame {
    Q_OBJECT
public:
    static constexpr int DRAG_THRESHOLD = 10;
    using FilesProvider = std::function<QStringList()>;
    // Runs the drag of the mime data (owned from then on); by default a
    // QDrag with copy as the allowed and default action.
    using DragStarter = std::function<void(QMimeData*)>;

    explicit DragExportSourceArea(FilesProvider files_provider, QWidget* parent = nullptr);
    void set_drag_starter(DragStarter starter) { drag_starter_ = std::move(starter); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    FilesProvider files_provider_;
    DragStarter drag_starter_;
    std::optional<QPoint> press_pos_;
};

// The shot table: 选择, 分镜, 视频, 中文音频, 外语音频, 可拖文件数.
class DragExportModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { CHECK, SHOT, VIDEO, CH_AUDIO, EN_AUDIO, COUNT, COLUMNS };

    explicit DragExportModel(const Json& shots, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // Which kinds count; every row's count follows.
    void set_kinds(bool video, bool ch_audio, bool en_audio);
    bool is_ticked(int row) const;
    void set_ticked(int row, bool ticked);
    // Every row at once: `tick(row, was_ticked)` gives the new state.
    void tick_rows(const std::function<bool(int row, bool ticked)>& tick);
    // The row's files under the ticked kinds.
    QStringList row_files(int row) const;
    // The ticked rows' files, in table order.
    QStringList files_to_drag() const;
    int ticked_count() const;
    // The colour tag of the row's shot when it is a known one, else "".
    QString row_color(int row) const;
    bool any_color_tag() const;

signals:
    void ticks_changed();

private:
    struct Row {
        QString name;
        QString color;  // a known tag or ""
        ShotMedia media;
        bool ticked = false;
    };
    std::vector<Row> rows_;
    bool video_ = true;
    bool ch_audio_ = true;
    bool en_audio_ = false;
};

class DragExportToolDialog : public DragExportDialog {
    Q_OBJECT
public:
    DragExportToolDialog(const Json& shots, QWidget* parent = nullptr);

    QCheckBox* video_box = nullptr;
    QCheckBox* ch_audio_box = nullptr;
    QCheckBox* en_audio_box = nullptr;
    QPushButton* select_all_btn = nullptr;
    QPushButton* select_none_btn = nullptr;
    QPushButton* invert_btn = nullptr;
    QPushButton* color_btn = nullptr;  // null without a known colour tag
    QTableView* table = nullptr;
    QLabel* stats_label = nullptr;
    DragExportSourceArea* drag_area = nullptr;
    QLabel* hint_label = nullptr;
    QPushButton* close_btn = nullptr;

    DragExportModel* model() const { return model_; }
    // Ticks every shot of the colour tag, leaving the other ticks.
    void select_color(const QString& tag);

private:
    void refresh();

    DragExportModel* model_ = nullptr;
};

// The dialog over the shots of `storyboard` (the open document).
DragExportDialog* make_drag_export_dialog(std::shared_ptr<Json> storyboard, QWidget* parent);

}  // namespace cq
