#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include <spdlog/logger.h>
#include <spdlog/sinks/dist_sink.h>

#include "foundation/Export.h"

namespace vellora::fuse {

// The drive library's one logger. It has no sink until a drive object
// installs the log file, so log calls before that cost little and go nowhere.
VELLORA_FUSE_EXPORT std::shared_ptr<spdlog::logger> driveLogger();

// Where the logger writes: sinks can be added and removed while other threads
// log.
VELLORA_FUSE_EXPORT std::shared_ptr<spdlog::sinks::dist_sink_mt> driveLogSinks();

// $XDG_STATE_HOME/Vellora/logs, else ~/.local/state/Vellora/logs.
VELLORA_FUSE_EXPORT std::filesystem::path defaultLogFolder();

// One line with the given function name between the brackets. The message is
// written as it is (never read as a format string).
VELLORA_FUSE_EXPORT void driveLog(spdlog::level::level_enum level, const char* function, std::string_view message);

}  // namespace vellora::fuse

// Log calls that name the calling function.
#define VL_LOG_DEBUG(message) ::vellora::fuse::driveLog(spdlog::level::debug, __func__, (message))
#define VL_LOG_INFO(message) ::vellora::fuse::driveLog(spdlog::level::info, __func__, (message))
#define VL_LOG_WARN(message) ::vellora::fuse::driveLog(spdlog::level::warn, __func__, (message))
#define VL_LOG_ERROR(message) ::vellora::fuse::driveLog(spdlog::level::err, __func__, (message))
