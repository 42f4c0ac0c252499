#include "data/dialog_threads.h"

#include <QPointer>

#include <algorithm>
#include <vector>

namespace cq {
namespace {

struct DialogThread {
    QPointer<QThread> thread;
    std::function<void()> request_stop;
};

std::vector<DialogThread>& registry()
{
    static std::vector<DialogThread> threads;
    return threads;
}

// Drops the threads that have ended and deleted themselves.
void prune_registry()
{
    std::vector<DialogThread>& threads = registry();
    threads.erase(
        std::remove_if(threads.begin(), threads.end(), [](const DialogThread& t) { return t.thread.isNull(); }),
        threads.end());
}

}  // namespace

void start_dialog_thread(QThread* thread, std::function<void()> request_stop)
{
    prune_registry();
    // The thread outlives the dialog that started it; it is released only
    // once it has ended, never while it runs.
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    registry().push_back({thread, std::move(request_stop)});
    thread->start();
}

int running_dialog_threads()
{
    prune_registry();
    int running = 0;
    for (const DialogThread& t : registry()) {
        if (t.thread->isRunning())
            ++running;
    }
    return running;
}

void wait_for_dialog_threads()
{
    prune_registry();
    const std::vector<DialogThread> threads = registry();
    for (const DialogThread& t : threads) {
        if (t.thread && t.request_stop)
            t.request_stop();
    }
    for (const DialogThread& t : threads) {
        if (t.thread)
            t.thread->wait();
    }
}

}  // namespace cq
