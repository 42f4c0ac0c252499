#include "ui/accessibility.h"

#include <QAccessible>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStringListModel>

#include <gtest/gtest.h>

#include <memory>

namespace cq {
namespace {

class ScrollAreaAccess : public ::testing::Test {
protected:
    static void SetUpTestSuite() { install_accessibility_fixes(); }
};

// A client asks for children by the count it read before; the scroll bar
// it counted may have gone with the content since.
TEST_F(ScrollAreaAccess, ChildrenPastTheEndAnswerNothingAsTheScrollBarsComeAndGo)
{
    QScrollArea area;
    area.resize(200, 150);
    auto* content = new QLabel(QStringLiteral("内容"));
    content->setFixedSize(100, 600);  // taller than the area: a vertical bar
    area.setWidget(content);
    area.show();

    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&area);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::Client);
    ASSERT_TRUE(area.verticalScrollBar()->isVisible());
    const int with_bar = face->childCount();
    ASSERT_EQ(with_bar, 2);  // the viewport and the vertical bar's container
    for (int i = 0; i < with_bar; ++i) {
        QAccessibleInterface* child = face->child(i);
        ASSERT_NE(child, nullptr) << i;
        EXPECT_EQ(face->indexOfChild(child), i);
    }
    EXPECT_EQ(face->child(0)->object(), area.viewport());

    content->setFixedSize(100, 50);  // the bar goes
    area.resize(201, 150);
    QCoreApplication::processEvents();
    ASSERT_FALSE(area.verticalScrollBar()->isVisible());
    EXPECT_EQ(face->childCount(), 1);
    for (int stale : {with_bar - 1, with_bar, with_bar + 5, -1})
        EXPECT_EQ(face->child(stale), nullptr) << stale;
    EXPECT_EQ(face->indexOfChild(nullptr), -1);
}

// Text boxes and lists are scroll areas too and keep the toolkit's own,
// richer interfaces.
TEST_F(ScrollAreaAccess, TextBoxesAndListsKeepTheirOwnInterfaces)
{
    QPlainTextEdit text(QStringLiteral("第一行"));
    QAccessibleInterface* text_face = QAccessible::queryAccessibleInterface(&text);
    ASSERT_NE(text_face, nullptr);
    EXPECT_NE(text_face->textInterface(), nullptr);
    EXPECT_EQ(dynamic_cast<ScrollAreaAccessible*>(text_face), nullptr);

    QStringListModel model({QStringLiteral("甲"), QStringLiteral("乙")});
    QListView list;
    list.setModel(&model);
    QAccessibleInterface* list_face = QAccessible::queryAccessibleInterface(&list);
    ASSERT_NE(list_face, nullptr);
    EXPECT_NE(list_face->tableInterface(), nullptr);
}

}  // namespace
}  // namespace cq
