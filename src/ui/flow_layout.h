// FlowLayout: lays its items out left to right and starts a new line when
// the next one would not fit, so a row of buttons or previews wraps in a
// narrow panel instead of forcing it wider. Its minimum width is that of its
// widest item, its preferred size one line of everything, and its height
// follows the width it is given (heightForWidth).
#pragma once

#include <QLayout>
#include <QList>

namespace cq {

class FlowLayout : public QLayout {
public:
    // A negative spacing takes the style's.
    explicit FlowLayout(QWidget* parent = nullptr, int spacing = -1);
    ~FlowLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    QSize minimumSize() const override;
    QSize sizeHint() const override;
    void setGeometry(const QRect& rect) override;

private:
    // Places the items in `rect` (only measures when `apply` is false) and
    // returns the height used.
    int arrange(const QRect& rect, bool apply) const;
    int gap() const;

    QList<QLayoutItem*> items_;
};

}  // namespace cq
