// What assistive technology (a screen reader over AT-SPI) reads of the
// widgets, where the toolkit's own answer can bring the program down.
// GUI thread only.
#pragma once

#include <QAccessibleWidget>
#include <QHash>
#include <QRect>
#include <QString>
#include <QWidgetList>

#include <vector>

class QAbstractItemView;
class QAbstractScrollArea;
class QComboBox;
class QKeyEvent;
class QLabel;
class QMenu;
class QMenuBar;
class QModelIndex;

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

// A menu bar as assistive technology sees it: its menus, each read as the
// toolkit reads it, then the widgets in its corners. The toolkit's own
// interface lists the menus only, which leaves what sits in a corner (the
// window's page tabs) off the tree. An entry that opens no menu is not
// listed; the program's menu bars hold menus only.
class MenuBarAccessible : public QAccessibleWidget {
public:
    explicit MenuBarAccessible(QMenuBar* bar);

    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

private:
    QMenuBar* bar() const;
    QList<QAction*> menus() const;
    QWidgetList corners() const;
};

// A combo box as assistive technology sees it: named by its accessible
// name (the label `name_by_label` gives it), its current text as its value.
// The toolkit's own interface names a combo box by its current text on
// Linux, so a screen reader read the tail-frame source as "1. 1-01" instead
// of by its label; one without a name still reads its current text. The
// rest is as the toolkit has it: the popup list (and the line edit of an
// editable one) as children, the action that opens or closes the popup.
class ComboBoxAccessible : public QAccessibleWidget {
public:
    explicit ComboBoxAccessible(QComboBox* combo);

    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;
    QString text(QAccessible::Text t) const override;
    QStringList actionNames() const override;
    QString localizedActionDescription(const QString& name) const override;
    void doAction(const QString& name) override;
    QStringList keyBindingsForAction(const QString& name) const override;

private:
    QComboBox* combo() const;
};

// A button an item delegate draws inside an item (no widget per row): its
// text, where it is drawn in the view's viewport, and whether it takes a
// click now.
struct DrawnButton {
    QString text;
    QRect rect;
    bool enabled = true;
};

// An item delegate that draws buttons inside its items (a report row's
// 查看历史, an attempt card's 重新获取). In a view given the interface below
// each reads as a push button inside its cell, named by its text and placed
// where it is drawn, and its press action works it as a click does.
class ItemButtons {
public:
    // The buttons drawn in the item at `index`, left to right, top to bottom.
    virtual std::vector<DrawnButton> drawn_buttons(const QModelIndex& index) const = 0;
    // Works the button of that text in the item, as a click on it does.
    virtual void press_drawn_button(const QModelIndex& index, const QString& text) = 0;

protected:
    ItemButtons() = default;
    ~ItemButtons() = default;
    ItemButtons(const ItemButtons&) = default;
    ItemButtons& operator=(const ItemButtons&) = default;
};

// A table, a tree or a list whose tick boxes and drawn buttons assistive
// technology can work. It reads as the toolkit's view does (the same
// children in the same order: a table's corner, the column headers, then per
// row its header and its cells; a tree's column headers, then the cells of
// each row it shows, depth first; a list's rows), but the toggle action of a
// cell with a tick box changes the tick through the model, as a click on the
// box does; the toolkit's toggle only selects the cell. Other cells' toggle
// selects them, as the toolkit's does. A cell whose item is not enabled
// (greyed) reads as disabled, which the toolkit's cells never say. The
// buttons the view's delegate draws (ItemButtons) are the cell's children.
class TickTableAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
public:
    explicit TickTableAccessible(QAbstractItemView* view);
    ~TickTableAccessible() override;
    TickTableAccessible(const TickTableAccessible&) = delete;
    TickTableAccessible& operator=(const TickTableAccessible&) = delete;

    bool isValid() const override;
    void* interface_cast(QAccessible::InterfaceType type) override;
    QAccessibleInterface* child(int index) const override;
    int childCount() const override;
    int indexOfChild(const QAccessibleInterface* child) const override;
    QAccessibleInterface* childAt(int x, int y) const override;

    QAccessibleInterface* cellAt(int row, int column) const override;
    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QString columnDescription(int column) const override;
    QString rowDescription(int row) const override;
    int columnCount() const override;
    int rowCount() const override;
    int selectedCellCount() const override;
    int selectedColumnCount() const override;
    int selectedRowCount() const override;
    QList<QAccessibleInterface*> selectedCells() const override;
    QList<int> selectedColumns() const override;
    QList<int> selectedRows() const override;
    bool isColumnSelected(int column) const override;
    bool isRowSelected(int row) const override;
    bool selectRow(int row) override;
    bool selectColumn(int column) override;
    bool unselectRow(int row) override;
    bool unselectColumn(int column) override;
    // Rows or columns that came or went, or a new model: the children read
    // before are dropped (a client holding one finds it gone).
    void modelChange(QAccessibleTableModelChangeEvent* event) override;

    QAbstractItemView* view() const;

private:
    bool select_line(Qt::Orientation lines, int n);
    bool unselect_line(Qt::Orientation lines, int n);
    mutable QHash<int, QAccessible::Id> children_;
};

// Gives `view` (a QTableView, a QTreeView or a QListView) the interface
// above; call it when the view is made, before it is shown.
void make_ticks_accessible(QAbstractItemView* view);
// The same, for a view whose delegate draws buttons (ItemButtons).
void make_drawn_buttons_accessible(QAbstractItemView* view);

// A widget with a right-click menu that assistive technology and the
// keyboard reach as well. Its interface (`MenuOwnerAccessible`) offers the
// menu's entries that can be chosen as actions named by their texts, and
// the menu itself (the show-menu action); the keyboard opens the menu with
// the Menu key or Shift+F10 (`opens_context_menu`,
// `open_context_menu_from_keyboard`). Such a widget calls
// `renew_accessible_interface` at the end of its constructor.
class ContextMenuSource {
public:
    // The menu a right click shows, new each time; the caller owns it.
    virtual QMenu* create_context_menu() = 0;

protected:
    ContextMenuSource() = default;
    ~ContextMenuSource() = default;
    ContextMenuSource(const ContextMenuSource&) = default;
    ContextMenuSource& operator=(const ContextMenuSource&) = default;
};

class MenuOwnerAccessible : public QAccessibleWidget {
public:
    MenuOwnerAccessible(QWidget* widget, ContextMenuSource* source);

    // The widget's accessible name, else a label's text.
    QString text(QAccessible::Text t) const override;
    QStringList actionNames() const override;
    void doAction(const QString& name) override;

private:
    ContextMenuSource* source_;
};

// Drops the interface made for `widget` while it was being built (a label
// asks for one as its base class takes its text), unless it is one of the
// interfaces above: the next question asks again of the whole widget.
void renew_accessible_interface(QWidget* widget);

// The keys that open a context menu from the keyboard: Menu, Shift+F10.
bool opens_context_menu(const QKeyEvent* event);
// Sends `widget` the context-menu event the keyboard gives, at its middle.
void open_context_menu_from_keyboard(QWidget* widget);
// The focus frame of a widget that draws itself, while it has the focus.
void draw_keyboard_focus(QWidget* widget);

// Names `field` as `label` reads, without its closing colon, and makes it
// the label's buddy: a screen reader then reads the field by its label (the
// toolkit only looks for a buddy among the field's siblings, and keeps the
// colon).
void name_by_label(QLabel* label, QWidget* field);

// Puts the interfaces above in place of the toolkit's; called once at
// start-up, before any window is shown. Safe to call again.
void install_accessibility_fixes();

}  // namespace cq
