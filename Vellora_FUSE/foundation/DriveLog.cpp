#include "foundation/DriveLog.h"

#include <cstdlib>

namespace vellora::fuse {

// The logger and its sinks are never destroyed: the drive's queues and its
// I/O thread may still log while the process exits, after static
// destructors have run. The log files are stdio streams, which exit()
// flushes.
std::shared_ptr<spdlog::sinks::dist_sink_mt> driveLogSinks() {
    static const auto* sinks =
        new std::shared_ptr<spdlog::sinks::dist_sink_mt>(std::make_shared<spdlog::sinks::dist_sink_mt>());
    return *sinks;
}

std::shared_ptr<spdlog::logger> driveLogger() {
    static const auto* logger = [] {
        auto made = std::make_shared<spdlog::logger>("Vellora_FUSE", driveLogSinks());
        made->set_level(spdlog::level::trace);
        made->flush_on(spdlog::level::err);
        return new std::shared_ptr<spdlog::logger>(std::move(made));
    }();
    return *logger;
}

std::filesystem::path defaultLogFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') return std::filesystem::path(state) / "Vellora" / "logs";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && home[0] == '/' ? home : "/tmp") / ".local" / "state" / "Vellora" / "logs";
}

void driveLog(spdlog::level::level_enum level, const char* function, std::string_view message) {
    driveLogger()->log(spdlog::source_loc{"", 0, function}, level,
                       spdlog::string_view_t(message.data(), message.size()));
}

}  // namespace vellora::fuse
