// The modal key prompt of the first start: it explains where a Mintway key
// comes from and stores the key entered in the credential store through the
// settings store. An empty entry is refused with a warning; a store that
// refuses the key is reported and the prompt stays open; one that cannot be
// reached keeps it for this run, which the prompt says before "保存成功". When
// the store did not answer the read of the key, the prompt says so: a stored
// key may be behind a locked store. The key is stored
// on a thread of its own, the prompt saying "正在保存…" and answering
// meanwhile (it cannot be closed until the store has answered). GUI thread
// only.
#pragma once

#include "ui/user_prompts.h"

#include <QDialog>
#include <QString>

#include <memory>
#include <utility>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace cq {

// The gateway's web site, where a key is made.
inline constexpr const char* MINTWAY_SITE_URL = "https://mintway.ai";

class ApiKeyPromptDialog : public QDialog {
    Q_OBJECT
public:
    explicit ApiKeyPromptDialog(QWidget* parent = nullptr, std::shared_ptr<UserPrompts> prompts = {});

    // The key field's text, trimmed.
    QString get_api_key() const;
    // "保存并继续": starts storing the key; once stored, "保存成功" and the
    // prompt accepts, else it warns and stays open.
    void save_and_continue();
    // Whether a save is under way.
    bool saving() const { return saving_; }
    void reject() override;

    QLineEdit* key_edit() const { return key_edit_; }
    QCheckBox* show_key_box() const { return show_key_box_; }
    QLabel* link_label() const { return link_label_; }
    QPushButton* save_button() const { return save_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }
    QLabel* saving_label() const { return saving_label_; }
    // Shown while the credential store has not answered the read of the key.
    QLabel* store_notice_label() const { return store_notice_label_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void set_saving(bool saving);

    std::shared_ptr<UserPrompts> prompts_;
    bool saving_ = false;
    QLabel* saving_label_ = nullptr;
    QLabel* store_notice_label_ = nullptr;
    QLineEdit* key_edit_ = nullptr;
    QCheckBox* show_key_box_ = nullptr;
    QLabel* link_label_ = nullptr;
    QPushButton* save_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
};

// Runs the prompt modally: (Accepted or Rejected, the key field's text,
// trimmed). When Accepted the key is already stored.
std::pair<QDialog::DialogCode, QString> prompt_for_api_key(QWidget* parent, std::shared_ptr<UserPrompts> prompts = {});

}  // namespace cq
