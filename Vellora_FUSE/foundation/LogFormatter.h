#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <spdlog/formatter.h>

#include "foundation/Export.h"

namespace vellora::fuse {

// What the formatter reads of one log call.
struct LogMessage {
    std::chrono::system_clock::time_point timestamp;
    std::optional<std::string> function;
    std::string message;
};

// Writes one drive log line: "yyyy-MM-dd HH:mm:ss:SSS" and the offset from
// UTC ("Z" at UTC, else "+01:00"), " [", the logging function's name, "]: ",
// and the message unchanged. The time stamp uses the Gregorian calendar and
// ASCII digits whatever the locale, in the process's time zone.
class VELLORA_FUSE_EXPORT LogFormatter {
public:
    std::string format(const LogMessage& message) const;
    static std::string formatTimestamp(std::chrono::system_clock::time_point timestamp);
};

// The same line for spdlog's sinks, with the line feed a file needs.
class VELLORA_FUSE_EXPORT SpdlogLineFormatter final : public spdlog::formatter {
public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
    std::unique_ptr<spdlog::formatter> clone() const override;

private:
    LogFormatter formatter_;
};

}  // namespace vellora::fuse
