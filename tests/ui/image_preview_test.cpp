/*
 * Drives the picture preview window through synthetic wheel and mouse events and compares what it
 * shows with the zoom_math functions. A test writes a two-coloured picture, opens it, waits for
 * the decode to finish, then reads scale, offset and the grabbed pixels. The red/blue border is
 * the landmark that proves where the picture really lies on screen. Windows delete themselves on
 * close, so each is closed once, by PreviewPtr or by the test, and the posted deletion is then
 * flushed.
 */
#include "ui/image_preview.h"
#include "support/test_utils.h"
#include "ui/zoom_math.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Carries out the deletions posted by close(), which would otherwise wait for an event loop.
void flush_deletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// A picture whose left half is red and right half blue.
QString write_picture(const cq::test::TempDir& tmp, QSize size, const QString& name = QStringLiteral("pic.png"))
{
    QImage img(size, QImage::Format_RGB32);
    img.fill(Qt::red);
    QPainter p(&img);
    // Taking the width minus its half covers an odd width too: 5 px gives 2 red and 3 blue
    // columns.
    p.fillRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height(), Qt::blue);
    // The painter has to let go of the image before it is saved.
    p.end();
    const QString path = tmp.file(name);
    EXPECT_TRUE(img.save(path));
    return path;
}

// Sends a wheel turn straight to the dialog, which must work out for itself what lies under the
// cursor. The delta is the vertical angle: 120 is one notch up, -120 one notch down.
void wheel(cq::ImagePreviewDialog* dlg, QPoint global, int delta)
{
    QWheelEvent ev(dlg->mapFromGlobal(global), global, QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                   Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(dlg, &ev);
}

// `button` is the one that caused the event and `buttons` those held afterwards. A move therefore
// has no button but still lists the left one during a drag, and a release no longer lists the
// button let go.
void mouse(cq::ImagePreviewDialog* dlg, QEvent::Type type, QPoint global, Qt::MouseButton button,
           Qt::MouseButtons buttons)
{
    QMouseEvent ev(type, dlg->mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(dlg, &ev);
}

// The first column of row `y` that is more blue than red.
int colour_edge(const QImage& img, int y)
{
    // Compares the two channels instead of looking for pure blue, because scaling can blend the
    // colours at the border. The result is -1 when the row has no such column.
    for (int x = 0; x < img.width(); ++x) {
        const QColor c = img.pixelColor(x, y);
        if (c.blue() > c.red())
            return x;
    }
    return -1;
}

// Converts a point of the view area into the global position that wheel and mouse expect.
QPoint view_global(cq::ImagePreviewDialog* dlg, QPoint view_pos)
{
    return dlg->view_area()->mapToGlobal(view_pos);
}

// Closes instead of deleting: WA_DeleteOnClose already makes the window delete itself, and a
// second delete would hit a freed object. A window held this way must not be closed by the test as
// well.
struct ClosePreview {
    void operator()(cq::ImagePreviewDialog* d) const
    {
        d->close();
        flush_deletes();
    }
};
using PreviewPtr = std::unique_ptr<cq::ImagePreviewDialog, ClosePreview>;

// Opened, with its picture decoded (off the GUI thread) and shown.
PreviewPtr open_preview(const QString& path)
{
    PreviewPtr dlg(cq::show_image_preview(nullptr, path));
    // Loading also ends when the picture cannot be read, so this wait serves the failure cases as
    // well. It gives up after ten seconds.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dlg->loading(); }, 10000));
    return dlg;
}

TEST(ImagePreview, MissingAndUnreadableFiles)
{
    cq::test::TempDir tmp;
    const QString broken = tmp.file("broken.png");
    cq::test::write_text(broken, QStringLiteral("not a picture"));
    // An empty path, a file that is not there and a folder all count as missing. Just the last
    // case is an existing file, so it alone has a location to open, though its content cannot be
    // decoded.
    const struct {
        QString path;
        const char* message;
        bool can_open_location;
    } cases[] = {
        {QString(), "文件缺失", false},
        {tmp.file("gone.png"), "文件缺失", false},
        {tmp.path(), "文件缺失", false},
        {broken, "图片加载失败", true},
    };
    for (const auto& c : cases) {
        auto dlg = open_preview(c.path);
        EXPECT_FALSE(dlg->has_picture());
        QLabel* label = dlg->picture_label();
        EXPECT_EQ(label->text(), QString::fromUtf8(c.message)) << c.path.toStdString();
        EXPECT_TRUE(label->isVisible());
        // A message fills the whole view area, unlike a picture, which gets its own rectangle.
        EXPECT_EQ(label->geometry(), dlg->view_area()->rect());
        EXPECT_EQ(dlg->open_location_button()->isEnabled(), c.can_open_location) << c.path.toStdString();
        // White on black.
        EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::white));
        // Two pixels in from the corner, clear of the message text.
        const QImage shot = dlg->view_area()->grab().toImage();
        EXPECT_EQ(shot.pixelColor(2, 2), QColor(Qt::black));
        // Wheel and fit do nothing without a picture.
        wheel(dlg.get(), view_global(dlg.get(), QPoint(10, 10)), 120);
        dlg->reset_view();
        EXPECT_DOUBLE_EQ(dlg->scale_factor(), 1.0);
    }
}

// The window opens at once and says "正在加载…" until the decode answers;
// one closed meanwhile hears nothing of it.
TEST(ImagePreview, ThePictureComesFromADecodingThread)
{
    cq::test::TempDir tmp;
    const QString path = write_picture(tmp, QSize(400, 200));
    // Does not use open_preview, which would wait past the loading state under test.
    PreviewPtr dlg(cq::show_image_preview(nullptr, path));
    EXPECT_TRUE(dlg->loading());
    EXPECT_FALSE(dlg->has_picture());
    EXPECT_EQ(dlg->picture_label()->text(), QStringLiteral("正在加载…"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg->has_picture(); }, 10000));
    EXPECT_FALSE(dlg->loading());
    EXPECT_EQ(dlg->picture_size(), QSize(400, 200));

    // Held by a QPointer because the test closes this window itself, before its decode has been
    // waited for.
    QPointer<cq::ImagePreviewDialog> closed = cq::show_image_preview(nullptr, path);
    closed->close();
    flush_deletes();
    ASSERT_TRUE(closed.isNull());
    QTest::qWait(100);  // its answer finds no window
}

TEST(ImagePreview, WindowShapeAndFirstFit)
{
    cq::test::TempDir tmp;
    const QString path = write_picture(tmp, QSize(400, 200));
    auto dlg = open_preview(path);
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("图片预览"));
    EXPECT_TRUE(dlg->isVisible());
    EXPECT_FALSE(dlg->isModal());
    EXPECT_TRUE(dlg->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_TRUE(dlg->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(dlg->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(dlg->open_location_button()->isEnabled());
    EXPECT_EQ(dlg->fit_button()->property("btnClass").toString(), QStringLiteral("primary"));
    EXPECT_EQ(dlg->fit_button()->toolTip(), QStringLiteral("图片缩放并居中到适配窗口大小"));

    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The cast cuts the fraction off: 80% of a 1366 px wide screen is 1092.8 and becomes 1092.
    EXPECT_EQ(dlg->size(), QSize(int(area.width() * 0.8), int(area.height() * 0.8)));

    // Fitted against the view area as shown, centred.
    const QSize view = dlg->view_area()->size();
    // The fit depends on the view area, not the window, which also has to hold the button row.
    EXPECT_DOUBLE_EQ(dlg->scale_factor(), cq::preview_fit_scale(view, QSize(400, 200)));
    EXPECT_EQ(dlg->offset(), QPoint(0, 0));
    const QRect shown = dlg->picture_label()->geometry();
    EXPECT_EQ(shown.size(), cq::preview_scaled_size(QSize(400, 200), dlg->scale_factor()));
    // An even-sized rectangle has no middle pixel, so the two centres may round one pixel apart.
    EXPECT_LE(std::abs(shown.center().x() - dlg->view_area()->rect().center().x()), 1);
    EXPECT_LE(std::abs(shown.center().y() - dlg->view_area()->rect().center().y()), 1);
}

TEST(ImagePreview, WheelZoomsOnlyOverTheView)
{
    cq::test::TempDir tmp;
    auto dlg = open_preview(write_picture(tmp, QSize(400, 200)));
    const double fit = dlg->scale_factor();

    // Over the button row: nothing.
    wheel(dlg.get(), dlg->fit_button()->mapToGlobal(QPoint(5, 5)), 120);
    EXPECT_DOUBLE_EQ(dlg->scale_factor(), fit);

    const QPoint at(30, 40);
    wheel(dlg.get(), view_global(dlg.get(), at), 120);
    EXPECT_DOUBLE_EQ(dlg->scale_factor(), fit * 1.1);
    wheel(dlg.get(), view_global(dlg.get(), at), -120);
    // One notch up and one down do not cancel out: 1.1 times 0.9 leaves 0.99 of the fitted scale.
    // The tolerance allows for the rounding of the product.
    EXPECT_NEAR(dlg->scale_factor(), fit * 1.1 * 0.9, 1e-12);
    EXPECT_NE(dlg->offset(), QPoint(0, 0));  // zoomed about the cursor, not the centre

    // Up to the limit: the last step below 10 stays.
    for (int i = 0; i < 60; ++i)
        wheel(dlg.get(), view_global(dlg.get(), at), 120);
    EXPECT_LE(dlg->scale_factor(), cq::PREVIEW_MAX_SCALE);
    // A step that would pass the limit is refused, not shortened to fit. At 9.5 the next step
    // would give 10.45, so the scale stays at 9.5.
    EXPECT_GT(dlg->scale_factor() * 1.1, cq::PREVIEW_MAX_SCALE);
}

TEST(ImagePreview, EnlargedPictureDrawsOnlyTheVisiblePart)
{
    cq::test::TempDir tmp;
    const QSize picture(2000, 1000);
    auto dlg = open_preview(write_picture(tmp, picture));
    // Zooming about the middle keeps the colour border in sight for the pixel checks below.
    const QPoint centre = dlg->view_area()->rect().center();
    for (int i = 0; i < 60; ++i)
        wheel(dlg.get(), view_global(dlg.get(), centre), 120);
    ASSERT_GT(dlg->scale_factor(), 9.0);

    // The label never exceeds the view, however large the zoomed picture.
    QLabel* label = dlg->picture_label();
    // The label holds just the visible piece, so a picture enlarged to nearly 20000 px does not
    // need a pixmap of that size.
    EXPECT_TRUE(dlg->view_area()->rect().contains(label->geometry()));
    ASSERT_NE(label->pixmap(Qt::ReturnByValue).width(), 0);

    // The red/blue edge sits where the whole picture would put it.
    const QSize shown = cq::preview_scaled_size(picture, dlg->scale_factor());
    const QPoint tl = cq::preview_top_left(dlg->view_area()->size(), shown, dlg->offset());
    // Source column 1000 is where blue begins in the 2000 px picture. With a zoomed width of 19000
    // it lies 9500 px right of the picture's left edge, which itself is far left of the view.
    const int edge = tl.x() + int(1000.0 * shown.width() / picture.width());
    const QImage view = dlg->view_area()->grab().toImage();
    const int y = view.height() / 2;
    ASSERT_GT(edge, 3);
    ASSERT_LT(edge, view.width() - 3);
    // Samples a little to each side, where the colours are unmixed; the border itself is then
    // located to within one pixel.
    EXPECT_EQ(view.pixelColor(edge - 7, y), QColor(Qt::red));
    EXPECT_EQ(view.pixelColor(edge + 7, y), QColor(Qt::blue));
    EXPECT_LE(std::abs(colour_edge(view, y) - edge), 1);

    // Dragged wholly out of sight, then fitted back.
    const QPoint start = view_global(dlg.get(), centre);
    mouse(dlg.get(), QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(dlg->dragging());
    // Farther than the zoomed picture is wide, which is at most ten times 2000 px, so nothing of
    // it can remain in view.
    mouse(dlg.get(), QEvent::MouseMove, start + QPoint(60000, 0), Qt::NoButton, Qt::LeftButton);
    mouse(dlg.get(), QEvent::MouseButtonRelease, start + QPoint(60000, 0), Qt::LeftButton, Qt::NoButton);
    EXPECT_FALSE(dlg->dragging());
    EXPECT_FALSE(dlg->view_area()->rect().intersects(label->geometry()));
    dlg->fit_button()->click();
    // The fit button clears both the zoom and the drag, even with the picture out of sight.
    EXPECT_DOUBLE_EQ(dlg->scale_factor(), cq::preview_fit_scale(dlg->view_area()->size(), picture));
    EXPECT_EQ(dlg->offset(), QPoint(0, 0));
}

TEST(ImagePreview, DragMovesAndResizeKeepsZoomAndOffset)
{
    cq::test::TempDir tmp;
    auto dlg = open_preview(write_picture(tmp, QSize(300, 300)));
    const QPoint start = view_global(dlg.get(), QPoint(50, 50));

    // Other buttons do not drag.
    mouse(dlg.get(), QEvent::MouseButtonPress, start, Qt::RightButton, Qt::RightButton);
    EXPECT_FALSE(dlg->dragging());
    mouse(dlg.get(), QEvent::MouseButtonRelease, start, Qt::RightButton, Qt::NoButton);

    mouse(dlg.get(), QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    mouse(dlg.get(), QEvent::MouseMove, start + QPoint(10, 5), Qt::NoButton, Qt::LeftButton);
    // Moves are measured from the press point and not added up: after (10, 5) and (25, -4) the
    // offset is (25, -4), not (35, 1).
    mouse(dlg.get(), QEvent::MouseMove, start + QPoint(25, -4), Qt::NoButton, Qt::LeftButton);
    mouse(dlg.get(), QEvent::MouseButtonRelease, start + QPoint(25, -4), Qt::LeftButton, Qt::NoButton);
    EXPECT_EQ(dlg->offset(), QPoint(25, -4));
    // Once the button is up, moving the mouse must leave the offset alone.
    mouse(dlg.get(), QEvent::MouseMove, start + QPoint(90, 90), Qt::NoButton, Qt::NoButton);
    EXPECT_EQ(dlg->offset(), QPoint(25, -4));

    // The picture stays at the same distance from the view's centre.
    const auto edge_from_centre = [&] {
        // Measures on the grabbed pixels how far the colour border lies from the middle of the
        // view, so the result can be compared across window sizes.
        const QImage view = dlg->view_area()->grab().toImage();
        return colour_edge(view, view.height() / 2) - dlg->view_area()->rect().center().x();
    };
    const double scale = dlg->scale_factor();
    const int before = edge_from_centre();
    const int view_width = dlg->view_area()->width();
    // An odd change of width shifts the centre by 50.5 px, hence the one pixel allowed in the last
    // check.
    dlg->resize(dlg->width() - 101, dlg->height() - 60);
    EXPECT_EQ(dlg->view_area()->width(), view_width - 101);
    EXPECT_DOUBLE_EQ(dlg->scale_factor(), scale);
    EXPECT_EQ(dlg->offset(), QPoint(25, -4));
    EXPECT_LE(std::abs(edge_from_centre() - before), 1);
}

TEST(ImagePreview, EveryCallOpensAnotherWindow)
{
    cq::test::TempDir tmp;
    const QString path = write_picture(tmp, QSize(50, 50));
    // The list of open previews is shared by the whole program, so the counts are taken relative
    // to what is there already.
    const int before = cq::open_image_previews().size();
    QPointer<cq::ImagePreviewDialog> one = cq::show_image_preview(nullptr, path);
    QPointer<cq::ImagePreviewDialog> two = cq::show_image_preview(nullptr, path);
    EXPECT_NE(one.data(), two.data());
    EXPECT_EQ(cq::open_image_previews().size(), before + 2);

    one->close();
    // Destroys the closed window alone; the second has no deletion pending and must stay both
    // visible and listed.
    flush_deletes();
    EXPECT_TRUE(one.isNull());
    ASSERT_FALSE(two.isNull());
    EXPECT_TRUE(two->isVisible());
    EXPECT_EQ(cq::open_image_previews().size(), before + 1);
    EXPECT_TRUE(cq::open_image_previews().contains(two.data()));
    two->close();
    flush_deletes();
    EXPECT_EQ(cq::open_image_previews().size(), before);
}

}  // namespace
