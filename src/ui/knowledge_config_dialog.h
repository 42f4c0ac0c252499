// The knowledge-base dialog: one row per rule-file kind with its state, a
// "选择文件" button that copies a chosen file in, "恢复默认" (removes the
// kind's file), "刷新" and "打开知识库文件夹". Opened only through
// open_knowledge_config_dialog, one at a time. Also the widget form of the
// missing-files warning that ensure_knowledge asks for. GUI thread only.
#pragma once

#include "ui/user_prompts.h"

#include <QDialog>

#include <memory>

class QPushButton;
class QTableWidget;

namespace cq {

class KnowledgeConfigDialog : public QDialog {
    Q_OBJECT
public:
    // Throws when the knowledge-base folder cannot be created.
    explicit KnowledgeConfigDialog(QWidget* parent = nullptr, std::shared_ptr<UserPrompts> prompts = {});

    QTableWidget* table() const { return table_; }
    QPushButton* open_folder_button() const { return open_folder_button_; }
    QPushButton* restore_button() const { return restore_button_; }
    QPushButton* refresh_button() const { return refresh_button_; }
    QPushButton* close_button() const { return close_button_; }
    // The "选择文件" button of a row.
    QPushButton* choose_button(int row) const;

    // Fills the six rows from the disk.
    void _refresh_table();
    // Chooses a file for the kind of `row` and copies it in.
    void _select_file(int row);
    // Removes the rule file of the selected row, after asking.
    void _restore_selected();
    void _open_kb_dir();

private:
    std::shared_ptr<UserPrompts> prompts_;
    QTableWidget* table_ = nullptr;
    QPushButton* open_folder_button_ = nullptr;
    QPushButton* restore_button_ = nullptr;
    QPushButton* refresh_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
};

// Opens the dialog through the default dialog manager, or brings the open
// one to the front. Throws when the knowledge-base folder cannot be created.
KnowledgeConfigDialog* open_knowledge_config_dialog(QWidget* parent = nullptr);

// Makes ensure_knowledge show its warning box ("知识库未配置") on the GUI
// thread without waiting for the user. Called once at start-up.
void install_knowledge_warning_box();

}  // namespace cq
