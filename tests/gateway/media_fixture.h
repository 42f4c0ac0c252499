// Set-up shared by the tests of the image, video and speech clients: the
// stand-in gateway named in the settings with a key, a clock whose waits are
// recorded instead of slept, and a capture of a client's log lines.
#pragma once

#include "data/app_paths.h"
#include "data/generation_settings.h"
#include "data/logging.h"
#include "gateway/model_cache.h"
#include "support/log_capture.h"
#include "support/sim_fixture.h"

#include <QBuffer>
#include <QImage>
#include <QImageReader>

#include <chrono>
#include <memory>
#include <vector>

namespace cq::test {

// The log lines of a media client ("{level} {text}") while the capture lives.
inline LogCapture client_log(const std::string& logger_name)
{
    return LogCapture(get_logger(logger_name, "api_calls.log"), "%l %v");
}

class MediaTest : public SimTest {
protected:
    void SetUp() override
    {
        SimTest::SetUp();
        name_sim_in_settings();  // every test starts from the default settings
        ClockHooks hooks;
        hooks.sleep = [this](std::chrono::milliseconds d) { sleeps.push_back(d); };
        set_clock_hooks(hooks);
    }

    void TearDown() override
    {
        for (const QString& category : model_cache::MODEL_CATEGORIES())
            model_cache::set_models(category, {});
        set_clock_hooks({});
        SimTest::TearDown();
    }

    // This client's own journal entries (the gateway client's are left out).
    std::vector<Json> entries_of(const char* api_name) const
    {
        std::vector<Json> out;
        for (const Json& e : journal())
            if (e.value("api_name", "") == api_name)
                out.push_back(e);
        return out;
    }

    // One-shot replies answered in the given order (the newest script wins,
    // so they are queued from the last).
    void enqueue_in_order(const std::string& method, const std::string& route, const std::vector<sim::Reply>& replies)
    {
        for (auto it = replies.rbegin(); it != replies.rend(); ++it)
            sim.enqueue(method, route, *it);
    }

    static QImage decode(const std::string& bytes) { return QImage::fromData(QByteArray::fromStdString(bytes)); }

    // A picture file of the given size and format (PNG unless the name says otherwise).
    QString picture(const QString& name, int w, int h, QImage::Format format = QImage::Format_RGB32) const
    {
        QImage img(w, h, format);
        if (format == QImage::Format_Indexed8) {
            img.setColorCount(2);
            img.setColor(0, qRgb(200, 30, 30));
            img.setColor(1, qRgb(30, 30, 200));
            img.fill(1);
        } else {
            img.fill(QColor(30, 120, 200, 128));
        }
        const QString path = dir.file(name);
        img.save(path);
        return path;
    }

    std::vector<std::chrono::milliseconds> sleeps;
};

inline bool is_progressive_jpeg(const QByteArray& bytes)
{
    // A progressive JPEG announces its frame with SOF2 (FF C2).
    return bytes.startsWith("\xFF\xD8") && bytes.contains(QByteArray("\xFF\xC2", 2));
}

}  // namespace cq::test
