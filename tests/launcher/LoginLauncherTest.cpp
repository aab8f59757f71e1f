/*
 * Runs the launcher as a child process in a scratch folder and judges it by its exit status and
 * the files left behind. Environment variables lead its settings, its lock and the fake app's
 * record into that folder. A test that needs the app installs it before running the launcher. The
 * last test exercises the instance lock alone, within this process.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "SingleInstance.h"

namespace {

namespace fs = std::filesystem;

// A file that is missing or cannot be opened reads as an empty string, so callers can search the
// result without checking first.
std::string readAll(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class LoginLauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps parallel runs apart; tests within one process share the path, hence
        // the removal before it is filled.
        root_ = fs::temp_directory_path() / ("vl-launcher-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_ / "bin");
        fs::create_directories(root_ / "run");
        fs::copy_file(VL_LAUNCHER_PROGRAM, root_ / "bin" / "LoginLauncher");
    }
    void TearDown() override { fs::remove_all(root_); }

    void installFakeApp() { fs::copy_file(VL_FAKE_APP_PROGRAM, root_ / "bin" / "vellora"); }
    fs::path configHome() const { return root_ / "config"; }
    fs::path lockFile() const { return root_ / "run" / "com.vellora.Vellora.lock"; }
    fs::path record() const { return root_ / "record"; }
    fs::path sharedSettings() const { return configHome() / "Vellora" / "ZK3W8Q1N5V.group.com.vellora.Vellora.ini"; }

    // Runs the helper with our folders; gives its exit status.
    int runLauncher() {
        // The variables are set after the fork, so the test's own environment stays as it was.
        const pid_t child = ::fork();
        if (child == 0) {
            ::setenv("XDG_CONFIG_HOME", configHome().c_str(), 1);
            ::setenv("XDG_RUNTIME_DIR", (root_ / "run").c_str(), 1);
            ::setenv("VL_FAKE_APP_RECORD", record().c_str(), 1);
            // If the exec fails, the child leaves with 127, which no test expects, and _exit keeps
            // it from running the test program's exit handlers.
            const auto program = root_ / "bin" / "LoginLauncher";
            ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // A launcher killed by a signal gives -1, distinct from every exit status (0 to 255).
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Polls because runLauncher waits for the launcher alone, and the app may write its record
    // later. A false answer takes the whole patience: 500 ms allows about 25 looks, 20 ms apart.
    bool appStarted(std::chrono::milliseconds patience) const {
        const auto until = std::chrono::steady_clock::now() + patience;
        while (std::chrono::steady_clock::now() < until) {
            if (readAll(record()).find("started") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    fs::path root_;
};

TEST_F(LoginLauncherTest, MarksTheLoginStartAndStartsTheAppBesideIt) {
    installFakeApp();
    EXPECT_EQ(runLauncher(), 0);
    EXPECT_TRUE(appStarted(std::chrono::seconds(10)));
    EXPECT_NE(readAll(sharedSettings()).find("isLaunchedFromHelper=true"), std::string::npos);
}

TEST_F(LoginLauncherTest, DoesNothingWhileAnInstanceRuns) {
    installFakeApp();
    // Must stay in scope while the launcher runs, since the lock goes with this object.
    auto running = vellora::platform::SingleInstance::acquire(lockFile());
    ASSERT_TRUE(running.has_value());
    EXPECT_EQ(runLauncher(), 0);
    EXPECT_FALSE(fs::exists(sharedSettings())) << "no mark may be left for the next manual start";
    EXPECT_FALSE(appStarted(std::chrono::milliseconds(500)));
}

TEST_F(LoginLauncherTest, StartsTheAppEvenWhenTheSettingsCannotBeWritten) {
    installFakeApp();
    // A plain file at this path stops the settings folder from being created even for root, whom
    // permission bits would not stop.
    std::ofstream(configHome()) << "a file where the settings folder should be";
    EXPECT_EQ(runLauncher(), 0);
    EXPECT_TRUE(appStarted(std::chrono::seconds(10)));
}

TEST_F(LoginLauncherTest, EndsQuietlyWhenTheAppIsMissing) {
    EXPECT_EQ(runLauncher(), 0);
}

TEST(SingleInstance, TheLockIsHeldWhileTheInstanceLives) {
    const auto file = fs::temp_directory_path() / ("vl-instance-" + std::to_string(::getpid()) + ".lock");
    fs::remove(file);
    EXPECT_FALSE(vellora::platform::SingleInstance::isHeld(file));
    {
        auto first = vellora::platform::SingleInstance::acquire(file);
        ASSERT_TRUE(first.has_value());
        EXPECT_TRUE(vellora::platform::SingleInstance::isHeld(file));
        // This must fail within one process too, where plain fcntl record locks would not
        // conflict.
        EXPECT_FALSE(vellora::platform::SingleInstance::acquire(file).has_value()) << "a second instance";
    }
    EXPECT_FALSE(vellora::platform::SingleInstance::isHeld(file));
    fs::remove(file);
}

}  // namespace
