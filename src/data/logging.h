// Named loggers: one per module, at INFO, to the console and to a file under
// logs/ in the program folder. Loggers naming the same file share one sink.
// Lines read "2026-12-14 13:55:23 - INFO - [func] text"; those of
// generation_worker.log carry milliseconds: "2026-12-14 13:55:23,456 - …".
// The gateway key and the secret query values of signed addresses are
// masked in every line.
#pragma once

#include <QString>

#include <spdlog/logger.h>

#include <memory>
#include <string_view>

// Lets loggers take QString arguments directly: log->info("[f] {}", text).
template <>
struct fmt::formatter<QString> : fmt::formatter<std::string_view> {
    template <typename Ctx>
    auto format(const QString& s, Ctx& ctx) const
    {
        const QByteArray u = s.toUtf8();
        return fmt::formatter<std::string_view>::format(std::string_view(u.constData(), static_cast<size_t>(u.size())),
                                                        ctx);
    }
};

namespace cq {

// `file_name` is relative to logs/ ("generation_worker.log"); empty means
// console only. A log folder that cannot be created leaves the console.
std::shared_ptr<spdlog::logger> get_logger(const std::string& name, const std::string& file_name = {});

// Drops cached loggers and sinks (tests that move the program folder).
void reset_loggers();

// Debug lines (the scene-to-chapter traces, the file dialogs' folders) are
// kept out of the terminal unless asked for: the settings file's "log_level"
// set to "debug" turns them on at start-up. Applies to every logger, present
// and future.
void set_debug_logging(bool on);
bool debug_logging();

}  // namespace cq
