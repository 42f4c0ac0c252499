// What assistive technology (a screen reader over AT-SPI) reads of the
// widgets, where the toolkit's own answer can bring the program down.
// GUI thread only.
#pragma once

#include <QAccessibleWidget>
#include <QWidgetList>

class QAbstractScrollArea;

namespace cq {

// A scroll area as assistive technology sees it: its viewport, the scroll
// bars shown and the corner widget. A client asks for children by the count
// it read before; scroll bars come and go with the content, so an index past
// the end is answered with nothing (the toolkit's own interface reads past
// its list there).
class ScrollAreaAccessible : public QAccessibleWidget {
public:
    explicit ScrollAreaAccessible(QAbstractScrollArea* area);

    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    bool isValid() const override;

private:
    QAbstractScrollArea* area() const;
    QWidgetList parts() const;
};

// Puts the interfaces above in place of the toolkit's; called once at
// start-up, before any window is shown. Safe to call again.
void install_accessibility_fixes();

}  // namespace cq
