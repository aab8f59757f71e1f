#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "filesystem/UnsentFiles.h"
#include "filesystem/UserFileSystemDelegate.h"
#include "foundation/Export.h"
#include "foundation/FuseError.h"
#include "foundation/Result.h"
#include "rest/SessionStore.h"

namespace vellora::fuse {

// The drive as the app sees it: mounts the firm's portal at a folder with the
// user's token, tells whether it is mounted, and unmounts it. Creating it
// installs the drive's log file and captures the process's standard output
// and error into it; destroying it unmounts (waiting for the file system to
// stop) and puts the console back.
//
// Completions receive no error on success, an error object on failure; each
// accepted or refused request's completion is called exactly once, through
// the poster given at construction (the app posts to its GUI thread).
//
// An unmount lets go of everything the mount held (its catalogue, its
// volume and delegate) before its completion runs, and gives the freed
// memory back to the system; a later mount starts from an empty catalogue.
class VELLORA_FUSE_EXPORT VelloraFileSystem {
public:
    enum class MountingState { unmounted, unmounting, mounted, mounting };

    struct State {
        enum class Kind { determined, changingState, failedChangeState };
        Kind kind = Kind::determined;
        // determined: the state; changingState: `from`; failedChangeState:
        // the state that still holds.
        MountingState mountingState = MountingState::unmounted;
        MountingState to = MountingState::unmounted;  // changingState only
        std::optional<std::string> path;              // determined only
        std::optional<Error> error;                   // failedChangeState only

        // None while a change is under way.
        std::optional<MountingState> effectiveMountingState() const;
    };

    using Completion = std::function<void(std::optional<FoundationError>)>;
    using Poster = std::function<void(std::function<void()>)>;

    // What a mount needs of the rest of the drive. defaultEnvironment() is
    // the real drive; tests replace parts.
    struct Environment {
        std::function<std::optional<FuseError>()> checkAvailability;
        // Makes this mount's catalogue store the drive's current one.
        std::function<std::optional<Error>()> installStore;
        // Drops the store so that nothing of the mount stays reachable.
        std::function<void()> resetStore;
        std::function<Result<std::shared_ptr<UserFileSystemDelegate>>()> makeDelegate;
        // Signs the drive's REST client in, with the actor when the caller
        // knows it; the completion runs on the drive's main queue, or at
        // once on the caller's thread when the sign-in is refused before
        // anything is sent.
        std::function<void(const std::string& token, const std::string& firm, const std::optional<SessionActor>& actor,
                           std::function<void(std::optional<Error>)> completion)>
            authenticateSession;
        std::function<void(std::function<void()> completion)> resetSession;
        std::optional<std::filesystem::path> cacheDir;
        std::filesystem::path recoveryRoot;
        std::filesystem::path logFolder;
        std::filesystem::path bookmarksFile;
    };
    static Environment defaultEnvironment();

    // ~/Vellora
    static std::string defaultMountPath();

    explicit VelloraFileSystem(Poster poster = {});
    VelloraFileSystem(Poster poster, Environment environment);
    ~VelloraFileSystem();
    VelloraFileSystem(const VelloraFileSystem&) = delete;
    VelloraFileSystem& operator=(const VelloraFileSystem&) = delete;

    // True while mounted, during an unmount and after a failed one.
    bool mounted() const;
    State state() const;
    // The requests the kernel has sent to the volume of this mount so far
    // (0 before a mount and once unmounted).
    std::uint64_t requestCount() const;
    // The file pieces the volume of this mount has served (reads the kernel
    // could not answer from its cache).
    std::uint64_t readCount() const;

    void mount(const std::string& mountPath, const std::string& authToken, const std::string& firm,
               Completion completion);
    // As above, for a session whose actor the app has already read from the
    // portal with this token at its own sign-in: the drive takes it as is
    // and does not ask the portal again.
    void mount(const std::string& mountPath, const std::string& authToken, const std::string& firm,
               const std::optional<SessionActor>& actor, Completion completion);
    void unmount(Completion completion);

    // An edit the drive could not send to the portal and keeps on this
    // computer: in the recovery folder, or in its cache when that folder
    // could not take it (or until the next mount or unmount moves it there).
    using KeptFile = UnsentFiles::KeptFile;
    using KeptFileHandler = std::function<void(const KeptFile&)>;
    // Hears, through the poster, of every edit the drive keeps from now on,
    // so that the app can tell the person where it is.
    void setKeptFileHandler(KeptFileHandler handler);

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace vellora::fuse
