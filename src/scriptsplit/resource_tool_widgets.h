// What the resource organisation and reanalysis dialogs share: their group
// boxes, their run log, a size that fits the screen, and the tick rules of
// their trees.
//
// Tick trees: a node's tick applies to its enabled descendants; a parent is
// ticked when all its enabled children are, unticked when none is ticked or
// partly ticked, partly ticked otherwise, and keeps its own state when it has
// no enabled child. Clicking a partly ticked node ticks it. A locked parent
// cannot be ticked itself but shows the state of its enabled children, which
// stay tickable (Qt would disable the children of a disabled item).
// GUI thread only.
#pragma once

#include "data/json_values.h"
#include "gateway/json_metatype.h"

#include <QGroupBox>
#include <QPlainTextEdit>
#include <QSize>
#include <QString>

class QTreeWidget;
class QTreeWidgetItem;

namespace cq {

// A group box in the tools' look: bold title at the top left.
QGroupBox* make_tool_group(const QString& title, QWidget* parent = nullptr);

// The read-only run log: each line is appended, scrolled into view and
// painted at once.
class ToolLogView : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ToolLogView(QWidget* parent = nullptr);
    void append_line(const QString& line);
};

// Minimum and initial size, both cut to the available area of the screen the
// window opens on, so that no part of the window lies off a small screen.
void fit_to_screen(QWidget* window, QSize minimum, QSize initial);

// A tickable node; `enabled` false makes it greyed out and not tickable.
void make_tickable(QTreeWidgetItem* item, Qt::CheckState state, bool enabled = true);
// A parent the user cannot tick, greyed out, whose children stay tickable.
void make_locked_parent(QTreeWidgetItem* item);
// Enabled and not locked: the user may tick it.
bool is_enabled_node(const QTreeWidgetItem* item);

// The state of a parent derived from its enabled children (its own state
// when it has none).
Qt::CheckState derived_state(const QTreeWidgetItem* item);
// `item`'s state on every enabled descendant, then the ancestors derived.
void apply_tick(QTreeWidgetItem* item);
// Every enabled node below the top nodes ticked or unticked, then every
// parent derived bottom-up.
void tick_all(QTreeWidget* tree, bool ticked);
// Every parent derived bottom-up.
void derive_all(QTreeWidget* tree);

// The JSON a node carries (Qt::UserRole); null when none.
Json node_data(const QTreeWidgetItem* item);
void set_node_data(QTreeWidgetItem* item, const Json& data);

}  // namespace cq
