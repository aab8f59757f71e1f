#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "FileSystemFixture.h"
#include "filesystem/UnsentFiles.h"
#include "foundation/FileRules.h"

// The files controller called directly, against the fake portal.
namespace {

using namespace vellora::fuse;

using Mode = FilesController::FileOpenMode;

constexpr std::int64_t alice = 101, aliceTaxReturns = 1001, aliceSource = 1003;
const std::string source = "/Alice Smith/Source Documents";
const std::string taxReturns = "/Alice Smith/Tax Returns";
const std::string receipts = source + "/Receipts.txt";

class FilesControllerTest : public vellora::fuse::testing::FileSystemFixture {
protected:
    void SetUp() override {
        FileSystemFixture::SetUp();
        if (HasFatalFailure()) return;
        for (const auto* path : {"/", "/Alice Smith", "/Alice Smith/Source Documents", "/Alice Smith/Tax Returns"}) {
            ASSERT_TRUE(delegate_->contentsOfDirectory(path).value) << path;
        }
        portal_->clearRequests();
    }

    void addDocument(std::int64_t id, std::int64_t folder, const std::string& name, const std::string& content) {
        portal_->withState([&](vellora::portal::PortalState& state) {
            auto& f = firm(state);
            f.documents[id] = {{"name", name},
                               {"client_id", alice},
                               {"doc_dir_id", folder},
                               {"file_size", content.size()},
                               {"uploaded_at", "2024-05-01T00:00:00.000Z"}};
            f.documentContents[id] = content;
        });
    }

    // The controller's names for a folder, sorted; a listing that does not
    // end within 20 s fails the test instead of hanging it.
    std::vector<std::string> fileNames(const std::string& path) {
        auto promise = std::make_shared<std::promise<Result<std::vector<std::string>>>>();
        auto future = promise->get_future();
        std::thread([files = files_, path, promise] { promise->set_value(files->prepareItems(path)); }).detach();
        if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << "the listing of " << path << " does not end";
            std::abort();
        }
        auto names = future.get();
        EXPECT_TRUE(names) << (names ? "" : names.error().description());
        if (!names) return {};
        auto out = names.value();
        std::sort(out.begin(), out.end());
        return out;
    }

    // The whole content of a file, read through one open of the controller.
    std::string contentOf(const std::string& path) {
        const std::string uuid = newUuidString();
        auto opened = files_->prepareFileHandle(uuid, path, Mode::reading);
        EXPECT_TRUE(opened && opened.value()) << path;
        if (!opened || !opened.value()) return "<not opened>";
        char buffer[4096];
        const auto got = files_->readFile(uuid, path, buffer, sizeof buffer, 0);
        (void)files_->releaseFileHandle(uuid, path, Mode::reading, false);
        return got ? std::string(buffer, got.value()) : std::string("<error>");
    }

    // How many file entries stand for the portal document `id`.
    std::size_t entriesOf(std::int64_t id) {
        return stack_
            ->perform([&](Transaction& t) {
                return t.fetchCount<File>(EntityTraits<File>::byBackendEntityId, IndexKey().add(id));
            })
            .value();
    }
};

TEST_F(FilesControllerTest, ReadsAtAndPastTheEndGiveWhatIsLeft) {
    const auto content = documentsIn(aliceSource).find("Receipts.txt")->second;
    ASSERT_GT(content.size(), 3u);
    const std::string uuid = newUuidString();
    ASSERT_TRUE(files_->prepareFileHandle(uuid, receipts, Mode::reading).value());
    struct Case {
        std::uint64_t offset;
        std::string expected;
    } cases[] = {
        {0, content},
        {content.size() - 3, content.substr(content.size() - 3)},
        {content.size(), ""},
        {content.size() + 4096, ""},
        {std::uint64_t{1} << 40, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.offset);
        char buffer[4096];
        const auto got = files_->readFile(uuid, receipts, buffer, sizeof buffer, c.offset);
        ASSERT_TRUE(got);
        EXPECT_EQ(std::string(buffer, got.value()), c.expected);
    }
    EXPECT_TRUE(files_->releaseFileHandle(uuid, receipts, Mode::reading, false));
}

TEST_F(FilesControllerTest, RemovingALocalFileThatWasNeverUploadedAsksThePortalNothing) {
    for (const std::string name : {"draft.txt", ".draft.txt.swp"}) {
        SCOPED_TRACE(name);
        const std::string path = source + "/" + name;
        ASSERT_TRUE(files_->createFile(path));
        const auto copy = files_->cachePathForFile(path);
        ASSERT_TRUE(copy);
        EXPECT_TRUE(files_->removeFile(path));
        EXPECT_EQ(sent(), std::vector<std::string>{});
        EXPECT_FALSE(files_->file(path).value());
        EXPECT_FALSE(std::filesystem::exists(*copy)) << "the temporary copy goes too";
        EXPECT_TRUE(UnsentFiles::list(cacheDir_).empty()) << "nothing is left to offer again";
    }
    EXPECT_EQ(documentsIn(aliceSource).size(), 2u);
}

TEST_F(FilesControllerTest, ListingTheRootOrAClientFolderAsksThePortalNothing) {
    for (const std::string path : {"/", "/Alice Smith", "/Bob & Carol Jones"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(fileNames(path), std::vector<std::string>{});
        EXPECT_EQ(sent(), std::vector<std::string>{});
    }
}

// A listing the portal could not answer is an I/O error; one for a folder the
// portal no longer has is ENOENT. Either way the last listing's entries stay.
TEST_F(FilesControllerTest, AFailedListingFailsAndKeepsTheEntries) {
    using Kind = vellora::portal::Fault::Kind;
    struct Case {
        const char* what;
        Kind kind;
        int status;
        int error;
    } cases[] = {{"server error", Kind::status, 500, EIO},
                 {"not found", Kind::status, 404, ENOENT},
                 {"connection dropped", Kind::drop, 200, EIO}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        portal_->clearFaults();
        vellora::portal::Fault fault;
        fault.method = "GET";
        fault.path = "/api/v1/clients/101/directories/1003";
        fault.nth = 0;
        fault.kind = c.kind;
        fault.status = c.status;
        fault.body = "{}";
        portal_->addFault(fault);
        EXPECT_FALSE(files_->prepareItems(source));
        EXPECT_EQ(delegate_->contentsOfDirectory(source).error, c.error);
        EXPECT_TRUE(files_->file(receipts).value()) << "the entries from the last listing stay";
    }
    portal_->clearFaults();
    EXPECT_EQ(fileNames(source), (std::vector<std::string>{"Receipts.txt", "W-2 2023.pdf"}));
}

TEST_F(FilesControllerTest, TheCachePathIsOnlyACopyThatIsOnDisk) {
    EXPECT_EQ(files_->cachePathForFile(receipts), std::nullopt) << "never opened";
    EXPECT_EQ(files_->cachePathForFile(source + "/missing.txt"), std::nullopt);
    const auto content = contentOf(receipts);
    const auto copy = files_->cachePathForFile(receipts);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(std::filesystem::is_regular_file(*copy));
    std::filesystem::remove(*copy);
    EXPECT_EQ(files_->cachePathForFile(receipts), std::nullopt) << "the copy was deleted from disk";
    EXPECT_EQ(contentOf(receipts), content) << "the next open downloads it again";
    EXPECT_EQ(files_->cachePathForFile(receipts), copy);
}

TEST_F(FilesControllerTest, ADocumentMovedOnThePortalKeepsOneEntry) {
    // Either folder may be listed first; the document is shown once, in its
    // new folder, with its content.
    struct Case {
        const char* what;
        bool newFolderFirst;
    } cases[] = {{"new folder listed first", true}, {"old folder listed first", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetPortal();
        ASSERT_EQ(fileNames(source).size(), 2u);
        const auto content = contentOf(receipts);
        const auto copy = files_->cachePathForFile(receipts);
        portal_->withState([&](vellora::portal::PortalState& state) {
            firm(state).documents.at(5004)["doc_dir_id"] = aliceTaxReturns;
        });
        const auto moved = taxReturns + "/Receipts.txt";
        if (c.newFolderFirst) {
            const auto names = fileNames(taxReturns);
            EXPECT_EQ(std::count(names.begin(), names.end(), "Receipts.txt"), 1);
            EXPECT_EQ(files_->cachePathForFile(moved), copy) << "the cached copy stays attached";
            EXPECT_EQ(fileNames(source), std::vector<std::string>{"W-2 2023.pdf"});
        } else {
            EXPECT_EQ(fileNames(source), std::vector<std::string>{"W-2 2023.pdf"});
            const auto names = fileNames(taxReturns);
            EXPECT_EQ(std::count(names.begin(), names.end(), "Receipts.txt"), 1);
        }
        EXPECT_EQ(entriesOf(5004), 1u);
        EXPECT_FALSE(files_->file(receipts).value());
        EXPECT_EQ(contentOf(moved), content);
    }
}

// Every listing asks the portal again; an answer that is the same as the
// last one leaves the catalogue exactly as it was and writes nothing.
TEST_F(FilesControllerTest, ListingAnUnchangedFolderAgainWritesNothing) {
    // Names made safe and names that clash are worked out again each time.
    addDocument(7200, aliceSource, "Letter: 2024.txt", "letter");
    addDocument(7201, aliceSource, "Receipts.txt", "another");
    const auto names = fileNames(source);
    ASSERT_EQ(names.size(), 4u);
    const auto snapshot = [&] {
        return stack_
            ->perform([](Transaction& t) { return std::make_pair(t.fetchAll<File>(), t.fetchAll<BackendDocument>()); })
            .value();
    };
    const auto before = snapshot();
    std::vector<ChangeSet> heard;
    const auto token = stack_->addObserver([&](const ChangeSet& changes) { heard.push_back(changes); });
    const auto keysBefore = stack_->indexKeysWritten();
    portal_->clearRequests();

    EXPECT_EQ(fileNames(source), names);
    stack_->removeObserver(token);
    EXPECT_EQ(sent().size(), 1u) << "the folder was asked for again";
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(heard.size(), 0u) << "no change was committed";
    EXPECT_EQ(stack_->indexKeysWritten(), keysBefore) << "no row was filed again";
}

// What changed on the portal since the last listing shows at the next one;
// what stayed keeps its entry (and its cached copy).
TEST_F(FilesControllerTest, AChangedAnswerShowsWhatChangedAndKeepsTheRest) {
    const auto entry = [&](const std::string& path) {
        const auto found = files_->file(path);
        return found && found.value() ? *found.value() : File{};
    };
    struct Case {
        const char* what;
        std::function<void(nlohmann::json&)> change;  // of document 5004, "Receipts.txt"
        std::vector<std::string> names;
        std::function<void(const File&)> check;  // of the entry shown for 5004
    } cases[] = {
        {"renamed",
         [](nlohmann::json& d) { d["name"] = "Receipts 2024.txt"; },
         {"Receipts 2024.txt", "W-2 2023.pdf"},
         [](const File& f) { EXPECT_EQ(f.backendEntityId, 5004); }},
        {"new size",
         [](nlohmann::json& d) { d["file_size"] = 12345; },
         {"Receipts.txt", "W-2 2023.pdf"},
         [](const File& f) { EXPECT_EQ(f.size, 12345); }},
        {"new date",
         [](nlohmann::json& d) { d["uploaded_at"] = "2025-01-02T03:04:05.000Z"; },
         {"Receipts.txt", "W-2 2023.pdf"},
         [](const File& f) {
             EXPECT_EQ(f.createdAt, vellora::fuse::BackendDateFormatter::date("2025-01-02T03:04:05.000Z"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetPortal();
        ASSERT_EQ(fileNames(source), (std::vector<std::string>{"Receipts.txt", "W-2 2023.pdf"}));
        const auto w2 = entry(source + "/W-2 2023.pdf");
        const auto receiptsEntry = entry(receipts);
        portal_->withState([&](vellora::portal::PortalState& state) { c.change(firm(state).documents.at(5004)); });
        EXPECT_EQ(fileNames(source), c.names);
        const auto shown = entry(source + "/" + c.names.front());
        EXPECT_EQ(shown.objectId, receiptsEntry.objectId) << "the document keeps its entry";
        c.check(shown);
        EXPECT_EQ(entry(source + "/W-2 2023.pdf"), w2) << "the unchanged document is untouched";
    }

    // A document gone from the portal goes from the folder; a new one comes.
    resetPortal();
    ASSERT_EQ(fileNames(source), (std::vector<std::string>{"Receipts.txt", "W-2 2023.pdf"}));
    portal_->withState([&](vellora::portal::PortalState& state) { firm(state).documents.erase(5004); });
    addDocument(7300, aliceSource, "New.txt", "new");
    EXPECT_EQ(fileNames(source), (std::vector<std::string>{"New.txt", "W-2 2023.pdf"}));
    EXPECT_EQ(entriesOf(5004), 0u);
    EXPECT_EQ(contentOf(source + "/New.txt"), "new");
}

TEST_F(FilesControllerTest, NamesThatClashKeepDistinctWhenTheIdLabelIsTakenToo) {
    // Two documents want one name, and a third already shows under the name
    // that the second would get with its id.
    struct Case {
        std::string name;
        std::string withId;     // the name with " (7102)"
        std::string withIdTwo;  // the name with " (7102-2)"
    } cases[] = {
        {"a.txt", "a (7102).txt", "a (7102-2).txt"},
        {std::string(251, 'a') + ".txt", std::string(244, 'a') + " (7102).txt",
         std::string(242, 'a') + " (7102-2).txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.size());
        resetPortal();
        addDocument(7100, aliceSource, c.withId, "labelled already");
        addDocument(7101, aliceSource, c.name, "first");
        addDocument(7102, aliceSource, c.name, "second");
        const auto names = fileNames(source);
        std::vector<std::string> expected = {"Receipts.txt", "W-2 2023.pdf", c.name, c.withId, c.withIdTwo};
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
        EXPECT_EQ(contentOf(source + "/" + c.withIdTwo), "second");
        EXPECT_EQ(contentOf(source + "/" + c.withId), "labelled already");
    }
}

// A listing that shows a document changed on the portal (another date or
// size) drops its local copy, so that the next open downloads the new
// content; a copy that holds edits not yet on the portal is never dropped,
// and its edits are what is sent.
TEST_F(FilesControllerTest, ADocumentChangedOnThePortalIsDownloadedAgainUnlessItsCopyHoldsEdits) {
    struct Case {
        const char* what;
        bool editing;  // a descriptor has written to the copy and not sent it
    };
    constexpr std::int64_t notes = 5950;
    const std::string path = source + "/Notes.txt";
    for (const auto& c : {Case{"nothing open", false}, Case{"edits not yet sent", true}}) {
        SCOPED_TRACE(c.what);
        addDocument(notes, aliceSource, "Notes.txt", "first notes");
        ASSERT_EQ(fileNames(source), (std::vector<std::string>{"Notes.txt", "Receipts.txt", "W-2 2023.pdf"}));
        ASSERT_EQ(contentOf(path), "first notes");
        const std::string uuid = newUuidString();
        const std::string edit = "edited here";
        if (c.editing) {
            ASSERT_TRUE(files_->prepareFileHandle(uuid, path, Mode::updating).value());
            ASSERT_TRUE(files_->writeFile(uuid, path, edit.data(), edit.size(), 0));
        }
        portal_->withState([&](vellora::portal::PortalState& state) {
            auto& f = firm(state);
            f.documents[notes]["uploaded_at"] = "2024-05-02T00:00:00.000Z";
            f.documents[notes]["file_size"] = std::string("changed on the portal").size();
            f.documentContents[notes] = "changed on the portal";
        });
        ASSERT_EQ(fileNames(source), (std::vector<std::string>{"Notes.txt", "Receipts.txt", "W-2 2023.pdf"}));
        if (c.editing) {
            ASSERT_TRUE(files_->releaseFileHandle(uuid, path, Mode::updating, true));
            EXPECT_EQ(documentsIn(aliceSource).find("Notes.txt")->second, edit)
                << "the edit, written over the copy it was made on, is what reaches the portal";
            EXPECT_EQ(contentOf(path), edit);
        } else {
            EXPECT_EQ(contentOf(path), "changed on the portal");
        }
        ASSERT_TRUE(files_->removeFile(path));
        // The removal waits for a new file of the name; none comes.
        files_->sendDueRemovals(true);
    }
}

// A copy of a document as the portal lists it stays the document's content
// through any number of listings, even when the portal's listed size is
// not the size of what it sends: no second download, and the size shown
// stays what reads see.
TEST_F(FilesControllerTest, AnUnchangedDocumentKeepsItsCopyAndItsSizeThroughListings) {
    constexpr std::int64_t notes = 5951;
    const std::string path = source + "/Notes.txt";
    addDocument(notes, aliceSource, "Notes.txt", "the notes as sent");
    portal_->withState([&](vellora::portal::PortalState& state) { firm(state).documents[notes]["file_size"] = 5; });
    ASSERT_EQ(fileNames(source), (std::vector<std::string>{"Notes.txt", "Receipts.txt", "W-2 2023.pdf"}));
    portal_->clearRequests();
    ASSERT_EQ(contentOf(path), "the notes as sent");
    for (int listing = 0; listing < 2; ++listing) {
        SCOPED_TRACE(listing);
        ASSERT_EQ(fileNames(source), (std::vector<std::string>{"Notes.txt", "Receipts.txt", "W-2 2023.pdf"}));
        const auto entry = files_->file(path).value();
        ASSERT_TRUE(entry && entry->size);
        EXPECT_EQ(*entry->size, 17) << "the size of the copy reads see";
        EXPECT_EQ(contentOf(path), "the notes as sent");
    }
    std::size_t downloads = 0;
    for (const auto& request : portal_->requests()) downloads += request.path.find("/downloads/") != std::string::npos;
    EXPECT_EQ(downloads, 1u);
}

}  // namespace

TEST_F(FilesControllerTest, TheLowerPortalIdKeepsAClashingNameInAnyOrderOfTheAnswer) {
    // The portal answers the folder's documents with the ids ascending or
    // descending; either way the lower id shows the plain name, at the
    // first listing and at the next.
    struct Case {
        const char* what;
        std::int64_t first, second;  // ids, the first lower
        bool descending;
    } cases[] = {{"ascending", 7101, 7102, false}, {"descending", 7201, 7202, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        resetPortal();
        addDocument(c.first, aliceSource, "a.txt", "first");
        addDocument(c.second, aliceSource, "a.txt", "second");
        nlohmann::json documents = nlohmann::json::array();
        for (const auto id : c.descending ? std::vector{c.second, c.first} : std::vector{c.first, c.second}) {
            documents.push_back({{"id", id},
                                 {"name", "a.txt"},
                                 {"doc_dir_id", aliceSource},
                                 {"file_size", id == c.first ? 5 : 6},
                                 {"uploaded_at", "2024-05-01T00:00:00.000Z"}});
        }
        vellora::portal::Fault fault;
        fault.method = "GET";
        fault.path = "/api/v1/clients/101/directories/1003";
        fault.nth = 0;
        fault.kind = vellora::portal::Fault::Kind::patch;
        fault.body = nlohmann::json{{"documents", documents}}.dump();
        portal_->addFault(fault);
        const auto withId = "a (" + std::to_string(c.second) + ").txt";
        for (int listing = 0; listing < 2; ++listing) {
            SCOPED_TRACE(listing);
            EXPECT_EQ(fileNames(source), (std::vector<std::string>{withId, "a.txt"}));
        }
        portal_->clearFaults();
        EXPECT_EQ(contentOf(source + "/a.txt"), "first");
        EXPECT_EQ(contentOf(source + "/" + withId), "second");
    }
}

// An open with O_TRUNC of a document that has no copy here needs no
// download: it takes a new, empty cache file of its own. The cache's name
// for the document, and the next ones, may hold another entry's edit that
// was never sent (kept by an earlier session); that edit is never opened,
// emptied or sent as this file's content.
TEST_F(FilesControllerTest, AnEmptyingOpenWithoutACopyNeverTakesACacheFileThatIsThere) {
    addDocument(97001, aliceSource, "fresh.txt", "on the portal\n");
    ASSERT_EQ(fileNames(source).size(), 3u);
    const std::string fresh = source + "/fresh.txt";
    // The edits of another entry, listed as unsent under its own name.
    const auto stem = cacheDir_ / ("Vellora_" + std::to_string(alice) + "_97001");
    const std::vector<std::filesystem::path> kept{stem, stem.string() + "-2"};
    std::filesystem::create_directories(cacheDir_);
    for (const auto& file : kept) {
        std::ofstream(file, std::ios::binary) << "an unsent edit in " << file.filename().string();
        UnsentFiles::markUnsent(cacheDir_, file, source + "/renamed since.txt");
    }
    const std::string uuid = newUuidString();
    auto opened = files_->prepareFileHandle(uuid, fresh, Mode::writing, false, true);
    ASSERT_TRUE(opened && opened.value());
    ASSERT_TRUE(files_->writeFile(uuid, fresh, "new", 3, 0));
    ASSERT_TRUE(files_->releaseFileHandle(uuid, fresh, Mode::writing, true));
    for (const auto& file : kept) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), "an unsent edit in " + file.filename().string());
    }
    const auto docs = documentsIn(aliceSource);
    ASSERT_EQ(docs.count("fresh.txt"), 1u);
    EXPECT_EQ(docs.find("fresh.txt")->second, "new");
    EXPECT_EQ(UnsentFiles::list(cacheDir_).size(), kept.size()) << "the other entry's edits stay listed";
}

TEST_F(FilesControllerTest, AListingLeavesTheSizeOfAFileWithUnsentWritesAlone) {
    const auto portalSize = static_cast<std::int64_t>(documentsIn(aliceSource).find("Receipts.txt")->second.size());
    const std::string longer(static_cast<std::size_t>(portalSize) + 100, 'w');
    const std::string uuid = newUuidString();
    ASSERT_TRUE(files_->prepareFileHandle(uuid, receipts, Mode::updating).value());
    ASSERT_TRUE(files_->writeFile(uuid, receipts, longer.data(), longer.size(), 0));
    const auto shownSize = [&] {
        const auto entry = files_->file(receipts).value();
        return entry && entry->size ? *entry->size : -1;
    };
    ASSERT_EQ(shownSize(), static_cast<std::int64_t>(longer.size()));

    EXPECT_EQ(fileNames(source), (std::vector<std::string>{"Receipts.txt", "W-2 2023.pdf"}));
    EXPECT_EQ(shownSize(), static_cast<std::int64_t>(longer.size())) << "the listing kept the local size";
    char buffer[8];
    const auto tail = files_->readFile(uuid, receipts, buffer, sizeof buffer, longer.size() - 4);
    ASSERT_TRUE(tail);
    EXPECT_EQ(std::string(buffer, tail.value()), "wwww");

    // Once the content is sent, the portal's size is the file's size again.
    ASSERT_TRUE(files_->releaseFileHandle(uuid, receipts, Mode::updating, true));
    EXPECT_EQ(fileNames(source), (std::vector<std::string>{"Receipts.txt", "W-2 2023.pdf"}));
    EXPECT_EQ(shownSize(), static_cast<std::int64_t>(longer.size()));
    EXPECT_EQ(documentsIn(aliceSource).find("Receipts.txt")->second, longer);
}
