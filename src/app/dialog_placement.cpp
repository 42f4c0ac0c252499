/*
 * Places windows by arithmetic on screen rectangles. Centring moves a window and keeps its size;
 * fitting first shrinks a wanted rectangle and then shifts it inside the area, on the primary
 * screen whatever screen the window is on.
 */
#include "app/dialog_placement.h"

#include <QGuiApplication>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace cq {

void centre_on_screen(QWidget* window, const QWidget* parent)
{
    const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
    if (!screen || !window)
        return;
    QRect frame = window->geometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

QRect fit_to_available_area(const QRect& wanted, const QRect& available, int frame_margin)
{
    const QRect area = available.adjusted(frame_margin, frame_margin, -frame_margin, -frame_margin);
    // Margins that use up the whole area leave nothing to fit into, so the wanted rectangle comes
    // back unchanged.
    if (area.isEmpty())
        return wanted;
    QRect fitted = wanted;
    fitted.setWidth(std::min(wanted.width(), area.width()));
    fitted.setHeight(std::min(wanted.height(), area.height()));
    // The size already fits, so shifting one edge in cannot push the opposite one out: 1600 wide
    // at x 200 on a 1366 wide area becomes 1366 wide, then moves to x 0.
    if (fitted.right() > area.right())
        fitted.moveRight(area.right());
    if (fitted.bottom() > area.bottom())
        fitted.moveBottom(area.bottom());
    if (fitted.left() < area.left())
        fitted.moveLeft(area.left());
    if (fitted.top() < area.top())
        fitted.moveTop(area.top());
    return fitted;
}

void set_geometry_within_screen(QWidget* window, const QRect& wanted)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // The geometry names the client area; the title bar sits above it.
    constexpr int TITLE_BAR = 32;
    QRect fitted = wanted;
    if (screen) {
        QRect available = screen->availableGeometry();
        // setTop moves only the top edge, so the height shrinks too: 768 from y 0 becomes 736 from
        // y 32.
        available.setTop(available.top() + TITLE_BAR);
        fitted = fit_to_available_area(wanted, available);
    }
    window->setGeometry(fitted);
}

}  // namespace cq
