// What the screenplay tools' dialogs share: where their boxes, file reports
// and sibling tools come from, the group-box look, sizes that fit small
// screens, labels for outside text, and opening a file with the desktop.
// GUI thread only.
#pragma once

#include "scriptsplit/storyboard_scorer.h"
#include "scriptsplit/widgets/script_tools.h"
#include "ui/user_prompts.h"

#include <QPointer>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QScrollArea;
class QWidget;

namespace cq {

class ScoreModelRow;

// Opens a file with the desktop's application for it; false with a reason
// when it cannot.
using DesktopOpener = std::function<bool(const QString& path, QString* error)>;
DesktopOpener desktop_opener();

// Where a tool dialog reaches outside itself. `tools` builds the tools it
// opens in turn (none: such a tool is not available); `reports` hears of
// every file it writes (none: nobody is told); `prompts` asks the user (the
// real boxes when none); `open_storyboard` answers the storyboard file the
// window has open now ("" for none; none when unset).
struct ToolContext {
    ScriptToolsService* tools = nullptr;
    QPointer<ToolFileReports> reports;
    std::shared_ptr<UserPrompts> prompts;
    DesktopOpener open_file;
    std::function<QString()> open_storyboard;

    UserPrompts& ask() const;
    void report(const QStringList& paths) const;
    bool open_with_desktop(const QString& path, QString* error) const;
    // True when `path` names the storyboard the window has open now.
    bool is_open_storyboard(const QString& path) const;
};

// The tool dialogs' group boxes: bold titles, 18 px top margin, 12 px top
// padding, the title at the top left with 6 px on each side.
void apply_tool_group_style(QWidget* dialog);

// Minimum and initial size, both cut to the available area of the screen the
// window opens on (without panels and docks, room kept for the frame), so
// that no part of the window lies off a small screen.
void fit_to_screen(QWidget* window, QSize minimum, QSize initial);

// The first fault among the scoring models picked in the shown `rows` for
// a split made with `split`, numbered from 1: no model (`no_model`, its %1
// the number), the split's own model, a model picked twice, or no key. ""
// when all are fine. `chosen`, when given, gets each sound pick in order;
// `refused`, when given, the faulty row (nullptr when none). Hidden rows
// take no part.
QString score_rows_problem(const std::vector<ScoreModelRow*>& rows, const storyboard_scorer::ModelChoice& split,
                           const QString& no_model, std::vector<storyboard_scorer::ModelChoice>* chosen = nullptr,
                           ScoreModelRow** refused = nullptr);

// Gives the rows their starting scorers (`distinct_scorers` over
// `preferred` and what the rows offer): each shown row a different model,
// the rows left over hidden, so a short model list never starts with a
// repeat. Returns the number of rows shown.
int preset_score_rows(const std::vector<ScoreModelRow*>& rows,
                      const std::vector<storyboard_scorer::ModelChoice>& preferred,
                      const storyboard_scorer::ModelChoice& split);
// Shows exactly `picks` (choices the user made in an earlier dialog) in the
// first rows and hides the others. Returns the number of rows shown.
int show_score_rows(const std::vector<ScoreModelRow*>& rows, const std::vector<storyboard_scorer::ModelChoice>& picks);

// Marks a row the start checks refused (a red frame on its list, which goes
// with the next pick) and gives its list the focus; `scroll`, when given,
// brings the row into view first.
void mark_refused_row(ScoreModelRow* row, QScrollArea* scroll = nullptr);

// A word-wrapped label that shows its text as written (LLM replies, error
// texts and paths are never read as markup).
QLabel* plain_label(const QString& text, QWidget* parent);
// A plain label in small grey type, for notes beside the inputs.
QLabel* grey_label(const QString& text, QWidget* parent);

}  // namespace cq
