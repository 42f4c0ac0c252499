// What the resource organisation and reanalysis dialogs share: their group
// boxes, their run log, the tick rules of their trees, the nodes of their result trees and the run of their worker.
//
// Tick trees: a node's tick applies to its enabled descendants; a parent is
// ticked when all its enabled children are, unticked when none is ticked or
// partly ticked, partly ticked otherwise, and keeps its own state when it has
// no enabled child. Clicking a partly ticked node ticks it. A locked parent
// cannot be ticked itself but shows the state of its enabled children, which
// stay tickable (Qt would disable the children of a disabled item).
// GUI thread only.
#pragma once

#include "data/json_metatype.h"
#include "data/json_values.h"
#include "gateway/llm_task.h"

#include <QGroupBox>
#include <QPlainTextEdit>
#include <QString>

#include <functional>
#include <optional>

class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTreeWidget;
class QTreeWidgetItem;

namespace cq {

class FileSelectorRow;
class LLMSelector;
class ResourceToolWorker;
class ScriptFileRow;
class ToolLogView;
class UserPrompts;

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

// A frameless scroll area around `content` (the tools' inputs), so that on
// a low screen the inputs scroll instead of being squeezed.
QScrollArea* scrolling_inputs(QWidget* content, QWidget* parent = nullptr);

// Raises the least height of `tree` so that `rows` rows of ticked text show
// below its header, as its own font and style draw them.
void keep_rows_in_view(QTreeWidget* tree, int rows);
// Makes the least height of `edit` that of `lines` lines of its text.
void keep_lines_in_view(QPlainTextEdit* edit, int lines);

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
// Locks each group of `tree` (a tickable node that carries no data of its
// own) with no node below it the user may tick: nothing under it would be
// written, so it can neither be ticked nor show a tick.
void lock_groups_over_nothing(QTreeWidget* tree);

// The JSON a node carries (Qt::UserRole); null when none.
Json node_data(const QTreeWidgetItem* item);
void set_node_data(QTreeWidgetItem* item, const Json& data);

namespace result_tree {

// The columns of a result tree: the entry, its status, a note.
enum Column { NAME = 0, STATUS = 1, NOTE = 2 };

// A tickable node under `parent` (name and note also as tooltips) carrying
// `data` when it is not null.
QTreeWidgetItem* add_node(QTreeWidgetItem* parent, const QString& name, const QString& status, const QString& note,
                          bool ticked, bool enabled, const Json& data = Json());
// The issues the check found in an entry, joined with "；".
QString issues_text(const Json& entry);

}  // namespace result_tree

// What both resource tools read: the screenplay and storyboard they analyse,
// the model, and the scene, character and prop files they change. The
// dialogs inherit it so that each input stays a member of its own.
struct ResourceToolInputs {
    ScriptFileRow* script_row = nullptr;
    QLineEdit* storyboard_edit = nullptr;
    QPushButton* storyboard_btn = nullptr;
    LLMSelector* llm_selector = nullptr;
    FileSelectorRow* scene_row = nullptr;
    FileSelectorRow* character_row = nullptr;
    FileSelectorRow* prop_row = nullptr;

    // The screenplay and storyboard rows, added to `form` of `group`.
    void add_source_rows(QWidget* group, QFormLayout* form, UserPrompts* prompts);
    // The model group, numbered second in both tools.
    QGroupBox* make_model_group(QWidget* parent);
    // The scene, character and prop rows, added to `form` of `group`.
    void add_resource_rows(QWidget* group, QFormLayout* form, UserPrompts* prompts);
    // "选择" beside the storyboard.
    void browse_storyboard(QWidget* dialog, UserPrompts& prompts);

    struct SourcePaths {
        QString script;
        QString storyboard;
    };
    // The screenplay, a readable storyboard and three valid resource files,
    // or a box telling what is wrong. `missing_hint` follows the name of a
    // resource file that is not chosen.
    std::optional<SourcePaths> check_files(QWidget* dialog, UserPrompts& prompts,
                                           const QString& missing_hint = QString()) const;
    // The Mintway target of the chosen model, or a box that says why there is
    // no key (still being read, a store that did not answer, none stored).
    std::optional<LlmTask> llm_target(QWidget* dialog, UserPrompts& prompts) const;
    // What every resource worker is told: the sources, the model and the files.
    Json worker_options(const SourcePaths& sources, const LlmTask& target) const;
};

// Whether the rules in `kinds` are in the knowledge base; when not, says so
// in `status` and lists what is missing in `log_view`.
bool knowledge_ready(const QStringList& kinds, QWidget* dialog, QLabel* status, ToolLogView* log_view);

// A failed analysis: told in `status` ("✗ " + `title`), the log and an error
// box titled `title`.
void report_analysis_failure(const Json& result, QWidget* dialog, UserPrompts& prompts, QLabel* status,
                             ToolLogView* log_view, const QString& title = QStringLiteral("分析失败"));

// Whether the dialog may close: it asks first while its `work` runs.
bool may_close_while_running(bool running, QWidget* dialog, UserPrompts& prompts,
                             const QString& work = QStringLiteral("分析"));

// Starts `worker` as a dialog thread of `dialog`: its progress lines go to
// `log`; its answer goes to `on_done` only while it is still the dialog's
// worker (`current`; an earlier run's late answer is dropped), and a fault
// there is logged after `fault_head`, not thrown.
void start_analysis_worker(QObject* dialog, ResourceToolWorker* worker, const std::function<void(const QString&)>& log,
                           const std::function<const ResourceToolWorker*()>& current,
                           const std::function<void(bool ok, const Json& result)>& on_done,
                           const QString& fault_head = QStringLiteral("处理分析结果失败："));

}  // namespace cq
