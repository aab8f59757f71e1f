/*
 * Starts a fresh fake portal for each test and sends it real HTTP requests through curl. SetUp
 * loads the fixture and keeps the port that start() returns, which the URL and the connection
 * override of later requests use. Both send() and sendFile() end in request(), which makes a new
 * curl handle per call, so no cookies or connections carry over between requests. Tests get the
 * status and body in a Reply and can read the portal's state through portal_.
 */
#pragma once

// The fake portal started from the demo fixture, and single requests sent to
// it with curl as a client sends them: to demo.portal.test by name, the
// connection going to 127.0.0.1 without name resolution.

#include <gtest/gtest.h>

#include <curl/curl.h>

#include <memory>
#include <string>

#include "FakePortal.h"

namespace vellora::portal::testing {

struct Reply {
    long status = 0;
    std::string body;
};

class PortalRequestFixture : public ::testing::Test {
protected:
    void SetUp() override {
        portal_ = FakePortal::fromFixtureFile(VL_PORTAL_FIXTURES "/demo.json");
        port_ = portal_->start();
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no request goes out
        // with a port of 0.
        ASSERT_GT(port_, 0);
    }

    // One request; a body other than GET's goes as JSON.
    Reply send(const std::string& method, const std::string& pathAndQuery, const std::string& body = "") {
        return request(method, pathAndQuery, nullptr, body);
    }

    // A POST of a multipart form whose part "file" holds `data`.
    Reply sendFile(const std::string& pathAndQuery, const std::string& data) {
        return request("POST", pathAndQuery, &data, "");
    }

    std::unique_ptr<FakePortal> portal_;
    int port_ = 0;

private:
    Reply request(const std::string& method, const std::string& pathAndQuery, const std::string* upload,
                  const std::string& body) {
        Reply reply;
        CURL* curl = curl_easy_init();
        const std::string url = "http://demo.portal.test:" + std::to_string(port_) + pathAndQuery;
        // The empty host and port before the address match any target, so the URL keeps its name,
        // and with it the Host header.
        const std::string connectTo = "::127.0.0.1:" + std::to_string(port_);
        curl_slist* connect = curl_slist_append(nullptr, connectTo.c_str());
        // A header name with nothing after the colon removes curl's own header, so a large body is
        // not held back waiting for a 100 Continue.
        curl_slist* headers = curl_slist_append(nullptr, "Expect:");
        // An upload is left out because curl writes its multipart Content-Type itself, with the
        // boundary.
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
            // curl copies the bytes here, and the explicit size keeps zero bytes inside the data.
            curl_mime_data(part, upload->data(), upload->size());
            curl_easy_setopt(curl, CURLOPT_MIMEPOST, mime);
        } else if (method != "GET") {
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
            // curl keeps only the pointer, so `body` must outlive the transfer. This option
            // implies POST; the custom request above puts the real verb in its place.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
        }
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 20L);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // The plus turns the lambda into a plain function pointer, which a variadic call needs.
        // Returning less than was received would abort the transfer.
        curl_easy_setopt(
            curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t count, void* out) {
                static_cast<std::string*>(out)->append(data, size * count);
                return size * count;
            });
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
        // EXPECT rather than ASSERT lets the cleanup below run after a failed transfer; status is
        // then 0 if no response came.
        EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
        curl_mime_free(mime);
        curl_slist_free_all(headers);
        curl_slist_free_all(connect);
        curl_easy_cleanup(curl);
        return reply;
    }
};

}  // namespace vellora::portal::testing
