/*
 * Shows the API calls logged for a project in a table, with the selected call's full text below
 * it. load_logs() reads and filters the journal on a thread and delivers one read-only ApiLogRead,
 * which the dialog and the table model share. take_read() then refills the filter box and after it
 * the table, because the table's rows depend on the box's current text. Changing the filter only
 * picks other row numbers from the same read; the journal is read again only by load_logs().
 */
#include "account/api_log_viewer.h"

#include "data/dialog_threads.h"
#include "data/logging.h"
#include "data/shared_release.h"
#include "gateway/api_call_logger.h"
#include "gateway/api_log_reader.h"
#include "ui/elided_item_delegate.h"
#include "ui/image_preview.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTableView>
#include <QTextEdit>
#include <QVBoxLayout>

namespace cq {
namespace {

// In column order, and so tied to the titles in headerData(), to COLUMNS and to the constructor,
// which sizes columns 0 and 2 (time and status) to their contents. A change of order has to be
// made in all of them.
const char* const ROW_KEYS[] = {"timestamp", "api_name", "status", "url", "message"};
constexpr int COLUMNS = 5;
// The time and status columns fit the texts of the rows on show and of at
// most this many more: every row of a long journal would cost seconds at each
// refill, and the stamps and statuses of a journal all look alike.
constexpr int ROWS_MEASURED = 200;

// Runs a slot's work; an exception is logged instead of crossing the event loop.
template <class F>
void logged(const char* where, F work)
{
    try {
        work();
    } catch (const std::exception& e) {
        get_logger("api_log_viewer")->error("[{}] {}", where, e.what());
    }
}

}  // namespace

// --- the table's rows ------------------------------------------------------------------------

ApiLogTableModel::ApiLogTableModel(QObject* parent) : QAbstractTableModel(parent) {}

// `rows` holds positions in `read->entries`, in display order. Both members change inside one
// model reset, so the view never pairs new positions with old entries.
void ApiLogTableModel::show_rows(std::shared_ptr<const ApiLogRead> read, std::vector<int> rows)
{
    beginResetModel();
    read_ = std::move(read);
    // Tests the member because `read` has just been moved from. Without a read the rows are
    // emptied, which keeps entry() from following a null `read_`.
    rows_ = read_ ? std::move(rows) : std::vector<int>();
    endResetModel();
}

const Json* ApiLogTableModel::entry(int row) const
{
    if (row < 0 || row >= static_cast<int>(rows_.size()))
        return nullptr;
    // Two steps: the table row picks a position, the position picks the entry. With `rows_` {2, 5,
    // 9}, row 1 gives `entries[5]`, and row 3 was turned away above. The stored position itself is
    // not checked, so show_rows() must be given valid ones. The pointer holds only while the read
    // lives, so use it before the next show_rows().
    return &read_->entries[static_cast<size_t>(rows_[static_cast<size_t>(row)])];
}

int ApiLogTableModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: Qt asks about children by passing a valid parent, and cells have none.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ApiLogTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : COLUMNS;
}

QVariant ApiLogTableModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::DisplayRole || index.column() < 0 || index.column() >= COLUMNS)
        return QVariant();
    const Json* e = entry(index.row());
    if (!e)
        return QVariant();
    const Json* v = json_find(*e, ROW_KEYS[index.column()]);
    // A key missing from the entry shows as an empty cell.
    return v ? value_str(*v) : QString();
}

QVariant ApiLogTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const char* const headers[] = {"调用时间", "API", "状态", "访问地址", "消息"};
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < COLUMNS)
        return QString::fromUtf8(headers[section]);
    // Row headers fall through to Qt's default, which numbers the rows from 1.
    return QAbstractTableModel::headerData(section, orientation, role);
}

// --- the dialog ------------------------------------------------------------------------------

ApiLogViewerDialog::ApiLogViewerDialog(QWidget* parent, const QString& project_path, const QString& default_api_name,
                                       const QStringList& project_files)
    : QDialog(parent), project_path_(project_path), default_api_name_(default_api_name)
{
    for (const QString& f : project_files) {
        if (!f.isEmpty())
            project_files_ << f;
    }
    apply_window_icon(this);
    setWindowTitle(QStringLiteral("API 调用日志"));
    resize(1000, 650);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(8);
    layout->setContentsMargins(12, 12, 12, 12);

    auto* top = new QHBoxLayout();
    top->addWidget(new QLabel(QStringLiteral("API 类型:"), this));
    api_filter_ = new QComboBox(this);
    api_filter_->setMinimumWidth(200);
    top->addWidget(api_filter_);
    project_label_ = new QLabel(project_path_.isEmpty() ? QStringLiteral("当前项目: 未打开项目（显示全部日志）")
                                                        : QStringLiteral("当前项目: ") + project_path_,
                                this);
    project_label_->setTextFormat(Qt::PlainText);
    project_label_->setStyleSheet(QStringLiteral("color: #666;"));
    top->addWidget(project_label_);
    top->addStretch();
    refresh_button_ = new QPushButton(QStringLiteral("刷新"), this);
    top->addWidget(refresh_button_);
    layout->addLayout(top);

    splitter_ = new QSplitter(Qt::Vertical, this);
    model_ = new ApiLogTableModel(this);
    table_ = new QTableView(splitter_);
    table_->setModel(model_);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setAlternatingRowColors(true);
    // Long API names and addresses end in "…"; hovering shows them whole.
    new ElidedTipDelegate(table_);
    QHeaderView* header = table_->horizontalHeader();
    // Sets all columns, so it must come before the two exceptions below. Those address columns by
    // number and need the model to be set already.
    header->setSectionResizeMode(QHeaderView::Stretch);
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(2, QHeaderView::ResizeToContents);
    header->setResizeContentsPrecision(ROWS_MEASURED);
    detail_ = new QTextEdit(splitter_);
    detail_->setReadOnly(true);
    detail_->setMinimumHeight(50);
    detail_->setPlaceholderText(QStringLiteral("选中上方记录查看完整参数"));
    splitter_->addWidget(table_);
    splitter_->addWidget(detail_);
    splitter_->setSizes({380, 110});
    layout->addWidget(splitter_, 1);

    connect(refresh_button_, &QPushButton::clicked, this, [this] { logged("load_logs", [this] { load_logs(); }); });
    connect(api_filter_, &QComboBox::currentTextChanged, this,
            [this] { logged("refill_table", [this] { refill_table(); }); });
    // setModel() gives the view a new selection model, so this connection must follow it and would
    // have to be made again for another model.
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { logged("show_selected", [this] { show_selected(); }); });

    // Only starts the first read; the window can open with an empty table meanwhile.
    load_logs();
}

void ApiLogViewerDialog::load_logs()
{
    // Marks this read as the newest. If read 1 is still running when another call raises
    // `load_id_` to 2, the result of read 1 finds 1 != 2 and is dropped, and the button stays
    // disabled until read 2 arrives.
    const int id = ++load_id_;
    loading_ = true;
    refresh_button_->setEnabled(false);
    detail_->setPlaceholderText(QStringLiteral("正在读取日志…"));
    // The path and the filter are built here on the GUI thread and copied into the work, which
    // therefore never touches the dialog's members.
    run_in_thread<std::shared_ptr<const ApiLogRead>>(
        this, QStringLiteral("api-log-read"),
        [path = api_log_path(), filter = ProjectLogFilter(project_path_, project_files_)] {
            ApiLogRead read;
            read.entries = load_project_log(path, filter);
            // The names and filter items are worked out on the thread too, so that a change of
            // filter does not have to go through the entries again.
            read.names = api_names_of(read.entries);
            read.filter_items = api_filter_items(read.entries);
            // The window lets go of each read last, on the GUI thread, where
            // a hundred thousand entries take tens of milliseconds to free.
            return shared_freed_off_gui(std::move(read), [](const ApiLogRead& r) { return !r.entries.empty(); });
        },
        [this, id](std::shared_ptr<const ApiLogRead>& read) {
            if (id != load_id_)
                return;  // a newer read is under way
            loading_ = false;
            refresh_button_->setEnabled(true);
            detail_->setPlaceholderText(QStringLiteral("选中上方记录查看完整参数"));
            take_read(std::move(read));
        });
}

void ApiLogViewerDialog::take_read(std::shared_ptr<const ApiLogRead> read)
{
    // A null read becomes an empty one, so the refills below can use `read_` without a test.
    read_ = read ? std::move(read) : std::make_shared<const ApiLogRead>();
    refill_filter();
    refill_table();
}

void ApiLogViewerDialog::refill_filter()
{
    // Must be read before clear(), which empties the box; it lets a refresh offer the user's
    // choice to choose_api_filter() again.
    const QString remembered = api_filter_->currentText();
    const QStringList& items = read_->filter_items;
    // Clearing, adding and selecting could each emit currentTextChanged and refill the table
    // halfway through; take_read() refills it once afterwards.
    const QSignalBlocker block(api_filter_);
    api_filter_->clear();
    api_filter_->addItems(items);
    // If the chosen text were not among the items, indexOf() would give -1 and the box would have
    // no selection.
    api_filter_->setCurrentIndex(items.indexOf(choose_api_filter(items, remembered, default_api_name_)));
}

void ApiLogViewerDialog::refill_table()
{
    // The filter can change only the table of a read that has arrived; before the first one there
    // is nothing to show.
    if (!read_)
        return;
    std::vector<int> rows = filter_by_api(read_->names, api_filter_->currentText());
    {
        // Keeps a selection change during the reset from calling show_selected(). The model's own
        // reset signals are not blocked, so the view still updates.
        const QSignalBlocker block(table_->selectionModel());
        model_->show_rows(read_, std::move(rows));
    }
    // Needed because the reset drops the selection, and show_selected() leaves the old text
    // standing when nothing is selected.
    detail_->clear();
}

void ApiLogViewerDialog::show_selected()
{
    // The table allows a single selected row, so the first index is the only one.
    const QModelIndexList selected = table_->selectionModel()->selectedRows();
    if (selected.isEmpty())
        return;  // the pane keeps what it showed
    if (const Json* entry = model_->entry(selected.first().row()))
        detail_->setPlainText(api_log_detail_text(*entry));
}

}  // namespace cq
