/*
 * Sends HTTP requests to the portal the fixture runs and checks the status, the JSON answer and
 * the portal's own state. The tests cover refused tokens, refused changes, things created and then
 * read back, and folder reads after each kind of change. Requests go through send, while withState
 * reaches the same state directly, so a test can compare what was answered with what is held.
 * Within a test the steps share one state, so later steps build on earlier ones.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "PortalRequestFixture.h"

namespace {

using Json = nlohmann::json;

using vellora::portal::testing::Reply;

class DriveRoutesTest : public vellora::portal::testing::PortalRequestFixture {};

TEST_F(DriveRoutesTest, EveryDriveEndpointWantsAValidToken) {
    struct Route {
        const char* method;
        const char* path;
    } routes[] = {
        {"GET", "/api/v1/clients"},
        {"POST", "/api/v1/clients"},
        {"GET", "/api/v1/clients/101/directories/"},
        {"GET", "/api/v1/clients/101/directories/1001"},
        {"POST", "/api/v1/directories"},
        {"PATCH", "/api/v1/clients/101/directories/1001"},
        {"DELETE", "/api/v1/clients/101/directories/1001"},
        {"POST", "/api/v1/clients/101/document_tree_nodes/move"},
        {"GET", "/app/clients/101/docs/downloads/5001"},
        {"POST", "/api/v1/blobs"},
        {"POST", "/api/v1/clients/101/documents/batch_create"},
        {"PATCH", "/api/v1/clients/101/documents/5001"},
        {"DELETE", "/api/v1/clients/101/documents/5001"},
    };
    for (const auto& route : routes) {
        // Thirteen routes with two queries each make 26 requests, and the trace names the one that
        // fails.
        for (const std::string query : {"", "?auth_token=wrong"}) {
            SCOPED_TRACE(std::string(route.method) + " " + route.path + query);
            // The body is readable JSON, so a 401 cannot be mixed up with the 400 that an
            // unreadable body gets.
            const auto reply = send(route.method, route.path + query, "{}");
            EXPECT_EQ(reply.status, 401);
            // The answer repeats the code inside its body, in the one-element "general" list that
            // RouteContext::error builds.
            EXPECT_EQ(Json::parse(reply.body)["errors"]["general"][0]["code"], 401);
        }
    }
    // The count would show a DELETE or batch_create that acted before it was refused.
    EXPECT_EQ(portal_->withState([](vellora::portal::PortalState& s) { return s.firm("demo")->documents.size(); }), 6u)
        << "nothing changed";
}

// Ten requests run one after another on the same state. Their effects would add up, so one
// comparison at the end covers them all.
TEST_F(DriveRoutesTest, RefusalsChangeNothing) {
    struct Case {
        const char* what;
        const char* method;
        const char* path;
        const char* body;
        // Things the client does not have give 404, readable requests that break a rule give 422,
        // and an unreadable body gives 400. The move of 5001 together with the unknown 9 must fail
        // as a whole, so 5001 has to stay where it was.
        long status;
    } cases[] = {
        {"another client's folder", "GET", "/api/v1/clients/102/directories/1001", "", 404},
        {"another client's document", "GET", "/app/clients/102/docs/downloads/5001", "", 404},
        {"unknown client", "GET", "/api/v1/clients/999/directories/", "", 404},
        {"folder into its own subtree", "POST", "/api/v1/clients/101/document_tree_nodes/move",
         R"({"directory_ids":[1001],"target_directory_id":1002})", 422},
        {"move of a document and an unknown one", "POST", "/api/v1/clients/101/document_tree_nodes/move",
         R"({"document_ids":[5001,9],"target_directory_id":1004})", 404},
        {"duplicate folder name", "POST", "/api/v1/directories", R"({"directory":{"parent_id":1001,"name":"2022"}})",
         422},
        {"blank folder name", "PATCH", "/api/v1/clients/101/directories/1002", R"({"directory":{"name":""}})", 422},
        // The portal answers a batch per document: this one comes back with
        // "errors" and nothing is made.
        {"unknown blob", "POST", "/api/v1/clients/101/documents/batch_create",
         R"({"documents":[{"blob_signed_id":"nope","name":"x","doc_dir_id":1004}]})", 200},
        {"client without a name", "POST", "/api/v1/clients", R"({"client_assignments_attributes":[]})", 422},
        {"body that is not JSON", "POST", "/api/v1/directories", "name=x", 400},
    };
    // Dumping to text inside withState fixes the values at this moment; references into the firm
    // would follow later changes and compare equal to themselves.
    const auto before = portal_->withState([](vellora::portal::PortalState& s) {
        const auto& firm = *s.firm("demo");
        return Json{{"d", firm.directories}, {"docs", firm.documents}, {"c", firm.clients}}.dump();
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // EXPECT lets the remaining cases run after a failure.
        EXPECT_EQ(send(c.method, std::string(c.path) + "?auth_token=demo-token", c.body).status, c.status);
    }
    const auto after = portal_->withState([](vellora::portal::PortalState& s) {
        const auto& firm = *s.firm("demo");
        return Json{{"d", firm.directories}, {"docs", firm.documents}, {"c", firm.clients}}.dump();
    });
    EXPECT_EQ(before, after);
}

TEST_F(DriveRoutesTest, CreatedFoldersAndClientsAreServedBack) {
    auto created =
        send("POST", "/api/v1/directories?auth_token=demo-token", R"({"directory":{"parent_id":1002,"name":"Q1"}})");
    // The id is read from this answer, so the test stops here if the folder was not made.
    ASSERT_EQ(created.status, 201);
    const auto id = Json::parse(created.body)["directory"]["id"].get<std::int64_t>();
    // The new folder sits two levels below 1001, inside 1002, so a subtree of two shows that the
    // read goes deeper than direct children. The parent comes first, hence index 1 for the new
    // one.
    const auto tree = Json::parse(
        send("GET", "/api/v1/clients/101/directories/1001?auth_token=demo-token&includes%5B%5D=subtree").body);
    ASSERT_EQ(tree["subtree"].size(), 2u);
    EXPECT_EQ(tree["subtree"][1]["id"], id);
    EXPECT_EQ(tree["subtree"][1]["parent_id"], 1002);
    // The path is joined from the names of the folders above, down to the new folder at the end of
    // the list.
    const auto list = Json::parse(send("GET", "/api/v1/clients/101/directories/?auth_token=demo-token").body);
    EXPECT_EQ(list["directories"].back()["path"], "Tax Returns/2022/Q1");

    ASSERT_EQ(send("POST", "/api/v1/clients?auth_token=demo-token",
                   R"({"account_name":"New","client_assignments_attributes":[]})")
                  .status,
              201);
    // Two clients on page two at two per page means four in all: three from before and the new
    // one, which comes last.
    const auto page = Json::parse(send("GET", "/api/v1/clients?auth_token=demo-token&per=2&page=2").body);
    EXPECT_EQ(page["clients"].size(), 2u);
    EXPECT_EQ(page["clients"][1]["account_name"], "New");
    EXPECT_EQ(page["meta"]["total_pages"], 2);
    EXPECT_FALSE(page.contains("no_filters_meta"));
}

// A folder read answers from the state as it is now, whichever way it
// changed: through the state itself or through a request.
TEST_F(DriveRoutesTest, AFolderReadFollowsEveryChangeOfTheState) {
    // Flattens an answer into one list, subfolders before documents. The "folder " prefix keeps a
    // folder apart from a document of the same name.
    const auto read = [&] {
        const auto answer = Json::parse(send("GET",
                                             "/api/v1/clients/101/directories/1003?auth_token=demo-token"
                                             "&includes%5B%5D=subtree&includes%5B%5D=documents")
                                            .body);
        std::vector<std::string> out;
        for (const auto& folder : answer["subtree"]) out.push_back("folder " + folder["name"].get<std::string>());
        for (const auto& document : answer["documents"]) out.push_back(document["name"].get<std::string>());
        return out;
    };
    using Names = std::vector<std::string>;
    // This first read also makes the portal build its folder index, so an index kept too long
    // would show up in the cases below.
    EXPECT_EQ(read(), (Names{"W-2 2023.pdf", "Receipts.txt"}));
    // The cases run in order and each builds on the one before: late.pdf, added first, is still
    // expected in the last.
    struct Case {
        const char* what;
        std::function<void()> change;
        Names expected;
    } cases[] = {
        {"a document added in the state",
         [&] {
             // No route handler runs for this change, so the count that addRoute keeps does not
             // cover it; the next read must see the document all the same.
             portal_->withState([](vellora::portal::PortalState& s) {
                 s.firm("demo")->documents[7001] = {{"name", "late.pdf"},
                                                    {"client_id", 101},
                                                    {"doc_dir_id", 1003},
                                                    {"file_size", 1},
                                                    {"uploaded_at", "2024-05-01T00:00:00.000Z"}};
             });
         },
         {"W-2 2023.pdf", "Receipts.txt", "late.pdf"}},
        {"a document deleted by a request",
         [&] { EXPECT_EQ(send("DELETE", "/api/v1/clients/101/documents/5003?auth_token=demo-token").status, 204); },
         {"Receipts.txt", "late.pdf"}},
        {"a folder moved in by a request",
         [&] {
             // Folder 1002, named 2022, leaves 1001 for 1003 and is listed ahead of the documents.
             EXPECT_EQ(send("POST", "/api/v1/clients/101/document_tree_nodes/move?auth_token=demo-token",
                            R"({"target_directory_id":1003,"directory_ids":[1002]})")
                           .status,
                       204);
         },
         {"folder 2022", "Receipts.txt", "late.pdf"}},
        {"a folder taken out in the state",
         [&] {
             // Only parent_id is set back to 1001. That is enough, because folders are found by
             // this field; at() throws if the folder is missing instead of making an empty one.
             portal_->withState(
                 [](vellora::portal::PortalState& s) { s.firm("demo")->directories.at(1002)["parent_id"] = 1001; });
         },
         {"Receipts.txt", "late.pdf"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        EXPECT_EQ(read(), c.expected);
    }
}

}  // namespace
