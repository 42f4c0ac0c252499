#include "ui/key_wait.h"

#include "data/generation_settings.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>
#include <QVariant>

namespace cq {
namespace {

const char* const WAITING = "cq_waiting_for_key";

}  // namespace

bool key_known_or_wait(QAbstractButton* button, QLabel* status, std::function<void()> start)
{
    if (!gateway_key_being_read())
        return true;
    if (button->property(WAITING).toBool())
        return false;
    button->setProperty(WAITING, true);
    const bool was_enabled = button->isEnabled();
    const QString was_said = status ? status->text() : QString();
    button->setEnabled(false);
    if (status)
        status->setText(QStringLiteral("正在读取密钥…"));
    const QPointer<QLabel> said(status);
    when_gateway_key_read(button, [button, said, was_enabled, was_said, start = std::move(start)] {
        button->setProperty(WAITING, false);
        button->setEnabled(was_enabled);
        if (said && said->text() == QStringLiteral("正在读取密钥…"))
            said->setText(was_said);
        start();
    });
    return false;
}

}  // namespace cq
