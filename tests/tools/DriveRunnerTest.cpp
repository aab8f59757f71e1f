#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "filesystem/UserFileSystem.h"

// The drive runner as the demo and the benchmarks run it: a separate process
// mounting the firm of a separate vellora-portal, stopped by a signal.
namespace {

using namespace std::chrono_literals;
using vellora::fuse::UserFileSystem;
namespace fs = std::filesystem;

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A child process with its standard output and error on pipes. A process
// still running when this goes is killed.
class Process {
public:
    Process(const std::vector<std::string>& argv, const std::vector<std::string>& environment) {
        int outPipe[2], errPipe[2];
        if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
        std::vector<char*> args, env;
        for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        for (const auto& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
        env.push_back(nullptr);
        if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), env.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        ::close(outPipe[1]);
        ::close(errPipe[1]);
        fds_[0] = outPipe[0];
        fds_[1] = errPipe[0];
    }
    ~Process() {
        if (running()) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (int fd : fds_) {
            if (fd >= 0) ::close(fd);
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool started() const { return pid_ > 0; }
    bool running() const { return pid_ > 0 && !status_; }
    void signal(int number) const { ::kill(pid_, number); }

    enum Stream { out = 0, err = 1 };
    // The first line not yet taken of `stream` that starts with `prefix`,
    // within `timeout`; none when the time passes or the stream ends.
    std::optional<std::string> line(Stream stream, const std::string& prefix, std::chrono::milliseconds timeout = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            auto& buffer = buffers_[stream];
            for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
                std::string text = buffer.substr(0, end);
                buffer.erase(0, end + 1);
                seen_[stream] += text + "\n";
                if (text.rfind(prefix, 0) == 0) return text;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || fds_[stream] < 0) return std::nullopt;
            pollfd watched{fds_[stream], POLLIN, 0};
            if (::poll(&watched, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t got = ::read(fds_[stream], chunk, sizeof chunk);
            if (got <= 0) {
                ::close(fds_[stream]);
                fds_[stream] = -1;
                continue;
            }
            buffer.append(chunk, static_cast<std::size_t>(got));
        }
    }
    // Everything read so far from `stream`, for failure messages.
    const std::string& seen(Stream stream) const { return seen_[stream]; }

    // The exit status within `timeout`; none while it still runs (or when it
    // ended by a signal).
    std::optional<int> exitStatus(std::chrono::milliseconds timeout = 30s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!status_) {
            int status = 0;
            const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
            if (ended == pid_) {
                status_ = status;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
        return WIFEXITED(*status_) ? std::optional<int>(WEXITSTATUS(*status_)) : std::nullopt;
    }

private:
    pid_t pid_ = -1;
    int fds_[2] = {-1, -1};
    std::string buffers_[2];
    std::string seen_[2];
    std::optional<int> status_;
};

class DriveRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (auto problem = UserFileSystem::checkAvailability()) {
            GTEST_SKIP() << "FUSE is not usable here: " << vellora::fuse::message(*problem);
        }
        root_ = fs::temp_directory_path() / ("vl-runner-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(home());
        // A home of its own: the runner's cache, log, sidebar and recovery
        // folders stay inside the test's folder.
        const char* path = std::getenv("PATH");
        environment_ = {"HOME=" + home().string(),
                        "XDG_CACHE_HOME=" + (home() / ".cache").string(),
                        "XDG_CONFIG_HOME=" + (home() / ".config").string(),
                        "XDG_DATA_HOME=" + (home() / ".local/share").string(),
                        "XDG_STATE_HOME=" + (home() / ".local/state").string(),
                        std::string("PATH=") + (path ? path : "/usr/bin:/bin")};

        portal_ = std::make_unique<Process>(
            std::vector<std::string>{VL_PORTAL_PROGRAM, "--port", "0", "--fixture", VL_PORTAL_FIXTURES "/demo.json"},
            environment_);
        ASSERT_TRUE(portal_->started());
        const auto listening = portal_->line(Process::out, "listening on http://127.0.0.1:");
        ASSERT_TRUE(listening) << portal_->seen(Process::err);
        port_ = listening->substr(listening->rfind(':') + 1);
    }

    void TearDown() override {
        if (root_.empty()) return;
        // Whatever failed, no mount stays behind.
        if (UserFileSystem::isMountPoint(mountPoint().string())) {
            ADD_FAILURE() << "still mounted at " << mountPoint();
            std::system(("fusermount3 -u -z '" + mountPoint().string() + "'").c_str());
        }
        if (portal_ && portal_->running()) {
            portal_->signal(SIGTERM);
            EXPECT_EQ(portal_->exitStatus(), 0);
        }
        fs::remove_all(root_);
    }

    fs::path home() const { return root_ / "home"; }
    // Not made beforehand, as in a fresh home: the runner makes it.
    fs::path mountPoint() const { return home() / "Vellora"; }

    std::unique_ptr<Process> runner(const std::string& mountPath) {
        return std::make_unique<Process>(
            std::vector<std::string>{VL_DRIVE_RUNNER_PROGRAM, "--server", "http://portal.test:" + port_, "--connect",
                                     "127.0.0.1:" + port_, "--firm", "demo", "--token", "demo-token", "--mount",
                                     mountPath},
            environment_);
    }

    fs::path root_;
    std::vector<std::string> environment_;
    std::unique_ptr<Process> portal_;
    std::string port_;
};

TEST_F(DriveRunnerTest, MountsUsesAndUnmountsOnSigtermOnceTheLastFileIsClosed) {
    const auto folder = mountPoint() / "Bob & Carol Jones" / "Source Documents";
    {
        auto drive = runner(mountPoint().string());
        ASSERT_TRUE(drive->started());
        const auto mounted = drive->line(Process::out, "mounted ");
        ASSERT_EQ(mounted, "mounted " + mountPoint().string()) << drive->seen(Process::err);
        EXPECT_TRUE(UserFileSystem::isMountPoint(mountPoint().string()));

        EXPECT_EQ(readAll(folder / "1099-INT.txt"), "Interest income: 412.17\n");
        std::ofstream(folder / "runner.txt") << "written through the runner\n";

        // SIGTERM while a file is open: the unmount is busy, the runner says
        // so and tries again, and succeeds once the file is closed.
        const int held = ::open((folder / "1099-INT.txt").c_str(), O_RDONLY);
        ASSERT_GE(held, 0);
        drive->signal(SIGTERM);
        const auto busy = drive->line(Process::err, "error 211: ");
        EXPECT_TRUE(busy) << drive->seen(Process::err);
        EXPECT_TRUE(drive->running());
        EXPECT_TRUE(UserFileSystem::isMountPoint(mountPoint().string())) << "a busy drive stays mounted";
        ::close(held);
        EXPECT_EQ(drive->exitStatus(), 0) << drive->seen(Process::err);
        EXPECT_EQ(drive->line(Process::out, "unmounted "), "unmounted " + mountPoint().string());
        EXPECT_FALSE(UserFileSystem::isMountPoint(mountPoint().string()));
    }

    // Mounted anew, with the cache wiped: the written file comes back from
    // the portal.
    auto again = runner(mountPoint().string());
    ASSERT_EQ(again->line(Process::out, "mounted "), "mounted " + mountPoint().string()) << again->seen(Process::err);
    EXPECT_EQ(readAll(folder / "runner.txt"), "written through the runner\n");
    again->signal(SIGINT);
    EXPECT_EQ(again->exitStatus(), 0) << again->seen(Process::err);
    EXPECT_EQ(again->line(Process::out, "unmounted "), "unmounted " + mountPoint().string());
    EXPECT_FALSE(fs::exists(home() / ".local/share/Vellora/Recovered")) << "nothing was left unsent";
}

// A drive that dies while a program still holds a file it wrote to keeps
// what was written: the list of unsent files on the disk named it from the
// first write (of an open that emptied the file, or of one that added to
// it), so the next start moves it to Recovered instead of wiping it with
// the cache, and sends nothing of it. A file sent before the crash is on
// the portal once, and not in Recovered. Nothing else changes between the
// first writes and the crash: only those writes can have listed the edits.
TEST_F(DriveRunnerTest, AnEditStillOpenWhenTheDriveDiesIsKeptByTheNextStart) {
    const auto folder = mountPoint() / "Bob & Carol Jones" / "Source Documents";
    const std::string edit = "edited, never closed\n";
    const std::string added = "added, never closed\n";
    {
        auto drive = runner(mountPoint().string());
        ASSERT_TRUE(drive->started());
        ASSERT_EQ(drive->line(Process::out, "mounted "), "mounted " + mountPoint().string())
            << drive->seen(Process::err);
        // Sent at their closes, before the edits.
        std::ofstream(folder / "sent.txt") << "sent before the crash\n";
        std::ofstream(folder / "added to.txt") << "sent first\n";
        const int fd = ::open((folder / "1099-INT.txt").c_str(), O_WRONLY | O_TRUNC);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        EXPECT_EQ(::write(fd, edit.data(), edit.size()), static_cast<ssize_t>(edit.size()));
        const int appending = ::open((folder / "added to.txt").c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(appending, 0) << std::strerror(errno);
        EXPECT_EQ(::write(appending, added.data(), added.size()), static_cast<ssize_t>(added.size()));

        drive->signal(SIGKILL);
        EXPECT_EQ(drive->exitStatus(), std::nullopt) << "ended by the signal";
        EXPECT_FALSE(drive->running());
        // The drive is gone: whatever these answer.
        ::close(fd);
        ::close(appending);
        ASSERT_EQ(std::system(("fusermount3 -u -z '" + mountPoint().string() + "'").c_str()), 0);
    }

    auto again = runner(mountPoint().string());
    ASSERT_EQ(again->line(Process::out, "mounted "), "mounted " + mountPoint().string()) << again->seen(Process::err);
    std::vector<fs::path> recovered;
    const auto recovery = home() / ".local/share/Vellora/Recovered";
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(recovery, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file()) recovered.push_back(it->path());
    }
    std::sort(recovered.begin(), recovered.end());
    EXPECT_EQ(recovered.size(), 2u) << "the edits, and nothing that was sent";
    if (recovered.size() == 2) {
        EXPECT_EQ(recovered[0].filename(), "1099-INT.txt");
        EXPECT_EQ(recovered[0].parent_path().filename(), "Source Documents");
        EXPECT_EQ(readAll(recovered[0]), edit);
        EXPECT_EQ(recovered[1].filename(), "added to.txt");
        EXPECT_EQ(readAll(recovered[1]), "sent first\n" + added);
    }

    EXPECT_EQ(readAll(folder / "1099-INT.txt"), "Interest income: 412.17\n") << "the edit was never sent";
    EXPECT_EQ(readAll(folder / "added to.txt"), "sent first\n") << "the addition was never sent";
    EXPECT_EQ(readAll(folder / "sent.txt"), "sent before the crash\n");
    int sentCopies = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind("sent", 0) == 0) ++sentCopies;
    }
    EXPECT_EQ(sentCopies, 1) << "on the portal once";
    again->signal(SIGINT);
    EXPECT_EQ(again->exitStatus(), 0) << again->seen(Process::err);
    EXPECT_EQ(again->line(Process::out, "unmounted "), "unmounted " + mountPoint().string());
}

TEST_F(DriveRunnerTest, AMountThatCannotBeMadeEndsWithTheErrorsCode) {
    std::ofstream(home() / "file") << "in the way";
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        int status;
        const char* error;  // the start of its line on standard error
    } cases[] = {
        {"a missing option", {VL_DRIVE_RUNNER_PROGRAM, "--server", "http://portal.test:" + port_}, 2, "usage: "},
        {"a mount point that is a file",
         {VL_DRIVE_RUNNER_PROGRAM, "--server", "http://portal.test:" + port_, "--connect", "127.0.0.1:" + port_,
          "--firm", "demo", "--token", "demo-token", "--mount", (home() / "file").string()},
         EIO,
         "error 5: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Process drive(c.argv, environment_);
        ASSERT_TRUE(drive.started());
        EXPECT_EQ(drive.exitStatus(), c.status);
        EXPECT_TRUE(drive.line(Process::err, c.error, 5s)) << drive.seen(Process::err);
        EXPECT_FALSE(drive.line(Process::out, "mounted ", 1s));
    }
    EXPECT_EQ(readAll(home() / "file"), "in the way");
}

}  // namespace

// Plain http to a server that is not this computer is refused before any
// request is sent, and both the console and the drive's log say why.
TEST_F(DriveRunnerTest, PlainHttpToAnotherComputerIsRefusedAndSaysWhy) {
    const std::string why = "plain http goes only to this computer";
    Process drive({VL_DRIVE_RUNNER_PROGRAM, "--server", "http://portal.test:" + port_, "--firm", "demo", "--token",
                   "demo-token", "--mount", mountPoint().string()},
                  environment_);
    ASSERT_TRUE(drive.started());
    EXPECT_EQ(drive.exitStatus(), 205);
    const auto error = drive.line(Process::err, "error 205: ", 5s);
    ASSERT_TRUE(error) << drive.seen(Process::err);
    EXPECT_NE(error->find(why), std::string::npos) << *error;
    EXPECT_FALSE(UserFileSystem::isMountPoint(mountPoint().string()));
    const auto log = readAll(home() / ".local/state/Vellora/logs/Vellora_FUSE.log");
    EXPECT_NE(log.find(why), std::string::npos) << log;
    EXPECT_EQ(log.find("demo-token"), std::string::npos) << "the token stays out of the log";
}
