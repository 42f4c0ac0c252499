#include "ui/project_file_prompter.h"

#include "ui/project_dialogs.h"

namespace cq {

WidgetProjectFilePrompter::WidgetProjectFilePrompter(QWidget* parent, ProjectDialogPrompts* prompts)
    : parent_(parent), prompts_(prompts ? prompts : &widget_project_dialog_prompts())
{
}

bool WidgetProjectFilePrompter::ask_yes_no(const QString& title, const QString& text)
{
    return prompts_->confirm(parent_, title, text);
}

QString WidgetProjectFilePrompter::choose_save_path(const QString& title, const QString& proposed_path,
                                                    const QString& filter)
{
    return prompts_->save_file_name(parent_, title, proposed_path, filter);
}

void WidgetProjectFilePrompter::warn(const QString& title, const QString& text)
{
    prompts_->warning(parent_, title, text);
}

}  // namespace cq
