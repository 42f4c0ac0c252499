// Cells cut with "…" tell their whole text on hover, whole ones say
// nothing, an item's own tooltip stays; a list fitted to its width cuts a
// long row instead of scrolling sideways.
#include "ui/elided_item_delegate.h"

#include <QApplication>
#include <QHeaderView>
#include <QListWidget>
#include <QScrollBar>
#include <QTableWidget>

#include <gtest/gtest.h>

namespace {

// Too long for both the 120 px column and the 200 px list used below.
const QString LONG_TEXT = QStringLiteral("Mintway-能力(video/v2/generations/minimax-hailuo-03-pro)");

// Builds by hand the option a view would pass to its delegate, so tooltip_for can be asked without
// a real hover. Font and metrics come from the view, since the cut depends on the measured text
// width. The rectangle comes from visualRect, so the view must be laid out first.
QStyleOptionViewItem option_at(QAbstractItemView& view, const QModelIndex& index)
{
    QStyleOptionViewItem option;
    option.initFrom(view.viewport());
    option.rect = view.visualRect(index);
    option.widget = &view;
    option.font = view.font();
    option.fontMetrics = view.fontMetrics();
    return option;
}

TEST(ElidedTipDelegate, ACutCellTellsItsWholeText)
{
    QTableWidget table(1, 3);
    // Fixed sections hold the 120 px widths set next, so which text is cut does not depend on the
    // header.
    table.horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    for (int column = 0; column < 3; ++column)
        table.setColumnWidth(column, 120);
    auto* delegate = new cq::ElidedTipDelegate(&table);
    table.setItem(0, 0, new QTableWidgetItem(LONG_TEXT));
    table.setItem(0, 1, new QTableWidgetItem(QStringLiteral("成功")));
    // Its text is cut just as in column 0, so this cell shows which tooltip wins when both could
    // apply.
    auto* own = new QTableWidgetItem(LONG_TEXT);
    own->setToolTip(QStringLiteral("自己的说明"));
    table.setItem(0, 2, own);
    table.resize(420, 120);
    table.show();
    // Lets the pending show and layout events run before cell rectangles are read.
    QApplication::processEvents();

    struct Case {
        int column;
        QString tooltip;
    };
    const Case cases[] = {
        {0, LONG_TEXT},                     // cut: the whole text
        {1, QString()},                     // whole: nothing
        {2, QStringLiteral("自己的说明")},  // the item's own tooltip
    };
    for (const Case& c : cases) {
        const QModelIndex index = table.model()->index(0, c.column);
        EXPECT_EQ(delegate->tooltip_for(option_at(table, index), index), c.tooltip) << c.column;
    }

    // Wide enough, the long text needs no tooltip.
    table.setColumnWidth(0, table.fontMetrics().horizontalAdvance(LONG_TEXT) + 40);
    // The column is now the text's own width plus 40 px, which leaves room for the cell's margins.
    const QModelIndex first = table.model()->index(0, 0);
    EXPECT_EQ(delegate->tooltip_for(option_at(table, first), first), QString());
}

TEST(ElidedTipDelegate, AFittedListCutsALongRowAtItsWidth)
{
    QListWidget list;
    // The second argument asks for rows fitted to the list's width.
    auto* delegate = new cq::ElidedTipDelegate(&list, true);
    list.addItem(LONG_TEXT + QStringLiteral(" | qwen/qwen3.8-max | 成功"));
    list.addItem(QStringLiteral("短"));
    list.resize(200, 120);
    list.show();
    QApplication::processEvents();

    EXPECT_FALSE(list.horizontalScrollBar()->isVisible());
    const QModelIndex long_row = list.model()->index(0, 0);
    // QRect's right() is left plus width minus one, so a row filling a 200 px viewport from 0 ends
    // at 199.
    EXPECT_LE(list.visualRect(long_row).right(), list.viewport()->width());
    EXPECT_EQ(delegate->tooltip_for(option_at(list, long_row), long_row), list.item(0)->text());
    const QModelIndex short_row = list.model()->index(1, 0);
    EXPECT_EQ(delegate->tooltip_for(option_at(list, short_row), short_row), QString());
}

}  // namespace
