/*
 * Checks a registry that keeps at most one live dialog per class. A request goes through
 * open_dialog with a factory or show_singleton with constructor arguments, and returns the
 * registered dialog if there is one. The dialogs delete themselves on close, and that deletion is
 * only posted, so the tests call flush_deletes to make it happen and watch the result through
 * QPointer. Several tests turn on the gap between the close and the deletion, when the old window
 * still exists but a new one may already be registered.
 */
#include "ui/dialog_manager.h"

#include <QCoreApplication>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

namespace {

class NoteDialog : public QDialog {
public:
    // The default text lets the same class be built with no argument or with a starting text. The
    // line edit is a child of the dialog, so it dies with it.
    explicit NoteDialog(const QString& text = QString(), QWidget* parent = nullptr) : QDialog(parent)
    {
        edit = new QLineEdit(text, this);
        (new QVBoxLayout(this))->addWidget(edit);
    }
    QLineEdit* edit;
};

class OtherDialog : public QDialog {};

// Runs the deletions that closing has posted. No event loop turns between the steps of a test, so
// without this call a closed dialog would stay alive. The null receiver means the pending
// deletions of all objects.
void flush_deletes()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(DialogManager, SecondRequestRaisesTheOpenDialog)
{
    cq::SingletonDialogManager manager;
    int built = 0;
    int created = 0;
    const auto factory = [&] {
        ++built;
        return new NoteDialog(QStringLiteral("first"));
    };
    const auto on_created = [&](NoteDialog* d) {
        ++created;
        EXPECT_FALSE(d->isVisible());  // hooked up before it is shown
    };
    NoteDialog* first = manager.open_dialog<NoteDialog>(factory, on_created);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_TRUE(first->testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_FALSE(first->isModal());
    // Text that the factory would not produce: a rebuilt dialog would show "first" again.
    first->edit->setText(QStringLiteral("typed"));

    NoteDialog* again = manager.open_dialog<NoteDialog>(factory, on_created);
    EXPECT_EQ(again, first);
    EXPECT_EQ(built, 1);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(again->edit->text(), QStringLiteral("typed"));
    // The factory and the constructor-argument forms share one entry per class, so the argument is
    // dropped and the open dialog comes back.
    EXPECT_EQ(manager.show_singleton<NoteDialog>(QStringLiteral("ignored")), first);

    // Another class is another window.
    OtherDialog* other = manager.show_singleton<OtherDialog>();
    EXPECT_NE(static_cast<QDialog*>(other), static_cast<QDialog*>(first));
    first->close();
    other->close();
    flush_deletes();
}

TEST(DialogManager, ClosedByTheUserIsBuiltAfresh)
{
    cq::SingletonDialogManager manager;
    int created = 0;
    const auto on_created = [&](NoteDialog*) { ++created; };
    // A QPointer turns null when its object is destroyed, where a plain pointer would dangle after
    // the flush.
    QPointer<NoteDialog> first = manager.open_dialog<NoteDialog>([] { return new NoteDialog; }, on_created);
    first->close();
    flush_deletes();
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(manager.current_dialog<NoteDialog>(), nullptr);

    NoteDialog* second = manager.open_dialog<NoteDialog>([] { return new NoteDialog; }, on_created);
    EXPECT_EQ(created, 2);
    EXPECT_EQ(manager.current_dialog<NoteDialog>(), second);

    // Accepting closes and deletes it too.
    QPointer<NoteDialog> guard = second;
    second->accept();
    flush_deletes();
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(manager.current_dialog<NoteDialog>(), nullptr);
}

TEST(DialogManager, CloseThenShowKeepsTheNewDialog)
{
    cq::SingletonDialogManager manager;
    QPointer<NoteDialog> old = manager.show_singleton<NoteDialog>(QStringLiteral("old"));
    // The order matters here: the replacement is requested before the old window's deletion has
    // run. When that late deletion arrives, it must not clear the entry that now belongs to the
    // new dialog.
    manager.close_dialog<NoteDialog>();
    NoteDialog* fresh = manager.show_singleton<NoteDialog>(QStringLiteral("new"));
    EXPECT_NE(fresh, old.data());
    EXPECT_EQ(fresh->edit->text(), QStringLiteral("new"));

    flush_deletes();  // the old window goes now
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(manager.current_dialog<NoteDialog>(), fresh);
    EXPECT_EQ(manager.show_singleton<NoteDialog>(QStringLiteral("third")), fresh);
    EXPECT_EQ(fresh->edit->text(), QStringLiteral("new"));
    fresh->close();
    flush_deletes();
}

TEST(DialogManager, HiddenDialogIsShownAgainWithItsContent)
{
    cq::SingletonDialogManager manager;
    NoteDialog* dialog = manager.show_singleton<NoteDialog>(QStringLiteral("kept"));
    // Hiding is not closing, so WA_DeleteOnClose does not apply and the dialog keeps its place in
    // the registry.
    dialog->hide();
    EXPECT_EQ(manager.show_singleton<NoteDialog>(), dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->edit->text(), QStringLiteral("kept"));
    manager.close_dialog<NoteDialog>();
    flush_deletes();
}

TEST(DialogManager, CloseWithoutDialogAndHiddenClose)
{
    cq::SingletonDialogManager manager;
    EXPECT_NO_THROW(manager.close_dialog<NoteDialog>());

    QPointer<NoteDialog> hidden = manager.show_singleton<NoteDialog>();
    hidden->hide();
    manager.close_dialog<NoteDialog>();
    // The entry is gone before the flush: the registry forgets the dialog at the close, not at its
    // destruction.
    EXPECT_EQ(manager.current_dialog<NoteDialog>(), nullptr);
    flush_deletes();
    EXPECT_TRUE(hidden.isNull());
}

TEST(DialogManager, FactoryWithoutDialogIsATypeError)
{
    cq::SingletonDialogManager manager;
    QPointer<QWidget> widget;
    try {
        // This overload takes the class at run time and a factory returning any QObject, so a
        // wrong type can only be found once the object exists.
        manager.open_dialog(typeid(NoteDialog), [&]() -> QObject* {
            widget = new QWidget;
            return widget;
        });
        FAIL() << "no error";
    } catch (const cq::TypeError& e) {
        EXPECT_TRUE(e.text().contains(QStringLiteral("QWidget"))) << e.what();
    }
    // No flush comes first, so the rejected object has to be destroyed by the time the error
    // arrives.
    EXPECT_TRUE(widget.isNull());  // not leaked
    EXPECT_THROW(manager.open_dialog(typeid(NoteDialog), [] { return nullptr; }), cq::TypeError);
    EXPECT_EQ(manager.current_dialog<NoteDialog>(), nullptr);

    // The registry is unchanged: the next good request builds a dialog.
    NoteDialog* dialog = manager.show_singleton<NoteDialog>();
    EXPECT_NE(dialog, nullptr);
    dialog->close();
    flush_deletes();
}

TEST(DialogManager, EachManagerHasItsOwnRegistry)
{
    QWidget window;
    // Owned by the window on the stack, which deletes it at the end of the test.
    auto* own = new cq::SingletonDialogManager(&window);
    EXPECT_EQ(own->parent(), &window);
    NoteDialog* mine = own->show_singleton<NoteDialog>();
    NoteDialog* shared = cq::show_singleton<NoteDialog>();
    EXPECT_NE(mine, shared);
    EXPECT_EQ(&cq::default_manager(), &cq::default_manager());
    EXPECT_EQ(cq::default_manager().current_dialog<NoteDialog>(), shared);
    // The shared dialog is already open, so this factory's result is not what comes back.
    EXPECT_EQ(cq::open_dialog<NoteDialog>([] { return new NoteDialog; }), shared);

    cq::close_dialog<NoteDialog>();
    EXPECT_EQ(cq::default_manager().current_dialog<NoteDialog>(), nullptr);
    EXPECT_EQ(own->current_dialog<NoteDialog>(), mine);
    mine->close();
    flush_deletes();
}

TEST(DialogManager, DialogOutlivingItsManager)
{
    QPointer<NoteDialog> dialog;
    {
        cq::SingletonDialogManager manager;
        // The manager dies at the end of this block with its dialog still open. The later close
        // and deletion must work without the registry.
        dialog = manager.show_singleton<NoteDialog>();
    }
    ASSERT_FALSE(dialog.isNull());
    dialog->close();
    EXPECT_NO_FATAL_FAILURE(flush_deletes());
    EXPECT_TRUE(dialog.isNull());
}

}  // namespace
