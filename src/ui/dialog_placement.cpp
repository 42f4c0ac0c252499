#include "ui/dialog_placement.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QWidget>

#include <algorithm>
#include <utility>
#include <vector>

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

// The height a widget takes at least in a layout or splitter: its own least
// height when it has one, else what it hints.
int least_height(const QWidget* widget)
{
    return widget->minimumHeight() > 0 ? widget->minimumHeight() : widget->minimumSizeHint().height();
}

// The height of the content of `pane` at the width it shows it: the whole
// of it as it hints, or (`least`) as little as its layout allows.
int content_height(const QScrollArea* pane, bool least)
{
    const QWidget* content = pane->widget();
    if (!content)
        return 0;
    const int width = pane->viewport()->width();
    int height = least ? content->minimumSizeHint().height() : content->sizeHint().height();
    if (!least && content->hasHeightForWidth() && width > 0)
        height = content->heightForWidth(width);
    return height + 2 * pane->frameWidth();
}

// The least height of what stands above and below `pane` in `window`: at
// each level up, its siblings in a vertical splitter or in the layout it is
// an item of. (A layout's total is cached per item, and that of the part
// `pane` lies in may be behind its newest least height until the toolkit
// has gone through its pending layout requests; the part's own cached
// figure is taken off the total, so the two agree.)
int others_least_height(QWidget* pane, QWidget* window)
{
    int others = 0;
    for (QWidget* child = pane; child != window && child->parentWidget(); child = child->parentWidget()) {
        QWidget* parent = child->parentWidget();
        if (auto* splitter = qobject_cast<QSplitter*>(parent)) {
            if (splitter->orientation() == Qt::Vertical)
                others += splitter->minimumSizeHint().height() - least_height(child);
            continue;
        }
        QLayout* layout = parent->layout();
        if (!layout)
            continue;
        const int at = layout->indexOf(child);
        const QLayoutItem* item = at >= 0 ? layout->itemAt(at) : nullptr;
        others += layout->totalMinimumSize().height() - (item ? item->minimumSize().height() : least_height(child));
    }
    return others;
}

class InputsKeeper : public QObject {
public:
    InputsKeeper(QScrollArea* pane, std::function<int(int)> height)
        : QObject(pane), pane_(pane), height_(std::move(height))
    {
        window_ = pane->window();
        window_->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != window_)
            return false;
        switch (event->type()) {
        case QEvent::Show:
        case QEvent::Resize:
        case QEvent::LayoutRequest:
            keep();
            break;
        default:
            break;
        }
        return false;
    }

private:
    void keep()
    {
        if (!window_->layout() || !window_->isVisible() || pane_->isHidden())
            return;
        const int base = pane_->minimumSizeHint().height();
        const int room = std::max(base, window_->height() - others_least_height(pane_, window_));
        bool cut = false;
        const int least = std::clamp(height_ ? height_(room) : default_height(room, &cut), base, room);
        // Cut, the view ends exactly where it cuts no text; whole, it may
        // take more.
        cut = cut || (height_ && least < content_height(pane_, false));
        const int most = cut ? least : QWIDGETSIZE_MAX;
        if (pane_->minimumHeight() != least || pane_->maximumHeight() != most) {
            pane_->setMinimumHeight(least);
            pane_->setMaximumHeight(most);
        }
        if (!opened_) {
            opened_ = true;
            open_at(least);
        }
    }

    // The inputs as they hint where that fits, else as little as their
    // layout lets them be (a text box at its least lines), else cut
    // cleanly (`cut` says so).
    int default_height(int room, bool* cut) const
    {
        for (const bool least : {false, true}) {
            const int whole = content_height(pane_, least);
            if (whole <= room || !pane_->widget())
                return whole;
        }
        *cut = true;
        return height_cutting_no_text(pane_->widget(), 0, room - 2 * pane_->frameWidth()) + 2 * pane_->frameWidth();
    }

    // In a splitter the inputs open at that height and the parts beside
    // them share the rest as they would have.
    void open_at(int height)
    {
        auto* splitter = qobject_cast<QSplitter*>(pane_->parentWidget());
        if (!splitter || splitter->orientation() != Qt::Vertical)
            return;
        QList<int> sizes = splitter->sizes();
        const int at = splitter->indexOf(pane_);
        int total = 0;
        int rest = 0;
        for (int i = 0; i < sizes.size(); ++i) {
            total += sizes[i];
            if (i != at)
                rest += sizes[i];
        }
        if (at < 0 || rest <= 0 || total <= height)
            return;
        const int left = total - height;
        for (int i = 0; i < sizes.size(); ++i)
            sizes[i] = i == at ? height : sizes[i] * left / rest;
        splitter->setSizes(sizes);
    }

    QScrollArea* pane_;
    QWidget* window_ = nullptr;
    std::function<int(int)> height_;
    bool opened_ = false;
};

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

void keep_inputs_whole(QScrollArea* pane, std::function<int(int room)> height)
{
    if (pane)
        new InputsKeeper(pane, std::move(height));
}

int height_cutting_no_text(QWidget* content, int least, int most)
{
    std::vector<std::pair<int, int>> texts;  // top and bottom in content's coordinates
    for (QWidget* w : content->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(content))
            continue;
        const int top = w->mapTo(content, QPoint(0, 0)).y();
        if (auto* group = qobject_cast<QGroupBox*>(w))
            texts.emplace_back(top, top + group->contentsRect().top());
        else if (qobject_cast<QLabel*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractButton*>(w) ||
                 qobject_cast<QComboBox*>(w))
            texts.emplace_back(top, top + w->height());
    }
    const auto cuts = [&texts](int height) {
        return std::any_of(texts.begin(), texts.end(),
                           [height](const std::pair<int, int>& t) { return t.first < height && height < t.second; });
    };
    int best = cuts(most) ? -1 : most;
    for (const auto& t : texts) {
        if (t.first >= least && t.first <= most && t.first > best && !cuts(t.first))
            best = t.first;
    }
    return best < 0 ? most : best;
}

}  // namespace cq
