// The journal of the optimiser's and the translator's LLM calls
// ("大模型调用日志"): the newest 200 entries, newest first, failed ones in
// red; the selected entry's messages, pictures and reply or error as plain
// text; "刷新" reads the journal again and "清空日志" deletes it after a
// question. It does not follow the file while open. Both dialogs open it
// with `show_log_viewer`, one at a time. GUI thread only.
// The journal has no size limit, so it is read in a worker thread (from its
// end, prompt_optimizer.h): meanwhile the list is empty, the text view says
// so and both buttons wait. The viewer may close while the read runs.
// "清空日志" tells how many lines the file holds when the list shows fewer,
// and deletes nothing that changed since, or could not be read.
#pragma once

#include "assistants/prompt_optimizer.h"
#include "data/json_values.h"
#include "ui/user_prompts.h"

#include <QDialog>

#include <atomic>
#include <memory>

class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace cq {

class PromptOptimizeLogDialog : public QDialog {
    Q_OBJECT
public:
    explicit PromptOptimizeLogDialog(QWidget* parent = nullptr, std::shared_ptr<UserPrompts> prompts = {});
    ~PromptOptimizeLogDialog() override;

    // Starts reading the journal; the list fills when the read is done.
    void load_logs();
    void clear_logs();
    bool loading() const { return loading_; }
    // The entries on show, newest first.
    const Json& entries() const { return entries_; }

    QListWidget* list = nullptr;
    QPlainTextEdit* detail = nullptr;
    QPushButton* refresh_btn = nullptr;
    QPushButton* clear_btn = nullptr;
    QPushButton* close_btn = nullptr;

private:
    void show_logs(prompt_optimizer::JournalRead read);
    void show_entry(int row);

    std::shared_ptr<UserPrompts> prompts_;
    Json entries_ = Json::array();
    // What the last read found, less its entries: the question and the
    // check of "清空日志".
    prompt_optimizer::JournalRead shown_;
    bool loading_ = false;
    int load_id_ = 0;
    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
};

// Opens the viewer over `parent` through the shared dialog manager, or
// raises the open one as it is.
PromptOptimizeLogDialog* show_log_viewer(QWidget* parent, std::shared_ptr<UserPrompts> prompts = {});

}  // namespace cq
