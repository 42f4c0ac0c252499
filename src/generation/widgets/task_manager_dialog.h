// The generation task manager: the open project's jobs from the shared task
// file, refreshed every 2000 ms from the task list's in-process copy, only
// the rows of the tasks written since changing (the selected task and the
// scroll position stay), and the user's actions on them: detail, stop,
// delete, re-download (one, or every failed one), the two answers to a
// submission that may have reached the gateway, and the repairs of
// data-file paths and of old task ids. Its changes of the task file run off
// the GUI thread (generation/task_writes.h); their answers come back to the
// window, so that one whose manager was closed meanwhile still wakes the
// worker and says what it did. The project line and the rows follow the
// open project (切换项目, a file opened or reread).
// GenerationTaskDetailDialog is a read-only form of one task as it was when
// opened.
#pragma once

#include "data/json_values.h"
#include "generation/generation_tasks.h"

#include <QAbstractTableModel>
#include <QDialog>
#include <QHash>
#include <QMenu>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QPoint;
class QTableView;
class QTimer;

namespace cq {

class ViewHost;

// The rows of the task table; every cell is text prepared at refresh.
class TaskTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Row {
        QString task_id;
        QStringList cells;   // nine columns
        QString tooltip;     // "保存路径：…" under the text of columns 1 and 3, when the task has one
        QString created_at;  // as the task holds it: the rows stand newest first
        bool operator==(const Row& o) const
        {
            return task_id == o.task_id && cells == o.cells && tooltip == o.tooltip && created_at == o.created_at;
        }
    };
    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Takes the new rows: changed rows are updated where they are, rows of
    // tasks that came or went are inserted or removed, while the tasks kept
    // stay in the same order; otherwise the model resets. True when it reset.
    bool set_rows(std::vector<Row> rows);
    // One task's row: changed in place, or put where its creation time
    // places it among the rows (after those as new), or taken away.
    void put_row(Row row);
    void remove_task(const QString& task_id);
    const Row* row_at(int row) const;
    int row_of(const QString& task_id) const;

private:
    void update_at(int r, Row row);
    void insert_at(int r, std::vector<Row> rows);
    void remove_at(int r, int count);
    // Where each task's row is, from `from` on.
    void index_from(int from);

    std::vector<Row> rows_;
    QHash<QString, int> row_of_task_;
};

class GenerationTaskManagerDialog : public QDialog {
    Q_OBJECT
public:
    GenerationTaskManagerDialog(ViewHost& host, QWidget* parent);

    void load_tasks();
    void show_task_detail();
    void delete_selected_task();
    // The row's menu at `position` (in the table's viewport), shown beside
    // the window's loop; the Menu key and Shift+F10 open the current row's.
    void show_task_context_menu(const QPoint& position);
    void show_current_row_menu();
    // The row's menu while it is open.
    QMenu* row_menu() const { return row_menu_; }
    void cancel_selected_task();
    void redownload_selected_task();
    void redownload_all_failed_tasks();
    void repair_json_paths();
    void repair_legacy_task_ids();
    // The two answers to a submission whose reply never arrived.
    void resubmit_unconfirmed_selected_task();
    void drop_unconfirmed_selected_task();

    QTableView* table() const { return table_; }
    TaskTableModel* model() const { return model_; }
    QTimer* refresh_timer() const { return timer_; }
    QString project_line() const;
    // The task of the current row, "" when none.
    QString selected_task_id() const;
    // Makes the task's row current; false when it is not listed.
    bool select_task(const QString& task_id);
    // True while a change of the task file the user asked for has not been
    // answered yet.
    bool writing() const { return writes_ > 0; }

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Answer;
    void _update_project_label();
    bool _filters_by_project() const;
    // The listed tasks: those of the open project, in task-file order.
    std::vector<const Json*> _project_tasks(const Json& tasks) const;
    // The rows of `changed` tasks of `list`, made again, placed, or taken away.
    void _refresh_changed(const generation_tasks::TaskList& list, const QSet<QString>& changed);
    // The selection rule: the current task's id, or "" after the box.
    QString _selected_or_tell();
    // The record of the current task, or nothing after the box.
    std::optional<Json> _selected_record();
    void _ask_unconfirmed(bool resubmit);
    template <typename F>
    void _guarded(const QString& action, F&& body);
    // Runs `change` of the task file off this thread; `done` takes its
    // answer on this thread, whether or not the manager is still open.
    template <class Result>
    void _write(const QString& action, std::function<Result()> change,
                std::function<void(Result&, const Answer&)> done);

    ViewHost& host_;
    QLabel* project_label_ = nullptr;
    QTableView* table_ = nullptr;
    TaskTableModel* model_ = nullptr;
    QTimer* timer_ = nullptr;
    // Coalesces the workspace's announcements of a changed project into one refresh.
    QTimer* follow_project_ = nullptr;
    QPointer<QMenu> row_menu_;
    int writes_ = 0;
    bool closed_ = false;
    // What the rows were made from: a refresh that finds the same list and
    // the same open files has nothing to do; one that finds a later list of
    // the same files looks at the tasks the writes since changed alone.
    std::shared_ptr<const generation_tasks::TaskList> shown_list_;
    QStringList shown_files_;
};

class GenerationTaskDetailDialog : public QDialog {
    Q_OBJECT
public:
    GenerationTaskDetailDialog(const Json& task, QWidget* parent);
    // The text of a labelled one-line field ("任务 ID" …), for tests.
    QString field_text(const QString& label) const;
    QString box_text(const QString& label) const;
};

}  // namespace cq
