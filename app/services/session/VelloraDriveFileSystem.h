#pragma once

// The app's drive: the drive library's VelloraFileSystem behind the
// session's DriveFileSystem interface. Outcomes reach the GUI thread.

#include "services/session/DriveFileSystem.h"

#include <memory>

namespace vellora::fuse {
class VelloraFileSystem;
}

namespace vellora {

class VelloraDriveFileSystem final : public DriveFileSystem {
public:
    VelloraDriveFileSystem();
    ~VelloraDriveFileSystem() override;

    bool mounted() const override;
    void mount(const QString& path, const QString& authToken, const QString& firm,
               const std::optional<fuse::SessionActor>& actor, Completion completion) override;
    void unmountWithCompletion(Completion completion) override;

    // Points the drive's own REST client at the server the app uses (the
    // same URL and connect target); done once, before the drive's first
    // request.
    static void configureDriveClient();

private:
    std::unique_ptr<fuse::VelloraFileSystem> drive_;
};

}  // namespace vellora
