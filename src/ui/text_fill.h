// Filling a form's text boxes from a record. A box the user is typing in
// (it holds the keyboard focus) that already shows the record's text is left
// as it is: the record is shown again for a change elsewhere in it (a
// generation result taken in), and setting the same text again would put
// the caret back at the start and end the box's undo steps, so the typing
// would go on in the wrong place.
#pragma once

#include <QString>

class QLineEdit;
class QPlainTextEdit;
class QTextEdit;

namespace cq {

void fill_text(QTextEdit* box, const QString& text);
void fill_text(QPlainTextEdit* box, const QString& text);
void fill_text(QLineEdit* box, const QString& text);

}  // namespace cq
