/*
 * Maps a dialog type to its one registered window. open_dialog raises that window, or builds,
 * registers and shows a new one; the entry goes when close_dialog erases it or when the dialog's
 * destroyed signal reaches forget. The free functions at the end pass their calls on to one shared
 * manager.
 */
#include "ui/dialog_manager.h"

namespace cq {

SingletonDialogManager::SingletonDialogManager(QObject* owner) : QObject(owner) {}

namespace {

void bring_to_front(QDialog* dialog)
{
    // Clears the minimized bit alone, so a window that was maximized before comes back maximized.
    if (dialog->isMinimized())
        dialog->setWindowState(dialog->windowState() & ~Qt::WindowMinimized);
    if (!dialog->isVisible())
        dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

}  // namespace

QDialog* SingletonDialogManager::open_dialog(std::type_index cls, const Factory& factory, const OnCreated& on_created)
{
    if (auto it = registry_.find(cls); it != registry_.end()) {
        if (QDialog* open = it->second.dialog) {
            bring_to_front(open);
            return open;
        }
        registry_.erase(it);
    }

    QObject* made = factory ? factory() : nullptr;
    auto* dialog = qobject_cast<QDialog*>(made);
    if (!dialog) {
        const QString type = made ? QString::fromLatin1(made->metaObject()->className()) : QStringLiteral("null");
        // Nobody else holds a parentless object the factory just built.
        if (made && !made->parent())
            delete made;
        throw TypeError(QStringLiteral("对话框工厂返回的不是对话框：%1").arg(type));
    }

    // Registered before on_created runs, so a request for the same class from inside that hook
    // finds this dialog instead of building a second.
    registry_[cls] = Entry{dialog, dialog};
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // With this as context the connection ends with the manager, so a dialog that outlives it does
    // not call back into it.
    connect(dialog, &QObject::destroyed, this, [this, cls](QObject* gone) { forget(cls, gone); });
    if (on_created)
        on_created(dialog);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    return dialog;
}

void SingletonDialogManager::forget(std::type_index cls, const QObject* destroyed)
{
    // A newer dialog of the same class may already hold the entry.
    auto it = registry_.find(cls);
    if (it != registry_.end() && it->second.identity == destroyed)
        registry_.erase(it);
}

void SingletonDialogManager::close_dialog(std::type_index cls)
{
    auto it = registry_.find(cls);
    if (it == registry_.end())
        return;
    QPointer<QDialog> dialog = it->second.dialog;
    // Erased before close(), so a request made while the old window awaits deletion builds a new
    // one.
    registry_.erase(it);
    if (dialog)
        dialog->close();
}

QDialog* SingletonDialogManager::current_dialog(std::type_index cls) const
{
    auto it = registry_.find(cls);
    return it == registry_.end() ? nullptr : it->second.dialog.data();
}

SingletonDialogManager& default_manager()
{
    static auto* manager = new SingletonDialogManager();
    return *manager;
}

QDialog* open_dialog(std::type_index cls, const SingletonDialogManager::Factory& factory,
                     const SingletonDialogManager::OnCreated& on_created)
{
    return default_manager().open_dialog(cls, factory, on_created);
}

void close_dialog(std::type_index cls)
{
    return default_manager().close_dialog(cls);
}

}  // namespace cq
