// The marks without a window: the view arithmetic, the shapes, each kind of
// mark drawn on the picture at its own size and place, and the history.
#include "assistants/annotation.h"

#include "support/qstring_print.h"

#include <QImage>
#include <QPainter>

#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace cq::test {
namespace {

using namespace annotation;

// The colour of red marks, and also what an unknown colour name falls back to.
const QColor RED(244, 67, 54);
const QColor WHITE(255, 255, 255);

// A white picture of the given size.
QImage blank(int w = 300, int h = 200)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(Qt::white);
    return image;
}

// Compares channel by channel, because antialiased edges and blending rarely give the exact
// colour. Alpha is not compared.
bool near(QColor a, QColor b, int tolerance = 8)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

QColor at(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y);
}

// Builds the kinds of mark that are given by two points: arrow, line, rectangle and circle.
AnnotationItem shape(const QString& type, int x1, int y1, int x2, int y2, int width = 4)
{
    return AnnotationItem(type, Json{{"x1", x1}, {"y1", y1}, {"x2", x2}, {"y2", y2}, {"width", width}}, "red");
}

TEST(AnnotationView, PicturePointsAndScreenPointsMapByTruncation)
{
    const View view{0.5, QPoint(10, -7)};
    EXPECT_EQ(screen_to_image(QPoint(10, -7), view), QPoint(0, 0));
    // The offset is taken off before dividing by the scale: (13 − 10) / 0.5 = 6 and (0 + 7) / 0.5
    // = 14.
    EXPECT_EQ(screen_to_image(QPoint(13, 0), view), QPoint(6, 14));
    EXPECT_EQ(screen_to_image(QPoint(9, -8), view), QPoint(-2, -2));  // outside the picture is kept
    EXPECT_EQ(screen_to_image(QPoint(8, -8), view), QPoint(-4, -2));
    // 3.5 + 10 = 13.5 becomes 13, and 1.5 − 7 = −5.5 becomes −5. Truncation goes towards zero,
    // where rounding down would give −6.
    EXPECT_EQ(image_to_screen(QPoint(7, 3), view), QPoint(13, -5));
    // The size is truncated too: 301 × 0.5 = 150.5 gives 150.
    EXPECT_EQ(picture_rect(QSize(301, 201), view), QRect(10, -7, 150, 100));
}

TEST(AnnotationView, TheFitFillsNinetyFivePercentOfTheLimitingSideCentred)
{
    const std::optional<View> wide = fit_view(QSize(1000, 500), QSize(400, 400));
    ASSERT_TRUE(wide);
    // The height limits: 500 / 400 = 1.25 is less than 1000 / 400 = 2.5. The fitted square is 475
    // pixels wide.
    EXPECT_DOUBLE_EQ(wide->scale, 500.0 / 400 * 0.95);
    EXPECT_EQ(wide->offset, QPoint(262, 12));  // (1000 − 475) / 2, (500 − 475) / 2, truncated
    const std::optional<View> tall = fit_view(QSize(400, 900), QSize(3840, 2160));
    ASSERT_TRUE(tall);
    EXPECT_DOUBLE_EQ(tall->scale, 400.0 / 3840 * 0.95);
    // A widget without area, a picture without size and a negative height give no view at all, so
    // no caller divides by a scale of zero.
    for (const auto& [widget, picture] : {std::pair{QSize(0, 300), QSize(10, 10)}, std::pair{QSize(300, 300), QSize()},
                                          std::pair{QSize(300, -1), QSize(10, 10)}})
        EXPECT_FALSE(fit_view(widget, picture));
}

TEST(AnnotationView, AWheelStepKeepsThePointUnderTheCursorAndStopsAtTheLimits)
{
    View view{1.0, QPoint(20, 30)};
    const QPoint cursor(220, 130);
    for (int i = 0; i < 40; ++i) {
        // Taken from the current view in each round, so each check covers the rounding of one step
        // only.
        const QPoint under = screen_to_image(cursor, view);
        view = zoom_view(view, cursor, 120);
        EXPECT_LE(view.scale, MAX_SCALE);
        // The picture point under the cursor is still there, to the pixel
        // the truncation allows.
        const QPoint shown = image_to_screen(under, view);
        EXPECT_LE(std::abs(shown.x() - cursor.x()), 1) << i;
        EXPECT_LE(std::abs(shown.y() - cursor.y()), 1) << i;
    }
    EXPECT_DOUBLE_EQ(view.scale, MAX_SCALE);
    for (int i = 0; i < 80; ++i)
        view = zoom_view(view, cursor, -120);
    EXPECT_DOUBLE_EQ(view.scale, MIN_SCALE);
    // A delta of zero counts as a step out, and one step out from 1.0 gives 0.9.
    EXPECT_DOUBLE_EQ(zoom_view(View{1.0, QPoint()}, QPoint(), 0).scale, 0.9);  // no positive delta: out
}

// A large picture is held for the screen at an eighth of its size or more,
// never below what fills the largest screen and never above its own size.
TEST(AnnotationView, APictureIsHeldForTheScreenAtAWholeEighthOfItsSize)
{
    const QSize screen(1920, 1080);
    // The scale that fits the picture into the screen is raised to the next eighth. For 12000 by
    // 12000 it is 1080 / 12000 = 0.09, so one eighth; for 3840 by 2160 it is exactly four eighths
    // and stays there.
    const std::vector<std::tuple<QSize, QSize, QSize>> cases = {
        {{12000, 12000}, screen, {1500, 1500}},
        {{4000, 3000}, screen, {1500, 1125}},  // 0.36 of it fills the screen: three eighths
        {{3840, 2160}, screen, {1920, 1080}},
        {{24001, 7}, screen, {3001, 1}},  // thin: at least a pixel, rounded up
        {{1920, 1080}, screen, {1920, 1080}},
        {{800, 600}, screen, {800, 600}},
        {{3000, 2000}, {0, 0}, {3000, 2000}},  // no screen known
    };
    for (const auto& [picture, bound, held] : cases)
        EXPECT_EQ(display_size(picture, bound), held) << picture.width() << "x" << picture.height();
}

TEST(AnnotationShapes, TheArrowHeadHasItsCornersBeyondTheEndAsDrawn)
{
    // The tip comes first, then two corners 12 away from it, about 10.69 onward and 5.45 to each
    // side. That gives (210.69, 94.55) and (210.69, 105.45) before truncation.
    EXPECT_EQ(arrow_head(QPoint(100, 100), QPoint(200, 100), 12),
              QPolygon({QPoint(200, 100), QPoint(210, 94), QPoint(210, 105)}));
    // Downwards: θ = 90°, the corners lie 12 below the end, either side.
    const QPolygon down = arrow_head(QPoint(50, 0), QPoint(50, 40), 12);
    EXPECT_EQ(down[0], QPoint(50, 40));
    EXPECT_EQ(down[1], QPoint(55, 50));  // 50 ± 5.45, each truncated
    EXPECT_EQ(down[2], QPoint(44, 50));
    // The squared length must exceed 4: 4 + 1 = 5 passes, while exactly 4 and 1 + 1 = 2 do not.
    EXPECT_TRUE(long_enough(QPoint(0, 0), QPoint(2, 1)));
    EXPECT_FALSE(long_enough(QPoint(0, 0), QPoint(2, 0)));
    EXPECT_FALSE(long_enough(QPoint(5, 5), QPoint(4, 4)));
}

TEST(AnnotationShapes, TheCameraIconFollowsItsSizeWithItsMinimums)
{
    // All parts are laid out around the given centre: the body runs from 100 − 19 to 100 + 19
    // across and from 100 − 12 to 100 + 12 down, and the cross reaches 16 each way.
    const CameraIcon icon = camera_icon(QPoint(100, 100), 24);
    EXPECT_EQ(icon.body, QRect(81, 88, 38, 24));  // hw 19, hh 12
    EXPECT_DOUBLE_EQ(icon.corner, 3.6);
    EXPECT_EQ(icon.lens_radius, 6);
    EXPECT_EQ(icon.viewfinder, QRect(96, 84, 9, 4));  // vw 9 (left edge 100 − 4), vh 4 on the body's top
    EXPECT_EQ(icon.horizontal, QLine(84, 100, 116, 100));
    EXPECT_EQ(icon.vertical, QLine(100, 84, 100, 116));
    // At size 1 the minimums take over: half the body is 3 each way, the lens radius is 2, and the
    // viewfinder is 3 by 2, sitting on the body's top at −3.
    const CameraIcon tiny = camera_icon(QPoint(0, 0), 1);
    EXPECT_EQ(tiny.body, QRect(-3, -3, 6, 6));
    EXPECT_EQ(tiny.lens_radius, 2);
    EXPECT_EQ(tiny.viewfinder, QRect(-1, -5, 3, 2));
    EXPECT_EQ(tiny.horizontal, QLine(-4, 0, 4, 0));
}

TEST(AnnotationMarks, EqualityIsByKindColourAndValuesAndACopySharesNothing)
{
    const AnnotationItem a(TYPE_POINT, Json{{"x", 1}, {"y", 2}, {"radius", 8}});
    EXPECT_EQ(a.color, QStringLiteral("red"));
    // The order in which the values are written does not count, and the colour left out above
    // equals an explicit red.
    EXPECT_EQ(a, AnnotationItem(TYPE_POINT, Json{{"radius", 8}, {"y", 2}, {"x", 1}}, "red"));
    EXPECT_NE(a, AnnotationItem(TYPE_POINT, Json{{"x", 1}, {"y", 2}, {"radius", 8}}, "blue"));
    EXPECT_NE(a, AnnotationItem(TYPE_CAMERA, Json{{"x", 1}, {"y", 2}, {"radius", 8}}));
    EXPECT_NE(a, AnnotationItem(TYPE_POINT, Json{{"x", 1}, {"y", 2}}));
    AnnotationItem b = a.copy();
    // Changing the copy must leave the original alone. History states would otherwise change along
    // with the marks on the canvas.
    b.data["x"] = 5;
    EXPECT_EQ(a.value("x"), 1);
    EXPECT_EQ(annotation_color("purple"), RED);
    EXPECT_EQ(annotation_color("yellow"), QColor(255, 193, 7));
    EXPECT_EQ(annotation_color("gray"), QColor(158, 158, 158));
}

TEST(AnnotationExport, EachKindIsDrawnAtThePicturesOwnSizeWhereItsCoordinatesSay)
{
    const MarkDefaults defaults;
    struct Case {
        const char* what;
        AnnotationItem mark;
        std::vector<QPoint> marked;     // drawn in the mark's colour
        std::vector<QPoint> untouched;  // still the picture
    };
    // The points sit close to each mark's edge. A dot of radius 8 covers 6 to the right of its
    // centre but not 9. The rectangle is given from its lower right corner and must still be
    // drawn, with its inside left open. The circle touches the middle of its box's sides but not
    // the corners. The arrow's head reaches past its end at x = 200, but not as far as 215.
    const std::vector<Case> cases = {
        {"point",
         AnnotationItem(TYPE_POINT, Json{{"x", 50}, {"y", 60}, {"radius", 8}}),
         {{50, 60}, {56, 60}, {50, 53}},
         {{59, 60}, {50, 70}}},
        {"arrow",
         shape(TYPE_ARROW, 100, 100, 200, 100),
         {{150, 99}, {150, 100}, {120, 101}, {207, 100}, {205, 100}},
         {{150, 95}, {150, 105}, {215, 100}}},
        {"line", shape(TYPE_LINE, 20, 150, 120, 150), {{70, 149}, {70, 150}}, {{70, 145}, {70, 155}}},
        {"rect",
         shape(TYPE_RECT, 200, 180, 150, 130),
         {{150, 155}, {200, 155}, {175, 130}, {175, 180}},
         {{175, 155}, {140, 155}}},
        {"circle",
         shape(TYPE_CIRCLE, 220, 20, 280, 80),
         {{220, 50}, {280, 50}, {250, 20}, {250, 80}},
         {{250, 50}, {224, 24}}},
        {"camera",
         AnnotationItem(TYPE_CAMERA, Json{{"x", 40}, {"y", 30}, {"size", 24}}),
         {{40, 30}, {43, 31}, {21, 30}, {40, 18}},
         {{10, 30}, {40, 5}}},
    };
    for (const Case& c : cases) {
        const QImage out = render_annotated(blank(), {c.mark}, defaults);
        EXPECT_EQ(out.size(), QSize(300, 200)) << c.what;
        // Marked points get a wide tolerance, since antialiasing mixes edge pixels with the white
        // behind them. Untouched points are held to the narrow default.
        for (const QPoint& p : c.marked)
            EXPECT_TRUE(near(at(out, p.x(), p.y()), RED, 40)) << c.what << " at " << p.x() << "," << p.y();
        for (const QPoint& p : c.untouched)
            EXPECT_TRUE(near(at(out, p.x(), p.y()), WHITE)) << c.what << " at " << p.x() << "," << p.y();
    }
}

TEST(AnnotationExport, ATextLabelSitsOnItsBaseLineOverAShadedBoxOfItsOwnMeasure)
{
    const MarkDefaults defaults;
    const AnnotationItem label(TYPE_TEXT, Json{{"x", 40}, {"y", 100}, {"text", "机位"}, {"font_size", 24}}, "yellow");
    const QRect box = text_box(label, defaults);
    EXPECT_EQ(box.left(), 40);
    // QRect's bottom is the last row inside, one less than top plus height, so the box ends
    // exactly on the base line at y = 100.
    EXPECT_EQ(box.bottom() + 1, 100);
    // Only lower bounds, because the measure depends on the font the system provides.
    EXPECT_GT(box.width(), 20);
    EXPECT_GT(box.height(), 20);

    const QImage out = render_annotated(blank(), {label}, defaults);
    // The padding (3 px) around the box is shaded black at 180 of 255.
    const QColor shade = at(out, 38, 100 - box.height() - 2);
    // The point lies 2 pixels outside the box's corner, within the padding. Black at 180 of 255
    // over white leaves 255 − 180 = 75.
    EXPECT_TRUE(near(shade, QColor(75, 75, 75), 6));
    // Four pixels left of the box is beyond the padding of 3.
    EXPECT_TRUE(near(at(out, 36, 80), WHITE));
    bool yellow = false;
    // Which pixels the strokes cover depends on the font, so the box is searched until one clearly
    // yellow pixel turns up.
    for (int x = box.left(); x <= box.right() && !yellow; ++x) {
        for (int y = box.top(); y <= box.bottom() && !yellow; ++y)
            yellow = at(out, x, y).red() > 200 && at(out, x, y).green() > 150 && at(out, x, y).blue() < 100;
    }
    EXPECT_TRUE(yellow);
    EXPECT_EQ(text_at({label}, box.center(), defaults), std::optional<size_t>(0));
    // x = 39 is in the shaded padding but outside the box: only the box itself can be picked.
    EXPECT_FALSE(text_at({label}, QPoint(39, 99), defaults));
    // An emptied label has no width: it cannot be picked any more.
    AnnotationItem empty = label;
    empty.data["text"] = "";
    EXPECT_FALSE(text_at({empty}, QPoint(40, 90), defaults));
}

TEST(AnnotationExport, AMarkWithoutItsSizeTakesTheCanvassSettingAndAnUnknownColourIsRed)
{
    MarkDefaults defaults;
    // The mark has no radius of its own, so this one applies when it is drawn: 17 pixels from the
    // centre is inside, 23 is outside.
    defaults.point_radius = 20;
    const AnnotationItem dot(TYPE_POINT, Json{{"x", 100}, {"y", 100}}, "violet");
    const QImage out = render_annotated(blank(), {dot}, defaults);
    EXPECT_TRUE(near(at(out, 117, 100), RED, 40));
    EXPECT_TRUE(near(at(out, 123, 100), WHITE));
}

TEST(AnnotationExport, AWidePictureKeepsItsSizeAndADotItsRadius)
{
    // Neither picture nor dot may be scaled to some maximum width: at x = 2900 a radius of 8 still
    // covers 2906 and not 2910.
    const QImage out = render_annotated(blank(3000, 40),
                                        {AnnotationItem(TYPE_POINT, Json{{"x", 2900}, {"y", 20}, {"radius", 8}})}, {});
    EXPECT_EQ(out.size(), QSize(3000, 40));
    EXPECT_TRUE(near(at(out, 2906, 20), RED, 40));
    EXPECT_TRUE(near(at(out, 2910, 20), WHITE));
}

// The export draws on the picture it is handed; the pixels are those of the
// picture drawn over a transparent one, whatever the picture's format.
TEST(AnnotationExport, ThePictureKeepsItsPixelsInEveryFormat)
{
    // Every third diagonal is opaque and the other pixels have alpha from 40 to 196, so mistakes
    // in blending or in converting alpha show up.
    QImage source(40, 30, QImage::Format_ARGB32);
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x)
            source.setPixelColor(x, y, QColor(x * 6, y * 8, 90, (x + y) % 3 == 0 ? 255 : 40 + x * 4));
    }
    const AnnotationItem dot(TYPE_POINT, Json{{"x", 20}, {"y", 15}, {"radius", 3}});
    // Formats with and without alpha, grey only, and with a palette. QPainter cannot draw on an
    // indexed image, so that one has to be converted before the mark goes on.
    for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_RGB888,
                                        QImage::Format_Grayscale8, QImage::Format_Indexed8}) {
        const QImage picture = source.convertToFormat(format);
        // The expected image is built the long way, by drawing the picture and then the mark on an
        // empty transparent one.
        QImage before(picture.size(), QImage::Format_ARGB32_Premultiplied);
        before.fill(Qt::transparent);
        QPainter painter(&before);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.drawImage(0, 0, picture);
        draw_mark(painter, dot, {});
        // The painter has to finish with the image before it is compared.
        painter.end();
        const QImage out = render_annotated(picture, {dot}, {});
        // QImage equality covers the format as well as the pixels, so the export must also come
        // out as premultiplied ARGB.
        EXPECT_EQ(out, before) << format;
        EXPECT_TRUE(near(at(out, 20, 15), RED, 40)) << format;
    }
}

TEST(AnnotationHistory, FiftyStatesAtMostAndTheRedoStackFollowsTheEdits)
{
    History h;
    EXPECT_FALSE(h.undo());  // right after opening
    Marks marks;
    for (int i = 0; i < 60; ++i) {
        // Each state has one mark more than the last, so its size tells which edit it belongs to.
        marks.emplace_back(TYPE_POINT, Json{{"x", i}, {"y", 0}});
        EXPECT_TRUE(h.save(marks));
    }
    // With the empty state there were 61. The oldest 11 are dropped, which leaves those with 11 to
    // 60 marks.
    EXPECT_EQ(h.undo_stack().size(), History::MAX_STATES);
    std::optional<Marks> state;
    for (int i = 0; i < 49; ++i) {
        state = h.undo();
        ASSERT_TRUE(state) << i;
    }
    EXPECT_EQ(state->size(), 11u);  // 49 edits back from 60
    // The last state on the stack is the present one, so 50 states allow 49 undos.
    EXPECT_FALSE(h.undo());
    EXPECT_EQ(h.redo_stack().size(), 49u);

    // The current state again: nothing added, the redo stack stays.
    EXPECT_FALSE(h.save(*state));
    EXPECT_EQ(h.redo_stack().size(), 49u);
    const std::optional<Marks> again = h.redo();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->size(), 12u);
    Marks other = *again;
    // Swaps the last mark for another, which keeps the number the same: a state counts as new by
    // its content and not by how many marks it has.
    other.pop_back();
    other.emplace_back(TYPE_CAMERA, Json{{"x", 1}, {"y", 1}});
    EXPECT_TRUE(h.save(other));
    EXPECT_TRUE(h.redo_stack().empty());
    EXPECT_FALSE(h.redo());
}

}  // namespace
}  // namespace cq::test
