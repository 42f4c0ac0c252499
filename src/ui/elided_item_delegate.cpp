/*
 * Gives the items of a view a tooltip when their text does not fit. helpEvent asks tooltip_for for
 * the words and shows or hides the tip; tooltip_for measures the text against the room the style
 * leaves in the cell. The constructor and sizeHint share fit_view_width_: one turns the horizontal
 * scroll bar off, the other stops rows from asking for width.
 */
#include "ui/elided_item_delegate.h"

#include "ui/ui_theme.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHelpEvent>
#include <QStyle>
#include <QToolTip>

#include <algorithm>

namespace cq {

ElidedTipDelegate::ElidedTipDelegate(QAbstractItemView* view, bool fit_view_width)
    : QStyledItemDelegate(view), fit_view_width_(fit_view_width)
{
    view->setItemDelegate(this);
    view->setTextElideMode(Qt::ElideRight);
    if (fit_view_width_)
        view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

QString ElidedTipDelegate::tooltip_for(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QVariant own = index.data(Qt::ToolTipRole);
    if (own.isValid() && !own.toString().isEmpty())
        return own.toString();
    // Works on a copy because initStyleOption fills in the index's text, font and icon, and the
    // style's text box depends on them.
    QStyleOptionViewItem item = option;
    initStyleOption(&item, index);
    if (item.text.isEmpty())
        return {};
    const QWidget* widget = item.widget;
    const QStyle* style = widget ? widget->style() : QApplication::style();
    // The text box of the cell less the margins the style draws the text in.
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    // With a text box of 100 px and a margin of 3 the room is 94: a 94 px line gets no tip, a 95
    // px one does.
    const int room = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget).width() - 2 * margin;
    // Several lines are measured by their longest.
    int needed = 0;
    for (const QString& line : item.text.split(QLatin1Char('\n')))
        needed = std::max(needed, item.fontMetrics.horizontalAdvance(line));
    return needed > room ? plain_tooltip(item.text) : QString();
}

QSize ElidedTipDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    // The height still comes from the base hint.
    if (fit_view_width_)
        size.setWidth(1);
    return size;
}

bool ElidedTipDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                                  const QModelIndex& index)
{
    if (!event || !view || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString tip = index.isValid() ? tooltip_for(option, index) : QString();
    // An empty tip also clears one still showing from another cell.
    if (tip.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(event->globalPos(), tip, view->viewport(), option.rect);
    return true;
}

}  // namespace cq
