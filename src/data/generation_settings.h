// The generation settings: one JSON object in "generation_settings.json" of
// the per-user data folder, with daily backups in "settings_backup/".
//  - load_settings: the defaults overlaid with the file, the gateway key added
//    under "mintway_api_key"; never throws and never caches the map;
//  - save_settings: merges the given keys over the file and writes the known
//    keys, converted, in table order, followed by every key it does not know
//    as the file held it; the gateway key is never part of it;
//  - the gateway key lives in the platform credential store and changes only
//    through set_gateway_key / clear_gateway_key. A key left in clear text by
//    an older installation is moved there and scrubbed from the settings file,
//    its backups and the moved older file;
//  - daily backups (at most three) and the one-time move of a settings file
//    found in the program folder.
// One process-wide lock (the settings file's own lock) guards the file and
// its backups; every write is atomic and, on POSIX, readable by the user only.
#pragma once

#include "data/json_values.h"

#include <QString>
#include <QStringList>

class QObject;

#include <functional>
#include <memory>
#include <optional>

namespace cq {

class CredentialStore;

inline constexpr int MAX_SETTINGS_BACKUPS = 3;

// The load defaults, in table order (keys without a default are left out).
const Json& DEFAULT_SETTINGS();
// The three and five default scorer rows.
const Json& DEFAULT_SCORE_MODELS_3();
const Json& DEFAULT_SCORE_MODELS_5();

// Never throws.
Json load_settings();
// Throws ValueError on a value that cannot be converted and OsError when the
// file cannot be written; in both cases the file is left as it was.
// "mintway_api_key" in `partial` is ignored.
void save_settings(const Json& partial);
// "prompt_font_size" of a fresh load, 16 when it is not a whole number.
int get_prompt_font_size();

// The folder "Cinequill" in the per-user data folder, created when missing.
QString settings_folder();
QString get_config_path();
QString get_backup_dir();

// Empty arguments mean the settings file and backup folder above.
// Today's backup path, or nothing (no settings file, a file that is not a JSON
// object, or any error). Never throws.
std::optional<QString> ensure_daily_backup(const QString& settings_path = QString(),
                                           const QString& backup_dir = QString(), int keep = MAX_SETTINGS_BACKUPS);
// Copies the newest backup that holds a JSON object over the settings file.
bool restore_from_latest_backup(const QString& settings_path = QString(), const QString& backup_dir = QString());
// "generation_settings_*.json" in the folder, oldest first.
QStringList list_backups(const QString& backup_dir = QString());

// --- the gateway key ----------------------------------------------------------------

// The store the key lives in. Until one is installed, the platform's store is
// used (service "Cinequill", account "mintway_api_key"). Installing a store
// forgets the cached key and the "already told the user" mark.
void set_credential_store(std::shared_ptr<CredentialStore> store);

// The store may take many seconds to answer (or wait for its unlock prompt),
// so it is asked with no lock held, and the GUI thread never waits for an
// answer asked for elsewhere: while the first read is under way it reads the
// key as "" (and load_settings an older file's clear-text key, if any).

// The current key ("" when none), cached after the first read. The caller
// that reads first waits for the store's answer.
QString gateway_key();
// Whether the key is known: read from the store, or set, this run.
bool gateway_key_known();
// Whether the first read of the key is under way: the GUI thread reads the
// key as "" until it is in, which does not mean that none is stored.
bool gateway_key_being_read();
// Runs `ready` (if `receiver` still lives) once the key is known: at once
// when no read is under way, else when the read under way is in, waited for
// off the GUI thread, the waiters in the order they asked. GUI thread only.
void when_gateway_key_read(QObject* receiver, std::function<void()> ready);
// False when the first read of the key got no answer from the store (it
// could not be reached or did not answer in time): a key it may hold is not
// known this run. True before the read and when the store answered.
bool gateway_key_store_answered();
// Reads the settings on a thread of its own — the gateway key out of the
// store, and an older file's clear-text key moved into it — then hands them
// to `done` in `receiver`'s thread if it still lives. The first read counts
// as under way from this call on. GUI thread only.
void load_settings_later(QObject* receiver, std::function<void(const Json&)> done);
// Stores the key (an empty key clears it). When no credential store can be
// reached the key is kept in memory for this run only and the user is told
// once through the notice handler. Throws Error when the store refuses.
// Waits for the store: call it off the GUI thread.
void set_gateway_key(const QString& key);
// set_gateway_key for a caller that tells the user itself when the key could
// only be kept in memory (true then); the notice handler is not called for
// it, and the notice counts as told for this run.
bool store_gateway_key_telling_caller(const QString& key);
// The text of that notice.
QString key_in_memory_only_text();
// Removes the key from the store and any clear-text copy from the settings
// files. Throws Error when the store refuses. Waits for the store.
void clear_gateway_key();

// Receives the notices about the key, each at most once per run: the key
// could not reach the credential store (kept in memory for this run), or an
// older settings file keeps the key in clear text because the store could
// not take it (the text names the file). Called in the thread that found
// out, with no lock held; notices raised before a handler exists are handed
// to the first handler installed.
using KeyStoreNoticeHandler = std::function<void(const QString& text)>;
void set_key_store_notice_handler(KeyStoreNoticeHandler handler);

}  // namespace cq
