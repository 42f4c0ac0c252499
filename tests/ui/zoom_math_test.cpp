/*
 * Checks the arithmetic that places, zooms and crops a picture in a preview area. A fit scale
 * gives a shown size, that size and a pan offset give the top-left corner, and from these follow
 * both the zoom step about a cursor and the part of the picture that has to be drawn. A zoom step
 * yields a new scale and offset that belong together, or nothing when it is refused, so callers
 * keep their old values in that case.
 */
#include "ui/zoom_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

TEST(ZoomMath, FitFillsNinetyPercentOfTheLimitingSide)
{
    // The tighter side decides: min(1000 / 100, 500 / 100) = 5, and 90% of it is 4.5.
    EXPECT_DOUBLE_EQ(cq::preview_fit_scale(QSize(1000, 500), QSize(100, 100)), 4.5);
    EXPECT_DOUBLE_EQ(cq::preview_fit_scale(QSize(1000, 800), QSize(2000, 1000)), 0.45);
    // An empty picture has no side to divide by, so the scale falls back to 1.
    EXPECT_DOUBLE_EQ(cq::preview_fit_scale(QSize(1000, 800), QSize()), 1.0);
}

TEST(ZoomMath, ScaledSizeAndPlacement)
{
    EXPECT_EQ(cq::preview_scaled_size(QSize(100, 50), 1.5), QSize(150, 75));
    // 100 x 33 at 1.55 is 155 x 51.15. The height drops to 51, and the width follows from it: 51 *
    // 100 / 33 = 154.
    EXPECT_EQ(cq::preview_scaled_size(QSize(100, 33), 1.55), QSize(154, 51));  // aspect kept
    EXPECT_EQ(cq::preview_scaled_size(QSize(100, 50), 0.001), QSize(0, 0));
    // Integer centres: (999 / 2) - (199 / 2) = 499 - 99.
    EXPECT_EQ(cq::preview_top_left(QSize(1000, 600), QSize(200, 100), QPoint(0, 0)), QPoint(400, 250));
    EXPECT_EQ(cq::preview_top_left(QSize(1000, 600), QSize(200, 100), QPoint(-30, 7)), QPoint(370, 257));
    EXPECT_DOUBLE_EQ(cq::preview_wheel_factor(120), 1.1);
    EXPECT_DOUBLE_EQ(cq::preview_wheel_factor(-120), 0.9);
    // Only a positive delta zooms in; zero counts as a step out.
    EXPECT_DOUBLE_EQ(cq::preview_wheel_factor(0), 0.9);
}

TEST(ZoomMath, LimitsIgnoreTheStepInsteadOfClamping)
{
    const QSize view(800, 600);
    const QSize picture(400, 300);
    double scale = 1.0;
    QPoint offset;
    int steps = 0;
    // The refused step ends the loop: 1.1^24 is about 9.85, while a 25th step would give 10.83.
    while (auto next = cq::preview_zoom_about(view, picture, scale, offset, QPoint(400, 300), 1.1)) {
        scale = next->scale;
        offset = next->offset;
        ++steps;
    }
    EXPECT_EQ(steps, 24);
    EXPECT_NEAR(scale, 9.8497, 1e-3);  // the last step below 10, not 10
    EXPECT_LT(scale, cq::PREVIEW_MAX_SCALE);

    // Downwards the scale stops at 0.9^21, about 0.109, since one more step would give 0.098.
    scale = 1.0;
    while (auto next = cq::preview_zoom_about(view, picture, scale, offset, QPoint(400, 300), 0.9))
        scale = next->scale;
    EXPECT_GE(scale, cq::PREVIEW_MIN_SCALE);
    EXPECT_LT(scale * 0.9, cq::PREVIEW_MIN_SCALE);
}

TEST(ZoomMath, FitOutsideTheRangeCanZoomBackIntoIt)
{
    const QSize view(1000, 800);
    // A huge picture fits below 0.1: zooming in works, zooming out is refused.
    const double small = cq::preview_fit_scale(view, QSize(40000, 20000));
    ASSERT_LT(small, cq::PREVIEW_MIN_SCALE);
    // The result, 0.0225 * 1.1, is still below the minimum. A step is refused only when it moves
    // further out of the range, otherwise such a picture could never be zoomed.
    EXPECT_TRUE(cq::preview_zoom_about(view, QSize(40000, 20000), small, QPoint(), QPoint(500, 400), 1.1));
    EXPECT_FALSE(cq::preview_zoom_about(view, QSize(40000, 20000), small, QPoint(), QPoint(500, 400), 0.9));
    // A tiny picture fits above 10: the other way round.
    const double big = cq::preview_fit_scale(view, QSize(8, 8));
    ASSERT_GT(big, cq::PREVIEW_MAX_SCALE);
    EXPECT_TRUE(cq::preview_zoom_about(view, QSize(8, 8), big, QPoint(), QPoint(500, 400), 0.9));
    EXPECT_FALSE(cq::preview_zoom_about(view, QSize(8, 8), big, QPoint(), QPoint(500, 400), 1.1));
}

// Where the picture point under `cursor` lies, in the picture's own pixels.
QPointF picture_point(QSize view, QSize picture, double scale, QPoint offset, QPoint cursor)
{
    // Undoes the placement using the shown size, not the scale: whole-pixel rounding makes the
    // real ratio differ slightly on each axis. The shown size must not be empty, as it is the
    // divisor.
    const QSize shown = cq::preview_scaled_size(picture, scale);
    const QPoint tl = cq::preview_top_left(view, shown, offset);
    return QPointF((cursor.x() - tl.x()) * double(picture.width()) / shown.width(),
                   (cursor.y() - tl.y()) * double(picture.height()) / shown.height());
}

TEST(ZoomMath, PointUnderTheCursorStaysPut)
{
    // The fixed seed repeats the same walk on each run, so a failing step number can be
    // reproduced.
    std::mt19937 rng(7);
    const struct {
        QSize view;
        QSize picture;
    } cases[] = {
        {QSize(800, 600), QSize(400, 300)},
        {QSize(1280, 720), QSize(3000, 1999)},
        {QSize(501, 333), QSize(64, 97)},
    };
    for (const auto& c : cases) {
        std::uniform_int_distribution<int> xs(0, c.view.width() - 1);
        std::uniform_int_distribution<int> ys(0, c.view.height() - 1);
        double scale = cq::preview_fit_scale(c.view, c.picture);
        QPoint offset(13, -21);
        for (int i = 0; i < 200; ++i) {
            const QPoint cursor(xs(rng), ys(rng));
            // Two steps in three zoom in on average, so the scale tends to climb towards the upper
            // limit.
            const double factor = (rng() % 3 == 0) ? 0.9 : 1.1;
            const auto next = cq::preview_zoom_about(c.view, c.picture, scale, offset, cursor, factor);
            if (!next) {
                // After a refusal the walk restarts from the fit scale but keeps its offset.
                scale = cq::preview_fit_scale(c.view, c.picture);
                continue;
            }
            const QPointF before = picture_point(c.view, c.picture, scale, offset, cursor);
            const QPointF after = picture_point(c.view, c.picture, next->scale, next->offset, cursor);
            // Within one pixel on screen, measured at the new zoom.
            const double px = next->scale;
            // Offsets are whole pixels, so the point cannot stay exactly still; multiplying by the
            // scale turns picture pixels into screen pixels.
            EXPECT_LE(std::abs(after.x() - before.x()) * px, 1.0) << "step " << i;
            EXPECT_LE(std::abs(after.y() - before.y()) * px, 1.0) << "step " << i;
            scale = next->scale;
            offset = next->offset;
        }
    }
}

TEST(ZoomMath, VisibleTileCoversOnlyTheView)
{
    const QSize view(800, 600);
    const QSize picture(400, 300);
    // Shown at 10x (4000 x 3000), centred: only the middle 80 x 60 pixels show.
    const QSize shown = cq::preview_scaled_size(picture, 10.0);
    const QPoint tl = cq::preview_top_left(view, shown, QPoint());
    const cq::PreviewTile tile = cq::preview_visible_tile(view, picture, shown, tl);
    EXPECT_EQ(tile.target, QRect(0, 0, 800, 600));
    // The corner is at x = 399 - 1999 = -1600, so the visible columns run from 160 to 240.
    EXPECT_LE(tile.source.left(), (0 - tl.x()) / 10.0);
    EXPECT_GE(tile.source.right(), (800 - tl.x()) / 10.0);
    EXPECT_LE(tile.source.width(), 80 + 3);
    EXPECT_LE(tile.source.height(), 60 + 3);

    // Partly out of sight: the target is clipped to the view, the source to the picture.
    const cq::PreviewTile corner = cq::preview_visible_tile(view, picture, shown, QPoint(700, 500));
    // Only 800 - 700 by 600 - 500 pixels of the view are left for the picture.
    EXPECT_EQ(corner.target, QRect(700, 500, 100, 100));
    EXPECT_EQ(corner.source.topLeft(), QPointF(0, 0));

    // Wholly out of sight.
    EXPECT_TRUE(cq::preview_visible_tile(view, picture, shown, QPoint(900, 0)).target.isEmpty());
}

}  // namespace
