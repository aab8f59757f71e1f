#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "foundation/Export.h"

namespace vellora::fuse {

// The executable of a process, read from /proc/<pid>/exe; none when the
// process is gone, not ours to look at, or its path is longer than 1024
// bytes.
VELLORA_FUSE_EXPORT std::optional<std::string> executablePathOf(pid_t pid);

// True when the process is a previewer or thumbnailer: such callers may only
// open documents already in the cache, so browsing a folder never downloads
// every file in it. The test is on the executable's path, in any case.
VELLORA_FUSE_EXPORT bool isPreviewProcess(pid_t pid);
VELLORA_FUSE_EXPORT bool isPreviewExecutable(const std::string& executablePath);

}  // namespace vellora::fuse
