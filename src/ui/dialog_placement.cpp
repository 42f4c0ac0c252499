#include "ui/dialog_placement.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace cq {
namespace {

QRect& area_override()
{
    static QRect area;
    return area;
}

// The windows the program opens itself; pop-ups, tool tips and the like
// place themselves.
bool is_fitted_kind(const QWidget* widget)
{
    switch (widget->windowType()) {
    case Qt::Window:
    case Qt::Dialog:
    case Qt::Sheet:
    case Qt::Drawer:
        return true;
    default:
        return false;
    }
}

class WindowFitter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The show a window gets from show() or exec(), before it is mapped;
        // a spontaneous one (a window restored by the window manager) is
        // where the user left it.
        if (event->type() != QEvent::Show || event->spontaneous() || !watched->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow() && is_fitted_kind(widget) && !qobject_cast<QMessageBox*>(widget))
            fit_window_to_screen(widget);
        return false;
    }
};

QPointer<WindowFitter>& fitter()
{
    static QPointer<WindowFitter> instance;
    return instance;
}

}  // namespace

QRect available_screen_area(const QWidget* widget)
{
    if (!area_override().isNull())
        return area_override();
    const QScreen* screen = widget ? widget->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

void set_available_area_override(const QRect& area)
{
    area_override() = area;
}

void centre_on_screen(QWidget* window, const QWidget* parent)
{
    if (!window)
        return;
    QRect frame = window->geometry();
    frame.moveCenter(available_screen_area(parent ? parent : window).center());
    window->move(frame.topLeft());
}

QRect fit_to_available_area(const QRect& wanted, const QRect& available, const QMargins& frame)
{
    const QRect area = available.marginsRemoved(frame);
    if (area.isEmpty())
        return wanted;
    QRect fitted = wanted;
    fitted.setWidth(std::min(wanted.width(), area.width()));
    fitted.setHeight(std::min(wanted.height(), area.height()));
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
    // The geometry names the client area; the frame lies around it.
    window->setGeometry(fit_to_available_area(wanted, available_screen_area(window), FRAME_ALLOWANCE));
}

void fit_window_to_screen(QWidget* window)
{
    if (!window || !window->isWindow())
        return;
    if (window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized))
        return;
    const QWidget* parent = window->parentWidget() ? window->parentWidget()->window() : nullptr;
    const QRect area = available_screen_area(parent ? parent : window);
    const QRect room = area.marginsRemoved(FRAME_ALLOWANCE);
    if (room.isEmpty())
        return;
    const QSize least = window->minimumSize();
    if (least.width() > room.width() || least.height() > room.height())
        window->setMinimumSize(least.boundedTo(room.size()));
    QRect wanted = window->geometry();
    if (!window->testAttribute(Qt::WA_Moved))
        wanted.moveCenter(parent && parent->isVisible() ? parent->geometry().center() : room.center());
    const QRect fitted = fit_to_available_area(wanted, area, FRAME_ALLOWANCE);
    // Placed here, the toolkit's own placement (against the real screen,
    // with a guessed frame) stays out of the way.
    if (fitted != window->geometry() || !window->testAttribute(Qt::WA_Moved))
        window->setGeometry(fitted);
}

void install_window_fitting()
{
    if (fitter() || !qApp)
        return;
    fitter() = new WindowFitter(qApp);
    qApp->installEventFilter(fitter());
}

void remove_window_fitting()
{
    delete fitter();
}

}  // namespace cq
