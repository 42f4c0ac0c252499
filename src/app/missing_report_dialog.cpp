/*
 * Fills a table with missing media items while the dialog is constructed and later turns the
 * selected rows into clipboard text. The item list is read during construction and not kept, so
 * copying works from the table's cells, which the user cannot edit. The select-all button and the
 * user's own clicks both change the table's selection, and copy_selection reads whatever that
 * selection is when it runs.
 */
#include "app/missing_report_dialog.h"

#include "data/crash_guard.h"
#include "ui/dialog_placement.h"
#include "ui/image_preview.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <set>

namespace cq {
namespace {

// The caller owns the returned item until it hands it to the table with setItem, which takes it
// over.
QTableWidgetItem* centred_item(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignCenter);
    return item;
}

}  // namespace

MissingReportDialog::MissingReportDialog(QWidget* parent, std::vector<MissingItem> missing_items) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("分镜缺失报告"));
    resize(800, 500);
    apply_window_icon(this);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    summary_label_ = new QLabel(missing_summary_text(missing_items), this);
    summary_label_->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 13px; padding: 6px;"));
    layout->addWidget(summary_label_);

    // The rows are created here in full number, because setItem below fills existing cells and
    // does not add rows. An empty list gives a table with headers and no rows.
    table_ = new QTableWidget(static_cast<int>(missing_items.size()), 3, this);
    table_->setHorizontalHeaderLabels({QStringLiteral("分镜号"), QStringLiteral("类型"), QStringLiteral("路径")});
    table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Stretch);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    for (int row = 0; row < static_cast<int>(missing_items.size()); ++row) {
        const MissingItem& item = missing_items[static_cast<size_t>(row)];
        table_->setItem(row, 0, centred_item(item.shot_id));
        QTableWidgetItem* type = centred_item(item.type);
        // Images get the amber pair and any other type gets the red one, so a further type would
        // show red without a change here.
        if (item.type == MISSING_TYPE_IMAGE) {
            type->setBackground(QColor(255, 243, 205));
            type->setForeground(QColor(133, 100, 4));
        } else {
            type->setBackground(QColor(248, 215, 218));
            type->setForeground(QColor(114, 28, 36));
        }
        table_->setItem(row, 1, type);
        table_->setItem(row, 2, new QTableWidgetItem(item.path));
    }
    layout->addWidget(table_);

    auto* buttons = new QHBoxLayout();
    select_all_button_ = new QPushButton(QStringLiteral("全选"), this);
    select_all_button_->setStyleSheet(QStringLiteral("padding: 6px 16px;"));
    copy_button_ = new QPushButton(QStringLiteral("复制"), this);
    copy_button_->setStyleSheet(QStringLiteral("padding: 6px 16px;"));
    close_button_ = new QPushButton(QStringLiteral("关闭"), this);
    close_button_->setStyleSheet(QStringLiteral("padding: 6px 20px;"));
    buttons->addWidget(select_all_button_);
    buttons->addWidget(copy_button_);
    buttons->addStretch();
    buttons->addWidget(close_button_);
    layout->addLayout(buttons);

    connect(select_all_button_, &QPushButton::clicked, table_, &QTableWidget::selectAll);
    connect(copy_button_, &QPushButton::clicked, this,
            guarded(QStringLiteral("缺失报告: 复制"), [this] { copy_selection(); }));
    connect(close_button_, &QPushButton::clicked, this, &QDialog::accept);

    centre_on_screen(this, parent);
}

void MissingReportDialog::copy_selection()
{
    const QList<QTableWidgetSelectionRange> ranges = table_->selectedRanges();
    if (ranges.isEmpty())
        return;
    // The set sorts the rows and drops repeats, whatever order the ranges come in: row 5 picked
    // first and rows 1 to 2 afterwards are copied as 1, 2, 5.
    std::set<int> rows;
    for (const auto& range : ranges) {
        for (int row = range.topRow(); row <= range.bottomRow(); ++row)
            rows.insert(row);
    }
    QStringList lines;
    for (int row : rows) {
        QStringList cells;
        for (int column = 0; column < 3; ++column) {
            // item() returns null for a cell that was not set. An empty string takes its place, so
            // each line keeps its two tabs and the columns stay aligned when pasted.
            const QTableWidgetItem* cell = table_->item(row, column);
            cells.append(cell ? cell->text() : QString());
        }
        lines.append(cells.join(QLatin1Char('\t')));
    }
    QGuiApplication::clipboard()->setText(lines.join(QLatin1Char('\n')));
}

}  // namespace cq
