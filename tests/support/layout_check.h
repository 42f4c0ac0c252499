// Texts a user cannot read whole: a shown label or button narrower than its
// own text, and a window that cannot fit a 1366 x 768 screen. Call after the
// window has been shown at the size it opens at (`show_on_small_screen`),
// built inside an AppThemeScope.
#pragma once

#include "ui/ui_theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSize>
#include <QStringList>
#include <QWidget>

namespace cq::test {

inline const QSize SMALL_SCREEN(1366, 768);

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

}  // namespace cq::test
