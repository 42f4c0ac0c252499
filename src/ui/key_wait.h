// A start that needs the gateway key while the credential store has not
// answered the first read yet (a locked keyring waiting for its unlock
// prompt): the key then reads as "", which is no missing key. The start
// waits for the read off the GUI thread instead of refusing. GUI thread only.
#pragma once

#include <functional>

class QAbstractButton;
class QLabel;

namespace cq {

// True when the key is known and the start can go on now. Otherwise
// `button` waits disabled and `status` says "正在读取密钥…" until the key is
// in; then both are put back and `start` runs again, once however often it
// was asked for meanwhile. Nothing runs once `button` is gone.
bool key_known_or_wait(QAbstractButton* button, QLabel* status, std::function<void()> start);

}  // namespace cq
