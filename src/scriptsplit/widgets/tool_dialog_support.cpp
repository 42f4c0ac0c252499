#include "scriptsplit/widgets/tool_dialog_support.h"

#include "ui/model_pickers.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QUrl>
#include <QWidget>

#include <algorithm>
#include <set>

namespace cq {
namespace {

// Room left for the window frame and a task bar.
constexpr int SCREEN_MARGIN = 60;

}  // namespace

DesktopOpener desktop_opener()
{
    return [](const QString& path, QString* error) {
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

void apply_tool_group_style(QWidget* dialog)
{
    dialog->setStyleSheet(
        QStringLiteral("QGroupBox { font-weight: bold; margin-top: 18px; padding-top: 12px; }"
                       "QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left;"
                       " padding: 0 6px; }"));
}

void fit_to_screen(QWidget* dialog, int min_width, int min_height)
{
    QScreen* screen = dialog->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    int width = min_width;
    int height = min_height;
    if (screen) {
        const QRect area = screen->availableGeometry();
        width = std::min(width, std::max(area.width() - SCREEN_MARGIN, 320));
        height = std::min(height, std::max(area.height() - SCREEN_MARGIN, 240));
    }
    dialog->setMinimumSize(width, height);
    dialog->resize(width, height);
}

QLabel* plain_label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setText(text);
    return label;
}

QString score_rows_problem(const std::vector<ScoreModelRow*>& rows, const storyboard_scorer::ModelChoice& split,
                           const QString& no_model, std::vector<storyboard_scorer::ModelChoice>* chosen)
{
    std::set<storyboard_scorer::ModelChoice> seen;
    for (size_t i = 0; i < rows.size(); ++i) {
        const ScoreModelRow* row = rows[i];
        const storyboard_scorer::ModelChoice pair{storyboard_scorer::fold_provider(row->provider()), row->model()};
        QString problem;
        if (pair.second.isEmpty())
            problem = no_model;
        else if (pair == split)
            problem = QStringLiteral("打分模型 %1 与拆分模型相同，请更换");
        else if (seen.count(pair))
            problem = QStringLiteral("打分模型 %1 与其它打分模型重复，请更换");
        else if (row->api_key().isEmpty())
            problem = QStringLiteral("打分模型 %1 未配置 API Key，请更换或到「网关配置」填写");
        if (!problem.isEmpty())
            return problem.arg(static_cast<int>(i) + 1);
        seen.insert(pair);
        if (chosen)
            chosen->push_back(pair);
    }
    return QString();
}

}  // namespace cq
