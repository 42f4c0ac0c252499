/*
 * Exercises the count of paid submissions still out, which follows the lifetime of InFlight
 * objects, and the wait that runs until that count is zero or the caller gives up.
 */
#include "generation/paid_submissions.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace cq::test {
namespace {

using namespace std::chrono_literals;
namespace ps = paid_submissions;

TEST(PaidSubmissions, CountedFromTheStartUntilFinishedOrGone)
{
    EXPECT_EQ(ps::in_flight(), 0);
    {
        ps::InFlight a(60s);
        ps::InFlight b(300s);
        EXPECT_EQ(ps::in_flight(), 2);
        a.finish();
        a.finish();  // finishing twice counts once
        EXPECT_EQ(ps::in_flight(), 1);
    }
    // Leaving the block destroyed b, which never called finish, so destruction alone lowers the
    // count too.
    EXPECT_EQ(ps::in_flight(), 0);
    EXPECT_TRUE(ps::wait_for_all({}, {}));  // nothing out: no wait
}

TEST(PaidSubmissions, TheWaitEndsWithTheLastAnswerOrWhenTheUserGivesUp)
{
    std::atomic_bool answered{false};
    auto out = std::make_unique<ps::InFlight>(60s);
    std::thread gateway([&] {
        std::this_thread::sleep_for(200ms);
        // Set before the reset, so a wait that ends with the count must find it true.
        answered = true;
        out.reset();
    });
    int ticks = 0;
    EXPECT_TRUE(ps::wait_for_all([&] { ++ticks; }, [] { return false; }, 10ms));
    EXPECT_TRUE(answered);
    EXPECT_GT(ticks, 0);  // the caller's events ran meanwhile
    gateway.join();

    ps::InFlight stuck(60s);
    int asked = 0;
    EXPECT_FALSE(ps::wait_for_all(
        {}, [&] { return ++asked == 3; }, 10ms));
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(ps::in_flight(), 1);
}

}  // namespace
}  // namespace cq::test
