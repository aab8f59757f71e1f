#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/Export.h"

namespace vellora::fuse {

// The drive's list of local files whose content has not reached the portal:
// new files whose upload failed, edits whose write-back failed. It lives in
// the cache folder ("unsent-files.json") beside the files themselves, so it
// survives a crash; before the cache folder is wiped (at mount and after an
// unmount) the files it names are moved to a recovery folder instead of
// being lost.
class VELLORA_FUSE_EXPORT UnsentFiles {
public:
    // The list's own file in the cache folder.
    static constexpr const char* listFileName = "unsent-files.json";

    // Records that `localFile` holds content meant for `volumePath` (the
    // file's path on the drive) that the portal does not have.
    static void markUnsent(const std::filesystem::path& cacheDir, const std::filesystem::path& localFile,
                           const std::string& volumePath);
    // The content reached the portal (or the file was deleted on purpose).
    static void markSent(const std::filesystem::path& cacheDir, const std::filesystem::path& localFile);
    // The files the list names, as (local file, drive path) pairs.
    static std::vector<std::pair<std::filesystem::path, std::string>> list(const std::filesystem::path& cacheDir);

    // Moves every listed file that still exists to
    // `recoveryRoot`/<yyyy-MM-dd HH-mm-ss>/<its drive path>, logs each new
    // path, and returns them. The folders are private to the user.
    static std::vector<std::filesystem::path> preserve(const std::filesystem::path& cacheDir,
                                                       const std::filesystem::path& recoveryRoot,
                                                       std::chrono::system_clock::time_point now);

    // $XDG_DATA_HOME/Vellora/Recovered, else ~/.local/share/Vellora/Recovered.
    static std::filesystem::path defaultRecoveryRoot();
};

}  // namespace vellora::fuse
