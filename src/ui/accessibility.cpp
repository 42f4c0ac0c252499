#include "ui/accessibility.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QScrollBar>

namespace cq {

ScrollAreaAccessible::ScrollAreaAccessible(QAbstractScrollArea* area) : QAccessibleWidget(area, QAccessible::Client) {}

QAbstractScrollArea* ScrollAreaAccessible::area() const
{
    return static_cast<QAbstractScrollArea*>(object());
}

QWidgetList ScrollAreaAccessible::parts() const
{
    QWidgetList list;
    QAbstractScrollArea* a = area();
    if (QWidget* viewport = a->viewport())
        list.append(viewport);
    // A scroll bar sits in a container of its own; the container is the child.
    for (QScrollBar* bar : {a->horizontalScrollBar(), a->verticalScrollBar()}) {
        if (bar && bar->isVisible() && bar->parentWidget())
            list.append(bar->parentWidget());
    }
    if (QWidget* corner = a->cornerWidget(); corner && corner->isVisible())
        list.append(corner);
    return list;
}

QAccessibleInterface* ScrollAreaAccessible::child(int index) const
{
    const QWidgetList list = parts();
    return index >= 0 && index < list.size() ? QAccessible::queryAccessibleInterface(list.at(index)) : nullptr;
}

int ScrollAreaAccessible::childCount() const
{
    return parts().size();
}

int ScrollAreaAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    if (!child || !child->object())
        return -1;
    return parts().indexOf(qobject_cast<QWidget*>(child->object()));
}

QAccessibleInterface* ScrollAreaAccessible::childAt(int x, int y) const
{
    if (!area()->isVisible())
        return nullptr;
    for (QWidget* part : parts()) {
        if (QRect(part->mapToGlobal(QPoint(0, 0)), part->size()).contains(x, y))
            return QAccessible::queryAccessibleInterface(part);
    }
    return nullptr;
}

bool ScrollAreaAccessible::isValid() const
{
    return QAccessibleWidget::isValid() && area() && area()->viewport();
}

namespace {

// Asked for each class of a widget from the most derived up: the scroll
// areas' own classes are where the toolkit would answer with its interface;
// text boxes and item views keep theirs (their classes come first).
QAccessibleInterface* scroll_area_factory(const QString& class_name, QObject* object)
{
    if (class_name != QLatin1String("QAbstractScrollArea") && class_name != QLatin1String("QScrollArea"))
        return nullptr;
    auto* area = qobject_cast<QAbstractScrollArea*>(object);
    return area ? new ScrollAreaAccessible(area) : nullptr;
}

}  // namespace

void install_accessibility_fixes()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(&scroll_area_factory);
}

}  // namespace cq
