/*
 * Hides a visible container in the constructor and shows it again in the destructor; hidden_ stays
 * null when the container was left alone, so nothing is restored.
 */
#include "ui/child_visibility.h"

#include <QApplication>
#include <QWidget>

namespace cq {

BatchedChildVisibility::BatchedChildVisibility(QWidget* container)
{
    if (!container || !container->isVisible())
        return;
    const QWidget* focus = QApplication::focusWidget();
    if (focus && (focus == container || container->isAncestorOf(focus)))
        return;
    container->hide();
    hidden_ = container;
}

BatchedChildVisibility::~BatchedChildVisibility()
{
    if (!hidden_)
        return;
    hidden_->show();
}

}  // namespace cq
