/*
 * Edits the gateway key, address and proxy flag and stores them in the background. The constructor
 * fills the fields from the settings; save_and_close() copies them into a config, locks the dialog
 * through set_saving() and starts the save. Success unlocks it, runs the registered handler,
 * reports and accepts, while failure only unlocks it for another try. The saving_ flag is what
 * makes reject() and closeEvent() refuse to close in between.
 */
#include "account/gateway_config_dialog.h"

#include "account/account_dialog_helpers.h"
#include "data/generation_settings.h"
#include "gateway/account_rules.h"
#include "ui/dialog_manager.h"
#include "ui/image_preview.h"
#include "ui/ui_theme.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace cq {
namespace {

// Holds the one handler shared by the program. The function object is allocated on first use and
// never deleted, so it does not depend on the order in which statics are destroyed at exit.
std::function<void()>& saved_handler()
{
    static auto* handler = new std::function<void()>();
    return *handler;
}

}  // namespace

// Replaces the previous handler; an empty function switches the notification off.
void set_gateway_saved_handler(std::function<void()> handler)
{
    saved_handler() = std::move(handler);
}

GatewayConfigDialog::GatewayConfigDialog(QWidget* parent, std::shared_ptr<UserPrompts> prompts)
    : QDialog(parent), prompts_(prompts_or_widgets(std::move(prompts)))
{
    setWindowTitle(QStringLiteral("网关配置"));
    setMinimumWidth(520);
    resize(560, 260);
    apply_window_icon(this);

    const Json settings = load_settings();
    const QString default_url = account::default_base_url();

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->setContentsMargins(16, 16, 16, 16);

    auto* group =
        new QGroupBox(QStringLiteral("Mintway 网关配置（生图 / 生视频 / 台词音频 / 大语言模型统一走此网关）"), this);
    auto* form = new QFormLayout(group);
    form->setSpacing(10);

    key_edit_ = new QLineEdit(json_str(settings, "mintway_api_key"), group);
    key_edit_->setMinimumWidth(300);
    form->addRow(QStringLiteral("Mintway API 密钥:"), key_edit_);

    QString url = json_str(settings, "mintway_base_url");
    // An unset address is shown as the default one, so saving an untouched dialog passes the
    // default address on explicitly. The same address is the placeholder when the user clears the
    // field.
    if (url.isEmpty())
        url = default_url;
    url_edit_ = new QLineEdit(url, group);
    url_edit_->setMinimumWidth(300);
    url_edit_->setPlaceholderText(QStringLiteral("默认 ") + default_url);
    form->addRow(QStringLiteral("Mintway 接口地址:"), url_edit_);

    proxy_box_ = new QCheckBox(QStringLiteral("使用系统代理（网关部署在国外时开启，国内/内网部署时关闭）"), group);
    // Only the exact text "0" clears the box; any other stored text leaves the proxy ticked.
    proxy_box_->setChecked(json_str(settings, "llm_use_proxy") != QLatin1String("0"));
    form->addRow(QString(), proxy_box_);

    auto* hint = new QLabel(QStringLiteral("提示：各功能使用的模型统一在「设置 → 生成通用设置」中配置。"), group);
    hint->setTextFormat(Qt::PlainText);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("font-size: 10px; color: #888;"));
    form->addRow(QString(), hint);
    layout->addWidget(group);

    auto* bottom = new QHBoxLayout();
    show_key_box_ = new QCheckBox(QStringLiteral("显示 API 密钥 / Secret"), this);
    connect_key_visibility(show_key_box_, key_edit_);
    cancel_button_ = new QPushButton(QStringLiteral("取消"), this);
    save_button_ = new QPushButton(QStringLiteral("保存"), this);
    style_button(save_button_, QStringLiteral("primary"));
    // As the default button it is also pressed by Enter in one of the fields.
    save_button_->setDefault(true);
    bottom->addWidget(show_key_box_);
    saving_label_ = new QLabel(QStringLiteral("正在保存…"), this);
    saving_label_->setVisible(false);
    bottom->addWidget(saving_label_);
    bottom->addStretch();
    bottom->addWidget(cancel_button_);
    bottom->addWidget(save_button_);
    layout->addLayout(bottom);

    connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_button_, &QPushButton::clicked, this, [this] { save_and_close(); });
    fill_key_when_known(key_edit_, save_button_);
    // Fonts differ between platforms: never open narrower than the labels need.
    resize(std::max(width(), layout->minimumSize().width()), height());
}

// Reads the widgets before the save starts and passes the task a copy of the config, since widgets
// may only be used on the GUI thread. Spaces around the key and the address, as often left by
// pasting, are removed.
void GatewayConfigDialog::save_and_close()
{
    account::GatewayConfig config;
    config.use_proxy = proxy_box_->isChecked();
    config.api_key = trim_unicode(key_edit_->text());
    config.base_url = trim_unicode(url_edit_->text());
    // Set before the task starts, so there is no moment in which the dialog could be closed with a
    // save under way. Both outcomes below must clear it again, or the dialog could not be
    // dismissed.
    set_saving(true);
    save_in_background(
        this, prompts_, [config] { account::save_gateway_config(config); },
        [this] {
            set_saving(false);
            // Works on a copy, so a handler that registers another one does not destroy the
            // function being run. An empty handler is skipped, and a std::exception from it does
            // not turn a completed save into a failure.
            if (const std::function<void()> handler = saved_handler()) {
                try {
                    handler();
                } catch (const std::exception&) {
                    // The lists are refreshed at the next start or by 刷新模型.
                }
            }
            prompts_->information(this, QStringLiteral("保存成功"), QStringLiteral("网关配置已保存。"));
            accept();
        },
        [this] { set_saving(false); });
}

// Keeps the flag and the widgets in step; the cancel button is in the list because reject() would
// ignore it anyway.
void GatewayConfigDialog::set_saving(bool saving)
{
    saving_ = saving;
    show_saving(saving_label_, {key_edit_, url_edit_, proxy_box_, save_button_, cancel_button_}, saving);
}

// Cancel and Esc both arrive here.
void GatewayConfigDialog::reject()
{
    // Settings already on their way are waited for: the dialog says how they went.
    if (!saving_)
        QDialog::reject();
}

// The window's close button sends a close event first. Ignoring the event keeps the window open
// until the save has ended; otherwise the base class handles it as usual.
void GatewayConfigDialog::closeEvent(QCloseEvent* event)
{
    if (saving_) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

GatewayConfigDialog* show_gateway_config_dialog(QWidget* parent, std::shared_ptr<UserPrompts> prompts)
{
    return show_singleton<GatewayConfigDialog>(parent, std::move(prompts));
}

}  // namespace cq
