/*
 * Turns a storyboard's shots into a tickable table and hands the files of the ticked rows to the
 * desktop as one drag. The model reads the shots once, in its constructor, and from then on works
 * on its own rows. Ticks and media kinds are held in the model; a change to either emits
 * ticks_changed, which makes the dialog recount. The drag area keeps no file list: it asks the
 * model when a drag begins, through the same files_to_drag call that feeds the counts, so the
 * number shown and the files dragged follow the same rules.
 */
#include "batch/widgets/drag_export_dialog.h"

#include "data/path_utils.h"
#include "ui/accessibility.h"
#include "ui/image_preview.h"
#include "ui/user_prompts.h"
#include "workspace/documents.h"

#include <QCheckBox>
#include <QColor>
#include <QDrag>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

namespace cq {
namespace {

// Text colours of the table's data cells: green where media exist, blue for a file count above
// zero, grey where there is nothing.
const QString GREEN = QStringLiteral("#4CAF50");
const QString GREY = QStringLiteral("#bbb");
const QString BLUE = QStringLiteral("#2196F3");

// Exact, case-sensitive match; an empty or unknown tag gives null. The pointer goes into the
// static list below, which is never changed after it is built, so callers may keep it.
const DragColorTag* color_of(const QString& tag)
{
    for (const DragColorTag& c : DRAG_EXPORT_COLOR_MAP()) {
        if (c.tag == tag)
            return &c;
    }
    return nullptr;
}

// Paths that fail the file check are dropped without notice, so the lists hold only files found at
// collection time. Duplicates are kept: a path recorded in two lines is listed and counted twice.
void add_if_file(QStringList& files, const Json& record, const char* key)
{
    const QString path = json_str(record, key);
    if (is_file_path_valid(path))
        files << path;
}

}  // namespace

const std::vector<DragColorTag>& DRAG_EXPORT_COLOR_MAP()
{
    // Built on the first call and then shared. The order here is the order of the entries in the
    // colour menu.
    static const std::vector<DragColorTag> tags = {
        {QStringLiteral("red"), QStringLiteral("红"), QStringLiteral("#f44336")},
        {QStringLiteral("yellow"), QStringLiteral("黄"), QStringLiteral("#FFC107")},
        {QStringLiteral("green"), QStringLiteral("绿"), QStringLiteral("#4CAF50")},
        {QStringLiteral("blue"), QStringLiteral("蓝"), QStringLiteral("#2196F3")},
        {QStringLiteral("gray"), QStringLiteral("灰"), QStringLiteral("#9E9E9E")},
    };
    return tags;
}

ShotMedia collect_shot_media(const Json& shot)
{
    ShotMedia media;
    if (!shot.is_object())
        return media;
    const QString video = json_str(shot, "ch_video_file_path");
    if (is_file_path_valid(video))
        media.video = video;
    // The shot's own narration goes in before the loop, so it leads the dialogue lines in the drag
    // order of each language.
    add_if_file(media.ch_audio, shot, "speech_audio_path");
    add_if_file(media.en_audio, shot, "speech_en_audio_path");
    for (const Json& line : json_array(shot, "ve_speech_list")) {
        if (!line.is_object())
            continue;
        add_if_file(media.ch_audio, line, "ch_speech_audio_path");
        add_if_file(media.en_audio, line, "en_speech_audio_path");
    }
    return media;
}

QMimeData* make_file_drag_mime(const QStringList& files)
{
    QList<QUrl> urls;
    for (const QString& file : files)
        urls << QUrl::fromLocalFile(file);
    // The caller receives the only pointer and must pass ownership on; the drag area gives it to
    // the drag starter, which gives it to the QDrag.
    auto* mime = new QMimeData();
    mime->setUrls(urls);
    return mime;
}

// --- the drag source ----------------------------------------------------------------------------

DragExportSourceArea::DragExportSourceArea(FilesProvider files_provider, QWidget* parent)
    : QFrame(parent), files_provider_(std::move(files_provider))
{
    drag_starter_ = [this](QMimeData* mime) {
        auto* drag = new QDrag(this);
        drag->setMimeData(mime);
        // exec returns only when the drag has ended, and events are still handled in the meantime.
        // The hold is therefore taken before the call and lives until the lambda returns.
        const DeletionHold hold(this);
        drag->exec(Qt::CopyAction, Qt::CopyAction);
    };
}

void DragExportSourceArea::mousePressEvent(QMouseEvent* event)
{
    // Only a left press sets the start point. The position is relative to this widget, as are
    // those of the later moves, so the two can be subtracted.
    if (event->button() == Qt::LeftButton)
        press_pos_ = event->pos();
    QFrame::mousePressEvent(event);
}

// A drag needs the left button down and a remembered press. The press is dropped once the
// threshold is passed, whether or not there are files to drag, so one press starts at most one
// drag.
void DragExportSourceArea::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) || !press_pos_) {
        QFrame::mouseMoveEvent(event);
        return;
    }
    // Manhattan length adds both axes: a move by (5, 4) gives 9 and waits, one by (6, 4) gives 10
    // and starts the drag.
    if ((event->pos() - *press_pos_).manhattanLength() < DRAG_THRESHOLD)
        return;
    const QStringList files = files_provider_ ? files_provider_() : QStringList();
    // Must come before the drag starts: the button's release can be consumed by the drag and never
    // reach mouseReleaseEvent, and a press still remembered would let a later move start a second
    // drag.
    press_pos_.reset();
    if (files.isEmpty() || !drag_starter_)
        return;
    drag_starter_(make_file_drag_mime(files));
}

void DragExportSourceArea::mouseReleaseEvent(QMouseEvent* event)
{
    press_pos_.reset();
    QFrame::mouseReleaseEvent(event);
}

// --- the shot table -------------------------------------------------------------------------------

DragExportModel::DragExportModel(const Json& shots, QObject* parent) : QAbstractTableModel(parent)
{
    // Anything but an array leaves the table without rows, which the other methods accept.
    if (!shots.is_array())
        return;
    rows_.reserve(shots.size());
    // No shot is skipped, even one that is not an object, so row i stands for shot i of the array.
    for (size_t i = 0; i < shots.size(); ++i) {
        const Json& shot = shots[i];
        Row row;
        row.name = trim_unicode(json_str(shot, "storyboard"));
        // A blank name falls back to the position counted from one, so the first shot becomes
        // "分镜1".
        if (row.name.isEmpty())
            row.name = QStringLiteral("分镜%1").arg(i + 1);
        const QString tag = json_str(shot, "color_tag");
        // Unknown tags are stored as empty. This lets row_color, any_color_tag and select_color
        // treat a non-empty colour as a known one.
        row.color = color_of(tag) ? tag : QString();
        row.media = collect_shot_media(shot);
        // Shots with a video start ticked. One that has only audio starts unticked, and its files
        // join the drag once the user ticks it.
        row.ticked = !row.media.video.isEmpty();
        rows_.push_back(std::move(row));
    }
}

int DragExportModel::rowCount(const QModelIndex& parent) const
{
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int DragExportModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : COLUMNS;
}

QVariant DragExportModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    // The titles are looked up by column number, so their order must match the Column enum.
    static const QStringList titles = {QStringLiteral("选择"),     QStringLiteral("分镜"),
                                       QStringLiteral("视频"),     QStringLiteral("中文音频"),
                                       QStringLiteral("外语音频"), QStringLiteral("可拖文件数")};
    return section >= 0 && section < titles.size() ? titles[section] : QVariant();
}

Qt::ItemFlags DragExportModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // The view toggles a box only where this flag is set, and then writes the new state through
    // setData.
    if (index.column() == CHECK)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant DragExportModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()))
        return QVariant();
    const Row& row = rows_[static_cast<size_t>(index.row())];
    const int column = index.column();
    // Relies on the enum order: VIDEO and the columns after it are centred, while the tick box and
    // the shot name keep the default alignment. A column inserted into the enum falls on one side
    // or the other by its place.
    if (role == Qt::TextAlignmentRole && column >= VIDEO)
        return Qt::AlignCenter;
    switch (column) {
    case CHECK:
        if (role == Qt::CheckStateRole)
            return row.ticked ? Qt::Checked : Qt::Unchecked;
        // The box shows no text; a screen reader reads what it ticks.
        if (role == Qt::AccessibleTextRole)
            return QStringLiteral("选择 %1").arg(row.name);
        return QVariant();
    case SHOT: {
        // Null for a shot without a colour, in which case the view's default colours stay and
        // there is no tooltip.
        const DragColorTag* tag = color_of(row.color);
        if (role == Qt::DisplayRole)
            return row.name;
        if (tag && role == Qt::BackgroundRole)
            return QColor(tag->color);
        if (tag && role == Qt::ForegroundRole)
            return QColor(Qt::white);
        if (tag && role == Qt::ToolTipRole)
            return QStringLiteral("颜色标签：%1").arg(tag->label);
        return QVariant();
    }
    case VIDEO: {
        const bool has = !row.media.video.isEmpty();
        if (role == Qt::DisplayRole)
            return has ? QStringLiteral("✔") : QStringLiteral("—");
        if (role == Qt::ForegroundRole)
            return QColor(has ? GREEN : GREY);
        if (role == Qt::ToolTipRole && has)
            return row.media.video;
        return QVariant();
    }
    case CH_AUDIO:
    case EN_AUDIO: {
        // Both audio columns share this branch and differ only in the list they read.
        const QStringList& files = column == CH_AUDIO ? row.media.ch_audio : row.media.en_audio;
        if (role == Qt::DisplayRole)
            return files.isEmpty() ? QStringLiteral("—") : QStringLiteral("%1 个").arg(files.size());
        if (role == Qt::ForegroundRole)
            return QColor(files.isEmpty() ? GREY : GREEN);
        if (role == Qt::ToolTipRole && !files.isEmpty())
            return files.join(QLatin1Char('\n'));
        return QVariant();
    }
    case COUNT: {
        // The count ignores the tick and shows what the row would add if ticked. With the default
        // kinds, a shot with a video, two Chinese files and one foreign file shows 3; turning the
        // foreign kind on makes it 4.
        const int n = row_files(index.row()).size();
        if (role == Qt::DisplayRole)
            return QString::number(n);
        if (role == Qt::ForegroundRole)
            return QColor(n > 0 ? BLUE : GREY);
        return QVariant();
    }
    default:
        return QVariant();
    }
}

bool DragExportModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Only the check state of the first column can be written. A call that leaves the role at its
    // default, EditRole, is refused.
    if (!index.isValid() || index.column() != CHECK || role != Qt::CheckStateRole)
        return false;
    // Any state other than fully checked counts as unticked.
    set_ticked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

void DragExportModel::set_kinds(bool video, bool ch_audio, bool en_audio)
{
    video_ = video;
    ch_audio_ = ch_audio;
    en_audio_ = en_audio;
    // The file count is the only column that depends on the kinds. With no rows the last index
    // would be -1, so the signal is skipped.
    if (!rows_.empty())
        emit dataChanged(index(0, COUNT), index(rowCount() - 1, COUNT));
    // Sent although no tick has moved, because the number of files to drag depends on the kinds
    // too and the dialog's labels listen to this signal alone.
    emit ticks_changed();
}

bool DragExportModel::is_ticked(int row) const
{
    return row >= 0 && row < rowCount() && rows_[static_cast<size_t>(row)].ticked;
}

void DragExportModel::set_ticked(int row, bool ticked)
{
    // A row out of range is ignored and sends no signal.
    if (row < 0 || row >= rowCount())
        return;
    rows_[static_cast<size_t>(row)].ticked = ticked;
    emit dataChanged(index(row, CHECK), index(row, CHECK), {Qt::CheckStateRole});
    emit ticks_changed();
}

// The predicate sees each row's state from before the change. The views get one dataChanged for
// the column and the dialog one ticks_changed, so a bulk change costs one recount rather than one
// per row.
void DragExportModel::tick_rows(const std::function<bool(int, bool)>& tick)
{
    for (size_t i = 0; i < rows_.size(); ++i)
        rows_[i].ticked = tick(static_cast<int>(i), rows_[i].ticked);
    if (!rows_.empty())
        emit dataChanged(index(0, CHECK), index(rowCount() - 1, CHECK), {Qt::CheckStateRole});
    emit ticks_changed();
}

// Returns the row's files in drag order: video, Chinese audio, foreign audio. It disregards the
// tick, which files_to_drag tests, and gives an empty list for a row out of range.
QStringList DragExportModel::row_files(int row) const
{
    QStringList files;
    if (row < 0 || row >= rowCount())
        return files;
    const ShotMedia& media = rows_[static_cast<size_t>(row)].media;
    if (video_ && !media.video.isEmpty())
        files << media.video;
    if (ch_audio_)
        files << media.ch_audio;
    if (en_audio_)
        files << media.en_audio;
    return files;
}

// Joins the ticked rows' files from top to bottom. It serves both the dialog's labels and the drag
// itself; the disk is not looked at again here.
QStringList DragExportModel::files_to_drag() const
{
    QStringList files;
    for (int row = 0; row < rowCount(); ++row) {
        if (rows_[static_cast<size_t>(row)].ticked)
            files << row_files(row);
    }
    return files;
}

int DragExportModel::ticked_count() const
{
    int n = 0;
    for (const Row& row : rows_)
        n += row.ticked ? 1 : 0;
    return n;
}

QString DragExportModel::row_color(int row) const
{
    return row >= 0 && row < rowCount() ? rows_[static_cast<size_t>(row)].color : QString();
}

bool DragExportModel::any_color_tag() const
{
    for (const Row& row : rows_) {
        if (!row.color.isEmpty())
            return true;
    }
    return false;
}

// --- the dialog ---------------------------------------------------------------------------------------

DragExportToolDialog::DragExportToolDialog(const Json& shots, QWidget* parent) : DragExportDialog(parent)
{
    apply_window_icon(this);
    setWindowTitle(QStringLiteral("一键拖拽导出（视频 / 台词音频）"));
    setMinimumSize(680, 600);
    // Created before the widgets because the colour button below exists only if the model holds a
    // known colour.
    model_ = new DragExportModel(shots, this);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(12, 12, 12, 12);

    auto* kinds = new QHBoxLayout();
    kinds->addWidget(new QLabel(QStringLiteral("拖拽内容:"), this));
    video_box = new QCheckBox(QStringLiteral("视频片段"), this);
    ch_audio_box = new QCheckBox(QStringLiteral("中文台词音频"), this);
    en_audio_box = new QCheckBox(QStringLiteral("外语台词音频"), this);
    // These start states must equal the model's initial kinds (video and Chinese on, foreign off).
    // The signals are connected further down, so setting the boxes here does not reach set_kinds.
    video_box->setChecked(true);
    ch_audio_box->setChecked(true);
    en_audio_box->setChecked(false);
    kinds->addWidget(video_box);
    kinds->addWidget(ch_audio_box);
    kinds->addWidget(en_audio_box);
    kinds->addStretch(1);
    layout->addLayout(kinds);

    auto* selection = new QHBoxLayout();
    select_all_btn = new QPushButton(QStringLiteral("全选"), this);
    select_none_btn = new QPushButton(QStringLiteral("全不选"), this);
    invert_btn = new QPushButton(QStringLiteral("反选"), this);
    selection->addWidget(select_all_btn);
    selection->addWidget(select_none_btn);
    selection->addWidget(invert_btn);
    if (model_->any_color_tag()) {
        color_btn = new QPushButton(QStringLiteral("按颜色标签"), this);
        // The button owns the menu, so the menu goes away with it.
        auto* menu = new QMenu(QStringLiteral("按颜色标签选择"), color_btn);
        for (const DragColorTag& tag : DRAG_EXPORT_COLOR_MAP()) {
            QPixmap swatch(12, 12);
            swatch.fill(QColor(tag.color));
            QAction* action = menu->addAction(QIcon(swatch), QStringLiteral("%1色标签").arg(tag.label));
            const QString name = tag.tag;
            connect(action, &QAction::triggered, this, [this, name] { select_color(name); });
        }
        color_btn->setMenu(menu);
        selection->addWidget(color_btn);
    }
    selection->addStretch(1);
    layout->addLayout(selection);

    table = new QTableView(this);
    make_ticks_accessible(table);  // a screen reader ticks rows as a click does
    table->setModel(model_);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    table->verticalHeader()->setVisible(false);
    QHeaderView* header = table->horizontalHeader();
    // The shot name takes the spare width; the other columns fit their contents.
    for (int column = 0; column < DragExportModel::COLUMNS; ++column)
        header->setSectionResizeMode(
            column, column == DragExportModel::SHOT ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
    layout->addWidget(table, 1);

    stats_label = new QLabel(this);
    stats_label->setStyleSheet(QStringLiteral("color: #555; font-size: 11px;"));
    layout->addWidget(stats_label);

    // The files are fetched when a drag begins, not now, so later changes of ticks and kinds are
    // included.
    drag_area = new DragExportSourceArea([this] { return model_->files_to_drag(); }, this);
    drag_area->setObjectName(QStringLiteral("dragExportArea"));
    drag_area->setMinimumHeight(90);
    // The rule names the object because QLabel is itself a QFrame: a plain QFrame rule would draw
    // the dashed box around the hint label as well.
    drag_area->setStyleSheet(
        QStringLiteral("QFrame#dragExportArea { background: #E3F2FD; border: 2px dashed #2196F3; "
                       "border-radius: 8px; }"));
    auto* area_layout = new QVBoxLayout(drag_area);
    area_layout->setContentsMargins(8, 8, 8, 8);
    // The label covers most of the area, yet pressing on it works: a QLabel with plain text
    // ignores mouse events, and Qt passes ignored ones to the parent, the drag area.
    hint_label = new QLabel(drag_area);
    hint_label->setAlignment(Qt::AlignCenter);
    hint_label->setStyleSheet(QStringLiteral("color: #1565C0; font-size: 14px; font-weight: bold; border: none;"));
    area_layout->addWidget(hint_label);
    layout->addWidget(drag_area);

    auto* tip = new QLabel(QStringLiteral("提示：按住上方蓝色区域，拖到视频剪辑软件的时间轴或文件管理器窗口后松开，"
                                          "效果与文件管理器中全选拖拽一致。"),
                           this);
    tip->setWordWrap(true);
    tip->setStyleSheet(QStringLiteral("color: #888; font-size: 10px;"));
    layout->addWidget(tip);

    auto* bottom = new QHBoxLayout();
    close_btn = new QPushButton(QStringLiteral("关闭"), this);
    close_btn->setStyleSheet(QStringLiteral("padding: 5px 20px;"));
    bottom->addStretch(1);
    bottom->addWidget(close_btn);
    layout->addLayout(bottom);

    // Reads the three boxes anew on each toggle, so the model always gets the full set of kinds.
    const auto kinds_changed = [this] {
        model_->set_kinds(video_box->isChecked(), ch_audio_box->isChecked(), en_audio_box->isChecked());
    };
    for (QCheckBox* box : {video_box, ch_audio_box, en_audio_box})
        connect(box, &QCheckBox::toggled, this, kinds_changed);
    connect(model_, &DragExportModel::ticks_changed, this, [this] { refresh(); });
    connect(select_all_btn, &QPushButton::clicked, this, [this] { model_->tick_rows([](int, bool) { return true; }); });
    connect(select_none_btn, &QPushButton::clicked, this,
            [this] { model_->tick_rows([](int, bool) { return false; }); });
    connect(invert_btn, &QPushButton::clicked, this,
            [this] { model_->tick_rows([](int, bool ticked) { return !ticked; }); });
    connect(close_btn, &QPushButton::clicked, this, &QDialog::accept);
    // No signal has reached the labels yet, so they are filled once by hand.
    refresh();
}

void DragExportToolDialog::select_color(const QString& tag)
{
    // Ticked rows stay ticked, so colours add up: choosing red and then green leaves both ticked,
    // along with rows ticked by hand.
    model_->tick_rows([this, &tag](int row, bool ticked) { return ticked || model_->row_color(row) == tag; });
}

void DragExportToolDialog::refresh()
{
    // Can be zero while rows are ticked, for instance with the three kinds off; the hint then asks
    // the user to change the selection instead of inviting a drag.
    const int files = static_cast<int>(model_->files_to_drag().size());
    stats_label->setText(QStringLiteral("已选 %1/%2 个分镜，共 %3 个可拖文件")
                             .arg(model_->ticked_count())
                             .arg(model_->rowCount())
                             .arg(files));
    hint_label->setText(files > 0 ? QStringLiteral("按住此处拖出 %1 个文件").arg(files)
                                  : QStringLiteral("暂无可拖文件（请勾选分镜或调整拖拽内容）"));
}

// A null storyboard, or one without shot records, opens the dialog with an empty table. The
// document is needed only during construction, since the model takes its own copies, so the shared
// pointer is not kept.
DragExportDialog* make_drag_export_dialog(std::shared_ptr<Json> storyboard, QWidget* parent)
{
    const Json* shots = storyboard ? document_records(storyboard.get(), KIND_STORYBOARD) : nullptr;
    return new DragExportToolDialog(shots ? *shots : Json::array(), parent);
}

}  // namespace cq
