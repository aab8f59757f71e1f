#include "DataControllerFixture.h"
#include "QtPrinters.h"

#include "services/data/DataControllerSupport.h"
#include "services/data/VLClientsController.h"
#include "services/records/Client.h"
#include "services/records/ClientUser.h"
#include "services/records/FileUpload.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <limits>

#include <nlohmann/json.hpp>

using namespace vellora;
using namespace vellora::test;

namespace {

// What one call of a controller completed with.
struct PageResult {
    bool done = false;
    // Stays empty when the call ended without a list, as a cancelled one does; that is a different
    // outcome from an empty list.
    std::optional<QList<Client*>> clients;
    std::optional<Error> error;

    // The callback keeps a pointer to this object, so the PageResult has to stay in place until
    // the completion has run. Tests therefore declare it as a local and wait on done before
    // leaving the scope.
    VLClientsController::ClientsCompletion recorder() {
        return [this](const std::optional<QList<Client*>>& c, const std::optional<Error>& e) {
            done = true;
            clients = c;
            error = e;
        };
    }
};

class ClientsController : public DataControllerFixture {
protected:
    void SetUp() override {
        DataControllerFixture::SetUp();
        signIn();
        // Built after sign-in, on the fixture's raw store pointer.
        controller = std::make_unique<VLClientsController>(store.get());
    }
    void TearDown() override {
        // The controller holds that store pointer, so it goes before the base fixture takes its
        // own parts down.
        controller.reset();
        DataControllerFixture::TearDown();
    }

    // Adds clients 1001.. to the demo firm, updated in 2024, named so that
    // "Generated" finds them all.
    void addClients(int count) {
        portal->withState([count](portal::PortalState& state) {
            auto& clients = state.firm("demo")->clients;
            for (int i = 0; i < count; ++i) {
                // A count of 4 gives ids 1001 to 1004. The 2024 date lies before the lower bound
                // of an incremental pass, which these tests expect in January 2030, so an
                // unchanged client is not returned by one.
                const std::int64_t id = 1001 + i;
                clients[id] = {{"id", id},
                               {"account_name", "Generated " + std::to_string(i)},
                               {"code", "G" + std::to_string(i)},
                               {"full_name", "Generated Client " + std::to_string(i)},
                               {"status", "online"},
                               {"updated_at", "2024-05-01T00:00:00.000Z"}};
            }
            return 0;
        });
    }

    // One call fetches one page. Without force and with the same text it continues the current
    // pass; the tests rely on that to walk through pages by repeating the call. The callback
    // writes into the local result, which is why the wait comes before the return.
    PageResult page(const QString& search, bool force = false) {
        PageResult result;
        controller->downloadClientsFilteredBy(search, force, result.recorder());
        EXPECT_TRUE(waitUntil([&] { return result.done; }));
        return result;
    }

    std::vector<std::string> requestedPages() const {
        // A request without a page parameter is listed as "?", so the list keeps one entry per
        // request and a missing parameter shows up in the comparison.
        std::vector<std::string> pages;
        for (const auto& request : requestsTo("GET", "/api/v1/clients"))
            pages.push_back(request.queryValue("page").value_or("?"));
        return pages;
    }

    std::unique_ptr<VLClientsController> controller;
};

// Follows one controller through a full pass and the incremental pass after it. The full pass
// sends no date filter; finishing it records a date, and the next call turns that into a lower
// bound on the update time and begins again at page 1.
TEST_F(ClientsController, PagesThroughThreePagesThenAsksOnlyForChangesAndKeepsTheList) {
    addClients(4);  // 3 fixture clients + 4 = 7 clients: pages of 3, 3 and 1
    controller->setPerPage(3);
    // Each page raises and lowers the flag by itself, so three calls give six values; the flag
    // does not stay on between the pages of a pass.
    QList<bool> progress;
    QObject::connect(controller.get(), &VLClientsController::downloadInProgressChanged,
                     [&](bool value) { progress.append(value); });

    EXPECT_EQ(page(QString()).clients->size(), 3);
    EXPECT_FALSE(controller->downloadedAllPages());
    EXPECT_EQ(page(QString()).clients->size(), 3);
    const PageResult third = page(QString());
    EXPECT_EQ(third.clients->size(), 1);
    EXPECT_TRUE(controller->downloadedAllPages());
    // The date is that of the fixture's clock at the last page, and it exists once the pass is
    // complete.
    EXPECT_EQ(controller->downloadedAllPagesDate(), now);
    EXPECT_EQ(controller->clientsDownloadedForSearchString().size(), 7);
    EXPECT_EQ((QList<bool>{true, false, true, false, true, false}), progress);

    // One client changes after the pass; the next call asks only for it and
    // adds it to the list the screens filter on instead of replacing it.
    portal->withState([](portal::PortalState& state) {
        // A 2031 date is later than the bound taken from the finished pass, so this is the one
        // client the incremental request matches.
        state.firm("demo")->clients[1002]["updated_at"] = "2031-01-01T00:00:00.000Z";
        return 0;
    });
    // Copied before the call so that both content and order can be compared: 1002 is already in
    // the list and must be neither added twice nor moved.
    const QList<qint64> before = controller->clientsDownloadedForSearchString();
    const PageResult incremental = page(QString());
    ASSERT_TRUE(incremental.clients);
    EXPECT_EQ(idsOf(*incremental.clients), QList<qint64>{1002});
    EXPECT_EQ(controller->clientsDownloadedForSearchString(), before);

    const auto sent = requestsTo("GET", "/api/v1/clients");
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(requestedPages(), (std::vector<std::string>{"1", "2", "3", "1"}));
    // The three requests of the full pass carry neither filter. An absent search text leaves the
    // parameter out instead of sending it empty.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(sent[i].queryValue("per"), "3");
        EXPECT_FALSE(sent[i].queryValue("q[updated_at_gt]")) << i;
        EXPECT_FALSE(sent[i].queryValue("q[account_name_or_code_cont]")) << i;
    }
    ASSERT_TRUE(sent[3].queryValue("q[updated_at_gt]"));
    // Comparing eight characters fixes the year and month and leaves the exact day and time of the
    // bound open.
    EXPECT_EQ(sent[3].queryValue("q[updated_at_gt]")->substr(0, 8), "2030-01-");
    EXPECT_EQ(all<Client>().size(), 7);
    for (Client* client : all<Client>())
        EXPECT_EQ(client->user(), VLUserService::currentlyLoggedInUserWithPersistenceController(store.get()));
}

// The portal holds 33 clients here, yet an answer whose meta has no page count is taken as the
// last page. The pass counts as complete, so the following call is incremental.
TEST_F(ClientsController, AnswerWithoutTotalPagesEndsThePassAfterOnePage) {
    addClients(30);
    // The number after the path says which matching request the fault hits, so the second call
    // gets the portal's ordinary answer.
    portal->addFault({"GET", "/api/v1/clients", 1, portal::Fault::Kind::status, 200,
                      R"({"clients": [{"id": 101, "account_name": "Alice Smith"}], "meta": {}})"});
    const PageResult first = page(QString());
    EXPECT_FALSE(first.error);
    EXPECT_TRUE(controller->downloadedAllPages());
    // The next call is an incremental pass from page 1.
    page(QString());
    EXPECT_EQ(requestedPages(), (std::vector<std::string>{"1", "1"}));
    EXPECT_TRUE(requestsTo("GET", "/api/v1/clients")[1].queryValue("q[updated_at_gt]"));
}

// Changing the text, the page size or the force flag each restarts at page 1. Of the five calls,
// just the second continues a pass.
TEST_F(ClientsController, SearchTextsNullAndEmptyAreTheSameAndANewTextStartsOver) {
    addClients(10);
    controller->setPerPage(5);
    page(QString());
    // QString() is null while this one is empty but not null. Telling them apart would restart the
    // pass and ask for page 1 twice.
    page(QStringLiteral(""));     // same pass: page 2
    page(QStringLiteral("Gen"));  // a new search: page 1 again
    controller->setPerPage(4);    // page size changed: page 1 again
    page(QStringLiteral("Gen"));
    page(QStringLiteral("Gen"), true);  // forced: page 1 again
    EXPECT_EQ(requestedPages(), (std::vector<std::string>{"1", "2", "1", "1", "1"}));
    const auto sent = requestsTo("GET", "/api/v1/clients");
    EXPECT_FALSE(sent[1].queryValue("q[account_name_or_code_cont]"));
    EXPECT_EQ(sent[2].queryValue("q[account_name_or_code_cont]"), "Gen");
    // The first "Gen" page held 5 clients. A size of 4 shows that the restarted search dropped
    // those ids instead of adding to them.
    EXPECT_EQ(controller->clientsDownloadedForSearchString().size(), 4);
}

// Covers two ways of calling while a page is out: a next-page request is ignored without a
// completion, while a new search text cancels the open request and takes its place.
TEST_F(ClientsController, NewSearchWhileAPageIsOutCancelsItAndRetries) {
    // The answer would take 15 seconds, so the search has to cancel the request instead of waiting
    // for it.
    portal->addFault(
        {"GET", "/api/v1/clients", 1, portal::Fault::Kind::stall, 200, "", std::chrono::milliseconds(15000)});
    PageResult stalled;
    controller->downloadClientsFilteredBy(QString(), false, stalled.recorder());
    // Waits until the portal has the request, so that the search below meets one that is really
    // under way.
    ASSERT_TRUE(waitUntil([&] { return requestsTo("GET", "/api/v1/clients").size() == 1; }));
    EXPECT_TRUE(controller->downloadInProgress());

    // A second page request while one is out is dropped without an answer.
    PageResult dropped;
    controller->downloadClientsNextPageWithCompletion(dropped.recorder());

    const PageResult searched = page(QStringLiteral("alice"));
    // By the time the new search has answered, the cancelled call has been completed too, with an
    // error and no list. A caller waiting on the first call is not left hanging.
    ASSERT_TRUE(stalled.done);
    ASSERT_TRUE(stalled.error);
    EXPECT_EQ(stalled.error->code(), URLErrorCancelled);
    EXPECT_FALSE(stalled.clients);
    EXPECT_FALSE(searched.error);
    ASSERT_TRUE(searched.clients);
    EXPECT_EQ(idsOf(*searched.clients), QList<qint64>{101});
    EXPECT_FALSE(dropped.done);
    const auto sent = requestsTo("GET", "/api/v1/clients");
    // Two requests are the stalled one and the search; the dropped next-page call did not reach
    // the portal.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].queryValue("page"), "1");
    EXPECT_EQ(sent[1].queryValue("q[account_name_or_code_cont]"), "alice");
    EXPECT_EQ(controller->clientsDownloadedForSearchString(), QList<qint64>{101});
}

// With 10 clients and pages of 5, the second request fails. The page number moves on after a
// success, not when a request is sent, so the next call asks for page 2 again and no client is
// missed.
TEST_F(ClientsController, FailedPageIsAskedForAgainRatherThanSkipped) {
    addClients(7);
    controller->setPerPage(5);
    portal->addFault({"GET", "/api/v1/clients", 2, portal::Fault::Kind::status, 500, "{}"});
    page(QString());
    const PageResult failed = page(QString());
    ASSERT_TRUE(failed.error);
    // The failure has to lower the flag as well, since a page request made while one is out is
    // dropped.
    EXPECT_FALSE(controller->downloadInProgress());
    EXPECT_FALSE(controller->downloadedAllPages());
    page(QString());
    EXPECT_EQ(requestedPages(), (std::vector<std::string>{"1", "2", "2"}));
    EXPECT_TRUE(controller->downloadedAllPages());
    EXPECT_EQ(controller->clientsDownloadedForSearchString().size(), 10);
}

// Pruning deletes stored clients that the portal did not list. That is valid after a full,
// unfiltered pass: a search leaves out clients that still exist, and a broken pass has not seen
// them all.
TEST_F(ClientsController, WholeListRefreshPrunesOnlyAfterACompletePassWithoutSearch) {
    struct Case {
        const char* name;
        QString search;
        // Used twice: as the number of the request to fail, which equals the page because a pass
        // asks for one page per request, and to decide whether an error is expected.
        std::optional<int> failingPage;
        bool staleClientRemains;
    };
    const Case cases[] = {
        {"complete pass", QString(), std::nullopt, false},
        {"search text", QStringLiteral("Gen"), std::nullopt, true},
        {"first page fails", QString(), 1, true},
        {"last page fails", QString(), 3, true},
    };
    // Seven plus the three of the fixture make 10 clients, so pages of 4 end with page 3, the one
    // the last case breaks.
    addClients(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both logs start empty for each case, so fault numbers and request counts refer to that
        // case alone.
        portal->clearFaults();
        portal->clearRequests();
        if (c.failingPage)
            portal->addFault({"GET", "/api/v1/clients", *c.failingPage, portal::Fault::Kind::status, 500, "{}"});
        // A client the portal no longer has, with an upload waiting for it.
        Client* stale = managedobject::vl_newInContext<Client>(context());
        // No portal client has id 999, so no page can bring this one back; whether it survives
        // depends on pruning alone.
        stale->setId_(999);
        FileUpload* upload = managedobject::vl_newInContext<FileUpload>(context());
        upload->setClient(stale);

        // A fresh controller carries no page number or date from the previous case, so each case
        // begins a full pass.
        VLClientsController refresher(store.get());
        refresher.setPerPage(4);
        PageResult result;
        refresher.downloadAllClientsFilteredBy(c.search, result.recorder());
        ASSERT_TRUE(waitUntil([&] { return result.done; }));
        EXPECT_EQ(result.error.has_value(), c.failingPage.has_value());
        EXPECT_EQ(byId<Client>(999) != nullptr, c.staleClientRemains);
        // Deleting the client has to clear the upload's link to it; the upload itself stays.
        EXPECT_EQ(upload->client() != nullptr, c.staleClientRemains);
        if (!c.failingPage && c.search.isEmpty()) {
            ASSERT_TRUE(result.clients);
            EXPECT_EQ(result.clients->size(), 10);
            // Ten stored clients mean that 999 is gone and that pruning removed none of the listed
            // ones.
            EXPECT_EQ(all<Client>().size(), 10);
        }
        // The cases that keep the stale client need it removed by hand, or the next case would
        // start with two clients of id 999.
        if (Client* left = byId<Client>(999)) context()->deleteObject(left);
        context()->deleteObject(upload);
    }
}

// Each body arrives with status 200, so its shape alone marks the failure. An answer without a
// proper client list must not pass for an empty page, which would complete the pass and let
// pruning delete clients the portal still has.
TEST_F(ClientsController, PageWithoutItsClientListEndsThePassWithAnErrorAndPrunesNothing) {
    struct Case {
        const char* name;
        // The page whose answer is broken. The pages before it succeed and the pass stops at it,
        // so it is also the number of requests expected.
        int page;
        std::string body;
    };
    const Case cases[] = {
        {"object without a list, first page", 1, "{}"},
        {"object without a list, later page", 2, R"({"meta": {}})"},
        {"list that is not a list", 2, R"({"clients": {"id": 1001}, "meta": {"total_pages": 3}})"},
        {"null list with pages", 3, R"({"clients": null, "meta": {"total_pages": 3}})"},
        {"empty body", 1, ""},
        {"array body", 2, "[]"},
        {"text body", 2, R"("clients")"},
        {"number body", 1, "3"},
    };
    addClients(7);  // 10 clients: pages of 4, 4 and 2
    // Every client stored, and one the portal no longer has, with an upload
    // waiting for it: none may go after a broken pass.
    PageResult complete;
    // Fills the store first, so the later count of 11 is these 10 clients plus the stale one.
    controller->downloadAllClientsFilteredBy(QString(), complete.recorder());
    ASSERT_TRUE(waitUntil([&] { return complete.done; }));
    ASSERT_FALSE(complete.error);
    // Made once for all cases, so it has to survive the retries as well. The retry of page 3
    // finishes a full pass through the next-page call, and the following cases still expect this
    // client.
    Client* stale = managedobject::vl_newInContext<Client>(context());
    stale->setId_(999);
    FileUpload* upload = managedobject::vl_newInContext<FileUpload>(context());
    upload->setClient(stale);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        portal->clearFaults();
        portal->clearRequests();
        portal->addFault({"GET", "/api/v1/clients", c.page, portal::Fault::Kind::status, 200, c.body});

        VLClientsController refresher(store.get());
        refresher.setPerPage(4);
        PageResult result;
        refresher.downloadAllClientsFilteredBy(QString(), result.recorder());
        ASSERT_TRUE(waitUntil([&] { return result.done; }));
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->localizedDescription(), "Invalid server response.");
        EXPECT_EQ(requestsTo("GET", "/api/v1/clients").size(), std::size_t(c.page));
        // The error leaves the pass open at the broken page, which is what makes the retry below
        // possible.
        EXPECT_FALSE(refresher.downloadedAllPages());
        EXPECT_FALSE(refresher.downloadInProgress());
        EXPECT_EQ(all<Client>().size(), 11);
        EXPECT_TRUE(byId<Client>(999));
        EXPECT_EQ(upload->client(), stale);

        // The broken page is asked for again, and the pass then completes.
        PageResult retry;
        // The fault was used up by the numbered request it was set for, so asking again gets the
        // portal's real answer.
        refresher.downloadClientsNextPageWithCompletion(retry.recorder());
        ASSERT_TRUE(waitUntil([&] { return retry.done; }));
        EXPECT_FALSE(retry.error);
        // For a pass broken at page 2 the retry asks for page 2, neither starting over at 1 nor
        // skipping to 3.
        EXPECT_EQ(requestsTo("GET", "/api/v1/clients").back().queryValue("page"), std::to_string(c.page));
    }
}

// The portal's page count can be absurd, so a pass also ends on a page with a client already seen
// in it, on an empty page, on more pages than the total count fills, or at a fixed maximum. Such
// an end is reported as success, but the list may be incomplete, so it neither prunes nor leaves a
// date for an incremental pass.
TEST_F(ClientsController, PassWithoutEndStopsEarlyAndPrunesNothing) {
    struct Case {
        const char* name;
        // Numbered 0 in each case, which applies it to every matching request. The patch kind
        // alters the meta values and keeps the portal's own client list, as the expected client
        // counts show.
        portal::Fault fault;
        qint64 maximumPages;
        std::size_t requests;
        qint64 clients;
        const char* logged;
    };
    // The controller's own limit, used where another stop has to come first.
    constexpr qint64 noMaximum = VLClientsController::kMaximumPagesPerPass;
    // The numbers follow from pages of 4, 4 and 2. An empty fourth page ends the pass after 4
    // requests with 10 clients. A total count of 5 fills two pages of 4, so the pass ends after 2
    // requests with 8 clients. The repeated page brings its one client on request 1 and is
    // recognised on request 2. A total count of 1e300 bounds nothing, which leaves the maximum of
    // 2 pages to stop the pass.
    const Case cases[] = {
        {"the same page over and over",
         {"GET", "/api/v1/clients", 0, portal::Fault::Kind::status, 200,
          R"({"clients": [{"id": 101, "account_name": "Alice Smith"}], "meta": {"total_pages": 4611686018427387904}})"},
         noMaximum,
         2,
         1,
         "came on an earlier page"},
        {"empty pages past the clients",
         {"GET", "/api/v1/clients", 0, portal::Fault::Kind::patch, 0,
          R"({"meta": {"total_pages": 4611686018427387904, "total_count": null}})"},
         noMaximum,
         4,
         10,
         "empty"},
        {"a page count as text past the range of a 64-bit number",
         {"GET", "/api/v1/clients", 0, portal::Fault::Kind::patch, 0,
          R"({"meta": {"total_pages": "99999999999999999999", "total_count": null}})"},
         noMaximum,
         4,
         10,
         "empty"},
        {"a page count of 2^64",
         {"GET", "/api/v1/clients", 0, portal::Fault::Kind::patch, 0,
          R"({"meta": {"total_pages": 18446744073709551616, "total_count": null}})"},
         noMaximum,
         4,
         10,
         "empty"},
        {"more pages than the total count fills",
         {"GET", "/api/v1/clients", 0, portal::Fault::Kind::patch, 0,
          R"({"meta": {"total_pages": 4611686018427387904, "total_count": 5}})"},
         noMaximum,
         2,
         8,
         "5 clients fill no more than 2 pages of 4"},
        {"the most pages a pass asks for",
         {"GET", "/api/v1/clients", 0, portal::Fault::Kind::patch, 0,
          R"({"meta": {"total_pages": 4611686018427387904, "total_count": 1e300}})"},
         2,
         2,
         8,
         "2 pages are the most a pass asks for"},
    };
    addClients(7);  // 10 clients: pages of 4, 4 and 2
    // The message handler is a plain function pointer, so its lambda can capture nothing and has
    // to reach the list through static storage.
    static QStringList logged;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
            // Messages about other things are ignored, so the count checked below covers the
            // clients list alone.
            if (message.contains(QLatin1String("clients list"))) logged.append(message);
        });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        portal->clearFaults();
        portal->clearRequests();
        // The list is static and keeps its content from one case to the next unless emptied.
        logged.clear();
        portal->addFault(c.fault);
        // A client the portal no longer has, with an upload waiting for it.
        Client* stale = managedobject::vl_newInContext<Client>(context());
        stale->setId_(999);
        FileUpload* upload = managedobject::vl_newInContext<FileUpload>(context());
        upload->setClient(stale);

        VLClientsController refresher(store.get());
        refresher.setPerPage(4);
        refresher.setMaximumPagesPerPass(c.maximumPages);
        PageResult result;
        refresher.downloadAllClientsFilteredBy(QString(), result.recorder());
        ASSERT_TRUE(waitUntil([&] { return result.done; }));
        EXPECT_FALSE(result.error);
        ASSERT_TRUE(result.clients);
        EXPECT_EQ(result.clients->size(), c.clients);
        EXPECT_EQ(requestsTo("GET", "/api/v1/clients").size(), c.requests);
        // An early end also reports all pages as downloaded. A caller that needs a complete list
        // has to look at passEndedEarly too; the invalid date is the second sign.
        EXPECT_TRUE(refresher.downloadedAllPages());
        EXPECT_TRUE(refresher.passEndedEarly());
        EXPECT_FALSE(refresher.downloadedAllPagesDate().isValid());
        EXPECT_TRUE(byId<Client>(999));
        EXPECT_EQ(upload->client(), stale);
        // One line per stopped pass, naming the reason that stopped it.
        ASSERT_EQ(logged.size(), 1);
        EXPECT_TRUE(logged[0].contains(QString::fromLatin1(c.logged))) << logged[0].toStdString();

        // The next call starts a full pass again rather than one bounded by
        // a list that may be incomplete.
        portal->clearRequests();
        PageResult next;
        refresher.downloadClientsNextPageWithCompletion(next.recorder());
        ASSERT_TRUE(waitUntil([&] { return next.done; }));
        ASSERT_EQ(requestsTo("GET", "/api/v1/clients").size(), 1u);
        EXPECT_EQ(requestedPages(), std::vector<std::string>{"1"});
        EXPECT_FALSE(requestsTo("GET", "/api/v1/clients")[0].queryValue("q[updated_at_gt]"));
        // The flag belongs to the pass: it is off again once the first page of the next pass has
        // arrived, although the fault is still active.
        EXPECT_FALSE(refresher.passEndedEarly());

        context()->deleteObject(upload);
        if (Client* left = byId<Client>(999)) context()->deleteObject(left);
    }
    qInstallMessageHandler(previous);
}

// Guards the check for clients seen on an earlier page. It has to compare with the pages of the
// current pass; measured against the whole list, the first page of changes would end the pass,
// since each changed client is known from the full pass.
TEST_F(ClientsController, IncrementalPassIsNotEndedByClientsOfTheFullPassBeforeIt) {
    addClients(4);  // 7 clients: pages of 3, 3 and 1
    controller->setPerPage(3);
    for (int i = 0; i < 3; ++i) page(QString());
    ASSERT_TRUE(controller->downloadedAllPages());
    ASSERT_FALSE(controller->passEndedEarly());
    // Four clients change: two pages of changes, each client already known.
    portal->withState([](portal::PortalState& state) {
        // Four changed clients at 3 per page need two pages, of 3 and 1, so there is a second page
        // to lose if the pass stops too soon.
        for (const std::int64_t id : {101, 1001, 1002, 1003})
            state.firm("demo")->clients[id]["updated_at"] = "2031-01-01T00:00:00.000Z";
        return 0;
    });
    EXPECT_EQ(page(QString()).clients->size(), 3);
    EXPECT_FALSE(controller->downloadedAllPages());
    EXPECT_EQ(page(QString()).clients->size(), 1);
    EXPECT_TRUE(controller->downloadedAllPages());
    EXPECT_FALSE(controller->passEndedEarly());
    EXPECT_EQ(requestedPages(), (std::vector<std::string>{"1", "2", "3", "1", "2"}));
}

// Page and total counts come as numbers or as text. Values beyond the 64-bit range become the
// largest value, negative ones become 0, and anything that is no number gives no count.
TEST(PortalCounts, AreReadWithTheirRangeChecked) {
    constexpr qint64 largest = std::numeric_limits<qint64>::max();
    // The boundary lies between 9223372036854775807, which is read exactly, and the number one
    // above it, which is held at the same value. Fractions are cut, so 2.5 gives 2; text is
    // trimmed before reading, so " 7 " gives 7. Null, booleans and arrays give no count, which
    // differs from a count of 0.
    const struct {
        const char* json;
        std::optional<qint64> count;
    } cases[] = {
        {"3", 3},
        {"4611686018427387904", qint64(1) << 62},
        {"9223372036854775807", largest},
        {"9223372036854775808", largest},
        {"18446744073709551616", largest},
        {"1e300", largest},
        {"2.5", 2},
        {"-5", 0},
        {R"("12")", 12},
        {R"(" 7 ")", 7},
        {R"("99999999999999999999")", largest},
        {R"("1e30")", largest},
        {R"("-3")", 0},
        {R"("many")", std::nullopt},
        {R"("")", std::nullopt},
        {"null", std::nullopt},
        {"true", std::nullopt},
        {"[3]", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        // The value is wrapped in an array because a JSON document is read here with an array or
        // object at its top level.
        const QJsonDocument document = QJsonDocument::fromJson(QByteArray("[") + c.json + "]");
        ASSERT_TRUE(document.isArray());
        EXPECT_EQ(datacontrollers::portalCount(document.array().at(0)), c.count);
    }
}

// The 5003 clients at 500 per page take 11 requests: ten full pages and a last one of 3.
TEST_F(ClientsController, FiveThousandClientsPageInTheBackground) {
    addClients(5000);
    controller->setPerPage(500);
    PageResult result;
    controller->downloadAllClientsFilteredBy(QString(), result.recorder());
    // The call returns at once; the pages arrive while the event loop runs.
    EXPECT_FALSE(result.done);
    EXPECT_TRUE(controller->downloadInProgress());
    ASSERT_TRUE(waitUntil([&] { return result.done; }));
    EXPECT_FALSE(result.error);
    EXPECT_EQ(result.clients->size(), 5003);
    EXPECT_EQ(all<Client>().size(), 5003);
    EXPECT_EQ(requestsTo("GET", "/api/v1/clients").size(), 11u);

    const PageResult found = page(QStringLiteral("Generated 4999"));
    ASSERT_TRUE(found.clients);
    // Generated names are numbered from 0, so number 4999 has id 6000. It is the highest number,
    // so no longer name contains the same text.
    EXPECT_EQ(idsOf(*found.clients), QList<qint64>{1001 + 4999});
    // The search found one client, and the other 5002 stay stored, since a filtered answer says
    // nothing about them.
    EXPECT_EQ(all<Client>().size(), 5003);
}

// The new client is stored from the portal's answer and linked to the signed-in user before the
// completion runs.
TEST_F(ClientsController, AddsAClientAssignedToTheSignedInUser) {
    Client* created = nullptr;
    std::optional<Error> error;
    bool done = false;
    controller->addClientWithName(QStringLiteral("New Client"), [&](Client* c, const std::optional<Error>& e) {
        created = c;
        error = e;
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    ASSERT_FALSE(error) << error->localizedDescription().toStdString();
    ASSERT_TRUE(created);
    EXPECT_EQ(created->accountName(), QStringLiteral("New Client"));
    EXPECT_EQ(created->user(), VLUserService::currentlyLoggedInUserWithPersistenceController(store.get()));

    const auto posts = requestsTo("POST", "/api/v1/clients");
    ASSERT_EQ(posts.size(), 1u);
    // Comparing parsed JSON ignores key order and spacing but still fails on a missing or an extra
    // key, so the empty lists and the null email are part of what is required.
    EXPECT_EQ(nlohmann::json::parse(posts[0].body), nlohmann::json::parse(R"({
        "account_name": "New Client",
        "client_assignments_attributes": [{"actor_id": 21, "actor_type": "Employee"}],
        "tag_ids": [],
        "family_members_attributes": [],
        "users_attributes": [{"email": null}]})"));
}

TEST_F(ClientsController, AddAnswerWithoutAClientIsAnError) {
    // Three answers with a success status: no client at all, a client without an id, and a client
    // that is not an object.
    for (const char* body : {"{}", R"({"client": {"account_name": "No id"}})", R"({"client": "x"})"}) {
        SCOPED_TRACE(body);
        portal->clearFaults();
        portal->addFault({"POST", "/api/v1/clients", 1, portal::Fault::Kind::status, 201, body});
        bool done = false;
        Client* created = nullptr;
        std::optional<Error> error;
        controller->addClientWithName(QStringLiteral("X"), [&](Client* c, const std::optional<Error>& e) {
            created = c;
            error = e;
            done = true;
        });
        ASSERT_TRUE(waitUntil([&] { return done; }));
        EXPECT_FALSE(created);
        ASSERT_TRUE(error);
        // Only the start is compared, which leaves room for further detail after it.
        EXPECT_TRUE(error->localizedDescription().startsWith(QStringLiteral("Invalid server response")))
            << error->localizedDescription().toStdString();
    }
    // Checked after all three answers: the one with a name but no id must not leave a half-filled
    // client in the store.
    EXPECT_TRUE(all<Client>().isEmpty());
}

// User records are matched within their client, not by id alone. Otherwise Bob's download would
// take over the record with id 302 that Alice's download had stored.
TEST_F(ClientsController, UsersAreKeptPerClient) {
    // Alice's spouse uses both Alice's and Bob's client accounts.
    portal->withState([](portal::PortalState& state) {
        auto* firm = state.firm("demo");
        // Replaces Bob's user list on the portal with one user whose id also appears among
        // Alice's.
        firm->clientUsers[102] = {{{"id", 302}, {"email", "alice.spouse@example.com"}}};
        return 0;
    });
    page(QString());
    Client* alice = byId<Client>(101);
    Client* bob = byId<Client>(102);
    ASSERT_TRUE(alice && bob);

    // The order matters: Alice's users are stored first, so Bob's answer meets an existing record
    // with the same id.
    for (Client* client : {alice, bob}) {
        bool done = false;
        controller->downloadUsersByIdClient(*client->id_(), [&](Client* c, const std::optional<Error>& e) {
            EXPECT_EQ(c, client);
            EXPECT_FALSE(e);
            done = true;
        });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }
    ASSERT_EQ(alice->clientUser().size(), 2);
    ASSERT_EQ(bob->clientUser().size(), 1);
    EXPECT_EQ(alice->clientUser()[1]->id_(), 302);
    EXPECT_EQ(bob->clientUser()[0]->id_(), 302);
    // Same portal id, two separate records.
    EXPECT_NE(alice->clientUser()[1], bob->clientUser()[0]);
    EXPECT_EQ(alice->clientUser()[0]->email(), QStringLiteral("alice@example.com"));

    // A failed request leaves the client without users.
    portal->addFault({"GET", "/api/v1/clients/101/users", 1, portal::Fault::Kind::status, 500, "{}"});
    bool done = false;
    controller->downloadUsersByIdClient(101, [&](Client* c, const std::optional<Error>& e) {
        // The completion passes the client along with the error, so a caller can tell whose users
        // are now missing.
        EXPECT_EQ(c, alice);
        EXPECT_TRUE(e);
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_TRUE(alice->clientUser().isEmpty());
    EXPECT_EQ(bob->clientUser().size(), 1);
}

// The store is cleared while a page is on its way. The late answer must neither write clients into
// the emptied store nor leave page state behind in the controller.
TEST_F(ClientsController, AnswersFromBeforeASignOutAreDropped) {
    portal->addFault(
        {"GET", "/api/v1/clients", 1, portal::Fault::Kind::delay, 200, "", std::chrono::milliseconds(300)});
    PageResult result;
    controller->downloadClientsFilteredBy(QString(), false, result.recorder());
    // The request has to have reached the portal before the store is cleared; otherwise there
    // would be no late answer to drop.
    ASSERT_TRUE(waitUntil([&] { return requestsTo("GET", "/api/v1/clients").size() == 1; }));
    store->clearCoreDataWithCallback([](VLPersistenceController*, const std::optional<Error>&) {});
    ASSERT_TRUE(waitUntil([&] { return result.done; }));
    ASSERT_TRUE(result.error);
    // The caller sees the same error code as for a request cancelled by a new search.
    EXPECT_EQ(result.error->code(), URLErrorCancelled);
    EXPECT_TRUE(all<Client>().isEmpty());
    EXPECT_FALSE(controller->downloadInProgress());
    EXPECT_TRUE(controller->clientsDownloadedForSearchString().isEmpty());
}

}  // namespace
