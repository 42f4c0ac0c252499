/*
 * Supplies the shared parts of tool windows: a styled group, a log view, window sizing and the
 * tick logic of check trees. Nodes are first set up as tickable or as locked parents; a tick then
 * spreads down to the enabled nodes, and parent states are worked out again from the bottom up.
 * All state lives in column 0 of the items: the check state, the lock flag and a JSON payload.
 * Qt's automatic tristate is switched off for tickable nodes, so parents follow their children
 * only when one of these functions is called.
 */
#include "scriptsplit/resource_tool_widgets.h"

#include <QColor>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <algorithm>

namespace cq {
namespace {

const char* const GROUP_STYLE =
    "QGroupBox { font-weight: bold; margin-top: 18px; padding-top: 12px; }"
    "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; padding: 0 6px; }";

// One past Qt::UserRole, which holds the node's JSON, so the two values do not overwrite each
// other.
const int LOCKED_ROLE = Qt::UserRole + 1;

bool is_locked(const QTreeWidgetItem* item)
{
    return item->data(0, LOCKED_ROLE).toBool();
}

// Sets `state` on every enabled node below `item`, locked ones passed through.
void set_below(QTreeWidgetItem* item, Qt::CheckState state)
{
    for (int i = 0; i < item->childCount(); ++i) {
        QTreeWidgetItem* child = item->child(i);
        if (is_enabled_node(child))
            child->setCheckState(0, state);
        // A node that is disabled but not locked ends the descent, and everything under it keeps
        // its state.
        if (is_enabled_node(child) || is_locked(child))
            set_below(child, state);
    }
}

bool has_enabled_child(const QTreeWidgetItem* item)
{
    for (int i = 0; i < item->childCount(); ++i) {
        if (is_enabled_node(item->child(i)))
            return true;
    }
    return false;
}

// Parents after their children.
void derive_below(QTreeWidgetItem* item)
{
    for (int i = 0; i < item->childCount(); ++i)
        derive_below(item->child(i));
    // Leaves keep their own tick; they are what the parent states are computed from.
    if (item->childCount() > 0)
        item->setCheckState(0, derived_state(item));
}

}  // namespace

QGroupBox* make_tool_group(const QString& title, QWidget* parent)
{
    auto* group = new QGroupBox(title, parent);
    group->setStyleSheet(QString::fromLatin1(GROUP_STYLE));
    return group;
}

ToolLogView::ToolLogView(QWidget* parent) : QPlainTextEdit(parent)
{
    setReadOnly(true);
}

void ToolLogView::append_line(const QString& line)
{
    appendPlainText(line);
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    // Lets the new line appear while a long task occupies the GUI thread. User input is held back
    // so that a click cannot start another action in the middle of it.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void fit_to_screen(QWidget* window, QSize minimum, QSize initial)
{
    QScreen* screen = window->parentWidget() ? window->parentWidget()->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        // Room for the title bar and the frame.
        const QSize room = screen->availableGeometry().size() - QSize(16, 48);
        // Each dimension is limited separately: with 1366x728 available the room is 1350x680, so a
        // minimum of 1400x600 becomes 1350x600.
        minimum = minimum.boundedTo(room);
        initial = initial.boundedTo(room);
    }
    window->setMinimumSize(minimum);
    window->resize(initial.expandedTo(minimum));
}

void make_tickable(QTreeWidgetItem* item, Qt::CheckState state, bool enabled)
{
    Qt::ItemFlags flags = item->flags() | Qt::ItemIsUserCheckable;
    // Automatic tristate would have Qt compute parent states by its own rule, and user tristate
    // would let a click stop at the partial state.
    flags &= ~Qt::ItemIsAutoTristate;
    flags &= ~Qt::ItemIsUserTristate;
    if (enabled)
        flags |= Qt::ItemIsEnabled;
    else
        flags &= ~Qt::ItemIsEnabled;
    item->setFlags(flags);
    item->setCheckState(0, enabled ? state : Qt::Unchecked);
}

void make_locked_parent(QTreeWidgetItem* item)
{
    // The item stays enabled for Qt because disabling a tree item also disables its children,
    // which must remain tickable. Hence the separate lock flag and the grey set by hand.
    item->setFlags((item->flags() | Qt::ItemIsEnabled) & ~Qt::ItemIsUserCheckable);
    item->setCheckState(0, Qt::Unchecked);
    item->setData(0, LOCKED_ROLE, true);
    for (int c = 0; c < item->columnCount(); ++c)
        item->setForeground(c, QColor(QStringLiteral("#9e9e9e")));
}

bool is_enabled_node(const QTreeWidgetItem* item)
{
    return item->flags().testFlag(Qt::ItemIsEnabled) && !is_locked(item);
}

// Disabled children are ignored: ticked, ticked and disabled gives 2 of 2, so Checked, while
// ticked and partly ticked gives PartiallyChecked. With no child that counts, the item's present
// state is returned.
Qt::CheckState derived_state(const QTreeWidgetItem* item)
{
    int enabled = 0;
    int ticked = 0;
    int partly = 0;
    for (int i = 0; i < item->childCount(); ++i) {
        const QTreeWidgetItem* child = item->child(i);
        // A locked parent counts through the children it lets the user tick.
        if (!is_enabled_node(child) && !(is_locked(child) && has_enabled_child(child)))
            continue;
        ++enabled;
        if (child->checkState(0) == Qt::Checked)
            ++ticked;
        else if (child->checkState(0) == Qt::PartiallyChecked)
            ++partly;
    }
    if (enabled == 0)
        return item->checkState(0);
    if (ticked == enabled)
        return Qt::Checked;
    if (ticked == 0 && partly == 0)
        return Qt::Unchecked;
    return Qt::PartiallyChecked;
}

void apply_tick(QTreeWidgetItem* item)
{
    // A partial state is treated as ticked, so the whole branch becomes ticked.
    const Qt::CheckState state = item->checkState(0) == Qt::Unchecked ? Qt::Unchecked : Qt::Checked;
    item->setCheckState(0, state);
    set_below(item, state);
    derive_below(item);
    // Goes from the nearest parent upwards, since each state is derived from the level just below
    // it.
    for (QTreeWidgetItem* parent = item->parent(); parent; parent = parent->parent())
        parent->setCheckState(0, derived_state(parent));
}

void tick_all(QTreeWidget* tree, bool ticked)
{
    // Top-level items are not set here; derive_all computes them from their children, and one
    // without children keeps its state.
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        set_below(tree->topLevelItem(i), ticked ? Qt::Checked : Qt::Unchecked);
    derive_all(tree);
}

void derive_all(QTreeWidget* tree)
{
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        derive_below(tree->topLevelItem(i));
}

Json node_data(const QTreeWidgetItem* item)
{
    const QVariant value = item->data(0, Qt::UserRole);
    // An item that was given no data yields a default Json instead of failing.
    return value.canConvert<Json>() ? value.value<Json>() : Json();
}

void set_node_data(QTreeWidgetItem* item, const Json& data)
{
    item->setData(0, Qt::UserRole, QVariant::fromValue(data));
}

}  // namespace cq
