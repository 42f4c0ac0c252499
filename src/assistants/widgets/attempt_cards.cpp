/*
 * Shows generation attempts as painted cards in a list view, with buttons that are drawn rather
 * than being real widgets. JSON records go into the model, the delegate reads them through
 * RecordRole, and one layout function turns a record and a rectangle into the places of thumbnail,
 * text and buttons. Painting, size hints, clicks, tooltips and the hand cursor all use that
 * layout, so what is drawn and what reacts stay in step. Clicks come back to the list as a row
 * number and become signals, a picture preview or a background refetch. A refetch result is
 * matched to its card by image path, because rows can move while it runs.
 */
#include "assistants/widgets/attempt_cards.h"

#include "assistants/attempt_refetch.h"
#include "assistants/attempt_report.h"
#include "assistants/auto_history.h"
#include "data/crash_guard.h"
#include "data/dialog_threads.h"
#include "data/errors.h"
#include "data/path_utils.h"
#include "ui/image_preview.h"
#include "ui/ui_theme.h"

#include <QApplication>
#include <QCursor>
#include <QFileInfo>
#include <QHelpEvent>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QTextDocument>
#include <QToolTip>

#include <algorithm>
#include <cmath>

namespace cq {
namespace {

namespace iap = image_auto_pipeline;
using Button = AttemptCardDelegate::Button;

// The card's box model, in pixels.
constexpr int ROW_GAP = 6;  // between two cards
constexpr int BUTTON_WIDTH = 84;
// At most three buttons are stacked, taking 3 * 26 + 2 * 6 = 90 pixels. That is below the 96 of
// the larger thumbnail, so with these values the buttons do not make a card taller.
constexpr int BUTTON_HEIGHT = 26;
constexpr int BUTTON_GAP = 6;
// Added after every placed text line, so layout_for takes one gap off again at the end.
constexpr int LINE_GAP = 4;

// Padding on the four sides of a card; `spacing` is the horizontal distance between the thumbnail,
// text and button columns.
struct Box {
    int left, top, right, bottom, spacing;
};
constexpr Box CARD_BOX{8, 6, 8, 6, 10};
constexpr Box LIVE_BOX{6, 4, 6, 4, 8};

// The full-width space is only measured, to set the distance between score chips; it is not drawn.
QString ideographic_gap()
{
    return QStringLiteral("\u3000");
}

// Measures in a rectangle 1,000,000 pixels high so that long text is not cut, and at least 10 wide
// so that a collapsed column still gives a usable height. The font and wrap flag must match the
// drawText call in paint, or the text would overrun its rectangle.
int wrapped_height(const QFont& font, const QString& text, int width)
{
    if (text.isEmpty())
        return 0;
    return QFontMetrics(font).boundingRect(QRect(0, 0, std::max(width, 10), 1000000), Qt::TextWordWrap, text).height();
}

// The height of rich text (a live card's scorer line) wrapped at `width`.
int rich_height(const QFont& font, const QString& html, int width)
{
    // Font, zero margin and text width must be the same here as in draw_rich. Qt's default
    // document margin would otherwise shift the text and change its height.
    QTextDocument doc;
    doc.setDefaultFont(font);
    doc.setDocumentMargin(0);
    doc.setHtml(html);
    doc.setTextWidth(std::max(width, 10));
    // Rounded up, since a fractional height cut down to whole pixels could clip the last line.
    return static_cast<int>(std::ceil(doc.size().height()));
}

void draw_rich(QPainter* painter, const QFont& font, const QString& html, const QRect& rect)
{
    QTextDocument doc;
    doc.setDefaultFont(font);
    doc.setDocumentMargin(0);
    doc.setHtml(html);
    doc.setTextWidth(rect.width());
    painter->save();
    // The document draws from its own origin, so the painter is moved to the rectangle first; save
    // and restore keep that shift from the rest of the card.
    painter->translate(rect.topLeft());
    doc.drawContents(painter, QRectF(0, 0, rect.width(), rect.height()));
    painter->restore();
}

// Empty when the record has no change notes, which layout_for takes as the sign to reserve no
// line.
QString changes_line(const Json& record)
{
    const QStringList notes = iap::change_notes(record);
    return notes.isEmpty() ? QString() : QStringLiteral("优化改动：") + notes.join(QStringLiteral("；"));
}

// Asked anew on each call, so a card's set of buttons can change between two layouts without any
// change to its record.
bool picture_exists(const Json& record)
{
    return is_file_path_valid(json_str(record, "image_path"));
}

}  // namespace

// --- the model ------------------------------------------------------------------------------

AttemptListModel::AttemptListModel(QObject* parent) : QAbstractListModel(parent) {}

int AttemptListModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: a valid parent is one of the rows, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(records_.size());
}

QVariant AttemptListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Json& r = records_[static_cast<size_t>(index.row())];
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return iap::attempt_head_text(r);
    // Hands out the whole record by value; the delegate works from this copy.
    if (role == RecordRole)
        return QVariant::fromValue(r);
    return {};
}

const Json& AttemptListModel::record(int row) const
{
    // An out-of-range row gives a shared empty object, so callers can read fields without a check.
    // The reference to a real record lasts only until the records change, which is why code that
    // emits signals takes a copy first.
    static const Json none = Json::object();
    return row >= 0 && row < rowCount() ? records_[static_cast<size_t>(row)] : none;
}

// The reset invalidates persistent indexes, so a button press begun before it no longer matches a
// card. The selected image path is kept and marks its card again if it is in the new records.
void AttemptListModel::set_records(std::vector<Json> records, const QString& history_dir)
{
    beginResetModel();
    records_ = std::move(records);
    // `history_dirs_` runs parallel to `records_`: entry i is the folder of record i. Every change
    // of length must touch both.
    history_dirs_.assign(records_.size(), history_dir);
    endResetModel();
}

void AttemptListModel::insert_top(const Json& record, const QString& history_dir)
{
    // Must come before the vectors change, so that views and persistent indexes move down by one
    // row along with the cards.
    beginInsertRows(QModelIndex(), 0, 0);
    records_.insert(records_.begin(), record);
    history_dirs_.insert(history_dirs_.begin(), history_dir);
    endInsertRows();
}

QString AttemptListModel::history_dir(int row) const
{
    // An out-of-range row gives an empty string, which refetch treats the same as a record without
    // a folder.
    return row >= 0 && row < rowCount() ? history_dirs_[static_cast<size_t>(row)] : QString();
}

// Swaps the record in place. Its history folder stays, and as no row moves, persistent indexes
// need no update.
void AttemptListModel::replace(int row, const Json& record)
{
    if (row < 0 || row >= rowCount())
        return;
    // The card's height may change with its record: the views lay out again.
    emit layoutAboutToBeChanged();
    records_[static_cast<size_t>(row)] = record;
    emit layoutChanged();
    emit dataChanged(index(row), index(row));
}

// Returns the first match, so of two records with the same picture the upper one wins. An empty
// path finds nothing, otherwise it would match the first attempt without a picture.
int AttemptListModel::find_image(const QString& image_path) const
{
    if (image_path.isEmpty())
        return -1;
    for (size_t i = 0; i < records_.size(); ++i)
        if (json_str(records_[i], "image_path") == image_path)
            return static_cast<int>(i);
    return -1;
}

void AttemptListModel::set_selected_image(const QString& image_path)
{
    selected_ = image_path;
    // All rows are reported because both the card losing the mark and the one gaining it must be
    // repainted. An empty list has no last row to name.
    if (!records_.empty())
        emit dataChanged(index(0), index(rowCount() - 1));
}

bool AttemptListModel::is_selected(int row) const
{
    // Without the test for an empty selection, every attempt that has no picture would count as
    // selected.
    return !selected_.isEmpty() && json_str(record(row), "image_path") == selected_;
}

// --- the delegate ---------------------------------------------------------------------------

AttemptCardDelegate::AttemptCardDelegate(QListView& view, Style style, bool can_pick)
    : QStyledItemDelegate(&view), view_(view), style_(style), can_pick_(can_pick), thumbs_(200),
      button_host_(std::make_unique<QWidget>())
{
    // Registered under its full name so that the enum can be carried by queued signals and
    // QVariant.
    qRegisterMetaType<cq::AttemptCardDelegate::Button>("cq::AttemptCardDelegate::Button");
    // Builds real buttons that serve purely as style templates for drawControl. `button_host_`
    // owns them, and the delegate keeps plain pointers to them.
    const auto look = [this](Button b, const char* kind) {
        auto* button = new QPushButton(button_text(style_, b), button_host_.get());
        style_button(button, QString::fromLatin1(kind), QStringLiteral("sm"));
        // Polishing normally happens when a widget is first shown; these are not shown, so the
        // style sheet has to be applied here.
        button->ensurePolished();
        return button;
    };
    detail_look_ = look(Button::Details, "slate");
    pick_look_ = look(Button::Pick, "success");
    refetch_look_ = look(Button::Refetch, "warning");
}

AttemptCardDelegate::~AttemptCardDelegate() = default;

// Captions double as keys in press_drawn_button, so two buttons of one card must not share a text.
QString AttemptCardDelegate::button_text(Style style, Button button)
{
    switch (button) {
    case Button::Details:
        return style == Style::Live ? QStringLiteral("详情") : QStringLiteral("查看详情");
    case Button::Pick:
        return QStringLiteral("选为结果");
    case Button::Refetch:
        return QStringLiteral("重新获取");
    case Button::None:
        break;
    }
    return QString();
}

QPushButton* AttemptCardDelegate::template_button(Button button) const
{
    switch (button) {
    case Button::Pick:
        return pick_look_;
    case Button::Refetch:
        return refetch_look_;
    default:
        return detail_look_;
    }
}

int AttemptCardDelegate::card_width() const
{
    // Never below 320, so a very narrow viewport cuts the card instead of squeezing its columns:
    // 500 pixels give 496, and 200 give 320.
    return std::max(320, view_.viewport()->width() - 4);
}

QFont AttemptCardDelegate::font_px(int px, bool bold) const
{
    QFont font = view_.font();
    font.setPixelSize(px);
    font.setBold(bold);
    return font;
}

QSize AttemptCardDelegate::thumb_size() const
{
    return style_ == Style::Live ? QSize(110, 82) : QSize(128, 96);
}

// The height of a card whose text needs no more room than its thumbnail: 4 + 82 + 4 + 6 = 96 in
// the live style, 6 + 96 + 6 + 6 = 114 in the other. layout_for cannot return less.
int AttemptCardDelegate::least_card_height() const
{
    const Box box = style_ == Style::Live ? LIVE_BOX : CARD_BOX;
    return box.top + thumb_size().height() + box.bottom + ROW_GAP;
}

// The order here is the order from top to bottom on the card.
std::vector<Button> AttemptCardDelegate::buttons_for(const Json& record) const
{
    if (style_ == Style::Live)
        return {Button::Details};
    std::vector<Button> out{Button::Details};
    if (can_pick_ && picture_exists(record))
        out.push_back(Button::Pick);
    if (iap::can_refetch(record))
        out.push_back(Button::Refetch);
    return out;
}

// Uses the position and width of `rect` but not its height, which lets sizeHint pass 0. Optional
// parts that are absent keep a null rectangle, and paint and helpEvent skip them by that. Each
// part placed here needs the same condition and font in paint.
AttemptCardDelegate::Layout AttemptCardDelegate::layout_for(const Json& record, const QRect& rect) const
{
    Layout l;
    const Box box = style_ == Style::Live ? LIVE_BOX : CARD_BOX;
    const QRect inner = rect.adjusted(box.left, box.top, -box.right, -box.bottom);
    l.thumb = QRect(inner.topLeft(), thumb_size());

    const std::vector<Button> buttons = buttons_for(record);
    // QRect::right() is the last pixel inside, hence the + 1. For a 496 pixel card outside the
    // live style, inner.right() is 487 and the buttons start at 404.
    const int buttons_left = inner.right() + 1 - BUTTON_WIDTH;
    int y = inner.top();
    for (const Button b : buttons) {
        l.buttons.emplace_back(b, QRect(buttons_left, y, BUTTON_WIDTH, BUTTON_HEIGHT));
        y += BUTTON_HEIGHT + BUTTON_GAP;
    }
    // The loop leaves a gap below the last button, which does not count towards the height.
    const int buttons_height = buttons.empty() ? 0 : y - BUTTON_GAP - inner.top();

    const int info_left = l.thumb.right() + 1 + box.spacing;
    // In the 496 pixel example the text starts at 136 + 10 = 146 and gets 404 - 10 - 146 = 248
    // pixels. The floor of 60 keeps the width positive for rectangles narrower than card_width()
    // gives.
    const int info_width = std::max(60, buttons_left - box.spacing - info_left);
    y = inner.top();
    // Takes the next line of the text column and moves `y` on, so the order of the calls below is
    // the order on the card.
    const auto place = [&](int height) {
        const QRect r(info_left, y, info_width, height);
        y += height + LINE_GAP;
        return r;
    };

    if (style_ == Style::Live) {
        l.head = place(QFontMetrics(font_px(11, true)).height());
        const QFont line_font = font_px(10);
        for (const QString& line : iap::live_score_lines_html(record))
            l.lines.push_back(place(rich_height(line_font, line, info_width)));
    } else {
        l.head = place(QFontMetrics(font_px(12, true)).height());
        const QFont chip_font = font_px(11);
        const QFontMetrics chip_metrics(chip_font);
        const int gap = chip_metrics.horizontalAdvance(ideographic_gap());
        int x = info_left;
        int chip_top = y;
        bool any = false;
        for (const Json& entry : iap::score_entries(record)) {
            const int width = chip_metrics.horizontalAdvance(iap::chip_text(entry));
            // Chips flow like words. With text from 146 to 394, a gap of 11 and chips 120 wide,
            // the second would start at 277 and end at 397, so it opens a new row. `any` keeps the
            // first chip from wrapping, as a chip wider than the column would only leave an empty
            // row above it.
            if (any && x + width > info_left + info_width) {
                x = info_left;
                chip_top += chip_metrics.height() + 2;
            }
            l.chips.emplace_back(x, chip_top, width, chip_metrics.height());
            x += width + gap;
            any = true;
        }
        // The chips bypass `place`, so `y` is moved past their last row by hand; without chips no
        // room is taken.
        if (any)
            y = chip_top + chip_metrics.height() + LINE_GAP;
        const QString pending = iap::pending_job_text(record);
        if (!pending.isEmpty())
            l.pending = place(wrapped_height(font_px(11), pending, info_width));
        // One line only: paint shortens the text to fit and the tooltip gives the full list.
        if (!changes_line(record).isEmpty())
            l.changes = place(QFontMetrics(font_px(10)).height());
        const QString detail = json_str(record, "detail");
        if (!detail.isEmpty())
            l.detail = place(wrapped_height(font_px(10), detail, info_width));
    }
    // The head is placed in both styles, so there is always one trailing gap to remove.
    const int info_height = y - LINE_GAP - inner.top();
    // The tallest of the three columns decides. ROW_GAP is part of the row's height, and paint
    // leaves it blank below the frame.
    l.height = box.top + std::max({thumb_size().height(), info_height, buttons_height}) + box.bottom + ROW_GAP;
    return l;
}

// Wraps at card_width(), which depends on the viewport, so these heights hold only until the view
// is resized.
QSize AttemptCardDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const
{
    const Json record = index.data(AttemptListModel::RecordRole).value<Json>();
    const int width = card_width();
    return {width, layout_for(record, QRect(0, 0, width, 0)).height};
}

// Describes the painted buttons to code outside the delegate. The rectangles are in viewport
// coordinates and so shift with scrolling.
std::vector<DrawnButton> AttemptCardDelegate::drawn_buttons(const QModelIndex& index) const
{
    const Json record = index.data(AttemptListModel::RecordRole).value<Json>();
    const bool fetching = is_fetching(json_str(record, "image_path"));
    std::vector<DrawnButton> out;
    for (const auto& [button, rect] : layout_for(record, view_.visualRect(index)).buttons) {
        // As painted: a fetch under way shows on its button, which takes no click.
        const bool busy = button == Button::Refetch && fetching;
        out.push_back({busy ? QStringLiteral("获取中…") : button_text(style_, button), rect, !busy});
    }
    return out;
}

// Finds the button by its caption. The caption shown during a fetch matches none, and if the
// ordinary one is pressed while a fetch runs, AttemptCardList::refetch turns it down.
void AttemptCardDelegate::press_drawn_button(const QModelIndex& index, const QString& text)
{
    const Json record = index.data(AttemptListModel::RecordRole).value<Json>();
    for (const Button button : buttons_for(record)) {
        if (button_text(style_, button) == text) {
            emit button_clicked(index.row(), button);
            return;
        }
    }
}

QPixmap AttemptCardDelegate::thumbnail(const QString& path) const
{
    if (path.isEmpty())
        return {};
    const QFileInfo info(path);
    if (!info.isFile())
        return {};
    // Modification time and size are part of the key, so a picture rewritten under the same path
    // is decoded again instead of showing its old thumbnail.
    const QString key =
        QStringLiteral("%1|%2|%3").arg(path).arg(info.lastModified().toMSecsSinceEpoch()).arg(info.size());
    if (const QPixmap* known = thumbs_.object(key))
        return *known;
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    QSize target = thumb_size();
    // Knowing the size beforehand lets the reader decode straight to thumbnail size, which spares
    // memory with large pictures. Formats that do not tell it are read in full and scaled
    // afterwards.
    if (full.isValid()) {
        target = full.scaled(thumb_size(), Qt::KeepAspectRatio);
        // A very flat picture can round down to nothing: 10000 x 20 fits as 128 x 0, and the
        // reader needs at least one pixel each way.
        reader.setScaledSize(target.expandedTo(QSize(1, 1)));
    }
    QImage image = reader.read();
    // A failed read is not cached, so the file is tried again at the next paint.
    if (image.isNull())
        return {};
    // The reader's size and scaled size are those before the orientation stored in the file is
    // applied. A 4000 x 3000 picture turned by 90 degrees is read as 128 x 96, comes out as 96 x
    // 128, and is fitted here to 72 x 96.
    if (image.size() != target && target.isValid())
        image = image.scaled(thumb_size(), Qt::KeepAspectRatio, Qt::SmoothTransformation);
    auto* pixmap = new QPixmap(QPixmap::fromImage(image));
    // Copied before the insert, because the cache takes ownership of `pixmap` and may delete it.
    const QPixmap out = *pixmap;
    thumbs_.insert(key, pixmap);
    return out;
}

// Keyed by image path rather than row, so the busy state stays with its picture when cards are
// inserted above.
void AttemptCardDelegate::set_fetching(const QString& image_path, bool fetching)
{
    if (fetching)
        fetching_.insert(image_path);
    else
        fetching_.erase(image_path);
    view_.viewport()->update();
}

void AttemptCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const Json record = index.data(AttemptListModel::RecordRole).value<Json>();
    // Behind a proxy model the cast gives null, and no card is then painted as selected.
    const auto* model = qobject_cast<const AttemptListModel*>(index.model());
    const bool selected = model && model->is_selected(index.row());
    // Leaves ROW_GAP free at the bottom, the blank strip that layout_for included in the height.
    const QRect card = option.rect.adjusted(1, 0, -1, -ROW_GAP);
    const Layout l = layout_for(record, option.rect);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    // The half-pixel inset centres a one-pixel pen on whole pixels; otherwise the antialiased
    // frame would blur over two.
    frame.addRoundedRect(QRectF(card).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    painter->fillPath(frame, QColor(selected ? QStringLiteral("#f1f8f2") : QStringLiteral("#ffffff")));
    painter->setPen(QPen(QColor(selected ? QStringLiteral("#2e7d32") : QStringLiteral("#dcdfe6")), selected ? 2 : 1));
    painter->drawPath(frame);
    // Off again so that the straight thumbnail frame stays sharp.
    painter->setRenderHint(QPainter::Antialiasing, false);

    // The thumbnail.
    painter->fillRect(l.thumb, QColor(QStringLiteral("#fafafa")));
    painter->setPen(QColor(QStringLiteral("#dddddd")));
    // drawRect reaches one pixel beyond the given width and height, so the rectangle is made
    // smaller to stay inside.
    painter->drawRect(l.thumb.adjusted(0, 0, -1, -1));
    const QPixmap thumb = thumbnail(json_str(record, "image_path"));
    if (thumb.isNull()) {
        painter->setPen(QColor(QStringLiteral("#999999")));
        painter->setFont(font_px(11));
        painter->drawText(l.thumb, Qt::AlignCenter, QStringLiteral("无图"));
    } else {
        // Leaves one pixel on each side for the frame: a 128 x 96 thumbnail is fitted into 126 x
        // 94 and drawn at 125 x 94.
        const QSize size = thumb.size().scaled(l.thumb.size() - QSize(2, 2), Qt::KeepAspectRatio);
        const QRect target(l.thumb.center() - QPoint(size.width() / 2, size.height() / 2), size);
        painter->drawPixmap(target, thumb);
    }

    // The head.
    const bool success = json_bool(record, "success");
    painter->setFont(font_px(style_ == Style::Live ? 11 : 12, true));
    painter->setPen(QColor(success ? QStringLiteral("#2e7d32") : QStringLiteral("#c62828")));
    painter->drawText(
        l.head, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
        QFontMetrics(painter->font()).elidedText(iap::attempt_head_text(record), Qt::ElideRight, l.head.width()));

    if (style_ == Style::Live) {
        const QStringList lines = iap::live_score_lines_html(record);
        // The rectangles came from the same list for the same record, so index i pairs line and
        // place; the double bound covers the two lists differing in length.
        for (size_t i = 0; i < l.lines.size() && i < static_cast<size_t>(lines.size()); ++i)
            draw_rich(painter, font_px(10), lines[static_cast<int>(i)], l.lines[i]);
    } else {
        const std::vector<Json> entries = iap::score_entries(record);
        painter->setFont(font_px(11));
        for (size_t i = 0; i < l.chips.size() && i < entries.size(); ++i) {
            painter->setPen(QColor(iap::score_colour(entries[i])));
            painter->drawText(l.chips[i], Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                              iap::chip_text(entries[i]));
        }
        // Still painted with the 11 pixel font set for the chips, the one its height was measured
        // with.
        if (!l.pending.isEmpty()) {
            painter->setPen(QColor(QStringLiteral("#e65100")));
            painter->drawText(l.pending, Qt::TextWordWrap, iap::pending_job_text(record));
        }
        if (!l.changes.isEmpty()) {
            painter->setFont(font_px(10));
            painter->setPen(QColor(QStringLiteral("#1565c0")));
            painter->drawText(
                l.changes, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                QFontMetrics(painter->font()).elidedText(changes_line(record), Qt::ElideRight, l.changes.width()));
        }
        if (!l.detail.isEmpty()) {
            painter->setFont(font_px(10));
            painter->setPen(QColor(QStringLiteral("#666666")));
            painter->drawText(l.detail, Qt::TextWordWrap, json_str(record, "detail"));
        }
    }

    // The buttons, in the look of the theme's buttons.
    const QPoint cursor = view_.viewport()->mapFromGlobal(QCursor::pos());
    const bool fetching = is_fetching(json_str(record, "image_path"));
    for (const auto& [button, rect] : l.buttons) {
        QPushButton* look = template_button(button);
        QStyleOptionButton opt;
        // Takes palette, font metrics and direction from the template. Rectangle and state are
        // replaced below, as the template's own say nothing about this card.
        opt.initFrom(look);
        opt.rect = rect;
        opt.text = button == Button::Refetch && fetching ? QStringLiteral("获取中…") : button_text(style_, button);
        opt.state = QStyle::State_Raised;
        // Same condition as in drawn_buttons and editorEvent: a refetch under way is greyed, has
        // no hover or pressed look and takes no click.
        const bool enabled = !(button == Button::Refetch && fetching);
        if (enabled)
            opt.state |= QStyle::State_Enabled;
        // The option's hover flag covers the whole card, so the cursor position picks out the
        // button.
        if (enabled && rect.contains(cursor) && (option.state & QStyle::State_MouseOver))
            opt.state |= QStyle::State_MouseOver;
        if (enabled && pressed_ == button && pressed_index_ == index)
            opt.state |= QStyle::State_Sunken;
        // Passing the template as the widget lets the style apply that button's style sheet rules.
        look->style()->drawControl(QStyle::CE_PushButton, &opt, painter, look);
    }
    painter->restore();
}

// A button counts as clicked when press and release hit the same one on the same card, so dragging
// off it cancels. Returning true consumes the event, and false leaves it to the view.
bool AttemptCardDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                      const QModelIndex& index)
{
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease)
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    const Json record = index.data(AttemptListModel::RecordRole).value<Json>();
    const Layout l = layout_for(record, option.rect);
    Button hit = Button::None;
    for (const auto& [button, rect] : l.buttons)
        if (rect.contains(mouse->pos()))
            hit = button;
    if (hit == Button::Refetch && is_fetching(json_str(record, "image_path")))
        hit = Button::None;
    if (event->type() == QEvent::MouseButtonPress) {
        pressed_ = hit;
        // Held as a persistent index, so it follows its card if a new attempt is inserted between
        // press and release.
        pressed_index_ = index;
        if (hit != Button::None)
            view_.viewport()->update(option.rect);
        return hit != Button::None || l.thumb.contains(mouse->pos());
    }
    // Compared before the pressed state is cleared. The clearing in turn comes before the signal,
    // so that slots which open a dialog do not leave the button drawn as pressed.
    const bool same = pressed_ == hit && pressed_index_ == index;
    pressed_ = Button::None;
    pressed_index_ = QPersistentModelIndex();
    view_.viewport()->update(option.rect);
    if (hit != Button::None && same) {
        emit button_clicked(index.row(), hit);
        return true;
    }
    if (hit == Button::None && l.thumb.contains(mouse->pos())) {
        emit thumbnail_clicked(index.row());
        return true;
    }
    return false;
}

// The first matching area supplies the text; chips and buttons are looked at last. A thumbnail
// without a picture gets no tip.
bool AttemptCardDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                    const QModelIndex& index)
{
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const Json record = index.data(AttemptListModel::RecordRole).value<Json>();
    const Layout l = layout_for(record, option.rect);
    QString tip;
    const QPoint at = event->pos();
    if (l.thumb.contains(at) && picture_exists(record)) {
        tip = json_str(record, "image_path") + QStringLiteral("\n（点击打开图片）");
    } else if (!l.pending.isEmpty() && l.pending.contains(at)) {
        tip = iap::pending_job_text(record);
    } else if (!l.changes.isEmpty() && l.changes.contains(at)) {
        tip = QStringLiteral("优化改动：\n") + iap::change_notes(record).join(QLatin1Char('\n'));
    } else {
        const std::vector<Json> entries = iap::score_entries(record);
        for (size_t i = 0; i < l.chips.size() && i < entries.size(); ++i)
            if (l.chips[i].contains(at))
                tip = iap::chip_tooltip(entries[i]);
        for (const auto& [button, rect] : l.buttons) {
            if (!rect.contains(at))
                continue;
            switch (button) {
            case Button::Details:
                tip = style_ == Style::Live
                          ? QStringLiteral(
                                "查看完整评分评语与提示词差异（原始提示词 vs "
                                "优化后、上一版 vs 本版，不同之处高亮）")
                          : QStringLiteral("查看本次生成的图片、全部模型评分/评价、使用的提示词与系统优化改动");
                break;
            case Button::Pick:
                tip = QStringLiteral("把这张图片选为最终结果");
                break;
            case Button::Refetch:
                tip = QStringLiteral("向网关查询这次已付费的任务并下载图片，不会重新提交生成");
                break;
            case Button::None:
                break;
            }
        }
    }
    // Hides a tip left from another spot, since the pointer can move from a chip to empty space
    // within one card.
    if (tip.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    // Paths and LLM texts may look like markup: shown as written.
    QToolTip::showText(event->globalPos(), Qt::convertFromPlainText(tip, Qt::WhiteSpaceNormal), view);
    return true;
}

// --- the list -------------------------------------------------------------------------------

AttemptCardList::AttemptCardList(AttemptCardDelegate::Style style, bool can_pick, std::shared_ptr<UserPrompts> prompts,
                                 QWidget* parent)
    : QListView(parent), model_(new AttemptListModel(this)), prompts_(prompts_or_widgets(std::move(prompts)))
{
    // The delegate is a child of this view and reads its viewport and font, so it goes when the
    // view does.
    delegate_ = new AttemptCardDelegate(*this, style, can_pick);
    setModel(model_);
    setItemDelegate(delegate_);
    // Card heights differ with their text, so the view must ask for each size.
    setUniformItemSizes(false);
    setResizeMode(QListView::Adjust);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The highlighted card is set through the model's selected image, not by the view's own
    // selection.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Without tracking, move events arrive only while a button is held, and the hand cursor and
    // hover look would not follow the pointer.
    setMouseTracking(true);
    setSpacing(0);
    make_drawn_buttons_accessible(this);
    setStyleSheet(QStringLiteral("QListView { background: #f5f7fa; border: 1px solid #e4e7ed; }"));
    verticalScrollBar()->setSingleStep(24);

    connect(delegate_, &AttemptCardDelegate::button_clicked, this,
            [this](int row, AttemptCardDelegate::Button button) { trigger(row, button); });
    connect(delegate_, &AttemptCardDelegate::thumbnail_clicked, this, [this](int row) { open_picture(row); });
}

void AttemptCardList::trigger(int row, AttemptCardDelegate::Button button)
{
    if (row < 0 || row >= model_->rowCount())
        return;
    // A copy, because the slots run below may change the model and with it the stored record.
    const Json record = model_->record(row);
    switch (button) {
    case AttemptCardDelegate::Button::Details:
        emit details_requested(record);
        break;
    case AttemptCardDelegate::Button::Pick:
        // Checked again, as the picture may have gone since the button was painted.
        if (picture_exists(record))
            emit pick_requested(record);
        break;
    case AttemptCardDelegate::Button::Refetch:
        refetch(row);
        break;
    case AttemptCardDelegate::Button::None:
        break;
    }
}

void AttemptCardList::open_picture(int row)
{
    const QString path = json_str(model_->record(row), "image_path");
    // The program's own preview: a history file names the picture, and the
    // desktop would open whatever that file is with whatever it is tied to.
    if (is_file_path_valid(path))
        show_image_preview(window(), path);
}

// In viewport coordinates; a null rectangle when the row does not exist or its card lacks that
// button.
QRect AttemptCardList::button_rect(int row, AttemptCardDelegate::Button button) const
{
    const QModelIndex index = model_->index(row);
    if (!index.isValid())
        return {};
    const AttemptCardDelegate::Layout l = delegate_->layout_for(model_->record(row), visualRect(index));
    for (const auto& [b, rect] : l.buttons)
        if (b == button)
            return rect;
    return {};
}

QRect AttemptCardList::thumb_rect(int row) const
{
    const QModelIndex index = model_->index(row);
    if (!index.isValid())
        return {};
    return delegate_->layout_for(model_->record(row), visualRect(index)).thumb;
}

void AttemptCardList::refetch(int row)
{
    const Json record = model_->record(row);
    const QString image = json_str(record, "image_path");
    // Repeated here because a press by caption bypasses the busy check of the mouse handling. It
    // keeps one image from being fetched twice at once.
    if (!iap::can_refetch(record) || delegate_->is_fetching(image))
        return;
    const QString history_dir = model_->history_dir(row);
    // Tested before the card is marked as fetching, so this early return leaves no button stuck in
    // its busy look.
    if (history_dir.isEmpty()) {
        prompts_->warning(window(), QStringLiteral("重新获取失败"),
                          QStringLiteral("找不到该记录所在的历史记录文件夹，无法取回图片"));
        return;
    }
    delegate_->set_fetching(image, true);
    auto* worker = new iap::AttemptRefetchWorker(record, history_dir);
    // With `this` as context, the connection ends with the list, and a late result then calls
    // nothing.
    connect(worker, &iap::AttemptRefetchWorker::refetched, this,
            [this](const Json& old_record, int outcome, const Json& now, const QString& message) {
                guarded_call(QStringLiteral("重新获取"), [&] { on_refetched(old_record, outcome, now, message); });
            });
    start_dialog_thread(worker);
}

void AttemptCardList::on_refetched(const Json& old_record, int outcome, const Json& record, const QString& message)
{
    using Outcome = iap::RefetchResult::Outcome;
    const QString image = json_str(old_record, "image_path");
    // Cleared under the old path, the one it was set with, since the new record may name a
    // different picture.
    delegate_->set_fetching(image, false);
    // Looked up again because rows may have shifted or been replaced during the fetch. With -1 no
    // card is updated, but the change is still signalled and the message shown.
    const int row = model_->find_image(image);
    if (row >= 0 && record != old_record)
        model_->replace(row, record);
    // Emitted before the message box, so listeners have the new record before the user is told of
    // the outcome.
    if (record != old_record)
        emit record_refetched(old_record, record);
    // The worker's signal carries the outcome as a plain int, so it is turned back into the enum
    // here.
    switch (static_cast<Outcome>(outcome)) {
    case Outcome::Fetched:
        prompts_->information(window(), QStringLiteral("已取回"), message);
        break;
    case Outcome::StillRunning:
        prompts_->information(window(), QStringLiteral("提示"), message);
        break;
    case Outcome::JobFailed:
    case Outcome::Failed:
        prompts_->warning(window(), QStringLiteral("重新获取失败"), message);
        break;
    }
}

void AttemptCardList::mouseMoveEvent(QMouseEvent* event)
{
    QListView::mouseMoveEvent(event);
    const QModelIndex index = indexAt(event->pos());
    bool hand = false;
    if (index.isValid()) {
        const Json& record = model_->record(index.row());
        const AttemptCardDelegate::Layout l = delegate_->layout_for(record, visualRect(index));
        hand = l.thumb.contains(event->pos()) && picture_exists(record);
        for (const auto& [button, rect] : l.buttons)
            hand = hand || rect.contains(event->pos());
        // paint works out the hovered button from the cursor position, so the card under the
        // pointer is redrawn as the pointer moves.
        viewport()->update(visualRect(index));
    }
    viewport()->setCursor(hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void AttemptCardList::resizeEvent(QResizeEvent* event)
{
    QListView::resizeEvent(event);
    // Heights follow the width (wrapped verdicts and chips).
    scheduleDelayedItemsLayout();
}

}  // namespace cq
