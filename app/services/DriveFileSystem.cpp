#include "services/DriveFileSystem.h"

#include "FuseError.h"

namespace vellora {
namespace {

// A function-local static is built on first use, so setMaker works even during static
// initialization.
std::function<std::unique_ptr<DriveFileSystem>()>& makerSlot() {
    static std::function<std::unique_ptr<DriveFileSystem>()> maker;
    return maker;
}

// Stands in while no drive is plugged in: it can never mount.
class MissingDriveFileSystem final : public DriveFileSystem {
public:
    bool mounted() const override { return false; }
    void mount(const QString&, const QString&, const QString&, Completion completion) override {
        if (completion) completion(errorFrom(fuse::foundationError(fuse::FuseError::osxFuseNotAvailable)));
    }
    void unmountWithCompletion(Completion completion) override {
        if (completion) completion(errorFrom(fuse::foundationError(fuse::FuseError::osxFuseNotAvailable)));
    }
};

}  // namespace

std::unique_ptr<DriveFileSystem> DriveFileSystem::make() {
    if (makerSlot()) return makerSlot()();
    return std::make_unique<MissingDriveFileSystem>();
}

void DriveFileSystem::setMaker(std::function<std::unique_ptr<DriveFileSystem>()> maker) {
    makerSlot() = std::move(maker);
}

Error DriveFileSystem::errorFrom(const fuse::FoundationError& error) {
    return Error(QString::fromStdString(error.domain), error.code,
                 {{QString::fromLatin1(NSLocalizedDescriptionKey), QString::fromStdString(error.localizedDescription)}});
}

}  // namespace vellora
