// The modal questions and notices the program puts to the user — message
// boxes, file dialogs and opening a folder with the desktop — behind one
// small interface, so tests answer in place of a user. The widget version
// shows every box's text as plain text: messages often carry paths, system
// errors or texts the gateway sent. GUI thread only.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QWidget;

namespace cq {

class UserPrompts {
public:
    virtual ~UserPrompts() = default;
    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void error(QWidget* parent, const QString& title, const QString& text) = 0;
    // A Yes/No question with Yes preselected; true only for Yes.
    virtual bool confirm(QWidget* parent, const QString& title, const QString& text) = 0;
    // A Yes/No question with No preselected; true only for Yes.
    virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) = 0;
    // A question with buttons of the program's own words, the first
    // preselected; answers the index of the button pressed, -1 when the box
    // was closed without one (as a cancel).
    virtual int choose(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons) = 0;
    // Modal file dialogs starting at `start` (the toolkit's choice when
    // empty); an empty answer means cancelled.
    virtual QString open_file_name(QWidget* parent, const QString& title, const QString& start,
                                   const QString& filter) = 0;
    virtual QString save_file_name(QWidget* parent, const QString& title, const QString& start,
                                   const QString& filter) = 0;
    // Several files at once, in the order chosen; empty when cancelled. The
    // default asks for one file.
    virtual QStringList open_file_names(QWidget* parent, const QString& title, const QString& start,
                                        const QString& filter);
    // Shows a folder with the desktop; false with a reason when it cannot.
    virtual bool open_folder(const QString& folder, QString* error) = 0;
};

// The real boxes and dialogs, one stateless object for the whole process.
std::shared_ptr<UserPrompts> widget_prompts();

// `prompts`, or the real widgets when none is given. The reference form is
// for objects that the prompts' owner outlives.
UserPrompts& prompts_or_widgets(UserPrompts* prompts);
std::shared_ptr<UserPrompts> prompts_or_widgets(std::shared_ptr<UserPrompts> prompts);

}  // namespace cq
