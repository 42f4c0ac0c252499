#include "ui/accessibility.h"

#include "support/test_utils.h"

#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#include <QAbstractItemView>
#include <QAccessible>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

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

// A screen reader's connection for the length of a test: the views announce
// their changes only while the platform's accessibility is on; the events
// are collected instead of reaching the platform.
class ScreenReaderOn {
public:
    ScreenReaderOn()
    {
        current_ = this;
        previous_ = QAccessible::installUpdateHandler(&ScreenReaderOn::collect);
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(true);
    }
    ~ScreenReaderOn()
    {
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(false);
        QAccessible::installUpdateHandler(previous_);
        current_ = nullptr;
    }
    ScreenReaderOn(const ScreenReaderOn&) = delete;
    ScreenReaderOn& operator=(const ScreenReaderOn&) = delete;

    // The child index of the last focus event `object` announced.
    std::optional<int> focus_child;
    QObject* watched = nullptr;

private:
    static void collect(QAccessibleEvent* event)
    {
        if (current_ && event->type() == QAccessible::Focus && event->object() == current_->watched)
            current_->focus_child = event->child();
    }
    static inline ScreenReaderOn* current_ = nullptr;
    QAccessible::UpdateHandler previous_ = nullptr;
};

// A table of three rows: a tick box ("选择") and a name each; the third
// row's box cannot change.
class TickTable : public ::testing::Test {
protected:
    static void SetUpTestSuite() { install_accessibility_fixes(); }

    TickTable()
    {
        model.setHorizontalHeaderLabels({test::u("选择"), test::u("名称")});
        for (const char* name : {"甲", "乙", "丙"}) {
            auto* tick = new QStandardItem;
            tick->setCheckable(true);
            tick->setCheckState(Qt::Unchecked);
            tick->setEditable(false);
            auto* text = new QStandardItem(test::u(name));
            text->setEditable(false);
            model.appendRow({tick, text});
        }
        model.item(2, 0)->setEnabled(false);
        view.setModel(&model);
        view.setSelectionBehavior(QAbstractItemView::SelectRows);
        view.setSelectionMode(QAbstractItemView::ExtendedSelection);
        view.verticalHeader()->hide();
        make_ticks_accessible(&view);
        view.resize(300, 200);
    }

    QAccessibleTableInterface* table()
    {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&view);
        return face ? face->tableInterface() : nullptr;
    }
    Qt::CheckState tick(int row) const { return model.item(row, 0)->checkState(); }
    QList<int> selected_rows() const
    {
        QList<int> rows;
        for (const QModelIndex& index : view.selectionModel()->selectedRows())
            rows.append(index.row());
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    QStandardItemModel model;
    QTableView view;
};

// The toggle a screen reader offers on a tick box ticks the row through the
// model, as a click on the box does (the toolkit's own only selected the
// row); on any other cell it selects the row, as before.
TEST_F(TickTable, TheToggleActionTicksABoxAndSelectsOtherCells)
{
    QAccessibleTableInterface* t = table();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->rowCount(), 3);
    EXPECT_EQ(t->columnCount(), 2);
    const struct {
        const char* what;
        int row;
        int column;
        Qt::CheckState ticks[3];
        QList<int> selected;
    } steps[] = {
        {"a box ticked", 0, 0, {Qt::Checked, Qt::Unchecked, Qt::Unchecked}, {}},
        {"another box ticked", 1, 0, {Qt::Checked, Qt::Checked, Qt::Unchecked}, {}},
        {"the first untouched again", 0, 0, {Qt::Unchecked, Qt::Checked, Qt::Unchecked}, {}},
        {"a name cell selects its row", 1, 1, {Qt::Unchecked, Qt::Checked, Qt::Unchecked}, {1}},
        {"the box that cannot change selects", 2, 0, {Qt::Unchecked, Qt::Checked, Qt::Unchecked}, {1, 2}},
        {"a selected name cell unselects", 1, 1, {Qt::Unchecked, Qt::Checked, Qt::Unchecked}, {2}},
    };
    for (const auto& step : steps) {
        QAccessibleInterface* cell = t->cellAt(step.row, step.column);
        ASSERT_NE(cell, nullptr) << step.what;
        ASSERT_NE(cell->actionInterface(), nullptr) << step.what;
        EXPECT_EQ(cell->actionInterface()->actionNames(), QStringList{QAccessibleActionInterface::toggleAction()})
            << step.what;
        cell->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
        for (int row = 0; row < 3; ++row)
            EXPECT_EQ(tick(row), step.ticks[row]) << step.what << ", row " << row;
        EXPECT_EQ(selected_rows(), step.selected) << step.what;
    }

    // What the reader says of the boxes and the names.
    QAccessibleInterface* box = t->cellAt(1, 0);
    EXPECT_TRUE(box->state().checkable);
    EXPECT_TRUE(box->state().checked);
    EXPECT_FALSE(t->cellAt(0, 0)->state().checked);
    EXPECT_TRUE(t->cellAt(2, 0)->state().disabled);
    EXPECT_EQ(t->cellAt(1, 1)->text(QAccessible::Name), test::u("乙"));
    const QList<QAccessibleInterface*> headers = box->tableCellInterface()->columnHeaderCells();
    ASSERT_EQ(headers.size(), 1);
    EXPECT_EQ(headers[0]->text(QAccessible::Name), test::u("选择"));
    EXPECT_EQ(headers[0]->role(), QAccessible::ColumnHeader);
}

// The view names the current cell by its place among the table's children;
// the table answers with that cell, and the cells read before rows went
// away are gone or point at their own rows.
TEST_F(TickTable, TheCellTheViewAnnouncesIsTheCurrentOneAndRowsMayGo)
{
    ScreenReaderOn reader;
    reader.watched = &view;
    view.show();
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(face, nullptr);
    for (const auto& [row, column] : std::vector<std::pair<int, int>>{{1, 1}, {2, 1}, {0, 0}}) {
        reader.focus_child.reset();
        view.setCurrentIndex(model.index(row, column));
        ASSERT_TRUE(reader.focus_child.has_value()) << row << "," << column;
        QAccessibleInterface* cell = face->child(*reader.focus_child);
        ASSERT_NE(cell, nullptr) << row << "," << column;
        ASSERT_NE(cell->tableCellInterface(), nullptr);
        EXPECT_EQ(cell->tableCellInterface()->rowIndex(), row);
        EXPECT_EQ(cell->tableCellInterface()->columnIndex(), column);
        EXPECT_EQ(face->indexOfChild(cell), *reader.focus_child);
    }

    const QAccessible::Id first_name = QAccessible::uniqueId(table()->cellAt(0, 1));
    const QAccessible::Id last_name = QAccessible::uniqueId(table()->cellAt(2, 1));
    model.removeRow(0);
    for (QAccessible::Id id : {first_name, last_name}) {
        QAccessibleInterface* old = QAccessible::accessibleInterface(id);
        if (old && old->isValid() && old->tableCellInterface()) {
            EXPECT_EQ(old->text(QAccessible::Name),
                      model.index(old->tableCellInterface()->rowIndex(), 1).data().toString());
        }
    }
    EXPECT_EQ(table()->rowCount(), 2);
    EXPECT_EQ(table()->cellAt(0, 1)->text(QAccessible::Name), test::u("乙"));
    EXPECT_EQ(table()->cellAt(2, 1), nullptr);
    table()->cellAt(0, 0)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(tick(0), Qt::Checked);  // 乙, now the first row
}

// A tree given the same interface reads as the toolkit's tree: the column
// headers, then the cells of each row shown (a collapsed parent's children
// are not), in the order the view names its current cell by. A greyed
// item reads as disabled, and a tick box is toggled as a click does.
TEST(TickTree, RowsShownInOrderAndGreyedItemsReadDisabled)
{
    install_accessibility_fixes();
    QTreeWidget tree;
    tree.setColumnCount(2);
    tree.setHeaderLabels({test::u("名称"), test::u("状态")});
    auto* people = new QTreeWidgetItem(&tree, {test::u("人物"), QString()});
    auto* zhang = new QTreeWidgetItem(people, {test::u("张三"), test::u("更新")});
    zhang->setCheckState(0, Qt::Unchecked);
    auto* missing = new QTreeWidgetItem(people, {test::u("未返回"), test::u("未返回")});
    missing->setFlags(missing->flags() & ~Qt::ItemIsEnabled);
    auto* places = new QTreeWidgetItem(&tree, {test::u("场景"), QString()});
    new QTreeWidgetItem(places, {test::u("客厅"), test::u("更新")});
    people->setExpanded(true);
    make_ticks_accessible(&tree);
    tree.resize(300, 300);

    ScreenReaderOn reader;
    reader.watched = &tree;
    tree.show();
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&tree);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::Tree);
    QAccessibleTableInterface* t = face->tableInterface();
    ASSERT_NE(t, nullptr);
    const auto names = [&] {
        QStringList shown;
        for (int row = 0; row < t->rowCount(); ++row)
            shown << t->cellAt(row, 0)->text(QAccessible::Name);
        return shown;
    };
    EXPECT_EQ(names(), (QStringList{test::u("人物"), test::u("张三"), test::u("未返回"), test::u("场景")}));
    EXPECT_EQ(face->childCount(), 10);
    EXPECT_EQ(face->child(1)->text(QAccessible::Name), test::u("状态"));
    EXPECT_EQ(face->child(1)->role(), QAccessible::ColumnHeader);

    const struct {
        int row;
        bool disabled;
        bool expandable;
    } rows[] = {{0, false, true}, {1, false, false}, {2, true, false}, {3, false, true}};
    for (const auto& r : rows) {
        QAccessibleInterface* cell = t->cellAt(r.row, 0);
        EXPECT_EQ(cell->role(), QAccessible::TreeItem) << r.row;
        EXPECT_EQ(cell->state().disabled, r.disabled) << r.row;
        EXPECT_EQ(t->cellAt(r.row, 1)->state().disabled, r.disabled) << r.row;
        EXPECT_EQ(cell->state().expandable, r.expandable) << r.row;
        EXPECT_EQ(cell->tableCellInterface()->rowIndex(), r.row);
    }
    EXPECT_TRUE(t->cellAt(0, 0)->state().expanded);
    EXPECT_FALSE(t->cellAt(3, 0)->state().expanded);

    // The view names its current cell by its place among the children.
    places->setExpanded(true);
    EXPECT_EQ(names().size(), 5);
    const QModelIndex hall = tree.model()->index(0, 1, tree.model()->index(1, 0));
    reader.focus_child.reset();
    tree.setCurrentIndex(hall);
    ASSERT_TRUE(reader.focus_child.has_value());
    QAccessibleInterface* current = face->child(*reader.focus_child);
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(current->text(QAccessible::Name), test::u("更新"));
    EXPECT_EQ(current->tableCellInterface()->rowIndex(), 4);
    EXPECT_EQ(face->indexOfChild(current), *reader.focus_child);
    ASSERT_EQ(current->tableCellInterface()->columnHeaderCells().size(), 1);
    EXPECT_EQ(current->tableCellInterface()->columnHeaderCells()[0]->text(QAccessible::Name), test::u("状态"));

    t->cellAt(1, 0)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(zhang->checkState(0), Qt::Checked);
}

// A label with a right-click menu of two entries that can be chosen and one
// that cannot; it counts what its menu entries and context-menu events did.
class MenuLabel : public QLabel, public ContextMenuSource {
public:
    MenuLabel() : QLabel(test::u("图"))
    {
        setFocusPolicy(Qt::TabFocus);
        renew_accessible_interface(this);
    }

    QMenu* create_context_menu() override
    {
        auto* menu = new QMenu(this);
        menu->addAction(test::u("修改"), [this] { chosen << test::u("修改"); });
        menu->addAction(test::u("不可用"), [this] { chosen << test::u("不可用"); })->setEnabled(false);
        menu->addSeparator();
        menu->addAction(test::u("历史"), [this] { chosen << test::u("历史"); });
        return menu;
    }

    QStringList chosen;
    QList<QContextMenuEvent::Reason> menus_asked;

protected:
    void contextMenuEvent(QContextMenuEvent* event) override { menus_asked << event->reason(); }
    void keyPressEvent(QKeyEvent* event) override
    {
        if (opens_context_menu(event))
            open_context_menu_from_keyboard(this);
        else
            QLabel::keyPressEvent(event);
    }
};

// A screen reader is offered the menu's entries that can be chosen, by
// name, and the menu itself; the keyboard opens the menu with the Menu key
// or Shift+F10.
TEST(MenuOwnerAccess, TheMenusEntriesAreActionsAndTheKeyboardOpensIt)
{
    install_accessibility_fixes();
    MenuLabel label;
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(&label);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->text(QAccessible::Name), test::u("图"));
    EXPECT_EQ(face->role(), QAccessible::Graphic);
    QAccessibleActionInterface* actions = face->actionInterface();
    ASSERT_NE(actions, nullptr);
    const QStringList names = actions->actionNames();
    EXPECT_TRUE(names.contains(QAccessibleActionInterface::showMenuAction()));
    EXPECT_TRUE(names.contains(test::u("修改")));
    EXPECT_TRUE(names.contains(test::u("历史")));
    EXPECT_FALSE(names.contains(test::u("不可用")));

    for (const char* name : {"历史", "不可用", "修改", "没有"})
        actions->doAction(test::u(name));
    EXPECT_EQ(label.chosen, (QStringList{test::u("历史"), test::u("修改")}));
    EXPECT_TRUE(label.findChildren<QMenu*>().isEmpty());  // the menus asked for are gone

    actions->doAction(QAccessibleActionInterface::showMenuAction());
    QTest::keyClick(&label, Qt::Key_Menu);
    QTest::keyClick(&label, Qt::Key_F10, Qt::ShiftModifier);
    QTest::keyClick(&label, Qt::Key_F10);
    QTest::keyClick(&label, Qt::Key_Menu, Qt::ControlModifier);
    EXPECT_EQ(label.menus_asked,
              (QList<QContextMenuEvent::Reason>{QContextMenuEvent::Keyboard, QContextMenuEvent::Keyboard,
                                                QContextMenuEvent::Keyboard}));
}

// A menu bar's children are its menus, as the toolkit reads them, then the
// widget in its corner; up from a menu or a corner button a client comes
// back to the same place, and a point on each finds it.
TEST(MenuBarAccess, TheCornerWidgetFollowsTheMenus)
{
    install_accessibility_fixes();
    QMainWindow window;
    QMenuBar* bar = window.menuBar();
    bar->addMenu(test::u("文件"))->addAction(test::u("打开"));
    bar->addMenu(test::u("编辑"));
    auto* tabs = new QWidget(bar);
    auto* tab = new QToolButton(tabs);
    tab->setText(test::u("分镜"));
    (new QHBoxLayout(tabs))->addWidget(tab);
    bar->setCornerWidget(tabs, Qt::TopRightCorner);
    window.resize(600, 400);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(bar);
    ASSERT_NE(face, nullptr);
    EXPECT_EQ(face->role(), QAccessible::MenuBar);
    ASSERT_EQ(face->childCount(), 3);
    QStringList names;
    for (int i = 0; i < 3; ++i) {
        QAccessibleInterface* child = face->child(i);
        ASSERT_NE(child, nullptr) << i;
        EXPECT_EQ(face->indexOfChild(child), i);
        EXPECT_EQ(child->parent(), face) << i;
        names.append(child->text(QAccessible::Name));
        const QRect at = child->rect();
        EXPECT_EQ(face->childAt(at.center().x(), at.center().y()), child) << i;
    }
    EXPECT_EQ(names, (QStringList{test::u("文件"), test::u("编辑"), QString()}));
    EXPECT_EQ(face->child(3), nullptr);
    EXPECT_EQ(face->child(2)->object(), tabs);

    // Up from the menu and from the tab.
    QAccessibleInterface* menu = QAccessible::queryAccessibleInterface(bar->actions().at(0)->menu());
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->parent(), face->child(0));
    QAccessibleInterface* tab_face = QAccessible::queryAccessibleInterface(tab);
    EXPECT_EQ(tab_face->text(QAccessible::Name), test::u("分镜"));
    EXPECT_EQ(tab_face->parent(), face->child(2));
    EXPECT_EQ(tab_face->parent()->parent(), face);
}

// A combo box reads by its label, what it shows as its value: the
// toolkit's own interface gives its current text as its name on Linux, so
// a screen reader read "1. 1-01" for the shot a frame comes from. One
// without a name still reads what it shows; the popup list stays its
// child and its action opens the popup.
TEST(ComboBoxAccess, NamedByItsLabelWithItsTextAsValue)
{
    install_accessibility_fixes();
    QWidget form;
    auto* layout = new QHBoxLayout(&form);
    auto* label = new QLabel(test::u("来源分镜:"), &form);
    auto* named = new QComboBox(&form);
    named->addItems({test::u("1. 1-01"), test::u("2. 1-02")});
    name_by_label(label, named);
    auto* bare = new QComboBox(&form);
    bare->addItem(test::u("室内"));
    auto* editable = new QComboBox(&form);
    editable->setEditable(true);
    editable->setAccessibleName(test::u("模型"));
    editable->setEditText(test::u("自填"));
    for (QWidget* w : {static_cast<QWidget*>(label), static_cast<QWidget*>(named), static_cast<QWidget*>(bare),
                       static_cast<QWidget*>(editable)})
        layout->addWidget(w);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));

    const struct {
        QComboBox* combo;
        const char* name;
        const char* value;
        int children;
    } cases[] = {{named, "来源分镜", "1. 1-01", 1}, {bare, "室内", "室内", 1}, {editable, "模型", "自填", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(c.combo);
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->role(), QAccessible::ComboBox);
        EXPECT_EQ(face->text(QAccessible::Name), test::u(c.name));
        EXPECT_EQ(face->text(QAccessible::Value), test::u(c.value));
        ASSERT_EQ(face->childCount(), c.children);
        EXPECT_EQ(face->child(0)->object(), c.combo->view());
        EXPECT_EQ(face->indexOfChild(face->child(0)), 0);
        EXPECT_EQ(face->child(c.children), nullptr);
        if (c.children == 2) {
            EXPECT_EQ(face->child(1)->object(), c.combo->lineEdit());
            const QRect line = face->child(1)->rect();
            EXPECT_EQ(face->childAt(line.center().x(), line.center().y()), face->child(1));
        }
    }
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(named);
    ASSERT_NE(face->actionInterface(), nullptr);
    EXPECT_TRUE(face->actionInterface()->actionNames().contains(QAccessibleActionInterface::showMenuAction()));
    face->actionInterface()->doAction(QAccessibleActionInterface::showMenuAction());
    EXPECT_TRUE(named->view()->isVisible());
    named->setCurrentIndex(1);
    named->hidePopup();
    EXPECT_EQ(face->text(QAccessible::Name), test::u("来源分镜"));
    EXPECT_EQ(face->text(QAccessible::Value), test::u("2. 1-02"));
}

}  // namespace
}  // namespace cq
