/*
 * Drives the real HTTP client against a portal running in the same process, and checks both the
 * outcome handed to the completion and the requests the portal recorded. A typical test first
 * arranges faults or routes on the portal, then sends through a provider or the client itself, and
 * blocks in run or await until the completion delivers its value. Faults must be in place before
 * the request they are meant for leaves. Client, session store and portal come from the fixture,
 * while tests that need another server URL, time-out or host mapping build their own client and
 * give it a session store. Where a second completion would be a failure, the main queue is drained
 * before counting.
 */
#include <gtest/gtest.h>

#include <curl/curl.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "DrivePortalFixture.h"
#include "SelfSignedIdentity.h"
#include "rest/AnswerHandOff.h"
#include "rest/ApiAuthenticationProvider.h"
#include "rest/ApiClientsProvider.h"
#include "rest/ApiDocumentsProvider.h"
#include "rest/NetworkActivityLogger.h"
#include "rest/RequestSequence.h"

namespace vellora::fuse::testing {
namespace {

using portal::Fault;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Adds nothing to the fixture; it gives the suite its name, and each test gets a freshly built
// fixture object, as GoogleTest does for any TEST_F.
class ApiClientTest : public DrivePortalFixture {};

// Builds URLs without sending anything, so made-up hosts such as example.com can stand beside the
// portal's own name.
TEST_F(ApiClientTest, BuildsUrlsFromServerUrlFirmAndToken) {
    struct Case {
        const char* what;
        std::string serverUrl;
        // Empty means nobody is signed in, which leaves both the firm's sub-domain and the token
        // out of the URL.
        std::optional<std::pair<std::string, std::string>> session;  // token, firm
        bool auth;
        // Empty means that no URL may come out at all. The port is known only at run time, so the
        // table holds the word PORT and the loop puts the number in.
        std::optional<std::string> expected;  // with PORT standing for the port
    } cases[] = {
        {"firm and token", "http://portal.test:PORT", std::pair{"t0k3n", "demo"}, true,
         "http://demo.portal.test:PORT/api/v1/clients?auth_token=t0k3n"},
        {"no session: bare host, no query", "http://portal.test:PORT", std::nullopt, true,
         "http://portal.test:PORT/api/v1/clients"},
        {"auth off leaves the token out", "http://portal.test:PORT", std::pair{"t0k3n", "demo"}, false,
         "http://demo.portal.test:PORT/api/v1/clients"},
        {"firm with capitals kept", "http://portal.test:PORT", std::pair{"t", "DemoFirm"}, true,
         "http://DemoFirm.portal.test:PORT/api/v1/clients?auth_token=t"},
        {"token escaped outside the unreserved set", "http://portal.test:PORT", std::pair{"a+b/c=d&e f", "demo"}, true,
         "http://demo.portal.test:PORT/api/v1/clients?auth_token=a%2Bb%2Fc%3Dd%26e%20f"},
        {"base query kept before the token, base path replaced", "http://portal.test:PORT/base/path?x=1",
         std::pair{"t", "demo"}, true, "http://demo.portal.test:PORT/api/v1/clients?x=1&auth_token=t"},
        {"unparsable server URL", "::not a url::", std::pair{"t", "demo"}, true, std::nullopt},
        {"plain http to a host that is not loopback", "http://example.com", std::pair{"t", "demo"}, true, std::nullopt},
        {"https to any host", "https://example.com", std::pair{"t", "demo"}, true,
         "https://demo.example.com/api/v1/clients?auth_token=t"},
        {"other schemes refused", "ftp://portal.test:PORT", std::nullopt, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto configuration = this->configuration();
        auto serverUrl = c.serverUrl;
        if (auto at = serverUrl.find("PORT"); at != std::string::npos) serverUrl.replace(at, 4, std::to_string(port_));
        configuration.serverUrl = serverUrl;
        // Only loopback may be reached over plain http: no mapping for these.
        if (c.serverUrl.find("example.com") != std::string::npos) configuration.hostMappings.clear();
        // A new client and a new store for each case, so that the session of one row cannot leak
        // into the next, which matters for the rows that expect no session.
        auto client = ApiClient::create(configuration);
        auto store = std::make_shared<InMemorySessionStore>();
        client->authenticationController().setDataStack(store);
        if (c.session) store->replaceUser(c.session->first, c.session->second);
        auto expected = c.expected;
        if (expected) {
            if (auto at = expected->find("PORT"); at != std::string::npos)
                expected->replace(at, 4, std::to_string(port_));
        }
        // Compares two optionals: a refused URL equals an empty expectation, and a URL where none
        // was expected fails just as a wrong one does.
        EXPECT_EQ(client->apiUrl("/api/v1/clients", c.auth), expected);
    }
}

// "localhost" and its sub-domains are this computer: a portal served at
// http://localhost:PORT is reached over plain http at the firm's
// demo.localhost, kept on the loopback addresses without name resolution.
// A server given as an address has no sub-domain for the firm: refused,
// saying so, with nothing sent.
TEST_F(ApiClientTest, PlainHttpReachesTheFirmSubDomainOfLocalhostAndAddressesSayWhyNot) {
    // A second portal, which goes by the name localhost; the fixture's own portal keeps running
    // and must stay untouched, as the check after the loop shows.
    auto local = portal::FakePortal::fromFixtureFile(VL_PORTAL_FIXTURES "/demo.json", "localhost");
    const int localPort = local->start();
    ASSERT_GT(localPort, 0);
    struct Case {
        const char* what;
        std::string serverUrl;
        // Holds only a part of the message, looked for with find, so the wording around it may
        // change without breaking the test.
        std::string reason;  // empty: the request succeeds
    } cases[] = {
        {"the firm's sub-domain of localhost", "http://localhost:" + std::to_string(localPort), ""},
        {"the same in capitals", "http://LocalHost:" + std::to_string(localPort), ""},
        {"IPv6 loopback", "http://[::1]:1", "cannot be added to a server given as an address (http://[::1]:1)"},
        {"IPv4 loopback", "http://127.0.0.1:1", "cannot be added to a server given as an address (http://127.0.0.1:1)"},
        {"a name that only ends like localhost", "http://notlocalhost:1",
         "plain http goes only to this computer (http://notlocalhost:1)"},
        {"localhost as a sub-domain of another host", "http://localhost.example:1",
         "plain http goes only to this computer (http://localhost.example:1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case judges only its own traffic: one request when it succeeds, none when it is
        // refused.
        local->clearRequests();
        auto configuration = this->configuration();
        configuration.serverUrl = c.serverUrl;
        // Without mappings the client has to reach demo.localhost by its own rule for loopback
        // names, which is what is tested here.
        configuration.hostMappings.clear();
        auto client = ApiClient::create(configuration);
        client->authenticationController().setDataStack(store_);
        ApiAuthenticationProvider provider(client);
        const auto result = run<Result<CurrentActorResponse>>(
            [&](auto done) { provider.currentActor({{CurrentActorRequest::Include::policy}}, done); });
        if (c.reason.empty()) {
            EXPECT_TRUE(result.ok()) << result.error().description();
            const auto requests = local->requests();
            ASSERT_EQ(requests.size(), 1u);
            EXPECT_EQ(requests.front().host, "demo.localhost");
            EXPECT_EQ(requests.front().firm, "demo");
        } else {
            ASSERT_FALSE(result.ok());
            EXPECT_TRUE(result.error().is(FuseError::invalidRequest));
            EXPECT_NE(result.error().description().find(c.reason), std::string::npos) << result.error().description();
            EXPECT_TRUE(local->requests().empty());
        }
    }
    EXPECT_TRUE(portal_->requests().empty());
    local->stop();
}

// A firm name goes into the host: anything but a DNS label could send the
// token to another host, so such a name builds no URL and sends nothing.
TEST_F(ApiClientTest, FirmNamesThatAreNotDnsLabelsAreInvalidRequests) {
    const std::string names[] = {"evil.com/", "a?b", "a#b",  "a@evil.com",        "a:99", "evil.com", "",
                                 "a b",       "ä",   "a%2F", std::string(64, 'a')};
    ApiAuthenticationProvider provider(client_);
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        // The session is replaced while the client stays the same, so the firm has to be read anew
        // when each URL is built.
        signIn("demo-token", name);
        EXPECT_EQ(client_->apiUrl("/api/v1/current_actor"), std::nullopt);
        // Filled by reference without any waiting: a request that builds no URL completes before
        // currentActor returns. The null handle goes with that, as there is nothing left to
        // cancel.
        std::optional<Result<CurrentActorResponse>> outcome;
        const auto handle = provider.currentActor({}, [&](Result<CurrentActorResponse> result) { outcome = result; });
        EXPECT_EQ(handle, nullptr);
        ASSERT_TRUE(outcome.has_value()) << "completed at once, on the calling thread";
        EXPECT_TRUE(outcome->error().is(FuseError::invalidRequest));
    }
    // The longest name allowed, so that the refusal of 64 characters above is shown to be the
    // exact limit and not a stricter one.
    signIn("demo-token", std::string(63, 'a'));
    EXPECT_NE(client_->apiUrl("/x"), std::nullopt) << "63 characters are a label";
    EXPECT_TRUE(portal_->requests().empty());
}

TEST_F(ApiClientTest, CompletionsRunOnTheMainQueueNeverOnTheCaller) {
    ApiAuthenticationProvider provider(client_);
    const auto caller = std::this_thread::get_id();
    // Both facts have to be taken inside the completion, since only there do the current queue and
    // thread say where it runs; done then carries them back to the waiting caller.
    const auto [onMain, thread] = run<std::pair<bool, std::thread::id>>([&](auto done) {
        provider.currentActor({{CurrentActorRequest::Include::policy}}, [done](Result<CurrentActorResponse> result) {
            EXPECT_TRUE(result.ok());
            done({SerialQueue::main().isCurrent(), std::this_thread::get_id()});
        });
    });
    EXPECT_TRUE(onMain);
    EXPECT_NE(thread, caller);
}

TEST_F(ApiClientTest, ParallelRequestsEachCompleteOnce) {
    ApiAuthenticationProvider provider(client_);
    // The delay keeps answers back while the loop goes on sending, so that the requests overlap
    // instead of finishing one by one.
    portal_->addFault({"GET", "/api/v1/current_actor", 0, Fault::Kind::delay, 0, "", 100ms});
    constexpr int count = 12;
    // Completions are counted atomically, and the increment yields the new value, so just one of
    // them sees 12 and fulfils the promise. Setting it a second time would throw.
    std::atomic<int> completions{0};
    std::promise<void> all;
    for (int i = 0; i < count; ++i) {
        provider.currentActor({}, [&](Result<CurrentActorResponse>) {
            if (++completions == count) all.set_value();
        });
    }
    auto future = all.get_future();
    await(future);
    // The promise is fulfilled by the twelfth completion, so a surplus one could still be queued.
    // Draining lets it run before the count is read, and before the locals it refers to go away.
    SerialQueue::main().drain();
    EXPECT_EQ(completions.load(), count);
    EXPECT_EQ(portal_->requests().size(), static_cast<std::size_t>(count));
}

// Requests sent inside a RequestSequence leave one after another, in the
// order sent: the portal holds the first a while and answers the second at
// once, and still the first completes first. Each completes once, with its
// own answer, whatever the one before it got.
TEST_F(ApiClientTest, RequestsOfASequenceLeaveOneAfterAnotherEachWithItsOwnAnswer) {
    ApiAuthenticationProvider provider(client_);
    // Held back for 300 ms, the first request would finish last if the three left together; only
    // waiting for it can give the order 0, 1, 2.
    portal_->addFault({"GET", "/api/v1/current_actor", 1, Fault::Kind::delay, 0, "", 300ms});
    // The second to arrive: the first is taken by the fault above.
    portal_->addFault({"GET", "/api/v1/current_actor", 1, Fault::Kind::status, 500, "{}"});
    std::mutex mutex;
    std::vector<std::pair<int, bool>> completed;  // which request, and whether it succeeded
    std::promise<void> all;
    {
        // The block sets the moment of sending: requests made while the sequence lives are held,
        // and its destructor lets them go. The check on the last line therefore has to stay inside
        // the block.
        RequestSequence sequence;
        for (int i = 0; i < 3; ++i) {
            provider.currentActor({{CurrentActorRequest::Include::policy}},
                                  [&, i](Result<CurrentActorResponse> result) {
                                      // The lock covers both the append and the size check, so the
                                      // promise is set once, by the completion that makes the list
                                      // three long.
                                      std::lock_guard lock(mutex);
                                      completed.emplace_back(i, result.ok());
                                      if (completed.size() == 3) all.set_value();
                                  });
        }
        EXPECT_TRUE(portal_->requests().empty()) << "nothing leaves before the sequence ends";
    }
    auto future = all.get_future();
    await(future);
    SerialQueue::main().drain();
    // The failure in the middle comes from the 500 fault. Request 2 still succeeds, so a failed
    // request neither stops those behind it nor passes its error on to them.
    EXPECT_EQ(completed, (std::vector<std::pair<int, bool>>{{0, true}, {1, false}, {2, true}}));
    EXPECT_EQ(portal_->requests().size(), 3u);
}

// Answers collected by an AnswerHandOff come back to the thread that waits
// for them, which runs their completions itself once all have come; a
// thread whose deadline passes first gives them up, and they go to the main
// queue as any other answer does.
TEST_F(ApiClientTest, AnswersHandedOffRunOnTheWaitingThreadOrOnTheMainQueueOnceGivenUp) {
    ApiAuthenticationProvider provider(client_);
    const auto here = std::this_thread::get_id();
    // Needs no lock, because the completions collected in the first block run on this very thread,
    // inside runWhenAnswered.
    std::vector<std::pair<int, bool>> ran;  // which request, and whether it ran on this thread
    {
        AnswerHandOff handOff;
        handOff.collect([&] {
            for (int i = 0; i < 2; ++i) {
                provider.currentActor({{CurrentActorRequest::Include::policy}},
                                      [&, i](Result<CurrentActorResponse> result) {
                                          EXPECT_TRUE(result.ok());
                                          ran.emplace_back(i, std::this_thread::get_id() == here);
                                      });
            }
        });
        // Even if an answer has already come in, its completion may not have run yet: nothing runs
        // before this thread asks for it.
        EXPECT_TRUE(ran.empty());
        // No deadline is given, so the call waits as long as it takes and returns true once the
        // completions have run.
        EXPECT_TRUE(handOff.runWhenAnswered(std::nullopt));
        // The two requests are not in a sequence and may be answered in either order; sorting by
        // number makes the comparison independent of that.
        std::sort(ran.begin(), ran.end());
        EXPECT_EQ(ran, (std::vector<std::pair<int, bool>>{{0, true}, {1, true}}));
    }

    // The answer takes 300 ms and the deadline below is 20 ms, a gap wide enough that the wait
    // gives up first.
    portal_->addFault({"GET", "/api/v1/current_actor", 1, Fault::Kind::delay, 0, "", 300ms});
    // Declared outside the block, since the completion runs after the hand-off is gone and still
    // writes to it.
    std::promise<bool> late;
    {
        AnswerHandOff handOff;
        handOff.collect([&] {
            provider.currentActor({{CurrentActorRequest::Include::policy}}, [&](Result<CurrentActorResponse>) {
                late.set_value(SerialQueue::main().isCurrent());
            });
        });
        // False reports that the deadline passed first. The completion is not lost by this; it
        // arrives later and is awaited below.
        EXPECT_FALSE(handOff.runWhenAnswered(AnswerHandOff::Clock::now() + 20ms));
    }
    auto onMain = late.get_future();
    EXPECT_TRUE(await(onMain)) << "an answer given up goes to the main queue";
}

// A portal that accepts the connection and then says nothing ends in a
// time-out error, never a hang.
TEST_F(ApiClientTest, StalledPortalEndsInTimeoutError) {
    auto client = makeClient(300ms);
    ApiAuthenticationProvider provider(client);
    // The stall is used up by one request, so the later one from the patient client meets only its
    // own delay.
    portal_->addFault({"GET", "/api/v1/current_actor", 1, Fault::Kind::stall, 0, ""});
    const auto result = run<Result<CurrentActorResponse>>([&](auto done) { provider.currentActor({}, done); });
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(isHttpError(result.error(), HttpError::requestTimedOut)) << result.error().description();
    EXPECT_NE(result.error().description().find("timed out"), std::string::npos);

    // A slow answer within the time-out passes: a delay of a twentieth of
    // the idle limit, so that a busy machine's own delays never reach it.
    auto patientClient = makeClient(2000ms);
    ApiAuthenticationProvider patient(patientClient);
    portal_->addFault({"GET", "/api/v1/current_actor", 2, Fault::Kind::delay, 0, "", 100ms});
    // Asks for the policy to be included, as the other tests that expect a decoded actor do; the
    // stalled request above needs no such thing, since it never gets an answer.
    const auto slow = run<Result<CurrentActorResponse>>(
        [&](auto done) { patient.currentActor({{CurrentActorRequest::Include::policy}}, done); });
    EXPECT_TRUE(slow.ok()) << slow.error().description();
}

TEST_F(ApiClientTest, UnreachablePortalFailsAsTransferError) {
    auto configuration = this->configuration();
    // The session and the server URL stay valid, so the request passes the URL checks and fails
    // only when connecting. That is why a transfer error is expected here and not invalidRequest.
    configuration.hostMappings = {{"", 0, "127.0.0.1", 1}};  // nothing listens on port 1
    auto client = ApiClient::create(configuration);
    client->authenticationController().setDataStack(store_);
    ApiAuthenticationProvider provider(client);
    const auto result = run<Result<CurrentActorResponse>>([&](auto done) { provider.currentActor({}, done); });
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(isHttpError(result.error(), HttpError::sessionTaskFailed)) << result.error().description();
}

TEST_F(ApiClientTest, DestroyingTheClientCancelsWhatIsInFlightOnce) {
    auto client = makeClient();
    portal_->addFault({"GET", "/api/v1/current_actor", 1, Fault::Kind::stall, 0, ""});
    // Promise and counter are shared with the completion by value, so they stay alive for as long
    // as it does, even if it were called again after this function has returned.
    auto promise = std::make_shared<std::promise<Error>>();
    auto future = promise->get_future();
    auto calls = std::make_shared<std::atomic<int>>(0);
    // Sent through the client directly, so that the test itself keeps no provider built on it when
    // the client is reset.
    client->get<CurrentActorResponse>(
        ApiVersion::v1, "current_actor", EmptyParameters{}, std::nullopt,
        RecordCompletion<CurrentActorResponse>([promise, calls](Result<CurrentActorResponse> result) {
            // Only the first call sets the promise. A second one would be counted instead of
            // throwing on the queue's thread, and the last check would then report 2.
            if (++*calls == 1) promise->set_value(result.error());
        }));
    while (portal_->requests().empty()) std::this_thread::sleep_for(5ms);
    client.reset();
    const auto error = await(future);
    EXPECT_TRUE(isHttpError(error, HttpError::requestCancelled)) << error.description();
    // Gives a second completion the chance to run before the count is read.
    SerialQueue::main().drain();
    EXPECT_EQ(calls->load(), 1);
}

// The status check: with codes named, every other status fails with the
// validation error before any decoding; with none, every status passes.
TEST_F(ApiClientTest, StatusChecks) {
    struct Case {
        const char* what;
        // An empty optional and an empty list are opposites: the first switches the check off, the
        // second lets no status through, not even 200.
        AcceptableStatusCodes codes;
        int status;
        const char* body;
        bool ok;
    } cases[] = {
        {"accepted", std::vector<long>{200}, 200, R"({"a":1})", true},
        {"other status refused", std::vector<long>{200}, 201, R"({"a":1})", false},
        {"empty list refuses all", std::vector<long>{}, 200, R"({"a":1})", false},
        {"no list: error status passes", std::nullopt, 500, R"({"a":1})", true},
        {"no list: 404 passes", std::nullopt, 404, R"({})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with no faults left over and sets one for a single request.
        portal_->clearFaults();
        portal_->addFault({"POST", "/api/v1/probe", 1, Fault::Kind::status, c.status, c.body});
        const auto error = run<std::optional<Error>>([&](auto done) {
            client_->post(ApiVersion::v1, "probe", EmptyParameters{}, c.codes, ErrorCompletion(done));
        });
        EXPECT_EQ(!error.has_value(), c.ok) << (error ? error->description() : "");
        // The message has to name the status that came, not those allowed: with 200 accepted and
        // 201 received, it must contain 201.
        if (error) {
            EXPECT_TRUE(isHttpError(*error, HttpError::responseValidationFailed));
            EXPECT_NE(error->description().find(std::to_string(c.status)), std::string::npos);
        }
        // The same answer again, now for a completion that decodes a record. The fault served only
        // one request, so it is set anew; both kinds of completion have to agree on the outcome.
        const auto record = run<Result<UnusedResponse>>([&](auto done) {
            portal_->clearFaults();
            portal_->addFault({"POST", "/api/v1/probe", 1, Fault::Kind::status, c.status, c.body});
            client_->post<UnusedResponse>(ApiVersion::v1, "probe", EmptyParameters{}, c.codes,
                                          RecordCompletion<UnusedResponse>(done));
        });
        EXPECT_EQ(record.ok(), c.ok);
    }
}

// Decoding is strict and all or nothing; an empty body never decodes, and
// the error names the HTTP status.
TEST_F(ApiClientTest, DecodingFailuresCarryTheStatus) {
    // UnusedResponse takes any JSON value, so what fails here is the body as such, not a field
    // missing from it.
    const AnswerCase cases[] = {
        {"any JSON object", 201, R"({"whatever":[1,2]})", true},
        {"a bare JSON value", 201, "3", true},
        {"empty body", 201, "", false},
        {"empty body on 204", 204, "", false},
        {"not JSON", 201, "<html>error</html>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        portal_->clearFaults();
        portal_->addFault({"POST", "/api/v1/clients", 1, Fault::Kind::status, c.status, c.body});
        const auto result = run<Result<UnusedResponse>>([&](auto done) {
            // No status codes are named, so the status check passes whatever comes and a failure
            // can only stem from decoding. With codes named, a refused status would end in the
            // validation error first.
            client_->post<UnusedResponse>(ApiVersion::v1, "clients", EmptyParameters{}, std::nullopt,
                                          RecordCompletion<UnusedResponse>(done));
        });
        EXPECT_EQ(result.ok(), c.ok);
        if (!result.ok()) {
            EXPECT_TRUE(isHttpError(result.error(), HttpError::responseSerializationFailed));
            EXPECT_NE(result.error().description().find("HTTP status " + std::to_string(c.status)), std::string::npos)
                << result.error().description();
        }
    }
}

TEST_F(ApiClientTest, SendsHeaderSetsAndUserAgentPerVerb) {
    ApiAuthenticationProvider provider(client_);
    // The outcome is of no interest; what counts is the request as the portal received it, read
    // back with lastRequest.
    run<Result<CurrentActorResponse>>([&](auto done) { provider.currentActor({}, done); });
    auto get = lastRequest();
    EXPECT_EQ(get.header("accept"), "application/json");
    // A GET carries no body, so it names no content type, unlike the DELETE below.
    EXPECT_EQ(get.header("content-type"), std::nullopt);
    EXPECT_EQ(get.header("user-agent"), std::string(VL_PRODUCT_DISPLAY_NAME) + " OS X v." + VL_PRODUCT_VERSION);
    EXPECT_EQ(get.header("authorization"), std::nullopt) << "the token travels only in the query";

    run<std::optional<Error>>([&](auto done) {
        client_->delete_(ApiVersion::v1, "clients/101/documents/5001", EmptyParameters{}, std::vector<long>{204},
                         ErrorCompletion(done));
    });
    auto deleted = lastRequest();
    EXPECT_EQ(deleted.method, "DELETE");
    EXPECT_EQ(deleted.header("content-type"), "application/json; charset=utf-8");
    EXPECT_EQ(deleted.header("accept"), "application/json");
    // Even with no parameters the body is an empty JSON object and not an empty string, in keeping
    // with the content type sent.
    EXPECT_EQ(deleted.body, "{}") << "a DELETE carries its parameters as a JSON body";
}

TEST_F(ApiClientTest, CookiesLiveInMemoryForTheSession) {
    // The route sets the cookie on each answer but never asks for it; whether it came back is read
    // from the recorded requests.
    portal_->addRoute("GET", "/api/v1/cookie", [](portal::RouteContext& c) {
        c.response.set_header("Set-Cookie", "session=abc; Path=/");
        c.json(200, Json::object());
    });
    // Both calls go through the same client, which is where the cookie has to be kept between
    // them.
    auto once = [&] {
        return run<Result<UnusedResponse>>([&](auto done) {
            client_->get<UnusedResponse>(ApiVersion::v1, "cookie", EmptyParameters{}, std::nullopt,
                                         RecordCompletion<UnusedResponse>(done));
        });
    };
    ASSERT_TRUE(once().ok());
    // The first request can have no cookie yet, which also shows that the client starts with none.
    EXPECT_EQ(lastRequest().header("cookie"), std::nullopt);
    ASSERT_TRUE(once().ok());
    // Only name and value go back; the Path attribute tells the client where the cookie applies
    // and is not sent.
    EXPECT_EQ(lastRequest().header("cookie"), "session=abc");
}

TEST_F(ApiClientTest, RedirectsAreFollowedOnHttpsOnly) {
    // The redirect leads to a route this same portal serves, so following it would show up as a
    // second recorded request.
    portal_->addRoute("GET", "/api/v1/moved", [this](portal::RouteContext& c) {
        c.response.status = 302;
        c.response.set_header("Location", "http://demo.portal.test:" + std::to_string(port_) + "/api/v1/current_actor");
    });
    const auto result = run<Result<UnusedResponse>>([&](auto done) {
        // Only 200 is accepted, so a 302 handed on as an ordinary answer would end in the
        // validation error. The transfer error expected below shows that the redirect itself was
        // refused.
        client_->get<UnusedResponse>(ApiVersion::v1, "moved", EmptyParameters{}, std::vector<long>{200},
                                     RecordCompletion<UnusedResponse>(done));
    });
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(isHttpError(result.error(), HttpError::sessionTaskFailed)) << result.error().description();
    EXPECT_EQ(portal_->requests().size(), 1u) << "the plain-http redirect is not followed";
}

// TLS certificates are always verified: against a portal whose certificate
// nobody vouches for, every kind of request ends in a transfer error before
// the portal answers anything, and the token never reaches it.
TEST_F(ApiClientTest, UntrustedCertificatesEndInTransferErrorsWithNothingAnswered) {
    const portal::SelfSignedIdentity identity("demo.portal.test");
    ASSERT_FALSE(identity.pem.empty());
    httplib::SSLServer server(identity.certificate.get(), identity.key.get());
    ASSERT_TRUE(server.is_valid());
    // Atomic because the handler runs on the server's threads while the test reads the count from
    // its own.
    std::atomic<int> answered{0};
    // Runs before any routing and answers whatever is asked, so a request that gets through the
    // TLS handshake is counted whatever its path or method.
    server.set_pre_routing_handler([&](const httplib::Request&, httplib::Response& response) {
        ++answered;
        response.status = 200;
        response.set_content("{}", "application/json");
        return httplib::Server::HandlerResponse::Handled;
    });
    // Binding comes before the thread starts, so the port is already known when the client's URL
    // is built.
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread listening([&] { server.listen_after_bind(); });
    // A failed ASSERT returns from the test at once, and destroying a thread that is still
    // joinable ends the whole process. Declared after server and thread, this is destroyed before
    // them; stop makes the listening call return, so that join can finish.
    struct StopOnExit {
        httplib::SSLServer& server;
        std::thread& thread;
        ~StopOnExit() {
            server.stop();
            thread.join();
        }
    } stop{server, listening};

    auto configuration = this->configuration();
    configuration.serverUrl = "https://portal.test:" + std::to_string(port);
    auto client = ApiClient::create(configuration);
    client->authenticationController().setDataStack(store_);
    ApiAuthenticationProvider authentication(client);
    ApiDocumentsProvider documents(client);
    // Brings results of different types down to one optional error, so that the three kinds of
    // request fit into one table.
    const auto failure = [](const auto& result) -> std::optional<Error> {
        if (result.ok()) return std::nullopt;
        return result.error();
    };
    struct Case {
        const char* what;
        // Sends the request and waits for it, but only when called in the loop, so that each case
        // runs under its own trace.
        std::function<std::optional<Error>()> send;
    } cases[] = {
        {"a record",
         [&] {
             return failure(
                 run<Result<CurrentActorResponse>>([&](auto done) { authentication.currentActor({}, done); }));
         }},
        {"a download",
         [&] { return failure(run<Result<std::string>>([&](auto done) {
                   documents.download({101, 5004}, done);
               })); }},
        {"an upload",
         [&] {
             return failure(run<Result<UploadBackendDocumentResponse>>([&](auto done) {
                 documents.upload({FormData::fromBytes("bytes"), "a.pdf"}, done);
             }));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto error = c.send();
        ASSERT_TRUE(error);
        EXPECT_TRUE(isHttpError(*error, HttpError::sessionTaskFailed)) << error->description();
        // Other transfer failures, such as a refused connection, carry the same error kind; the
        // word in the message shows that it was the certificate.
        EXPECT_NE(error->description().find("certificate"), std::string::npos) << error->description();
        EXPECT_EQ(answered.load(), 0);
    }
    // The download of document 5004 of client 101 failed before any content came, so it must leave
    // no file in the cache either.
    EXPECT_FALSE(std::filesystem::exists(cacheDir_ / "Vellora_101_5004"));

    // The server itself is sound: a client that trusts this certificate
    // reaches it under the same name.
    CURL* curl = curl_easy_init();
    const std::string url = "https://demo.portal.test:" + std::to_string(port) + "/";
    // Empty host and port in front match any target, so curl connects to the local server while
    // the URL's name still serves for the certificate check.
    const std::string connectTo = "::127.0.0.1:" + std::to_string(port);
    curl_slist* connect = curl_slist_append(nullptr, connectTo.c_str());
    // The certificate is its own issuer, so naming it as the only authority is enough to make it
    // verify. The blob's pointer type is not const, hence the cast, and CURL_BLOB_COPY has curl
    // keep its own copy.
    curl_blob trusted{const_cast<char*>(identity.pem.data()), identity.pem.size(), CURL_BLOB_COPY};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect);
    curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &trusted);
    // Keeps curl from using signals for its time-outs, which do not go well with a process that
    // runs several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
    // The plus turns the lambda into a plain function pointer, which a variadic call such as this
    // needs. Returning the full size tells curl that all was taken; any less would abort the
    // transfer.
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION, +[](char*, size_t size, size_t count, void*) { return size * count; });
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // Curl does not copy the list, so it may be freed only after the transfer is done.
    curl_slist_free_all(connect);
    curl_easy_cleanup(curl);
    EXPECT_EQ(code, CURLE_OK) << curl_easy_strerror(code);
    EXPECT_EQ(status, 200);
    // The count was still 0 after the three refused requests, so this one answer belongs to curl,
    // and the earlier failures cannot be blamed on a server that does not work.
    EXPECT_EQ(answered.load(), 1);
}

}  // namespace
}  // namespace vellora::fuse::testing
