/*
 * Finds the cache folder from the environment and keeps the answer for the process. A read
 * computes it only if no earlier read or set has stored one. One mutex guards both paths, so
 * concurrent first reads compute it once.
 */
#include "foundation/InternalConstants.h"

#include <cstdlib>
#include <mutex>

namespace vellora::fuse::internal {
namespace {

std::optional<std::filesystem::path> computeCacheDir() {
    // Only absolute XDG paths count, as the base-directory rules say.
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg && xdg[0] == '/') {
        return std::filesystem::path(xdg) / "VelloraFUSE_cache";
    }
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') {
        return std::filesystem::path(home) / ".cache" / "VelloraFUSE_cache";
    }
    return std::nullopt;
}

struct CacheDirState {
    std::mutex mutex;
    // Separate from `value` because nullopt is a valid answer: without the flag, an absent folder
    // would be looked up on every read and setCacheDir(nullopt) would not last.
    bool computed = false;
    std::optional<std::filesystem::path> value;
};

CacheDirState& cacheDirState() {
    static CacheDirState state;
    return state;
}

}  // namespace

std::optional<std::filesystem::path> Constants::cacheDir() {
    auto& state = cacheDirState();
    std::lock_guard lock(state.mutex);
    if (!state.computed) {
        state.value = computeCacheDir();
        state.computed = true;
    }
    return state.value;
}

void Constants::setCacheDir(std::optional<std::filesystem::path> dir) {
    auto& state = cacheDirState();
    std::lock_guard lock(state.mutex);
    state.value = std::move(dir);
    state.computed = true;
}

}  // namespace vellora::fuse::internal
