/*
 * Turns an exception into one text and sends it to the log and to stderr. The guards and the
 * terminate handler capture the current exception as an exception_ptr and pass it to the reporter,
 * which rethrows it locally to recover its type and message. Afterwards a guard returns false,
 * while the terminate handler aborts. The handler takes effect only once installed.
 */
#include "data/crash_guard.h"

#include "data/logging.h"

#include <QEvent>
#include <QMetaEnum>
#include <QObject>

#include <cstdio>
#include <cstdlib>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

namespace cq {
namespace {

QString type_name(const std::type_info& type)
{
#if defined(__GNUG__)
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    if (status == 0 && demangled) {
        const QString name = QString::fromUtf8(demangled);
        std::free(demangled);
        return name;
    }
    // A failed demangling leaves a null pointer, which free accepts; the raw name is then used.
    std::free(demangled);
#endif
    return QString::fromUtf8(type.name());
}

QString current_exception_type_name()
{
#if defined(__GNUG__)
    // Gives a type only while a handler is active, so this must be called from inside a catch
    // block.
    if (const std::type_info* type = abi::__cxa_current_exception_type())
        return type_name(*type);
#endif
    return QStringLiteral("unknown exception");
}

QString event_type_name(const QEvent* event)
{
    const int type = static_cast<int>(event->type());
    // Values without an enum name give null and are shown as numbers: QEvent::User + 5 becomes
    // "1005".
    const char* key = QMetaEnum::fromType<QEvent::Type>().valueToKey(type);
    return key ? QString::fromLatin1(key) : QString::number(type);
}

[[noreturn]] void log_and_abort()
{
    // Null when std::terminate was called with no exception active; then nothing is reported.
    if (const std::exception_ptr error = std::current_exception())
        report_uncaught_exception(error, QStringLiteral("std::terminate"));
    std::abort();
}

}  // namespace

std::shared_ptr<spdlog::logger> general_logger()
{
    return get_logger("root");
}

QString describe_exception(const std::exception_ptr& error)
{
    if (!error)
        return QStringLiteral("unknown exception");
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // typeid on the reference yields the thrown class, not std::exception, as in
        // "std::runtime_error: disk full".
        return type_name(typeid(e)) + QStringLiteral(": ") + QString::fromUtf8(e.what());
    } catch (...) {
        return current_exception_type_name();
    }
}

QString format_uncaught_exception(const std::exception_ptr& error, const QString& where)
{
    // Both arguments go in with one arg call, so a "%2" inside `where` is not replaced.
    return QStringLiteral("发生于: %1\n%2").arg(where, describe_exception(error));
}

void report_uncaught_exception(const std::exception_ptr& error, const QString& where)
{
    try {
        const QString text = format_uncaught_exception(error, where);
        general_logger()->error("未捕获异常:\n{}", text);
        const QByteArray report = text.toUtf8();
        std::fprintf(stderr, "%s\n", report.constData());
        std::fflush(stderr);
    } catch (...) {
        // Reporting must never raise a second failure.
    }
}

bool guarded_call(const QString& where, const std::function<void()>& work)
{
    try {
        work();
        return true;
    } catch (...) {
        report_uncaught_exception(std::current_exception(), where);
        return false;
    }
}

bool deliver_guarded(QObject* receiver, QEvent* event, const std::function<bool()>& deliver)
{
    try {
        return deliver();
    } catch (...) {
        // Captured before the place is built: if that throws too, the original exception is still
        // reported, with as much of `where` as was finished.
        const std::exception_ptr error = std::current_exception();
        QString where = QStringLiteral("事件 ");
        try {
            where += event ? event_type_name(event) : QStringLiteral("?");
            if (receiver) {
                where += QStringLiteral(" → ") + QString::fromLatin1(receiver->metaObject()->className());
                if (!receiver->objectName().isEmpty())
                    where += QStringLiteral(" (") + receiver->objectName() + QStringLiteral(")");
            }
        } catch (...) {
        }
        report_uncaught_exception(error, where);
        return false;
    }
}

void install_terminate_handler()
{
    std::set_terminate(&log_and_abort);
}

}  // namespace cq
