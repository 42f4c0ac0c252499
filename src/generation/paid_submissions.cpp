/*
 * Counts submissions by keeping a deadline for each one in a table for the whole process. An
 * InFlight enters its deadline when it is made and takes it out in finish, which wakes
 * wait_for_all. That function returns once the table is empty, the last deadline has passed or the
 * caller gives up.
 */
#include "generation/paid_submissions.h"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>

namespace cq::paid_submissions {
namespace {

using Steady = std::chrono::steady_clock;

// Time to write the answer into the task file once it has come.
constexpr std::chrono::seconds RECORDING_GRACE{5};

struct Registry {
    std::mutex mutex;
    std::condition_variable changed;
    long long next_id = 1;
    std::map<long long, Steady::time_point> deadlines;
};

Registry& registry()
{
    static auto* r = new Registry();  // counted from threads that may outlive static teardown
    return *r;
}

}  // namespace

InFlight::InFlight(std::chrono::milliseconds timeout)
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    id_ = r.next_id++;
    r.deadlines[id_] = Steady::now() + timeout + RECORDING_GRACE;
}

InFlight::~InFlight()
{
    finish();
}

void InFlight::finish()
{
    // Ids start at 1, so 0 marks a finished count, and the destructor does nothing after an
    // explicit finish.
    if (id_ == 0)
        return;
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> lock(r.mutex);
        r.deadlines.erase(id_);
    }
    id_ = 0;
    r.changed.notify_all();
}

int in_flight()
{
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return static_cast<int>(r.deadlines.size());
}

bool wait_for_all(const std::function<void()>& between, const std::function<bool()>& give_up,
                  std::chrono::milliseconds slice)
{
    Registry& r = registry();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(r.mutex);
            if (r.deadlines.empty())
                return true;
            // The latest deadline decides and is worked out anew each round, so a submission begun
            // meanwhile prolongs the wait. Time-outs of 30 and 60 seconds begun together give a
            // limit of 65 seconds.
            Steady::time_point last = Steady::time_point::min();
            for (const auto& [id, deadline] : r.deadlines)
                last = std::max(last, deadline);
            if (Steady::now() >= last)
                return false;
            r.changed.wait_for(lock, slice, [&] { return r.deadlines.empty(); });
            if (r.deadlines.empty())
                return true;
        }
        // Both callbacks run with the lock released, so they may start or finish a submission
        // themselves.
        if (give_up && give_up())
            return false;
        if (between)
            between();
    }
}

}  // namespace cq::paid_submissions
