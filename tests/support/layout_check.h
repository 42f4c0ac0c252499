// Texts a user cannot read whole: a shown label or button narrower than its
// own text, and a window that cannot fit a 1366 x 768 screen. Call after the
// window has been shown at the size it opens at (`show_on_small_screen`),
// built inside an AppThemeScope. And what of a window opened on a laptop
// screen under a panel lies off that screen (`LaptopScreenScope`,
// `off_screen_parts`), a field too low for its glyphs (`squeezed_fields`),
// a text cut at the edge of a scroll area (`cut_by_scrolling`) and how many
// rows a list shows (`rows_in_view`).
#pragma once

#include "ui/dialog_placement.h"
#include "ui/ui_theme.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRect>
#include <QScrollArea>
#include <QScrollBar>
#include <QSize>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWidget>

#include <algorithm>

namespace cq::test {

inline const QSize SMALL_SCREEN(1366, 768);

// What windows may take of a 1366 x 768 screen with a 60 px panel along its
// top edge.
inline const QRect LAPTOP_AVAILABLE_AREA(0, 60, 1366, 708);

// For the life of the scope every screen is that laptop's (or has the given
// available area), and windows are fitted into it as the program fits them
// when they are shown.
class LaptopScreenScope {
public:
    explicit LaptopScreenScope(const QRect& area = LAPTOP_AVAILABLE_AREA)
    {
        set_available_area_override(area);
        install_window_fitting();
    }
    ~LaptopScreenScope()
    {
        remove_window_fitting();
        set_available_area_override(QRect());
    }
    LaptopScreenScope(const LaptopScreenScope&) = delete;
    LaptopScreenScope& operator=(const LaptopScreenScope&) = delete;
};

// The program's font and style sheet, as it runs, for the life of the
// scope; the test binary's own look comes back after it.
class AppThemeScope {
public:
    AppThemeScope() : font_(QApplication::font()), sheet_(qApp->styleSheet()) { apply_theme(); }
    ~AppThemeScope()
    {
        qApp->setStyleSheet(sheet_);
        QApplication::setFont(font_);
    }
    AppThemeScope(const AppThemeScope&) = delete;
    AppThemeScope& operator=(const AppThemeScope&) = delete;

private:
    QFont font_;
    QString sheet_;
};

inline QString describe_widget(const QWidget* w, const QString& text)
{
    return QStringLiteral("%1 \"%2\": %3 px wide, needs %4")
        .arg(QString::fromLatin1(w->metaObject()->className()), text, QString::number(w->width()));
}

// Shows a window at the size it would open at on a 1366 x 768 screen: the
// size its code gave it, else its layout's wish, never more than the screen.
// (The offscreen test screen is smaller and would squeeze it further.)
inline void show_on_small_screen(QWidget* window)
{
    const bool sized_by_code = window->testAttribute(Qt::WA_Resized);
    window->show();
    if (!sized_by_code)
        window->resize(window->sizeHint().expandedTo(window->minimumSize()).boundedTo(SMALL_SCREEN));
}

inline QStringList clipped_texts(QWidget* window)
{
    QStringList faults;
    QApplication::processEvents();
    if (window->layout())
        window->layout()->activate();
    const QSize needed = window->minimumSizeHint();
    if (needed.width() > SMALL_SCREEN.width() || needed.height() > SMALL_SCREEN.height())
        faults << QStringLiteral("window needs %1 x %2").arg(needed.width()).arg(needed.height());
    if (window->width() > SMALL_SCREEN.width() || window->height() > SMALL_SCREEN.height())
        faults << QStringLiteral("window opens at %1 x %2").arg(window->width()).arg(window->height());

    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || w->sizePolicy().horizontalPolicy() == QSizePolicy::Ignored)
            continue;
        QString text;
        int wanted = 0;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->wordWrap() || label->text().isEmpty() || label->textFormat() == Qt::RichText)
                continue;
            text = label->text();
            wanted = label->sizeHint().width();
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            if (button->text().isEmpty())
                continue;
            // The style's hint pads buttons to a minimum width; what must
            // fit is the text itself, the frame and a menu's arrow.
            text = button->text();
            wanted = button->fontMetrics().horizontalAdvance(text) + 8;
            if (auto* push = qobject_cast<QPushButton*>(button); push && push->menu())
                wanted += 12;
        } else {
            continue;
        }
        // A pixel or two is rounding between the hint and the text's box.
        if (w->width() + 2 < wanted)
            faults << describe_widget(w, text).arg(wanted);
    }
    return faults;
}

// The shown push buttons of `window` whose text does not fit between their
// border and padding: a narrow button under the theme's padding shows a
// sliver of its text ("×" as "'").
inline QStringList cramped_buttons(QWidget* window)
{
    QStringList faults;
    QApplication::processEvents();
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        if (!button->isVisibleTo(window) || button->text().isEmpty())
            continue;
        QStyleOptionButton option;
        option.initFrom(button);
        option.text = button->text();
        const int room = button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
        const int wanted = button->fontMetrics().horizontalAdvance(button->text());
        if (room < wanted)
            faults << QStringLiteral("QPushButton \"%1\": %2 px inside its padding, its text needs %3")
                          .arg(button->text())
                          .arg(room)
                          .arg(wanted);
    }
    return faults;
}

// The shown scroll areas of `window` that make the user scroll sideways:
// their content needs more width than they have.
inline QStringList sideways_scrolling(QWidget* window)
{
    QStringList faults;
    QApplication::processEvents();
    for (QScrollArea* area : window->findChildren<QScrollArea*>()) {
        if (!area->isVisibleTo(window) || !area->widget() || !area->horizontalScrollBar()->isVisibleTo(window))
            continue;
        faults << QStringLiteral("%1 in %2: %3 px wide, its content needs %4")
                      .arg(QString::fromLatin1(area->metaObject()->className()),
                           QString::fromLatin1(area->parentWidget()->metaObject()->className()),
                           QString::number(area->viewport()->width()),
                           QString::number(area->widget()->minimumSizeHint().width()));
    }
    return faults;
}

// The shown one-line fields of `window` (line edits, combo boxes, spin
// boxes) lower than their text needs: the tops and bottoms of their glyphs
// are cut off.
inline QStringList squeezed_fields(QWidget* window)
{
    QStringList faults;
    QApplication::processEvents();
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) ||
            !(qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w)))
            continue;
        // A spin box's or combo box's own line edit is measured with its box.
        if (qobject_cast<QComboBox*>(w->parentWidget()) || qobject_cast<QAbstractSpinBox*>(w->parentWidget()))
            continue;
        const int needed = w->minimumSizeHint().height();
        if (w->height() < needed)
            faults << QStringLiteral("%1 \"%2\": %3 px high, its text needs %4")
                          .arg(QString::fromLatin1(w->metaObject()->className()), w->accessibleName())
                          .arg(w->height())
                          .arg(needed);
    }
    return faults;
}

// How many rows of `view` show whole at a time: the height of its viewport
// over that of its first row (0 when it has no row).
inline int rows_in_view(QAbstractItemView* view)
{
    QApplication::processEvents();
    const QModelIndex first = view->model() ? view->model()->index(0, 0, view->rootIndex()) : QModelIndex();
    const int row = first.isValid() ? view->visualRect(first).height() : 0;
    return row > 0 ? view->viewport()->height() / row : 0;
}

// What of a window shown under LaptopScreenScope the user cannot reach: the
// window with the room kept for its frame (title bar) outside the laptop's
// available area (or `area`), content squeezed below what its layout needs
// (its lower part cut off instead of scrolling), a shown button outside the
// window. Buttons inside scroll areas are left out: the user scrolls to them.
inline QStringList off_screen_parts(QWidget* window, const QRect& area = LAPTOP_AVAILABLE_AREA)
{
    QStringList faults;
    QApplication::processEvents();
    const QRect framed = window->geometry().marginsAdded(FRAME_ALLOWANCE);
    if (!area.contains(framed)) {
        faults << QStringLiteral("window with its frame at (%1, %2) %3 x %4")
                      .arg(framed.x())
                      .arg(framed.y())
                      .arg(framed.width())
                      .arg(framed.height());
    }
    if (QLayout* layout = window->layout()) {
        const QSize needed = layout->minimumSize();
        if (needed.width() > window->width() || needed.height() > window->height())
            faults << QStringLiteral("content needs %1 x %2 in a %3 x %4 window")
                          .arg(needed.width())
                          .arg(needed.height())
                          .arg(window->width())
                          .arg(window->height());
    }
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        if (!button->isVisibleTo(window))
            continue;
        bool scrolled = false;
        for (QWidget* up = button->parentWidget(); up && up != window && !scrolled; up = up->parentWidget())
            scrolled = qobject_cast<QAbstractScrollArea*>(up) != nullptr;
        const QRect at(button->mapTo(window, QPoint(0, 0)), button->size());
        if (!scrolled && !window->rect().contains(at))
            faults << QStringLiteral("%1 \"%2\" at (%3, %4) outside the %5 x %6 window")
                          .arg(QString::fromLatin1(button->metaObject()->className()), button->text())
                          .arg(at.x())
                          .arg(at.y())
                          .arg(window->width())
                          .arg(window->height());
    }
    return faults;
}

// The shown texts of `window` that a scroll area shows only in part, their
// glyphs cut at its edge: labels, fields, buttons, lists and the titles of
// group boxes. What a scroll area hides whole is left out: the user scrolls
// to it.
inline QStringList cut_by_scrolling(QWidget* window)
{
    QStringList faults;
    QApplication::processEvents();
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window))
            continue;
        QRect text = w->rect();
        QString name;
        if (auto* group = qobject_cast<QGroupBox*>(w)) {
            text.setBottom(group->contentsRect().top() - 1);
            name = group->title();
        } else if (auto* label = qobject_cast<QLabel*>(w)) {
            name = label->text();
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            name = button->text();
        } else if (qobject_cast<QLineEdit*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractItemView*>(w)) {
            name = w->accessibleName();
        } else {
            continue;
        }
        if (text.isEmpty())
            continue;
        // Each scroll area whose visible part holds the widget.
        for (QWidget* up = w->parentWidget(); up && up != window; up = up->parentWidget()) {
            auto* area = qobject_cast<QAbstractScrollArea*>(up->parentWidget());
            if (!area || area->viewport() != up)
                continue;
            const QRect seen = up->rect();
            const QRect at(w->mapTo(up, text.topLeft()), text.size());
            if (seen.intersects(at) && !seen.contains(at))
                faults << QStringLiteral("%1 \"%2\": %3 of its %4 px high text in view")
                              .arg(QString::fromLatin1(w->metaObject()->className()), name)
                              .arg(seen.intersected(at).height())
                              .arg(at.height());
        }
    }
    return faults;
}

// Whether the whole of `w` shows in `window`: within every view it is
// scrolled in.
inline bool wholly_in_view(const QWidget* w, const QWidget* window)
{
    for (const QWidget* up = w->parentWidget(); up && up != window; up = up->parentWidget()) {
        auto* area = qobject_cast<const QAbstractScrollArea*>(up->parentWidget());
        if (area && area->viewport() == up && !up->rect().contains(QRect(w->mapTo(up, QPoint(0, 0)), w->size())))
            return false;
    }
    return true;
}

// The sections of the inputs in `pane` (group boxes whose titles begin
// with one of `titles`) that do not show whole without scrolling, and the
// shown texts of `window` outside `pane` (labels, buttons, fields, lists,
// group boxes) that lie over it.
inline QStringList inputs_hidden(QWidget* window, QScrollArea* pane, const QStringList& titles)
{
    QStringList faults;
    QApplication::processEvents();
    for (QGroupBox* group : pane->widget()->findChildren<QGroupBox*>()) {
        const bool named = std::any_of(titles.begin(), titles.end(),
                                       [group](const QString& t) { return group->title().startsWith(t); });
        if (named && (!group->isVisibleTo(window) || !wholly_in_view(group, window)))
            faults << QStringLiteral("QGroupBox \"%1\" not whole in view").arg(group->title());
    }
    const auto inside = [](const QWidget* w, const QWidget* up) {
        for (const QWidget* p = w; p; p = p->parentWidget()) {
            if (p == up)
                return true;
        }
        return false;
    };
    const QRect inputs(pane->mapTo(window, QPoint(0, 0)), pane->size());
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(window) || inside(w, pane) || inside(pane, w) ||
            !(qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
              qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractItemView*>(w) || qobject_cast<QGroupBox*>(w)))
            continue;
        if (QRect(w->mapTo(window, QPoint(0, 0)), w->size()).intersects(inputs))
            faults << QStringLiteral("%1 \"%2\" lies over the inputs")
                          .arg(QString::fromLatin1(w->metaObject()->className()), w->accessibleName());
    }
    return faults;
}

}  // namespace cq::test
