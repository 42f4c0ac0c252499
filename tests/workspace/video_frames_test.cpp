#include "workspace/video_frames.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace cq::test {
namespace {

using namespace std::chrono_literals;

TEST(VideoModuleHold, AWorkerWaitsForTheReleaseAndTheGuiThreadNever)
{
    hold_video_module();
    std::atomic<bool> answered{false};
    std::thread worker([&] {
        video_module_available();
        answered = true;
    });
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(answered) << "a worker loaded the module while it was held";
    release_video_module();
    worker.join();
    EXPECT_TRUE(answered);

    // The GUI thread asking while the module is held loads it at once, and
    // that ends the hold for every thread.
    hold_video_module();
    video_module_available();
    const auto start = std::chrono::steady_clock::now();
    std::thread after([] { video_module_available(); });
    after.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "the hold outlived a load on the GUI thread";
}

}  // namespace
}  // namespace cq::test
