// The modal questions and notices the program puts to the user — message
// boxes, file dialogs and opening a folder with the desktop — behind one
// small interface, so tests answer in place of a user. The widget version
// shows every box's text as plain text: messages often carry paths, system
// errors or texts the gateway sent. GUI thread only.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

class QObject;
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

// Keeps `object` and every object that holds it (its parent, the parent's
// parent …) from being deleted while a loop opened from it runs: a box's, a
// file dialog's or a menu's exec(). Assistive technology presses buttons
// past a modal box, so the dialog that opened a box can be closed while the
// box is up; deleted on close, it would be destroyed inside the box's loop,
// and the box (its child) and the code waiting for the answer with it. A
// deletion asked for meanwhile (delete-on-close, deleteLater) is asked for
// again once the hold ends; the window itself closes at once. Every box and
// file dialog of the real prompts holds its parent; a loop opened otherwise
// takes a hold of its own. GUI thread only.
class DeletionHold {
public:
    explicit DeletionHold(QObject* object);
    ~DeletionHold();
    DeletionHold(const DeletionHold&) = delete;
    DeletionHold& operator=(const DeletionHold&) = delete;

private:
    class Filter;
    std::unique_ptr<Filter> filter_;
};

// The real boxes and dialogs, one object for the whole process.
std::shared_ptr<UserPrompts> widget_prompts();

// While one lives (the program's end, its window gone), the real prompts open
// nothing: a box a finishing job would show would keep the process alive
// until someone answered it. A notice goes to the log instead; a question
// answers No (what sends and deletes nothing), a choice -1, a file dialog "".
// A question whose No or -1 would drop a paid result or the user's work is
// not put at all then: its asker looks at boxes_held_back() and takes the
// answer that keeps them (see MainWindow::file_changed_elsewhere).
// GUI thread only; they nest.
class NoBoxesWhileLeaving {
public:
    NoBoxesWhileLeaving();
    ~NoBoxesWhileLeaving();
    NoBoxesWhileLeaving(const NoBoxesWhileLeaving&) = delete;
    NoBoxesWhileLeaving& operator=(const NoBoxesWhileLeaving&) = delete;
};

// True while a NoBoxesWhileLeaving lives: nobody is there to answer a question.
bool boxes_held_back();

// `prompts`, or the real widgets when none is given. The reference form is
// for objects that the prompts' owner outlives.
UserPrompts& prompts_or_widgets(UserPrompts* prompts);
std::shared_ptr<UserPrompts> prompts_or_widgets(std::shared_ptr<UserPrompts> prompts);

}  // namespace cq
