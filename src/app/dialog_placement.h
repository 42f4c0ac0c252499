// Where the workspace dialogs open: centred on the available area of the
// parent's screen, or of the primary screen without a parent.
#pragma once

class QRect;
class QWidget;

namespace cq {

void centre_on_screen(QWidget* window, const QWidget* parent);

// The wanted geometry, shrunk to the available area of the primary screen
// and moved inside it, so a window sized for a large screen still opens
// whole on a small one (1366 x 768 laptops). `frame_margin` is kept free on
// each side for the window manager's frame and title bar.
QRect fit_to_available_area(const QRect& wanted, const QRect& available, int frame_margin = 0);
void set_geometry_within_screen(QWidget* window, const QRect& wanted);

}  // namespace cq
