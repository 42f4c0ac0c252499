/*
 * Runs the saves behind a dialog and turns whatever they throw into a warning for the user. A save
 * goes either straight through on the calling thread or onto a background thread, and both ways
 * share one helper that reduces the outcome to an optional reason, empty on success. The rest sets
 * widget states around slow work: inputs locked during a save, and a key field held disabled until
 * the settings have been read.
 */
#include "account/account_dialog_helpers.h"

#include "data/dialog_threads.h"
#include "data/errors.h"
#include "data/generation_settings.h"
#include "ui/user_prompts.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>

#include <optional>

namespace cq {
namespace {

// Why `save` failed, or nothing when it completed.
std::optional<QString> failure_of(const std::function<void()>& save)
{
    // Nothing thrown by save leaves this function, so the background thread can hand a failure
    // back as a plain value.
    try {
        save();
        return std::nullopt;
    } catch (const std::exception& e) {
        return error_text(e);
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

}  // namespace

// Blocks until save returns; after false the user has already been warned.
bool save_or_warn(UserPrompts& prompts, QWidget* parent, const std::function<void()>& save)
{
    const std::optional<QString> reason = failure_of(save);
    if (reason)
        prompts.warning(parent, QStringLiteral("保存失败"), *reason);
    return !reason;
}

void save_in_background(QWidget* dialog, std::shared_ptr<UserPrompts> prompts, std::function<void()> save,
                        std::function<void()> saved, std::function<void()> failed)
{
    const QPointer<QWidget> guard(dialog);
    // A store that never answers holds the thread until its time-out; the
    // way out of the program waits for it only a few seconds.
    run_in_thread<std::optional<QString>>(
        dialog, QStringLiteral("key-save"), [save = std::move(save)] { return failure_of(save); },
        [guard, prompts = std::move(prompts), saved = std::move(saved),
         failed = std::move(failed)](std::optional<QString>& reason) {
            if (!reason) {
                saved();
                return;
            }
            // The caller's failed step comes before the warning, so its widgets are reset by the
            // time the message is asked for.
            failed();
            prompts->warning(guard, QStringLiteral("保存失败"), *reason);
        },
        {}, &start_background_thread);
}

void show_saving(QLabel* label, std::initializer_list<QWidget*> inputs, bool saving)
{
    label->setVisible(saving);
    for (QWidget* w : inputs)
        w->setEnabled(!saving);
}

void fill_key_when_known(QLineEdit* key_edit, QWidget* save)
{
    if (gateway_key_known())
        return;
    // Taken before the loading text replaces it, so the callback can put it back.
    const QString placeholder = key_edit->placeholderText();
    key_edit->setEnabled(false);
    save->setEnabled(false);
    key_edit->setPlaceholderText(QStringLiteral("正在读取密钥…"));
    const QPointer<QWidget> save_guard(save);
    load_settings_later(key_edit, [key_edit, save_guard, placeholder](const Json& settings) {
        key_edit->setText(json_str(settings, "mintway_api_key"));
        key_edit->setPlaceholderText(placeholder);
        key_edit->setEnabled(true);
        if (save_guard)
            save_guard->setEnabled(true);
    });
}

void connect_key_visibility(QCheckBox* show_box, QLineEdit* key_edit)
{
    // toggled fires only on a change, so the box's starting state is applied by hand.
    key_edit->setEchoMode(show_box->isChecked() ? QLineEdit::Normal : QLineEdit::Password);
    QObject::connect(show_box, &QCheckBox::toggled, key_edit, [key_edit](bool shown) {
        key_edit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    });
}

}  // namespace cq
