// Where the workspace dialogs open: centred on the available area of the
// parent's screen, or of the primary screen without a parent.
#pragma once

class QWidget;

namespace cq {

void centre_on_screen(QWidget* window, const QWidget* parent);

}  // namespace cq
