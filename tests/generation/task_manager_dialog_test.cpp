/*
 * Drives the generation task manager dialog against a real task file, with a fake window supplying
 * the open documents, the answers to its boxes and a worker. Tests write task records straight
 * into the file, open the dialog, trigger one of its actions and then check the file, the table
 * rows, the boxes shown and the worker's wake-ups. Since a change to the task file is answered
 * later through the event loop, a test waits for that answer before it looks at results. Several
 * tests close the dialog in the middle of this to pin down what must still happen. One test runs
 * the real worker, to show that a wake-up shortens its sleep.
 */
#include "generation/widgets/task_manager_dialog.h"
#include "data/json_handler.h"
#include "generation/generation_tasks.h"
#include "generation/widgets/generation_service.h"
#include "generation/worker_fixture.h"
#include "support/fake_view_host.h"
#include "support/layout_check.h"
#include "support/test_utils.h"
#include "workspace/documents.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QImage>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <thread>

namespace cq::test {
namespace {

namespace gt = generation_tasks;

// Replaces the background worker with one that does no work, so no task changes status behind a
// test's back. The wake-up count is how a test sees that an action asked for immediate processing.
class CountingWorker : public TaskWorkerControl {
public:
    int wakes = 0;
    void connect_signals(QObject*, Handlers) override {}
    void start() override {}
    void wake_up() override { ++wakes; }
    void stop() override {}
};

// A window with a storyboard open and a task worker that counts its wake-ups;
// its boxes are the real ones when a test asks for them.
class ManagerHost : public FakeViewHost {
public:
    CountingWorker worker;
    // Read by prompts() at the moment of each call, so a test can switch it on after the host
    // exists. Answers queued in fake_prompts then play no part, and a real box blocks until
    // something clicks it.
    bool real_boxes = false;
    TaskWorkerControl* generation_worker() override { return &worker; }
    UserPrompts& prompts() override { return real_boxes ? *widget_prompts() : fake_prompts; }
};

// Gives each test a fresh storyboard and an empty task list. The task file is reached through
// gt::task_file_path(), not through dir_, so its records would carry over from one test to the
// next if they were not removed both before and after.
class TaskManagerDialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QFile::remove(gt::task_file_path());
        storyboard_ = dir_.file(QStringLiteral("分镜.json"));
        // Two shots: the tasks point at shot 0, and shot 1 lets a test check that data beside the
        // changed record survives.
        write_json_file(storyboard_, Json{{"shots", Json::array({Json::object(), Json::object()})}});
    }
    void TearDown() override
    {
        // The dialog goes before the file it reads, so none is left open over a task list that has
        // been taken away.
        dialog_.reset();
        QFile::remove(gt::task_file_path());
        // A test that made the task file's writes fail lets them through again.
        QDir(gt::task_file_path() + QStringLiteral(".tmp")).removeRecursively();
    }

    void open_storyboard()
    {
        // The document gets its own copy of the data, read from disk, together with the file's
        // stamp. A later change to the file therefore does not show in the open document unless
        // the code under test carries it over.
        OpenDocument doc;
        doc.path = storyboard_;
        doc.data = std::make_shared<Json>(read_json_file(storyboard_));
        host_.space.set_document(KIND_STORYBOARD, doc, file_stamp(storyboard_));
    }

    // One task of every status for the storyboard, plus one of another
    // project and one without a data file.
    void add_every_status()
    {
        // The minute becomes part of created_at, so later entries are newer: pending gets 10:10,
        // processing 10:11, and so on up to unconfirmed at 10:16. Newest first, unconfirmed leads
        // this group and pending ends it.
        int minute = 10;
        for (const char* status :
             {"pending", "processing", "submitted", "completed", "failed", "cancelled", "unconfirmed"}) {
            ids_[status] = add(status, "video", storyboard_, minute++);
        }
        // These two are newer than the storyboard's own tasks, at 10:17 and 10:18, so they would
        // head the list if the project filter let them through.
        ids_["other"] = add("failed", "image", dir_.file(QStringLiteral("other.json")), minute++);
        ids_["nopath"] = add("failed", "image", QString(), minute++);
    }

    QString add(const char* status, const char* type, const QString& json_path, int minute, Json extra = {})
    {
        // Shot 0 and a short model name are enough for most tests; a caller that needs other
        // parameters passes a whole params object in extra.
        Json params = {{"shot_index", 0}, {"model", "m1"}};
        if (!json_path.isEmpty())
            params["json_path"] = ss(json_path);
        Json task = gt::create_task(QString::fromLatin1(type), params);
        task["status"] = status;
        // A job id by default, because fetching a result again needs one. Tasks may share the
        // value, since they are told apart by task_id.
        task["uuid"] = "remote-1";
        if (QLatin1String(status) == QLatin1String("unconfirmed")) {
            // As a submission left unanswered holds it: its request id, no job id.
            task["uuid"] = "";
            task[gt::SUBMISSION_REQUEST_KEY] = QStringLiteral("request-%1").arg(minute).toStdString();
        }
        // The minute is padded to two digits so that the text sorts in time order: 1 gives 10:01,
        // which comes before 10:10. The value 99 gives 10:99, no real time, but as text it still
        // sorts after 10:59.
        task["created_at"] =
            QStringLiteral("2026-01-05T10:%1:00.000001").arg(minute, 2, 10, QLatin1Char('0')).toStdString();
        // Without the argument, extra is null rather than an object, and update() would throw on
        // it. The merge comes last and is shallow: a key in extra replaces the value set above, so
        // passing params drops the shot index, model and json_path unless the caller repeats them.
        if (extra.is_object())
            task.update(extra);
        EXPECT_TRUE(gt::add_task(task).first);
        return json_str(task, "task_id");
    }

    GenerationTaskManagerDialog& open()
    {
        // No parent, so the unique_ptr is the sole owner. On a second call the new dialog is built
        // before the old one is destroyed, and both exist for a moment.
        dialog_.reset(new GenerationTaskManagerDialog(host_, nullptr));
        return *dialog_;
    }

    QStringList listed() const
    {
        // The task id sits in the first column under Qt::UserRole. The ids come back in the
        // model's row order, which is what the sorting checks rely on.
        QStringList out;
        for (int r = 0; r < dialog_->model()->rowCount(); ++r)
            out << dialog_->model()->index(r, 0).data(Qt::UserRole).toString();
        return out;
    }

    // The manager's writes of the task file are answered on this thread.
    void wait_for_writes() const
    {
        // Returns at once when nothing is being written, so it may also follow an action that was
        // refused or declined. A failed ASSERT here leaves only this helper, and the test itself
        // goes on.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !dialog_->writing(); }, 5000));
    }

    QString cell(const QString& id, int column) const
    {
        // Looks the row up by id on each call, because rows move as tasks come and go. The columns
        // used in these tests are 0 status, 2 target, 3 model, 4 progress, 6 creation time and 8
        // error.
        return dialog_->model()->index(dialog_->model()->row_of(id), column).data().toString();
    }

    TempDir dir_;
    QString storyboard_;
    ManagerHost host_;
    std::map<std::string, QString> ids_;
    // Declared after host_, which the dialog is given by reference, so that it is destroyed first
    // even if TearDown did not reset it.
    std::unique_ptr<GenerationTaskManagerDialog> dialog_;
};

TEST_F(TaskManagerDialogTest, ListsTheOpenProjectsTasksNewestFirst)
{
    add_every_status();
    open();
    EXPECT_EQ(dialog_->project_line(), u("未打开项目（显示全部任务）"));
    // With no document open nothing is filtered: seven statuses plus the two tasks outside the
    // storyboard make nine.
    EXPECT_EQ(listed().size(), 9);

    open_storyboard();
    open();
    EXPECT_EQ(dialog_->project_line(), u("当前项目：分镜.json（仅显示本项目的任务）"));
    const QStringList ids = listed();
    ASSERT_EQ(ids.size(), 7);
    EXPECT_EQ(ids.front(), ids_["unconfirmed"]);
    EXPECT_EQ(ids.back(), ids_["pending"]);
    EXPECT_FALSE(ids.contains(ids_["other"]));
    EXPECT_FALSE(ids.contains(ids_["nopath"]));
    EXPECT_EQ(cell(ids_["submitted"], 0), u("已提交（待刷新）"));
    EXPECT_EQ(cell(ids_["unconfirmed"], 0), u("提交未确认"));
    // The stored 2026-01-05T10:10:00.000001 is shown without the T and the fraction of a second.
    EXPECT_EQ(cell(ids_["pending"], 6), u("2026-01-05 10:10:00"));
    EXPECT_TRUE(dialog_->refresh_timer()->isActive());
    EXPECT_EQ(dialog_->refresh_timer()->interval(), 2000);
}

TEST_F(TaskManagerDialogTest, RefreshUpdatesRowsInPlaceKeepingSelectionAndScroll)
{
    open_storyboard();
    // Sixty rows do not fit a window 300 pixels high, so there is a scroll position to lose.
    // Minutes run from 0 to 59, newest first, which puts the task of minute 19 at row 40.
    for (int i = 0; i < 60; ++i)
        add("processing", "image", storyboard_, i);
    open();
    dialog_->resize(900, 300);
    dialog_->show();
    const QString picked = listed().at(40);
    ASSERT_TRUE(dialog_->select_task(picked));
    QScrollBar* bar = dialog_->table()->verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    const int scroll = bar->value();

    // A model reset would make the view drop its selection, so the count must stay at zero while
    // rows are updated, inserted and removed.
    int resets = 0;
    QObject::connect(dialog_->model(), &QAbstractItemModel::modelReset, [&] { ++resets; });
    // Changed in the task store, not through the dialog, and then loaded by hand so the test need
    // not wait for the refresh timer. A processing task at 100 percent is shown as downloading, in
    // both the status and the progress cell.
    gt::update_task(picked, {{"progress_percentage", 100}});
    dialog_->load_tasks();
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(cell(picked, 0), u("下载中"));
    EXPECT_EQ(cell(picked, 4), u("100%(下载中)"));
    EXPECT_EQ(dialog_->selected_task_id(), picked);
    EXPECT_EQ(bar->value(), scroll);

    // A new task is one row more, at its place among the newest; one that
    // went is one row less: the picked task stays picked.
    int inserted = 0;
    int removed = 0;
    QObject::connect(dialog_->model(), &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int first, int last) { inserted += last - first + 1; });
    QObject::connect(dialog_->model(), &QAbstractItemModel::rowsRemoved,
                     [&](const QModelIndex&, int first, int last) { removed += last - first + 1; });
    const QString newest = add("pending", "image", storyboard_, 99);
    // The list has not been reloaded, so row 10 is still the task of minute 49. The new row goes
    // in at the top and this one leaves from above the picked task: one up and one down keep the
    // picked task at row 40, and the scroll value stays the same.
    const QString gone = listed().at(10);
    gt::remove_task(gone);
    dialog_->load_tasks();
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(inserted, 1);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(listed().size(), 60);
    EXPECT_EQ(listed().front(), newest);
    EXPECT_FALSE(listed().contains(gone));
    EXPECT_EQ(dialog_->selected_task_id(), picked);
    EXPECT_EQ(bar->value(), scroll);

    // A list read again from the file (another program wrote it) is looked
    // at whole, and still changes rows rather than starting again.
    Json tasks = read_json_file(gt::task_file_path());
    // Drops whichever entry the file holds first. It must not be the picked task, or the selection
    // could not be kept.
    tasks.erase(tasks.begin());
    write_json_file(gt::task_file_path(), tasks);
    dialog_->load_tasks();
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(listed().size(), 59);
    EXPECT_EQ(dialog_->selected_task_id(), picked);
}

TEST_F(TaskManagerDialogTest, ActionsNeedASelectedTask)
{
    // There are no task records, hence no row to select, and each action must end at its notice
    // without asking anything.
    open();
    dialog_->cancel_selected_task();
    wait_for_writes();
    dialog_->redownload_selected_task();
    wait_for_writes();
    dialog_->delete_selected_task();
    wait_for_writes();
    // The fake records a box as its kind, its title and its text. A notice starts with
    // "information", a question with "ask", so a line also tells which sort of box was used.
    const QString none = u("information 提示 | 请先选择一个任务");
    EXPECT_EQ(host_.fake_prompts.lines(), (QStringList{none, none, none}));
}

TEST_F(TaskManagerDialogTest, StopAndDelete)
{
    open_storyboard();
    add_every_status();
    open();
    // Stop: refused for a finished task, done on Yes for a running one.
    dialog_->select_task(ids_["completed"]);
    dialog_->cancel_selected_task();
    wait_for_writes();
    dialog_->select_task(ids_["processing"]);
    // Questions take these answers in order: the first stop is declined and the second accepted.
    // Notices use up none.
    host_.fake_prompts.answers = {false, true};
    dialog_->cancel_selected_task();
    wait_for_writes();
    EXPECT_EQ(json_str(*gt::get_task(ids_["processing"]), "status"), gt::STATUS_PROCESSING);
    dialog_->cancel_selected_task();
    wait_for_writes();
    EXPECT_EQ(json_str(*gt::get_task(ids_["processing"]), "status"), gt::STATUS_CANCELLED);
    EXPECT_EQ(cell(ids_["processing"], 0), u("已终止"));
    EXPECT_EQ(host_.worker.wakes, 1);
    const QStringList lines = host_.fake_prompts.lines();
    // One refusal and two questions. An accepted stop shows no further box; the changed row is its
    // only sign. The single wake-up counted above likewise belongs to the accepted stop, not to
    // the declined one.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], u("information 提示 | 该任务已结束，无需终止"));
    EXPECT_TRUE(lines[1].startsWith(u("ask 确认终止 | 确定要终止该任务吗？")));

    // Delete: whatever the status, on Yes only.
    host_.fake_prompts.shown.clear();
    dialog_->select_task(ids_["failed"]);
    host_.fake_prompts.answers = {false, true};
    dialog_->delete_selected_task();
    wait_for_writes();
    EXPECT_TRUE(gt::get_task(ids_["failed"]));
    // Once accepted, the record is gone from the file rather than marked. An unconfirmed task is
    // treated differently, as a later test shows.
    dialog_->delete_selected_task();
    wait_for_writes();
    EXPECT_FALSE(gt::get_task(ids_["failed"]));
    EXPECT_FALSE(listed().contains(ids_["failed"]));
    EXPECT_EQ(host_.fake_prompts.lines().front(), u("ask 确认删除 | 确定要删除该任务记录吗？"));
}

// The open menu's entries as a screen reader reads them: the popup's
// accessible node and its children, by name.
std::map<QString, QAccessibleInterface*> open_menu_entries()
{
    // Stays empty when no popup is open or the popup is not a menu, so the caller's comparison of
    // names fails instead of a null pointer being followed. The interfaces belong to Qt and are
    // valid only while the menu exists.
    std::map<QString, QAccessibleInterface*> entries;
    QWidget* popup = QApplication::activePopupWidget();
    QAccessibleInterface* menu = popup ? QAccessible::queryAccessibleInterface(popup) : nullptr;
    if (!menu || menu->role() != QAccessible::PopupMenu)
        return entries;
    for (int i = 0; i < menu->childCount(); ++i) {
        if (QAccessibleInterface* entry = menu->child(i))
            entries[entry->text(QAccessible::Name)] = entry;
    }
    return entries;
}

TEST_F(TaskManagerDialogTest, RowMenuOpensFromMouseAndKeyboardAndWorksThroughAccessibility)
{
    open_storyboard();
    add_every_status();
    open().show();
    enum class Opener { RightClick, ShiftF10, MenuKey };
    // Each case opens the menu in a different way on a task of its own, because pressing an entry
    // changes that task's status. A running or waiting task offers only the stop; an unconfirmed
    // one offers resubmitting and deleting.
    const struct {
        const char* status;
        Opener opener;
        QStringList entries;
        const char* pressed;
        const QString& after;
    } cases[] = {
        {"unconfirmed", Opener::RightClick, {u("重新提交"), u("删除")}, "重新提交", gt::STATUS_PENDING},
        {"processing", Opener::ShiftF10, {u("终止任务")}, "终止任务", gt::STATUS_CANCELLED},
        {"pending", Opener::MenuKey, {u("终止任务")}, "终止任务", gt::STATUS_CANCELLED},
    };
    QTableView* table = dialog_->table();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        const QString id = ids_[c.status];
        dialog_->select_task(id);
        // The point is in the viewport's coordinates, so it needs mapping before it can be
        // compared with the menu's position on the screen. It serves the keyboard cases too: there
        // the menu must also open at the selected row, not at the mouse.
        const QPoint row = table->visualRect(dialog_->model()->index(dialog_->model()->row_of(id), 1)).center();
        switch (c.opener) {
        case Opener::RightClick: {
            // Carries both the local and the global point and goes to the viewport, whose
            // coordinates the local point uses.
            QContextMenuEvent click(QContextMenuEvent::Mouse, row, table->viewport()->mapToGlobal(row));
            QApplication::sendEvent(table->viewport(), &click);
            break;
        }
        case Opener::ShiftF10:
            QTest::keyClick(table, Qt::Key_F10, Qt::ShiftModifier);
            break;
        case Opener::MenuKey:
            QTest::keyClick(table, Qt::Key_Menu);
            break;
        }
        ASSERT_TRUE(dialog_->row_menu() && dialog_->row_menu()->isVisible());
        // Beside the row, for the row's task.
        EXPECT_NEAR(dialog_->row_menu()->y(), table->viewport()->mapToGlobal(row).y(), table->rowHeight(0));
        EXPECT_EQ(dialog_->selected_task_id(), id);
        const std::map<QString, QAccessibleInterface*> entries = open_menu_entries();
        QStringList names;
        for (const auto& entry : entries)
            names << entry.first;
        // The map has already put the names in its own order, so the order on screen is lost.
        // Sorting both lists compares just which entries there are.
        names.sort();
        QStringList wanted = c.entries;
        wanted.sort();
        EXPECT_EQ(names, wanted);
        ASSERT_TRUE(entries.count(u(c.pressed)));
        QAccessibleActionInterface* action = entries.at(u(c.pressed))->actionInterface();
        ASSERT_NE(action, nullptr);
        ASSERT_TRUE(action->actionNames().contains(QAccessibleActionInterface::pressAction()));
        // Queued before the press, because the entry asks its question before anything is written.
        host_.fake_prompts.answers = {true};
        action->doAction(QAccessibleActionInterface::pressAction());
        // The menu's closing comes first: wait_for_writes() returns at once if no write has
        // started, so by itself it could let the check below run too early.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog_->row_menu() || !dialog_->row_menu()->isVisible(); }, 1000));
        wait_for_writes();
        EXPECT_EQ(json_str(*gt::get_task(id), "status"), c.after);
    }
}

// A change the task file does not take is told as before, in Chinese, once
// its answer is back; the row stays as it was.
TEST_F(TaskManagerDialogTest, AChangeTheFileDoesNotTakeIsTold)
{
    open_storyboard();
    add_every_status();
    open();
    // The atomic replace writes "{file}.tmp" first; a folder there makes it fail.
    ASSERT_TRUE(QDir().mkpath(gt::task_file_path() + QStringLiteral(".tmp")));
    // Pointers to member functions let one loop run three different actions. The box texts are
    // only beginnings, since the reason for the failure follows the colon and depends on the
    // system.
    const struct {
        const char* status;
        void (GenerationTaskManagerDialog::*action)();
        const char* box;
    } cases[] = {
        {"processing", &GenerationTaskManagerDialog::cancel_selected_task, "information 提示 | 保存任务列表失败: "},
        {"failed", &GenerationTaskManagerDialog::delete_selected_task, "warning 错误 | 保存任务列表失败: "},
        {"unconfirmed", &GenerationTaskManagerDialog::resubmit_unconfirmed_selected_task,
         "information 提示 | 保存任务列表失败: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        dialog_->select_task(ids_[c.status]);
        host_.fake_prompts.shown.clear();
        host_.fake_prompts.answers = {true};
        (dialog_.get()->*c.action)();
        wait_for_writes();
        const QStringList lines = host_.fake_prompts.lines();
        // The accepted question comes first and the failure notice second. Without the latter the
        // user would believe the change was made.
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(lines[1].startsWith(u(c.box))) << lines[1].toStdString();
        EXPECT_EQ(json_str(*gt::get_task(ids_[c.status]), "status"), QString::fromLatin1(c.status));
    }
    // A change that was not saved must not wake the worker, which would find nothing new to do.
    EXPECT_EQ(host_.worker.wakes, 0);
    QDir(gt::task_file_path() + QStringLiteral(".tmp")).removeRecursively();  // the next test writes again
}

TEST_F(TaskManagerDialogTest, RedownloadOfFailedAndSubmittedWakesTheWorker)
{
    open_storyboard();
    add_every_status();
    open();
    for (const char* status : {"failed", "submitted"}) {
        SCOPED_TRACE(status);
        host_.fake_prompts.shown.clear();
        host_.fake_prompts.answers = {true};
        const int wakes = host_.worker.wakes;
        dialog_->select_task(ids_[status]);
        dialog_->redownload_selected_task();
        wait_for_writes();
        // Fetching again is expressed by the record alone: processing, with progress at 100, is
        // the state the table shows as downloading. The message marks it as asked for by hand.
        const Json task = *gt::get_task(ids_[status]);
        EXPECT_EQ(json_str(task, "status"), gt::STATUS_PROCESSING);
        EXPECT_EQ(json_int(task, "progress_percentage"), 100);
        EXPECT_EQ(json_str(task, "error_message"), u("手动重新下载"));
        EXPECT_EQ(host_.worker.wakes, wakes + 1);
        EXPECT_EQ(cell(ids_[status], 0), u("下载中"));
        EXPECT_EQ(host_.fake_prompts.lines(),
                  (QStringList{u("ask 确认重新下载 | 确定要重新下载该视频吗？\n若文件已存在会被覆盖。"),
                               u("information 提示 | 已加入重新下载队列，后台将立即处理")}));
    }
    // A pending task has no result to fetch. It is refused before any question, so the notice is
    // the only line and no answer needs queuing.
    host_.fake_prompts.shown.clear();
    dialog_->select_task(ids_["pending"]);
    dialog_->redownload_selected_task();
    wait_for_writes();
    EXPECT_EQ(host_.fake_prompts.lines(), QStringList{u("information 提示 | 只有失败或已完成的任务可以重新下载")});
}

// The manager closed right after the user answered 是 (and deleted, as a
// closed manager is) before the task file's change was answered: the answer
// still does what the action promised. The worker is woken, and what the
// closed manager would have said goes to the window's status bar.
TEST_F(TaskManagerDialogTest, ClosedRightAfterAnActionItsAnswerStillWakesTheWorker)
{
    open_storyboard();
    add_every_status();
    // The tasks are used up one after another in the same file, so the order matters. The last
    // action asks no question, which is why the check on boxes allows at most one rather than
    // exactly one.
    const struct {
        const char* task;
        void (GenerationTaskManagerDialog::*action)();
        const char* status_after;
        QString said;  // in the status bar; "" when the action says nothing once done
    } cases[] = {
        {"failed", &GenerationTaskManagerDialog::redownload_selected_task, "processing",
         u("已加入重新下载队列，后台将立即处理")},
        {"unconfirmed", &GenerationTaskManagerDialog::resubmit_unconfirmed_selected_task, "pending", QString()},
        {"processing", &GenerationTaskManagerDialog::cancel_selected_task, "cancelled", QString()},
        {"refailed", &GenerationTaskManagerDialog::redownload_all_failed_tasks, "processing",
         u("已将 1 个下载失败的图片/视频任务重新加入下载队列，后台将立即处理。")},
    };
    for (const auto& c : cases) {
        // The first case has already moved the storyboard's failed task to processing. Without a
        // new one the action for all failed tasks would find nothing; with it, it finds exactly 1,
        // the number in the expected text.
        SCOPED_TRACE(c.task);
        if (QLatin1String(c.task) == QLatin1String("refailed"))
            ids_[c.task] = add("failed", "image", storyboard_, 40);
        host_.calls.clear();
        host_.fake_prompts.shown.clear();
        const int wakes = host_.worker.wakes;
        // Not kept in dialog_, because the dialog deletes itself on close and a unique_ptr would
        // delete it a second time. The QPointer turns null when that happens.
        QPointer<GenerationTaskManagerDialog> manager = new GenerationTaskManagerDialog(host_, &host_.parent_widget);
        manager->show();
        manager->select_task(ids_[c.task]);
        host_.fake_prompts.answers = {true};
        (manager.data()->*c.action)();
        // No event loop runs between the action and this close, so the answer to the write, which
        // is delivered on this thread, is still outstanding.
        manager->close();
        // Delivers the deferred deletions and nothing else. Other posted events stay queued, so
        // the dialog is destroyed before an answer can reach it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ASSERT_TRUE(manager.isNull());

        // There is no dialog left to ask whether it is still writing, so the wake-up itself marks
        // the end of the change.
        ASSERT_TRUE(QTest::qWaitFor([&] { return host_.worker.wakes > wakes; }, 5000));
        EXPECT_EQ(host_.worker.wakes, wakes + 1);
        EXPECT_EQ(json_str(*gt::get_task(ids_[c.task]), "status"), QString::fromLatin1(c.status_after));
        // An empty text means that no status message may appear at all, not that an empty one is
        // shown.
        EXPECT_EQ(host_.calls.filter(u("show_status")),
                  c.said.isEmpty() ? QStringList() : QStringList{u("show_status ") + c.said});
        // The question only: no box over a window whose manager is gone.
        EXPECT_LE(host_.fake_prompts.shown.size(), 1u) << host_.fake_prompts.lines().join(u("\n")).toStdString();
    }
}

// 切换项目 (the window replaces the open documents and the project): the
// manager's project line names the new project and its rows are the new
// project's tasks, without waiting for the next refresh.
TEST_F(TaskManagerDialogTest, TheProjectLineAndTheRowsFollowTheOpenProject)
{
    open_storyboard();
    const QString first = add("failed", "image", storyboard_, 1);
    const QString other_file = dir_.file(QStringLiteral("第二集.json"));
    write_json_file(other_file, Json{{"shots", Json::array({Json::object()})}});
    const QString second = add("failed", "image", other_file, 2);
    open();
    EXPECT_EQ(dialog_->project_line(), u("当前项目：分镜.json（仅显示本项目的任务）"));
    EXPECT_EQ(listed(), QStringList{first});

    OpenDocument doc;
    doc.path = other_file;
    doc.data = std::make_shared<Json>(read_json_file(other_file));
    // With a project set, its file name takes the storyboard's place in the project line. The
    // project here is an empty object, so what ties the second task to it is the storyboard opened
    // next, whose path the task carries.
    host_.space.set_project(dir_.file(QStringLiteral("第二集.cqproj")), std::make_shared<Json>(Json::object()));
    host_.space.set_document(KIND_STORYBOARD, doc, file_stamp(other_file));
    // The limit lies below the refresh interval of 2000 ms, so a change that came only with the
    // timer would arrive too late for this wait.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dialog_->project_line().contains(u("第二集")); }, 1000));
    EXPECT_EQ(dialog_->project_line(), u("当前项目：第二集.cqproj（仅显示本项目的任务）"));
    EXPECT_EQ(listed(), QStringList{second});

    // Both have to go: with the storyboard still open, the list would stay filtered. With neither,
    // the two tasks of both files are listed.
    host_.space.clear_project();
    host_.space.clear_document(KIND_STORYBOARD);
    ASSERT_TRUE(QTest::qWaitFor([&] { return listed().size() == 2; }, 1000));
    EXPECT_EQ(dialog_->project_line(), u("未打开项目（显示全部任务）"));
}

TEST_F(TaskManagerDialogTest, RedownloadAllFailedStaysInTheProject)
{
    open_storyboard();
    add_every_status();
    open();
    // Three tasks are failed at this point, but two lie outside the open storyboard, so the notice
    // must count one.
    dialog_->redownload_all_failed_tasks();
    wait_for_writes();
    EXPECT_EQ(json_str(*gt::get_task(ids_["failed"]), "status"), gt::STATUS_PROCESSING);
    EXPECT_EQ(json_str(*gt::get_task(ids_["other"]), "status"), gt::STATUS_FAILED);
    EXPECT_EQ(host_.worker.wakes, 1);
    // The task is now processing, so a second run finds nothing to change. It says so and leaves
    // the worker asleep.
    dialog_->redownload_all_failed_tasks();
    wait_for_writes();
    EXPECT_EQ(
        host_.fake_prompts.lines(),
        (QStringList{u("information 批量重新下载 | 已将 1 个下载失败的图片/视频任务重新加入下载队列，后台将立即处理。"),
                     u("information 批量重新下载 | 没有可重新下载的失败任务（可能已全部完成或没有 UUID）。")}));
    EXPECT_EQ(host_.worker.wakes, 1);
}

TEST_F(TaskManagerDialogTest, UnconfirmedTaskAsksAboutTheCharge)
{
    open_storyboard();
    add_every_status();
    // A second unconfirmed task, newer than the one in ids_, for the delete button further down.
    // At 10:50 it is the first row once the storyboard filter applies.
    add("unconfirmed", "image", storyboard_, 50);
    open();
    const QString resubmitted = ids_["unconfirmed"];
    dialog_->select_task(resubmitted);
    host_.fake_prompts.answers = {true};
    dialog_->resubmit_unconfirmed_selected_task();
    wait_for_writes();
    EXPECT_EQ(json_str(*gt::get_task(resubmitted), "status"), gt::STATUS_PENDING);
    EXPECT_EQ(host_.worker.wakes, 1);
    ASSERT_EQ(host_.fake_prompts.shown.size(), 1u);
    EXPECT_TRUE(host_.fake_prompts.shown[0].text.contains(u("网关可能已接受并扣费")));

    // The delete button on such a task is the same question, and keeps the record.
    const QString dropped = listed().front();
    // Makes sure the first row is the task meant: the older unconfirmed one has just become
    // pending, and the one added at 10:50 has not been touched.
    ASSERT_EQ(json_str(*gt::get_task(dropped), "status"), gt::STATUS_UNCONFIRMED);
    dialog_->select_task(dropped);
    host_.fake_prompts.answers = {true};
    dialog_->delete_selected_task();
    wait_for_writes();
    EXPECT_EQ(json_str(*gt::get_task(dropped), "status"), gt::STATUS_CANCELLED);
    EXPECT_TRUE(host_.fake_prompts.shown.back().text.contains(u("网关可能已接受并扣费")));

    // One without a job id has nothing to fetch, and 重新下载 says so.
    const QString unanswered = add("unconfirmed", "image", storyboard_, 52);
    // The task was added behind the dialog's back, so it has no row to select until the list is
    // loaded. The same holds for the tasks added in the loop below.
    dialog_->load_tasks();
    dialog_->select_task(unanswered);
    host_.fake_prompts.shown.clear();
    dialog_->redownload_selected_task();
    wait_for_writes();
    EXPECT_EQ(
        host_.fake_prompts.lines(),
        QStringList{u("information 提示 | 该任务提交后未得到网关的完整答复，没有可取回的任务 ID，无法重新下载；"
                      "可在「查看 → 生成任务管理」中找到状态为“提交未确认”的该任务，右键选择「重新提交」或「删除」")});

    // One the gateway took, whose status queries kept failing, is not said
    // to be unanswered: its id is named, whichever the gateway gave, and
    // 重新下载 fetches it.
    const struct {
        const char* key;
        const char* id;
    } named[] = {{"uuid", "remote-7"}, {"cap_task_id", "img-7"}};
    int minute = 53;
    for (const auto& job : named) {
        SCOPED_TRACE(job.key);
        // add() first empties uuid and sets a request id, as for an unanswered submission, and
        // extra then overrides this: the job id goes under the key being tried and the request id
        // is cleared. In the cap_task_id case uuid stays empty, so that key alone must be enough.
        // Progress starts at 100 to show that fetching again sets it back.
        const QString accepted =
            add("unconfirmed", "image", storyboard_, minute++,
                {{job.key, job.id}, {gt::SUBMISSION_REQUEST_KEY, ""}, {"progress_percentage", 100}});
        dialog_->load_tasks();
        dialog_->select_task(accepted);
        // Declined on purpose: the question's text can be checked while the task stays unconfirmed
        // for the second half of the loop.
        host_.fake_prompts.answers = {false};
        dialog_->resubmit_unconfirmed_selected_task();
        wait_for_writes();
        const QString asked = host_.fake_prompts.shown.back().text;
        EXPECT_TRUE(asked.contains(u("网关已受理该任务（任务 ID：%1）").arg(u(job.id)))) << asked.toStdString();
        EXPECT_FALSE(asked.contains(u("未收到网关答复")));
        EXPECT_EQ(json_str(*gt::get_task(accepted), "status"), gt::STATUS_UNCONFIRMED);

        const int wakes = host_.worker.wakes;
        host_.fake_prompts.answers = {true};
        dialog_->redownload_selected_task();
        wait_for_writes();
        // A failed task is put at 100 percent when fetched again, but this one goes from 100 to 0.
        // The gateway is to be asked for its state before there is a result to download, and the
        // cells must not claim otherwise.
        EXPECT_EQ(json_str(*gt::get_task(accepted), "status"), gt::STATUS_PROCESSING);
        EXPECT_EQ(host_.worker.wakes, wakes + 1);
        // Asked about first, not shown as downloading.
        EXPECT_EQ(cell(accepted, 0), u("进行中"));
        EXPECT_EQ(cell(accepted, 4), u("0%"));
    }
}

TEST_F(TaskManagerDialogTest, RepairWritesThePathUnderTheLockAndMirrorsIt)
{
    open_storyboard();
    const QString image = dir_.file(QStringLiteral("shot1.jpg"));
    write_bytes(image, "x");
    const QString id = add("completed", "image", storyboard_, 1, {{"save_path", ss(image)}});
    // The picture of this task does not exist on disk. The summary expects 1 repaired, 0 skipped
    // and 0 failed, so such a task enters none of the three counts.
    add("completed", "image", storyboard_, 2, {{"save_path", ss(dir_.file(QStringLiteral("gone.jpg")))}});
    open();
    // The data file's lock is held by another thread while the repair runs:
    // the repair waits for it instead of writing in between.
    std::atomic_bool held{false};
    // Holds the lock for 200 ms, long enough for the repair to start meanwhile. The mutex is
    // recursive, so the same thread may take it again while saving.
    std::thread holder([&] {
        std::lock_guard<std::recursive_mutex> lock(JsonHandler::file_lock(storyboard_));
        held = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // Read and written at the end of the held time. A repair that had read the file earlier,
        // without the lock, would write its old copy back afterwards, and the note on shot 1 would
        // be lost.
        Json data = read_json_file(storyboard_);
        data["shots"][1]["note"] = "kept";
        JsonHandler::save_json(storyboard_, data);
    });
    // The repair must not begin until the thread has the lock. Otherwise it could finish first,
    // and the test would pass without any waiting having taken place.
    while (!held)
        std::this_thread::yield();
    // Needs no wait_for_writes(): the data file is written and the box shown by the time this
    // returns.
    dialog_->repair_json_paths();
    holder.join();
    const Json data = read_json_file(storyboard_);
    EXPECT_EQ(json_str(data["shots"][0], "img_file_path"), image);
    EXPECT_EQ(json_str(data["shots"][1], "note"), u("kept"));
    EXPECT_EQ(host_.fake_prompts.lines(),
              QStringList{u("information 修复完成 | 已修复 1 个 JSON 路径，\n跳过 0 个，\n失败 0 个。")});
    // The open document shows the same record: it got the path too.
    EXPECT_EQ(json_str(*host_.space.record(KIND_STORYBOARD, 0), "img_file_path"), image)
        << json_str(*gt::get_task(id), "task_id").toStdString();
}

// A screen reader presses the manager's 关闭 while the repair's box is up
// (an accessible action reaches past a modal box): the manager, deleted on
// close, goes once the box has been answered, not inside the box's loop.
TEST_F(TaskManagerDialogTest, ClosedWhileItsBoxIsUpItGoesAfterTheAnswer)
{
    open_storyboard();
    host_.real_boxes = true;
    QPointer<GenerationTaskManagerDialog> manager =
        host_.dialogs.show_singleton<GenerationTaskManagerDialog>(host_, nullptr);
    ASSERT_TRUE(manager);
    QPushButton* close = nullptr;
    // Found by its visible text, so the test depends on the label and not on how the dialog names
    // or arranges its buttons.
    for (QPushButton* button : manager->findChildren<QPushButton*>()) {
        if (button->text() == u("关闭"))
            close = button;
    }
    ASSERT_NE(close, nullptr);

    QString asked;
    bool kept_while_asking = false;
    // Queued before the repair starts, because the repair blocks in its box. The timer then fires
    // inside the box's own event loop, the very situation under test.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        asked = box->windowTitle();
        QAccessible::queryAccessibleInterface(close)->actionInterface()->doAction(
            QAccessibleActionInterface::pressAction());
        // Waits for the dialog to be hidden and then lets more events run, still inside the box's
        // loop. A dialog deleted too early would be gone by now, and the repair would return into
        // a destroyed object.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !manager || !manager->isVisible(); }, 1000));
        QCoreApplication::processEvents();
        kept_while_asking = !manager.isNull();
        // Ends the box's loop and hands control back to repair_json_paths(), which still runs on
        // the dialog.
        box->defaultButton()->click();
    });
    manager->repair_json_paths();
    EXPECT_EQ(asked, u("修复完成"));
    EXPECT_TRUE(kept_while_asking);
    // Hidden but still alive: the deletion has been put off until events of that kind are
    // delivered, which the test does next by hand.
    ASSERT_FALSE(manager.isNull());
    EXPECT_FALSE(manager->isVisible());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(manager.isNull());
    EXPECT_EQ(host_.dialogs.current_dialog<GenerationTaskManagerDialog>(), nullptr);
}

TEST_F(TaskManagerDialogTest, LegacyRepairCountsEveryTask)
{
    open_storyboard();
    add("completed", "image", storyboard_, 1, {{"uuid", "task-abc"}});
    // Belongs to a file that is not open, so the table does not list it, yet the repair must check
    // it. That is why the notice speaks of 2 tasks.
    add("completed", "image", dir_.file(QStringLiteral("other.json")), 2);
    open();
    // The first run moves task-abc out of uuid and into cap_task_id. The second still checks both
    // tasks but finds nothing of the old form, so repeating the repair does no harm.
    dialog_->repair_legacy_task_ids();
    wait_for_writes();
    dialog_->repair_legacy_task_ids();
    wait_for_writes();
    EXPECT_EQ(host_.fake_prompts.lines(),
              (QStringList{
                  u("information 修复完成 | 已检查 2 个任务，\n修复 1 个旧任务 ID（task-xxx 已迁移到 cap_task_id）。"),
                  u("information 无需修复 | 已检查 2 个任务，\n没有发现需要修复的旧任务 ID。")}));
}

TEST_F(TaskManagerDialogTest, DetailShowsTheRecordAndOpensOnce)
{
    open_storyboard();
    // The params given here replace the default ones entirely. The storyboard's path is repeated
    // for that reason; without it the task would not belong to the open project and could not be
    // selected.
    const QString id = add("failed", "image", storyboard_, 1,
                           {{"error_message", "<b>坏</b>"},
                            {"params",
                             {{"shot_index", 0},
                              {"json_path", ss(storyboard_)},
                              {"prompt", "一只猫"},
                              {"file_urls", Json::array({"a.jpg", "b.jpg"})}}}});
    open();
    dialog_->select_task(id);
    dialog_->show_task_detail();
    dialog_->show_task_detail();
    const auto details = dialog_->findChildren<GenerationTaskDetailDialog*>();
    ASSERT_EQ(details.size(), 1);
    const GenerationTaskDetailDialog* d = details.front();
    EXPECT_EQ(d->field_text(u("任务 ID")), id);
    EXPECT_EQ(d->field_text(u("状态")), u("失败"));
    // Index 0 is a real value and must be shown as such, while a scene index that the record lacks
    // gives an empty text. Treating 0 as missing would mix up the two.
    EXPECT_EQ(d->field_text(u("分镜索引")), u("0"));
    EXPECT_EQ(d->field_text(u("场景索引")), QString());
    EXPECT_EQ(d->field_text(u("JSON 路径")), storyboard_);
    EXPECT_EQ(d->field_text(u("重试次数")), u("0/3"));
    EXPECT_EQ(d->box_text(u("提示词")), u("一只猫"));
    EXPECT_EQ(d->box_text(u("参考文件")), u("a.jpg\nb.jpg"));
    // The tags must come back as they were stored. Error texts come from outside, so they are
    // shown as plain text and not interpreted as markup.
    EXPECT_EQ(d->box_text(u("错误信息")), u("<b>坏</b>"));
    EXPECT_TRUE(d->box_text(u("完整参数")).contains(u("\"prompt\": \"一只猫\"")));
}

// The real worker asleep between its passes (10 s): the manager closed at
// once after 重新下载 → 是 still wakes it, and the picture is fetched now,
// not at the worker's next pass.
class ManagerAndWorker : public WorkerTest {};

TEST_F(ManagerAndWorker, ClosedRightAfterRedownloadThePictureIsFetchedAtOnce)
{
    // Atomic because the hook may run on the worker's thread while the test polls the count. The
    // hook still sleeps for the full time, so the pauses stay real. It captures the counter by
    // reference, so the worker, declared further down, has to go first.
    std::atomic<int> sleeps{0};
    ClockHooks hooks;
    hooks.sleep = [&sleeps](std::chrono::milliseconds d) {
        ++sleeps;
        std::this_thread::sleep_for(d);
    };
    set_clock_hooks(hooks);
    const QString storyboard = write_json(QStringLiteral("分镜.json"), Json{{"shots", Json::array({Json::object()})}});
    const QString picture = QDir(dir.path()).filePath(QStringLiteral("首帧图片/1-01.jpg"));
    // Failed, but with a job id: the picture can be fetched without generating it again.
    const QString id = add("image",
                           {{"prompt", "雨夜"},
                            {"model", "nano-banana-2"},
                            {"save_path", ss(picture)},
                            {"json_path", ss(storyboard)},
                            {"shot_index", 0},
                            {"target", "storyboard_image"}},
                           {{"uuid", "done-1"}, {"status", "failed"}});

    FakeViewHost host;
    OpenDocument doc;
    doc.path = storyboard;
    doc.data = std::make_shared<Json>(read_json(storyboard));
    host.space.set_document(KIND_STORYBOARD, doc, file_stamp(storyboard));
    const std::unique_ptr<TaskWorkerControl> worker = make_generation_service()->create_task_worker(host);
    // The host keeps only a plain pointer, while the local unique_ptr owns the worker. With this
    // set, the dialog's wake-up reaches the real worker.
    host.worker = worker.get();
    // The wait that follows matters: were the worker still in its first pass, it could pick up the
    // task without being woken, and the test would prove nothing.
    worker->start();
    // Its first pass found nothing to do; it sleeps now.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sleeps > 0; }, 5000));

    QPointer<GenerationTaskManagerDialog> manager = new GenerationTaskManagerDialog(host, &host.parent_widget);
    manager->show();
    ASSERT_TRUE(manager->select_task(id));
    host.fake_prompts.answers = {true};
    manager->redownload_selected_task();
    manager->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(manager.isNull());

    // The limit is half of the worker's 10 s sleep, so finishing in time points to the wake-up and
    // not to the next regular pass.
    EXPECT_TRUE(QTest::qWaitFor([&] { return json_str(task(id), "status") == gt::STATUS_COMPLETED; }, 5000))
        << task(id).dump();
    // A null image would mean that the file is missing or cannot be decoded, so this checks the
    // picture itself and not just the task's status.
    EXPECT_FALSE(QImage(picture).isNull());
    worker->stop();
}

TEST(TaskManagerService, TheWindowsServiceMakesTheManager)
{
    FakeViewHost host;
    const auto service = make_generation_service();
    // Owned here although it also has a parent. It is destroyed before the host and takes itself
    // off its parent's list of children, so it is not deleted twice.
    std::unique_ptr<GenerationTaskManagerDialog> dialog(service->create_task_manager_dialog(host));
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->parentWidget(), host.host_widget());
    EXPECT_EQ(dialog->windowTitle(), u("生成任务管理"));
}

// At the dialog's smallest width the status, model and progress are read
// whole; a long cell elsewhere is elided and whole in its tooltip. A picture
// job names its shot.
TEST_F(TaskManagerDialogTest, ShortCellsAreReadWholeAndLongOnesInTheirTooltips)
{
    AppThemeScope theme;
    open_storyboard();
    const QString model = QStringLiteral("google/gemini-3.7-flash-image-preview");
    // 85 characters, five in front and 80 repeated, far more than the error column can show at
    // this width.
    const QString error = QStringLiteral("下载失败：") + QString(80, QChar(0x5b57));
    // As params is replaced whole, the storyboard's path is given again. Both the target identity
    // and the picture's file name say 1-05; the cell shows the short name, and the tooltip adds
    // the full save path.
    const QString submitted = add("submitted", "image", storyboard_, 10,
                                  Json{{"error_message", ss(error)},
                                       {"params",
                                        {{"json_path", ss(storyboard_)},
                                         {"model", ss(model)},
                                         {"save_path", "/p/首帧图片/1-05.jpg"},
                                         {"target_identity", {{"storyboard", "1-05"}, {"org_story_part", "x"}}}}}});
    const QString downloading = add("processing", "image", storyboard_, 11, Json{{"progress_percentage", 100}});
    auto* d = &open();
    d->resize(800, 450);
    d->show();
    QApplication::processEvents();
    const QTableView* view = d->findChild<QTableView*>();
    ASSERT_NE(view, nullptr);
    const QFontMetrics metrics(view->font());
    const auto fits = [&](int column, const QString& text) {
        return view->columnWidth(column) >= metrics.horizontalAdvance(text);
    };
    EXPECT_EQ(cell(submitted, 0), u("已提交（待刷新）"));
    EXPECT_TRUE(fits(0, cell(submitted, 0)));
    EXPECT_TRUE(fits(3, model));
    EXPECT_EQ(cell(downloading, 4), u("100%(下载中)"));
    EXPECT_TRUE(fits(4, cell(downloading, 4)));
    EXPECT_EQ(cell(downloading, 0), u("下载中"));

    EXPECT_EQ(cell(submitted, 2), u("1-05"));
    const QModelIndex error_cell = d->model()->index(d->model()->row_of(submitted), 8);
    EXPECT_EQ(error_cell.data(Qt::ToolTipRole).toString(), error);
    const QModelIndex target_cell = d->model()->index(d->model()->row_of(submitted), 2);
    EXPECT_EQ(target_cell.data(Qt::ToolTipRole).toString(), u("1-05\n保存路径：/p/首帧图片/1-05.jpg"));
    // A task without an error gives no tooltip value at all, so no empty tip pops up over the
    // cell.
    EXPECT_FALSE(d->model()->index(d->model()->row_of(downloading), 8).data(Qt::ToolTipRole).isValid());
}

TEST_F(TaskManagerDialogTest, EveryTextIsReadableOnASmallScreen)
{
    AppThemeScope theme;
    // Put in place before the dialog is built, so that its sizes are worked out with the
    // application's theme and not with the default style.
    add_every_status();
    open_storyboard();
    auto* d = &open();
    show_on_small_screen(d);
    // Collects the texts found cut off. With a row for each of the seven statuses, the longer
    // status labels are laid out too, and a failure lists the texts concerned.
    const QStringList faults = clipped_texts(d);
    EXPECT_TRUE(faults.isEmpty()) << faults.join(QLatin1Char('\n')).toStdString();
}

}  // namespace
}  // namespace cq::test
