/*
 * Skips the write only when the box has focus and already shows the text, since setting it again
 * would move the cursor and drop the undo history.
 */
#include "ui/text_fill.h"

#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace cq {

void fill_text(QTextEdit* box, const QString& text)
{
    if (!box->hasFocus() || box->toPlainText() != text)
        box->setPlainText(text);
}

void fill_text(QPlainTextEdit* box, const QString& text)
{
    if (!box->hasFocus() || box->toPlainText() != text)
        box->setPlainText(text);
}

void fill_text(QLineEdit* box, const QString& text)
{
    if (!box->hasFocus() || box->text() != text)
        box->setText(text);
}

}  // namespace cq
