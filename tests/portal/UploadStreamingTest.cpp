/*
 * Uploads one part below the memory limit and one above it, and follows each through the portal.
 * The signed id from the upload finds the bytes in the portal's state and names the blob when a
 * document is made; the document's id then leads to the download, which must equal the data sent.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "PortalRequestFixture.h"

// The portal's upload route writes a file part to disk as it arrives: a
// part larger than the memory limit is never held whole in memory, and the
// document made from it is served back from its file.
namespace {

using Json = nlohmann::json;

using vellora::portal::testing::Reply;

class UploadStreamingTest : public vellora::portal::testing::PortalRequestFixture {};

TEST_F(UploadStreamingTest, PartsPastTheMemoryLimitLiveOnDiskAndDownloadWhole) {
    // 1 << 20 is 1,048,576 bytes: the 1000-byte part stays under it, and the other, 5,242,880
    // bytes, is five times as large.
    portal_->setUploadMemoryLimit(1 << 20);
    struct Case {
        const char* what;
        std::size_t size;
        bool inMemory;
    } cases[] = {{"a part within the limit", 1000, true}, {"a part past the limit", 5u << 20, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string data(c.size, '\0');
        // The pattern repeats after 23 bytes, which divides no power of two, so a lost or repeated
        // block of such a size would shift the letters and show up in the final comparison.
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 23);
        // Leaves the upload as the single recorded request checked below.
        portal_->clearRequests();
        const auto blob = sendFile("/api/v1/blobs?auth_token=demo-token", data);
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
        const auto made = send("POST", "/api/v1/clients/101/documents/batch_create?auth_token=demo-token", create);
        ASSERT_EQ(made.status, 200) << made.body;
        const auto id = Json::parse(made.body)["documents"][0]["id"].get<std::int64_t>();
        const auto listed = portal_->withState(
            [&](vellora::portal::PortalState& state) { return state.firm("demo")->documents.at(id)["file_size"]; });
        EXPECT_EQ(listed, c.size);
        const auto download =
            send("GET", "/app/clients/101/docs/downloads/" + std::to_string(id) + "?auth_token=demo-token");
        EXPECT_EQ(download.status, 200);
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both bodies, megabytes of
        // them, on a mismatch.
        EXPECT_TRUE(download.body == data) << "the document comes back byte for byte";
    }
}

}  // namespace
