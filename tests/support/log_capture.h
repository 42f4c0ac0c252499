// Collects what one logger writes while the capture lives.
#pragma once

#include <QString>

#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

namespace cq::test {

class LogCapture {
public:
    // `pattern`: the spdlog pattern of the captured lines; empty keeps the
    // sink's default.
    explicit LogCapture(std::shared_ptr<spdlog::logger> logger, const std::string& pattern = {})
        : logger_(std::move(logger)), sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_))
    {
        if (!pattern.empty())
            sink_->set_pattern(pattern);
        logger_->sinks().push_back(sink_);
    }
    ~LogCapture()
    {
        auto& sinks = logger_->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    QString text() const { return QString::fromStdString(stream_.str()); }

private:
    std::shared_ptr<spdlog::logger> logger_;
    std::ostringstream stream_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace cq::test
