#include "data/parallel.h"

#include <QThread>
#include <QtConcurrent/QtConcurrentMap>

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

namespace cq {

void for_each_range(size_t count, size_t min_chunk, const std::function<void(size_t begin, size_t end)>& work)
{
    const size_t cores = static_cast<size_t>(std::max(1, QThread::idealThreadCount()));
    const size_t chunks = std::min(cores, count / std::max<size_t>(min_chunk, 1));
    if (chunks < 2) {
        if (count > 0)
            work(0, count);
        return;
    }
    std::vector<std::pair<size_t, size_t>> ranges;
    ranges.reserve(chunks);
    for (size_t i = 0; i < chunks; ++i)
        ranges.emplace_back(count * i / chunks, count * (i + 1) / chunks);
    // QtConcurrent would turn any exception into one without its message:
    // the first is kept and rethrown as it was.
    std::exception_ptr failure;
    std::mutex failure_lock;
    // The calling thread takes part, so a busy pool only slows this down.
    QtConcurrent::blockingMap(ranges, [&](const std::pair<size_t, size_t>& range) {
        try {
            work(range.first, range.second);
        } catch (...) {
            const std::lock_guard<std::mutex> hold(failure_lock);
            if (!failure)
                failure = std::current_exception();
        }
    });
    if (failure)
        std::rethrow_exception(failure);
}

}  // namespace cq
