// Submissions the gateway charges for once it takes them, counted while their
// answer is out. The program does not end under one: on its way out it waits
// for them, each up to its own time-out, so that an answer arriving late is
// still recorded (a job recorded without its remote id would be paid again).
// Any thread may count; waiting is for the thread that ends the program.
#pragma once

#include <chrono>
#include <functional>

namespace cq::paid_submissions {

// Counts one submission from construction until finish() or destruction.
// `timeout`: the longest the submission may take.
class InFlight {
public:
    explicit InFlight(std::chrono::milliseconds timeout);
    ~InFlight();
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;

    void finish();

private:
    long long id_ = 0;
};

// Submissions whose answer (and its recording) is still out.
int in_flight();

// Waits until no submission is out, or every one has had its time-out and a
// few seconds more to record its answer, or `give_up()` answers true.
// `between()` runs about every `slice` (the caller's event processing).
// True when none is out any more.
bool wait_for_all(const std::function<void()>& between, const std::function<bool()>& give_up,
                  std::chrono::milliseconds slice = std::chrono::milliseconds(50));

}  // namespace cq::paid_submissions
