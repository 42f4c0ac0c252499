// "重新分析资料": the user ticks existing characters, props, whole scenes or
// single camera set-ups; one LLM rewrites their descriptions and prompts
// from the screenplay and storyboard passages that mention them; the
// checked reply is shown as a tree with an old-versus-new view, and only
// the items left ticked are written after a confirmation, then announced
// through `resources_updated`. What the reply brings that was not chosen is
// shown unticked and locked ("未选择"), never written.
//
// Nothing blank ever replaces a stored value, and a set-up that the check
// flagged (a blank prompt, an unknown id) is never written, not even as
// part of a whole-scene update. The worker writes nothing; closing the
// dialog while it runs (after the question, or with Escape) leaves it to end
// on its own and drops its result. GUI thread only.
#pragma once

#include "data/json_values.h"
#include "scriptsplit/resource_tool_workers.h"
#include "scriptsplit/widgets/resource_tool_widgets.h"
#include "scriptsplit/widgets/script_tools.h"
#include "ui/user_prompts.h"

#include <QDialog>
#include <QPointer>

#include <memory>

class QLabel;
class QPushButton;
class QPlainTextEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace cq {

class ResourceReanalyzeToolDialog : public ResourceReanalyzeDialog, public ResourceToolInputs {
    Q_OBJECT
public:
    ResourceReanalyzeToolDialog(const Json& prefill, QWidget* parent = nullptr,
                                std::shared_ptr<UserPrompts> prompts = nullptr);
    ~ResourceReanalyzeToolDialog() override;

    QTreeWidget* selection_tree = nullptr;
    QPushButton* select_all_btn = nullptr;
    QPushButton* select_none_btn = nullptr;
    QPushButton* refresh_btn = nullptr;
    QPushButton* run_btn = nullptr;
    QLabel* status_label = nullptr;
    QTreeWidget* result_tree = nullptr;
    QPlainTextEdit* detail_view = nullptr;
    QPushButton* result_all_btn = nullptr;
    QPushButton* result_none_btn = nullptr;
    QPushButton* confirm_btn = nullptr;
    ToolLogView* log_view = nullptr;

    // "开始重新分析" and "确认更新到资料文件".
    void start_analyze();
    void apply_selection();
    // Rebuilds the selection tree from the resource files (ticks dropped).
    void load_selection_tree();
    // {characters, props, scenes: [{scene_name, shot_ids}]} of the ticks.
    Json gather_selection() const;
    // The updates of the ticked result nodes, flagged set-ups left out.
    Json collect_updates() const;

    ResourceReanalyzeWorker* worker() const { return worker_; }
    const Json& result() const { return result_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build_ui();
    void on_worker_done(bool ok, const Json& result);
    void fill_result_tree();
    void show_detail(QTreeWidgetItem* item);
    void log(const QString& line);
    bool running() const;

    std::shared_ptr<UserPrompts> prompts_;
    QPointer<ResourceReanalyzeWorker> worker_;
    Json result_;    // null until an analysis succeeded
    Json snapshot_;  // the records when the result arrived: {characters, props, scenes} by name key
    bool ticking_ = false;
};

}  // namespace cq
