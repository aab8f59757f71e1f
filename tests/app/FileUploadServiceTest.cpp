// The upload engine against the fake portal over real sockets: blobs,
// batches, e-signatures, retries, cancels and the texts users see.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>

#include "PortalFixture.h"
#include "services/network/ApiErrors.h"
#include "services/network/CurlUploadReply.h"
#include "services/network/VLAPIClient.h"
#include "services/network/VLAPIFileUploadProvider.h"
#include "services/records/Client.h"
#include "services/records/Directory.h"
#include "services/records/FileUpload.h"
#include "services/records/SignatureRequest.h"
#include "services/store/RecordHelpers.h"
#include "services/store/VLPersistenceController.h"
#include "services/support/NotificationCenter.h"
#include "services/uploads/VLFileUploadService.h"

namespace vellora::test {
namespace {

using portal::Fault;
using ObjectID = ManagedObject::ObjectID;

// Every notification of the engine, by upload.
struct NotificationLog {
    // Counts notifications, not fractions. Reading an id that was never announced inserts a 0, so
    // tests can compare with 0 directly.
    std::map<ObjectID, int> progress;
    // Texts in the order they were posted, so a test can check both how many errors an upload had
    // and what they said.
    std::map<ObjectID, std::vector<QString>> errors;
    int unauthorized = 0;

    // The handlers capture this, so the context they are registered under has to be dropped while
    // the log still exists.
    explicit NotificationLog(QObject* context) {
        auto& center = NotificationCenter::defaultCenter();
        center.addObserver(QString::fromLatin1(VLFileUploadServiceUpdateProgressNotification), context,
                           [this](const Notification& n) { ++progress[fileUploadObjectIdFromUserInfo(n.userInfo)]; });
        center.addObserver(
            QString::fromLatin1(VLFileUploadServiceErrorNotification), context, [this](const Notification& n) {
                // The error may be absent from the user info; such a notification is logged with a
                // marker text instead of being lost from the count.
                const auto error = fileUploadErrorFromUserInfo(n.userInfo);
                errors[fileUploadObjectIdFromUserInfo(n.userInfo)].push_back(error ? error->localizedDescription()
                                                                                   : QStringLiteral("<no error>"));
            });
        center.addObserver(QString::fromLatin1(VLAPIClientUnauthorizedNotification), context,
                           [this](const Notification&) { ++unauthorized; });
    }
};

// Gives each test a fresh engine working against the portal and the store of PortalFixture. Two
// clients exist: alice with a "we_prepared" and a "source" folder, bob with a "source" folder
// only. Tests make FileUpload records with upload(), hand them to the engine, wait with
// waitForJob(), then compare the records with what the portal received.
class FileUploadServiceTest : public PortalFixture {
protected:
    // The base comes first because it provides the services whose controller is used as the store.
    // The records are made last, since client() and root() need that store.
    void SetUp() override {
        PortalFixture::SetUp();
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // directory for its files.
        ASSERT_TRUE(files.isValid());
        // The shell's store: its signed-in user holds the session token.
        store = &services.controller;
        engine = std::make_unique<VLFileUploadService>();
        observerContext = std::make_unique<QObject>();
        log = std::make_unique<NotificationLog>(observerContext.get());

        alice = client(101);
        weRoot = root(alice, 1001, "Tax Returns", "we_prepared");
        sourceRoot = root(alice, 1003, "Source Documents", "source");
        bob = client(102);
        bobSourceRoot = root(bob, 1012, "Source Documents", "source");
    }
    // The engine goes first, while the store and the portal are still there. The observers follow
    // while the log they write to still exists, and only then is the base taken down.
    void TearDown() override {
        engine.reset();
        observerContext.reset();
        PortalFixture::TearDown();
    }

    // Asked of the store on every call instead of being kept, because the sign-out test clears the
    // store midway and then makes new records.
    ManagedObjectContext* context() const { return store->managedObjectContext(); }

    // The id ends up in the batch path, as in /api/v1/clients/101/documents/batch_create, so it
    // must be that of a client the portal holds.
    Client* client(qint64 id) {
        auto* made = managedobject::vl_newInContext<Client>(context());
        made->setId_(id);
        return made;
    }

    // The kind matters to the engine: documents in a "we_prepared" folder are the ones that may
    // notify the client, those in a "source" folder are not.
    Directory* root(Client* owner, qint64 id, const char* name, const char* kind) {
        auto* made = managedobject::vl_newInContext<Directory>(context());
        made->setId_(id);
        made->setName(QString::fromUtf8(name));
        made->setKind(QString::fromUtf8(kind));
        owner->addRootDirsObject(made);
        return made;
    }

    // Uses EXPECT because a function that returns a value cannot use the fatal ASSERT macros. The
    // file is flushed and closed when it goes out of scope, before the engine can open it. An
    // existing file of that name is overwritten, which lets table loops reuse one name.
    QString writeFile(const QString& name, const QByteArray& content) {
        const QString path = files.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(content);
        return path;
    }

    // Only makes the record and its file; nothing is sent until the engine is given the record.
    // The size is stored now, so it describes the file as written here. Tests that want a folder
    // other than the root call setRemoteDir() afterwards.
    FileUpload* upload(const QString& name, const QByteArray& content, Client* owner, Directory* destination) {
        auto* made = managedobject::vl_newInContext<FileUpload>(context());
        made->updateWithPath(writeFile(name, content), static_cast<quint64>(content.size()));
        made->setClient(owner);
        made->setRemoteRootDir(destination);
        return made;
    }

    // Waits for the whole job, so any member will do as the argument. The upload must have been
    // handed to the engine before: one that is still waiting outside a job counts as not finished,
    // and the wait would end in failure.
    bool waitForJob(FileUpload* member) {
        return waitUntil([&] { return engine->isUploadingJobFinishedIncludingUploadFile(member); });
    }

    // The method must match exactly, the path only in part, so one call can cover the batches of
    // several clients. The result keeps the order in which the portal recorded the requests.
    std::vector<portal::RecordedRequest> requestsTo(const std::string& method, const std::string& pathPart) const {
        std::vector<portal::RecordedRequest> found;
        for (const auto& request : portal->requests()) {
            if (request.method == method && request.path.find(pathPart) != std::string::npos) found.push_back(request);
        }
        return found;
    }

    // A request without a body still gets a null entry, so counts and positions match the
    // requests: when the first batch is answered by a fault, bodies[1] is the one that was really
    // filed.
    std::vector<nlohmann::json> batches() const {
        std::vector<nlohmann::json> bodies;
        // A request answered by a scripted fault is recorded without its body.
        for (const auto& request : requestsTo("POST", "/documents/batch_create"))
            bodies.push_back(request.body.empty() ? nlohmann::json() : nlohmann::json::parse(request.body));
        return bodies;
    }

    // The documents the portal holds now, by name.
    std::map<std::string, nlohmann::json> portalDocuments() const {
        // The map is built inside withState() and returned by value, so the test keeps no
        // reference into the portal's state. Documents of the same name collapse into one entry,
        // so tests that look at several give them different names.
        return portal->withState([](portal::PortalState& state) {
            std::map<std::string, nlohmann::json> byName;
            for (const auto& [id, document] : state.firm("demo")->documents)
                byName[document.value("name", "")] = document;
            return byName;
        });
    }

    // Takes the entry from portalDocuments() because its "id" is the key under which the portal
    // keeps the bytes.
    std::string portalContent(const nlohmann::json& document) const {
        return portal->withState([&](portal::PortalState& state) {
            return state.firm("demo")->documentContents[document["id"].get<std::int64_t>()];
        });
    }

    QTemporaryDir files;
    // Borrowed from the services of the base fixture, so it is not deleted here.
    VLPersistenceController* store = nullptr;
    std::unique_ptr<VLFileUploadService> engine;
    // Declared before log, so plain member destruction would free the log first. TearDown() resets
    // this one by hand to keep the opposite order.
    std::unique_ptr<QObject> observerContext;
    std::unique_ptr<NotificationLog> log;
    Client* alice = nullptr;
    Client* bob = nullptr;
    Directory* weRoot = nullptr;
    Directory* sourceRoot = nullptr;
    // Also serves as the wrong folder: an upload of alice that points here is refused by the
    // portal.
    Directory* bobSourceRoot = nullptr;
};

TEST_F(FileUploadServiceTest, FilesReachTheirClientAndFolderWithTheirBytes) {
    auto* w2 = upload(QStringLiteral("W-2.pdf"), "%PDF-1.4 w2", alice, sourceRoot);
    auto* notes = upload(QStringLiteral("notes.txt"), "plain notes", alice, sourceRoot);
    auto* bobs = upload(QStringLiteral("bob.txt"), "bob's paper", bob, bobSourceRoot);
    // The flag switches client notifications off and the number is the retry count. All three
    // files form one job although they belong to two clients, so waiting for w2 below covers bob's
    // file as well.
    engine->uploadFiles({w2, notes, bobs}, true, 0);
    // Checked before the event loop runs again: the status changes inside uploadFiles() itself and
    // not when the transfer begins.
    EXPECT_EQ(w2->status(), FileUpload::Uploading);
    ASSERT_TRUE(waitForJob(w2));

    for (FileUpload* done : {w2, notes, bobs}) {
        SCOPED_TRACE(done->fileName().toStdString());
        EXPECT_EQ(done->status(), FileUpload::Done);
        EXPECT_TRUE(done->docId().has_value());
        EXPECT_EQ(engine->progressForUploadFile(done), 1.0);
    }
    const auto documents = portalDocuments();
    ASSERT_TRUE(documents.count("W-2.pdf"));
    EXPECT_EQ(documents.at("W-2.pdf")["client_id"], 101);
    EXPECT_EQ(documents.at("W-2.pdf")["doc_dir_id"], 1003);
    EXPECT_EQ(portalContent(documents.at("W-2.pdf")), "%PDF-1.4 w2");
    EXPECT_EQ(documents.at("bob.txt")["client_id"], 102);
    EXPECT_EQ(portalContent(documents.at("bob.txt")), "bob's paper");

    // One batch per client; the blobs name their type by extension.
    EXPECT_EQ(batches().size(), 2u);
    // A multiset, because the blobs may arrive in any order and two of them share a type: .txt
    // files go out as application/octet-stream, only the .pdf gets a type of its own.
    std::multiset<std::string> types;
    for (const auto& request : requestsTo("POST", "/api/v1/blobs")) {
        ASSERT_EQ(request.files.size(), 1u);
        types.insert(request.files[0].contentType);
    }
    EXPECT_EQ(types,
              (std::multiset<std::string>{"application/pdf", "application/octet-stream", "application/octet-stream"}));
    // Finished transfers leave the table.
    EXPECT_EQ(engine->transferCount(), 0u);
}

// Both files are turned away inside uploadFiles(), before any job is made: one for its extension,
// which is matched although it is in capitals, the other because its file no longer exists. They
// keep the status Waiting and so can be offered again.
TEST_F(FileUploadServiceTest, RefusedFilesStayOutOfTheJobWithOneErrorEach) {
    auto* script = upload(QStringLiteral("setup.EXE"), "MZ", alice, sourceRoot);
    auto* missing = upload(QStringLiteral("gone.pdf"), "x", alice, sourceRoot);
    QFile::remove(missing->path());
    engine->uploadFiles({script, missing}, true, 5);

    EXPECT_EQ(script->status(), FileUpload::Waiting);
    EXPECT_EQ(missing->status(), FileUpload::Waiting);
    EXPECT_TRUE(script->uploadJobId().isEmpty());
    // The errors are already there without a turn of the event loop, so they are posted
    // synchronously. The retry count of 5 does not multiply them.
    ASSERT_EQ(log->errors[script->objectID()].size(), 1u);
    EXPECT_EQ(log->errors[script->objectID()][0].toStdString(),
              (QStringLiteral("setup.EXE: ") + script->exceptionMessage()).toStdString());
    ASSERT_EQ(log->errors[missing->objectID()].size(), 1u);
    EXPECT_NE(log->errors[missing->objectID()][0].indexOf(QStringLiteral("gone.pdf")), -1);
    // One turn of the event loop gives a request that had been started after all the chance to go
    // out before the portal is asked.
    QCoreApplication::processEvents();
    EXPECT_TRUE(portal->requests().empty());
}

TEST_F(FileUploadServiceTest, EmptyFileFailsAtItsAttemptAndTheRestOfItsGroupIsFiled) {
    auto* empty = upload(QStringLiteral("empty.txt"), "", alice, sourceRoot);
    auto* full = upload(QStringLiteral("full.txt"), "content", alice, sourceRoot);
    // Unlike a missing file, an empty one passes the check before the job and fails only when its
    // turn comes. The failed member must not hold up the batch, or waitForJob() would never see
    // the job end.
    engine->uploadFiles({empty, full}, true, 0);
    ASSERT_TRUE(waitForJob(full));
    EXPECT_EQ(empty->status(), FileUpload::Failed);
    EXPECT_EQ(empty->uploadErrorString(), QStringLiteral("Can't read file."));
    EXPECT_GE(log->progress[empty->objectID()], 1);  // the failure is announced
    EXPECT_EQ(full->status(), FileUpload::Done);
}

TEST_F(FileUploadServiceTest, UnreadableFileAtARetryStillLetsItsGroupBeFiled) {
    // One upload of the job has its blob on the portal and waits for the
    // other, whose retry finds its file gone.
    auto* waiting = upload(QStringLiteral("waiting.txt"), "waiting", alice, sourceRoot);
    auto* retried = upload(QStringLiteral("retried.txt"), "retried", alice, sourceRoot);
    // The blob is planted in the portal by hand, because the batch sent later refers to
    // "blob-waiting" and the portal has to know it.
    portal->withState([](portal::PortalState& state) {
        auto* firm = state.firm("demo");
        firm->blobs["blob-waiting"] = {{"signed_id", "blob-waiting"}, {"filename", "waiting.txt"}};
        firm->blobContents["blob-waiting"] = "waiting";
        return 0;
    });
    const QString job = QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF");
    // The shared job id is what makes the two records one group; the engine itself never saw them
    // through uploadFiles().
    for (FileUpload* member : {waiting, retried}) member->setUploadJobId(job);
    waiting->setStatus(FileUpload::BlobUploaded);
    waiting->setDocumentFileId(QStringLiteral("blob-waiting"));
    retried->setStatus(FileUpload::Uploading);
    // Two attempts are left, yet the unreadable file ends the upload as Failed at once.
    retried->setRetryCountRemain(2);
    QFile::remove(retried->path());

    // Enters at the single attempt, past the check in uploadFiles() that would have refused the
    // missing file before it joined the job.
    engine->startFileUploadByID(retried->objectID(), job, true);
    ASSERT_TRUE(waitForJob(waiting));
    EXPECT_EQ(retried->status(), FileUpload::Failed);
    EXPECT_EQ(retried->uploadErrorString(), QStringLiteral("Can't read file."));
    EXPECT_EQ(waiting->status(), FileUpload::Done);
}

// The count is the total number of attempts, with at least one made: 0 and 1 both give a single
// request and 5 gives five, not six.
TEST_F(FileUploadServiceTest, RetryCountLimitsTheAttemptsOfAFailingTransfer) {
    struct Case {
        qint64 retryCount;
        int status;
        std::size_t attempts;
        const char* text;
    } cases[] = {
        {0, 500, 1, "Server internal error: code 500"},
        {1, 500, 1, "Server internal error: code 500"},
        {5, 500, 5, "Server internal error: code 500"},
        // An expired session is never retried: it signs the user out once.
        {5, 401, 1, "Invalid login (email) or password"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "retry " << c.retryCount << " status " << c.status);
        // Requests, faults and the counter pile up over the rows, so each row starts by emptying
        // them; otherwise the attempts of earlier rows would be counted again.
        portal->clearRequests();
        portal->clearFaults();
        // The third field picks which matching request the fault answers: 1 is the first, 2 the
        // second, and 0 applies to each one, so that the retries fail as well.
        portal->addFault(Fault{"POST", "/api/v1/blobs", 0, Fault::Kind::status, c.status, "", {}});
        log->unauthorized = 0;
        auto* failing = upload(QStringLiteral("failing.txt"), "bytes", alice, sourceRoot);
        engine->uploadFiles({failing}, true, c.retryCount);
        ASSERT_TRUE(waitForJob(failing));
        EXPECT_EQ(failing->status(), FileUpload::Failed);
        EXPECT_EQ(failing->uploadErrorString().toStdString(), c.text);
        EXPECT_EQ(requestsTo("POST", "/api/v1/blobs").size(), c.attempts);
        EXPECT_TRUE(batches().empty());
        // The count must be exactly one for 401, since the notification ends the session and a
        // second one would act on a session that is already gone.
        EXPECT_EQ(log->unauthorized, c.status == 401 ? 1 : 0);
    }
}

TEST_F(FileUploadServiceTest, BlobAnswerWithoutSignedIdFailsWithInvalidResponse) {
    // The status 201 says success, so the failure can only come from reading the body, which has a
    // blob but no "signed_id" to file it under.
    portal->addFault(Fault{"POST", "/api/v1/blobs", 1, Fault::Kind::status, 201, R"({"blob": {"filename": "a"}})", {}});
    auto* odd = upload(QStringLiteral("odd.txt"), "bytes", alice, sourceRoot);
    engine->uploadFiles({odd}, true, 0);
    ASSERT_TRUE(waitForJob(odd));
    EXPECT_EQ(odd->status(), FileUpload::Failed);
    EXPECT_EQ(odd->uploadErrorString(), QStringLiteral("odd.txt: Invalid response"));
}

// When notifications are allowed, the two documents need different batches, because
// "notify_client" applies to a whole request: one document in each of two batches. When they are
// disabled nothing tells the documents apart and both go in one.
TEST_F(FileUploadServiceTest, OnlyWePreparedDocumentsOfAJobThatMayNotifyTellTheClient) {
    struct Case {
        bool notificationsDisabled;
        std::size_t batches;
    } cases[] = {{false, 2}, {true, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notificationsDisabled);
        portal->clearRequests();
        auto* prepared = upload(QStringLiteral("return.pdf"), "%PDF return", alice, weRoot);
        auto* source = upload(QStringLiteral("w2.pdf"), "%PDF w2", alice, sourceRoot);
        engine->uploadFiles({prepared, source}, c.notificationsDisabled, 0);
        ASSERT_TRUE(waitForJob(prepared));
        EXPECT_EQ(prepared->status(), FileUpload::Done);
        EXPECT_EQ(source->status(), FileUpload::Done);

        const auto bodies = batches();
        ASSERT_EQ(bodies.size(), c.batches);
        for (const auto& body : bodies) {
            // The batch is recognised by the blob id of the prepared document, so the test does
            // not depend on which of the two is sent first.
            const bool hasPrepared = body.dump().find(prepared->documentFileId().toStdString()) != std::string::npos;
            const bool notifies = body.contains("notify_client");
            // The key has to be missing, not false, in a batch that does not notify.
            EXPECT_EQ(notifies, !c.notificationsDisabled && hasPrepared) << body.dump();
            if (notifies) {
                EXPECT_EQ(body["notify_client"], true);
            }
            EXPECT_EQ(body["documents"].size(), c.batches == 2 ? 1u : 2u);
        }
    }
}

TEST_F(FileUploadServiceTest, DocumentErrorsFailOnlyThatUpload) {
    auto* good = upload(QStringLiteral("good.txt"), "good", alice, sourceRoot);
    // A folder of another client: the portal refuses the document.
    auto* misfiled = upload(QStringLiteral("misfiled.txt"), "misfiled", alice, sourceRoot);
    // The folder set here takes precedence over the root folder that upload() assigned, so the
    // document names a folder of client 102 in a batch for client 101.
    misfiled->setRemoteDir(bobSourceRoot);
    engine->uploadFiles({good, misfiled}, true, 0);
    ASSERT_TRUE(waitForJob(good));
    EXPECT_EQ(good->status(), FileUpload::Done);
    EXPECT_EQ(misfiled->status(), FileUpload::Failed);
    // The space at the end belongs to the text: errorStringFromDocumentErrors() puts one after
    // each message it collects.
    EXPECT_EQ(misfiled->uploadErrorString(), QStringLiteral("is invalid "));
    EXPECT_EQ(portalDocuments().count("misfiled.txt"), 0u);
}

TEST_F(FileUploadServiceTest, DocumentLeftOutOfTheBatchAnswerFailsAndItsJobFinishes) {
    // The answer lists only the first blob the portal will make.
    const auto firstBlob = portal->withState([](portal::PortalState& state) { return state.nextId; });
    // Blob ids are built from the portal's nextId, so the signed id can be foretold before
    // anything is sent: a nextId of 40 would give "blob-40".
    const std::string answer =
        nlohmann::json{{"documents", {{{"id", 777}, {"blob_signed_id", "blob-" + std::to_string(firstBlob)}}}}}.dump();
    portal->addFault(
        Fault{"POST", "/api/v1/clients/101/documents/batch_create", 1, Fault::Kind::status, 200, answer, {}});
    auto* one = upload(QStringLiteral("one.txt"), "one", alice, sourceRoot);
    auto* two = upload(QStringLiteral("two.txt"), "two", alice, sourceRoot);
    engine->uploadFiles({one, two}, true, 0);
    ASSERT_TRUE(waitForJob(one));

    // Either file may arrive first and so match the listed blob. The test therefore compares the
    // two outcomes as a set and afterwards looks up which upload was left out.
    std::multiset<qint64> statuses{one->status(), two->status()};
    EXPECT_EQ(statuses, (std::multiset<qint64>{FileUpload::Done, FileUpload::Failed}));
    FileUpload* left = one->status() == FileUpload::Failed ? one : two;
    EXPECT_EQ(left->uploadErrorString(), QStringLiteral("Invalid server response."));
}

TEST_F(FileUploadServiceTest, FailedBatchFailsOnlyItsOwnMembers) {
    portal->addFault(Fault{"POST", "/api/v1/clients/101/documents/batch_create", 1, Fault::Kind::status, 500, "", {}});
    auto* prepared = upload(QStringLiteral("return.pdf"), "%PDF return", alice, weRoot);
    auto* source = upload(QStringLiteral("w2.pdf"), "%PDF w2", alice, sourceRoot);
    // Notifications are allowed here for the sake of the split: the prepared and the source
    // document then travel in separate batches, and one can fail without the other.
    engine->uploadFiles({prepared, source}, false, 0);
    ASSERT_TRUE(waitForJob(prepared));

    // The first batch failed; the second, sent with the other member, went through.
    const auto bodies = batches();
    ASSERT_EQ(bodies.size(), 2u);
    // Entry 0 is null, as the fault answered that request, so the blob that was filed is read from
    // entry 1. The loop below uses it to tell the two members apart, whatever the order of the
    // batches.
    const std::string filedBlob = bodies[1]["documents"][0]["blob_signed_id"];
    for (FileUpload* member : {prepared, source}) {
        SCOPED_TRACE(member->fileName().toStdString());
        if (member->documentFileId().toStdString() != filedBlob) {
            EXPECT_EQ(member->status(), FileUpload::Failed);
            EXPECT_EQ(member->uploadErrorString(), QStringLiteral("Server internal error: code 500"));
        } else {
            EXPECT_EQ(member->status(), FileUpload::Done);
        }
    }
}

TEST_F(FileUploadServiceTest, UploadWhoseBatchFailedIsFiledWhenSentAgain) {
    // Only the first batch request is failed, so the second job meets the portal's normal answer.
    portal->addFault(Fault{"POST", "/api/v1/clients/101/documents/batch_create", 1, Fault::Kind::status, 500, "", {}});
    auto* retried = upload(QStringLiteral("retried.txt"), "retried", alice, sourceRoot);
    engine->uploadFiles({retried}, true, 0);
    ASSERT_TRUE(waitForJob(retried));
    ASSERT_EQ(retried->status(), FileUpload::Failed);

    // The same record is passed twice on purpose. The new job sends its blob again, but only once:
    // one request from the first job and one from this make the two counted below.
    engine->uploadFiles({retried, retried}, true, 0);
    ASSERT_TRUE(waitForJob(retried));
    EXPECT_EQ(retried->status(), FileUpload::Done);
    EXPECT_TRUE(retried->uploadErrorString().isEmpty());
    EXPECT_EQ(requestsTo("POST", "/api/v1/blobs").size(), 2u);  // once per job, never twice in one
    EXPECT_EQ(portalDocuments().count("retried.txt"), 1u);
}

TEST_F(FileUploadServiceTest, BatchAnswerWithoutDocumentsFailsTheBatch) {
    // The request succeeds, but its answer lists no documents at all. The engine must fail the
    // upload instead of waiting for an entry that will not come.
    portal->addFault(Fault{
        "POST", "/api/v1/clients/101/documents/batch_create", 1, Fault::Kind::status, 200, R"({"documents": []})", {}});
    auto* only = upload(QStringLiteral("only.txt"), "only", alice, sourceRoot);
    engine->uploadFiles({only}, true, 0);
    ASSERT_TRUE(waitForJob(only));
    EXPECT_EQ(only->status(), FileUpload::Failed);
    EXPECT_EQ(only->uploadErrorString(), QStringLiteral("Invalid server response."));
}

TEST_F(FileUploadServiceTest, CancelStopsARunningTransferAndNothingIsFiled) {
    portal->addFault(Fault{"POST", "/api/v1/blobs", 1, Fault::Kind::stall, 200, "", std::chrono::seconds(15)});
    auto* stalled = upload(QStringLiteral("stalled.txt"), "stalled", alice, sourceRoot);
    engine->uploadFiles({stalled}, true, 5);
    // Waits until the request has reached the portal, so that the cancel meets a transfer under
    // way and not one that has yet to start.
    ASSERT_TRUE(waitUntil([&] { return !requestsTo("POST", "/api/v1/blobs").empty(); }));
    engine->cancelUploadFile(stalled);
    // The status changes at once, while the transfer leaves the table only on a later turn of the
    // event loop.
    EXPECT_EQ(stalled->status(), FileUpload::Cancelled);
    ASSERT_TRUE(waitUntil([&] { return engine->transferCount() == 0; }));
    EXPECT_TRUE(engine->isUploadingJobFinishedIncludingUploadFile(stalled));
    // Checked again after the transfer has ended, because its closing error must not turn
    // Cancelled into Failed. With a retry count of 5, the single request below shows that the
    // remaining attempts were dropped too.
    EXPECT_EQ(stalled->status(), FileUpload::Cancelled);
    EXPECT_GE(log->progress[stalled->objectID()], 1);
    EXPECT_EQ(requestsTo("POST", "/api/v1/blobs").size(), 1u);  // no retry after a cancel
    EXPECT_TRUE(batches().empty());
}

TEST_F(FileUploadServiceTest, CancelledUploadWithItsBlobSentStaysOutOfTheBatch) {
    // The second blob to arrive is held back; the first upload reaches 2
    // and is cancelled before its group's batch can go.
    portal->addFault(Fault{"POST", "/api/v1/blobs", 2, Fault::Kind::delay, 200, "", std::chrono::milliseconds(3000)});
    auto* one = upload(QStringLiteral("one.txt"), "one", alice, sourceRoot);
    auto* two = upload(QStringLiteral("two.txt"), "two", alice, sourceRoot);
    engine->uploadFiles({one, two}, true, 0);
    ASSERT_TRUE(waitUntil(
        [&] { return one->status() == FileUpload::BlobUploaded || two->status() == FileUpload::BlobUploaded; }));
    // Which upload is first is up to the network, so the one whose blob has arrived is picked at
    // run time and the other is kept.
    FileUpload* cancelled = one->status() == FileUpload::BlobUploaded ? one : two;
    FileUpload* kept = cancelled == one ? two : one;
    engine->cancelUploadFile(cancelled);
    // The job can end only if the cancelled member no longer counts as one the batch has to wait
    // for.
    ASSERT_TRUE(waitForJob(kept));
    EXPECT_EQ(cancelled->status(), FileUpload::Cancelled);
    EXPECT_EQ(kept->status(), FileUpload::Done);
    const auto bodies = batches();
    ASSERT_EQ(bodies.size(), 1u);
    ASSERT_EQ(bodies[0]["documents"].size(), 1u);
    EXPECT_EQ(bodies[0]["documents"][0]["blob_signed_id"], kept->documentFileId().toStdString());
}

TEST_F(FileUploadServiceTest, CancelAfterTheBatchWentOutDoesNotStopTheDocument) {
    // Delays the answer to the batch, which opens a gap between sending the request and learning
    // its result; the cancel below falls into that gap.
    portal->addFault(Fault{"POST", "/api/v1/clients/101/documents/batch_create", 1, Fault::Kind::delay, 200, "",
                           std::chrono::milliseconds(1500)});
    auto* sent = upload(QStringLiteral("sent.txt"), "sent", alice, sourceRoot);
    engine->uploadFiles({sent}, true, 0);
    ASSERT_TRUE(waitUntil([&] { return sent->processed(); }));
    // The engine's 0.99 is a float. Widened to double it is about 0.9900000095 and not equal to
    // the double 0.99, so an exact comparison needs the same cast.
    EXPECT_EQ(engine->progressForUploadFile(sent), static_cast<double>(0.99f));
    engine->cancelUploadFile(sent);
    EXPECT_EQ(sent->status(), FileUpload::Cancelled);
    // The portal has made the document by the time it answers, so the final status follows the
    // portal and replaces Cancelled.
    ASSERT_TRUE(waitUntil([&] { return sent->status() == FileUpload::Done; }));
}

TEST_F(FileUploadServiceTest, CancelOfAFinishedOrFailedUploadChangesNothing) {
    auto* done = upload(QStringLiteral("done.txt"), "done", alice, sourceRoot);
    // The empty content is a quick way to a Failed upload, so one job yields both end states.
    auto* failed = upload(QStringLiteral("failed.txt"), "", alice, sourceRoot);
    engine->uploadFiles({done, failed}, true, 0);
    ASSERT_TRUE(waitForJob(done));
    ASSERT_EQ(done->status(), FileUpload::Done);
    ASSERT_EQ(failed->status(), FileUpload::Failed);
    // An upload that has ended keeps its status and its error text; only one that is still open
    // may become Cancelled.
    engine->cancelUploadFile(done);
    engine->cancelUploadFile(failed);
    EXPECT_EQ(done->status(), FileUpload::Done);
    EXPECT_EQ(failed->status(), FileUpload::Failed);
    EXPECT_EQ(failed->uploadErrorString(), QStringLiteral("Can't read file."));
}

TEST_F(FileUploadServiceTest, SigningOutCancelsTransfersAndLeavesTheNextSessionAlone) {
    // Stalls each blob request, so a retry made after the sign-out would be recorded as a second
    // request.
    portal->addFault(Fault{"POST", "/api/v1/blobs", 0, Fault::Kind::stall, 200, "", std::chrono::seconds(15)});
    auto* stalled = upload(QStringLiteral("stalled.txt"), "stalled", alice, sourceRoot);
    engine->uploadFiles({stalled}, true, 5);
    ASSERT_TRUE(waitUntil([&] { return !requestsTo("POST", "/api/v1/blobs").empty(); }));
    ASSERT_EQ(engine->transferCount(), 1u);

    // Empties the store the earlier records lived in. From here on the test uses none of them,
    // neither stalled nor alice.
    store->clearCoreDataWithCallback(nullptr);
    // The next session's first record gets the same object id as the
    // stalled upload had in the earlier store.
    auto* next = managedobject::vl_newInContext<FileUpload>(context());
    next->updateWithPath(writeFile(QStringLiteral("next.txt"), "next"), 4);
    ASSERT_TRUE(waitUntil([&] { return engine->transferCount() == 0; }));
    // Some further turns let late answers of the old transfer be delivered. One matched by object
    // id alone would land on the new record and change its status.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(next->status(), FileUpload::Waiting);
    EXPECT_EQ(requestsTo("POST", "/api/v1/blobs").size(), 1u);
    EXPECT_TRUE(batches().empty());
}

// The document is filed first and the signature request is sent for it afterwards, so an upload
// can fail at the last step while its document already exists on the portal.
TEST_F(FileUploadServiceTest, SignatureRequestFollowsTheDocument) {
    struct Case {
        std::optional<int> putStatus;
        qint64 status;
        const char* text;
    } cases[] = {{std::nullopt, FileUpload::Done, ""}, {500, FileUpload::Failed, "Server internal error: code 500"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        portal->clearRequests();
        portal->clearFaults();
        if (c.putStatus)
            portal->addFault(
                Fault{"PUT", "/api/v1/clients/101/documents/*", 1, Fault::Kind::status, *c.putStatus, "", {}});
        auto* contract = upload(QStringLiteral("contract.pdf"), "%PDF contract", alice, weRoot);
        auto* request = managedobject::vl_newInContext<SignatureRequest>(context());
        // The element is added to an emptied list, and updateFieldsData() follows once the list is
        // complete. The 301 given here is what comes back as "user_id" in the request body.
        request->resetPDFElements();
        request->addPDFElement(QStringLiteral("name_placeholders_attributes"), 0, QPointF(10, 20), 301);
        request->updateFieldsData();
        request->setSend(true);
        contract->setSignatureRequest(request);
        engine->uploadFiles({contract}, true, 0);
        ASSERT_TRUE(waitForJob(contract));
        EXPECT_EQ(contract->status(), c.status);
        EXPECT_EQ(contract->uploadErrorString().toStdString(), c.text);
        // Holds for both rows: the failed signature request takes nothing back, and the id of the
        // filed document stays on the record.
        ASSERT_TRUE(contract->docId().has_value());
        const std::string docId = std::to_string(*contract->docId());
        // The signing page is loaded beside the request, and nobody waits for it.
        EXPECT_TRUE(
            waitUntil([&] { return requestsTo("GET", "/app/documents/" + docId + "/signature/new").size() == 1; }));
        const auto puts = requestsTo("PUT", "/documents/" + docId + "/signature_request");
        ASSERT_EQ(puts.size(), 1u);
        if (c.putStatus) continue;  // answered by the fault: no body recorded
        const auto body = nlohmann::json::parse(puts[0].body);
        EXPECT_EQ(body["signature_request"]["state_event"], "request");
        EXPECT_EQ(body["signature_request"]["name_placeholders_attributes"][0]["user_id"], 301);
    }
}

// Without a transfer to report on, the progress reads as whole, so 1.0 alone does not mean that an
// upload is done. The job check gives the other half: this upload has not finished.
TEST_F(FileUploadServiceTest, ProgressOfAnUploadThatNeverStartedIsWhole) {
    auto* waiting = upload(QStringLiteral("waiting.txt"), "waiting", alice, sourceRoot);
    EXPECT_EQ(engine->progressForUploadFile(waiting), 1.0);
    EXPECT_FALSE(engine->isUploadingJobFinishedIncludingUploadFile(waiting));
}

TEST_F(FileUploadServiceTest, ProgressNotificationsDuringATransferReportTheSentFraction) {
    // A body far larger than the socket buffers, held back by the portal for
    // a while: its transfer reports along the way.
    portal->addFault(Fault{"POST", "/api/v1/blobs", 1, Fault::Kind::delay, 200, "", std::chrono::milliseconds(300)});
    auto* big = upload(QStringLiteral("big.bin"), QByteArray(16 * 1024 * 1024, 'b'), alice, sourceRoot);
    // Status and progress are taken together at the moment of the notification, because by the end
    // of the job both have moved on.
    struct Seen {
        qint64 status;
        double progress;
    };
    std::vector<Seen> seen;
    // Declared after the vector, so it is destroyed before it: the handler registered under this
    // object writes to seen by reference.
    QObject observer;
    NotificationCenter::defaultCenter().addObserver(
        QString::fromLatin1(VLFileUploadServiceUpdateProgressNotification), &observer, [&](const Notification& n) {
            if (fileUploadObjectIdFromUserInfo(n.userInfo) == big->objectID())
                seen.push_back({big->status(), engine->progressForUploadFile(big)});
        });
    // The observer has to be in place before this call, or the first notifications would be
    // missing from the samples.
    engine->uploadFiles({big}, true, 0);
    ASSERT_TRUE(waitForJob(big));
    ASSERT_EQ(big->status(), FileUpload::Done);

    const double almostWhole = static_cast<double>(0.99f);
    ASSERT_FALSE(seen.empty());
    int partial = 0;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        // Never backwards, and short of whole until the document exists.
        if (i > 0) {
            EXPECT_GE(seen[i].progress, seen[i - 1].progress);
        }
        // While Uploading, 0.99 is allowed as well: all bytes may have left while the answer is
        // still awaited. Only samples strictly between 0 and 0.99 count as partial.
        if (seen[i].status == FileUpload::Uploading) {
            EXPECT_LE(seen[i].progress, almostWhole);
            partial += seen[i].progress > 0.0 && seen[i].progress < almostWhole ? 1 : 0;
        } else if (seen[i].status == FileUpload::BlobUploaded) {
            EXPECT_EQ(seen[i].progress, almostWhole);
        }
    }
    EXPECT_GE(partial, 1);
    // The last notification must be posted after the status is set, otherwise an observer would be
    // left showing an unfinished upload.
    EXPECT_EQ(seen.back().status, FileUpload::Done);
    EXPECT_EQ(seen.back().progress, 1.0);
    EXPECT_EQ(portalContent(portalDocuments().at("big.bin")).size(), 16u * 1024 * 1024);
}

TEST_F(FileUploadServiceTest, CancelOfAWaitingUploadSendsNothingAndPostsNothing) {
    auto* waiting = upload(QStringLiteral("waiting.txt"), "waiting", alice, sourceRoot);
    // A leftover count from an earlier job; cancelling has to clear it so that nothing starts the
    // upload again.
    waiting->setRetryCountRemain(3);
    engine->cancelUploadFile(waiting);
    EXPECT_EQ(waiting->status(), FileUpload::Cancelled);
    EXPECT_EQ(waiting->retryCountRemain(), 0);
    // Gives the event loop time to send or post something, since the checks below are all about
    // things that must not happen.
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(log->progress[waiting->objectID()], 0);
    EXPECT_TRUE(portal->requests().empty());
    // The cancel alone settles it: the same kind of record counts as unfinished while its status
    // is Waiting.
    EXPECT_TRUE(engine->isUploadingJobFinishedIncludingUploadFile(waiting));
    EXPECT_EQ(engine->progressForUploadFile(waiting), 1.0);  // no transfer ever started
}

// Errors outweigh an id. An entry with both fails the upload but still leaves its id on the
// record, as 778 shows; an entry with neither is taken as an invalid answer.
TEST_F(FileUploadServiceTest, EachEntryOfTheBatchAnswerDecidesItsUpload) {
    struct Case {
        const char* name;
        nlohmann::json entry;  // the answer's entry for the upload, besides its "blob_signed_id"
        qint64 status;
        const char* text;
        std::optional<qint64> docId;
    } cases[] = {
        {"document made", {{"id", 777}}, FileUpload::Done, "", 777},
        {"errors",
         {{"id", nullptr}, {"errors", {{"name", {"can't be blank"}}}}},
         FileUpload::Failed,
         "can't be blank ",
         std::nullopt},
        {"errors beside an id",
         {{"id", 778}, {"errors", {{"doc_dir_id", {"is invalid"}}}}},
         FileUpload::Failed,
         "is invalid ",
         778},
        {"neither errors nor id", nlohmann::json::object(), FileUpload::Failed, "Invalid server response.",
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        portal->clearFaults();
        // The blob the portal makes next gets this signed id.
        nlohmann::json entry = c.entry;
        // Read before the upload is started, because making the blob uses up this number.
        entry["blob_signed_id"] =
            "blob-" + std::to_string(portal->withState([](portal::PortalState& state) { return state.nextId; }));
        // The fault answers in place of the portal, so each row fully controls the entry that the
        // engine reads.
        portal->addFault(Fault{"POST",
                               "/api/v1/clients/101/documents/batch_create",
                               1,
                               Fault::Kind::status,
                               200,
                               nlohmann::json{{"documents", {entry}}}.dump(),
                               {}});
        auto* sent = upload(QStringLiteral("sent.txt"), "sent", alice, sourceRoot);
        engine->uploadFiles({sent}, true, 0);
        ASSERT_TRUE(waitForJob(sent));
        EXPECT_EQ(sent->status(), c.status);
        EXPECT_EQ(sent->uploadErrorString().toStdString(), c.text);
        EXPECT_EQ(sent->docId(), c.docId);
    }
}

// Progress falls back to 1.0 only for an upload that never had a transfer. One that failed or was
// cancelled must keep a fraction of at most 0.99, or it would look complete.
TEST_F(FileUploadServiceTest, FailedOrCancelledUploadKeepsTheFractionItsTransferReached) {
    const double almostWhole = static_cast<double>(0.99f);
    struct Case {
        const char* name;
        // The rows differ in how the job is brought to its end, so each carries its own steps and
        // returns the upload that ended badly.
        std::function<FileUpload*()> run;  // runs a job, returns the upload to look at
        qint64 status;
        bool transferEnded;  // its blob reached the portal: exactly 0.99
    };
    const Case cases[] = {
        {"batch refused",
         [&] {
             portal->addFault(
                 Fault{"POST", "/api/v1/clients/101/documents/batch_create", 1, Fault::Kind::status, 500, "", {}});
             auto* refused = upload(QStringLiteral("refused.txt"), "refused", alice, sourceRoot);
             engine->uploadFiles({refused}, true, 0);
             EXPECT_TRUE(waitForJob(refused));
             return refused;
         },
         FileUpload::Failed, true},
        {"document refused",
         [&] {
             auto* misfiled = upload(QStringLiteral("misfiled.txt"), "misfiled", alice, sourceRoot);
             misfiled->setRemoteDir(bobSourceRoot);
             engine->uploadFiles({misfiled}, true, 0);
             EXPECT_TRUE(waitForJob(misfiled));
             return misfiled;
         },
         FileUpload::Failed, true},
        {"cancelled with its blob sent",
         [&] {
             portal->addFault(
                 Fault{"POST", "/api/v1/blobs", 2, Fault::Kind::delay, 200, "", std::chrono::milliseconds(1500)});
             auto* one = upload(QStringLiteral("one.txt"), "one", alice, sourceRoot);
             auto* two = upload(QStringLiteral("two.txt"), "two", alice, sourceRoot);
             engine->uploadFiles({one, two}, true, 0);
             EXPECT_TRUE(waitUntil([&] {
                 return one->status() == FileUpload::BlobUploaded || two->status() == FileUpload::BlobUploaded;
             }));
             FileUpload* cancelled = one->status() == FileUpload::BlobUploaded ? one : two;
             engine->cancelUploadFile(cancelled);
             // Either member will do, as both belong to the same job. It ends once the kept upload
             // is filed, by which time the cancelled one has long settled.
             EXPECT_TRUE(waitForJob(one));
             return cancelled;
         },
         FileUpload::Cancelled, true},
        {"transfer refused",
         [&] {
             portal->addFault(Fault{"POST", "/api/v1/blobs", 0, Fault::Kind::status, 500, "", {}});
             auto* refused = upload(QStringLiteral("refused.txt"), "refused", alice, sourceRoot);
             engine->uploadFiles({refused}, true, 0);
             EXPECT_TRUE(waitForJob(refused));
             return refused;
         },
         FileUpload::Failed, false},
        {"cancelled while sending",
         [&] {
             // Stalls every blob request, with retries allowed, so the upload can end only through
             // the cancel.
             portal->addFault(Fault{"POST", "/api/v1/blobs", 0, Fault::Kind::stall, 200, "", std::chrono::seconds(15)});
             auto* stalled = upload(QStringLiteral("stalled.txt"), "stalled", alice, sourceRoot);
             engine->uploadFiles({stalled}, true, 5);
             EXPECT_TRUE(waitUntil([&] { return !requestsTo("POST", "/api/v1/blobs").empty(); }));
             engine->cancelUploadFile(stalled);
             EXPECT_TRUE(waitUntil([&] { return engine->transferCount() == 0; }));
             return stalled;
         },
         FileUpload::Cancelled, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Some rows leave a fault that applies to every blob request, which would spoil the next
        // row.
        portal->clearFaults();
        portal->clearRequests();
        FileUpload* ended = c.run();
        ASSERT_TRUE(ended);
        EXPECT_EQ(ended->status(), c.status);
        const double progress = engine->progressForUploadFile(ended);
        if (c.transferEnded) {
            EXPECT_EQ(progress, almostWhole);
        } else {
            // Only a range can be checked here, as how much was sent before the refusal or the
            // cancel depends on timing.
            EXPECT_GE(progress, 0.0);
            EXPECT_LE(progress, almostWhole);
        }
        // Only the fraction is kept: no transfer stays in the table.
        EXPECT_EQ(engine->transferCount(), 0u);
    }
}

// Strings are gathered from any depth of lists and objects, each followed by one space; the keys
// are not shown and other values such as 5 are dropped. For {"a": [["x", "y"], ["z"]]} that gives
// "x y z ". The function is static, so the test needs neither engine nor portal.
TEST(FileUploadServiceTextTest, DocumentErrorsBecomeOneLine) {
    struct Case {
        const char* errors;
        const char* text;
    } cases[] = {
        {R"({"name": ["can't be blank", "is too short"]})", "can't be blank is too short "},
        {R"({"name": "is taken"})", "is taken "},
        {R"({"a": [["x", "y"], ["z"]]})", "x y z "},
        {R"({"a": {"k": "v", "l": "w"}})", "v w "},
        {R"({"a": 5})", ""},
        {R"({"a": ["one"], "b": "two"})", "one two "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.errors);
        const QJsonValue errors = QJsonDocument::fromJson(c.errors).object();
        EXPECT_EQ(VLFileUploadService::errorStringFromDocumentErrors(errors).toStdString(), c.text);
    }
}

// What one job of many files costs while it runs and leaves once done: the
// engine hands the network only a few transfers at a time (each a request,
// its reply and an open file), files every document in one batch in the
// order the uploads were made, and keeps no transfer, request or reply of
// a finished upload.
TEST_F(FileUploadServiceTest, ALargeJobKeepsAFewTransfersAtATimeAndNothingOnceItsDocumentsAreFiled) {
    // Well above the limit of 16 checked below, so a job that started everything together would be
    // noticed.
    constexpr int kFiles = 60;
    QList<FileUpload*> uploads;
    for (int i = 0; i < kFiles; ++i)
        uploads << upload(QStringLiteral("scan-%1.pdf").arg(i, 2, 10, QLatin1Char('0')), "%PDF scan", alice,
                          sourceRoot);
    VLAPIClient* network = engine->apiFileUploadProvider()->APIClient();
    engine->uploadFiles(uploads, true, 0);
    // All members are Uploading as soon as the job is accepted, including those still queued. The
    // status therefore says nothing about how many transfers run.
    for (FileUpload* waiting : uploads) EXPECT_EQ(waiting->status(), FileUpload::Uploading);

    std::size_t mostInFlight = 0;
    qsizetype mostRequests = 0;
    // The peaks are sampled each time the wait condition is evaluated; the condition itself is
    // only the return at its end.
    ASSERT_TRUE(waitUntil([&] {
        mostInFlight = std::max(mostInFlight, engine->attemptsInFlight());
        // Ended requests go on a later turn; only the unfinished count.
        const auto replies = network->findChildren<QNetworkReply*>();
        mostRequests =
            std::max(mostRequests, qsizetype(std::count_if(replies.cbegin(), replies.cend(),
                                                           [](auto* reply) { return !reply->isFinished(); })));
        return engine->isUploadingJobFinishedIncludingUploadFile(uploads.first());
    }));
    // Shows that the sampling saw the job at work. Without it, the upper limits below would also
    // hold if nothing had been measured.
    EXPECT_GT(mostInFlight, 0u);
    EXPECT_LE(mostInFlight, 16u);
    EXPECT_LE(mostRequests, 16);

    for (FileUpload* done : uploads) EXPECT_EQ(done->status(), FileUpload::Done) << done->fileName().toStdString();
    ASSERT_EQ(batches().size(), 1u);
    const auto documents = batches().front()["documents"];
    ASSERT_EQ(documents.size(), std::size_t(kFiles));
    // Blobs may finish in any order, but the documents must follow the order of the list, from
    // scan-00.pdf to scan-59.pdf.
    for (int i = 0; i < kFiles; ++i)
        EXPECT_EQ(documents[i]["name"], QStringLiteral("scan-%1.pdf").arg(i, 2, 10, QLatin1Char('0')).toStdString());

    // Released once their turn of the event loop has passed.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Objects released with deleteLater() go only when their DeferredDelete event is delivered,
    // which the direct calls around this line force. The turn between them lets handlers run that
    // may release more, and the second call removes those.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(engine->transferCount(), 0u);
    EXPECT_EQ(engine->attemptsInFlight(), 0u);
    // Tasks and replies are looked up as children of the client, so one that was never released
    // would still be found here.
    EXPECT_TRUE(network->findChildren<VLAPITask*>().isEmpty());
    EXPECT_TRUE(network->findChildren<QNetworkReply*>().isEmpty());
}

// However many files go at once, no more than the places for transfers are
// sent together: the portal holds every file it is sent until as many as are
// sending have arrived while others still wait for a place.
TEST_F(FileUploadServiceTest, NoMoreFilesThanThePlacesForTransfersAreSentAtOnce) {
    constexpr int kPlaces = CurlUploadReply::kTransfersAtOnce;
    // Held requests keep their places occupied, so the number of transfers running together stands
    // still long enough to be counted.
    portal->holdRequests("POST", "/api/v1/blobs");
    QList<FileUpload*> uploads;
    // Three times as many files as places leaves two thirds of them queued, so it is the limit
    // that stops further sending and not a lack of files.
    for (int i = 0; i < 3 * kPlaces; ++i)
        uploads << upload(QStringLiteral("sheet-%1.txt").arg(i, 2, 10, QLatin1Char('0')), "sheet", alice, sourceRoot);
    engine->uploadFiles(uploads, true, 0);

    CurlUploadReply::Transfers now;
    const bool settled = waitUntil([&] {
        now = CurlUploadReply::transfers();
        // Both halves are needed: files still waiting show that the places are used up, and equal
        // numbers show that each one sending has reached the portal.
        return now.waiting > 0 && portal->heldRequests() == now.sending;
    });
    // Read before the release, which changes the number.
    const int held = portal->heldRequests();
    // Comes before the fatal check, because a failed ASSERT leaves the test at once and the
    // requests would stay held during the teardown.
    portal->releaseHeldRequests();
    ASSERT_TRUE(settled) << "the portal holds " << held << " files, " << now.sending << " are sending and "
                         << now.waiting << " wait";
    EXPECT_EQ(held, kPlaces) << now.sending << " sending, " << now.waiting << " waiting";

    ASSERT_TRUE(waitForJob(uploads.first()));
    // The highest number over the whole run, which would also reveal a short overshoot that the
    // count above did not catch.
    EXPECT_EQ(portal->mostHeldRequests(), kPlaces);
    for (FileUpload* done : uploads) EXPECT_EQ(done->status(), FileUpload::Done) << done->fileName().toStdString();
    EXPECT_EQ(requestsTo("POST", "/api/v1/blobs").size(), std::size_t(uploads.size()));
}

// An upload cancelled while it waits for its turn sends nothing, shows as
// cancelled from the start, and its group is filed without it.
TEST_F(FileUploadServiceTest, AnUploadCancelledWhileItWaitsForItsTurnSendsNothingAndItsGroupIsFiled) {
    QList<FileUpload*> uploads;
    // More files than the engine sends at a time, so the last one is still queued when
    // uploadFiles() returns.
    for (int i = 0; i < 30; ++i)
        uploads << upload(QStringLiteral("page-%1.txt").arg(i, 2, 10, QLatin1Char('0')), "page", alice, sourceRoot);
    engine->uploadFiles(uploads, true, 0);
    FileUpload* last = uploads.last();
    // A queued upload reads 0.0, in contrast to one that was never given to the engine, which
    // reads 1.0.
    EXPECT_EQ(engine->progressForUploadFile(last), 0.0);  // waiting: nothing sent yet
    engine->cancelUploadFile(last);
    EXPECT_EQ(last->status(), FileUpload::Cancelled);
    ASSERT_TRUE(waitForJob(uploads.first()));

    EXPECT_EQ(last->status(), FileUpload::Cancelled);
    // There is no transfer whose end could announce the cancel, so the engine has to post the
    // notification for a queued upload too.
    EXPECT_GE(log->progress[last->objectID()], 1);
    // All 30 but the cancelled one: 29 blobs, and a single batch with 29 documents.
    EXPECT_EQ(requestsTo("POST", "/api/v1/blobs").size(), 29u);
    ASSERT_EQ(batches().size(), 1u);
    EXPECT_EQ(batches().front()["documents"].size(), 29u);
    // Must stay below whole even though no byte was sent, or the cancelled file would look
    // finished.
    EXPECT_LT(engine->progressForUploadFile(last), 1.0);
}

}  // namespace
}  // namespace vellora::test
