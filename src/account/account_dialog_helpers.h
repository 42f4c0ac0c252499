// What the account dialogs share besides their prompts: the "保存失败"
// handling of a save, the save that runs off the GUI thread (the credential
// store may take many seconds to answer, or wait for its unlock prompt), the
// key field filled in once the store has answered, and the masked key
// field's show box.
#pragma once

#include <QString>

#include <functional>
#include <initializer_list>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QWidget;

namespace cq {

class UserPrompts;

// Runs `save`; a failure shows the warning "保存失败" with its reason.
// True when `save` completed.
bool save_or_warn(UserPrompts& prompts, QWidget* parent, const std::function<void()>& save);

// Runs `save` on a thread of its own while `dialog` keeps answering; then, in
// the GUI thread and only while `dialog` lives, `saved()` when it completed,
// else `failed()` and the warning "保存失败" with its reason.
void save_in_background(QWidget* dialog, std::shared_ptr<UserPrompts> prompts, std::function<void()> save,
                        std::function<void()> saved, std::function<void()> failed);

// What a dialog shows while its save runs: `label` ("正在保存…") shown and
// `inputs` disabled; all back when `saving` is false.
void show_saving(QLabel* label, std::initializer_list<QWidget*> inputs, bool saving);

// While the credential store has not answered the first read yet, the key
// field and `save` wait disabled ("正在读取密钥…"); the key is filled in
// once the store answers.
void fill_key_when_known(QLineEdit* key_edit, QWidget* save);

// The key field is masked unless the box is ticked; its text never changes.
void connect_key_visibility(QCheckBox* show_box, QLineEdit* key_edit);

}  // namespace cq
