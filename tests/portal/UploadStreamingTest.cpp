#include <gtest/gtest.h>

#include <curl/curl.h>

#include <filesystem>
#include <string>

#include "FakePortal.h"

// The portal's upload route writes a file part to disk as it arrives: a
// part larger than the memory limit is never held whole in memory, and the
// document made from it is served back from its file.
namespace {

using vellora::portal::FakePortal;
using Json = nlohmann::json;

struct Reply {
    long status = 0;
    std::string body;
};

class UploadStreamingTest : public ::testing::Test {
protected:
    void SetUp() override {
        portal_ = FakePortal::fromFixtureFile(VL_PORTAL_FIXTURES "/demo.json");
        port_ = portal_->start();
        ASSERT_GT(port_, 0);
    }

    // A request to demo.portal.test, connected to 127.0.0.1; with `upload`,
    // a multipart form whose part "file" holds it.
    Reply send(const std::string& method, const std::string& pathAndQuery, const std::string* upload,
               const std::string& body = "") {
        Reply reply;
        CURL* curl = curl_easy_init();
        const std::string url = "http://demo.portal.test:" + std::to_string(port_) + pathAndQuery;
        const std::string connectTo = "::127.0.0.1:" + std::to_string(port_);
        curl_slist* connect = curl_slist_append(nullptr, connectTo.c_str());
        curl_slist* headers = curl_slist_append(nullptr, "Expect:");
        if (!upload && method != "GET") headers = curl_slist_append(headers, "Content-Type: application/json");
        curl_mime* mime = nullptr;
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        if (upload) {
            mime = curl_mime_init(curl);
            curl_mimepart* part = curl_mime_addpart(mime);
            curl_mime_name(part, "file");
            curl_mime_filename(part, "big.bin");
            curl_mime_type(part, "application/octet-stream");
            curl_mime_data(part, upload->data(), upload->size());
            curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
        } else if (method != "GET") {
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        }
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(
            curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
                static_cast<std::string*>(out)->append(data, size * count);
                return size * count;
            });
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
        EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
        curl_mime_free(mime);
        curl_slist_free_all(headers);
        curl_slist_free_all(connect);
        curl_easy_cleanup(curl);
        return reply;
    }

    std::unique_ptr<FakePortal> portal_;
    int port_ = 0;
};

TEST_F(UploadStreamingTest, PartsPastTheMemoryLimitLiveOnDiskAndDownloadWhole) {
    portal_->setUploadMemoryLimit(1 << 20);
    struct Case {
        const char* what;
        std::size_t size;
        bool inMemory;
    } cases[] = {{"a part within the limit", 1000, true}, {"a part past the limit", 5u << 20, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string data(c.size, '\0');
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 23);
        portal_->clearRequests();
        const auto blob = send("POST", "/api/v1/blobs?auth_token=demo-token", &data);
        ASSERT_EQ(blob.status, 201) << blob.body;
        const auto signedId = Json::parse(blob.body)["blob"]["signed_id"].get<std::string>();
        EXPECT_EQ(Json::parse(blob.body)["blob"]["byte_size"], c.size);

        const auto [held, onDisk] = portal_->withState([&](vellora::portal::PortalState& state) {
            auto& firm = *state.firm("demo");
            return std::pair{firm.blobContents[signedId].size(), firm.blobFiles.count(signedId)};
        });
        EXPECT_EQ(held, c.inMemory ? c.size : 0u);
        EXPECT_EQ(onDisk, c.inMemory ? 0u : 1u);
        const auto recorded = portal_->requests();
        ASSERT_EQ(recorded.size(), 1u);
        ASSERT_EQ(recorded[0].files.size(), 1u);
        EXPECT_EQ(recorded[0].files[0].filename, "big.bin");
        EXPECT_EQ(recorded[0].files[0].content.size(), c.inMemory ? c.size : 0u);

        const std::string create =
            R"({"documents":[{"blob_signed_id":")" + signedId + R"(","name":"big.bin","doc_dir_id":1003}]})";
        const auto made =
            send("POST", "/api/v1/clients/101/documents/batch_create?auth_token=demo-token", nullptr, create);
        ASSERT_EQ(made.status, 200) << made.body;
        const auto id = Json::parse(made.body)["documents"][0]["id"].get<std::int64_t>();
        const auto listed = portal_->withState(
            [&](vellora::portal::PortalState& state) { return state.firm("demo")->documents.at(id)["file_size"]; });
        EXPECT_EQ(listed, c.size);
        const auto download =
            send("GET", "/app/clients/101/docs/downloads/" + std::to_string(id) + "?auth_token=demo-token", nullptr);
        EXPECT_EQ(download.status, 200);
        EXPECT_TRUE(download.body == data) << "the document comes back byte for byte";
    }
}

}  // namespace
