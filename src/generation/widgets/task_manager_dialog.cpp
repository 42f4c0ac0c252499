/*
 * Lists the generation tasks of the open project in a table, keeps the table in step with the task
 * file, and carries out what the user asks of a row. Rows come in through load_tasks: it compares
 * the shared task list's version with the one shown, then patches the changed rows or hands
 * TaskTableModel a whole new set. Actions read the stored record, ask a question where one is due,
 * and give changes of the task file to _write, which runs them off the window's thread and reports
 * through an Answer. A detail form shows one record as it was when opened.
 */
#include "generation/widgets/task_manager_dialog.h"

#include "data/errors.h"
#include "data/logging.h"
#include "generation/generation_tasks.h"
#include "generation/task_manager_rules.h"
#include "generation/task_writes.h"
#include "generation/widgets/generation_service.h"
#include "host/view_host.h"
#include "ui/accessibility.h"
#include "ui/dialog_manager.h"
#include "ui/image_preview.h"
#include "ui/ui_theme.h"
#include "ui/user_prompts.h"
#include "workspace/documents.h"
#include "workspace/workspace.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <string>
#include <unordered_map>

namespace cq {
namespace {

namespace gt = generation_tasks;
namespace tm = task_manager;

const QString NOTICE = QStringLiteral("提示");

// The nine headings, the cells built in row_of_task and COLUMNS must keep one order and one
// length. COLUMN_WIDTHS has eight entries, because the last column stretches over what is left.
const char* const HEADERS[] = {"状态", "类型", "分镜号", "模型", "进度", "重试", "创建时间", "更新时间", "错误信息"};
constexpr int COLUMN_WIDTHS[] = {80, 60, 100, 120, 70, 60, 150, 150};
constexpr int COLUMNS = 9;
// Positions within HEADERS: 0 is 状态, 3 is 模型 and 4 is 进度. The constructor sizes these three by
// their texts, so the constants must move with the headings.
constexpr int COLUMN_STATUS = 0;
constexpr int COLUMN_MODEL = 3;
constexpr int COLUMN_PROGRESS = 4;

// Turns a task record into the texts of its cells. The row holds texts alone and no reference to
// the record, so it stays good after the list it came from is replaced.
TaskTableModel::Row row_of_task(const Json& task)
{
    const Json& params = json_object(task, "params");
    TaskTableModel::Row row;
    row.task_id = json_str(task, "task_id");
    row.cells = QStringList{tm::status_cell(task),
                            tm::type_label(json_str(task, "type")),
                            tm::target_label(task),
                            json_str(params, "model"),
                            tm::progress_cell(task),
                            tm::retry_cell(task),
                            tm::format_time(json_str(task, "created_at")),
                            tm::format_time(json_str(task, "updated_at")),
                            json_str(task, "error_message")};
    // data() adds this line to the tooltips of the status and target columns; without a save path
    // the tooltip stays empty and adds nothing.
    const QString save_path = tm::save_path_of(task);
    if (!save_path.isEmpty())
        row.tooltip = QStringLiteral("保存路径：%1").arg(save_path);
    // The raw text, not the formatted cell, is what put_row compares and orders by.
    row.created_at = json_str(task, "created_at");
    return row;
}

// A missing key and a JSON null both give an empty text, so a form line can be filled without
// asking first; other values go through value_str.
QString value_text(const Json& params, const char* key)
{
    const Json* v = json_find(params, key);
    return v && !v->is_null() ? value_str(*v) : QString();
}

}  // namespace

// What the answer of a change of the task file does once it is back: wake
// the worker, tell the user, show the rows again. The manager may have been
// closed (and deleted) since the user acted: the worker is woken all the
// same, a box stands over the window instead, a confirmation goes to the
// window's status bar, and there are no rows to show.
class GenerationTaskManagerDialog::Answer {
public:
    // Made afresh in the callback of _write from the value of a QPointer. The manager may be null,
    // and its deletion is not followed from here on, so an Answer is not to be kept beyond that
    // callback.
    Answer(ViewHost& host, GenerationTaskManagerDialog* manager) : host_(host), manager_(manager) {}

    void wake_worker() const
    {
        if (TaskWorkerControl* worker = host_.generation_worker())
            worker->wake_up();
    }
    // Asks whether the manager exists, not whether it was closed. The call costs little when
    // nothing changed, since load_tasks then returns early.
    void refresh() const
    {
        if (manager_)
            manager_->load_tasks();
    }
    // The parent of the box is chosen at the moment of the call: the manager while it is open,
    // else the host's window.
    void information(const QString& title, const QString& text) const
    {
        host_.prompts().information(parent(), title, text);
    }
    void warning(const QString& title, const QString& text) const { host_.prompts().warning(parent(), title, text); }
    // What was done, as promised: a box over the open manager, else a quiet
    // line in the window's status bar.
    void confirm(const QString& title, const QString& text) const
    {
        if (open())
            information(title, text);
        else
            host_.show_status(text, QUEUED_STATUS_MS);
    }

private:
    // Closing and deletion are two moments, since WA_DeleteOnClose deletes later: a manager that
    // is closed but still in memory counts as not open.
    bool open() const { return manager_ && !manager_->closed_; }
    QWidget* parent() const { return open() ? manager_ : host_.host_widget(); }

    ViewHost& host_;
    GenerationTaskManagerDialog* manager_;
};

// --- the table model --------------------------------------------------------------

int TaskTableModel::rowCount(const QModelIndex& parent) const
{
    // Qt expects a table model to answer 0 under a valid parent, because cells have no children;
    // columnCount does the same.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int TaskTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : COLUMNS;
}

// Answers three roles: the cell's text, the task id under UserRole in the first column, and a
// tooltip. Other roles, and indexes outside the rows or columns, give an invalid QVariant, which
// leaves the view its defaults.
QVariant TaskTableModel::data(const QModelIndex& index, int role) const
{
    const Row* row = index.isValid() ? row_at(index.row()) : nullptr;
    if (!row || index.column() < 0 || index.column() >= COLUMNS)
        return {};
    if (role == Qt::DisplayRole)
        return row->cells.value(index.column());
    if (role == Qt::UserRole && index.column() == 0)
        return row->task_id;
    if (role == Qt::ToolTipRole) {
        // A cell too narrow for its text is elided; the tooltip has it whole.
        QString text = row->cells.value(index.column());
        // In columns 0 and 2 the save path follows the cell's text on a line of its own. With an
        // empty cell it stands alone, so that the tooltip does not begin with a blank line.
        if ((index.column() == 0 || index.column() == 2) && !row->tooltip.isEmpty())
            text += (text.isEmpty() ? QString() : QStringLiteral("\n")) + row->tooltip;
        return text.isEmpty() ? QVariant() : QVariant(plain_tooltip(text));
    }
    return {};
}

QVariant TaskTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < COLUMNS)
        return QString::fromUtf8(HEADERS[section]);
    return QAbstractTableModel::headerData(section, orientation, role);
}

// Replaces the rows with as little disturbance as the change allows. False means that rows were
// inserted, removed and updated in place, so a view keeps its selection by itself; true means that
// the model was reset and the caller has to restore the selection and the scroll position, as
// load_tasks does.
bool TaskTableModel::set_rows(std::vector<Row> rows)
{
    // The tasks kept must stand in the same order for rows to be inserted
    // and removed around them; else the model starts again.
    QHash<QString, int> wanted;
    // Maps each new id to its position. An id given twice makes the map smaller than the list, and
    // the same holds for row_of_task_ and the rows shown. Either case ends in a reset, because an
    // id would no longer stand for one position.
    wanted.reserve(static_cast<int>(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i)
        wanted.insert(rows[i].task_id, static_cast<int>(i));
    bool same_order =
        wanted.size() == static_cast<int>(rows.size()) && row_of_task_.size() == static_cast<int>(rows_.size());
    // Asks that the new positions of the kept rows rise. Shown A, B, C against wanted N, A, C
    // gives 1, -1, 2: B is passed over and the order holds. Against wanted C, A it gives 1, -1, 0;
    // 0 is not above 1, so the model resets.
    int last = -1;
    for (size_t i = 0; same_order && i < rows_.size(); ++i) {
        const int at = wanted.value(rows_[i].task_id, -1);
        if (at >= 0) {
            same_order = at > last;
            last = at;
        }
    }
    if (!same_order) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
        index_from(0);
        return true;
    }
    // From the bottom up, so that a removal does not shift the rows still to be looked at.
    for (int r = static_cast<int>(rows_.size()) - 1; r >= 0; --r) {
        if (!wanted.contains(rows_[static_cast<size_t>(r)].task_id))
            remove_at(r, 1);
    }
    // The shown rows are now the wanted ones without the newcomers, in the same order, so a
    // mismatch at i can only mean that rows[i] is new. With A, C shown and N, A, C wanted, N goes
    // in at 0, then A and C match at 1 and 2.
    for (size_t i = 0; i < rows.size(); ++i) {
        const int r = static_cast<int>(i);
        if (r < static_cast<int>(rows_.size()) && rows_[i].task_id == rows[i].task_id) {
            update_at(r, std::move(rows[i]));
            continue;
        }
        // The rows of tasks that came, each run at once.
        size_t end = i + 1;
        // The index is current here, since insert_at renews it, so the run ends at the first task
        // already shown. Three newcomers at the top become one insertion of rows 0 to 2.
        while (end < rows.size() && !row_of_task_.contains(rows[end].task_id))
            ++end;
        std::vector<Row> run(std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(i)),
                             std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(end)));
        insert_at(r, std::move(run));
        // The loop's own increment then lands on end, the first row after the run.
        i = end - 1;
    }
    return false;
}

// Updates, moves or adds one row. With the same creation time the row keeps its place; with
// another it is taken out and placed anew. The rows must already stand newest first, or the binary
// search below finds a wrong place.
void TaskTableModel::put_row(Row row)
{
    const int r = row_of(row.task_id);
    if (r >= 0 && rows_[static_cast<size_t>(r)].created_at == row.created_at) {
        update_at(r, std::move(row));
        return;
    }
    if (r >= 0)
        remove_at(r, 1);
    // Finds the first row older than the new one, so that a row goes after those of the same time.
    // With 12:03, 12:02, 12:02, 12:01 shown, another 12:02 is inserted at 3, before 12:01.
    const auto at =
        std::upper_bound(rows_.begin(), rows_.end(), row.created_at,
                         [](const QString& created, const Row& shown) { return created > shown.created_at; });
    std::vector<Row> one;
    one.push_back(std::move(row));
    insert_at(static_cast<int>(at - rows_.begin()), std::move(one));
}

// An id without a row is passed over, which _refresh_changed relies on when a changed task belongs
// to another project and was not listed.
void TaskTableModel::remove_task(const QString& task_id)
{
    const int r = row_of(task_id);
    if (r >= 0)
        remove_at(r, 1);
}

// An equal row emits nothing, which spares the view a repaint and a new measuring of the columns
// sized by their texts. The new row must carry the same task id, because the index is not touched
// here.
void TaskTableModel::update_at(int r, Row row)
{
    Row& shown = rows_[static_cast<size_t>(r)];
    if (shown == row)
        return;
    shown = std::move(row);
    emit dataChanged(index(r, 0), index(r, COLUMNS - 1));
}

// r may equal the number of rows, which appends. Qt wants the last row, not a count: three rows at
// 2 are announced as 2 to 4. The index is renewed before endInsertRows, so that a slot run by its
// signal finds the tasks at their new rows.
void TaskTableModel::insert_at(int r, std::vector<Row> rows)
{
    if (rows.empty())
        return;
    beginInsertRows(QModelIndex(), r, r + static_cast<int>(rows.size()) - 1);
    rows_.insert(rows_.begin() + r, std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    index_from(r);
    endInsertRows();
}

void TaskTableModel::remove_at(int r, int count)
{
    beginRemoveRows(QModelIndex(), r, r + count - 1);
    for (int i = r; i < r + count; ++i) {
        const QString& id = rows_[static_cast<size_t>(i)].task_id;
        // Of a task listed twice the index names the first row, so removing the second must leave
        // that entry alone. When the first goes, its entry goes too and index_from finds the
        // second.
        if (row_of_task_.value(id, -1) == i)
            row_of_task_.remove(id);
    }
    rows_.erase(rows_.begin() + r, rows_.begin() + r + count);
    index_from(r);
    endRemoveRows();
}

// Renews the index from a given row on, after an insertion, a removal or a reset. Rows before it
// have not moved, so their entries hold and the cost stays with the rows below the change.
void TaskTableModel::index_from(int from)
{
    if (from == 0)
        row_of_task_.clear();
    // From the end, so that a task listed twice in the file keeps its first row.
    for (int r = static_cast<int>(rows_.size()) - 1; r >= from; --r) {
        const QString& id = rows_[static_cast<size_t>(r)].task_id;
        const auto it = row_of_task_.constFind(id);
        // An entry at or after `from` is out of date and is overwritten; one before it is an
        // earlier row of the same id and wins. For ids X, Y, X indexed from 0, row 2 sets X to 2,
        // row 1 sets Y to 1, and row 0 sets X to 0.
        if (it == row_of_task_.constEnd() || *it >= from)
            row_of_task_.insert(id, r);
    }
}

// Null for a row out of range. The pointer lasts only until the rows next change.
const TaskTableModel::Row* TaskTableModel::row_at(int row) const
{
    return row >= 0 && row < static_cast<int>(rows_.size()) ? &rows_[static_cast<size_t>(row)] : nullptr;
}

int TaskTableModel::row_of(const QString& task_id) const
{
    return row_of_task_.value(task_id, -1);
}

// --- the manager ------------------------------------------------------------------

GenerationTaskManagerDialog::GenerationTaskManagerDialog(ViewHost& host, QWidget* parent) : QDialog(parent), host_(host)
{
    // The manager is deleted once closed, so work that may end later must not keep a bare pointer
    // to it; _write holds a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("生成任务管理"));
    setMinimumSize(800, 450);
    apply_window_icon(this);

    auto* layout = new QVBoxLayout(this);
    project_label_ = new QLabel(this);
    project_label_->setTextFormat(Qt::PlainText);
    project_label_->setStyleSheet(QStringLiteral("color: #aaa; font-size: 12px;"));
    layout->addWidget(project_label_);

    model_ = new TaskTableModel(this);
    table_ = new QTableView(this);
    table_->setAccessibleName(QStringLiteral("生成任务列表"));
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // With this policy a right click arrives as customContextMenuRequested, with a position in the
    // viewport's coordinates, which is what show_task_context_menu expects.
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    table_->verticalHeader()->setVisible(false);
    for (int c = 0; c < COLUMNS - 1; ++c)
        table_->setColumnWidth(c, COLUMN_WIDTHS[c]);
    // Status, model and progress are short but must be read whole: they
    // take the width of their texts; the other cells are elided, with the
    // whole text in their tooltips. The widths are measured again at every
    // change of a row, on the rows on show and a couple of hundred more, not
    // on a thousand: the few statuses and models of a list look alike.
    for (int c : {COLUMN_STATUS, COLUMN_MODEL, COLUMN_PROGRESS})
        table_->horizontalHeader()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setResizeContentsPrecision(200);
    table_->setTextElideMode(Qt::ElideRight);
    table_->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(table_);
    connect(table_, &QTableView::doubleClicked, this,
            [this] { _guarded(QStringLiteral("查看详情"), [this] { show_task_detail(); }); });
    // Set on the table itself and not on its viewport, since key presses go to the widget with the
    // focus; eventFilter compares with table_ accordingly.
    table_->installEventFilter(this);
    connect(table_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { _guarded(QStringLiteral("任务菜单"), [&] { show_task_context_menu(pos); }); });

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    // The texts are UTF-8 and are decoded when the button is made. An empty kind becomes no kind
    // for style_button, and an empty tip sets no tooltip.
    struct ButtonRow {
        const char* text;
        const char* kind;
        const char* tip;
        void (GenerationTaskManagerDialog::*action)();
    };
    const ButtonRow button_rows[] = {
        {"查看详情", "primary", "", &GenerationTaskManagerDialog::show_task_detail},
        {"刷新", "", "", &GenerationTaskManagerDialog::load_tasks},
        {"修复 JSON 路径", "warning", "根据任务记录中的保存路径，补全 JSON 中缺失的图片路径",
         &GenerationTaskManagerDialog::repair_json_paths},
        {"修复旧任务 ID", "warning", "把 uuid 字段中误存的 task-xxx 迁移到 cap_task_id，解决旧任务轮询失败",
         &GenerationTaskManagerDialog::repair_legacy_task_ids},
        {"重新下载", "success", "对下载失败或已完成的图片/视频重新查询并下载",
         &GenerationTaskManagerDialog::redownload_selected_task},
        {"全部重新下载", "primary", "自动将所有下载失败的图片/视频任务重新加入下载队列",
         &GenerationTaskManagerDialog::redownload_all_failed_tasks},
        {"删除选中任务", "danger", "", &GenerationTaskManagerDialog::delete_selected_task},
    };
    for (const ButtonRow& row : button_rows) {
        auto* btn = new QPushButton(QString::fromUtf8(row.text), this);
        style_button(btn, *row.kind ? std::optional<QString>(QString::fromLatin1(row.kind)) : std::nullopt);
        if (*row.tip)
            btn->setToolTip(QString::fromUtf8(row.tip));
        // Name and action are copied out because the slot outlives this loop. The inner lambda may
        // capture by reference, as _guarded runs it before returning.
        const QString name = btn->text();
        const auto action = row.action;
        connect(btn, &QPushButton::clicked, this, [this, name, action] { _guarded(name, [&] { (this->*action)(); }); });
        buttons->addWidget(btn);
    }
    auto* close_btn = new QPushButton(QStringLiteral("关闭"), this);
    style_button(close_btn);
    connect(close_btn, &QPushButton::clicked, this, &QDialog::close);
    buttons->addWidget(close_btn);
    layout->addLayout(buttons);

    // Needs the label, the table and the model, so it stands after them. The calls of the timer
    // that follow return early until something has changed.
    load_tasks();
    timer_ = new QTimer(this);
    timer_->setInterval(2000);
    connect(timer_, &QTimer::timeout, this, [this] { _guarded(QStringLiteral("刷新"), [this] { load_tasks(); }); });
    timer_->start();
    // 切换项目 (or a file opened, closed or read again) changes what the
    // manager lists: the project line and the rows follow at once, once for
    // the several announcements of one switch.
    follow_project_ = new QTimer(this);
    // Starting a running timer begins it anew, so three signals sent in one turn of the event loop
    // lead to one load_tasks.
    follow_project_->setSingleShot(true);
    follow_project_->setInterval(0);
    connect(follow_project_, &QTimer::timeout, this,
            [this] { _guarded(QStringLiteral("刷新"), [this] { load_tasks(); }); });
    const auto follow = [this] { follow_project_->start(); };
    Workspace* space = &host_.workspace();
    connect(space, &Workspace::project_changed, this, follow);
    connect(space, &Workspace::document_replaced, this, follow);
    connect(space, &Workspace::document_path_changed, this, follow);
}

// Runs the body of a button, menu entry, key or timer and turns a std::exception into a box that
// names the action, because an exception must not pass through Qt's event loop. The body has ended
// when the call returns, so callers may capture locals by reference.
template <typename F>
void GenerationTaskManagerDialog::_guarded(const QString& action, F&& body)
{
    try {
        body();
    } catch (const std::exception& e) {
        host_.prompts().warning(this, QStringLiteral("错误"), QStringLiteral("%1失败: %2").arg(action, error_text(e)));
    }
}

// `change` runs on the other thread and has to work on values it owns, such as a copied task id,
// without touching widgets, the manager or the Workspace. `done` gets its result back with an
// Answer and must reach the manager through that alone, since the manager may be gone by then.
template <class Result>
void GenerationTaskManagerDialog::_write(const QString& action, std::function<Result()> change,
                                         std::function<void(Result&, const Answer&)> done)
{
    // The task file's lock may be held by the worker's rewrite for a second:
    // the change goes to a thread of its own and its answer comes back to
    // the window, which outlives the manager: closed before the answer, the
    // manager must not take with it what the action promised.
    ++writes_;
    // With no host widget the manager itself has to receive the answer.
    QWidget* window = host_.host_widget();
    QObject* receiver = window ? static_cast<QObject*>(window) : this;
    const QPointer<GenerationTaskManagerDialog> manager(this);
    ViewHost* host = &host_;
    task_writes::hand_over<Result>(
        receiver, action, std::move(change), [manager, host, action, done = std::move(done)](Result& r) {
            // The count belongs to the manager, so it is lowered only while that exists. This
            // comes before `done`, so that an exception there cannot leave the count raised.
            if (manager)
                --manager->writes_;
            const Answer answer(*host, manager.data());
            try {
                // The action that started the write returned long ago and its _guarded with it, so
                // exceptions of `done` need a catch of their own.
                done(r, answer);
            } catch (const std::exception& e) {
                answer.warning(QStringLiteral("错误"), QStringLiteral("%1失败: %2").arg(action, error_text(e)));
            }
        });
}

void GenerationTaskManagerDialog::closeEvent(QCloseEvent* event)
{
    if (timer_)
        timer_->stop();
    QDialog::closeEvent(event);
    // Set only when the event was accepted. Answer reads it to choose between a box over the
    // manager and the window behind it.
    if (event->isAccepted())
        closed_ = true;
}

QString GenerationTaskManagerDialog::project_line() const
{
    return project_label_->text();
}

// Takes the first path it finds: the project's own, else that of the first document kind that has
// one. The label shows the file name without its folder.
void GenerationTaskManagerDialog::_update_project_label()
{
    const Workspace& space = host_.workspace();
    QString file = space.project_path();
    for (const QString& kind : DOCUMENT_KINDS()) {
        if (!file.isEmpty())
            break;
        file = space.path(kind);
    }
    project_label_->setText(file.isEmpty()
                                ? QStringLiteral("未打开项目（显示全部任务）")
                                : QStringLiteral("当前项目：%1（仅显示本项目的任务）").arg(QFileInfo(file).fileName()));
}

// One document with a path is enough. With none, _project_tasks gives tm::project_tasks an empty
// function in place of a test.
bool GenerationTaskManagerDialog::_filters_by_project() const
{
    const Workspace& space = host_.workspace();
    for (const QString& kind : DOCUMENT_KINDS()) {
        if (!space.path(kind).isEmpty())
            return true;
    }
    return false;
}

// The pointers lead into `tasks`, so the caller has to keep that list alive for as long as it uses
// them.
std::vector<const Json*> GenerationTaskManagerDialog::_project_tasks(const Json& tasks) const
{
    if (!_filters_by_project())
        return tm::project_tasks(tasks, {});
    return tm::project_tasks(tasks,
                             [this](const Json& task) { return host_.workspace().is_task_for_current_project(task); });
}

// Runs every two seconds, after answers and when the project changes, so the usual case has to be
// cheap: the same files and the same version return at once. Otherwise either the changed tasks
// alone are renewed or the whole list is filtered, sorted and given to the model.
void GenerationTaskManagerDialog::load_tasks()
{
    const std::shared_ptr<const gt::TaskList> list = gt::task_list();
    const QStringList files = host_.workspace().project_files();
    // shown_list_ is null until the first call, which therefore counts as a change of files and
    // builds everything, the project line included.
    const bool same_files = shown_list_ && files == shown_files_;
    if (same_files && list->version() == shown_list_->version())
        return;
    if (!same_files)
        _update_project_label();
    // A write changes a task or two of a list that grows to thousands: the
    // rows of the tasks the writes since the last refresh changed are made
    // again, the others are not looked at.
    const std::optional<QSet<QString>> changed =
        same_files ? gt::tasks_changed_between(shown_list_->version(), list->version()) : std::nullopt;
    // Replaced only after tasks_changed_between was asked with the old version; earlier, both
    // versions would be the same and no change would be found.
    shown_list_ = list;
    shown_files_ = files;

    // A reset forgets the current row and the scroll position: both are
    // put back, the row by its task.
    const QString selected = selected_task_id();
    QScrollBar* vertical = table_->verticalScrollBar();
    const int scroll = vertical->value();
    // A value, even an empty set, is enough for the short way. No value means that the files
    // changed or that the changes between the two versions are not known, and then the whole list
    // is built.
    if (changed) {
        _refresh_changed(*list, *changed);
        return;
    }
    std::vector<const Json*> tasks = _project_tasks(list->records());
    tm::sort_newest_first(tasks);
    std::vector<TaskTableModel::Row> rows;
    rows.reserve(tasks.size());
    for (const Json* task : tasks) {
        const int r = model_->row_of(json_str(*task, "task_id"));
        // Rows of tasks the model shows are made again only when they differ.
        TaskTableModel::Row row = row_of_task(*task);
        rows.push_back(r >= 0 && *model_->row_at(r) == row ? *model_->row_at(r) : std::move(row));
    }
    if (model_->set_rows(std::move(rows))) {
        if (!selected.isEmpty())
            select_task(selected);
        // After select_task, because making a row current may itself scroll the table.
        vertical->setValue(scroll);
    }
}

// Brings the model up to date task by task. A task that is gone from the list, or not of this
// project, loses its row; the others go to put_row, which decides between an update in place and
// an insertion.
void GenerationTaskManagerDialog::_refresh_changed(const gt::TaskList& list, const QSet<QString>& changed)
{
    const bool by_project = _filters_by_project();
    // In file order, so that tasks created in the same second stand as a
    // whole refresh would place them.
    std::vector<std::pair<const Json*, QString>> present;
    for (const QString& id : changed) {
        const Json* task = list.find(id);
        const bool listed =
            task && task->is_object() && (!by_project || host_.workspace().is_task_for_current_project(*task));
        if (listed)
            present.emplace_back(task, id);
        else
            model_->remove_task(id);
    }
    // Compares addresses, which follow file order only while the records are elements of one
    // array. put_row places equal times one after the other, so new tasks P and Q of the same
    // second, P first in the file, end as P above Q.
    std::sort(present.begin(), present.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& listed : present)
        model_->put_row(row_of_task(*listed.first));
}

// A valid current cell is not enough: it can remain after the selection was cleared, and an action
// must not take a row that is not marked for the user.
QString GenerationTaskManagerDialog::selected_task_id() const
{
    const QModelIndex current = table_->currentIndex();
    if (!current.isValid() || !table_->selectionModel()->isRowSelected(current.row(), QModelIndex()))
        return QString();
    const TaskTableModel::Row* row = model_->row_at(current.row());
    return row ? row->task_id : QString();
}

// Makes the row both current and selected, since selected_task_id asks for both. Without a row for
// the id it answers false and leaves the selection as it was.
bool GenerationTaskManagerDialog::select_task(const QString& task_id)
{
    const int row = model_->row_of(task_id);
    if (row < 0)
        return false;
    table_->selectionModel()->setCurrentIndex(model_->index(row, 0),
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    return true;
}

QString GenerationTaskManagerDialog::_selected_or_tell()
{
    const QString id = selected_task_id();
    if (id.isEmpty())
        host_.prompts().information(this, NOTICE, QStringLiteral("请先选择一个任务"));
    return id;
}

// Reads the stored record by id instead of trusting the row, which may lag behind until the next
// refresh. It tells the user itself when nothing is selected or the record is gone, so callers
// just return on no value.
std::optional<Json> GenerationTaskManagerDialog::_selected_record()
{
    const QString id = _selected_or_tell();
    if (id.isEmpty())
        return std::nullopt;
    std::optional<Json> task = gt::get_task(id);
    if (!task)
        host_.prompts().information(this, NOTICE, QStringLiteral("未找到该任务记录"));
    return task;
}

void GenerationTaskManagerDialog::show_task_detail()
{
    const std::optional<Json> task = _selected_record();
    if (!task)
        return;
    // The form gets a copy and reads it once, so it shows the task as it is now and does not
    // follow later changes.
    const Json copy = *task;
    host_.dialog_manager().open_dialog<GenerationTaskDetailDialog>(
        [copy, this]() -> QObject* { return new GenerationTaskDetailDialog(copy, this); });
}

void GenerationTaskManagerDialog::show_task_context_menu(const QPoint& position)
{
    const QModelIndex index = table_->indexAt(position);
    if (!index.isValid())
        return;
    // The entries below act on the selection and not on the point clicked, so the row is selected
    // first.
    select_task(model_->row_at(index.row())->task_id);
    const std::optional<Json> task = gt::get_task(selected_task_id());
    if (!task)
        return;
    const QString status = json_str(*task, "status");
    if (row_menu_)
        row_menu_->close();
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setAccessibleName(QStringLiteral("任务操作"));
    // An entry worked through its accessible action is not a click: the
    // menu would stay up over the question the entry asks.
    connect(menu, &QMenu::triggered, menu, &QMenu::close);
    // A submission awaiting confirmation can only be sent again or dropped. Other tasks get the
    // stop entry, enabled for the same two statuses that cancel_selected_task accepts; for the
    // rest it stays visible, with the reason in its text.
    if (status == gt::STATUS_UNCONFIRMED) {
        connect(menu->addAction(QStringLiteral("重新提交")), &QAction::triggered, this,
                [this] { _guarded(QStringLiteral("重新提交"), [this] { resubmit_unconfirmed_selected_task(); }); });
        connect(menu->addAction(QStringLiteral("删除")), &QAction::triggered, this,
                [this] { _guarded(QStringLiteral("删除"), [this] { drop_unconfirmed_selected_task(); }); });
    } else {
        const bool running = status == gt::STATUS_PENDING || status == gt::STATUS_PROCESSING;
        QAction* stop =
            menu->addAction(running ? QStringLiteral("终止任务") : QStringLiteral("终止任务（仅待提交/进行中可终止）"));
        stop->setEnabled(running);
        connect(stop, &QAction::triggered, this,
                [this] { _guarded(QStringLiteral("终止任务"), [this] { cancel_selected_task(); }); });
    }
    // Shown without a loop of its own: a screen reader reaches a menu only
    // while the window's loop runs (the accessibility bridge answers from
    // it), and then finds the entries under the application as a popup.
    row_menu_ = menu;
    menu->popup(table_->viewport()->mapToGlobal(position));
}

void GenerationTaskManagerDialog::show_current_row_menu()
{
    const QModelIndex current = table_->currentIndex();
    if (!current.isValid())
        return;
    // The row has to be on show before its rectangle is taken: show_task_context_menu finds it
    // again with indexAt from this point, in the viewport's coordinates.
    table_->scrollTo(current);
    show_task_context_menu(table_->visualRect(model_->index(current.row(), 0)).center());
}

bool GenerationTaskManagerDialog::eventFilter(QObject* watched, QEvent* event)
{
    // The Menu key and Shift+F10 open the current row's menu beside the row,
    // not at the middle of the table where a keyboard menu would land.
    if (watched == table_) {
        const bool key = event->type() == QEvent::KeyPress && opens_context_menu(static_cast<QKeyEvent*>(event));
        const bool keyboard_menu = event->type() == QEvent::ContextMenu &&
                                   static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard;
        // Both events end here. Left to the table, the keyboard's context menu event would come
        // back as customContextMenuRequested and ask for a menu a second time.
        if (key || keyboard_menu) {
            _guarded(QStringLiteral("任务菜单"), [this] { show_current_row_menu(); });
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void GenerationTaskManagerDialog::cancel_selected_task()
{
    const std::optional<Json> task = _selected_record();
    if (!task)
        return;
    const QString status = json_str(*task, "status");
    // Asked again although the menu disables its entry for ended tasks: the task may have finished
    // while the menu was open.
    if (status != gt::STATUS_PENDING && status != gt::STATUS_PROCESSING) {
        host_.prompts().information(this, NOTICE, QStringLiteral("该任务已结束，无需终止"));
        return;
    }
    if (!host_.prompts().ask_yes_no(this, QStringLiteral("确认终止"),
                                    QStringLiteral("确定要终止该任务吗？\n\n"
                                                   "· 终止后任务不再提交/重试/下载，记录保留（状态：已终止）\n"
                                                   "· 若任务正在查询或下载中，将在当前网络请求结束后停止\n"
                                                   "· 四宫格任务的子任务会一并终止")))
        return;
    const QString id = json_str(*task, "task_id");
    // Only the id goes to the other thread. A refusal comes back as false with its text in
    // `second`, and the rows are left as they are; after a success the worker is woken and the
    // rows are read again.
    _write<std::pair<bool, QString>>(
        QStringLiteral("终止任务"), [id] { return gt::cancel_task(id); },
        [](std::pair<bool, QString>& result, const Answer& answer) {
            if (!result.first) {
                answer.information(NOTICE, result.second);
                return;
            }
            answer.wake_worker();
            answer.refresh();
        });
}

void GenerationTaskManagerDialog::delete_selected_task()
{
    // Goes by the id and not by the record: a row whose record is already gone still gets the
    // question and remove_task, and the refresh then brings the table in line.
    const QString id = _selected_or_tell();
    if (id.isEmpty())
        return;
    const std::optional<Json> task = gt::get_task(id);
    // A submission that may have been charged is not forgotten silently.
    if (task && json_str(*task, "status") == gt::STATUS_UNCONFIRMED) {
        _ask_unconfirmed(false);
        return;
    }
    if (!host_.prompts().ask_yes_no(this, QStringLiteral("确认删除"), QStringLiteral("确定要删除该任务记录吗？")))
        return;
    _write<std::pair<bool, QString>>(
        QStringLiteral("删除选中任务"), [id] { return gt::remove_task(id); },
        [](std::pair<bool, QString>& result, const Answer& answer) {
            if (!result.first)
                answer.warning(QStringLiteral("错误"), result.second);
            // After a failure too, so that the table shows what the file holds now.
            answer.refresh();
        });
}

void GenerationTaskManagerDialog::resubmit_unconfirmed_selected_task()
{
    _ask_unconfirmed(true);
}

void GenerationTaskManagerDialog::drop_unconfirmed_selected_task()
{
    _ask_unconfirmed(false);
}

// The one question behind both menu entries and behind the delete button for such a task. The flag
// picks the wording and the change: true sends the task again, false drops it while its record
// stays as terminated.
void GenerationTaskManagerDialog::_ask_unconfirmed(bool resubmit)
{
    const std::optional<Json> task = _selected_record();
    if (!task)
        return;
    // The status is read anew, since the worker or an earlier answer may have settled the task
    // after the menu was built.
    if (json_str(*task, "status") != gt::STATUS_UNCONFIRMED) {
        host_.prompts().information(this, NOTICE, QStringLiteral("任务不是待确认的提交"));
        return;
    }
    // A job the gateway took (its id is known) but whose status queries kept
    // failing is held too; it was accepted, so the question says that.
    const QString charged = tm::is_fetchable_unconfirmed(*task)
                                ? QStringLiteral(
                                      "网关已受理该任务（任务 ID：%1），但多次查询状态均失败，该任务可能已生成并扣费；"
                                      "可先尝试「重新下载」。\n\n")
                                      .arg(tm::remote_job_id(*task))
                                : QStringLiteral("该任务提交后未收到网关答复，网关可能已接受并扣费。\n\n");
    const bool yes = resubmit
                         ? host_.prompts().ask_yes_no(
                               this, QStringLiteral("确认重新提交"),
                               charged + QStringLiteral("重新提交会再次发送该任务，可能再次扣费。确定要重新提交吗？"))
                         : host_.prompts().ask_yes_no(
                               this, QStringLiteral("确认删除"),
                               charged + QStringLiteral("删除后不再提交、查询或下载该任务，已扣的费用不会退回；"
                                                        "记录保留（状态：已终止）。确定要删除吗？"));
    if (!yes)
        return;
    const QString id = json_str(*task, "task_id");
    _write<std::pair<bool, QString>>(
        resubmit ? QStringLiteral("重新提交") : QStringLiteral("删除"),
        [id, resubmit] { return resubmit ? gt::resubmit_unconfirmed_task(id) : gt::drop_unconfirmed_task(id); },
        [resubmit](std::pair<bool, QString>& result, const Answer& answer) {
            if (!result.first) {
                answer.information(NOTICE, result.second);
                return;
            }
            // Only a resubmission leaves the worker something to send; a dropped task just changes
            // its row.
            if (resubmit)
                answer.wake_worker();
            answer.refresh();
        });
}

void GenerationTaskManagerDialog::redownload_selected_task()
{
    const std::optional<Json> task = _selected_record();
    if (!task)
        return;
    // An empty text means that the task may be fetched again; anything else is the reason to show
    // in place of the question.
    const QString refusal = tm::redownload_refusal(*task);
    if (!refusal.isEmpty()) {
        host_.prompts().information(this, NOTICE, refusal);
        return;
    }
    const QString type = json_str(*task, "type");
    // A type other than image and video appears in the question as it is recorded.
    const QString what = type == QLatin1String("image")   ? QStringLiteral("图片")
                         : type == QLatin1String("video") ? QStringLiteral("视频")
                                                          : type;
    if (!host_.prompts().ask_yes_no(this, QStringLiteral("确认重新下载"),
                                    QStringLiteral("确定要重新下载该%1吗？\n若文件已存在会被覆盖。").arg(what)))
        return;
    const QString id = json_str(*task, "task_id");
    _write<std::pair<bool, QString>>(
        QStringLiteral("重新下载"), [id] { return tm::redownload_task(id, QStringLiteral("手动重新下载")); },
        [](std::pair<bool, QString>& result, const Answer& answer) {
            // The rows are read again whatever the outcome; the worker is woken and the success
            // confirmed only when the task was really queued.
            answer.refresh();
            if (!result.first) {
                answer.information(NOTICE, result.second);
                return;
            }
            answer.wake_worker();
            answer.confirm(NOTICE, QStringLiteral("已加入重新下载队列，后台将立即处理"));
        });
}

void GenerationTaskManagerDialog::redownload_all_failed_tasks()
{
    // The project's tasks are picked here (the open files are the window's);
    // the list they point into goes with them.
    const std::shared_ptr<const Json> list = gt::task_list_snapshot();
    std::vector<const Json*> tasks = _project_tasks(*list);
    // `list` looks unused in the lambda but must stay captured: it owns the records that `tasks`
    // points to, and the shared list may be replaced while the other thread still reads them.
    // Unlike the single download, this asks no question first.
    _write<int>(
        QStringLiteral("全部重新下载"), [list, tasks = std::move(tasks)] { return tm::redownload_failed_tasks(tasks); },
        [](int& reset, const Answer& answer) {
            answer.refresh();
            const QString title = QStringLiteral("批量重新下载");
            // Zero is a valid answer and not an error: nothing was queued, so the worker is left
            // alone.
            if (reset == 0) {
                answer.information(title, QStringLiteral("没有可重新下载的失败任务（可能已全部完成或没有 UUID）。"));
                return;
            }
            answer.wake_worker();
            answer.confirm(
                title,
                QStringLiteral("已将 %1 个下载失败的图片/视频任务重新加入下载队列，后台将立即处理。").arg(reset));
        });
}

// Fills in missing picture paths from the task records, for the tasks of this project. Unlike the
// actions that go through _write, it runs to its end on the window's thread, and it puts each
// repaired path into the Workspace as well.
void GenerationTaskManagerDialog::repair_json_paths()
{
    const std::shared_ptr<const Json> list = gt::task_list_snapshot();
    tm::RepairCounts counts;
    for (const Json* task : _project_tasks(*list)) {
        const tm::RepairResult r = tm::repair_json_path(*task);
        switch (r.outcome) {
        // Adds to no counter, so the three numbers in the box need not sum to the number of tasks:
        // of five tasks with two fixed, one skipped, one failed and one passed over, it says 2, 1
        // and 1.
        case tm::RepairOutcome::PassedOver:
            break;
        case tm::RepairOutcome::Skipped:
            ++counts.skipped;
            break;
        case tm::RepairOutcome::Failed:
            ++counts.failed;
            // A failure is logged with its task id and counted, and the loop goes on with the next
            // task.
            get_logger("generation_worker", "generation_worker.log")
                ->warn("[repair_json_paths] task_id={} 修复失败: {}", json_str(*task, "task_id"), r.error);
            break;
        case tm::RepairOutcome::Fixed: {
            ++counts.fixed;
            // The open document shows the same record: it gets the path too,
            // or the next save of the document would take it away again.
            GenerationResultTarget target;
            // All of these come from the repair's own result, so that the open document is changed
            // at the same place as the file.
            target.json_path = r.json_path;
            target.index = r.index;
            target.camera_index = r.camera_index;
            target.field = r.field;
            host_.workspace().apply_generation_result(r.kind, target, r.save_path);
            break;
        }
        }
    }
    host_.prompts().information(this, QStringLiteral("修复完成"),
                                QStringLiteral("已修复 %1 个 JSON 路径，\n跳过 %2 个，\n失败 %3 个。")
                                    .arg(counts.fixed)
                                    .arg(counts.skipped)
                                    .arg(counts.failed));
    load_tasks();
}

// The answer has three cases, tested in this order: an error is shown without counts, at least one
// repaired id gives both counts, and none gives the number checked. With 40 tasks and 3 repaired
// the box says 40 and 3. The table is refreshed in all three.
void GenerationTaskManagerDialog::repair_legacy_task_ids()
{
    _write<gt::LegacyRepair>(
        QStringLiteral("修复旧任务 ID"), [] { return gt::repair_legacy_task_ids(); },
        [](gt::LegacyRepair& r, const Answer& answer) {
            if (!r.error.isEmpty())
                answer.warning(QStringLiteral("错误"), r.error);
            else if (r.fixed > 0)
                answer.information(
                    QStringLiteral("修复完成"),
                    QStringLiteral("已检查 %1 个任务，\n修复 %2 个旧任务 ID（task-xxx 已迁移到 cap_task_id）。")
                        .arg(r.total)
                        .arg(r.fixed));
            else
                answer.information(QStringLiteral("无需修复"),
                                   QStringLiteral("已检查 %1 个任务，\n没有发现需要修复的旧任务 ID。").arg(r.total));
            answer.refresh();
        });
}

// --- the detail form ----------------------------------------------------------------

GenerationTaskDetailDialog::GenerationTaskDetailDialog(const Json& task, QWidget* parent) : QDialog(parent)
{
    // The values are copied into read-only widgets here, so `task` has to live only until the
    // constructor ends.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("任务详情"));
    setMinimumSize(600, 500);
    apply_window_icon(this);
    const Json& params = json_object(task, "params");

    auto* outer = new QVBoxLayout(this);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    auto* body = new QWidget(scroll);
    auto* form = new QFormLayout(body);
    form->setSpacing(10);
    form->setContentsMargins(12, 12, 12, 12);

    // The label doubles as a key: field_text finds the line by the object name made from it. Two
    // lines must therefore not share a label, and whoever renames one must also change the callers
    // that ask for it.
    auto line = [&](const QString& label, const QString& value) {
        auto* edit = new QLineEdit(value, body);
        edit->setReadOnly(true);
        edit->setObjectName(QStringLiteral("field:") + label);
        form->addRow(label + QLatin1Char(':'), edit);
    };
    line(QStringLiteral("任务 ID"), json_str(task, "task_id"));
    line(QStringLiteral("状态"), tm::status_label(json_str(task, "status")));
    line(QStringLiteral("类型"), tm::type_label(json_str(task, "type")));
    line(QStringLiteral("API UUID"), value_text(task, "uuid"));
    const std::pair<const char*, const char*> param_rows[] = {
        {"模型", "model"},
        {"宽高比", "aspect_ratio"},
        {"分辨率", "resolution"},
        {"模式", "mode"},
        {"数量", "num_result"},
        {"目标", "target"},
        {"资源索引", "resource_index"},
        {"资源字段", "resource_field"},
        {"分镜索引", "shot_index"},
        {"场景索引", "scene_index"},
        {"机位索引", "camera_index"},
        {"生成类型", "generate_type"},
    };
    // A key missing from the task leaves its line empty but still shown, so the form has the same
    // rows for pictures and videos.
    for (const auto& [label, key] : param_rows)
        line(QString::fromUtf8(label), value_text(params, key));
    line(QStringLiteral("保存路径"), tm::save_path_of(task));
    line(QStringLiteral("JSON 路径"), tm::json_path_of(task));
    line(QStringLiteral("项目路径"), value_text(params, "project_path"));
    // A record without either counter reads 0/3.
    line(QStringLiteral("重试次数"),
         QStringLiteral("%1/%2").arg(json_int(task, "retry_count", 0)).arg(json_int(task, "max_retries", 3)));
    line(QStringLiteral("创建时间"), value_text(task, "created_at"));
    line(QStringLiteral("更新时间"), value_text(task, "updated_at"));

    // The same for long texts, under a prefix of its own, so that box_text and field_text do not
    // meet even where labels are alike.
    auto box = [&](const QString& label, const QString& value, int min_height) {
        auto* edit = new QPlainTextEdit(value, body);
        edit->setReadOnly(true);
        edit->setMinimumHeight(min_height);
        edit->setObjectName(QStringLiteral("box:") + label);
        form->addRow(label + QLatin1Char(':'), edit);
    };
    box(QStringLiteral("提示词"), value_text(params, "prompt"), 80);
    QStringList files;
    // Anything but an array counts as no files, and the box then says 无, as it does for an empty
    // array.
    if (const Json* urls = json_find(params, "file_urls"); urls && urls->is_array()) {
        for (const Json& url : *urls)
            files << value_str(url);
    }
    box(QStringLiteral("参考文件"), files.isEmpty() ? QStringLiteral("无") : files.join(QLatin1Char('\n')), 60);
    box(QStringLiteral("错误信息"), value_text(task, "error_message"), 60);
    QString all;
    // The strict dump throws on text that is not valid UTF-8. The second attempt puts replacement
    // characters in its place and, with an indent of -1, gives one line instead of levels indented
    // by two spaces, so the form opens even for a damaged record.
    try {
        all = QString::fromStdString(params.dump(2, ' ', false, Json::error_handler_t::strict));
    } catch (const std::exception&) {
        all = QString::fromStdString(params.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
    box(QStringLiteral("完整参数"), all, 120);

    // Handed over after its layout is set, as QScrollArea requires; a layout added later could
    // leave the body invisible.
    scroll->setWidget(body);
    outer->addWidget(scroll);
    auto* row = new QHBoxLayout();
    row->addStretch();
    auto* close_btn = new QPushButton(QStringLiteral("关闭"), this);
    style_button(close_btn);
    connect(close_btn, &QPushButton::clicked, this, &QDialog::close);
    row->addWidget(close_btn);
    outer->addLayout(row);
}

// findChild searches the whole tree, so the line is found inside the scroll area. An unknown label
// gives the same empty text as an empty field, and box_text behaves alike.
QString GenerationTaskDetailDialog::field_text(const QString& label) const
{
    const auto* edit = findChild<QLineEdit*>(QStringLiteral("field:") + label);
    return edit ? edit->text() : QString();
}

QString GenerationTaskDetailDialog::box_text(const QString& label) const
{
    const auto* edit = findChild<QPlainTextEdit*>(QStringLiteral("box:") + label);
    return edit ? edit->toPlainText() : QString();
}

}  // namespace cq
