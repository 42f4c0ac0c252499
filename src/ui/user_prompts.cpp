/*
 * Shows the modal boxes and file dialogs, and guards their event loops. A prompt first asks
 * held_back, which logs it and makes it give its cancelling answer while the `leaving` count is
 * above zero; then it takes a DeletionHold on its parent and runs the loop. Message boxes also get
 * an AnswerAtOnce filter for letter keys. Opening a folder runs no loop and passes by these steps.
 * Callers reach the one shared object through widget_prompts or prompts_or_widgets.
 */
#include "ui/user_prompts.h"

#include "data/logging.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QShortcutEvent>
#include <QUrl>

#include <algorithm>
#include <vector>

namespace cq {

// Watches the object and its ancestors for DeferredDelete events, swallows them and asks for the
// deletions again when destroyed. QPointer is used because a direct delete sends no such event and
// can still remove an object meanwhile; the pointer then reads null and is skipped.
class DeletionHold::Filter : public QObject {
public:
    explicit Filter(QObject* object)
    {
        // A null object gives an empty loop, so a prompt without a parent holds nothing.
        for (QObject* o = object; o; o = o->parent()) {
            held_.emplace_back(o);
            o->installEventFilter(this);
        }
    }

    ~Filter() override
    {
        for (const QPointer<QObject>& o : held_) {
            if (o)
                o->removeEventFilter(this);
        }
        // A hold further out (the box this one was opened from) keeps it
        // back in turn.
        for (const QPointer<QObject>& o : asked_) {
            // Posts a new event rather than deleting here, so the object outlives the code that is
            // still unwinding from the box.
            if (o)
                o->deleteLater();
        }
    }

    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::DeferredDelete)
            return false;
        // An object may be asked to go several times during one loop; it is noted once.
        if (std::find(asked_.begin(), asked_.end(), watched) == asked_.end())
            asked_.emplace_back(watched);
        // True stops the event before the object sees it, which is what keeps the object alive.
        return true;
    }

private:
    std::vector<QPointer<QObject>> held_;
    std::vector<QPointer<QObject>> asked_;
};

DeletionHold::DeletionHold(QObject* object) : filter_(std::make_unique<Filter>(object)) {}

// Defined here, where Filter is complete; unique_ptr cannot delete a type that is only declared,
// as it is in the header.
DeletionHold::~DeletionHold() = default;

namespace {

// A box's answer given by its letter ("Y", or Alt+Y) takes effect at once.
// The buttons' own way keeps the box up, and the window behind it blocked,
// for a tenth of a second after the key; a close of that window the user
// asks for in that moment would be lost.
class AnswerAtOnce : public QObject {
public:
    // Made with the box as its parent, so the box deletes it. Create it after the buttons are
    // added: the filter goes on those the box has at this moment.
    explicit AnswerAtOnce(QMessageBox* box) : QObject(box), box_(box)
    {
        box->installEventFilter(this);
        for (QAbstractButton* button : box->buttons())
            button->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        QAbstractButton* chosen = nullptr;
        // Alt+Y reaches the button as a Shortcut event, a bare Y reaches the box as a key press.
        // An ambiguous shortcut, with two buttons sharing a letter, is left to Qt.
        if (event->type() == QEvent::Shortcut && !static_cast<QShortcutEvent*>(event)->isAmbiguous()) {
            chosen = qobject_cast<QAbstractButton*>(watched);
        } else if (event->type() == QEvent::KeyPress && watched == box_) {
            const auto* key = static_cast<QKeyEvent*>(event);
            // Keys with Ctrl, Alt or Meta pass through, so Ctrl+C does not count as the letter C.
            // Shift is allowed.
            if (!(key->modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier)))
                chosen = button_of_letter(key->key());
        }
        if (!chosen || !chosen->isEnabled() || !chosen->isVisible())
            return false;
        chosen->click();
        return true;
    }

private:
    QAbstractButton* button_of_letter(int key) const
    {
        for (QAbstractButton* button : box_->buttons()) {
            const QKeySequence mnemonic = button->shortcut();
            // The shortcut of "&Yes" is Alt+Y; masking off the modifier bits leaves Key_Y, which
            // is compared with the key pressed.
            if (!mnemonic.isEmpty() && key == static_cast<int>(mnemonic[0] & ~Qt::KeyboardModifierMask))
                return button;
        }
        return nullptr;
    }

    QMessageBox* box_;
};

// How many NoBoxesWhileLeaving live (GUI thread only).
int leaving = 0;

// True, with the box logged, when no box may open now.
bool held_back(const char* kind, const QString& title, const QString& text = QString())
{
    if (leaving == 0)
        return false;
    get_logger("main_window")->info("[exit] 程序正在退出，未显示{}「{}」: {}", kind, title, text);
    return true;
}

int show_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
             QMessageBox::StandardButtons buttons, QMessageBox::StandardButton preselected)
{
    // The Yes button tells a question from a notice, for the wording of the log line. No makes
    // question() return false, and notice() ignores it.
    if (held_back(buttons.testFlag(QMessageBox::Yes) ? "询问" : "提示", title, text))
        return QMessageBox::No;
    // Declared before the box so that it is destroyed after it: the box is gone before the
    // parent's deletion is asked for again.
    const DeletionHold hold(parent);
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(preselected);
    new AnswerAtOnce(&box);
    return box.exec();
}

void notice(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text)
{
    show_box(parent, icon, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool question(QWidget* parent, const QString& title, const QString& text, QMessageBox::StandardButton preselected)
{
    // Whatever ends the box other than Yes counts as false.
    return show_box(parent, QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, preselected) ==
           QMessageBox::Yes;
}

class WidgetPrompts : public UserPrompts {
public:
    void information(QWidget* parent, const QString& title, const QString& text) override
    {
        notice(parent, QMessageBox::Information, title, text);
    }
    void warning(QWidget* parent, const QString& title, const QString& text) override
    {
        notice(parent, QMessageBox::Warning, title, text);
    }
    void error(QWidget* parent, const QString& title, const QString& text) override
    {
        notice(parent, QMessageBox::Critical, title, text);
    }
    bool confirm(QWidget* parent, const QString& title, const QString& text) override
    {
        return question(parent, title, text, QMessageBox::Yes);
    }
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) override
    {
        return question(parent, title, text, QMessageBox::No);
    }
    int choose(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons) override
    {
        if (held_back("询问", title, text))
            return -1;
        const DeletionHold hold(parent);
        QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
        box.setTextFormat(Qt::PlainText);
        std::vector<QAbstractButton*> added;
        for (const QString& label : buttons)
            added.push_back(box.addButton(label, QMessageBox::ActionRole));
        // front() of an empty vector is undefined, so no default is set without labels.
        if (!added.empty())
            box.setDefaultButton(qobject_cast<QPushButton*>(added.front()));
        new AnswerAtOnce(&box);
        box.exec();
        // For buttons added by label the value of exec() is opaque, so the clicked button is
        // looked up; `added` has the order of `buttons`, which makes its index the answer.
        for (size_t i = 0; i < added.size(); ++i) {
            if (box.clickedButton() == added[i])
                return static_cast<int>(i);
        }
        return -1;
    }
    QString open_file_name(QWidget* parent, const QString& title, const QString& start, const QString& filter) override
    {
        if (held_back("文件对话框", title))
            return QString();
        // getOpenFileName runs its own modal loop, so the parent is held until it returns.
        const DeletionHold hold(parent);
        return QFileDialog::getOpenFileName(parent, title, start, filter);
    }
    QString save_file_name(QWidget* parent, const QString& title, const QString& start, const QString& filter) override
    {
        if (held_back("文件对话框", title))
            return QString();
        const DeletionHold hold(parent);
        return QFileDialog::getSaveFileName(parent, title, start, filter);
    }
    QStringList open_file_names(QWidget* parent, const QString& title, const QString& start,
                                const QString& filter) override
    {
        if (held_back("文件对话框", title))
            return QStringList();
        const DeletionHold hold(parent);
        return QFileDialog::getOpenFileNames(parent, title, start, filter);
    }
    bool open_folder(const QString& folder, QString* error) override
    {
        if (QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
            return true;
        // The reason handed back is the folder's path; a null `error` is allowed.
        if (error)
            *error = folder;
        return false;
    }
};

}  // namespace

QStringList UserPrompts::open_file_names(QWidget* parent, const QString& title, const QString& start,
                                         const QString& filter)
{
    const QString one = open_file_name(parent, title, start, filter);
    // A cancelled dialog gives an empty list, not a list with one empty name.
    return one.isEmpty() ? QStringList() : QStringList{one};
}

NoBoxesWhileLeaving::NoBoxesWhileLeaving()
{
    // A count rather than a flag, so guards can nest: with two alive it is 2, and when one ends
    // the remaining 1 still holds boxes back.
    ++leaving;
}

NoBoxesWhileLeaving::~NoBoxesWhileLeaving()
{
    --leaving;
}

bool boxes_held_back()
{
    return leaving > 0;
}

std::shared_ptr<UserPrompts> widget_prompts()
{
    static const std::shared_ptr<UserPrompts> prompts = std::make_shared<WidgetPrompts>();
    return prompts;
}

UserPrompts& prompts_or_widgets(UserPrompts* prompts)
{
    // The reference stays valid after the temporary shared_ptr is gone, because the static in
    // widget_prompts keeps the object.
    return prompts ? *prompts : *widget_prompts();
}

std::shared_ptr<UserPrompts> prompts_or_widgets(std::shared_ptr<UserPrompts> prompts)
{
    return prompts ? std::move(prompts) : widget_prompts();
}

}  // namespace cq
