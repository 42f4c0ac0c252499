// The boxes that report finished and failed generation tasks. Results arrive
// from the task worker at any moment, often several at once: each box is
// non-blocking (the window keeps working, no nested event loop runs inside a
// result handler) and one box per title collects the notices that arrive
// while it is open instead of stacking a new box over it.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <map>

namespace cq {

class ResultNotices {
public:
    // A box collects at most this many notices; later ones are only counted.
    static constexpr int MAX_SHOWN = 20;

    // Shows `text` in the box titled `title`, opening it when none is open.
    void post(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text);
    // The open box of that title, or nullptr.
    QMessageBox* box(const QString& title) const;

private:
    struct Open {
        QPointer<QMessageBox> box;
        QString shown;
        int count = 0;
    };
    std::map<QString, Open> boxes_;
};

}  // namespace cq
