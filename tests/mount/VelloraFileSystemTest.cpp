#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "LogCapture.h"
#include "MemoryDelegate.h"
#include "filesystem/UnsentFiles.h"
#include "filesystem/UserFileSystem.h"
#include "filesystem/VelloraFileSystem.h"
#include "foundation/SerialQueue.h"

// The drive object over a real mount, with an in-memory volume and a scripted
// sign-in in place of the portal.
namespace {

using namespace vellora::fuse;
using vellora::fuse::testing::MemoryDelegate;
namespace fs = std::filesystem;
using Outcome = std::optional<FoundationError>;
using MountingState = VelloraFileSystem::MountingState;

std::string readAll(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One completion, waited for by the test.
struct Awaited {
    std::shared_ptr<std::promise<Outcome>> promise = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> future = promise->get_future();
    VelloraFileSystem::Completion completion() {
        auto p = promise;
        return [p](Outcome outcome) { p->set_value(outcome); };
    }
    Outcome get() {
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "no completion";
            return FoundationError{"test", -1, "no completion"};
        }
        return future.get();
    }
};

class VelloraFileSystemTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto problem = UserFileSystem::checkAvailability()) {
            GTEST_SKIP() << "FUSE is not usable here: " << message(*problem);
        }
        root_ = fs::temp_directory_path() / ("vl-drive-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(mountPoint());
        delegate_ = std::make_shared<MemoryDelegate>();
        delegate_->nodes["/Alice Smith"] = {true, {}};

        environment_.checkAvailability = [this]() -> std::optional<FuseError> { return unavailable_; };
        environment_.installStore = [this]() -> std::optional<Error> {
            ++storesInstalled_;
            return std::nullopt;
        };
        environment_.resetStore = [this] { ++storesReset_; };
        environment_.makeDelegate = [this]() -> Result<std::shared_ptr<UserFileSystemDelegate>> {
            return std::shared_ptr<UserFileSystemDelegate>(delegate_);
        };
        environment_.authenticateSession = [this](const std::string& token, const std::string& firm,
                                                  const std::optional<SessionActor>&,
                                                  std::function<void(std::optional<Error>)> completion) {
            signIns_.push_back(firm + ":" + token);
            auto error = signInError_;
            SerialQueue::main().async([completion, error] { completion(error); });
        };
        environment_.resetSession = [this](std::function<void()> completion) {
            ++sessionsReset_;
            SerialQueue::main().async(completion);
        };
        environment_.cacheDir = root_ / "cache";
        environment_.recoveryRoot = root_ / "recovered";
        environment_.logFolder = root_ / "logs";
        environment_.bookmarksFile = root_ / "bookmarks";
    }
    void TearDown() override {
        drive_.reset();
        if (!root_.empty()) {
            EXPECT_FALSE(UserFileSystem::isMountPoint(mountPoint().string()));
            if (HasFailure()) std::cerr << "drive log:\n" << readAll(root_ / "logs" / "Vellora_FUSE.log");
            fs::remove_all(root_);
        }
    }

    fs::path mountPoint() const { return root_ / "Vellora"; }
    VelloraFileSystem& drive() {
        if (!drive_) drive_ = std::make_unique<VelloraFileSystem>(VelloraFileSystem::Poster{}, environment_);
        return *drive_;
    }
    Outcome mount() {
        Awaited done;
        drive().mount(mountPoint().string(), "demo-token", "demo", done.completion());
        return done.get();
    }
    Outcome unmount() {
        Awaited done;
        drive().unmount(done.completion());
        return done.get();
    }
    bool sidebarShowsTheDrive() const { return readAll(root_ / "bookmarks").find("Vellora") != std::string::npos; }

    fs::path root_;
    std::shared_ptr<MemoryDelegate> delegate_;
    VelloraFileSystem::Environment environment_;
    std::optional<FuseError> unavailable_;
    std::optional<Error> signInError_;
    std::vector<std::string> signIns_;
    std::atomic<int> storesInstalled_{0}, storesReset_{0}, sessionsReset_{0};
    std::unique_ptr<VelloraFileSystem> drive_;
};

TEST_F(VelloraFileSystemTest, MountsShowsAndUnmountsCleanly) {
    EXPECT_FALSE(drive().mounted());
    ASSERT_EQ(mount(), std::nullopt);
    EXPECT_TRUE(drive().mounted());
    EXPECT_TRUE(UserFileSystem::isMountPoint(mountPoint().string()));
    EXPECT_TRUE(fs::is_directory(mountPoint() / "Alice Smith"));
    EXPECT_EQ(signIns_, std::vector<std::string>{"demo:demo-token"});
    EXPECT_EQ(storesInstalled_, 1);
    EXPECT_TRUE(sidebarShowsTheDrive());
    const auto state = drive().state();
    EXPECT_EQ(state.kind, VelloraFileSystem::State::Kind::determined);
    EXPECT_EQ(state.path, mountPoint().string());

    ASSERT_EQ(unmount(), std::nullopt);
    EXPECT_FALSE(drive().mounted());
    EXPECT_FALSE(UserFileSystem::isMountPoint(mountPoint().string()));
    EXPECT_FALSE(sidebarShowsTheDrive());
    EXPECT_EQ(sessionsReset_, 1);
    EXPECT_GE(storesReset_, 1);

    // And again: the drive can be mounted once more.
    ASSERT_EQ(mount(), std::nullopt);
    ASSERT_EQ(unmount(), std::nullopt);
}

TEST_F(VelloraFileSystemTest, RefusedRequestsSayWhyAndChangeNothing) {
    struct Case {
        const char* what;
        std::optional<FuseError> unavailable;
        long code;
    } cases[] = {
        {"FUSE not installed", FuseError::osxFuseNotAvailable, 100},
        {"/dev/fuse unusable", FuseError::osxFuseNotLoadable, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        unavailable_ = c.unavailable;
        const auto outcome = mount();
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->domain, "FuseErrorDomain");
        EXPECT_EQ(outcome->code, c.code);
        EXPECT_FALSE(drive().mounted());
    }
    unavailable_.reset();
    const auto early = unmount();
    ASSERT_TRUE(early.has_value());
    EXPECT_EQ(early->code, 201) << "nothing to unmount";

    ASSERT_EQ(mount(), std::nullopt);
    const auto twice = mount();
    ASSERT_TRUE(twice.has_value());
    EXPECT_EQ(twice->code, 201);
    EXPECT_TRUE(drive().mounted());
    EXPECT_EQ(storesInstalled_, 1);
}

TEST_F(VelloraFileSystemTest, AFailedSignInLeavesNothingMountedAndAllowsARetry) {
    signInError_ = Error("NSURLErrorDomain", -1004, "Could not connect to the server.");
    const auto outcome = mount();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->code, -1004);
    EXPECT_EQ(outcome->localizedDescription, "Could not connect to the server.");
    EXPECT_FALSE(drive().mounted());
    EXPECT_EQ(drive().state().kind, VelloraFileSystem::State::Kind::failedChangeState);
    EXPECT_EQ(storesReset_, 1);
    EXPECT_FALSE(UserFileSystem::isMountPoint(mountPoint().string()));

    signInError_.reset();
    EXPECT_EQ(mount(), std::nullopt);
}

TEST_F(VelloraFileSystemTest, ABusyUnmountKeepsTheDriveAndALaterOneSucceeds) {
    ASSERT_EQ(mount(), std::nullopt);
    delegate_->nodes["/note.txt"] = {false, "x"};
    const int fd = ::open((mountPoint() / "note.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    const auto busy = unmount();
    ASSERT_TRUE(busy.has_value());
    EXPECT_EQ(busy->code, 211);
    EXPECT_EQ(busy->localizedDescription, "Resource busy -- try 'fusermount3 -u'");
    EXPECT_TRUE(drive().mounted());
    EXPECT_EQ(drive().state().kind, VelloraFileSystem::State::Kind::failedChangeState);
    ::close(fd);
    EXPECT_EQ(unmount(), std::nullopt);
    EXPECT_FALSE(drive().mounted());
}

// Each unmount outcome is logged with the values it has: no placeholder
// for a missing error glued to the path ("/home/user/Velloranil").
TEST_F(VelloraFileSystemTest, UnmountOutcomesAreLoggedWithoutPlaceholders) {
    vellora::fuse::testing::LogCapture log;
    ASSERT_EQ(mount(), std::nullopt);
    delegate_->nodes["/note.txt"] = {false, "x"};
    const int fd = ::open((mountPoint() / "note.txt").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(unmount().has_value());  // busy
    ::close(fd);
    ASSERT_EQ(unmount(), std::nullopt);
    const std::string text = log.text();
    EXPECT_EQ(text.find("nil"), std::string::npos) << text;
    EXPECT_NE(text.find("unmounted " + mountPoint().string()), std::string::npos) << text;
    EXPECT_NE(text.find("failed: "), std::string::npos) << text;
}

TEST_F(VelloraFileSystemTest, AnUnmountFromOutsideIsNoticed) {
    ASSERT_EQ(mount(), std::nullopt);
    ASSERT_EQ(std::system(("fusermount3 -u '" + mountPoint().string() + "'").c_str()), 0);
    for (int i = 0; i < 1000 && drive().mounted(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(drive().mounted());
    EXPECT_FALSE(sidebarShowsTheDrive());
    EXPECT_EQ(sessionsReset_, 1);
}

// However a mount ends, the drive object, which the app keeps a while
// longer, holds nothing of it by the time the outcome is known: neither the
// volume nor its delegate (the real one holds the controllers and through
// them the catalogue).
TEST_F(VelloraFileSystemTest, AnEndedMountHoldsNothingOfItsVolume) {
    struct Case {
        const char* what;
        std::function<void()> end;
    };
    const Case cases[] = {
        {"our unmount", [this] { ASSERT_EQ(unmount(), std::nullopt); }},
        {"an unmount from outside",
         [this] {
             ASSERT_EQ(std::system(("fusermount3 -u '" + mountPoint().string() + "'").c_str()), 0);
             for (int i = 0; i < 1000 && drive().mounted(); ++i) {
                 std::this_thread::sleep_for(std::chrono::milliseconds(10));
             }
             ASSERT_FALSE(drive().mounted());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(mount(), std::nullopt);
        ASSERT_GT(delegate_.use_count(), 1) << "the mounted volume holds its delegate";
        c.end();
        EXPECT_EQ(delegate_.use_count(), 1)
            << "the drive still holds the delegate " << delegate_.use_count() - 1 << " time(s) after the mount ended";
        EXPECT_EQ(drive().requestCount(), 0u) << "the drive still holds the ended mount's volume";
    }

    // A mount that FUSE refuses leaves nothing held either.
    std::ofstream(root_ / "file") << "in the way";
    Awaited refused;
    drive().mount((root_ / "file").string(), "demo-token", "demo", refused.completion());
    ASSERT_TRUE(refused.get().has_value());
    EXPECT_EQ(delegate_.use_count(), 1) << "the drive still holds the delegate of a refused mount "
                                        << delegate_.use_count() - 1 << " time(s)";
}

TEST_F(VelloraFileSystemTest, DestroyingAMountedDriveUnmountsIt) {
    ASSERT_EQ(mount(), std::nullopt);
    drive_.reset();
    EXPECT_FALSE(UserFileSystem::isMountPoint(mountPoint().string()));
}

TEST_F(VelloraFileSystemTest, UnsentFilesAreKeptWhenTheCacheIsWiped) {
    // Left by an earlier session: an edit that never reached the portal and
    // a downloaded copy that did.
    fs::create_directories(root_ / "cache");
    std::ofstream(root_ / "cache" / "Vellora_101_5001") << "downloaded";
    std::ofstream(root_ / "cache" / "new-file") << "the only copy";
    UnsentFiles::markUnsent(root_ / "cache", root_ / "cache" / "new-file", "/Alice Smith/Notes/plan.txt");

    ASSERT_EQ(mount(), std::nullopt);
    EXPECT_FALSE(fs::exists(root_ / "cache" / "Vellora_101_5001"));
    std::vector<fs::path> recovered;
    for (const auto& entry : fs::recursive_directory_iterator(root_ / "recovered")) {
        if (entry.is_regular_file()) recovered.push_back(entry.path());
    }
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].filename(), "plan.txt");
    EXPECT_EQ(recovered[0].parent_path().filename(), "Notes");
    EXPECT_EQ(readAll(recovered[0]), "the only copy");
    EXPECT_NE(readAll(root_ / "logs" / "Vellora_FUSE.log").find(recovered[0].string()), std::string::npos)
        << "each kept file is named in the log";
}

// Kept files are client documents: every folder from Recovered down to
// each file (the date folder and the folders named after the drive path
// among them) is the user's alone, 0700, and each file 0600, whatever the
// umask the program runs with.
TEST_F(VelloraFileSystemTest, RecoveredFoldersArePrivateWhateverTheUmask) {
    struct UmaskGuard {
        mode_t previous = ::umask(022);
        ~UmaskGuard() { ::umask(previous); }
    } umaskGuard;
    const auto recovered = root_ / "data" / "Vellora" / "Recovered";
    environment_.recoveryRoot = recovered;
    fs::create_directories(root_ / "cache");
    const std::pair<const char*, const char*> unsent[] = {
        {"plan", "/Alice Smith/Notes/plan.txt"},
        {"deep", "/Alice Smith/Tax Returns/2022/Drafts/draft.pdf"},
        {"top", "/loose.txt"},
    };
    for (const auto& [file, volumePath] : unsent) {
        std::ofstream(root_ / "cache" / file) << file;
        UnsentFiles::markUnsent(root_ / "cache", root_ / "cache" / file, volumePath);
    }

    ASSERT_EQ(mount(), std::nullopt);
    const auto modeOf = [](const fs::path& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        return info.st_mode & 07777;
    };
    EXPECT_EQ(modeOf(recovered), 0700u);
    int folders = 0, files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(recovered)) {
        SCOPED_TRACE(entry.path().string());
        if (entry.is_directory()) {
            ++folders;
            EXPECT_EQ(modeOf(entry.path()), 0700u);
        } else {
            ++files;
            EXPECT_EQ(modeOf(entry.path()), 0600u);
        }
    }
    // The date folder; Alice Smith, Notes, Tax Returns, 2022 and Drafts.
    EXPECT_EQ(folders, 6);
    EXPECT_EQ(files, 3);
}

// A file the recovery cannot take (here its folder cannot be made) is not
// wiped with the cache: it stays, listed, and the next mount keeps it once
// the folder can be made. What was only a downloaded copy goes.
TEST_F(VelloraFileSystemTest, AnUnsentFileThatCouldNotBeKeptStaysForTheNextMount) {
    const auto blocked = root_ / "blocked";
    std::ofstream(blocked) << "a file where the recovery folder should be";
    environment_.recoveryRoot = blocked / "Recovered";
    const auto cache = root_ / "cache";
    fs::create_directories(cache);
    std::ofstream(cache / "edit") << "the only copy of an edit";
    std::ofstream(cache / "download") << "a copy of a portal document";
    UnsentFiles::markUnsent(cache, cache / "edit", "/Alice Smith/Notes/plan.txt");

    ASSERT_EQ(mount(), std::nullopt);
    EXPECT_TRUE(fs::exists(cache / "edit"));
    EXPECT_FALSE(fs::exists(cache / "download"));
    ASSERT_EQ(UnsentFiles::list(cache).size(), 1u);

    ASSERT_EQ(unmount(), std::nullopt);
    EXPECT_TRUE(fs::exists(cache / "edit"));

    // The next start of the drive, with a recovery folder it can make.
    drive_.reset();
    fs::remove(blocked);
    environment_.recoveryRoot = root_ / "Recovered";
    ASSERT_EQ(mount(), std::nullopt);
    EXPECT_FALSE(fs::exists(cache / "edit"));
    std::vector<fs::path> kept;
    for (const auto& entry : fs::recursive_directory_iterator(root_ / "Recovered"))
        if (entry.is_regular_file()) kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept.front().filename(), "plan.txt");
    std::ifstream in(kept.front());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "the only copy of an edit");
}

TEST_F(VelloraFileSystemTest, TwoPendingUnmountsBothHear) {
    ASSERT_EQ(mount(), std::nullopt);
    Awaited first, second;
    drive().unmount(first.completion());
    drive().unmount(second.completion());
    EXPECT_EQ(first.get(), std::nullopt);
    EXPECT_EQ(second.get(), std::nullopt);
}

// A mount that FUSE refuses reports its error, leaves nothing mounted, resets
// the session and the store, and a later mount is accepted.
TEST_F(VelloraFileSystemTest, AFailedMountReportsItsErrorResetsTheSessionAndAllowsARetry) {
    std::ofstream(root_ / "file") << "in the way";
    const fs::path refused[] = {root_ / "file", root_ / "file" / "Vellora"};
    int failures = 0;
    for (const auto& path : refused) {
        SCOPED_TRACE(path.string());
        Awaited done;
        drive().mount(path.string(), "demo-token", "demo", done.completion());
        const auto outcome = done.get();
        ++failures;
        ASSERT_TRUE(outcome.has_value()) << "a refused mount is not a mounted drive";
        EXPECT_EQ(outcome->domain, "NSPOSIXErrorDomain");
        EXPECT_EQ(outcome->code, EIO);
        EXPECT_NE(outcome->localizedDescription.find(path.string()), std::string::npos)
            << outcome->localizedDescription;
        EXPECT_FALSE(drive().mounted());
        const auto state = drive().state();
        EXPECT_EQ(state.kind, VelloraFileSystem::State::Kind::failedChangeState);
        EXPECT_EQ(state.mountingState, MountingState::unmounted);
        ASSERT_TRUE(state.error.has_value());
        EXPECT_EQ(state.error->code(), EIO);
        EXPECT_EQ(sessionsReset_, failures) << "the signed-in session is reset";
        EXPECT_GE(storesReset_, failures) << "the mount's store is dropped";
        EXPECT_FALSE(UserFileSystem::isMountPoint(path.string()));
        EXPECT_FALSE(sidebarShowsTheDrive());
    }
    EXPECT_EQ(readAll(root_ / "file"), "in the way");
    EXPECT_EQ(signIns_.size(), 2u);

    ASSERT_EQ(mount(), std::nullopt) << "a later mount is accepted";
    EXPECT_TRUE(drive().mounted());
    EXPECT_TRUE(UserFileSystem::isMountPoint(mountPoint().string()));
    EXPECT_TRUE(sidebarShowsTheDrive());
    ASSERT_EQ(unmount(), std::nullopt);
}

}  // namespace

// Without a poster a refused request is answered on the caller's thread, so
// its completion may ask the drive for its state: the drive must not be
// holding its own lock then.
TEST_F(VelloraFileSystemTest, ARefusedSecondMountCanAskTheDriveItsStateFromItsCompletion) {
    ASSERT_EQ(mount(), std::nullopt);
    auto answered = std::make_shared<std::promise<bool>>();
    auto future = answered->get_future();
    std::thread second([this, answered] {
        drive().mount(mountPoint().string(), "demo-token", "demo", [this, answered](Outcome outcome) {
            answered->set_value(outcome && outcome->code == 201 && drive().mounted());
        });
    });
    if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // The refusal deadlocked inside the drive: nothing can end this process
        // cleanly any more. The console is captured into the drive log, so
        // the reason goes there; the mount is detached so none is left behind.
        std::cerr << "the refused mount's completion never ran: the drive held its lock\n";
        const std::string detach = "fusermount3 -u -z '" + mountPoint().string() + "'";
        if (std::system(detach.c_str()) != 0) std::cerr << "could not detach " << mountPoint() << "\n";
        std::_Exit(1);
    }
    second.join();
    EXPECT_TRUE(future.get());
}

// A drive destroyed while its sign-in is under way still answers the mount,
// and through the poster, on the thread the caller chose.
TEST_F(VelloraFileSystemTest, AMountOutlivingItsDriveIsAnsweredThroughThePoster) {
    auto signIn = std::make_shared<std::function<void(std::optional<Error>)>>();
    environment_.authenticateSession =
        [signIn](const std::string&, const std::string&, const std::optional<SessionActor>&,
                 std::function<void(std::optional<Error>)> completion) { *signIn = std::move(completion); };
    auto posted = std::make_shared<std::vector<std::function<void()>>>();
    auto postedMutex = std::make_shared<std::mutex>();
    drive_ = std::make_unique<VelloraFileSystem>(
        [posted, postedMutex](std::function<void()> call) {
            std::lock_guard lock(*postedMutex);
            posted->push_back(std::move(call));
        },
        environment_);
    std::atomic<int> answers{0};
    Outcome outcome;
    drive_->mount(mountPoint().string(), "demo-token", "demo", [&](Outcome o) {
        outcome = o;
        ++answers;
    });
    ASSERT_TRUE(*signIn);
    drive_.reset();

    std::promise<void> ran;
    SerialQueue::main().async([signIn, &ran] {
        (*signIn)(std::nullopt);
        ran.set_value();
    });
    ASSERT_EQ(ran.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(answers, 0) << "the completion ran on the drive's queue, not through the poster";
    std::vector<std::function<void()>> calls;
    {
        std::lock_guard lock(*postedMutex);
        calls.swap(*posted);
    }
    ASSERT_EQ(calls.size(), 1u);
    calls.front()();
    EXPECT_EQ(answers, 1);
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->domain, "FuseErrorDomain");
}
