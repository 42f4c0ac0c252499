// The box with a drag handle: however low its owner or the user makes it,
// one line of Chinese text shows whole under the program's own look, at
// every prompt font size the settings allow.
#include "ui/resizable_text_edit.h"

#include "support/layout_check.h"

#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTextLayout>
#include <QtMath>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace cq::test {
namespace {

// One line in a 900 px box even at 32 px.
const QString ONE_LINE = QStringLiteral("雨夜长街，电光闪烁 gjy");

// What of the box's first line lies outside its viewport, in pixels (0:
// the line shows whole), and whether the text had to scroll.
struct Shown {
    int cut_below = 0;
    bool scrolls = false;
};

Shown shown_line(const ResizableTextEdit& box)
{
    QTextEdit* edit = box.text_edit;
    const QTextBlock first = edit->document()->firstBlock();
    const QTextLine line = first.layout()->lineAt(0);
    const qreal bottom = edit->document()->documentLayout()->blockBoundingRect(first).top() + line.y() + line.height() -
                         edit->verticalScrollBar()->value();
    return {std::max(0, qCeil(bottom) - edit->viewport()->height()), edit->verticalScrollBar()->maximum() > 0};
}

// The shot panel's prompt boxes: 27 px asked for, a 1 px document margin and
// the prompt font size in the box's style sheet.
std::unique_ptr<ResizableTextEdit> prompt_box(int font_px)
{
    auto box = std::make_unique<ResizableTextEdit>(nullptr, QString(), 27, 27);
    box->text_edit->document()->setDocumentMargin(1);
    if (font_px > 0)
        box->text_edit->setStyleSheet(QStringLiteral("font-size: %1px;").arg(font_px));
    box->keep_one_line();
    box->resize(900, box->height());
    box->show();
    box->text_edit->setPlainText(ONE_LINE);
    box->text_edit->moveCursor(QTextCursor::End);
    QApplication::processEvents();
    return box;
}

TEST(ResizableTextEdit, OneLineShowsWholeAtEveryPromptFontSize)
{
    AppThemeScope theme;
    // 0: the theme's own size for text boxes; the others span the prompt
    // font sizes the settings offer (10 to 32).
    for (const int font_px : {0, 10, 13, 16, 20, 24, 32}) {
        const auto box = prompt_box(font_px);
        const Shown shown = shown_line(*box);
        EXPECT_EQ(shown.cut_below, 0) << font_px << " px";
        EXPECT_FALSE(shown.scrolls) << font_px << " px";
        EXPECT_EQ(box->height(), box->least_height()) << font_px << " px: grows to one line, no further";
    }
}

TEST(ResizableTextEdit, TheBoxFollowsALaterFontAndStopsAtOneLineWhenDragged)
{
    AppThemeScope theme;
    const auto box = prompt_box(13);
    const int at_13 = box->height();

    // The settings' prompt size raised while the box is shown.
    box->text_edit->setStyleSheet(QStringLiteral("font-size: 28px;"));
    QApplication::processEvents();
    EXPECT_GT(box->height(), at_13);
    EXPECT_EQ(shown_line(*box).cut_below, 0);

    // Dragging the handle far up leaves one whole line.
    QWidget* handle = box->handle;
    QTest::mousePress(handle, Qt::LeftButton, {}, QPoint(5, 3));
    QMouseEvent move(QEvent::MouseMove, QPoint(5, -200), handle->mapToGlobal(QPoint(5, -200)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, QPoint(5, -200));
    QApplication::processEvents();
    EXPECT_EQ(box->height(), box->least_height());
    EXPECT_EQ(shown_line(*box).cut_below, 0);
}

}  // namespace
}  // namespace cq::test
