// The check after a split: several LLMs score the new storyboard table at
// once, each as a card of strengths and problems, with their average; the
// user then takes the split, asks for a resplit carrying the scorers'
// feedback (edited in `ResplitDialog`, where the split and scoring models
// may change too), completes the resource files or relinks reference
// pictures. The dialog reports its decision through its result attributes
// and writes no file itself; the relinking it runs writes the storyboard
// files (asking first when the JSON is the storyboard the window has open),
// and from then on the dialog names the files actually written.
// Modeless, deleted on close; a scoring run still going when it closes runs
// to its end and is heard by nobody. GUI thread only.
#pragma once

#include "data/json_metatype.h"
#include "data/json_values.h"
#include "scriptsplit/split_prompts.h"
#include "scriptsplit/storyboard_scorer.h"
#include "scriptsplit/widgets/tool_dialog_support.h"

#include <QDialog>
#include <QPointer>
#include <QString>

#include <optional>
#include <vector>

class QGroupBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace cq {

class LLMSelector;
class ResplitDialog;
class ScoreModelRow;

// What the score dialog checks and where the split put it.
struct ScoreDialogInput {
    Json rows = Json::array();
    QString script_path;
    QString split_provider;
    QString split_model;
    QString excel_path;
    QString json_path;
    bool auto_start = true;
    // The five scorers; none: the defaults for the split model.
    std::vector<storyboard_scorer::ModelChoice> preset_models;
    QString scene_path;
    QString character_path;
    QString prop_path;
};

class StoryboardScoreDialog : public QDialog {
    Q_OBJECT
public:
    explicit StoryboardScoreDialog(ScoreDialogInput input, QWidget* parent = nullptr, ToolContext context = {});
    ~StoryboardScoreDialog() override;

    // Starts a scoring run (also 开始打分); nothing while one runs.
    void start_scoring();
    bool scoring() const { return !worker_.isNull(); }

    // --- the decision, read after `accepted` --------------------------------------------
    std::optional<QString> action;  // "accept" or "resplit"
    QString resplit_feedback;
    std::optional<QString> resplit_provider;
    std::optional<QString> resplit_model;
    std::optional<std::vector<storyboard_scorer::ModelChoice>> resplit_scoring_models;

    // The table and the storyboard files as they are now (a relink may have
    // rewritten the rows and written the files under other names).
    const Json& rows() const { return input_.rows; }
    QString excel_path() const { return input_.excel_path; }
    QString json_path() const { return input_.json_path; }
    // The results of the current run, in arrival order.
    const Json& results() const { return results_; }

    // --- widgets (tests and screenshots reach them) ----------------------------------
    QLabel* header_label = nullptr;
    std::vector<ScoreModelRow*> model_rows;
    QPushButton* start_btn = nullptr;
    QLabel* status_label = nullptr;
    QLabel* average_label = nullptr;
    QPushButton* copy_btn = nullptr;
    std::vector<QGroupBox*> cards;
    QPushButton* fill_btn = nullptr;
    QPushButton* relink_btn = nullptr;
    QPushButton* accept_btn = nullptr;
    QPushButton* resplit_btn = nullptr;
    QPushButton* cancel_btn = nullptr;

    void copy_results();
    void complete_resources();
    void relink_references();
    void request_resplit();

    // Closes without asking; a scoring run goes on unheard (its owner is
    // closing already).
    void discard();

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build();
    // True when nothing is scoring or the user confirms closing.
    bool may_close();
    void refresh_statuses();
    std::vector<LlmTask> collect_tasks(QStringList* skipped, QStringList* conflicts) const;
    void add_card(const Json& result);
    void clear_cards();
    void on_scoring_done(const Json& results);
    void on_resplit_confirmed(ResplitDialog* dialog);
    void update_header();
    // Stops listening to a running worker; it runs on and is released when it ends.
    void release_worker();
    UserPrompts& prompts() const { return context_.ask(); }

    ScoreDialogInput input_;
    ToolContext context_;
    Json settings_;
    QString script_text_;
    QString script_error_;
    split_prompts::RuleTexts rule_texts_;
    QStringList missing_rules_;
    QPointer<storyboard_scorer::StoryboardScoreWorker> worker_;
    Json results_ = Json::array();
    QVBoxLayout* cards_layout_ = nullptr;
};

class ResplitDialog : public QDialog {
    Q_OBJECT
public:
    // Sent to the split model with the feedback: change only what the
    // scorers named.
    static const QString& SURGICAL_NOTE();

    ResplitDialog(const QString& feedback_text, QWidget* parent = nullptr,
                  std::vector<storyboard_scorer::ModelChoice> preset_scoring_models = {},
                  const QString& split_provider = QString(), const QString& split_model = QString(),
                  ToolContext context = {});

    QString feedback() const;
    std::vector<storyboard_scorer::ModelChoice> scoring_models() const;

    QPlainTextEdit* feedback_edit = nullptr;
    LLMSelector* llm = nullptr;
    std::vector<ScoreModelRow*> model_rows;
    QPushButton* confirm_btn = nullptr;
    QPushButton* cancel_btn = nullptr;

    // 确定重新拆分: accepts when every check passes, else warns.
    void confirm();

private:
    void refresh_statuses();

    ToolContext context_;
    Json settings_;
};

}  // namespace cq
