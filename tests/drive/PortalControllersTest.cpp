/*
 * Runs the folder, document and sign-in controllers against a test portal and a catalogue of
 * stored rows. A test starts a call through run(), which hands the controller a completion and
 * returns its outcome, and then checks that outcome, the rows in the shared stack and the requests
 * the portal received. Faults added to the portal make a chosen request fail, to show what the
 * rows keep. Order matters inside a test: rows come from an earlier download, and clearRequests()
 * must come before the step whose requests are compared.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "CatalogueFixture.h"
#include "catalogue/DataStackSessionStore.h"
#include "rest/BackendDateFormatter.h"
#include "rest/HttpError.h"

using namespace vellora::fuse;
using namespace vellora::fuse::testing;
using vellora::portal::Fault;
using Strings = std::vector<std::string>;
using DirsResult = Result<std::vector<BackendDir>>;
using DocsResult = Result<std::vector<BackendDocument>>;

namespace {

class PortalControllersTest : public CatalogueFixture {
public:
    // Reads the stored row by the portal's id, apart from what the controller answered. The result
    // is empty when there is no such row, which is how the tests prove a removal.
    std::optional<BackendDir> dirRow(std::int64_t id) {
        return stack_
            ->perform([&](Transaction& t) {
                return t.fetchOne<BackendDir>(EntityTraits<BackendDir>::byId, IndexKey().add(id));
            })
            .value();
    }
    std::optional<BackendDocument> documentRow(std::int64_t id) {
        return stack_
            ->perform([&](Transaction& t) {
                return t.fetchOne<BackendDocument>(EntityTraits<BackendDocument>::byId, IndexKey().add(id));
            })
            .value();
    }
    // Puts the file beside the cache folder, with the process id in its name so that test
    // processes running side by side do not share it. On disk "Scan.PDF" becomes
    // "upload-<pid>-Scan.PDF", so an uploaded document can get its proper name only from the name
    // passed to upload().
    std::string writeFile(const std::string& name, const std::string& content) {
        const auto path = cacheDir_.parent_path() / ("upload-" + std::to_string(::getpid()) + "-" + name);
        // The stream is a temporary: the file is written out and closed when this statement ends,
        // before a test can open it.
        std::ofstream(path, std::ios::binary) << content;
        files_.push_back(path);
        return path.string();
    }
    void TearDown() override {
        // remove() deletes a file or an empty folder, so a folder registered here has to stay
        // empty.
        for (const auto& file : files_) std::filesystem::remove(file);
        CatalogueFixture::TearDown();
    }
    // Paths to delete in TearDown(). A test that makes something outside writeFile() adds it here
    // itself.
    std::vector<std::filesystem::path> files_;
};

}  // namespace

TEST_F(PortalControllersTest, ANewFolderIsImportedEvenWhenItsAnswerHasAnEmptySubtree) {
    const auto created = run<DirsResult>([&](auto done) { subtree_->createDir("New", 1001, done); });
    ASSERT_TRUE(created) << created.error().description();
    ASSERT_EQ(created.value().size(), 1u);
    EXPECT_EQ(created.value()[0].name, "New");
    EXPECT_EQ(created.value()[0].parentId, 1001);
    EXPECT_TRUE(dirRow(*created.value()[0].id_));
    // Compared as text, so the order of the keys and the lack of blanks count too.
    EXPECT_EQ(lastRequest().body, R"({"directory":{"parent_id":1001,"name":"New"}})");
}

TEST_F(PortalControllersTest, AClientWithoutFoldersAsksOnlyForTheFolderList) {
    portal_->withState([&](vellora::portal::PortalState& state) {
        // Takes away the folders of client 103 on the portal, so the list comes back empty. That
        // is a success with no rows, not an error.
        std::erase_if(firm(state).directories, [](const auto& e) { return e.second["client_id"] == 103; });
    });
    portal_->clearRequests();
    const auto listed = run<DirsResult>([&](auto done) { subtree_->downloadDestinationTypes(103, done); });
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed.value().empty());
    EXPECT_EQ(sent(), Strings{"GET /api/v1/clients/103/directories/"});
}

TEST_F(PortalControllersTest, FolderRemovalsAndMovesKeepTheRowsInStep) {
    // Stores the rows of 1001 and its subfolder 1002. The moves and removals below need them: a
    // folder without a row ends in coreDataItemNotFound.
    ASSERT_TRUE(run<DirsResult>([&](auto done) { subtree_->downloadDirectorySubtree(101, 1001, done); }));
    ASSERT_TRUE(dirRow(1001));
    ASSERT_TRUE(dirRow(1002));

    // Same parent, same name: the rename is still sent.
    portal_->clearRequests();
    // The arguments are the folder, its present and new parent, its present and new name, and the
    // client. With equal parents no move is sent, just the PATCH for the name.
    auto renamed =
        run<Result<BackendDir>>([&](auto done) { subtree_->move(1002, 1001, 1001, "2022", "2022", 101, done); });
    ASSERT_TRUE(renamed);
    EXPECT_EQ(sent(), Strings{"PATCH /api/v1/clients/101/directories/1002"});

    portal_->clearRequests();
    // Parent and name both change, which takes two requests: first the move, then the rename.
    auto moved =
        run<Result<BackendDir>>([&](auto done) { subtree_->move(1002, 1001, 1003, "2022", "Old 2022", 101, done); });
    ASSERT_TRUE(moved) << moved.error().description();
    EXPECT_EQ(moved.value().parentId, 1003);
    EXPECT_EQ(moved.value().name, "Old 2022");
    EXPECT_EQ(sent(), (Strings{"POST /api/v1/clients/101/document_tree_nodes/move",
                               "PATCH /api/v1/clients/101/directories/1002"}));

    // Moved, but the new name is refused: the folder goes back, on the
    // portal and in its row, and the refusal is the outcome.
    portal_->clearRequests();
    // The fault hits the rename alone, so the move before it has already taken effect on the
    // portal and has to be undone.
    portal_->addFault({"PATCH", "/api/v1/clients/101/directories/1002", 1, Fault::Kind::status, 422, "{}"});
    auto refusedName =
        run<Result<BackendDir>>([&](auto done) { subtree_->move(1002, 1003, 1001, "Old 2022", "2022", 101, done); });
    ASSERT_FALSE(refusedName);
    EXPECT_TRUE(isHttpError(refusedName.error(), HttpError::responseValidationFailed))
        << refusedName.error().description();
    // The second move is the way back. The path does not tell its direction, so the parent is
    // checked in the portal's own state below.
    EXPECT_EQ(sent(), (Strings{"POST /api/v1/clients/101/document_tree_nodes/move",
                               "PATCH /api/v1/clients/101/directories/1002",
                               "POST /api/v1/clients/101/document_tree_nodes/move"}));
    EXPECT_EQ(dirRow(1002)->parentId, 1003);
    EXPECT_EQ(dirRow(1002)->name, "Old 2022");
    portal_->withState(
        [&](vellora::portal::PortalState& state) { EXPECT_EQ(firm(state).directories.at(1002)["parent_id"], 1003); });

    // A folder without a row: the portal renames it, the answer says so.
    auto unknown =
        run<Result<BackendDir>>([&](auto done) { subtree_->move(1004, 1, 1, "Shared Notes", "Notes", 101, done); });
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().is(FuseError::coreDataItemNotFound));

    portal_->addFault({"DELETE", "/api/v1/clients/101/directories/1001", 1, Fault::Kind::status, 500, "{}"});
    const auto refused = run<std::optional<Error>>([&](auto done) { subtree_->remove(1001, 101, done); });
    ASSERT_TRUE(refused);
    // The row goes only after the portal has agreed; a refused removal must leave it in place.
    EXPECT_TRUE(dirRow(1001));
    // The fault was used up by the first attempt, so the same call now gets through.
    const auto removed = run<std::optional<Error>>([&](auto done) { subtree_->remove(1001, 101, done); });
    EXPECT_FALSE(removed);
    EXPECT_FALSE(dirRow(1001));
    // 1002 lies under 1003 by now, so its row must outlive the removal of its former parent 1001.
    EXPECT_TRUE(dirRow(1002));
}

TEST_F(PortalControllersTest, AFolderAnswerBringsItsDocuments) {
    using RootDir = DocumentsController::RootDir;
    portal_->clearRequests();
    const auto listed =
        run<DocsResult>([&](auto done) { documents_->downloadDirectoryDocuments(101, RootDir::dirId(1001), done); });
    ASSERT_TRUE(listed) << listed.error().description();
    ASSERT_EQ(listed.value().size(), 2u);
    EXPECT_EQ(listed.value()[0].name, "2023 Tax Return.pdf");
    EXPECT_EQ(listed.value()[0].parentDirId, 1001);
    // A missing size counts as 0 here and fails the check, instead of reading an empty optional.
    EXPECT_GT(listed.value()[0].fileSize.value_or(0), 0);
    // Both values have to be asked for in the query: the documents and their sizes.
    EXPECT_EQ(lastRequest().queryValues("includes[]"), (Strings{"documents", "file_size"}));

    const auto empty =
        run<DocsResult>([&](auto done) { documents_->downloadDirectoryDocuments(101, RootDir::dirId(1002), done); });
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty.value().empty());

    // A fault with status 200 swaps in a well-formed body that has no documents member. This must
    // not pass for an empty folder, which the call before it reads as a success without rows.
    portal_->addFault({"GET", "/api/v1/clients/101/directories/1003", 1, Fault::Kind::status, 200,
                       R"({"directory":{"id":1003,"name":"Source Documents"}})"});
    const auto without =
        run<DocsResult>([&](auto done) { documents_->downloadDirectoryDocuments(101, RootDir::dirId(1003), done); });
    ASSERT_FALSE(without);
    EXPECT_TRUE(without.error().is(FuseError::invalidResponse));
}

TEST_F(PortalControllersTest, UploadsStreamTheFileAndStoreThePortalsDocument) {
    // 300 * 1024 = 307200 bytes, later compared in full with what the portal holds, so a lost or
    // repeated piece would show.
    const std::string content(300 * 1024, 'x');
    struct Case {
        std::string name;
        std::string contentType;
    };
    // The type follows the last extension, whatever its case: "Scan.PDF" is a PDF,
    // "report.pdf.txt" is not, and a name without an extension gets the general type.
    for (const auto& c : {Case{"Scan.PDF", "application/pdf"}, Case{"report.pdf.txt", "application/octet-stream"},
                          Case{"README", "application/octet-stream"}}) {
        SCOPED_TRACE(c.name);
        const auto file = writeFile(c.name, content);
        portal_->clearRequests();
        const auto uploaded =
            run<Result<BackendDocument>>([&](auto done) { documents_->upload(file, c.name, 1003, 101, done); });
        ASSERT_TRUE(uploaded) << uploaded.error().description();
        EXPECT_EQ(uploaded.value().name, c.name);
        EXPECT_EQ(uploaded.value().parentDirId, 1003);
        EXPECT_EQ(uploaded.value().fileSize, static_cast<std::int64_t>(content.size()));
        EXPECT_TRUE(documentRow(*uploaded.value().id_));
        // The blob must come first, since the document made by the second request refers to it by
        // its signed id.
        EXPECT_EQ(sent(), (Strings{"POST /api/v1/blobs", "POST /api/v1/clients/101/documents/batch_create"}));
        portal_->withState([&](vellora::portal::PortalState& state) {
            const auto& f = firm(state);
            EXPECT_EQ(f.documentContents.at(*uploaded.value().id_), content);
            const auto& document = f.documents.at(*uploaded.value().id_);
            EXPECT_EQ(f.blobs.at(document["blob_signed_id"].get<std::string>())["content_type"], c.contentType);
            // The key has to be absent, not merely false.
            EXPECT_FALSE(document.contains("notify_client"));
        });
    }

    portal_->clearRequests();
    const auto missing = run<Result<BackendDocument>>(
        [&](auto done) { documents_->upload("/nonexistent/file.pdf", "file.pdf", 1003, 101, done); });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), ENOENT);
    // The file is checked before the first request, so a failure leaves nothing behind on the
    // portal.
    EXPECT_EQ(sent(), Strings{});
}

TEST_F(PortalControllersTest, AnUploadThatCannotReadItsFileSaysWhyAndSendsNothing) {
    const auto regular = writeFile("plain.pdf", "bytes");
    // The name ends in .pdf, so nothing but the kind of the path can give the folder away.
    const auto folder =
        std::filesystem::path(regular).parent_path() / ("a folder-" + std::to_string(::getpid()) + ".pdf");
    std::filesystem::create_directories(folder);
    files_.push_back(folder);
    // On Linux a folder and /dev/null can both be opened for reading, so a successful open is not
    // enough to accept a path; the upload has to find out what it opened.
    struct Case {
        const char* what;
        std::string file;
        int error;
    } cases[] = {
        {"a missing file", "/nonexistent/file.pdf", ENOENT},
        {"a folder", folder.string(), EISDIR},
        {"a path through a file", std::string(regular) + "/inner.pdf", ENOTDIR},
        {"a device", "/dev/null", EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        portal_->clearRequests();
        // Whatever the last failed call left behind is not the reason.
        errno = EACCES;
        const auto failed =
            run<Result<BackendDocument>>([&](auto done) { documents_->upload(c.file, "file.pdf", 1003, 101, done); });
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().code(), c.error);
        EXPECT_NE(failed.error().description().find(std::strerror(c.error)), std::string::npos)
            << failed.error().description();
        EXPECT_EQ(sent(), Strings{});
    }
}

TEST_F(PortalControllersTest, DocumentChangesKeepTheRowsInStep) {
    using RootDir = DocumentsController::RootDir;
    // Stores the rows of the documents in folder 1003, among them 5003 and 5004, which the steps
    // below move and remove.
    ASSERT_TRUE(
        run<DocsResult>([&](auto done) { documents_->downloadDirectoryDocuments(101, RootDir::dirId(1003), done); }));

    portal_->clearRequests();
    // Here the client comes second, before the two folders and the two names; in the folder move
    // it comes last.
    auto same = run<Result<BackendDocument>>(
        [&](auto done) { documents_->move(5003, 101, 1003, 1003, "W-2 2023.pdf", "W-2 2023.pdf", done); });
    ASSERT_TRUE(same);
    EXPECT_EQ(sent(), Strings{"PATCH /api/v1/clients/101/documents/5003"});

    portal_->clearRequests();
    auto moved = run<Result<BackendDocument>>(
        [&](auto done) { documents_->move(5003, 101, 1003, 1001, "W-2 2023.pdf", "W-2.pdf", done); });
    ASSERT_TRUE(moved) << moved.error().description();
    EXPECT_EQ(moved.value().parentDirId, 1001);
    EXPECT_EQ(moved.value().name, "W-2.pdf");
    EXPECT_EQ(sent(), (Strings{"POST /api/v1/clients/101/document_tree_nodes/move",
                               "PATCH /api/v1/clients/101/documents/5003"}));

    portal_->addFault({"DELETE", "/api/v1/clients/101/documents/5004", 1, Fault::Kind::status, 403, "{}"});
    const auto refused = run<std::optional<Error>>([&](auto done) { documents_->remove(5004, 101, done); });
    ASSERT_TRUE(refused);
    // A 403 is reported under the same error as the 422 for a refused folder name.
    EXPECT_TRUE(isHttpError(*refused, HttpError::responseValidationFailed));
    EXPECT_TRUE(documentRow(5004));
    EXPECT_FALSE(run<std::optional<Error>>([&](auto done) { documents_->remove(5004, 101, done); }));
    EXPECT_FALSE(documentRow(5004));

    // The answer is the path of a local file. The document has been moved and renamed since it was
    // listed, and must still be found by its id.
    const auto downloaded = run<Result<std::string>>([&](auto done) { documents_->download(5003, 101, done); });
    ASSERT_TRUE(downloaded) << downloaded.error().description();
    std::ifstream in(downloaded.value(), std::ios::binary);
    // The extra parentheses keep this line from being parsed as the declaration of a function.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    portal_->withState(
        [&](vellora::portal::PortalState& state) { EXPECT_EQ(bytes, firm(state).documentContents.at(5003)); });
}

TEST_F(PortalControllersTest, TheSessionLivesInTheCatalogueOfTheCurrentMount) {
    auto authentication = std::make_shared<AuthenticationController>(client_);
    // Pins the controller to the fixture's stack, so the default stack does not matter until the
    // last part of this test.
    authentication->setDataStack(std::make_shared<DataStackSessionStore>(stack_));
    // Both counts are taken in one transaction, so they describe the same moment.
    const auto counts = [&] {
        return stack_
            ->perform([](Transaction& t) {
                return std::pair{t.fetchCount<BackendUser>(), t.fetchCount<BackendActor>()};
            })
            .value();
    };

    EXPECT_FALSE(authentication->isLoggedIn());
    EXPECT_FALSE(authentication->firm());
    // Logging out without a session is not an error.
    EXPECT_FALSE(run<std::optional<Error>>([&](auto done) { authentication->logout(done); }));

    // The second round signs in over the first. The counts after the loop must still be one user
    // and one actor: the rows are replaced, not added to.
    for (int i = 0; i < 2; ++i) {
        // Made by hand instead of through run(), because the test has to look at the session
        // between the start of the login and its answer. The completion refers to this promise, so
        // the round waits for the answer before the promise goes out of scope.
        std::promise<Result<SessionUser>> promise;
        auto future = promise.get_future();
        authentication->login("demo-token", "demo", [&](Result<SessionUser> r) { promise.set_value(std::move(r)); });
        // The token is stored before the portal answers.
        EXPECT_EQ(authentication->authToken(), "demo-token");
        EXPECT_EQ(authentication->firm(), "demo");
        const auto user = await(future);
        ASSERT_TRUE(user) << user.error().description();
        ASSERT_TRUE(user.value().actor);
        EXPECT_EQ(user.value().actor->id, 21);
    }
    EXPECT_EQ(counts(), std::pair(std::size_t{1}, std::size_t{1}));
    stack_->perform([](Transaction& t) {
        const auto user = *t.fetchOne<BackendUser>();
        const auto actor = *t.fetchOne<BackendActor>();
        // The two rows must point at each other by object id, so that either can be reached from
        // the other.
        EXPECT_EQ(user.actor, actor.objectId);
        EXPECT_EQ(actor.user, user.objectId);
        EXPECT_EQ(actor.actorType, "Employee");
        EXPECT_EQ(actor.fullName, "Dana Demo");
        EXPECT_EQ(actor.policyCanCreateDirectory, true);
    });

    // A failed actor request keeps the new session row.
    portal_->addFault({"GET", "/api/v1/current_actor", 1, Fault::Kind::status, 500, "oops"});
    const auto failed =
        run<Result<SessionUser>>([&](auto done) { authentication->login("other-token", "demo", done); });
    ASSERT_FALSE(failed);
    // The login reports a failure, yet the new token is in force: it was stored before the actor
    // was asked for.
    EXPECT_EQ(authentication->authToken(), "other-token");
    EXPECT_TRUE(authentication->isLoggedIn());

    const auto empty = run<Result<SessionUser>>([&](auto done) { authentication->login("", "demo", done); });
    EXPECT_FALSE(authentication->isLoggedIn());
    EXPECT_EQ(authentication->authToken(), "");

    EXPECT_FALSE(run<std::optional<Error>>([&](auto done) { authentication->logout(done); }));
    EXPECT_EQ(counts().first, 0u);

    // Unpinned, a controller reads the default stack anew on every access,
    // so a new mount's catalogue applies at once.
    auto shared = std::make_shared<AuthenticationController>(client_);
    auto firstMount = std::make_shared<DataStack>();
    DataStack::setDefaultStack(firstMount);
    // Writes the session through the default stack, which is firstMount at this point.
    ASSERT_TRUE(DataStackSessionStore::forDefaultStack()->replaceUser("t1", "demo"));
    EXPECT_EQ(shared->authToken(), "t1");
    DataStack::setDefaultStack(std::make_shared<DataStack>());
    // The new default stack has no session row, so a controller that had remembered "t1" would
    // fail here.
    EXPECT_FALSE(shared->authToken());
    // The change of mount neither moves nor deletes the old session; its row stays in the first
    // catalogue.
    EXPECT_EQ(firstMount->perform([](Transaction& t) { return t.fetchCount<BackendUser>(); }).value(), 1u);
}

// A client's top folders come from the one list of its folders: their names
// and kinds as listed, in its order, and no subfolder. The list tells no
// dates: a folder keeps those an answer about the folder itself told, and a
// folder never answered about keeps the time it was first listed, from one
// list to the next, through a rename on the portal.
TEST_F(PortalControllersTest, TopFoldersComeFromTheFolderListAloneAndKeepTheDatesTheyHave) {
    // Dates in the past cannot be mistaken for the time of the listing.
    editFolder(1001, [](nlohmann::json& folder) {
        folder["created_at"] = "2020-05-06T07:08:09.000Z";
        folder["updated_at"] = "2021-02-03T04:05:06.000Z";
    });
    // This answer about the folder itself brings the dates into the row of 1001, so it has to come
    // before the list.
    ASSERT_TRUE(run<DirsResult>([&](auto done) { subtree_->downloadDirectorySubtree(101, 1001, done); }));
    portal_->clearRequests();
    // Cut down to whole milliseconds, so that a row time kept in milliseconds and set within the
    // same millisecond does not count as earlier.
    const auto before = std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());

    const auto listed = run<DirsResult>([&](auto done) { subtree_->downloadDestinationTypes(101, done); });
    ASSERT_TRUE(listed);
    EXPECT_EQ(sent(), Strings{"GET /api/v1/clients/101/directories/"});
    std::vector<std::int64_t> ids;
    // A row without an id shows up as 0 and fails the comparison below.
    for (const auto& row : listed.value()) ids.push_back(row.id_.value_or(0));
    // 1002 is missing because it is a subfolder of 1001.
    EXPECT_EQ(ids, (std::vector<std::int64_t>{1001, 1003, 1004}));
    const auto tax = dirRow(1001);
    ASSERT_TRUE(tax);
    EXPECT_EQ(tax->name, "Tax Returns");
    EXPECT_EQ(tax->kind, "we_prepared");
    EXPECT_FALSE(tax->parentId);
    EXPECT_EQ(tax->createdAt, BackendDateFormatter::date("2020-05-06T07:08:09.000Z"));
    EXPECT_EQ(tax->updatedAt, BackendDateFormatter::date("2021-02-03T04:05:06.000Z"));
    const auto notes = dirRow(1004);
    ASSERT_TRUE(notes && notes->createdAt && notes->updatedAt);
    EXPECT_GE(*notes->createdAt, before) << "first listed now";

    // Changes the name on the portal alone; the next list has to carry it into the row.
    editFolder(1004, [](nlohmann::json& folder) { folder["name"] = "Notes"; });
    ASSERT_TRUE(run<DirsResult>([&](auto done) { subtree_->downloadDestinationTypes(101, done); }));
    const auto renamed = dirRow(1004);
    ASSERT_TRUE(renamed);
    EXPECT_EQ(renamed->name, "Notes");
    // The copy in notes was read before the second list, so equal times show that the list did not
    // stamp the row anew.
    EXPECT_EQ(renamed->createdAt, notes->createdAt);
    EXPECT_EQ(renamed->updatedAt, notes->updatedAt);
    EXPECT_EQ(dirRow(1001)->createdAt, tax->createdAt);
}
