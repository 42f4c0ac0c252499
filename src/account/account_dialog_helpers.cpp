#include "account/account_dialog_helpers.h"

#include "data/errors.h"
#include "ui/user_prompts.h"

#include <QCheckBox>
#include <QLineEdit>

namespace cq {

bool save_or_warn(UserPrompts& prompts, QWidget* parent, const std::function<void()>& save)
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
    prompts.warning(parent, QStringLiteral("保存失败"), reason);
    return false;
}

void connect_key_visibility(QCheckBox* show_box, QLineEdit* key_edit)
{
    key_edit->setEchoMode(show_box->isChecked() ? QLineEdit::Normal : QLineEdit::Password);
    QObject::connect(show_box, &QCheckBox::toggled, key_edit, [key_edit](bool shown) {
        key_edit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    });
}

}  // namespace cq
