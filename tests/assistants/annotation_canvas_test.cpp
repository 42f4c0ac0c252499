// The canvas as a user drives it: marks made by the mouse, text labels moved
// and edited, undo and redo, zoom and pan, and the export at the picture's
// own size whatever the view.
#include "assistants/widgets/annotation_canvas.h"

#include "support/qstring_print.h"
#include "support/test_utils.h"

#include <QApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

namespace cq::test {
namespace {

namespace an = annotation;

class CanvasTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        picture_path = dir.file(QStringLiteral("shot_1.png"));
        QImage image(400, 300, QImage::Format_RGB32);
        image.fill(Qt::white);
        ASSERT_TRUE(image.save(picture_path));
        canvas = std::make_unique<ImageAnnotationEditor>(picture_path);
        canvas->resize(400, 300);
        canvas->show();
        QApplication::processEvents();
    }

    // Screen point of a picture point.
    QPoint screen(int x, int y) const { return canvas->image_to_screen(QPoint(x, y)); }

    // A mouse move with `buttons` held (QTest's moves only place the cursor).
    void move(QPoint to, Qt::MouseButtons buttons = Qt::LeftButton)
    {
        QMouseEvent event(QEvent::MouseMove, QPointF(to), QPointF(canvas->mapToGlobal(to)), Qt::NoButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(canvas.get(), &event);
    }

    void drag(QPoint from, QPoint to, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mousePress(canvas.get(), button, Qt::NoModifier, from);
        move((from + to) / 2, button);
        move(to, button);
        QTest::mouseRelease(canvas.get(), button, Qt::NoModifier, to);
    }

    void wheel(QPoint at, int delta)
    {
        QWheelEvent event(QPointF(at), QPointF(canvas->mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas.get(), &event);
    }

    TempDir dir;
    QString picture_path;
    std::unique_ptr<ImageAnnotationEditor> canvas;
};

TEST_F(CanvasTest, ItOpensFittedWithOneStateAndTheDefaultsOfNewMarks)
{
    EXPECT_TRUE(canvas->has_picture());
    EXPECT_DOUBLE_EQ(canvas->scale(), 0.95);
    EXPECT_EQ(canvas->offset(), QPoint(10, 7));
    EXPECT_EQ(canvas->tool(), QStringLiteral("point"));
    EXPECT_EQ(canvas->color(), QStringLiteral("red"));
    EXPECT_EQ(canvas->history().undo_stack().size(), 1u);
    EXPECT_EQ(canvas->minimumSize(), QSize(400, 300));
    canvas->set_line_width(0);
    EXPECT_EQ(canvas->mark_defaults().line_width, 1);
    canvas->set_line_width(6.7);
    EXPECT_EQ(canvas->mark_defaults().line_width, 6);
}

TEST_F(CanvasTest, ShortDragsLeaveNothingAndLongerOnesMakeOneUndoableMarkEach)
{
    QSignalSpy changed(canvas.get(), &ImageAnnotationEditor::annotation_changed);
    for (const QString& tool :
         {QStringLiteral("arrow"), QStringLiteral("line"), QStringLiteral("rect"), QStringLiteral("circle")}) {
        canvas->set_tool(tool);
        drag(screen(100, 100), screen(102, 100));  // dx² + dy² = 4
        EXPECT_TRUE(canvas->annotations().empty()) << tool.toStdString();
        EXPECT_FALSE(canvas->current_arrow() || canvas->current_shape()) << tool.toStdString();
    }
    EXPECT_EQ(canvas->history().undo_stack().size(), 1u);
    EXPECT_EQ(changed.count(), 0);

    canvas->set_color(QStringLiteral("blue"));
    canvas->set_tool(QStringLiteral("arrow"));
    drag(screen(50, 60), screen(150, 60));
    canvas->set_tool(QStringLiteral("rect"));
    canvas->set_line_width(7);
    drag(screen(200, 200), screen(260, 250));
    ASSERT_EQ(canvas->annotations().size(), 2u);
    const an::AnnotationItem& arrow = canvas->annotations()[0];
    EXPECT_EQ(arrow.type, an::TYPE_ARROW);
    EXPECT_EQ(arrow.color, QStringLiteral("blue"));
    EXPECT_EQ(arrow.value("width"), 4);  // the arrow's own width, not the line width
    EXPECT_NEAR(arrow.value("x1"), 50, 1);
    EXPECT_NEAR(arrow.value("x2"), 150, 1);
    EXPECT_EQ(canvas->annotations()[1].value("width"), 7);
    EXPECT_EQ(canvas->history().undo_stack().size(), 3u);
    EXPECT_EQ(changed.count(), 2);

    canvas->undo();
    EXPECT_EQ(canvas->annotations().size(), 1u);
    canvas->undo();
    EXPECT_TRUE(canvas->annotations().empty());
    canvas->undo();  // nothing left to undo
    EXPECT_EQ(changed.count(), 4);
    canvas->redo();
    EXPECT_EQ(canvas->annotations().size(), 1u);
    // A new edit drops what could be redone.
    canvas->set_tool(QStringLiteral("camera"));
    QTest::mouseClick(canvas.get(), Qt::RightButton, Qt::NoModifier, screen(30, 30));
    EXPECT_EQ(canvas->annotations().size(), 2u);
    EXPECT_TRUE(canvas->history().redo_stack().empty());
}

TEST_F(CanvasTest, TextLabelsAreAddedMovedAndEditedAndOnlyTheyCanBePicked)
{
    canvas->set_tool(QStringLiteral("text"));
    QTest::mouseClick(canvas.get(), Qt::LeftButton, Qt::NoModifier, screen(100, 150));
    ASSERT_EQ(canvas->annotations().size(), 1u);
    EXPECT_EQ(canvas->annotations()[0].text(), QStringLiteral("标注文字"));
    EXPECT_EQ(canvas->annotations()[0].value("font_size"), 16);

    // A click on the label that does not move it adds no state and keeps redo.
    canvas->set_tool(QStringLiteral("point"));
    QTest::mouseClick(canvas.get(), Qt::LeftButton, Qt::NoModifier, screen(20, 20));
    canvas->undo();
    ASSERT_EQ(canvas->history().redo_stack().size(), 1u);
    canvas->set_tool(QStringLiteral("text"));
    QSignalSpy changed(canvas.get(), &ImageAnnotationEditor::annotation_changed);
    QTest::mouseClick(canvas.get(), Qt::LeftButton, Qt::NoModifier, screen(110, 145));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(canvas->annotations().size(), 1u);
    EXPECT_EQ(canvas->history().redo_stack().size(), 1u);

    drag(screen(110, 145), screen(160, 175));
    EXPECT_NEAR(canvas->annotations()[0].value("x"), 150, 3);
    EXPECT_NEAR(canvas->annotations()[0].value("y"), 180, 3);
    EXPECT_TRUE(canvas->history().redo_stack().empty());

    QStringList asked;
    std::optional<QString> answer = QString();
    canvas->ask_text = [&](QWidget*, const QString& current) {
        asked << current;
        return answer;
    };
    canvas->set_tool(QStringLiteral("camera"));
    QTest::mouseClick(canvas.get(), Qt::LeftButton, Qt::NoModifier, screen(300, 60));
    const size_t before = canvas->annotations().size();
    // Double clicks with the move tool, whose presses only pan.
    canvas->set_tool(QStringLiteral("move"));
    QTest::mouseDClick(canvas.get(), Qt::LeftButton, Qt::NoModifier, screen(300, 60));  // a camera: nothing
    QTest::mouseRelease(canvas.get(), Qt::LeftButton, Qt::NoModifier, screen(300, 60));
    EXPECT_TRUE(asked.isEmpty());
    QTest::mouseDClick(canvas.get(), Qt::LeftButton, Qt::NoModifier, screen(160, 175));
    QTest::mouseRelease(canvas.get(), Qt::LeftButton, Qt::NoModifier, screen(160, 175));
    EXPECT_EQ(asked, QStringList{QStringLiteral("标注文字")});
    EXPECT_EQ(canvas->annotations().size(), before);
    EXPECT_EQ(canvas->annotations()[0].text(), QString());  // an empty text is kept
    canvas->undo();
    EXPECT_EQ(canvas->annotations()[0].text(), QStringLiteral("标注文字"));
}

TEST_F(CanvasTest, TheWheelZoomsAboutTheCursorTheMoveToolPansAndAResizeFitsAgain)
{
    const QPoint cursor(200, 150);
    for (int i = 0; i < 60; ++i) {
        const QPoint under = canvas->screen_to_image(cursor);
        wheel(cursor, 120);
        EXPECT_LE((canvas->image_to_screen(under) - cursor).manhattanLength(), 2) << i;
    }
    EXPECT_DOUBLE_EQ(canvas->scale(), an::MAX_SCALE);
    for (int i = 0; i < 80; ++i)
        wheel(cursor, -120);
    EXPECT_DOUBLE_EQ(canvas->scale(), an::MIN_SCALE);

    canvas->fit_to_window();
    const QPoint start = canvas->offset();
    canvas->set_tool(QStringLiteral("move"));
    drag(QPoint(100, 100), QPoint(130, 90));
    EXPECT_EQ(canvas->offset(), start + QPoint(30, -10));
    EXPECT_FALSE(canvas->dragging());
    EXPECT_TRUE(canvas->annotations().empty());
    // The middle button pans with any tool.
    canvas->set_tool(QStringLiteral("point"));
    drag(QPoint(100, 100), QPoint(90, 100), Qt::MiddleButton);
    EXPECT_EQ(canvas->offset(), start + QPoint(20, -10));
    EXPECT_TRUE(canvas->annotations().empty());

    canvas->resize(500, 300);
    QApplication::processEvents();
    EXPECT_DOUBLE_EQ(canvas->scale(), 0.95);
    EXPECT_EQ(canvas->offset(), QPoint(60, 7));
}

TEST_F(CanvasTest, PanningMovesThePictureScaledOncePerZoomLevel)
{
    canvas->repaint();
    const int scaled = canvas->base_redraws();
    canvas->set_tool(QStringLiteral("move"));
    QTest::mousePress(canvas.get(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    for (int i = 1; i <= 20; ++i) {
        move(QPoint(100 + i, 100 + i));
        canvas->repaint();
    }
    QTest::mouseRelease(canvas.get(), Qt::LeftButton, Qt::NoModifier, QPoint(120, 120));
    EXPECT_EQ(canvas->base_redraws(), scaled);
    wheel(QPoint(200, 150), 120);
    canvas->repaint();
    EXPECT_EQ(canvas->base_redraws(), scaled + 1);
}

TEST_F(CanvasTest, AZoomedInLargePictureKeepsOnlyTheViewAndAMarginScaled)
{
    QImage large(3840, 2160, QImage::Format_RGB32);
    large.fill(Qt::darkGreen);
    const QString path = dir.file(QStringLiteral("4k.jpg"));
    ASSERT_TRUE(large.save(path));
    ASSERT_TRUE(canvas->load_image(path));
    for (int i = 0; i < 30; ++i)
        wheel(QPoint(200, 150), 120);
    canvas->repaint();
    const int scaled = canvas->base_redraws();
    canvas->set_tool(QStringLiteral("move"));
    // Within the margin (half a view each side) nothing is scaled again.
    drag(QPoint(200, 150), QPoint(290, 200));
    canvas->repaint();
    EXPECT_EQ(canvas->base_redraws(), scaled);
    drag(QPoint(100, 100), QPoint(390, 290));
    canvas->repaint();
    EXPECT_EQ(canvas->base_redraws(), scaled + 1);
    // What shows is the picture, not the background.
    const QColor shown = canvas->grab().toImage().pixelColor(200, 150);
    EXPECT_LT(shown.red(), 10);
    EXPECT_NEAR(shown.green(), 128, 6);
    EXPECT_LT(shown.blue(), 10);
}

TEST_F(CanvasTest, TheExportIsAtThePicturesSizeWhateverTheZoomAndClearIsOneStep)
{
    canvas->set_point_radius(8);
    QTest::mouseClick(canvas.get(), Qt::LeftButton, Qt::NoModifier, screen(100, 80));
    const QPoint dot(canvas->annotations()[0].value("x"), canvas->annotations()[0].value("y"));
    for (int i = 0; i < 5; ++i)
        wheel(QPoint(50, 50), 120);
    const QString out = dir.file(QStringLiteral("out.png"));
    ASSERT_TRUE(canvas->export_annotated_image(out));
    const QImage written(out);
    EXPECT_EQ(written.size(), QSize(400, 300));
    EXPECT_EQ(written.pixelColor(dot), QColor(244, 67, 54));
    EXPECT_EQ(written.pixelColor(dot + QPoint(10, 0)), QColor(Qt::white));
    EXPECT_FALSE(canvas->export_annotated_image(dir.file(QStringLiteral("missing/folder/out.png"))));

    canvas->clear_annotations();
    EXPECT_TRUE(canvas->annotations().empty());
    canvas->undo();
    EXPECT_EQ(canvas->annotations().size(), 1u);
}

TEST_F(CanvasTest, WithoutAPictureItSaysSoAndIgnoresTheMouse)
{
    ImageAnnotationEditor broken(dir.file(QStringLiteral("nothing.png")));
    broken.resize(400, 300);
    broken.show();
    QTest::mouseClick(&broken, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    EXPECT_TRUE(broken.annotations().empty());
    EXPECT_FALSE(broken.export_annotated_image(dir.file(QStringLiteral("x.png"))));
    const QImage shown = broken.grab().toImage();
    EXPECT_EQ(shown.pixelColor(2, 2), QColor(40, 40, 40));

    // Loading a picture that does not decode changes nothing; a good one
    // starts afresh.
    write_text(dir.file(QStringLiteral("fake.png")), QStringLiteral("not a picture"));
    QTest::mouseClick(canvas.get(), Qt::LeftButton, Qt::NoModifier, screen(10, 10));
    EXPECT_FALSE(canvas->load_image(dir.file(QStringLiteral("fake.png"))));
    EXPECT_EQ(canvas->annotations().size(), 1u);
    QImage other(800, 100, QImage::Format_RGB32);
    other.fill(Qt::black);
    const QString other_path = dir.file(QStringLiteral("wide.jpg"));
    other.save(other_path);
    EXPECT_TRUE(canvas->load_image(other_path));
    EXPECT_EQ(canvas->image_path(), other_path);
    EXPECT_TRUE(canvas->annotations().empty());
    EXPECT_EQ(canvas->history().undo_stack().size(), 1u);
    EXPECT_TRUE(canvas->history().redo_stack().empty());
    EXPECT_DOUBLE_EQ(canvas->scale(), 400.0 / 800 * 0.95);
}

}  // namespace
}  // namespace cq::test
