#include "data/generation_settings.h"

#include "build_config.h"
#include "data/app_paths.h"
#include "data/crash_guard.h"
#include "data/credential_store.h"
#include "data/dialog_threads.h"
#include "data/errors.h"
#include "data/json_handler.h"
#include "data/json_text.h"
#include "data/logging.h"
#include "data/path_utils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThread>

#include <algorithm>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

namespace cq {
namespace {

const char* const KEY_FIELD = "mintway_api_key";
const char* const SETTINGS_FILE_NAME = "generation_settings.json";
const char* const BACKUP_PREFIX = "generation_settings_";
constexpr int FILE_MODE = 0600;  // the user's alone
constexpr int DEFAULT_PROMPT_FONT_SIZE = 16;

std::shared_ptr<spdlog::logger> logger()
{
    return get_logger("generation_settings");
}

// --- the key table ------------------------------------------------------------------

// How save_settings writes a key.
enum class Stored {
    Text,        // converted to text
    Integer,     // converted to a whole number; raises when it cannot be
    Fixed,       // always the fallback
    List,        // kept when an array, else []
    ScoreCount,  // 5 when the value is 5, else 3
    ModelList,   // cleaned scorer rows, the default rows when none is left
    Secret,      // never written
};

struct SettingSpec {
    const char* key;
    Stored stored;
    std::optional<Json> load_default;  // absent: not in DEFAULT_SETTINGS
    Json fallback;                     // what a save writes for an absent key
};

Json score_rows(std::initializer_list<const char*> models)
{
    Json rows = Json::array();
    for (const char* m : models)
        rows.push_back(Json{{"provider", "mintway"}, {"model", m}});
    return rows;
}

const std::vector<SettingSpec>& SETTINGS_TABLE()
{
    // Never destroyed: threads that outlive main() may still load settings.
    static const auto& table = *new std::vector<SettingSpec>([] {
        const Json qwen = "qwen/qwen3.8-max";
        auto same = [](const char* key, Stored stored, Json def) { return SettingSpec{key, stored, def, def}; };
        auto cache = [](const char* key) { return SettingSpec{key, Stored::List, std::nullopt, Json::array()}; };
        const std::string base_url = std::string(DEFAULT_BASE_URL) + "/v1";
        return std::vector<SettingSpec>{
            same("common_prompt", Stored::Text, ""),
            same("negative_prompt", Stored::Text, ""),
            same("default_aspect_ratio", Stored::Text, "9:16"),
            same("prompt_font_size", Stored::Integer, DEFAULT_PROMPT_FONT_SIZE),
            same("llm_provider", Stored::Fixed, "mintway"),
            same("llm_use_proxy", Stored::Text, "1"),
            same("mintway_base_url", Stored::Text, base_url),
            same(KEY_FIELD, Stored::Secret, ""),
            cache("mintway_models"),
            cache("mintway_models_image"),
            cache("mintway_models_llm"),
            cache("mintway_models_video"),
            cache("mintway_models_speech"),
            SettingSpec{"llm_model_mintway", Stored::Text, std::nullopt, qwen},
            same("translate_target_lang", Stored::Text, "en-US"),
            same("auto_score_count", Stored::ScoreCount, 3),
            same("auto_optimize_provider", Stored::Fixed, "mintway"),
            same("auto_optimize_model", Stored::Text, qwen),
            same("auto_score_models_3", Stored::ModelList, DEFAULT_SCORE_MODELS_3()),
            same("auto_score_models_5", Stored::ModelList, DEFAULT_SCORE_MODELS_5()),
            same("auto_success_min_models", Stored::Integer, 2),
            same("auto_success_min_score", Stored::Integer, 85),
            same("auto_success_avg_score", Stored::Integer, 80),
            same("auto_success_mode", Stored::Text, "any"),
            same("auto_max_attempts", Stored::Integer, 6),
            same("speech_model_ch", Stored::Text, "speech-2.8-hd"),
            same("speech_model_en", Stored::Text, "eleven_v3"),
            same("translate_model_provider", Stored::Text, "mintway"),
            same("translate_model", Stored::Text, qwen),
            same("storyboard_design_provider", Stored::Text, "mintway"),
            same("storyboard_design_model", Stored::Text, qwen),
            SettingSpec{"design_score_count", Stored::ScoreCount, Json(5), Json(3)},
            same("design_score_models_3", Stored::ModelList, DEFAULT_SCORE_MODELS_3()),
            same("design_score_models_5", Stored::ModelList, DEFAULT_SCORE_MODELS_5()),
            same("image_generation_model", Stored::Text, "nano-banana-2-lite"),
            same("auto_backup_image_model", Stored::Text, ""),
            same("video_generation_model", Stored::Text, "MiniMax-H3"),
            same("image_unsupported_models", Stored::List, Json::array()),
            same("resource_fill_script", Stored::Text, ""),
            same("resource_fill_storyboard", Stored::Text, ""),
            same("resource_fill_scene", Stored::Text, ""),
            same("resource_fill_character", Stored::Text, ""),
            same("resource_fill_prop", Stored::Text, ""),
            same("resource_fill_model_provider", Stored::Text, ""),
            same("resource_fill_model", Stored::Text, ""),
        };
    }());
    return table;
}

// --- conversions ------------------------------------------------------------------------

// A whole number the way the settings have always been read: integers, floats
// cut toward zero, true/false as 1/0, and strictly whole-number text.
std::optional<long long> whole_number(const Json& v)
{
    if (v.is_number_integer())
        return v.get<long long>();
    if (v.is_number_unsigned()) {
        const auto u = v.get<unsigned long long>();
        return u <= static_cast<unsigned long long>(LLONG_MAX) ? std::optional<long long>(static_cast<long long>(u))
                                                               : std::nullopt;
    }
    if (v.is_number_float()) {
        const double d = std::trunc(v.get<double>());
        if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18)
            return std::nullopt;
        return static_cast<long long>(d);
    }
    if (v.is_boolean())
        return v.get<bool>() ? 1 : 0;
    if (v.is_string())
        return parse_int_strict(qs(v.get<std::string>()));
    return std::nullopt;
}

Json clean_model_list(const Json* value, const Json& default_rows)
{
    Json rows = Json::array();
    if (value && value->is_array()) {
        for (const Json& item : *value) {
            if (!item.is_object())
                continue;
            const QString provider = trim_unicode(value_str(item.value("provider", Json())));
            const QString model = trim_unicode(value_str(item.value("model", Json())));
            if (!provider.isEmpty() && !model.isEmpty())
                rows.push_back(Json{{"provider", ss(provider)}, {"model", ss(model)}});
        }
    }
    return rows.empty() ? default_rows : rows;
}

// The value a save writes for one key; a null value counts as absent.
Json stored_value(const SettingSpec& desc, const Json* value)
{
    const bool absent = !value || value->is_null();
    switch (desc.stored) {
    case Stored::Text:
        return absent ? desc.fallback : Json(ss(value_str(*value)));
    case Stored::Integer: {
        if (absent)
            return desc.fallback;
        const std::optional<long long> n = whole_number(*value);
        if (!n)
            throw ValueError(
                QStringLiteral("设置项 %1 的值不是整数: %2").arg(QLatin1String(desc.key), value_text(*value)));
        return *n;
    }
    case Stored::Fixed:
        return desc.fallback;
    case Stored::List:
        return (!absent && value->is_array()) ? *value : Json::array();
    case Stored::ScoreCount:
        return (!absent && whole_number(*value) == 5LL) ? 5 : 3;
    case Stored::ModelList:
        return clean_model_list(value, desc.fallback);
    case Stored::Secret:
        break;
    }
    return nullptr;
}

bool is_table_key(const std::string& key)
{
    for (const SettingSpec& desc : SETTINGS_TABLE()) {
        if (key == desc.key)
            return true;
    }
    return false;
}

// The file a save writes: the table's keys in table order, then every key
// the program does not know as the file held it (a setting of a newer
// version, a "log_level" added by hand). `clear_text_key` is an older file's
// key that the credential store could not take; it stays where it was rather
// than being lost.
Json written_settings(const Json& merged, const QString& clear_text_key)
{
    Json out = Json::object();
    for (const SettingSpec& desc : SETTINGS_TABLE()) {
        if (desc.stored == Stored::Secret) {
            if (!clear_text_key.isEmpty())
                out[desc.key] = ss(clear_text_key);
            continue;
        }
        out[desc.key] = stored_value(desc, json_find(merged, desc.key));
    }
    if (merged.is_object()) {
        for (auto it = merged.begin(); it != merged.end(); ++it) {
            if (!is_table_key(it.key()))
                out[it.key()] = it.value();
        }
    }
    return out;
}

// --- files --------------------------------------------------------------------------------

std::recursive_mutex& settings_lock(const QString& settings_path)
{
    return JsonHandler::file_lock(settings_path);
}

QString legacy_settings_path()
{
    return QDir(program_dir()).filePath(QLatin1String(SETTINGS_FILE_NAME));
}

QString backup_dir_beside(const QString& settings_path)
{
    return normalize_path(QDir(QFileInfo(settings_path).absolutePath()).filePath(QStringLiteral("settings_backup")));
}

QString or_default(const QString& path, const QString& fallback)
{
    return path.isEmpty() ? fallback : path;
}

// The file's JSON object, or nothing when it is missing, unreadable or not an object.
std::optional<Json> read_object(const QString& path)
{
    try {
        Json v = read_json_utf8(path);
        if (v.is_object())
            return v;
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

QString clear_text_key(const Json& settings)
{
    const Json* v = json_find(settings, KEY_FIELD);
    return v ? value_str(*v) : QString();
}

void write_private_file(const QString& path, const QByteArray& bytes)
{
    const QString folder = path_dirname(path);
    if (!folder.isEmpty() && !QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        throw OsError(QStringLiteral("无法创建文件夹: %1").arg(folder));
    write_file_atomic(path, bytes, QStringLiteral(".tmp"), FILE_MODE);
}

void set_modification_time(const QString& path, const QDateTime& when)
{
    QFile f(path);
    if (f.open(QIODevice::ReadWrite))
        f.setFileTime(when, QFileDevice::FileModificationTime);
}

// Rewrites a settings-shaped file without its clear-text key. Backups and the
// moved older file keep their modification time.
void scrub_file(const QString& path, bool keep_time)
{
    if (!QFileInfo(path).isFile())
        return;
    try {
        std::optional<Json> obj = read_object(path);
        if (!obj || !obj->contains(KEY_FIELD))
            return;
        const QDateTime modified = QFileInfo(path).lastModified();
        obj->erase(KEY_FIELD);
        write_private_file(path, QByteArray::fromStdString(dump_file_form(*obj)));
        if (keep_time)
            set_modification_time(path, modified);
    } catch (const std::exception& e) {
        logger()->warn("[scrub_file] 无法从 {} 中移除明文密钥: {}", path, e.what());
    }
}

void scrub_clear_text_keys(const QString& settings_path)
{
    scrub_file(settings_path, false);
    scrub_file(legacy_settings_path() + QStringLiteral(".migrated"), true);
    for (const QString& b : list_backups(backup_dir_beside(settings_path)))
        scrub_file(b, true);
}

// A settings file left in the program folder by an older installation is
// copied into place once and renamed out of the way. Errors are ignored.
void migrate_legacy_file(const QString& settings_path)
{
    if (QFileInfo::exists(settings_path))
        return;
    const QString legacy = legacy_settings_path();
    if (!QFileInfo(legacy).isFile())
        return;
    try {
        write_private_file(settings_path, read_file_bytes(legacy));
        QFile::rename(legacy, legacy + QStringLiteral(".migrated"));
    } catch (const std::exception& e) {
        logger()->warn("[migrate_legacy_settings] 迁移旧设置文件失败: {}", e.what());
    }
}

// --- the gateway key ------------------------------------------------------------------

// The key and what is known of the store. The store is called with no lock
// held (it may take many seconds to answer, or wait for its unlock prompt):
// one call at a time is under way, marked by `reading`, `moving` or
// `changing`; the others wait for it, except the GUI thread, which never
// waits for a read made elsewhere (it takes the key as not there yet).
struct KeyState {
    std::mutex mutex;
    std::condition_variable idle;  // a call under way has ended
    std::shared_ptr<CredentialStore> store;
    quint64 generation = 0;  // counts the stores installed; an answer from an older one is dropped
    bool loaded = false;     // `key` reflects the store (or this run's choice)
    bool reading = false;    // the first read is under way
    bool moving = false;     // an older file's key is on its way into the store
    bool changing = false;   // a key is being stored or removed
    QString key;
    bool in_store = false;      // the store holds `key`
    bool session_only = false;  // `key` was chosen this run but the store could not take it
    bool reachable = true;      // the first read got an answer
    bool move_failed = false;   // an older file's key could not be moved this run
};

KeyState& key_state()
{
    static auto* s = new KeyState();  // used by worker threads up to process end
    return *s;
}

bool on_gui_thread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

// The things the user is told once per run.
enum class Notice { KeyInMemoryOnly, KeyInClearText };

struct NoticeState {
    std::mutex mutex;
    KeyStoreNoticeHandler handler;
    std::set<Notice> raised;
    std::vector<QString> pending;  // raised before a handler existed
};

NoticeState& notice_state()
{
    static auto* s = new NoticeState();
    return *s;
}

// Call with the state's mutex held.
std::shared_ptr<CredentialStore> store_locked(KeyState& st)
{
    if (!st.store)
        st.store = std::make_shared<KeychainCredentialStore>(QStringLiteral("Cinequill"), QLatin1String(KEY_FIELD));
    return st.store;
}

bool store_busy(const KeyState& st)
{
    return st.reading || st.moving || st.changing;
}

// Marks a store call under way and ends the mark however the call ends.
// Made and ended with the state's mutex held; the call runs unlocked.
class StoreCall {
public:
    StoreCall(KeyState& st, bool KeyState::*mark, std::unique_lock<std::mutex>& lock)
        : st_(st), mark_(mark), lock_(lock), generation_(st.generation), store_(store_locked(st))
    {
        st_.*mark_ = true;
    }
    ~StoreCall()
    {
        if (!lock_.owns_lock())
            lock_.lock();
        st_.*mark_ = false;
        st_.idle.notify_all();
    }
    StoreCall(const StoreCall&) = delete;
    StoreCall& operator=(const StoreCall&) = delete;

    // Calls the store unlocked; true when the answer still counts (no other
    // store was installed meanwhile).
    bool run(const std::function<CredentialReply(CredentialStore&)>& call, CredentialReply& reply)
    {
        lock_.unlock();
        reply = call(*store_);
        lock_.lock();
        return generation_ == st_.generation;
    }

private:
    KeyState& st_;
    bool KeyState::*mark_;
    std::unique_lock<std::mutex>& lock_;
    quint64 generation_;
    std::shared_ptr<CredentialStore> store_;
};

// The first read, by the caller that marked it under way.
void finish_read_locked(KeyState& st, StoreCall& call)
{
    CredentialReply r;
    if (!call.run([](CredentialStore& store) { return store.read(); }, r) || st.loaded)
        return;  // another store was installed, or the key was set meanwhile
    st.loaded = true;
    st.in_store = r.status == CredentialStatus::Ok && !r.secret.isEmpty();
    st.key = st.in_store ? r.secret : QString();
    st.reachable = r.answered();
    if (!st.reachable)
        logger()->warn("[gateway_key] 无法读取系统凭据库: {}", r.error);
}

// Makes `key` reflect the store, reading it when nobody has. False only on
// the GUI thread while a call is under way elsewhere: it never waits for
// the store, and the key is then not known yet. Call with the mutex held.
bool ensure_loaded_locked(KeyState& st, std::unique_lock<std::mutex>& lock, bool gui_waits = false)
{
    while (!st.loaded) {
        if (st.reading) {
            if (!gui_waits && on_gui_thread())
                return false;
            st.idle.wait(lock);
            continue;
        }
        StoreCall call(st, &KeyState::reading, lock);
        finish_read_locked(st, call);
    }
    return true;
}

// Waits until no store call is under way; false on the GUI thread instead
// of waiting (unless it chose to wait). Call with the mutex held.
bool wait_idle_locked(KeyState& st, std::unique_lock<std::mutex>& lock, bool gui_waits = false)
{
    while (store_busy(st)) {
        if (!gui_waits && on_gui_thread())
            return false;
        st.idle.wait(lock);
    }
    return true;
}

// Tells the user a notice once per run; one the caller tells itself counts
// as told, and the handler is not called for it. Call with no lock held: the
// handler may show a box.
void raise_notice(Notice kind, const QString& text, bool caller_tells = false)
{
    KeyStoreNoticeHandler handler;
    {
        NoticeState& n = notice_state();
        std::lock_guard<std::mutex> lock(n.mutex);
        if (!n.raised.insert(kind).second || caller_tells)
            return;
        if (n.handler)
            handler = n.handler;
        else
            n.pending.push_back(text);
    }
    logger()->warn("[gateway_key] {}", text);
    if (handler)
        handler(text);
}

// The key could not reach the credential store.
void raise_key_store_notice(bool caller_tells)
{
    raise_notice(Notice::KeyInMemoryOnly, key_in_memory_only_text(), caller_tells);
}

// An older file's key stays in clear text because the store could not take it.
void raise_clear_text_notice(const QString& settings_path)
{
    raise_notice(Notice::KeyInClearText,
                 QStringLiteral("系统凭据库无法保存 Mintway 密钥，密钥仍以明文保存在设置文件中：%1\n"
                                "请在系统凭据库可用后，于网关设置中重新保存密钥。")
                     .arg(QDir::toNativeSeparators(settings_path)));
}

enum class MoveOutcome {
    Held,       // the store holds a key: the clear text may go
    NotHeld,    // the store could not take it: the clear text stays
    Undecided,  // not known yet (the GUI thread does not wait for the store)
};

// Moves an older file's clear-text key into the store when the store holds
// none.
MoveOutcome store_holds_key_after_move(const QString& file_key)
{
    KeyState& st = key_state();
    std::unique_lock<std::mutex> lock(st.mutex);
    if (!ensure_loaded_locked(st, lock) || !wait_idle_locked(st, lock))
        return MoveOutcome::Undecided;
    if (st.in_store)
        return MoveOutcome::Held;
    if (st.session_only || !st.reachable || st.move_failed)
        return MoveOutcome::NotHeld;
    StoreCall call(st, &KeyState::moving, lock);
    CredentialReply r;
    if (!call.run([&file_key](CredentialStore& store) { return store.store(file_key); }, r))
        return MoveOutcome::Undecided;
    if (st.in_store)
        return MoveOutcome::Held;  // a key was stored meanwhile
    if (r.status != CredentialStatus::Ok) {
        st.move_failed = true;
        logger()->warn("[load_settings] 无法把设置文件中的密钥移入系统凭据库，暂时继续从设置文件读取: {}", r.error);
        return MoveOutcome::NotHeld;
    }
    st.loaded = true;
    st.key = file_key;
    st.in_store = true;
    return MoveOutcome::Held;
}

// True when the file keeps a clear-text key the store could not take: the
// caller tells the user. Takes the settings lock only around the file work,
// never across the store's answer.
bool migrate_clear_text_key(const QString& settings_path)
{
    std::optional<Json> settings;
    {
        std::lock_guard<std::recursive_mutex> lock(settings_lock(settings_path));
        settings = read_object(settings_path);
    }
    if (!settings)
        return false;
    const QString file_key = clear_text_key(*settings);
    if (file_key.isEmpty())
        return false;
    switch (store_holds_key_after_move(file_key)) {
    case MoveOutcome::Held: {
        std::lock_guard<std::recursive_mutex> lock(settings_lock(settings_path));
        scrub_clear_text_keys(settings_path);
        return false;
    }
    case MoveOutcome::NotHeld:
        return true;
    case MoveOutcome::Undecided:
        break;
    }
    return false;
}

}  // namespace

// --- tables -------------------------------------------------------------------------------

const Json& DEFAULT_SCORE_MODELS_3()
{
    static const Json& rows = *new Json(score_rows({"x-ai/grok-4.20", "qwen/qwen3.8-max", "moonshotai/kimi-k3"}));
    return rows;
}

const Json& DEFAULT_SCORE_MODELS_5()
{
    static const Json& rows = *new Json(score_rows(
        {"x-ai/grok-4.20", "qwen/qwen3.8-max", "moonshotai/kimi-k3", "google/gemini-3.7-flash", "x-ai/grok-4.20"}));
    return rows;
}

const Json& DEFAULT_SETTINGS()
{
    static const Json& defaults = *new Json([] {
        Json d = Json::object();
        for (const SettingSpec& desc : SETTINGS_TABLE()) {
            if (desc.load_default)
                d[desc.key] = *desc.load_default;
        }
        return d;
    }());
    return defaults;
}

// --- location -------------------------------------------------------------------------------

QString settings_folder()
{
#if defined(Q_OS_WIN)
    const QString appdata = qEnvironmentVariable("APPDATA");
    const QString base = appdata.isEmpty() ? QDir::homePath() : appdata;
#elif defined(Q_OS_MACOS)
    const QString base = QDir(QDir::homePath()).filePath(QStringLiteral("Library/Application Support"));
#else
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    const QString base = xdg.isEmpty() ? QDir(QDir::homePath()).filePath(QStringLiteral(".local/share")) : xdg;
#endif
    const QString folder = normalize_path(QDir(base).filePath(QStringLiteral("Cinequill")));
    QDir().mkpath(folder);
    return folder;
}

QString get_config_path()
{
    return normalize_path(QDir(settings_folder()).filePath(QLatin1String(SETTINGS_FILE_NAME)));
}

QString get_backup_dir()
{
    return backup_dir_beside(get_config_path());
}

// --- load and save ----------------------------------------------------------------------------

Json load_settings()
{
    Json result = DEFAULT_SETTINGS();
    QString file_key;
    QString clear_text_path;
    try {
        const QString path = get_config_path();
        {
            std::lock_guard<std::recursive_mutex> lock(settings_lock(path));
            migrate_legacy_file(path);
        }
        if (migrate_clear_text_key(path))
            clear_text_path = path;
        std::lock_guard<std::recursive_mutex> lock(settings_lock(path));
        std::optional<Json> file;
        if (QFileInfo::exists(path))
            file = read_object(path);
        if (!file && restore_from_latest_backup(path, backup_dir_beside(path)))
            file = read_object(path);
        if (file) {
            for (auto it = file->begin(); it != file->end(); ++it)
                result[it.key()] = it.value();
            file_key = clear_text_key(*file);
        }
    } catch (const std::exception& e) {
        logger()->warn("[load_settings] 读取设置失败，使用默认值: {}", e.what());
        result = DEFAULT_SETTINGS();
        file_key.clear();
    }
    if (!clear_text_path.isEmpty())
        raise_clear_text_notice(clear_text_path);
    const QString key = gateway_key();
    result[KEY_FIELD] = ss(key.isEmpty() ? file_key : key);
    return result;
}

void save_settings(const Json& partial)
{
    const QString path = get_config_path();
    const bool clear_text_stays = migrate_clear_text_key(path);
    {
        std::lock_guard<std::recursive_mutex> lock(settings_lock(path));
        const Json disk = read_object(path).value_or(Json::object());
        Json merged = disk;
        if (partial.is_object()) {
            for (auto it = partial.begin(); it != partial.end(); ++it) {
                if (it.key() != KEY_FIELD)
                    merged[it.key()] = it.value();
            }
        }
        const Json written = written_settings(merged, clear_text_key(disk));
        write_private_file(path, QByteArray::fromStdString(dump_file_form(written)));
    }
    if (clear_text_stays)
        raise_clear_text_notice(path);
}

int get_prompt_font_size()
{
    const Json settings = load_settings();
    const Json* v = json_find(settings, "prompt_font_size");
    const std::optional<long long> n = v ? whole_number(*v) : std::nullopt;
    if (!n || *n < INT_MIN || *n > INT_MAX)
        return DEFAULT_PROMPT_FONT_SIZE;
    return static_cast<int>(*n);
}

// --- backups -------------------------------------------------------------------------------------

QStringList list_backups(const QString& backup_dir)
{
    const QDir dir(or_default(backup_dir, get_backup_dir()));
    QStringList names;
    for (const QString& name : dir.entryList(QDir::Files)) {
        if (name.startsWith(QLatin1String(BACKUP_PREFIX)) && name.endsWith(QLatin1String(".json")))
            names << name;
    }
    std::sort(names.begin(), names.end());
    QStringList paths;
    for (const QString& name : names)
        paths << normalize_path(dir.filePath(name));
    return paths;
}

std::optional<QString> ensure_daily_backup(const QString& settings_path, const QString& backup_dir, int keep)
{
    try {
        const QString path = or_default(settings_path, get_config_path());
        const QString dir = or_default(backup_dir, backup_dir_beside(path));
        std::lock_guard<std::recursive_mutex> lock(settings_lock(path));
        if (!QFileInfo(path).isFile())
            return std::nullopt;
        if (!QDir().mkpath(dir))
            return std::nullopt;
        const QString today = normalize_path(QDir(dir).filePath(
            QLatin1String(BACKUP_PREFIX) + format_time(now(), "%Y-%m-%d") + QStringLiteral(".json")));
        if (!QFileInfo::exists(today)) {
            // A damaged file is never backed up: it would push a good backup out.
            std::optional<Json> settings = read_object(path);
            if (!settings)
                return std::nullopt;
            QByteArray bytes = read_file_bytes(path);
            if (settings->contains(KEY_FIELD)) {
                settings->erase(KEY_FIELD);
                bytes = QByteArray::fromStdString(dump_file_form(*settings));
            }
            write_private_file(today, bytes);
            set_modification_time(today, QFileInfo(path).lastModified());
        }
        QStringList backups = list_backups(dir);
        while (backups.size() > keep)
            QFile::remove(backups.takeFirst());
        return today;
    } catch (const std::exception& e) {
        logger()->warn("[ensure_daily_backup] 备份设置失败: {}", e.what());
        return std::nullopt;
    }
}

bool restore_from_latest_backup(const QString& settings_path, const QString& backup_dir)
{
    const QString path = or_default(settings_path, get_config_path());
    const QString dir = or_default(backup_dir, backup_dir_beside(path));
    std::lock_guard<std::recursive_mutex> lock(settings_lock(path));
    QStringList backups = list_backups(dir);
    std::reverse(backups.begin(), backups.end());
    for (const QString& backup : backups) {
        if (!read_object(backup))
            continue;
        try {
            write_private_file(path, read_file_bytes(backup));
            logger()->info("[restore_from_latest_backup] 已从备份恢复设置: {}", backup);
            return true;
        } catch (const std::exception& e) {
            logger()->warn("[restore_from_latest_backup] 恢复设置失败: {}", e.what());
            return false;
        }
    }
    return false;
}

// --- the gateway key --------------------------------------------------------------------------------

void set_credential_store(std::shared_ptr<CredentialStore> store)
{
    {
        KeyState& st = key_state();
        std::lock_guard<std::mutex> lock(st.mutex);
        st.store = std::move(store);
        ++st.generation;
        st.loaded = false;
        st.key.clear();
        st.in_store = false;
        st.session_only = false;
        st.reachable = true;
        st.move_failed = false;
    }
    NoticeState& n = notice_state();
    std::lock_guard<std::mutex> lock(n.mutex);
    n.raised.clear();
    n.pending.clear();
}

QString gateway_key()
{
    KeyState& st = key_state();
    std::unique_lock<std::mutex> lock(st.mutex);
    if (!ensure_loaded_locked(st, lock))
        return QString();
    return st.key;
}

bool gateway_key_known()
{
    KeyState& st = key_state();
    std::lock_guard<std::mutex> lock(st.mutex);
    return st.loaded;
}

bool gateway_key_being_read()
{
    KeyState& st = key_state();
    std::lock_guard<std::mutex> lock(st.mutex);
    return !st.loaded && st.reading;
}

namespace {

struct KeyWaiter {
    QPointer<QObject> receiver;
    std::function<void()> ready;
};

// GUI thread only. One wait serves every waiter, and they run in the order
// they asked: what a dialog asked for when it opened (its hint, its model
// row) is done before what a later press asked for, so a hint never still
// says "no key" beside a call that went out with it.
std::vector<KeyWaiter>& key_waiters()
{
    static std::vector<KeyWaiter> waiters;
    return waiters;
}

}  // namespace

void when_gateway_key_read(QObject* receiver, std::function<void()> ready)
{
    std::vector<KeyWaiter>& waiters = key_waiters();
    // Behind the waiters of a read just in, not before them.
    if (waiters.empty() && !gateway_key_being_read()) {
        ready();
        return;
    }
    waiters.push_back({receiver, std::move(ready)});
    if (waiters.size() > 1)
        return;
    // Waited for off the GUI thread instead of being taken as ""; nothing
    // else of the settings is read for it.
    run_in_thread<bool>(
        QCoreApplication::instance(), QStringLiteral("key-read-wait"),
        [] {
            (void)gateway_key();
            return true;
        },
        [](bool&) {
            std::vector<KeyWaiter> due;
            due.swap(key_waiters());
            for (KeyWaiter& waiter : due)
                if (waiter.receiver)
                    guarded_call(QStringLiteral("key-read-wait"), waiter.ready);
        },
        {}, &start_background_thread);
}

bool gateway_key_store_answered()
{
    KeyState& st = key_state();
    std::lock_guard<std::mutex> lock(st.mutex);
    return st.reachable;
}

void load_settings_later(QObject* receiver, std::function<void(const Json&)> done)
{
    // The read is under way from here on, before the thread runs: a read of
    // the settings on the GUI thread meanwhile does not ask the store itself.
    bool claimed = false;
    {
        KeyState& st = key_state();
        std::lock_guard<std::mutex> lock(st.mutex);
        if (!st.loaded && !store_busy(st)) {
            st.reading = true;
            claimed = true;
        }
    }
    run_in_thread<Json>(
        receiver, QStringLiteral("settings-read"),
        [claimed] {
            if (claimed) {
                KeyState& st = key_state();
                std::unique_lock<std::mutex> lock(st.mutex);
                st.reading = false;  // the mark passes to the read below, which sets it again at once
                ensure_loaded_locked(st, lock);
                st.idle.notify_all();
            }
            return load_settings();  // also moves an older file's key into the store
        },
        [done = std::move(done)](Json& settings) { done(settings); }, {}, &start_background_thread);
}

namespace {

// Stores `key`, or removes the stored key when it is empty. The store is
// called with no lock held; the clear-text copies are scrubbed under the
// settings lock afterwards. True when the key could only be kept in memory;
// the notice is raised unless the caller tells the user itself.
bool change_gateway_key(const QString& key, bool caller_tells = false)
{
    const bool clearing = key.isEmpty();
    bool notify = false;
    bool scrub = false;
    {
        KeyState& st = key_state();
        std::unique_lock<std::mutex> lock(st.mutex);
        // A change is what its caller waits for, on whatever thread; it
        // starts once no other call of the store is under way.
        for (;;) {
            wait_idle_locked(st, lock, true);
            if (clearing || st.loaded)
                break;
            ensure_loaded_locked(st, lock, true);
        }
        if (!clearing && st.in_store && st.key == key)
            return false;
        StoreCall call(st, &KeyState::changing, lock);
        CredentialReply r;
        const bool counts =
            call.run([&](CredentialStore& store) { return clearing ? store.remove() : store.store(key); }, r);
        if (r.status == CredentialStatus::Refused) {
            throw Error((clearing ? QStringLiteral("系统凭据库拒绝删除 Mintway 密钥：%1")
                                  : QStringLiteral("系统凭据库拒绝保存 Mintway 密钥：%1"))
                            .arg(r.error));
        }
        if (!counts)
            return false;  // another store was installed meanwhile
        st.loaded = true;
        st.key = key;
        st.in_store = !clearing && r.status == CredentialStatus::Ok;
        st.session_only = !r.answered();
        notify = st.session_only;
        if (notify)
            logger()->warn("[change_gateway_key] 无法访问系统凭据库: {}", r.error);
        // A clear-text copy left by an older installation is stale once the
        // store holds a key, and after a clear it would bring the key back at
        // the next load. A key kept in memory only leaves it for later runs.
        scrub = clearing || st.in_store;
    }
    if (scrub) {
        const QString path = get_config_path();
        std::lock_guard<std::recursive_mutex> settings_guard(settings_lock(path));
        scrub_clear_text_keys(path);
    }
    if (notify)
        raise_key_store_notice(caller_tells);
    return notify;
}

}  // namespace

void set_gateway_key(const QString& key)
{
    change_gateway_key(key);
}

bool store_gateway_key_telling_caller(const QString& key)
{
    return change_gateway_key(key, true);
}

QString key_in_memory_only_text()
{
    return QStringLiteral(
        "无法访问系统凭据库：Mintway 密钥只在本次运行中保存在内存里，不会以明文写入设置文件，"
        "下次启动后需要重新设置。");
}

void clear_gateway_key()
{
    change_gateway_key(QString());
}

void set_key_store_notice_handler(KeyStoreNoticeHandler handler)
{
    std::vector<QString> pending;
    {
        NoticeState& n = notice_state();
        std::lock_guard<std::mutex> lock(n.mutex);
        n.handler = handler;
        if (handler)
            pending.swap(n.pending);
    }
    for (const QString& text : pending)
        handler(text);
}

}  // namespace cq
