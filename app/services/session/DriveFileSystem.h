#pragma once

// The network drive as the session sees it: one object that mounts the
// firm's portal at a folder and unmounts it. The session service keeps at
// most one for the whole process. It is the drive library's own drive
// unless setMaker() plugs in another (tests plug in a fake).

#include "services/network/Error.h"

#include "rest/SessionStore.h"

#include <functional>
#include <memory>
#include <optional>

#include <QString>

namespace vellora::fuse {
struct FoundationError;
}

namespace vellora {

// Posted on the GUI thread when the drive keeps on this computer an edit it
// could not send to the portal: in the recovery folder, or in its cache
// when that folder could not take it (or until the next mount or unmount
// moves it there). The user info holds the document's path on the drive
// (VLDriveKeptEditPathKey, "/Client/Folder/name.ext"), the file that holds
// the edit (VLDriveKeptEditLocationKey) and whether that file is in the
// recovery folder (VLDriveKeptEditRecoveredKey). With
// VLDriveKeptEditBesideNewerKey the edit did reach the portal, as a second
// document of its name beside a newer one someone else put there, and
// VLDriveKeptEditLocationKey is the drive path it shows under.
inline constexpr char VLDriveDidKeepUnsentEditNotification[] = "VLDriveDidKeepUnsentEditNotification";
inline constexpr char VLDriveKeptEditPathKey[] = "path";
inline constexpr char VLDriveKeptEditLocationKey[] = "keptAt";
inline constexpr char VLDriveKeptEditRecoveredKey[] = "recovered";
inline constexpr char VLDriveKeptEditBesideNewerKey[] = "besideNewer";

class DriveFileSystem {
public:
    using Completion = std::function<void(const std::optional<Error>&)>;

    virtual ~DriveFileSystem() = default;

    // True only while the drive is mounted.
    virtual bool mounted() const = 0;

    // Refuses at once, on the caller's thread, with the drive's error 100
    // (no FUSE), 200 (FUSE unusable) or 201 (not unmounted); otherwise mounts
    // in the background and completes on the GUI thread: none once mounted,
    // else the error. `actor` is who the token signs in as, when this
    // session has read it already (the drive then does not ask the portal).
    // The completion may be empty.
    virtual void mount(const QString& path, const QString& authToken, const QString& firm,
                       const std::optional<fuse::SessionActor>& actor, Completion completion) = 0;

    // Refuses at once with 100 (no FUSE) or 201 (not mounted); otherwise
    // completes on the GUI thread once the system reports the unmount (211
    // when the volume is busy).
    virtual void unmountWithCompletion(Completion completion) = 0;

    // A new, unmounted drive of the kind this process uses.
    static std::unique_ptr<DriveFileSystem> make();
    // Sets the kind (none: the drive library's own drive).
    static void setMaker(std::function<std::unique_ptr<DriveFileSystem>()> maker);

    // The drive library's error as the app's error value.
    static Error errorFrom(const fuse::FoundationError& error);

    // Posts VLDriveDidKeepUnsentEditNotification; on the GUI thread.
    static void postKeptEdit(const QString& drivePath, const QString& keptAt, bool recovered, bool besideNewer = false);
};

}  // namespace vellora
