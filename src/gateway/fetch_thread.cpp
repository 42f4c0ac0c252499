#include "gateway/fetch_thread.h"

#include <QCoreApplication>
#include <QThread>

#include <mutex>

namespace cq {
namespace {

struct ExitGate {
    std::mutex mutex;
    bool exiting = false;
};

ExitGate& gate()
{
    static auto* g = new ExitGate();  // outlives the threads that ask it
    return *g;
}

// A post routine of the application object: it runs in its destructor,
// before the static objects of the process are torn down.
void close_gate()
{
    std::lock_guard<std::mutex> lock(gate().mutex);
    gate().exiting = true;
}

void watch_exit()
{
    static std::once_flag once;
    if (QCoreApplication::instance())
        std::call_once(once, [] { qAddPostRoutine(close_gate); });
}

}  // namespace

void watch_application_exit()
{
    watch_exit();
}

QThread* start_detached_thread(const QString& name, std::function<void()> body)
{
    watch_exit();
    QThread* thread = QThread::create(std::move(body));
    thread->setObjectName(name);
    thread->start();
    return thread;
}

bool thread_running(const QThread* thread)
{
    return thread && thread->isRunning();
}

bool application_exiting()
{
    std::lock_guard<std::mutex> lock(gate().mutex);
    return gate().exiting;
}

void set_application_exiting_for_tests(bool exiting)
{
    std::lock_guard<std::mutex> lock(gate().mutex);
    gate().exiting = exiting;
}

bool unless_exiting(const std::function<void()>& step)
{
    std::lock_guard<std::mutex> lock(gate().mutex);
    if (gate().exiting)
        return false;
    step();
    return true;
}

}  // namespace cq
