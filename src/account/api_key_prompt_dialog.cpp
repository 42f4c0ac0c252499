/*
 * Asks for the gateway key and stores it without blocking the window. The field starts with the
 * key the settings know and is completed once the credential store has answered. Saving copies the
 * trimmed text, hands it to a background thread and accepts the dialog only after the success
 * message; a failure gives the inputs back for another try. `saving_` ties this together: while it
 * is set, reject() and closeEvent() refuse to end the prompt.
 */
#include "account/api_key_prompt_dialog.h"

#include "account/account_dialog_helpers.h"
#include "data/generation_settings.h"
#include "ui/image_preview.h"
#include "ui/ui_theme.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

namespace cq {
namespace {

QLabel* wrapped_label(const QString& text, const QString& style, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(style);
    return label;
}

}  // namespace

ApiKeyPromptDialog::ApiKeyPromptDialog(QWidget* parent, std::shared_ptr<UserPrompts> prompts)
    : QDialog(parent), prompts_(prompts_or_widgets(std::move(prompts)))
{
    setWindowTitle(QStringLiteral("欢迎使用 Cinequill"));
    setMinimumWidth(520);
    resize(560, 300);
    apply_window_icon(this);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(14);
    layout->setContentsMargins(18, 18, 18, 18);

    layout->addWidget(wrapped_label(QStringLiteral("配置 Mintway API 密钥"),
                                    QStringLiteral("font-size: 16px; font-weight: bold;"), this));
    layout->addWidget(
        wrapped_label(QStringLiteral("Cinequill通过 Mintway 网关提供生图、生视频、台词音频及大语言模型能力。\n"
                                     "使用前需要配置 Mintway API 密钥。"),
                      QStringLiteral("font-size: 12px; color: #555;"), this));
    // A store that did not answer may well hold a key: a locked keyring
    // waiting for its unlock prompt. The user is told so rather than asked
    // as if none were stored.
    store_notice_label_ = wrapped_label(
        QStringLiteral("系统凭据库没有应答（可能已锁定），无法读取已保存的 Mintway API 密钥。"
                       "如果已保存过密钥，请解锁系统凭据库后重新启动程序；也可以在下方输入密钥，仅用于本次运行。"),
        QStringLiteral("font-size: 12px; color: #e65100;"), this);
    // The first state only; the callback at the end of the constructor sets it again when the read
    // of the key has ended.
    store_notice_label_->setVisible(!gateway_key_store_answered());
    layout->addWidget(store_notice_label_);
    layout->addWidget(wrapped_label(
        QStringLiteral("获取方式：注册或登录 Mintway 账户 → 进入控制台 → 创建 API Key → 复制密钥粘贴到下方。"),
        QStringLiteral("font-size: 12px; color: #333;"), this));

    const QString site = QString::fromLatin1(MINTWAY_SITE_URL);
    // The one rich text label here, hence the escaping of the address in both the link target and
    // the visible text.
    link_label_ = new QLabel(QStringLiteral("Mintway 官网：<a href=\"%1\">%2</a>（点击打开浏览器）")
                                 .arg(site.toHtmlEscaped(), site.toHtmlEscaped()),
                             this);
    link_label_->setTextFormat(Qt::RichText);
    link_label_->setOpenExternalLinks(true);
    link_label_->setWordWrap(true);
    link_label_->setStyleSheet(QStringLiteral("font-size: 12px; color: #1976d2;"));
    layout->addWidget(link_label_);

    auto* form = new QFormLayout();
    // May be empty while the store has not answered; fill_key_when_known() below then fills the
    // field in later.
    key_edit_ = new QLineEdit(json_str(load_settings(), "mintway_api_key"), this);
    key_edit_->setPlaceholderText(QStringLiteral("请粘贴 Mintway API 密钥"));
    key_edit_->setMinimumWidth(320);
    show_key_box_ = new QCheckBox(QStringLiteral("显示 API 密钥"), this);
    connect_key_visibility(show_key_box_, key_edit_);
    form->addRow(QStringLiteral("API 密钥:"), key_edit_);
    form->addRow(QString(), show_key_box_);
    layout->addLayout(form);

    auto* buttons = new QHBoxLayout();
    saving_label_ = wrapped_label(QStringLiteral("正在保存…"), QStringLiteral("font-size: 12px; color: #555;"), this);
    saving_label_->setVisible(false);
    buttons->addWidget(saving_label_);
    buttons->addStretch();
    cancel_button_ = new QPushButton(QStringLiteral("取消"), this);
    save_button_ = new QPushButton(QStringLiteral("保存并继续"), this);
    style_button(save_button_, QStringLiteral("primary"));
    // Enter in the key field therefore starts the save.
    save_button_->setDefault(true);
    buttons->addWidget(cancel_button_);
    buttons->addWidget(save_button_);
    layout->addLayout(buttons);

    connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_button_, &QPushButton::clicked, this, [this] { save_and_continue(); });
    // Comes after the field and the button exist, since both may be disabled at once.
    fill_key_when_known(key_edit_, save_button_);
    when_gateway_key_read(this, [this] { store_notice_label_->setVisible(!gateway_key_store_answered()); });
}

QString ApiKeyPromptDialog::get_api_key() const
{
    return trim_unicode(key_edit_->text());
}

// Returns before the key is stored; the outcome arrives in one of the two callbacks. On failure
// save_in_background() shows the warning itself, so that callback only frees the inputs.
void ApiKeyPromptDialog::save_and_continue()
{
    const QString key = get_api_key();
    // The text is already trimmed, so an entry of blanks alone is refused as well.
    if (key.isEmpty()) {
        prompts_->warning(this, QStringLiteral("API 密钥为空"),
                          QStringLiteral("请输入 Mintway API 密钥，或点击取消跳过。"));
        return;
    }
    // Comes before the thread starts, so there is no moment when a save runs and the prompt can
    // still be closed.
    set_saving(true);
    // A key the store could not take lives in memory for this run: the user
    // reads that here, on top, before the prompt says it saved.
    auto in_memory_only = std::make_shared<bool>(false);  // read once the thread has ended
    // The thread gets the key by value and touches no widget. Both lambdas share the flag because
    // this function's locals are gone by the time the save ends.
    save_in_background(
        this, prompts_, [key, in_memory_only] { *in_memory_only = store_gateway_key_telling_caller(key); },
        [this, in_memory_only] {
            // Releases the inputs before the message boxes; accept() comes last, so exec() returns
            // only after the user has read them.
            set_saving(false);
            if (*in_memory_only)
                prompts_->warning(this, QStringLiteral("提示"), key_in_memory_only_text());
            prompts_->information(this, QStringLiteral("保存成功"),
                                  QStringLiteral("API 密钥已保存，程序将继续加载模型列表。"));
            accept();
        },
        [this] { set_saving(false); });
}

void ApiKeyPromptDialog::set_saving(bool saving)
{
    // Disabling the cancel button is not enough: Escape and the window's close button do not go
    // through it, so reject() and closeEvent() check this flag.
    saving_ = saving;
    show_saving(saving_label_, {key_edit_, save_button_, cancel_button_}, saving);
}

void ApiKeyPromptDialog::reject()
{
    // The store is answering for a key already on its way: the prompt waits for it.
    if (!saving_)
        QDialog::reject();
}

void ApiKeyPromptDialog::closeEvent(QCloseEvent* event)
{
    if (saving_) {
        // Returning with the event still accepted would let Qt hide the window in the middle of
        // the save.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

std::pair<QDialog::DialogCode, QString> prompt_for_api_key(QWidget* parent, std::shared_ptr<UserPrompts> prompts)
{
    ApiKeyPromptDialog dialog(parent, std::move(prompts));
    const int code = dialog.exec();
    // Any code other than Accepted becomes Rejected. The field is read while the dialog still
    // exists, and its text is returned after a cancel too, so callers must check the code first.
    return {code == QDialog::Accepted ? QDialog::Accepted : QDialog::Rejected, dialog.get_api_key()};
}

}  // namespace cq
