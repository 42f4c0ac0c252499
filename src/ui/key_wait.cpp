/*
 * Decides what happens when a start needs the gateway key and the key is not at hand.
 * key_known_or_wait postpones the start until the first read ends. The text functions all rest on
 * key_absence, which separates a running read, a silent store and a key that is not there.
 */
#include "ui/key_wait.h"

#include "data/generation_settings.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QVariant>

namespace cq {
namespace {

const char* const WAITING = "cq_waiting_for_key";

// What the user can do about a store that did not answer: the first-start
// key prompt's advice, with the gateway settings in place of its key box.
QString store_silent_advice()
{
    return QStringLiteral(
        "如果已保存过密钥，请解锁系统凭据库后重新启动程序；也可以在「账户 → 网关配置」中重新填写密钥。");
}

}  // namespace

bool key_known_or_wait(QAbstractButton* button, QLabel* status, std::function<void()> start)
{
    if (!gateway_key_being_read())
        return true;
    if (button->property(WAITING).toBool())
        return false;
    // Marks the wait on the button itself. Further calls for it return false above and drop their
    // `start`; the first one's runs.
    button->setProperty(WAITING, true);
    const bool was_enabled = button->isEnabled();
    const QString was_said = status ? status->text() : QString();
    button->setEnabled(false);
    if (status)
        status->setText(key_reading_text());
    // Guarded because the label may be destroyed before the key arrives.
    const QPointer<QLabel> said(status);
    when_gateway_key_read(button, [button, said, was_enabled, was_said, start = std::move(start)] {
        button->setProperty(WAITING, false);
        button->setEnabled(was_enabled);
        // Puts the old text back only if nobody has written another one meanwhile.
        if (said && said->text() == key_reading_text())
            said->setText(was_said);
        // Runs last, so it finds the button and label restored and may change them itself.
        start();
    });
    return false;
}

KeyAbsence key_absence()
{
    if (gateway_key_being_read())
        return KeyAbsence::Reading;
    return gateway_key_store_answered() ? KeyAbsence::Missing : KeyAbsence::StoreSilent;
}

QString key_reading_text()
{
    return QStringLiteral("正在读取密钥…");
}

QString store_silent_text()
{
    return QStringLiteral("系统凭据库没有应答（可能已锁定），无法读取已保存的 Mintway API 密钥");
}

QString no_key_refusal(const QString& missing)
{
    switch (key_absence()) {
    case KeyAbsence::Reading:
        return key_reading_text() + QStringLiteral("\n系统凭据库尚未应答，读取完成后请重新开始。");
    case KeyAbsence::StoreSilent:
        return store_silent_text() + QStringLiteral("。\n") + store_silent_advice();
    case KeyAbsence::Missing:
        break;
    }
    return missing;
}

// A key that is there never causes a refusal, even if another read state is reported. The empty
// argument below is not returned unless the state changes to Missing between the two calls.
QString unread_key_refusal(const QString& key)
{
    if (!key.isEmpty() || key_absence() == KeyAbsence::Missing)
        return QString();
    return no_key_refusal(QString());
}

QString store_silent_status_text()
{
    return QStringLiteral("✗ 系统凭据库没有应答");
}

KeyStatusText no_key_status(const KeyStatusText& missing)
{
    switch (key_absence()) {
    case KeyAbsence::Reading:
        return {key_reading_text(), QStringLiteral("正在从系统凭据库读取 Mintway API 密钥")};
    case KeyAbsence::StoreSilent:
        return {store_silent_status_text(), store_silent_text() + QStringLiteral("。\n") + store_silent_advice()};
    case KeyAbsence::Missing:
        break;
    }
    return missing;
}

}  // namespace cq
