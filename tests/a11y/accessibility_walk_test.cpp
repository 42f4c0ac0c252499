// Reads the main window and every dialog the way a screen reader does: the
// whole accessibility tree (names, roles, states, extents, texts, values,
// actions), every table cell with its headers, indices out of range, and the
// nodes read before read again after the lists under them lost rows or were
// rebuilt — also halfway through reading a table, as a client holding an old
// row count does. Runs in the sanitizer build too (`make test-sanitize`),
// where a read of freed memory fails it.
#include "account/api_key_prompt_dialog.h"
#include "account/api_log_viewer.h"
#include "account/gateway_config_dialog.h"
#include "app/fake_window_services.h"
#include "app/json_viewer_dialog.h"
#include "app/main_window.h"
#include "app/missing_report_dialog.h"
#include "app/path_check_dialogs.h"
#include "assistants/widgets/attempt_viewer.h"
#include "assistants/widgets/auto_image_gen_dialog.h"
#include "assistants/widgets/dialogue_translator_dialog.h"
#include "assistants/widgets/image_edit_dialog.h"
#include "assistants/widgets/image_history_dialog.h"
#include "assistants/widgets/prompt_optimize_log_dialog.h"
#include "assistants/widgets/prompt_optimizer_dialog.h"
#include "batch/widgets/audio_batch.h"
#include "batch/widgets/auto_batch_progress_dialog.h"
#include "batch/widgets/batch_generate_dialog.h"
#include "batch/widgets/batch_report_dialogs.h"
#include "batch/widgets/drag_export_dialog.h"
#include "generation/generation_tasks.h"
#include "generation/widgets/generation_settings_dialog.h"
#include "generation/widgets/image_generation_dialog.h"
#include "generation/widgets/task_manager_dialog.h"
#include "generation/widgets/video_generation_dialog.h"
#include "scriptsplit/widgets/resource_reanalyze_dialog.h"
#include "support/fake_prompts.h"
#include "support/test_utils.h"
#include "ui/accessibility.h"
#include "ui/knowledge_config_dialog.h"
#include "ui/project_dialogs.h"

#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#include <QAbstractItemView>
#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace cq {
namespace {

using test::u;
namespace gt = generation_tasks;

// What a screen reader's connection does first: the views announce their
// model changes (and the toolkit drops the cells it cached) only while the
// platform's accessibility is on.
void turn_accessibility_on()
{
    // QAccessible::isActive() asks this platform object, so the switch has to be thrown here and
    // not only on the QAccessible side.
    QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(true);
}

// Warnings of the toolkit's accessibility layer while the walk reads what
// the views say they hold: a row or cell the model announced but cannot give.
class IndexWarnings {
public:
    // A Qt message handler is a plain function pointer and carries no object, so the instance is
    // published through current_. Only one IndexWarnings may be alive at a time, because a second
    // would take over current_ from the first.
    IndexWarnings() : previous_(qInstallMessageHandler(&IndexWarnings::handle)) { current_ = this; }
    // The old handler goes back in first. Only then is current_ cleared, so no message reaches
    // handle() while it points at a dying object.
    ~IndexWarnings()
    {
        qInstallMessageHandler(previous_);
        current_ = nullptr;
    }
    // A copy's destructor would put the old handler back while the first object still counts on
    // its own.
    IndexWarnings(const IndexWarnings&) = delete;
    IndexWarnings& operator=(const IndexWarnings&) = delete;

    // Reads of indices out of range on purpose warn too; they are let pass.
    bool quiet = true;
    // Collected over the whole life of the object. walk_window() expects it to be empty after both
    // walks.
    QStringList found;

private:
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        // A message is collected only while quiet is true, and only if it is a warning naming both
        // QAccessible and an index (in any letter case). Setting quiet to false lets such warnings
        // pass uncollected.
        if (current_ && current_->quiet && type == QtWarningMsg &&
            text.contains(QLatin1String("index"), Qt::CaseInsensitive) && text.contains(QLatin1String("QAccessible")))
            current_->found.append(text);
        // Everything is handed on, collected or not, so the test log still shows what the toolkit
        // said.
        if (current_ && current_->previous_)
            current_->previous_(type, context, text);
    }
    static inline IndexWarnings* current_ = nullptr;
    QtMessageHandler previous_;
};

// Reads an accessibility tree and remembers it by id, never by pointer. An interface may be
// deleted whenever a list under it changes, while an id can be looked up again and then gives null
// or an invalid node. For this reason every step that may run dialog code is followed by a fresh
// lookup.
class Walker {
public:
    // Runs once per table, halfway through its cells: what changes the rows.
    std::function<void()> change_midway;
    // As a member, the handler is in place exactly as long as the walker lives, and every walk and
    // reread adds to the same list.
    IndexWarnings warnings;
    // The name of every node read but the labels' own, and of the label a
    // node is labelled by without the closing colon (on Linux a combo box is
    // named by its current text, its label reaching the screen reader as a
    // relation).
    QStringList names;

    // Reads every node under `root`; keeps their ids to read them again.
    void walk(QAccessibleInterface* root, const QString& path)
    {
        // A null root fails the test but ends only this function; the caller carries on with
        // whatever was read before.
        ASSERT_NE(root, nullptr) << path.toStdString();
        visit(root, path, 0);
    }

    // Reads again, by id as a client holds them, the nodes read before; some
    // are gone and must answer as gone.
    void reread()
    {
        // read() never appends to seen_, so this loop stays valid. Tables get no selection changes
        // and no midway change here, since those belong to read_table().
        for (QAccessible::Id id : seen_) {
            QAccessibleInterface* node = QAccessible::accessibleInterface(id);
            // A removed row shows up in one of two ways: its id is no longer known (null), or the
            // interface still exists but its object is gone (invalid). Both are expected and
            // skipped.
            if (!node || !node->isValid())
                continue;
            read(node);
            // Goes up and back down again, so the parent must find a node it may have cached
            // before the lists changed.
            if (QAccessibleInterface* parent = node->parent())
                parent->indexOfChild(node);
        }
    }

    // Counts visits, not distinct nodes: one read in two walks counts twice.
    int nodes() const { return static_cast<int>(seen_.size()); }

private:
    // The root has depth 0, so nodes down to depth 60 are read and anything deeper ends the
    // recursion.
    static constexpr int kMaxDepth = 60;
    static constexpr int kMaxChildren = 400;  // of one node; a long list is read in part
    // Limits the cell reading and the selecting in read_table(). The table's children are visited
    // afterwards under kMaxChildren instead.
    static constexpr int kMaxRows = 60;       // of one table

    // The answers are thrown away; what counts is that each question can be asked without a crash,
    // a bad read or an index warning. It is also used for cells reached by row and column, which
    // are not recorded in seen_ here.
    void read(QAccessibleInterface* node)
    {
        for (QAccessible::Text t : {QAccessible::Name, QAccessible::Description, QAccessible::Value, QAccessible::Help,
                                    QAccessible::Accelerator})
            node->text(t);
        node->role();
        node->state();
        const QRect rect = node->rect();
        // The hit test takes screen coordinates, and a node without a size has no centre worth
        // asking about.
        if (rect.isValid())
            node->childAt(rect.center().x(), rect.center().y());
        node->object();
        node->window();
        // An empty field gives a count of 0, so the range (0, 0) and offset 0 are asked for. With
        // five characters the offsets below ask around character 2.
        if (QAccessibleTextInterface* text = node->textInterface()) {
            const int count = text->characterCount();
            text->text(0, count);
            text->cursorPosition();
            text->selectionCount();
            int start = 0, end = 0;
            // Not by word: the toolkit's word search (Qt 5.15) never ends on
            // a line edit holding Chinese text only.
            text->textAtOffset(count / 2, QAccessible::CharBoundary, &start, &end);
            text->textAtOffset(count / 2, QAccessible::LineBoundary, &start, &end);
            text->attributes(0, &start, &end);
        }
        if (QAccessibleValueInterface* value = node->valueInterface()) {
            value->currentValue();
            value->minimumValue();
            value->maximumValue();
        }
        // Actions are listed and described but not triggered, since running them could close the
        // window or open others in the middle of the walk.
        if (QAccessibleActionInterface* action = node->actionInterface()) {
            for (const QString& name : action->actionNames())
                action->localizedActionDescription(name);
        }
        // Cells found through cellAt() and cells met as ordinary children both arrive here, so
        // their headers are read either way.
        if (QAccessibleTableCellInterface* cell = node->tableCellInterface())
            read_cell(cell);
    }

    // The header interfaces are used at once and not kept, because a later change of the model may
    // delete them.
    void read_cell(QAccessibleTableCellInterface* cell)
    {
        cell->rowIndex();
        cell->columnIndex();
        cell->rowExtent();
        cell->columnExtent();
        cell->isSelected();
        for (QAccessibleInterface* header : cell->rowHeaderCells())
            header->text(QAccessible::Name);
        for (QAccessibleInterface* header : cell->columnHeaderCells())
            header->text(QAccessible::Name);
        cell->table();
    }

    // Works in four passes: the table's own facts, the cells (with the midway change), selecting
    // row by row, and indices out of range. The second and third can destroy the table, so its id
    // is taken first and the pointer is fetched again after each risky step.
    void read_table(QAccessibleInterface* node)
    {
        const QAccessible::Id table_id = QAccessible::uniqueId(node);
        QAccessibleTableInterface* table = node->tableInterface();
        // Both counts are taken once and kept on purpose. After the midway change they are the
        // stale numbers that the later loops and the out-of-range questions go on using.
        const int rows = table->rowCount();
        const int columns = table->columnCount();
        table->caption();
        table->summary();
        table->selectedCellCount();
        for (QAccessibleInterface* cell : table->selectedCells())
            cell->text(QAccessible::Name);
        table->selectedRows();
        table->selectedColumns();
        for (int c = 0; c < columns; ++c) {
            table->columnDescription(c);
            table->isColumnSelected(c);
        }
        // With 100 rows, 60 are read and the change comes before row 30. With 3 rows it comes
        // before row 1, and with a single row before row 0. An empty table never enters the loop,
        // so no change runs for it.
        const int shown_rows = std::min(rows, kMaxRows);
        bool changed = false;
        for (int r = 0; r < shown_rows; ++r) {
            if (!changed && change_midway && r >= shown_rows / 2) {
                // The rows change under a client still counting the old ones.
                changed = true;
                // Runs dialog code that may rebuild or delete this table, after which the old
                // table pointer must not be touched.
                change_midway();
                QAccessibleInterface* again = QAccessible::accessibleInterface(table_id);
                // If the table did not survive, there is nothing left to read; visit() looks the
                // node up again and stops as well.
                if (!again || !again->isValid() || !again->tableInterface())
                    return;
                table = again->tableInterface();
                warnings.quiet = false;  // rows past the new end are out of range now
            }
            table->rowDescription(r);
            table->isRowSelected(r);
            for (int c = 0; c < columns; ++c) {
                // A null cell is the proper answer for a row that no longer exists, so it is
                // skipped and not counted as a failure.
                if (QAccessibleInterface* cell = table->cellAt(r, c))
                    read(cell);
            }
        }
        // Rows selected one after the other, as a client moving down the
        // list does (a dialog may rebuild what it shows on each).
        for (int r = 0; r < std::min(rows, kMaxRows); ++r) {
            // Selecting the previous row may have rebuilt the table, either directly or in the
            // events processed at the end of that round.
            QAccessibleInterface* again = QAccessible::accessibleInterface(table_id);
            if (!again || !again->isValid() || !again->tableInterface())
                return;
            warnings.quiet = false;  // rows may be gone by now
            again->tableInterface()->selectRow(r);
            // Slots connected to the selection run inside selectRow(), so the table may already be
            // a different one, or gone, before the row is unselected.
            again = QAccessible::accessibleInterface(table_id);
            if (again && again->isValid() && again->tableInterface())
                again->tableInterface()->unselectRow(r);
            // Collecting starts again before the events are processed, so warnings raised by the
            // dialog's own reaction to the selection do count.
            warnings.quiet = true;
            // Lets queued reactions to the selection happen now, between two rows, and not all at
            // once after the loop.
            QCoreApplication::processEvents();
        }
        // The interface passed in may have been deleted by the selecting above, so the parameter
        // is replaced by a fresh lookup.
        node = QAccessible::accessibleInterface(table_id);
        if (!node || !node->isValid() || !node->tableInterface())
            return;
        // Out of range, as a client with a stale count asks.
        warnings.quiet = false;
        table = node->tableInterface();
        // For a table that had 3 rows and 2 columns the pairs are (-1, 0), (0, -1), (3, 0), (0, 2)
        // and (6, 5): just before the start, just past the end and well past it in both
        // directions.
        for (const auto& [r, c] :
             std::vector<std::pair<int, int>>{{-1, 0}, {0, -1}, {rows, 0}, {0, columns}, {rows + 3, columns + 3}}) {
            table->cellAt(r, c);
            table->isRowSelected(r);
            table->isColumnSelected(c);
            table->rowDescription(r);
            table->columnDescription(c);
        }
        warnings.quiet = true;
    }

    // Reads a node before its children, then asks past their end. The id is stored before anything
    // can change, so reread() finds a node even if its table was rebuilt while being read. Since a
    // nested table may run the midway change, no interface pointer is trusted across a call that
    // reads a table or a child.
    void visit(QAccessibleInterface* node, const QString& path, int depth)
    {
        // Nodes that are already gone are neither recorded nor descended into.
        if (!node->isValid() || depth > kMaxDepth)
            return;
        seen_.push_back(QAccessible::uniqueId(node));
        read(node);
        // A label's own text must not count. Otherwise a field without an accessible name would
        // seem named merely because its label is on the screen beside it.
        if (node->role() != QAccessible::StaticText)
            names.append(node->text(QAccessible::Name));
        for (const auto& [label, relation] : node->relations(QAccessible::Label)) {
            QString text = label->text(QAccessible::Name);
            // Handles the ASCII and the full-width colon, and several in a row: "时代：" is kept as
            // "时代". Other trailing characters, a space included, stay.
            while (text.endsWith(QLatin1Char(':')) || text.endsWith(QChar(0xFF1A)))
                text.chop(1);
            names.append(text);
        }
        const QAccessible::Id id = QAccessible::uniqueId(node);
        if (node->tableInterface()) {
            read_table(node);
            // The table may have been rebuilt while it was read.
            node = QAccessible::accessibleInterface(id);
            // A table that disappeared while it was read has no children left to visit.
            if (!node || !node->isValid())
                return;
        }
        // Taken after the table pass, so it reflects any rebuild done there. It can still go stale
        // while the children are visited, which is why a null child is skipped below.
        const int count = node->childCount();
        for (int i = 0; i < std::min(count, kMaxChildren); ++i) {
            // Visiting the previous child may have changed the lists and deleted this node's
            // interface, so it is looked up in every round.
            node = QAccessible::accessibleInterface(id);
            if (!node || !node->isValid())
                return;
            QAccessibleInterface* child = node->child(i);
            if (!child)
                continue;
            // Asks the parent for the way back to the child it has just handed out.
            node->indexOfChild(child);
            visit(child, path + QLatin1Char('/') + QString::number(i), depth + 1);
        }
        node = QAccessible::accessibleInterface(id);
        if (!node || !node->isValid())
            return;
        // Past the end, as a client with a stale count asks (the bridge
        // answers negative indices itself).
        warnings.quiet = false;
        // count is the full number of children even where only the first 400 were visited, so with
        // 1000 children the indices 1000 and 1005 are asked for. Warnings are let pass just for
        // these two calls, not during the visits above.
        node->child(count);
        node->child(count + 5);
        warnings.quiet = true;
    }

    // Appended to by visit() and never cleared, so a reread after the second walk covers the nodes
    // of both.
    std::vector<QAccessible::Id> seen_;
};

// What every window's lists go through between two reads: rows removed,
// then the whole list built again.
void shrink_lists(QWidget* window)
{
    // Drops the last row; a table already empty stays at 0 and does not get a negative count.
    for (QTableWidget* table : window->findChildren<QTableWidget*>())
        table->setRowCount(std::max(0, table->rowCount() - 1));
    for (QListWidget* list : window->findChildren<QListWidget*>()) {
        // takeItem() gives the item to the caller, so it must be deleted here; deleting it also
        // frees what it holds.
        if (list->count() > 0)
            delete list->takeItem(list->count() - 1);
    }
    // Only top-level items are removed, each together with its children, and ownership again
    // passes to this code.
    for (QTreeWidget* tree : window->findChildren<QTreeWidget*>()) {
        if (tree->topLevelItemCount() > 0)
            delete tree->takeTopLevelItem(tree->topLevelItemCount() - 1);
    }
}

void press_refresh(QWidget* window)
{
    // Matches the full button text only. click() runs the connected slots before it returns, so
    // the lists are normally rebuilt by the time the next button is looked at.
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        if (button->text() == QStringLiteral("刷新") && button->isEnabled())
            button->click();
    }
}

// One window, read three times: as it opens, after its lists changed (and
// halfway through each table), and after it is gone. Returns the names read
// the first time.
QStringList walk_window(QWidget* window, const std::function<void()>& change)
{
    // Widgets get their final layout when shown, and the events have to be processed before the
    // nodes report real extents.
    window->show();
    QCoreApplication::processEvents();
    // Created after the window is shown, so index warnings raised while it was being built are not
    // held against it.
    Walker walker;
    // Rows go first, then the refresh and the caller's change rebuild the lists, so both shrinking
    // and refilling happen under nodes already read. It runs once between the walks and again for
    // each non-empty table of the second walk, so it must bear repetition.
    const auto change_all = [&] {
        shrink_lists(window);
        press_refresh(window);
        if (change)
            change();
        QCoreApplication::processEvents();
    };
    walker.walk(QAccessible::queryAccessibleInterface(window), window->windowTitle());
    // Guards against a walk that passes because it found almost nothing: at least four nodes are
    // required.
    EXPECT_GT(walker.nodes(), 3) << window->windowTitle().toStdString();
    // Copied now because the second walk appends to the same list, and the expected names must be
    // there as the window opens.
    const QStringList first_names = walker.names;

    change_all();
    // The first read had no changes during it; here the ids of removed rows are asked for again
    // for the first time.
    walker.reread();
    // Set for the second walk only, so the first one gives a steady picture of the window.
    walker.change_midway = change_all;
    walker.walk(QAccessible::queryAccessibleInterface(window), window->windowTitle());
    walker.change_midway = nullptr;
    walker.reread();
    EXPECT_TRUE(walker.warnings.found.isEmpty())
        << window->windowTitle().toStdString() << ": " << walker.warnings.found.join(QLatin1Char('\n')).toStdString();

    // This function owns the window it is given and ends its life here. Callers pass a raw or
    // released pointer and must not use it afterwards.
    delete window;
    // Objects handed to deleteLater() are not reliably freed by processEvents() outside a running
    // event loop, so their deletion is delivered explicitly.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    // The ids outlive the widgets. An interface still registered for a destroyed object would be
    // read here and show up as a use of freed memory.
    walker.reread();
    return first_names;
}

// The names in `wanted` that are not among `read`.
QStringList missing_names(const QStringList& read, const QStringList& wanted)
{
    // Compares whole strings, so a name with an extra colon or prefix counts as missing. The
    // result keeps the order of wanted, and empty means success.
    QStringList missing;
    for (const QString& name : wanted) {
        if (!read.contains(name))
            missing.append(name);
    }
    return missing;
}

// Gives each test its own copy of the sample project and removes the dialogs left open at the end.
class AccessibilityWalk : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Runs once per suite. DialogWalk inherits it, so in a full run these calls are made a
        // second time in the same process.
        turn_accessibility_on();
        install_accessibility_fixes();
    }

    void SetUp() override
    {
        // Works on a copy, because the windows and some cases write into the project folder. Only
        // plain files are copied, not subfolders, and a failed copy stops the test before its body
        // runs.
        const QString sample = QStringLiteral(CQ_EXAMPLES_DIR "/sample");
        for (const QString& name : QDir(sample).entryList(QDir::Files))
            ASSERT_TRUE(QFile::copy(sample + QLatin1Char('/') + name, dir_.file(name))) << name.toStdString();
        project_ = dir_.file(u("示例项目.aiproj"));
    }

    void TearDown() override
    {
        // Boxes a dialog opened; one may own another.
        std::vector<QPointer<QWidget>> left;
        // Collected before anything is deleted, since each deletion changes the list of top-level
        // widgets.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (qobject_cast<QDialog*>(w))
                left.emplace_back(w);
        }
        // If deleting one dialog also destroys a box it owned, that box's QPointer turns null and
        // deleting null does nothing.
        for (const QPointer<QWidget>& w : left)
            delete w.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    std::unique_ptr<MainWindow> open_window()
    {
        test::FakeSetup setup;
        setup.settings["mintway_api_key"] = "sk-test";
        auto window = std::make_unique<MainWindow>(fakes_.make(setup));
        // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // function that returns one.
        EXPECT_TRUE(window->load_project(project_));
        return window;
    }

    test::TempDir dir_;
    QString project_;
    test::FakeServices fakes_;
    std::shared_ptr<test::FakePrompts> prompts_ = std::make_shared<test::FakePrompts>();
};

// The page tabs in the menu bar's corner, and the shot panel's fields and
// "+" buttons by the names their labels give them.
TEST_F(AccessibilityWalk, MainWindowWithTheSampleProject)
{
    auto window = open_window();
    // walk_window() deletes the window, so ownership is released to it. The raw pointer is for the
    // callback alone, which runs only before that deletion.
    MainWindow* w = window.get();
    const QStringList names = walk_window(window.release(), [w, this] {
        // The project read again: every page's model is rebuilt.
        EXPECT_TRUE(w->load_project(project_));
    });
    const QStringList missing = missing_names(
        names,
        {u("分镜"),         u("场景"),         u("人物"),     u("物品"),     u("对应剧本原文"), u("图片提示词"),
         u("室内外"),       u("时代"),         u("季节"),     u("天气"),     u("时段"),         u("场景名称"),
         u("来源分镜"),     u("视频提示词"),   u("中文旁白"), u("外语旁白"), u("添加首帧人物"), u("添加首帧物品"),
         u("添加视频人物"), u("添加视频物品"), u("添加对话"), u("说话人"),   u("语气"),         u("类型"),
         u("中文台词"),     u("外语台词")});
    EXPECT_TRUE(missing.isEmpty()) << missing.join(QStringLiteral(", ")).toStdString();
}

// For attempt 2 this gives the time 10:02:00, the prompt "第 2 版" and an average of 72.0. The fixed
// "10:0" in front means the number must be a single digit. The picture path points nowhere, so a
// dialog has to cope without the file.
Json attempt_record(int attempt)
{
    return Json{{"attempt", attempt},
                {"time", "2026-01-01 10:0" + std::to_string(attempt) + ":00"},
                {"source_prompt", "雨夜"},
                {"prompt", "第 " + std::to_string(attempt) + " 版"},
                {"image_path", "/不存在/" + std::to_string(attempt) + ".jpg"},
                {"scores", Json::array()},
                {"avg_score", 70.0 + attempt},
                {"success", false},
                {"detail", "方式1未达成"}};
}

// Four items named 1-01 to 1-04. Those at index 1 and 3 are marked as generated, the others as
// lacking their first frame, and only index 1 is tagged red. The batch case looks for names built
// from the first and the last.
std::vector<BatchItem> batch_items()
{
    std::vector<BatchItem> items;
    for (int i = 0; i < 4; ++i) {
        BatchItem item;
        item.id.index = i;
        item.name = QStringLiteral("1-0%1").arg(i + 1);
        item.field_label = u("首帧图片");
        item.status_text = i % 2 ? u("已生成") : u("缺少首帧图片");
        item.color_tag = i == 1 ? QStringLiteral("red") : QString();
        item.prompt = u("提示词");
        items.push_back(std::move(item));
    }
    return items;
}

// What a dialog is built from: the window with the sample project open.
struct DialogContext {
    // Held by reference, so the window must outlive the dialog; the test guarantees this by
    // letting walk_window() delete the dialog first.
    MainWindow& window;
    std::shared_ptr<test::FakePrompts> prompts;
    QString dir;  // the project's folder
};

// Each dialog the window opens: how to build it, what changes its lists and
// names a screen reader must find in it.
struct DialogCase {
    // Becomes part of the test's name, so it has to be unique and may hold only letters, digits
    // and underscores.
    const char* name;
    // Returns a new dialog owned by the caller.
    std::function<QDialog*(DialogContext&)> make;
    // May be empty. Otherwise it runs several times on the same dialog, once between the walks and
    // once per non-empty table, so it must work from whatever state the last run left.
    std::function<void(QDialog*)> change;
    QStringList named = {};
};

// A failed case names its dialog.
void PrintTo(const DialogCase& c, std::ostream* os)
{
    *os << c.name;
}

class DialogWalk : public AccessibilityWalk, public ::testing::WithParamInterface<DialogCase> {};

// Builds only descriptions and lambdas. No widget is created until a test calls make, so the list
// can be put together before there is an application object.
std::vector<DialogCase> dialog_cases()
{
    // An empty model list keeps the dialogs from fetching one. The lambdas capture it by value
    // because they outlive this function.
    const auto no_models = [] { return std::vector<ModelOption>(); };
    return {
        {"knowledge_base", [](DialogContext&) { return new KnowledgeConfigDialog(nullptr, widget_prompts()); },
         [](QDialog* d) {
             // The cast relies on make of the same case having built exactly this type; the same
             // goes for the casts in the cases below.
             auto* kb = static_cast<KnowledgeConfigDialog*>(d);
             kb->table()->setRowCount(2);
             kb->_refresh_table();
         }},
        {"first_frame",
         [](DialogContext&) {
             GenerateFirstFrameDialog::Options o;
             o.ref_images = Json::array();
             o.fetch_models = [] { return std::vector<ModelOption>(); };
             return new GenerateFirstFrameDialog(u("雨夜，街角"), o);
         },
         {}},
        {"video", [](DialogContext&) { return new GenerateVideoDialog(u("推门"), {}); }, {}},
        {"batch",
         [no_models](DialogContext& c) {
             BatchGenerateDialog::Options o;
             o.settings = Json::object();
             o.prompts = c.prompts;
             o.fetch_models = no_models;
             o.cached_models = no_models;
             o.image_model_config = [](const QString&) { return Json::object(); };
             return new BatchGenerateDialog(u("批量生成首帧"), batch_items(), o);
         },
         [](QDialog* d) {
             auto* model = qobject_cast<BatchItemTableModel*>(d->findChild<QTableView*>()->model());
             // Filters four rows down to one and brings them all back, so cells of rows 0, 2 and 3
             // vanish and return within a single change.
             model->set_visible({1});
             model->set_visible({0, 1, 2, 3});
         },
         {u("选择 1-01"), u("选择 1-04"), u("状态筛选")}},
        {"auto_batch_progress",
         [](DialogContext&) {
             auto* d = new AutoFullBatchProgressDialog(u("自动批量"), {u("1-01"), u("1-02"), u("1-03")});
             // The dialog opens with item 0 running and two attempts listed, so the first walk
             // already has rows to read.
             d->add_item_started(0);
             d->add_attempt(0, attempt_record(1));
             d->add_attempt(0, attempt_record(2));
             return d;
         },
         [](QDialog* d) {
             // The run goes on: the current item ends, the next one starts.
             auto* p = static_cast<AutoFullBatchProgressDialog*>(d);
             // Keeps its place in a property on the dialog, since the change runs repeatedly. An
             // unset property reads as 0, so with three items the runs go 0 to 1, 1 to 2, 2 to 0
             // and round again.
             const int done = p->property("walk_item").toInt();
             const int next = (done + 1) % p->item_count();
             p->setProperty("walk_item", next);
             p->add_item_result(done, Json::array({attempt_record(1)}), false, u("未达标"));
             p->add_item_started(next);
             p->add_attempt(next, attempt_record(3));
         }},
        {"attempts_viewer",
         [](DialogContext& c) {
             // The newest attempt's paid job never brought its picture in.
             Json waiting = attempt_record(2);
             waiting["pending_job"] = Json{{"kind", "task"}, {"task_id", "t-9"}, {"model", "nano-banana-2"}};
             return new AttemptsViewerDialog(u("场景A"), Json::array({attempt_record(1), waiting}), nullptr, {},
                                             c.prompts);
         },
         {},
         {u("查看详情"), u("重新获取")}},
        {"prompt_optimizer",
         [](DialogContext& c) {
             OptimizeRequest r;
             r.prompt = u("雨夜长街，主角撑伞缓缓回头");
             // The reference picture does not exist, so the dialog is read with a reference it
             // cannot load.
             r.ref_images = QStringList{c.dir + QStringLiteral("/不存在.png")};
             r.target_type = QStringLiteral("image");
             r.target_desc = u("生成首帧图片");
             return new PromptOptimizeDialog(r, AssistantServices{c.prompts, {}});
         },
         {}},
        {"dialogue_translator",
         [](DialogContext& c) {
             return new DialogueTranslateDialog(u("你来了。"), u("林晚秋"), QString(), u("对白"),
                                                QStringLiteral("You came."), AssistantServices{c.prompts, {}});
         },
         {}},
        {"auto_image_gen",
         [no_models](DialogContext& c) {
             AutoGenRequest r;
             r.prompt = u("雨夜客栈，@image1 门口");
             r.ref_images = Json::array({Json{{"path", ss(c.dir + QStringLiteral("/客栈.png"))}, {"name", "客栈"}}});
             r.gen_model = QStringLiteral("nano-banana-2");
             r.aspect_ratio = QStringLiteral("16:9");
             r.resolution = QStringLiteral("1K");
             r.output_dir = c.dir;
             r.history_key = u("分镜_1-1");
             AutoImageGenDialog::Options o;
             o.prompts = c.prompts;
             o.fetch_models = no_models;
             return new AutoImageGenDialog(r, nullptr, o);
         },
         {}},
        {"image_history",
         [no_models](DialogContext& c) {
             ImageHistoryDialog::Options o;
             o.prompts = c.prompts;
             o.fetch_models = no_models;
             return new ImageHistoryDialog(c.dir, u("首帧图"), QString(), QStringLiteral("select"), nullptr, o);
         },
         [](QDialog* d) { static_cast<ImageHistoryDialog*>(d)->refresh_list(); }},
        {"generation_settings",
         [](DialogContext& c) {
             GenerationSettingsDialog::Options o;
             o.prompts = c.prompts;
             return new GenerationSettingsDialog(nullptr, o);
         },
         {}},
        {"task_manager",
         [](DialogContext& c) {
             // The tasks are added before the dialog is built, so its table has rows from the
             // start.
             for (int i = 1; i <= 3; ++i) {
                 const Json task = gt::create_task(QStringLiteral("image"),
                                                   Json{{"shot_id", "1-0" + std::to_string(i)}, {"prompt", "雨夜"}});
                 EXPECT_TRUE(gt::add_task(task).first);
             }
             return new GenerationTaskManagerDialog(c.window, nullptr);
         },
         [](QDialog* d) {
             auto* m = static_cast<GenerationTaskManagerDialog*>(d);
             const Json tasks = gt::get_all_tasks();
             // The first task is removed and the table loaded, then one is added and it is loaded
             // again: three rows become two and then three. With no task left only the adding
             // takes place.
             if (!tasks.empty())
                 gt::remove_task(qs(tasks.front().value("task_id", std::string())));
             m->load_tasks();
             gt::add_task(gt::create_task(QStringLiteral("image"), Json{{"shot_id", "1-09"}, {"prompt", "天亮"}}));
             m->load_tasks();
         }},
        {"batch_reports",
         [](DialogContext& c) { return new BatchReportListDialog({c.dir}, nullptr, c.prompts); },
         {},
         {u("批量生成报告列表")}},
        {"drag_export",
         [](DialogContext& c) {
             return make_drag_export_dialog(c.window.workspace().data(QStringLiteral("storyboard")), nullptr);
         },
         {},
         {u("选择 1-01")}},
        {"image_edit",
         [no_models](DialogContext& c) {
             // A small real picture is written into the temporary project folder, so the editor
             // opens with something to show.
             const QString picture = c.dir + QStringLiteral("/shot_1.png");
             QImage image(80, 60, QImage::Format_RGB32);
             image.fill(Qt::gray);
             EXPECT_TRUE(image.save(picture));
             ImageEditRequest request;
             request.image_path = picture;
             ImageEditDialog::Options o;
             o.prompts = c.prompts;
             o.fetch_models = no_models;
             return new ImageEditDialog(request, nullptr, o);
         },
         {},
         {u("点大小"), u("线宽"), u("字号"), u("相机大小")}},
        {"missing_report",
         [](DialogContext&) {
             return new MissingReportDialog(nullptr,
                                            {{QStringLiteral("1-01"), MISSING_TYPE_IMAGE, u("/无/1.jpg")},
                                             {QStringLiteral("1-02"), MISSING_TYPE_VIDEO, MISSING_PATH_UNSET}});
         },
         {}},
        {"batch_report_detail",
         [](DialogContext& c) {
             Json items = Json::array();
             // Index 0 becomes "1-01" with one attempt and an average of 70.5; index 1 is the only
             // failed one, with two attempts and 71.5.
             for (int i = 0; i < 3; ++i)
                 items.push_back(Json{{"index", i},
                                      {"name", "1-0" + std::to_string(i + 1)},
                                      {"status", i == 1 ? "failed" : "success"},
                                      {"final_image_path", "/不存在/" + std::to_string(i) + ".jpg"},
                                      {"history_key", "shot_" + std::to_string(i)},
                                      {"attempts_count", i + 1},
                                      {"avg_score", 70.5 + i}});
             const Json report{{"batch_type", "首帧图片"}, {"output_dir", ss(c.dir)}, {"items", items}};
             return new BatchReportDetailDialog(c.dir + QStringLiteral("/report.json"), report, nullptr, c.prompts);
         },
         {},
         {u("报告明细"), u("查看历史")}},
        {"resource_reanalyze",
         [](DialogContext& c) {
             const Json prefill{{"scene", ss(c.dir + u("/场景资源.json"))},
                                {"character", ss(c.dir + u("/人物资源.json"))},
                                {"prop", ss(c.dir + u("/物品资源.json"))}};
             return new ResourceReanalyzeToolDialog(prefill, nullptr, c.prompts);
         },
         [](QDialog* d) { static_cast<ResourceReanalyzeToolDialog*>(d)->load_selection_tree(); },
         {u("要重新分析的条目"), u("重新分析结果")}},
        {"attempt_detail",
         [](DialogContext&) { return new AttemptDetailDialog(attempt_record(2), nullptr, attempt_record(1)); },
         {}},
        {"task_detail",
         [](DialogContext&) {
             // The task is only created and never added to the task list, so the dialog shows one
             // that the manager does not know.
             return new GenerationTaskDetailDialog(
                 gt::create_task(QStringLiteral("image"), Json{{"shot_id", "1-01"}, {"prompt", "雨夜"}}), nullptr);
         },
         {}},
        {"json_viewer",
         [](DialogContext& c) {
             // The two records differ in shape: the first has a nested list, the second lacks that
             // key.
             return new JsonViewerDialog(nullptr, QStringLiteral("查看 JSON"),
                                         Json::array({Json{{"storyboard", "1-01"}, {"list", Json::array({1, 2, 3})}},
                                                      Json{{"storyboard", "1-02"}}}),
                                         QString(), QString(), {}, -1, c.prompts.get());
         },
         {}},
        {"path_check_result",
         [](DialogContext&) {
             std::vector<PathCheckResult> results(2);
             results[0].shot_id = QStringLiteral("1-01");
             results[0].original = QStringLiteral("C:\\a\\1.jpg");
             results[0].converted = QStringLiteral("/a/1.jpg");
             // Only the shot id is set, so the second row is read with its other fields at their
             // defaults.
             results[1].shot_id = QStringLiteral("1-02");
             return new PathCheckResultDialog(nullptr, results, QStringLiteral("linux"));
         },
         {}},
        {"create_project", [](DialogContext& c) { return new CreateProjectDialog(nullptr, c.prompts.get()); }, {}},
        {"open_project", [](DialogContext& c) { return new OpenProjectDialog(nullptr, c.dir, c.prompts.get()); }, {}},
        {"batch_audio_options", [](DialogContext&) { return new BatchAudioOptionsDialog(nullptr); }, {}},
        {"api_key_prompt", [](DialogContext& c) { return new ApiKeyPromptDialog(nullptr, c.prompts); }, {}},
        {"api_log", [](DialogContext&) { return new ApiLogViewerDialog(nullptr); }, {}},
        {"prompt_optimize_log", [](DialogContext& c) { return new PromptOptimizeLogDialog(nullptr, c.prompts); }, {}},
        {"gateway_config", [](DialogContext& c) { return new GatewayConfigDialog(nullptr, c.prompts); }, {}},
    };
}

TEST_P(DialogWalk, EveryNodeReadsWhileItsListsChange)
{
    // Declared before the dialog is made and destroyed after it is gone. This window is never
    // shown or walked here; it only supplies the project.
    auto window = open_window();
    DialogContext context{*window, prompts_, dir_.path()};
    QDialog* dialog = GetParam().make(context);
    ASSERT_NE(dialog, nullptr);
    const std::function<void(QDialog*)> change = GetParam().change;
    const QStringList names = walk_window(dialog, [dialog, change] {
        // Calling an empty std::function throws, and many cases leave theirs empty. The wrapping
        // lambda itself is never empty, so the test in walk_window() does not cover this.
        if (change)
            change(dialog);
    });
    // A case without a list of names passes this step, as nothing can be missing from an empty
    // list.
    const QStringList missing = missing_names(names, GetParam().named);
    EXPECT_TRUE(missing.isEmpty()) << missing.join(QStringLiteral(", ")).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Dialogs, DialogWalk, ::testing::ValuesIn(dialog_cases()),
                         [](const ::testing::TestParamInfo<DialogCase>& param_info) {
                             // Makes a case show up as
                             // Dialogs/DialogWalk.EveryNodeReadsWhileItsListsChange/task_manager
                             // instead of a bare number, so one dialog can be run with a filter.
                             return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace cq
