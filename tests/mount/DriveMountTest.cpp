#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>

#include <cstring>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include <chrono>
#include <future>
#include <thread>
#include "DetachOnCrash.h"
#include "FakePortal.h"
#include "FileStamp.h"
#include "LogCapture.h"
#include "MountedDriveFixture.h"
#include "catalogue/DataStack.h"
#include "filesystem/UnsentFiles.h"
#include "filesystem/UserFileSystem.h"
#include "filesystem/VelloraFileSystem.h"
#include "foundation/FileRules.h"
#include "foundation/HexEncoding.h"
#include "foundation/InternalConstants.h"
#include "foundation/SerialQueue.h"
#include "rest/ApiClient.h"

// The drive over a real FUSE mount against the fake portal, driven with the
// shell's own tools; after each step the portal's documents are read back.
namespace {

using namespace vellora::fuse;
namespace fs = std::filesystem;
using Docs = std::multimap<std::string, std::string>;

constexpr std::int64_t alice = 101, bob = 102;
constexpr std::int64_t aliceTaxReturns = 1001, aliceSource = 1003, bobSource = 1012;

using vellora::fuse::testing::detachMountOnCrash;
using vellora::fuse::testing::listThrough;
using vellora::fuse::testing::readAll;
using vellora::fuse::testing::readThrough;
using vellora::fuse::testing::writeAll;

class DriveMountTest : public vellora::fuse::testing::MountedDriveFixture {
protected:
    void SetUp() override {
        MountedDriveFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        makeScratch("vl-drive-mount-");
        fs::create_directories(local_ = root_ / "local");
        // Edits that leave the drive unsent are kept in the test's folder.
        files_->recoveryRoot = root_ / "recovered";
        detachMountOnCrash(mount_);
        mountDrive();
        if (HasFatalFailure()) return;
        // Listing the levels once loads the catalogue, as a file manager does.
        ASSERT_EQ(sh("ls '" + at("Alice Smith/Source Documents").string() + "' >/dev/null"), 0);
    }
    // Runs a shell command; answers its exit status.
    int sh(const std::string& command) {
        const int status = std::system(
            ("cd '" + root_.string() + "' && " + command + " 2>>'" + (root_ / "stderr").string() + "'").c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string out(const std::string& command) {
        std::string text;
        FILE* pipe = ::popen(("cd '" + root_.string() + "' && " + command + " 2>/dev/null").c_str(), "r");
        char buffer[4096];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, got);
        ::pclose(pipe);
        return text;
    }

    // Waits, bounded, for the kernel's releases of the files closed so far
    // (sent after close(2) has returned): every open is let go, and then a
    // listing, which the drive answers only after the request before it,
    // has gone through.
    void awaitReleases() {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (files_->openHandleCount() > 0 && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(files_->openHandleCount(), 0u) << "every open file was released";
        EXPECT_EQ(listThrough(mount_), 0);
    }

    // Waits, bounded, until `done` holds: a removed document leaves the
    // portal once its wait for a new file of its name is over.
    static bool eventually(const std::function<bool()>& done) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

    // The requests since the last clearRequests() that change the portal.
    std::vector<std::string> changesSent() const {
        std::vector<std::string> out;
        for (const auto& request : portal_->requests()) {
            if (request.method != "GET") out.push_back(request.method + " " + request.path);
        }
        return out;
    }

    // Makes a document on the portal, as the app or the portal's own pages
    // would, behind the drive's back.
    void addPortalDocument(std::int64_t id, std::int64_t folder, const std::string& name, const std::string& content) {
        portal().withState([&](vellora::portal::PortalState& state) {
            auto& f = firm(state);
            f.documents[id] = {{"client_id", alice},
                               {"doc_dir_id", folder},
                               {"name", name},
                               {"file_size", content.size()},
                               {"uploaded_at", "2024-06-01T00:00:00.000Z"}};
            f.documentContents[id] = content;
        });
    }

    fs::path local_;
};

TEST_F(DriveMountTest, ListsReadsAndCopiesOutWithShellTools) {
    EXPECT_EQ(out("ls mnt"), "Alice Smith\nBob & Carol Jones\nNorthwind Traders LLC\n");
    EXPECT_EQ(out("ls 'mnt/Alice Smith'"), "Shared Notes\nSource Documents\nTax Returns\n");
    EXPECT_EQ(out("ls 'mnt/Alice Smith/Source Documents'"), "Receipts.txt\nW-2 2023.pdf\n");
    const auto portalCopy = documentsIn(aliceSource).find("Receipts.txt")->second;
    EXPECT_EQ(readAll(at("Alice Smith/Source Documents/Receipts.txt")), portalCopy);
    EXPECT_EQ(sh("cp 'mnt/Alice Smith/Source Documents/Receipts.txt' local/r.txt"), 0);
    EXPECT_EQ(readAll(local_ / "r.txt"), portalCopy);
    EXPECT_EQ(documentsIn(aliceSource).size(), 2u) << "reading changes nothing on the portal";

    // No extended attributes: the kernel answers for the drive, and tools
    // that copy them along carry on without.
    char value[16];
    errno = 0;
    EXPECT_EQ(::getxattr(at("Alice Smith/Source Documents/Receipts.txt").c_str(), "user.note", value, sizeof value),
              -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
    EXPECT_EQ(sh("cp -a 'mnt/Alice Smith/Source Documents/Receipts.txt' local/archived.txt"), 0);
    EXPECT_EQ(readAll(local_ / "archived.txt"), portalCopy);
}

TEST_F(DriveMountTest, CopyAndMoveFilesIntoWithinAndOutOfTheDrive) {
    writeAll(local_ / "Q1: plan.txt", "plan");
    writeAll(local_ / "invoice.pdf", "%PDF invoice");
    // Into the drive: the portal gets the name the user meant.
    EXPECT_EQ(sh("cp 'local/Q1: plan.txt' 'mnt/Alice Smith/Source Documents/'"), 0);
    EXPECT_EQ(sh("mv local/invoice.pdf 'mnt/Alice Smith/Source Documents/'"), 0);
    EXPECT_FALSE(fs::exists(local_ / "invoice.pdf"));
    auto docs = documentsIn(aliceSource);
    EXPECT_EQ(docs.find("Q1: plan.txt")->second, "plan");
    EXPECT_EQ(docs.find("invoice.pdf")->second, "%PDF invoice");
    // ...and the drive goes on showing the name the user gave.
    EXPECT_EQ(out("ls 'mnt/Alice Smith/Source Documents'"), "Q1: plan.txt\nReceipts.txt\nW-2 2023.pdf\ninvoice.pdf\n");
    EXPECT_EQ(readAll(at("Alice Smith/Source Documents/Q1: plan.txt")), "plan");

    // Within: a copy, a rename, a move to another folder.
    EXPECT_EQ(sh("cp 'mnt/Alice Smith/Source Documents/invoice.pdf' 'mnt/Alice Smith/Tax Returns/copy.pdf'"), 0);
    EXPECT_EQ(sh("mv 'mnt/Alice Smith/Source Documents/invoice.pdf' 'mnt/Alice Smith/Source Documents/paid.pdf'"), 0);
    EXPECT_EQ(sh("mv 'mnt/Alice Smith/Source Documents/paid.pdf' 'mnt/Alice Smith/Tax Returns/'"), 0);
    docs = documentsIn(aliceTaxReturns);
    EXPECT_EQ(docs.find("copy.pdf")->second, "%PDF invoice");
    EXPECT_EQ(docs.find("paid.pdf")->second, "%PDF invoice");
    EXPECT_EQ(documentsIn(aliceSource).count("paid.pdf") + documentsIn(aliceSource).count("invoice.pdf"), 0u);

    // To another client: copied there, then deleted here.
    EXPECT_EQ(sh("mv 'mnt/Alice Smith/Tax Returns/copy.pdf' 'mnt/Bob & Carol Jones/Source Documents/'"), 0);
    EXPECT_EQ(documentsIn(bobSource).find("copy.pdf")->second, "%PDF invoice");
    EXPECT_TRUE(eventually([&] { return documentsIn(aliceTaxReturns).count("copy.pdf") == 0; }));

    // Out of the drive.
    EXPECT_EQ(sh("mv 'mnt/Alice Smith/Tax Returns/paid.pdf' local/"), 0);
    EXPECT_EQ(readAll(local_ / "paid.pdf"), "%PDF invoice");
    EXPECT_TRUE(eventually([&] { return documentsIn(aliceTaxReturns).count("paid.pdf") == 0; }));
}

TEST_F(DriveMountTest, CopyAndMoveFoldersIntoWithinAndOutOfTheDrive) {
    fs::create_directories(local_ / "Scans" / "2024");
    writeAll(local_ / "Scans" / "a.pdf", "A");
    writeAll(local_ / "Scans" / "2024" / "b.txt", "B");
    EXPECT_EQ(sh("cp -r local/Scans 'mnt/Alice Smith/Source Documents/'"), 0);
    const auto scans = folderNamed(alice, "Scans");
    ASSERT_GT(scans, 0);
    EXPECT_EQ(documentsIn(scans), (Docs{{"a.pdf", "A"}}));
    ASSERT_GT(folderNamed(alice, "2024"), 0);
    EXPECT_EQ(documentsIn(folderNamed(alice, "2024")), (Docs{{"b.txt", "B"}}));

    EXPECT_EQ(sh("mv 'mnt/Alice Smith/Source Documents/Scans' 'mnt/Alice Smith/Tax Returns/Old Scans'"), 0);
    EXPECT_EQ(folderNamed(alice, "Scans"), -1);
    EXPECT_EQ(folderNamed(alice, "Old Scans"), scans) << "moved and renamed on the portal, not copied";
    EXPECT_EQ(readAll(at("Alice Smith/Tax Returns/Old Scans/2024/b.txt")), "B");

    // A copy within the drive makes new folders and documents; one out of it
    // changes nothing on the portal.
    EXPECT_EQ(sh("cp -r 'mnt/Alice Smith/Tax Returns/Old Scans' 'mnt/Alice Smith/Shared Notes/Copy'"), 0);
    const auto copy = folderNamed(alice, "Copy");
    ASSERT_GT(copy, 0);
    EXPECT_EQ(documentsIn(copy), (Docs{{"a.pdf", "A"}}));
    EXPECT_EQ(sh("cp -r 'mnt/Alice Smith/Shared Notes/Copy' local/Out"), 0);
    EXPECT_EQ(readAll(local_ / "Out" / "2024" / "b.txt"), "B");
    EXPECT_EQ(documentsIn(copy), (Docs{{"a.pdf", "A"}}));

    EXPECT_EQ(sh("mv 'mnt/Alice Smith/Tax Returns/Old Scans' local/Back"), 0);
    EXPECT_EQ(readAll(local_ / "Back" / "2024" / "b.txt"), "B");
    EXPECT_EQ(folderNamed(alice, "Old Scans"), -1);
    EXPECT_EQ(folderNamed(alice, "Old Scans"), -1);
}

// The drive's own refusals, each with its error number, change nothing on
// the portal. (Making and removing folders and files is in the mount suite.)
TEST_F(DriveMountTest, RefusalsLeaveThePortalAsItWas) {
    EXPECT_NE(sh("mkdir 'mnt/Alice Smith/Top'"), 0) << "a client folder takes no new folders";
    EXPECT_NE(sh("touch 'mnt/Alice Smith/Source Documents/tool.exe'"), 0) << "refused file types";
    EXPECT_NE(sh("rm 'mnt/Alice Smith/nothing.txt'"), 0);

    // Each refusal with its error number, and nothing changed on the portal.
    const auto portalBefore = portal().withState([](vellora::portal::PortalState& state) { return state; });
    struct Refusal {
        const char* what;
        std::function<int()> call;
        int error;
    } refusals[] = {
        {"a folder at a client's top level", [&] { return ::mkdir(at("Alice Smith/Top").c_str(), 0755); }, EPERM},
        {"a folder at the root", [&] { return ::mkdir(at("New Client").c_str(), 0755); }, EPERM},
        {"a refused file type",
         [&] { return ::open(at("Alice Smith/Source Documents/tool.exe").c_str(), O_WRONLY | O_CREAT, 0644); }, ENODEV},
        {"removing a missing file", [&] { return ::unlink(at("Alice Smith/nothing.txt").c_str()); }, ENOENT},
        {"removing a file as a folder",
         [&] { return ::rmdir(at("Alice Smith/Source Documents/Receipts.txt").c_str()); }, ENOTDIR},
        {"a document moved to another client",
         [&] {
             return ::rename(at("Alice Smith/Source Documents/Receipts.txt").c_str(),
                             at("Bob & Carol Jones/Source Documents/Receipts.txt").c_str());
         },
         EXDEV},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        errno = 0;
        EXPECT_EQ(refusal.call(), -1);
        EXPECT_EQ(errno, refusal.error) << std::strerror(errno);
    }
    EXPECT_EQ(folderNamed(alice, "Top"), -1);
    EXPECT_EQ(documentsIn(aliceSource).count("tool.exe"), 0u);
    EXPECT_FALSE(fs::exists(at("Alice Smith/Source Documents/tool.exe")));
    EXPECT_EQ(documentsIn(aliceSource).count("Receipts.txt"), 1u);
    EXPECT_EQ(documentsIn(bobSource).count("Receipts.txt"), 0u);
    portal().withState([&](vellora::portal::PortalState& state) {
        EXPECT_EQ(state.firm("demo")->directories, portalBefore.firms.at("demo").directories);
        EXPECT_EQ(state.firm("demo")->documents, portalBefore.firms.at("demo").documents);
        EXPECT_EQ(state.firm("demo")->clients, portalBefore.firms.at("demo").clients);
    });
}

// A file renamed onto a name that no new file may take (a refused type, no
// extension) is refused as its create would be, with the same error number,
// whether it is a portal document or a file still on this computer only,
// in its folder or into another; it stays where it was and the portal gets
// nothing.
TEST_F(DriveMountTest, ARenameOntoANameACreateRefusesIsRefusedAlike) {
    addPortalDocument(5901, aliceSource, "b.txt", "b");
    addPortalDocument(5902, aliceSource, "c.txt", "c");
    addPortalDocument(5903, aliceSource, "d.txt", "d");
    addPortalDocument(5904, aliceSource, "e.txt", "e");
    addPortalDocument(5905, aliceSource, "f.txt", "f");
    const std::string folder = "Alice Smith/Source Documents/";
    ASSERT_EQ(listThrough(at(folder)), 0);
    // A file an editor keeps on this computer only, under a hidden name.
    ASSERT_EQ(sh("echo g > '" + at(folder + ".g.swp").string() + "'"), 0);
    awaitReleases();
    const auto before = documentsIn(aliceSource);
    portal().clearRequests();

    struct Case {
        const char* from;
        const char* to;
    } cases[] = {
        {"b.txt", "b.exe"}, {"c.txt", "c.js"},  {"d.txt", "../Tax Returns/d.bat"},
        {"e.txt", "e"},     {"f.txt", "f.EXE"}, {".g.swp", "g.cmd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from) + " => " + c.to);
        const auto from = at(folder + c.from), to = at(folder + c.to);
        errno = 0;
        EXPECT_EQ(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644), -1);
        const int createError = errno;
        EXPECT_EQ(createError, ENODEV) << std::strerror(createError);
        errno = 0;
        EXPECT_EQ(::rename(from.c_str(), to.c_str()), -1);
        EXPECT_EQ(errno, createError) << std::strerror(errno);
        EXPECT_NE(sh("mv '" + from.string() + "' '" + to.string() + "'"), 0) << "mv says it failed";
        EXPECT_TRUE(fs::exists(from)) << "the file stays where it was";
        EXPECT_FALSE(fs::exists(to));
    }
    EXPECT_EQ(readAll(at(folder + ".g.swp")), "g\n");
    EXPECT_EQ(documentsIn(aliceSource), before);
    EXPECT_TRUE(documentsIn(aliceTaxReturns).count("d.bat") == 0);
    EXPECT_EQ(changesSent(), std::vector<std::string>{}) << "nothing reached the portal";
}

// Reading a document again may be served from the kernel's cache, but never
// once its local copy was made anew: a fresh download of the same size, on a
// reused inode, still reads its own bytes.
TEST_F(DriveMountTest, ANewCopyOfADocumentIsReadNeverTheKernelsOldPages) {
    constexpr std::int64_t receipts = 5004;
    const auto path = at("Alice Smith/Source Documents/Receipts.txt");
    const std::string first = readAll(path);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(readAll(path), first) << "a second read of the same copy";
    std::string changed = first;
    for (auto& c : changed) c = c == 'x' ? 'y' : 'x';
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        portal().withState([&](vellora::portal::PortalState& state) {
            state.firm("demo")->documentContents[receipts] = round % 2 == 0 ? changed : first;
        });
        const auto copy = cacheDir_ / ("Vellora_" + std::to_string(alice) + "_" + std::to_string(receipts));
        ASSERT_TRUE(fs::exists(copy));
        fs::remove(copy);
        EXPECT_EQ(readAll(path), round % 2 == 0 ? changed : first);
        EXPECT_EQ(readAll(path), round % 2 == 0 ? changed : first);
    }
}

// How the kernel is told to keep what it learns of entries and attributes:
// libfuse's one second, or not at all, so that every open looks the path
// up and every read asks for the attributes again (which must never drop
// the pages of a document that did not change).
struct TimeOuts {
    const char* what;
    std::vector<std::string> options;
};

// A document of many pieces, read through the drive and then again; the
// pieces the drive serves (reads the kernel did not answer from the pages
// it keeps) are counted.
class DriveCacheTest : public vellora::fuse::testing::MountedDriveFixture,
                       public ::testing::WithParamInterface<TimeOuts> {
protected:
    static constexpr std::int64_t ledger = 5900;
    // Eight of the kernel's usual read-ahead pieces, and little for a busy
    // machine to take back from the cache while the test runs.
    static constexpr std::size_t ledgerSize = 1024u * 1024u;

    void SetUp() override {
        MountedDriveFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        makeScratch("vl-drive-cache-");
        detachMountOnCrash(mount_);
        portal().withState([&](vellora::portal::PortalState& state) {
            auto& firm = *state.firm("demo");
            firm.documents[ledger] = {{"name", "Ledger.bin"},
                                      {"client_id", alice},
                                      {"doc_dir_id", aliceSource},
                                      {"file_size", ledgerSize},
                                      {"uploaded_at", "2024-04-01T12:00:00.000Z"}};
            firm.documentContents[ledger] = content('a');
            return 0;
        });
        volume_ = std::make_unique<UserFileSystem>(delegate_, UserFileSystem::Handlers{});
        volume_->mount(mount_.string(), GetParam().options);
        ASSERT_TRUE(volume_->isRunning());
        ASSERT_EQ(listThrough(at(folder)), 0);
    }

    // The ledger's bytes, each piece of them different.
    static std::string content(char mark) {
        std::string bytes(ledgerSize, mark);
        for (std::size_t at = 0; at < bytes.size(); at += 4096) bytes[at] = static_cast<char>('0' + (at / 4096) % 10);
        return bytes;
    }

    // Reads the ledger through the drive; answers its bytes and the pieces
    // the drive served for them.
    std::pair<std::string, int> readLedger() {
        const auto before = volume_->readCount();
        auto [error, bytes] = readThrough(at(folder + "/Ledger.bin"));
        EXPECT_EQ(error, 0);
        return {std::move(bytes), static_cast<int>(volume_->readCount() - before)};
    }

    // The ledger's pages held in memory: mapped and locked, so that the
    // kernel never reclaims them however busy the machine, and only the
    // drive can make it drop them (which it must not while the document is
    // unchanged). Mapping reads what is not cached yet.
    class PinnedLedger {
    public:
        explicit PinnedLedger(const fs::path& path) {
            fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
            struct stat info {};
            if (fd_ < 0 || ::fstat(fd_, &info) != 0 || info.st_size <= 0) return;
            size_ = static_cast<std::size_t>(info.st_size);
            void* pages = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED, fd_, 0);
            if (pages == MAP_FAILED) return;
            pages_ = pages;
            locked_ = ::mlock(pages_, size_) == 0;
        }
        ~PinnedLedger() {
            if (pages_) ::munmap(pages_, size_);
            if (fd_ >= 0) ::close(fd_);
        }
        PinnedLedger(const PinnedLedger&) = delete;
        PinnedLedger& operator=(const PinnedLedger&) = delete;
        bool locked() const { return locked_; }

    private:
        int fd_ = -1;
        std::size_t size_ = 0;
        void* pages_ = nullptr;
        bool locked_ = false;
    };
    std::unique_ptr<PinnedLedger> pinLedger() {
        auto pinned = std::make_unique<PinnedLedger>(at(folder + "/Ledger.bin"));
        EXPECT_TRUE(pinned->locked()) << "the ledger's pages could not be locked in memory: " << std::strerror(errno);
        return pinned;
    }

    const std::string folder = "Alice Smith/Source Documents";
};

// A document unchanged on the portal is read from the kernel's pages,
// whatever happens to the other files of its folder.
TEST_P(DriveCacheTest, AReReadAfterChangesBesideItReadsNothingFromTheDrive) {
    const auto [first, firstPieces] = readLedger();
    ASSERT_EQ(first, content('a'));
    EXPECT_GT(firstPieces, 0);
    const auto pinned = pinLedger();
    struct Neighbour {
        const char* what;
        std::function<void()> change;
    };
    const auto besides = [&](const std::string& name) { return at(folder + "/" + name); };
    const std::vector<Neighbour> neighbours = {
        {"nothing", [] {}},
        {"a new file written beside it", [&] { writeAll(besides("Neighbour.txt"), "new beside the ledger"); }},
        {"another document written over", [&] { writeAll(besides("Receipts.txt"), "receipts, written again"); }},
        {"another document renamed", [&] { fs::rename(besides("W-2 2023.pdf"), besides("W-2.pdf")); }},
        {"another document removed", [&] { fs::remove(besides("Receipts.txt")); }},
    };
    for (const auto& neighbour : neighbours) {
        SCOPED_TRACE(neighbour.what);
        neighbour.change();
        // A file manager lists the folder again after each change.
        EXPECT_EQ(listThrough(at(folder)), 0);
        struct stat info {};
        EXPECT_EQ(::stat(besides("Ledger.bin").c_str(), &info), 0);
        EXPECT_EQ(info.st_size, static_cast<off_t>(ledgerSize));
        const auto [again, pieces] = readLedger();
        EXPECT_TRUE(again == first) << "the ledger reads as it was";
        EXPECT_EQ(pieces, 0) << "the ledger's pages were dropped: the drive served " << pieces << " pieces";
    }
}

// A document that changed on the portal (a new date, a new size, or both)
// is read afresh once a listing shows the change, never from the pages the
// kernel kept of the old content, nor from the drive's old copy.
TEST_P(DriveCacheTest, ADocumentChangedOnThePortalIsNeverReadFromOldPages) {
    struct Change {
        const char* what;
        std::size_t size;
        const char* uploadedAt;
    };
    const std::vector<Change> changes = {
        {"a new date", ledgerSize, "2024-04-02T12:00:00.000Z"},
        {"a new size", ledgerSize - 4096, "2024-04-02T12:00:00.000Z"},
        {"a new size and date", ledgerSize + 8192, "2024-04-03T12:00:00.000Z"},
    };
    char mark = 'a';
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        const auto [before, beforePieces] = readLedger();
        ASSERT_EQ(before.size(), portal().withState([&](vellora::portal::PortalState& state) {
            return state.firm("demo")->documentContents[ledger].size();
        }));
        {
            const auto pinned = pinLedger();
            EXPECT_EQ(readLedger().second, 0) << "an unchanged document is read from the kernel's pages";
        }
        ++mark;
        std::string changed = content(mark);
        changed.resize(change.size, mark);
        portal().withState([&](vellora::portal::PortalState& state) {
            auto& firm = *state.firm("demo");
            firm.documents[ledger]["file_size"] = changed.size();
            firm.documents[ledger]["uploaded_at"] = change.uploadedAt;
            firm.documentContents[ledger] = changed;
            return 0;
        });
        // The drive learns of the change from the folder's next listing.
        EXPECT_EQ(listThrough(at(folder)), 0);
        const auto [after, afterPieces] = readLedger();
        EXPECT_EQ(after.size(), changed.size());
        EXPECT_TRUE(after == changed) << "the new content, not the old pages or copy";
        EXPECT_GT(afterPieces, 0);
    }
}

// A portal that lists a document with a size its content does not have:
// the file shows and reads the whole content it downloaded, and listings
// that repeat the wrong size neither cut it nor drop its pages.
TEST_P(DriveCacheTest, ADocumentListedWithAWrongSizeReadsWholeAndStaysCached) {
    portal().withState([&](vellora::portal::PortalState& state) {
        state.firm("demo")->documents[ledger]["file_size"] = ledgerSize - 4096;
        return 0;
    });
    ASSERT_EQ(listThrough(at(folder)), 0);
    ASSERT_EQ(readLedger().first, content('a'));
    const auto pinned = pinLedger();
    for (int listing = 0; listing < 2; ++listing) {
        SCOPED_TRACE(listing);
        EXPECT_EQ(listThrough(at(folder)), 0);
        struct stat info {};
        EXPECT_EQ(::stat(at(folder + "/Ledger.bin").c_str(), &info), 0);
        EXPECT_EQ(info.st_size, static_cast<off_t>(ledgerSize)) << "the size of what was downloaded";
        const auto [again, pieces] = readLedger();
        EXPECT_TRUE(again == content('a')) << "the whole content, " << again.size() << " bytes read";
        EXPECT_EQ(pieces, 0);
    }
}

void PrintTo(const TimeOuts& timeOuts, std::ostream* out) {
    *out << timeOuts.what;
}

INSTANTIATE_TEST_SUITE_P(TimeOuts, DriveCacheTest,
                         ::testing::Values(TimeOuts{"Default", {}},
                                           TimeOuts{"None", {"entry_timeout=0", "attr_timeout=0"}}),
                         [](const ::testing::TestParamInfo<TimeOuts>& info) { return std::string(info.param.what); });

// What programs write to and read from the drive is often a client's
// private data: the log tells sizes and offsets, never the content, in clear
// or in hex.
TEST_F(DriveMountTest, TheLogNeverHoldsWhatFilesContain) {
    vellora::fuse::testing::LogCapture log;
    const std::string secret = "SSN 123-45-6789, born 1970-01-01";
    ASSERT_EQ(sh("printf '%s' '" + secret + "' > 'mnt/Alice Smith/Source Documents/ssn.txt'"), 0);
    EXPECT_EQ(documentsIn(aliceSource).find("ssn.txt")->second, secret);
    const std::string receipts = documentsIn(aliceSource).find("Receipts.txt")->second;
    ASSERT_GE(receipts.size(), 8u);
    EXPECT_EQ(readAll(at("Alice Smith/Source Documents/Receipts.txt")), receipts);

    const std::string text = log.text();
    EXPECT_NE(text.find("writing file /Alice Smith/Source Documents/ssn.txt"), std::string::npos) << text;
    EXPECT_NE(text.find(std::to_string(secret.size()) + " bytes"), std::string::npos) << "the size is logged";
    for (const std::string& content : {secret, receipts}) {
        for (const std::size_t length : {std::size_t{4}, std::size_t{8}}) {
            const std::string start = content.substr(0, length);
            SCOPED_TRACE(start);
            const auto bytes =
                std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(start.data()), start.size());
            // (The document's first word is also its name, which the log
            // may hold.)
            if (content == secret) {
                EXPECT_EQ(text.find(start), std::string::npos) << text;
            }
            EXPECT_EQ(text.find(hexEncodedString(bytes)), std::string::npos) << text;
            EXPECT_EQ(text.find(hexEncodedString(bytes, HexEncodingOptions::upperCase)), std::string::npos) << text;
        }
    }
}

TEST_F(DriveMountTest, AFolderMadeUnderANameWithEscapedCharactersKeepsItAndHoldsItsFiles) {
    // ":" is escaped in names the drive shows; a folder made as "Q2: x" is
    // one portal folder of that name, written into right away, and shown
    // under the name it was made with, listing after listing and after the
    // drive is mounted again.
    const std::string folder = "mnt/Alice Smith/Source Documents/";
    ASSERT_EQ(sh("mkdir '" + folder + "Q2: x' && cd '" + folder + "Q2: x' && echo hi > note.txt"), 0);
    const auto portalFoldersNamed = [&](const std::string& name) {
        return portal().withState([&](vellora::portal::PortalState& state) {
            std::size_t count = 0;
            for (const auto& [id, entry] : firm(state).directories) count += entry["name"] == name ? 1 : 0;
            return count;
        });
    };
    const auto q2 = folderNamed(alice, "Q2: x");
    ASSERT_GT(q2, 0);
    const auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(portalFoldersNamed("Q2: x"), 1u);
        EXPECT_EQ(portalFoldersNamed("Q2%3A x"), 0u);
        EXPECT_EQ(documentsIn(q2), (Docs{{"note.txt", "hi\n"}}));
        EXPECT_EQ(out("ls '" + folder + "'"), "Q2: x\nReceipts.txt\nW-2 2023.pdf\n");
        EXPECT_EQ(out("ls '" + folder + "Q2: x'"), "note.txt\n");
        EXPECT_EQ(readAll(at("Alice Smith/Source Documents/Q2: x/note.txt")), "hi\n");
    };
    check("made and written");
    check("listed again");
    ASSERT_EQ(sh("echo more >> '" + folder + "Q2: x/note.txt'"), 0);
    EXPECT_EQ(documentsIn(q2), (Docs{{"note.txt", "hi\nmore\n"}}));
    ASSERT_EQ(sh("echo hi > '" + folder + "Q2: x/note.txt'"), 0);

    volume_->unmount();
    volume_->waitForLoopEnd();
    volume_->mount(mount_.string());
    ASSERT_TRUE(volume_->isRunning());
    check("mounted again");
}

// A document made on the portal after its folder was listed (uploaded by
// the app, or by anyone) opens by its path, as scripts and editors open
// known paths without listing first: a look-up of a name the drive does not
// hold refreshes the folder, unless the folder was refreshed within the
// look-up window. Inside the window a miss sends nothing, and in a folder
// not refreshed yet a burst of misses costs one refresh.
TEST_F(DriveMountTest, ADocumentMadeOnThePortalOpensByItsPathWithoutAListing) {
    const std::string folder = "Alice Smith/Source Documents/";
    remount([&] { delegate_->lookUpRefreshWindow = std::chrono::hours(1); });
    if (HasFatalFailure()) return;
    addPortalDocument(777001, aliceSource, "From the app.pdf", "%PDF from the app");
    portal().clearRequests();
    struct stat info {};
    for (int i = 0; i < 3; ++i) {
        errno = 0;
        EXPECT_EQ(::stat(at(folder + "From the app.pdf").c_str(), &info), -1);
        EXPECT_EQ(errno, ENOENT) << "the folder was refreshed within the window";
    }
    EXPECT_EQ(sent(), std::vector<std::string>{}) << "misses inside the window send nothing";

    // "Tax Returns" is known, never refreshed: ten misses, one refresh.
    for (int i = 0; i < 10; ++i) {
        errno = 0;
        EXPECT_EQ(::stat(at("Alice Smith/Tax Returns/missing " + std::to_string(i) + ".pdf").c_str(), &info), -1);
        EXPECT_EQ(errno, ENOENT);
    }
    const auto burst = sent();
    EXPECT_FALSE(burst.empty());
    portal().clearRequests();
    ASSERT_EQ(listThrough(at("Alice Smith/Tax Returns")), 0);
    EXPECT_EQ(burst, sent()) << "the burst sent what one listing of the folder sends";

    // Past the window (none here), the name is found, read and listed.
    remount([&] { delegate_->lookUpRefreshWindow = std::chrono::milliseconds(0); });
    if (HasFatalFailure()) return;
    EXPECT_EQ(::stat(at(folder + "From the app.pdf").c_str(), &info), 0) << std::strerror(errno);
    EXPECT_EQ(info.st_size, 17);
    EXPECT_EQ(readThrough(at(folder + "From the app.pdf")), (std::pair<int, std::string>{0, "%PDF from the app"}));
    EXPECT_EQ(out("ls '" + (mount_ / folder).string() + "'"), "From the app.pdf\nReceipts.txt\nW-2 2023.pdf\n");
}

// The shell's `>` closes a copy of a new file's descriptor before the
// command writes to it: that close sends nothing, and the document goes up
// once, with its content (one blob, one document, nothing deleted). A new
// file closed with nothing written (`touch`) still becomes an empty
// document, at its last close.
TEST_F(DriveMountTest, ANewFileGoesUpOnceWithItsContentAndTouchMakesItEmpty) {
    const std::string folder = "'mnt/Alice Smith/Source Documents/";
    struct Case {
        const char* what;
        std::string command;
        std::string name;
        std::string content;
    } cases[] = {
        {"printf into a new file", "printf 'text' > " + folder + "new note.txt'", "new note.txt", "text"},
        {"two commands into a new file", "{ echo one; echo two; } > " + folder + "two lines.txt'", "two lines.txt",
         "one\ntwo\n"},
        {"a file made by cp", "printf 'copied' > local/source.txt && cp local/source.txt " + folder + "copy.txt'",
         "copy.txt", "copied"},
        {"touch", "touch " + folder + "empty.txt'", "empty.txt", ""},
    };
    const std::vector<std::string> oneUpload = {"POST /api/v1/blobs",
                                                "POST /api/v1/clients/101/documents/batch_create"};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        portal().clearRequests();
        ASSERT_EQ(sh(c.command), 0);
        awaitReleases();
        EXPECT_EQ(changesSent(), oneUpload);
        const auto docs = documentsIn(aliceSource);
        EXPECT_EQ(docs.count(c.name), 1u);
        const auto found = docs.find(c.name);
        EXPECT_EQ(found == docs.end() ? std::string("<none>") : found->second, c.content);
        EXPECT_EQ(readAll(at("Alice Smith/Source Documents/" + c.name)), c.content);
    }
    EXPECT_TRUE(UnsentFiles::list(cacheDir_).empty()) << "everything reached the portal";
}

// Writing over an existing document replaces it once, with its final
// content: one blob, one document, the old one deleted, under either
// spelling of its name. The shell's `>` opens with O_TRUNC, duplicates the
// descriptor and closes the first copy before the command writes; programs
// a shell runs close their copies of its descriptor before its own last
// close; a process that holds a second open of the file for writing sends
// nothing at the close of its first. A truncation alone (`: >`) still
// empties the document, once.
TEST_F(DriveMountTest, WritingOverADocumentReplacesItOnceWithTheFinalContent) {
    addPortalDocument(779101, aliceSource, "co:lon.txt", "listed escaped\n");
    struct Spelling {
        std::string portal;  // the document's name on the portal
        std::string typed;   // the name the programs open
    };
    const Spelling spellings[] = {
        {"Receipts.txt", "Receipts.txt"},
        {"co:lon.txt", "co:lon.txt"},
        {"co:lon.txt", "co%3Alon.txt"},
    };
    for (const auto& spelling : spellings) {
        SCOPED_TRACE("opened as " + spelling.typed);
        const std::string& name = spelling.portal;
        const std::string shown = "'mnt/Alice Smith/Source Documents/" + spelling.typed + "'";
        const auto file = at("Alice Smith/Source Documents/" + spelling.typed);
        const auto portalCopy = [&] {
            const auto docs = documentsIn(aliceSource);
            const auto found = docs.find(name);
            return found == docs.end() ? std::string("<none>") : found->second;
        };
        const auto documentId = [&] {
            return portal().withState([&](vellora::portal::PortalState& state) -> std::int64_t {
                for (const auto& [id, document] : firm(state).documents) {
                    if (document["doc_dir_id"] == aliceSource && document["name"] == name) return id;
                }
                return -1;
            });
        };
        // Nothing has reached the portal: a listing is answered after the
        // flush of any close before it, so whatever that close sent is there.
        const auto nothingSentYet = [&](const std::string& before, const char* when) {
            EXPECT_EQ(listThrough(at("Alice Smith/Source Documents")), 0);
            EXPECT_EQ(changesSent(), std::vector<std::string>{}) << "sent " << when;
            EXPECT_EQ(portalCopy(), before) << "the portal's document " << when;
        };
        // Opens with O_TRUNC, duplicates, closes the first copy, and only
        // then writes through the other and closes it.
        const auto duplicateThenWrite = [&](const std::string& before) {
            const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC);
            if (fd < 0) return errno;
            const int copy = ::dup(fd);
            if (copy < 0 || ::close(fd) != 0) return errno;
            nothingSentYet(before, "with a copy of the descriptor still open");
            if (::write(copy, "written late", 12) != 12) return errno;
            return ::close(copy) == 0 ? 0 : errno;
        };
        // Opens twice for writing (the first with O_TRUNC), writes the first
        // half through the first open and closes it, then the second half
        // through the second.
        const auto twoOpensInTurn = [&](const std::string& before) {
            const int first = ::open(file.c_str(), O_WRONLY | O_TRUNC);
            const int second = ::open(file.c_str(), O_WRONLY);
            if (first < 0 || second < 0) return errno;
            if (::write(first, "first half, ", 12) != 12 || ::close(first) != 0) return errno;
            nothingSentYet(before, "with the second open still held");
            if (::pwrite(second, "second half", 11, 12) != 11) return errno;
            return ::close(second) == 0 ? 0 : errno;
        };
        struct Case {
            const char* what;
            std::function<int(const std::string& before)> run;  // 0, else the errno seen
            std::string content;
        } cases[] = {
            {"bash's printf redirected onto it",
             [&](const std::string&) { return sh("bash -c \"printf 'new notes\\n' > " + shown + "\""); },
             "new notes\n"},
            {"a program's output redirected onto it",
             [&](const std::string&) { return sh("printf 'from cat' > local/in.txt && cat local/in.txt > " + shown); },
             "from cat"},
            {"two commands redirected onto it",
             [&](const std::string&) { return sh("{ echo a; echo b; } > " + shown); }, "a\nb\n"},
            {"opened with O_TRUNC, duplicated, one copy closed, then written", duplicateThenWrite, "written late"},
            {"opened twice for writing, each open writing a half and closed in turn", twoOpensInTurn,
             "first half, second half"},
            {"emptied by `: >`", [&](const std::string&) { return sh(": > " + shown); }, ""},
            {"written again after `: >`", [&](const std::string&) { return sh("echo again > " + shown); }, "again\n"},
            // Programs run by the shell write through the descriptor it
            // opened, each closing its copy as it exits; the shell's own
            // close is the last.
            {"a loop of programs redirected onto it",
             [&](const std::string&) {
                 return sh("bash -c \"for i in \\$(seq 30); do /bin/echo line \\$i; done > " + shown + "\"");
             },
             [] {
                 std::string lines;
                 for (int i = 1; i <= 30; ++i) lines += "line " + std::to_string(i) + "\n";
                 return lines;
             }()},
            {"a script's output sent there by `exec >`",
             [&](const std::string&) {
                 fs::create_directories(local_ / "shown");
                 writeAll(local_ / "shown" / "a.txt", "");
                 writeAll(local_ / "shown" / "b.txt", "");
                 writeAll(local_ / "script.sh",
                          "exec > " + shown + "\necho line1\nsleep 1\necho line2\ndate -u -d @0 +%F\nls local/shown\n");
                 return sh("bash local/script.sh");
             },
             "line1\nline2\n1970-01-01\na.txt\nb.txt\n"},
            {"xargs running a program per line into it",
             [&](const std::string&) { return sh("printf '1\\n2\\n3\\n4\\n5\\n' | xargs -n1 /bin/echo > " + shown); },
             "1\n2\n3\n4\n5\n"},
            // A program that writes nothing closes its copy before the writer.
            {"a program that writes nothing, then a command, redirected onto it",
             [&](const std::string&) { return sh("{ /bin/true; echo x; } > " + shown); }, "x\n"},
            {"a descriptor kept by `exec 3>`, a program that writes nothing, then a write",
             [&](const std::string&) { return sh("exec 3>" + shown + "; /bin/true; echo y >&3; exec 3>&-"); }, "y\n"},
            {"a descriptor closed by the shell while a background job still writes through it",
             [&](const std::string&) { return sh("exec 3>" + shown + "; (sleep 1; echo z >&3) & exec 3>&-; wait"); },
             "z\n"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            const auto before = portalCopy();
            const auto replaced = documentId();
            ASSERT_GT(replaced, 0) << "the document is on the portal before the case";
            portal().clearRequests();
            ASSERT_EQ(c.run(before), 0);
            awaitReleases();
            EXPECT_EQ(changesSent(),
                      (std::vector<std::string>{"POST /api/v1/blobs", "POST /api/v1/clients/101/documents/batch_create",
                                                "DELETE /api/v1/clients/101/documents/" + std::to_string(replaced)}));
            EXPECT_EQ(documentsIn(aliceSource).count(name), 1u);
            EXPECT_EQ(portalCopy(), c.content);
            EXPECT_EQ(readAll(file), c.content);
        }
    }
    EXPECT_TRUE(UnsentFiles::list(cacheDir_).empty()) << "everything reached the portal";
}

// A process's own close of the only open it made for writing sends what
// was written, whatever copies of that descriptor it keeps: a program that
// writes, duplicates the descriptor, closes the first copy and writes again
// replaces the document at each of its two closes, and the portal ends
// with the final content.
TEST_F(DriveMountTest, AProcesssOwnCloseSendsWhatItWroteAndALaterCloseSendsTheRest) {
    const std::string name = "Receipts.txt";
    const auto file = at("Alice Smith/Source Documents/" + name);
    const auto portalCopy = [&] {
        const auto docs = documentsIn(aliceSource);
        const auto found = docs.find(name);
        return found == docs.end() ? std::string("<none>") : found->second;
    };
    const std::vector<std::string> replacement = {"POST /api/v1/blobs",
                                                  "POST /api/v1/clients/101/documents/batch_create"};
    portal().clearRequests();
    const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::write(fd, "first, ", 7), 7);
    const int copy = ::dup(fd);
    ASSERT_GE(copy, 0);
    ASSERT_EQ(::close(fd), 0);
    EXPECT_EQ(portalCopy(), "first, ") << "the close sent what was written";
    ASSERT_EQ(::write(copy, "written late", 12), 12);
    ASSERT_EQ(::close(copy), 0);
    awaitReleases();
    EXPECT_EQ(portalCopy(), "first, written late");
    EXPECT_EQ(documentsIn(aliceSource).count(name), 1u);
    std::size_t uploads = 0;
    for (const auto& change : changesSent()) uploads += change == replacement[0];
    EXPECT_EQ(uploads, 2u);
    EXPECT_TRUE(UnsentFiles::list(cacheDir_).empty()) << "everything reached the portal";
}

// Counts the writes of the list of unsent files in a cache folder: each is
// a new file renamed over the list, which inotify reports before the rename
// returns. Both ends of each rename are watched: inotify merges an event
// with the one queued just before it when they are alike, and a rename's
// two ends never are.
class ListWrites {
public:
    explicit ListWrites(const fs::path& cacheDir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        watching_ = fd_ >= 0 && ::inotify_add_watch(fd_, cacheDir.c_str(), IN_MOVED_FROM | IN_MOVED_TO) >= 0;
    }
    ~ListWrites() {
        if (fd_ >= 0) ::close(fd_);
    }
    ListWrites(const ListWrites&) = delete;
    ListWrites& operator=(const ListWrites&) = delete;

    bool watching() const { return watching_; }
    // The writes since the last call.
    int taken() {
        int count = 0;
        alignas(inotify_event) char buffer[64 * 1024];
        for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
            for (const char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(at);
                EXPECT_EQ(event->mask & IN_Q_OVERFLOW, 0u) << "writes went uncounted";
                if ((event->mask & IN_MOVED_TO) && event->len > 0 &&
                    std::string(event->name) == UnsentFiles::listFileName)
                    ++count;
                at += sizeof(inotify_event) + event->len;
            }
        }
        return count;
    }

private:
    int fd_ = -1;
    bool watching_ = false;
};

// The list of unsent files on the disk names a file from the moment its
// content differs from the portal's: by the time the first write through an
// open returns, with the file still open, so that a drive that dies then
// keeps the edit; and it lets the file go once the content reached the
// portal. It is written once for each of these two changes and never in
// between: a `cp -r` of many small files writes it at most twice a file.
TEST_F(DriveMountTest, TheUnsentListOnDiskNamesAnEditFromItsFirstWriteUntilItIsSent) {
    const auto listFile = cacheDir_ / UnsentFiles::listFileName;
    fs::create_directories(cacheDir_);  // made at the first copy; watched before
    ListWrites writes(cacheDir_);
    ASSERT_TRUE(writes.watching()) << std::strerror(errno);

    constexpr int files = 40;
    fs::create_directories(local_ / "small");
    for (int i = 0; i < files; ++i) writeAll(local_ / "small" / ("file-" + std::to_string(i) + ".txt"), "small");
    ASSERT_EQ(sh("cp -r local/small 'mnt/Alice Smith/Shared Notes/small'"), 0);
    awaitReleases();
    EXPECT_EQ(documentsIn(folderNamed(alice, "small")).size(), static_cast<std::size_t>(files));
    const int cpWrites = writes.taken();
    std::printf("[ figures ] cp -r of %d files wrote the list %d times\n", files, cpWrites);
    EXPECT_LE(cpWrites, 2 * files) << "the list is written at most twice a file";
    EXPECT_EQ(readAll(listFile), "{}") << "everything reached the portal";

    // Written through an open that stays open: a new file, a document
    // written over in place, appended to, and emptied by its open.
    struct Case {
        const char* name;
        int flags;
        std::string first, second;
    };
    const Case cases[] = {
        {"Open New.txt", O_WRONLY | O_CREAT | O_EXCL, "new ", "file"},
        {"Receipts.txt", O_WRONLY, "REC", "EIPTS"},
        {"Receipts.txt", O_WRONLY | O_APPEND, "more ", "lines"},
        {"W-2 2023.pdf", O_WRONLY | O_TRUNC, "emptied ", "then written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", flags " + std::to_string(c.flags));
        const auto file = at("Alice Smith/Source Documents/" + std::string(c.name));
        const std::string volumePath = "/Alice Smith/Source Documents/" + std::string(c.name);
        const std::string original = (c.flags & O_CREAT) ? "" : readAll(file);
        // The content once `text` is written through the open.
        const auto after = [&](const std::string& text) {
            if (c.flags & O_APPEND) return original + text;
            if (c.flags & (O_CREAT | O_TRUNC)) return text;
            return text + original.substr(std::min(original.size(), text.size()));
        };
        (void)writes.taken();
        const int fd = ::open(file.c_str(), c.flags, 0644);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        ASSERT_EQ(::write(fd, c.first.data(), c.first.size()), static_cast<ssize_t>(c.first.size()));
        // Read from the disk while the file is open, as the next mount
        // would find it after a crash.
        const auto listed = readAll(listFile);
        EXPECT_NE(listed.find("\"" + volumePath + "\""), std::string::npos) << listed;
        const auto unsent = UnsentFiles::list(cacheDir_);
        ASSERT_EQ(unsent.size(), 1u);
        EXPECT_NE(listed.find(unsent.front().first.string()), std::string::npos) << listed;
        EXPECT_EQ(readAll(unsent.front().first), after(c.first));
        const int listedWrites = writes.taken();
        EXPECT_GE(listedWrites, 1);
        ASSERT_EQ(::write(fd, c.second.data(), c.second.size()), static_cast<ssize_t>(c.second.size()));
        EXPECT_EQ(writes.taken(), 0) << "a later write leaves the list alone";
        EXPECT_EQ(::close(fd), 0) << std::strerror(errno);
        awaitReleases();
        ASSERT_EQ(documentsIn(aliceSource).count(c.name), 1u);
        EXPECT_EQ(documentsIn(aliceSource).find(c.name)->second, after(c.first + c.second));
        EXPECT_EQ(readAll(listFile), "{}") << "sent: the list on disk lets it go";
        EXPECT_LE(listedWrites + writes.taken(), 2) << "twice for the whole edit";
    }

    vellora::portal::Fault refusal;
    refusal.method = "POST";
    refusal.path = "/api/v1/blobs";
    refusal.nth = 0;
    refusal.status = 500;
    refusal.body = "{}";
    portal().addFault(refusal);
    const auto file = at("Alice Smith/Source Documents/Receipts.txt");
    const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ASSERT_EQ(::write(fd, "kept", 4), 4);
    errno = 0;
    EXPECT_EQ(::close(fd), -1);
    EXPECT_EQ(errno, EIO);
    // Read at once from the disk: the close has returned.
    const auto kept = readAll(listFile);
    EXPECT_NE(kept.find("\"/Alice Smith/Source Documents/Receipts.txt\""), std::string::npos) << kept;
    const auto unsent = UnsentFiles::list(cacheDir_);
    ASSERT_EQ(unsent.size(), 1u);
    EXPECT_NE(kept.find(unsent.front().first.string()), std::string::npos) << kept;
    EXPECT_EQ(readAll(unsent.front().first), "kept");
    awaitReleases();

    // Sent at last: the list on disk lets it go.
    portal().clearFaults();
    ASSERT_EQ(sh("echo sent > 'mnt/Alice Smith/Source Documents/Receipts.txt'"), 0);
    awaitReleases();
    EXPECT_EQ(documentsIn(aliceSource).find("Receipts.txt")->second, "sent\n");
    EXPECT_EQ(readAll(listFile), "{}");
}

// A refused replacement leaves the portal's document as it was and keeps
// the edit: the program's last close reports it where the close that sends
// is the program's own, and otherwise the edit is kept as unsent.
TEST_F(DriveMountTest, ARefusedReplacementKeepsThePortalsDocumentAndTheEdit) {
    addPortalDocument(779101, aliceSource, "co:lon.txt", "listed escaped\n");
    vellora::portal::Fault refusal;
    refusal.method = "POST";
    refusal.path = "/api/v1/blobs";
    refusal.nth = 0;
    refusal.status = 500;
    refusal.body = "{}";
    portal().addFault(refusal);
    struct Spelling {
        std::string portal;  // the document's name on the portal
        std::string shown;   // the name the drive shows it under
        std::string typed;   // the name the programs open
    };
    const Spelling spellings[] = {
        {"Receipts.txt", "Receipts.txt", "Receipts.txt"},
        {"co:lon.txt", "co%3Alon.txt", "co:lon.txt"},
        {"co:lon.txt", "co%3Alon.txt", "co%3Alon.txt"},
    };
    for (const auto& spelling : spellings) {
        SCOPED_TRACE("opened as " + spelling.typed);
        const std::string& name = spelling.portal;
        const std::string shown = "'mnt/Alice Smith/Source Documents/" + spelling.typed + "'";
        const auto file = at("Alice Smith/Source Documents/" + spelling.typed);
        const auto original = documentsIn(aliceSource).find(name)->second;
        // EIO when cat failed (exit status 1) with an I/O error of its own
        // output; else the exit status.
        const auto catFailed = [&](int status) {
            std::string said = readAll(root_ / "stderr");
            fs::remove(root_ / "stderr");
            return status == 1 && said.find("cat: write error: Input/output error") != std::string::npos ? EIO : status;
        };
        const std::string folder = "/Alice Smith/Source Documents/";
        const auto keptEdit = [&]() -> std::string {
            const auto unsent = UnsentFiles::list(cacheDir_);
            for (const auto& [kept, path] : unsent) {
                // Kept under any spelling of its name (the one its entry
                // shows): each leads to the document.
                if (path.starts_with(folder) && spellSamePortalName(path.substr(folder.size()), spelling.shown)) {
                    return readAll(kept);
                }
            }
            return "<none kept>";
        };
        struct Case {
            const char* what;
            std::function<int()> run;  // 0, else the errno the program saw
            int error;                 // what the program is to see
            std::string edit;
        } cases[] = {
            {"bash's printf redirected onto it",
             [&] { return sh("bash -c \"printf 'new notes\\n' > " + shown + "\""); }, 0, "new notes\n"},
            {"opened with O_TRUNC, duplicated, one copy closed, then written",
             [&] {
                 const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC);
                 if (fd < 0) return errno;
                 const int copy = ::dup(fd);
                 if (copy < 0) return errno;
                 if (::close(fd) != 0) return errno;
                 if (::write(copy, "written late", 12) != 12) return errno;
                 return ::close(copy) == 0 ? 0 : errno;
             },
             EIO, "written late"},
            {"emptied by `: >`", [&] { return sh(": > " + shown); }, 0, ""},
            {"opened, written and closed once",
             [&] {
                 const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC);
                 if (fd < 0) return errno;
                 if (::write(fd, "one open", 8) != 8) return errno;
                 return ::close(fd) == 0 ? 0 : errno;
             },
             EIO, "one open"},
            // cat reports a failed close of its output and exits 1. The shell is
            // bash, which opens the file in the process that becomes cat (dash
            // opens it itself and lends cat the descriptor, and its own close,
            // whose failure it does not report, is the last).
            {"a program's output redirected onto it",
             [&] {
                 writeAll(local_ / "src.txt", "from cat");
                 return catFailed(sh("bash -c \"cat local/src.txt > " + shown + "\""));
             },
             EIO, "from cat"},
            // A lock taken through a descriptor of the file open for appending
            // is not the writer's: cat's own close still sends and reports.
            {"a program's output redirected onto it under a lock on the file",
             [&] {
                 writeAll(local_ / "src.txt", "under lock");
                 writeAll(local_ / "locked.sh",
                          "F=" + shown + "\nexec 9>>\"$F\"\nflock 9\ncat local/src.txt > \"$F\"\n");
                 return catFailed(sh("bash local/locked.sh"));
             },
             EIO, "under lock"},
            // Four threads write their own parts through opens of their own and
            // close them while the main thread holds its open: the process's
            // last close of the file sends it, and reports.
            {"written by four threads while the main thread holds it open",
             [&] {
                 const int held = ::open(file.c_str(), O_WRONLY | O_TRUNC);
                 if (held < 0) return errno;
                 std::vector<std::thread> threads;
                 std::array<int, 4> written{};
                 for (int i = 0; i < 4; ++i) {
                     threads.emplace_back([&, i] {
                         const int fd = ::open(file.c_str(), O_WRONLY);
                         const std::string part = "t" + std::to_string(i);
                         written[i] = fd >= 0 && ::pwrite(fd, part.data(), 2, 2 * i) == 2 ? 0 : errno;
                         if (fd >= 0) ::close(fd);
                     });
                 }
                 for (auto& thread : threads) thread.join();
                 for (const int problem : written) {
                     if (problem != 0) return problem;
                 }
                 return ::close(held) == 0 ? 0 : errno;
             },
             EIO, "t0t1t2t3"},
            // The written open stays with a child after the parent's close of
            // it, which another open of the parent's defers: the parent's last
            // close of the file sends it, and reports.
            {"written, left with a child, and closed while another open is held",
             [&] {
                 const int written = ::open(file.c_str(), O_WRONLY | O_TRUNC);
                 if (written < 0) return errno;
                 if (::write(written, "left with a child", 17) != 17) return errno;
                 int hold[2];
                 if (::pipe(hold) != 0) return errno;
                 const pid_t child = ::fork();
                 if (child < 0) return errno;
                 if (child == 0) {
                     // Keeps the written open until the parent lets go.
                     ::close(hold[1]);
                     char byte;
                     (void)!::read(hold[0], &byte, 1);
                     ::_exit(0);
                 }
                 ::close(hold[0]);
                 const int other = ::open(file.c_str(), O_WRONLY);
                 const int first = ::close(written) == 0 ? 0 : errno;
                 const int last = other >= 0 && ::close(other) == 0 ? 0 : errno;
                 ::close(hold[1]);
                 int status = 0;
                 ::waitpid(child, &status, 0);
                 return first != 0 ? first : last;
             },
             EIO, "left with a child"},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            EXPECT_EQ(c.run(), c.error);
            awaitReleases();
            const auto docs = documentsIn(aliceSource);
            EXPECT_EQ(docs.count(name), 1u);
            EXPECT_EQ(docs.find(name) == docs.end() ? std::string("<none>") : docs.find(name)->second, original)
                << "the portal's document is untouched";
            EXPECT_EQ(keptEdit(), c.edit);
        }
    }
}

// Names from the portal with control or direction characters show on one
// line and in their own order, escaped as %XX like the nine characters a
// name may not hold; a name written back with such escapes reaches the
// portal with its characters.
TEST_F(DriveMountTest, ControlAndDirectionCharactersInNamesAreEscaped) {
    portal().withState([&](vellora::portal::PortalState& state) {
        firm(state).clients[150] = {{"id", 150},
                                    {"account_name", "Line1\nLine2\tTabbed"},
                                    {"created_at", "2024-01-01T00:00:00.000Z"},
                                    {"updated_at", "2031-01-01T00:00:00.000Z"}};
    });
    addPortalDocument(777002, aliceSource, "Evil \u202Etxt.exe", "not a program");
    EXPECT_EQ(out("ls mnt"), "Alice Smith\nBob & Carol Jones\nLine1%0ALine2%09Tabbed\nNorthwind Traders LLC\n");
    const std::string folder = "mnt/Alice Smith/Source Documents/";
    EXPECT_EQ(out("ls '" + folder + "'"), "Evil %E2%80%AEtxt.exe\nReceipts.txt\nW-2 2023.pdf\n");
    EXPECT_EQ(readAll(at("Alice Smith/Source Documents/Evil %E2%80%AEtxt.exe")), "not a program");

    ASSERT_EQ(sh("mv '" + folder + "Receipts.txt' '" + folder + "Two%0ALines%E2%81%A7.txt'"), 0);
    EXPECT_EQ(documentsIn(aliceSource).count("Two\nLines\u2067.txt"), 1u) << "the portal has the characters";
    EXPECT_EQ(out("ls '" + folder + "'"), "Evil %E2%80%AEtxt.exe\nTwo%0ALines%E2%81%A7.txt\nW-2 2023.pdf\n");
}

// A "%" of a portal name shows as it is unless it would read as one of the
// drive's escapes, and then as "%25": "lit%0Aname.txt" and a name with a
// real new line show as two names, and an editor's save onto either (a
// temporary file moved over it with `mv -f`, as gio and office programs
// save) or a rename keeps each portal name as it was.
TEST_F(DriveMountTest, PortalNamesHoldingPercentSignsComeBackUnchangedThroughSavesAndRenames) {
    addPortalDocument(777003, aliceSource, "lit%0Aname.txt", "literal");
    addPortalDocument(777004, aliceSource, "lit\nname.txt", "new line");
    addPortalDocument(777005, aliceSource, "50% off.pdf", "%PDF sale");
    addPortalDocument(777006, aliceSource, "%25 and %3A.txt", "escapes");
    const std::string folder = "mnt/Alice Smith/Source Documents/";
    EXPECT_EQ(out("LC_ALL=C ls '" + folder + "'"),
              "%2525 and %253A.txt\n50% off.pdf\nReceipts.txt\nW-2 2023.pdf\nlit%0Aname.txt\nlit%250Aname.txt\n");
    EXPECT_EQ(readAll(at("Alice Smith/Source Documents/lit%250Aname.txt")), "literal");
    EXPECT_EQ(readAll(at("Alice Smith/Source Documents/lit%0Aname.txt")), "new line");

    // As gio saves: the content goes into a hidden temporary file, which
    // is then moved over the name.
    const auto saveOnto = [&](const std::string& shown) {
        const std::string temporary = "'" + folder + ".goutputstream-" + std::to_string(shown.size()) + "'";
        return "printf saved > " + temporary + " && mv -f " + temporary + " '" + folder + shown + "'";
    };
    Docs expected = documentsIn(aliceSource);
    struct Step {
        const char* what;
        std::string command;
        std::string portalName;    // the document the step writes
        std::string replacedName;  // its name before, when it changes
    } steps[] = {
        {"a save onto the literal name", saveOnto("lit%250Aname.txt"), "lit%0Aname.txt", ""},
        {"a save onto the name with a new line", saveOnto("lit%0Aname.txt"), "lit\nname.txt", ""},
        {"a save onto a name with a plain percent sign", saveOnto("50% off.pdf"), "50% off.pdf", ""},
        {"a save onto a name with escaped percent signs", saveOnto("%2525 and %253A.txt"), "%25 and %3A.txt", ""},
        {"a rename to a name with a literal escape",
         "mv '" + folder + "Receipts.txt' '" + folder + "paid%250A.txt' && printf saved > '" + folder +
             "paid%250A.txt'",
         "paid%0A.txt", "Receipts.txt"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_EQ(sh(step.command), 0);
        awaitReleases();
        if (!step.replacedName.empty()) expected.erase(step.replacedName);
        expected.erase(step.portalName);
        expected.emplace(step.portalName, "saved");
        EXPECT_EQ(documentsIn(aliceSource), expected);
    }
    EXPECT_EQ(out("LC_ALL=C ls '" + folder + "'"),
              "%2525 and %253A.txt\n50% off.pdf\nW-2 2023.pdf\nlit%0Aname.txt\nlit%250Aname.txt\npaid%250A.txt\n");
}

// Documents of one name show as "<name>" (the lowest portal id) and
// "<name> (<portal id>)<ext>". A save replaces a document with a new one of
// a new id, and each name keeps leading to the document that was saved
// through it: a second save through the same name (an editor's second :w,
// another `>>`) reaches it again, and only it. So for each save a program
// makes, twice, on every document of two and of three namesakes, with and
// without a character the drive escapes.
TEST_F(DriveMountTest, EachNameOfDocumentsOfOneNameKeepsItsDocumentThroughRepeatedSaves) {
    const std::string folder = "mnt/Alice Smith/Source Documents/";
    struct Save {
        const char* what;
        bool appends;
        std::function<int(const std::string& path, const std::string& piece)> run;  // 0, else an errno or status
    } saves[] = {
        {"`>>`", true,
         [&](const std::string& path, const std::string& piece) {
             return sh("printf '%s' '" + piece + "' >> '" + path + "'");
         }},
        {"a write in place, as vim writes", false,
         [&](const std::string& path, const std::string& piece) {
             const int fd = ::open((root_ / path).c_str(), O_WRONLY | O_TRUNC);
             if (fd < 0) return errno;
             if (::write(fd, piece.data(), piece.size()) != static_cast<ssize_t>(piece.size())) return errno;
             if (::fsync(fd) != 0) return errno;
             return ::close(fd) == 0 ? 0 : errno;
         }},
        {"a temporary file moved over it", false,
         [&](const std::string& path, const std::string& piece) {
             const std::string temporary = "'" + folder + ".save-in-progress'";
             return sh("printf '%s' '" + piece + "' > " + temporary + " && mv -f " + temporary + " '" + path + "'");
         }},
        {"python's open and write", false,
         [&](const std::string& path, const std::string& piece) {
             return sh("python3 -c 'import sys; open(sys.argv[1], \"w\").write(sys.argv[2])' '" + path + "' '" + piece +
                       "'");
         }},
        // An unlink, then a new file of the name: a replace, which sends
        // the new content first, as any save does.
        {"mv -f from another file system", false,
         [&](const std::string& path, const std::string& piece) {
             return sh("printf '%s' '" + piece + "' > local/piece && mv -f local/piece '" + path + "'");
         }},
    };
    struct Namesakes {
        std::string portalName;
        int count;
    } groups[] = {{"Meeting notes.txt", 2}, {"Board notes.txt", 3}, {"Call: notes.txt", 2}, {"Plan: notes.txt", 3}};
    std::int64_t nextId = 95001;
    for (const auto& group : groups) {
        SCOPED_TRACE(group.portalName);
        for (int i = 0; i < group.count; ++i) {
            addPortalDocument(nextId++, aliceSource, group.portalName, "document " + std::to_string(i) + "\n");
        }
        const auto stem = group.portalName.substr(0, 4);
        const auto shownNames = [&] {
            std::vector<std::string> names;
            std::istringstream listing(out("LC_ALL=C ls '" + folder + "'"));
            for (std::string line; std::getline(listing, line);) {
                if (line.rfind(stem, 0) == 0) names.push_back(line);
            }
            return names;
        };
        const auto names = shownNames();
        ASSERT_EQ(names.size(), static_cast<std::size_t>(group.count)) << ::testing::PrintToString(names);
        // What each name reads now.
        std::map<std::string, std::string> contents;
        for (const auto& name : names) contents[name] = readAll(root_ / (folder + name));
        const auto documentHolding = [&](const std::string& content) {
            return portal().withState([&](vellora::portal::PortalState& state) -> std::int64_t {
                auto& f = firm(state);
                for (const auto& [id, document] : f.documents) {
                    if (document["doc_dir_id"] == aliceSource && document["name"] == group.portalName &&
                        f.documentContents[id] == content) {
                        return id;
                    }
                }
                return -1;
            });
        };
        for (const auto& name : names) {
            for (const auto& save : saves) {
                for (int round = 1; round <= 2; ++round) {
                    SCOPED_TRACE(name + ", " + save.what + ", save " + std::to_string(round));
                    const std::string piece = std::string(save.what).substr(0, 3) + " " + std::to_string(round) +
                                              " through " + name.substr(0, name.size() - 4) + "\n";
                    const std::string expected = save.appends ? contents[name] + piece : piece;
                    const auto replaced = documentHolding(contents[name]);
                    ASSERT_GT(replaced, 0) << "the name's document is on the portal before the save";
                    portal().clearRequests();
                    ASSERT_EQ(save.run(folder + name, piece), 0);
                    awaitReleases();
                    std::vector<std::string> replacement{
                        "POST /api/v1/blobs", "POST /api/v1/clients/101/documents/batch_create",
                        "DELETE /api/v1/clients/101/documents/" + std::to_string(replaced)};
                    EXPECT_EQ(changesSent(), replacement);
                    EXPECT_EQ(readAll(root_ / (folder + name)), expected);
                    EXPECT_GT(documentHolding(expected), replaced) << "the new content is a new document of the name";
                    EXPECT_EQ(documentsIn(aliceSource).count(group.portalName), static_cast<std::size_t>(group.count));
                    EXPECT_EQ(shownNames(), names) << "every document keeps its name";
                    contents[name] = expected;
                }
            }
        }
        // Every other name still reads its own document.
        for (const auto& name : names) EXPECT_EQ(readAll(root_ / (folder + name)), contents[name]) << name;
    }
}

// Two documents of one name "dup4:d.txt" show as "dup4%3Ad.txt" and
// "dup4%3Ad (<id>).txt". Under either spelling, the unlabelled name means
// the first one alone: `mv -f` from another file system onto it (an unlink,
// then a new file) or a temporary file moved over it replaces that
// document, never the labelled one, and the folder never shows one portal
// name under two spellings.
TEST_F(DriveMountTest, AReplaceOntoEitherSpellingOfANameHeldTwiceReachesTheOneDocumentItShows) {
    addPortalDocument(95101, aliceSource, "dup4:d.txt", "first");
    addPortalDocument(95102, aliceSource, "dup4:d.txt", "second");
    const std::string folder = "mnt/Alice Smith/Source Documents/";
    const auto dupNames = [&] {
        std::vector<std::string> names;
        std::istringstream listing(out("LC_ALL=C ls '" + folder + "'"));
        for (std::string line; std::getline(listing, line);) {
            if (line.rfind("dup4", 0) == 0) names.push_back(line);
        }
        return names;
    };
    ASSERT_EQ(dupNames(), (std::vector<std::string>{"dup4%3Ad (95102).txt", "dup4%3Ad.txt"}));
    struct Step {
        const char* what;
        std::string command;
        std::string content;
    } steps[] = {
        {"mv -f from another file system onto the typed spelling",
         "printf m1 > local/m1 && mv -f local/m1 '" + folder + "dup4:d.txt'", "m1"},
        {"mv -f from another file system onto the shown spelling",
         "printf m2 > local/m2 && mv -f local/m2 '" + folder + "dup4%3Ad.txt'", "m2"},
        {"mv -f from another file system onto the typed spelling again",
         "printf m3 > local/m3 && mv -f local/m3 '" + folder + "dup4:d.txt'", "m3"},
        {"a temporary file moved over the typed spelling",
         "printf m4 > '" + folder + ".tmp-m4' && mv -f '" + folder + ".tmp-m4' '" + folder + "dup4:d.txt'", "m4"},
        {"a temporary file moved over the shown spelling",
         "printf m5 > '" + folder + ".tmp-m5' && mv -f '" + folder + ".tmp-m5' '" + folder + "dup4%3Ad.txt'", "m5"},
        // As a file manager lists the folder between the two steps.
        {"a removal, a listing, then a new file of the typed spelling",
         "rm '" + folder + "dup4:d.txt' && ls '" + folder + "' >/dev/null && printf m6 > '" + folder + "dup4:d.txt'",
         "m6"},
        {"a removal, a listing, then a new file of the shown spelling",
         "rm '" + folder + "dup4%3Ad.txt' && ls '" + folder + "' >/dev/null && printf m7 > '" + folder +
             "dup4%3Ad.txt'",
         "m7"},
    };
    std::string before = "first";
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        ASSERT_EQ(sh(step.command), 0) << readAll(root_ / "stderr");
        awaitReleases();
        const auto docs = documentsIn(aliceSource);
        const auto [from, to] = docs.equal_range("dup4:d.txt");
        std::multiset<std::string> held;
        for (auto it = from; it != to; ++it) held.insert(it->second);
        EXPECT_EQ(held, (std::multiset<std::string>{step.content, "second"}));
        EXPECT_EQ(readAll(at("Alice Smith/Source Documents/dup4:d.txt")), step.content);
        EXPECT_EQ(readAll(at("Alice Smith/Source Documents/dup4%3Ad.txt")), step.content);
        EXPECT_EQ(readAll(at("Alice Smith/Source Documents/dup4%3Ad (95102).txt")), "second");
        const auto names = dupNames();
        ASSERT_EQ(names.size(), 2u) << ::testing::PrintToString(names);
        EXPECT_EQ(names.front(), "dup4%3Ad (95102).txt");
        before = step.content;
    }
    EXPECT_TRUE(UnsentFiles::list(cacheDir_).empty()) << "everything reached the portal";
}

// A save whose old version the portal will not delete leaves two documents
// of the name on the portal. The name that was saved keeps reading what was
// saved; the old version shows under a labelled name and reads the old
// content, never into the saved one's copy; and saving again through either
// name sends what it reads plus the new line.
TEST_F(DriveMountTest, ASaveWhoseOldVersionStaysKeepsEachNameOnItsOwnContent) {
    addPortalDocument(95201, aliceSource, "clob1.txt", "seed\n");
    const std::string folder = "mnt/Alice Smith/Source Documents/";
    const auto saved = at("Alice Smith/Source Documents/clob1.txt");
    const auto old = at("Alice Smith/Source Documents/clob1 (95201).txt");
    ASSERT_EQ(listThrough(at("Alice Smith/Source Documents")), 0);
    ASSERT_EQ(readAll(saved), "seed\n");
    vellora::portal::Fault refusal;
    refusal.method = "DELETE";
    refusal.path = "/api/v1/clients/101/documents/95201";
    refusal.nth = 0;
    refusal.status = 503;
    refusal.body = "{}";
    portal().addFault(refusal);

    ASSERT_EQ(sh("echo more >> '" + folder + "clob1.txt'"), 0);
    awaitReleases();
    EXPECT_EQ(readAll(saved), "seed\nmore\n");
    EXPECT_EQ(out("LC_ALL=C ls '" + folder + "' | grep clob1"), "clob1 (95201).txt\nclob1.txt\n");
    EXPECT_EQ(readAll(saved), "seed\nmore\n") << "after a listing";
    EXPECT_EQ(readAll(old), "seed\n");
    EXPECT_EQ(readAll(saved), "seed\nmore\n") << "after the old version was read";

    portal().clearFaults();
    ASSERT_EQ(sh("echo again >> '" + folder + "clob1.txt'"), 0);
    ASSERT_EQ(sh("echo other >> '" + folder + "clob1 (95201).txt'"), 0);
    awaitReleases();
    EXPECT_EQ(readAll(saved), "seed\nmore\nagain\n");
    EXPECT_EQ(readAll(old), "seed\nother\n");
    const auto docs = documentsIn(aliceSource);
    const auto [from, to] = docs.equal_range("clob1.txt");
    std::multiset<std::string> held;
    for (auto it = from; it != to; ++it) held.insert(it->second);
    // Each save reached the portal whole and replaced the version its name
    // read, under the portal name.
    EXPECT_EQ(held, (std::multiset<std::string>{"seed\nmore\nagain\n", "seed\nother\n"}));
    EXPECT_EQ(out("LC_ALL=C ls '" + folder + "' | grep clob1"), "clob1 (95201).txt\nclob1.txt\n");
}

// A portal name whose shown spelling would pass the file system's 255
// bytes shows shortened, keeping its extension and never cut inside an
// escape; the name typed in full reaches the same document, and a save
// through either never renames it on the portal.
TEST_F(DriveMountTest, ANameTooLongToShowIsReachedUnderItsTypedSpellingAndKeepsItsPortalName) {
    const std::string folder = "mnt/Alice Smith/Source Documents/";
    struct Case {
        std::string portalName;
    } cases[] = {
        {std::string(236, 'a') + " 10:30 v2: ok.txt"},
        {std::string(90, ':') + " notes.txt"},
        {"q" + std::string(90, '?') + ".txt"},
        {"s" + std::string(90, '*') + ".txt"},
    };
    std::int64_t id = 95301;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.portalName);
        addPortalDocument(id, aliceSource, c.portalName, "long\n");
        const auto first = c.portalName.substr(0, 1);
        std::string shown;
        std::istringstream listing(out("LC_ALL=C ls '" + folder + "'"));
        for (std::string line; std::getline(listing, line);) {
            if (line.rfind(first == ":" ? "%3A" : first, 0) == 0 && line.size() > 90) shown = line;
        }
        ASSERT_FALSE(shown.empty());
        EXPECT_LE(shown.size(), 255u);
        EXPECT_TRUE(shown.ends_with(".txt")) << shown;
        // What is shown reads back as the start of the portal name.
        const auto start = portalNameFromVolumeName(shown.substr(0, shown.size() - 4));
        EXPECT_EQ(c.portalName.substr(0, start.size()), start) << shown;
        const auto typed = at("Alice Smith/Source Documents/" + c.portalName);
        EXPECT_EQ(readThrough(typed), std::make_pair(0, std::string("long\n")));

        portal().clearRequests();
        ASSERT_EQ(sh("echo more >> '" + typed.string() + "'"), 0) << readAll(root_ / "stderr");
        awaitReleases();
        EXPECT_EQ(changesSent(),
                  (std::vector<std::string>{"POST /api/v1/blobs", "POST /api/v1/clients/101/documents/batch_create",
                                            "DELETE /api/v1/clients/101/documents/" + std::to_string(id)}));
        EXPECT_EQ(readAll(root_ / (folder + shown)), "long\nmore\n");
        EXPECT_EQ(documentsIn(aliceSource).count(c.portalName), 1u) << "the portal name is kept by `>>`";

        ASSERT_EQ(sh("printf moved > local/m && mv -f local/m '" + folder + shown + "'"), 0)
            << readAll(root_ / "stderr");
        awaitReleases();
        const auto docs = documentsIn(aliceSource);
        EXPECT_EQ(docs.count(c.portalName), 1u) << "the portal name is kept: " << ::testing::PrintToString(docs);
        if (docs.count(c.portalName) == 1) {
            EXPECT_EQ(docs.find(c.portalName)->second, "moved");
        }
        EXPECT_EQ(readThrough(typed), std::make_pair(0, std::string("moved")));

        ASSERT_EQ(sh("printf renamed > '" + folder + ".tmp-long' && mv -f '" + folder + ".tmp-long' '" + folder +
                     shown + "'"),
                  0)
            << readAll(root_ / "stderr");
        awaitReleases();
        const auto renamed = documentsIn(aliceSource);
        EXPECT_EQ(renamed.count(c.portalName), 1u) << "the portal name is kept by a rename over the shown name";
        if (renamed.count(c.portalName) == 1) {
            EXPECT_EQ(renamed.find(c.portalName)->second, "renamed");
        }
        EXPECT_EQ(out("LC_ALL=C ls '" + folder + "' | grep -c -F '" + shown.substr(0, 20) + "'"), "1\n");
        ++id;
    }
}

// A name holding a character the drive escapes has two spellings on the
// drive, the shown one ("co%3Alon.txt") and the one with the character
// itself ("co:lon.txt"), and both name the one document: an open under
// either reaches it, and only O_TRUNC empties it. `>>` appends, `touch`
// and an open that writes nothing send nothing, a write in place keeps the
// rest, O_EXCL fails; each change replaces the document once. So for a
// file made on the drive (still listed as it was typed), after a remount
// (listed escaped) and for a document made on the portal, through every
// character the drive escapes.
TEST_F(DriveMountTest, AnOpenUnderEitherSpellingOfANameNeverEmptiesTheDocumentUnlessItTruncates) {
    struct Name {
        std::string portal;  // the document's name on the portal
        std::string typed;   // the spelling with the characters (none for "/")
        std::string shown;   // the spelling a listing shows
    };
    std::vector<Name> names = {
        {"co:lon.txt", "co:lon.txt", "co%3Alon.txt"},
        {"back\\slash.txt", "back\\slash.txt", "back%5Cslash.txt"},
        {"star*.txt", "star*.txt", "star%2A.txt"},
        {"what?.txt", "what?.txt", "what%3F.txt"},
        {"quo\"te.txt", "quo\"te.txt", "quo%22te.txt"},
        {"less<.txt", "less<.txt", "less%3C.txt"},
        {"more>.txt", "more>.txt", "more%3E.txt"},
        {"pi|pe.txt", "pi|pe.txt", "pi%7Cpe.txt"},
        {"sl/ash.txt", "", "sl%2Fash.txt"},
        {"new\nline.txt", "new\nline.txt", "new%0Aline.txt"},
        {"tab\t.txt", "tab\t.txt", "tab%09.txt"},
        {"del\x7F.txt", "del\x7F.txt", "del%7F.txt"},
        {"c1\u0085.txt", "c1\u0085.txt", "c1%C2%85.txt"},
        {"alm\u061C.txt", "alm\u061C.txt", "alm%D8%9C.txt"},
        {"lrm\u200E.txt", "lrm\u200E.txt", "lrm%E2%80%8E.txt"},
        {"rlo\u202E.txt", "rlo\u202E.txt", "rlo%E2%80%AE.txt"},
        {"fsi\u2068.txt", "fsi\u2068.txt", "fsi%E2%81%A8.txt"},
        {"ls\u2028.txt", "ls\u2028.txt", "ls%E2%80%A8.txt"},
        // A "%" shows as it is unless it would read as an escape, and then
        // as "%25", in either spelling.
        {"50% :.txt", "50% :.txt", "50% %3A.txt"},
        {"lit%0A:.txt", "lit%250A:.txt", "lit%250A%3A.txt"},
    };
    const std::string folder = "Alice Smith/Source Documents/";
    const std::vector<std::string> oneUpload = {"POST /api/v1/blobs",
                                                "POST /api/v1/clients/101/documents/batch_create"};
    struct Open {
        const char* what;
        int flags;
        std::string write;  // written at `offset`, or at the end with O_APPEND
        off_t offset;
        int error;  // of the open
        std::function<std::string(const std::string&)> after;
    };
    const auto same = [](const std::string& content) { return content; };
    const std::vector<Open> opens = {
        {"O_CREAT, nothing written", O_WRONLY | O_CREAT, "", 0, 0, same},
        {"touch", O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK, "", 0, 0, same},
        {"O_CREAT | O_EXCL", O_WRONLY | O_CREAT | O_EXCL, "", 0, EEXIST, same},
        {"O_RDWR, nothing written", O_RDWR, "", 0, 0, same},
        {">>", O_WRONLY | O_CREAT | O_APPEND, "+appended", 0, 0,
         [](const std::string& content) { return content + "+appended"; }},
        {"O_RDWR written in place", O_RDWR, "R", 1, 0,
         [](const std::string& content) { return content.substr(0, 1) + "R" + content.substr(2); }},
        {"dd conv=notrunc", O_WRONLY | O_CREAT, "D", 0, 0,
         [](const std::string& content) { return "D" + content.substr(1); }},
        {"O_TRUNC", O_WRONLY | O_CREAT | O_TRUNC, "truncated", 0, 0,
         [](const std::string&) { return std::string("truncated"); }},
    };
    // Runs every open under both spellings of every name, checking the
    // document's content and what reached the portal after each.
    const auto openEveryWay = [&](const std::vector<Name>& names, const std::string& initial) {
        for (const auto& name : names) {
            std::string content = initial;
            for (const auto* spelling : {&name.typed, &name.shown}) {
                if (spelling->empty()) continue;
                for (const auto& open : opens) {
                    SCOPED_TRACE(name.shown + " opened as " + *spelling + " with " + open.what);
                    portal().clearRequests();
                    const auto path = at(folder + *spelling);
                    const int fd = ::open(path.c_str(), open.flags | O_CLOEXEC, 0644);
                    if (open.error != 0) {
                        EXPECT_EQ(fd, -1);
                        EXPECT_EQ(errno, open.error);
                        if (fd >= 0) ::close(fd);
                    } else {
                        ASSERT_GE(fd, 0) << std::strerror(errno);
                        if (std::string(open.what) == "touch") {
                            EXPECT_EQ(::futimens(fd, nullptr), 0);
                        }
                        if (!open.write.empty()) {
                            const auto put = (open.flags & O_APPEND) != 0
                                                 ? ::write(fd, open.write.data(), open.write.size())
                                                 : ::pwrite(fd, open.write.data(), open.write.size(), open.offset);
                            EXPECT_EQ(put, static_cast<ssize_t>(open.write.size()));
                        }
                        EXPECT_EQ(::close(fd), 0);
                    }
                    awaitReleases();
                    const std::string before = content;
                    content = open.after(content);
                    const auto changes = changesSent();
                    if (content == before && open.write.empty()) {
                        EXPECT_TRUE(changes.empty()) << "nothing changed, nothing sent: " << changes.size();
                    } else {
                        ASSERT_EQ(changes.size(), 3u) << "one replacement";
                        EXPECT_EQ(std::vector<std::string>(changes.begin(), changes.begin() + 2), oneUpload);
                        EXPECT_EQ(changes[2].rfind("DELETE /api/v1/clients/101/documents/", 0), 0u) << changes[2];
                    }
                    const auto docs = documentsIn(aliceSource);
                    EXPECT_EQ(docs.count(name.portal), 1u);
                    const auto found = docs.find(name.portal);
                    EXPECT_EQ(found == docs.end() ? std::string("<none>") : found->second, content);
                    EXPECT_EQ(readAll(at(folder + name.shown)), content);
                    if (!name.typed.empty()) {
                        EXPECT_EQ(readAll(at(folder + name.typed)), content);
                    }
                }
            }
            // One file under both names: one number, one size.
            if (!name.typed.empty()) {
                SCOPED_TRACE(name.shown);
                struct stat typed {
                }, shown{};
                ASSERT_EQ(::stat(at(folder + name.typed).c_str(), &typed), 0);
                ASSERT_EQ(::stat(at(folder + name.shown).c_str(), &shown), 0);
                EXPECT_EQ(typed.st_ino, shown.st_ino);
                EXPECT_EQ(typed.st_size, shown.st_size);
            }
        }
    };
    // The names a listing of the folder shows, sorted.
    const auto listed = [&] {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(at(folder))) out.push_back(entry.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    };
    const auto listedOnce = [&](const std::vector<Name>& names, bool typed) {
        const auto shownNames = listed();
        for (const auto& name : names) {
            SCOPED_TRACE(name.shown);
            const std::string& expected = typed && !name.typed.empty() ? name.typed : name.shown;
            const std::string& other = typed && !name.typed.empty() ? name.shown : name.typed;
            EXPECT_EQ(std::count(shownNames.begin(), shownNames.end(), expected), 1);
            if (!other.empty()) {
                EXPECT_EQ(std::count(shownNames.begin(), shownNames.end(), other), 0);
            }
        }
    };

    // Made on the drive: it lists as it was typed until the next mount.
    for (const auto& name : names) {
        writeAll(at(folder + (name.typed.empty() ? name.shown : name.typed)), "saved once");
    }
    awaitReleases();
    listedOnce(names, true);
    {
        SCOPED_TRACE("made on the drive, in the same mount");
        openEveryWay(names, "saved once");
    }
    listedOnce(names, true);

    // Made on the portal, behind the drive's back; and a new mount with a
    // new catalogue, as the app mounts, which lists every name escaped.
    std::vector<Name> portalNames;
    std::int64_t id = 778000;
    for (const auto& name : names) {
        const auto prefixed = [](const std::string& spelling) { return spelling.empty() ? "" : "portal " + spelling; };
        portalNames.push_back({"portal " + name.portal, prefixed(name.typed), prefixed(name.shown)});
        addPortalDocument(++id, aliceSource, portalNames.back().portal, "saved on the portal");
    }
    volume_->unmount();
    volume_->waitForLoopEnd();
    volume_.reset();
    delegate_.reset();
    files_.reset();
    makeCatalogue();
    makeDelegate();
    mountDrive();
    ASSERT_FALSE(HasFatalFailure());
    {
        SCOPED_TRACE("made on the portal, opened before any listing");
        openEveryWay(portalNames, "saved on the portal");
    }
    {
        SCOPED_TRACE("made on the drive, after a new mount");
        openEveryWay(names, "truncated");
    }
    listedOnce(names, false);
    listedOnce(portalNames, false);

    // "%0A" typed for the new line is that character: another name, which
    // an open without O_CREAT does not find.
    EXPECT_EQ(::open(at(folder + "lit%0A:.txt").c_str(), O_WRONLY | O_APPEND), -1);
    EXPECT_EQ(errno, ENOENT);

    // A rename between the two spellings does nothing; a removal under
    // either removes the one document.
    portal().clearRequests();
    const auto docs = documentsIn(aliceSource);
    const auto numberOf = [&](const std::string& spelling) {
        struct stat info {};
        EXPECT_EQ(::stat(at(folder + spelling).c_str(), &info), 0) << spelling;
        return info.st_ino;
    };
    const auto number = numberOf("co%3Alon.txt");
    EXPECT_EQ(::rename(at(folder + "co:lon.txt").c_str(), at(folder + "co%3Alon.txt").c_str()), 0);
    EXPECT_EQ(::rename(at(folder + "co%3Alon.txt").c_str(), at(folder + "co:lon.txt").c_str()), 0);
    EXPECT_TRUE(changesSent().empty());
    EXPECT_EQ(documentsIn(aliceSource), docs);
    listedOnce(names, false);
    EXPECT_EQ(numberOf("co%3Alon.txt"), number) << "the file keeps its number";
    EXPECT_EQ(numberOf("co:lon.txt"), number);
    ASSERT_EQ(::unlink(at(folder + "co:lon.txt").c_str()), 0);
    EXPECT_TRUE(eventually([&] { return documentsIn(aliceSource).count("co:lon.txt") == 0; }));
    EXPECT_EQ(documentsIn(aliceSource).size(), docs.size() - 1);
    for (const auto* spelling : {"co:lon.txt", "co%3Alon.txt"}) {
        SCOPED_TRACE(spelling);
        EXPECT_EQ(::open(at(folder + spelling).c_str(), O_RDONLY | O_CLOEXEC), -1);
        EXPECT_EQ(errno, ENOENT);
    }
    listedOnce({names.begin() + 1, names.end()}, false);
    const auto shownNames = listed();
    EXPECT_EQ(std::count(shownNames.begin(), shownNames.end(), "co%3Alon.txt"), 0);
}

// The tools a user reaches for, under the spelling with the characters
// of documents the drive shows escaped: each keeps the document and
// changes only what it writes.
TEST_F(DriveMountTest, ShellToolsUnderTheSpellingWithTheCharactersKeepTheDocument) {
    addPortalDocument(779001, aliceSource, "co:lon.txt", "saved once\n");
    addPortalDocument(779002, aliceSource, "what?.txt", "saved once");
    addPortalDocument(779003, aliceSource, "star*.txt", "Saved #23");
    addPortalDocument(779004, aliceSource, "back\\slash.txt", "saved");
    const std::string folder = "'mnt/Alice Smith/Source Documents/";
    const bool python = sh("command -v python3 >/dev/null") == 0;
    // Listed, as a user sees them before typing a name.
    ASSERT_EQ(sh("ls " + folder + "' >/dev/null"), 0);
    struct Step {
        const char* what;
        std::string command;
        std::string name;
        std::string content;  // afterwards
    } steps[] = {
        {"echo >>", "echo appended >> " + folder + "co:lon.txt'", "co:lon.txt", "saved once\nappended\n"},
        {"python's append mode",
         "python3 -c 'import sys; open(sys.argv[1], \"a\").write(\"X\")' " + folder + "what?.txt'", "what?.txt",
         "saved onceX"},
        {"dd conv=notrunc", "printf Y | dd of=" + folder + "star*.txt' conv=notrunc status=none", "star*.txt",
         "Yaved #23"},
        {"touch", "touch " + folder + "back\\slash.txt'", "back\\slash.txt", "saved"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (!python && std::string(step.what).find("python") != std::string::npos) continue;
        portal().clearRequests();
        ASSERT_EQ(sh(step.command), 0);
        awaitReleases();
        const auto docs = documentsIn(aliceSource);
        EXPECT_EQ(docs.count(step.name), 1u);
        const auto found = docs.find(step.name);
        EXPECT_EQ(found == docs.end() ? std::string("<none>") : found->second, step.content);
        const auto changes = changesSent();
        EXPECT_EQ(changes.size(), step.content == "saved" ? 0u : 3u) << "one replacement where the content changed";
    }
    EXPECT_EQ(out("LC_ALL=C ls " + folder + "'"),
              "Receipts.txt\nW-2 2023.pdf\nback%5Cslash.txt\nco%3Alon.txt\nstar%2A.txt\nwhat%3F.txt\n");
}

// The drive object as the app makes it: its own store, delegate and REST
// client, mounted against the fake portal. The process's REST client is
// pointed at the portal once, so the portal serves every test of the suite.
// A save shows the date and size it had at its close under either
// spelling of the name, and for either of two documents of one name, once
// the portal holds it and after listings; whatever the kernel kept of
// either spelling.
TEST_F(DriveMountTest, ASavesDateStaysUnderEitherSpellingAndForEitherNamesake) {
    using vellora::fuse::testing::freshStampOf;
    using vellora::fuse::testing::stampOf;
    addPortalDocument(96101, aliceSource, "date:d.txt", "escaped\n");
    addPortalDocument(96102, aliceSource, "twin.txt", "first twin\n");
    addPortalDocument(96103, aliceSource, "twin.txt", "second twin\n");
    const std::string folder = "Alice Smith/Source Documents/";
    ASSERT_EQ(listThrough(at(folder)), 0);
    struct Name {
        std::string opened;               // the name the program saves through
        std::vector<std::string> others;  // other names of the same file
        std::string portalName;
    } names[] = {
        {"date:d.txt", {"date%3Ad.txt"}, "date:d.txt"},
        {"date%3Ad.txt", {"date:d.txt"}, "date:d.txt"},
        {"twin.txt", {}, "twin.txt"},
        {"twin (96103).txt", {}, "twin.txt"},
    };
    int saveNumber = 0;
    for (const auto& name : names) {
        SCOPED_TRACE("saved through " + name.opened);
        const auto file = at(folder + name.opened);
        const std::string content = "save " + std::to_string(++saveNumber) + " through " + name.opened + "\n";
        // As python saves: open, ftruncate, write, fsync, fchmod, close.
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        ASSERT_EQ(::ftruncate(fd, 0), 0);
        ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        ASSERT_EQ(::fsync(fd), 0);
        ASSERT_EQ(::fchmod(fd, 0644), 0);
        ASSERT_EQ(::close(fd), 0) << std::strerror(errno);
        const auto atClose = stampOf(file);
        ASSERT_EQ(atClose.error, 0);
        // The portal holds the save.
        const auto landed = [&] {
            const auto docs = documentsIn(aliceSource);
            const auto [from, to] = docs.equal_range(name.portalName);
            return std::any_of(from, to, [&](const auto& document) { return document.second == content; });
        };
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!landed() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(landed());
        EXPECT_EQ(freshStampOf(file), atClose) << "once the portal holds it";
        for (const auto& other : name.others) EXPECT_EQ(freshStampOf(at(folder + other)), atClose) << other;
        ASSERT_EQ(listThrough(at(folder)), 0);
        EXPECT_EQ(freshStampOf(file), atClose) << "after a listing";
        for (const auto& other : name.others) {
            EXPECT_EQ(freshStampOf(at(folder + other)), atClose) << other << " after a listing";
        }
        ASSERT_EQ(listThrough(at(folder)), 0);
        EXPECT_EQ(stampOf(file), atClose) << "after a second listing";
        EXPECT_EQ(readAll(file), content);
    }
}

// A save's date stays until the document changes elsewhere: another desk
// putting a new version in its place, or the portal listing the document
// with a date other than the one it first listed. Then the file shows the
// portal's date.
TEST_F(DriveMountTest, AChangeFromAnotherDeskShowsTheDocumentsNewDate) {
    using vellora::fuse::testing::freshStampOf;
    using vellora::fuse::testing::stampOf;
    const std::string folder = "Alice Smith/Source Documents/";
    const auto idOf = [&](const std::string& name) {
        return portal().withState([&](vellora::portal::PortalState& state) -> std::int64_t {
            for (const auto& [id, document] : firm(state).documents) {
                if (document["doc_dir_id"] == aliceSource && document["name"] == name) return id;
            }
            return -1;
        });
    };
    struct Change {
        const char* what;
        std::string name;
        std::function<void(std::int64_t id)> make;  // the change, given the saved document's id
        std::int64_t seconds;                       // the date the file shows afterwards
        bool throughATemporaryName = false;         // saved as a new file renamed onto the name
    } changes[] = {
        {"a new version in its place", "desk1.txt",
         [&](std::int64_t id) {
             portal().withState([&](vellora::portal::PortalState& state) {
                 auto& f = firm(state);
                 f.documents.erase(id);
                 f.documentContents.erase(id);
             });
             addPortalDocument(96201, aliceSource, "desk1.txt", "theirs\n");
             portal().withState([&](vellora::portal::PortalState& state) {
                 firm(state).documents[96201]["uploaded_at"] = "2031-01-02T03:04:05.000Z";
             });
         },
         1925089445},
        {"the document listed with another date", "desk2.txt",
         [&](std::int64_t id) {
             portal().withState([&](vellora::portal::PortalState& state) {
                 firm(state).documents[id]["uploaded_at"] = "2031-01-02T03:04:05.000Z";
             });
         },
         1925089445},
        {"the document listed with another date, saved through a temporary name", "desk3.txt",
         [&](std::int64_t id) {
             portal().withState([&](vellora::portal::PortalState& state) {
                 firm(state).documents[id]["uploaded_at"] = "2031-01-02T03:04:05.000Z";
             });
         },
         1925089445, true},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        const auto file = at(folder + change.name);
        if (change.throughATemporaryName) {
            ASSERT_EQ(sh("printf 'mine\\n' > 'mnt/" + folder + ".desk.tmp' && mv 'mnt/" + folder + ".desk.tmp' 'mnt/" +
                         folder + change.name + "'"),
                      0);
        } else {
            ASSERT_EQ(sh("printf 'mine\\n' > 'mnt/" + folder + change.name + "'"), 0);
        }
        awaitReleases();
        ASSERT_EQ(listThrough(at(folder)), 0);
        const auto saved = freshStampOf(file);
        ASSERT_EQ(saved.error, 0);
        const auto id = idOf(change.name);
        ASSERT_GT(id, 0);
        change.make(id);
        ASSERT_EQ(listThrough(at(folder)), 0);
        const auto changed = freshStampOf(file);
        EXPECT_EQ(changed.seconds, change.seconds) << changed;
        EXPECT_NE(changed, saved);
        EXPECT_EQ(stampOf(file), changed) << "and keeps it";
    }
}

class RealDriveMount : public ::testing::Test {
protected:
    using Outcome = std::optional<FoundationError>;

    static void SetUpTestSuite() {
        portal_ = vellora::portal::FakePortal::fromFixtureFile(VL_PORTAL_FIXTURES "/demo.json").release();
        const int port = portal_->start();
        ASSERT_GT(port, 0);
        auto configuration = ApiClientConfiguration::defaults();
        configuration.serverUrl = "http://portal.test:" + std::to_string(port);
        configuration.hostMappings = {{"", 0, "127.0.0.1", 0}};
        ApiClient::setStandartConfiguration(configuration);
    }
    static void TearDownTestSuite() {
        if (portal_) portal_->stop();
        delete portal_;
        portal_ = nullptr;
    }

    void SetUp() override {
        if (auto problem = UserFileSystem::checkAvailability())
            GTEST_SKIP() << "FUSE is not usable here: " << message(*problem);
        root_ = fs::temp_directory_path() / ("vl-real-drive-" + std::to_string(::getpid()) + "-" +
                                             ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        fs::create_directories(mount_ = root_ / "mnt");
        internal::Constants::setCacheDir(root_ / "cache");
        detachMountOnCrash(mount_);
        environment_ = VelloraFileSystem::defaultEnvironment();
        environment_.cacheDir = root_ / "cache";
        environment_.recoveryRoot = root_ / "recovered";
        environment_.logFolder = root_ / "logs";
        environment_.bookmarksFile = root_ / "bookmarks";
        portal_->clearRequests();
    }
    void TearDown() override {
        if (root_.empty()) return;
        EXPECT_FALSE(UserFileSystem::isMountPoint(mount_.string()));
        // While a drive object lives, the console goes into its log, and
        // with it what the test printed of its failures.
        if (HasFailure()) std::cerr << "drive log:\n" << readAll(root_ / "logs" / "Vellora_FUSE.log");
        fs::remove_all(root_);
    }

    static Outcome await(const std::function<void(VelloraFileSystem::Completion)>& request) {
        auto promise = std::make_shared<std::promise<Outcome>>();
        auto future = promise->get_future();
        request([promise](Outcome outcome) { promise->set_value(outcome); });
        if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            return Outcome(FoundationError{"test", -1, "no completion"});
        }
        return future.get();
    }
    // Mounts as the app does: with the actor its own sign-in read.
    Outcome mount(VelloraFileSystem& drive) {
        const SessionActor actor{21, "Employee", "Dana Demo", true, true};
        return await([&](auto done) { drive.mount(mount_.string(), "demo-token", "demo", actor, done); });
    }
    static Outcome unmount(VelloraFileSystem& drive) {
        return await([&](auto done) { drive.unmount(done); });
    }
    // The names in a folder of the mount, sorted.
    std::vector<std::string> namesIn(const fs::path& folder) const {
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error)) names.push_back(entry.path().filename());
        EXPECT_FALSE(error) << "listing " << folder << ": " << error.message();
        std::sort(names.begin(), names.end());
        return names;
    }

    static vellora::portal::FakePortal* portal_;
    fs::path root_, mount_;
    VelloraFileSystem::Environment environment_;
};

vellora::portal::FakePortal* RealDriveMount::portal_ = nullptr;

TEST_F(RealDriveMount, TheDriveObjectMountsThePortalAndSendsChanges) {
    {
        VelloraFileSystem drive({}, environment_);
        const auto mounted = mount(drive);
        ASSERT_FALSE(mounted) << mounted->localizedDescription;
        const auto folder = mount_ / "Bob & Carol Jones" / "Source Documents";
        EXPECT_EQ(readAll(folder / "1099-INT.txt"), "Interest income: 412.17\n");
        writeAll(folder / "1099-DIV.txt", "Dividends: 20.00\n");
        const auto documents = portal_->withState([](vellora::portal::PortalState& state) {
            std::multimap<std::string, std::string> out;
            auto& firm = *state.firm("demo");
            for (const auto& [id, document] : firm.documents) {
                if (document["doc_dir_id"] == bobSource) out.emplace(document["name"], firm.documentContents[id]);
            }
            return out;
        });
        EXPECT_EQ(documents,
                  (Docs{{"1099-DIV.txt", "Dividends: 20.00\n"}, {"1099-INT.txt", "Interest income: 412.17\n"}}));
        EXPECT_FALSE(unmount(drive));
    }
    const auto requests = portal_->requests();
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                            [](const auto& r) { return r.path == "/api/v1/current_actor"; }),
              0)
        << "the drive does not ask again who signed in";
    EXPECT_FALSE(fs::exists(root_ / "cache")) << "the cache is wiped after a clean unmount";
}

// An edit the portal refused stays in the cache when Recovered cannot take
// it (its folder cannot be made; its disk is full). The next mount reads
// the document as that edit, the newest content on this machine, never
// downloads the portal's older version over it, and once Recovered can be
// written the edit arrives there byte for byte.
TEST_F(RealDriveMount, AnEditRecoveredCouldNotTakeSurvivesTheNextMountAndReachesRecovered) {
    const std::string original = "kept original\n";
    std::string edit;
    for (int i = 0; edit.size() < 135091; ++i) edit += "edit line " + std::to_string(i) + "\n";
    edit.resize(135091);
    struct Way {
        const char* what;
        std::function<bool(const fs::path& recoveryParent)> block;  // false: cannot be tried here
        std::function<void(const fs::path& recoveryParent)> unblock;
    } ways[] = {
        {"a file where the recovery folder would be",
         [](const fs::path& parent) {
             fs::create_directories(parent.parent_path());
             std::ofstream(parent) << "not a folder";
             return true;
         },
         [](const fs::path& parent) { fs::remove(parent); }},
        {"a full disk under the recovery folder",
         [](const fs::path& parent) {
             fs::create_directories(parent);
             return ::mount("tmpfs", parent.c_str(), "tmpfs", 0, "size=64k,mode=0700") == 0;
         },
         [](const fs::path& parent) { ::mount("tmpfs", parent.c_str(), "tmpfs", MS_REMOUNT, "size=4m,mode=0700"); }},
    };
    std::int64_t id = 96001;
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        const auto recoveryParent = root_ / ("data-" + std::to_string(id)) / "Vellora";
        if (!way.block(recoveryParent)) {
            std::cerr << "skipped, not possible here: " << way.what << "\n";
            continue;
        }
        // What the way mounted goes whatever happens below.
        const std::unique_ptr<const fs::path, void (*)(const fs::path*)> unmountLater(
            &recoveryParent, [](const fs::path* path) { ::umount2(path->c_str(), MNT_DETACH); });
        environment_.recoveryRoot = recoveryParent / "Recovered";
        const std::string name = "kept " + std::to_string(id) + ".txt";
        portal_->withState([&](vellora::portal::PortalState& state) {
            auto& f = *state.firm("demo");
            f.documents[id] = {{"client_id", bob},
                               {"doc_dir_id", bobSource},
                               {"name", name},
                               {"file_size", original.size()},
                               {"uploaded_at", "2024-06-01T00:00:00.000Z"}};
            f.documentContents[id] = original;
        });
        const auto file = mount_ / "Bob & Carol Jones" / "Source Documents" / name;
        {
            VelloraFileSystem drive({}, environment_);
            ASSERT_FALSE(mount(drive));
            ASSERT_EQ(readAll(file), original);
            vellora::portal::Fault refusal;
            refusal.method = "POST";
            refusal.path = "/api/v1/blobs";
            refusal.nth = 0;
            refusal.status = 500;
            refusal.body = "{}";
            portal_->addFault(refusal);
            std::ofstream(file, std::ios::binary | std::ios::app) << edit;
            ASSERT_FALSE(unmount(drive));
            portal_->clearFaults();

            ASSERT_FALSE(mount(drive));
            EXPECT_EQ(readAll(file), original + edit) << "the next mount reads the edit";
            ASSERT_FALSE(unmount(drive));

            way.unblock(recoveryParent);
            ASSERT_FALSE(mount(drive));
            ASSERT_FALSE(unmount(drive));
        }
        // (What a failed copy may have left there beside it is not this
        // test's concern.)
        int whole = 0, old = 0;
        for (const auto& entry : fs::recursive_directory_iterator(environment_.recoveryRoot)) {
            if (!entry.is_regular_file()) continue;
            const auto content = readAll(entry.path());
            whole += content == original + edit;
            old += content == original;
        }
        EXPECT_EQ(whole, 1) << "Recovered holds the edit byte for byte";
        EXPECT_EQ(old, 0) << "Recovered holds the portal's old content";
        ++id;
    }
}

// An edit the portal refused, which Recovered could not take at the
// unmount, is read at the next mount under its name; if another desk has
// meanwhile replaced the document it started from, its save goes up beside
// that newer document and deletes nothing.
TEST_F(RealDriveMount, AnEditKeptAcrossAMountGoesUpBesideTheDocumentThatReplacedItsOwn) {
    const auto recoveryParent = root_ / "data-blocked" / "Vellora";
    fs::create_directories(recoveryParent.parent_path());
    std::ofstream(recoveryParent) << "not a folder";
    environment_.recoveryRoot = recoveryParent / "Recovered";
    const std::int64_t mine = 96101, theirs = 96102;
    const std::string name = "overtaken.txt";
    const auto putDocument = [&](std::int64_t id, const std::string& content) {
        portal_->withState([&](vellora::portal::PortalState& state) {
            auto& f = *state.firm("demo");
            f.documents[id] = {{"client_id", bob},
                               {"doc_dir_id", bobSource},
                               {"name", name},
                               {"file_size", content.size()},
                               {"uploaded_at", "2024-06-01T00:00:00.000Z"}};
            f.documentContents[id] = content;
        });
    };
    const auto append = [](const fs::path& file, const std::string& text) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND);
        if (fd < 0) return errno;
        if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return errno;
        return ::close(fd) == 0 ? 0 : errno;
    };
    putDocument(mine, "original\n");
    const auto file = mount_ / "Bob & Carol Jones" / "Source Documents" / name;
    {
        VelloraFileSystem drive({}, environment_);
        ASSERT_FALSE(mount(drive));
        ASSERT_EQ(readAll(file), "original\n");
        vellora::portal::Fault refusal;
        refusal.method = "POST";
        refusal.path = "/api/v1/blobs";
        refusal.nth = 0;
        refusal.status = 503;
        refusal.body = "{}";
        portal_->addFault(refusal);
        EXPECT_EQ(append(file, "mine\n"), EIO);
        ASSERT_FALSE(unmount(drive));
        portal_->clearFaults();

        putDocument(theirs, "theirs (newer)\n");
        portal_->withState([&](vellora::portal::PortalState& state) {
            state.firm("demo")->documents.erase(mine);
            state.firm("demo")->documentContents.erase(mine);
        });

        ASSERT_FALSE(mount(drive));
        EXPECT_EQ(readAll(file), "original\nmine\n") << "the next mount reads the kept edit";
        portal_->clearRequests();
        EXPECT_EQ(append(file, "more\n"), 0);
        ASSERT_FALSE(unmount(drive));
    }
    for (const auto& request : portal_->requests()) {
        EXPECT_FALSE(request.method == "DELETE" && request.path.ends_with("/" + std::to_string(theirs)))
            << "the newer document stays";
    }
    const auto held = portal_->withState([&](vellora::portal::PortalState& state) {
        std::multiset<std::string> out;
        auto& f = *state.firm("demo");
        for (const auto& [id, document] : f.documents) {
            if (document["doc_dir_id"] == bobSource && document["name"] == name) out.insert(f.documentContents[id]);
        }
        return out;
    });
    EXPECT_EQ(held, (std::multiset<std::string>{"theirs (newer)\n", "original\nmine\nmore\n"}));
    fs::remove(recoveryParent);
}

// An unmount lets go of the whole catalogue while the drive object lives on
// (the app drops it only on a later turn), and the next mount starts from an
// empty catalogue that lists the firm afresh from the portal.
TEST_F(RealDriveMount, AnUnmountLetsGoOfTheCatalogueAndTheNextMountListsTheFirmAgain) {
    VelloraFileSystem drive({}, environment_);
    ASSERT_FALSE(mount(drive));
    const std::weak_ptr<DataStack> firstCatalogue = DataStack::defaultStack();
    const auto clients = namesIn(mount_);
    ASSERT_EQ(std::count(clients.begin(), clients.end(), "Alice Smith"), 1) << ::testing::PrintToString(clients);
    const auto documents = namesIn(mount_ / "Alice Smith" / "Source Documents");
    ASSERT_FALSE(documents.empty()) << "the walk filled the catalogue";
    ASSERT_FALSE(unmount(drive));
    EXPECT_TRUE(firstCatalogue.expired())
        << "the unmounted drive's catalogue is still held by " << firstCatalogue.use_count() << " owner(s)";

    portal_->clearRequests();
    ASSERT_FALSE(mount(drive));
    const auto held = DataStack::defaultStack()->perform([](Transaction& t) {
        return std::array<std::size_t, 4>{t.fetchCount<BackendClient>(), t.fetchCount<BackendDocument>(),
                                          t.fetchCount<File>(), t.fetchCount<Dir>()};
    });
    ASSERT_TRUE(held);
    EXPECT_EQ(held.value()[0], 0u) << "clients held at the second mount";
    EXPECT_EQ(held.value()[1], 0u) << "portal documents held at the second mount";
    EXPECT_EQ(held.value()[2], 0u) << "file entries held at the second mount";
    EXPECT_LE(held.value()[3], 1u) << "folder entries held at the second mount (the root at most)";
    EXPECT_EQ(namesIn(mount_), clients);
    EXPECT_EQ(namesIn(mount_ / "Alice Smith" / "Source Documents"), documents);
    const auto requests = portal_->requests();
    EXPECT_GE(
        std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.path == "/api/v1/clients"; }), 1)
        << "the second mount asks the portal for the firm's clients again";
    ASSERT_FALSE(unmount(drive));
}

}  // namespace

// Portal faults through the mount, with a short idle time-out: whatever the
// portal does, an operation fails with EIO within the time-out instead of
// hanging, no edit is lost, a cut-off download is never served, the next
// operation works once the portal is back, and the drive still unmounts.
namespace {

using Kind = vellora::portal::Fault::Kind;

constexpr auto kShortIdleTimeout = std::chrono::seconds(2);
// Far beyond the time-out: an operation that takes longer is hanging.
constexpr auto kHangBound = std::chrono::seconds(20);

class DriveFaultMountTest : public DriveMountTest {
protected:
    void SetUp() override {
        clientIdleTimeout_ = kShortIdleTimeout;
        DriveMountTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        // A new file's look-up rests on the listing SetUp made, however slow
        // the machine: its create reaches the drive, and the test sees what
        // becomes of the edit. (Past the window, the look-up would ask the
        // failing portal and the open itself fail.)
        remount([&] { delegate_->lookUpRefreshWindow = std::chrono::hours(1); });
    }

    // The errno of the first failing step of creating or truncating a file,
    // writing `content` and closing it (0 when none failed).
    static int writeThrough(const fs::path& path, const std::string& content) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return errno;
        if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        return ::close(fd) == 0 ? 0 : errno;
    }

    std::string portalContent(std::int64_t folder, const std::string& name) {
        const auto docs = documentsIn(folder);
        const auto found = docs.find(name);
        return found == docs.end() ? std::string("<none>") : found->second;
    }
};

struct FaultCase {
    const char* what;
    std::vector<vellora::portal::Fault> faults;  // none: the portal is stopped
    int newFileError;                            // writing a new file, up to its close
    int downloadError;                           // opening and reading a document not yet downloaded
    int listingError;                            // listing a folder already listed
};

vellora::portal::Fault fault(const char* method, const char* path, Kind kind, int status = 500) {
    vellora::portal::Fault f;
    f.method = method;
    f.path = path;
    f.nth = 0;
    f.kind = kind;
    f.status = status;
    f.body = "{}";
    return f;
}

void PrintTo(const FaultCase& c, std::ostream* out) {
    *out << c.what;
}

class DrivePortalFaultTest : public DriveFaultMountTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(DrivePortalFaultTest, FailsWithIOErrorKeepsTheEditAndRecovers) {
    const auto& c = GetParam();
    const std::string folder = "Alice Smith/Source Documents/";
    const auto document = at(folder + "W-2 2023.pdf");
    const auto newFile = at(folder + "kept.txt");  // a new file: no copy anywhere else
    const std::string portalCopy = portalContent(aliceSource, "W-2 2023.pdf");
    ASSERT_GT(portalCopy.size(), 1u);

    if (c.faults.empty()) {
        portal().stop();
    } else {
        for (const auto& f : c.faults) portal().addFault(f);
    }
    const auto timed = [](auto step) {
        const auto start = std::chrono::steady_clock::now();
        auto outcome = step();
        EXPECT_LT(std::chrono::steady_clock::now() - start, kHangBound) << "the operation hung";
        return outcome;
    };
    EXPECT_EQ(timed([&] { return writeThrough(newFile, "the only copy"); }), c.newFileError);
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt == 0 ? "first open" : "second open: nothing partial was kept");
        const auto [error, content] = timed([&] { return readThrough(document); });
        EXPECT_EQ(error, c.downloadError);
        if (!error) {
            EXPECT_EQ(content, portalCopy);
        }
    }
    EXPECT_EQ(timed([&] { return listThrough(at(folder)); }), c.listingError);
    // A listing that failed is a failure for the shell too, never an empty
    // folder.
    EXPECT_EQ(timed([&] { return sh("ls '" + at(folder).string() + "' >/dev/null"); }) == 0, c.listingError == 0);

    // The edit is kept: on the portal, or as an unsent local file.
    if (c.newFileError == 0) {
        EXPECT_EQ(portalContent(aliceSource, "kept.txt"), "the only copy");
    } else {
        EXPECT_EQ(portalContent(aliceSource, "kept.txt"), "<none>");
        const auto unsent = UnsentFiles::list(cacheDir_);
        ASSERT_EQ(unsent.size(), 1u);
        EXPECT_EQ(unsent[0].second, "/" + folder + "kept.txt");
        EXPECT_EQ(readAll(unsent[0].first), "the only copy");
    }

    // The portal is back: the next operations work.
    if (c.faults.empty()) {
        ASSERT_EQ(portal().start(port_), port_);
    } else {
        portal().clearFaults();
    }
    EXPECT_EQ(listThrough(at(folder)), 0);
    const auto [error, content] = readThrough(document);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(content, portalCopy) << "the whole document, never a cut-off copy";
    EXPECT_EQ(writeThrough(newFile, "sent at last"), 0);
    EXPECT_EQ(portalContent(aliceSource, "kept.txt"), "sent at last");
    EXPECT_TRUE(UnsentFiles::list(cacheDir_).empty()) << "nothing is left unsent";

    volume_->unmount();
    volume_->waitForLoopEnd();
    EXPECT_FALSE(volume_->isRunning());
    EXPECT_FALSE(UserFileSystem::isMountPoint(mount_.string()));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, DrivePortalFaultTest,
    ::testing::Values(FaultCase{"UploadRefused", {fault("POST", "/api/v1/blobs", Kind::status, 500)}, EIO, 0, 0},
                      FaultCase{"DownloadCutOffHalfWay", {fault("GET", "/app/clients/*", Kind::truncate)}, 0, EIO, 0},
                      FaultCase{
                          "DownloadDroppedBeforeTheBody", {fault("GET", "/app/clients/*", Kind::drop, 200)}, 0, EIO, 0},
                      FaultCase{"PortalStalled",
                                {fault("GET", "*", Kind::stall), fault("POST", "*", Kind::stall),
                                 fault("PATCH", "*", Kind::stall), fault("DELETE", "*", Kind::stall)},
                                EIO,
                                EIO,
                                EIO},
                      FaultCase{"PortalGone", {}, EIO, EIO, EIO}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.what); });

// What a listing asks the portal. A client's folder costs one request (the
// list of its folders), however many folders it holds. A portal folder
// costs two, its subfolders and then its documents, and the second leaves as
// soon as the first is answered: with the drive's main queue held busy, so
// that no answer can be handled, both still reach the portal.
// Programs that replace a file from another file system remove it, then
// make it anew. The removed document waits on the portal (here for an
// hour, so that no step can outrun the wait): a new file of its name made
// meanwhile replaces it, and it goes only once the new content is up.
class DriveRemovalWaitTest : public DriveFaultMountTest {
protected:
    void SetUp() override {
        DriveFaultMountTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        remount([&] { files_->removalWait = std::chrono::hours(1); });
    }

    std::set<std::int64_t> idsNamed(const std::string& name) {
        return portal().withState([&](vellora::portal::PortalState& state) {
            std::set<std::int64_t> ids;
            for (const auto& [id, document] : firm(state).documents) {
                if (document["doc_dir_id"] == aliceSource && document["name"] == name) ids.insert(id);
            }
            return ids;
        });
    }

    // The names the folder lists that begin with `stem`.
    std::vector<std::string> listedStartingWith(const std::string& stem) {
        std::vector<std::string> names;
        std::istringstream listing(out("LC_ALL=C ls 'mnt/Alice Smith/Source Documents'"));
        for (std::string line; std::getline(listing, line);) {
            if (line.rfind(stem, 0) == 0) names.push_back(line);
        }
        return names;
    }
};

TEST_F(DriveRemovalWaitTest, AReplaceMadeOfARemovalAndANewFileDeletesTheOldDocumentOnlyOnceTheNewOneIsUp) {
    const std::string folder = "mnt/Alice Smith/Source Documents/";
    struct Door {
        const char* what;
        // Replaces `target` (unlinked under that name, made anew under
        // `made`) with `content`; answers the exit status.
        std::function<int(const std::string& target, const std::string& made, const std::string& content)> run;
    };
    const Door doors[] = {
        {"mv -f from another file system",
         [&](const std::string& target, const std::string&, const std::string& content) {
             return sh("printf '%s' '" + content + "' > local/src && mv -f local/src '" + folder + target + "'");
         }},
        // The removed file stays for the reader's descriptor, under a hidden
        // name, until that is closed.
        {"mv -f from another file system while a reader holds it open",
         [&](const std::string& target, const std::string&, const std::string& content) {
             const int reader = ::open((root_ / (folder + target)).c_str(), O_RDONLY);
             if (reader < 0) return -errno;
             const int status =
                 sh("printf '%s' '" + content + "' > local/src && mv -f local/src '" + folder + target + "'");
             ::close(reader);
             return status;
         }},
        {"install",
         [&](const std::string& target, const std::string&, const std::string& content) {
             return sh("printf '%s' '" + content + "' > local/src && install -m 644 local/src '" + folder + target +
                       "'");
         }},
        {"cp --remove-destination",
         [&](const std::string& target, const std::string&, const std::string& content) {
             return sh("printf '%s' '" + content + "' > local/src && cp --remove-destination local/src '" + folder +
                       target + "'");
         }},
        {"python: unlink, open with O_CREAT, write, close",
         [&](const std::string& target, const std::string&, const std::string& content) {
             return sh(
                 "python3 -c 'import os, sys; os.unlink(sys.argv[1]); f = open(sys.argv[1], \"w\"); "
                 "f.write(sys.argv[2]); f.close()' '" +
                 folder + target + "' '" + content + "'");
         }},
    };
    struct Name {
        const char* what;
        bool namesake;     // a second document of the name, shown with a label, stays as it is
        bool typedTarget;  // removed under the typed spelling (else the shown one)
    } names[] = {
        {"the typed spelling", false, true},
        {"the shown spelling", false, false},
        {"the typed name of a namesake", true, true},
    };
    struct Portal {
        const char* what;
        std::optional<vellora::portal::Fault> fault;  // on every upload
    } portals[] = {
        {"an accepting portal", std::nullopt},
        {"a refused upload (503)", fault("POST", "/api/v1/blobs", Kind::status, 503)},
        {"a dropped connection", fault("POST", "/api/v1/blobs", Kind::drop, 200)},
    };
    // The documents a refused replace must leave, by id, with their content.
    std::map<std::int64_t, std::string> mustStay;
    std::int64_t nextId = 96001;
    int k = 0;
    for (const auto& door : doors) {
        for (const auto& name : names) {
            for (const auto& portalCase : portals) {
                SCOPED_TRACE(std::string(door.what) + ", under " + name.what + ", against " + portalCase.what);
                ++k;
                const std::string stem = "r" + std::to_string(k);
                const std::string portalName = stem + ":c.txt";
                const std::string typed = portalName, shown = stem + "%3Ac.txt";
                const std::int64_t replaced = nextId++;
                addPortalDocument(replaced, aliceSource, portalName, "old " + stem);
                std::optional<std::int64_t> namesake;
                if (name.namesake) {
                    namesake = nextId++;
                    addPortalDocument(*namesake, aliceSource, portalName, "namesake " + stem);
                }
                ASSERT_EQ(listThrough(at("Alice Smith/Source Documents")), 0);
                const auto before = listedStartingWith(stem);
                ASSERT_EQ(before.size(), name.namesake ? 2u : 1u) << ::testing::PrintToString(before);
                const std::string target = name.typedTarget ? typed : shown;
                const std::string made = name.typedTarget ? shown : typed;
                const std::string content = "new " + stem;

                portal().clearFaults();
                if (portalCase.fault) portal().addFault(*portalCase.fault);
                portal().clearRequests();
                const int status = door.run(target, made, content);
                awaitReleases();
                portal().clearFaults();
                const auto changes = changesSent();
                const auto deletes = std::count_if(changes.begin(), changes.end(), [](const std::string& change) {
                    return change.starts_with("DELETE");
                });
                std::multiset<std::string> held;
                for (const auto& [docName, docContent] : documentsIn(aliceSource)) {
                    if (docName == portalName) held.insert(docContent);
                }
                std::multiset<std::string> expected{portalCase.fault ? "old " + stem : content};
                if (namesake) expected.insert("namesake " + stem);
                EXPECT_EQ(held, expected);
                EXPECT_EQ(listedStartingWith(stem), before) << "one name per document, as before";
                if (!portalCase.fault) {
                    EXPECT_EQ(status, 0) << readAll(root_ / "stderr");
                    EXPECT_EQ(changes, (std::vector<std::string>{
                                           "POST /api/v1/blobs", "POST /api/v1/clients/101/documents/batch_create",
                                           "DELETE /api/v1/clients/101/documents/" + std::to_string(replaced)}))
                        << "the new content goes up first, and then the old document goes";
                    EXPECT_EQ(readAll(at("Alice Smith/Source Documents/" + target)), content);
                    EXPECT_EQ(readAll(at("Alice Smith/Source Documents/" + made)), content);
                } else {
                    EXPECT_NE(status, 0) << "the program is told its save failed";
                    EXPECT_EQ(deletes, 0) << ::testing::PrintToString(changes);
                    EXPECT_EQ(idsNamed(portalName).count(replaced), 1u) << "the old document stays";
                    mustStay[replaced] = "old " + stem;
                    // The new content is kept on this computer.
                    std::string kept = "<none kept>";
                    for (const auto& [file, path] : UnsentFiles::list(cacheDir_)) {
                        if (path == "/Alice Smith/Source Documents/" + typed ||
                            path == "/Alice Smith/Source Documents/" + shown) {
                            kept = readAll(file);
                        }
                    }
                    EXPECT_EQ(kept, content);
                }
                fs::remove(root_ / "stderr");
            }
        }
    }
    // The drive's end sends whatever still waits: nothing of a refused
    // replace is deleted then either.
    volume_->unmount();
    volume_->waitForLoopEnd();
    EXPECT_EQ(files_->waitingRemovalCount(), 0u);
    for (const auto& request : portal().requests()) EXPECT_NE(request.method, "DELETE") << request.path;
    for (const auto& [id, content] : mustStay) {
        SCOPED_TRACE(id);
        const auto held = portal().withState([&, id = id](vellora::portal::PortalState& state) -> std::string {
            const auto found = firm(state).documentContents.find(id);
            return found == firm(state).documentContents.end() ? "<deleted>" : found->second;
        });
        EXPECT_EQ(held, content);
    }
}

// A lone removal: the name goes at once, from listings and look-ups under
// either spelling, and the document leaves the portal once the wait is
// over, or when the drive ends before that. A file made under the name
// after the wait is a new document; nothing else is deleted.
TEST_F(DriveRemovalWaitTest, ALoneRemovalLeavesThePortalOnceItsWaitIsOverOrTheDriveEnds) {
    const std::string folder = "Alice Smith/Source Documents/";
    addPortalDocument(96901, aliceSource, "lone:1.txt", "lone one");
    addPortalDocument(96902, aliceSource, "lone2.txt", "lone two");
    ASSERT_EQ(listThrough(at(folder)), 0);
    ASSERT_EQ(listedStartingWith("lone"), (std::vector<std::string>{"lone%3A1.txt", "lone2.txt"}));

    portal().clearRequests();
    ASSERT_EQ(sh("rm 'mnt/" + folder + "lone:1.txt'"), 0) << readAll(root_ / "stderr");
    EXPECT_EQ(listedStartingWith("lone"), std::vector<std::string>{"lone2.txt"}) << "a listing does not bring it back";
    struct stat info {};
    EXPECT_EQ(::stat(at(folder + "lone:1.txt").c_str(), &info), -1);
    EXPECT_EQ(errno, ENOENT);
    for (const auto* spelling : {"lone:1.txt", "lone%3A1.txt"}) {
        const auto found = files_->file("/" + folder + spelling);
        ASSERT_TRUE(found);
        EXPECT_FALSE(found.value()) << "no look-up finds it under " << spelling;
    }
    EXPECT_EQ(idsNamed("lone:1.txt"), std::set<std::int64_t>{96901}) << "still on the portal while it waits";
    EXPECT_TRUE(changesSent().empty());

    // The drive ends within the wait: the removal asked for is carried out.
    remount([&] {
        EXPECT_TRUE(idsNamed("lone:1.txt").empty());
        EXPECT_EQ(changesSent(), std::vector<std::string>{"DELETE /api/v1/clients/101/documents/96901"});
        files_->removalWait = std::chrono::milliseconds(50);
    });

    // A short wait: the removal goes by itself, once.
    portal().clearRequests();
    ASSERT_EQ(sh("rm 'mnt/" + folder + "lone2.txt'"), 0) << readAll(root_ / "stderr");
    const auto until = std::chrono::steady_clock::now() + kHangBound;
    while (!idsNamed("lone2.txt").empty() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(idsNamed("lone2.txt").empty()) << "deleted once the wait was over";
    EXPECT_EQ(changesSent(), std::vector<std::string>{"DELETE /api/v1/clients/101/documents/96902"});

    // A new file of the name after the wait: a new document.
    portal().clearRequests();
    ASSERT_EQ(writeThrough(at(folder + "lone2.txt"), "lone two again"), 0);
    awaitReleases();
    EXPECT_EQ(changesSent(),
              (std::vector<std::string>{"POST /api/v1/blobs", "POST /api/v1/clients/101/documents/batch_create"}));
    EXPECT_EQ(portalContent(aliceSource, "lone2.txt"), "lone two again");
    EXPECT_EQ(idsNamed("lone2.txt").size(), 1u);
    EXPECT_EQ(idsNamed("lone2.txt").count(96902), 0u);
    EXPECT_EQ(listedStartingWith("lone"), std::vector<std::string>{"lone2.txt"});
}

// `rm -r`: each document removed waits (an hour here), then the folder's
// removal takes them all on the portal, and no document is asked for on its
// own, then or at the drive's end. A folder the portal keeps keeps the
// documents' removals, which go at the drive's end, each once.
TEST_F(DriveRemovalWaitTest, AFolderRemovedWithItsDocumentsCostsOneRequestAndNoneForEachDocument) {
    struct Case {
        const char* what;
        std::optional<vellora::portal::Fault> folderFault;
    } cases[] = {
        {"the portal takes the folder", std::nullopt},
        {"the portal refuses the folder (403)",
         fault("DELETE", "/api/v1/clients/101/directories/*", Kind::status, 403)},
    };
    std::int64_t nextFolder = 97101, nextDocument = 97201;
    std::set<std::string> mustGoAtTheEnd, mustNeverBeAsked;
    int k = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ++k;
        const std::string name = "gone-" + std::to_string(k);
        const std::int64_t top = nextFolder++, inner = nextFolder++;
        addFolder(top, alice, aliceSource, name);
        addFolder(inner, alice, top, "inner");
        std::set<std::int64_t> documents;
        for (int i = 0; i < 12; ++i) {
            const std::int64_t folder = i < 4 ? inner : top;
            addPortalDocument(nextDocument, folder, "d" + std::to_string(i) + ".txt", "content " + std::to_string(i));
            documents.insert(nextDocument++);
        }
        ASSERT_EQ(listThrough(at("Alice Smith/Source Documents")), 0);
        ASSERT_EQ(sh("ls -R 'mnt/Alice Smith/Source Documents/" + name + "' >/dev/null"), 0);
        portal().clearRequests();
        if (c.folderFault) portal().addFault(*c.folderFault);
        const int status = sh("rm -r 'mnt/Alice Smith/Source Documents/" + name + "'");
        portal().clearFaults();
        const auto held = portal().withState([&](vellora::portal::PortalState& state) {
            std::set<std::int64_t> ids;
            for (const auto& [id, document] : firm(state).documents) {
                if (documents.count(id)) ids.insert(id);
            }
            return ids;
        });
        const auto changes = changesSent();
        if (!c.folderFault) {
            EXPECT_EQ(status, 0) << readAll(root_ / "stderr");
            EXPECT_EQ(changes,
                      (std::vector<std::string>{"DELETE /api/v1/clients/101/directories/" + std::to_string(inner),
                                                "DELETE /api/v1/clients/101/directories/" + std::to_string(top)}))
                << "one request for each folder, none for a document";
            EXPECT_TRUE(held.empty()) << "the folders took their documents";
        } else {
            EXPECT_NE(status, 0) << "rm is told the folder stays";
            EXPECT_EQ(changes,
                      std::vector<std::string>{"DELETE /api/v1/clients/101/directories/" + std::to_string(inner)});
            EXPECT_EQ(held, documents) << "the documents wait on the portal";
        }
        for (const auto id : documents) {
            (c.folderFault ? mustGoAtTheEnd : mustNeverBeAsked)
                .insert("DELETE /api/v1/clients/101/documents/" + std::to_string(id));
        }
        fs::remove(root_ / "stderr");
    }
    // The drive's end sends what still waits: only the documents of the
    // folder the portal kept, each once.
    portal().clearRequests();
    volume_->unmount();
    volume_->waitForLoopEnd();
    EXPECT_EQ(files_->waitingRemovalCount(), 0u);
    std::multiset<std::string> sentAtTheEnd;
    for (const auto& change : changesSent()) sentAtTheEnd.insert(change);
    EXPECT_EQ(sentAtTheEnd, std::multiset<std::string>(mustGoAtTheEnd.begin(), mustGoAtTheEnd.end()));
    for (const auto& never : mustNeverBeAsked) EXPECT_EQ(sentAtTheEnd.count(never), 0u) << never;
}

// Documents removed from a folder wait on the portal; the folder then moves
// (renamed, moved into another folder, or a folder above it renamed). The
// waiting removals go with it: the folder's removal under its new name
// takes them along, each document costing no request of its own, and a
// folder moved and kept still has each waiting document deleted once.
TEST_F(DriveRemovalWaitTest, RemovalsWaitingInAMovedFolderGoWithItsRemovalUnderItsNewName) {
    const std::string source = "Alice Smith/Source Documents/";
    constexpr std::int64_t elsewhere = 97151;
    addFolder(elsewhere, alice, aliceSource, "elsewhere");
    struct Case {
        const char* what;
        std::string top;           // the folder made, below Source Documents
        std::string movedTop;      // where `mv` takes it
        bool removedAfter = true;  // `rm -r` of the moved folder, else kept
    } cases[] = {
        {"renamed in place", "moving-1", "moved-1"},
        {"moved into another folder", "moving-2", "elsewhere/moving-2"},
        {"renamed, with a folder inside", "moving-3", "moved-3"},
        {"renamed and kept", "moving-4", "moved-4", false},
    };
    std::int64_t nextFolder = 97161, nextDocument = 97261;
    std::set<std::string> mustGoAtTheEnd, mustNeverBeAsked;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::int64_t top = nextFolder++, inner = nextFolder++;
        addFolder(top, alice, aliceSource, c.top);
        addFolder(inner, alice, top, "inner");
        std::vector<std::pair<std::int64_t, std::string>> documents;  // id, path below the folder
        for (int i = 0; i < 4; ++i) {
            const bool below = i % 2 == 1;
            const std::string name = "w" + std::to_string(i) + ".txt";
            addPortalDocument(nextDocument, below ? inner : top, name, "content " + std::to_string(i));
            documents.emplace_back(nextDocument++, below ? "inner/" + name : name);
        }
        ASSERT_EQ(listThrough(at(source)), 0);
        ASSERT_EQ(sh("ls -R 'mnt/" + source + c.top + "' >/dev/null"), 0);
        portal().clearRequests();
        const auto waitingBefore = files_->waitingRemovalCount();
        for (const auto& [id, path] : documents) ASSERT_EQ(sh("rm 'mnt/" + source + c.top + "/" + path + "'"), 0);
        EXPECT_EQ(changesSent(), std::vector<std::string>{}) << "each removal waits";
        ASSERT_EQ(sh("mv 'mnt/" + source + c.top + "' 'mnt/" + source + c.movedTop + "'"), 0)
            << readAll(root_ / "stderr");
        ASSERT_EQ(files_->waitingRemovalCount(), waitingBefore + documents.size()) << "the move sends no removal";
        if (c.removedAfter) {
            portal().clearRequests();
            EXPECT_EQ(sh("rm -r 'mnt/" + source + c.movedTop + "'"), 0) << readAll(root_ / "stderr");
            EXPECT_EQ(changesSent(),
                      (std::vector<std::string>{"DELETE /api/v1/clients/101/directories/" + std::to_string(inner),
                                                "DELETE /api/v1/clients/101/directories/" + std::to_string(top)}))
                << "one request for each folder, none for a document";
            EXPECT_EQ(files_->waitingRemovalCount(), waitingBefore) << "the folder took its waiting documents with it";
        }
        for (const auto& [id, path] : documents) {
            (c.removedAfter ? mustNeverBeAsked : mustGoAtTheEnd)
                .insert("DELETE /api/v1/clients/101/documents/" + std::to_string(id));
        }
        fs::remove(root_ / "stderr");
    }
    // The drive's end sends what still waits, each once: only the
    // documents of the folder that was kept, which then leave the portal.
    portal().clearRequests();
    volume_->unmount();
    volume_->waitForLoopEnd();
    EXPECT_EQ(files_->waitingRemovalCount(), 0u);
    std::multiset<std::string> sentAtTheEnd;
    for (const auto& change : changesSent()) sentAtTheEnd.insert(change);
    EXPECT_EQ(sentAtTheEnd, std::multiset<std::string>(mustGoAtTheEnd.begin(), mustGoAtTheEnd.end()));
    for (const auto& never : mustNeverBeAsked) EXPECT_EQ(sentAtTheEnd.count(never), 0u) << never;
    EXPECT_TRUE(documentsIn(nextFolder - 2).empty() && documentsIn(nextFolder - 1).empty())
        << "the kept folder's removed documents left the portal";
}

// A removal goes to the portal in the background, a few at a time: a
// program opening another file is answered while the portal holds every
// removal unanswered, and the drive's end still sends every removal that
// waits before the unmount is reported. The REST client keeps its usual
// bounds here, so that no held removal times out and is asked again.
class DriveRemovalSendTest : public DriveMountTest {};

TEST_F(DriveRemovalSendTest, RemovalsHeldByThePortalHoldNoOtherProgramAndTheEndSendsTheRest) {
    const std::string folder = "Alice Smith/Source Documents/";
    remount([&] { files_->removalWait = std::chrono::milliseconds(50); });
    std::set<std::int64_t> first, second;
    for (int i = 0; i < 10; ++i) {
        addPortalDocument(97301 + i, aliceSource, "held-" + std::to_string(i) + ".txt", "held");
        first.insert(97301 + i);
    }
    for (int i = 0; i < 6; ++i) {
        addPortalDocument(97401 + i, aliceSource, "last-" + std::to_string(i) + ".txt", "last");
        second.insert(97401 + i);
    }
    addPortalDocument(97400, aliceSource, "other.txt", "another document");
    ASSERT_EQ(listThrough(at(folder)), 0);
    const auto onThePortal = [&](const std::set<std::int64_t>& ids) {
        return portal().withState([&](vellora::portal::PortalState& state) {
            std::size_t held = 0;
            for (const auto id : ids) held += firm(state).documents.count(id);
            return held;
        });
    };
    const auto deletesOf = [&](const std::set<std::int64_t>& ids) {
        std::multiset<std::int64_t> asked;
        for (const auto& request : portal().requests()) {
            if (request.method != "DELETE") continue;
            const auto id = std::stoll(request.path.substr(request.path.rfind('/') + 1));
            if (ids.count(id)) asked.insert(id);
        }
        return asked;
    };

    portal().clearRequests();
    portal().holdRequests("DELETE", "/api/v1/clients/101/documents/*");
    ASSERT_EQ(sh("rm 'mnt/" + folder + "'held-*.txt"), 0) << readAll(root_ / "stderr");
    ASSERT_TRUE(eventually([&] { return portal().heldRequests() > 0; })) << "the removals fall due and go";
    auto reading = std::async(std::launch::async, [&] { return readThrough(at(folder + "other.txt")); });
    const bool answered = reading.wait_for(kHangBound) == std::future_status::ready;
    EXPECT_TRUE(answered) << "an open of another file waits for no removal";
    EXPECT_EQ(out("ls 'mnt/" + folder + "' | grep -c '^held-'"), "0\n")
        << "a document whose removal is on its way is not listed";
    EXPECT_GT(portal().heldRequests(), 0) << "the removals were still unanswered";
    EXPECT_LE(portal().mostHeldRequests(), 4) << "a few at a time";
    portal().releaseHeldRequests();
    EXPECT_EQ(reading.get(), std::make_pair(0, std::string("another document")));
    EXPECT_TRUE(eventually([&] { return files_->waitingRemovalCount() == 0; }));
    EXPECT_EQ(onThePortal(first), 0u);
    EXPECT_EQ(deletesOf(first), std::multiset<std::int64_t>(first.begin(), first.end())) << "each once";

    // Removals that still wait when the drive ends are all sent before the
    // end is reported.
    remount([&] { files_->removalWait = std::chrono::hours(1); });
    portal().clearRequests();
    ASSERT_EQ(sh("rm 'mnt/" + folder + "'last-*.txt"), 0) << readAll(root_ / "stderr");
    EXPECT_EQ(onThePortal(second), second.size()) << "still waiting";
    volume_->unmount();
    volume_->waitForLoopEnd();
    EXPECT_EQ(onThePortal(second), 0u);
    EXPECT_EQ(deletesOf(second), std::multiset<std::int64_t>(second.begin(), second.end()));
    EXPECT_EQ(files_->waitingRemovalCount(), 0u);
}

// A removal the portal could not carry out for a passing fault is asked
// again after another wait, three times in all; one refused for good is
// not; one given up shows again, as the portal keeps it.
TEST_F(DriveRemovalWaitTest, ARemovalRefusedForAPassingFaultIsAskedAgainAndOneRefusedForGoodIsNot) {
    const std::string folder = "Alice Smith/Source Documents/";
    remount([&] { files_->removalWait = std::chrono::milliseconds(50); });
    struct Case {
        const char* what;
        int status;
        int nth;  // the refused request (0: every one)
        std::size_t asked;
        bool deleted;
    } cases[] = {
        {"503 once", 503, 1, 2, true},
        {"429 once", 429, 1, 2, true},
        {"503 every time", 503, 0, 3, false},
        {"403", 403, 0, 1, false},
    };
    std::int64_t id = 97501;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = "retry-" + std::to_string(id) + ".txt";
        const std::string path = "/api/v1/clients/101/documents/" + std::to_string(id);
        addPortalDocument(id, aliceSource, name, "retried");
        ASSERT_EQ(listThrough(at(folder)), 0);
        portal().clearRequests();
        auto refusal = fault("DELETE", path.c_str(), Kind::status, c.status);
        refusal.nth = c.nth;
        portal().addFault(refusal);
        ASSERT_EQ(sh("rm 'mnt/" + folder + name + "'"), 0) << readAll(root_ / "stderr");
        ASSERT_TRUE(eventually([&] { return files_->waitingRemovalCount() == 0; })) << "asked, and settled";
        portal().clearFaults();
        EXPECT_EQ(changesSent(), std::vector<std::string>(c.asked, "DELETE " + path));
        EXPECT_EQ(idsNamed(name).empty(), c.deleted);
        const auto listed = listedStartingWith(name);
        EXPECT_EQ(listed.size(), c.deleted ? 0u : 1u) << "a document the portal keeps shows again";
        ++id;
    }
}

TEST_F(DriveMountTest, AClientsFolderCostsOneRequestAndAFoldersSecondRequestFollowsTheFirstAnswerAtOnce) {
    const auto sent = [&](const std::string& path) {
        std::vector<std::string> asked;
        for (const auto& request : portal_->requests()) {
            if (request.path != path) continue;
            std::string includes;
            for (const auto& value : request.queryValues("includes[]")) includes += " " + value;
            asked.push_back(request.method + " " + request.path + includes);
        }
        return asked;
    };
    portal_->clearRequests();
    ASSERT_EQ(listThrough(at("Bob & Carol Jones")), 0);
    EXPECT_EQ(portal_->requests().size(), 1u);
    EXPECT_EQ(sent("/api/v1/clients/102/directories/"),
              std::vector<std::string>{"GET /api/v1/clients/102/directories/"});

    const std::string folder = "/api/v1/clients/102/directories/" + std::to_string(bobSource);
    portal_->clearRequests();
    std::promise<void> letGo;
    SerialQueue::main().async([held = letGo.get_future().share()] { held.wait(); });
    struct Release {
        std::promise<void>& letGo;
        ~Release() { letGo.set_value(); }
    };
    std::vector<std::string> asked;
    std::future<int> listing;
    {
        const Release release{letGo};
        listing = std::async(std::launch::async, [&] { return listThrough(at("Bob & Carol Jones/Source Documents")); });
        for (int wait = 0; wait < 2000 && asked.size() < 2; ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            asked = sent(folder);
        }
    }
    EXPECT_EQ(listing.get(), 0);
    EXPECT_EQ(asked, (std::vector<std::string>{"GET " + folder + " subtree", "GET " + folder + " documents file_size"}))
        << "the documents are asked for while the subfolders' answer waits to be handled";
    EXPECT_EQ(sent(folder).size(), 2u);
    EXPECT_EQ(readAll(at("Bob & Carol Jones/Source Documents/1099-INT.txt")), "Interest income: 412.17\n");
}

// An edit the portal refused is kept, and may meanwhile be overtaken on the
// portal: another desk puts a newer document under the name and deletes the
// one the edit started from. Whichever way the kept edit is saved next, it
// goes up beside that newer document, which stays: a save never deletes a
// document this computer never read. The person is told where the edit is.
TEST_F(DriveMountTest, AKeptEditOvertakenOnThePortalGoesUpBesideTheNewerDocumentAndDeletesNothing) {
    const std::string folder = "mnt/Alice Smith/Source Documents/";
    // Told on the drive's thread.
    std::mutex tellings;
    std::vector<UnsentFiles::KeptFile> told;
    UnsentFiles::addKeptObserver(this, [&](const UnsentFiles::KeptFile& kept) {
        std::lock_guard lock(tellings);
        told.push_back(kept);
    });
    const std::unique_ptr<void, void (*)(void*)> stopTelling(
        this, [](void* owner) { UnsentFiles::removeKeptObserver(owner); });
    const auto refused = fault("POST", "/api/v1/blobs", Kind::status, 503);
    // The errno of appending `text` to `file` and closing it (0 when none).
    const auto appendThrough = [](const std::string& file, const std::string& text) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND);
        if (fd < 0) return errno;
        if (::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
            const int error = errno;
            ::close(fd);
            return error;
        }
        return ::close(fd) == 0 ? 0 : errno;
    };
    const auto dropped = fault("POST", "/api/v1/blobs", Kind::drop, 200);
    int heldOpen = -1;
    struct Door {
        const char* what;
        vellora::portal::Fault failure;  // what keeps the first edit from the portal
        bool keptByClose;                // the edit is made and kept by an append and close; else by `keep`
        std::function<int(const std::string& file)> keep;
        std::function<int(const std::string& file)> save;  // 0 when the save worked
        std::string saved;                                 // what the save sends
        bool announced;                                    // the person is told of a second document
        // The edit shows under the name it was saved through, the newer
        // document under its label; else the other way round (the edit's
        // entry had left the drive under its writer).
        bool editKeepsName = true;
    } doors[] = {
        {"a close after `>>`", refused, true, nullptr,
         [&](const std::string& file) { return sh("/bin/echo more >> '" + file + "'"); }, "original\nmine\nmore\n",
         true},
        {"a close after `>>`, the connection dropped the first time", dropped, true, nullptr,
         [&](const std::string& file) { return sh("/bin/echo more >> '" + file + "'"); }, "original\nmine\nmore\n",
         true},
        {"a kept edit refused again, then sent", refused, true, nullptr,
         [&](const std::string& file) {
             portal().addFault(refused);
             const int failed = appendThrough(file, "more\n");
             portal().clearFaults();
             if (failed != EIO) return -1;
             return sh("/bin/echo again >> '" + file + "'");
         },
         "original\nmine\nmore\nagain\n", true},
        {"an open with O_TRUNC", refused, true, nullptr,
         [&](const std::string& file) { return sh("printf 'emptied\\n' > '" + file + "'"); }, "emptied\n", true},
        {"a truncation by path", refused, true, nullptr,
         [&](const std::string& file) { return ::truncate(file.c_str(), 3) == 0 ? 0 : errno; }, "ori", true},
        // The edit itself goes to Recovered, and the person is told so.
        {"a rename over it", refused, true, nullptr,
         [&](const std::string& file) {
             return sh("printf 'renamed\\n' > '" + folder + ".save-tmp' && mv -f '" + folder + ".save-tmp' '" + file +
                       "'");
         },
         "renamed\n", false},
        {"the close of an edit open while the other desk saved", refused, false,
         [&](const std::string& file) {
             heldOpen = ::open(file.c_str(), O_WRONLY | O_APPEND);
             if (heldOpen < 0) return errno;
             return ::write(heldOpen, "mine\n", 5) == 5 ? 0 : errno;
         },
         [&](const std::string&) { return ::close(std::exchange(heldOpen, -1)) == 0 ? 0 : errno; }, "original\nmine\n",
         true},
    };
    std::int64_t id = 95501;
    for (const auto& door : doors) {
        SCOPED_TRACE(door.what);
        const std::string name = "cx" + std::to_string(id) + ".txt";
        const std::string file = at("Alice Smith/Source Documents/" + name).string();
        addPortalDocument(id, aliceSource, name, "original\n");
        ASSERT_EQ(listThrough(at("Alice Smith/Source Documents")), 0);
        ASSERT_EQ(readAll(file), "original\n");
        if (door.keptByClose) {
            portal().addFault(door.failure);
            EXPECT_EQ(appendThrough(file, "mine\n"), EIO) << "the refused save fails";
            portal().clearFaults();
            awaitReleases();
        } else {
            ASSERT_EQ(door.keep(file), 0);
        }
        // Another desk saves the document anew: a new one, the old deleted.
        const std::int64_t theirs = id + 1;
        addPortalDocument(theirs, aliceSource, name, "theirs (newer)\n");
        portal().withState([&](vellora::portal::PortalState& state) {
            firm(state).documents.erase(id);
            firm(state).documentContents.erase(id);
        });
        ASSERT_EQ(listThrough(at("Alice Smith/Source Documents")), 0);
        if (door.keptByClose) {
            EXPECT_EQ(readAll(file), "original\nmine\n") << "the name still reads the kept edit";
        }

        {
            std::lock_guard lock(tellings);
            told.clear();
        }
        portal().clearRequests();
        EXPECT_EQ(door.save(file), 0);
        awaitReleases();
        for (const auto& change : changesSent()) {
            EXPECT_NE(change, "DELETE /api/v1/clients/101/documents/" + std::to_string(theirs)) << "theirs stays";
        }
        const auto docs = documentsIn(aliceSource);
        const auto [from, to] = docs.equal_range(name);
        std::multiset<std::string> held;
        for (auto it = from; it != to; ++it) held.insert(it->second);
        EXPECT_EQ(held, (std::multiset<std::string>{"theirs (newer)\n", door.saved})) << "two documents of one name";
        // Two names, one for each: the newer document's label is its id.
        std::vector<std::string> shown;
        std::istringstream listing(out("LC_ALL=C ls '" + folder + "' | grep -F 'cx" + std::to_string(id) + "'"));
        for (std::string line; std::getline(listing, line);) shown.push_back(line);
        EXPECT_EQ(shown.size(), 2u) << ::testing::PrintToString(shown);
        if (shown.size() == 2) {
            EXPECT_EQ(shown[1], name);
            if (door.editKeepsName) {
                EXPECT_EQ(shown[0], "cx" + std::to_string(id) + " (" + std::to_string(theirs) + ").txt");
            }
            const auto labelled = at("Alice Smith/Source Documents/" + shown[0]);
            EXPECT_EQ(readAll(file), door.editKeepsName ? door.saved : "theirs (newer)\n");
            EXPECT_EQ(readAll(labelled), door.editKeepsName ? "theirs (newer)\n" : door.saved);
        }
        std::lock_guard lock(tellings);
        const auto besides = std::count_if(told.begin(), told.end(), [&](const auto& kept) {
            return kept.besideNewer && kept.volumePath.ends_with("/" + name) && !kept.recovered;
        });
        EXPECT_EQ(besides, door.announced ? 1 : 0) << "the person is told of the second document";
        EXPECT_TRUE(UnsentFiles::list(cacheDir_).empty()) << "nothing is left unsent";
        id += 2;
    }
}

// A save through the typed spelling of a name (the characters themselves,
// "x:y.txt" for the shown "x%3Ay.txt"; and the typed form of a labelled
// name shortened to fit, of the second of two documents of one name) keeps
// the one name the folder shows, and the typed name means the same
// document after the save as before, whichever way the save is made and
// however often: the document keeps its portal name, and no other document
// is made or deleted.
TEST_F(DriveMountTest, ASaveThroughTheTypedSpellingKeepsTheShownNameAndWhatTheTypedNameMeans) {
    const std::string folder = "mnt/Alice Smith/Source Documents/";
    const std::string longName = "n" + std::string(82, ':') + ".txt";
    addPortalDocument(95601, aliceSource, "x:y.txt", "first\n");
    addPortalDocument(95602, aliceSource, longName, "plain\n");
    addPortalDocument(95603, aliceSource, longName, "labelled\n");
    // The shown names, as listed.
    const auto listedLike = [&](const std::string& start) {
        std::vector<std::string> names;
        std::istringstream listing(out("LC_ALL=C ls '" + folder + "'"));
        for (std::string line; std::getline(listing, line);) {
            if (line.rfind(start, 0) == 0) names.push_back(line);
        }
        return names;
    };
    ASSERT_EQ(listedLike("x"), std::vector<std::string>{"x%3Ay.txt"});
    const auto longShown = listedLike("n%3A");
    ASSERT_EQ(longShown.size(), 2u);
    std::string labelled;
    for (const auto& name : longShown) {
        if (name.find(" (") != std::string::npos) labelled = name;
    }
    ASSERT_FALSE(labelled.empty()) << ::testing::PrintToString(longShown);
    ASSERT_LE(labelled.size(), 255u);
    const std::string labelledTyped = portalNameFromVolumeName(labelled);
    ASSERT_NE(labelledTyped, labelled);
    ASSERT_EQ(readAll(at("Alice Smith/Source Documents/" + labelledTyped)), "labelled\n");

    struct Name {
        const char* what;
        std::string portal, shown, typed;
        std::string other;  // the content of the other document of the name, if any
    } names[] = {
        {"a name with a colon", "x:y.txt", "x%3Ay.txt", "x:y.txt", ""},
        {"the labelled, shortened name of a namesake", longName, labelled, labelledTyped, "plain\n"},
    };
    struct Way {
        const char* what;
        std::function<int(const std::string& target, const std::string& content)> save;
    } ways[] = {
        {"mv -f from another file system",
         [&](const std::string& target, const std::string& content) {
             return sh("printf '" + content + "' > local/s && mv -f local/s '" + folder + target + "'");
         }},
        {"a temporary file renamed over it",
         [&](const std::string& target, const std::string& content) {
             return sh("printf '" + content + "' > '" + folder + ".save-tmp' && mv -f '" + folder + ".save-tmp' '" +
                       folder + target + "'");
         }},
        {"written over with O_TRUNC",
         [&](const std::string& target, const std::string& content) {
             return sh("printf '" + content + "' > '" + folder + target + "'");
         }},
    };
    int saves = 0;
    for (const auto& name : names) {
        const auto listedBefore = listedLike(name.shown.substr(0, 4));
        for (const auto& way : ways) {
            for (const auto* spelling : {&name.typed, &name.shown, &name.typed}) {
                SCOPED_TRACE(std::string(name.what) + ", " + way.what + ", through " +
                             (spelling == &name.shown ? "the shown name" : "the typed name"));
                const std::string content = "save " + std::to_string(++saves) + "\n";
                portal().clearRequests();
                ASSERT_EQ(way.save(*spelling, content), 0) << readAll(root_ / "stderr");
                awaitReleases();
                EXPECT_EQ(listedLike(name.shown.substr(0, 4)), listedBefore) << "the folder lists the same names";
                EXPECT_EQ(readThrough(at("Alice Smith/Source Documents/" + name.typed)), std::make_pair(0, content));
                EXPECT_EQ(readAll(at("Alice Smith/Source Documents/" + name.shown)), content);
                // The portal holds the save under the document's own name,
                // beside what it held before, and nothing else.
                std::multiset<std::string> held;
                for (const auto& [portalName, text] : documentsIn(aliceSource)) {
                    if (portalName.starts_with(name.portal.substr(0, 1))) {
                        EXPECT_EQ(portalName, name.portal) << "no misnamed document";
                        held.insert(text);
                    }
                }
                std::multiset<std::string> expected{content};
                if (!name.other.empty()) expected.insert(name.other);
                EXPECT_EQ(held, expected);
            }
        }
    }
}

// A descriptor open under one spelling of a name reads what a program just
// appended under the other, and so does a new open while it is held: both
// spellings are one file to the kernel, with one size and one cache.
TEST_F(DriveMountTest, ADescriptorOpenUnderOneSpellingReadsWhatTheOtherJustWrote) {
    addPortalDocument(95701, aliceSource, "d:e.txt", "a\n");
    const std::string folder = "Alice Smith/Source Documents/";
    ASSERT_EQ(listThrough(at(folder)), 0);
    std::string content = "a\n";
    struct Pair {
        std::string openedAs, writtenAs;
    } pairs[] = {{"d:e.txt", "d%3Ae.txt"}, {"d%3Ae.txt", "d:e.txt"}, {"d:e.txt", "d%3Ae.txt"}};
    for (const auto& pair : pairs) {
        SCOPED_TRACE("open as " + pair.openedAs + ", written as " + pair.writtenAs);
        const int fd = ::open(at(folder + pair.openedAs).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        char buffer[256];
        EXPECT_EQ(::pread(fd, buffer, sizeof buffer, 0), static_cast<ssize_t>(content.size()));
        ASSERT_EQ(sh("/bin/echo b >> 'mnt/" + folder + pair.writtenAs + "'"), 0);
        content += "b\n";
        const auto got = ::pread(fd, buffer, sizeof buffer, 0);
        EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), content);
        // A new open while that one is held, as while a read's release is
        // still on its way: the kernel cannot be told to drop the old size.
        EXPECT_EQ(readThrough(at(folder + pair.openedAs)), std::make_pair(0, content)) << "a new open";
        ::close(fd);
        awaitReleases();
    }
}

// Both spellings of a name are one file to the kernel, as a hard link's two
// names are: one inode number and size under either, and a descriptor open
// under one reads at once what a program appended under the other, whichever
// spelling the kernel met first; reading it then asks the portal nothing.
TEST_F(DriveMountTest, BothSpellingsOfANameAreOneFileToTheKernel) {
    const std::string folder = "Alice Smith/Source Documents/";
    struct Case {
        std::int64_t document;
        std::string typed, listed;
        bool openedListed;  // the listed spelling is met first and held open
    } cases[] = {
        {95711, "f:g.txt", "f%3Ag.txt", true},
        {95712, "h:i.txt", "h%3Ai.txt", false},
    };
    for (const auto& c : cases) addPortalDocument(c.document, aliceSource, c.typed, "a\n");
    ASSERT_EQ(listThrough(at(folder)), 0);
    for (const auto& c : cases) {
        const std::string& opened = c.openedListed ? c.listed : c.typed;
        const std::string& written = c.openedListed ? c.typed : c.listed;
        SCOPED_TRACE("open as " + opened + ", written as " + written);
        const int fd = ::open(at(folder + opened).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        char buffer[256];
        EXPECT_EQ(::pread(fd, buffer, sizeof buffer, 0), 2);
        struct stat first {
        }, second{};
        ASSERT_EQ(::stat(at(folder + written).c_str(), &second), 0);
        ASSERT_EQ(::stat(at(folder + opened).c_str(), &first), 0);
        EXPECT_EQ(first.st_ino, second.st_ino) << "one inode under both spellings";
        ASSERT_EQ(sh("/bin/echo b >> 'mnt/" + folder + written + "'"), 0);
        portal_->clearRequests();
        const auto got = ::pread(fd, buffer, sizeof buffer, 0);
        EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), "a\nb\n");
        ASSERT_EQ(::fstat(fd, &first), 0);
        EXPECT_EQ(first.st_size, 4) << "the open descriptor's size";
        for (const auto& name : {c.typed, c.listed}) {
            ASSERT_EQ(::stat(at(folder + name).c_str(), &second), 0) << name;
            EXPECT_EQ(second.st_ino, first.st_ino) << name;
            EXPECT_EQ(second.st_size, 4) << name;
        }
        EXPECT_TRUE(portal_->requests().empty()) << "the newest bytes are on this computer";
        ::close(fd);
        awaitReleases();
        EXPECT_EQ(documentsIn(aliceSource).find(c.typed)->second, "a\nb\n");
    }
}

// A removal or rename through one spelling of a name leaves the kernel's
// entry of the other spelling leading to what the file became (gone, moved,
// replaced) for as long as the kernel keeps entries: the drive has it forget
// that entry, so the other spelling names what the folder now holds. The
// kernel here keeps entries for an hour, so only that forgetting can make it
// look the name up again.
TEST_F(DriveMountTest, ARemovalOrRenameThroughOneSpellingIsSeenUnderTheOther) {
    volume_->unmount();
    volume_->waitForLoopEnd();
    volume_->mount(mount_.string(), {"entry_timeout=3600"});
    ASSERT_TRUE(volume_->isRunning());
    const std::string folder = "Alice Smith/Source Documents/";
    struct Case {
        const char* what;
        std::int64_t document;
        std::string typed, listed;
        std::function<int(const std::string& typed, const std::string& listed)> run;
        // What holds once the kernel forgot the other spelling's entry.
        std::function<bool(const std::string& typed, const std::string& listed)> seen;
    };
    const auto quoted = [&](const std::string& name) { return "'mnt/" + folder + name + "'"; };
    const auto missing = [&](const std::string& name) {
        struct stat info {};
        return ::stat(at(folder + name).c_str(), &info) != 0 && errno == ENOENT;
    };
    const Case cases[] = {
        {"removed as typed, then made anew as listed", 95731, "r:a.txt", "r%3Aa.txt",
         [&](const std::string& typed, const std::string&) { return sh("rm " + quoted(typed)); },
         [&](const std::string& typed, const std::string& listed) {
             return sh("printf new > " + quoted(listed)) == 0 &&
                    readThrough(at(folder + typed)) == std::make_pair(0, std::string("new"));
         }},
        {"moved away as typed", 95732, "v:a.txt", "v%3Aa.txt",
         [&](const std::string& typed, const std::string&) {
             return sh("mv " + quoted(typed) + " " + quoted("moved-v.txt"));
         },
         [&](const std::string&, const std::string& listed) {
             return missing(listed) && readThrough(at(folder + "moved-v.txt")) == std::make_pair(0, std::string("old"));
         }},
        {"replaced as typed by a file moved over it", 95733, "w:a.txt", "w%3Aa.txt",
         [&](const std::string& typed, const std::string&) {
             return sh("printf new > " + quoted("tmp-w.txt") + " && mv -f " + quoted("tmp-w.txt") + " " +
                       quoted(typed));
         },
         [&](const std::string&, const std::string& listed) {
             return readThrough(at(folder + listed)) == std::make_pair(0, std::string("new"));
         }},
    };
    for (const auto& c : cases) addPortalDocument(c.document, aliceSource, c.typed, "old");
    ASSERT_EQ(listThrough(at(folder)), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The kernel holds an entry for each spelling, one file behind both.
        EXPECT_EQ(readThrough(at(folder + c.listed)), std::make_pair(0, std::string("old")));
        EXPECT_EQ(readThrough(at(folder + c.typed)), std::make_pair(0, std::string("old")));
        ASSERT_EQ(c.run(c.typed, c.listed), 0);
        EXPECT_TRUE(eventually([&] { return c.seen(c.typed, c.listed); }));
        awaitReleases();
    }
}

// A program may map a document shared under either spelling, read-only or
// to write, once the typed spelling has been read: both are the one file,
// cached by the kernel as any other, whose maps the drive serves.
TEST_F(DriveMountTest, ASharedMapWorksUnderEitherSpellingAfterTheTypedOneWasRead) {
    const std::string folder = "Alice Smith/Source Documents/";
    addPortalDocument(95721, aliceSource, "m:a.txt", "mapped\n");
    ASSERT_EQ(listThrough(at(folder)), 0);
    ASSERT_EQ(readThrough(at(folder + "m:a.txt")), std::make_pair(0, std::string("mapped\n")));
    std::string content = "mapped\n";
    struct Case {
        std::string mappedAs, readAs;
        bool write;
    } cases[] = {
        {"m:a.txt", "m%3Aa.txt", false},
        {"m%3Aa.txt", "m:a.txt", false},
        {"m:a.txt", "m%3Aa.txt", true},
        {"m%3Aa.txt", "m:a.txt", true},
    };
    char mark = 'M';
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.write ? "read-write" : "read-only") + " map of " + c.mappedAs);
        const int fd = ::open(at(folder + c.mappedAs).c_str(), (c.write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        void* pages = ::mmap(nullptr, content.size(), c.write ? PROT_READ | PROT_WRITE : PROT_READ, MAP_SHARED, fd, 0);
        EXPECT_NE(pages, MAP_FAILED) << std::strerror(errno);
        if (pages != MAP_FAILED) {
            EXPECT_EQ(std::string(static_cast<const char*>(pages), content.size()), content);
            if (c.write) {
                static_cast<char*>(pages)[0] = mark;
                content[0] = mark++;
                EXPECT_EQ(::msync(pages, content.size(), MS_SYNC), 0) << std::strerror(errno);
            }
            ::munmap(pages, content.size());
        }
        ::close(fd);
        awaitReleases();
        EXPECT_EQ(readThrough(at(folder + c.readAs)), std::make_pair(0, content));
        EXPECT_EQ(documentsIn(aliceSource).find("m:a.txt")->second, content) << "what the portal holds";
    }
}

// An edit kept here (the portal refused it) whose document another desk
// then replaced on the portal, with the removal wait long enough for a
// replace and a recovery folder of the test's own.
class DriveOvertakenEditTest : public DriveRemovalWaitTest {
protected:
    void SetUp() override {
        DriveRemovalWaitTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        UnsentFiles::addKeptObserver(this, [this](const UnsentFiles::KeptFile& kept) {
            std::lock_guard lock(tellings_);
            told_.push_back(kept);
        });
    }
    void TearDown() override {
        UnsentFiles::removeKeptObserver(this);
        DriveRemovalWaitTest::TearDown();
    }

    // The contents of the files in the recovery folder.
    std::multiset<std::string> recovered() const {
        std::multiset<std::string> out;
        std::error_code error;
        for (auto it = fs::recursive_directory_iterator(root_ / "recovered", error);
             !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_regular_file()) out.insert(readAll(it->path()));
        }
        return out;
    }
    // The contents of the files the unsent list names.
    std::multiset<std::string> unsent() const {
        std::multiset<std::string> out;
        for (const auto& [file, path] : UnsentFiles::list(cacheDir_)) out.insert(readAll(file));
        return out;
    }
    std::vector<UnsentFiles::KeptFile> told() {
        std::lock_guard lock(tellings_);
        return told_;
    }
    void forgetTold() {
        std::lock_guard lock(tellings_);
        told_.clear();
    }
    // Another desk saves the document `mine` anew as `theirs`: a new
    // document of the name, the old one deleted.
    void replaceOnThePortal(std::int64_t mine, std::int64_t theirs, const std::string& name,
                            const std::string& content) {
        addPortalDocument(theirs, aliceSource, name, content);
        portal().withState([&](vellora::portal::PortalState& state) {
            firm(state).documents.erase(mine);
            firm(state).documentContents.erase(mine);
        });
    }

    std::mutex tellings_;
    std::vector<UnsentFiles::KeptFile> told_;
};

// An overtaken edit is a file of this computer at every door: a listing
// that learns of the newer document shows both, the edit under its name
// with its own size, the newer document under a label; removing,
// replacing or renaming the edit never deletes nor renames the newer
// document, and the edit's bytes stay on the portal or in Recovered.
// Without a listing between, the drive still holds the document the edit
// started from, and acts on that one, never on the newer.
TEST_F(DriveOvertakenEditTest, EveryDoorActsOnTheKeptEditAndNeverOnTheNewerDocument) {
    const std::string folder = "mnt/Alice Smith/Source Documents/";
    const std::string edit = "original\nmine\n", theirs = "theirs (newer)\n", swap = "swapped in\n";
    enum class Kept { byAClose, byAnEarlierMount };
    enum class Lands { recovered, onThePortal, hidden };
    struct Door {
        const char* what;
        Kept kept;
        std::function<int(const std::string& name, std::int64_t id)> run;  // the exit status
        Lands edit;                                                        // where the kept edit's bytes are afterwards
        std::string under;    // the portal name of the new content sent ("" for none; "=" for the name)
        std::string content;  // what went up under it
        int tellings;         // how often the person is told of the edit
    };
    const auto path = [&](const std::string& name) { return "'" + folder + name + "'"; };
    const Door doors[] = {
        {"rm", Kept::byAClose, [&](const std::string& name, std::int64_t) { return sh("rm " + path(name)); },
         Lands::recovered, "", "", 1},
        {"rm of a file held open", Kept::byAClose,
         [&](const std::string& name, std::int64_t) {
             const int reader = ::open(at("Alice Smith/Source Documents/" + name).c_str(), O_RDONLY);
             if (reader < 0) return -errno;
             const int status = sh("rm " + path(name));
             ::close(reader);
             return status;
         },
         Lands::recovered, "", "", 1},
        {"rm of an edit an earlier mount kept", Kept::byAnEarlierMount,
         [&](const std::string& name, std::int64_t) { return sh("rm " + path(name)); }, Lands::recovered, "", "", 1},
        {"mv -f from another file system", Kept::byAClose,
         [&](const std::string& name, std::int64_t) {
             return sh("printf '" + swap + "' > local/s && mv -f local/s " + path(name));
         },
         Lands::recovered, "=", swap, 1},
        {"install", Kept::byAClose,
         [&](const std::string& name, std::int64_t) {
             return sh("printf '" + swap + "' > local/s && install -m 644 local/s " + path(name));
         },
         Lands::recovered, "=", swap, 1},
        {"cp --remove-destination", Kept::byAClose,
         [&](const std::string& name, std::int64_t) {
             return sh("printf '" + swap + "' > local/s && cp --remove-destination local/s " + path(name));
         },
         Lands::recovered, "=", swap, 1},
        {"a temporary file renamed over it", Kept::byAClose,
         [&](const std::string& name, std::int64_t id) {
             const std::string temporary = "tmp-" + std::to_string(id) + ".txt";
             return sh("printf '" + swap + "' > local/s && cp local/s " + path(temporary) + " && mv -f " +
                       path(temporary) + " " + path(name));
         },
         Lands::recovered, "=", swap, 1},
        {"a rename to a plain name", Kept::byAClose,
         [&](const std::string& name, std::int64_t id) {
             return sh("mv " + path(name) + " " + path("moved" + std::to_string(id) + ".txt"));
         },
         Lands::onThePortal, "moved", edit, 0},
        {"a rename to a hidden name", Kept::byAClose,
         [&](const std::string& name, std::int64_t id) {
             return sh("mv " + path(name) + " " + path(".hidden" + std::to_string(id) + ".txt"));
         },
         Lands::hidden, "", "", 0},
    };
    std::int64_t id = 97001;
    for (const auto& door : doors) {
        for (const bool listing : {true, false}) {
            SCOPED_TRACE(std::string(door.what) + (listing ? ", a listing between" : ", no listing between"));
            const std::int64_t mine = id, newer = id + 1;
            id += 2;
            const std::string name = "ov" + std::to_string(mine) + ".txt";
            const auto file = at("Alice Smith/Source Documents/" + name);
            addPortalDocument(mine, aliceSource, name, "original\n");
            if (door.kept == Kept::byAClose) {
                ASSERT_EQ(listThrough(at("Alice Smith/Source Documents")), 0);
                ASSERT_EQ(readAll(file), "original\n");
                portal().addFault(fault("POST", "/api/v1/blobs", Kind::status, 503));
                const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND);
                ASSERT_GE(fd, 0) << std::strerror(errno);
                EXPECT_EQ(::write(fd, "mine\n", 5), 5);
                EXPECT_NE(::close(fd), 0) << "the refused save fails";
                portal().clearFaults();
                awaitReleases();
            } else {
                // What an earlier mount could neither send nor move to
                // Recovered: a copy in the cache, listed with its document.
                fs::create_directories(cacheDir_);
                const auto kept = cacheDir_ / ("Vellora_101_" + std::to_string(mine));
                writeAll(kept, edit);
                UnsentFiles::markUnsent(cacheDir_, kept, "/Alice Smith/Source Documents/" + name, mine);
            }
            replaceOnThePortal(mine, newer, name, theirs);
            if (door.kept == Kept::byAnEarlierMount && !listing) {
                // The first look at the folder after a mount asks the portal.
                remount([&] { delegate_->lookUpRefreshWindow = std::chrono::milliseconds(0); });
            }
            if (listing) {
                ASSERT_EQ(listThrough(at("Alice Smith/Source Documents")), 0);
                const std::string label = "ov" + std::to_string(mine) + " (" + std::to_string(newer) + ").txt";
                EXPECT_EQ(listedStartingWith("ov" + std::to_string(mine)), (std::vector<std::string>{label, name}));
                struct stat info {};
                EXPECT_EQ(::stat(file.c_str(), &info), 0);
                EXPECT_EQ(info.st_size, static_cast<off_t>(edit.size())) << "the edit's own size";
                EXPECT_EQ(readAll(file), edit);
                EXPECT_EQ(readAll(at("Alice Smith/Source Documents/" + label)), theirs);
            }
            forgetTold();
            const auto recoveredBefore = recovered();
            portal().clearRequests();
            EXPECT_EQ(door.run(name, mine), 0) << readAll(root_ / "stderr");
            awaitReleases();
            if (door.kept == Kept::byAnEarlierMount && !listing) {
                remount([&] { delegate_->lookUpRefreshWindow = std::chrono::hours(1); });
            }
            // The newer document is neither deleted nor renamed.
            for (const auto& change : changesSent()) {
                EXPECT_EQ(change.find("/documents/" + std::to_string(newer)), std::string::npos) << change;
            }
            EXPECT_EQ(idsNamed(name).count(newer), 1u) << "the newer document keeps its name";
            const auto docs = documentsIn(aliceSource);
            std::multiset<std::string> underName;
            for (auto [from, to] = docs.equal_range(name); from != to; ++from) underName.insert(from->second);
            std::multiset<std::string> expected{theirs};
            if (door.under == "=") expected.insert(door.content);
            EXPECT_EQ(underName, expected) << "the newer document, and what the door sent beside it";
            if (!door.under.empty() && door.under != "=") {
                const auto moved = docs.find(door.under + std::to_string(mine) + ".txt");
                EXPECT_EQ(moved == docs.end() ? "<none>" : moved->second, door.content);
            }
            // The edit's bytes are somewhere: on the portal, in Recovered, or
            // (under a hidden name) still on this computer, listed unsent.
            auto nowRecovered = recovered();
            for (const auto& before : recoveredBefore) nowRecovered.erase(nowRecovered.find(before));
            switch (door.edit) {
                case Lands::recovered:
                    EXPECT_EQ(nowRecovered, std::multiset<std::string>{edit});
                    break;
                case Lands::onThePortal:
                    EXPECT_TRUE(nowRecovered.empty());
                    break;
                case Lands::hidden:
                    EXPECT_TRUE(nowRecovered.empty());
                    EXPECT_EQ(readAll(at("Alice Smith/Source Documents/.hidden" + std::to_string(mine) + ".txt")),
                              edit);
                    EXPECT_EQ(unsent().count(edit), 1u);
                    break;
            }
            const auto tellings = told();
            EXPECT_EQ(std::count_if(tellings.begin(), tellings.end(),
                                    [&](const auto& kept) { return kept.volumePath.ends_with("/" + name); }),
                      door.tellings);
            if (door.edit != Lands::hidden) {
                EXPECT_EQ(unsent().count(edit), 0u) << "nothing of the edit is left unsent";
            } else {
                // The hidden file goes, and its edit with it to Recovered.
                EXPECT_EQ(sh("rm " + path(".hidden" + std::to_string(mine) + ".txt")), 0);
                EXPECT_EQ(unsent().count(edit), 0u);
            }
        }
    }
}

// A replace from another file system of a document read here, which
// another desk has since replaced on the portal with no listing telling
// this computer (the look-up after the removal is what learns it): the
// replace works, and since the newer document was never read here, the new
// content goes up beside it and nothing of theirs is deleted.
TEST_F(DriveOvertakenEditTest, AReplaceOntoANameAnotherDeskJustReplacedGoesUpBesideTheirs) {
    const std::string folder = "mnt/Alice Smith/Source Documents/";
    const std::string theirs = "theirs (newer)\n", swap = "swapped in\n";
    const auto path = [&](const std::string& name) { return "'" + folder + name + "'"; };
    struct Door {
        const char* what;
        std::string command;  // run with NAME set to the target
    } doors[] = {
        {"mv -f from another file system", "mv -f local/s \"$NAME\""},
        {"install", "install -m 644 local/s \"$NAME\""},
        {"cp --remove-destination", "cp --remove-destination local/s \"$NAME\""},
        {"python: unlink, then open for writing",
         "python3 -c 'import os, sys; os.unlink(sys.argv[1]); f = open(sys.argv[1], \"w\"); "
         "f.write(open(\"local/s\").read()); f.close()' \"$NAME\""},
    };
    std::int64_t id = 97301;
    for (const auto& door : doors) {
        SCOPED_TRACE(door.what);
        const std::int64_t read = id, newer = id + 1;
        id += 2;
        const std::string name = "p" + std::to_string(read) + ".txt";
        addPortalDocument(read, aliceSource, name, "read here\n");
        ASSERT_EQ(listThrough(at("Alice Smith/Source Documents")), 0);
        ASSERT_EQ(readAll(at("Alice Smith/Source Documents/" + name)), "read here\n");
        replaceOnThePortal(read, newer, name, theirs);
        // Long enough after the last listing that a look-up missing a name
        // asks the portal.
        remount([&] { delegate_->lookUpRefreshWindow = std::chrono::milliseconds(0); });
        writeAll(local_ / "s", swap);
        portal().clearRequests();
        EXPECT_EQ(sh("NAME=" + path(name) + " && " + door.command), 0) << readAll(root_ / "stderr");
        awaitReleases();
        remount([&] { delegate_->lookUpRefreshWindow = std::chrono::hours(1); });
        for (const auto& change : changesSent()) {
            EXPECT_EQ(change.find("/documents/" + std::to_string(newer)), std::string::npos) << change;
        }
        const auto docs = documentsIn(aliceSource);
        std::multiset<std::string> underName;
        for (auto [from, to] = docs.equal_range(name); from != to; ++from) underName.insert(from->second);
        EXPECT_EQ(underName, (std::multiset<std::string>{theirs, swap}));
        EXPECT_EQ(readAll(at("Alice Smith/Source Documents/" + name)), swap);
        const std::string label = "p" + std::to_string(read) + " (" + std::to_string(newer) + ").txt";
        EXPECT_EQ(listedStartingWith("p" + std::to_string(read)), (std::vector<std::string>{label, name}));
        EXPECT_EQ(readAll(at("Alice Smith/Source Documents/" + label)), theirs);
    }
}

// An edit an earlier mount kept of a document nobody replaced is that
// document's edit: its next save replaces the original (one document of
// the name), and nobody is told of a newer version that does not exist.
TEST_F(DriveOvertakenEditTest, AnEditAnEarlierMountKeptOfADocumentNotReplacedReplacesIt) {
    const std::string name = "kept97401.txt";
    addPortalDocument(97401, aliceSource, name, "original\n");
    fs::create_directories(cacheDir_);
    const auto kept = cacheDir_ / "Vellora_101_97401";
    writeAll(kept, "original\nmine\n");
    UnsentFiles::markUnsent(cacheDir_, kept, "/Alice Smith/Source Documents/" + name, 97401);
    ASSERT_EQ(listThrough(at("Alice Smith/Source Documents")), 0);
    EXPECT_EQ(listedStartingWith("kept97401"), std::vector<std::string>{name});
    EXPECT_EQ(readAll(at("Alice Smith/Source Documents/" + name)), "original\nmine\n");
    portal().clearRequests();
    ASSERT_EQ(sh("/bin/echo more >> 'mnt/Alice Smith/Source Documents/" + name + "'"), 0);
    awaitReleases();
    const auto docs = documentsIn(aliceSource);
    EXPECT_EQ(docs.count(name), 1u);
    EXPECT_EQ(docs.find(name) == docs.end() ? "<none>" : docs.find(name)->second, "original\nmine\nmore\n");
    EXPECT_EQ(idsNamed(name).count(97401), 0u) << "the original was replaced";
    EXPECT_TRUE(told().empty()) << "no newer version to tell of";
    EXPECT_TRUE(unsent().empty());
}

// A rename over a file still open that reads an edit of a document another
// desk replaced (an edit an earlier mount kept with no document noted, read
// through the name the newer document shows): the replaced file stays for
// its opens, and the newer document, never read here, stays on the portal.
TEST_F(DriveOvertakenEditTest, ARenameOverAnOpenFileReadingAnOldEditNeverDeletesTheNewerDocument) {
    const std::string name = "open97501.txt";
    const std::string folder = "mnt/Alice Smith/Source Documents/";
    addPortalDocument(97502, aliceSource, name, "theirs (newer)\n");
    fs::create_directories(cacheDir_);
    const auto kept = cacheDir_ / "Vellora_101_97501";
    writeAll(kept, "an old edit\n");
    UnsentFiles::markUnsent(cacheDir_, kept, "/Alice Smith/Source Documents/" + name);
    ASSERT_EQ(listThrough(at("Alice Smith/Source Documents")), 0);
    const int reader = ::open(at("Alice Smith/Source Documents/" + name).c_str(), O_RDONLY);
    ASSERT_GE(reader, 0) << std::strerror(errno);
    char buffer[64];
    const auto got = ::pread(reader, buffer, sizeof buffer, 0);
    EXPECT_EQ(std::string(buffer, got > 0 ? static_cast<std::size_t>(got) : 0), "an old edit\n");
    portal().clearRequests();
    EXPECT_EQ(sh("printf 'saved\\n' > '" + folder + ".save97501.tmp' && mv -f '" + folder + ".save97501.tmp' '" +
                 folder + name + "'"),
              0);
    ::close(reader);
    awaitReleases();
    for (const auto& change : changesSent()) EXPECT_NE(change, "DELETE /api/v1/clients/101/documents/97502");
    const auto docs = documentsIn(aliceSource);
    std::multiset<std::string> underName;
    for (auto [from, to] = docs.equal_range(name); from != to; ++from) underName.insert(from->second);
    EXPECT_EQ(underName, (std::multiset<std::string>{"theirs (newer)\n", "saved\n"}));
    EXPECT_EQ(recovered(), std::multiset<std::string>{"an old edit\n"}) << "the old edit is kept";
}

// A file made anew right after the removal of one reached under another
// spelling of its name (`mv -f` from another file system onto the typed
// "x:y.txt" of "x%3Ay.txt") shows under the name the removed one showed,
// whether the removal waits or is sent at once.
TEST_F(DriveOvertakenEditTest, AFileMadeAnewAfterARemovalShowsTheRemovedFilesNameWhateverTheWait) {
    const std::string folder = "mnt/Alice Smith/Source Documents/";
    std::int64_t id = 97601;
    for (const auto wait : {std::chrono::milliseconds(0), std::chrono::milliseconds(3'600'000)}) {
        SCOPED_TRACE("a removal wait of " + std::to_string(wait.count()) + " ms");
        const std::string stem = "re" + std::to_string(id);
        addPortalDocument(id++, aliceSource, stem + ":y.txt", "before\n");
        ASSERT_EQ(listThrough(at("Alice Smith/Source Documents")), 0);
        ASSERT_EQ(listedStartingWith(stem), std::vector<std::string>{stem + "%3Ay.txt"});
        remount([&] { files_->removalWait = wait; });
        EXPECT_EQ(sh("printf 'after\\n' > local/s && mv -f local/s '" + folder + stem + ":y.txt'"), 0)
            << readAll(root_ / "stderr");
        awaitReleases();
        EXPECT_EQ(listedStartingWith(stem), std::vector<std::string>{stem + "%3Ay.txt"});
        EXPECT_EQ(readAll(at("Alice Smith/Source Documents/" + stem + "%3Ay.txt")), "after\n");
        remount([&] { files_->removalWait = std::chrono::hours(1); });
    }
}

}  // namespace
