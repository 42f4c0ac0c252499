// Many children of one container shown or hidden in a row, as the shot
// panel does when it shows the next shot in its recycled rows (reference
// cards, dialogue editors). Qt lays out every visible
// ancestor, up to the window, each time a child is shown, and asks the X
// server where the pointer is; with the container hidden meanwhile, the
// window is laid out once, when it shows again at the end of the scope.
// A container holding the keyboard focus is left as it is (hiding it would
// move the focus away).
#pragma once

class QWidget;

namespace cq {

class BatchedChildVisibility {
public:
    explicit BatchedChildVisibility(QWidget* container);
    ~BatchedChildVisibility();
    BatchedChildVisibility(const BatchedChildVisibility&) = delete;
    BatchedChildVisibility& operator=(const BatchedChildVisibility&) = delete;

private:
    QWidget* hidden_ = nullptr;
};

}  // namespace cq
