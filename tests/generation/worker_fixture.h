// Set-up shared by the task worker and submission tests: the stand-in gateway
// named in the settings with a key, a task file and data files of the test's
// own, a clock whose waits are counted instead of slept (or slept briefly, for
// tests that run the worker's thread), and small helpers for tasks.
#pragma once

#include "data/app_paths.h"
#include "data/generation_settings.h"
#include "generation/generation_tasks.h"
#include "support/sim_fixture.h"

#include <QDir>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

namespace cq::test {

namespace gt = generation_tasks;

class WorkerTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        name_sim_in_settings();
        instant_clock();
    }

    void TearDown() override
    {
        set_clock_hooks({});
        SimTest::TearDown();
    }

    // Waits are counted and return at once.
    void instant_clock()
    {
        ClockHooks hooks;
        hooks.sleep = [this](std::chrono::milliseconds d) { slept_ms += d.count(); };
        set_clock_hooks(hooks);
    }

    // Waits are counted and each takes a millisecond, so a worker thread's
    // loop between passes neither spins nor lasts 10 s.
    void brief_clock()
    {
        ClockHooks hooks;
        hooks.sleep = [this](std::chrono::milliseconds d) {
            slept_ms += d.count();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        set_clock_hooks(hooks);
    }

    QString write_json(const QString& name, const Json& value) const
    {
        const QString path = QDir(dir.path()).filePath(name);
        write_json_file(path, value);
        return path;
    }
    static Json read_json(const QString& path) { return read_json_file(path); }

    // Stores a new task; `extra` is merged over the record before it is added.
    static QString add(const char* type, const Json& params, const Json& extra = Json::object())
    {
        Json t = gt::create_task(QString::fromLatin1(type), params);
        for (auto it = extra.begin(); it != extra.end(); ++it)
            t[it.key()] = it.value();
        EXPECT_TRUE(gt::add_task(t).first);
        return qs(t["task_id"].get<std::string>());
    }
    static Json task(const QString& id) { return gt::get_task(id).value_or(Json()); }

    size_t count_requests(const std::string& method, const std::string& prefix) const
    {
        size_t n = 0;
        for (const sim::Request& r : sim.requests()) {
            if (r.method == method && r.path.rfind(prefix, 0) == 0)
                ++n;
        }
        return n;
    }
    size_t image_submissions() const { return count_requests("POST", "/v1/cap/image/generate_image"); }
    size_t video_submissions() const { return count_requests("POST", "/v1/cap/video/v2/video_generation"); }

    std::string media_url(const std::string& path) const { return sim.base_url() + path; }

    std::atomic<long long> slept_ms{0};
};

}  // namespace cq::test
