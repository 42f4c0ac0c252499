// Modeless tool dialogs that exist at most once per dialog class and per
// manager. A second request for a class raises the open window instead of
// building another; a closed (deleted) dialog is built afresh next time.
// The main window keeps a manager of its own; every other window uses the
// shared default manager through the free functions. GUI thread only.
#pragma once

#include "data/errors.h"

#include <QDialog>
#include <QObject>
#include <QPointer>

#include <functional>
#include <typeindex>
#include <unordered_map>
#include <utility>

namespace cq {

// A dialog factory returned something that is not a dialog.
class TypeError : public Error {
public:
    using Error::Error;
};

class SingletonDialogManager : public QObject {
    Q_OBJECT
public:
    using Factory = std::function<QObject*()>;
    using OnCreated = std::function<void(QDialog*)>;

    explicit SingletonDialogManager(QObject* owner = nullptr);

    // Raises the open dialog of `cls`, or builds one with `factory`, runs
    // `on_created` on it (before it is shown), sets delete-on-close and shows
    // it modelessly. Returns the dialog now shown. Throws TypeError when the
    // factory returns no dialog; nothing is registered then.
    QDialog* open_dialog(std::type_index cls, const Factory& factory, const OnCreated& on_created = {});

    // Closes the dialog of `cls`, if any, and forgets it at once; the window
    // is deleted later through delete-on-close.
    void close_dialog(std::type_index cls);

    // The registered dialog of `cls` (possibly closed but not yet deleted).
    QDialog* current_dialog(std::type_index cls) const;

    template <class D, class F>
    D* open_dialog(F&& factory, std::function<void(D*)> on_created = {})
    {
        OnCreated hook;
        if (on_created)
            hook = [on_created = std::move(on_created)](QDialog* d) { on_created(dynamic_cast<D*>(d)); };
        return dynamic_cast<D*>(open_dialog(typeid(D), Factory(std::forward<F>(factory)), hook));
    }

    // open_dialog with a factory that builds D from `args`; the arguments are
    // not used when a dialog of D is already open.
    template <class D, class... A>
    D* show_singleton(A&&... args)
    {
        return dynamic_cast<D*>(open_dialog(typeid(D), [&]() -> QObject* { return new D(std::forward<A>(args)...); }));
    }

    template <class D>
    void close_dialog()
    {
        close_dialog(typeid(D));
    }

    template <class D>
    D* current_dialog() const
    {
        return dynamic_cast<D*>(current_dialog(typeid(D)));
    }

private:
    struct Entry {
        QPointer<QDialog> dialog;
        const QObject* identity;  // compared after the guard has cleared
    };
    void forget(std::type_index cls, const QObject* destroyed);

    std::unordered_map<std::type_index, Entry> registry_;
};

// The process-wide manager, created on first use and never destroyed.
SingletonDialogManager& default_manager();

// The default manager's operations.
QDialog* open_dialog(std::type_index cls, const SingletonDialogManager::Factory& factory,
                     const SingletonDialogManager::OnCreated& on_created = {});
void close_dialog(std::type_index cls);

template <class D, class F>
D* open_dialog(F&& factory, std::function<void(D*)> on_created = {})
{
    return default_manager().open_dialog<D>(std::forward<F>(factory), std::move(on_created));
}

template <class D, class... A>
D* show_singleton(A&&... args)
{
    return default_manager().show_singleton<D>(std::forward<A>(args)...);
}

template <class D>
void close_dialog()
{
    default_manager().close_dialog<D>();
}

}  // namespace cq
