/*
 * Paints the storyboard's shots as cards in a narrow list and turns clicks, menu choices and drags
 * into edits. The delegate measures a card in sizeHint and draws it in paint; both step through
 * the same blocks and gaps, so a change in one has to be made in the other. Colour tags and
 * reordering go to the workspace, while add, copy, cut, paste and delete are emitted as
 * shot_command for a listener. A mouse press or a context menu first makes the row under the
 * pointer current, and the later tagging or drop acts on currentRow().
 */
#include "views/storyboard_list_widget.h"

#include "data/crash_guard.h"
#include "data/data_records.h"
#include "data/json_handler.h"
#include "host/view_host.h"
#include "ui/user_prompts.h"
#include "views/shot_list_model.h"
#include "workspace/documents.h"
#include "workspace/workspace.h"

#include <QDragMoveEvent>
#include <QFileInfo>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <numeric>

namespace cq {
namespace {

// The card's box model, in pixels.
constexpr int ROW_PADDING = 2;
constexpr int MARGIN_X = 8;
constexpr int MARGIN_Y = 6;
constexpr int SPACING = 4;
// The horizontal gap after the id and between pills, not a gap between rows.
constexpr int ROW_SPACING = 6;
// Shifts the dialogue to the right and also narrows the width it wraps in.
constexpr int LINE_INDENT = 4;
constexpr int PILL_PAD_X = 6;
constexpr int PILL_PAD_Y = 1;
constexpr int PILL_RADIUS = 8;

// Bold and italic are always set, so a bold or italic view font does not carry over into the
// card's fonts.
QFont pixel_font(QFont font, int pixels, bool bold = false, bool italic = false)
{
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

// line and narration differ in italics alone, and that flag is how text_height tells them apart in
// its key.
struct CardFonts {
    QFont id, scene, pill, line, narration;
    explicit CardFonts(const QFont& base)
        : id(pixel_font(base, 13, true)), scene(pixel_font(base, 11)), pill(pixel_font(base, 10)),
          line(pixel_font(base, 10)), narration(pixel_font(base, 10, false, true))
    {}
};

// Depends on the font and not on the text, so all pills of a card are equally high and the height
// is known before their texts are.
int pill_height(const QFont& font)
{
    return QFontMetrics(font).height() + 2 * PILL_PAD_Y;
}

int pill_width(const QFont& font, const QString& text)
{
    return QFontMetrics(font).horizontalAdvance(text) + 2 * PILL_PAD_X;
}

// Draws a pill with its top-left corner at `at`; answers its width.
int draw_pill(QPainter& painter, const QFont& font, QPoint at, const QString& text, const QString& color)
{
    const QRect box(at, QSize(pill_width(font, text), pill_height(font)));
    QPainterPath shape;
    shape.addRoundedRect(QRectF(box), PILL_RADIUS, PILL_RADIUS);
    painter.fillPath(shape, QColor(color));
    // The pen and font stay changed after the call; whoever draws text next has to set its own.
    painter.setPen(Qt::white);
    painter.setFont(font);
    painter.drawText(box, Qt::AlignCenter, text);
    return box.width();
}

// A missing medium has the same text as a present one and differs by its red colour. The default
// branch also takes the 0 that a model without the role converts to.
CardPill media_pill(int status, const QString& present, const QString& fresh)
{
    switch (status) {
    case ShotListModel::MediaGenerating:
        return {QStringLiteral(" 生成中 "), QStringLiteral("#2196F3")};
    case ShotListModel::MediaNew:
        return {fresh, QStringLiteral("#FF9800")};
    case ShotListModel::MediaPresent:
        return {present, QStringLiteral("#4CAF50")};
    default:
        return {present, QStringLiteral("#f44336")};
    }
}

}  // namespace

// Built at the first call and constant afterwards, so pointers to its entries stay valid for the
// rest of the program. The menu lists the tags in this order.
const std::vector<ColorTagLook>& COLOR_MAP()
{
    static const std::vector<ColorTagLook> looks{
        {QStringLiteral("red"), QStringLiteral("红"), QStringLiteral("#f44336"), QStringLiteral("红色")},
        {QStringLiteral("yellow"), QStringLiteral("黄"), QStringLiteral("#FFC107"), QStringLiteral("黄色")},
        {QStringLiteral("green"), QStringLiteral("绿"), QStringLiteral("#4CAF50"), QStringLiteral("绿色")},
        {QStringLiteral("blue"), QStringLiteral("蓝"), QStringLiteral("#2196F3"), QStringLiteral("蓝色")},
        {QStringLiteral("gray"), QStringLiteral("灰"), QStringLiteral("#9E9E9E"), QStringLiteral("灰色")},
    };
    return looks;
}

const ColorTagLook* color_tag_look(const QString& value)
{
    for (const ColorTagLook& look : COLOR_MAP()) {
        if (look.value == value)
            return &look;
    }
    // An empty or unknown tag ends here, and paint then draws no tag pill.
    return nullptr;
}

// Gives two to four pills: the image and video pills are always there, the audio pills only when
// the shot has dialogue lines. Asking for these roles can make the model check files, so this
// belongs in painting and not in measuring.
std::vector<CardPill> card_status_pills(const QModelIndex& index)
{
    std::vector<CardPill> pills{media_pill(index.data(ShotListModel::FirstFrameStatusRole).toInt(),
                                           QStringLiteral(" 首帧图 "), QStringLiteral(" 新首帧图 ")),
                                media_pill(index.data(ShotListModel::VideoStatusRole).toInt(), QStringLiteral(" 视频 "),
                                           QStringLiteral(" 新视频 "))};
    const auto audio = [&](int role, const QString& text) {
        const int status = index.data(role).toInt();
        if (status != ShotListModel::AudioNone)
            pills.push_back(
                {text, status == ShotListModel::AudioPresent ? QStringLiteral("#4CAF50") : QStringLiteral("#f44336")});
    };
    audio(ShotListModel::ChAudioStatusRole, QStringLiteral(" 中音 "));
    audio(ShotListModel::EnAudioStatusRole, QStringLiteral(" 英音 "));
    return pills;
}

// --- the card delegate ------------------------------------------------------------------

ShotCardDelegate::ShotCardDelegate(QListView& view) : QStyledItemDelegate(&view), view_(view) {}

int ShotCardDelegate::card_width() const
{
    // A viewport 280 pixels wide gives 272. The lower bound of 100 keeps the wrap width positive
    // in a very narrow list: 100 - 4 - 16 - 4 leaves 76.
    return std::max(100, view_.viewport()->width() - 8);
}

int ShotCardDelegate::text_height(const QFont& font, const QString& text, int width) const
{
    // The text is filled in last, so a "%1" inside it is not replaced by another arg(). A plain
    // line measured at 248 pixels gets a key such as "248|0|A：hi".
    const QString key = QStringLiteral("%1|%2|%3").arg(width).arg(font.italic()).arg(text);
    const auto it = heights_.constFind(key);
    if (it != heights_.constEnd())
        return *it;
    if (heights_.size() > 20000)
        heights_.clear();  // a bound, not a policy: a long session of resizes
    // The box is far taller than a card needs, so that the wrapped text decides the height.
    const int height = QFontMetrics(font).boundingRect(QRect(0, 0, width, 100000), Qt::TextWordWrap, text).height();
    heights_.insert(key, height);
    return height;
}

QSize ShotCardDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const int width = card_width();
    // card_heights_ is valid for one width and one font, neither of which is in its key. A change
    // of either has to empty it before the lookup below.
    if (width != card_width_ || option.font != card_font_) {
        card_heights_.clear();
        card_width_ = width;
        card_font_ = option.font;
    }
    // A model without layout keys has every card measured.
    const QVariant key_data = index.data(ShotListModel::CardLayoutKeyRole);
    const QString key = key_data.toString();
    if (key_data.isValid()) {
        // A hit returns before any font is built or text fetched, so rows that look alike are
        // measured once.
        if (const auto known = card_heights_.constFind(key); known != card_heights_.constEnd())
            return {width, *known};
        if (card_heights_.size() > 20000)
            card_heights_.clear();  // a bound for a long session of edits
    }

    const CardFonts fonts(option.font);
    // With a card width of 272 this is 272 - 4 - 16 = 252, and dialogue wraps at 248 after its
    // indent.
    const int inner = width - 2 * ROW_PADDING - 2 * MARGIN_X;
    // The fixed part is 4 + 12 + 1 = 17 pixels. Each block below the header then adds SPACING and
    // its own height, as in paint.
    int height = 2 * ROW_PADDING + 2 * MARGIN_Y + 1;  // the 1: the row's bottom border
    height += std::max(QFontMetrics(fonts.id).height(), pill_height(fonts.pill));
    // The scene name counts as one line whatever its length, because paint elides it.
    if (!index.data(ShotListModel::SceneNameRole).toString().isEmpty())
        height += SPACING + QFontMetrics(fonts.scene).height();
    // The row of status pills is counted without asking for the states: there are always at least
    // two pills, all of one height. Calling card_status_pills here would make the model check
    // files for every row it lays out.
    height += SPACING + pill_height(fonts.pill);
    for (const QVariant& line : index.data(ShotListModel::DialogueLinesRole).toList()) {
        const QVariantMap map = line.toMap();
        const bool narration = map.value(QStringLiteral("narration")).toBool();
        height += SPACING + text_height(narration ? fonts.narration : fonts.line,
                                        map.value(QStringLiteral("text")).toString(), inner - LINE_INDENT);
    }
    // Without a layout key there is nothing to tell cards apart by, so the height is not kept.
    if (key_data.isValid())
        card_heights_.insert(key, height);
    return {width, height};
}

void ShotCardDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    const QRect row = option.rect;
    // Later checks override earlier ones: selected wins over hovered, hovered over the alternate
    // shade, and that over the base colour.
    QColor background(QStringLiteral("#f5f5f5"));
    if (option.features & QStyleOptionViewItem::Alternate)
        background = QColor(QStringLiteral("#fafafa"));
    if (option.state & QStyle::State_MouseOver)
        background = QColor(QStringLiteral("#E3F2FD"));
    if (option.state & QStyle::State_Selected)
        background = QColor(QStringLiteral("#BBDEFB"));
    painter->fillRect(row, background);
    // This is the one pixel sizeHint adds for the border, and the card rectangle below leaves it
    // out.
    painter->fillRect(QRect(row.left(), row.bottom(), row.width(), 1), QColor(QStringLiteral("#e0e0e0")));

    const CardFonts fonts(option.font);
    const QRect card = row.adjusted(ROW_PADDING + MARGIN_X, ROW_PADDING + MARGIN_Y, -ROW_PADDING - MARGIN_X,
                                    -ROW_PADDING - MARGIN_Y - 1);
    int y = card.top();

    // Header: the id, then the colour tag's pill.
    const int header = std::max(QFontMetrics(fonts.id).height(), pill_height(fonts.pill));
    const QString id = index.data(ShotListModel::ShotIdRole).toString();
    painter->setFont(fonts.id);
    painter->setPen(QColor(QStringLiteral("#2196F3")));
    const QRect id_box(card.left(), y, card.width(), header);
    painter->drawText(id_box, Qt::AlignLeft | Qt::AlignVCenter, id);
    if (const ColorTagLook* look = color_tag_look(index.data(ShotListModel::ColorTagRole).toString())) {
        const int x = card.left() + QFontMetrics(fonts.id).horizontalAdvance(id) + ROW_SPACING;
        // Centres the pill in the header: with a header of 19 pixels and a pill of 15 it starts 2
        // pixels down.
        draw_pill(*painter, fonts.pill, QPoint(x, y + (header - pill_height(fonts.pill)) / 2), look->pill, look->color);
    }
    y += header;

    const QString scene = index.data(ShotListModel::SceneNameRole).toString();
    if (!scene.isEmpty()) {
        y += SPACING;
        painter->setFont(fonts.scene);
        painter->setPen(QColor(QStringLiteral("#555")));
        const int h = QFontMetrics(fonts.scene).height();
        // Cut with an ellipsis to a single line, which is what sizeHint allowed for.
        painter->drawText(QRect(card.left(), y, card.width(), h), Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(fonts.scene).elidedText(scene, Qt::ElideRight, card.width()));
        y += h;
    }

    y += SPACING;
    int x = card.left();
    // Each pill starts 6 pixels after the end of the one before. The state roles are read here, so
    // a row's files and jobs are first looked up when it is painted.
    for (const CardPill& pill : card_status_pills(index))
        x += draw_pill(*painter, fonts.pill, QPoint(x, y), pill.text, pill.color) + ROW_SPACING;
    y += pill_height(fonts.pill);

    for (const QVariant& line : index.data(ShotListModel::DialogueLinesRole).toList()) {
        const QVariantMap map = line.toMap();
        const bool narration = map.value(QStringLiteral("narration")).toBool();
        const QString text = map.value(QStringLiteral("text")).toString();
        const QFont& font = narration ? fonts.narration : fonts.line;
        // Taken from the rectangle the view hands in. The width is part of text_height's key, so
        // one that differs from the measured width gets its own entry.
        const int width = card.width() - LINE_INDENT;
        const int h = text_height(font, text, width);
        y += SPACING;
        painter->setFont(font);
        painter->setPen(QColor(narration ? QStringLiteral("#666") : QStringLiteral("#333")));
        // Outside text: drawn as plain text, never interpreted.
        painter->drawText(QRect(card.left() + LINE_INDENT, y, width, h), Qt::TextWordWrap, text);
        y += h;
    }
    painter->restore();
}

// --- the list ---------------------------------------------------------------------------

StoryboardListWidget::StoryboardListWidget(ViewHost& host, ShotListModel& model, QWidget* parent)
    : StoryboardListView(model, parent), host_(host)
{
    // The view does not take ownership through setItemDelegate; the delegate is freed with the
    // view because it is created as its child.
    setItemDelegate(new ShotCardDelegate(*this));
    setAccessibleName(QStringLiteral("分镜列表"));
    setMaximumWidth(280);
    setSpacing(0);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll bar then counts cards instead of pixels, which wheelEvent depends on.
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    // Lays the cards out again when the list is resized, which brings sizeHint the new width.
    setResizeMode(QListView::Adjust);
    setAlternatingRowColors(true);
    setMouseTracking(true);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setDragDropMode(QAbstractItemView::InternalMove);
    setDefaultDropAction(Qt::MoveAction);
    setFrameShape(QFrame::NoFrame);
    setStyleSheet(QStringLiteral("QListView { border: none; background: #f5f5f5; outline: none; }"));
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        guarded_call(QStringLiteral("分镜列表菜单"), [&] { show_context_menu(position); });
    });
}

void StoryboardListWidget::refresh_item(int index)
{
    shot_model().refresh_row(index);
}

void StoryboardListWidget::set_color_tag(const QString& color)
{
    const int row = currentRow();
    Workspace& space = host_.workspace();
    Json* shot = space.record(KIND_STORYBOARD, row);
    if (!shot || !shot->is_object())
        return;
    // Removing the key leaves the shot as one that was never tagged.
    if (color.isEmpty())
        shot->erase("color_tag");  // never stored as ""
    else if (!cq::set_color_tag(*shot, color))
        return;
    // The tag was written straight into the record, so the commit is what reports the change,
    // limited to this one row.
    space.commit(KIND_STORYBOARD, row, row);
}

void StoryboardListWidget::compare_with_json()
{
    const QString storyboard = host_.workspace().path(KIND_STORYBOARD);
    const QString start = storyboard.isEmpty() ? QString() : QFileInfo(storyboard).absolutePath();
    const QString file = host_.prompts().open_file_name(this, QStringLiteral("选择对比的分镜 JSON 文件"), start,
                                                        QStringLiteral("JSON 文件 (*.json)"));
    // An empty name means the dialog was cancelled; an earlier comparison then stays as it was.
    if (file.isEmpty())
        return;
    Json compared;
    try {
        compared = JsonHandler::read_storyboard(file);
    } catch (const std::exception& e) {
        // A file that cannot be read returns before set_comparison, so the marks already shown are
        // kept.
        host_.prompts().warning(this, QStringLiteral("读取失败"),
                                QStringLiteral("无法读取对比文件：%1").arg(QString::fromUtf8(e.what())));
        return;
    }
    // Takes a bare array of shots or an object with a "shots" array. The pointer leads into
    // compared, which has to outlive the loop. With another shape it stays null, both sets stay
    // empty and every path in the open storyboard counts as new.
    const Json* shots = nullptr;
    if (compared.is_array())
        shots = &compared;
    else if (compared.is_object() && compared.contains("shots") && compared["shots"].is_array())
        shots = &compared["shots"];
    QSet<QString> images;
    QSet<QString> videos;
    if (shots) {
        for (const Json& shot : *shots) {
            if (!shot.is_object())
                continue;
            // Paths are matched as exact strings, so one file written in two ways counts as two.
            const QString image = json_str(shot, "img_file_path");
            const QString video = json_str(shot, "ch_video_file_path");
            if (!image.isEmpty())
                images.insert(image);
            if (!video.isEmpty())
                videos.insert(video);
        }
    }
    // Active by the compare itself: a file without media marks every current
    // path as new, as the message says.
    shot_model().set_comparison(std::move(images), std::move(videos));
    host_.prompts().information(this, QStringLiteral("对比完成"),
                                QStringLiteral("已标记当前 JSON 中新增的首帧图片和视频。"));
}

void StoryboardListWidget::clear_comparison()
{
    shot_model().clear_comparison();
}

// A position over no card leaves the current row alone, so a menu opened on empty space still acts
// on that row.
void StoryboardListWidget::make_row_current_at(const QPoint& position)
{
    const QModelIndex under = indexAt(position);
    if (under.isValid() && under.row() != currentRow())
        setCurrentRow(under.row());
}

// The tag actions look up currentRow() when they are triggered, so the row under the pointer has
// to become current before the menu appears.
QMenu* StoryboardListWidget::create_context_menu(const QPoint& position)
{
    make_row_current_at(position);
    auto* menu = new QMenu(this);
    menu->setAccessibleName(QStringLiteral("分镜菜单"));
    const auto add = [&](QMenu* into, const QString& text, std::function<void()> run) {
        connect(into->addAction(text), &QAction::triggered, this, guarded(text, std::move(run)));
    };
    // The key in brackets is part of the label; no shortcut is set on the action here.
    add(menu, QStringLiteral("新增分镜 (Ctrl+N)"), [this] { emit shot_command(QStringLiteral("add")); });
    menu->addSeparator();
    add(menu, QStringLiteral("复制分镜 (Ctrl+C)"), [this] { emit shot_command(QStringLiteral("copy")); });
    add(menu, QStringLiteral("剪切分镜 (Ctrl+X)"), [this] { emit shot_command(QStringLiteral("cut")); });
    add(menu, QStringLiteral("粘贴分镜 (Ctrl+V)"), [this] { emit shot_command(QStringLiteral("paste")); });
    menu->addSeparator();
    QMenu* tags = menu->addMenu(QStringLiteral("颜色标签"));
    tags->setAccessibleName(QStringLiteral("颜色标签"));
    for (const ColorTagLook& look : COLOR_MAP()) {
        const QString value = look.value;
        add(tags, look.menu, [this, value] { set_color_tag(value); });
    }
    tags->addSeparator();
    // An empty colour is how set_color_tag is told to remove the tag.
    add(tags, QStringLiteral("删除标签"), [this] { set_color_tag(QString()); });
    add(menu, QStringLiteral("对比JSON（标记新增图片/视频）"), [this] { compare_with_json(); });
    add(menu, QStringLiteral("清除对比标记"), [this] { clear_comparison(); });
    menu->addSeparator();
    add(menu, QStringLiteral("删除分镜 (Del)"), [this] { emit shot_command(QStringLiteral("delete")); });
    return menu;
}

void StoryboardListWidget::show_context_menu(const QPoint& position)
{
    QMenu* menu = create_context_menu(position);
    // popup() returns while the menu is still open, so the menu has to live on the heap and delete
    // itself on closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The position is in viewport coordinates, the same that indexAt takes, so it is mapped from
    // the viewport and not from the widget.
    menu->popup(viewport()->mapToGlobal(position));
}

bool StoryboardListWidget::move_shot(int from, int to)
{
    Workspace& space = host_.workspace();
    const int count = space.record_count(KIND_STORYBOARD);
    if (from < 0 || from >= count || to < 0 || to >= count || from == to)
        return false;
    // order lists old rows by new position. With four shots, moving 0 to 2 turns 0 1 2 3 into 1 2
    // 3 and then 1 2 0 3. `to` is the final position and needs no correction after the erase.
    std::vector<int> order(static_cast<size_t>(count));
    std::iota(order.begin(), order.end(), 0);
    order.erase(order.begin() + from);
    order.insert(order.begin() + to, from);
    if (!space.reorder_shots(order))
        return false;
    // Runs after the reorder, since `to` names the moved shot only from then on. If the reorder is
    // refused, the selection stays and no click is announced.
    setCurrentRow(to);
    emit itemClicked(to);
    space.commit(KIND_STORYBOARD);
    return true;
}

int StoryboardListWidget::drop_target_row(int from, const QPoint& position) const
{
    const int count = shot_model().rowCount();
    const QModelIndex under = indexAt(position);
    // The row the dragged one goes before, counted before the move.
    int before = count;
    // A drop over no card keeps before at count, which sends the shot to the end.
    if (under.isValid()) {
        const QRect box = visualRect(under);
        before = position.y() < box.center().y() ? under.row() : under.row() + 1;
    }
    // Taking the dragged row out shifts the rows after it up by one. With row 1 dragged, the lower
    // half of row 3 gives before 4 and result 3, the upper half gives 2. Either half of row 1
    // itself gives 1, which move_shot ignores.
    return before > from ? before - 1 : before;
}

void StoryboardListWidget::wheelEvent(QWheelEvent* event)
{
    // One card per wheel step, however large the step.
    const int delta = event->angleDelta().y();
    if (delta != 0) {
        QScrollBar* bar = verticalScrollBar();
        // In per-item scrolling a single step is one card. A positive delta means the wheel was
        // turned away from the user, so the value goes down and the list moves towards its start.
        bar->setValue(bar->value() + (delta > 0 ? -bar->singleStep() : bar->singleStep()));
    }
    // Accepted even at either end of the list, so the event is not passed on to scroll a parent.
    event->accept();
}

void StoryboardListWidget::mousePressEvent(QMouseEvent* event)
{
    // Comes before the base handling so that a drag begun by this press finds its shot in
    // currentRow(), where dropEvent looks for it.
    make_row_current_at(event->pos());
    StoryboardListView::mousePressEvent(event);
}

void StoryboardListWidget::dragEnterEvent(QDragEnterEvent* event)
{
    // Drags from other widgets are refused, because a drop is carried out as a move of the current
    // row and the dragged data is not read.
    if (event->source() == this) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
        return;
    }
    event->ignore();
}

void StoryboardListWidget::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->source() != this) {
        event->ignore();
        return;
    }
    // The base class runs first for its own drag handling; the two calls after it then settle the
    // action and the acceptance, whatever it decided.
    StoryboardListView::dragMoveEvent(event);
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void StoryboardListWidget::dropEvent(QDropEvent* event)
{
    if (event->source() != this) {
        event->ignore();
        return;
    }
    // The dragged shot is the one made current by the press, not something read from the event.
    const int from = currentRow();
    const int to = drop_target_row(from, event->pos());
    // Taken as a copy: the rows were moved here, and the view must not
    // remove the dragged row afterwards.
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The base dropEvent is not called, so the view's dragging state has to be ended here, and the
    // repaint removes the drop indicator.
    setState(NoState);
    viewport()->update();
    guarded_call(QStringLiteral("分镜拖动排序"), [&] { move_shot(from, to); });
}

}  // namespace cq
