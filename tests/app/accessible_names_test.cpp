#include "app/main_window.h"

#include "app/storyboard_page.h"
#include "document_window_fixture.h"
#include "fake_window_services.h"
#include "support/qstring_print.h"
#include "support/test_utils.h"
#include "ui/accessibility.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

#include <algorithm>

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

// The view tabs as a screen reader and the keyboard use them: each can take
// the focus (Tab goes from one to the next), and the toggle action shows
// its page, as a click does; the tab of the page shown stays checked.
TEST(AccessibleNames, TheViewTabsTakeTheFocusAndTheirActionShowsThePage)
{
    cq::test::FakeServices fakes;
    cq::test::FakeSetup setup;
    setup.settings["mintway_api_key"] = "sk-test";
    cq::MainWindow window(fakes.make(setup));
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    const QList<QToolButton*> tabs =
        window.findChild<QWidget*>(QStringLiteral("ViewTabs"))->findChildren<QToolButton*>();
    ASSERT_EQ(tabs.size(), 4);
    const auto checked = [&] {
        QString marks;
        for (const QToolButton* tab : tabs)
            marks += tab->isChecked() ? QLatin1Char('1') : QLatin1Char('0');
        return marks;
    };

    const struct {
        int tab;
        int page;
        const char* marks;
    } cases[] = {{2, 2, "0010"}, {1, 1, "0100"}, {1, 1, "0100"}, {3, 3, "0001"}, {0, 0, "1000"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tab);
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(tabs[c.tab]);
        ASSERT_NE(face, nullptr);
        ASSERT_NE(face->actionInterface(), nullptr);
        const QStringList actions = face->actionInterface()->actionNames();
        EXPECT_TRUE(actions.contains(QAccessibleActionInterface::setFocusAction())) << actions.join(',').toStdString();
        ASSERT_TRUE(actions.contains(QAccessibleActionInterface::toggleAction())) << actions.join(',').toStdString();
        face->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        EXPECT_EQ(window.stacked_widget()->currentIndex(), c.page);
        EXPECT_EQ(checked(), QString::fromLatin1(c.marks));
        for (QToolButton* tab : tabs)
            EXPECT_TRUE(QAccessible::queryAccessibleInterface(tab)->state().focusable) << tab->text().toStdString();
    }

    tabs[0]->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), tabs[0]);
    for (int i = 1; i < tabs.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), tabs[i]) << i;
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    EXPECT_EQ(window.stacked_widget()->currentIndex(), 3);
    EXPECT_EQ(checked(), QStringLiteral("0001"));
}

class AccessibleNamesOfAShot : public cq::test::DocumentWindowTest {};

// A field a user types into or picks from (a box inside a combo or spin box
// is part of it).
bool is_field(const QWidget* w)
{
    const QWidget* up = w->parentWidget();
    if (qobject_cast<const QComboBox*>(up) || qobject_cast<const QAbstractSpinBox*>(up))
        return false;
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QTextEdit*>(w) ||
           qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QComboBox*>(w) ||
           qobject_cast<const QAbstractSpinBox*>(w);
}

// With a shot on show, every field of the shot panel is read by the label
// beside it (not by what it holds: the tail-frame source shows the shot
// before, "1. 1-01"), and no button by a bare symbol: "+" is read by what
// it adds, and each grid's "+" by a name of its own.
TEST_F(AccessibleNamesOfAShot, FieldsByTheirLabelsAndButtonsByWhatTheyDo)
{
    cq::install_accessibility_fixes();  // as at start-up
    auto w = make_window();
    ASSERT_TRUE(w->load_project(write_project(u("城门"), 2)));
    w->storyboard_page().on_storyboard_selected(1);
    QWidget* page = w->storyboard_page().detail_script_splitter();
    ASSERT_NE(page, nullptr);

    QStringList unnamed;
    QStringList symbols;
    QStringList misnamed;
    QStringList adds;
    for (QWidget* widget : page->findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(w.get()))
            continue;
        const QString name = spoken_name(widget).trimmed();
        const QString what = QString::fromLatin1(widget->metaObject()->className());
        if (is_field(widget) && name.isEmpty())
            unnamed.append(what);
        if (qobject_cast<QAbstractButton*>(widget) && !name.isEmpty() &&
            std::none_of(name.begin(), name.end(), [](QChar c) { return c.isLetterOrNumber(); }))
            symbols.append(what + QLatin1Char(' ') + name);
        if (auto* button = qobject_cast<QAbstractButton*>(widget); button && button->text() == QLatin1String("+"))
            adds.append(name);
        if (auto* label = qobject_cast<QLabel*>(widget); label && label->buddy() && is_field(label->buddy())) {
            QString text = label->text().trimmed();
            while (text.endsWith(QLatin1Char(':')) || text.endsWith(QChar(0xFF1A)))
                text.chop(1);
            if (spoken_name(label->buddy()) != text)
                misnamed.append(text + QStringLiteral(" → ") + spoken_name(label->buddy()));
        }
    }
    EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(symbols.isEmpty()) << symbols.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(misnamed.isEmpty()) << misnamed.join(QStringLiteral(", ")).toStdString();
    std::sort(adds.begin(), adds.end());
    EXPECT_EQ(std::adjacent_find(adds.begin(), adds.end()), adds.end())
        << adds.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(adds.contains(u("添加首帧人物")) && adds.contains(u("添加视频物品")))
        << adds.join(QStringLiteral(", ")).toStdString();
}

}  // namespace
