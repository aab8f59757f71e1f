#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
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
//
// The list is read once per cache folder and kept in memory, and written
// (a new temporary file renamed over the old) by the mark that changes it,
// before the mark returns: a file's first change after its content reached
// the portal lists it on the disk before the drive answers that change, so
// a drive that dies with the file open still keeps it; its upload lets it
// go. A mark that changes nothing writes nothing, so a file costs the list
// two writes however often it is written in between.
class VELLORA_FUSE_EXPORT UnsentFiles {
public:
    // The list's own file in the cache folder.
    static constexpr const char* listFileName = "unsent-files.json";

    // Records that `localFile` holds content meant for `volumePath` (the
    // file's path on the drive) that the portal does not have, and the
    // portal document it is an edit of (`startedFrom`, none for a new file
    // or when unknown); on the disk by the time it returns, unless the list
    // cannot be written (logged).
    static void markUnsent(const std::filesystem::path& cacheDir, const std::filesystem::path& localFile,
                           const std::string& volumePath, std::optional<std::int64_t> startedFrom = std::nullopt);
    // The content reached the portal (or the file was deleted on purpose);
    // on the disk by the time it returns, as markUnsent.
    static void markSent(const std::filesystem::path& cacheDir, const std::filesystem::path& localFile);
    // The files the list names, as (local file, drive path) pairs.
    static std::vector<std::pair<std::filesystem::path, std::string>> list(const std::filesystem::path& cacheDir);
    // The portal document the listed `localFile` is an edit of, as marked;
    // none when it is not listed, is a new file, or the list predates it.
    static std::optional<std::int64_t> startedFrom(const std::filesystem::path& cacheDir,
                                                   const std::filesystem::path& localFile);

    // Moves every listed file that still exists to
    // `recoveryRoot`/<yyyy-MM-dd HH-mm-ss>/<its drive path>, logs each new
    // path, and returns them. The folders are private to the user. A file
    // there is always a whole copy: one from another file system is
    // written under a hidden name first and takes its own only once it is
    // complete and on the disk; a copy that fails leaves nothing behind,
    // and the file stays listed in the cache. What was moved leaves the
    // list. With `only`, that one listed file alone.
    static std::vector<std::filesystem::path> preserve(const std::filesystem::path& cacheDir,
                                                       const std::filesystem::path& recoveryRoot,
                                                       std::chrono::system_clock::time_point now,
                                                       const std::optional<std::filesystem::path>& only = std::nullopt);

    // An edit that could not be sent and is kept on this computer: at
    // `keptAt`, in the recovery folder (`recovered`) or in the cache; or
    // one sent beside a newer document (`besideNewer`).
    struct KeptFile {
        std::string volumePath;
        std::filesystem::path keptAt;
        bool recovered = false;
        // The edit did reach the portal, but as a second document of its
        // name: the document it was an edit of had been replaced there by
        // someone else, whose document stays. `keptAt` is then the drive
        // path the edit shows under.
        bool besideNewer = false;
    };
    using KeptObserver = std::function<void(const KeptFile&)>;
    // Registers (or replaces) `owner`'s observer of kept edits. Observers
    // run on the thread that kept the edit (the file system's or the
    // drive's main queue) and must hand work off at once.
    static void addKeptObserver(const void* owner, KeptObserver observer);
    static void removeKeptObserver(const void* owner);
    // Tells the observers that the edit for `volumePath` is kept at
    // `keptAt`.
    static void announceKept(const KeptFile& kept);

    // $XDG_DATA_HOME/Vellora/Recovered, else ~/.local/share/Vellora/Recovered.
    static std::filesystem::path defaultRecoveryRoot();
};

}  // namespace vellora::fuse
