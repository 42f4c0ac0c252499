/*
 * Gives tool dialogs their shared helpers: context calls that use an injected hook or fall back to
 * a default, window sizing and labels, and the handling of scorer rows. For those rows,
 * preset_score_rows picks models and show_score_rows puts them into the widgets, hiding the spare
 * rows. score_rows_problem then reads the visible rows back and reports the first one refused,
 * which mark_refused_row can point out. The widgets themselves hold the state between these calls:
 * a row's hidden flag takes it out of the check, and a property on the combo box remembers the
 * mark.
 */
#include "scriptsplit/widgets/tool_dialog_support.h"

#include "data/path_utils.h"
#include "ui/dialog_placement.h"
#include "ui/key_wait.h"
#include "ui/model_pickers.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QFileInfo>
#include <QLabel>
#include <QRect>
#include <QScrollArea>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <memory>
#include <set>

namespace cq {

DesktopOpener desktop_opener()
{
    return [](const QString& path, QString* error) {
        // A folder fails this test too, so it is reported as a missing file and not opened in a
        // file manager.
        if (!QFileInfo(path).isFile()) {
            if (error)
                *error = QStringLiteral("文件不存在: %1").arg(path);
            return false;
        }
        if (QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
            return true;
        if (error)
            *error = QStringLiteral("系统没有可打开该文件的程序");
        return false;
    };
}

UserPrompts& ToolContext::ask() const
{
    return prompts_or_widgets(prompts.get());
}

void ToolContext::report(const QStringList& paths) const
{
    if (reports)
        reports->report(paths);
}

bool ToolContext::open_with_desktop(const QString& path, QString* error) const
{
    return (open_file ? open_file : desktop_opener())(path, error);
}

bool ToolContext::is_open_storyboard(const QString& path) const
{
    const QString open = open_storyboard ? open_storyboard() : QString();
    // Without a hook the open path is empty; the empty checks keep two absent paths from counting
    // as the same file.
    return !open.isEmpty() && !path.isEmpty() && same_file_key(open) == same_file_key(path);
}

void apply_tool_group_style(QWidget* dialog)
{
    dialog->setStyleSheet(
        QStringLiteral("QGroupBox { font-weight: bold; margin-top: 18px; padding-top: 12px; }"
                       "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
                       " padding: 0 6px; }"));
}

void fit_to_screen(QWidget* window, QSize minimum, QSize initial)
{
    const QRect area = available_screen_area(window->parentWidget() ? window->parentWidget() : window);
    if (!area.isNull()) {
        // Room for the title bar and the frame.
        const QSize room = area.size().shrunkBy(FRAME_ALLOWANCE);
        // The minimum must shrink as well, or it would force the window past the screen: with room
        // for 1200x700, a minimum of 900x760 becomes 900x700.
        minimum = minimum.boundedTo(room);
        initial = initial.boundedTo(room);
    }
    window->setMinimumSize(minimum);
    window->resize(initial.expandedTo(minimum));
}

QLabel* plain_label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // Text containing tags is shown literally; the default format would guess and might render it
    // as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(text);
    return label;
}

QLabel* grey_label(const QString& text, QWidget* parent)
{
    QLabel* label = plain_label(text, parent);
    label->setStyleSheet(QStringLiteral("color: #666; font-size: 10px;"));
    return label;
}

// An empty return means every visible row passed, which also holds when none is visible. Accepted
// pairs are appended to chosen without clearing it, so after a refusal it still holds the rows
// before the refused one.
QString score_rows_problem(const std::vector<ScoreModelRow*>& rows, const storyboard_scorer::ModelChoice& split,
                           const QString& no_model, std::vector<storyboard_scorer::ModelChoice>* chosen,
                           ScoreModelRow** refused)
{
    if (refused)
        *refused = nullptr;
    std::set<storyboard_scorer::ModelChoice> seen;
    int number = 0;
    for (ScoreModelRow* row : rows) {
        // Hidden rows take no number: with the second of three hidden, the third is reported as 2.
        // isHidden also works before the dialog is shown, when isVisible would be false for every
        // row.
        if (row->isHidden())
            continue;
        ++number;
        // Only the row's provider is folded here, so split must arrive with its provider already
        // folded to match.
        const storyboard_scorer::ModelChoice pair{storyboard_scorer::fold_provider(row->provider()), row->model()};
        QString problem;
        if (pair.second.isEmpty())
            problem = no_model.arg(number);
        else if (pair == split)
            problem = QStringLiteral("打分模型 %1 与拆分模型相同，请更换").arg(number);
        else if (seen.count(pair))
            problem = QStringLiteral("打分模型 %1 与其它打分模型重复，请更换").arg(number);
        else if (row->api_key().isEmpty())
            problem =
                no_key_refusal(QStringLiteral("打分模型 %1 未配置 API Key，请更换或到「网关配置」填写").arg(number));
        if (!problem.isEmpty()) {
            if (refused)
                *refused = row;
            return problem;
        }
        seen.insert(pair);
        if (chosen)
            chosen->push_back(pair);
    }
    return QString();
}

int preset_score_rows(const std::vector<ScoreModelRow*>& rows,
                      const std::vector<storyboard_scorer::ModelChoice>& preferred,
                      const storyboard_scorer::ModelChoice& split)
{
    if (rows.empty())
        return 0;
    // Candidates come from the first row's current provider alone; preferred may name others.
    std::vector<storyboard_scorer::ModelChoice> offered;
    for (const QString& model : rows.front()->offered_models())
        offered.emplace_back(rows.front()->provider(), model);
    return show_score_rows(
        rows, storyboard_scorer::distinct_scorers(preferred, offered, split, static_cast<int>(rows.size())));
}

// With five rows and three picks, rows 0 to 2 are filled and shown, 3 and 4 hidden, and 3 is
// returned. Picks beyond the rows are dropped.
int show_score_rows(const std::vector<ScoreModelRow*>& rows, const std::vector<storyboard_scorer::ModelChoice>& picks)
{
    for (size_t i = 0; i < rows.size(); ++i) {
        const bool shown = i < picks.size();
        if (shown)
            rows[i]->set_model(picks[i].first, picks[i].second);
        rows[i]->setHidden(!shown);
    }
    return static_cast<int>(std::min(picks.size(), rows.size()));
}

void mark_refused_row(ScoreModelRow* row, QScrollArea* scroll)
{
    if (!row)
        return;
    if (scroll)
        scroll->ensureWidgetVisible(row);
    QComboBox* combo = row->model_combo;
    combo->setFocus(Qt::OtherFocusReason);
    // A combo already marked still gets the focus, but must not gain a second connection.
    if (combo->property("refused").toBool())
        return;
    combo->setProperty("refused", true);
    combo->setStyleSheet(QStringLiteral("QComboBox { border: 2px solid #f44336; border-radius: 3px; }"));
    // The handle exists only once connect returns, yet the lambda needs it to disconnect itself,
    // so both share it through a pointer.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(combo, &QComboBox::currentTextChanged, combo, [combo, connection] {
        // Resetting the property lets a later refusal mark this combo again.
        combo->setProperty("refused", false);
        combo->setStyleSheet(QString());
        QObject::disconnect(*connection);
    });
}

}  // namespace cq
