/*
 * Checks the dialog that lets the user pick one of a clip's reference frames, given as a list of
 * image paths. The tests write JPEG files, open the dialog on them and look at its frame labels,
 * the selected path and the previews opened. Thumbnails arrive after the constructor returns, so
 * pixmaps are awaited with the event loop running.
 */
#include "views/tail_frame_dialog.h"

#include "support/test_utils.h"
#include "ui/image_preview.h"

#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace cq::test {
namespace {

// Writes small 16:9 images and returns their paths in creation order. The red value is i * 10, so
// a count above 25 would leave the colour range.
QStringList frames(const TempDir& dir, int count)
{
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = dir.file(QStringLiteral("ref_frame_%1ms.jpg").arg(i));
        QImage image(64, 36, QImage::Format_RGB32);
        image.fill(QColor(i * 10, 80, 120));
        image.save(path);
        paths << path;
    }
    return paths;
}

// Selection has no flag on the label itself; it is recognised by the green in the cell's style
// sheet.
bool selected(const QLabel* cell)
{
    return cell->styleSheet().contains(QStringLiteral("#4CAF50"));
}

TEST(TailFrameSelector, FramesFillRowsOfFourAndTheNewestStartsSelected)
{
    TempDir dir;
    const QStringList paths = frames(dir, 6);
    TailFrameSelectorDialog dialog(paths);
    ASSERT_EQ(dialog.frame_labels.size(), 6);
    auto* grid = qobject_cast<QGridLayout*>(dialog.frame_labels.first()->parentWidget()->layout());
    ASSERT_NE(grid, nullptr);
    for (int i = 0; i < 6; ++i) {
        int row = -1, column = -1, rows = 0, columns = 0;
        grid->getItemPosition(grid->indexOf(dialog.frame_labels.at(i)), &row, &column, &rows, &columns);
        // Cells fill from left to right, four to a row: frame 5 lands in row 1, column 1.
        EXPECT_EQ(row, i / 4);
        EXPECT_EQ(column, i % 4);
        // A small clip's frame fills its cell.
        const QLabel* cell = dialog.frame_labels.at(i);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !cell->pixmap(Qt::ReturnByValue).isNull(); }));
        // Fitting 64 x 36 into 236 x 131 is limited by the height: 131 * 64 / 36 gives 232, so the
        // small frame is enlarged to 232 x 131.
        EXPECT_EQ(cell->pixmap(Qt::ReturnByValue).size(), QSize(64, 36).scaled(236, 131, Qt::KeepAspectRatio));
    }
    EXPECT_EQ(dialog.get_selected_path(), paths.first());
    EXPECT_TRUE(selected(dialog.frame_labels.first()));
    EXPECT_FALSE(selected(dialog.frame_labels.at(1)));

    // A press selects the frame and opens its large preview, every time.
    const int previews = open_image_previews().size();
    QTest::mouseClick(dialog.frame_labels.at(5), Qt::LeftButton);
    QTest::mouseClick(dialog.frame_labels.at(5), Qt::LeftButton);
    EXPECT_EQ(dialog.get_selected_path(), paths.at(5));
    EXPECT_TRUE(selected(dialog.frame_labels.at(5)));
    EXPECT_FALSE(selected(dialog.frame_labels.first()));
    EXPECT_EQ(open_image_previews().size(), previews + 2);
}

// A clip's full frames are decoded at the thumbnail's size on a decoding
// thread; "正在加载…" stands in the cell until then.
TEST(TailFrameSelector, ThumbnailsAreDecodedAtTheirSizeLater)
{
    TempDir dir;
    const QString path = dir.file(QStringLiteral("ref_frame_full.jpg"));
    QImage frame(1920, 1080, QImage::Format_RGB32);
    frame.fill(QColor(40, 90, 160));
    ASSERT_TRUE(frame.save(path));
    TailFrameSelectorDialog dialog({path});
    const QLabel* cell = dialog.frame_labels.first();
    // Read before any event loop runs, so the finished thumbnail cannot have replaced the
    // placeholder yet.
    EXPECT_EQ(cell->text(), QStringLiteral("正在加载…"));
    EXPECT_TRUE(cell->pixmap(Qt::ReturnByValue).isNull());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !cell->pixmap(Qt::ReturnByValue).isNull(); }));
    EXPECT_EQ(cell->pixmap(Qt::ReturnByValue).size(), QSize(1920, 1080).scaled(236, 131, Qt::KeepAspectRatio));
    EXPECT_TRUE(cell->text().isEmpty());
}

TEST(TailFrameSelector, NoFramesMeansNoSelection)
{
    TailFrameSelectorDialog dialog({});
    EXPECT_TRUE(dialog.get_selected_path().isEmpty());
    EXPECT_TRUE(dialog.frame_labels.isEmpty());
}

}  // namespace
}  // namespace cq::test
