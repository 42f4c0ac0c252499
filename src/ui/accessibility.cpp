/*
 * Gives screen readers an interface for widgets whose children, names or actions they would
 * otherwise miss. Qt asks program_factory, class by class, for the interface of a widget, and the
 * factory picks one of the classes defined here. A marked item view hands out faces for its cells
 * and headers, and a cell does so for the buttons drawn in it; these are made on request, kept
 * registered by child place and deleted with their owner. Faces look up view, model and delegate
 * again at each call, so a vanished item turns them invalid. Marking a view must come before its
 * interface is renewed, because Qt keeps the interface it has made.
 */
#include "ui/accessibility.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAccessible>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QTableView>
#include <QTreeView>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace cq {

ScrollAreaAccessible::ScrollAreaAccessible(QAbstractScrollArea* area) : QAccessibleWidget(area, QAccessible::Client) {}

// The cast rests on the constructor, which takes nothing but a scroll area. Null once the widget
// is destroyed.
QAbstractScrollArea* ScrollAreaAccessible::area() const
{
    return static_cast<QAbstractScrollArea*>(object());
}

// The order of this list is the child numbering that child(), childCount() and indexOfChild()
// share, so they must go on using it together. It is built anew on each call, so numbers move with
// the scroll bars: a vertical bar on its own is child 1, and becomes child 2 when the horizontal
// one appears.
QWidgetList ScrollAreaAccessible::parts() const
{
    QWidgetList list;
    QAbstractScrollArea* a = area();
    if (QWidget* viewport = a->viewport())
        list.append(viewport);
    // A scroll bar sits in a container of its own; the container is the child.
    for (QScrollBar* bar : {a->horizontalScrollBar(), a->verticalScrollBar()}) {
        if (bar && bar->isVisible() && bar->parentWidget())
            list.append(bar->parentWidget());
    }
    if (QWidget* corner = a->cornerWidget(); corner && corner->isVisible())
        list.append(corner);
    return list;
}

QAccessibleInterface* ScrollAreaAccessible::child(int index) const
{
    // Taken once, so that the bounds check and the lookup see the same children.
    const QWidgetList list = parts();
    return index >= 0 && index < list.size() ? QAccessible::queryAccessibleInterface(list.at(index)) : nullptr;
}

int ScrollAreaAccessible::childCount() const
{
    return parts().size();
}

int ScrollAreaAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    if (!child || !child->object())
        return -1;
    // An object that is no widget casts to null, which parts() never holds, so it gives -1 like a
    // stranger widget.
    return parts().indexOf(qobject_cast<QWidget*>(child->object()));
}

QAccessibleInterface* ScrollAreaAccessible::childAt(int x, int y) const
{
    if (!area()->isVisible())
        return nullptr;
    for (QWidget* part : parts()) {
        // x and y are screen coordinates, so the part's rectangle is moved to the screen before
        // the test.
        if (QRect(part->mapToGlobal(QPoint(0, 0)), part->size()).contains(x, y))
            return QAccessible::queryAccessibleInterface(part);
    }
    return nullptr;
}

bool ScrollAreaAccessible::isValid() const
{
    // Requires a viewport as well, which keeps the viewport at child 0 for a valid interface.
    return QAccessibleWidget::isValid() && area() && area()->viewport();
}

// --- menu bars -------------------------------------------------------------------------------

MenuBarAccessible::MenuBarAccessible(QMenuBar* bar) : QAccessibleWidget(bar, QAccessible::MenuBar) {}

QMenuBar* MenuBarAccessible::bar() const
{
    return static_cast<QMenuBar*>(object());
}

// Entries without a menu, separators among them, get no child number, so a number here is not the
// action's place in the bar. With File, a separator and Help, Help is action 2 but child 1.
QList<QAction*> MenuBarAccessible::menus() const
{
    QList<QAction*> list;
    for (QAction* action : bar()->actions()) {
        if (action->menu())
            list.append(action);
    }
    return list;
}

// The left corner comes before the right one. Hidden corner widgets are counted here; childAt()
// tests for visibility itself.
QWidgetList MenuBarAccessible::corners() const
{
    QWidgetList list;
    for (Qt::Corner corner : {Qt::TopLeftCorner, Qt::TopRightCorner}) {
        if (QWidget* widget = bar()->cornerWidget(corner))
            list.append(widget);
    }
    return list;
}

// Menu entries are numbered first and the corner widgets follow. A negative index is refused
// before the lists are built, since the later checks test just the upper end.
QAccessibleInterface* MenuBarAccessible::child(int index) const
{
    if (!isValid() || index < 0)
        return nullptr;
    const QList<QAction*> entries = menus();
    if (index >= entries.size()) {
        const QWidgetList rest = corners();
        // With three menus, child 4 becomes 4 - 3 = 1, the second corner widget.
        index -= entries.size();
        return index < rest.size() ? QAccessible::queryAccessibleInterface(rest.at(index)) : nullptr;
    }
    // The toolkit's entry: the one already made for the action, else the
    // one its menu names as its parent (made and kept the same way).
    QAction* action = entries.at(index);
    // Asking for the known interface first keeps a repeated call from ending in a second interface
    // for the same action.
    if (QAccessibleInterface* known = QAccessible::queryAccessibleInterface(action))
        return known;
    QAccessibleInterface* menu = QAccessible::queryAccessibleInterface(action->menu());
    return menu ? menu->parent() : nullptr;
}

int MenuBarAccessible::childCount() const
{
    return isValid() ? menus().size() + corners().size() : 0;
}

// The reverse of child(): a menu entry is recognised by its action, a corner widget by the widget
// itself.
int MenuBarAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    if (!isValid() || !child || !child->object())
        return -1;
    const QList<QAction*> entries = menus();
    if (auto* action = qobject_cast<QAction*>(child->object()))
        return entries.indexOf(action);
    // A corner's place is shifted past the menus, so the first corner after three menus is child
    // 3. The -1 has to be caught before the shift, or a stranger would come out as child 2.
    const int at = corners().indexOf(qobject_cast<QWidget*>(child->object()));
    return at < 0 ? -1 : entries.size() + at;
}

QAccessibleInterface* MenuBarAccessible::childAt(int x, int y) const
{
    if (!isValid() || !bar()->isVisible())
        return nullptr;
    // Action and corner geometry are in the bar's coordinates, so the screen point is mapped once
    // for both loops.
    const QPoint at = bar()->mapFromGlobal(QPoint(x, y));
    const QList<QAction*> entries = menus();
    for (int i = 0; i < entries.size(); ++i) {
        if (bar()->actionGeometry(entries.at(i)).contains(at))
            return child(i);
    }
    for (QWidget* corner : corners()) {
        if (corner->isVisible() && corner->geometry().contains(at))
            return QAccessible::queryAccessibleInterface(corner);
    }
    return nullptr;
}

// --- combo boxes -----------------------------------------------------------------------------

ComboBoxAccessible::ComboBoxAccessible(QComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {}

QComboBox* ComboBoxAccessible::combo() const
{
    return static_cast<QComboBox*>(object());
}

// Child 0 is the list of choices, whether or not the popup is open. Child 1 is the line edit and
// exists just for an editable box; childCount() and indexOfChild() keep to the same numbers.
QAccessibleInterface* ComboBoxAccessible::child(int index) const
{
    if (!isValid())
        return nullptr;
    if (index == 0)
        return QAccessible::queryAccessibleInterface(combo()->view());
    if (index == 1 && combo()->isEditable())
        return QAccessible::queryAccessibleInterface(combo()->lineEdit());
    return nullptr;
}

int ComboBoxAccessible::childCount() const
{
    if (!isValid())
        return 0;
    return combo()->isEditable() ? 2 : 1;
}

int ComboBoxAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    if (!isValid() || !child || !child->object())
        return -1;
    // The list and the line edit are told apart by object identity, so another widget inside the
    // combo box gives -1.
    if (child->object() == combo()->view())
        return 0;
    if (combo()->isEditable() && child->object() == combo()->lineEdit())
        return 1;
    return -1;
}

// Finds the line edit of an editable box and nothing else; a point on the rest of the box, or on
// the popup, gives nullptr, which leaves the combo box itself as the answer.
QAccessibleInterface* ComboBoxAccessible::childAt(int x, int y) const
{
    if (!isValid() || !combo()->isEditable())
        return nullptr;
    QLineEdit* line = combo()->lineEdit();
    return QRect(line->mapToGlobal(QPoint(0, 0)), line->size()).contains(x, y) ? child(1) : nullptr;
}

QString ComboBoxAccessible::text(QAccessible::Text t) const
{
    if (!isValid())
        return QString();
    // For an editable box this is the text standing in the line edit, which need not be one of the
    // entries. It serves as the value and as the last resort for the name.
    const QString value = combo()->isEditable() ? combo()->lineEdit()->text() : combo()->currentText();
    switch (t) {
    case QAccessible::Name: {
        // The widget's own name, else its label's text, else what it shows.
        const QString name = QAccessibleWidget::text(t);
        return name.isEmpty() ? value : name;
    }
    case QAccessible::Value:
        return value;
    case QAccessible::Accelerator:
        return QKeySequence(Qt::Key_Down).toString(QKeySequence::NativeText);
    default:
        return QAccessibleWidget::text(t);
    }
}

// Both names lead to the same step in doAction(), so a client that knows just one of them can
// still open the list.
QStringList ComboBoxAccessible::actionNames() const
{
    return {showMenuAction(), pressAction()};
}

QString ComboBoxAccessible::localizedActionDescription(const QString& name) const
{
    // Translated in QComboBox's own context, so an installed translation of the toolkit supplies
    // the wording.
    if (name == showMenuAction() || name == pressAction())
        return QComboBox::tr("Open the combo box selection popup");
    return QString();
}

// Works as a switch: the same action that opens the popup closes it when the list is already
// visible. An unknown name does nothing.
void ComboBoxAccessible::doAction(const QString& name)
{
    if (!isValid() || (name != showMenuAction() && name != pressAction()))
        return;
    if (combo()->view()->isVisible())
        combo()->hidePopup();
    else
        combo()->showPopup();
}

QStringList ComboBoxAccessible::keyBindingsForAction(const QString&) const
{
    return {};
}

// --- tables and trees with tick boxes -------------------------------------------------------

namespace {

// Name of the dynamic property that marks a view for TickTableAccessible. make_ticks_accessible()
// sets it and program_factory() reads it; a view without it reads as false.
const char* const TICKS_PROPERTY = "cq_accessible_ticks";

// Null for a null view and for one that is no tree, so callers use the result as the test as well.
const QTreeView* as_tree(const QAbstractItemView* view)
{
    return qobject_cast<const QTreeView*>(view);
}

// True for subclasses of QListView too. The helpers below treat a view that is neither tree nor
// list as a table.
bool is_list(const QAbstractItemView* view)
{
    return qobject_cast<const QListView*>(view) != nullptr;
}

// The rows a tree shows, depth first: those not hidden, under expanded
// parents only, each by its first column.
void add_shown_rows(const QTreeView* tree, const QModelIndex& parent, std::vector<QModelIndex>& rows)
{
    const QAbstractItemModel* model = tree->model();
    for (int r = 0; r < model->rowCount(parent); ++r) {
        // Skipping before the recursion drops the whole branch below a hidden row, not just the
        // row.
        if (tree->isRowHidden(r, parent))
            continue;
        const QModelIndex index = model->index(r, 0, parent);
        rows.push_back(index);
        if (tree->isExpanded(index))
            add_shown_rows(tree, index, rows);
    }
}

// The position in this list is a tree's row number for the rest of the code. With A expanded over
// A1 and A2, then B, the rows are A 0, A1 1, A2 2, B 3; collapsing A makes B row 1. The tree is
// walked again on each call, so the cost grows with the rows shown. The view's root index is where
// the walk starts and is not listed itself.
std::vector<QModelIndex> shown_rows(const QTreeView* tree)
{
    std::vector<QModelIndex> rows;
    if (tree && tree->model())
        add_shown_rows(tree, tree->rootIndex(), rows);
    return rows;
}

// A table's rows are its model's; a tree's are the rows it shows.
int row_count(const QAbstractItemView* view)
{
    const QAbstractItemModel* model = view ? view->model() : nullptr;
    if (!model)
        return 0;
    if (const QTreeView* tree = as_tree(view))
        return static_cast<int>(shown_rows(tree).size());
    // Hidden rows of a table or a list are counted here, unlike those of a tree, so row numbers
    // stay the model's own.
    return model->rowCount(view->rootIndex());
}

// Hidden columns count as well, so a column number is the model's and does not depend on what the
// header shows or how it orders sections.
int column_count(const QAbstractItemView* view)
{
    const QAbstractItemModel* model = view ? view->model() : nullptr;
    return model ? model->columnCount(view->rootIndex()) : 0;
}

QModelIndex model_index(const QAbstractItemView* view, int row, int column)
{
    const QAbstractItemModel* model = view ? view->model() : nullptr;
    // Negative numbers stand for headers in child_place(), and a header has no model index.
    if (!model || row < 0 || column < 0)
        return {};
    if (const QTreeView* tree = as_tree(view)) {
        // The row of a tree counts across branches, so it is looked up in the shown rows first;
        // the column is then taken within the same parent.
        const std::vector<QModelIndex> rows = shown_rows(tree);
        return row < static_cast<int>(rows.size()) ? rows[static_cast<size_t>(row)].siblingAtColumn(column)
                                                   : QModelIndex();
    }
    return model->index(row, column, view->rootIndex());
}

// The row of `index` as model_index counts them; -1 for a row not shown.
int row_of(const QAbstractItemView* view, const QModelIndex& index)
{
    if (!index.isValid())
        return -1;
    if (const QTreeView* tree = as_tree(view)) {
        const std::vector<QModelIndex> rows = shown_rows(tree);
        // shown_rows() holds first-column indexes, so the index is moved to column 0 before the
        // search. Otherwise a cell in another column would not be found.
        const auto at = std::find(rows.begin(), rows.end(), index.siblingAtColumn(0));
        return at == rows.end() ? -1 : static_cast<int>(at - rows.begin());
    }
    return index.row();
}

// The toolkit's order of a view's children (the view announces its current
// cell by this place): a first row of the column headers, then per row its
// cells; a table's rows are led by their header, its headers by the corner.
// A list has no headers. Row -1 is the header row, column -1 a row's header.
bool has_row_headers(const QAbstractItemView* view)
{
    return !as_tree(view) && !is_list(view);
}

bool has_column_headers(const QAbstractItemView* view)
{
    return !is_list(view);
}

// Number of children in one line: the columns, plus one for the row header a table has. It is the
// step between two rows in child_place() and the divisor in TickTableAccessible::child().
int row_width(const QAbstractItemView* view)
{
    return column_count(view) + (has_row_headers(view) ? 1 : 0);
}

// In a table of 3 columns a line is 4 wide, so row 2, column 1 is (2 + 1) * 4 + 1 + 1 = 14 and the
// corner (-1, -1) is 0 * 4 - 1 + 1 = 0. In a tree of 3 columns the same cell is 3 * 3 + 1 = 10,
// and in a list of one column row 2 is child 2. TickTableAccessible::child() undoes this sum, so
// the two must change together.
int child_place(const QAbstractItemView* view, int row, int column)
{
    return (row + (has_column_headers(view) ? 1 : 0)) * row_width(view) + column + (has_row_headers(view) ? 1 : 0);
}

// The buttons the delegate of `index` draws in it; none when it draws none.
ItemButtons* item_buttons(const QAbstractItemView* view, const QModelIndex& index)
{
    // The delegate is asked for by index, so one set for a single row or column is respected. The
    // cast finds out whether it also draws buttons.
    return view && index.isValid() ? dynamic_cast<ItemButtons*>(view->itemDelegate(index)) : nullptr;
}

// Asks the delegate afresh each time. A button's position in the list is its child number inside
// the cell.
std::vector<DrawnButton> drawn_buttons(const QAbstractItemView* view, const QModelIndex& index)
{
    const ItemButtons* buttons = item_buttons(view, index);
    return buttons ? buttons->drawn_buttons(index) : std::vector<DrawnButton>();
}

// The faces a view and a cell hand out stay registered, by child place, so
// that a client may hold them. The one at `place` while it is valid and
// still `fits`; else a stale one is deleted and the one `make` gives
// (nullptr: none) registered there instead.
template <class Fits, class Make>
QAccessibleInterface* face_at(QHash<int, QAccessible::Id>& faces, int place, Fits fits, Make make)
{
    // A place with no entry reads as 0, which is no valid id, so the lookup doubles as the test.
    if (const QAccessible::Id id = faces.value(place)) {
        // Null when the interface behind the id was deleted elsewhere; the entry is then dropped
        // and a new face made.
        QAccessibleInterface* face = QAccessible::accessibleInterface(id);
        if (face && face->isValid() && fits(face))
            return face;
        // The entry goes before `make` runs, so that no dead id stays behind if `make` gives
        // nullptr.
        faces.remove(place);
        if (face)
            QAccessible::deleteAccessibleInterface(id);
    }
    // Registering hands the face to Qt's cache, which owns it from then on; the hash keeps the id
    // and not the pointer.
    QAccessibleInterface* face = make();
    if (face)
        faces.insert(place, QAccessible::registerAccessibleInterface(face));
    return face;
}

// A face a client still holds goes too: it would outlive what it stands for.
void forget_faces(QHash<int, QAccessible::Id>& faces)
{
    // The hash is emptied before anything is deleted, so the loop runs over a copy that nothing
    // else can change. Deleting a cell in turn runs this function for the cell's own buttons.
    const QHash<int, QAccessible::Id> gone = std::exchange(faces, {});
    for (const QAccessible::Id id : gone) {
        // Qt may have dropped the interface already, and an id without one must not be deleted
        // again.
        if (QAccessible::accessibleInterface(id))
            QAccessible::deleteAccessibleInterface(id);
    }
}

// A button drawn in a cell, as a push button inside the cell. It stands for
// the button at its place while that button has its text: a card whose
// buttons changed has other children.
class DrawnButtonFace : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // Takes the id of its cell and not a pointer, so that parent() can answer nullptr after the
    // cell is gone.
    DrawnButtonFace(QAbstractItemView* view, const QModelIndex& index, QAccessible::Id cell, int place,
                    const QString& text)
        : view_(view), index_(index), cell_(cell), place_(place), text_(text)
    {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    // Valid while the delegate still draws this button at this place, which button() checks anew
    // on each call.
    bool isValid() const override { return button().has_value(); }
    QObject* object() const override { return nullptr; }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        const std::optional<DrawnButton> b = button();
        if (!b)
            return state;
        state.disabled = !b->enabled;
        // The viewport's area on the screen, to compare with rect(), which is in screen
        // coordinates too. A button scrolled out of it is reported as invisible but stays a valid
        // child.
        const QRect shown(view_->viewport()->mapToGlobal(QPoint(0, 0)), view_->viewport()->size());
        if (!shown.intersects(rect()))
            state.invisible = true;
        return state;
    }
    QRect rect() const override
    {
        const std::optional<DrawnButton> b = button();
        // The delegate's rectangle is taken as relative to the viewport and moved to the screen
        // from there.
        return b ? b->rect.translated(view_->viewport()->mapToGlobal(QPoint(0, 0))) : QRect();
    }
    QString text(QAccessible::Text t) const override { return t == QAccessible::Name && isValid() ? text_ : QString(); }
    void setText(QAccessible::Text, const QString&) override {}
    QAccessibleInterface* parent() const override { return QAccessible::accessibleInterface(cell_); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QStringList actionNames() const override
    {
        // A disabled button offers no action, in line with doAction(), which refuses to press it.
        const std::optional<DrawnButton> b = button();
        return b && b->enabled ? QStringList{pressAction()} : QStringList();
    }
    void doAction(const QString& name) override
    {
        // Looked up again, because the button may have changed or been disabled since the client
        // read the action names.
        const std::optional<DrawnButton> b = button();
        if (name != pressAction() || !b || !b->enabled)
            return;
        // As a click: what it opens may take the view, and this interface with it.
        if (ItemButtons* buttons = item_buttons(view_, index_))
            buttons->press_drawn_button(index_, text_);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    int place() const { return place_; }

private:
    // The one check behind this face: the view lives, the item exists, it belongs to the view's
    // present model, and the button at the place still has the text. With "Open" and "Delete" at
    // places 0 and 1, removing "Open" moves "Delete" to place 0. The face at 0 then fails on the
    // text and the face at 1 on the count, so neither presses the wrong button.
    std::optional<DrawnButton> button() const
    {
        // A replaced model may live on and keep the index valid, so being valid is not enough and
        // the models are compared.
        if (!view_ || !index_.isValid() || index_.model() != view_->model())
            return std::nullopt;
        const std::vector<DrawnButton> all = drawn_buttons(view_, index_);
        if (place_ >= static_cast<int>(all.size()) || all[static_cast<size_t>(place_)].text != text_)
            return std::nullopt;
        return all[static_cast<size_t>(place_)];
    }

    QPointer<QAbstractItemView> view_;
    // Persistent, so it follows the item when rows are inserted, removed or sorted around it.
    QPersistentModelIndex index_;
    QAccessible::Id cell_;
    int place_;
    QString text_;
};

// A column or row header, or (section -1) the corner above the row headers.
class HeaderCell : public QAccessibleInterface {
public:
    // `section` is the model's column or row number, or -1 for the corner. Unlike a cell, a header
    // stands for a place and holds no index.
    HeaderCell(QAbstractItemView* view, Qt::Orientation orientation, int section)
        : view_(view), orientation_(orientation), section_(section)
    {}

    bool isValid() const override
    {
        if (!view_ || !view_->model())
            return false;
        // The corner needs just a view with a model; another header goes invalid when its section
        // falls off the end.
        return section_ < 0 || section_ < count();
    }
    QObject* object() const override { return nullptr; }
    QAccessible::Role role() const override
    {
        if (section_ < 0)
            return QAccessible::Pane;
        return orientation_ == Qt::Horizontal ? QAccessible::ColumnHeader : QAccessible::RowHeader;
    }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        // Null where the view has no such header; the face is then reported as invisible instead
        // of failing.
        const QHeaderView* h = header();
        if (!isValid() || section_ < 0 || !h || h->isHidden() || h->isSectionHidden(section_))
            state.invisible = true;
        return state;
    }
    QRect rect() const override
    {
        const QHeaderView* h = header();
        if (!isValid() || section_ < 0 || !h || h->isHidden())
            return {};
        // Position and size are in the header viewport's coordinates, with scrolling already taken
        // into account. A column at 120 that is 80 wide in a header 24 high gives (120, 0, 80,
        // 24), which is then moved to the screen.
        const int at = h->sectionViewportPosition(section_);
        const int size = h->sectionSize(section_);
        QRect r = orientation_ == Qt::Horizontal ? QRect(at, 0, size, h->height()) : QRect(0, at, h->width(), size);
        return r.translated(h->viewport()->mapToGlobal(QPoint(0, 0)));
    }
    QString text(QAccessible::Text t) const override
    {
        if (!isValid() || section_ < 0)
            return {};
        const QAbstractItemModel* model = view_->model();
        if (t == QAccessible::Name) {
            // A text the model supplies for accessibility wins over the one on display, which is
            // used when the first is empty.
            const QString name = model->headerData(section_, orientation_, Qt::AccessibleTextRole).toString();
            return name.isEmpty() ? model->headerData(section_, orientation_, Qt::DisplayRole).toString() : name;
        }
        if (t == QAccessible::Description)
            return model->headerData(section_, orientation_, Qt::AccessibleDescriptionRole).toString();
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    int section() const { return section_; }

private:
    // For a tree the row count covers shown rows; for a table it is the model's.
    int count() const { return orientation_ == Qt::Horizontal ? column_count(view_) : row_count(view_); }
    // The header widget behind this face: a tree has just the horizontal one, a table has both,
    // and a list has none. Callers must expect nullptr.
    QHeaderView* header() const
    {
        if (!view_)
            return nullptr;
        if (const QTreeView* tree = as_tree(view_))
            return orientation_ == Qt::Horizontal ? tree->header() : nullptr;
        const auto* table = qobject_cast<const QTableView*>(view_);
        if (!table)
            return nullptr;
        return orientation_ == Qt::Horizontal ? table->horizontalHeader() : table->verticalHeader();
    }

    QPointer<QAbstractItemView> view_;
    Qt::Orientation orientation_;
    int section_;
};

// One item of a marked view, spoken of as a table cell, tree item or list item. Its state comes
// from the model and the selection at each call, and its children are the buttons the delegate
// draws in it. It follows its item through a persistent index, so its place in the view may change
// while it lives.
class TickCell : public QAccessibleInterface, public QAccessibleTableCellInterface, public QAccessibleActionInterface {
public:
    TickCell(QAbstractItemView* view, const QModelIndex& index) : view_(view), index_(index) {}
    // The button faces are registered through this cell and name it as their parent, so they must
    // go with it.
    ~TickCell() override { forget_faces(buttons_); }
    // A copy would hold the ids of button faces whose parent is the first cell, and its destructor
    // would delete them.
    TickCell(const TickCell&) = delete;
    TickCell& operator=(const TickCell&) = delete;

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TableCellInterface)
            return static_cast<QAccessibleTableCellInterface*>(this);
        if (type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }
    // The last comparison catches a view that was given another model while the old one still
    // exists.
    bool isValid() const override { return view_ && index_.isValid() && index_.model() == view_->model(); }
    QObject* object() const override { return nullptr; }
    QAccessible::Role role() const override
    {
        if (as_tree(view_))
            return QAccessible::TreeItem;
        return is_list(view_) ? QAccessible::ListItem : QAccessible::Cell;
    }
    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid())
            return state;
        const QRect shown = QRect(view_->viewport()->mapToGlobal(QPoint(0, 0)), view_->viewport()->size());
        // An item without a rectangle, such as one under a collapsed parent, intersects nothing
        // and so counts as invisible too.
        if (!shown.intersects(rect()))
            state.invisible = true;
        if (const QItemSelectionModel* selection = view_->selectionModel()) {
            state.selected = selection->isSelected(index_);
            // Marks the view's current item, without asking whether the view has the keyboard
            // focus.
            state.focused = selection->currentIndex() == index_;
        }
        const Qt::ItemFlags flags = index_.flags();
        if (flags & Qt::ItemIsSelectable) {
            state.selectable = true;
            state.focusable = true;
            state.multiSelectable = view_->selectionMode() == QAbstractItemView::MultiSelection;
            state.extSelectable = view_->selectionMode() == QAbstractItemView::ExtendedSelection;
        }
        if (flags & Qt::ItemIsUserCheckable) {
            state.checkable = true;
            // Unchecked is 0, partially checked 1 and checked 2. A value of 1 is therefore
            // reported as mixed and not as checked.
            const int tick = index_.data(Qt::CheckStateRole).toInt();
            state.checked = tick == Qt::Checked;
            state.checkStateMixed = tick == Qt::PartiallyChecked;
        }
        if (!(flags & Qt::ItemIsEnabled))
            state.disabled = true;
        // Only the first column carries the branch, so the other cells of a tree row are not said
        // to expand.
        if (const QTreeView* tree = as_tree(view_); tree && index_.column() == 0) {
            state.expandable = view_->model()->hasChildren(index_);
            state.expanded = tree->isExpanded(index_);
        }
        return state;
    }
    QRect rect() const override
    {
        if (!isValid())
            return {};
        const QRect r = view_->visualRect(index_);
        // A null rectangle is returned as it is; moving it to the screen would turn it into a
        // position that means nothing.
        return r.isNull() ? QRect() : r.translated(view_->viewport()->mapToGlobal(QPoint(0, 0)));
    }
    QString text(QAccessible::Text t) const override
    {
        if (!isValid())
            return {};
        if (t == QAccessible::Name) {
            // As in the headers: the accessible text first, then the displayed one.
            const QString name = index_.data(Qt::AccessibleTextRole).toString();
            return name.isEmpty() ? index_.data(Qt::DisplayRole).toString() : name;
        }
        if (t == QAccessible::Description)
            return index_.data(Qt::AccessibleDescriptionRole).toString();
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(view_.data()); }
    // The buttons drawn in the item.
    QAccessibleInterface* child(int index) const override
    {
        // Read once for this call, so the range check and the text handed to a new face come from
        // the same list. An invalid cell has no buttons and gives nullptr.
        const std::vector<DrawnButton> all = isValid() ? drawn_buttons(view_, index_) : std::vector<DrawnButton>();
        if (index < 0 || index >= static_cast<int>(all.size()))
            return nullptr;
        const auto make = [&] {
            // The id is asked for here and not in the constructor, because face_at() registers a
            // cell after it has been built.
            return new DrawnButtonFace(view_, index_, QAccessible::uniqueId(const_cast<TickCell*>(this)), index,
                                       all[static_cast<size_t>(index)].text);
        };
        const auto fits = [](QAccessibleInterface*) { return true; };  // its isValid tells a changed button
        return face_at(buttons_, index, fits, make);
    }
    int childCount() const override { return isValid() ? static_cast<int>(drawn_buttons(view_, index_).size()) : 0; }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        const auto* face = dynamic_cast<const DrawnButtonFace*>(child);
        // The comparison of parents keeps a button of another cell, which may have the same place,
        // from being taken for one of this cell's.
        return face && face->isValid() && face->parent() == this ? face->place() : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        const int count = childCount();
        for (int i = 0; i < count; ++i) {
            // Goes through child(), so the faces tested here are the registered ones a client gets
            // by number.
            QAccessibleInterface* face = child(i);
            if (face && face->rect().contains(x, y))
                return face;
        }
        return nullptr;
    }

    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    int columnIndex() const override { return index_.column(); }
    // Counted as the view shows it: in a tree this is the position among the shown rows, and -1
    // when the item is not shown.
    int rowIndex() const override { return isValid() ? row_of(view_, index_) : -1; }
    bool isSelected() const override
    {
        return isValid() && view_->selectionModel() && view_->selectionModel()->isSelected(index_);
    }
    // Row -1 is the line of column headers in child_place().
    QList<QAccessibleInterface*> columnHeaderCells() const override { return header_cell(-1, index_.column()); }
    QList<QAccessibleInterface*> rowHeaderCells() const override
    {
        return has_row_headers(view_) ? header_cell(rowIndex(), -1) : QList<QAccessibleInterface*>();
    }
    QAccessibleInterface* table() const override { return parent(); }

    // The action is offered on any valid cell, with or without a tick box, since doAction() falls
    // back on the selection.
    QStringList actionNames() const override { return isValid() ? QStringList{toggleAction()} : QStringList(); }
    void doAction(const QString& name) override
    {
        if (!isValid() || name != toggleAction())
            return;
        // On an enabled item with a tick box the action changes the tick; on the rest it flips the
        // selection.
        if (ticks())
            toggle_tick();
        else
            select(!isSelected());
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

    QModelIndex index() const { return index_; }

private:
    // Both flags are needed: an item with a box that is disabled keeps its tick, and the action
    // goes to the selection instead.
    bool ticks() const
    {
        const Qt::ItemFlags flags = index_.flags();
        return (flags & Qt::ItemIsUserCheckable) && (flags & Qt::ItemIsEnabled);
    }

    // What the item delegate does with a click on the box.
    void toggle_tick()
    {
        const auto tick = static_cast<Qt::CheckState>(index_.data(Qt::CheckStateRole).toInt());
        // Without the tristate flag, anything but checked becomes checked: 0 gives 2, 1 gives 2,
        // and 2 gives 0. With the flag, (tick + 1) % 3 steps through 0, 1, 2 and back to 0.
        Qt::CheckState next = tick == Qt::Checked ? Qt::Unchecked : Qt::Checked;
        if (index_.flags() & Qt::ItemIsUserTristate)
            next = static_cast<Qt::CheckState>((tick + 1) % 3);
        // Written through the model, which decides whether to take the change; the result is not
        // reported to the client.
        view_->model()->setData(index_, next, Qt::CheckStateRole);
    }

    // Follows the view's selection behaviour: where the view selects whole rows or columns, the
    // request goes to the table's line methods, which also apply the rules of the selection mode.
    // A single item is handled here.
    void select(bool on)
    {
        if (view_->selectionMode() == QAbstractItemView::NoSelection || !view_->selectionModel())
            return;
        QAccessibleInterface* table_face = table();
        QAccessibleTableInterface* t = table_face ? table_face->tableInterface() : nullptr;
        switch (view_->selectionBehavior()) {
        case QAbstractItemView::SelectRows:
            if (t && on)
                t->selectRow(rowIndex());
            else if (t)
                t->unselectRow(rowIndex());
            return;
        case QAbstractItemView::SelectColumns:
            if (t && on)
                t->selectColumn(index_.column());
            else if (t)
                t->unselectColumn(index_.column());
            return;
        case QAbstractItemView::SelectItems:
            break;
        }
        // Selecting through the selection model adds to what is there, so single selection has to
        // be cleared by hand first.
        if (on && view_->selectionMode() == QAbstractItemView::SingleSelection)
            view_->clearSelection();
        view_->selectionModel()->select(index_, on ? QItemSelectionModel::Select : QItemSelectionModel::Deselect);
    }

    // Returns a list of one header, or an empty list when there is none. Pass row -1 for a
    // column's header and column -1 for a row's header. A list view has no header line, and
    // without the check its row -1 would give a negative place.
    QList<QAccessibleInterface*> header_cell(int row, int column) const
    {
        QAccessibleInterface* face = table();
        if (!isValid() || !face || (row < 0 && !has_column_headers(view_)))
            return {};
        QAccessibleInterface* cell = face->child(child_place(view_, row, column));
        return cell ? QList<QAccessibleInterface*>{cell} : QList<QAccessibleInterface*>();
    }

    QPointer<QAbstractItemView> view_;
    QPersistentModelIndex index_;
    // Mutable because child() is const but registers faces as they are asked for. Keyed by the
    // button's place in the cell.
    mutable QHash<int, QAccessible::Id> buttons_;
};

}  // namespace

// The role follows the same tree, list or table split that decides which headers exist, so that
// role and child order agree.
TickTableAccessible::TickTableAccessible(QAbstractItemView* view)
    : QAccessibleWidget(view, as_tree(view)   ? QAccessible::Tree
                              : is_list(view) ? QAccessible::List
                                              : QAccessible::Table)
{}

TickTableAccessible::~TickTableAccessible()
{
    // Cells and headers hang on this interface for their places, so they are deleted with it.
    forget_faces(children_);
}

QAbstractItemView* TickTableAccessible::view() const
{
    return static_cast<QAbstractItemView*>(object());
}

// Demands a model too, so methods that have checked this may use view()->model() without a test of
// their own.
bool TickTableAccessible::isValid() const
{
    return QAccessibleWidget::isValid() && view()->model();
}

// The table side is offered under its own type; other requests are left to the base class.
void* TickTableAccessible::interface_cast(QAccessible::InterfaceType type)
{
    if (type == QAccessible::TableInterface)
        return static_cast<QAccessibleTableInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
}

int TickTableAccessible::rowCount() const
{
    return isValid() ? row_count(view()) : 0;
}

int TickTableAccessible::columnCount() const
{
    return isValid() ? column_count(view()) : 0;
}

int TickTableAccessible::childCount() const
{
    // For 5 rows of 3 columns a table has (5 + 1) * 4 = 24 children and a tree (5 + 1) * 3 = 18; a
    // list of 5 rows and one column has 5.
    return isValid() ? (rowCount() + (has_column_headers(view()) ? 1 : 0)) * row_width(view()) : 0;
}

QAccessibleInterface* TickTableAccessible::child(int index) const
{
    // childCount() is 0 for an invalid view and for one with no columns in a line, so passing this
    // check also means the division below is not by zero.
    if (index < 0 || index >= childCount())
        return nullptr;
    const int width = row_width(view());
    // In a table of 3 columns, place 14 gives row 14 / 4 - 1 = 2 and column 14 % 4 - 1 = 1. Place
    // 4 gives row 0 and column -1, the header of the first row.
    const int row = index / width - (has_column_headers(view()) ? 1 : 0);
    const int column = index % width - (has_row_headers(view()) ? 1 : 0);
    const QModelIndex cell_index = model_index(view(), row, column);
    // A cell whose row moved since (the view says so only while a client
    // listens) is another cell now.
    const auto same_cell = [&](QAccessibleInterface* face) {
        const auto* cell = dynamic_cast<const TickCell*>(face);
        return !cell || cell->index() == cell_index;
    };
    return face_at(children_, index, same_cell, [&]() -> QAccessibleInterface* {
        // The row is tested first, so the corner, with row and column both -1, becomes a
        // horizontal header of section -1. indexOfChild() knows it by that section.
        if (row < 0)
            return new HeaderCell(view(), Qt::Horizontal, column);
        if (column < 0)
            return new HeaderCell(view(), Qt::Vertical, row);
        return cell_index.isValid() ? new TickCell(view(), cell_index) : nullptr;
    });
}

// Works out the place from where the item stands now and does not search the registered faces, so
// a cell whose row has moved reports its new place.
int TickTableAccessible::indexOfChild(const QAccessibleInterface* child) const
{
    if (!child || !isValid())
        return -1;
    if (const auto* cell = dynamic_cast<const TickCell*>(child)) {
        const int row = row_of(view(), cell->index());
        return row >= 0 ? child_place(view(), row, cell->index().column()) : -1;
    }
    if (const auto* header = dynamic_cast<const HeaderCell*>(child)) {
        // The corner is the first child of a table.
        if (header->section() < 0)
            return 0;
        return header->role() == QAccessible::ColumnHeader ? child_place(view(), -1, header->section())
                                                           : child_place(view(), header->section(), -1);
    }
    return -1;
}

QAccessibleInterface* TickTableAccessible::childAt(int x, int y) const
{
    if (!isValid())
        return nullptr;
    // The cells are tried first and the column headers after them, each in the coordinates of its
    // own viewport.
    const QPoint global(x, y);
    QWidget* viewport = view()->viewport();
    const QPoint in_viewport = viewport->mapFromGlobal(global);
    if (viewport->rect().contains(in_viewport)) {
        const QModelIndex index = view()->indexAt(in_viewport);
        // indexAt() gives a model index, whose row in a tree counts within its parent; row_of()
        // turns it into the shown row cellAt() expects.
        return index.isValid() ? cellAt(row_of(view(), index), index.column()) : nullptr;
    }
    const QTreeView* tree = as_tree(view());
    const auto* table = qobject_cast<const QTableView*>(view());
    QHeaderView* header = tree ? tree->header() : table ? table->horizontalHeader() : nullptr;
    if (header && header->isVisible()) {
        const QPoint in_header = header->viewport()->mapFromGlobal(global);
        if (header->viewport()->rect().contains(in_header)) {
            // The logical section is the model's column, so the right header is found even after
            // columns were moved. Beyond the last section it is -1.
            const int section = header->logicalIndexAt(in_header);
            return section >= 0 ? child(child_place(view(), -1, section)) : nullptr;
        }
    }
    return nullptr;
}

// Row and column count cells, without headers. The range check matters because -1 would pass
// through child_place() as a header, and a column too far would land in the next row.
QAccessibleInterface* TickTableAccessible::cellAt(int row, int column) const
{
    if (row < 0 || column < 0 || row >= rowCount() || column >= columnCount())
        return nullptr;
    return child(child_place(view(), row, column));
}

QString TickTableAccessible::columnDescription(int column) const
{
    return isValid() ? view()->model()->headerData(column, Qt::Horizontal).toString() : QString();
}

QString TickTableAccessible::rowDescription(int row) const
{
    // Trees and lists have no row headers, so their rows have no description.
    return isValid() && has_row_headers(view()) ? view()->model()->headerData(row, Qt::Vertical).toString() : QString();
}

int TickTableAccessible::selectedCellCount() const
{
    return isValid() && view()->selectionModel() ? view()->selectionModel()->selectedIndexes().size() : 0;
}

int TickTableAccessible::selectedColumnCount() const
{
    return selectedColumns().size();
}

int TickTableAccessible::selectedRowCount() const
{
    return selectedRows().size();
}

QList<QAccessibleInterface*> TickTableAccessible::selectedCells() const
{
    QList<QAccessibleInterface*> cells;
    if (!isValid() || !view()->selectionModel())
        return cells;
    // A selected item that its tree does not show has no row; cellAt() gives nullptr for it and it
    // is left out.
    for (const QModelIndex& index : view()->selectionModel()->selectedIndexes()) {
        if (QAccessibleInterface* cell = cellAt(row_of(view(), index), index.column()))
            cells.append(cell);
    }
    return cells;
}

// Holds the columns whose cells are selected from top to bottom; a column with a few selected
// cells does not appear.
QList<int> TickTableAccessible::selectedColumns() const
{
    QList<int> columns;
    if (!isValid() || !view()->selectionModel())
        return columns;
    for (const QModelIndex& index : view()->selectionModel()->selectedColumns())
        columns.append(index.column());
    return columns;
}

QList<int> TickTableAccessible::selectedRows() const
{
    QList<int> rows;
    if (!isValid() || !view()->selectionModel())
        return rows;
    for (const QModelIndex& index : view()->selectionModel()->selectedRows()) {
        // Selected tree rows under a collapsed parent have no shown row and are skipped.
        if (const int row = row_of(view(), index); row >= 0)
            rows.append(row);
    }
    return rows;
}

bool TickTableAccessible::isColumnSelected(int column) const
{
    return isValid() && view()->selectionModel() &&
           view()->selectionModel()->isColumnSelected(column, view()->rootIndex());
}

bool TickTableAccessible::isRowSelected(int row) const
{
    // The selection model counts rows within a parent, so the shown row is turned into an index
    // first. With A expanded over A1 and A2, shown row 2 is row 1 under A.
    const QModelIndex index = isValid() ? model_index(view(), row, 0) : QModelIndex();
    return index.isValid() && view()->selectionModel() &&
           view()->selectionModel()->isRowSelected(index.row(), index.parent());
}

// A row or a column chosen as the toolkit's table does, for each selection
// mode: one line whose cells the behaviour selects together.
bool TickTableAccessible::select_line(Qt::Orientation lines, int n)
{
    // Horizontal means a row and Vertical a column; `n` is counted as in model_index().
    const bool rows = lines == Qt::Horizontal;
    // The first cell of the line is enough, since the selection flags below stretch it over the
    // rest.
    const QModelIndex index = rows ? model_index(view(), n, 0) : model_index(view(), 0, n);
    const auto across = rows ? QAbstractItemView::SelectColumns : QAbstractItemView::SelectRows;
    const auto along = rows ? QAbstractItemView::SelectRows : QAbstractItemView::SelectColumns;
    // A view that selects whole columns cannot select a row, nor the other way round, so that
    // behaviour is refused. An `n` outside the view gives an invalid index and is refused as well.
    if (!isValid() || !index.isValid() || !view()->selectionModel() || view()->selectionBehavior() == across)
        return false;
    const auto selected = [&](int m) { return rows ? isRowSelected(m) : isColumnSelected(m); };
    switch (view()->selectionMode()) {
    case QAbstractItemView::NoSelection:
        return false;
    case QAbstractItemView::SingleSelection:
        // Single selection of items allows one cell. A row in a view of 3 columns is therefore
        // refused, while in a view of 1 column the row is that one cell and passes.
        if (view()->selectionBehavior() != along && (rows ? columnCount() : rowCount()) > 1)
            return false;
        view()->clearSelection();
        break;
    case QAbstractItemView::ContiguousSelection:
        // The new line must touch the selection or replace it. With rows 2 and 3 selected, row 4
        // extends them, but row 6 clears them and starts anew.
        if (!selected(n - 1) && !selected(n + 1))
            view()->clearSelection();
        break;
    // The remaining modes allow separate lines, so the new one is added to what is selected.
    default:
        break;
    }
    view()->selectionModel()->select(
        index, QItemSelectionModel::Select | (rows ? QItemSelectionModel::Rows : QItemSelectionModel::Columns));
    return true;
}

// Takes one line out of the selection and leaves the others. Unlike select_line() it does not look
// at the selection behaviour, just at whether the view selects at all.
bool TickTableAccessible::unselect_line(Qt::Orientation lines, int n)
{
    const bool rows = lines == Qt::Horizontal;
    const QModelIndex index = rows ? model_index(view(), n, 0) : model_index(view(), 0, n);
    if (!isValid() || !index.isValid() || !view()->selectionModel() ||
        view()->selectionMode() == QAbstractItemView::NoSelection)
        return false;
    view()->selectionModel()->select(
        index, QItemSelectionModel::Deselect | (rows ? QItemSelectionModel::Rows : QItemSelectionModel::Columns));
    return true;
}

bool TickTableAccessible::selectRow(int row)
{
    return select_line(Qt::Horizontal, row);
}

bool TickTableAccessible::selectColumn(int column)
{
    return select_line(Qt::Vertical, column);
}

bool TickTableAccessible::unselectRow(int row)
{
    return unselect_line(Qt::Horizontal, row);
}

bool TickTableAccessible::unselectColumn(int column)
{
    return unselect_line(Qt::Vertical, column);
}

void TickTableAccessible::modelChange(QAccessibleTableModelChangeEvent* event)
{
    // Inserting, removing or resetting shifts what the places stand for, so the faces are dropped
    // and made again on request. Changed data moves nothing, and faces read it afresh anyway.
    if (event->modelChangeType() != QAccessibleTableModelChangeEvent::DataChanged)
        forget_faces(children_);
}

void make_ticks_accessible(QAbstractItemView* view)
{
    // Set before the renewal, because the factory reads the property when the next interface is
    // asked for.
    view->setProperty(TICKS_PROPERTY, true);
    renew_accessible_interface(view);
}

void make_drawn_buttons_accessible(QAbstractItemView* view)
{
    // The same mark serves both uses: a cell asks its delegate for buttons whether or not the item
    // has a tick box.
    make_ticks_accessible(view);
}

// --- widgets with a context menu --------------------------------------------------------------

namespace {

// The entries of `menu` a user can choose, by text.
QList<QAction*> choosable(const QMenu* menu)
{
    QList<QAction*> out;
    for (QAction* action : menu->actions()) {
        // An entry that opens a submenu is left out, and the entries inside it are not listed
        // either. Entries without text go because the text is the name a client calls them by.
        if (!action->isSeparator() && action->isVisible() && action->isEnabled() && !action->menu() &&
            !action->text().isEmpty())
            out.append(action);
    }
    return out;
}

}  // namespace

// `source` is the same object as `widget`, seen through its other base, so it lives as long and
// isValid() speaks for both.
MenuOwnerAccessible::MenuOwnerAccessible(QWidget* widget, ContextMenuSource* source)
    : QAccessibleWidget(widget, QAccessible::Graphic), source_(source)
{}

QString MenuOwnerAccessible::text(QAccessible::Text t) const
{
    QString said = QAccessibleWidget::text(t);
    // A label without an accessible name is announced by the text it shows.
    if (t == QAccessible::Name && said.isEmpty()) {
        if (const auto* label = qobject_cast<const QLabel*>(widget()))
            said = label->text();
    }
    return said;
}

QStringList MenuOwnerAccessible::actionNames() const
{
    QStringList names = QAccessibleWidget::actionNames();
    if (!isValid())
        return names;
    // Listed ahead of the entries, and offered even when no menu can be built just now.
    names.append(showMenuAction());
    // The menu is built just to read its entries and deleted again, so the names match what the
    // menu would offer at this moment. Building it must therefore have no effect a user would
    // notice.
    const QPointer<QMenu> menu = source_->create_context_menu();
    if (!menu)
        return names;
    for (const QAction* action : choosable(menu))
        names.append(action->text());
    // Reads as null if the menu is gone by now, so it is not deleted twice.
    delete menu.data();
    return names;
}

void MenuOwnerAccessible::doAction(const QString& name)
{
    if (!isValid())
        return;
    if (name == showMenuAction()) {
        open_context_menu_from_keyboard(widget());
        return;
    }
    // Built afresh, as the menu behind actionNames() no longer exists. The entry is found again by
    // its text, and of two with the same text the first is taken.
    const QPointer<QMenu> menu = source_->create_context_menu();
    QAction* chosen = nullptr;
    for (QAction* action : menu ? choosable(menu) : QList<QAction*>()) {
        if (action->text() == name) {
            chosen = action;
            break;
        }
    }
    if (!chosen) {
        delete menu.data();
        // The name is no menu entry, so it may be one of the base class's own actions, which
        // actionNames() lists as well.
        QAccessibleWidget::doAction(name);
        return;
    }
    // As a click on the entry. What it opens may take the widget, its menu
    // and this interface with it.
    chosen->trigger();
    // The guarded pointer is a local, so this holds even if the trigger destroyed this interface;
    // no member may be used from the trigger on.
    delete menu.data();
}

// Throws away an interface made before the widget was ready for its final one, so that the next
// request goes through the factory again. One of the two kinds tested here is already right and
// stays, along with the ids clients hold.
void renew_accessible_interface(QWidget* widget)
{
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
    if (face && !dynamic_cast<TickTableAccessible*>(face) && !dynamic_cast<MenuOwnerAccessible*>(face))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(face));
}

bool opens_context_menu(const QKeyEvent* event)
{
    // The keypad flag is masked out, so it does not spoil the comparison. The rest must match
    // exactly: Shift+F10 opens the menu, Ctrl+Shift+F10 does not.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    return (event->key() == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
           (event->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier);
}

// Sends the widget the event a menu key would cause, placed at its centre as there is no mouse
// position to use. The event is delivered before the function returns, which is why it can live on
// the stack.
void open_context_menu_from_keyboard(QWidget* widget)
{
    const QPoint middle = widget->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Keyboard, middle, widget->mapToGlobal(middle));
    QCoreApplication::sendEvent(widget, &event);
}

// Call from the widget's own paint event, where Qt allows painting on it, and after the content,
// or the content covers the frame.
void draw_keyboard_focus(QWidget* widget)
{
    if (!widget->hasFocus())
        return;
    QPainter painter(widget);
    QStyleOptionFocusRect option;
    option.initFrom(widget);
    // Two pixels inside each edge: a widget of 100 by 40 gets a frame of 96 by 36.
    option.rect = widget->rect().adjusted(2, 2, -2, -2);
    widget->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, widget);
}

// Ties the label to the field and names the field by the label's text without its closing colons,
// ordinary or full-width. "Name :" loses the colon and then the space before it, giving "Name".
// The name is copied now, so call this again when the label's text changes.
void name_by_label(QLabel* label, QWidget* field)
{
    label->setBuddy(field);
    QString name = label->text().trimmed();
    while (name.endsWith(QLatin1Char(':')) || name.endsWith(QChar(0xFF1A)))  // ：
        name.chop(1);
    field->setAccessibleName(name.trimmed());
}

// --- the factory --------------------------------------------------------------------------------

namespace {

// Asked for each class of a widget from the most derived up, before the
// toolkit: a widget with a context menu answers at its own class, a table,
// tree or list given tick boxes or drawn buttons at QTableView, QTreeView or
// QListView (the toolkit answers at QAbstractItemView),
// a combo box at QComboBox, a menu bar at QMenuBar; the scroll areas' own
// classes are where the toolkit would answer with its interface; other text
// boxes and item views keep theirs (their classes come first).
QAccessibleInterface* program_factory(const QString& class_name, QObject* object)
{
    // A subclass is asked about by its own name first and matches here when Qt reaches the toolkit
    // class. Without the mark the test fails and the view keeps the toolkit's interface.
    if ((class_name == QLatin1String("QTableView") || class_name == QLatin1String("QTreeView") ||
         class_name == QLatin1String("QListView")) &&
        object->property(TICKS_PROPERTY).toBool()) {
        if (auto* view = qobject_cast<QAbstractItemView*>(object))
            return new TickTableAccessible(view);
    }
    if (class_name == QLatin1String("QComboBox")) {
        if (auto* combo = qobject_cast<QComboBox*>(object))
            return new ComboBoxAccessible(combo);
    }
    if (class_name == QLatin1String("QMenuBar")) {
        if (auto* bar = qobject_cast<QMenuBar*>(object))
            return new MenuBarAccessible(bar);
    }
    // Not tied to a class name, so a widget that can build a context menu is caught at the first
    // question, which is for its most derived class.
    if (auto* source = dynamic_cast<ContextMenuSource*>(object)) {
        if (auto* widget = qobject_cast<QWidget*>(object))
            return new MenuOwnerAccessible(widget, source);
    }
    // Null means no answer for this class; Qt then goes on to the next factory or base class.
    if (class_name != QLatin1String("QAbstractScrollArea") && class_name != QLatin1String("QScrollArea"))
        return nullptr;
    auto* area = qobject_cast<QAbstractScrollArea*>(object);
    return area ? new ScrollAreaAccessible(area) : nullptr;
}

}  // namespace

// Call early: interfaces Qt has already made are kept, and replacing one takes
// renew_accessible_interface(). Further calls do nothing.
void install_accessibility_fixes()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(&program_factory);
}

}  // namespace cq
