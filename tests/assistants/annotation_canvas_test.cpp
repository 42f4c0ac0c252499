// The canvas as a user drives it: marks made by the mouse, text labels moved
// and edited, undo and redo, zoom and pan, and the export at the picture's
// own size whatever the view.
#include "assistants/widgets/annotation_canvas.h"

#include "data/dialog_threads.h"
#include "support/qstring_print.h"
#include "support/test_utils.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace cq::test {
namespace {

namespace an = annotation;

// Every test gets its own instance of this fixture: a temporary folder, a white 400 by 300 picture
// in it and a shown canvas of the same size. Tests therefore share no marks, history or view.
class CanvasTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        picture_path = dir.file(QStringLiteral("shot_1.png"));
        QImage image(400, 300, QImage::Format_RGB32);
        image.fill(Qt::white);
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with a
        // canvas whose picture was never written.
        ASSERT_TRUE(image.save(picture_path));
        canvas = std::make_unique<ImageAnnotationEditor>(picture_path);
        canvas->resize(400, 300);
        canvas->show();
        // Lets pending resize and show events reach the canvas first, so that tests read the view
        // only after it has settled.
        QApplication::processEvents();
    }

    // Screen point of a picture point.
    QPoint screen(int x, int y) const { return canvas->image_to_screen(QPoint(x, y)); }

    // A mouse move with `buttons` held (QTest's moves only place the cursor).
    void move(QPoint to, Qt::MouseButtons buttons = Qt::LeftButton)
    {
        // A move is not caused by a button, so Qt wants NoButton as the button and the held ones
        // in the buttons state. sendEvent delivers at once, so the canvas has reacted when this
        // returns.
        QMouseEvent event(QEvent::MouseMove, QPointF(to), QPointF(canvas->mapToGlobal(to)), Qt::NoButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(canvas.get(), &event);
    }

    // Plays a whole gesture in widget coordinates: press, a move to the half-way point, a move to
    // the end, release. The same button is reported as held during both moves, so tools see a real
    // drag and not a hover.
    void drag(QPoint from, QPoint to, Qt::MouseButton button = Qt::LeftButton)
    {
        QTest::mousePress(canvas.get(), button, Qt::NoModifier, from);
        move((from + to) / 2, button);
        move(to, button);
        QTest::mouseRelease(canvas.get(), button, Qt::NoModifier, to);
    }

    // Sends one wheel turn with the cursor at a widget point. Only the vertical angle delta is
    // filled: 120 is one notch of an ordinary wheel, positive zooms in and negative zooms out.
    void wheel(QPoint at, int delta)
    {
        QWheelEvent event(QPointF(at), QPointF(canvas->mapToGlobal(at)), QPoint(), QPoint(0, delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(canvas.get(), &event);
    }

    // Members are destroyed in reverse order, so the canvas goes before the folder that holds its
    // picture. Keep dir declared first.
    TempDir dir;
    QString picture_path;
    std::unique_ptr<ImageAnnotationEditor> canvas;
};

TEST_F(CanvasTest, ItOpensFittedWithOneStateAndTheDefaultsOfNewMarks)
{
    EXPECT_TRUE(canvas->has_picture());
    // Picture and canvas have the same size, so both side ratios are 1 and only the 95 percent of
    // the fit remains.
    EXPECT_DOUBLE_EQ(canvas->scale(), 0.95);
    // The fitted picture is 380 by 285: (400 − 380) / 2 = 10 and (300 − 285) / 2 = 7.5, truncated
    // to 7.
    EXPECT_EQ(canvas->offset(), QPoint(10, 7));
    EXPECT_EQ(canvas->tool(), QStringLiteral("point"));
    EXPECT_EQ(canvas->color(), QStringLiteral("red"));
    // The present state is itself on the undo stack, so a size of one means there is nothing to
    // undo.
    EXPECT_EQ(canvas->history().undo_stack().size(), 1u);
    EXPECT_EQ(canvas->minimumSize(), QSize(400, 300));
    // Widths are held as whole numbers of at least 1: 0 is raised to 1, and 6.7 loses its fraction
    // and becomes 6.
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
        // The release must also clear the mark being drawn, or its preview would stay on the
        // canvas after a drag that was too short.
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
    // This refers to an element of the canvas's list, so it is only read before the undo below
    // changes that list.
    const an::AnnotationItem& arrow = canvas->annotations()[0];
    EXPECT_EQ(arrow.type, an::TYPE_ARROW);
    EXPECT_EQ(arrow.color, QStringLiteral("blue"));
    EXPECT_EQ(arrow.value("width"), 4);  // the arrow's own width, not the line width
    // A position goes from picture to screen and back, truncated each time. For x = 50 the screen
    // point is 57.5, cut to 57, and (57 − 10) / 0.95 = 49.47 gives 49, hence the tolerance of 1.
    EXPECT_NEAR(arrow.value("x1"), 50, 1);
    EXPECT_NEAR(arrow.value("x2"), 150, 1);
    EXPECT_EQ(canvas->annotations()[1].value("width"), 7);
    // Three states: the empty one from opening, the one with the arrow, and the one with arrow and
    // rectangle.
    EXPECT_EQ(canvas->history().undo_stack().size(), 3u);
    EXPECT_EQ(changed.count(), 2);

    canvas->undo();
    EXPECT_EQ(canvas->annotations().size(), 1u);
    canvas->undo();
    EXPECT_TRUE(canvas->annotations().empty());
    canvas->undo();  // nothing left to undo
    // Two marks and two undos make four signals. The third undo found no earlier state and must
    // stay silent.
    EXPECT_EQ(changed.count(), 4);
    canvas->redo();
    EXPECT_EQ(canvas->annotations().size(), 1u);
    // A new edit drops what could be redone.
    canvas->set_tool(QStringLiteral("camera"));
    QTest::mouseClick(canvas.get(), Qt::RightButton, Qt::NoModifier, screen(30, 30));
    // The arrow brought back by redo and the mark just clicked. The state with the rectangle was
    // still waiting to be redone, and this edit must discard it.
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
    // Adds a dot only to undo it again, which leaves one state on the redo stack. Without it the
    // click on the label below could not show that redo is kept.
    QTest::mouseClick(canvas.get(), Qt::LeftButton, Qt::NoModifier, screen(20, 20));
    canvas->undo();
    ASSERT_EQ(canvas->history().redo_stack().size(), 1u);
    canvas->set_tool(QStringLiteral("text"));
    QSignalSpy changed(canvas.get(), &ImageAnnotationEditor::annotation_changed);
    // The label stands on its base line near y = 150 and extends upwards from it, so (110, 145)
    // lies inside its box. With the text tool such a click picks the label and does not add a
    // second one.
    QTest::mouseClick(canvas.get(), Qt::LeftButton, Qt::NoModifier, screen(110, 145));
    // One signal is expected from the click although the history does not change, so a listener
    // cannot take each signal for a new undo state.
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(canvas->annotations().size(), 1u);
    EXPECT_EQ(canvas->history().redo_stack().size(), 1u);

    // The pointer travels 50 right and 30 down, so the label goes from about (100, 150) to (150,
    // 180). It keeps its distance from the pointer: jumping to it would give x = 160, outside the
    // tolerance of 3 that allows for truncation.
    drag(screen(110, 145), screen(160, 175));
    EXPECT_NEAR(canvas->annotations()[0].value("x"), 150, 3);
    EXPECT_NEAR(canvas->annotations()[0].value("y"), 180, 3);
    // Unlike the plain click, a real move is an edit, so it adds a state and drops what could be
    // redone.
    EXPECT_TRUE(canvas->history().redo_stack().empty());

    QStringList asked;
    // The optional holds a value, a QString without text, which is an answer and not the absence
    // of one.
    std::optional<QString> answer = QString();
    // Stands in for the question to the user, so the test is not held up by a dialog, and records
    // the text offered for editing. It captures locals by reference and is valid only while this
    // test body runs.
    canvas->ask_text = [&](QWidget*, const QString& current) {
        asked << current;
        return answer;
    };
    canvas->set_tool(QStringLiteral("camera"));
    QTest::mouseClick(canvas.get(), Qt::LeftButton, Qt::NoModifier, screen(300, 60));
    // Label and camera, counted before the double clicks: editing a text must change a mark in
    // place and neither add nor remove one.
    const size_t before = canvas->annotations().size();
    // Double clicks with the move tool, whose presses only pan.
    canvas->set_tool(QStringLiteral("move"));
    QTest::mouseDClick(canvas.get(), Qt::LeftButton, Qt::NoModifier, screen(300, 60));  // a camera: nothing
    // The release after each double click makes sure no button counts as held, so the next gesture
    // does not begin in the middle of a pan.
    QTest::mouseRelease(canvas.get(), Qt::LeftButton, Qt::NoModifier, screen(300, 60));
    EXPECT_TRUE(asked.isEmpty());
    QTest::mouseDClick(canvas.get(), Qt::LeftButton, Qt::NoModifier, screen(160, 175));
    QTest::mouseRelease(canvas.get(), Qt::LeftButton, Qt::NoModifier, screen(160, 175));
    // Exactly one question in all, with the label's present text: the double click on the camera
    // asked nothing.
    EXPECT_EQ(asked, QStringList{QStringLiteral("标注文字")});
    EXPECT_EQ(canvas->annotations().size(), before);
    EXPECT_EQ(canvas->annotations()[0].text(), QString());  // an empty text is kept
    // A single undo brings the old text back, so the edit went into the history as one state.
    canvas->undo();
    EXPECT_EQ(canvas->annotations()[0].text(), QStringLiteral("标注文字"));
}

TEST_F(CanvasTest, TheWheelZoomsAboutTheCursorTheMoveToolPansAndAResizeFitsAgain)
{
    const QPoint cursor(200, 150);
    for (int i = 0; i < 60; ++i) {
        // The point under the cursor is read anew before each notch. The check then measures the
        // rounding of one step, at most a pixel per axis, and not the sum of all steps so far.
        const QPoint under = canvas->screen_to_image(cursor);
        wheel(cursor, 120);
        EXPECT_LE((canvas->image_to_screen(under) - cursor).manhattanLength(), 2) << i;
    }
    // Sixty notches are more than enough to reach the limit, and the scale must then equal it
    // exactly, not stop just short of it or pass it.
    EXPECT_DOUBLE_EQ(canvas->scale(), an::MAX_SCALE);
    for (int i = 0; i < 80; ++i)
        wheel(cursor, -120);
    EXPECT_DOUBLE_EQ(canvas->scale(), an::MIN_SCALE);

    // Leaves the extreme zoom and gives a known offset from which the two pans below are measured.
    canvas->fit_to_window();
    const QPoint start = canvas->offset();
    canvas->set_tool(QStringLiteral("move"));
    // Widget points are used directly, because a pan adds the pointer's travel to the offset in
    // screen pixels, whatever the scale: 30 right and 10 up.
    drag(QPoint(100, 100), QPoint(130, 90));
    EXPECT_EQ(canvas->offset(), start + QPoint(30, -10));
    EXPECT_FALSE(canvas->dragging());
    EXPECT_TRUE(canvas->annotations().empty());
    // The middle button pans with any tool.
    canvas->set_tool(QStringLiteral("point"));
    drag(QPoint(100, 100), QPoint(90, 100), Qt::MiddleButton);
    // The two pans add up: 30 − 10 = 20 across and −10 down. With a left button the point tool
    // would have left a dot here.
    EXPECT_EQ(canvas->offset(), start + QPoint(20, -10));
    EXPECT_TRUE(canvas->annotations().empty());

    // A new size fits the picture again and discards the pans. Height still limits the scale to
    // 0.95, and the wider canvas centres 380 pixels in 500: (500 − 380) / 2 = 60.
    canvas->resize(500, 300);
    QApplication::processEvents();
    EXPECT_DOUBLE_EQ(canvas->scale(), 0.95);
    EXPECT_EQ(canvas->offset(), QPoint(60, 7));
}

TEST_F(CanvasTest, PanningMovesThePictureScaledOncePerZoomLevel)
{
    // repaint draws at once, so the count read next already includes the first scaling at this
    // zoom level.
    canvas->repaint();
    const int scaled = canvas->base_redraws();
    canvas->set_tool(QStringLiteral("move"));
    QTest::mousePress(canvas.get(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    for (int i = 1; i <= 20; ++i) {
        move(QPoint(100 + i, 100 + i));
        // Painting at every step matters: an update request would be merged with others, and the
        // 20 positions might never be drawn one by one.
        canvas->repaint();
    }
    QTest::mouseRelease(canvas.get(), Qt::LeftButton, Qt::NoModifier, QPoint(120, 120));
    EXPECT_EQ(canvas->base_redraws(), scaled);
    wheel(QPoint(200, 150), 120);
    canvas->repaint();
    // The zoom makes the scaled picture useless, and one paint must renew it exactly once.
    EXPECT_EQ(canvas->base_redraws(), scaled + 1);
}

TEST_F(CanvasTest, AZoomedInLargePictureKeepsOnlyTheViewAndAMarginScaled)
{
    QImage large(3840, 2160, QImage::Format_RGB32);
    large.fill(Qt::darkGreen);
    const QString path = dir.file(QStringLiteral("4k.jpg"));
    ASSERT_TRUE(large.save(path));
    ASSERT_TRUE(canvas->load_image(path));
    // Zooms in far enough that the whole picture at this scale would be much larger than the 400
    // by 300 view, which is where keeping only a part of it matters.
    for (int i = 0; i < 30; ++i)
        wheel(QPoint(200, 150), 120);
    canvas->repaint();
    const int scaled = canvas->base_redraws();
    canvas->set_tool(QStringLiteral("move"));
    // Within the margin (half a view each side) nothing is scaled again.
    drag(QPoint(200, 150), QPoint(290, 200));
    // The pan was 90 right and 50 down, inside the margin of 200 by 150 pixels.
    canvas->repaint();
    EXPECT_EQ(canvas->base_redraws(), scaled);
    // Another 290 and 190 pixels bring the total to 380 and 240, beyond the margin on both axes,
    // so the part held no longer covers the view.
    drag(QPoint(100, 100), QPoint(390, 290));
    canvas->repaint();
    EXPECT_EQ(canvas->base_redraws(), scaled + 1);
    // What shows is the picture, not the background.
    const QColor shown = canvas->grab().toImage().pixelColor(200, 150);
    // darkGreen is (0, 128, 0), and the tolerances allow for JPEG loss. The canvas background has
    // 40 in each channel, so an uncovered view would fail on red and blue.
    EXPECT_LT(shown.red(), 10);
    EXPECT_NEAR(shown.green(), 128, 6);
    EXPECT_LT(shown.blue(), 10);
}

TEST_F(CanvasTest, TheExportIsAtThePicturesSizeWhateverTheZoomAndClearIsOneStep)
{
    canvas->set_point_radius(8);
    QTest::mouseClick(canvas.get(), Qt::LeftButton, Qt::NoModifier, screen(100, 80));
    // The position is read back from the mark, since the click passed through truncated screen
    // coordinates and need not be exactly (100, 80).
    const QPoint dot(canvas->annotations()[0].value("x"), canvas->annotations()[0].value("y"));
    // Takes the view away from the fit, so an export that used the screen's scale or offset would
    // put the dot elsewhere.
    for (int i = 0; i < 5; ++i)
        wheel(QPoint(50, 50), 120);
    const QString out = dir.file(QStringLiteral("out.png"));
    ASSERT_TRUE(canvas->export_annotated_image(out));
    const QImage written(out);
    EXPECT_EQ(written.size(), QSize(400, 300));
    EXPECT_EQ(written.pixelColor(dot), QColor(244, 67, 54));
    // With a radius of 8 the dot ends before 10 pixels from its centre, so the picture must show
    // there.
    EXPECT_EQ(written.pixelColor(dot + QPoint(10, 0)), QColor(Qt::white));
    // A target in a folder that does not exist is answered with false.
    EXPECT_FALSE(canvas->export_annotated_image(dir.file(QStringLiteral("missing/folder/out.png"))));

    canvas->clear_annotations();
    EXPECT_TRUE(canvas->annotations().empty());
    canvas->undo();
    EXPECT_EQ(canvas->annotations().size(), 1u);
}

// A picture larger than the screens is held smaller for the screen; the
// marks stay in its own pixels and the export reads it again at its own
// size: each mark lands where it was placed, every other pixel is the
// picture's.
TEST_F(CanvasTest, MarksOnAPictureShownScaledLandOnItsOwnPixelsInTheExport)
{
    struct Case {
        QSize size;
        bool held_smaller;
    };
    const std::vector<Case> cases = {
        {{3000, 2000}, true}, {{1200, 4000}, true},  // tall
        {{5000, 600}, true},                         // wide
        {{4000, 2200}, true},                        // beyond a 4K frame: read in the background
        {{300, 200}, false},                         // smaller than the canvas: held as it is
    };
    for (const Case& c : cases) {
        const int w = c.size.width();
        const int h = c.size.height();
        const std::string name = std::to_string(w) + "x" + std::to_string(h);
        QImage picture(c.size, QImage::Format_RGB32);
        picture.fill(Qt::white);
        const QPoint speck(w - 3, h - 5);  // one pixel a scaled copy would blur
        picture.setPixel(speck, qRgb(0, 0, 0));
        // PNG keeps every pixel. A lossy format would smear the single black pixel before the
        // canvas ever read it.
        const QString path = dir.file(QString::fromStdString(name) + QStringLiteral(".png"));
        ASSERT_TRUE(picture.save(path));

        ImageAnnotationEditor shown(path);
        shown.resize(400, 300);
        shown.show();
        // A very large picture is read in the background, and qWaitFor runs the event loop through
        // which the result arrives. For a picture already read it returns at once.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.reading(); }, 20000)) << name;
        ASSERT_TRUE(shown.has_picture()) << name;
        EXPECT_EQ(shown.picture_size(), c.size) << name;
        EXPECT_EQ(shown.display_size().width() < w, c.held_smaller) << name;
        // The scale refers to the picture's own pixels and not to the smaller copy held: for 3000
        // by 2000 it is min(0.1333, 0.15) × 0.95 = 0.1267.
        EXPECT_DOUBLE_EQ(shown.scale(), std::min(400.0 / w, 300.0 / h) * 0.95) << name;

        // Fractions of the size, so the dots fit every case and stay clear of each other, of the
        // speck and of the corner checked below.
        const std::vector<QPoint> placed = {{w / 4, h / 3}, {w * 3 / 4, h * 2 / 3}, {w / 2, h / 2}};
        for (const QPoint& p : placed)
            QTest::mouseClick(&shown, Qt::LeftButton, Qt::NoModifier, shown.image_to_screen(p));
        shown.repaint();
        ASSERT_EQ(shown.annotations().size(), placed.size()) << name;

        const QString out = dir.file(QStringLiteral("out.png"));
        ASSERT_TRUE(shown.export_annotated_image(out)) << name;
        const QImage written(out);
        ASSERT_EQ(written.size(), c.size) << name;
        // Within one screen pixel of where it was placed, and drawn there.
        const int screen_pixel = static_cast<int>(std::ceil(1 / shown.scale()));
        for (size_t i = 0; i < placed.size(); ++i) {
            const QPoint at(shown.annotations()[i].value("x"), shown.annotations()[i].value("y"));
            EXPECT_LE(std::abs(at.x() - placed[i].x()), screen_pixel) << name;
            EXPECT_LE(std::abs(at.y() - placed[i].y()), screen_pixel) << name;
            EXPECT_EQ(written.pixelColor(at), QColor(244, 67, 54)) << name;
        }
        EXPECT_EQ(written.pixelColor(speck), QColor(Qt::black)) << name;
        // The white neighbour shows that the speck is still one sharp pixel, so the export did not
        // enlarge the copy held for the screen.
        EXPECT_EQ(written.pixelColor(speck + QPoint(1, 0)), QColor(Qt::white)) << name;
        EXPECT_EQ(written.pixelColor(0, 0), QColor(Qt::white)) << name;

        // Only a picture held smaller has to be read from its file again for the export, so only
        // there can a changed file matter.
        if (c.held_smaller) {
            // Another picture in the file since: the marks are not put on it.
            QImage other(c.size, QImage::Format_RGB32);
            // The same size as before, so the size alone cannot tell the two pictures apart.
            other.fill(Qt::black);
            ASSERT_TRUE(other.save(path));
            QFile touched(path);
            ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
            // Qt sets file times only on an open file, and ReadWrite keeps its content. Five
            // seconds ahead makes the change visible even where file times are coarse or both
            // saves fall close together.
            ASSERT_TRUE(
                touched.setFileTime(QDateTime::currentDateTime().addSecs(5), QFileDevice::FileModificationTime));
            touched.close();
            EXPECT_FALSE(shown.export_annotated_image(dir.file(QStringLiteral("later.png")))) << name;
        }
    }
}

// The files of `folder` whose names start with `stem` (a copy and any
// temporary file beside it).
QStringList files_named(const QString& folder, const QString& stem)
{
    // entryList leaves hidden files out unless asked, and a temporary file may be hidden. The
    // names come without their folder.
    return QDir(folder).entryList({stem + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
}

// "提交修改" exports in a worker thread, from the marks as they were when it
// started: the canvas answers meanwhile and the copy is whole when the answer
// comes, on the GUI thread. An export abandoned, or whose canvas goes, never
// answers and leaves nothing behind.
TEST_F(CanvasTest, TheExportRunsInAWorkerAndAnAbandonedOneLeavesNothing)
{
    const QSize size(4000, 3000);  // beyond the screen: read again at its own size
    QImage large(size, QImage::Format_RGB32);
    large.fill(Qt::white);
    const QString path = dir.file(QStringLiteral("large.png"));
    ASSERT_TRUE(large.save(path));
    // Opens the large picture, waits until it is read and puts one dot near (1000, 1000). It
    // checks with EXPECT because an ASSERT cannot be used in a function that returns a value.
    const auto open = [&] {
        auto shown = std::make_unique<ImageAnnotationEditor>(path);
        shown->resize(400, 300);
        shown->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !shown->reading(); }, 20000));
        QTest::mouseClick(shown.get(), Qt::LeftButton, Qt::NoModifier, shown->image_to_screen(QPoint(1000, 1000)));
        return shown;
    };

    auto shown = open();
    ASSERT_TRUE(shown->has_picture());
    const QString out = dir.file(QStringLiteral("out.png"));
    // A list and not a flag, so that an answer given twice would show.
    std::vector<bool> answers;
    Qt::HANDLE answered_on = nullptr;
    ASSERT_TRUE(shown->start_export(out, [&](bool written) {
        answers.push_back(written);
        answered_on = QThread::currentThreadId();
    }));
    // Back at once, the copy still being made.
    EXPECT_TRUE(shown->exporting());
    // The answer is delivered by this thread's event loop, which has not run since the start. The
    // file check that follows relies on the picture being large enough to keep the worker busy.
    EXPECT_TRUE(answers.empty());
    EXPECT_FALSE(QFile::exists(out));
    // A canvas runs one export at a time, so the second start is refused. Further down, its file
    // must not exist either.
    EXPECT_FALSE(shown->start_export(dir.file(QStringLiteral("twice.png")), [](bool) {}));
    // This mark is made while the worker runs: it must appear on the canvas but not in the copy,
    // whose marks were taken at the start.
    const QPoint later = shown->image_to_screen(QPoint(3000, 2000));
    QTest::mouseClick(shown.get(), Qt::LeftButton, Qt::NoModifier, later);
    ASSERT_EQ(shown->annotations().size(), 2u);

    ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.empty(); }, 30000));
    EXPECT_EQ(answers, std::vector<bool>{true});
    EXPECT_EQ(answered_on, QThread::currentThreadId());
    EXPECT_FALSE(shown->exporting());
    const QImage written(out);
    ASSERT_EQ(written.size(), size);
    const an::AnnotationItem& first = shown->annotations()[0];
    const an::AnnotationItem& second = shown->annotations()[1];
    EXPECT_EQ(written.pixelColor(first.value("x"), first.value("y")), QColor(244, 67, 54));
    EXPECT_EQ(written.pixelColor(second.value("x"), second.value("y")), QColor(Qt::white));
    // The whole listing is compared, so a temporary file left beside the finished copy would fail
    // the test.
    EXPECT_EQ(files_named(dir.path(), QStringLiteral("out")), QStringList{QStringLiteral("out.png")});
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("twice.png"))));

    // Abandoned, then gone while its thread runs.
    bool answered = false;
    // The three exports that follow end in different ways: abandoned, canvas destroyed, and still
    // running when the threads are waited for. They share one flag, which none of them may set.
    ASSERT_TRUE(shown->start_export(dir.file(QStringLiteral("dropped.png")), [&](bool) { answered = true; }));
    shown->abandon_export();
    EXPECT_FALSE(shown->exporting());
    // Can start although the abandoned export's thread may still be running: abandoning frees the
    // canvas at once.
    ASSERT_TRUE(shown->start_export(dir.file(QStringLiteral("gone.png")), [&](bool) { answered = true; }));
    shown.reset();
    auto other = open();
    ASSERT_TRUE(other->start_export(dir.file(QStringLiteral("at_exit.png")), [&](bool) { answered = true; }));
    wait_for_dialog_threads();  // what the program's end does
    // Must come after the wait. By then every worker is done, so an answer one of them had queued
    // would be delivered here and set the flag.
    QCoreApplication::sendPostedEvents();
    EXPECT_FALSE(answered);
    for (const char* stem : {"dropped", "gone", "at_exit"})
        EXPECT_TRUE(files_named(dir.path(), QString::fromLatin1(stem)).isEmpty()) << stem;
}

// A picture whose header reads but whose data does not: the canvas says so in
// Chinese, takes no marks, writes nothing, and may go while it reads.
TEST_F(CanvasTest, APictureWhoseReadFailsIsReportedAndTakesNoMarks)
{
    QImage large(5000, 4000, QImage::Format_RGB32);
    large.fill(Qt::white);
    const QString path = dir.file(QStringLiteral("cut.png"));
    ASSERT_TRUE(large.save(path));
    const QByteArray bytes = read_bytes(path);
    // PNG keeps its size in the header at the start, so half the file still announces 5000 by 4000
    // and the failure only comes with the pixels.
    write_bytes(path, bytes.left(bytes.size() / 2));  // a copy cut short

    // Held by a plain pointer so that it can be deleted at this exact moment, while its read is
    // still going on.
    auto* leaving = new ImageAnnotationEditor(path);
    EXPECT_TRUE(leaving->reading());
    delete leaving;

    ImageAnnotationEditor broken(path);
    broken.resize(400, 300);
    broken.show();
    // Still reading for certain: the result needs the event loop, which has not been run to
    // deliver it.
    EXPECT_TRUE(broken.reading());
    EXPECT_EQ(broken.status_text(), u("正在读取图片…"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !broken.reading(); }, 20000));
    EXPECT_FALSE(broken.has_picture());
    EXPECT_EQ(broken.status_text(), u("无法加载图片"));
    QTest::mouseClick(&broken, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
    EXPECT_TRUE(broken.annotations().empty());
    EXPECT_FALSE(broken.export_annotated_image(dir.file(QStringLiteral("x.png"))));
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("x.png"))));
    // Paints once more in the failed state, so drawing without a picture is exercised too.
    broken.repaint();

    // Loading into an open canvas gives its result directly. A failure keeps the earlier picture
    // and puts no message over it.
    EXPECT_FALSE(canvas->load_image(path));
    EXPECT_TRUE(canvas->has_picture());
    EXPECT_EQ(canvas->status_text(), QString());
    // The read begun by the deleted canvas may still be running, so it is waited for before the
    // fixture removes the folder.
    wait_for_dialog_threads();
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
    // Near the corner, away from any message in the middle, the plain background shows.
    EXPECT_EQ(shown.pixelColor(2, 2), QColor(40, 40, 40));

    // Loading a picture that does not decode changes nothing; a good one
    // starts afresh.
    write_text(dir.file(QStringLiteral("fake.png")), QStringLiteral("not a picture"));
    // This mark shows the difference between the two loads below: it survives the failed one and
    // is gone after the good one.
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
    // The history starts again as well, so undo cannot bring marks of the former picture onto the
    // new one.
    EXPECT_EQ(canvas->history().undo_stack().size(), 1u);
    EXPECT_TRUE(canvas->history().redo_stack().empty());
    // The width limits here: 400 / 800 = 0.5 against 300 / 100 = 3, so the scale is 0.475.
    EXPECT_DOUBLE_EQ(canvas->scale(), 400.0 / 800 * 0.95);
}

}  // namespace
}  // namespace cq::test
