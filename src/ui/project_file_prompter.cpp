/*
 * Passes each question or message on to the user prompts with the parent window attached, and
 * hands any answer back unchanged; nothing is decided here.
 */
#include "ui/project_file_prompter.h"

#include "ui/user_prompts.h"

namespace cq {

// A null `prompts` is resolved once here, so the methods below can use prompts_ without a check.
WidgetProjectFilePrompter::WidgetProjectFilePrompter(QWidget* parent, UserPrompts* prompts)
    : parent_(parent), prompts_(&prompts_or_widgets(prompts))
{}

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

void WidgetProjectFilePrompter::inform(const QString& title, const QString& text)
{
    prompts_->information(parent_, title, text);
}

}  // namespace cq
