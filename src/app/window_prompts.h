// The modal questions and notices of the main window: message boxes and
// file dialogs. The window asks through this interface so that tests answer
// in place of a user; `make_widget_window_prompts()` gives the real dialogs.
// Every box shows its text as plain text.
#pragma once

#include <QString>

#include <memory>

class QWidget;

namespace cq {

class WindowPrompts {
public:
    virtual ~WindowPrompts() = default;
    virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
    // A Yes/No question with No preselected; true only for Yes.
    virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
    // Modal file dialogs; an empty answer means cancelled.
    virtual QString open_file_name(QWidget* parent, const QString& title, const QString& start,
                                   const QString& filter) = 0;
    virtual QString save_file_name(QWidget* parent, const QString& title, const QString& start,
                                   const QString& filter) = 0;
};

std::unique_ptr<WindowPrompts> make_widget_window_prompts();

}  // namespace cq
