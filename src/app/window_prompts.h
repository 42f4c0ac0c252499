// The modal questions and notices of the main window: message boxes and
// file dialogs. The window asks through this interface so that tests answer
// in place of a user; `make_widget_window_prompts()` gives the real dialogs.
// Every box shows its text as plain text. The project dialogs ask through
// the same object (warnings and file dialogs), so one test double answers
// the window and its dialogs.
#pragma once

#include "ui/project_dialogs.h"

#include <QString>

#include <memory>

class QWidget;

namespace cq {

// Besides these: warning, confirm (Yes preselected), open_file_name and
// save_file_name from ProjectDialogPrompts.
class WindowPrompts : public ProjectDialogPrompts {
public:
    virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
    // A Yes/No question with No preselected; true only for Yes.
    virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
};

std::unique_ptr<WindowPrompts> make_widget_window_prompts();
// `prompts`, or the real dialogs when it is null (dialogs built without a window).
WindowPrompts& prompts_or_widgets(WindowPrompts* prompts);

}  // namespace cq
