#pragma once

// The data controllers' tests: the fake portal (PortalFixture), a record
// store with a signed-in user, and the download clock under the test's
// control. Every test starts its clock on a day of its own, so the
// process-wide tables of last downloads never carry over between tests.

#include "PortalFixture.h"
#include "PrivateTemporaryFolder.h"

#include "services/data/LastDownloadTable.h"
#include "services/records/Actor.h"
#include "services/records/Client.h"
#include "services/records/User.h"
#include "services/session/VLUserService.h"
#include "services/store/Predicates.h"
#include "services/store/RecordHelpers.h"
#include "services/store/VLPersistenceController.h"

#include <QDateTime>

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace vellora::test {

class DataControllerFixture : public PortalFixture {
protected:
    void SetUp() override {
        PortalFixture::SetUp();
        static int testNumber = 0;
        now = QDateTime(QDate(2030, 1, 1), QTime(9, 0), Qt::UTC).addDays(++testNumber);
        LastDownloadTable::setClock([this] { return now; });
        store = std::make_unique<VLPersistenceController>([](VLPersistenceController*, const std::optional<Error>&) {});
    }

    void TearDown() override {
        store.reset();
        LastDownloadTable::setClock({});
        PortalFixture::TearDown();
    }

    ManagedObjectContext* context() const { return store->managedObjectContext(); }

    // The fixture's staff member Dana (user 11, actor 21, token
    // "demo-token") as the signed-in user, with the given actor type.
    User* signIn(const QString& actorType = QStringLiteral("Employee")) {
        User* user = managedobject::vl_newInContext<User>(context());
        user->setId_(11);
        user->setAuthToken(QStringLiteral("demo-token"));
        user->setActorType(actorType);
        Actor* actor = managedobject::vl_newInContext<Actor>(context());
        actor->setId_(21);
        actor->setActorType(actorType);
        actor->setFullName(QStringLiteral("Dana Demo"));
        user->setActor(actor);
        return user;
    }

    // Stores bare client records with these portal ids.
    void storeClients(std::initializer_list<qint64> ids) {
        for (const qint64 id : ids) managedobject::vl_newInContext<Client>(context())->setId_(id);
    }

    template <class T>
    QList<T*> all() const {
        return managedobject::vl_allFromContext<T>(context());
    }

    template <class T>
    T* byId(qint64 id) const {
        return managedobject::vl_firstFromContext<T>(context(), predicate::vl_predicateForId(id), {});
    }

    // The requests the portal received for one method and path.
    std::vector<portal::RecordedRequest> requestsTo(const std::string& method, const std::string& path) const {
        std::vector<portal::RecordedRequest> matching;
        for (const auto& request : requests()) {
            if (request.method == method && request.path == path) matching.push_back(request);
        }
        return matching;
    }

    void advanceClock(qint64 milliseconds) { now = now.addMSecs(milliseconds); }

    // Made first, gone last: what the test leaves in the temporary folder
    // goes with it.
    PrivateTemporaryFolder temporaryFolder;
    QDateTime now;
    std::unique_ptr<VLPersistenceController> store;
};

// The portal ids of records, in their order; -1 for a record without one.
template <class T>
QList<qint64> idsOf(const QList<T*>& records) {
    QList<qint64> ids;
    for (T* record : records) ids.append(record->id_().value_or(-1));
    return ids;
}

}  // namespace vellora::test
