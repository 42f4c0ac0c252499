// The journal of the optimiser's and the translator's LLM calls
// ("大模型调用日志"): the newest 200 entries, newest first, failed ones in
// red; the selected entry's messages, pictures and reply or error as plain
// text; "刷新" reads the journal again and "清空日志" deletes it after a
// question. It does not follow the file while open. Both dialogs open it
// with `show_log_viewer`, one at a time. GUI thread only.
#pragma once

#include "data/json_values.h"
#include "ui/user_prompts.h"

#include <QDialog>

#include <memory>

class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace cq {

class PromptOptimizeLogDialog : public QDialog {
    Q_OBJECT
public:
    explicit PromptOptimizeLogDialog(QWidget* parent = nullptr, std::shared_ptr<UserPrompts> prompts = {});

    void load_logs();
    void clear_logs();
    // The entries on show, newest first.
    const Json& entries() const { return entries_; }

    QListWidget* list = nullptr;
    QPlainTextEdit* detail = nullptr;
    QPushButton* refresh_btn = nullptr;
    QPushButton* clear_btn = nullptr;
    QPushButton* close_btn = nullptr;

private:
    void show_entry(int row);

    std::shared_ptr<UserPrompts> prompts_;
    Json entries_ = Json::array();
};

// Opens the viewer over `parent` through the shared dialog manager, or
// raises the open one as it is.
PromptOptimizeLogDialog* show_log_viewer(QWidget* parent, std::shared_ptr<UserPrompts> prompts = {});

}  // namespace cq
