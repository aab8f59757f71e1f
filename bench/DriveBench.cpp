// Drive benchmark: the mounted drive against a local folder and curl, in one
// run, against the fake portal. Prints one "name value unit" line per figure;
// the ratios are what to watch, since the machines are shared and noisy.
//
//   drive_read_ratio         local read time / drive read time (cached 64 MiB)
//   drive_write_ratio        local write time / drive write time (64 MiB, up to close)
//   drive_first_open_ratio   curl download time / drive first open time (64 MiB)
//   drive_ls_ratio           drive `ls -l` time / local `ls -l` time (10,000 documents)
//   drive_ls_portal_requests portal requests sent during one `ls -l` of that folder

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "FakePortal.h"
#include "filesystem/UserFileSystem.h"
#include "filesystem/VelloraFileSystem.h"
#include "foundation/InternalConstants.h"
#include "rest/ApiClient.h"
#include "rest/NetworkActivityLogger.h"

namespace {

using namespace vellora;
namespace fs = std::filesystem;
using bench::best;
using bench::seconds;

constexpr std::size_t documentSize = 64u * 1024u * 1024u;
constexpr std::size_t chunkSize = 1024u * 1024u;
constexpr int bigDocuments = 3;
constexpr int listedDocuments = 10000;
constexpr std::int64_t client = 101;
constexpr std::int64_t notesFolder = 1004;
constexpr std::int64_t manyFolder = 7000;
constexpr std::int64_t firstBigDocument = 9001;
constexpr std::int64_t firstListedDocument = 20000;

// The mounted drive captures the process's standard output and error into
// its log; the figures go to copies of the descriptors taken before.
FILE* out = stdout;
FILE* err = stderr;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(err, "drive benchmark: %s\n", what.c_str());
    std::exit(1);
}

// Reads a whole file in chunks; answers the bytes read.
std::size_t readFile(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0) fail("cannot open " + path.string());
    std::vector<char> buffer(chunkSize);
    std::size_t total = 0;
    for (ssize_t got; (got = ::read(fd, buffer.data(), buffer.size())) > 0;) total += static_cast<std::size_t>(got);
    ::close(fd);
    return total;
}

void writeFile(const fs::path& path, const std::string& content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) fail("cannot create " + path.string());
    for (std::size_t at = 0; at < content.size(); at += chunkSize) {
        const auto length = std::min(chunkSize, content.size() - at);
        if (::write(fd, content.data() + at, length) != static_cast<ssize_t>(length)) fail("write " + path.string());
    }
    if (::close(fd) != 0) fail("close " + path.string());
}

using Outcome = std::optional<fuse::FoundationError>;
Outcome await(const std::function<void(fuse::VelloraFileSystem::Completion)>& request) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    request([promise](Outcome outcome) { promise->set_value(outcome); });
    if (future.wait_for(std::chrono::minutes(2)) != std::future_status::ready) fail("the drive did not answer");
    return future.get();
}

}  // namespace

int main() {
    out = ::fdopen(::dup(STDOUT_FILENO), "w");
    err = ::fdopen(::dup(STDERR_FILENO), "w");
    if (!out || !err) return 1;
    if (auto problem = fuse::UserFileSystem::checkAvailability()) {
        std::cerr << "drive benchmark skipped: FUSE is not usable here\n";
        return 0;
    }
    const auto scratch = fs::temp_directory_path() / ("vellora-drive-bench-" + std::to_string(::getpid()));
    fs::remove_all(scratch);
    const auto mountPoint = scratch / "mnt";
    const auto local = scratch / "local";
    fs::create_directories(mountPoint);
    fs::create_directories(local / "many");
    fuse::internal::Constants::setCacheDir(scratch / "cache");

    auto portal = portal::FakePortal::fromFixtureFile(VL_PORTAL_FIXTURES "/demo.json");
    const int port = portal->start();
    if (port < 0) fail("the fake portal cannot listen");

    std::string content(documentSize, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 2654435761u) >> 24);
    portal->withState([&](portal::PortalState& state) {
        auto& firm = *state.firm("demo");
        for (int i = 0; i < bigDocuments; ++i) {
            const auto id = firstBigDocument + i;
            firm.documents[id] = {{"name", "big-" + std::to_string(i) + ".bin"},
                                  {"client_id", client},
                                  {"doc_dir_id", notesFolder},
                                  {"file_size", content.size()},
                                  {"uploaded_at", portal::portalNow()}};
            firm.documentContents[id] = content;
        }
        firm.directories[manyFolder] = {{"name", "Many"},
                                        {"client_id", client},
                                        {"parent_id", nullptr},
                                        {"kind", "own"},
                                        {"created_at", portal::portalNow()},
                                        {"updated_at", portal::portalNow()}};
        for (int i = 0; i < listedDocuments; ++i) {
            const auto id = firstListedDocument + i;
            char name[32];
            std::snprintf(name, sizeof name, "doc-%05d.pdf", i);
            firm.documents[id] = {{"name", name},
                                  {"client_id", client},
                                  {"doc_dir_id", manyFolder},
                                  {"file_size", 1},
                                  {"uploaded_at", portal::portalNow()}};
            firm.documentContents[id] = "x";
        }
        state.nextId = std::max(state.nextId, firstListedDocument + listedDocuments);
        return 0;
    });
    for (int i = 0; i < listedDocuments; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "doc-%05d.pdf", i);
        std::ofstream(local / "many" / name) << "x";
    }

    auto configuration = fuse::ApiClientConfiguration::defaults();
    configuration.serverUrl = "http://portal.test:" + std::to_string(port);
    configuration.hostMappings = {{"", 0, "127.0.0.1", 0}};
    fuse::ApiClient::setStandartConfiguration(configuration);
    // The benchmark measures the drive, not its log.
    fuse::NetworkActivityLogger::shared().setLevel(fuse::NetworkActivityLoggerLevel::off);

    auto environment = fuse::VelloraFileSystem::defaultEnvironment();
    environment.cacheDir = scratch / "cache";
    environment.recoveryRoot = scratch / "recovered";
    environment.logFolder = scratch / "logs";
    environment.bookmarksFile = scratch / "bookmarks";
    {
        fuse::VelloraFileSystem drive({}, environment);
        if (const auto mounted =
                await([&](auto done) { drive.mount(mountPoint.string(), "demo-token", "demo", done); })) {
            fail("mount: " + mounted->localizedDescription);
        }
        const auto notes = mountPoint / "Alice Smith" / "Shared Notes";
        const auto many = mountPoint / "Alice Smith" / "Many";
        if (bench::runProgram({"ls", notes.string()}, true) != 0) fail("cannot list " + notes.string());

        // First open: the download of a document never opened before, against
        // curl fetching the same document from the same portal.
        const double driveFirstOpen = best(bigDocuments, [&](int round) {
            const auto path = notes / ("big-" + std::to_string(round) + ".bin");
            const int fd = ::open(path.c_str(), O_RDONLY);
            if (fd < 0) fail("cannot open " + path.string());
            char byte;
            if (::read(fd, &byte, 1) != 1) fail("cannot read " + path.string());
            ::close(fd);
        });
        const auto curlOutput = scratch / "curl.bin";
        const double curlDownload = best(bigDocuments, [&](int round) {
            const auto url = "http://demo.portal.test:" + std::to_string(port) + "/app/clients/" +
                             std::to_string(client) + "/docs/downloads/" + std::to_string(firstBigDocument + round) +
                             "?auth_token=demo-token";
            if (bench::runProgram({"curl", "-sS", "--fail", "-o", curlOutput.string(), "--connect-to",
                                   "::127.0.0.1:" + std::to_string(port), url},
                                  false) != 0) {
                fail("curl download");
            }
        });

        // Sequential read of a document already in the cache.
        std::ofstream(local / "big.bin", std::ios::binary)
            .write(content.data(), static_cast<std::streamsize>(content.size()));
        readFile(local / "big.bin");
        const double driveRead = best(5, [&](int) {
            if (readFile(notes / "big-0.bin") != documentSize) fail("short read through the drive");
        });
        const double localRead = best(5, [&](int) {
            if (readFile(local / "big.bin") != documentSize) fail("short local read");
        });

        // Sequential write of a new file up to its close, which sends it.
        const double driveWrite =
            best(3, [&](int round) { writeFile(notes / ("written-" + std::to_string(round) + ".bin"), content); });
        const double localWrite =
            best(3, [&](int round) { writeFile(local / ("written-" + std::to_string(round) + ".bin"), content); });

        // `ls -l` of a folder of 10,000 documents: the first listing imports
        // them; later ones are answered with one refresh of the folder.
        const double firstListing = seconds([&] {
            if (bench::runProgram({"ls", "-l", many.string()}, true) != 0) fail("cannot list " + many.string());
        });
        portal->clearRequests();
        if (bench::runProgram({"ls", "-l", many.string()}, true) != 0) fail("cannot list " + many.string());
        const auto requestsPerListing = portal->requests().size();
        const double driveListing = best(5, [&](int) { bench::runProgram({"ls", "-l", many.string()}, true); });
        const double namesOnly = best(5, [&](int) { bench::runProgram({"ls", "-f", many.string()}, true); });
        const double localListing = best(5, [&](int) {
            bench::runProgram({"ls", "-l", (local / "many").string()}, true);
        });

        const double mebibytes = static_cast<double>(documentSize) / (1024.0 * 1024.0);
        bench::print(out, "drive_read_drive", mebibytes / driveRead, "MiB/s");
        bench::print(out, "drive_read_local", mebibytes / localRead, "MiB/s");
        bench::print(out, "drive_read_ratio", localRead / driveRead, "ratio");
        bench::print(out, "drive_write_drive", mebibytes / driveWrite, "MiB/s");
        bench::print(out, "drive_write_local", mebibytes / localWrite, "MiB/s");
        bench::print(out, "drive_write_ratio", localWrite / driveWrite, "ratio");
        bench::print(out, "drive_first_open_drive", driveFirstOpen, "s");
        bench::print(out, "drive_first_open_curl", curlDownload, "s");
        bench::print(out, "drive_first_open_ratio", curlDownload / driveFirstOpen, "ratio");
        bench::print(out, "drive_ls_first", firstListing, "s");
        bench::print(out, "drive_ls_drive", driveListing, "s");
        bench::print(out, "drive_ls_local", localListing, "s");
        bench::print(out, "drive_ls_names_only", namesOnly, "s");
        bench::print(out, "drive_ls_ratio", driveListing / localListing, "ratio");
        bench::print(out, "drive_ls_portal_requests", static_cast<double>(requestsPerListing), "requests");

        if (const auto unmounted = await([&](auto done) { drive.unmount(done); })) {
            fail("unmount: " + unmounted->localizedDescription);
        }
    }
    portal->stop();
    fs::remove_all(scratch);
    return 0;
}
