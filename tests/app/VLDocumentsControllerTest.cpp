#include "DataControllerFixture.h"
#include "QtPrinters.h"

#include "services/data/VLDocumentsController.h"
#include "services/network/ApiErrors.h"
#include "services/records/Client.h"
#include "services/records/Directory.h"
#include "services/records/FileUpload.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace vellora;
using namespace vellora::test;

namespace {

// Keeps the order of the list, so comparing the result checks the sorting as well as the content.
QStringList namesOf(const QList<Directory*>& folders) {
    QStringList names;
    for (Directory* folder : folders) names.append(folder->name());
    return names;
}

class DocumentsController : public DataControllerFixture {
protected:
    void SetUp() override {
        DataControllerFixture::SetUp();
        signIn();
        // The tests ask for folders by client id and look the clients up in the store, so both
        // have to be there first.
        storeClients({101, 102});
        controller = std::make_unique<VLDocumentsController>(store.get());
    }
    void TearDown() override {
        controller.reset();
        DataControllerFixture::TearDown();
    }

    struct Download {
        bool done = false;
        std::optional<QList<Directory*>> roots;
        std::optional<Error> error;
    };

    // Waits for the answer whether it comes from the portal or from the stored tree; a test tells
    // the two apart by counting requests. The callback writes into the local result, so the wait
    // must come before the return.
    Download download(qint64 clientId) {
        Download result;
        controller->downloadAllDirsIfNeededByIdClient(
            clientId, [&](const std::optional<QList<Directory*>>& roots, const std::optional<Error>& error) {
                result.done = true;
                result.roots = roots;
                result.error = error;
            });
        EXPECT_TRUE(waitUntil([&] { return result.done; }));
        return result;
    }

    // Takes the call as a function that receives the completion, so one helper can wait for
    // different controller methods. An empty return value means success.
    std::optional<Error> run(const std::function<void(VLDocumentsController::ErrorCompletion)>& call) {
        bool done = false;
        std::optional<Error> error;
        call([&](const std::optional<Error>& e) {
            error = e;
            done = true;
        });
        EXPECT_TRUE(waitUntil([&] { return done; }));
        return error;
    }

    // Without a parent id the folder is written with a null parent, which makes it a root. Using
    // an existing id overwrites that folder.
    void addPortalFolder(std::int64_t id, std::int64_t clientId, std::optional<std::int64_t> parentId,
                         const std::string& name, const std::string& kind) {
        portal->withState([&](portal::PortalState& state) {
            state.firm("demo")->directories[id] = {{"id", id},
                                                   {"client_id", clientId},
                                                   {"parent_id", parentId ? nlohmann::json(*parentId) : nullptr},
                                                   {"name", name},
                                                   {"kind", kind}};
            return 0;
        });
    }

    std::unique_ptr<VLDocumentsController> controller;
};

TEST_F(DocumentsController, DownloadsTheTreeOnceWithinTheCacheInterval) {
    // The advances add up: the asks come 0, 1000, 4999, 5000, 9999 and 10000 ms after the first.
    // The download at 5000 starts a new interval, so 9999 is still served from the store and 10000
    // is not.
    struct Step {
        qint64 advanceMs;
        std::size_t requestsAfter;
    };
    // 1 s later and 4.999 s after the first download: the stored tree; at
    // 5.0 s exactly a new download.
    const Step steps[] = {{0, 1}, {1000, 1}, {3999, 1}, {1, 2}, {4999, 2}, {1, 3}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.advanceMs);
        advanceClock(step.advanceMs);
        const Download result = download(101);
        EXPECT_FALSE(result.error);
        ASSERT_TRUE(result.roots);
        EXPECT_EQ(result.roots->size(), 3);
        EXPECT_EQ(requestsTo("GET", "/api/v1/clients/101/directories").size(), step.requestsAfter);
    }
    // Another client has a time of its own.
    download(102);
    EXPECT_EQ(requestsTo("GET", "/api/v1/clients/102/directories").size(), 1u);
}

TEST_F(DocumentsController, FailedDownloadKeepsTheTreeAndTheCacheDate) {
    download(101);
    advanceClock(5000);
    // The count of a fault starts when it is added, so 1 means the next request even though this
    // path was already asked for once.
    portal->addFault({"GET", "/api/v1/clients/101/directories", 1, portal::Fault::Kind::status, 500, "{}"});
    const Download failed = download(101);
    ASSERT_TRUE(failed.error);
    EXPECT_FALSE(failed.roots);
    // The earlier tree stays available through the client although the failed call itself hands
    // out no roots.
    EXPECT_EQ(byId<Client>(101)->rootDirs().size(), 3);
    // This ask comes 6 seconds after the first download but 1 second after the failed one. It is
    // still answered from the store, so the interval runs from the last attempt, even a failed
    // one.
    advanceClock(1000);
    const Download cached = download(101);
    EXPECT_FALSE(cached.error);
    EXPECT_EQ(cached.roots->size(), 3);
    EXPECT_EQ(requestsTo("GET", "/api/v1/clients/101/directories").size(), 2u);
}

// A second ask while the look-up is on its way gets that look-up's answer,
// a failure too, never the store's tree of a client whose folders have not
// come (which would say the client has none); one request in all.
TEST_F(DocumentsController, AnAskWhileTheLookUpIsOnItsWayGetsItsAnswer) {
    for (const bool fails : {true, false}) {
        SCOPED_TRACE(fails ? "the look-up fails" : "the look-up succeeds");
        // Moves past the interval of the previous round, whose failed look-up would otherwise
        // still count as recent and keep the second round from sending a request.
        advanceClock(60000);
        portal->clearFaults();
        if (fails)
            portal->addFault({"GET", "/api/v1/clients/101/directories", 1, portal::Fault::Kind::status, 503, "{}"});
        // Requests are not cleared between the rounds, so the check compares with the count before
        // this one.
        const std::size_t before = requestsTo("GET", "/api/v1/clients/101/directories").size();
        Download first;
        // Started without waiting, so that the second ask below finds this look-up still open.
        controller->downloadAllDirsIfNeededByIdClient(
            101, [&](const std::optional<QList<Directory*>>& roots, const std::optional<Error>& error) {
                first = {true, roots, error};
            });
        const Download second = download(101);
        ASSERT_TRUE(waitUntil([&] { return first.done; }));
        EXPECT_EQ(bool(second.error), fails);
        EXPECT_EQ(bool(second.roots), !fails);
        if (!fails) {
            EXPECT_EQ(second.roots->size(), 3);
        }
        EXPECT_EQ(bool(first.error), fails);
        // Both asks were served by a single request.
        EXPECT_EQ(requestsTo("GET", "/api/v1/clients/101/directories").size(), before + 1);
    }
}

// A look-up that goes with its controller (the screen that asked was
// left) never answers: the next controller asking for the client within
// the cache interval goes to the portal, rather than taking the store's
// empty tree for the client's folders.
TEST_F(DocumentsController, ALookUpThatWentWithItsControllerIsNotTakenAsFresh) {
    portal->holdRequests("GET", "/api/v1/clients/101/directories");
    bool answered = false;
    controller->downloadAllDirsIfNeededByIdClient(
        101, [&](const std::optional<QList<Directory*>>&, const std::optional<Error>&) { answered = true; });
    // The request has to be at the portal before its controller goes, or there would be no
    // abandoned look-up.
    ASSERT_TRUE(waitUntil([&] { return portal->heldRequests() == 1; }));
    // The new controller is constructed before the assignment destroys the old one, so for a
    // moment both exist while the look-up is open.
    controller = std::make_unique<VLDocumentsController>(store.get());
    portal->releaseHeldRequests();
    // One second is within the interval, so a date left behind by the abandoned look-up would make
    // the empty store look current.
    advanceClock(1000);
    const Download result = download(101);
    EXPECT_FALSE(answered);
    EXPECT_FALSE(result.error);
    ASSERT_TRUE(result.roots);
    EXPECT_EQ(result.roots->size(), 3);
    EXPECT_EQ(requestsTo("GET", "/api/v1/clients/101/directories").size(), 2u);
}

TEST_F(DocumentsController, KeepsOnlyTheThreeKindsAndWhatThePortalStillLists) {
    // A folder of another kind with a sub-folder, under a kept root.
    addPortalFolder(1101, 101, std::nullopt, "Archive", "archived");
    // Of an accepted kind itself, but its parent is not.
    addPortalFolder(1102, 101, 1101, "Old", "source");
    const Download first = download(101);
    EXPECT_EQ(namesOf(*first.roots), (QStringList{"Tax Returns", "Source Documents", "Shared Notes"}));
    EXPECT_FALSE(byId<Directory>(1101));
    Directory* orphan = byId<Directory>(1102);
    ASSERT_TRUE(orphan);
    // The sub-folder is stored without a parent, and since it is absent from the roots above, it
    // does not move up to the top level either.
    EXPECT_FALSE(orphan->parent());
    Directory* taxReturns = byId<Directory>(1001);
    ASSERT_EQ(namesOf(taxReturns->children()), QStringList{"2022"});
    EXPECT_EQ(byId<Directory>(1002)->parent(), taxReturns);

    // A local folder under a listed folder and a folder the portal drops
    // are gone after the next download.
    Directory* local = controller->addLocalDirectoryForParentDir(taxReturns);
    local->setName(QStringLiteral("Drafts"));
    EXPECT_EQ(namesOf(taxReturns->children()), (QStringList{"2022", "Drafts"}));
    portal->withState([](portal::PortalState& state) {
        state.firm("demo")->directories.erase(1002);
        return 0;
    });
    // Without this the second download would be answered from the stored tree and the removal
    // would go unnoticed.
    advanceClock(5000);
    download(101);
    // The pointer from the first download is still used here: a folder the portal keeps listing is
    // updated in place, not replaced.
    EXPECT_TRUE(taxReturns->children().isEmpty());
    EXPECT_FALSE(byId<Directory>(1002));
    // Searches the whole store, so a local folder that had merely lost its parent would be found
    // too.
    EXPECT_TRUE(
        managedobject::vl_allFromContext<Directory>(context(), [](const Directory& d) { return d.isLocal(); }, {})
            .isEmpty());
}

TEST_F(DocumentsController, LocalFoldersComeAndGo) {
    download(101);
    Directory* source = byId<Directory>(1003);
    Directory* local = controller->addLocalDirectoryForParentDir(source);
    ASSERT_TRUE(local);
    EXPECT_TRUE(local->isLocal());
    EXPECT_EQ(local->name(), QStringLiteral(""));
    EXPECT_EQ(local->parentId(), 1003);
    EXPECT_EQ(local->parent(), source);
    // A local folder can hold another one, and the clean-up has to remove the nested one along
    // with its parent.
    Directory* nested = controller->addLocalDirectoryForParentDir(local);
    EXPECT_EQ(nested->parent(), local);
    controller->cleanupLocalDirectories();
    EXPECT_TRUE(source->children().isEmpty());
    // What remains are the four folders the portal lists for this client, 1001 to 1004.
    EXPECT_EQ(all<Directory>().size(), 4);
}

TEST_F(DocumentsController, CreatesOneFolderAndSortsItsParentsChildren) {
    download(101);
    EXPECT_FALSE(run([&](auto done) { controller->addDirectory(QStringLiteral("2021"), 1001, done); }));
    // The new folder is placed by name and not appended, so "2021" comes before "2022".
    EXPECT_EQ(namesOf(byId<Directory>(1001)->children()), (QStringList{"2021", "2022"}));
    const auto posts = requestsTo("POST", "/api/v1/directories");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(posts[0].body),
              nlohmann::json::parse(R"({"directory": {"name": "2021", "parent_id": 1001}})"));

    // The portal refuses a second folder of the same name: nothing stored.
    const auto error = run([&](auto done) { controller->addDirectory(QStringLiteral("2021"), 1001, done); });
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->localizedDescription().contains(QStringLiteral("[422]")));
    EXPECT_EQ(byId<Directory>(1001)->children().size(), 2);
}

// One ordering has to serve both paths, building a tree from a download and inserting a new
// folder; otherwise folders would change places at the next download.
TEST_F(DocumentsController, SiblingsKeepOneOrderAcrossDownloadsAndCreations) {
    // The portal lists folders by id, which is not the order of their names.
    addPortalFolder(1201, 101, 1003, "zeta", "source");
    addPortalFolder(1202, 101, 1003, "Q10", "source");
    addPortalFolder(1203, 101, 1003, "Alpha", "source");
    addPortalFolder(1204, 101, 1003, "q2", "source");
    // Case is ignored and digits are compared as numbers: "q2" precedes "Q10" because 2 is less
    // than 10, where a plain text comparison would put the upper-case names first.
    const QStringList listed{"Alpha", "q2", "Q10", "zeta"};
    download(101);
    EXPECT_EQ(namesOf(byId<Directory>(1003)->children()), listed);
    EXPECT_FALSE(run([&](auto done) { controller->addDirectory(QStringLiteral("beta"), 1003, done); }));
    const QStringList withNew{"Alpha", "beta", "q2", "Q10", "zeta"};
    EXPECT_EQ(namesOf(byId<Directory>(1003)->children()), withNew);
    // The next download (the cache interval over) gives the same order.
    advanceClock(5000);
    download(101);
    EXPECT_EQ(namesOf(byId<Directory>(1003)->children()), withNew);
}

// Three roots cover the three situations, and two requests are expected, because a placeholder
// does not count as an existing folder.
TEST_F(DocumentsController, CreatesUnsortedOnlyWhereItIsMissing) {
    download(101);
    Directory* taxReturns = byId<Directory>(1001);
    Directory* source = byId<Directory>(1003);
    Directory* own = byId<Directory>(1004);
    // Shared Notes has a real Unsorted, Tax Returns the placeholder shown
    // until one exists (id -1), Source Documents none.
    addPortalFolder(1201, 101, 1004, "Unsorted", "own");
    // The first download is still within its interval, so the clock has to move before the new
    // folder can be fetched.
    advanceClock(5000);
    download(101);
    ASSERT_TRUE(own->unsortedDir());
    Directory* placeholder = managedobject::vl_newInContext<Directory>(context());
    placeholder->setId_(-1);
    placeholder->setName(QStringLiteral("Unsorted"));
    placeholder->setParent(taxReturns);
    portal->clearRequests();

    EXPECT_FALSE(run([&](auto done) { controller->addUnsortedDirectoryInRootDirs({taxReturns, source, own}, done); }));
    const auto posts = requestsTo("POST", "/api/v1/directories");
    ASSERT_EQ(posts.size(), 2u);
    // A set, because the order in which the roots are handled is not part of the check; the
    // request count above rules out duplicates.
    std::set<std::int64_t> parents;
    for (const auto& post : posts) {
        const auto body = nlohmann::json::parse(post.body);
        EXPECT_EQ(body["directory"]["name"], "Unsorted");
        parents.insert(body["directory"]["parent_id"].get<std::int64_t>());
    }
    EXPECT_EQ(parents, (std::set<std::int64_t>{1001, 1003}));

    // One Unsorted per root; the placeholder took the portal's id.
    for (Directory* root : {taxReturns, source, own}) {
        int unsorted = 0;
        for (Directory* child : root->children()) unsorted += child->isUnsorted() ? 1 : 0;
        EXPECT_EQ(unsorted, 1) << root->name().toStdString();
    }
    // The placeholder record is reused for the created folder. Making a new record would leave two
    // folders named Unsorted under this root.
    EXPECT_EQ(taxReturns->unsortedDir(), placeholder);
    EXPECT_GT(placeholder->id_().value_or(-1), 0);

    // Nothing missing: completes with no request.
    portal->clearRequests();
    // The completion still runs when there is nothing to create, so a caller can wait on it in
    // either case.
    EXPECT_FALSE(run([&](auto done) { controller->addUnsortedDirectoryInRootDirs({taxReturns, source, own}, done); }));
    EXPECT_TRUE(requestsTo("POST", "/api/v1/directories").empty());
}

// The portal may answer a creation with a folder that is already stored. The answer is matched by
// id, so the existing record is kept instead of being doubled or replaced.
TEST_F(DocumentsController, PortalAnsweringWithTheExistingUnsortedKeepsIt) {
    addPortalFolder(1201, 101, 1003, "Unsorted", "source");
    download(101);
    Directory* unsorted = byId<Directory>(1201);
    ASSERT_TRUE(unsorted);
    // Replaces the portal's own handling, which refuses a second folder of the same name, with a
    // success that names folder 1201.
    portal->addFault({"POST", "/api/v1/directories", 1, portal::Fault::Kind::status, 201,
                      R"({"directory": {"id": 1201, "name": "Unsorted", "parent_id": 1003, "kind": "source"}})"});
    EXPECT_FALSE(run([&](auto done) { controller->addDirectory(QStringLiteral("Unsorted"), 1003, done); }));
    EXPECT_EQ(byId<Directory>(1201), unsorted);
    EXPECT_FALSE(unsorted->isDeleted());
    EXPECT_EQ(byId<Directory>(1003)->unsortedDir(), unsorted);
}

// A bulk tree root/A/B/C for client 101's "Source Documents", with a file
// in A and one in C, every folder and file ready.
class BulkSubTree : public DocumentsController {
protected:
    // Downloads the portal tree first, because the destination folder has to be a stored record
    // before the bulk folders can point to it.
    void SetUp() override {
        DocumentsController::SetUp();
        download(101);
        destination = byId<Directory>(1003);
        Client* client = byId<Client>(101);
        root = folder(nullptr, "root", client);
        a = folder(root, "A", client);
        b = folder(a, "B", client);
        c = folder(b, "C", client);
        fileInA = file(a, client);
        fileInC = file(c, client);
        // Drops the requests made by the set-up, so the tests see those of the bulk creation.
        portal->clearRequests();
    }

    // A null parent makes the top of the tree. The bulk client and bulk root set here are what
    // makes a folder ready; a test that wants one left out changes them afterwards.
    Directory* folder(Directory* parent, const char* name, Client* client) {
        Directory* made = managedobject::vl_newInContext<Directory>(context());
        made->setName(QString::fromLatin1(name));
        made->setParent(parent);
        made->setBulkClient(client);
        made->setBulkRoot(destination);
        return made;
    }

    // The remote folder is left unset: addSubDirs has to find it, from the bulk parent and the
    // remote root given here.
    FileUpload* file(Directory* parent, Client* client) {
        FileUpload* upload = managedobject::vl_newInContext<FileUpload>(context());
        upload->setClient(client);
        upload->setRemoteRootDir(destination);
        upload->setBulkParentDir(parent);
        return upload;
    }

    struct Outcome {
        bool done = false;
        QList<FileUpload*> uploads;
        std::optional<Error> error;
    };

    // Starts at the top of the tree and waits for the single completion, which carries the uploads
    // that are ready and an error side by side; both can be present at once.
    Outcome create() {
        Outcome outcome;
        controller->addSubDirs(root, [&](const QList<FileUpload*>& uploads, const std::optional<Error>& error) {
            outcome.done = true;
            outcome.uploads = uploads;
            outcome.error = error;
        });
        EXPECT_TRUE(waitUntil([&] { return outcome.done; }));
        return outcome;
    }

    // The folders the portal was asked to create: name and parent id. The
    // portal records no body for a request it answers with a fault: such a
    // request shows as {"(fault)", 0}.
    std::vector<std::pair<std::string, std::int64_t>> creations() const {
        std::vector<std::pair<std::string, std::int64_t>> made;
        for (const auto& request : requests()) {
            // Other requests are skipped, so what remains is the sequence of creations in the
            // order the portal received them.
            if (request.method != "POST" || request.path != "/api/v1/directories") continue;
            if (request.body.empty()) {
                made.emplace_back("(fault)", 0);
                continue;
            }
            const auto body = nlohmann::json::parse(request.body)["directory"];
            made.emplace_back(body["name"].get<std::string>(), body["parent_id"].get<std::int64_t>());
        }
        return made;
    }

    // Compares the exact name and returns null when there is no such child, so tests check the
    // result before using it.
    Directory* portalChild(Directory* parent, const QString& name) const {
        for (Directory* child : parent->children()) {
            if (child->name() == name) return child;
        }
        return nullptr;
    }

    Directory* destination = nullptr;
    Directory *root = nullptr, *a = nullptr, *b = nullptr, *c = nullptr;
    FileUpload *fileInA = nullptr, *fileInC = nullptr;
};

// Root and A get no folder on the portal: what lies in A goes straight into the destination, and B
// is created there. C needs the id that the portal gave to B, so the two creations cannot run side
// by side.
TEST_F(BulkSubTree, CreatesFoldersOneAtATimeParentsFirst) {
    const Outcome outcome = create();
    EXPECT_FALSE(outcome.error);
    Directory* portalB = portalChild(destination, QStringLiteral("B"));
    ASSERT_TRUE(portalB);
    Directory* portalC = portalChild(portalB, QStringLiteral("C"));
    ASSERT_TRUE(portalC);
    // The parent of C is read from the stored B, which ties the second request to the answer of
    // the first.
    EXPECT_EQ(creations(), (std::vector<std::pair<std::string, std::int64_t>>{{"B", 1003}, {"C", *portalB->id_()}}));
    EXPECT_EQ(outcome.uploads, (QList<FileUpload*>{fileInA, fileInC}));
    EXPECT_EQ(fileInA->remoteDir(), destination);
    EXPECT_EQ(fileInC->remoteDir(), portalC);
}

// The first attempt to create B fails. It is made again when C needs a parent, and then succeeds,
// so both files end up with a folder.
TEST_F(BulkSubTree, FolderThatFailsIsTriedAgainByWhatLiesInsideIt) {
    portal->addFault({"POST", "/api/v1/directories", 1, portal::Fault::Kind::status, 500, "{}"});
    const Outcome outcome = create();
    // The first failure is reported even though the later attempt made up for it. A caller should
    // therefore use the list of uploads and not treat the error as a sign that none are ready.
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->localizedDescription(), QString::fromLatin1(VLServerInternalErrorMessage));
    Directory* portalB = portalChild(destination, QStringLiteral("B"));
    ASSERT_TRUE(portalB);
    EXPECT_EQ(creations(),
              (std::vector<std::pair<std::string, std::int64_t>>{{"(fault)", 0}, {"B", 1003}, {"C", *portalB->id_()}}));
    EXPECT_EQ(outcome.uploads, (QList<FileUpload*>{fileInA, fileInC}));
    EXPECT_EQ(fileInC->remoteDir(), portalChild(portalB, QStringLiteral("C")));
}

// A file whose folder cannot be created is left out of the uploads and carries the reason in its
// own error text. Falling back to the destination would put it in the wrong place without notice.
TEST_F(BulkSubTree, FileWhoseFolderCannotBeMadeFailsInsteadOfGoingToTheRoot) {
    struct Case {
        const char* name;
        portal::Fault fault;
        QString expected;
    };
    // C cannot be made, neither when its folder is resolved nor for its
    // file; once the portal refuses, once it answers without the folder.
    const Case cases[] = {
        {"refused",
         {"POST", "/api/v1/directories", 0, portal::Fault::Kind::status, 422,
          R"({"errors": {"general": [{"code": 422, "message": "Name is invalid", "reason": "name"}]}})"},
         QStringLiteral("Name is invalid[422].")},
        {"no folder in the answer",
         {"POST", "/api/v1/directories", 0, portal::Fault::Kind::status, 201, "{}"},
         QStringLiteral("Failed to create file directory")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        portal->clearRequests();
        portal->clearFaults();
        // B exists on the portal already; only C is created.
        addPortalFolder(1301, 101, 1003, "B", "source");
        // Moves past the interval so that the download really fetches B; a B unknown to the store
        // would be created and change the count below.
        advanceClock(5000);
        download(101);
        portal->clearRequests();
        portal->addFault(c.fault);
        // Clears what the previous case left on the file, so the text and folder checked below
        // come from this case.
        fileInC->setUploadErrorString(QString());
        fileInC->setRemoteDir(nullptr);

        const Outcome outcome = create();
        ASSERT_TRUE(outcome.error);
        // The file in A is unaffected by the trouble with C and is still returned.
        EXPECT_EQ(outcome.uploads, QList<FileUpload*>{fileInA});
        EXPECT_TRUE(fileInC->uploadErrorString().startsWith(c.expected)) << fileInC->uploadErrorString().toStdString();
        // C is tried when its folder is visited and again for its file.
        EXPECT_EQ(creations().size(), 2u);
        // B has gained no child: neither the refusal nor the answer without a folder left a record
        // behind.
        EXPECT_TRUE(byId<Directory>(1301)->children().isEmpty());
    }
}

// Readiness is judged for each folder and file separately. One that is not ready is skipped
// without an error, and the others go on.
TEST_F(BulkSubTree, FilesAndFoldersNotReadyAreLeftAlone) {
    // C's client does not own its root; the file in A has no root.
    c->setBulkRoot(byId<Directory>(1011));
    fileInA->setRemoteRootDir(nullptr);
    const Outcome outcome = create();
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(outcome.uploads, QList<FileUpload*>{fileInC});
    // Being skipped is not a failure, so no error text is set on the file.
    EXPECT_TRUE(fileInA->uploadErrorString().isEmpty());
    // B is made when A is visited; C, not ready itself, is made for its file.
    const auto made = creations();
    ASSERT_EQ(made.size(), 2u);
    EXPECT_EQ(made[0], (std::pair<std::string, std::int64_t>{"B", 1003}));
    EXPECT_EQ(made[1].first, "C");
}

// This root has neither children nor files nor a client. The completion still runs, with an empty
// list, no error and no request to the portal.
TEST_F(DocumentsController, EmptyBulkTreeCompletesWithNothing) {
    Directory* root = managedobject::vl_newInContext<Directory>(context());
    bool done = false;
    controller->addSubDirs(root, [&](const QList<FileUpload*>& uploads, const std::optional<Error>& error) {
        EXPECT_TRUE(uploads.isEmpty());
        EXPECT_FALSE(error);
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_TRUE(requests().empty());
}

// The store is cleared while the tree is on its way. The late answer must not be attached to the
// new session's client, which has the same id.
TEST_F(DocumentsController, TreeFromBeforeASignOutIsDropped) {
    portal->addFault({"GET", "/api/v1/clients/101/directories", 1, portal::Fault::Kind::delay, 200, "",
                      std::chrono::milliseconds(300)});
    Download result;
    controller->downloadAllDirsIfNeededByIdClient(
        101, [&](const std::optional<QList<Directory*>>& roots, const std::optional<Error>& error) {
            result.done = true;
            result.roots = roots;
            result.error = error;
        });
    ASSERT_TRUE(waitUntil([&] { return requests().size() == 1; }));
    store->clearCoreDataWithCallback([](VLPersistenceController*, const std::optional<Error>&) {});
    // Puts client 101 back before the old answer arrives, so that finding the client by id would
    // succeed and a stale tree would have somewhere to go.
    storeClients({101});
    Client* client = byId<Client>(101);
    ASSERT_TRUE(waitUntil([&] { return result.done; }));
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->code(), URLErrorCancelled);
    EXPECT_TRUE(all<Directory>().isEmpty());
    // The new session downloads afresh rather than trusting the old date.
    download(101);
    EXPECT_EQ(requestsTo("GET", "/api/v1/clients/101/directories").size(), 2u);
    EXPECT_EQ(client->rootDirs().size(), 3);
}

}  // namespace
