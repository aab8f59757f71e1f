#include "DataControllerFixture.h"
#include "QtPrinters.h"

#include "services/data/VLClientsController.h"
#include "services/data/VLDocumentsController.h"
#include "services/data/VLEmployeesController.h"
#include "services/records/Client.h"
#include "services/records/ClientUser.h"
#include "services/records/Directory.h"
#include "services/records/Employee.h"
#include "services/records/FileUpload.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace vellora;
using namespace vellora::test;

namespace {

// Answers to requests sent before a sign-out, for the calls that write
// records besides the clients page, the folder tree and bills.
class AnswersFromBeforeASignOut : public DataControllerFixture {
protected:
    void SetUp() override {
        DataControllerFixture::SetUp();
        clients = std::make_unique<VLClientsController>(store.get());
        documents = std::make_unique<VLDocumentsController>(store.get());
        employees = std::make_unique<VLEmployeesController>(store.get());
    }
    void TearDown() override {
        employees.reset();
        documents.reset();
        clients.reset();
        DataControllerFixture::TearDown();
    }

    // What the new session holds before the old answer arrives: the signed-in
    // owner, client 101 and its "Source Documents" folder 1003, so that an
    // answer that is not dropped finds what to attach its records to.
    void startNewSession() {
        store->clearCoreDataWithCallback([](VLPersistenceController*, const std::optional<Error>&) {});
        signIn(QStringLiteral("Owner"));
        storeClients({101});
        Directory* folder = managedobject::vl_newInContext<Directory>(context());
        folder->setId_(1003);
        folder->setName(QStringLiteral("Source Documents"));
        folder->setKind(QStringLiteral("source"));
        byId<Client>(101)->setRootDirs({folder});
    }

    // What a call completed with.
    struct Outcome {
        int calls = 0;
        bool record = false;
        std::optional<Error> error;

        void took(bool withRecord, const std::optional<Error>& e) {
            ++calls;
            record = withRecord;
            error = e;
        }
    };

    std::unique_ptr<VLClientsController> clients;
    std::unique_ptr<VLDocumentsController> documents;
    std::unique_ptr<VLEmployeesController> employees;
};

TEST_F(AnswersFromBeforeASignOut, AreDroppedWithoutTouchingTheNewStore) {
    struct Case {
        const char* name;
        std::string method;
        std::string path;
        // Starts the call in the old session; its completion records into
        // the outcome.
        std::function<void(Outcome&)> start;
    };
    const Case cases[] = {
        {"employees", "GET", "/api/v1/clients/101/employees",
         [this](Outcome& outcome) {
             employees->downloadEmployeesIfNeededByIdClient(
                 101, [&outcome](const QList<Employee*>& team, const std::optional<Error>& e) {
                     outcome.took(!team.isEmpty(), e);
                 });
         }},
        {"client users", "GET", "/api/v1/clients/101/users",
         [this](Outcome& outcome) {
             clients->downloadUsersByIdClient(
                 101, [&outcome](Client* client, const std::optional<Error>& e) { outcome.took(client, e); });
         }},
        {"adding a client", "POST", "/api/v1/clients",
         [this](Outcome& outcome) {
             clients->addClientWithName(
                 QStringLiteral("Late Client"),
                 [&outcome](Client* client, const std::optional<Error>& e) { outcome.took(client, e); });
         }},
        {"adding a folder", "POST", "/api/v1/directories",
         [this](Outcome& outcome) {
             documents->addDirectory(QStringLiteral("Late Folder"), 1003,
                                     [&outcome](const std::optional<Error>& e) { outcome.took(false, e); });
         }},
        {"bulk sub-tree", "POST", "/api/v1/directories",
         [this](Outcome& outcome) {
             // root/A/B with a file in B: B is created under folder 1003.
             Client* client = byId<Client>(101);
             Directory* destination = byId<Directory>(1003);
             Directory* parent = nullptr;
             Directory* root = nullptr;
             for (const char* name : {"root", "A", "B"}) {
                 Directory* folder = managedobject::vl_newInContext<Directory>(context());
                 folder->setName(QString::fromLatin1(name));
                 folder->setParent(parent);
                 folder->setBulkClient(client);
                 folder->setBulkRoot(destination);
                 if (!root) root = folder;
                 parent = folder;
             }
             FileUpload* upload = managedobject::vl_newInContext<FileUpload>(context());
             upload->setClient(client);
             upload->setRemoteRootDir(destination);
             upload->setBulkParentDir(parent);
             documents->addSubDirs(root, [&outcome](const QList<FileUpload*>& ready, const std::optional<Error>& e) {
                 outcome.took(!ready.isEmpty(), e);
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startNewSession();
        portal->clearRequests();
        portal->clearFaults();
        // Every case downloads afresh rather than from the cache.
        advanceClock(5000);
        portal->addFault({c.method, c.path, 1, portal::Fault::Kind::delay, 200, "", std::chrono::milliseconds(300)});

        Outcome outcome;
        c.start(outcome);
        ASSERT_TRUE(waitUntil([&] { return requestsTo(c.method, c.path).size() == 1; }));
        EXPECT_EQ(outcome.calls, 0) << "completed before the answer arrived";
        startNewSession();
        ASSERT_TRUE(waitUntil([&] { return outcome.calls > 0; }));
        // The answer has been handled; give any later turn a chance to
        // complete twice or to write after all.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);

        EXPECT_EQ(outcome.calls, 1);
        EXPECT_FALSE(outcome.record);
        EXPECT_EQ(outcome.error ? outcome.error->code() : 0, URLErrorCancelled);
        // The new session holds only what it had before the answer came.
        EXPECT_EQ(idsOf(all<Client>()), QList<qint64>{101});
        EXPECT_EQ(idsOf(all<Directory>()), QList<qint64>{1003});
        EXPECT_TRUE(byId<Directory>(1003)->children().isEmpty());
        EXPECT_TRUE(all<ClientUser>().isEmpty());
        EXPECT_TRUE(all<Employee>().isEmpty());
        EXPECT_TRUE(all<FileUpload>().isEmpty());
        EXPECT_TRUE(byId<Client>(101)->clientUser().isEmpty());
        EXPECT_TRUE(byId<Client>(101)->employees().isEmpty());
    }
}

}  // namespace
