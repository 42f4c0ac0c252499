/*
 * Shows which rule files are present in the knowledge base and lets the user replace or restore
 * them. The table is rebuilt from KNOWLEDGE_TYPES and the disk by _refresh_table, and a row number
 * is at the same time the index into that list, which is how the other methods find the kind to
 * work on. Copying and restoring change the disk first and then refresh the table. The last
 * function registers the warning box that leads the user to this dialog.
 */
#include "ui/knowledge_config_dialog.h"

#include "data/errors.h"
#include "data/knowledge_base.h"
#include "ui/dialog_manager.h"
#include "ui/image_preview.h"
#include "ui/ui_theme.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace cq {
namespace {

// The order must match the header labels set in the constructor. kColumnCount stays last, since
// its value is the number of columns.
enum Column { kType, kState, kFileName, kDescription, kAction, kColumnCount };

const QString kConfigured = QStringLiteral("✓ 已配置");
const QString kUnconfigured = QStringLiteral("✗ 未配置");

}  // namespace

KnowledgeConfigDialog::KnowledgeConfigDialog(QWidget* parent, std::shared_ptr<UserPrompts> prompts)
    : QDialog(parent), prompts_(prompts_or_widgets(std::move(prompts)))
{
    const QString folder = get_knowledge_base_dir();  // fails before any widget exists

    setWindowTitle(QStringLiteral("知识库配置"));
    setMinimumSize(900, 420);
    setAttribute(Qt::WA_DeleteOnClose);
    apply_window_icon(this);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->setContentsMargins(16, 16, 16, 16);

    auto* hint = new QLabel(
        QStringLiteral("系统功能所需的规则/技巧文件统一在此配置。选择外部文件后，系统会自动将其复制到知识库目录。\n"
                       "知识库目录：") +
            folder,
        this);
    // Keeps Qt from reading a folder name that looks like markup as rich text.
    hint->setTextFormat(Qt::PlainText);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: %1; font-size: 12px;").arg(theme_hex("text_secondary")));
    layout->addWidget(hint);

    // Starts without rows; _refresh_table at the end of the constructor adds them.
    table_ = new QTableWidget(0, kColumnCount, this);
    table_->setHorizontalHeaderLabels({QStringLiteral("类型"), QStringLiteral("状态"), QStringLiteral("文件名"),
                                       QStringLiteral("说明"), QStringLiteral("操作")});
    QHeaderView* header = table_->horizontalHeader();
    header->setSectionResizeMode(kType, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(kState, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(kFileName, QHeaderView::Stretch);
    header->setSectionResizeMode(kDescription, QHeaderView::Stretch);
    header->setSectionResizeMode(kAction, QHeaderView::ResizeToContents);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->setVisible(false);
    layout->addWidget(table_);

    auto* buttons = new QHBoxLayout();
    // Builds a button and routes its click to a member function, turning an exception into a
    // warning box, since it must not pass through Qt's signal delivery. The inner lambda captures
    // `this` and `slot` by value because it outlives this constructor; the outer one may use
    // references, as it is called only here.
    const auto add_button = [&](const QString& text, const QString& kind, void (KnowledgeConfigDialog::*slot)()) {
        auto* b = new QPushButton(text, this);
        style_button(b, kind);
        connect(b, &QPushButton::clicked, this, [this, slot] {
            try {
                (this->*slot)();
            } catch (const std::exception& e) {
                prompts_->warning(this, QStringLiteral("错误"), error_text(e));
            }
        });
        buttons->addWidget(b);
        return b;
    };
    open_folder_button_ =
        add_button(QStringLiteral("打开知识库文件夹"), QStringLiteral("primary"), &KnowledgeConfigDialog::_open_kb_dir);
    restore_button_ =
        add_button(QStringLiteral("恢复默认"), QStringLiteral("warning"), &KnowledgeConfigDialog::_restore_selected);
    refresh_button_ =
        add_button(QStringLiteral("刷新"), QStringLiteral("primary"), &KnowledgeConfigDialog::_refresh_table);
    buttons->addStretch();
    close_button_ = new QPushButton(QStringLiteral("关闭"), this);
    style_button(close_button_, QStringLiteral("gray"));
    connect(close_button_, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close_button_);
    layout->addLayout(buttons);

    _refresh_table();
}

// Null for a row without an action cell. The pointer is good only until the next _refresh_table,
// which puts new widgets into the cells.
QPushButton* KnowledgeConfigDialog::choose_button(int row) const
{
    QWidget* cell = table_->cellWidget(row, kAction);
    return cell ? cell->findChild<QPushButton*>() : nullptr;
}

// Can be called again and again: the table owns its items and cell widgets, and setting new ones
// disposes of the old.
void KnowledgeConfigDialog::_refresh_table()
{
    const auto& types = KNOWLEDGE_TYPES();
    table_->setRowCount(static_cast<int>(types.size()));
    for (int row = 0; row < static_cast<int>(types.size()); ++row) {
        const KnowledgeType& t = types[static_cast<size_t>(row)];
        const bool configured = knowledge_exists(t.kind);
        auto* state = new QTableWidgetItem(configured ? kConfigured : kUnconfigured);
        state->setForeground(QColor(configured ? QStringLiteral("#008000") : QStringLiteral("#FF0000")));
        table_->setItem(row, kType, new QTableWidgetItem(t.label));
        table_->setItem(row, kState, state);
        // Filled in for unconfigured kinds too, so the user sees under which name the file is
        // expected.
        table_->setItem(row, kFileName, new QTableWidgetItem(QFileInfo(get_knowledge_path(t.kind)).fileName()));
        table_->setItem(row, kDescription, new QTableWidgetItem(t.description));

        // A wrapper with a layout, so the button gets margins; set directly as the cell widget it
        // would fill the cell.
        auto* cell = new QWidget(table_);
        auto* cell_layout = new QHBoxLayout(cell);
        cell_layout->setContentsMargins(4, 2, 4, 2);
        cell_layout->setSpacing(6);
        auto* choose = new QPushButton(QStringLiteral("选择文件"), cell);
        style_button(choose, QStringLiteral("primary"));
        // Captures the row number, not the reference `t`, which belongs to this loop pass. Rows
        // are neither sorted nor moved, so the number keeps naming the same kind.
        connect(choose, &QPushButton::clicked, this, [this, row] {
            try {
                _select_file(row);
            } catch (const std::exception& e) {
                prompts_->warning(this, QStringLiteral("配置失败"), error_text(e));
            }
        });
        cell_layout->addWidget(choose);
        table_->setCellWidget(row, kAction, cell);
    }
}

void KnowledgeConfigDialog::_select_file(int row)
{
    const auto& types = KNOWLEDGE_TYPES();
    // The method is public, so the row may come from elsewhere than a button of the table.
    if (row < 0 || row >= static_cast<int>(types.size()))
        return;
    const KnowledgeType& t = types[static_cast<size_t>(row)];
    const QString src =
        prompts_->open_file_name(this, QStringLiteral("选择 %1 文件").arg(t.label), QString(),
                                 QStringLiteral("Markdown 文件 (*.md);;文本文件 (*.txt);;所有文件 (*.*)"));
    // An empty name means that the user cancelled.
    if (src.isEmpty())
        return;
    // A failed copy is reported here and ends the method, so neither the success message nor the
    // refresh follows. The handler at the button is left with whatever the other calls throw.
    try {
        copy_to_knowledge_base(src, t.kind);
    } catch (const std::exception& e) {
        prompts_->warning(this, QStringLiteral("配置失败"), error_text(e));
        return;
    }
    prompts_->information(this, QStringLiteral("配置成功"),
                          QStringLiteral("已将 %1 复制到知识库目录。\n\n%2").arg(t.label, QFileInfo(src).fileName()));
    _refresh_table();
}

void KnowledgeConfigDialog::_restore_selected()
{
    const int row = table_->currentRow();
    const auto& types = KNOWLEDGE_TYPES();
    // currentRow is -1 while no cell is current, for example before the first click into the
    // table.
    if (row < 0 || row >= static_cast<int>(types.size())) {
        prompts_->information(this, QStringLiteral("提示"), QStringLiteral("请先在表格中选中一行，再点击恢复默认。"));
        return;
    }
    const KnowledgeType& t = types[static_cast<size_t>(row)];
    if (!prompts_->ask_yes_no(
            this, QStringLiteral("恢复默认"),
            QStringLiteral("确定要恢复 %1 为默认文件吗？\n"
                           "这会删除当前知识库目录中的同名文件，下次启动时将使用安装包自带的默认文件。")
                .arg(t.label)))
        return;
    const QString path = get_knowledge_path(t.kind);
    // Looked up before the deletion, because the closing message depends on it as well.
    const bool was_there = QFileInfo(path).isFile();
    // With no file present the deletion is skipped and the default is installed straight away.
    // With one present, a failed deletion stops here, before anything is installed over it.
    if (was_there && !restore_default_knowledge(t.kind)) {
        prompts_->warning(this, QStringLiteral("恢复失败"), QStringLiteral("无法删除文件：%1").arg(path));
        _refresh_table();
        return;
    }
    // The installation's file takes the place of the deleted one at once, so
    // the tools need no restart to find it.
    try {
        install_default_knowledge(t.kind);
    } catch (const std::exception& e) {
        prompts_->warning(this, QStringLiteral("恢复失败"), error_text(e));
        // The previous file may already be deleted at this point, so the row is read from the disk
        // again even though the restore failed.
        _refresh_table();
        return;
    }
    prompts_->information(this, QStringLiteral("恢复成功"),
                          was_there ? QStringLiteral("已恢复 %1 为默认。").arg(t.label)
                                    : QStringLiteral("%1 当前未配置，将使用默认文件。").arg(t.label));
    _refresh_table();
}

// Two kinds of failure end in the same warning: open_folder returns false and reports through
// `error`, or an exception, such as for a folder that cannot be created, supplies the text.
void KnowledgeConfigDialog::_open_kb_dir()
{
    QString error;
    try {
        if (prompts_->open_folder(get_knowledge_base_dir(), &error))
            return;
    } catch (const std::exception& e) {
        error = error_text(e);
    }
    prompts_->warning(this, QStringLiteral("打开失败"), QStringLiteral("无法打开文件夹：%1").arg(error));
}

KnowledgeConfigDialog* open_knowledge_config_dialog(QWidget* parent)
{
    return show_singleton<KnowledgeConfigDialog>(parent);
}

void install_knowledge_warning_box()
{
    set_knowledge_warning_hook([](QObject* parent_object, const QStringList& missing) {
        // Null when the object is not a widget; the box then opens without a parent. It is a
        // guarded pointer because the click comes long after this function has returned, when the
        // parent may be gone.
        QPointer<QWidget> parent = qobject_cast<QWidget*>(parent_object);
        auto* box = new QMessageBox(QMessageBox::Warning, QStringLiteral("知识库未配置"),
                                    knowledge_warning_text(missing), QMessageBox::NoButton, parent);
        box->setTextFormat(Qt::PlainText);
        // The box is shown without waiting and nobody keeps a pointer to it, so it has to delete
        // itself.
        box->setAttribute(Qt::WA_DeleteOnClose);
        QPushButton* open = box->addButton(QStringLiteral("打开知识库配置"), QMessageBox::AcceptRole);
        box->addButton(QStringLiteral("知道了"), QMessageBox::RejectRole);
        box->setDefaultButton(open);
        // The box is the context object, so the connection ends with it. Any button triggers the
        // signal, hence the comparison with `open`.
        QObject::connect(box, &QMessageBox::buttonClicked, box, [box, open, parent](QAbstractButton* clicked) {
            if (clicked != open)
                return;
            // Opening the dialog throws when the knowledge-base folder cannot be created, and the
            // exception must not leave a slot.
            try {
                open_knowledge_config_dialog(parent);
            } catch (const std::exception& e) {
                widget_prompts()->warning(box->parentWidget(), QStringLiteral("打开失败"), error_text(e));
            }
        });
        box->show();  // the caller goes on at once
    });
}

}  // namespace cq
