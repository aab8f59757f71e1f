/*
 * Runs the bills and employees controllers against a scripted portal and a local store, with a
 * clock that moves when a case advances it. A case signs in, stores clients, shapes the portal's
 * data or queues a fault, starts a download and waits for its callback. It then compares three
 * views: what the callback reported, what the stored client records hold and which requests
 * reached the portal. A client must be stored before its bills or team are downloaded, and a
 * repeat download goes to the portal again only once 5000 has passed on the clock.
 */
#include "DataControllerFixture.h"
#include "QtPrinters.h"

#include "services/data/VLBillsController.h"
#include "services/data/VLEmployeesController.h"
#include "services/records/Bill.h"
#include "services/records/Client.h"
#include "services/records/Employee.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace vellora;
using namespace vellora::test;

namespace {

// The base setup comes first because it provides the store that the controller is built on.
class BillsController : public DataControllerFixture {
protected:
    void SetUp() override {
        DataControllerFixture::SetUp();
        signIn();
        storeClients({101, 102});
        controller = std::make_unique<VLBillsController>(store.get());
    }
    // The controller holds a plain pointer to the store, so it goes before the base fixture is
    // torn down.
    void TearDown() override {
        controller.reset();
        DataControllerFixture::TearDown();
    }

    struct Outcome {
        bool done = false;
        QList<Bill*> bills;
        std::optional<Error> error;
    };

    // Turns the callback into a return value by waiting until it has run. The done flag is needed
    // because an empty list with no error is also a valid answer.
    Outcome download(qint64 clientId) {
        Outcome outcome;
        controller->downloadBillsIfNeededByIdClient(clientId,
                                                    [&](const QList<Bill*>& b, const std::optional<Error>& e) {
                                                        outcome.done = true;
                                                        outcome.bills = b;
                                                        outcome.error = e;
                                                    });
        EXPECT_TRUE(waitUntil([&] { return outcome.done; }));
        return outcome;
    }

    // Replaces one client's bills on the portal and leaves the others. The map is keyed by bill id
    // across all clients, so a new bill whose id another client already uses would overwrite that
    // one.
    void setPortalBills(std::int64_t clientId, const nlohmann::json& bills) {
        portal->withState([&](portal::PortalState& state) {
            auto& stored = state.firm("demo")->bills;
            for (auto it = stored.begin(); it != stored.end();) {
                // The loop header does not advance the iterator: erase returns the next position,
                // and a kept entry steps on with std::next. A bill without a client_id yields
                // null, matches no client and stays.
                it = it->second.value("client_id", nlohmann::json()) == clientId ? stored.erase(it) : std::next(it);
            }
            for (auto bill : bills) {
                bill["client_id"] = clientId;
                stored[bill["id"].get<std::int64_t>()] = bill;
            }
            return 0;
        });
    }

    std::unique_ptr<VLBillsController> controller;
};

TEST_F(BillsController, KeepsUnpaidBillsAndDeletesPaidOnes) {
    // A bill stored as unpaid that the portal now lists as paid.
    Bill* earlier = managedobject::vl_newInContext<Bill>(context());
    earlier->setId_(602);
    earlier->setClient(byId<Client>(101));
    const Outcome outcome = download(101);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(idsOf(outcome.bills), QList<qint64>{601});
    EXPECT_EQ(idsOf(byId<Client>(101)->bill()), QList<qint64>{601});
    EXPECT_FALSE(byId<Bill>(602));
    EXPECT_EQ(byId<Bill>(601)->descriptionText(), QStringLiteral("2023 tax return preparation"));
}

// The first download is sent at 0. At 4999 the stored bills answer, and at 5000 a second request
// goes out, so the limit itself counts as expired and the cached answer did not restart the
// interval.
TEST_F(BillsController, DownloadWithinTheCacheIntervalSendsNothing) {
    download(101);
    advanceClock(4999);
    const Outcome cached = download(101);
    EXPECT_FALSE(cached.error);
    EXPECT_EQ(idsOf(cached.bills), QList<qint64>{601});
    EXPECT_EQ(requestsTo("GET", "/api/v1/clients/101/bills").size(), 1u);
    advanceClock(1);
    download(101);
    EXPECT_EQ(requestsTo("GET", "/api/v1/clients/101/bills").size(), 2u);
}

TEST_F(BillsController, NoUnpaidBillsLeftDeletesThatClientsBillsOnly) {
    setPortalBills(102, nlohmann::json::array({{{"id", 701}, {"amount", 10.0}, {"status", "unpaid"}}}));
    download(101);
    // Sent although the clock has not moved since client 101's download, because the interval is
    // kept per client.
    download(102);
    setPortalBills(101, nlohmann::json::array({{{"id", 601}, {"amount", 250.0}, {"status", "paid"}}}));
    advanceClock(5000);
    const Outcome outcome = download(101);
    EXPECT_TRUE(outcome.bills.isEmpty());
    EXPECT_TRUE(byId<Client>(101)->bill().isEmpty());
    // Looks at the whole store, since a bill that was only detached from client 101 would pass the
    // check above.
    EXPECT_EQ(idsOf(all<Bill>()), QList<qint64>{701});
    EXPECT_EQ(idsOf(byId<Client>(102)->bill()), QList<qint64>{701});
}

TEST_F(BillsController, FailedDownloadLeavesTheBillsAsTheyWere) {
    download(101);
    // Without this the cached bills would answer and the queued fault would never be met.
    advanceClock(5000);
    portal->addFault({"GET", "/api/v1/clients/101/bills", 1, portal::Fault::Kind::status, 500, "{}"});
    const Outcome failed = download(101);
    ASSERT_TRUE(failed.error);
    // The callback gets an empty list on failure even though the stored bills remain, so callers
    // must look at the error before trusting the list.
    EXPECT_TRUE(failed.bills.isEmpty());
    EXPECT_EQ(idsOf(byId<Client>(101)->bill()), QList<qint64>{601});
}

TEST_F(BillsController, CreatesABillAndAddsItToTheClient) {
    download(101);
    Bill* bill = managedobject::vl_newInContext<Bill>(context());
    bill->setAmount(99.5);
    bill->setDescriptionText(QStringLiteral("Bookkeeping"));
    bill->setClient(byId<Client>(101));
    Bill* created = nullptr;
    std::optional<Error> error;
    bool done = false;
    controller->addBill(bill, 101, [&](Bill* b, const std::optional<Error>& e) {
        created = b;
        error = e;
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_FALSE(error) << error->localizedDescription().toStdString();
    // The controller fills in the object it was given instead of making a second record, so
    // pointers held by the caller stay good.
    EXPECT_EQ(created, bill);
    EXPECT_TRUE(bill->id_());
    EXPECT_EQ(bill->status(), QStringLiteral("unpaid"));
    EXPECT_TRUE(byId<Client>(101)->bill().contains(bill));
    const auto posts = requestsTo("POST", "/api/v1/clients/101/bills");
    ASSERT_EQ(posts.size(), 1u);
    const auto body = nlohmann::json::parse(posts[0].body);
    // The amount travels under the name base_amount, inside a "bill" object.
    EXPECT_EQ(body["bill"]["base_amount"], 99.5);
    EXPECT_EQ(body["bill"]["description"], "Bookkeeping");
}

// A 201 status alone is not enough. The first answer has no bill and the second has one without an
// id; both must give an error and leave the new bill unattached to the client.
TEST_F(BillsController, CreationAnswerWithoutTheBillIsAnError) {
    for (const char* answer : {"{}", R"({"bill": {"status": "unpaid"}})"}) {
        SCOPED_TRACE(answer);
        portal->clearFaults();
        portal->addFault({"POST", "/api/v1/clients/101/bills", 1, portal::Fault::Kind::status, 201, answer});
        Bill* bill = managedobject::vl_newInContext<Bill>(context());
        bill->setAmount(1.0);
        bool done = false;
        Bill* created = nullptr;
        std::optional<Error> error;
        controller->addBill(bill, 101, [&](Bill* b, const std::optional<Error>& e) {
            created = b;
            error = e;
            done = true;
        });
        ASSERT_TRUE(waitUntil([&] { return done; }));
        EXPECT_FALSE(created);
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->localizedDescription().startsWith(QStringLiteral("Invalid server response")));
        EXPECT_FALSE(bill->client());
    }
}

TEST_F(BillsController, BillsFromBeforeASignOutAreDropped) {
    // The delay holds the answer back long enough for the store to be cleared while the request is
    // under way.
    portal->addFault(
        {"GET", "/api/v1/clients/101/bills", 1, portal::Fault::Kind::delay, 200, "", std::chrono::milliseconds(300)});
    Outcome outcome;
    controller->downloadBillsIfNeededByIdClient(101, [&](const QList<Bill*>& b, const std::optional<Error>& e) {
        outcome.done = true;
        outcome.bills = b;
        outcome.error = e;
    });
    // Clearing earlier could come before the request was sent, and then no late answer would exist
    // to drop.
    ASSERT_TRUE(waitUntil([&] { return requests().size() == 1; }));
    store->clearCoreDataWithCallback([](VLPersistenceController*, const std::optional<Error>&) {});
    // Client 101 is stored again so that the late bills would have a record to attach to. They
    // must be dropped because the store was cleared, not because their client is missing.
    storeClients({101});
    ASSERT_TRUE(waitUntil([&] { return outcome.done; }));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->code(), URLErrorCancelled);
    EXPECT_TRUE(all<Bill>().isEmpty());
}

// Signing in is left to the cases because the actor type decides what is downloaded. They also
// build the controller as a local, so it is gone before the base teardown.
class EmployeesController : public DataControllerFixture {
protected:
    void SetUp() override {
        DataControllerFixture::SetUp();
        storeClients({101, 102});
    }

    struct Outcome {
        bool done = false;
        QList<Employee*> team;
        std::optional<Error> error;
    };

    Outcome download(VLEmployeesController& controller, qint64 clientId) {
        Outcome outcome;
        controller.downloadEmployeesIfNeededByIdClient(clientId,
                                                       [&](const QList<Employee*>& t, const std::optional<Error>& e) {
                                                           outcome.done = true;
                                                           outcome.team = t;
                                                           outcome.error = e;
                                                       });
        EXPECT_TRUE(waitUntil([&] { return outcome.done; }));
        return outcome;
    }
};

// The actor type is compared without regard to case. Owners get the portal's members 401 and 402
// followed by their own entry 21; other types get just 21, and no request is sent.
TEST_F(EmployeesController, OwnersGetTheTeamOthersOnlyThemselves) {
    struct Case {
        const char* actorType;
        bool requested;
        QList<qint64> team;
    };
    const Case cases[] = {
        {"Owner", true, {401, 402, 21}}, {"owner", true, {401, 402, 21}}, {"OWNER", true, {401, 402, 21}},
        {"Employee", false, {21}},       {"Admin", false, {21}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.actorType);
        // Each row starts from an empty store and a new controller, so neither a stored team nor a
        // running cache interval carries over. Clearing removes the clients too, so client 101 is
        // stored again.
        store->clearCoreDataWithCallback([](VLPersistenceController*, const std::optional<Error>&) {});
        storeClients({101});
        signIn(QString::fromLatin1(c.actorType));
        // An owner row's request would otherwise still be listed and make the Employee row look as
        // if it had asked the portal.
        portal->clearRequests();
        VLEmployeesController controller(store.get());
        const Outcome outcome = download(controller, 101);
        EXPECT_FALSE(outcome.error);
        EXPECT_EQ(!requestsTo("GET", "/api/v1/clients/101/employees").empty(), c.requested);
        EXPECT_EQ(idsOf(outcome.team), c.team);
        EXPECT_EQ(idsOf(byId<Client>(101)->employees()), c.team);
        // The own entry comes last in the list, after the members from the portal.
        Employee* you = outcome.team.last();
        EXPECT_EQ(you->isYou(), true);
        EXPECT_EQ(you->type(), QString::fromLatin1(c.actorType));
        EXPECT_EQ(you->fullName(), QStringLiteral("Dana Demo"));
        // Covers everyone but the own entry: 401 and 402 for an owner, nobody for the other types.
        for (Employee* member : outcome.team.mid(0, outcome.team.size() - 1)) {
            EXPECT_EQ(member->type(), QStringLiteral("Employee"));
            EXPECT_EQ(member->isYou(), false);
        }
    }
}

// An employee id is not unique in the store. Each client has its own record for 401, and client
// 102 holds 21 twice: once as a portal member and once as the signed-in actor.
TEST_F(EmployeesController, TeamMembersAreKeptPerClientAndApartFromTheOwnEntry) {
    signIn(QStringLiteral("Owner"));
    // Erin works for Bob & Carol as well, and the portal lists a team
    // member whose id is the signed-in actor's.
    portal->withState([](portal::PortalState& state) {
        state.firm("demo")->clientEmployees[102] = {{{"id", 401}, {"full_name", "Erin Employee"}},
                                                    {{"id", 21}, {"full_name", "Someone Else"}}};
        return 0;
    });
    VLEmployeesController controller(store.get());
    const Outcome alice = download(controller, 101);
    const Outcome bob = download(controller, 102);
    // The parentheses around the list are required, because the preprocessor would split the
    // macro's arguments at the commas inside the braces.
    EXPECT_EQ(idsOf(byId<Client>(101)->employees()), (QList<qint64>{401, 402, 21}));
    EXPECT_EQ(idsOf(byId<Client>(102)->employees()), (QList<qint64>{401, 21, 21}));
    EXPECT_NE(alice.team[0], bob.team[0]);
    EXPECT_EQ(alice.team[0]->employeer(), byId<Client>(101));
    EXPECT_EQ(bob.team[0]->employeer(), byId<Client>(102));
    EXPECT_NE(bob.team[1], bob.team[2]);
    EXPECT_EQ(bob.team[1]->fullName(), QStringLiteral("Someone Else"));
    EXPECT_EQ(bob.team[2]->isYou(), true);
    EXPECT_NE(alice.team[2], bob.team[2]);

    // A member who leaves one client's team stays on the other's.
    portal->withState([](portal::PortalState& state) {
        state.firm("demo")->clientEmployees[101] = {{{"id", 402}, {"full_name", "Frank Filer"}}};
        return 0;
    });
    // Passes the cache interval so that the changed team is really fetched. Only client 101 is
    // downloaded again, so client 102's list must stay as it was.
    advanceClock(5000);
    download(controller, 101);
    EXPECT_EQ(idsOf(byId<Client>(101)->employees()), (QList<qint64>{402, 21}));
    EXPECT_EQ(idsOf(byId<Client>(102)->employees()), (QList<qint64>{401, 21, 21}));
}

TEST_F(EmployeesController, CachedAndFailedDownloadsKeepTheStoredTeam) {
    signIn(QStringLiteral("Owner"));
    VLEmployeesController controller(store.get());
    download(controller, 101);
    advanceClock(1000);
    const Outcome cached = download(controller, 101);
    EXPECT_EQ(idsOf(cached.team), (QList<qint64>{401, 402, 21}));
    EXPECT_EQ(requestsTo("GET", "/api/v1/clients/101/employees").size(), 1u);

    // With the 1000 above this makes 5000 since the first download, so a request is sent and meets
    // the fault.
    advanceClock(4000);
    portal->addFault({"GET", "/api/v1/clients/101/employees", 1, portal::Fault::Kind::status, 500, "{}"});
    const Outcome failed = download(controller, 101);
    ASSERT_TRUE(failed.error);
    // As with bills, a failure reports an empty team while the stored one stays intact.
    EXPECT_TRUE(failed.team.isEmpty());
    EXPECT_EQ(idsOf(byId<Client>(101)->employees()), (QList<qint64>{401, 402, 21}));
}

}  // namespace
