// The shot list of the storyboard page: one painted card per shot (id,
// colour tag, scene, status pills, dialogue lines) over the ShotListModel,
// the shot operations in a context menu, colour tags, the comparison with
// another storyboard and reordering by drag.
//
// Cards are painted by a delegate, never built as widgets: at 2,000 shots a
// widget per row costs seconds per rebuild.
#pragma once

#include "views/editing_views.h"

#include <QHash>
#include <QStyledItemDelegate>

#include <vector>

class QMenu;

namespace cq {

class ViewHost;

// A colour tag's look: the stored value, the pill's text and colour, the
// menu entry.
struct ColorTagLook {
    QString value;
    QString pill;
    QString color;
    QString menu;
};
// red, yellow, green, blue, gray, in menu order.
const std::vector<ColorTagLook>& COLOR_MAP();
// The look of a stored tag, or nullptr for an absent or unknown one.
const ColorTagLook* color_tag_look(const QString& value);

// A status pill of a card: its text (one space on each side) and colour.
struct CardPill {
    QString text;
    QString color;
    bool operator==(const CardPill& other) const { return text == other.text && color == other.color; }
};
// The status pills of a row, in card order: first frame, video, then the
// Chinese and English audio when the shot has dialogue.
std::vector<CardPill> card_status_pills(const QModelIndex& index);

// Paints a row of the ShotListModel as a card and sizes it to the list's
// width (the viewport's width minus 8, at least 100).
class ShotCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit ShotCardDelegate(QListView& view);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    int card_width() const;

private:
    int text_height(const QFont& font, const QString& text, int width) const;
    QListView& view_;
    // Wrapped heights of dialogue lines by width and text: a relayout (a
    // resize, a reset) measures each text once.
    mutable QHash<QString, int> heights_;
    // Card heights by the model's layout key, for `card_font_` at
    // `card_width_`: the list measures every card on each layout (an insert,
    // a removal), and most cards look as they did the time before.
    mutable QHash<QString, int> card_heights_;
    mutable QFont card_font_;
    mutable int card_width_ = -1;
};

class StoryboardListWidget : public StoryboardListView {
    Q_OBJECT
public:
    StoryboardListWidget(ViewHost& host, ShotListModel& model, QWidget* parent = nullptr);

    // Redraws the card of row `index` from the shot as it is now.
    void refresh_item(int index);
    // Sets the current shot's colour tag, or removes it (the key deleted)
    // for an empty `color`; redraws and commits.
    void set_color_tag(const QString& color);
    // Asks for another storyboard file and marks the first frames and videos
    // it does not hold.
    void compare_with_json();
    void clear_comparison();
    // The context menu of the row at `position` (viewport coordinates),
    // which becomes current first. The caller owns the menu.
    QMenu* create_context_menu(const QPoint& position);
    void show_context_menu(const QPoint& position);
    // The drag reorder: the shot at row `from` goes to row `to`; every id is
    // renumbered, the moved shot stays selected and shown, and the change is
    // committed once. False when nothing moved.
    bool move_shot(int from, int to);
    // The row a drop at `position` (viewport coordinates) puts the dragged
    // row `from` at.
    int drop_target_row(int from, const QPoint& position) const;

protected:
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void make_row_current_at(const QPoint& position);
    ViewHost& host_;
};

}  // namespace cq
