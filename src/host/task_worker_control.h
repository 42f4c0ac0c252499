// The background task worker as the window drives it: views wake it after
// queuing a job (ViewHost::generation_worker), the window connects its
// reports, starts it and stops it.
#pragma once

#include <QString>

#include <functional>

class QObject;

namespace cq {

class TaskWorkerControl {
public:
    struct Handlers {
        std::function<void(const QString& task_id, const QString& status, const QString& message)> progress;
        std::function<void(const QString& task_id, const QString& save_path)> completed;
        std::function<void(const QString& task_id, const QString& message)> error;
    };
    virtual ~TaskWorkerControl() = default;
    // Delivers the worker's reports to the handlers, queued into the thread
    // of `context`.
    virtual void connect_signals(QObject* context, Handlers handlers) = 0;
    virtual void start() = 0;
    // Ends the worker's current sleep at once.
    virtual void wake_up() = 0;
    // Clears the running flag, wakes the worker and waits up to 2000 ms. May
    // be called again after the worker has ended. The object is destroyed
    // right after a stop, so a thread still inside a network call must not
    // be owned by it (a running QThread is never destroyed).
    virtual void stop() = 0;
};

}  // namespace cq
