// Window icon and preview helpers shared by every window.
#pragma once

class QWidget;

namespace cq {

// Sets app_icon.ico of the program folder as the window's icon when it
// exists; otherwise the window keeps its default icon, silently.
void apply_window_icon(QWidget* window);

}  // namespace cq
