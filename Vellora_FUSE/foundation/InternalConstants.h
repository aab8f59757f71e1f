#pragma once

#include <filesystem>
#include <optional>

namespace vellora::fuse::internal {

// Library-internal values that are computed rather than fixed at build time.
// Kept apart from the exported `vellora::fuse::Constants`, which the app and
// the helper see.
struct Constants {
    // The drive's cache folder: $XDG_CACHE_HOME/VelloraFUSE_cache, else
    // ~/.cache/VelloraFUSE_cache. Computed once, on first read, and never
    // created here; absent when neither variable names a folder.
    static std::optional<std::filesystem::path> cacheDir();

    // Replaces the cache folder for the rest of the process (tests point it
    // at a folder of their own).
    static void setCacheDir(std::optional<std::filesystem::path> dir);
};

}  // namespace vellora::fuse::internal
