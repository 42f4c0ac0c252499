// What the account dialogs share besides their prompts: the "保存失败"
// handling of a save, and the masked key field's show box.
#pragma once

#include <QString>

#include <functional>

class QCheckBox;
class QLineEdit;
class QWidget;

namespace cq {

class UserPrompts;

// Runs `save`; a failure shows the warning "保存失败" with its reason.
// True when `save` completed.
bool save_or_warn(UserPrompts& prompts, QWidget* parent, const std::function<void()>& save);

// The key field is masked unless the box is ticked; its text never changes.
void connect_key_visibility(QCheckBox* show_box, QLineEdit* key_edit);

}  // namespace cq
