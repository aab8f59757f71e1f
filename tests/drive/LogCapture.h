#pragma once

// Collects the drive's log lines, at every level, while it lives. Other
// threads (the FUSE loop, the main queue) may log while the test reads.

#include <spdlog/sinks/base_sink.h>

#include <memory>
#include <mutex>
#include <string>

#include "foundation/DriveLog.h"

namespace vellora::fuse::testing {

class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<Sink>()) {
        driveLogSinks()->add_sink(sink_);
        previous_ = driveLogger()->level();
        driveLogger()->set_level(spdlog::level::debug);
    }
    ~LogCapture() {
        driveLogger()->set_level(previous_);
        driveLogSinks()->remove_sink(sink_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::string text() { return sink_->text(); }

private:
    class Sink : public spdlog::sinks::base_sink<std::mutex> {
    public:
        std::string text() {
            std::lock_guard lock(mutex_);
            return text_;
        }

    protected:
        void sink_it_(const spdlog::details::log_msg& message) override {
            spdlog::memory_buf_t formatted;
            formatter_->format(message, formatted);
            text_.append(formatted.data(), formatted.size());
        }
        void flush_() override {}

    private:
        std::string text_;
    };

    std::shared_ptr<Sink> sink_;
    spdlog::level::level_enum previous_;
};

}  // namespace vellora::fuse::testing
