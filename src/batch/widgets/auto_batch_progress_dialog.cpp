/*
 * Shows a running image batch as one scrolling stream, with a header line per item and a card per
 * attempt under it. The batch's events enter through the dialog's add and set methods, which make
 * sure the item has a header before they hand attempts to the list model. The model keeps its flat
 * rows sorted by item, and its row lookups, insertions and removals rest on that order. The
 * delegate paints headers itself, leaves cards to a shared card delegate, and turns clicks into
 * signals that the dialog answers with a history viewer, a details window or a preview. Skipping
 * and cancelling are only announced by signal from here; the window does not stop any work itself.
 */
#include "batch/widgets/auto_batch_progress_dialog.h"

#include "assistants/attempt_refetch.h"
#include "assistants/attempt_report.h"
#include "assistants/auto_history.h"
#include "assistants/widgets/attempt_viewer.h"
#include "data/crash_guard.h"
#include "data/path_utils.h"
#include "ui/image_preview.h"
#include "ui/ui_theme.h"

#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

namespace cq {

namespace {

namespace iap = image_auto_pipeline;

// An ideographic space, which sets the parts of a header line apart by one full character width.
const QString GAP = QStringLiteral("\u3000");
const QString BLUE = QStringLiteral("#1565c0");
const QString GREEN = QStringLiteral("#2e7d32");
const QString RED = QStringLiteral("#c62828");
const QString ORANGE = QStringLiteral("#e65100");
const QString HISTORY_TEXT = QStringLiteral("选用历史图片");

// Header rows: padding above the text, the button's size, the gap to it.
constexpr int HEADER_TOP = 6;
constexpr int HEADER_BOTTOM = 3;
constexpr int HEADER_SIDE = 4;
// Taller than one line of header text, so it sets the height of a short header: the button is
// drawn 2 px above the text's top, and header_layout counts 26 - 2 = 24 for it, which gives a row
// of 6 + 24 + 3 = 33 px.
constexpr int BUTTON_HEIGHT = 26;
constexpr int BUTTON_GAP = 6;

// An item's cards stay until the item after next starts.
constexpr int KEEP_EXPANDED = 2;

// Reads the last attempt only, not a mean over the attempts. Anything without a numeric score
// there (not an array, an empty array, a missing or non-number avg_score) gives "0".
QString avg_text(const Json& attempts)
{
    if (!attempts.is_array() || attempts.empty())
        return QStringLiteral("0");
    const Json* v = json_find(attempts.back(), "avg_score");
    return v && v->is_number() ? value_text(*v) : QStringLiteral("0");
}

}  // namespace

// --- the model ----------------------------------------------------------------------------------

AutoBatchStreamModel::AutoBatchStreamModel(int items, QObject* parent)
    : QAbstractListModel(parent), items_(static_cast<size_t>(std::max(0, items)))
{}

int AutoBatchStreamModel::rowCount(const QModelIndex& parent) const
{
    // The list is flat, so a valid parent has no children; the rows are headers and cards
    // together.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

// A row is a pair of item and card, where card -1 marks the header and any other value indexes the
// item's records. Header rows answer the text and colour roles and card rows the record role; an
// invalid QVariant for the rest lets callers tell the two apart.
QVariant AutoBatchStreamModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Row& row = rows_[static_cast<size_t>(index.row())];
    const ItemState& item = items_[static_cast<size_t>(row.item)];
    if (role == ItemRole)
        return row.item;
    if (role == HeaderRole)
        return row.card < 0;
    if (row.card < 0) {
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return item.text;
        if (role == ColourRole)
            return item.colour;
        return {};
    }
    const Json& record = item.records[static_cast<size_t>(row.card)];
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return iap::attempt_head_text(record);
    // The whole record travels inside the variant, so a view or slot needs no access to the
    // model's own storage.
    if (role == RecordRole)
        return QVariant::fromValue(record);
    return {};
}

// True once ensure_header has run for the item; nothing here takes it back, and folding keeps the
// header. The range check makes this the guard the other item methods lean on before they index
// items_.
bool AutoBatchStreamModel::has_header(int item) const
{
    return item >= 0 && item < static_cast<int>(items_.size()) && items_[static_cast<size_t>(item)].started;
}

// Binary search, valid only while rows_ stays sorted by item. For an item without rows it gives
// the place where its header belongs: with rows of items 0, 0, 2, item 1 gives 2, item 2 gives 2
// and item 3 gives 3. Asking for item + 1 therefore gives the end of an item's rows.
int AutoBatchStreamModel::first_row(int item) const
{
    const auto it = std::lower_bound(rows_.begin(), rows_.end(), item, [](const Row& r, int i) { return r.item < i; });
    return static_cast<int>(it - rows_.begin());
}

int AutoBatchStreamModel::header_row(int item) const
{
    // The header is inserted before any card of its item, so the item's first row is its header.
    return has_header(item) ? first_row(item) : -1;
}

// Creates the header once; a later call changes neither text nor colour, which is set_header's
// work. Items may start in any order, since the row is looked up rather than appended.
void AutoBatchStreamModel::ensure_header(int item, const QString& text, const QString& colour)
{
    if (item < 0 || item >= static_cast<int>(items_.size()) || has_header(item))
        return;
    const int row = first_row(item);
    // The row must be worked out and announced before rows_ changes, as Qt requires views to hear
    // of an insertion while the model still has its old size.
    beginInsertRows(QModelIndex(), row, row);
    ItemState& state = items_[static_cast<size_t>(item)];
    state.started = true;
    state.text = text;
    state.colour = colour;
    rows_.insert(rows_.begin() + row, Row{item, -1});
    endInsertRows();
}

// Changes an existing header only; an item not yet started is ignored, so the dialog's own
// set_header creates the header first.
void AutoBatchStreamModel::set_header(int item, const QString& text, const QString& colour)
{
    const int row = header_row(item);
    if (row < 0)
        return;
    ItemState& state = items_[static_cast<size_t>(item)];
    if (state.text == text && state.colour == colour)
        return;  // a relayout of the whole stream for nothing
    state.text = text;
    state.colour = colour;
    // The wrapped text may take another number of lines.
    emit layoutAboutToBeChanged();
    // dataChanged alone repaints the row but does not make the list view measure it again; the
    // layout signals do, so a header that grew from one line to two does not overlap the card
    // below.
    emit layoutChanged();
    emit dataChanged(index(row), index(row));
}

QString AutoBatchStreamModel::header_text(int item) const
{
    return has_header(item) ? items_[static_cast<size_t>(item)].text : QString();
}

QString AutoBatchStreamModel::header_colour(int item) const
{
    return has_header(item) ? items_[static_cast<size_t>(item)].colour : QString();
}

// Appends the card behind the item's last row. A record for an item without a header or already
// folded is dropped silently, so a late attempt cannot reopen a folded item.
void AutoBatchStreamModel::add_attempt(int item, const Json& record)
{
    if (!has_header(item))
        return;
    ItemState& state = items_[static_cast<size_t>(item)];
    if (state.collapsed)
        return;
    // The start of the next item's rows is the end of this one's, even when the items after it
    // have not started.
    const int row = first_row(item + 1);
    beginInsertRows(QModelIndex(), row, row);
    state.records.push_back(record);
    // The card number is the record's index. Records are only ever appended or dropped all
    // together, so the numbers held by existing rows stay right.
    rows_.insert(rows_.begin() + row, Row{item, static_cast<int>(state.records.size()) - 1});
    endInsertRows();
}

// Empty for a folded, unstarted or out-of-range item. The reference points into the model, so a
// caller should not hold it across a call to collapse.
const std::vector<Json>& AutoBatchStreamModel::records(int item) const
{
    static const std::vector<Json> none;
    return item >= 0 && item < static_cast<int>(items_.size()) ? items_[static_cast<size_t>(item)].records : none;
}

// Removes the item's cards and frees their records while the header stays. It cannot be undone
// here: the records are gone, and add_attempt refuses new ones.
void AutoBatchStreamModel::collapse(int item)
{
    if (!has_header(item) || collapsed(item))
        return;
    ItemState& state = items_[static_cast<size_t>(item)];
    // With the header at row 4 and cards at rows 5 to 7, first is 5 and end is 8, so rows 5 to 7
    // are removed.
    const int first = first_row(item) + 1;
    const int end = first_row(item + 1);
    // beginRemoveRows needs a last row not before the first, so an item without cards is only
    // marked.
    if (end > first) {
        beginRemoveRows(QModelIndex(), first, end - 1);
        rows_.erase(rows_.begin() + first, rows_.begin() + end);
        // Swapping with an empty vector gives the memory back, which clear() would not promise to
        // do.
        std::vector<Json>().swap(state.records);
        state.collapsed = true;
        endRemoveRows();
    } else {
        state.collapsed = true;
    }
}

bool AutoBatchStreamModel::collapsed(int item) const
{
    return has_header(item) && items_[static_cast<size_t>(item)].collapsed;
}

int AutoBatchStreamModel::card_rows() const
{
    return static_cast<int>(std::count_if(rows_.begin(), rows_.end(), [](const Row& r) { return r.card >= 0; }));
}

// --- the delegate -------------------------------------------------------------------------------

AutoBatchStreamDelegate::AutoBatchStreamDelegate(QListView& view, bool history_button)
    : QStyledItemDelegate(&view), view_(view), history_button_(history_button),
      cards_(new AttemptCardDelegate(view, AttemptCardDelegate::Style::Live, false)),
      button_host_(std::make_unique<QWidget>())
{
    // Never shown: it only lends its style, font and palette to the buttons painted in the header
    // rows. Its host widget is held by this delegate, so it lives as long as the painting needs
    // it.
    button_look_ = new QPushButton(HISTORY_TEXT, button_host_.get());
    style_button(button_look_, QStringLiteral("primary"), QStringLiteral("sm"));
    // Qt polishes a widget when it is first shown, which never happens to this one; without the
    // call its font would be measured before the style sheet took effect.
    button_look_->ensurePolished();
    // The card delegate reports clicks by row, and only the details button is passed on; other
    // card buttons have no effect in this stream.
    connect(cards_, &AttemptCardDelegate::button_clicked, this, [this](int row, AttemptCardDelegate::Button button) {
        if (button == AttemptCardDelegate::Button::Details)
            emit details_clicked(row);
    });
    connect(cards_, &AttemptCardDelegate::thumbnail_clicked, this, &AutoBatchStreamDelegate::thumbnail_clicked);
}

QFont AutoBatchStreamDelegate::header_font() const
{
    QFont font = view_.font();
    font.setPixelSize(12);
    font.setBold(true);
    return font;
}

// The one source of header geometry for measuring, painting, clicks and tooltips, so the button is
// hit where it is drawn. With a viewport 764 px wide, a 100 px button and rect at 0, the inner
// width is 752, the text runs from x 4 for 646 px, and the button starts at 656, 6 px after the
// text.
AutoBatchStreamDelegate::HeaderLayout AutoBatchStreamDelegate::header_layout(const QString& text,
                                                                             const QRect& rect) const
{
    HeaderLayout l;
    // Taken from the viewport and not from rect, so sizeHint and paint wrap the text at the same
    // width. The floor of 320 keeps a very narrow window from squeezing the text into a tall
    // column.
    const int width = std::max(320, view_.viewport()->width() - 4);
    const QRect inner(rect.left() + HEADER_SIDE, rect.top() + HEADER_TOP, width - 2 * HEADER_SIDE, 0);
    int button_width = 0;
    if (history_button_)
        button_width = QFontMetrics(button_look_->font()).horizontalAdvance(HISTORY_TEXT) + 28;
    const int text_width = std::max(60, inner.width() - (button_width > 0 ? button_width + BUTTON_GAP : 0));
    // The rectangle's height is only a bound large enough not to limit the wrapped text; the
    // height that comes back is the one the text really takes.
    const int text_height =
        QFontMetrics(header_font()).boundingRect(QRect(0, 0, text_width, 100000), Qt::TextWordWrap, text).height();
    l.text = QRect(inner.left(), inner.top(), text_width, text_height);
    if (button_width > 0)
        l.button = QRect(inner.right() + 1 - button_width, inner.top() - 2, button_width, BUTTON_HEIGHT);
    l.height = HEADER_TOP + std::max(text_height, BUTTON_HEIGHT - 2) + HEADER_BOTTOM;
    return l;
}

QSize AutoBatchStreamDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (!index.data(AutoBatchStreamModel::HeaderRole).toBool())
        return cards_->sizeHint(option, index);
    const int width = std::max(320, view_.viewport()->width() - 4);
    return {width, header_layout(index.data().toString(), QRect(0, 0, width, 0)).height};
}

void AutoBatchStreamDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                    const QModelIndex& index) const
{
    // The header role decides which of the two painters draws the row; the card delegate sees card
    // rows only.
    if (!index.data(AutoBatchStreamModel::HeaderRole).toBool()) {
        cards_->paint(painter, option, index);
        return;
    }
    const QString text = index.data().toString();
    const HeaderLayout l = header_layout(text, option.rect);
    // The painter is shared by the rows of the view, so the font and pen set here must be put back
    // before the next row is drawn.
    painter->save();
    painter->setFont(header_font());
    painter->setPen(QColor(index.data(AutoBatchStreamModel::ColourRole).toString()));
    painter->drawText(l.text, Qt::TextWordWrap, text);
    if (!l.button.isEmpty()) {
        QStyleOptionButton opt;
        opt.initFrom(button_look_);
        opt.rect = l.button;
        opt.text = HISTORY_TEXT;
        // Replaces the state copied from the hidden button, which is not that of a visible,
        // enabled one.
        opt.state = QStyle::State_Raised | QStyle::State_Enabled;
        const QPoint cursor = view_.viewport()->mapFromGlobal(QCursor::pos());
        // The option's mouse-over flag covers the whole row, so the cursor's position is checked
        // as well and only the button lights up.
        if (l.button.contains(cursor) && (option.state & QStyle::State_MouseOver))
            opt.state |= QStyle::State_MouseOver;
        if (pressed_ == index)
            opt.state |= QStyle::State_Sunken;
        button_look_->style()->drawControl(QStyle::CE_PushButton, &opt, painter, button_look_);
    }
    painter->restore();
}

// A header click counts when press and release both hit the button of the same row. In a double
// click the second press arrives as a double-click event and is not taken, and the first release
// has cleared pressed_, so the history is asked for once.
bool AutoBatchStreamDelegate::editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                                          const QModelIndex& index)
{
    if (!index.data(AutoBatchStreamModel::HeaderRole).toBool())
        return cards_->editorEvent(event, model, option, index);
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease)
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    const HeaderLayout l = header_layout(index.data().toString(), option.rect);
    const bool hit = !l.button.isEmpty() && l.button.contains(mouse->pos());
    if (event->type() == QEvent::MouseButtonPress) {
        // A persistent index follows its row when cards are inserted above it between press and
        // release. A press beside the button clears an older one.
        pressed_ = hit ? QPersistentModelIndex(index) : QPersistentModelIndex();
        view_.viewport()->update(option.rect);
        return hit;
    }
    const bool same = hit && pressed_ == index;
    // Cleared before the signal goes out, so a slot that opens a window does not leave the button
    // drawn as pressed.
    pressed_ = QPersistentModelIndex();
    view_.viewport()->update(option.rect);
    if (same)
        emit history_clicked(index.data(AutoBatchStreamModel::ItemRole).toInt());
    return same;
}

bool AutoBatchStreamDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                        const QModelIndex& index)
{
    if (!index.isValid() || !index.data(AutoBatchStreamModel::HeaderRole).toBool())
        return cards_->helpEvent(event, view, option, index);
    if (event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const HeaderLayout l = header_layout(index.data().toString(), option.rect);
    if (!l.button.isEmpty() && l.button.contains(event->pos())) {
        QToolTip::showText(event->globalPos(), QStringLiteral("随时从该项的全自动生成历史中选用一张已生成的图片应用"),
                           view);
        return true;
    }
    // Elsewhere on the header a tooltip left over from the button is taken down.
    QToolTip::hideText();
    event->ignore();
    return true;
}

// --- the dialog -----------------------------------------------------------------------------------

AutoFullBatchProgressDialog::AutoFullBatchProgressDialog(const QString& title, std::vector<QString> names,
                                                         QWidget* parent, Options options)
    : QDialog(parent), names_(std::move(names)), options_(std::move(options))
{
    options_.prompts = prompts_or_widgets(options_.prompts);
    apply_window_icon(this);
    setWindowTitle(title);
    setModal(false);
    setMinimumSize(760, 560);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(6);

    status_label = new QLabel(QStringLiteral("正在准备…"), this);
    status_label->setTextFormat(Qt::PlainText);
    status_label->setWordWrap(true);
    status_label->setStyleSheet(QStringLiteral("QLabel { font-size: 11px; }"));
    layout->addWidget(status_label);

    progress_bar = new QProgressBar(this);
    // Each item is worth 1000 units, so steps inside an item move the bar too. The maximum is at
    // least 1 because Qt shows a range of 0 to 0 as a busy indicator.
    progress_bar->setRange(0, std::max(1, item_count() * 1000));
    progress_bar->setValue(0);
    progress_bar->setTextVisible(false);
    progress_bar->setAccessibleName(QStringLiteral("批量进度"));
    layout->addWidget(progress_bar);

    caption = new QLabel(
        QStringLiteral("生成过程（实时滚动：每次生成的图片、各模型评分与评语；点「详情」看提示词差异）："), this);
    caption->setWordWrap(true);
    layout->addWidget(caption);

    stream = new QListView(this);
    stream_model = new AutoBatchStreamModel(item_count(), stream);
    // The header button exists only when the options supply a history to choose from.
    stream_delegate = new AutoBatchStreamDelegate(*stream, static_cast<bool>(options_.history));
    stream->setModel(stream_model);
    // The view does not take ownership of the delegate; it is freed because its constructor makes
    // it a child of the view.
    stream->setItemDelegate(stream_delegate);
    // Headers and cards differ in height, so the view has to ask for the size of each row.
    stream->setUniformItemSizes(false);
    stream->setResizeMode(QListView::Adjust);
    stream->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    stream->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    stream->setSelectionMode(QAbstractItemView::NoSelection);
    stream->setEditTriggers(QAbstractItemView::NoEditTriggers);
    stream->setMouseTracking(true);
    stream->setStyleSheet(QStringLiteral("QListView { background: #f5f7fa; border: 1px solid #e4e7ed; }"));
    stream->verticalScrollBar()->setSingleStep(24);
    stream->setAccessibleName(QStringLiteral("生成过程"));
    layout->addWidget(stream, 1);
    connect(stream_delegate, &AutoBatchStreamDelegate::history_clicked, this,
            [this](int item) { guarded_call(HISTORY_TEXT, [&] { pick_history(item); }); });
    connect(stream_delegate, &AutoBatchStreamDelegate::details_clicked, this, [this](int row) {
        guarded_call(QStringLiteral("详情"), [&] {
            const QModelIndex index = stream_model->index(row);
            const QVariant record = index.data(AutoBatchStreamModel::RecordRole);
            // The record is absent when the row is a header or no longer exists; both end here
            // without a window.
            if (record.isValid())
                show_attempt_detail(index.data(AutoBatchStreamModel::ItemRole).toInt(), record.value<Json>());
        });
    });
    connect(stream_delegate, &AutoBatchStreamDelegate::thumbnail_clicked, this, [this](int row) {
        const QString path =
            json_str(stream_model->index(row).data(AutoBatchStreamModel::RecordRole).value<Json>(), "image_path");
        // The program's own preview, never whatever the desktop ties the file to.
        if (is_file_path_valid(path))
            show_image_preview(this, path);
    });

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    skip_btn = new QPushButton(QStringLiteral("跳过当前图片"), this);
    skip_btn->setToolTip(
        QStringLiteral("终止当前图片的生成（当前步骤完成后生效），继续生成后面的图片；已生成的历史图片可随时用「选用"
                       "历史图片」应用"));
    style_button(skip_btn, QStringLiteral("warning"));
    cancel_btn = new QPushButton(QStringLiteral("取消"), this);
    style_button(cancel_btn, QStringLiteral("danger"));
    buttons->addWidget(skip_btn);
    buttons->addWidget(cancel_btn);
    layout->addLayout(buttons);
    connect(skip_btn, &QPushButton::clicked, this, [this] { skip_current(); });
    connect(cancel_btn, &QPushButton::clicked, this, [this] { cancel_run(); });
}

AutoFullBatchProgressDialog::~AutoFullBatchProgressDialog() = default;

QString AutoFullBatchProgressDialog::name(int item) const
{
    return item >= 0 && item < item_count() ? names_[static_cast<size_t>(item)] : QString();
}

// Counts whole items: 3 of 10 puts the bar at 3000. With a total of 0 or less the bar stays where
// it is and only the message changes.
void AutoFullBatchProgressDialog::set_progress(int current, int total, const QString& message)
{
    if (total > 0)
        progress_bar->setValue(std::min(current, total) * 1000);
    status_label->setText(message);
}

// Places the bar inside an item: item index 2 of 5 at step 3 of 4 gives a range of 5000 and a
// value of 2000 + 750 = 2750. The step total is raised to at least 1 so the division is defined,
// and the value is capped at the end of the last item.
void AutoFullBatchProgressDialog::set_step_progress(int item_index, int total_items, int step, int total_steps,
                                                    const QString& message)
{
    total_steps_ = std::max(1, total_steps);
    const int top = std::max(1, total_items * 1000);
    progress_bar->setRange(0, top);
    const int within = static_cast<int>(static_cast<double>(step) / total_steps_ * 1000);
    progress_bar->setValue(std::min(item_index * 1000 + within, total_items * 1000));
    status_label->setText(message);
}

void AutoFullBatchProgressDialog::ensure_header(int item)
{
    stream_model->ensure_header(item, QStringLiteral("▶ %1%2生成中…").arg(name(item), GAP), BLUE);
}

void AutoFullBatchProgressDialog::set_header(int item, const QString& text, const QString& colour)
{
    // The model ignores text for an item without a header, so one is created first and then
    // overwritten.
    ensure_header(item);
    stream_model->set_header(item, text, colour);
}

// Folding runs backwards from two items before this one and stops at the first item already
// folded. When item 5 starts, item 4 keeps its cards and the walk begins at item 3, so a normal
// run folds one item per start.
void AutoFullBatchProgressDialog::add_item_started(int item)
{
    if (item < 0 || item >= item_count())
        return;
    // The cards of earlier items fold into their header lines.
    for (int earlier = item - KEEP_EXPANDED; earlier >= 0 && !stream_model->collapsed(earlier); --earlier)
        stream_model->collapse(earlier);
    set_header(item, QStringLiteral("▶ %1%2生成中…").arg(name(item), GAP), BLUE);
    scroll_to_end();
}

void AutoFullBatchProgressDialog::add_attempt(int item, const Json& record)
{
    if (item < 0 || item >= item_count())
        return;
    // The model drops attempts of an item without a header, so an attempt that comes before the
    // item's start still gets its card.
    ensure_header(item);
    stream_model->add_attempt(item, record);
    scroll_to_end();
}

// Fills in attempts that did not arrive one by one and leaves those already shown alone. For a
// folded item no records are left to compare with, yet nothing reappears because the model refuses
// the additions.
void AutoFullBatchProgressDialog::show_card_rows(int item, const Json& attempts)
{
    if (!attempts.is_array())
        return;
    // The copies that come through the signals are compared by content.
    for (const Json& record : attempts) {
        const std::vector<Json>& shown = stream_model->records(item);
        if (std::find(shown.begin(), shown.end(), record) == shown.end())
            stream_model->add_attempt(item, record);
    }
}

// Closes an item: missing cards are added first, then the header changes from running to the
// outcome. Green means success; otherwise orange marks a lost result and red a plain failure.
void AutoFullBatchProgressDialog::add_item_result(int item, const Json& attempts, bool success,
                                                  const QString& conclusion, bool lost)
{
    if (item < 0 || item >= item_count())
        return;
    ensure_header(item);
    show_card_rows(item, attempts);
    const int n = attempts.is_array() ? static_cast<int>(attempts.size()) : 0;
    // Each arg call fills the lowest markers still open: the mark, the name and the gap (used
    // three times as %3) first, then the count as %4, then the last average and the conclusion as
    // %5 and %6.
    QString text = QStringLiteral("%1 %2%3尝试 %4 次%3末次均分 %5%3%6")
                       .arg(success ? QStringLiteral("✓") : QStringLiteral("✗"), name(item), GAP)
                       .arg(n)
                       .arg(avg_text(attempts), conclusion);
    // A submission that had no answer has no job to fetch: the conclusion
    // says what can be done instead.
    if (lost && options_.history && n > 0 && iap::can_refetch(attempts.back()))
        text += QStringLiteral("（可点右侧「选用历史图片」重新获取）");
    set_header(item, text, success ? GREEN : lost ? ORANGE : RED);
    scroll_to_end();
}

// A given reason replaces the standard text, which carries the number of attempts and the pointer
// to the history button.
void AutoFullBatchProgressDialog::add_item_skipped(int item, const Json& attempts, const QString& reason)
{
    if (item < 0 || item >= item_count())
        return;
    ensure_header(item);
    show_card_rows(item, attempts);
    const int n = attempts.is_array() ? static_cast<int>(attempts.size()) : 0;
    const QString text = reason.isEmpty()
                             ? QStringLiteral("⏭ %1%2已跳过（已尝试 %3 次，可点右侧「选用历史图片」应用已生成的图）")
                                   .arg(name(item), GAP)
                                   .arg(n)
                             : QStringLiteral("⏭ %1%2%3").arg(name(item), GAP, reason);
    set_header(item, text, ORANGE);
    scroll_to_end();
}

void AutoFullBatchProgressDialog::scroll_to_end()
{
    // After the new rows are laid out; nothing once the window is gone.
    QTimer::singleShot(0, this, [this] { stream->scrollToBottom(); });
}

// Asks for the item's history at each click, so attempts made since the last click are included.
// Records with neither a usable picture nor a pending job are left out, and if none remain only
// the status line says so.
void AutoFullBatchProgressDialog::pick_history(int item)
{
    if (!options_.history || item < 0 || item >= item_count())
        return;
    Json records = Json::array();
    for (const Json& r : options_.history(item)) {
        // A paid job whose picture did not arrive is listed too: its card
        // offers "重新获取".
        if (is_file_path_valid(json_str(r, "image_path")) || iap::has_pending_job(r))
            records.push_back(r);
    }
    if (records.empty()) {
        status_label->setText(QStringLiteral("%1：暂无已生成的历史图片").arg(name(item)));
        return;
    }
    const QPointer<AutoFullBatchProgressDialog> self(this);
    // Copied out of the options because the viewer's callback may run after this window and its
    // options are gone.
    auto pick = options_.pick;
    // The viewer outlives this window: the run may end while it is open, and
    // a picture chosen then is still applied.
    QWidget* owner = parentWidget() ? parentWidget() : this;
    auto* viewer = new AttemptsViewerDialog(
        QStringLiteral("%1 - 生成历史").arg(name(item)), records, owner,
        [self, pick, item](const Json& record) {
            guarded_call(HISTORY_TEXT, [&] {
                // While the window lives, the pick goes through on_history_pick so the header
                // shows the outcome; afterwards the copied callback applies it directly.
                if (self)
                    self->on_history_pick(item, record);
                else if (pick)
                    pick(item, record);
            });
        },
        options_.prompts, options_.history_dir ? options_.history_dir(item) : QString());
    viewer->setAttribute(Qt::WA_DeleteOnClose);
    viewer->setModal(false);
    // A closed viewer deletes itself and leaves a null QPointer behind; these are cleared before
    // the new one is added so the list does not grow with each opening.
    viewers_.erase(std::remove(viewers_.begin(), viewers_.end(), nullptr), viewers_.end());
    viewers_.emplace_back(viewer);
    viewer->show();
    viewer->raise();
    viewer->activateWindow();
}

void AutoFullBatchProgressDialog::on_history_pick(int item, const Json& record)
{
    // The callback returns an error text on failure and nothing on success.
    const std::optional<QString> error = options_.pick ? options_.pick(item, record) : std::nullopt;
    if (error) {
        set_header(item, QStringLiteral("✗ %1%2应用失败：%3").arg(name(item), GAP, *error), RED);
        status_label->setText(QStringLiteral("应用失败：%1").arg(*error));
        return;
    }
    set_header(item, QStringLiteral("✓ %1%2已选用历史生成图片").arg(name(item), GAP), GREEN);
    status_label->setText(QStringLiteral("已选用历史图片：%1 → %2").arg(name(item), json_str(record, "image_path")));
}

// The attempt is shown against its predecessor, looked up among the records the stream holds for
// the item, in the order they were added.
void AutoFullBatchProgressDialog::show_attempt_detail(int item, const Json& record)
{
    Json shown = Json::array();
    for (const Json& r : stream_model->records(item))
        shown.push_back(r);
    show_attempt_details(this, record, iap::prev_record_for(shown, record));
}

// The button stays enabled, since the next image may be skipped as well.
void AutoFullBatchProgressDialog::skip_current()
{
    status_label->setText(QStringLiteral("正在跳过当前图片…（将在当前步骤完成后生效）"));
    emit skip_requested();
}

// Both buttons are disabled before the signal, so a cancel cannot be asked for twice or followed
// by a skip. The window stays open; closing it is left to whoever handles canceled.
void AutoFullBatchProgressDialog::cancel_run()
{
    skip_btn->setEnabled(false);
    cancel_btn->setEnabled(false);
    status_label->setText(QStringLiteral("正在取消…"));
    emit canceled();
}

// Gives only the viewers still alive. The plain pointers are good for immediate use, as a viewer
// is deleted when the user closes it.
std::vector<QDialog*> AutoFullBatchProgressDialog::open_viewers() const
{
    std::vector<QDialog*> out;
    for (const QPointer<QDialog>& v : viewers_)
        if (v)
            out.push_back(v);
    return out;
}

}  // namespace cq
