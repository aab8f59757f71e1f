// Drive benchmark: the mounted drive against a local folder and curl, in one
// run, against the fake portal. Prints one "name value unit" line per figure.
// Each figure is the median of several rounds; in a round the drive and its
// baseline run back to back and the ratio is taken there, so that the load of
// a shared machine weighs on both alike. The ratios are what to watch; each
// name says what it divides by what.
//
//   drive_read_local_over_drive       local read time / drive read time: a
//                                     sequential read of an unchanged 64 MiB
//                                     document read before (goal >= 0.7)
//   drive_read_local_pages_over_drive the same against a local file written a
//                                     page at a time, whose cache, like the
//                                     drive's, is kept in single pages; how
//                                     fast such a cache reads (3 to 15 GB/s
//                                     here) depends on how scattered its
//                                     pages lie in memory, so this figure
//                                     swings between runs
//   drive_read_requests               requests the kernel sent the drive for
//                                     one such read: the open and close, and
//                                     no piece, as its pages are kept
//   drive_read_pieces_max             the most pieces the drive served for
//                                     one such read in any round: 0 unless
//                                     the kernel dropped pages (memory
//                                     pressure, or a fault of ours)
//   drive_write_over_local_plus_curl  drive time to write a new 64 MiB file up
//                                     to its close, which sends it / (local
//                                     write time + curl upload time of the
//                                     same bytes): 1 is the limit of a drive
//                                     that sends at close
//   drive_first_open_curl_over_drive  curl download time / the drive's first
//                                     open of a 64 MiB document (goal >= 0.9)
//   drive_ls_cold_over_local          drive `ls -l` of 10,000 documents once
//                                     the kernel's entry and attribute
//                                     time-outs have expired / local `ls -l`
//                                     (goal <= 2)
//   drive_ls_warm_over_local          the same within the time-outs / local
//   drive_ls_cold_requests            requests the kernel sent the drive for
//                                     one cold `ls -l` of them (goal < 100)
//   drive_ls_portal_requests          requests the drive sent the portal for
//                                     one `ls -l` of them
//   drive_find_over_local             drive `find` over a tree of 221 folders
//                                     of 50 documents each, the time-outs
//                                     expired, / local `find` (goal: near the
//                                     portal's own time per folder)
//   drive_find_ms_per_folder          the drive's time per folder of it, beside
//   drive_find_portal_ms_per_folder   the portal's: both requests a listing of
//                                     one such folder sends (its subfolders,
//                                     its documents), sent by curl in turn
//                                     over one connection
//   drive_find_over_portal            the first over the second, per round
//                                     (goal <= 2)
//   drive_find_requests_per_folder    requests the kernel sent the drive for
//                                     that `find`, per folder
//   drive_client_listing_requests     requests the drive sent the portal for
//                                     one listing of a client's folder with
//                                     five top folders (goal <= 2)
//   drive_close_with_1000_descriptors_over_none
//                                     time for a program to write 300 new
//                                     files of 4 KiB on the drive, each sent
//                                     at its close, while it holds 1,000
//                                     other descriptors (500 on /dev/null,
//                                     500 read-only on documents of the
//                                     drive) / the same from a program
//                                     holding none (goal <= 1.2)
//   drive_cp_r_300_small_over_portal  time of `cp -r` of a folder of 300
//                                     files of 4 KiB onto the drive / the
//                                     portal's own time for the requests the
//                                     drive sent for it, sent again by curl
//                                     one after another over one connection
//   drive_open_gap_during_3000_removals_ms
//                                     the longest an open() of another
//                                     document took while `rm` of 3,000
//                                     documents ran and their removals went
//                                     to the portal (goal <= 100), beside
//   drive_open_gap_idle_ms            the longest such open() took with
//                                     nothing else going, for as long
// The times and speeds behind the ratios follow them (`_seconds`, `_mibs`).

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <string>
#include <thread>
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
using bench::seconds;

const std::size_t documentSize = bench::sized<std::size_t>(64u * 1024u * 1024u, 2u * 1024u * 1024u);
constexpr std::size_t chunkSize = 1024u * 1024u;
const int bigDocuments = bench::sized(3, 1);
const int listedDocuments = bench::sized(10000, 100);
const int readRounds = bench::sized(9, 1);
const int writeRounds = bench::sized(3, 1);
const int listingRounds = bench::sized(9, 1);
constexpr std::int64_t client = 101;
constexpr std::int64_t notesFolder = 1004;
constexpr std::int64_t manyFolder = 7000;
constexpr std::int64_t firstBigDocument = 9001;
constexpr std::int64_t firstListedDocument = 20000;
// A big document whose name the drive lists under another spelling
// ("spelt%3Abig.bin") than the one typed ("spelt:big.bin").
constexpr std::int64_t speltDocument = 9050;
// The tree `find` walks: one top folder, 20 folders in it and 10 in each of
// those, 50 documents in every one.
const int treeBranches = bench::sized(20, 2);
const int treeLeaves = bench::sized(10, 2);
const int treeFolders = 1 + treeBranches + treeBranches * treeLeaves;
const int treeDocuments = bench::sized(50, 5);
const int findRounds = bench::sized(5, 1);
constexpr std::int64_t treeTop = 40000;
constexpr std::int64_t firstTreeDocument = 50000;
// The files written in each run of the close benchmark, their size, and the
// descriptors the busy writer holds besides.
const int closedFiles = bench::sized(300, 10);
constexpr std::size_t closedFileSize = 4096;
const int heldDescriptors = bench::sized(1000, 10);
const int closeRounds = bench::sized(5, 1);
const int copyRounds = bench::sized(3, 1);
// The folders of documents removed while another document is opened, one
// a round, and that other document.
const int removedDocuments = bench::sized(3000, 30);
const int removalRounds = bench::sized(3, 1);
constexpr std::int64_t firstRemovalFolder = 7100;
constexpr std::int64_t firstRemovedDocument = 70000;
constexpr std::int64_t unrelatedDocument = 9100;

// The mounted drive captures the process's standard output and error into
// its log; the figures go to copies of the descriptors taken before.
FILE* out = stdout;
FILE* err = stderr;

// One folder of the tree: its portal id, its parent's, its path below the top.
struct TreeFolder {
    std::int64_t id;
    std::optional<std::int64_t> parent;
    std::string path;
};

std::vector<TreeFolder> treeFolderList() {
    std::vector<TreeFolder> folders{{treeTop, std::nullopt, ""}};
    std::int64_t next = treeTop + 1;
    for (int branch = 0; branch < treeBranches; ++branch) {
        const TreeFolder middle{next++, treeTop, "branch-" + std::to_string(branch)};
        folders.push_back(middle);
        for (int leaf = 0; leaf < treeLeaves; ++leaf) {
            folders.push_back({next++, middle.id, middle.path + "/leaf-" + std::to_string(leaf)});
        }
    }
    return folders;
}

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

// Writes a whole file in pieces of `piece` bytes.
void writeFile(const fs::path& path, const std::string& content, std::size_t piece = chunkSize) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) fail("cannot create " + path.string());
    for (std::size_t at = 0; at < content.size(); at += piece) {
        const auto length = std::min(piece, content.size() - at);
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

// The portal's own time per folder of the tree: the two requests a listing
// of a folder sends the portal (its subtree, its documents with their
// sizes), sent by curl one after another over one connection.
double portalTimePerFolder(int port, const std::vector<TreeFolder>& folders) {
    CURL* curl = curl_easy_init();
    if (!curl) fail("curl");
    std::string answer;
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* sink) {
            static_cast<std::string*>(sink)->append(data, size * count);
            return size * count;
        });
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    curl_slist* connectTo = curl_slist_append(nullptr, ("::127.0.0.1:" + std::to_string(port)).c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connectTo);
    const std::string base = "http://demo.portal.test:" + std::to_string(port) + "/api/v1/clients/" +
                             std::to_string(client) + "/directories/";
    const double total = seconds([&] {
        for (const auto& folder : folders) {
            for (const char* query : {"?includes%5B%5D=subtree&auth_token=demo-token",
                                      "?includes%5B%5D=documents&includes%5B%5D=file_size&auth_token=demo-token"}) {
                const std::string url = base + std::to_string(folder.id) + query;
                curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
                answer.clear();
                if (curl_easy_perform(curl) != CURLE_OK) fail("curl " + url);
            }
        }
    });
    curl_slist_free_all(connectTo);
    curl_easy_cleanup(curl);
    return total / static_cast<double>(folders.size());
}

// The portal's own time for `requests` (as the fake portal recorded them):
// each sent again by curl, one after another over one connection, with its
// body or its multipart form. Whatever the portal answers counts (a folder
// made again is refused as a namesake): its time is what is measured.
double portalTimeFor(int port, const std::vector<portal::RecordedRequest>& requests) {
    CURL* curl = curl_easy_init();
    if (!curl) fail("curl");
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    curl_slist* connectTo = curl_slist_append(nullptr, ("::127.0.0.1:" + std::to_string(port)).c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connectTo);
    double total = 0;
    for (const auto& request : requests) {
        const std::string host = (request.firm.empty() ? "" : request.firm + ".") + "portal.test";
        const std::string url = "http://" + host + ":" + std::to_string(port) + request.path +
                                (request.rawQuery.empty() ? "" : "?" + request.rawQuery);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        curl_easy_setopt(curl, CURLOPT_NOBODY, request.method == "HEAD" ? 1L : 0L);
        curl_slist* headers = nullptr;
        curl_mime* form = nullptr;
        if (!request.files.empty()) {
            form = curl_mime_init(curl);
            for (const auto& part : request.files) {
                curl_mimepart* field = curl_mime_addpart(form);
                curl_mime_name(field, part.name.c_str());
                curl_mime_data(field, part.content.data(), part.content.size());
                if (!part.filename.empty()) curl_mime_filename(field, part.filename.c_str());
                if (!part.contentType.empty()) curl_mime_type(field, part.contentType.c_str());
            }
            curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
        } else if (!request.body.empty() || request.method == "POST" || request.method == "PUT" ||
                   request.method == "PATCH") {
            const auto type = request.headers.find("content-type");
            if (type != request.headers.end())
                headers = curl_slist_append(headers, ("Content-Type: " + type->second).c_str());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
            curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, request.body.c_str());
        } else {
            curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        total += seconds([&] {
            if (curl_easy_perform(curl) != CURLE_OK) fail("curl " + request.method + " " + url);
        });
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, nullptr);
        curl_slist_free_all(headers);
        curl_mime_free(form);
    }
    curl_slist_free_all(connectTo);
    curl_easy_cleanup(curl);
    return total;
}

}  // namespace

// The seconds a child process takes to write `files` (each opened, written
// with `content` and closed), holding only its standard descriptors and one
// more descriptor for each of `held`, opened read-only before it starts.
// Everything is prepared here: the child, forked from this process with its
// threads, only makes system calls.
double writeFromChild(const std::vector<std::string>& files, const std::vector<std::string>& held,
                      const std::string& content) {
    std::vector<const char*> filePaths, heldPaths;
    for (const auto& file : files) filePaths.push_back(file.c_str());
    for (const auto& path : held) heldPaths.push_back(path.c_str());
    int result[2];
    if (::pipe(result) != 0) fail("pipe");
    const pid_t child = ::fork();
    if (child < 0) fail("fork");
    if (child == 0) {
        // Descriptor 3 carries the answer; every other one inherited goes.
        if (::dup2(result[1], 3) != 3) ::_exit(1);
        ::close_range(4, ~0u, 0);
        double answer = -1;
        for (const char* path : heldPaths) {
            if (::open(path, O_RDONLY) < 0) {
                (void)!::write(3, &answer, sizeof answer);
                ::_exit(1);
            }
        }
        timespec start{}, end{};
        ::clock_gettime(CLOCK_MONOTONIC, &start);
        bool written = true;
        for (const char* path : filePaths) {
            const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
            written = fd >= 0 && ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size()) &&
                      ::close(fd) == 0;
            if (!written) break;
        }
        ::clock_gettime(CLOCK_MONOTONIC, &end);
        if (written) answer = static_cast<double>(end.tv_sec - start.tv_sec) + 1e-9 * (end.tv_nsec - start.tv_nsec);
        (void)!::write(3, &answer, sizeof answer);
        ::_exit(0);
    }
    ::close(result[1]);
    double answer = -1;
    const bool read = ::read(result[0], &answer, sizeof answer) == sizeof answer;
    ::close(result[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!read || answer < 0) fail("a writer on the drive failed");
    return answer;
}

int main(int argc, char** argv) {
    // `DriveBench listings` measures the listings alone, `DriveBench find`
    // the walk of the tree alone, `DriveBench reads` the first opens and
    // cached reads alone, `DriveBench closes` the writes of small files
    // alone, `DriveBench copies` the `cp -r` of small files alone,
    // `DriveBench removals` the opens beside removals alone.
    const std::string only = argc == 2 ? argv[1] : "";
    const bool transfers =
        only != "listings" && only != "find" && only != "closes" && only != "copies" && only != "removals";
    const bool listings = only != "reads" && only != "closes" && only != "copies" && only != "removals";
    const bool closes = only.empty() || only == "closes";
    const bool copies = only.empty() || only == "copies";
    const bool removals = only.empty() || only == "removals";
    const bool folderListings = listings && only != "find";
    const bool writes = only.empty();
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
        firm.documents[speltDocument] = {{"name", "spelt:big.bin"},
                                         {"client_id", client},
                                         {"doc_dir_id", notesFolder},
                                         {"file_size", content.size()},
                                         {"uploaded_at", portal::portalNow()}};
        firm.documentContents[speltDocument] = content;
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
    portal->withState([&](portal::PortalState& state) {
        auto& firm = *state.firm("demo");
        firm.documents[unrelatedDocument] = {{"name", "unrelated.txt"},
                                             {"client_id", client},
                                             {"doc_dir_id", notesFolder},
                                             {"file_size", 9},
                                             {"uploaded_at", portal::portalNow()}};
        firm.documentContents[unrelatedDocument] = "unrelated";
        for (int round = 0; round < removalRounds; ++round) {
            const auto folder = firstRemovalFolder + round;
            firm.directories[folder] = {{"name", "Removals-" + std::to_string(round)},
                                        {"client_id", client},
                                        {"parent_id", nullptr},
                                        {"kind", "own"},
                                        {"created_at", portal::portalNow()},
                                        {"updated_at", portal::portalNow()}};
            for (int i = 0; i < removedDocuments; ++i) {
                const auto id = firstRemovedDocument + round * removedDocuments + i;
                firm.documents[id] = {{"name", "removed-" + std::to_string(i) + ".pdf"},
                                      {"client_id", client},
                                      {"doc_dir_id", folder},
                                      {"file_size", 1},
                                      {"uploaded_at", portal::portalNow()}};
                firm.documentContents[id] = "x";
            }
        }
        state.nextId = std::max(state.nextId, firstRemovedDocument + removalRounds * removedDocuments);
        return 0;
    });
    for (int i = 0; i < listedDocuments; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "doc-%05d.pdf", i);
        std::ofstream(local / "many" / name) << "x";
    }
    const auto tree = treeFolderList();
    portal->withState([&](portal::PortalState& state) {
        auto& firm = *state.firm("demo");
        std::int64_t document = firstTreeDocument;
        for (const auto& folder : tree) {
            firm.directories[folder.id] = {
                {"name", folder.parent ? folder.path.substr(folder.path.rfind('/') + 1) : std::string("Tree")},
                {"client_id", client},
                {"parent_id", folder.parent ? nlohmann::json(*folder.parent) : nlohmann::json(nullptr)},
                {"kind", "own"},
                {"created_at", portal::portalNow()},
                {"updated_at", portal::portalNow()}};
            for (int i = 0; i < treeDocuments; ++i, ++document) {
                firm.documents[document] = {{"name", "file-" + std::to_string(i) + ".pdf"},
                                            {"client_id", client},
                                            {"doc_dir_id", folder.id},
                                            {"file_size", 1},
                                            {"uploaded_at", portal::portalNow()}};
                firm.documentContents[document] = "x";
            }
        }
        state.nextId = std::max(state.nextId, document);
        return 0;
    });
    for (const auto& folder : tree) {
        const auto at = local / "tree" / folder.path;
        fs::create_directories(at);
        for (int i = 0; i < treeDocuments; ++i) std::ofstream(at / ("file-" + std::to_string(i) + ".pdf")) << "x";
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

        std::vector<double> firstOpenRatios, driveFirstOpens, curlDownloads;
        std::vector<double> readRatios, pagedReadRatios, driveReads, localReads, pagedReads;
        std::vector<double> writeRatios, driveWrites, localWrites, curlUploads;
        std::vector<double> readRequests, readPieces;
        std::vector<double> speltRatios, speltPieces;
        if (transfers) {
            // First open: the download of a document never opened before, against
            // curl fetching the same document from the same portal.
            const auto curlOutput = scratch / "curl.bin";
            for (int round = 0; round < bigDocuments; ++round) {
                const auto url = "http://demo.portal.test:" + std::to_string(port) + "/app/clients/" +
                                 std::to_string(client) + "/docs/downloads/" +
                                 std::to_string(firstBigDocument + round) + "?auth_token=demo-token";
                const double curlDownload = seconds([&] {
                    if (bench::runProgram({"curl", "-sS", "--fail", "-o", curlOutput.string(), "--connect-to",
                                           "::127.0.0.1:" + std::to_string(port), url},
                                          false) != 0) {
                        fail("curl download");
                    }
                });
                const auto path = notes / ("big-" + std::to_string(round) + ".bin");
                const double driveFirstOpen = seconds([&] {
                    const int fd = ::open(path.c_str(), O_RDONLY);
                    if (fd < 0) fail("cannot open " + path.string());
                    char byte;
                    if (::read(fd, &byte, 1) != 1) fail("cannot read " + path.string());
                    ::close(fd);
                });
                curlDownloads.push_back(curlDownload);
                driveFirstOpens.push_back(driveFirstOpen);
                firstOpenRatios.push_back(curlDownload / driveFirstOpen);
            }

            // Sequential read of a document read before, unchanged: the kernel
            // keeps its pages, as it keeps those of the local file. How fast a
            // cached file reads depends on the size of the pieces its cache is
            // kept in: this kernel keeps a FUSE file's in single pages, a local
            // file written at once in pieces of up to 2 MiB, one written a page
            // at a time in single pages. Both local files are baselines. No
            // setting of the mount changes the FUSE file's pieces here (write-
            // back caching on or off, read-ahead up to 4 MiB, 1 MiB reads and
            // writes, splicing), and reads passed straight to a local file
            // (FUSE passthrough) need CAP_SYS_ADMIN, which the app has not.
            std::ofstream(local / "big.bin", std::ios::binary)
                .write(content.data(), static_cast<std::streamsize>(content.size()));
            writeFile(local / "big-in-pages.bin", content, 4096);
            if (readFile(local / "big.bin") != documentSize || readFile(local / "big-in-pages.bin") != documentSize ||
                readFile(notes / "big-0.bin") != documentSize) {
                fail("short read");
            }
            for (int round = 0; round < readRounds; ++round) {
                const double localRead = seconds([&] {
                    if (readFile(local / "big.bin") != documentSize) fail("short local read");
                });
                const double pagedRead = seconds([&] {
                    if (readFile(local / "big-in-pages.bin") != documentSize) fail("short local read");
                });
                const auto requestsBefore = drive.requestCount();
                const auto piecesBefore = drive.readCount();
                const double driveRead = seconds([&] {
                    if (readFile(notes / "big-0.bin") != documentSize) fail("short read through the drive");
                });
                readRequests.push_back(static_cast<double>(drive.requestCount() - requestsBefore));
                readPieces.push_back(static_cast<double>(drive.readCount() - piecesBefore));
                localReads.push_back(localRead);
                pagedReads.push_back(pagedRead);
                driveReads.push_back(driveRead);
                readRatios.push_back(localRead / driveRead);
                pagedReadRatios.push_back(pagedRead / driveRead);
            }

            // A document read again, unchanged, under the typed spelling of
            // its name right after a look-up of that spelling, against the
            // same read of a document with one spelling: both spellings are
            // one file to the kernel, whose cached pages serve either.
            const auto typed = notes / "spelt:big.bin";
            const auto listed = notes / "spelt%3Abig.bin";
            if (readFile(listed) != documentSize || readFile(typed) != documentSize) fail("short read of a spelling");
            for (int round = 0; round < readRounds; ++round) {
                const double ordinaryRead = seconds([&] {
                    if (readFile(notes / "big-0.bin") != documentSize) fail("short read through the drive");
                });
                struct stat info {};
                if (::stat(typed.c_str(), &info) != 0) fail("cannot look up " + typed.string());
                const auto piecesBefore = drive.readCount();
                const double speltRead = seconds([&] {
                    if (readFile(typed) != documentSize) fail("short read of the typed spelling");
                });
                speltPieces.push_back(static_cast<double>(drive.readCount() - piecesBefore));
                speltRatios.push_back(speltRead / ordinaryRead);
            }

            // Sequential write of a new file up to its close, which sends it,
            // against a local write of the same bytes plus curl sending them.
            for (int round = 0; writes && round < writeRounds; ++round) {
                const auto written = local / ("written-" + std::to_string(round) + ".bin");
                const double localWrite = seconds([&] { writeFile(written, content); });
                const double curlUpload = seconds([&] {
                    if (bench::runProgram(
                            {"curl", "-sS", "--fail", "-o", "/dev/null", "--connect-to",
                             "::127.0.0.1:" + std::to_string(port), "-F",
                             "file=@" + written.string() + ";type=application/octet-stream",
                             "http://demo.portal.test:" + std::to_string(port) + "/api/v1/blobs?auth_token=demo-token"},
                            false) != 0) {
                        fail("curl upload");
                    }
                });
                const double driveWrite =
                    seconds([&] { writeFile(notes / ("written-" + std::to_string(round) + ".bin"), content); });
                localWrites.push_back(localWrite);
                curlUploads.push_back(curlUpload);
                driveWrites.push_back(driveWrite);
                writeRatios.push_back(driveWrite / (localWrite + curlUpload));
            }
        }

        using bench::median;
        const double mebibytes = static_cast<double>(documentSize) / (1024.0 * 1024.0);
        if (transfers) {
            bench::print(out, "drive_read_local_over_drive", median(readRatios), "ratio");
            bench::print(out, "drive_read_drive_mibs", mebibytes / median(driveReads), "MiB/s");
            bench::print(out, "drive_read_local_pages_over_drive", median(pagedReadRatios), "ratio");
            bench::print(out, "drive_read_local_mibs", mebibytes / median(localReads), "MiB/s");
            bench::print(out, "drive_read_local_pages_mibs", mebibytes / median(pagedReads), "MiB/s");
            bench::print(out, "drive_read_requests", median(readRequests), "requests");
            bench::print(out, "drive_read_pieces_max", *std::max_element(readPieces.begin(), readPieces.end()),
                         "pieces");
            bench::print(out, "drive_read_typed_spelling_over_cached_read", median(speltRatios), "ratio");
            bench::print(out, "drive_read_typed_spelling_pieces_max",
                         *std::max_element(speltPieces.begin(), speltPieces.end()), "pieces");
            if (writes) {
                bench::print(out, "drive_write_over_local_plus_curl", median(writeRatios), "ratio");
                bench::print(out, "drive_write_drive_seconds", median(driveWrites), "s");
                bench::print(out, "drive_write_local_seconds", median(localWrites), "s");
                bench::print(out, "drive_write_curl_seconds", median(curlUploads), "s");
            }
            bench::print(out, "drive_first_open_curl_over_drive", median(firstOpenRatios), "ratio");
            bench::print(out, "drive_first_open_drive_seconds", median(driveFirstOpens), "s");
            bench::print(out, "drive_first_open_curl_seconds", median(curlDownloads), "s");
        }
        if (listings) {
            // `ls -l` of a folder of 10,000 documents. The first listing imports
            // them; every later one refreshes the folder from the portal once.
            const auto list = [&](const fs::path& folder) {
                if (bench::runProgram({"ls", "-l", folder.string()}, true) != 0) fail("cannot list " + folder.string());
            };
            // Cold: the kernel's entry and attribute time-outs (a second) have
            // expired, as when a folder is opened again a little later.
            const auto waitForTimeOuts = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1500)); };
            double firstListing = 0;
            std::size_t coldRequests = 0, portalRequests = 0;
            std::vector<double> coldRatios, warmRatios, coldListings, warmListings, localListings;
            if (folderListings) {
                firstListing = seconds([&] { list(many); });
                waitForTimeOuts();
                portal->clearRequests();
                const auto requestsBefore = drive.requestCount();
                list(many);
                coldRequests = drive.requestCount() - requestsBefore;
                portalRequests = portal->requests().size();
            }
            for (int round = 0; folderListings && round < listingRounds; ++round) {
                const double localListing = seconds([&] { list(local / "many"); });
                waitForTimeOuts();
                const double coldListing = seconds([&] { list(many); });
                const double warmListing = seconds([&] { list(many); });
                localListings.push_back(localListing);
                coldListings.push_back(coldListing);
                warmListings.push_back(warmListing);
                coldRatios.push_back(coldListing / localListing);
                warmRatios.push_back(warmListing / localListing);
            }

            // `find` over the tree: every folder listed once, as a program that
            // walks a drive does. The first walk imports the tree; later ones run
            // once the kernel's time-outs have expired, so that every folder is
            // refreshed from the portal.
            const auto treeTopPath = mountPoint / "Alice Smith" / "Tree";
            const auto walk = [&](const fs::path& folder) {
                if (bench::runProgram({"find", folder.string()}, true) != 0) fail("cannot walk " + folder.string());
            };
            walk(treeTopPath);
            std::vector<double> findRatios, findPortalRatios, driveFinds, localFinds, portalFolders, findRequests;
            for (int round = 0; round < findRounds; ++round) {
                const double localFind = seconds([&] { walk(local / "tree"); });
                waitForTimeOuts();
                const auto requestsBefore = drive.requestCount();
                const double driveFind = seconds([&] { walk(treeTopPath); });
                findRequests.push_back(static_cast<double>(drive.requestCount() - requestsBefore));
                const double portalFolder = portalTimePerFolder(port, tree);
                localFinds.push_back(localFind);
                driveFinds.push_back(driveFind);
                findRatios.push_back(driveFind / localFind);
                portalFolders.push_back(portalFolder);
                findPortalRatios.push_back(driveFind / treeFolders / portalFolder);
            }

            // A client's folder listed again once the time-outs have expired:
            // the requests its listing sends the portal.
            const auto clientFolder = mountPoint / "Alice Smith";
            waitForTimeOuts();
            portal->clearRequests();
            if (bench::runProgram({"ls", clientFolder.string()}, true) != 0)
                fail("cannot list " + clientFolder.string());
            const auto clientListingRequests = portal->requests().size();

            if (folderListings) {
                bench::print(out, "drive_ls_cold_over_local", median(coldRatios), "ratio");
                bench::print(out, "drive_ls_warm_over_local", median(warmRatios), "ratio");
                bench::print(out, "drive_ls_cold_seconds", median(coldListings), "s");
                bench::print(out, "drive_ls_warm_seconds", median(warmListings), "s");
                bench::print(out, "drive_ls_local_seconds", median(localListings), "s");
                bench::print(out, "drive_ls_first_seconds", firstListing, "s");
                bench::print(out, "drive_ls_cold_requests", static_cast<double>(coldRequests), "requests");
                bench::print(out, "drive_ls_portal_requests", static_cast<double>(portalRequests), "requests");
            }
            bench::print(out, "drive_find_over_local", median(findRatios), "ratio");
            bench::print(out, "drive_find_ms_per_folder", 1000 * median(driveFinds) / treeFolders, "ms");
            bench::print(out, "drive_find_portal_ms_per_folder", 1000 * median(portalFolders), "ms");
            bench::print(out, "drive_find_local_ms_per_folder", 1000 * median(localFinds) / treeFolders, "ms");
            bench::print(out, "drive_find_over_portal", median(findPortalRatios), "ratio");
            bench::print(out, "drive_find_requests_per_folder", median(findRequests) / treeFolders, "requests");
            bench::print(out, "drive_client_listing_requests", static_cast<double>(clientListingRequests), "requests");
        }

        if (closes) {
            // Small files written by a program that holds no other
            // descriptors, and by one that holds 1,000: a close that sends
            // looks only at descriptors naming the file it closes. Each run
            // writes into a new folder of its own, so both find the same.
            std::vector<std::string> held;
            for (int i = 0; i < heldDescriptors; ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "doc-%05d.pdf", i / 2);
                held.push_back(i % 2 ? (many / name).string() : std::string("/dev/null"));
            }
            const std::string content(closedFileSize, 'c');
            int runs = 0;
            const auto writeRun = [&](const std::vector<std::string>& holding) {
                const auto folder = notes / ("closes-" + std::to_string(runs++));
                if (::mkdir(folder.c_str(), 0755) != 0) fail("cannot make " + folder.string());
                std::vector<std::string> files;
                for (int i = 0; i < closedFiles; ++i)
                    files.push_back((folder / ("file-" + std::to_string(i) + ".txt")).string());
                return writeFromChild(files, holding, content);
            };
            // The documents held are downloaded once, before any round.
            writeFromChild({}, held, content);
            std::vector<double> closeRatios, closesAlone, closesHolding;
            for (int round = 0; round < closeRounds; ++round) {
                double alone = 0, holding = 0;
                if (round % 2 == 0) {
                    alone = writeRun({});
                    holding = writeRun(held);
                } else {
                    holding = writeRun(held);
                    alone = writeRun({});
                }
                closesAlone.push_back(alone);
                closesHolding.push_back(holding);
                closeRatios.push_back(holding / alone);
            }
            using bench::median;
            bench::print(out, "drive_close_with_1000_descriptors_over_none", median(closeRatios), "ratio");
            bench::print(out, "drive_close_ms_per_file", 1000 * median(closesAlone) / closedFiles, "ms");
            bench::print(out, "drive_close_with_1000_descriptors_ms_per_file",
                         1000 * median(closesHolding) / closedFiles, "ms");
        }

        if (copies) {
            // `cp -r` of a folder of small files onto the drive, against
            // the portal answering the very requests the drive sent for it.
            const auto source = local / "small";
            fs::create_directories(source);
            const std::string content(closedFileSize, 's');
            for (int i = 0; i < closedFiles; ++i) writeFile(source / ("file-" + std::to_string(i) + ".txt"), content);
            std::vector<double> copyRatios, driveCopies, portalCopies;
            for (int round = 0; round < copyRounds; ++round) {
                const auto target = notes / ("copy-" + std::to_string(round));
                portal->clearRequests();
                const double driveCopy = seconds([&] {
                    if (bench::runProgram({"cp", "-r", source.string(), target.string()}) != 0) fail("cp -r");
                });
                const auto sent = portal->requests();
                const double portalCopy = portalTimeFor(port, sent);
                driveCopies.push_back(driveCopy);
                portalCopies.push_back(portalCopy);
                copyRatios.push_back(driveCopy / portalCopy);
            }
            using bench::median;
            bench::print(out, "drive_cp_r_300_small_over_portal", median(copyRatios), "ratio");
            bench::print(out, "drive_cp_r_300_small_seconds", median(driveCopies), "s");
            bench::print(out, "drive_cp_r_300_small_portal_seconds", median(portalCopies), "s");
        }

        if (removals) {
            // Another program opens and closes a document over and over
            // while `rm` removes a folder's 3,000 documents and their
            // removals go to the portal (each once its wait for a new file
            // of its name is over): the longest open is what a user of the
            // drive waits at worst meanwhile. The same opens with nothing
            // else going are the baseline.
            const auto unrelated = notes / "unrelated.txt";
            if (readFile(unrelated) != 9) fail("cannot read " + unrelated.string());
            const auto longestOpen = [&](const std::function<void()>& meanwhile) {
                std::atomic<bool> stop{false};
                double longest = 0;
                std::thread opener([&] {
                    while (!stop) {
                        longest = std::max(longest, seconds([&] {
                                               const int fd = ::open(unrelated.c_str(), O_RDONLY);
                                               if (fd < 0) fail("cannot open " + unrelated.string());
                                               ::close(fd);
                                           }));
                        std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                });
                meanwhile();
                stop = true;
                opener.join();
                return 1000 * longest;
            };
            const auto documentsLeft = [&](std::int64_t folder) {
                return portal->withState([&](portal::PortalState& state) {
                    const auto& documents = state.firm("demo")->documents;
                    return std::count_if(documents.begin(), documents.end(),
                                         [&](const auto& entry) { return entry.second["doc_dir_id"] == folder; });
                });
            };
            std::vector<double> removalGaps, idleGaps, removalTimes;
            for (int round = 0; round < removalRounds; ++round) {
                const auto folder = mountPoint / "Alice Smith" / ("Removals-" + std::to_string(round));
                if (bench::runProgram({"ls", folder.string()}, true) != 0) fail("cannot list " + folder.string());
                double removalTime = 0;
                const double removalGap = longestOpen([&] {
                    removalTime = seconds([&] {
                        if (bench::runProgram({"sh", "-c", "rm -- \"$0\"/*", folder.string()}) != 0) fail("rm");
                        const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
                        while (documentsLeft(firstRemovalFolder + round) > 0) {
                            if (std::chrono::steady_clock::now() > until) fail("the removals never reached the portal");
                            std::this_thread::sleep_for(std::chrono::milliseconds(10));
                        }
                    });
                });
                const double idleGap =
                    longestOpen([&] { std::this_thread::sleep_for(std::chrono::duration<double>(removalTime)); });
                removalGaps.push_back(removalGap);
                idleGaps.push_back(idleGap);
                removalTimes.push_back(removalTime);
            }
            bench::print(out, "drive_open_gap_during_3000_removals_ms", median(removalGaps), "ms");
            bench::print(out, "drive_open_gap_idle_ms", median(idleGaps), "ms");
            bench::print(out, "drive_3000_removals_seconds", median(removalTimes), "s");
        }

        if (const auto unmounted = await([&](auto done) { drive.unmount(done); })) {
            fail("unmount: " + unmounted->localizedDescription);
        }
    }
    portal->stop();
    fs::remove_all(scratch);
    return 0;
}
