// "自动梳理资源文件": one LLM compares the screenplay and the storyboard with
// the scene, character and prop files and proposes additions, removals and
// prompt rewrites; the checked proposal is shown as a tree of ticks, and
// what stays ticked is applied to the three files, reported in a Markdown
// file in logs/ and announced through `resources_filled`.
//
// Paths: the files of the prefill (the open project, or the split the score
// dialog hands over) are the ones shown; the paths of the last session are
// restored only when there is no prefill at all, and the dialog says so.
// The remembered model is always restored. Removals start unticked, since a
// resource file may serve episodes this storyboard does not show.
//
// The worker is a dialog thread: closing the dialog (after the question
// while it runs, or with Escape) leaves it to end on its own and drops its
// result. Boxes and file dialogs go through UserPrompts. GUI thread only.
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
class QTextBrowser;
class QTreeWidget;
class QTreeWidgetItem;

namespace cq {

class ResourceFillToolDialog : public ResourceFillDialog, public ResourceToolInputs {
    Q_OBJECT
public:
    ResourceFillToolDialog(const Json& prefill, QWidget* parent = nullptr,
                           std::shared_ptr<UserPrompts> prompts = nullptr);
    ~ResourceFillToolDialog() override;

    QLabel* restored_label = nullptr;  // shown when the last session's paths were restored
    QPushButton* run_btn = nullptr;
    QLabel* status_label = nullptr;
    QTreeWidget* tree = nullptr;
    QPushButton* select_all_btn = nullptr;
    QPushButton* select_none_btn = nullptr;
    QPushButton* apply_btn = nullptr;
    ToolLogView* log_view = nullptr;

    // "开始分析" and "确认应用".
    void start_analysis();
    void apply_selected();
    // The ticked items as a patch {add, remove, update}.
    Json collect_checked() const;
    // Opens (or refills) the before/after view of an update node.
    void show_update_diff(QTreeWidgetItem* item);

    ResourceFillWorker* worker() const { return worker_; }
    const Json& result() const { return result_; }
    QString last_report_path() const { return last_report_path_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build_ui();
    void apply_opening_paths(const Json& prefill);
    void on_worker_done(bool ok, const Json& result);
    void fill_tree();
    void on_item_changed(QTreeWidgetItem* item, int column);
    void log(const QString& line);
    void remember_choices();
    bool running() const;

    std::shared_ptr<UserPrompts> prompts_;
    QPointer<ResourceFillWorker> worker_;
    Json result_;  // null until an analysis succeeded
    QString last_report_path_;
    bool ticking_ = false;
};

// The before/after view of one rewrite: one section per changed field.
class UpdateDiffDialog : public QDialog {
    Q_OBJECT
public:
    UpdateDiffDialog(QWidget* parent, const QString& name, const QString& kind, const Json& old_item,
                     const Json& new_item);
    // Shows another rewrite in the open view.
    void set_content(const QString& name, const QString& kind, const Json& old_item, const Json& new_item);

    QTextBrowser* view = nullptr;

    // The rich text of the view.
    static QString diff_html(const QString& kind, const Json& old_item, const Json& new_item);
};

}  // namespace cq
