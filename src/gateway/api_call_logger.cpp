/*
 * Turns each outgoing call into one JSON line and appends it to the journal. log_api_call settles
 * the project, builds the entry with walk masking its two maps, redacts the finished text and
 * appends it under the journal lock. The project comes from a stamp kept twice: one per thread,
 * and a process-wide copy that the GUI thread's calls update and other threads may read, under a
 * lock of its own.
 */
#include "gateway/api_call_logger.h"

#include "data/app_paths.h"
#include "data/json_text.h"
#include "data/secret_mask.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <array>
#include <mutex>

namespace cq {
namespace {

std::mutex& journal_lock()
{
    static auto* m = new std::mutex();  // outlives threads still journaling at exit
    return *m;
}

// `path` is read and written with `mutex` held, since worker threads fall back to it while the GUI
// thread may be changing it.
struct ProcessStamp {
    std::mutex mutex;
    QString path;
};

ProcessStamp& process_stamp()
{
    // Allocated once and not freed, so a thread that asks for the stamp during program exit still
    // finds a live mutex and path.
    static auto* s = new ProcessStamp();
    return *s;
}

thread_local QString t_stamp;

bool on_gui_thread()
{
    // Without an application object no thread counts as the GUI thread, so the process-wide stamp
    // is left as it was.
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

const std::array<const char*, 7> KEY_FRAGMENTS = {"key", "token", "secret", "password", "auth", "credential", "apikey"};

// The order carries meaning: walk combines masks with std::max, so a stricter mask needs a higher
// value.
enum class Mask { None, Partial, Whole };

Mask mask_for_key(const std::string& key)
{
    const QString lower = qs(key).toLower();
    // Tested before the fragments, which also hold "password" and would settle for Partial.
    if (lower.contains(QLatin1String("password")))
        return Mask::Whole;
    // A fragment matches anywhere in the key: "max_tokens" and "author" count as key-like too. A
    // number under such a key still passes unchanged, because walk masks texts alone.
    for (const char* f : KEY_FRAGMENTS)
        if (lower.contains(QLatin1String(f)))
            return Mask::Partial;
    return Mask::None;
}

Json mask_text(const std::string& text, Mask mask)
{
    if (mask == Mask::Whole)
        return "***";
    return ss(mask_secret(qs(text)));
}

// A key-like key masks every text below it; a password key masks them whole.
Json walk(const Json& value, Mask inherited)
{
    if (value.is_object()) {
        Json out = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it) {
            const Mask own = mask_for_key(it.key());
            // The mask can tighten on the way down but not loosen: in {"password": {"token":
            // "abc"}} the inner key asks for Partial, yet Whole is kept.
            out[it.key()] = walk(it.value(), std::max(inherited, own));
        }
        return out;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const Json& e : value)
            out.push_back(walk(e, inherited));
        return out;
    }
    if (value.is_string() && inherited != Mask::None)
        return mask_text(value.get<std::string>(), inherited);
    return value;
}

#ifdef Q_OS_WIN
const char LINE_END[] = "\r\n";
#else
const char LINE_END[] = "\n";
#endif

}  // namespace

Json _mask_params(const Json& value)
{
    return walk(value, Mask::None);
}

QString api_log_path()
{
    return QDir(QDir(program_dir()).filePath(QStringLiteral("logs"))).filePath(QStringLiteral("api_calls.jsonl"));
}

void log_api_call(const QString& api_name, const QString& url, const std::optional<Json>& params, const QString& status,
                  const QString& message, std::optional<long long> duration_ms, const std::optional<Json>& request_body,
                  const std::optional<QString>& project_path, const std::optional<QString>& request_id)
{
    try {
        // A given but empty `project_path` is written as empty; the stamp is consulted when the
        // argument is absent.
        const QString project = project_path ? *project_path : get_project_context().value_or(QString());
        Json entry = Json::object();
        // Year first and fixed width, so comparing these stamps as text puts them in time order,
        // which load_project_log relies on.
        entry["timestamp"] = ss(format_time(now(), "%Y-%m-%d %H:%M:%S"));
        entry["api_name"] = ss(api_name);
        entry["url"] = ss(url);
        entry["params"] = params ? _mask_params(*params) : Json::object();
        entry["status"] = ss(status);
        entry["message"] = ss(message);
        entry["project_path"] = ss(project);
        entry["request_id"] = ss(request_id.value_or(QString()));
        if (duration_ms)
            entry["duration_ms"] = *duration_ms;
        if (request_body)
            entry["request_body"] = _mask_params(*request_body);
        // The gateway key echoed in an error, a signed address: never in clear.
        const QByteArray line = QByteArray::fromStdString(redact_text(dump_line_form(entry))) + LINE_END;

        const QString path = api_log_path();
        QDir().mkpath(QFileInfo(path).absolutePath());

        // Taken after the line is complete, so threads wait for the file work alone and not for
        // each other's masking.
        std::lock_guard<std::mutex> lock(journal_lock());
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            return;
        file.write(line);
        file.flush();
        file.close();
    } catch (...) {
        // The entry is lost; the call it describes carries on.
    }
}

void set_project_context(const QString& project_path)
{
    t_stamp = project_path;
    if (on_gui_thread()) {
        std::lock_guard<std::mutex> lock(process_stamp().mutex);
        process_stamp().path = project_path;
    }
}

void clear_project_context()
{
    t_stamp.clear();
    if (on_gui_thread()) {
        std::lock_guard<std::mutex> lock(process_stamp().mutex);
        process_stamp().path.clear();
    }
}

std::optional<QString> get_project_context()
{
    // An empty stamp counts as none, so a thread that set an empty project gets the process-wide
    // one.
    if (!t_stamp.isEmpty())
        return t_stamp;
    std::lock_guard<std::mutex> lock(process_stamp().mutex);
    if (!process_stamp().path.isEmpty())
        return process_stamp().path;
    return std::nullopt;
}

}  // namespace cq
