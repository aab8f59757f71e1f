/*
 * Sends requests to the portal through the fixture and judges each reply by its status and body.
 * The first test makes a client whose code is null, then searches by two query keys and compares
 * the sorted names found. The second walks a table of requests, some of them after planting nulls
 * in the portal's state. Its rows run in order on one state that is not reset between them, so a
 * later row can rest on what an earlier one stored.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "PortalRequestFixture.h"

namespace {

using Json = nlohmann::json;

using vellora::portal::PortalState;
using vellora::portal::testing::Reply;

class RoutesTest : public vellora::portal::testing::PortalRequestFixture {
protected:
    // Holds no leading separator: whoever appends it must put "?" or "&" in front.
    static constexpr const char* kToken = "auth_token=demo-token";

    // Parsing runs with exceptions off, so a body that is not JSON, or has no "clients", gives an
    // empty list, the same as a search that finds nobody. Callers therefore check the status
    // first. Names are kept as dumped JSON, quotes included, and a missing or null name becomes
    // the text null instead of throwing. Sorting makes the comparison independent of the portal's
    // order.
    std::vector<std::string> clientNames(const Reply& reply) {
        std::vector<std::string> names;
        const auto body = Json::parse(reply.body, nullptr, false);
        if (body.is_discarded() || !body.contains("clients")) return names;
        for (const auto& client : body["clients"]) names.push_back(client.value("account_name", Json()).dump());
        std::sort(names.begin(), names.end());
        return names;
    }
};

// A client made by "Create New" has no code (null): every search after it,
// by the app's key or the drive's, still answers with the clients it names.
TEST_F(RoutesTest, EverySearchAnswersAfterANewClientWithoutCode) {
    const Reply created =
        send("POST", std::string("/api/v1/clients?") + kToken, R"({"account_name":"Zed Newco","full_name":"Zed"})");
    ASSERT_EQ(created.status, 201) << created.body;
    EXPECT_TRUE(Json::parse(created.body)["client"]["code"].is_null());

    struct Search {
        const char* text;
        std::vector<std::string> names;  // sorted, as JSON strings
    } searches[] = {
        {"alice", {R"("Alice Smith")"}},
        {"BCJ", {R"("Bob & Carol Jones")"}},  // by code
        {"zed", {R"("Zed Newco")"}},
        {"nobody-has-this", {}},
    };
    // Both keys must give the same names for the same text, so the four searches make eight
    // requests.
    for (const char* key : {"q[account_name_or_code_cont]", "q[search_text]"}) {
        for (const auto& search : searches) {
            SCOPED_TRACE(std::string(key) + "=" + search.text);
            const Reply reply = send("GET", std::string("/api/v1/clients?") + kToken + "&" + key + "=" + search.text);
            ASSERT_EQ(reply.status, 200) << reply.body;
            EXPECT_EQ(clientNames(reply), search.names);
        }
    }
    // Changed since a moment before the first client: the whole firm, the
    // new client too.
    const Reply recent = send("GET", std::string("/api/v1/clients?per=100&") + kToken +
                                         "&q[updated_at_gt]=2000-01-01T00:00:00.000Z&q[search_text]=o");
    ASSERT_EQ(recent.status, 200) << recent.body;
    const auto names = clientNames(recent);
    // Looks for one name instead of comparing the whole list, because other clients with an "o" in
    // them may be in the answer too.
    EXPECT_NE(std::find(names.begin(), names.end(), R"("Zed Newco")"), names.end());
}

// Fields the portal keeps as null (a code, a description, a folder's kind, a
// request's state, a user's 2-step code) are read as absent wherever a route
// reads them, never as a 500.
TEST_F(RoutesTest, StoredAndSentNullsAreReadAsAbsent) {
    // Row order matters. The bill made without a description by the first row is what the second
    // expects to list, and folder 1011, whose kind the third row sets to null, is the parent used
    // by the fourth.
    struct Case {
        const char* what;
        std::function<void(PortalState&)> store;  // nulls put in the state first
        const char* method;
        std::string path;
        const char* body;
        long status;
        std::string answerHas;
    } cases[] = {
        {"a bill with no description, tax or paid flag",
         {},
         "POST",
         "/api/v1/clients/101/bills",
         R"({"bill":{"base_amount":12,"description":null,"tax":null,"is_paid":null}})",
         201,
         R"("amount":12.0)"},
        {"the bills, one without a description",
         {},
         "GET",
         "/api/v1/clients/101/bills",
         "",
         200,
         R"("description":null)"},
        {"the folders of a client whose folder has no kind or name",
         [](PortalState& state) {
             auto& folders = state.firms.at("demo").directories;
             folders.at(1011)["kind"] = nullptr;
             folders.at(1012)["name"] = nullptr;
         },
         "GET", "/api/v1/clients/102/directories", "", 200, R"("kind":null)"},
        {"a folder made under one without a kind",
         {},
         "POST",
         "/api/v1/directories",
         R"({"directory":{"parent_id":1011,"name":"2024"}})",
         201,
         R"("kind":"own")"},
        {"a folder of a client whose other folder has no name",
         {},
         "GET",
         "/api/v1/clients/102/directories/",
         "",
         200,
         R"("name":"Tax Returns")"},
        {"a signature request with a null state",
         {},
         "PUT",
         "/api/v1/clients/101/documents/5001/signature_request",
         R"({"signature_request":{"state_event":null}})",
         200,
         R"("state_event":null)"},
        {"a sign-in beside a user whose 2-step code is null",
         [](PortalState& state) {
             // Nulls the code of each user in the firm, so whichever user the route looks at has
             // none.
             for (auto& user : state.firms.at("demo").users) user["two_factor_code"] = nullptr;
         },
         "POST", "/api/v1/auth_tokens", R"({"user":{"email":"otp@example.com","password":"otp-password"}})", 201,
         R"("auth_token")"},
    };
    for (const auto& one : cases) {
        SCOPED_TRACE(one.what);
        // A row with {} holds an empty function, which tests false; calling it would throw. The
        // nulls go in before the request is sent.
        if (one.store) portal_->withState([&](PortalState& state) { one.store(state); });
        // The sign-in goes without a token, since a token is what it asks for. The other rows get
        // one, as in "/api/v1/clients/101/bills?auth_token=demo-token". The method is wrapped in a
        // std::string because comparing two char pointers would compare addresses.
        const std::string query = std::string(one.method) == "POST" && one.path == "/api/v1/auth_tokens"
                                      ? std::string()
                                      : std::string(one.path.find('?') == std::string::npos ? "?" : "&") + kToken;
        const Reply reply = send(one.method, one.path + query, one.body);
        EXPECT_EQ(reply.status, one.status) << reply.body;
        // A plain substring search, so the expected text must match the portal's JSON spelling
        // exactly: no space after the colon, and the 12 that was sent comes back as 12.0.
        EXPECT_NE(reply.body.find(one.answerHas), std::string::npos) << reply.body;
    }
}

}  // namespace
