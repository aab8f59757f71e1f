/*
 * Drives the client list the way a mount does, by listing the top folder, and checks the page
 * requests sent, the clients stored and the stamp left behind. The stamp, downloadedAllPagesDate,
 * ties listings together: once a run is complete, the next one asks for changes since that run
 * began, and while it is unset the requests carry no date filter. Most tests use the fake portal
 * through the REST client; two providers defined here replace it where a test needs contradictory
 * totals or a page that is held back. Those providers have to be installed before the listing they
 * are meant to answer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <utility>

#include "CatalogueFixture.h"
#include "catalogue/DataStackSessionStore.h"
#include "foundation/SerialQueue.h"

using namespace vellora::fuse;
using namespace vellora::fuse::testing;
using vellora::portal::Fault;

namespace {

class ClientsControllerTest : public CatalogueFixture {
protected:
    // One request for a page of clients. An empty filter means the whole list was asked for, a set
    // one holds the date sent as q[updated_at_gt].
    struct PageRequest {
        std::string page;
        std::optional<std::string> filter;
        bool operator==(const PageRequest&) const = default;
    };

    // Skips requests to other paths and checks on the way that the page size is 100 and the
    // unfiltered total is asked for. A request without a page number comes out as an empty string,
    // so the comparison fails instead of the helper.
    std::vector<PageRequest> pageRequests() const {
        std::vector<PageRequest> out;
        for (const auto& request : portal_->requests()) {
            if (request.path != "/api/v1/clients") continue;
            EXPECT_EQ(request.queryValue("per"), "100");
            EXPECT_EQ(request.queryValue("includes[no_filters_meta]"), "true");
            out.push_back({request.queryValue("page").value_or(""), request.queryValue("q[updated_at_gt]")});
        }
        return out;
    }

    std::size_t storedClients() {
        return stack_->perform([](Transaction& t) { return t.fetchCount<BackendClient>(); }).value();
    }
};

// Answers every page with one client while claiming a firm total of five:
// a disagreement that no reload settles.
class DisagreeingClientsProvider : public ApiClientsProvider {
public:
    using ApiClientsProvider::ApiClientsProvider;
    // Atomic because download() may be called from another thread than the one that reads the
    // count.
    std::atomic<int> calls{0};

    RequestHandle download(const DownloadBackendClientsRequest&,
                           RecordCompletion<DownloadBackendClientsResponse> completion) override {
        ++calls;
        // The answer is posted to the main queue, so the completion is not called from inside
        // download(). The block keeps its own copy of it.
        SerialQueue::main().async([completion] {
            DownloadBackendClientsResponse response;
            response.clients = {{1, "Only", std::nullopt}};
            response.meta = {1, 1};
            // One client arrives against a claimed five, which asks for a reload, and the reload
            // meets the same mismatch.
            response.noFiltersMeta = DownloadBackendClientsResponse::NoFiltersMeta{5};
            completion(response);
        });
        return nullptr;
    }
};

// A portal that pages without end while `hostile` is set (100 made-up
// clients a page, 1,000 pages announced, page 2 held until the test lets
// it go), and otherwise lists 250 clients in three pages. No answer carries
// the unfiltered total, so nothing but the controller keeps the made-up
// clients out.
class EndlessThenHonestClientsProvider : public ApiClientsProvider {
public:
    using ApiClientsProvider::ApiClientsProvider;
    using Completion = RecordCompletion<DownloadBackendClientsResponse>;

    // What the held page says when it is let go.
    enum class Late {
        endlessPage,  // one more page of the endless list
        lastPage,     // the end of the list, as a portal answering normally again says it
        repeatedPage  // page 1 again, which ends a list that cannot be believed
    };

    // Atomic because the test flips it while downloads may be running on another thread.
    std::atomic<bool> hostile{true};

    RequestHandle download(const DownloadBackendClientsRequest& request, Completion completion) override {
        const std::int64_t page = request.page;
        DownloadBackendClientsResponse response;
        {
            // Recording the page and keeping its completion happen under one lock, so
            // releaseHeldPage() and takePages() see both or neither.
            std::lock_guard lock(mutex_);
            pages_.push_back({page, request.q.has_value()});
            // The request is already recorded, but nothing answers it here, so a listing that
            // waits for page 2 can end only by its deadline.
            if (hostile && page == 2) {
                held_ = std::move(completion);
                return nullptr;
            }
        }
        if (hostile) {
            response = madeUpPage(page);
        } else {
            // Page 3 runs from 201 to min(300, 250), which is 50 clients; a page past the third
            // would be empty.
            for (std::int64_t id = (page - 1) * 100 + 1; id <= std::min<std::int64_t>(page * 100, 250); ++id) {
                char name[32];
                std::snprintf(name, sizeof name, "Client %03d", static_cast<int>(id));
                response.clients.push_back({id, name, {}});
            }
            response.meta = {3, 250};
        }
        SerialQueue::main().async([completion, response] { completion(response); });
        return nullptr;
    }

    // Answers the held page, as the hostile portal would, on the main queue;
    // returns once it has been handled.
    void releaseHeldPage(Late late) {
        Completion held;
        {
            std::lock_guard lock(mutex_);
            held = std::move(held_);
            // Moving out need not leave the member empty, so it is cleared by hand. A second
            // release then finds nothing and returns.
            held_ = nullptr;
        }
        if (!held) return;
        DownloadBackendClientsResponse response;
        switch (late) {
            case Late::endlessPage:
                // This id lies outside the honest 1 to 250, so storing it would raise the count to
                // 251.
                response.clients.push_back({9999, "Made-up late", {}});
                response.meta = {1000, 100'000};
                break;
            case Late::lastPage:
                // One page in total and no clients: for a run that is waiting on page 2, the list
                // is over.
                response.meta = {1, 0};
                break;
            case Late::repeatedPage:
                response = madeUpPage(1);
                break;
        }
        SerialQueue::main().async([held, response] { held(response); });
        // Waits for the posted answer to be handled, so the caller can check the stored clients
        // straight away.
        SerialQueue::main().drain();
    }

    // Each page asked for, and whether it asked only for clients changed
    // since a date.
    std::vector<std::pair<std::int64_t, bool>> takePages() {
        // Hands over the record and empties it, so each check sees the pages asked for since the
        // one before.
        std::lock_guard lock(mutex_);
        return std::exchange(pages_, {});
    }

private:
    static DownloadBackendClientsResponse madeUpPage(std::int64_t page) {
        DownloadBackendClientsResponse response;
        for (std::int64_t i = 1; i <= 100; ++i) {
            // Page 1 gets ids 9101 to 9200. They never meet the honest ids, so a stored made-up
            // client adds to the count instead of overwriting a real one.
            response.clients.push_back({9000 + page * 100 + i, "Made-up " + std::to_string(page * 100 + i), {}});
        }
        response.meta = {1000, 100'000};
        return response;
    }

    // Guards pages_ and held_, which both download() and the test's own calls touch.
    std::mutex mutex_;
    std::vector<std::pair<std::int64_t, bool>> pages_;
    Completion held_;
};

}  // namespace

TEST_F(ClientsControllerTest, FirstListingPagesThroughEveryClientAndLaterOnesAskForChangesSinceTheRunBegan) {
    setClients(250);
    portal_->clearRequests();

    const auto names = list("/");
    ASSERT_EQ(names.size(), 250u);
    EXPECT_EQ(names.front(), "Client 001");
    EXPECT_EQ(pageRequests(),
              (std::vector<PageRequest>{{"1", std::nullopt}, {"2", std::nullopt}, {"3", std::nullopt}}));
    EXPECT_EQ(storedClients(), 250u);
    // A finished run sets the page back to 1, ready for the next one.
    EXPECT_EQ(clients_->nextPage(), 1);
    // The run began with the request for page 1, the first clock reading.
    EXPECT_EQ(clients_->downloadedAllPagesDate(), clockTime(1));

    portal_->clearRequests();
    EXPECT_EQ(list("/").size(), 250u);
    // The filter is the time the first run began, not when it ended, so a client changed while the
    // pages were being read is still asked for.
    EXPECT_EQ(pageRequests(), (std::vector<PageRequest>{{"1", BackendDateFormatter::string(clockTime(1))}}));
    // The three pages of the first run account for readings 1 to 3, so the second run begins at
    // reading 4.
    EXPECT_EQ(clients_->downloadedAllPagesDate(), clockTime(4));
}

TEST_F(ClientsControllerTest, AClientDeletedOnThePortalCausesOneWipeAndOneFullReload) {
    setClients(250);
    ASSERT_EQ(list("/").size(), 250u);
    portal_->withState([&](vellora::portal::PortalState& state) { firm(state).clients.erase(17); });
    portal_->clearRequests();

    int wipes = 0;
    stack_->addObserver([&](const ChangeSet& changes) {
        // Counts a change set only if it deletes all 250 clients together; a wipe spread over
        // several transactions would leave this at 0.
        if (changes.deleted.contains("BackendClient") && changes.deleted.at("BackendClient").size() == 250) ++wipes;
    });
    const auto names = list("/");
    EXPECT_EQ(names.size(), 249u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Client 017"), 0);
    EXPECT_EQ(wipes, 1);
    // A deletion cannot show up among changed clients. The filtered request gives it away through
    // the unfiltered total, 249 against 250 stored, and the full reload of three pages follows.
    EXPECT_EQ(pageRequests(), (std::vector<PageRequest>{{"1", BackendDateFormatter::string(clockTime(1))},
                                                        {"1", std::nullopt},
                                                        {"2", std::nullopt},
                                                        {"3", std::nullopt}}));
    EXPECT_EQ(storedClients(), 249u);
    // The client's folder entry has to go as well as its record.
    EXPECT_FALSE(entryAt("/Client 017"));
}

TEST_F(ClientsControllerTest, AFailedPageIsAskedForAgainByTheNextListing) {
    setClients(250);
    portal_->clearRequests();
    // The second request to the client list fails, so page 1 gets through and page 2 does not.
    portal_->addFault({"GET", "/api/v1/clients", 2, Fault::Kind::status, 500, R"({"errors":{}})"});

    const auto failed = directories_->prepareItems("/");
    ASSERT_FALSE(failed);
    EXPECT_FALSE(clients_->downloadedAllPagesDate());
    // Progress survives the failure: the next listing resumes at page 2, and with no stamp it
    // still asks without a filter.
    EXPECT_EQ(clients_->nextPage(), 2);

    EXPECT_EQ(list("/").size(), 250u);
    EXPECT_EQ(pageRequests(), (std::vector<PageRequest>{
                                  {"1", std::nullopt}, {"2", std::nullopt}, {"2", std::nullopt}, {"3", std::nullopt}}));
    // The resumed run still began with its first page.
    EXPECT_EQ(clients_->downloadedAllPagesDate(), clockTime(1));
}

TEST_F(ClientsControllerTest, ATotalThatNeverSettlesReloadsOnceAndStillAnswers) {
    auto provider = std::make_shared<DisagreeingClientsProvider>(client_);
    clients_->setClientsProvider(provider);

    const auto first = list("/");
    EXPECT_EQ(first, std::vector<std::string>{"Only"});
    // The first answer starts a reload, and the second is accepted although it disagrees in the
    // same way. Without that limit the listing would never end.
    EXPECT_EQ(provider->calls, 2);

    // The next listing again reloads at most once.
    EXPECT_EQ(list("/"), std::vector<std::string>{"Only"});
    // The limit counts per listing: two more calls, not one and not an endless series.
    EXPECT_EQ(provider->calls, 4);
}

TEST_F(ClientsControllerTest, AnswersWithoutTheUnfilteredTotalAreNotCounted) {
    setClients(3);
    // A well-formed 200 answer that lacks the unfiltered total. The portal holds three clients and
    // one is stored, but with nothing to compare against no reload follows.
    portal_->addFault(
        {"GET", "/api/v1/clients", 1, Fault::Kind::status, 200,
         R"({"clients":[{"id":1,"account_name":"Client 001"}],"meta":{"total_pages":1,"total_count":1}})"});
    EXPECT_EQ(list("/"), std::vector<std::string>{"Client 001"});
    EXPECT_EQ(pageRequests().size(), 1u);
}

TEST_F(ClientsControllerTest, CreatingAClientAssignsItToTheSignedInActor) {
    auto authentication = std::make_shared<AuthenticationController>(client_);
    // The session goes into the same data stack the clients controller reads, which is how
    // createClient() finds the user after the login.
    authentication->setDataStack(std::make_shared<DataStackSessionStore>(stack_));
    clients_->setAuthenticationController(authentication);

    const auto withoutUser = run<std::optional<Error>>([&](auto done) { clients_->createClient("New Co", done); });
    ASSERT_TRUE(withoutUser);
    // With nobody signed in there is no actor to assign, so the call fails with an error.
    EXPECT_TRUE(withoutUser->is(FuseError::coreDataItemNotFound));

    const auto signedIn =
        run<Result<SessionUser>>([&](auto done) { authentication->login("demo-token", "demo", done); });
    ASSERT_TRUE(signedIn) << signedIn.error().description();
    portal_->clearRequests();
    const auto created = run<std::optional<Error>>([&](auto done) { clients_->createClient("New Co", done); });
    EXPECT_FALSE(created) << created->description();

    const auto request = lastRequest();
    EXPECT_EQ(request.method + " " + request.path, "POST /api/v1/clients");
    const auto body = nlohmann::json::parse(request.body);
    EXPECT_EQ(body["account_name"], "New Co");
    EXPECT_EQ(body["client_assignments_attributes"],
              nlohmann::json::parse(R"([{"actor_id":21,"actor_type":"Employee"}])"));
    // Both keys are sent although they carry no data: one empty user and an empty tag list.
    EXPECT_EQ(body["users_attributes"], nlohmann::json::parse("[{}]"));
    EXPECT_EQ(body["tag_ids"], nlohmann::json::array());
    // The catalogue learns of the client with the next listing.
    EXPECT_EQ(stack_->perform([](Transaction& t) { return t.fetchCount<BackendClient>(); }).value(), 0u);
}

// A listing of the top folder that runs past its deadline stores none of the
// pages it read and leaves the client list's stamp unset, and the next
// listing reads the whole list again from page 1, whatever the page still
// out at the deadline says (even the end of the list) and whether it lands
// before that listing or during it.
TEST_F(ClientsControllerTest, AListingPastItsDeadlineStoresNoPageAndTheNextOneReadsTheWholeList) {
    using Late = EndlessThenHonestClientsProvider::Late;
    // Pages 1 to 3, none with a date filter.
    const std::vector<std::pair<std::int64_t, bool>> wholeList = {{1, false}, {2, false}, {3, false}};
    struct Case {
        const char* what;
        Late late;
    } cases[] = {
        {"the late page is one more endless page", Late::endlessPage},
        {"the late page ends the list", Late::lastPage},
        {"the late page repeats page 1", Late::repeatedPage},
    };
    for (const auto& c : cases) {
        for (const bool lateBeforeNext : {true, false}) {
            SCOPED_TRACE(std::string(c.what) +
                         (lateBeforeNext ? ", landing before the next listing" : ", landing during it"));
            // Starts each of the six combinations without clients or a stamp. It also makes a new
            // clients controller, so the provider must be set after it.
            makeCatalogue();
            auto provider = std::make_shared<EndlessThenHonestClientsProvider>(client_);
            clients_->setClientsProvider(provider);
            provider->hostile = false;
            // An honest run first, so that there are 250 clients and a stamp for the failing run
            // to damage.
            ASSERT_EQ(list("/").size(), 250u);
            ASSERT_TRUE(clients_->downloadedAllPagesDate());
            (void)provider->takePages();

            provider->hostile = true;
            {
                // The deadline covers this block alone; the listings further down run without it.
                OperationDeadline deadline(std::chrono::milliseconds(300), "the listing of /");
                const auto failed = directories_->prepareItems("/");
                ASSERT_FALSE(failed);
                EXPECT_NE(failed.error().description().find("the listing of / was not complete"), std::string::npos)
                    << failed.error().description();
            }
            provider->hostile = false;
            // Page 1 of the endless list was answered with 100 clients, so keeping it would show
            // as 350.
            EXPECT_EQ(storedClients(), 250u) << "the pages read before the deadline are dropped";
            // The stamp from the honest run is gone too, which is what makes the next listing ask
            // for everything.
            EXPECT_FALSE(clients_->downloadedAllPagesDate()) << "the failed listing leaves no stamp";
            if (lateBeforeNext) provider->releaseHeldPage(c.late);
            EXPECT_EQ(storedClients(), 250u) << "a page that lands late is dropped too";
            EXPECT_FALSE(clients_->downloadedAllPagesDate()) << "a page that lands late leaves no stamp";
            const auto failedPages = provider->takePages();
            // Both pages carry the filter because the honest run had left its stamp. A run still
            // alive after the late endless page would have gone on to page 3.
            EXPECT_EQ(failedPages, (std::vector<std::pair<std::int64_t, bool>>{{1, true}, {2, true}}))
                << "no page is asked for after the deadline";

            const auto names = list("/");
            if (!lateBeforeNext) provider->releaseHeldPage(c.late);
            // Unlike a page that fails with an error status, a missed deadline does not resume at
            // page 2.
            EXPECT_EQ(provider->takePages(), wholeList) << "the whole list is read, from its start";
            ASSERT_EQ(names.size(), 250u);
            EXPECT_EQ(names.front(), "Client 001");
            EXPECT_EQ(names.back(), "Client 250");
            EXPECT_EQ(storedClients(), 250u);
            // The honest list ignores the filter and repeats the same 250 ids, so a higher count
            // would have to come from made-up clients.
            EXPECT_EQ(list("/").size(), 250u) << "a late page changes nothing";
        }
    }
}
