#pragma once

// A drive for the session tests: it mounts and unmounts nothing, answers as
// told on the next turn of the event loop (the GUI thread, as the real one
// does), and records what it was asked in a log the test keeps.

#include "services/session/DriveFileSystem.h"

#include "foundation/FuseError.h"

#include <QStringList>
#include <QTimer>

#include <memory>
#include <optional>
#include <vector>

namespace vellora::test {

struct FakeDriveLog {
    // What the next drives answer.
    std::optional<Error> mountError;
    std::optional<Error> unmountError;
    // Keeps a mount pending until releaseMount() is called.
    bool holdMount = false;
    // Keeps an unmount pending until releaseUnmount() is called.
    bool holdUnmount = false;

    int made = 0;
    int destroyed = 0;
    int mountsWhileRunning = 0;
    QStringList mounts;                                          // "path|token|firm"
    std::vector<std::optional<fuse::SessionActor>> mountActors;  // handed over with each mount
    int unmounts = 0;
    DriveFileSystem::Completion pendingMount;
    DriveFileSystem::Completion pendingUnmount;

    void releaseMount() {
        auto completion = std::move(pendingMount);
        pendingMount = nullptr;
        if (completion) completion(mountError);
    }
    void releaseUnmount() {
        auto completion = std::move(pendingUnmount);
        pendingUnmount = nullptr;
        if (completion) completion(unmountError);
    }
};

class FakeDriveFileSystem final : public DriveFileSystem {
public:
    explicit FakeDriveFileSystem(std::shared_ptr<FakeDriveLog> log) : log_(std::move(log)) { ++log_->made; }
    ~FakeDriveFileSystem() override {
        ++log_->destroyed;
        // A drive torn down while its mount runs: the fault the session must
        // never cause.
        if (mounting_) ++log_->mountsWhileRunning;
    }

    bool mounted() const override { return mounted_; }

    void mount(const QString& path, const QString& authToken, const QString& firm,
               const std::optional<fuse::SessionActor>& actor, Completion completion) override {
        if (mounted_ || mounting_) {
            if (completion) completion(errorFrom(fuse::foundationError(fuse::FuseError::changeStateFailed)));
            return;
        }
        log_->mounts.append(path + QLatin1Char('|') + authToken + QLatin1Char('|') + firm);
        log_->mountActors.push_back(actor);
        mounting_ = true;
        auto finish = [this, completion = std::move(completion)](const std::optional<Error>& error) {
            mounting_ = false;
            mounted_ = !error;
            if (completion) completion(error);
        };
        if (log_->holdMount) {
            log_->pendingMount = [alive = std::weak_ptr<bool>(alive_), finish](const std::optional<Error>& error) {
                if (alive.lock()) finish(error);
            };
            return;
        }
        QTimer::singleShot(0, [alive = std::weak_ptr<bool>(alive_), finish, error = log_->mountError] {
            if (alive.lock()) finish(error);
        });
    }

    void unmountWithCompletion(Completion completion) override {
        if (!mounted_) {
            if (completion) completion(errorFrom(fuse::foundationError(fuse::FuseError::changeStateFailed)));
            return;
        }
        ++log_->unmounts;
        if (log_->holdUnmount) {
            // Answers even when the drive is gone by then, as a real drive's
            // late answer could.
            log_->pendingUnmount = [this, alive = std::weak_ptr<bool>(alive_),
                                    completion = std::move(completion)](const std::optional<Error>& error) {
                if (alive.lock() && !error) mounted_ = false;
                if (completion) completion(error);
            };
            return;
        }
        QTimer::singleShot(0, [this, alive = std::weak_ptr<bool>(alive_), completion = std::move(completion),
                               error = log_->unmountError] {
            if (!alive.lock()) return;
            if (!error) mounted_ = false;
            if (completion) completion(error);
        });
    }

    // Every drive the session makes from now on is a fake writing to log.
    static void install(const std::shared_ptr<FakeDriveLog>& log) {
        DriveFileSystem::setMaker([log] { return std::make_unique<FakeDriveFileSystem>(log); });
    }

private:
    std::shared_ptr<FakeDriveLog> log_;
    bool mounted_ = false;
    bool mounting_ = false;
    // Answers still queued are dropped once the drive is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vellora::test
