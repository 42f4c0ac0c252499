// The cells and rows of a view drawn as the view draws them, cut at the
// right with "…" when narrower than their text, with the whole text as a
// tooltip on the ones that are cut (an item's own tooltip stays as it is).
// With `fit_view_width` the rows of a list never ask for more width than the
// view has, so a long row is cut with "…" instead of being clipped at the
// view's edge with a scroll bar under it. GUI thread only.
#pragma once

#include <QStyledItemDelegate>

class QAbstractItemView;

namespace cq {

class ElidedTipDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // Installs itself on `view` (which owns it).
    explicit ElidedTipDelegate(QAbstractItemView* view, bool fit_view_width = false);

    // The tooltip of the item at `index` drawn with `option` (its rect): the
    // item's own tooltip, else its whole text when the text is cut, else
    // nothing.
    QString tooltip_for(const QStyleOptionViewItem& option, const QModelIndex& index) const;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    bool fit_view_width_;
};

}  // namespace cq
