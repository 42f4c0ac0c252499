// 剧本 → 剧本拆分分镜: the user picks a screenplay, the episode, the split
// model and five scoring models, the resource files (or none: they are
// created beside the screenplay) and the two output paths; the dialog checks
// the choices, asks before a run would replace output files that exist
// (naming the storyboard the window has open; a storyboard JSON with no
// shot and nothing else in it is no question), runs a `ScriptSplitWorker`
// with its log shown, opens the finished spreadsheet, hands the rows to the
// score dialog, runs again with the scorers' feedback when the user asks for
// a resplit, and emits `split_finished` with the split's result when the
// user accepts it.
//
// Every file a run (or the score dialog's relinking and organisation)
// writes is reported through the tool context as soon as it is written,
// accepted or not. Closing during a run leaves the run going (it writes its
// files) and hears nothing more of it; closing closes the score dialog too.
// A result that arrives while the close question is open waits for the
// answer: dropped on 是, handled on 否.
// Modeless, deleted on close; GUI thread only.
#pragma once

#include "data/json_values.h"
#include "scriptsplit/storyboard_scorer.h"
#include "scriptsplit/widgets/script_tools.h"
#include "scriptsplit/widgets/tool_dialog_support.h"

#include <QPointer>
#include <QString>

#include <optional>
#include <vector>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;

namespace cq {

class FileSelectorRow;
class LLMSelector;
class ScoreModelRow;
class ScriptFileRow;
class ScriptSplitWorker;
class StoryboardScoreDialog;

class ScriptSplitToolDialog : public ScriptSplitDialog {
    Q_OBJECT
public:
    // `prefill`: {script, scene, character, prop}, each optional.
    ScriptSplitToolDialog(const Json& prefill, QWidget* parent = nullptr, ToolContext context = {});
    ~ScriptSplitToolDialog() override;

    // Checks the choices and starts a run; also the resplit's way in.
    void start_split();
    bool running() const { return !worker_.isNull(); }
    // The feedback the next run carries ("" for none).
    const QString& pending_feedback() const { return pending_feedback_; }

    // --- widgets (tests and screenshots reach them) ----------------------------------
    ScriptFileRow* script_row = nullptr;
    QSpinBox* episode_spin = nullptr;
    QLabel* script_info_label = nullptr;
    LLMSelector* llm = nullptr;
    std::vector<ScoreModelRow*> score_rows;
    FileSelectorRow* scene_row = nullptr;
    FileSelectorRow* character_row = nullptr;
    FileSelectorRow* prop_row = nullptr;
    QLineEdit* excel_edit = nullptr;
    QLineEdit* json_edit = nullptr;
    QPushButton* excel_browse_btn = nullptr;
    QPushButton* json_browse_btn = nullptr;
    QPushButton* start_btn = nullptr;
    QLabel* status_label = nullptr;
    QPlainTextEdit* log_view = nullptr;

    void append_log(const QString& line);

public slots:
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build(const Json& prefill);
    void on_script_changed();
    void on_split_model_changed();
    void reset_scorers();
    // The gateway key read after the dialog opened, into the settings and the scorer rows.
    void take_key();
    void refresh_scorer_statuses();
    void browse_output(QLineEdit* edit, const QString& title, const QString& filter);
    // The start checks; the scorers' pairs when all pass.
    bool check_start(std::vector<storyboard_scorer::ModelChoice>* scorers);
    // True when no output file holding anything exists yet, or the user
    // agrees to replace those that do (told when one is the storyboard the
    // window has open).
    bool may_replace_outputs();
    // The run's result, unless the close question is open: then it waits.
    void on_split_result(bool ok, const Json& payload);
    void on_split_done(bool ok, const Json& payload);
    void open_score_dialog(const Json& result);
    void on_score_decision(StoryboardScoreDialog* dialog, Json result);
    // The user confirmed closing during a run: the run goes on unheard.
    bool may_close();
    void release_worker();
    UserPrompts& prompts() const { return context_.ask(); }

    ToolContext context_;
    Json settings_;
    QScrollArea* scroll_area_ = nullptr;
    QLabel* models_hint_ = nullptr;
    QLabel* scorers_hint_ = nullptr;
    QPointer<ScriptSplitWorker> worker_;
    // While the close question is open, and the result that came meanwhile.
    bool asking_close_ = false;
    struct HeldResult {
        bool ok = false;
        Json payload;
    };
    std::optional<HeldResult> held_result_;
    QString pending_feedback_;
    // Whether the last run's spreadsheet was opened, and why not.
    bool excel_opened_ = false;
    QString excel_open_error_;
    std::vector<storyboard_scorer::ModelChoice> scorers_;
};

}  // namespace cq
