/*
 * Places items from left to right and starts a new line when the next one would pass the right
 * edge. arrange does this walk both for setGeometry, which applies the positions, and for
 * heightForWidth, which wants the height alone, so the two agree. Items reporting themselves
 * empty, such as hidden widgets, take neither room nor gap. The layout owns its items until takeAt
 * hands one out.
 */
#include "ui/flow_layout.h"

#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace cq {

FlowLayout::FlowLayout(QWidget* parent, int spacing) : QLayout(parent)
{
    if (!parent)
        setContentsMargins(0, 0, 0, 0);
    // A negative spacing stays unset and is left for gap() to resolve.
    if (spacing >= 0)
        setSpacing(spacing);
}

FlowLayout::~FlowLayout()
{
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem* item)
{
    items_.append(item);
}

int FlowLayout::count() const
{
    return items_.size();
}

QLayoutItem* FlowLayout::itemAt(int index) const
{
    // Gives null past the end, which is how callers walking a layout know to stop.
    return items_.value(index);
}

QLayoutItem* FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= items_.size())
        return nullptr;
    QLayoutItem* item = items_.takeAt(index);
    invalidate();
    return item;
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    return {};
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowLayout::heightForWidth(int width) const
{
    return arrange(QRect(0, 0, width, 0), false);
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (const QLayoutItem* item : items_) {
        // Any item can have a line to itself, so the largest single item decides: 80x20 and 50x30
        // give 80x30 plus margins.
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    }
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::sizeHint() const
{
    // One line of every item: what the row looked like before it could wrap.
    int width = 0;
    int height = 0;
    int shown = 0;
    for (const QLayoutItem* item : items_) {
        if (item->isEmpty())
            continue;
        const QSize hint = item->sizeHint();
        width += hint.width();
        height = std::max(height, hint.height());
        ++shown;
    }
    if (shown > 1)
        width += (shown - 1) * gap();
    const QMargins m = contentsMargins();
    return QSize(width + m.left() + m.right(), height + m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::gap() const
{
    if (spacing() >= 0)
        return spacing();
    const QWidget* owner = parentWidget();
    return owner ? owner->style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, owner) : 6;
}

int FlowLayout::arrange(const QRect& rect, bool apply) const
{
    const QMargins m = contentsMargins();
    const QRect area = rect.marginsRemoved(m);
    // A style may report a negative spacing, which would make neighbours overlap.
    const int space = std::max(gap(), 0);
    int x = area.x();
    int y = area.y();
    int line_height = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty())
            continue;
        // The minimum size is applied last, so it wins over the line width.
        QSize hint = item->sizeHint()
                         .boundedTo(QSize(std::max(area.width(), 1), item->maximumSize().height()))
                         .expandedTo(item->minimumSize());
        // An item with wrapped text is as tall as its text at that width.
        if (item->hasHeightForWidth())
            hint.setHeight(std::max(hint.height(), item->heightForWidth(hint.width())));
        // right() is the last pixel inside, hence the + 1. In a width of 100 with a gap of 10, two
        // 45 px items end exactly at 100 and share a line; at 46 px the second wraps. The first
        // test keeps an item wider than the area from leaving an empty line above it.
        if (x > area.x() && x + hint.width() > area.right() + 1) {
            x = area.x();
            y += line_height + space;
            line_height = 0;
        }
        if (apply)
            item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + space;
        line_height = std::max(line_height, hint.height());
    }
    // y already includes the top margin, so the bottom one alone is added.
    return y + line_height - rect.y() + m.bottom();
}

}  // namespace cq
