/*
 * Chooses which drive implementation the process uses and translates the drive's errors and kept
 * edits into the app's own error and notification types. A maker set through setMaker affects
 * later make() calls only; drives already created stay as they are.
 */
#include "services/session/DriveFileSystem.h"

#include "foundation/FuseError.h"
#include "services/session/VelloraDriveFileSystem.h"
#include "services/support/NotificationCenter.h"

namespace vellora {
namespace {

std::function<std::unique_ptr<DriveFileSystem>()>& makerSlot() {
    // Being local to the function, the slot is constructed on first use, even if setMaker runs
    // during static initialization.
    static std::function<std::unique_ptr<DriveFileSystem>()> maker;
    return maker;
}

}  // namespace

std::unique_ptr<DriveFileSystem> DriveFileSystem::make() {
    // An empty function tests false, so setMaker with an empty maker brings back the built-in
    // drive.
    if (makerSlot()) return makerSlot()();
    return std::make_unique<VelloraDriveFileSystem>();
}

void DriveFileSystem::setMaker(std::function<std::unique_ptr<DriveFileSystem>()> maker) {
    makerSlot() = std::move(maker);
}

Error DriveFileSystem::errorFrom(const fuse::FoundationError& error) {
    // Domain and code pass through unchanged, so callers can still compare the drive's own codes.
    return Error(
        QString::fromStdString(error.domain), error.code,
        {{QString::fromLatin1(NSLocalizedDescriptionKey), QString::fromStdString(error.localizedDescription)}});
}

void DriveFileSystem::postKeptEdit(const QString& drivePath, const QString& keptAt, bool recovered, bool besideNewer) {
    NotificationCenter::defaultCenter().post(QString::fromLatin1(VLDriveDidKeepUnsentEditNotification), nullptr,
                                             {{QString::fromLatin1(VLDriveKeptEditPathKey), drivePath},
                                              {QString::fromLatin1(VLDriveKeptEditLocationKey), keptAt},
                                              {QString::fromLatin1(VLDriveKeptEditRecoveredKey), recovered},
                                              {QString::fromLatin1(VLDriveKeptEditBesideNewerKey), besideNewer}});
}

}  // namespace vellora
