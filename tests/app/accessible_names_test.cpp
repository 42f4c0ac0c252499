#include "app/main_window.h"

#include "fake_window_services.h"
#include "support/qstring_print.h"
#include "support/test_utils.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QToolButton>

#include <gtest/gtest.h>

namespace {

using cq::test::u;

// What assistive technology reads as a control's name: its accessible name,
// else what the toolkit derives (a button's text).
QString spoken_name(QWidget* widget)
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(QAccessible::Name) : QString();
}

// The view tabs and every button and list of the pages can be found and
// driven by name.
TEST(AccessibleNames, TabsButtonsAndListsAreNamed)
{
    cq::test::FakeServices fakes;
    cq::test::FakeSetup setup;
    setup.settings["mintway_api_key"] = "sk-test";
    cq::MainWindow window(fakes.make(setup));

    QStringList tabs;
    for (QToolButton* tab : window.findChild<QWidget*>(QStringLiteral("ViewTabs"))->findChildren<QToolButton*>())
        tabs.append(tab->accessibleName());
    EXPECT_EQ(tabs, (QStringList{u("分镜"), u("场景"), u("人物"), u("物品")}));

    QStringList unnamed;
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>())
        // Qt's own parts (the menu bar's overflow arrow) name themselves.
        if (!button->objectName().startsWith(QLatin1String("qt_")) && spoken_name(button).trimmed().isEmpty())
            unnamed.append(QString::fromLatin1(button->metaObject()->className()) + QLatin1Char(' ') +
                           button->objectName());
    for (QAbstractItemView* view : window.findChildren<QAbstractItemView*>())
        if (view->isVisibleTo(&window) && view->accessibleName().isEmpty())
            unnamed.append(QString::fromLatin1(view->metaObject()->className()));
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(QStringLiteral(", ")).toStdString();
}

}  // namespace
