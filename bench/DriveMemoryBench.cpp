// Drive memory benchmark: what the drive keeps once it is unmounted. The
// drive mounts a firm of 5,000 clients with five folders each and 48,744
// documents on the fake portal, `find` walks all of it, and the drive is
// unmounted. The portal runs as a program of its own, so that this process
// holds the drive and nothing else. Prints one "name value unit" line per
// figure:
//
//   drive_rss_kept_after_unmount_mib   resident memory after the unmount
//                                      less before the mount (goal <= 20)
//   drive_catalogue_bytes_per_entry    heap the drive holds after the walk,
//                                      less before the mount, per entry the
//                                      walk showed (clients, folders and
//                                      documents)
//   drive_rss_before_mount_mib         resident memory before the mount,
//   drive_rss_after_walk_mib           after the walk,
//   drive_rss_peak_mib                 at its highest,
//   drive_rss_after_unmount_mib        and after the unmount
//   drive_heap_kept_after_unmount_mib  heap in use after the unmount less
//                                      before the mount
//   drive_walk_entries                 entries the walk showed
//   drive_walk_seconds                 how long the walk took
//
// The first mount and unmount of the process also make what the drive keeps
// for the process whatever mounts (its REST client and I/O thread, its main
// queue, its log), so a first round over a small folder runs before the
// figures are taken.

#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BenchSupport.h"
#include "filesystem/UserFileSystem.h"
#include "filesystem/VelloraFileSystem.h"
#include "foundation/InternalConstants.h"
#include "rest/ApiClient.h"

namespace {

using namespace vellora;
namespace fs = std::filesystem;

const int firmClients = bench::sized(5000, 50);
constexpr int foldersPerClient = 5;
const int firmDocuments = bench::sized(48744, 500);

// The mounted drive captures the process's standard output and error into
// its log; the figures go to copies of the descriptors taken before.
FILE* out = stdout;
FILE* err = stderr;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(err, "drive memory benchmark: %s\n", what.c_str());
    std::exit(1);
}

// A field of /proc/self/status in MiB (VmRSS, VmHWM).
double statusMiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
    }
    fail("no " + field + " in /proc/self/status");
}

// The heap handed out and not given back, every arena and mapped block.
double heapInUseBytes() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

// The firm as the portal's fixture: the demo firm's own record and users,
// and generated clients, each with five folders (one of them inside
// another), sharing the documents out between their folders. Written a
// record at a time, so that making it leaves no large heap behind.
void writeFirmFixture(const fs::path& file) {
    std::ifstream demoFile(VL_PORTAL_FIXTURES "/demo.json");
    const auto demo = nlohmann::json::parse(demoFile);
    const auto& firm = demo.at("firms").at(0);
    std::FILE* fixture = std::fopen(file.c_str(), "w");
    if (!fixture) fail("cannot write " + file.string());
    std::fprintf(fixture, R"({"firms":[{"name":"demo","firm":%s,"users":%s,"clients":[)",
                 firm.at("firm").dump().c_str(), firm.at("users").dump().c_str());
    static const char* const folderNames[foldersPerClient] = {"Tax Returns", "2023", "Source Documents", "Shared Notes",
                                                              "Engagement"};
    static const char* const folderKinds[foldersPerClient] = {"we_prepared", "we_prepared", "source", "own", "own"};
    std::int64_t nextId = 100000;
    int document = 0;
    for (int client = 0; client < firmClients; ++client) {
        // The documents left, shared out evenly between the clients left.
        const int documents = (firmDocuments - document) / (firmClients - client);
        std::vector<std::string> folderDocuments(foldersPerClient);
        for (int i = 0; i < documents; ++i, ++document) {
            auto& list = folderDocuments[static_cast<std::size_t>(i % foldersPerClient)];
            if (!list.empty()) list += ",";
            list += R"({"id":)" + std::to_string(nextId++) + R"(,"name":"Statement )" + std::to_string(document) +
                    R"( - March 2024 (scan).pdf","content":"x","uploaded_at":"2024-05-01T00:00:00.000Z"})";
        }
        std::vector<std::int64_t> folderIds;
        for (int i = 0; i < foldersPerClient; ++i) folderIds.push_back(nextId++);
        const auto folder = [&](int i, const std::string& children) {
            return R"({"id":)" + std::to_string(folderIds[static_cast<std::size_t>(i)]) + R"(,"name":")" +
                   folderNames[i] + R"(","kind":")" + folderKinds[i] + R"(","created_at":"2024-01-01T00:00:00.000Z",)" +
                   R"("documents":[)" + folderDocuments[static_cast<std::size_t>(i)] + R"(],"children":[)" + children +
                   "]}";
        };
        std::fprintf(fixture,
                     R"(%s{"id":%lld,"account_name":"Client %04d Holdings LLC","code":"C%04d",)"
                     R"("created_at":"2024-01-01T00:00:00.000Z","folders":[%s,%s,%s,%s]})",
                     client == 0 ? "" : ",", static_cast<long long>(nextId++), client, client,
                     folder(0, folder(1, "")).c_str(), folder(2, "").c_str(), folder(3, "").c_str(),
                     folder(4, "").c_str());
    }
    std::fprintf(fixture, "]}]}\n");
    if (std::fclose(fixture) != 0) fail("cannot write " + file.string());
}

// The fake portal as a program of its own, serving `fixture`; stopped when
// this goes.
class PortalProgram {
public:
    explicit PortalProgram(const fs::path& fixture) {
        int pipe[2];
        if (::pipe(pipe) != 0) fail("pipe");
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
        ::posix_spawn_file_actions_addclose(&actions, pipe[0]);
        std::vector<std::string> arguments = {VL_PORTAL_PROGRAM, "--port", "0", "--fixture", fixture.string()};
        std::vector<char*> argv;
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        const int started = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
        if (started != 0) fail("cannot start the fake portal");
        // "listening on http://127.0.0.1:PORT"
        std::string banner;
        for (char c; banner.find('\n') == std::string::npos && ::read(pipe[0], &c, 1) == 1;) banner += c;
        ::close(pipe[0]);
        const auto colon = banner.rfind(':');
        port_ = colon == std::string::npos ? -1 : std::atoi(banner.c_str() + colon + 1);
        if (port_ <= 0) fail("the fake portal did not start: " + banner);
    }
    ~PortalProgram() {
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
    PortalProgram(const PortalProgram&) = delete;
    PortalProgram& operator=(const PortalProgram&) = delete;

    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = -1;
};

using Outcome = std::optional<fuse::FoundationError>;
void await(const std::string& what, const std::function<void(fuse::VelloraFileSystem::Completion)>& request) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    request([promise](Outcome outcome) { promise->set_value(outcome); });
    if (future.wait_for(std::chrono::minutes(5)) != std::future_status::ready)
        fail(what + ": the drive did not answer");
    if (const auto error = future.get()) fail(what + ": " + error->localizedDescription);
}

// `find` over `folder`, started as a shell starts it; answers the entries it
// printed.
long walk(const fs::path& folder, const fs::path& listing) {
    if (bench::runProgram({"sh", "-c", "find \"$0\" > \"$1\"", folder.string(), listing.string()}) != 0) {
        fail("cannot walk " + folder.string());
    }
    std::ifstream lines(listing);
    long count = 0;
    for (std::string line; std::getline(lines, line);) ++count;
    fs::remove(listing);
    return count;
}

}  // namespace

int main() {
    out = ::fdopen(::dup(STDOUT_FILENO), "w");
    err = ::fdopen(::dup(STDERR_FILENO), "w");
    if (!out || !err) return 1;
    if (fuse::UserFileSystem::checkAvailability()) {
        std::cerr << "drive memory benchmark skipped: FUSE is not usable here\n";
        return 0;
    }
    const auto scratch = fs::temp_directory_path() / ("vellora-drive-memory-bench-" + std::to_string(::getpid()));
    fs::remove_all(scratch);
    const auto mountPoint = scratch / "mnt";
    fs::create_directories(mountPoint);
    fuse::internal::Constants::setCacheDir(scratch / "cache");
    writeFirmFixture(scratch / "firm.json");
    double walkSeconds = 0;
    long entries = 0;
    double rssBefore = 0, rssAfterWalk = 0, rssAfterUnmount = 0, heapBefore = 0, heapAfterWalk = 0,
           heapAfterUnmount = 0;
    {
        PortalProgram portal(scratch / "firm.json");
        auto configuration = fuse::ApiClientConfiguration::defaults();
        configuration.serverUrl = "http://portal.test:" + std::to_string(portal.port());
        configuration.hostMappings = {{"", 0, "127.0.0.1", 0}};
        fuse::ApiClient::setStandartConfiguration(configuration);

        auto environment = fuse::VelloraFileSystem::defaultEnvironment();
        environment.cacheDir = scratch / "cache";
        environment.recoveryRoot = scratch / "recovered";
        environment.logFolder = scratch / "logs";
        environment.bookmarksFile = scratch / "bookmarks";
        fuse::VelloraFileSystem drive({}, environment);
        const auto mount = [&] {
            await("mount", [&](auto done) { drive.mount(mountPoint.string(), "demo-token", "demo", done); });
        };
        const auto unmount = [&] { await("unmount", [&](auto done) { drive.unmount(done); }); };

        // The first round: one client's folders, for what the process keeps
        // whatever mounts.
        mount();
        walk(mountPoint / "Client 0000 Holdings LLC", scratch / "listing");
        unmount();

        // What this process held before the drive (the setup's garbage
        // given back), then the round measured.
        malloc_trim(0);
        rssBefore = statusMiB("VmRSS");
        heapBefore = heapInUseBytes();
        mount();
        walkSeconds = bench::seconds([&] { entries = walk(mountPoint, scratch / "listing"); });
        rssAfterWalk = statusMiB("VmRSS");
        heapAfterWalk = heapInUseBytes();
        unmount();
        rssAfterUnmount = statusMiB("VmRSS");
        heapAfterUnmount = heapInUseBytes();
    }
    const long expected = 1 + firmClients * (1 + foldersPerClient) + firmDocuments;
    if (entries != expected) {
        fail("the walk showed " + std::to_string(entries) + " entries, not " + std::to_string(expected));
    }
    constexpr double mebibyte = 1024.0 * 1024.0;
    bench::print(out, "drive_rss_kept_after_unmount_mib", rssAfterUnmount - rssBefore, "MiB");
    bench::print(out, "drive_catalogue_bytes_per_entry", (heapAfterWalk - heapBefore) / static_cast<double>(entries),
                 "bytes");
    bench::print(out, "drive_rss_before_mount_mib", rssBefore, "MiB");
    bench::print(out, "drive_rss_after_walk_mib", rssAfterWalk, "MiB");
    // The kernel brings the high-water mark up to date now and then only.
    bench::print(out, "drive_rss_peak_mib", std::max(statusMiB("VmHWM"), rssAfterWalk), "MiB");
    bench::print(out, "drive_rss_after_unmount_mib", rssAfterUnmount, "MiB");
    bench::print(out, "drive_heap_kept_after_unmount_mib", (heapAfterUnmount - heapBefore) / mebibyte, "MiB");
    bench::print(out, "drive_walk_entries", static_cast<double>(entries), "entries");
    bench::print(out, "drive_walk_seconds", walkSeconds, "s");
    fs::remove_all(scratch);
    return 0;
}
