/*
 * Runs a release callback on the global thread pool when it is big and called on the application's
 * thread, otherwise at once.
 */
#include "data/shared_release.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

namespace cq {

void free_off_gui_thread(bool big, std::function<void()> free)
{
    const QCoreApplication* app = QCoreApplication::instance();
    if (big && app && QThread::currentThread() == app->thread())
        QThreadPool::globalInstance()->start(std::move(free));
    else
        free();
}

}  // namespace cq
