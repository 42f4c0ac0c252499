/*
 * Hands out spdlog loggers cached by name and formats their lines in one house style. A
 * process-wide registry, guarded by one mutex, holds the loggers, a sink per log file, two console
 * sinks and the current level. get_logger builds what is absent and reuses the rest, while the
 * formatter on each sink writes the level name and masks the message text.
 */
#include "data/logging.h"

#include "data/app_paths.h"
#include "data/secret_mask.h"

#include <QDir>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <map>
#include <mutex>

namespace cq {
namespace {

// Level names as the log files have always shown them.
class LevelFlag : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override
    {
        static const char* names[] = {"TRACE", "DEBUG", "INFO", "WARNING", "ERROR", "CRITICAL", "OFF"};
        // Indexed by spdlog's level value, so the order must follow its enum: warn is 3 and gives
        // "WARNING".
        const std::string_view name = names[static_cast<int>(msg.level)];
        dest.append(name.data(), name.data() + name.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

// The message with the gateway key and signed addresses masked: a reply or
// an error text logged whole may carry either.
class RedactedMessageFlag : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override
    {
        // Masking happens here, as the line is formatted, and the original payload isn't altered.
        // Calling set_pattern on a logger would replace this formatter on its sinks and let
        // unmasked text through. The payload has no closing zero, hence the explicit size.
        const std::string text = redact_text(std::string(msg.payload.data(), msg.payload.size()));
        dest.append(text.data(), text.data() + text.size());
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<RedactedMessageFlag>(); }
};

std::unique_ptr<spdlog::formatter> make_formatter(bool milliseconds)
{
    auto f = std::make_unique<spdlog::pattern_formatter>();
    // Both flags must be added before set_pattern, which looks them up while it compiles the
    // pattern.
    f->add_flag<LevelFlag>('*').add_flag<RedactedMessageFlag>('&').set_pattern(
        milliseconds ? "%Y-%m-%d %H:%M:%S,%e - %* - %&" : "%Y-%m-%d %H:%M:%S - %* - %&");
    return f;
}

// The task worker's log has always carried milliseconds ("…:06,123"): its
// steps follow each other within one second. Every logger writing that file
// shows them, on the console too.
bool shows_milliseconds(const std::string& file_name)
{
    return file_name == "generation_worker.log";
}

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<spdlog::logger>> loggers;
    std::map<std::string, spdlog::sink_ptr> file_sinks;
    spdlog::sink_ptr console;
    spdlog::level::level_enum level = spdlog::level::info;
    spdlog::sink_ptr console_ms;
};

Registry& registry()
{
    static auto* r = new Registry();  // outlives every thread that may still log
    return *r;
}

}  // namespace

std::shared_ptr<spdlog::logger> get_logger(const std::string& name, const std::string& file_name)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // The name alone decides: a later call with the same name and another file_name gets the first
    // logger, still writing to its first file.
    auto it = r.loggers.find(name);
    if (it != r.loggers.end())
        return it->second;
    const bool ms = shows_milliseconds(file_name);
    // The format belongs to the sink, so each of the two time formats needs its own console sink.
    spdlog::sink_ptr& console = ms ? r.console_ms : r.console;
    if (!console) {
        console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
        console->set_formatter(make_formatter(ms));
    }
    std::vector<spdlog::sink_ptr> sinks{console};
    if (!file_name.empty()) {
        const std::string path = QDir(logs_dir()).filePath(QString::fromStdString(file_name)).toStdString();
        // Keyed by full path, so loggers of one file share a single sink and its lock, and their
        // lines don't cut into each other.
        auto& sink = r.file_sinks[path];
        if (!sink) {
            try {
                sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path);
                sink->set_formatter(make_formatter(ms));
            } catch (const std::exception&) {
                // The entry stays null, so the next new logger for this file tries to open it
                // again.
                sink.reset();
            }
        }
        if (sink)
            sinks.push_back(sink);
    }
    auto logger = std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
    logger->set_level(r.level);
    // Lines from info upwards reach the file at once; debug lines may wait in the buffer.
    logger->flush_on(spdlog::level::info);
    r.loggers[name] = logger;
    return logger;
}

void reset_loggers()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Loggers that callers still hold keep their old sinks and no longer follow set_debug_logging.
    // The console sinks and the level remain.
    r.loggers.clear();
    r.file_sinks.clear();
}

void set_debug_logging(bool on)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.level = on ? spdlog::level::debug : spdlog::level::info;
    for (auto& [name, logger] : r.loggers)
        logger->set_level(r.level);
}

bool debug_logging()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    // spdlog's levels rise with severity, so trace (0) and debug (1) count as on and info (2) as
    // off.
    return r.level <= spdlog::level::debug;
}

}  // namespace cq
