#include "account/api_log_viewer.h"

#include "data/dialog_threads.h"
#include "data/logging.h"
#include "gateway/api_call_logger.h"
#include "gateway/api_log_reader.h"
#include "ui/elided_item_delegate.h"
#include "ui/image_preview.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSplitter>
#include <QTableWidget>
#include <QTextEdit>
#include <QVBoxLayout>

namespace cq {
namespace {

const char* const ROW_KEYS[] = {"timestamp", "api_name", "status", "url", "message"};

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
    table_ = new QTableWidget(0, 5, splitter_);
    table_->setHorizontalHeaderLabels({QStringLiteral("调用时间"), QStringLiteral("API"), QStringLiteral("状态"),
                                       QStringLiteral("访问地址"), QStringLiteral("消息")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setAlternatingRowColors(true);
    // Long API names and addresses end in "…"; hovering shows them whole.
    new ElidedTipDelegate(table_);
    QHeaderView* header = table_->horizontalHeader();
    header->setSectionResizeMode(QHeaderView::Stretch);
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(2, QHeaderView::ResizeToContents);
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
    connect(table_, &QTableWidget::itemSelectionChanged, this,
            [this] { logged("show_selected", [this] { show_selected(); }); });

    load_logs();
}

void ApiLogViewerDialog::load_logs()
{
    const int id = ++load_id_;
    loading_ = true;
    refresh_button_->setEnabled(false);
    detail_->setPlaceholderText(QStringLiteral("正在读取日志…"));
    run_in_thread<std::vector<Json>>(
        this, QStringLiteral("api-log-read"),
        [path = api_log_path(), filter = ProjectLogFilter(project_path_, project_files_)] {
            return load_project_log(path, filter);
        },
        [this, id](std::vector<Json>& entries) {
            if (id != load_id_)
                return;  // a newer read is under way
            loading_ = false;
            refresh_button_->setEnabled(true);
            detail_->setPlaceholderText(QStringLiteral("选中上方记录查看完整参数"));
            entries_ = std::move(entries);
            refill_filter();
            refill_table();
        });
}

void ApiLogViewerDialog::refill_filter()
{
    const QString remembered = api_filter_->currentText();
    const QStringList items = api_filter_items(entries_);
    const QSignalBlocker block(api_filter_);
    api_filter_->clear();
    api_filter_->addItems(items);
    api_filter_->setCurrentIndex(items.indexOf(choose_api_filter(items, remembered, default_api_name_)));
}

void ApiLogViewerDialog::refill_table()
{
    shown_ = filter_by_api(entries_, api_filter_->currentText());
    {
        const QSignalBlocker block(table_);
        table_->clearSelection();
        table_->setRowCount(0);
        table_->setRowCount(static_cast<int>(shown_.size()));
        for (int r = 0; r < static_cast<int>(shown_.size()); ++r) {
            for (int col = 0; col < 5; ++col) {
                const Json* v = json_find(shown_[static_cast<size_t>(r)], ROW_KEYS[col]);
                table_->setItem(r, col, new QTableWidgetItem(v ? value_str(*v) : QString()));
            }
        }
    }
    detail_->clear();
}

void ApiLogViewerDialog::show_selected()
{
    const QList<QTableWidgetItem*> selected = table_->selectedItems();
    if (selected.isEmpty())
        return;  // the pane keeps what it showed
    const int row = selected.first()->row();
    if (row < 0 || row >= static_cast<int>(shown_.size()))
        return;
    detail_->setPlainText(api_log_detail_text(shown_[static_cast<size_t>(row)]));
}

}  // namespace cq
