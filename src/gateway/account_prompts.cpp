/*
 * Puts the account dialogs' messages into modal boxes and holds two small helpers, for saving with
 * a warning and for masking the key field.
 */
#include "gateway/account_prompts.h"

#include "data/errors.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>

namespace cq {
namespace {

class MessageBoxPrompts : public AccountPrompts {
public:
    void inform(QWidget* parent, const QString& title, const QString& text) override
    {
        show(QMessageBox::Information, parent, title, text);
    }
    void warn(QWidget* parent, const QString& title, const QString& text) override
    {
        show(QMessageBox::Warning, parent, title, text);
    }

private:
    static void show(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text)
    {
        QMessageBox box(icon, title, text, QMessageBox::Ok, parent);
        // With the default format Qt would render a text that looks like rich text as markup.
        box.setTextFormat(Qt::PlainText);
        box.exec();
    }
};

}  // namespace

std::shared_ptr<AccountPrompts> default_account_prompts()
{
    // Built on the first call and then shared; the object has no state that callers could mix up.
    static const auto prompts = std::make_shared<MessageBoxPrompts>();
    return prompts;
}

std::shared_ptr<AccountPrompts> prompts_or_default(std::shared_ptr<AccountPrompts> prompts)
{
    return prompts ? std::move(prompts) : default_account_prompts();
}

bool save_or_warn(AccountPrompts& prompts, QWidget* parent, const std::function<void()>& save)
{
    QString reason;
    try {
        save();
        return true;
    } catch (const std::exception& e) {
        reason = error_text(e);
    } catch (...) {
        reason = QStringLiteral("未知错误");
    }
    // Shown after the handlers have ended, so the caught exception is not held while the user
    // reads the box.
    prompts.warn(parent, QStringLiteral("保存失败"), reason);
    return false;
}

void connect_key_visibility(QCheckBox* show_box, QLineEdit* key_edit)
{
    // toggled fires only on a change, so the starting state is applied here.
    key_edit->setEchoMode(show_box->isChecked() ? QLineEdit::Normal : QLineEdit::Password);
    // Naming key_edit as context ends the connection when the field is destroyed, so the lambda
    // cannot reach a dead pointer.
    QObject::connect(show_box, &QCheckBox::toggled, key_edit,
                     [key_edit](bool shown) { key_edit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password); });
}

}  // namespace cq
