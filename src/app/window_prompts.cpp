/*
 * Asks and tells the user things through modal message boxes. Errors, information and yes/no
 * questions are built here by one helper; warnings, confirmations and file names are passed on to
 * the project dialogs' prompts. The class holds no state, so one shared instance can serve every
 * caller.
 */
#include "app/window_prompts.h"

#include <QMessageBox>

namespace cq {
namespace {

int show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
             QMessageBox::StandardButtons buttons, QMessageBox::StandardButton preselected)
{
    QMessageBox box(icon, title, text, buttons, parent);
    // Titles and messages may carry file names or error text; without this, Qt would guess the
    // format and could render something like <b> as markup.
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(preselected);
    return box.exec();
}

class WidgetWindowPrompts : public WindowPrompts {
public:
    void error(QWidget* parent, const QString& title, const QString& text) override
    {
        show_box(parent, QMessageBox::Critical, title, text, QMessageBox::Ok, QMessageBox::Ok);
    }
    void warning(QWidget* parent, const QString& title, const QString& text) override
    {
        widget_project_dialog_prompts().warning(parent, title, text);
    }
    void information(QWidget* parent, const QString& title, const QString& text) override
    {
        show_box(parent, QMessageBox::Information, title, text, QMessageBox::Ok, QMessageBox::Ok);
    }
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override
    {
        // No is preselected, so a stray Enter declines; Escape also counts as No, and only an
        // explicit Yes returns true.
        return show_box(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No,
                        QMessageBox::No) == QMessageBox::Yes;
    }
    bool confirm(QWidget* parent, const QString& title, const QString& text) override
    {
        return widget_project_dialog_prompts().confirm(parent, title, text);
    }
    QString open_file_name(QWidget* parent, const QString& title, const QString& start, const QString& filter) override
    {
        return widget_project_dialog_prompts().open_file_name(parent, title, start, filter);
    }
    QString save_file_name(QWidget* parent, const QString& title, const QString& start, const QString& filter) override
    {
        return widget_project_dialog_prompts().save_file_name(parent, title, start, filter);
    }
};

}  // namespace

std::unique_ptr<WindowPrompts> make_widget_window_prompts()
{
    return std::make_unique<WidgetWindowPrompts>();
}

WindowPrompts& prompts_or_widgets(WindowPrompts* prompts)
{
    // Built at the first call and kept until the program ends, so the returned reference stays
    // valid; a passed object remains the caller's to keep alive.
    static WidgetWindowPrompts widgets;
    return prompts ? *prompts : widgets;
}

}  // namespace cq
