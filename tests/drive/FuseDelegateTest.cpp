/*
 * Drives the delegate through opens, writes, flushes, renames and listings, then checks the errno
 * or value returned, the documents the fake portal holds and the requests it received. A written
 * document is uploaded by the flush, so the flush's answer tells whether a save worked, while a
 * rename or a truncation by path talks to the portal itself. SetUp lists the usual folders first,
 * because the delegate works from what its last listing told it; several tests then change the
 * portal directly to put the two out of step. Faults added to the portal make chosen requests
 * fail.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>

#include <csignal>

#include <fstream>
#include <functional>
#include <sstream>

#include "FileSystemFixture.h"
#include "filesystem/UnsentFiles.h"
#include "foundation/PathStrings.h"

// The file-system delegate called directly, as the FUSE adapter calls it,
// against the fake portal.
namespace {

using namespace vellora::fuse;
using Docs = std::multimap<std::string, std::string>;

// Folder ids of the fixture's portal, used as doc_dir_id and in request paths. They must agree
// with the fixture, as must the literal ids below: client 101 and documents 5001, 5003 and 5004,
// the last being Receipts.txt.
constexpr std::int64_t aliceTaxReturns = 1001, aliceSource = 1003, alice2022 = 1002;
const std::string source = "/Alice Smith/Source Documents";
const std::string receipts = source + "/Receipts.txt";

// Reads a file on this computer directly, past the delegate. A file that cannot be opened gives an
// empty string, just as an empty one does.
std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class FuseDelegateTest : public vellora::fuse::testing::FileSystemFixture {
protected:
    void SetUp() override {
        FileSystemFixture::SetUp();
        // An ASSERT that fails in the base SetUp returns from that function only, so without this
        // check the loop below would go on with a fixture that is half set up.
        if (HasFatalFailure()) return;
        // Parents come before their children. "/Alice Smith/Shared Notes" and "/Bob & Carol
        // Jones/Tax Returns" are left out, and the test of look-ups in a folder never listed
        // depends on that; adding them here would take away its starting point.
        for (const auto* path :
             {"/", "/Alice Smith", "/Alice Smith/Source Documents", "/Alice Smith/Tax Returns",
              "/Alice Smith/Tax Returns/2022", "/Bob & Carol Jones", "/Bob & Carol Jones/Source Documents"}) {
            ASSERT_TRUE(delegate_->contentsOfDirectory(path).value) << path;
        }
        // From here on the request log holds what the test itself causes, so tests can check that
        // nothing was sent.
        portal_->clearRequests();
    }

    // One open, a write of `content` from offset 0, the closing flush (its
    // answer) and the release.
    int save(const std::string& path, const std::string& content, int accessMode = O_WRONLY, int flags = O_TRUNC) {
        std::unique_ptr<OpenFileData> data;
        // The access mode is passed alone and again joined with the other flags. With the default
        // O_TRUNC the content replaces the file; with flags 0 the bytes past the content stay, and
        // with O_APPEND the content goes to the end although the write below names offset 0.
        if (const int error = delegate_->openFile(path, accessMode, accessMode | flags, data)) return error;
        const auto written = delegate_->writeFile(path, data.get(), content.data(), content.size(), 0);
        if (!written.value) return written.error;
        // The flush carries the result of the upload. The release has no result to check, so a
        // failed upload has to show here.
        const int flushed = delegate_->flushFile(path, data.get());
        delegate_->releaseFile(path, data.get());
        return flushed;
    }

    // A create, a write of `content`, the closing flush (its answer) and
    // the release.
    int saveNew(const std::string& path, const std::string& content) {
        std::unique_ptr<OpenFileData> data;
        // For names that do not exist yet: createFile answers EEXIST for one that does, and that
        // error is returned before anything is written.
        if (const int error = delegate_->createFile(path, O_WRONLY | O_CREAT, data)) return error;
        const auto written = delegate_->writeFile(path, data.get(), content.data(), content.size(), 0);
        if (!written.value) return written.error;
        const int flushed = delegate_->flushFile(path, data.get());
        delegate_->releaseFile(path, data.get());
        return flushed;
    }

    // Sorted, so that callers can compare with a fixed list whatever order the delegate uses. A
    // folder that cannot be listed gives an empty list, which then shows up as a mismatch.
    std::vector<std::string> names(const std::string& folder) {
        auto listed = delegate_->contentsOfDirectory(folder).value.value_or(std::vector<std::string>{});
        std::sort(listed.begin(), listed.end());
        return listed;
    }

    // Makes one read of at most 4096 bytes, so it suits the short documents used here and would
    // cut a longer one. The open is checked with EXPECT because an ASSERT cannot be used in a
    // function that returns a value.
    std::string read(const std::string& path) {
        std::unique_ptr<OpenFileData> data;
        EXPECT_EQ(delegate_->openFile(path, O_RDONLY, O_RDONLY, data), 0);
        char buffer[4096];
        const auto got = delegate_->readFile(path, data.get(), buffer, sizeof buffer, 0);
        delegate_->releaseFile(path, data.get());
        return got.value ? std::string(buffer, *got.value) : std::string("<error>");
    }

    // Finds requests by substring in entries such as "POST /api/v1/blobs", so the needle may be a
    // method, part of a path, or both.
    std::vector<std::string> requestsMatching(const std::string& needle) {
        std::vector<std::string> out;
        for (const auto& request : sent()) {
            if (request.find(needle) != std::string::npos) out.push_back(request);
        }
        return out;
    }
};

TEST_F(FuseDelegateTest, AListingWithAttributesRefreshesOnceAndAgreesWithLookUps) {
    // A file not yet sent lists beside the portal's documents.
    std::unique_ptr<OpenFileData> draft;
    // The draft stays open and unflushed through the whole loop, so the portal does not know it
    // and the listing of Source Documents has to take it from this computer.
    ASSERT_EQ(delegate_->createFile(source + "/draft.txt", O_WRONLY | O_CREAT, draft), 0);
    for (const std::string& folder :
         std::vector<std::string>{"/", "/Alice Smith", "/Alice Smith/Tax Returns", source}) {
        SCOPED_TRACE(folder);
        portal_->clearRequests();
        const auto names = delegate_->contentsOfDirectory(folder).value.value();
        // Requests sent at once may arrive in any order.
        const auto sorted = [](std::vector<std::string> requests) {
            // Sorts a copy, so two request logs compare equal when they hold the same requests the
            // same number of times.
            std::sort(requests.begin(), requests.end());
            return requests;
        };
        const auto plainListing = sorted(sent());
        portal_->clearRequests();
        const auto entries = delegate_->entriesOfDirectory(folder);
        ASSERT_TRUE(entries.value);
        EXPECT_FALSE(plainListing.empty());
        EXPECT_EQ(sorted(sent()), plainListing) << "one refresh, as a plain listing makes";
        // Must be an ASSERT: the loop below indexes the entries by the positions of the names, and
        // a shorter list would be read past its end.
        ASSERT_EQ(entries.value->size(), names.size());
        for (std::size_t i = 0; i < names.size(); ++i) {
            const auto& entry = (*entries.value)[i];
            SCOPED_TRACE(entry.name);
            EXPECT_EQ(entry.name, names[i]);
            ASSERT_TRUE(entry.attributes);
            // The root already ends in a slash; adding another would ask for "//Alice Smith"
            // instead of "/Alice Smith".
            const auto lookedUp = delegate_->attributesOfItem((folder == "/" ? folder : folder + "/") + entry.name, {});
            ASSERT_TRUE(lookedUp.value);
            EXPECT_EQ(entry.attributes->type, lookedUp.value->type);
            EXPECT_EQ(entry.attributes->size, lookedUp.value->size);
            EXPECT_EQ(entry.attributes->permissions, lookedUp.value->permissions);
            EXPECT_EQ(entry.attributes->creationDate, lookedUp.value->creationDate);
            EXPECT_EQ(entry.attributes->modificationDate, lookedUp.value->modificationDate);
        }
    }
    delegate_->releaseFile(source + "/draft.txt", draft.get());
}

TEST_F(FuseDelegateTest, ErrorNumbersOfTheCallbacks) {
    std::unique_ptr<OpenFileData> data;
    // On Linux O_RDONLY, O_WRONLY and O_RDWR are 0, 1 and 2, so 3 is none of them. The open is
    // refused and hands out no file data.
    EXPECT_EQ(delegate_->openFile(receipts, 3, 3, data), EINVAL);
    EXPECT_FALSE(data);
    char buffer[8];
    // Reads and writes need the data that an open handed out; a null pointer is answered with
    // EBADF and not followed.
    EXPECT_EQ(delegate_->readFile(receipts, nullptr, buffer, 8, 0).error, EBADF);
    EXPECT_EQ(delegate_->writeFile(receipts, nullptr, buffer, 8, 0).error, EBADF);
    // The marker file exists in the root alone, with size 0. The same name inside a client folder
    // is an ordinary missing file.
    EXPECT_EQ(delegate_->attributesOfItem("/.ql_disablecache", nullptr).value->size, 0u);
    EXPECT_EQ(delegate_->attributesOfItem("/Alice Smith/.ql_disablecache", nullptr).error, ENOENT);

    // An error of 0 means that the create must succeed.
    struct Case {
        std::string path;
        int error;
    } creations[] = {
        {source + "/notes", ENODEV},      // no extension
        {source + "/tool.EXE", ENODEV},   // refused, whatever the case
        {"/Alice Smith/new.txt", EPERM},  // a client folder takes no files
        {source + "/.notes.swp", 0},      // editors' temporary files need no extension
        {source + "/Receipts.txt", EEXIST},
    };
    for (const auto& c : creations) {
        SCOPED_TRACE(c.path);
        std::unique_ptr<OpenFileData> created;
        EXPECT_EQ(delegate_->createFile(c.path, O_WRONLY | O_CREAT, created), c.error);
        // File data is set when a create succeeds, and it has to be released here or the count of
        // open handles at the end of the test would not be 0.
        if (created) delegate_->releaseFile(c.path, created.get());
    }
    EXPECT_EQ(delegate_->moveItem(source + "/missing.txt", source + "/other.txt"), ENOENT);
    // Documents and folders cannot be renamed from one client to another. EXDEV is the answer for
    // a rename across file systems, on which programs such as mv fall back to copying and
    // deleting.
    EXPECT_EQ(delegate_->moveItem(receipts, "/Bob & Carol Jones/Source Documents/Receipts.txt"), EXDEV);
    EXPECT_EQ(delegate_->moveItem(source, "/Bob & Carol Jones/Source Documents/Moved"), EXDEV);
    EXPECT_TRUE(requestsMatching("/move").empty());
    EXPECT_EQ(files_->openHandleCount(), 0u);
}

TEST_F(FuseDelegateTest, RemovingAFolderThatStillHoldsADocumentIsRefused) {
    // The document is put on the portal after SetUp listed the folder as empty, so the drive's own
    // records still show nothing in it. The removal can be refused only if the delegate asks the
    // portal again first.
    portal_->withState([&](vellora::portal::PortalState& state) {
        auto& f = firm(state);
        f.documents[7001] = {{"name", "late.pdf"},
                             {"client_id", 101},
                             {"doc_dir_id", alice2022},
                             {"file_size", 4},
                             {"uploaded_at", "2024-05-01T00:00:00.000Z"}};
        f.documentContents[7001] = "late";
    });
    // The refusal must come before a DELETE is sent, since the folder on the portal still holds
    // late.pdf.
    EXPECT_EQ(delegate_->removeDirectory("/Alice Smith/Tax Returns/2022"), ENOTEMPTY);
    EXPECT_TRUE(requestsMatching("DELETE").empty());
    EXPECT_EQ(documentsIn(alice2022).size(), 1u);
    EXPECT_EQ(delegate_->removeDirectory(receipts), ENOTDIR);
}

TEST_F(FuseDelegateTest, AWrittenDocumentIsUploadedBeforeTheOldOneIsDeleted) {
    EXPECT_EQ(save(receipts, "short"), 0);
    const auto order = sent();
    // Gives the position of a request in the log. One that was never sent gets the position past
    // the end, so a missing upload fails the comparisons below.
    const auto at = [&](const std::string& request) {
        return std::find(order.begin(), order.end(), request) - order.begin();
    };
    // A save has three steps on the portal: the content goes up as a blob, batch_create makes a
    // document of it, and then the old document, 5004, is deleted. In this order a failure at
    // either upload step still leaves the old document there.
    EXPECT_LT(at("POST /api/v1/blobs"), at("DELETE /api/v1/clients/101/documents/5004"));
    EXPECT_LT(at("POST /api/v1/clients/101/documents/batch_create"), at("DELETE /api/v1/clients/101/documents/5004"));
    EXPECT_EQ(documentsIn(aliceSource).find("Receipts.txt")->second, "short") << "no old tail";
    EXPECT_EQ(delegate_->attributesOfItem(receipts, nullptr).value->size, 5u);

    // A write before the end keeps the size; the release has nothing left.
    portal_->clearRequests();
    // Flags 0 leaves out O_TRUNC, so "S" replaces the first byte of "short" and the other four
    // stay, giving "Short". The whole file is uploaded again, with one blob request.
    EXPECT_EQ(save(receipts, "S", O_WRONLY, 0), 0);
    EXPECT_EQ(documentsIn(aliceSource).find("Receipts.txt")->second, "Short");
    EXPECT_EQ(requestsMatching("blobs").size(), 1u);
}

TEST_F(FuseDelegateTest, AFailedUploadKeepsThePortalDocumentAndTheEdits) {
    vellora::portal::Fault fault;
    fault.method = "POST";
    // The blob upload before this step is let through, so the failure comes half way: the content
    // has arrived but no document was made from it.
    fault.path = "/api/v1/clients/101/documents/batch_create";
    fault.nth = 0;
    portal_->addFault(fault);
    EXPECT_EQ(save(receipts, "edit"), EIO);
    EXPECT_TRUE(requestsMatching("DELETE").empty()) << "the portal's document is never deleted first";
    EXPECT_EQ(documentsIn(aliceSource).count("Receipts.txt"), 1u);
    // An edit that could not be sent is listed as a pair: the path of the kept copy on this
    // computer first, and the path on the drive second.
    ASSERT_EQ(UnsentFiles::list(cacheDir_).size(), 1u);
    EXPECT_EQ(readAll(UnsentFiles::list(cacheDir_)[0].first), "edit");
}

TEST_F(FuseDelegateTest, EditsToADocumentThatVanishedFromTheListingAreKept) {
    std::unique_ptr<OpenFileData> data;
    ASSERT_EQ(delegate_->openFile(receipts, O_RDWR, O_RDWR, data), 0);
    ASSERT_TRUE(delegate_->writeFile(receipts, data.get(), "mine", 4, 0).value);
    // The document disappears from the portal while it is open with an unsent edit. The listing
    // that follows makes the drive drop its record of it, so the flush finds no document to
    // replace.
    portal_->withState([&](vellora::portal::PortalState& state) { firm(state).documents.erase(5004); });
    ASSERT_TRUE(delegate_->contentsOfDirectory(source).value);
    // The flush must report the failure, as the edit has not reached the portal; the kept copy
    // below is then where the user's bytes are.
    EXPECT_EQ(delegate_->flushFile(receipts, data.get()), EIO);
    delegate_->releaseFile(receipts, data.get());
    const auto unsent = UnsentFiles::list(cacheDir_);
    ASSERT_EQ(unsent.size(), 1u);
    EXPECT_EQ(unsent[0].second, receipts);
    // Just the first four bytes are compared: the file was opened without O_TRUNC, so what follows
    // "mine" is the rest of the old content.
    EXPECT_EQ(readAll(unsent[0].first).substr(0, 4), "mine");
}

TEST_F(FuseDelegateTest, ADocumentWhosePortalNameBeginsWithADotIsWrittenBack) {
    // Names that begin with a dot usually stay on this computer. This one came from the portal, so
    // a save of it has to go back there.
    portal_->withState([&](vellora::portal::PortalState& state) {
        auto& f = firm(state);
        f.documents[7002] = {{"name", ".settings.txt"},
                             {"client_id", 101},
                             {"doc_dir_id", aliceSource},
                             {"file_size", 3},
                             {"uploaded_at", "2024-05-01T00:00:00.000Z"}};
        f.documentContents[7002] = "old";
    });
    // Makes the document known to the drive before it is opened; SetUp listed the folder when it
    // was not there yet.
    ASSERT_TRUE(delegate_->contentsOfDirectory(source).value);
    EXPECT_EQ(save(source + "/.settings.txt", "new"), 0);
    // Together with the content check below this shows a replacement: a count of 2 would mean that
    // the save was added beside the old document.
    EXPECT_EQ(documentsIn(aliceSource).count(".settings.txt"), 1u);
    EXPECT_EQ(documentsIn(aliceSource).find(".settings.txt")->second, "new");
}

TEST_F(FuseDelegateTest, TruncatingByPathSendsTheShorterFile) {
    // No file data is passed and no flush follows, so the truncation has to send the shortened
    // file itself before it returns.
    EXPECT_EQ(delegate_->truncateFile(receipts, 2, nullptr), 0);
    const auto docs = documentsIn(aliceSource);
    EXPECT_EQ(docs.count("Receipts.txt"), 1u);
    EXPECT_EQ(docs.find("Receipts.txt")->second.size(), 2u);
}

TEST_F(FuseDelegateTest, PreviewersOpenOnlyWhatIsCached) {
    // Makes the fixture report the calling program as a previewer. Such a caller gets EPERM for a
    // document that is not cached, so that looking through a folder does not download what is in
    // it.
    previewCaller_ = true;
    std::unique_ptr<OpenFileData> data;
    EXPECT_EQ(delegate_->openFile(receipts, O_RDONLY, O_RDONLY, data), EPERM);
    EXPECT_TRUE(requestsMatching("downloads").empty());
    previewCaller_ = false;
    // An ordinary caller reads the document and so brings it into the cache; the previewer's read
    // after it is served from that copy.
    const auto content = read(receipts);
    previewCaller_ = true;
    EXPECT_EQ(read(receipts), content);
    EXPECT_EQ(requestsMatching("downloads").size(), 1u) << "downloaded once, then read from the cache";
}

TEST_F(FuseDelegateTest, HidingADocumentKeepsItsContentHereAndShowingItAgainUploadsIt) {
    const auto content = documentsIn(aliceSource).find("Receipts.txt")->second;
    // A name with a leading dot stays on this computer, so this rename takes the document off the
    // portal. The content has to be held here first, as no other copy remains afterwards.
    EXPECT_EQ(delegate_->moveItem(receipts, source + "/.Receipts.txt"), 0);
    EXPECT_EQ(documentsIn(aliceSource).count("Receipts.txt"), 0u);
    EXPECT_EQ(read(source + "/.Receipts.txt"), content) << "moved at once, with its content";
    // Back under a plain name the file belongs on the portal again, and the rename itself uploads
    // it, with no open or flush in between.
    EXPECT_EQ(delegate_->moveItem(source + "/.Receipts.txt", receipts), 0);
    EXPECT_EQ(documentsIn(aliceSource).find("Receipts.txt")->second, content);
    EXPECT_EQ(delegate_->attributesOfItem(source + "/.Receipts.txt", nullptr).error, ENOENT);
}

TEST_F(FuseDelegateTest, ASaveByRenameThatCannotUploadLeavesEverythingInPlace) {
    std::unique_ptr<OpenFileData> data;
    ASSERT_EQ(delegate_->createFile(source + "/.tmp-save", O_WRONLY | O_CREAT, data), 0);
    ASSERT_TRUE(delegate_->writeFile(source + "/.tmp-save", data.get(), "new", 3, 0).value);
    // Flushing the hidden temporary file succeeds and sends nothing to the portal. Its upload is
    // due when it is renamed to a plain name.
    EXPECT_EQ(delegate_->flushFile(source + "/.tmp-save", data.get()), 0);
    delegate_->releaseFile(source + "/.tmp-save", data.get());
    const auto before = documentsIn(aliceSource);
    vellora::portal::Fault fault;
    fault.method = "POST";
    fault.path = "/api/v1/blobs";
    fault.nth = 0;
    // Added after the temporary file is written, so the upload that fails is the one made by the
    // rename.
    portal_->addFault(fault);
    EXPECT_EQ(delegate_->moveItem(source + "/.tmp-save", receipts), EPERM);
    // Compares names and contents together: the old Receipts.txt must still be there with its old
    // bytes, since it may not be deleted before the new content has arrived.
    EXPECT_EQ(documentsIn(aliceSource), before);
    EXPECT_TRUE(delegate_->attributesOfItem(source + "/.tmp-save", nullptr).value) << "the saved file is still there";
}

TEST_F(FuseDelegateTest, AFailedWriteNeverReplacesThePortalDocument) {
    const auto original = documentsIn(aliceSource).find("Receipts.txt")->second;
    std::unique_ptr<OpenFileData> data;
    ASSERT_EQ(delegate_->openFile(receipts, O_RDWR, O_RDWR, data), 0);
    // This write succeeds, so the local copy already differs from the portal's document when the
    // next write fails.
    ASSERT_TRUE(delegate_->writeFile(receipts, data.get(), "ok", 2, 0).value);
    // A write the system refuses: past the largest file this process may write.
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    // Writing past the limit raises SIGXFSZ, whose default action ends the process. Ignored, the
    // signal leaves the write to fail with an error the delegate can report.
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Lowers just the soft limit. The hard limit stays as it was, so the process may raise the
    // soft one again without privileges.
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
    // Offset 8192 is past the limit of 4096 bytes, so the system refuses the write. The limit
    // holds for the whole process, which is why it is put back at once, before the flush and the
    // later download write files of their own.
    const auto failed = delegate_->writeFile(receipts, data.get(), "0123456789", 10, 8192);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(failed.error, EIO);

    // The flush remembers the failed write. Sending the copy now would put content on the portal
    // that has "ok" at its start and lacks the ten bytes written after it.
    EXPECT_EQ(delegate_->flushFile(receipts, data.get()), EIO);
    delegate_->releaseFile(receipts, data.get());
    EXPECT_TRUE(requestsMatching("blobs").empty());
    EXPECT_EQ(documentsIn(aliceSource).find("Receipts.txt")->second, original);
    EXPECT_EQ(read(receipts), original) << "the damaged copy is dropped and the portal's fetched again";
}

TEST_F(FuseDelegateTest, ListingShowsEachDocumentOnceAndKeepsNewLocalFiles) {
    portal_->withState([&](vellora::portal::PortalState& state) {
        auto& f = firm(state);
        // A second document with a name already in the folder. The portal allows that but a folder
        // on the drive cannot, so one of them is shown with its id before the extension: "Receipts
        // (7003).txt".
        f.documents[7003] = {{"name", "Receipts.txt"},
                             {"client_id", 101},
                             {"doc_dir_id", aliceSource},
                             {"file_size", 6},
                             {"uploaded_at", "2024-05-01T00:00:00.000Z"}};
        f.documentContents[7003] = "second";
        // A slash cannot be part of a file name, and the colon is encoded too: "a/b: c.pdf" is
        // shown as "a%2Fb%3A c.pdf".
        f.documents[7004] = {{"name", "a/b: c.pdf"},
                             {"client_id", 101},
                             {"doc_dir_id", aliceSource},
                             {"file_size", 1},
                             {"uploaded_at", "2024-05-01T00:00:00.000Z"}};
        f.documentContents[7004] = "x";
    });
    std::unique_ptr<OpenFileData> data;
    // Created but not yet flushed, so the portal does not hold it; the two listings below must
    // show it all the same.
    ASSERT_EQ(delegate_->createFile(source + "/draft.txt", O_WRONLY | O_CREAT, data), 0);
    auto names = delegate_->contentsOfDirectory(source).value.value();
    std::sort(names.begin(), names.end());
    // In byte order the space in "Receipts (7003).txt" sorts before the dot in "Receipts.txt".
    EXPECT_EQ(names, (std::vector<std::string>{"Receipts (7003).txt", "Receipts.txt", "W-2 2023.pdf", "a%2Fb%3A c.pdf",
                                               "draft.txt"}));
    EXPECT_EQ(read(source + "/Receipts (7003).txt"), "second");

    portal_->withState([&](vellora::portal::PortalState& state) { firm(state).documents.erase(7004); });
    names = delegate_->contentsOfDirectory(source).value.value();
    EXPECT_EQ(std::count(names.begin(), names.end(), "a%2Fb%3A c.pdf"), 0) << "gone from the portal, gone here";
    EXPECT_EQ(std::count(names.begin(), names.end(), "draft.txt"), 1) << "not uploaded yet, still here";
    // Nothing was written to the draft, yet its first flush uploads it: an empty new file is still
    // a document the portal must get.
    EXPECT_EQ(delegate_->flushFile(source + "/draft.txt", data.get()), 0);
    delegate_->releaseFile(source + "/draft.txt", data.get());
    EXPECT_EQ(documentsIn(aliceSource).count("draft.txt"), 1u);
}

// A file opened for reading names the content it reads: the same copy gives
// the same version (the kernel may keep its pages), a copy made anew gives
// another; other opens name none.
TEST_F(FuseDelegateTest, OpensForReadingNameTheCopyTheyRead) {
    const auto versionOf = [&](int accessMode) {
        std::unique_ptr<OpenFileData> data;
        EXPECT_EQ(delegate_->openFile(receipts, accessMode, accessMode, data), 0);
        // Without this the lines below would follow a null pointer after a failed open; returning
        // a marker lets the test report the failure and go on.
        if (!data) return std::string("<none>");
        const std::string version = data->contentVersion;
        if (accessMode != O_RDONLY) {
            // Nothing was written, so this flush has nothing to upload and succeeds. The copy
            // therefore keeps its version for the comparisons that follow.
            EXPECT_EQ(delegate_->flushFile(receipts, data.get()), 0);
        }
        delegate_->releaseFile(receipts, data.get());
        return version;
    };
    const auto first = versionOf(O_RDONLY);
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(versionOf(O_RDONLY), first) << "the same copy";
    EXPECT_EQ(versionOf(O_RDWR), "") << "only reads name their content";

    // The cached copy's file name joins the client id 101 and the document id 5004. The check
    // below fails if that naming changes, before the test removes a file that is not there.
    const auto copy = cacheDir_ / ("Vellora_101_5004");
    ASSERT_TRUE(std::filesystem::exists(copy));
    // Removed without telling the delegate, so the next open has to notice that the copy is gone
    // and download it anew. The content is the same, but the version must differ.
    std::filesystem::remove(copy);
    const auto second = versionOf(O_RDONLY);
    ASSERT_TRUE(std::filesystem::exists(copy));
    EXPECT_NE(second, first) << "a new download";
    EXPECT_EQ(versionOf(O_RDONLY), second);
}

TEST_F(FuseDelegateTest, SavingUnderEitherSpellingOfANameReplacesTheOneDocument) {
    // The portal's "Tax: 2024.txt" is listed as "Tax%3A 2024.txt"; either
    // spelling names that one document, so a save under either is a save
    // of it, a look-up under either finds it, and the drive shows it once,
    // under its shown name, however it was saved (a rename over it under
    // the typed name too).
    const std::string typed = source + "/Tax: 2024.txt", shown = source + "/Tax%3A 2024.txt";
    const std::string temporary = source + "/.goutputstream-1";
    struct Case {
        const char* what;
        std::string savedAs;
        std::string listedAs;
        // Does the first save and returns its errno; the saves after it are made by the loop
        // below.
        std::function<int()> save;
    } cases[] = {
        {"the typed name written over", typed, shown, [&] { return save(typed, "new"); }},
        {"a temporary file renamed to the typed name", typed, shown,
         [&] {
             if (const int error = saveNew(temporary, "new")) return error;
             return delegate_->moveItem(temporary, typed);
         }},
        {"the shown name written over", shown, shown, [&] { return save(shown, "new"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case replaces document 7005, so the next one has to start from a portal where it
        // can be added again.
        resetPortal();
        portal_->withState([&](vellora::portal::PortalState& state) {
            auto& f = firm(state);
            f.documents[7005] = {{"name", "Tax: 2024.txt"},
                                 {"client_id", 101},
                                 {"doc_dir_id", aliceSource},
                                 {"file_size", 3},
                                 {"uploaded_at", "2024-05-01T00:00:00.000Z"}};
            f.documentContents[7005] = "old";
        });
        ASSERT_EQ(names(source), (std::vector<std::string>{"Receipts.txt", "Tax%3A 2024.txt", "W-2 2023.pdf"}));

        ASSERT_EQ(c.save(), 0);
        // The spelling that was not used for the save. Looking up and reading under it shows that
        // both lead to one file and not to two copies.
        const std::string other = c.savedAs == typed ? shown : typed;
        const std::string notListed = c.listedAs == typed ? shown : typed;
        for (const std::string content : {"new", "newer"}) {
            SCOPED_TRACE(content);
            // "new" was already saved by the case itself, so the first pass only checks. The
            // second pass saves "newer", which shows that the document made by the first save is
            // found again under the same spelling.
            if (content != std::string("new")) {
                ASSERT_EQ(save(c.savedAs, content), 0) << "a second save finds it";
            }
            const auto docs = documentsIn(aliceSource);
            // Receipts.txt, W-2 2023.pdf and this document. A fourth would mean that the save was
            // taken for a new file.
            EXPECT_EQ(docs.size(), 3u);
            // The portal keeps the name with its colon, even when the save was made under the
            // encoded name.
            ASSERT_EQ(docs.count("Tax: 2024.txt"), 1u);
            EXPECT_EQ(docs.find("Tax: 2024.txt")->second, content);
            EXPECT_EQ(delegate_->attributesOfItem(c.savedAs, nullptr).value->size, content.size());
            EXPECT_EQ(delegate_->attributesOfItem(other, nullptr).value->size, content.size()) << "the same file";
            EXPECT_EQ(read(other), content);
            const auto listed = names(source);
            EXPECT_EQ(std::count(listed.begin(), listed.end(), lastPathComponent(c.listedAs)), 1);
            EXPECT_EQ(std::count(listed.begin(), listed.end(), lastPathComponent(notListed)), 0);
        }
        portal_->withState([&](vellora::portal::PortalState& state) {
            // A save makes a new document and deletes the old one, so the id changes while the
            // name stays.
            EXPECT_FALSE(firm(state).documents.contains(7005)) << "the old document was replaced";
        });
    }
}

// Another spelling of a document's name is that document: a create under
// it finds it there and fails, so that the kernel opens it instead, and an
// O_APPEND open under either spelling writes at the end of the content,
// whatever offset the kernel, which keeps each spelling's size apart, sends.
TEST_F(FuseDelegateTest, AnotherSpellingOfANameOpensTheDocumentAndAppendsAtItsEnd) {
    const std::string typed = source + "/Tax: 2024.txt", shown = source + "/Tax%3A 2024.txt";
    portal_->withState([&](vellora::portal::PortalState& state) {
        auto& f = firm(state);
        f.documents[7005] = {{"name", "Tax: 2024.txt"},
                             {"client_id", 101},
                             {"doc_dir_id", aliceSource},
                             {"file_size", 3},
                             {"uploaded_at", "2024-05-01T00:00:00.000Z"}};
        f.documentContents[7005] = "old";
    });
    ASSERT_EQ(names(source), (std::vector<std::string>{"Receipts.txt", "Tax%3A 2024.txt", "W-2 2023.pdf"}));
    portal_->clearRequests();
    // Both forms of create must fail, with O_EXCL and without it, because either would otherwise
    // make a second document of the same name.
    for (const int flags : {O_WRONLY | O_CREAT, O_WRONLY | O_CREAT | O_EXCL}) {
        std::unique_ptr<OpenFileData> created;
        EXPECT_EQ(delegate_->createFile(typed, flags, created), EEXIST);
        EXPECT_FALSE(created);
    }
    EXPECT_TRUE(requestsMatching("POST").empty());
    EXPECT_TRUE(requestsMatching("DELETE").empty());
    EXPECT_EQ(documentsIn(aliceSource).find("Tax: 2024.txt")->second, "old");

    // Each append sent at offset 0, as a kernel that knows no size would.
    ASSERT_EQ(save(typed, "+typed", O_WRONLY, O_APPEND), 0);
    ASSERT_EQ(save(shown, "+shown", O_RDWR, O_APPEND), 0);
    EXPECT_EQ(documentsIn(aliceSource).find("Tax: 2024.txt")->second, "old+typed+shown");
    EXPECT_EQ(read(typed), "old+typed+shown");
    EXPECT_EQ(read(shown), "old+typed+shown");
    // A page of a shared mapping written back goes where the page is.
    {
        std::unique_ptr<OpenFileData> data;
        ASSERT_EQ(delegate_->openFile(typed, O_RDWR, O_RDWR | O_APPEND, data), 0);
        // Makes the write keep its own offset although the file is open with O_APPEND. "OLD" then
        // replaces bytes 0 to 2; taken as an append it would land at offset 15, after "+shown".
        data->pageWrite = true;
        ASSERT_TRUE(delegate_->writeFile(typed, data.get(), "OLD", 3, 0).value);
        EXPECT_EQ(delegate_->flushFile(typed, data.get()), 0);
        delegate_->releaseFile(typed, data.get());
    }
    EXPECT_EQ(documentsIn(aliceSource).find("Tax: 2024.txt")->second, "OLD+typed+shown");
    EXPECT_EQ(documentsIn(aliceSource).size(), 3u);
    EXPECT_EQ(names(source), (std::vector<std::string>{"Receipts.txt", "Tax%3A 2024.txt", "W-2 2023.pdf"}));
}

TEST_F(FuseDelegateTest, RenamingADocumentOverAnotherLeavesOneDocumentWithTheMovedBytes) {
    const std::string taxReturns = "/Alice Smith/Tax Returns";
    struct Case {
        const char* what;
        std::string target;
        std::int64_t targetFolder;
        // The document that stands at the target before the rename and must be deleted by it.
        std::int64_t replaced;
        std::vector<std::string> namesThere;  // the target folder's documents afterwards
    } cases[] = {
        {"within its folder", source + "/W-2 2023.pdf", aliceSource, 5003, {"W-2 2023.pdf"}},
        {"into another folder",
         taxReturns + "/2023 Tax Return.pdf",
         aliceTaxReturns,
         5001,
         {"2023 Tax Return.pdf", "Engagement Letter.pdf"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetPortal();
        // Lists both folders after the reset, so the drive knows the moved document and the one it
        // is to replace.
        for (const auto& folder : {source, taxReturns}) ASSERT_TRUE(delegate_->contentsOfDirectory(folder).value);
        const auto moved = documentsIn(aliceSource).find("Receipts.txt")->second;
        const auto name = lastPathComponent(c.target);

        EXPECT_EQ(delegate_->moveItem(receipts, c.target), 0);
        const auto docs = documentsIn(c.targetFolder);
        ASSERT_EQ(docs.count(name), 1u);
        EXPECT_EQ(docs.find(name)->second, moved);
        std::vector<std::string> namesThere;
        // The documents come from a multimap ordered by name, so the list is already sorted, and a
        // document left over under the same name would appear in it twice.
        for (const auto& [n, content] : docs) namesThere.push_back(n);
        EXPECT_EQ(namesThere, c.namesThere);
        EXPECT_EQ(documentsIn(aliceSource).count("Receipts.txt"), 0u);
        // One DELETE for the replaced document shows that it was removed once and not left to a
        // later listing.
        EXPECT_EQ(requestsMatching("DELETE /api/v1/clients/101/documents/" + std::to_string(c.replaced)).size(), 1u);
        portal_->withState([&](vellora::portal::PortalState& state) {
            // The moved document keeps its id, 5004: the rename acts on the document itself and
            // does not upload its content as a new one.
            EXPECT_TRUE(firm(state).documents.contains(5004)) << "the moved document is the one kept";
        });
        const auto listed = names(parentPath(c.target).value());
        EXPECT_EQ(std::count(listed.begin(), listed.end(), name), 1);
        EXPECT_EQ(read(c.target), moved);
        EXPECT_EQ(delegate_->attributesOfItem(receipts, nullptr).error, ENOENT);
    }
}

TEST_F(FuseDelegateTest, ARenameThePortalRefusesChangesNothing) {
    const std::string taxReturns = "/Alice Smith/Tax Returns";
    // Each case refuses the request its rename depends on: PATCH for a new name, the move call for
    // another folder, DELETE for a hidden name, which leaves the portal. The last needs two
    // requests, the move and then the PATCH.
    struct Case {
        const char* what;
        std::string method;
        std::string refused;
        std::string target;
    } cases[] = {
        {"a new name", "PATCH", "/api/v1/clients/101/documents/5004", source + "/Renamed.txt"},
        {"another folder", "POST", "/api/v1/clients/101/document_tree_nodes/move", taxReturns + "/Receipts.txt"},
        {"a hidden name", "DELETE", "/api/v1/clients/101/documents/5004", source + "/.Receipts.txt"},
        // Moved first, then refused its new name: it goes back.
        {"a new name in another folder", "PATCH", "/api/v1/clients/101/documents/5004", taxReturns + "/Renamed.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetPortal();
        for (const auto& folder : {source, taxReturns}) ASSERT_TRUE(delegate_->contentsOfDirectory(folder).value);
        const auto sourceBefore = documentsIn(aliceSource);
        const auto targetBefore = documentsIn(aliceTaxReturns);
        // Only one method and path are refused. In the last case the move call still works, which
        // the delegate needs to put the document back in its first folder after the PATCH is
        // refused.
        vellora::portal::Fault fault;
        fault.method = c.method;
        fault.path = c.refused;
        fault.nth = 0;
        fault.status = 422;
        fault.body = R"({"error":"refused"})";
        portal_->addFault(fault);

        EXPECT_EQ(delegate_->moveItem(receipts, c.target), EPERM);
        // The checks below look up and read through the delegate, so the portal has to answer
        // normally again.
        portal_->clearFaults();
        // In the last case this also proves the way back: the document had already left this
        // folder when its new name was refused.
        EXPECT_EQ(documentsIn(aliceSource), sourceBefore);
        EXPECT_EQ(documentsIn(aliceTaxReturns), targetBefore);
        EXPECT_TRUE(delegate_->attributesOfItem(receipts, nullptr).value);
        EXPECT_EQ(delegate_->attributesOfItem(c.target, nullptr).error, ENOENT);
        EXPECT_EQ(read(receipts), sourceBefore.find("Receipts.txt")->second);
    }
}

// A listing the portal could not answer must fail as an I/O error: ENOENT
// ends readdir as an empty folder, and `ls` would report success. A folder
// the portal says it no longer has stays ENOENT.
TEST_F(FuseDelegateTest, ListingFailuresOfThePortalAreIOErrorsAndAMissingFolderIsNotFound) {
    using Kind = vellora::portal::Fault::Kind;
    struct Case {
        const char* what;
        std::optional<Kind> fault;  // none: the portal is stopped
        int status;
        int error;
    } cases[] = {
        {"the portal is gone", std::nullopt, 0, EIO},
        {"a server error", Kind::status, 500, EIO},
        {"a refused session", Kind::status, 401, EIO},
        {"a connection dropped before the body", Kind::drop, 200, EIO},
        {"an answer cut off half way", Kind::truncate, 200, EIO},
        {"the folder is no longer on the portal", Kind::status, 404, ENOENT},
    };
    // Listing the root and listing a document folder ask the portal for different things, so each
    // failure is tried on both.
    const std::string paths[] = {"/", source};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.fault) {
            vellora::portal::Fault fault;
            fault.method = "GET";
            // The star at the end makes the pattern cover the client list, asked for by the root,
            // as well as the directories below a client.
            fault.path = "/api/v1/clients*";
            // The fault has to answer the requests for both paths below, so it stays in place
            // until clearFaults.
            fault.nth = 0;
            fault.kind = *c.fault;
            fault.status = c.status;
            fault.body = R"({"errors": {"general": [{"code": 0, "message": "no", "reason": "no"}]}})";
            portal_->addFault(fault);
        } else {
            portal_->stop();
        }
        for (const auto& path : paths) {
            const auto listed = delegate_->contentsOfDirectory(path);
            EXPECT_FALSE(listed.value) << path;
            EXPECT_EQ(listed.error, c.error) << path;
        }
        if (c.fault) {
            portal_->clearFaults();
        } else {
            ASSERT_EQ(portal_->start(port_), port_) << "the portal restarts on its port";
        }
        for (const auto& path : paths) {
            // The failure must not stick: a plain listing asks the portal again, and neither
            // folder is empty there, so an empty answer would mean that entries were lost.
            const auto again = delegate_->contentsOfDirectory(path);
            ASSERT_TRUE(again.value) << path << ": once the portal answers, the folder lists again";
            EXPECT_FALSE(again.value->empty()) << path;
        }
    }
}

// A look-up in a folder never listed lists it first. When that listing
// fails, it still counts for the look-up window, so that a portal that
// fails or stalls costs a burst of misses one listing: within the window
// the look-ups fail as it did, an I/O error, since the portal may hold the
// names. Once the window has passed and the portal answers again, the next
// look-up there lists the folder and finds what it holds.
TEST_F(FuseDelegateTest, ALookUpInAFolderWhoseListingFailedListsItAgainPastTheWindow) {
    const std::string notes = "/Alice Smith/Shared Notes/Meeting notes.txt";
    using Kind = vellora::portal::Fault::Kind;
    for (const std::optional<Kind> fault : {std::optional<Kind>(Kind::status), std::optional<Kind>()}) {
        SCOPED_TRACE(fault ? "a server error" : "the portal is gone");
        // A window no step of the test outlasts.
        delegate_->lookUpRefreshWindow = std::chrono::hours(1);
        if (fault) {
            vellora::portal::Fault refusal;
            refusal.method = "GET";
            refusal.path = "/api/v1/clients*";
            refusal.nth = 0;
            refusal.kind = *fault;
            refusal.status = 500;
            refusal.body = "{}";
            portal_->addFault(refusal);
        } else {
            portal_->stop();
        }
        // The second pass needs another folder, because the first ends with Shared Notes listed.
        // The name chosen here does not exist on the portal, so it ends as ENOENT where the first
        // pass finds its file.
        const std::string file = fault ? notes : "/Bob & Carol Jones/Tax Returns/none.txt";
        const auto failed = delegate_->attributesOfItem(file, nullptr);
        EXPECT_FALSE(failed.value);
        EXPECT_EQ(failed.error, EIO);
        if (fault) {
            portal_->clearFaults();
        } else {
            ASSERT_EQ(portal_->start(port_), port_) << "the portal restarts on its port";
        }
        // Cleared after the portal is back, so a request seen below would be a real retry and not
        // part of the failed attempt.
        portal_->clearRequests();
        EXPECT_EQ(delegate_->attributesOfItem(file, nullptr).error, EIO);
        EXPECT_EQ(sent(), std::vector<std::string>{}) << "within the window the failed listing is not tried again";

        // With a window of 0 the failed listing no longer counts as recent, so the next look-up
        // has to list the folder.
        delegate_->lookUpRefreshWindow = std::chrono::milliseconds(0);
        if (fault) {
            const auto found = delegate_->attributesOfItem(file, nullptr);
            ASSERT_TRUE(found.value) << "the folder is listed once the portal answers";
            EXPECT_EQ(found.value->type, ItemAttributes::Type::regular);
        } else {
            // ENOENT and no longer EIO: the folder has now been listed, so the drive knows that
            // the name is not there.
            EXPECT_EQ(delegate_->attributesOfItem(file, nullptr).error, ENOENT);
        }
        EXPECT_FALSE(sent().empty()) << "past the window the look-up asks the portal again";
        // The long window again, so that a miss in a folder just listed has to be answered from
        // that listing. In the first pass the name asked for is one that does not exist, since the
        // notes file would be found without a miss.
        delegate_->lookUpRefreshWindow = std::chrono::hours(1);
        portal_->clearRequests();
        (void)delegate_->attributesOfItem(fault ? notes + ".none" : file, nullptr);
        EXPECT_EQ(sent(), std::vector<std::string>{}) << "a listed folder is not listed again for a look-up";
    }
}

// A folder whose last listing failed may hold on the portal a name the
// drive does not: making that name there, or moving a document onto it,
// would leave the portal two documents of one name. Each is refused as an
// I/O error and nothing reaches the portal; names that stay on this
// computer are still made. Once the folder lists again, the name is found.
TEST_F(FuseDelegateTest, NothingIsMadeOrMovedOntoANameInAFolderThatCouldNotBeListed) {
    portal_->withState([&](vellora::portal::PortalState& state) {
        auto& f = firm(state);
        // Added after SetUp listed the folder, so the portal holds fresh.txt while the drive does
        // not know of it.
        f.documents[5099] = {{"client_id", 101},
                             {"doc_dir_id", aliceSource},
                             {"name", "fresh.txt"},
                             {"file_size", 5},
                             {"uploaded_at", "2024-06-01T00:00:00.000Z"}};
        f.documentContents[5099] = "fresh";
    });
    vellora::portal::Fault refusal;
    refusal.method = "GET";
    refusal.path = "/api/v1/clients/101/directories/" + std::to_string(aliceSource);
    refusal.nth = 0;
    refusal.status = 500;
    refusal.body = "{}";
    portal_->addFault(refusal);
    // This failed listing is the starting condition for the cases below: it leaves the folder
    // marked as one whose content is uncertain.
    ASSERT_EQ(delegate_->contentsOfDirectory(source).error, EIO);
    const std::string fresh = source + "/fresh.txt";
    struct Case {
        const char* what;
        std::function<int()> call;
    } cases[] = {
        {"create",
         [&] {
             std::unique_ptr<OpenFileData> data;
             return delegate_->createFile(fresh, O_WRONLY | O_CREAT, data);
         }},
        {"exclusive create",
         [&] {
             std::unique_ptr<OpenFileData> data;
             return delegate_->createFile(fresh, O_WRONLY | O_CREAT | O_EXCL, data);
         }},
        {"mkdir", [&] { return delegate_->createDirectory(source + "/fresh"); }},
        {"rename onto it", [&] { return delegate_->moveItem(receipts, fresh); }},
    };
    portal_->clearRequests();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), EIO);
        EXPECT_EQ(requestsMatching("POST"), std::vector<std::string>{});
        EXPECT_EQ(requestsMatching("PATCH"), std::vector<std::string>{});
        // A refused create must not leave a handle open, as the caller got no file data to
        // release.
        EXPECT_EQ(files_->openHandleCount(), 0u);
    }
    EXPECT_TRUE(delegate_->attributesOfItem(receipts, nullptr).value) << "the document stays where it was";
    // A hidden name never goes to the portal, so it cannot clash with a document there and needs
    // no listing.
    EXPECT_EQ(saveNew(source + "/.fresh.txt.swp", "kept here"), 0) << "a name that stays here is made";

    portal_->clearFaults();
    ASSERT_TRUE(delegate_->contentsOfDirectory(source).value);
    const auto found = delegate_->attributesOfItem(fresh, nullptr);
    ASSERT_TRUE(found.value) << "the folder lists again and holds the name";
    // Still one document of that name: none of the refused calls added a second.
    EXPECT_EQ(documentsIn(aliceSource).count("fresh.txt"), 1u);
}

// Programs probe for hidden names (".git", ".editorconfig", an editor's
// swap file) in every folder they pass: such a miss never asks the portal,
// while any other miss past the look-up window refreshes the folder.
TEST_F(FuseDelegateTest, AMissOfAHiddenNameNeverRefreshesItsFolder) {
    // With no window at all, a miss is old enough to refresh the folder at once. The silence for
    // hidden names therefore comes from their names and not from a listing made a moment ago.
    delegate_->lookUpRefreshWindow = std::chrono::milliseconds(0);
    for (const auto* name : {"/.git", "/.editorconfig", "/.notes.txt.swp", "/.fuse_hidden0000000100000001"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(delegate_->attributesOfItem(source + name, nullptr).error, ENOENT);
        // The log is not cleared between names, so each pass also covers the names before it.
        EXPECT_EQ(sent(), std::vector<std::string>{});
    }
    EXPECT_EQ(delegate_->attributesOfItem(source + "/notes.txt", nullptr).error, ENOENT);
    EXPECT_FALSE(sent().empty()) << "a miss of another name refreshes the folder";
}

// 20,000 documents in 2,000 folders below Tax Returns, every folder listed
// as the file system lists it: each listing asks the portal about that one
// folder only (its subfolders, then its documents), and neither the
// listings nor the path look-ups that follow visit the store row by row.
TEST_F(FuseDelegateTest, TwentyThousandDocumentsInTwoThousandFoldersListPerFolderWithoutScans) {
    // The first 40 folders lie directly in Tax Returns; the other 1,960 are shared out among them,
    // 49 to each.
    constexpr int folders = 2000, documentsPerFolder = 10, topFolders = 40;
    const std::string tax = "/Alice Smith/Tax Returns";
    struct Folder {
        std::int64_t id;
        std::string path;
        std::size_t entries;  // folders and files a listing shows
    };
    // Tax Returns itself shows 43 entries: the 40 new folders, the folder 2022 and two documents.
    std::vector<Folder> listed = {{1001, tax, topFolders + 1 + 2}};  // 2022 and two documents
    portal_->withState([&](vellora::portal::PortalState& state) {
        auto& f = firm(state);
        for (int i = 0; i < folders; ++i) {
            // The folder's number modulo 40 chooses its parent. Folder 85, for example, has id
            // 300085 and parent 300005, and its path ends in "/Folder 5/Folder 85".
            const std::int64_t id = 300000 + i;  // clear of the ids the portal hands out
            const bool top = i < topFolders;
            f.directories[id] = {{"name", "Folder " + std::to_string(i)},
                                 {"client_id", 101},
                                 {"parent_id", top ? 1001 : 300000 + i % topFolders},
                                 {"kind", "we_prepared"},
                                 {"created_at", "2024-01-01T00:00:00.000Z"},
                                 {"updated_at", "2024-01-01T00:00:00.000Z"}};
            for (int k = 0; k < documentsPerFolder; ++k) {
                // Multiplying by 100 leaves room for the ten documents of a folder: document 3 of
                // folder 300085 is 30008503, which no other folder's documents can reach.
                f.documents[id * 100 + k] = {{"name", "Doc " + std::to_string(k) + ".pdf"},
                                             {"client_id", 101},
                                             {"doc_dir_id", id},
                                             {"file_size", k + 1},
                                             {"uploaded_at", "2024-05-01T00:00:00.000Z"}};
            }
            const std::string path =
                top ? tax + "/Folder " + std::to_string(i)
                    : tax + "/Folder " + std::to_string(i % topFolders) + "/Folder " + std::to_string(i);
            // A top folder shows 49 folders and 10 documents, 59 entries in all; one below it
            // shows its 10 documents.
            const std::size_t subfolders = top ? (folders - topFolders) / topFolders : 0;
            // The 40 top folders are added before the folders inside them, so when a folder is
            // listed below, its parent has been listed already and its path is known.
            listed.push_back({id, path, subfolders + documentsPerFolder});
        }
    });

    // Taken after the portal is filled and before the first listing, so the comparison at the end
    // covers both the listings and the look-ups.
    const auto scannedBefore = stack_->rowsScanned();
    // Bad listings are counted and the first is described, as a separate check for each of the
    // 2,001 folders would bury the cause in repeated messages.
    std::size_t requests = 0, badListings = 0;
    std::string firstBad;
    for (const auto& folder : listed) {
        portal_->clearRequests();
        const auto names = delegate_->contentsOfDirectory(folder.path);
        std::vector<std::string> asked;
        for (const auto& request : portal_->requests()) {
            std::string includes;
            // Adds the requested parts to the text, because the two requests for a folder share
            // method and path and differ only in these.
            for (const auto& value : request.queryValues("includes[]")) includes += " " + value;
            asked.push_back(request.method + " " + request.path + includes);
        }
        requests += asked.size();
        const std::string at = "GET /api/v1/clients/101/directories/" + std::to_string(folder.id);
        const std::vector<std::string> expected = {at + " subtree", at + " documents file_size"};
        // The order counts here: the request for the subfolders has to come before the one for the
        // documents. A repeated request or one about another folder also makes the listing bad.
        if (!names.value || names.value->size() != folder.entries || asked != expected) {
            if (badListings++ == 0) {
                firstBad = folder.path + ": " + std::to_string(names.value ? names.value->size() : 0) + " entries";
                for (const auto& request : asked) firstBad += "; " + request;
            }
        }
    }
    EXPECT_EQ(badListings, 0u) << firstBad;
    // Two requests for each of the 2,001 folders, 4,002 in all, so the cost grows with the folders
    // listed and not with what lies below them.
    EXPECT_EQ(requests, 2 * listed.size());

    std::size_t found = 0;
    stack_->perform([&](Transaction& t) {
        for (const auto& folder : listed) {
            const auto dir = Dir::at(folder.path, t);
            // Inside the lambda a failed ASSERT leaves just the lambda; the checks after perform
            // still run and report how many documents were found.
            ASSERT_TRUE(dir) << folder.path;
            EXPECT_EQ(dir->backendEntityId, folder.id);
            // Tax Returns holds none of the numbered documents, so it has nothing to add to the
            // count.
            if (folder.id == 1001) continue;
            for (int k = 0; k < documentsPerFolder; ++k) {
                const auto file = File::at(folder.path + "/Doc " + std::to_string(k) + ".pdf", t);
                // Id and size must both fit the path. The sizes run from 1 to 10 within a folder,
                // so a row mixed up with its neighbour is not counted.
                if (file && file->backendEntityId == folder.id * 100 + k && file->size == k + 1) ++found;
            }
        }
    });
    EXPECT_EQ(found, static_cast<std::size_t>(folders * documentsPerFolder));
    // Finding 2,001 folders and 20,000 documents by path must leave the counter where it was; a
    // single scan of rows in a listing or a look-up would raise it.
    EXPECT_EQ(stack_->rowsScanned(), scannedBefore);
}

}  // namespace
