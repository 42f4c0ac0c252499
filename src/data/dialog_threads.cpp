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

namespace {

std::vector<DialogThread>& background()
{
    static std::vector<DialogThread> threads;
    return threads;
}

// Keeps `thread` until it has ended; it is deleted once it has. Connected
// before anything looks at whether it runs: a thread that ends in between
// has then still said so.
void keep_background(QThread* thread, std::function<void()> request_stop)
{
    std::vector<DialogThread>& threads = background();
    threads.erase(std::remove_if(threads.begin(), threads.end(),
                                 [](const DialogThread& t) { return t.thread.isNull() || !t.thread->isRunning(); }),
                  threads.end());
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    threads.push_back({thread, std::move(request_stop)});
}

}  // namespace

void start_background_thread(QThread* thread, std::function<void()> request_stop)
{
    keep_background(thread, std::move(request_stop));
    thread->start();
}

void release_running_thread(QThread* thread, std::function<void()> request_stop)
{
    if (!thread)
        return;
    // Its owner is going away; only the finished signal releases it now.
    thread->setParent(nullptr);
    keep_background(thread, request_stop);
    if (request_stop)
        request_stop();
    // One that had ended before it was connected is deleted here (a second
    // deleteLater of one that ended since is harmless).
    if (!thread->isRunning())
        thread->deleteLater();
}

int running_background_threads()
{
    int running = 0;
    for (const DialogThread& t : background()) {
        if (t.thread && t.thread->isRunning())
            ++running;
    }
    return running;
}

bool wait_for_background_threads(const std::function<void()>& between, const std::function<bool()>& give_up)
{
    for (const DialogThread& t : std::vector<DialogThread>(background())) {
        if (t.thread && t.thread->isRunning() && t.request_stop)
            t.request_stop();
    }
    bool waited = false;
    while (running_background_threads() > 0) {
        if (give_up && give_up())
            return false;
        // The caller's own wait between two looks (its event loop), else a
        // short sleep: a sleep would leave the caller's events unanswered.
        if (between)
            between();
        else
            QThread::msleep(20);
        waited = true;
    }
    // A thread says it has finished before it stops running, but what it
    // said reaches the caller's thread only through its event loop: one more
    // look hands over the results of the threads that ended since the last.
    if (waited && between)
        between();
    return true;
}

}  // namespace cq
