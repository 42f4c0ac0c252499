// What happens to an exception that nothing else handled. Slots, connected
// lambdas and event delivery run their work through these guards: the
// exception is logged through the general logger as "未捕获异常:" followed
// by its description, the same report goes to the standard error stream, and
// the program keeps running with whatever state the action had reached. An
// exception that escapes where no guard can catch it (a thread, a noexcept
// function) reaches the terminate handler, which logs it before the process
// ends.
#pragma once

#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <utility>

class QEvent;
class QObject;

namespace spdlog {
class logger;
}

namespace cq {

// The general logger (console only).
std::shared_ptr<spdlog::logger> general_logger();

// "{type}: {message}" of an exception (the type demangled where possible).
QString describe_exception(const std::exception_ptr& error);

// The text logged for an exception caught at `where`: the place, then the
// type and message.
QString format_uncaught_exception(const std::exception_ptr& error, const QString& where);

// Logs "未捕获异常:\n{text}" at error level and writes the report to stderr.
// Never throws.
void report_uncaught_exception(const std::exception_ptr& error, const QString& where);

// Runs `work`; an exception is reported and swallowed. True when `work`
// completed.
bool guarded_call(const QString& where, const std::function<void()>& work);

// A slot without arguments that runs `work` guarded.
template <class F>
auto guarded(QString where, F work)
{
    return [where = std::move(where), work = std::move(work)]() { guarded_call(where, work); };
}

// Delivers an event through `deliver`; an exception is reported with the
// receiver's class and the event's type, and the event counts as not handled.
bool deliver_guarded(QObject* receiver, QEvent* event, const std::function<bool()>& deliver);

// Installs the handler that logs an exception reaching std::terminate.
void install_terminate_handler();

}  // namespace cq
