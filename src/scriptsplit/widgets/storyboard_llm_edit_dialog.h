// "大模型修改分镜": the user writes what should change in the storyboard, picks
// a model, and one LLM call rewrites the whole shot list under the
// knowledge-base rules. The run works on the copy of the shots the dialog
// was opened with, in a worker thread; the result is shown, and "应用修改"
// (after a confirmation) accepts the dialog, whose opener then takes
// `result_shots()` into the storyboard. Nothing here writes a file.
//
// Closing during a run asks first (the close button) or not at all ("取消",
// Escape); either way the worker is told to stop, is left to end on its own
// and its late result reaches nobody. GUI thread only.
#pragma once

#include "data/json_values.h"
#include "scriptsplit/storyboard_rewrite.h"
#include "scriptsplit/widgets/script_tools.h"
#include "ui/user_prompts.h"

#include <QPointer>

#include <memory>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace cq {

class LLMSelector;
class ToolLogView;

class StoryboardLLMEditToolDialog : public StoryboardLLMEditDialog {
    Q_OBJECT
public:
    StoryboardLLMEditToolDialog(const Json& shots, const QString& storyboard_path, QWidget* parent = nullptr,
                                std::shared_ptr<UserPrompts> prompts = nullptr);
    ~StoryboardLLMEditToolDialog() override;

    Json result_shots() const override { return result_shots_; }

    QLabel* info_label = nullptr;
    QPlainTextEdit* feedback_edit = nullptr;
    LLMSelector* llm_selector = nullptr;
    QPushButton* run_btn = nullptr;
    QLabel* status_label = nullptr;
    ToolLogView* log_view = nullptr;
    QPushButton* apply_btn = nullptr;
    QPushButton* cancel_btn = nullptr;

    // "让大模型修改分镜" and "应用修改".
    void start_run();
    void apply_result();

    bool running() const;
    // Whatever ends the dialog stops listening to a run still out.
    void done(int result) override;
    storyboard_rewrite::StoryboardLLMWorker* worker() const { return worker_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build_ui();
    void on_worker_done(bool ok, const Json& result);

    const Json shots_;
    const QString storyboard_path_;
    std::shared_ptr<UserPrompts> prompts_;
    QPointer<storyboard_rewrite::StoryboardLLMWorker> worker_;
    Json result_shots_ = Json::array();
};

}  // namespace cq
