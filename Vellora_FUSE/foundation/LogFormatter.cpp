/*
 * Builds log lines from a time stamp, a function name and a message. The spdlog adapter copies
 * those three out of spdlog's record, has LogFormatter build the text, and adds the line feed
 * itself. Neither formatter keeps anything between calls.
 */
#include "foundation/LogFormatter.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace vellora::fuse {

std::string LogFormatter::formatTimestamp(std::chrono::system_clock::time_point timestamp) {
    using namespace std::chrono;
    const auto sinceEpoch = timestamp.time_since_epoch();
    auto seconds = duration_cast<std::chrono::seconds>(sinceEpoch);
    auto millis = duration_cast<milliseconds>(sinceEpoch - seconds).count();
    // The cast to seconds truncates toward zero, so times before 1970 can leave a negative rest:
    // -1 ms gives 0 s and -1 ms, which becomes -1 s and 999 ms.
    if (millis < 0) {
        millis += 1000;
        seconds -= std::chrono::seconds(1);
    }
    const std::time_t time = static_cast<std::time_t>(seconds.count());
    std::tm local{};
    localtime_r(&time, &local);

    // Written by hand: strftime and spdlog's %z follow the locale and print
    // "+00:00" at UTC, where the log wants "Z".
    char offset[32];
    const long gmtoff = local.tm_gmtoff;
    if (gmtoff == 0) {
        std::snprintf(offset, sizeof offset, "Z");
    } else {
        // The sign is printed separately, so the division works on the magnitude: -12600 s is 210
        // minutes, printed as "-03:30".
        const long minutes = std::labs(gmtoff) / 60;
        std::snprintf(offset, sizeof offset, "%c%02ld:%02ld", gmtoff < 0 ? '-' : '+', minutes / 60, minutes % 60);
    }
    char line[96];
    std::snprintf(line, sizeof line, "%04d-%02d-%02d %02d:%02d:%02d:%03d%s", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(millis), offset);
    return line;
}

std::string LogFormatter::format(const LogMessage& message) const {
    std::string line = formatTimestamp(message.timestamp);
    line += " [";
    if (message.function) line += *message.function;
    line += "]: ";
    line += message.message;
    return line;
}

void SpdlogLineFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
    LogMessage message;
    message.timestamp = msg.time;
    // A null or empty name leaves `function` unset, and the line then shows "[]".
    if (msg.source.funcname && msg.source.funcname[0] != '\0') message.function = std::string(msg.source.funcname);
    // The payload is a view with no promised terminating zero, so its size must be passed.
    message.message.assign(msg.payload.data(), msg.payload.size());
    const auto line = formatter_.format(message);
    dest.append(line.data(), line.data() + line.size());
    dest.push_back('\n');
}

std::unique_ptr<spdlog::formatter> SpdlogLineFormatter::clone() const {
    // With no state to carry over, a new formatter equals a copy.
    return std::make_unique<SpdlogLineFormatter>();
}

}  // namespace vellora::fuse
