/*
 * Exercises the record store through its helper functions: look-ups, ordered and limited fetches,
 * relationship upkeep, cascading deletes, change announcements and clearing. The fixture owns one
 * persistence controller and asks it for the context anew at each use, because clearing the store
 * replaces the context. Changes gather in the context and go out as one ContextChanges, either
 * when turn() runs the event loop or when processPendingChanges() is called directly. The
 * fixture's receiver appends them to a shared list, so tests that index into that list depend on
 * what was flushed before.
 */
#include "QtPrinters.h"

#include "services/records/Actor.h"
#include "services/records/Bill.h"
#include "services/records/Client.h"
#include "services/records/ClientUser.h"
#include "services/records/Directory.h"
#include "services/records/Employee.h"
#include "services/records/FileUpload.h"
#include "services/records/Firm.h"
#include "services/records/SignatureRequest.h"
#include "services/records/User.h"
#include "services/session/VLUserService.h"
#include "services/store/Predicates.h"
#include "services/store/RecordHelpers.h"
#include "services/store/VLPersistenceController.h"

#include <QCoreApplication>
#include <QPointer>

#include <gtest/gtest.h>

using namespace vellora;
using namespace vellora::managedobject;

namespace {

// The recorder is connected to the first context alone. After a clear, changes made in the new
// context do not reach announced.
class RecordStore : public ::testing::Test {
protected:
    // The set-up callback has run before a test body starts, without a turn of the event loop, so
    // it may arrive while controller is still being built. It therefore uses just callbacks, which
    // is initialized earlier, and the address of controller.
    RecordStore()
        : controller([this](VLPersistenceController* c, const std::optional<Error>& e) {
              ++callbacks;
              EXPECT_EQ(c, &controller);
              EXPECT_FALSE(e.has_value());
          }) {
        // Flushes what set-up left pending before the recorder is connected, so that announced
        // begins with the test's own changes.
        context()->processPendingChanges();
        QObject::connect(context(), &ManagedObjectContext::objectsDidChange,
                         [this](const ContextChanges& c) { announced.append(c); });
    }

    // Not cached: the pointer differs after a clear and is null after trashPersistentStores().
    ManagedObjectContext* context() { return controller.managedObjectContext(); }

    // Makes a new record without looking for one with the same id, so two calls with one id give
    // two records.
    template <class T>
    T* make(qint64 id) {
        T* record = vl_newInContext<T>(context());
        record->setId_(id);
        return record;
    }

    // Delivers what the event loop would deliver at the end of this turn.
    void turn() {
        // The order matters: pending changes are announced first, then deleted records are
        // destroyed. The second call is needed because processEvents() leaves deferred deletes
        // alone when no event loop is running.
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Must stay declared before controller, whose callback increments it; members are initialized
    // in order of declaration.
    int callbacks = 0;
    VLPersistenceController controller;
    // One entry for each objectsDidChange signal of the first context, oldest first.
    QList<ContextChanges> announced;
};

// A QSet has no fixed iteration order, so the keys are sorted before they are compared with a
// literal list.
QStringList sorted(QSet<QString> keys) {
    QStringList list(keys.begin(), keys.end());
    list.sort();
    return list;
}

}  // namespace

// Nothing is flushed in this test: look-ups have to see new, changed and deleted records at once.
TEST_F(RecordStore, FindOrCreateFindsTheUnsavedRecordById) {
    EXPECT_EQ(callbacks, 1);
    // The new record does not take over the id in the predicate. The caller must set it, or the
    // next look-up for 42 would not find this record and would make another.
    Client* first = vl_findOrCreateInContext<Client>(context(), predicate::vl_predicateForId(qint64(42)));
    ASSERT_NE(first, nullptr);
    EXPECT_FALSE(first->id_().has_value());
    first->setId_(42);
    Client* again = vl_findOrCreateInContext<Client>(context(), predicate::vl_predicateForId(qint64(42)));
    EXPECT_EQ(again, first);
    EXPECT_EQ(vl_objectCountWithContext<Client>(context()), 1);

    // An empty id in the predicate matches the id 0, not a missing id: of the records with 42, 0,
    // 7 and none, it finds the one with 0.
    Client* zero = make<Client>(0);
    make<Client>(7);
    vl_newInContext<Client>(context());  // no id at all
    EXPECT_EQ(vl_allFromContext<Client>(context(), predicate::vl_predicateForId(std::nullopt), {}),
              QList<Client*>{zero});
    EXPECT_EQ(vl_allFromContext<Client>(context(), predicate::vl_predicateForId(qint64(42)), {}),
              QList<Client*>{first});
    EXPECT_EQ(vl_objectCountWithContext<Client>(context()), 4);
    EXPECT_EQ(vl_objectCountWithContext<Bill>(context()), 0);

    // Look-ups follow a changed id, skip deleted records, and keep to their
    // entity; a plain predicate finds the same records.
    first->setId_(43);
    EXPECT_EQ(vl_firstFromContext<Client>(context(), predicate::vl_predicateForId(qint64(42)), {}), nullptr);
    EXPECT_EQ(vl_firstFromContext<Client>(context(), predicate::vl_predicateForId(qint64(43)), {}), first);
    const TypedPredicate<Client> plain = predicate::vl_predicateForId(qint64(43));
    EXPECT_EQ(vl_firstFromContext<Client>(context(), plain, {}), first);
    make<Bill>(43);
    EXPECT_EQ(vl_allFromContext<Client>(context(), predicate::vl_predicateForId(qint64(43)), {}).size(), 1);
    // The deletion is still pending, yet look-ups must already pass over the record.
    context()->deleteObject(first);
    EXPECT_EQ(vl_firstFromContext<Client>(context(), predicate::vl_predicateForId(qint64(43)), {}), nullptr);
    // The store does not enforce unique ids. Both twins are returned, in the order they were made.
    Client* twin1 = make<Client>(50);
    Client* twin2 = make<Client>(50);
    EXPECT_EQ(vl_allFromContext<Client>(context(), predicate::vl_predicateForId(qint64(50)), {}),
              (QList<Client*>{twin1, twin2}));
    EXPECT_EQ(vl_objectCountWithContext<Client>(context(), predicate::vl_predicateForId(qint64(50))), 2);
}

TEST_F(RecordStore, FetchesKeepMakingOrderOrTheGivenOrderAndLimit) {
    // Chosen so that three orders differ: as made (Carol, alice, Bob), by character code (Bob,
    // Carol, alice) and ignoring case (alice, Bob, Carol).
    for (const char* name : {"Carol", "alice", "Bob"}) {
        Client* c = vl_newInContext<Client>(context());
        c->setAccountName(QString::fromLatin1(name));
    }
    auto names = [](const QList<Client*>& list) {
        QStringList result;
        for (Client* c : list) result << c->accountName();
        return result;
    };
    EXPECT_EQ(names(vl_allFromContext<Client>(context())), (QStringList{"Carol", "alice", "Bob"}));
    const TypedSort<Client> byName = [](const Client& a, const Client& b) {
        return a.accountName().compare(b.accountName(), Qt::CaseInsensitive) < 0;
    };
    EXPECT_EQ(names(vl_allFromContext<Client>(context(), {}, byName)), (QStringList{"alice", "Bob", "Carol"}));
    // The limit is applied after the sort. Cutting to one record first would leave Carol, the
    // first one made.
    EXPECT_EQ(names(vl_partFormContext<Client>(context(), {}, byName, 1)), QStringList{"alice"});
    // A limit of 0 means no limit, not an empty result.
    EXPECT_EQ(names(vl_partFormContext<Client>(context(), {}, {}, 0)).size(), 3);
    const TypedPredicate<Client> startsWithB = [](const Client& c) { return c.accountName().startsWith('B'); };
    EXPECT_EQ(vl_firstFromContext<Client>(context(), startsWithB, {})->accountName(), QString("Bob"));
    EXPECT_EQ(vl_objectCountWithContext<Client>(context(), startsWithB), 1);
}

TEST_F(RecordStore, RelationshipsKeepTheirInverses) {
    // One to one: a firm belongs to one user; giving it to another takes it
    // from the first.
    User* user = vl_newInContext<User>(context());
    User* other = vl_newInContext<User>(context());
    Firm* firm = vl_newInContext<Firm>(context());
    // Setters are called on one side and the result is read from the other, which shows that the
    // store keeps the inverse up to date.
    user->setFirm(firm);
    EXPECT_EQ(firm->user(), user);
    other->setFirm(firm);
    EXPECT_EQ(firm->user(), other);
    EXPECT_EQ(user->firm(), nullptr);
    firm->setUser(nullptr);
    EXPECT_EQ(other->firm(), nullptr);

    // One to many, from either side, with moves between owners.
    Client* a = make<Client>(1);
    Client* b = make<Client>(2);
    Bill* bill1 = make<Bill>(10);
    Bill* bill2 = make<Bill>(11);
    // bill1 is joined from the to-one side and bill2 from the to-many side; both end up in the
    // same list, in the order they were joined.
    bill1->setClient(a);
    a->addBillObject(bill2);
    EXPECT_EQ(a->bill(), (QList<Bill*>{bill1, bill2}));
    EXPECT_EQ(bill2->client(), a);
    // A bill has one client, so adding it to b also takes it out of a's list.
    b->addBillObject(bill1);
    EXPECT_EQ(a->bill(), QList<Bill*>{bill2});
    EXPECT_EQ(bill1->client(), b);
    bill2->setClient(b);
    EXPECT_TRUE(a->bill().isEmpty());
    EXPECT_EQ(b->bill(), (QList<Bill*>{bill1, bill2}));

    // Replacing an ordered list: the order given, and the dropped records
    // forget their owner.
    ClientUser* u1 = make<ClientUser>(1);
    ClientUser* u2 = make<ClientUser>(2);
    ClientUser* u3 = make<ClientUser>(3);
    a->setClientUser({u1, u2});
    // The new list replaces the old one whole: u3 joins in front, u1 moves to second place, its
    // repeat is dropped, and u2 loses its client.
    a->setClientUser({u3, u1, u1});
    EXPECT_EQ(a->clientUser(), (QList<ClientUser*>{u3, u1}));
    EXPECT_EQ(u2->client(), nullptr);
    EXPECT_EQ(u3->client(), a);

    // A tree: parent and children.
    Directory* root = make<Directory>(100);
    Directory* child = make<Directory>(101);
    child->setParent(root);
    EXPECT_EQ(root->children(), QList<Directory*>{child});

    // A record of the wrong entity is refused.
    a->setToOne(QStringLiteral("user"), firm);
    // The user was unset before, so null here shows that the Firm was not stored under a key meant
    // for a User.
    EXPECT_EQ(a->user(), nullptr);
}

TEST_F(RecordStore, DeletingAClientTakesItsDataButLeavesUploads) {
    Client* client = make<Client>(1);
    Directory* root = make<Directory>(10);
    Directory* sub = make<Directory>(11);
    // sub is tied to the client through root alone, so its deletion shows that the cascade goes
    // down more than one level.
    sub->setParent(root);
    client->addRootDirsObject(root);
    Employee* member = make<Employee>(5);
    member->setEmployeer(client);
    Bill* bill = make<Bill>(7);
    bill->setClient(client);
    bill->setCreator(member);
    ClientUser* signer = make<ClientUser>(3);
    signer->setClient(client);
    FileUpload* upload = vl_newInContext<FileUpload>(context());
    SignatureRequest* signature = vl_newInContext<SignatureRequest>(context());
    upload->setClient(client);
    upload->setRemoteRootDir(root);
    upload->setRemoteDir(sub);
    upload->setBill(bill);
    upload->setSignatureRequest(signature);
    Client* other = make<Client>(2);
    Directory* bulk = vl_newInContext<Directory>(context());
    // bulk belongs to another client and merely refers to root, so it must survive and lose that
    // one link.
    bulk->setBulkClient(other);
    bulk->setBulkRoot(root);
    // Flushes the set-up so that the next announcement holds the deletion alone. Records made and
    // deleted within the same turn would not be announced at all.
    turn();
    announced.clear();

    // The guarded pointer tells when the object is destroyed, the object id when the context stops
    // giving it out. The second happens at once, the first by the end of the turn.
    QPointer<Directory> subWatch(sub);
    const auto subId = sub->objectID();
    context()->deleteObject(client);

    // Reading the deleted records is valid here because they are not destroyed before turn() runs.
    for (ManagedObject* gone : std::initializer_list<ManagedObject*>{client, root, sub, member, bill, signer})
        EXPECT_TRUE(gone->isDeleted()) << gone->entityName().toStdString();
    EXPECT_EQ(context()->existingObject(subId), nullptr);
    EXPECT_FALSE(upload->isDeleted());
    EXPECT_FALSE(signature->isDeleted());
    EXPECT_EQ(upload->client(), nullptr);
    EXPECT_EQ(upload->remoteRootDir(), nullptr);
    EXPECT_EQ(upload->remoteDir(), nullptr);
    EXPECT_EQ(upload->bill(), nullptr);
    // Links between surviving records stay, which is why signatureRequest is missing from the
    // changed keys below.
    EXPECT_EQ(upload->signatureRequest(), signature);
    EXPECT_EQ(bulk->bulkRoot(), nullptr);
    EXPECT_EQ(bulk->bulkClient(), other);
    EXPECT_EQ(vl_objectCountWithContext<Directory>(context()), 1);
    EXPECT_EQ(vl_objectCountWithContext<Bill>(context()), 0);

    turn();
    // The whole cascade makes one announcement: six deleted records, plus the two survivors with
    // the keys of their cut links.
    ASSERT_EQ(announced.size(), 1);
    EXPECT_EQ(announced[0].deleted.size(), 6);
    EXPECT_EQ(sorted(announced[0].changedKeysOf(upload)),
              (QStringList{"bill", "client", "remoteDir", "remoteRootDir"}));
    EXPECT_EQ(sorted(announced[0].changedKeysOf(bulk)), QStringList{"bulkRoot"});
    EXPECT_TRUE(subWatch.isNull());

    // An upload takes its signature request with it.
    context()->deleteObject(upload);
    EXPECT_TRUE(signature->isDeleted());
}

TEST_F(RecordStore, ChangeSignalCarriesRecordsAndChangedKeysOncePerTurn) {
    Client* client = make<Client>(1);
    client->setAccountName("Acme");
    Bill* temporary = make<Bill>(9);
    context()->deleteObject(temporary);  // made and gone in one turn
    EXPECT_TRUE(context()->hasChanges());
    turn();
    ASSERT_EQ(announced.size(), 1);
    EXPECT_EQ(announced[0].inserted, QList<ManagedObject*>{client});
    // The name was set in the turn the record was made, so the record counts as inserted and not
    // also as updated.
    EXPECT_TRUE(announced[0].updated.isEmpty());
    EXPECT_TRUE(announced[0].deleted.isEmpty());
    EXPECT_FALSE(context()->hasChanges());

    client->setAccountName("Acme");  // the same value is no change
    turn();
    // A turn without real changes sends no signal at all, rather than an empty one.
    EXPECT_EQ(announced.size(), 1);

    client->setAccountName("Acme Inc");
    client->setStatus("online");
    client->setStatus("offline");
    Bill* bill = make<Bill>(2);
    // Setting the bill's side also changes the client's inverse list, so the client is announced
    // with the key "bill". The bill itself is new and stays under inserted.
    bill->setClient(client);
    turn();
    ASSERT_EQ(announced.size(), 2);
    EXPECT_EQ(announced[1].inserted, QList<ManagedObject*>{bill});
    EXPECT_EQ(announced[1].updated, QList<ManagedObject*>{client});
    EXPECT_EQ(sorted(announced[1].changedKeysOf(client)), (QStringList{"accountName", "bill", "status"}));

    // A deleted record is still readable while it is announced.
    QString seenName;
    // No receiver object limits this connection, so it must be cut by hand below before seenName,
    // a local, goes out of scope.
    auto connection =
        QObject::connect(context(), &ManagedObjectContext::objectsDidChange, [&seenName](const ContextChanges& c) {
            for (ManagedObject* gone : c.deleted)
                if (auto* client = qobject_cast<Client*>(gone)) seenName = client->accountName();
        });
    context()->deleteObject(client);
    EXPECT_TRUE(bill->isDeleted());
    // Announces at once, without the deferred-delete pass that turn() would add.
    context()->processPendingChanges();
    EXPECT_EQ(seenName, QString("Acme Inc"));
    QObject::disconnect(connection);
}

// Receivers run in the order they were connected, so the store is cleared in the middle of one
// signal, between the fixture's recorder and the reader.
TEST_F(RecordStore, ClearingFromAChangeReceiverIsSafe) {
    Client* client = make<Client>(1);
    QPointer<Client> watch(client);
    QString nameSeenLater;
    // The first receiver signs out; the second still reads the records it
    // was handed.
    QObject::connect(context(), &ManagedObjectContext::objectsDidChange,
                     [this](const ContextChanges&) { controller.clearCoreDataWithCallback({}); });
    QObject::connect(context(), &ManagedObjectContext::objectsDidChange, [&nameSeenLater](const ContextChanges& c) {
        // The cast holds because the one record made here is a Client. The read works only if
        // cleared records stay alive until the signal has reached its last receiver.
        nameSeenLater = static_cast<Client*>(c.inserted.first())->accountName();
    });
    client->setAccountName("Acme");
    context()->processPendingChanges();
    EXPECT_EQ(nameSeenLater, QString("Acme"));
    // The record is gone once processPendingChanges() has returned; no further turn is needed.
    EXPECT_TRUE(watch.isNull());
    EXPECT_EQ(vl_objectCountWithContext<Client>(context()), 0);
}

TEST_F(RecordStore, ClearGivesAnEmptyNewStoreAndAdvancesTheGeneration) {
    make<Client>(1);
    User* user = vl_newInContext<User>(context());
    user->setFirm(vl_newInContext<Firm>(context()));
    QPointer<User> watch(user);
    QPointer<ManagedObjectContext> oldContext(context());
    const quint64 generation = controller.generation();
    VLUserService service(&controller);
    // Neither an id nor a token is set: a User record in the store is enough to count as signed
    // in.
    EXPECT_EQ(service.currentlyLoggedInUser(), user);
    EXPECT_EQ(VLUserService::currentlyLoggedInUserWithPersistenceController(&controller), user);

    int cleared = 0;
    controller.clearCoreDataWithCallback(
        [&cleared](VLPersistenceController*, const std::optional<Error>&) { ++cleared; });
    // Clearing completes before the call returns, so no turn is needed before counting.
    EXPECT_EQ(cleared, 1);
    // The guarded pointer makes this comparison valid whether or not the old context has already
    // been destroyed; that it is gone by the end of the turn is checked further down.
    EXPECT_NE(context(), oldContext.data());
    EXPECT_GT(controller.generation(), generation);
    EXPECT_EQ(context()->generation(), controller.generation());
    EXPECT_TRUE(watch.isNull());
    // Walks the names in the model instead of a written list, so an entity added later is covered
    // as well.
    for (const QString& entity : context()->model().entityNames()) {
        SCOPED_TRACE(entity.toStdString());
        EXPECT_TRUE(context()->executeFetchRequest(FetchRequest{entity, {}, {}, 0}).isEmpty());
    }
    EXPECT_EQ(service.currentlyLoggedInUser(), nullptr);
    EXPECT_EQ(VLUserService::currentlyLoggedInUserWithPersistenceController(&controller), nullptr);
    turn();
    EXPECT_TRUE(oldContext.isNull());

    // A second set-up on a built store changes nothing and calls nobody.
    ManagedObjectContext* current = context();
    controller.initializeCoreDataStackForSharedAppGroupContainerWithCallback(
        [](VLPersistenceController*, const std::optional<Error>&) { ADD_FAILURE(); });
    EXPECT_EQ(context(), current);

    // Signing in again is found.
    User* next = vl_newInContext<User>(context());
    EXPECT_EQ(service.currentlyLoggedInUser(), next);
    // Without a controller the answer is null, although a user is signed in to this store.
    EXPECT_EQ(VLUserService::currentlyLoggedInUserWithPersistenceController(nullptr), nullptr);
}

// Trashing the stores removes the context and builds no new one, so the helpers below receive null
// and must answer with null, an empty list or 0.
TEST_F(RecordStore, MissingContextGivesNothing) {
    controller.trashPersistentStores();
    ASSERT_EQ(context(), nullptr);
    EXPECT_EQ(vl_newInContext<Client>(context()), nullptr);
    EXPECT_EQ(vl_findOrCreateInContext<Client>(context(), predicate::vl_predicateForId(qint64(1))), nullptr);
    EXPECT_EQ(vl_firstFromContext<Client>(context()), nullptr);
    EXPECT_TRUE(vl_allFromContext<Client>(context()).isEmpty());
    EXPECT_EQ(vl_objectCountWithContext<Client>(context()), 0);
    bool completed = false;
    // The completion must run even without a context, and before the call returns, so that a
    // caller waiting for it is not left hanging.
    vl_fetchPartFormContext<Client>(context(), {}, {}, 0, [&completed](const QList<Client*>& list) {
        completed = true;
        EXPECT_TRUE(list.isEmpty());
    });
    EXPECT_TRUE(completed);
    VLUserService service(&controller);
    EXPECT_EQ(service.currentlyLoggedInUser(), nullptr);
}

TEST_F(RecordStore, AsynchronousFetchCompletesLater) {
    Client* client = make<Client>(1);
    QList<Client*> result;
    bool completed = false;
    // The lambda writes to locals by reference, so it has to run within this test; turn() sees to
    // that.
    vl_fetchPartFormContext<Client>(context(), {}, {}, 0, [&](const QList<Client*>& list) {
        completed = true;
        result = list;
    });
    EXPECT_FALSE(completed);
    turn();
    EXPECT_TRUE(completed);
    EXPECT_EQ(result, QList<Client*>{client});
    vl_fetchPartFormContext<Client>(context(), {}, {}, 0, {});  // no completion: nothing happens
}
