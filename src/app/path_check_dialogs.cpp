/*
 * Builds two dialogs: one in which the user picks a path separator style, and one that lists the
 * results of a check. The first keeps its answer in selected_format, which follows the check boxes
 * as they change and can be read once the dialog is accepted. The second copies the results into
 * table cells during construction and does not refer to them afterwards. Neither runs the check:
 * the start button just accepts the dialog, and acting on that is up to the caller.
 */
#include "app/path_check_dialogs.h"

#include "ui/dialog_placement.h"
#include "ui/image_preview.h"
#include "ui/ui_theme.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace cq {
namespace {

// Both colours are set, so the text does not rely on the theme's own foreground to stand out from
// a fixed background.
QTableWidgetItem* coloured_item(const QString& text, const QColor& background, const QColor& foreground)
{
    auto* item = new QTableWidgetItem(text);
    item->setBackground(background);
    item->setForeground(foreground);
    return item;
}

}  // namespace

// --- format choice ----------------------------------------------------------------------------

PathFormatDialog::PathFormatDialog(QWidget* parent, const QString& default_format)
    : QDialog(parent), selected_format(default_format.isEmpty() ? default_path_format() : default_format)
{
    setWindowTitle(QStringLiteral("检查文件路径"));
    apply_window_icon(this);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(15);

    auto* question = new QLabel(QStringLiteral("请选择目标路径格式："), this);
    question->setStyleSheet(QStringLiteral("font-size: 13px;"));
    layout->addWidget(question);
    windows_check = new QCheckBox(QStringLiteral("Windows 格式 (\\)"), this);
    linux_check = new QCheckBox(QStringLiteral("Linux 格式 (/)"), this);
    // The boxes are set before their handlers are connected, so this does not run them.
    // selected_format already holds the starting choice from the initialiser list.
    windows_check->setChecked(selected_format == PATH_FORMAT_WINDOWS);
    linux_check->setChecked(selected_format == PATH_FORMAT_LINUX);
    layout->addWidget(windows_check);
    layout->addWidget(linux_check);
    // Checking one unchecks the other; unchecking leaves the last choice.
    const auto take = [this](QCheckBox* checked, QCheckBox* other, const QString& format) {
        // The captures are copies, because take's parameters are gone by the time a box is
        // clicked.
        connect(checked, &QCheckBox::toggled, this, [this, other, format](bool on) {
            if (!on)
                return;
            // This fires the other box's handler with false, which returns at once, so the two do
            // not call each other in a loop. Going from Windows to Linux, the Linux handler gets
            // true and clears Windows, the Windows handler returns, and the Linux format is
            // stored.
            other->setChecked(false);
            selected_format = format;
        });
    };
    take(windows_check, linux_check, PATH_FORMAT_WINDOWS);
    take(linux_check, windows_check, PATH_FORMAT_LINUX);

    hint_label =
        new QLabel(QStringLiteral("当前运行系统：%1，默认已自动选择推荐格式。").arg(platform_system_name()), this);
    hint_label->setStyleSheet(QStringLiteral("color: #666; font-size: 11px;"));
    layout->addWidget(hint_label);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    cancel_btn = new QPushButton(QStringLiteral("取消"), this);
    start_btn = new QPushButton(QStringLiteral("开始检查"), this);
    style_button(start_btn, QStringLiteral("primary"));
    buttons->addWidget(cancel_btn);
    buttons->addWidget(start_btn);
    layout->addLayout(buttons);
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
    connect(start_btn, &QPushButton::clicked, this, &QDialog::accept);

    // The size is fitted to the finished layout before centring, because the centred position
    // depends on it.
    adjustSize();
    centre_on_screen(this, parent);
}

// --- report -------------------------------------------------------------------------------------

QString path_check_summary(const std::vector<PathCheckResult>& results)
{
    // Each arg() fills the lowest-numbered marker left, so the order of the calls matters: total,
    // fixed, missing. With 12 paths, 3 fixed and 2 missing, the markers become 12, 3 and 2.
    return QStringLiteral("共检查 %1 条路径，格式修正 %2 条，文件缺失 %3 条。")
        .arg(results.size())
        .arg(fixed_count(results))
        .arg(missing_count(results));
}

PathCheckResultDialog::PathCheckResultDialog(QWidget* parent, const std::vector<PathCheckResult>& results,
                                             const QString& target_format)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("路径检查报告 - %1 格式").arg(target_format.toUpper()));
    resize(900, 600);
    apply_window_icon(this);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);

    summary_label = new QLabel(path_check_summary(results), this);
    summary_label->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 13px; padding: 6px;"));
    layout->addWidget(summary_label);

    table = new QTableWidget(static_cast<int>(results.size()), 6, this);
    table->setHorizontalHeaderLabels({QStringLiteral("分镜/场景号"), QStringLiteral("JSON 路径"),
                                      QStringLiteral("原始路径"), QStringLiteral("修正后路径"),
                                      QStringLiteral("格式状态"), QStringLiteral("文件状态")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    QHeaderView* header = table->horizontalHeader();
    // The short columns take the width of their content, and the two path columns share what
    // remains.
    for (int column : {0, 1, 4, 5})
        header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(2, QHeaderView::Stretch);
    header->setSectionResizeMode(3, QHeaderView::Stretch);
    for (int row = 0; row < static_cast<int>(results.size()); ++row) {
        const PathCheckResult& r = results[static_cast<size_t>(row)];
        // An empty id is shown as a dash instead of a blank cell.
        auto* id = new QTableWidgetItem(r.shot_id.isEmpty() ? QStringLiteral("-") : r.shot_id);
        id->setTextAlignment(Qt::AlignCenter);
        table->setItem(row, 0, id);
        table->setItem(row, 1, new QTableWidgetItem(r.json_path));
        table->setItem(row, 2, new QTableWidgetItem(r.original));
        table->setItem(row, 3, new QTableWidgetItem(r.converted));
        // The format and file columns are decided separately, so a row can read as corrected and
        // still as missing. An unchanged format stays uncoloured, while the file column is
        // coloured in both cases.
        table->setItem(row, 4,
                       r.fixed ? coloured_item(QStringLiteral("已修正"), QColor(255, 243, 205), QColor(133, 100, 4))
                               : new QTableWidgetItem(QStringLiteral("无需修正")));
        table->setItem(row, 5,
                       r.exists ? coloured_item(QStringLiteral("存在"), QColor(212, 237, 218), QColor(21, 87, 36))
                                : coloured_item(QStringLiteral("缺失"), QColor(248, 215, 218), QColor(114, 28, 36)));
    }
    layout->addWidget(table);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    close_btn = new QPushButton(QStringLiteral("关闭"), this);
    close_btn->setStyleSheet(QStringLiteral("padding: 6px 20px;"));
    buttons->addWidget(close_btn);
    layout->addLayout(buttons);
    connect(close_btn, &QPushButton::clicked, this, &QDialog::accept);

    centre_on_screen(this, parent);
}

}  // namespace cq
