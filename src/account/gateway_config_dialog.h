// The modeless "网关配置" dialog: the gateway key (masked unless shown), the
// base URL and the system-proxy flag of the LLM chat. "保存" stores the three
// settings and nothing else, all or nothing: a refused base URL or a key the
// credential store refuses is reported as "保存失败" and the dialog stays
// open. A save starts the handler below. The settings are stored on a thread
// of its own (the credential store may take many seconds to answer), the
// dialog saying "正在保存…" and answering meanwhile; it cannot be closed
// until the store has answered. One at a time through the shared dialog
// manager. GUI thread only.
#pragma once

#include "ui/user_prompts.h"

#include <QDialog>

#include <functional>
#include <memory>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace cq {

class GatewayConfigDialog : public QDialog {
    Q_OBJECT
public:
    explicit GatewayConfigDialog(QWidget* parent = nullptr, std::shared_ptr<UserPrompts> prompts = {});

    // "保存": starts storing the three settings; once stored, "保存成功" and
    // the dialog closes with Accepted.
    void save_and_close();
    // Whether a save is under way.
    bool saving() const { return saving_; }
    void reject() override;

    QLineEdit* key_edit() const { return key_edit_; }
    QLineEdit* url_edit() const { return url_edit_; }
    QCheckBox* proxy_box() const { return proxy_box_; }
    QCheckBox* show_key_box() const { return show_key_box_; }
    QPushButton* save_button() const { return save_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }
    QLabel* saving_label() const { return saving_label_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void set_saving(bool saving);

    std::shared_ptr<UserPrompts> prompts_;
    bool saving_ = false;
    QLabel* saving_label_ = nullptr;
    QLineEdit* key_edit_ = nullptr;
    QLineEdit* url_edit_ = nullptr;
    QCheckBox* proxy_box_ = nullptr;
    QCheckBox* show_key_box_ = nullptr;
    QPushButton* save_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
};

// Runs on the GUI thread after every successful save, before the dialog
// closes: the program starts the background refresh of the gateway's model
// and price lists there, so that every picker offers what the gateway now
// lists. None by default (tests, a program without the caches).
void set_gateway_saved_handler(std::function<void()> handler);

// Opens the one dialog through the shared dialog manager, or raises it.
GatewayConfigDialog* show_gateway_config_dialog(QWidget* parent, std::shared_ptr<UserPrompts> prompts = {});

}  // namespace cq
