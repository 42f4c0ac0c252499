// The gateway key as the texts beside a start button or a model tell it.
// A start that needs the key while the credential store has not answered
// the first read yet (a locked keyring waiting for its unlock prompt) reads
// the key as "", which is no missing key: the start waits for the read off
// the GUI thread instead of refusing, and every text that speaks of the key
// meanwhile says it is being read. A store that did not answer at all may
// still hold a key, so a start refused then, and a model row, say that, in
// the words of the first-start key prompt, rather than "未配置". GUI thread
// only.
#pragma once

#include <QString>

#include <functional>

class QAbstractButton;
class QLabel;

namespace cq {

// True when the key is known and the start can go on now. Otherwise
// `button` waits disabled and `status` says "正在读取密钥…" until the key is
// in; then both are put back and `start` runs again, once however often it
// was asked for meanwhile. Nothing runs once `button` is gone.
bool key_known_or_wait(QAbstractButton* button, QLabel* status, std::function<void()> start);

// Why a caller has no key: the first read is under way, the store did not
// answer it, or none is stored.
enum class KeyAbsence { Reading, StoreSilent, Missing };
KeyAbsence key_absence();

// "正在读取密钥…"
QString key_reading_text();
// "系统凭据库没有应答（可能已锁定），无法读取已保存的 Mintway API 密钥"
QString store_silent_text();
// A start refused for want of the key: while it is read, that it is being
// read; after a store that did not answer, that silence and what to do;
// otherwise `missing`, the caller's own "未配置 …" text.
QString no_key_refusal(const QString& missing);
// For a start that calls several models through the gateway with `key`:
// when it is empty because the key is being read or the store did not
// answer, the refusal that says so once (no_key_refusal); otherwise "" (the
// key is there, or none is stored and each model says "未配置" itself).
QString unread_key_refusal(const QString& key);

// A model row's status without a key: its text and tooltip.
struct KeyStatusText {
    QString text;
    QString tooltip;
};
// "正在读取密钥…", "✗ 系统凭据库没有应答" or `missing`.
KeyStatusText no_key_status(const KeyStatusText& missing);
// "✗ 系统凭据库没有应答", for sizing a column that shows no_key_status.
QString store_silent_status_text();

}  // namespace cq
