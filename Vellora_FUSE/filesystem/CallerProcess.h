#pragma once

#include <sys/types.h>

#include <cstdint>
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

// The access mode and append flag of open flags: what two descriptors onto
// one file share when they are the same writer's.
VELLORA_FUSE_EXPORT int writerFlags(int flags);

// True when process (or thread) `pid` holds a descriptor onto the file
// numbered `inode` under the folder `mountPrefix` (as /proc names the
// links: a path ending in "/"), open with the same access mode and append
// flag as `flags`. Read from /proc without touching the file itself: per
// descriptor the permission bits of its link (its access mode), then for
// one with the same its link, and only for a link under `mountPrefix` its
// fdinfo (inode number and flags). The inode number, not the link's text,
// says which file it is, so a descriptor opened under another spelling of
// the name counts. A process that has gone holds none.
VELLORA_FUSE_EXPORT bool holdsDescriptorLike(pid_t pid, const std::string& mountPrefix, std::uint64_t inode, int flags);

// True when the threads `a` and `b` belong to one process (one table of
// descriptors); false when either has gone.
VELLORA_FUSE_EXPORT bool sameProcess(pid_t a, pid_t b);

}  // namespace vellora::fuse
