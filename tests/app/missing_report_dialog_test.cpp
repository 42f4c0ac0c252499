/*
 * Exercises the dialog that lists missing files: what its table and summary show, what reaches the
 * clipboard, and what its close button does. The tests that need rows share one set of four sample
 * items, and each test builds its own dialog from a plain list of items. The clipboard belongs to
 * the whole application, so the copy test first puts a known text there and compares against it.
 */
#include "app/missing_report_dialog.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using cq::MissingItem;

std::vector<MissingItem> sample_items()
{
    // Two images and two videos, which gives the summary its 4 = 2 + 2. The third item has "-" for
    // a shot number, and that text has to reach the table unchanged.
    return {
        {QStringLiteral("1-01"), cq::MISSING_TYPE_IMAGE, QStringLiteral("/p/首帧图片/1.jpg")},
        {QStringLiteral("1-01"), cq::MISSING_TYPE_VIDEO, QStringLiteral("（未设置路径）")},
        {QStringLiteral("-"), cq::MISSING_TYPE_IMAGE, QStringLiteral("（未设置路径）")},
        {QStringLiteral("1-04"), cq::MISSING_TYPE_VIDEO, QStringLiteral("/p/视频片段/4.mp4")},
    };
}

void select_row(QTableWidget* table, int row)
{
    // Passing true adds the range to the selection without clearing it, so two calls leave two
    // rows selected. Columns 0 to 2 cover the full row.
    table->setRangeSelected(QTableWidgetSelectionRange(row, 0, row, 2), true);
}

TEST(MissingReportDialog, ShowsOneRowPerItem)
{
    cq::MissingReportDialog dialog(nullptr, sample_items());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("分镜缺失报告"));
    EXPECT_EQ(dialog.size(), QSize(800, 500));
    EXPECT_EQ(dialog.summary_label()->text(), QStringLiteral("共缺失 4 项：首帧图片 2 个，视频片段 2 个。"));

    QTableWidget* table = dialog.table();
    ASSERT_EQ(table->rowCount(), 4);
    ASSERT_EQ(table->columnCount(), 3);
    EXPECT_EQ(table->horizontalHeaderItem(0)->text(), QStringLiteral("分镜号"));
    EXPECT_EQ(table->horizontalHeaderItem(1)->text(), QStringLiteral("类型"));
    EXPECT_EQ(table->horizontalHeaderItem(2)->text(), QStringLiteral("路径"));
    EXPECT_EQ(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(table->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(table->selectionMode(), QAbstractItemView::ExtendedSelection);

    EXPECT_EQ(table->item(2, 0)->text(), QStringLiteral("-"));
    EXPECT_EQ(table->item(2, 0)->textAlignment(), int(Qt::AlignCenter));
    // Row 0 is an image item and row 1 a video item; their type cells differ in both background
    // and text colour.
    EXPECT_EQ(table->item(0, 1)->background().color(), QColor(255, 243, 205));
    EXPECT_EQ(table->item(0, 1)->foreground().color(), QColor(133, 100, 4));
    EXPECT_EQ(table->item(1, 1)->background().color(), QColor(248, 215, 218));
    EXPECT_EQ(table->item(1, 1)->foreground().color(), QColor(114, 28, 36));
    EXPECT_EQ(table->item(3, 2)->text(), QStringLiteral("/p/视频片段/4.mp4"));
}

TEST(MissingReportDialog, CopiesSelectedRowsInRowOrder)
{
    cq::MissingReportDialog dialog(nullptr, sample_items());
    QClipboard* clipboard = QApplication::clipboard();

    clipboard->setText(QStringLiteral("earlier"));
    dialog.copy_selection();
    EXPECT_EQ(clipboard->text(), QStringLiteral("earlier"));  // nothing selected

    // Row 3 is selected before row 1, yet the expected text starts with row 1: the table's order
    // counts, not the order of selecting.
    select_row(dialog.table(), 3);
    select_row(dialog.table(), 1);
    dialog.copy_selection();
    EXPECT_EQ(clipboard->text(), QStringLiteral("1-01\t视频片段\t（未设置路径）\n1-04\t视频片段\t/p/视频片段/4.mp4"));

    QTest::mouseClick(dialog.select_all_button(), Qt::LeftButton);
    QTest::mouseClick(dialog.copy_button(), Qt::LeftButton);
    EXPECT_EQ(clipboard->text().split(QLatin1Char('\n')).size(), 4);
    EXPECT_TRUE(clipboard->text().startsWith(QStringLiteral("1-01\t首帧图片\t/p/首帧图片/1.jpg\n")));
    // Line breaks stand between rows only. A trailing one would also make the split above give 5
    // parts instead of 4.
    EXPECT_FALSE(clipboard->text().endsWith(QLatin1Char('\n')));
}

TEST(MissingReportDialog, CloseAccepts)
{
    cq::MissingReportDialog dialog(nullptr, {});
    // Shown first, so that the final visibility check proves the click closed it.
    dialog.show();
    EXPECT_EQ(dialog.table()->rowCount(), 0);
    QTest::mouseClick(dialog.close_button(), Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(dialog.isVisible());
}

}  // namespace
