/*
 * Runs the REST providers against the fixture's test portal and checks both directions of a call:
 * the request the portal recorded and what the provider made of the answer. A test builds a
 * provider on client_, hands run a lambda that starts one call with done as its callback, then
 * inspects the returned Result or optional Error and, after a change, the portal's own state.
 * Answers the portal would not give by itself are planted with answerNext or addFault just before
 * the call. Because lastRequest speaks of the latest request, it has to be read before another
 * call is made. Expected ids and names, such as client 101 with its four folders, come from the
 * portal's starting data.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "DrivePortalFixture.h"
#include "rest/ApiAuthenticationProvider.h"
#include "rest/ApiClientsProvider.h"
#include "rest/ApiDirectorySubtreeProvider.h"
#include "rest/ApiDocumentsProvider.h"

namespace vellora::fuse::testing {
namespace {

using portal::Fault;
using Json = nlohmann::json;
using Include = DownloadBackendDirectorySubtreeRequest::Include;
using RootDir = DownloadBackendDirectorySubtreeRequest::RootDir;

// Reads in binary mode so that sizes and contents compare byte for byte. A file that cannot be
// opened gives an empty string, not an error.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Dereferences the parsed date without a check, so the text must be one the formatter accepts. The
// literals in these tests all carry milliseconds and a zone, as in 2024-02-01T12:00:00.000Z.
BackendDate date(const char* text) {
    return *BackendDateFormatter::date(text);
}

// Adds two helpers and no state: portal_, client_ and cacheDir_ are inherited. One helper plants
// an answer before a call, the other looks into the portal after it.
class ApiProvidersTest : public DrivePortalFixture {
protected:
    // Makes the next request to `path` answer `status` with `body`.
    void answerNext(const std::string& method, const std::string& path, int status, const std::string& body) {
        // Faults are cleared first so that one left unused by an earlier case cannot answer in
        // place of the new one.
        portal_->clearFaults();
        portal_->addFault({method, path, 1, Fault::Kind::status, status, body});
    }

    // Runs the callback on the portal's state for firm "demo", which must exist because the lookup
    // is dereferenced. The auto return type drops references, so the caller gets a copy that stays
    // valid after withState returns. Callbacks that only check things return a dummy 0, and they
    // use EXPECT_ macros because ASSERT_ macros compile only in functions returning void.
    template <typename State>
    auto state(State read) {
        return portal_->withState([&](portal::PortalState& s) { return read(*s.firm("demo")); });
    }
};

// --- current actor -------------------------------------------------------

TEST_F(ApiProvidersTest, CurrentActorAsksForPolicyAndDecodesTheActor) {
    ApiAuthenticationProvider provider(client_);
    const auto result = run<Result<CurrentActorResponse>>(
        [&](auto done) { provider.currentActor({{CurrentActorRequest::Include::policy}}, done); });
    ASSERT_TRUE(result.ok()) << result.error().description();
    // Comparing the whole struct covers the id, type, name and both policy flags at once.
    EXPECT_EQ(result.value(), (CurrentActorResponse{21, "Employee", "Dana Demo", {true, true}}));
    const auto request = lastRequest();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/api/v1/current_actor");
    EXPECT_EQ(request.firm, "demo");
    // The query is compared in its raw form, so both the encoding and the order of the parameters
    // count. %5B%5D is an encoded [], which makes the second parameter includes[]=policy.
    EXPECT_EQ(request.rawQuery, "auth_token=demo-token&includes%5B%5D=policy");
}

TEST_F(ApiProvidersTest, CurrentActorAnswers) {
    // Success depends on the body here, not on the status: a 403 with every field decodes, while
    // the 500 fails because its error object has none of them. Types are strict as well. A plain
    // nlohmann conversion to an integer would turn 5.5 into 5 and true into 1, so the decoder has
    // to look at the JSON type before it converts.
    const AnswerCase cases[] = {
        {"extra keys ignored", 200,
         R"({"actor_id":5,"actor_type":"Employee","full_name":"A","x":1,"policy":{"can_create_document":false,"can_create_directory":true,"y":2}})",
         true},
        {"a 4xx whose body holds every field succeeds", 403,
         R"({"actor_id":5,"actor_type":"E","full_name":"A","policy":{"can_create_document":true,"can_create_directory":true}})",
         true},
        {"no policy", 200, R"({"actor_id":5,"actor_type":"E","full_name":"A"})", false},
        {"policy without can_create_directory", 200,
         R"({"actor_id":5,"actor_type":"E","full_name":"A","policy":{"can_create_document":true}})", false},
        {"actor_id as a string", 200,
         R"({"actor_id":"5","actor_type":"E","full_name":"A","policy":{"can_create_document":true,"can_create_directory":true}})",
         false},
        {"actor_id as a float", 200,
         R"({"actor_id":5.5,"actor_type":"E","full_name":"A","policy":{"can_create_document":true,"can_create_directory":true}})",
         false},
        {"actor_id as a bool", 200,
         R"({"actor_id":true,"actor_type":"E","full_name":"A","policy":{"can_create_document":true,"can_create_directory":true}})",
         false},
        {"null full_name", 200,
         R"({"actor_id":5,"actor_type":"E","full_name":null,"policy":{"can_create_document":true,"can_create_directory":true}})",
         false},
        {"flag as 1", 200,
         R"({"actor_id":5,"actor_type":"E","full_name":"A","policy":{"can_create_document":1,"can_create_directory":true}})",
         false},
        {"an error object on 500", 500, R"({"errors":{"general":[{"code":500}]}})", false},
    };
    ApiAuthenticationProvider provider(client_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        answerNext("GET", "/api/v1/current_actor", c.status, c.body);
        const auto result = run<Result<CurrentActorResponse>>(
            [&](auto done) { provider.currentActor({{CurrentActorRequest::Include::policy}}, done); });
        EXPECT_EQ(result.ok(), c.ok);
        if (!result.ok()) {
            // Bad fields and the error object on 500 end in the same error code; a caller cannot
            // tell them apart by the code alone.
            EXPECT_TRUE(isHttpError(result.error(), HttpError::responseSerializationFailed));
        }
    }
}

// An unknown token gets 401 with an error object: a decoding error, whose
// text names the status so the log and the user can tell it from a bad
// answer.
TEST_F(ApiProvidersTest, UnauthorizedArrivesAsDecodingErrorNamingTheStatus) {
    // The firm stays "demo", so the token is the one thing wrong with this session.
    signIn("wrong-token", "demo");
    ApiAuthenticationProvider provider(client_);
    const auto result = run<Result<CurrentActorResponse>>(
        [&](auto done) { provider.currentActor({{CurrentActorRequest::Include::policy}}, done); });
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(isHttpError(result.error(), HttpError::responseSerializationFailed));
    EXPECT_NE(result.error().description().find("HTTP status 401"), std::string::npos) << result.error().description();
    // The token travels in the query string, so a description that quoted the full address would
    // leak it into logs.
    EXPECT_EQ(result.error().description().find("wrong-token"), std::string::npos);
}

// --- clients -------------------------------------------------------------

TEST_F(ApiProvidersTest, ClientListQueries) {
    // Expected queries are raw text with the parameters in alphabetical order. Defaults are page
    // 1, 100 per page and includes[no_filters_meta]=true. Passing nullopt for the includes removes
    // that parameter, whereas Includes{false} still sends it with the value false. A Query whose
    // two fields are unset adds no q[...] parameter. In the search text "+" becomes %2B and a
    // space becomes %20, since a bare "+" in a query is commonly read as a space.
    struct Case {
        const char* what;
        DownloadBackendClientsRequest request;
        std::string query;
    } cases[] = {
        {"defaults", {}, "auth_token=demo-token&includes%5Bno_filters_meta%5D=true&page=1&per=100"},
        {"updated after, no search text",
         {1, 100, DownloadBackendClientsRequest::Query{std::nullopt, date("2024-02-01T12:00:00.000Z")}},
         "auth_token=demo-token&includes%5Bno_filters_meta%5D=true&page=1&per=100&q%5Bupdated_at_gt%5D=2024-02-01T12%"
         "3A00%3A00.000Z"},
        {"empty filter and no includes add nothing",
         {2, 5, DownloadBackendClientsRequest::Query{}, std::nullopt},
         "auth_token=demo-token&page=2&per=5"},
        {"no_filters_meta false",
         {1, 100, std::nullopt, DownloadBackendClientsRequest::Includes{false}},
         "auth_token=demo-token&includes%5Bno_filters_meta%5D=false&page=1&per=100"},
        {"search text with + and space",
         {1, 100, DownloadBackendClientsRequest::Query{"a+b c&d", std::nullopt}},
         "auth_token=demo-token&includes%5Bno_filters_meta%5D=true&page=1&per=100&q%5Bsearch_text%5D=a%2Bb%20c%26d"},
    };
    ApiClientsProvider provider(client_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The result is dropped because this test is about the request alone.
        run<Result<DownloadBackendClientsResponse>>([&](auto done) { provider.download(c.request, done); });
        const auto request = lastRequest();
        EXPECT_EQ(request.path, "/api/v1/clients");
        EXPECT_EQ(request.rawQuery, c.query);
    }
    // The portal reads "+" back as the character it is.
    EXPECT_EQ(lastRequest().queryValue("q[search_text]"), "a+b c&d");
}

// Uses the portal's real answers to show that total_count follows the filter while no_filters_meta
// does not.
TEST_F(ApiProvidersTest, ClientListPagesAndFiltersOnThePortal) {
    ApiClientsProvider provider(client_);
    const auto all = run<Result<DownloadBackendClientsResponse>>([&](auto done) {
        provider.download({1, 2, std::nullopt, DownloadBackendClientsRequest::Includes{}}, done);
    });
    ASSERT_TRUE(all.ok()) << all.error().description();
    ASSERT_EQ(all.value().clients.size(), 2u);
    EXPECT_EQ(all.value().clients[0],
              (DownloadBackendClientsResponse::Client{101, "Alice Smith", date("2024-01-15T10:00:00.000Z")}));
    // Three clients at two per page make two pages, hence total_pages 2 and total_count 3,
    // although this page holds just two clients.
    EXPECT_EQ(all.value().meta, (DownloadBackendClientsResponse::Meta{2, 3}));
    EXPECT_EQ(all.value().noFiltersMeta, DownloadBackendClientsResponse::NoFiltersMeta{3});

    const auto updated = run<Result<DownloadBackendClientsResponse>>([&](auto done) {
        // The date filter keeps clients 101 and 103, so the filtered count drops to 2 while the
        // unfiltered count below stays at 3.
        provider.download(
            {1, 100, DownloadBackendClientsRequest::Query{std::nullopt, date("2024-02-03T00:00:00.000Z")}}, done);
    });
    ASSERT_TRUE(updated.ok());
    ASSERT_EQ(updated.value().clients.size(), 2u);
    EXPECT_EQ(updated.value().clients[0].id, 101);
    EXPECT_EQ(updated.value().clients[1].id, 103);
    EXPECT_EQ(updated.value().meta.totalCount, 2);
    EXPECT_EQ(updated.value().noFiltersMeta->totalCount, 3);
}

TEST_F(ApiProvidersTest, ClientListAnswers) {
    const std::string meta = R"("meta":{"total_pages":1,"total_count":1})";
    // Faults fall into two groups. A broken envelope, meaning missing or incomplete meta or a
    // no_filters_meta without its count, fails the whole answer. A client whose created_at cannot
    // be read is dropped and the answer still succeeds; an absent or null created_at is no fault
    // at all. The status must be 200 here: 201 is refused even with a well-formed body, unlike the
    // current actor call, which decodes a 403.
    const AnswerCase cases[] = {
        {"no no_filters_meta", 200, R"({"clients":[],)" + meta + "}", true},
        {"null no_filters_meta", 200, R"({"clients":[],)" + meta + R"(,"no_filters_meta":null})", true},
        {"no_filters_meta without total_count", 200, R"({"clients":[],)" + meta + R"(,"no_filters_meta":{}})", false},
        {"client without created_at", 200, R"({"clients":[{"id":1,"account_name":"A"}],)" + meta + "}", true},
        {"client with null created_at", 200,
         R"({"clients":[{"id":1,"account_name":"A","created_at":null}],)" + meta + "}", true},
        {"created_at in another format leaves that client out", 200,
         R"({"clients":[{"id":1,"account_name":"A"},{"id":2,"account_name":"B","created_at":"2024-01-15 10:00:00"}],)" +
             meta + "}",
         true},
        {"created_at without fraction leaves that client out", 200,
         R"({"clients":[{"id":1,"account_name":"A","created_at":"2024-01-15T10:00:00Z"}],)" + meta + "}", true},
        {"created_at with an offset", 200,
         R"({"clients":[{"id":1,"account_name":"A","created_at":"2024-01-15T10:00:00.000+02:00"}],)" + meta + "}",
         true},
        {"no meta", 200, R"({"clients":[]})", false},
        {"meta without total_count", 200, R"({"clients":[],"meta":{"total_pages":1}})", false},
        {"status 201 refused", 201, R"({"clients":[],)" + meta + "}", false},
    };
    ApiClientsProvider provider(client_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        answerNext("GET", "/api/v1/clients", c.status, c.body);
        const auto result =
            run<Result<DownloadBackendClientsResponse>>([&](auto done) { provider.download({}, done); });
        // This tells only whether the list as a whole decoded. Which clients survive is checked
        // after the loop.
        EXPECT_EQ(result.ok(), c.ok) << (result.ok() ? "" : result.error().description());
    }
    // The offset is applied while decoding: 10:00 at +02:00 is the instant 08:00 UTC, and it must
    // equal the date written with Z.
    answerNext(
        "GET", "/api/v1/clients", 200,
        R"({"clients":[{"id":1,"account_name":"A","created_at":"2024-01-15T10:00:00.000+02:00"}],)" + meta + "}");
    const auto offset = run<Result<DownloadBackendClientsResponse>>([&](auto done) { provider.download({}, done); });
    EXPECT_EQ(offset.value().clients[0].createdAt, date("2024-01-15T08:00:00.000Z"));
    // A client that cannot be read costs that client only.
    answerNext(
        "GET", "/api/v1/clients", 200,
        R"({"clients":[{"id":1,"account_name":"A"},{"id":2,"account_name":"B","created_at":"soon"}],)" + meta + "}");
    const auto oneBad = run<Result<DownloadBackendClientsResponse>>([&](auto done) { provider.download({}, done); });
    ASSERT_TRUE(oneBad.ok());
    ASSERT_EQ(oneBad.value().clients.size(), 1u);
    // Client 2 has the unreadable date "soon", so the remaining entry must be client 1.
    EXPECT_EQ(oneBad.value().clients[0].id, 1);
}

// Covers the exact body sent, the client it adds on the portal, and which status and body count as
// success.
TEST_F(ApiProvidersTest, ClientCreateSendsTheBodyAndAddsTheClient) {
    ApiClientsProvider provider(client_);
    CreateBackendClientRequest request{"Zed & Co", {{21, "Employee"}}};
    const auto result = run<Result<UnusedResponse>>([&](auto done) { provider.create(request, done); });
    ASSERT_TRUE(result.ok()) << result.error().description();
    const auto sent = lastRequest();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/api/v1/clients");
    EXPECT_EQ(sent.rawQuery, "auth_token=demo-token");
    // The body is compared as text, so key order matters, and it is not the alphabetical order
    // that nlohmann::json would produce by default. Empty lists are sent as [] and not left out.
    // With no users given, users_attributes holds one empty object instead of being an empty list.
    EXPECT_EQ(sent.body,
              R"({"account_name":"Zed & Co","client_assignments_attributes":[{"actor_id":21,"actor_type":"Employee"}],)"
              R"("tag_ids":[],"family_members_attributes":[],"users_attributes":[{}]})");
    // The portal assigns the new client's id and this test does not read it from the answer, so
    // the client is searched for by name.
    EXPECT_TRUE(state([](portal::FirmState& firm) {
        return std::any_of(firm.clients.begin(), firm.clients.end(),
                           [](const auto& entry) { return entry.second["account_name"] == "Zed & Co"; });
    }));

    CreateBackendClientRequest withEmail{"Y", {}, {}, {}, {{"y@example.com"}}};
    run<Result<UnusedResponse>>([&](auto done) { provider.create(withEmail, done); });
    // Parsing the body first makes these checks independent of key order. Json::array() is spelled
    // out because a default-constructed Json is null, which would not equal [].
    EXPECT_EQ(Json::parse(lastRequest().body)["users_attributes"], Json::parse(R"([{"email":"y@example.com"}])"));
    EXPECT_EQ(Json::parse(lastRequest().body)["client_assignments_attributes"], Json::array());

    // Creation succeeds on 201 alone. The body must be valid JSON but may have any shape, so
    // {"x":[1]} passes and an empty body fails because it is not JSON.
    const AnswerCase cases[] = {
        {"201 with any JSON", 201, R"({"x":[1]})", true},
        {"201 with an empty body", 201, "", false},
        {"200 refused", 200, R"({})", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        answerNext("POST", "/api/v1/clients", c.status, c.body);
        EXPECT_EQ(run<Result<UnusedResponse>>([&](auto done) { provider.create(request, done); }).ok(), c.ok);
    }
}

// --- folders -------------------------------------------------------------

TEST_F(ApiProvidersTest, FolderReadsAskWithTheirPathAndIncludes) {
    // Covers how the includes turn into query parameters: nullopt adds nothing, and each listed
    // value gets an includes[] pair of its own, so two values repeat the key.
    struct Case {
        const char* what;
        DownloadBackendDirectorySubtreeRequest request;
        std::string path;
        std::string query;
    } cases[] = {
        {"one folder",
         {101, RootDir::dirId(1001), std::nullopt},
         "/api/v1/clients/101/directories/1001",
         "auth_token=demo-token"},
        {"with subtree",
         {101, RootDir::dirId(1001), std::vector{Include::subtree}},
         "/api/v1/clients/101/directories/1001",
         "auth_token=demo-token&includes%5B%5D=subtree"},
        {"documents with sizes",
         {101, RootDir::dirId(1001), std::vector{Include::documents, Include::fileSize}},
         "/api/v1/clients/101/directories/1001",
         "auth_token=demo-token&includes%5B%5D=documents&includes%5B%5D=file_size"},
    };
    ApiDirectorySubtreeProvider provider(client_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = run<Result<DownloadBackendDirectorySubtreeResponse>>(
            [&](auto done) { provider.downloadDirectorySubtree(c.request, done); });
        // A failed ASSERT leaves the whole test, so the table entries after it would not run.
        ASSERT_TRUE(result.ok()) << result.error().description();
        EXPECT_EQ(lastRequest().path, c.path);
        EXPECT_EQ(lastRequest().rawQuery, c.query);
    }
}

TEST_F(ApiProvidersTest, FolderReadsDecodeThePortalsFolders) {
    ApiDirectorySubtreeProvider provider(client_);
    const auto all = run<Result<DownloadAllBackendDirectoriesResponse>>([&](auto done) {
        provider.downloadAllDirs({101, RootDir::root(), std::nullopt}, done);
    });
    ASSERT_TRUE(all.ok()) << all.error().description();
    // The root folder has no id, which leaves the path ending in a slash; the slash is part of
    // what the portal is asked for.
    EXPECT_EQ(lastRequest().path, "/api/v1/clients/101/directories/");
    EXPECT_EQ(lastRequest().rawQuery, "auth_token=demo-token");
    ASSERT_EQ(all.value().directories.size(), 4u);
    // The list is flat: nesting shows only in the parent id and the full path. Folder 1002 has
    // parent 1001, and its path joins both names as "Tax Returns/2022".
    EXPECT_EQ(all.value().directories[1], (DownloadAllBackendDirectoriesResponse::Directory{
                                              1002, "2022", 1001, "we_prepared", "Tax Returns/2022"}));

    const auto subtree = run<Result<DownloadBackendDirectorySubtreeResponse>>([&](auto done) {
        provider.downloadDirectorySubtree({101, RootDir::dirId(1001), std::vector{Include::subtree}}, done);
    });
    ASSERT_TRUE(subtree.ok());
    EXPECT_EQ(subtree.value().directory.name, "Tax Returns");
    // A top-level folder has no parent, and that arrives as nullopt, not as zero.
    EXPECT_EQ(subtree.value().directory.parentId, std::nullopt);
    ASSERT_TRUE(subtree.value().subtree);
    ASSERT_EQ(subtree.value().subtree->size(), 1u);
    EXPECT_EQ((*subtree.value().subtree)[0].parentId, 1001);
    // Documents were not asked for, so the field is nullopt. This differs from an empty list,
    // which stands for documents that were asked for but gave no readable entry.
    EXPECT_EQ(subtree.value().documents, std::nullopt);

    const auto documents = run<Result<DownloadBackendDirectorySubtreeResponse>>([&](auto done) {
        provider.downloadDirectorySubtree(
            {101, RootDir::dirId(1003), std::vector{Include::documents, Include::fileSize}}, done);
    });
    ASSERT_TRUE(documents.ok()) << documents.error().description();
    ASSERT_EQ(documents.value().documents->size(), 2u);
    // A reference into the result held by documents, which must stay alive while receipts is used.
    const auto& receipts = (*documents.value().documents)[1];
    EXPECT_EQ(receipts.name, "Receipts.txt");
    EXPECT_EQ(receipts.docDirId, 1003);
    EXPECT_EQ(receipts.uploadedAt, date("2024-02-11T08:00:00.000Z"));
    // The expected size is taken from the fixture file itself, so editing that file does not break
    // the test. The cast keeps the comparison between signed integers.
    EXPECT_EQ(receipts.fileSize, static_cast<std::int64_t>(readFile(VL_PORTAL_FIXTURES "/files/receipts.txt").size()));

    // Documents without sizes cannot be read: each is left out.
    const auto noSizes = run<Result<DownloadBackendDirectorySubtreeResponse>>([&](auto done) {
        provider.downloadDirectorySubtree({101, RootDir::dirId(1003), std::vector{Include::documents}}, done);
    });
    ASSERT_TRUE(noSizes.ok());
    // The call succeeds and the list is present but empty. Asking for documents without fileSize
    // therefore looks just like an empty folder, which is why the earlier request passes both
    // includes.
    EXPECT_TRUE(noSizes.value().documents->empty());
}

TEST_F(ApiProvidersTest, FolderAnswers) {
    // The smallest folder a subtree read accepts: an id and a name, with no kind, parent or dates.
    const std::string folder = R"({"id":1,"name":"A"})";
    // The single directory object is required, so an unreadable field in it fails the whole
    // answer, while an unreadable document in the documents list costs that document alone. The id
    // 9223372036854775808 is 2^63, one above the largest signed 64-bit value; it must be refused,
    // because narrowing it would turn it into a negative id.
    struct Case {
        const char* what;
        std::string body;
        bool ok;
    } subtreeCases[] = {
        {"only directory", R"({"directory":)" + folder + "}", true},
        {"null subtree", R"({"directory":)" + folder + R"(,"subtree":null})", true},
        {"no directory", R"({"subtree":[]})", false},
        {"created_at in another format", R"({"directory":{"id":1,"name":"A","created_at":"yesterday"}})", false},
        {"a document without uploaded_at is left out",
         R"({"directory":)" + folder + R"(,"documents":[{"id":2,"name":"d","doc_dir_id":1,"file_size":3}]})", true},
        {"id too large", R"({"directory":{"id":9223372036854775808,"name":"A"}})", false},
    };
    ApiDirectorySubtreeProvider provider(client_);
    for (const auto& c : subtreeCases) {
        SCOPED_TRACE(c.what);
        answerNext("GET", "/api/v1/clients/101/directories/1", 200, c.body);
        const auto result = run<Result<DownloadBackendDirectorySubtreeResponse>>([&](auto done) {
            provider.downloadDirectorySubtree({101, RootDir::dirId(1)}, done);
        });
        EXPECT_EQ(result.ok(), c.ok) << (result.ok() ? "" : result.error().description());
    }
    // The same id and name that pass as the directory of a subtree read are not enough in this
    // list, where kind is required too.
    answerNext("GET", "/api/v1/clients/101/directories/", 200, R"({"directories":[{"id":1,"name":"A"}]})");
    const auto withoutKind = run<Result<DownloadAllBackendDirectoriesResponse>>([&](auto done) {
        provider.downloadAllDirs({101, RootDir::root()}, done);
    });
    ASSERT_TRUE(withoutKind.ok());
    EXPECT_TRUE(withoutKind.value().directories.empty()) << "a folder of the list without kind is left out";
    // The body is one that succeeded with 200 above, so the refusal comes from the status alone.
    answerNext("GET", "/api/v1/clients/101/directories/1", 201, R"({"directory":)" + folder + "}");
    EXPECT_FALSE(run<Result<DownloadBackendDirectorySubtreeResponse>>([&](auto done) {
                     provider.downloadDirectorySubtree({101, RootDir::dirId(1)}, done);
                 }).ok())
        << "a read answered 201";
}

// Takes one new folder through create, rename and move, then deletes the folder it was created in.
// The steps build on each other: newId comes from the first answer, and the delete comes last
// because it removes a whole subtree.
TEST_F(ApiProvidersTest, FolderChangesReachThePortal) {
    ApiDirectorySubtreeProvider provider(client_);
    const auto created = run<Result<DownloadBackendDirectorySubtreeResponse>>([&](auto done) {
        // The quotes in the name show that it is escaped as a JSON string and not pasted into the
        // body.
        provider.create({1001, "2023 \"draft\""}, done);
    });
    ASSERT_TRUE(created.ok()) << created.error().description();
    auto sent = lastRequest();
    // The create path names no client; the parent folder id in the body is what places the new
    // folder. The rename, move and delete paths below do carry the client id.
    EXPECT_EQ(sent.path, "/api/v1/directories");
    EXPECT_EQ(sent.body, R"({"directory":{"parent_id":1001,"name":"2023 \"draft\""}})");
    const auto newId = created.value().directory.id;
    EXPECT_EQ(created.value().directory.parentId, 1001);
    // The request sends no kind, so this value is the portal's, and it matches that of folder
    // 1002, which has the same parent.
    EXPECT_EQ(created.value().directory.kind, "we_prepared");

    // For changes that return no data, nullopt means success and a value is the error, the reverse
    // of how an optional result is often read.
    ASSERT_EQ(run<std::optional<Error>>([&](auto done) { provider.rename({101, newId, "2023"}, done); }), std::nullopt);
    sent = lastRequest();
    EXPECT_EQ(sent.method, "PATCH");
    EXPECT_EQ(sent.path, "/api/v1/clients/101/directories/" + std::to_string(newId));
    EXPECT_EQ(sent.body, R"({"directory":{"name":"2023"}})");

    ASSERT_EQ(run<std::optional<Error>>([&](auto done) { provider.move({101, newId, 1004}, done); }), std::nullopt);
    sent = lastRequest();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/api/v1/clients/101/document_tree_nodes/move");
    // The move takes a list of ids even for one folder. It is sent to the path that document moves
    // use too, where the key is document_ids instead.
    EXPECT_EQ(sent.body, R"({"directory_ids":[)" + std::to_string(newId) + R"(],"target_directory_id":1004})");
    EXPECT_EQ(state([&](portal::FirmState& firm) { return firm.directories.at(newId); })["parent_id"], 1004);
    // The move must leave the name set by the earlier rename untouched.
    EXPECT_EQ(state([&](portal::FirmState& firm) { return firm.directories.at(newId); })["name"], "2023");

    ASSERT_EQ(run<std::optional<Error>>([&](auto done) { provider.remove({101, 1001}, done); }), std::nullopt);
    sent = lastRequest();
    EXPECT_EQ(sent.method, "DELETE");
    EXPECT_EQ(sent.path, "/api/v1/clients/101/directories/1001");
    // The delete still carries an empty JSON object as its body.
    EXPECT_EQ(sent.body, "{}");
    state([](portal::FirmState& firm) {
        EXPECT_EQ(firm.directories.count(1001), 0u);
        EXPECT_EQ(firm.directories.count(1002), 0u) << "the subtree goes with it";
        EXPECT_EQ(firm.documents.count(5001), 0u) << "and its documents";
        return 0;
    });
}

TEST_F(ApiProvidersTest, FolderChangeStatuses) {
    ApiDirectorySubtreeProvider provider(client_);
    // Holds the planted answer together with the call that should meet it. std::function lets
    // calls with different requests and result types share one table.
    struct Case {
        const char* what;
        std::string method;
        std::string path;
        int status;
        std::function<bool()> call;
    };
    auto ok = [](std::optional<Error> error) { return !error.has_value(); };
    // The loop expects call to return false for every entry, so the wording differs between them.
    // In the refused cases false means the provider reported an error. The last entry negates ok,
    // so there false means that the 204 was accepted. The lambdas capture ok and provider by
    // reference, and both must outlive the table.
    std::vector<Case> cases = {
        {"rename 200 refused", "PATCH", "/api/v1/clients/101/directories/1002", 200,
         [&] { return ok(run<std::optional<Error>>([&](auto done) {
                   provider.rename({101, 1002, "x"}, done);
               })); }},
        {"delete 200 refused", "DELETE", "/api/v1/clients/101/directories/1002", 200,
         [&] { return ok(run<std::optional<Error>>([&](auto done) {
                   provider.remove({101, 1002}, done);
               })); }},
        {"move 200 refused", "POST", "/api/v1/clients/101/document_tree_nodes/move", 200,
         [&] { return ok(run<std::optional<Error>>([&](auto done) {
                   provider.move({101, 1002, 1003}, done);
               })); }},
        {"create 200 refused", "POST", "/api/v1/directories", 200,
         [&] {
             return run<Result<DownloadBackendDirectorySubtreeResponse>>([&](auto done) {
                        provider.create({1001, "x"}, done);
                    })
                 .ok();
         }},
        {"create 201 without directory", "POST", "/api/v1/directories", 201,
         [&] {
             return run<Result<DownloadBackendDirectorySubtreeResponse>>([&](auto done) {
                        provider.create({1001, "x"}, done);
                    })
                 .ok();
         }},
        {"delete 204 with any body", "DELETE", "/api/v1/clients/101/directories/1002", 204,
         [&] { return !ok(run<std::optional<Error>>([&](auto done) {
                   provider.remove({101, 1002}, done);
               })); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One body serves the whole table: valid JSON without a directory. That is what makes
        // "create 201 without directory" fail, while the delete with 204 ignores it.
        answerNext(c.method, c.path, c.status, R"({"subtree":[]})");
        EXPECT_FALSE(c.call());
    }
    // The portal refuses a folder moved into its own subtree.
    const auto error = run<std::optional<Error>>([&](auto done) { provider.move({101, 1001, 1002}, done); });
    ASSERT_TRUE(error);
    // A refused change is reported as a validation error, whereas a refused current actor call
    // comes back as a decoding error.
    EXPECT_TRUE(isHttpError(*error, HttpError::responseValidationFailed)) << error->description();
}

// --- documents -------------------------------------------------------------

TEST_F(ApiProvidersTest, DownloadStoresTheDocumentInTheCacheAndReplacesIt) {
    ApiDocumentsProvider provider(client_);
    const auto path = run<Result<std::string>>([&](auto done) { provider.download({101, 5004}, done); });
    ASSERT_TRUE(path.ok()) << path.error().description();
    // The cache name is built from the client id and the document id, so the same document always
    // lands on the same path. That makes replacement possible.
    EXPECT_EQ(path.value(), (cacheDir_ / "Vellora_101_5004").string());
    EXPECT_EQ(readFile(path.value()), readFile(VL_PORTAL_FIXTURES "/files/receipts.txt"));
    const auto sent = lastRequest();
    // Downloads go through /app, not through the /api/v1 prefix of the other calls.
    EXPECT_EQ(sent.path, "/app/clients/101/docs/downloads/5004");
    EXPECT_EQ(sent.rawQuery, "auth_token=demo-token");
    // Masking with perms::all leaves the nine read, write and execute bits. The folder must be
    // open to its owner and closed to group and others, which is mode 0700.
    EXPECT_EQ(std::filesystem::status(cacheDir_).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);

    state([](portal::FirmState& firm) { return firm.documentContents[5004] = "changed on the portal"; });
    const auto again = run<Result<std::string>>([&](auto done) { provider.download({101, 5004}, done); });
    ASSERT_TRUE(again.ok());
    // The path is the same as before, so the new content shows that the old file was replaced.
    EXPECT_EQ(readFile(again.value()), "changed on the portal");
}

// Without a cache folder the download stays in a temporary file of its own.
TEST_F(ApiProvidersTest, DownloadWithoutCacheFolderKeepsItsTemporaryFile) {
    internal::Constants::setCacheDir(std::nullopt);
    ApiDocumentsProvider provider(client_);
    const auto path = run<Result<std::string>>([&](auto done) { provider.download({101, 5004}, done); });
    // The cache folder is a global setting, so it is restored before the first ASSERT. A failing
    // ASSERT returns from the test at once and would otherwise leave later tests in this process
    // without a cache folder.
    internal::Constants::setCacheDir(cacheDir_);
    ASSERT_TRUE(path.ok()) << path.error().description();
    EXPECT_EQ(readFile(path.value()), readFile(VL_PORTAL_FIXTURES "/files/receipts.txt"));
    // The file may be read and written by its owner alone, mode 0600; there is no private folder
    // around it to rely on.
    EXPECT_EQ(std::filesystem::status(path.value()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    std::filesystem::remove(path.value());
}

// A failed download never replaces a good cached copy, and leaves no
// temporary file behind.
TEST_F(ApiProvidersTest, FailedDownloadsKeepTheCachedCopy) {
    ApiDocumentsProvider provider(client_);
    const std::string good = readFile(VL_PORTAL_FIXTURES "/files/receipts.txt");
    // A good copy has to be in the cache first, otherwise the cases below would have nothing to
    // preserve.
    ASSERT_TRUE(run<Result<std::string>>([&](auto done) { provider.download({101, 5004}, done); }).ok());
    struct Case {
        const char* what;
        // These cases need whole faults instead of answerNext, which can only plant a status and a
        // body. Truncating and dropping break the transfer itself.
        Fault fault;
    } cases[] = {
        {"error page", {"GET", "/app/clients/101/docs/downloads/5004", 1, Fault::Kind::status, 500, "<h1>oops</h1>"}},
        {"404", {"GET", "/app/clients/101/docs/downloads/5004", 1, Fault::Kind::status, 404, "{}"}},
        {"cut-off body", {"GET", "/app/clients/101/docs/downloads/5004", 1, Fault::Kind::truncate, 0, ""}},
        {"dropped connection", {"GET", "/app/clients/101/docs/downloads/5004", 1, Fault::Kind::drop, 200, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        portal_->clearFaults();
        portal_->addFault(c.fault);
        const auto result = run<Result<std::string>>([&](auto done) { provider.download({101, 5004}, done); });
        EXPECT_FALSE(result.ok());
        EXPECT_EQ(readFile(cacheDir_ / "Vellora_101_5004"), good);
        // Counts everything in the cache folder. The cached copy is the one entry allowed, so a
        // temporary file left there would raise the count to 2.
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(cacheDir_)) ++files;
        EXPECT_EQ(files, 1u);
    }
}

// Follows a document through its two steps: the upload stores a blob and returns a signed id, then
// the batch create turns that id into a document in a folder.
TEST_F(ApiProvidersTest, UploadStreamsTheFileAndBatchCreateAddsTheDocument) {
    // The process id in the name keeps test processes running at the same time from writing to the
    // same file.
    const auto file = cacheDir_.parent_path() / ("upload-" + std::to_string(::getpid()) + ".pdf");
    // 3 MiB plus 17 bytes is 3145745 bytes, so reading in blocks of a power of two ends with a
    // partial block.
    std::string content(3 * 1024 * 1024 + 17, '\0');
    // The pattern runs 0, 131, 11 and so on, and repeats every 251 bytes. As 251 is prime, blocks
    // of a power of two start at different points of the pattern, so a lost or swapped block is
    // likely to show. It also contains zero bytes, which would expose code that treats the content
    // as a C string.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 131 % 251);
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // on disk before the upload opens it.
    std::ofstream(file, std::ios::binary) << content;

    ApiDocumentsProvider provider(client_);
    UploadBackendDocumentRequest upload{FormData::fromFile(file), "Q3 report.PDF",
                                        UploadBackendDocumentRequest::mimeTypeForFileName("Q3 report.PDF")};
    const auto blob = run<Result<UploadBackendDocumentResponse>>([&](auto done) { provider.upload(upload, done); });
    // The file is removed only after run has returned, because the upload reads from it, and
    // before the ASSERT, so that a failure does not leave it behind.
    std::filesystem::remove(file);
    ASSERT_TRUE(blob.ok()) << blob.error().description();
    const auto sent = lastRequest();
    EXPECT_EQ(sent.path, "/api/v1/blobs");
    // rfind with position 0 tests whether the text starts with the prefix. The boundary after it
    // is not compared.
    EXPECT_EQ(sent.header("content-type").value_or("").rfind("multipart/form-data; boundary=", 0), 0u);
    EXPECT_EQ(sent.header("accept"), "application/json");
    const auto signedId = blob.value().blob.signedId;
    state([&](portal::FirmState& firm) {
        EXPECT_EQ(firm.blobs.at(signedId)["filename"], "Q3 report.PDF");
        EXPECT_EQ(firm.blobs.at(signedId)["content_type"], "application/pdf");
        // EXPECT_TRUE on the comparison keeps a failure from printing megabytes of binary content,
        // as EXPECT_EQ would.
        EXPECT_TRUE(firm.blobContents.at(signedId) == content);
        return 0;
    });

    // The signed id is the link between the steps; 1004 is the folder the document goes into.
    AddBackendDocumentsRequest add{101, std::nullopt, {{signedId, "Q3 report.PDF", 1004}}};
    const auto added = run<Result<AddBackendDocumentsResponse>>([&](auto done) { provider.add(add, done); });
    ASSERT_TRUE(added.ok()) << added.error().description();
    EXPECT_EQ(lastRequest().path, "/api/v1/clients/101/documents/batch_create");
    EXPECT_EQ(lastRequest().body,
              R"({"documents":[{"blob_signed_id":")" + signedId + R"(","name":"Q3 report.PDF","doc_dir_id":1004}]})");
    ASSERT_EQ(added.value().documents.size(), 1u);
    const auto id = added.value().documents[0].id;
    EXPECT_EQ(added.value().documents[0].blobSignedId, signedId);
    state([&](portal::FirmState& firm) {
        EXPECT_EQ(firm.documents.at(id)["doc_dir_id"], 1004);
        EXPECT_TRUE(firm.documentContents.at(id) == content);
        return 0;
    });

    // The body sent above has no notify_client key because the field was unset. Once set to false
    // it must be sent, so unset and false are different requests.
    add.notifyClient = false;
    EXPECT_EQ(Json::parse(add.jsonBody().dump())["notify_client"], false);
}

TEST_F(ApiProvidersTest, UploadOfAMissingFileFailsWithoutSending) {
    ApiDocumentsProvider provider(client_);
    const auto blob = run<Result<UploadBackendDocumentResponse>>([&](auto done) {
        // Naming a missing file does not fail here by itself; the error arrives through the
        // callback like that of a failed transfer.
        provider.upload({FormData::fromFile(cacheDir_ / "gone.pdf"), "gone.pdf"}, done);
    });
    ASSERT_FALSE(blob.ok());
    EXPECT_TRUE(isTransferError(blob.error())) << blob.error().description();
    // An empty blob list confirms that nothing was stored on the portal.
    EXPECT_EQ(state([](portal::FirmState& firm) { return firm.blobs.size(); }), 0u);
}

// The user's file name goes into the part header: quotes and line breaks are
// escaped so they can neither end the header nor add one.
TEST_F(ApiProvidersTest, UploadEscapesTheFileNameInThePartHeader) {
    ApiDocumentsProvider provider(client_);
    // Unescaped, the quote would end the file name, the first line break would start a second
    // Content-Type header, and the blank line would begin the content too early.
    const std::string hostile = "a\"b\r\nContent-Type: text/html\r\n\r\nx.pdf";
    UploadBackendDocumentRequest upload{FormData::fromBytes("payload"), hostile,
                                        UploadBackendDocumentRequest::MimeType::blob};
    const auto blob = run<Result<UploadBackendDocumentResponse>>([&](auto done) { provider.upload(upload, done); });
    ASSERT_TRUE(blob.ok()) << blob.error().description();
    state([&](portal::FirmState& firm) {
        const auto& stored = firm.blobs.at(blob.value().blob.signedId);
        // The quote becomes %22, a carriage return %0D and a line feed %0A, while spaces, colons
        // and slashes stay as they are. The portal stores the escaped form without decoding it.
        EXPECT_EQ(stored["filename"], "a%22b%0D%0AContent-Type: text/html%0D%0A%0D%0Ax.pdf");
        // The type is still the one passed in the request, not the text/html from inside the name,
        // and the payload below arrives whole.
        EXPECT_EQ(stored["content_type"], "application/octet-stream");
        EXPECT_EQ(firm.blobContents.at(blob.value().blob.signedId), "payload");
        return 0;
    });
}

// Renames, moves and deletes one document in turn. The state is read before the delete, since at()
// would throw once the entry is gone.
TEST_F(ApiProvidersTest, DocumentChangesReachThePortal) {
    ApiDocumentsProvider provider(client_);
    ASSERT_EQ(run<std::optional<Error>>([&](auto done) {
                  provider.rename({101, 5005, "Q3 report.pdf"}, done);
              }),
              std::nullopt);
    EXPECT_EQ(lastRequest().method, "PATCH");
    EXPECT_EQ(lastRequest().path, "/api/v1/clients/101/documents/5005");
    EXPECT_EQ(lastRequest().body, R"({"document":{"name":"Q3 report.pdf"}})");

    ASSERT_EQ(run<std::optional<Error>>([&](auto done) { provider.move({101, 5005, 1001}, done); }), std::nullopt);
    EXPECT_EQ(lastRequest().path, "/api/v1/clients/101/document_tree_nodes/move");
    // Only the key tells this move from a folder move, which goes to the same path with
    // directory_ids.
    EXPECT_EQ(lastRequest().body, R"({"document_ids":[5005],"target_directory_id":1001})");
    state([](portal::FirmState& firm) {
        EXPECT_EQ(firm.documents.at(5005)["name"], "Q3 report.pdf");
        EXPECT_EQ(firm.documents.at(5005)["doc_dir_id"], 1001);
        return 0;
    });

    ASSERT_EQ(run<std::optional<Error>>([&](auto done) { provider.remove({101, 5005}, done); }), std::nullopt);
    EXPECT_EQ(lastRequest().method, "DELETE");
    EXPECT_EQ(lastRequest().body, "{}");
    EXPECT_EQ(state([](portal::FirmState& firm) { return firm.documents.count(5005); }), 0u);
}

// Pins the accepted statuses call by call, as they differ: a document rename wants 200 and refuses
// 204, while a document remove, a move and an upload refuse 200.
TEST_F(ApiProvidersTest, DocumentStatuses) {
    ApiDocumentsProvider provider(client_);
    auto failed = [](std::optional<Error> error) { return error.has_value(); };
    struct Case {
        const char* what;
        std::string method;
        std::string path;
        int status;
        std::string body;
        // Returns true when the call behaves as the case's name says. In the two "passes" cases
        // that means it succeeded, despite the field's name.
        std::function<bool()> fails;
    };
    // An entry without blob_signed_id fails the whole add, unlike the list reads, which drop an
    // unreadable entry and go on. An empty list is accepted. A successful rename ignores its body,
    // so "not json" does no harm there.
    std::vector<Case> cases = {
        {"rename 204 refused", "PATCH", "/api/v1/clients/101/documents/5005", 204, "",
         [&] { return failed(run<std::optional<Error>>([&](auto d) {
                   provider.rename({101, 5005, "x"}, d);
               })); }},
        {"remove 200 refused", "DELETE", "/api/v1/clients/101/documents/5005", 200, "{}",
         [&] { return failed(run<std::optional<Error>>([&](auto d) {
                   provider.remove({101, 5005}, d);
               })); }},
        {"move 200 refused", "POST", "/api/v1/clients/101/document_tree_nodes/move", 200, "{}",
         [&] { return failed(run<std::optional<Error>>([&](auto d) {
                   provider.move({101, 5005, 1001}, d);
               })); }},
        {"upload 200 refused", "POST", "/api/v1/blobs", 200, R"({"blob":{"signed_id":"s"}})",
         [&] {
             return !run<Result<UploadBackendDocumentResponse>>([&](auto d) {
                         provider.upload({FormData::fromBytes("x"), "x"}, d);
                     }).ok();
         }},
        {"upload blob without signed_id", "POST", "/api/v1/blobs", 201, R"({"blob":{},"other":1})",
         [&] {
             return !run<Result<UploadBackendDocumentResponse>>([&](auto d) {
                         provider.upload({FormData::fromBytes("x"), "x"}, d);
                     }).ok();
         }},
        {"add entry without blob_signed_id", "POST", "/api/v1/clients/101/documents/batch_create", 200,
         R"({"documents":[{"id":1,"name":"x"}]})",
         [&] { return !run<Result<AddBackendDocumentsResponse>>([&](auto d) { provider.add({101}, d); }).ok(); }},
        {"rename 200 with any body passes", "PATCH", "/api/v1/clients/101/documents/5005", 200, "not json",
         [&] { return !failed(run<std::optional<Error>>([&](auto d) {
                   provider.rename({101, 5005, "x"}, d);
               })); }},
        {"add with an empty list passes", "POST", "/api/v1/clients/101/documents/batch_create", 200,
         R"({"documents":[]})",
         [&] { return run<Result<AddBackendDocumentsResponse>>([&](auto d) { provider.add({101}, d); }).ok(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        answerNext(c.method, c.path, c.status, c.body);
        EXPECT_TRUE(c.fails());
    }
}

// Needs no portal: these are conversions on the request records themselves, so a plain TEST is
// enough.
TEST(DocumentRecords, MimeTypesAndPaths) {
    using MimeType = UploadBackendDocumentRequest::MimeType;
    EXPECT_EQ(UploadBackendDocumentRequest::mimeTypeFromRawValue("application/pdf"), MimeType::pdf);
    EXPECT_EQ(UploadBackendDocumentRequest::mimeTypeFromRawValue("application/octet-stream"), MimeType::blob);
    // Raw MIME values must match exactly, including case, while a file extension is matched
    // without regard to case, as "Report.PDF" below shows.
    EXPECT_EQ(UploadBackendDocumentRequest::mimeTypeFromRawValue("Application/PDF"), std::nullopt);
    EXPECT_EQ(UploadBackendDocumentRequest::mimeTypeFromRawValue(""), std::nullopt);
    EXPECT_EQ(UploadBackendDocumentRequest::mimeTypeForFileName("Report.PDF"), MimeType::pdf);
    // Only the last extension counts, so a zip with .pdf in the middle of its name is a blob, as
    // is a name with no extension.
    EXPECT_EQ(UploadBackendDocumentRequest::mimeTypeForFileName("scan.pdf.zip"), MimeType::blob);
    EXPECT_EQ(UploadBackendDocumentRequest::mimeTypeForFileName("README"), MimeType::blob);
    // Paths are relative, with no leading slash. This one carries its own app/ prefix, while the
    // folder paths below start at clients/ and gain /api/v1/ when they are sent.
    EXPECT_EQ((DownloadBackendDocumentRequest{12, 345}.apiPath()), "app/clients/12/docs/downloads/345");
    // The two ids are joined by an underscore, so a negative id keeps its sign and the parts stay
    // distinct.
    EXPECT_EQ((DownloadBackendDocumentRequest{12, -345}.fileId()), "12_-345");
    EXPECT_EQ((DownloadBackendDirectorySubtreeRequest{42, RootDir::dirId(7)}.apiPath()), "clients/42/directories/7");
    EXPECT_EQ((DownloadBackendDirectorySubtreeRequest{42, RootDir::root()}.apiPath()), "clients/42/directories/");
    // With no includes set, the body still has the key with an empty list.
    EXPECT_EQ(CurrentActorRequest{}.jsonBody().dump(), R"({"includes":[]})");
    EXPECT_EQ(CurrentActorRequest::includeFromRawValue("policy"), CurrentActorRequest::Include::policy);
    EXPECT_EQ(CurrentActorRequest::includeFromRawValue("Policy"), std::nullopt);
}

}  // namespace
}  // namespace vellora::fuse::testing
