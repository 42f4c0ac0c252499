// Collects what the general logger writes during a test.
#pragma once

#include "app/crash_guard.h"

#include <QString>

#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <memory>
#include <sstream>

namespace cq::test {

// Adds a string-backed sink to the general logger for the object's lifetime, so a test can read
// back what was logged through text().
class GeneralLogCapture {
public:
    GeneralLogCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_mt>(stream_))
    {
        general_logger()->sinks().push_back(sink_);
    }
    ~GeneralLogCapture()
    {
        auto& sinks = general_logger()->sinks();
        sinks.erase(std::remove(sinks.begin(), sinks.end(), sink_), sinks.end());
    }
    QString text() const { return QString::fromStdString(stream_.str()); }

private:
    // Declared before sink_, which writes into it by reference, so it is built first and destroyed
    // last.
    std::ostringstream stream_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

}  // namespace cq::test
