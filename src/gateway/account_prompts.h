// What the account dialogs share: their message boxes behind a small
// interface, so tests answer them (the widget version shows modal boxes whose
// text is always plain: messages often carry texts the gateway sent), the
// "保存失败" handling of a save, and the masked key field's show box.
#pragma once

#include <QString>

#include <functional>
#include <memory>

class QCheckBox;
class QLineEdit;
class QWidget;

namespace cq {

class AccountPrompts {
public:
    virtual ~AccountPrompts() = default;
    virtual void inform(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void warn(QWidget* parent, const QString& title, const QString& text) = 0;
};

// Modal QMessageBox with Qt::PlainText.
std::shared_ptr<AccountPrompts> default_account_prompts();

// `prompts`, or the default ones when it is empty.
std::shared_ptr<AccountPrompts> prompts_or_default(std::shared_ptr<AccountPrompts> prompts);

// Runs `save`; a failure shows the warning "保存失败" with its reason.
// True when `save` completed.
bool save_or_warn(AccountPrompts& prompts, QWidget* parent, const std::function<void()>& save);

// The key field is masked unless the box is ticked; its text never changes.
void connect_key_visibility(QCheckBox* show_box, QLineEdit* key_edit);

}  // namespace cq
