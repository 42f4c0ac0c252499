#include "generation/task_writes.h"

#include <condition_variable>
#include <mutex>

namespace cq::task_writes {
namespace {

struct Order {
    std::mutex mutex;
    std::condition_variable turned;
    unsigned long long handed = 0;  // turns given out
    unsigned long long ended = 0;   // turns ended, in order
};

Order& order()
{
    static auto* o = new Order();  // a change may end after static teardown began
    return *o;
}

}  // namespace

int under_way()
{
    Order& o = order();
    std::lock_guard<std::mutex> g(o.mutex);
    return static_cast<int>(o.handed - o.ended);
}

namespace detail {

Turn::Turn()
{
    Order& o = order();
    std::lock_guard<std::mutex> g(o.mutex);
    number_ = o.handed++;
}

Turn::~Turn()
{
    Order& o = order();
    {
        std::unique_lock<std::mutex> g(o.mutex);
        // A turn that never ran (its thread did not start) still comes in order.
        o.turned.wait(g, [&] { return o.ended == number_; });
        ++o.ended;
    }
    o.turned.notify_all();
}

void Turn::wait() const
{
    Order& o = order();
    std::unique_lock<std::mutex> g(o.mutex);
    o.turned.wait(g, [&] { return o.ended == number_; });
}

}  // namespace detail
}  // namespace cq::task_writes
