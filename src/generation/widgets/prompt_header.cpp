/*
 * Builds the button row above a final prompt and passes that prompt to the optimiser. The header
 * only creates and styles its two main buttons; the dialog receives them back and connects them
 * itself. The optimiser answers through a callback, which changes the dialog's text only if the
 * dialog still exists.
 */
#include "generation/widgets/prompt_header.h"

#include "data/errors.h"
#include "ui/ui_theme.h"

#include <QBoxLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <optional>
#include <utility>

namespace cq {

PromptHeader add_prompt_header(QWidget* dialog, QBoxLayout* layout, const QString& label, const QString& refresh_tip,
                               const std::function<void(QHBoxLayout*)>& between)
{
    PromptHeader header;
    auto* row = new QHBoxLayout();
    row->addWidget(new QLabel(label, dialog));
    row->addStretch();
    header.optimize_btn = new QPushButton(QStringLiteral("优化提示词"), dialog);
    style_button(header.optimize_btn, QStringLiteral("warning"));
    header.optimize_btn->setToolTip(QStringLiteral("调用大语言模型优化当前提示词"));
    row->addWidget(header.optimize_btn);
    if (between)
        between(row);
    header.refresh_btn = new QPushButton(QStringLiteral("刷新"), dialog);
    style_button(header.refresh_btn, QStringLiteral("primary"));
    header.refresh_btn->setToolTip(refresh_tip);
    row->addWidget(header.refresh_btn);
    layout->addLayout(row);
    return header;
}

void optimize_prompt(QWidget* dialog, GenerationAssistants& assistants, UserPrompts& prompts,
                     const OptimizeRequest& request, std::function<void(const QString& text)> apply)
{
    // The answer may come after the dialog is gone, and `apply` usually reaches into it. The
    // pointer turns null on deletion and the answer is dropped; an absent or empty text leaves the
    // prompt as it was.
    QPointer<QWidget> alive(dialog);
    try {
        assistants.optimize_prompt_with_dialog(dialog, request,
                                               [alive, apply = std::move(apply)](const std::optional<QString>& text) {
                                                   if (alive && text && !text->isEmpty())
                                                       apply(*text);
                                               });
    } catch (const std::exception& e) {
        prompts.warning(dialog, QStringLiteral("优化失败"), error_text(e));
    }
}

QStringList ref_row_paths(const Json& rows)
{
    QStringList paths;
    // One path per row in row order, with nothing filtered out, so positions match the rows.
    for (const Json& row : rows)
        paths << (row.is_string() ? qs(row.get<std::string>()) : json_str(row, "path"));
    return paths;
}

}  // namespace cq
