/*
 * Shows saved batch reports in two dialogs: a list of the reports found in the output folders, and
 * a table with the entries of one of them. The list keeps the JSON parsed by its last scan and
 * hands the chosen report to the detail dialog, whose table model holds a copy and works out
 * texts, files and thumbnails as cells are asked for. A delegate paints badges, thumbnails and
 * buttons, and an event filter on the table's viewport tests the mouse against the same
 * rectangles, so both must go through the shared geometry helpers. Mouse presses and screen reader
 * presses end in the same two methods, which show a picture or an entry's history.
 */
#include "batch/widgets/batch_report_dialogs.h"

#include "assistants/auto_history.h"
#include "batch/batch_report.h"
#include "data/json_handler.h"
#include "generation/widgets/generation_assistants.h"
#include "ui/accessibility.h"
#include "ui/dialog_manager.h"
#include "ui/image_preview.h"
#include "ui/ui_theme.h"

#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImageReader>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace cq {

namespace {

// Leaves 6 pixels above and below a thumbnail of THUMB_H.
constexpr int ROW_HEIGHT = 72;
constexpr int THUMB_W = 80;
constexpr int THUMB_H = 60;
// Caps the name column, and also ends the measuring of names early in the detail dialog.
constexpr int MAX_NAME_WIDTH = 240;
// The actions are bits of one mask, carried by ActionsRole: 3 offers both buttons, 0 none. A
// further action needs an unused bit.
constexpr int HISTORY_ACTION = 1;
constexpr int PICTURE_ACTION = 2;

// These texts also identify the buttons: press_drawn_button finds the action by its text, so the
// two must differ.
const QString HISTORY_TEXT = QStringLiteral("查看历史");
const QString PICTURE_TEXT = QStringLiteral("查看大图");

QString count_text(const Json& summary, const char* key)
{
    return QString::number(json_int(summary, key, 0));
}

// "总计 {t}　成功 {s}　失败 {f}　跳过 {k}", and the unconfirmed entries when
// there are any.
QString counts_line(const Json& summary)
{
    QString line = QStringLiteral("总计 %1\u3000成功 %2\u3000失败 %3\u3000跳过 %4")
                       .arg(count_text(summary, "total"), count_text(summary, "success"), count_text(summary, "failed"),
                            count_text(summary, "skipped"));
    if (json_int(summary, "unconfirmed", 0) > 0)
        line += QStringLiteral("\u3000未确认 %1").arg(count_text(summary, "unconfirmed"));
    return line;
}

// Used for measuring as well as painting; a button or badge fits its text because both sides take
// the same pixel size.
QFont pixel_font(const QFont& base, int px)
{
    QFont f = base;
    f.setPixelSize(px);
    return f;
}

// The two buttons of the 操作 cell, left to right, for the actions an entry
// offers.
std::vector<std::pair<int, QRect>> action_rects(const QRect& cell, int actions, const QFont& font)
{
    // Painting, mouse handling and the screen reader's buttons each call this anew, so cell and
    // font must be the same for them or clicks miss the drawn buttons. `font` is the table's own
    // font; the small size is applied here.
    const QFontMetrics fm(pixel_font(font, BTN_FONT_SIZE_SM));
    std::vector<std::pair<int, QRect>> rects;
    // With a cell starting at x 100 and a first text 48 wide, the buttons start at 104 and 104 +
    // 64 + 6 = 174. An action that is not offered takes no room: a lone picture button moves to
    // 104.
    int x = cell.left() + 4;
    const int h = fm.height() + 8;
    const int y = cell.top() + (cell.height() - h) / 2;
    for (const auto& [bit, text] :
         {std::make_pair(HISTORY_ACTION, HISTORY_TEXT), std::make_pair(PICTURE_ACTION, PICTURE_TEXT)}) {
        if (!(actions & bit))
            continue;
        const int w = fm.horizontalAdvance(text) + 16;
        rects.emplace_back(bit, QRect(x, y, w, h));
        x += w + 6;
    }
    return rects;
}

// The frame is centred and has a fixed size whatever the picture's shape: a cell of 100 x 72 at
// the origin puts it at (10, 6). Clicks are tested against this frame, so the margin beside a
// narrow picture counts as the picture.
QRect thumb_rect(const QRect& cell)
{
    return QRect(cell.left() + (cell.width() - THUMB_W) / 2, cell.top() + (cell.height() - THUMB_H) / 2, THUMB_W,
                 THUMB_H);
}

// Badges, thumbnails and buttons are painted: a report of thousands of
// entries makes no widget per row. The buttons read as push buttons inside
// their cell for a screen reader (ItemButtons).
class ReportCellDelegate : public QStyledItemDelegate, public ItemButtons {
public:
    // `press`: what a button does, by the row and the action (as a click).
    ReportCellDelegate(QTableView* table, std::function<void(int row, int action)> press)
        : QStyledItemDelegate(table), table_(table), press_(std::move(press))
    {}

    // The rectangles come from visualRect and are thus in viewport coordinates, as the mouse
    // positions in the dialog's event filter are.
    std::vector<DrawnButton> drawn_buttons(const QModelIndex& index) const override
    {
        std::vector<DrawnButton> out;
        if (index.column() != BatchReportItemsModel::ActionColumn)
            return out;
        const int actions = index.data(BatchReportItemsModel::ActionsRole).toInt();
        for (const auto& [bit, rect] : action_rects(table_->visualRect(index), actions, table_->font()))
            out.push_back({bit == HISTORY_ACTION ? HISTORY_TEXT : PICTURE_TEXT, rect});
        return out;
    }
    // A text that is neither button is ignored. Whether the row offers the action is not checked
    // here; show_history and show_picture do that themselves.
    void press_drawn_button(const QModelIndex& index, const QString& text) override
    {
        if (text == HISTORY_TEXT || text == PICTURE_TEXT)
            press_(index.row(), text == HISTORY_TEXT ? HISTORY_ACTION : PICTURE_ACTION);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        switch (index.column()) {
        case BatchReportItemsModel::StatusColumn:
            paint_badge(painter, option, index);
            return;
        case BatchReportItemsModel::ThumbColumn:
            paint_thumb(painter, option, index);
            return;
        case BatchReportItemsModel::ActionColumn:
            paint_actions(painter, option, index);
            return;
        default:
            QStyledItemDelegate::paint(painter, option, index);
        }
    }

private:
    // Draws the cell's panel and selection in the table's style, beneath what the paint_ methods
    // add.
    void background(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
    {
        QStyleOptionViewItem plain = option;
        initStyleOption(&plain, index);
        // initStyleOption has just filled in the display text and the decoration; left there, the
        // style would draw the status text or the thumbnail a second time under the painted one.
        plain.text.clear();
        plain.icon = QIcon();
        const QWidget* w = option.widget;
        // Without a widget there is no style to ask: the panel is left out and the cell's content
        // is painted alone.
        QStyle* style = w ? w->style() : nullptr;
        if (style)
            style->drawControl(QStyle::CE_ItemViewItem, &plain, painter, w);
    }

    void paint_badge(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
    {
        background(painter, option, index);
        const QString text = index.data(Qt::DisplayRole).toString();
        const QColor color(index.data(BatchReportItemsModel::ColorRole).toString());
        const QFont font = pixel_font(option.font, 12);
        const QFontMetrics fm(font);
        // Measured at the origin first, then moved so that the centres meet. A text of 24 x 16
        // gives 40 x 20 with its centre at (19, 9); in a cell centred at (50, 36) the badge starts
        // at (31, 27).
        const QRect r(0, 0, fm.horizontalAdvance(text) + 16, fm.height() + 4);
        const QRect badge(option.rect.center() - r.center(), r.size());
        // The view uses one painter for cell after cell; without save and restore the pen, font
        // and antialiasing set here would carry over into the next cells.
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(badge, 4, 4);
        painter->fillPath(path, color);
        painter->setPen(Qt::white);
        painter->setFont(font);
        painter->drawText(badge, Qt::AlignCenter, text);
        painter->restore();
    }

    void paint_thumb(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
    {
        background(painter, option, index);
        const QRect frame = thumb_rect(option.rect);
        painter->save();
        painter->fillRect(frame, QColor(QStringLiteral("#F5F7FA")));
        painter->setPen(QColor(QStringLiteral("#DCDFE6")));
        // A one pixel pen draws its right and bottom lines just outside the rectangle given, so
        // the rectangle is shrunk by one to keep the border within the frame.
        painter->drawRect(frame.adjusted(0, 0, -1, -1));
        // Painting is what loads a thumbnail: the model decodes the file at the first request and
        // answers from its cache afterwards. A null pixmap stands for no path, a missing file or
        // one that could not be decoded.
        const QPixmap pixmap = index.data(Qt::DecorationRole).value<QPixmap>();
        if (!pixmap.isNull()) {
            // The pixmap is drawn at its own size, not stretched: one of 45 x 60 sits 17 pixels
            // from the frame's left edge.
            const QPoint at(frame.left() + (frame.width() - pixmap.width()) / 2,
                            frame.top() + (frame.height() - pixmap.height()) / 2);
            painter->drawPixmap(at, pixmap);
        } else {
            painter->setPen(QColor(QStringLiteral("#909399")));
            painter->setFont(pixel_font(option.font, 11));
            painter->drawText(frame, Qt::AlignCenter, QStringLiteral("无图"));
        }
        painter->restore();
    }

    void paint_actions(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
    {
        background(painter, option, index);
        const int actions = index.data(BatchReportItemsModel::ActionsRole).toInt();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setFont(pixel_font(option.font, BTN_FONT_SIZE_SM));
        // The event filter rebuilds these rectangles from visualRect and the table's font, so no
        // extra offset may be added while painting.
        for (const auto& [bit, rect] : action_rects(option.rect, actions, option.font)) {
            QPainterPath path;
            path.addRoundedRect(rect, 4, 4);
            painter->fillPath(path, theme_color(bit == HISTORY_ACTION ? "primary" : "slate"));
            painter->setPen(Qt::white);
            painter->drawText(rect, Qt::AlignCenter, bit == HISTORY_ACTION ? HISTORY_TEXT : PICTURE_TEXT);
        }
        painter->restore();
    }

    QTableView* table_;
    // Called for presses that come through press_drawn_button; mouse clicks reach the dialog by
    // its event filter instead.
    std::function<void(int row, int action)> press_;
};

}  // namespace

// An unknown status is shown as it stands, and an empty one as "未知", so the badge always has a
// text.
QString _status_text(const QString& status)
{
    if (status == QLatin1String("success"))
        return QStringLiteral("成功");
    if (status == QLatin1String("failed"))
        return QStringLiteral("失败");
    if (status == QLatin1String("skipped"))
        return QStringLiteral("跳过");
    if (status == QLatin1String("unconfirmed"))
        return QStringLiteral("提交未确认");
    return status.isEmpty() ? QStringLiteral("未知") : status;
}

// Any other status, an empty one included, gets the grey. The head line of the detail dialog
// spells out the same four colours, so a change here has to be made there too.
QString _status_color(const QString& status)
{
    if (status == QLatin1String("success"))
        return QStringLiteral("#4CAF50");
    if (status == QLatin1String("failed"))
        return QStringLiteral("#F44336");
    if (status == QLatin1String("skipped"))
        return QStringLiteral("#FF9800");
    if (status == QLatin1String("unconfirmed"))
        return QStringLiteral("#9C27B0");
    return QStringLiteral("#909399");
}

// --- the list ------------------------------------------------------------------------------------

BatchReportListDialog::BatchReportListDialog(QStringList output_dirs, QWidget* parent,
                                             std::shared_ptr<UserPrompts> prompts)
    : QDialog(parent), output_dirs_(std::move(output_dirs)), prompts_(prompts_or_widgets(std::move(prompts)))
{
    apply_window_icon(this);
    setWindowTitle(QStringLiteral("批量生成报告"));
    setMinimumSize(680, 520);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    head_label = new QLabel(QStringLiteral("以下为本项目相关的历史批量生成报告，按时间倒序排列："), this);
    head_label->setStyleSheet(QStringLiteral("font-size: 11px; color: #606266;"));
    layout->addWidget(head_label);
    list = new QListWidget(this);
    list->setAccessibleName(QStringLiteral("批量生成报告列表"));
    list->setSpacing(4);
    // The view measures one item and takes its size for the others. This holds because each
    // report's text has two lines; a text with more lines would be cut off.
    list->setUniformItemSizes(true);
    layout->addWidget(list, 1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    refresh_btn = new QPushButton(QStringLiteral("刷新"), this);
    detail_btn = new QPushButton(QStringLiteral("查看详情"), this);
    close_btn = new QPushButton(QStringLiteral("关闭"), this);
    style_button(refresh_btn, QStringLiteral("primary"));
    style_button(detail_btn, QStringLiteral("primary"));
    style_button(close_btn, QStringLiteral("gray"));
    buttons->addWidget(refresh_btn);
    buttons->addWidget(detail_btn);
    buttons->addWidget(close_btn);
    layout->addLayout(buttons);

    connect(refresh_btn, &QPushButton::clicked, this, [this] { reload(); });
    connect(detail_btn, &QPushButton::clicked, this, [this] { open_current(); });
    connect(close_btn, &QPushButton::clicked, this, &QDialog::accept);
    connect(list, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { open_entry(item->data(Qt::UserRole).toString()); });
    // Comes last because it fills `list`, which must exist by now.
    reload();
}

// Scans the folders again and rebuilds the rows. scanned_ is replaced together with them, so the
// paths stored in the rows match the reports open_entry looks up.
void BatchReportListDialog::reload()
{
    list->clear();
    scanned_ = scan_batch_reports(output_dirs_);
    if (scanned_.empty()) {
        // Giving the list as parent appends the item and hands over its ownership.
        auto* none = new QListWidgetItem(QStringLiteral("暂无批量生成报告"), list);
        // Without flags the notice can be neither selected nor activated. It also carries no path,
        // which open_entry would ignore.
        none->setFlags(Qt::NoItemFlags);
        return;
    }
    // Rows keep the order in which scan_batch_reports returned the reports; the order the heading
    // announces is not made here.
    for (const auto& [path, report] : scanned_) {
        QString title = json_str(report, "title");
        if (title.isEmpty())
            title = QStringLiteral("未命名报告");
        // All three texts go in with one arg() call, so a title that itself contains "%3" is left
        // as written.
        const QString text =
            QStringLiteral("%1\u3000%2\n%3")
                .arg(json_str(report, "created_at"), title, counts_line(json_object(report, "summary")));
        auto* item = new QListWidgetItem(text, list);
        // The path is the key by which open_entry finds the parsed report in scanned_.
        item->setData(Qt::UserRole, path);
        item->setToolTip(path);
    }
}

void BatchReportListDialog::open_current()
{
    // The report chosen: a click or the arrow keys select the current
    // entry, but a screen reader selects one and leaves the current where
    // it was.
    const QList<QListWidgetItem*> selected = list->selectedItems();
    QListWidgetItem* item = selected.isEmpty() ? list->currentItem() : selected.first();
    // With nothing selected and no current entry the button does nothing.
    if (item)
        open_entry(item->data(Qt::UserRole).toString());
}

// Opens the detail dialog for a path, preferring the report as the last scan read it; a file
// changed since then shows its new content after a reload.
void BatchReportListDialog::open_entry(const QString& path)
{
    if (path.isEmpty())
        return;
    Json report;
    const auto found = std::find_if(scanned_.begin(), scanned_.end(), [&](const auto& p) { return p.first == path; });
    if (found != scanned_.end()) {
        report = found->second;
    } else {
        // A path the last scan did not return is read from disk. When reading throws, the user
        // gets a warning and no dialog is opened.
        try {
            report = read_json_utf8(path);
        } catch (const std::exception& e) {
            prompts_->warning(this, QStringLiteral("打开失败"),
                              QStringLiteral("无法读取报告：%1").arg(QString::fromUtf8(e.what())));
            return;
        }
    }
    // The factory below captures this copy, the path and the report by reference, so open_dialog
    // has to run it before this method returns.
    const std::shared_ptr<UserPrompts> prompts = prompts_;
    open_dialog<BatchReportDetailDialog>(
        [&]() -> QObject* { return new BatchReportDetailDialog(path, report, this, prompts); });
}

// --- the entries of one report ---------------------------------------------------------------------------

BatchReportItemsModel::BatchReportItemsModel(Json report, QObject* parent)
    : QAbstractTableModel(parent), report_(std::move(report))
{
    // Taken from the member, since the argument has been moved from. report_ must not be changed
    // afterwards: items_ refers to its entries, and the two caches are sized by them.
    items_ = &json_array(report_, "items");
    // One slot per entry in each cache; an empty optional means not looked up yet, which differs
    // from a stored empty result.
    pictures_.resize(items_->size());
    thumbs_.resize(items_->size());
}

int BatchReportItemsModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(items_->size());
}

int BatchReportItemsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// The row is not checked against the range; callers must pass 0 to rowCount() - 1.
const Json& BatchReportItemsModel::item(int row) const
{
    return (*items_)[static_cast<size_t>(row)];
}

QString BatchReportItemsModel::score_text(const Json& item)
{
    const Json* score = json_find(item, "avg_score");
    // A score of null or of another type counts as no score.
    const bool has_score = score && score->is_number();
    const QString score_part =
        // One decimal, ties to even as the report's other readers round.
        has_score ? QStringLiteral("均分 %1").arg(round_half_even(score->get<double>(), 1), 0, 'f', 1) : QString();
    const long long attempts = json_int(item, "attempts_count", 0);
    if (attempts != 0)
        return has_score ? QStringLiteral("尝试 %1 次 / %2").arg(attempts).arg(score_part)
                         : QStringLiteral("尝试 %1 次").arg(attempts);
    return score_part;
}

// An entry's own folder goes ahead of the report's output_dir, which serves the entries that name
// none.
QString BatchReportItemsModel::history_dir(int row) const
{
    const QString own = json_str(item(row), "history_dir");
    return own.isEmpty() ? json_str(report_, "output_dir") : own;
}

// Tells that there is a key and a folder to look in, not that records exist: nothing is opened
// here, and show_history may still find none.
bool BatchReportItemsModel::has_history(int row) const
{
    return !json_str(item(row), "history_key").isEmpty() && !history_dir(row).isEmpty();
}

QString BatchReportItemsModel::picture(int row) const
{
    // The disk is asked once per row, as painting and mouse moves come here again and again. A
    // file that appears or vanishes later goes unnoticed by this model.
    std::optional<QString>& cached = pictures_[static_cast<size_t>(row)];
    if (!cached) {
        const QString path = json_str(item(row), "final_image_path");
        // An empty string is the stored answer for both no path and no such file, so callers need
        // one test.
        cached = !path.isEmpty() && QFileInfo(path).isFile() ? path : QString();
    }
    return *cached;
}

QPixmap BatchReportItemsModel::thumbnail(int row) const
{
    std::optional<QPixmap>& cached = thumbs_[static_cast<size_t>(row)];
    if (!cached) {
        // Stored before any decoding, so a picture that is missing or fails to decode is
        // remembered as a null pixmap and not tried again at each repaint.
        cached = QPixmap();
        const QString path = picture(row);
        if (!path.isEmpty()) {
            // Decoded at thumbnail size: a page of 4K pictures stays light.
            QImageReader reader(path);
            reader.setAutoTransform(true);
            // This is the size before the stored rotation is applied. 4000 x 3000 is decoded at 80
            // x 60, and a small 40 x 30 is enlarged to the same; when the format cannot tell its
            // size, the picture is decoded in full.
            const QSize full = reader.size();
            if (full.isValid())
                reader.setScaledSize(full.scaled(THUMB_W, THUMB_H, Qt::KeepAspectRatio));
            const QImage image = reader.read();
            // A second scaling is still needed for pictures decoded in full and for turned ones:
            // 80 x 60 rotated by 90 degrees becomes 60 x 80, too high for the frame, and is
            // brought down to 45 x 60.
            if (!image.isNull())
                cached = QPixmap::fromImage(
                    image.size().width() > THUMB_W || image.size().height() > THUMB_H
                        ? image.scaled(THUMB_W, THUMB_H, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                        : image);
        }
    }
    return *cached;
}

QVariant BatchReportItemsModel::data(const QModelIndex& index, int role) const
{
    // Keeps item() and the caches, which do not check their row, within range.
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const int row = index.row();
    const Json& entry = item(row);
    switch (index.column()) {
    case IndexColumn:
        if (role == Qt::DisplayRole) {
            // The index stored in the report wins. Without an integer there the row number is
            // used, counted from 0, so the third row shows 2.
            const Json* i = json_find(entry, "index");
            return i && i->is_number_integer() ? QString::number(i->get<long long>()) : QString::number(row);
        }
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignCenter);
        break;
    case NameColumn:
        if (role == Qt::DisplayRole)
            return json_str(entry, "name");
        if (role == Qt::ToolTipRole) {
            // The message comes first here, for a successful entry as well, whose reason cell
            // stays empty.
            const QString message = json_str(entry, "message");
            return plain_tooltip(message.isEmpty() ? json_str(entry, "name") : message);
        }
        break;
    case StatusColumn:
        if (role == Qt::DisplayRole)
            return _status_text(json_str(entry, "status"));
        if (role == ColorRole)
            return _status_color(json_str(entry, "status"));
        break;
    case ReasonColumn:
        // Why an entry failed or was skipped reads in its row, not only in a tooltip.
        if (json_str(entry, "status") == QLatin1String("success"))
            break;
        if (role == Qt::DisplayRole)
            return json_str(entry, "message");
        if (role == Qt::ToolTipRole && !json_str(entry, "message").isEmpty())
            return plain_tooltip(json_str(entry, "message"));
        break;
    case ScoreColumn:
        if (role == Qt::DisplayRole)
            return score_text(entry);
        if (role == Qt::TextAlignmentRole)
            return int(Qt::AlignCenter);
        break;
    // The decoration may decode a file, while the path and the tooltip need just the cached file
    // check.
    case ThumbColumn:
        if (role == Qt::DecorationRole)
            return thumbnail(row);
        if (role == PathRole)
            return picture(row);
        if (role == Qt::ToolTipRole && !picture(row).isEmpty())
            return plain_tooltip(picture(row));
        break;
    case ActionColumn:
        // Builds the mask that action_rects reads: an entry with a history but no picture file
        // gives 1, with both 3.
        if (role == ActionsRole)
            return (has_history(row) ? HISTORY_ACTION : 0) | (picture(row).isEmpty() ? 0 : PICTURE_ACTION);
        break;
    default:
        break;
    }
    return {};
}

QVariant BatchReportItemsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    // One title per column, in the order of the column enum. The check below goes by ColumnCount,
    // not by the length of this array, so a new column needs its title here as well.
    static const char* const titles[] = {"序号", "名称", "状态", "原因", "尝试/分数", "缩略图", "操作"};
    return section >= 0 && section < ColumnCount ? QString::fromUtf8(titles[section]) : QVariant();
}

// --- one report ------------------------------------------------------------------------------------------

BatchReportDetailDialog::BatchReportDetailDialog(const QString& report_path, const Json& report_data, QWidget* parent,
                                                 std::shared_ptr<UserPrompts> prompts)
    : QDialog(parent), report_path_(report_path), prompts_(prompts_or_widgets(std::move(prompts)))
{
    const QString title = json_str(report_data, "title");
    apply_window_icon(this);
    setWindowTitle(QStringLiteral("批量生成报告 - %1").arg(title.isEmpty() ? QStringLiteral("未命名") : title));
    // Wide enough for the names and the reasons beside them.
    setMinimumSize(1040, 600);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    const Json& summary = json_object(report_data, "summary");
    // The count is a number turned into text, so it can go into the markup without escaping.
    const auto colored = [&](const char* key, const char* color) {
        return QStringLiteral("<span style=\"color:%1\">%2</span>")
            .arg(QString::fromLatin1(color), count_text(summary, key));
    };
    // The label shows rich text, so the date and the title, which come from the report file, are
    // escaped; a "<" in them then reads as a plain character.
    QString counts =
        QStringLiteral("生成时间：%1\u3000总计 %2\u3000成功 %3\u3000失败 %4\u3000跳过 %5")
            .arg(json_str(report_data, "created_at").toHtmlEscaped(), count_text(summary, "total"),
                 colored("success", "#4CAF50"), colored("failed", "#F44336"), colored("skipped", "#FF9800"));
    if (json_int(summary, "unconfirmed", 0) > 0)
        counts += QStringLiteral("\u3000未确认 %1").arg(colored("unconfirmed", "#9C27B0"));
    head_label = new QLabel(this);
    head_label->setTextFormat(Qt::RichText);
    head_label->setText(QStringLiteral("<b>%1</b><br><span style=\"font-size:11px; color:#606266;\">%2</span>")
                            .arg((title.isEmpty() ? QStringLiteral("未命名报告") : title).toHtmlEscaped(), counts));
    layout->addWidget(head_label);

    // The model takes its own copy of the report, so report_data need not outlive this
    // constructor.
    model = new BatchReportItemsModel(report_data, this);
    table = new QTableView(this);
    table->setAccessibleName(QStringLiteral("报告明细"));
    table->setModel(model);
    // setItemDelegate does not take ownership; the delegate belongs to the table because it is
    // constructed with it as parent.
    table->setItemDelegate(new ReportCellDelegate(table, [this](int row, int action) {
        if (action == HISTORY_ACTION)
            show_history(row);
        else
            show_picture(row);
    }));
    make_drawn_buttons_accessible(table);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A long reason wraps within its row.
    table->setWordWrap(true);
    table->verticalHeader()->hide();
    // With one fixed height no row is measured by its content, which keeps a report of thousands
    // of entries quick to lay out.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(ROW_HEIGHT);
    QHeaderView* header = table->horizontalHeader();
    // Sets every section, so it must come before the exception for the reason column. Both need
    // the model in place, as the header has no sections without it.
    header->setSectionResizeMode(QHeaderView::Fixed);
    // The reason takes what the names leave.
    header->setSectionResizeMode(BatchReportItemsModel::ReasonColumn, QHeaderView::Stretch);
    const QFontMetrics fm(table->font());
    // Starts from six characters as the least width and stops measuring once a name reaches the
    // cap. A widest name of 150 gives 166 with the padding; one of 230 would give 246 and is held
    // at 240.
    int name_width = fm.horizontalAdvance(QStringLiteral("名称名称名称"));
    for (int row = 0; row < model->rowCount() && name_width < MAX_NAME_WIDTH; ++row)
        name_width = std::max(name_width, fm.horizontalAdvance(json_str(model->item(row), "name")));
    header->resizeSection(BatchReportItemsModel::NameColumn, std::min(name_width + 16, MAX_NAME_WIDTH));
    const QFontMetrics small(pixel_font(table->font(), BTN_FONT_SIZE_SM));
    header->resizeSection(BatchReportItemsModel::IndexColumn, fm.horizontalAdvance(QStringLiteral("序号0000")) + 16);
    header->resizeSection(BatchReportItemsModel::StatusColumn, fm.horizontalAdvance(QStringLiteral("提交未确认")) + 32);
    header->resizeSection(BatchReportItemsModel::ScoreColumn,
                          fm.horizontalAdvance(QStringLiteral("尝试 00 次 / 均分 100.0")) + 20);
    header->resizeSection(BatchReportItemsModel::ThumbColumn, THUMB_W + 20);
    // Follows action_rects: 16 of padding for each of two buttons, the gap of 6, and 12 for the
    // left inset of 4 and some room at the right. A change there has to be repeated here.
    header->resizeSection(BatchReportItemsModel::ActionColumn,
                          small.horizontalAdvance(HISTORY_TEXT + PICTURE_TEXT) + 32 + 6 + 12);
    // Mouse events go to the viewport, not to the table itself.
    table->viewport()->installEventFilter(this);
    // Without tracking, moves arrive only while a button is held, and the hand cursor would not
    // appear on hovering.
    table->viewport()->setMouseTracking(true);
    layout->addWidget(table, 1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    close_btn = new QPushButton(QStringLiteral("关闭"), this);
    style_button(close_btn, QStringLiteral("gray"));
    buttons->addWidget(close_btn);
    layout->addLayout(buttons);
    connect(close_btn, &QPushButton::clicked, this, &QDialog::accept);
}

// Works out which painted button or thumbnail lies under the mouse, then sets the cursor on a move
// or runs the action on a left press. The second press of a double click has another event type
// and does not open anything again.
bool BatchReportDetailDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != table->viewport() ||
        (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseMove))
        return QDialog::eventFilter(watched, event);
    const QPoint pos = static_cast<QMouseEvent*>(event)->pos();
    const QModelIndex index = table->indexAt(pos);
    const QRect cell = table->visualRect(index);
    bool over_thumb = false;
    int action = 0;
    // A frame that reads "无图" does not count, so it gets neither the hand cursor nor a click.
    if (index.isValid() && index.column() == BatchReportItemsModel::ThumbColumn)
        over_thumb = !model->picture(index.row()).isEmpty() && thumb_rect(cell).contains(pos);
    if (index.isValid() && index.column() == BatchReportItemsModel::ActionColumn) {
        const int actions = model->data(index, BatchReportItemsModel::ActionsRole).toInt();
        // The gap between the buttons means that at most one rectangle holds the position.
        for (const auto& [bit, rect] : action_rects(cell, actions, table->font())) {
            if (rect.contains(pos))
                action = bit;
        }
    }
    if (event->type() == QEvent::MouseMove) {
        table->viewport()->setCursor(over_thumb || action ? Qt::PointingHandCursor : Qt::ArrowCursor);
        // The move is passed on, so the table still handles it.
        return false;
    }
    if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton)
        return false;
    if (over_thumb || action == PICTURE_ACTION) {
        show_picture(index.row());
        // Consumes the press: a click on a button or picture does not also select the row. Presses
        // elsewhere return false below and select as usual.
        return true;
    }
    if (action == HISTORY_ACTION) {
        show_history(index.row());
        return true;
    }
    return false;
}

// Checks the path again, since a screen reader's press comes here without the test the event
// filter makes.
void BatchReportDetailDialog::show_picture(int row)
{
    const QString path = model->picture(row);
    if (!path.isEmpty())
        show_image_preview(this, path);
}

void BatchReportDetailDialog::show_history(int row)
{
    if (!model->has_history(row))
        return;
    const Json records = image_auto_pipeline::load_history_with_legacy(model->history_dir(row),
                                                                       json_str(model->item(row), "history_key"));
    // A key without stored records is a normal case and is answered with a notice instead of an
    // empty window.
    if (!records.is_array() || records.empty()) {
        prompts_->information(this, QStringLiteral("无历史"), QStringLiteral("未找到该图片的生成历史记录。"));
        return;
    }
    generation_assistants()->show_attempts(this, json_str(model->item(row), "name"), records, model->history_dir(row),
                                           {});
}

BatchReportListDialog* open_batch_report_list(const QStringList& output_dirs, QWidget* parent,
                                              std::shared_ptr<UserPrompts> prompts)
{
    // The factory moves `prompts` away and captures the arguments by reference, so it must run at
    // most once and before this function returns.
    return open_dialog<BatchReportListDialog>(
        [&]() -> QObject* { return new BatchReportListDialog(output_dirs, parent, std::move(prompts)); });
}

}  // namespace cq
