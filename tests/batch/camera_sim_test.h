// A stand-in gateway for camera-image batches whose one-second waits return
// at once and are noted with the number of image jobs the gateway had
// accepted by then, so a test sees the spacing without waiting for it.
#pragma once

#include "support/sim_fixture.h"

#include <QDir>

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace cq::test {

class CameraSimTest : public SimTest {
protected:
    inline static const std::string IMAGE_SUBMIT = "/v1/cap/image/generate_image";

    void SetUp() override
    {
        SimTest::SetUp();
        name_sim_in_settings();
        ClockHooks hooks;
        hooks.sleep = [this](std::chrono::milliseconds d) {
            {
                std::lock_guard<std::mutex> lock(waits_mutex);
                waits.emplace_back(d.count(), image_submissions());
            }
            if (on_wait)
                on_wait();
        };
        set_clock_hooks(hooks);
    }
    void TearDown() override
    {
        set_clock_hooks({});
        SimTest::TearDown();
    }

    // A small grey picture in the test folder.
    QString picture(const QString& name) const { return save_picture(dir.file(name), {16, 16}); }
    size_t image_submissions() const
    {
        size_t n = 0;
        for (const sim::Request& r : sim.requests())
            n += r.method == "POST" && r.path == IMAGE_SUBMIT ? 1 : 0;
        return n;
    }

    std::mutex waits_mutex;
    std::vector<std::pair<long long, size_t>> waits;  // (ms, jobs accepted by then)
    std::function<void()> on_wait;                    // runs at each wait
};

}  // namespace cq::test
