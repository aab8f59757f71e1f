// Transfer benchmark: downloads and uploads a 64 MiB document through the
// drive's REST client against the fake portal and, in the same run, with the
// curl command line against the same portal. Prints one "name value unit"
// line per figure; the ratios (client / curl) are what to watch, since the
// machines are shared and noisy.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "FakePortal.h"
#include "catalogue/AuthenticationController.h"
#include "foundation/InternalConstants.h"
#include "rest/ApiDocumentsProvider.h"
#include "rest/InMemorySessionStore.h"
#include "rest/NetworkActivityLogger.h"

namespace {

using namespace vellora;

// Fixes the size of the served document, the size each download must have on disk and the
// numerator of the MiB/s figures, so the three can't drift apart.
const std::size_t documentSize = bench::sized<std::size_t>(64u * 1024u * 1024u, 1024u * 1024u);
const int rounds = bench::sized(5, 1);

// The best of several rounds of a transfer that must succeed.
double best(const std::function<bool()>& work) {
    // A failed round ends the process instead of returning, because a transfer cut short could
    // otherwise win as the fastest time.
    return bench::best(rounds, [&](int) {
        if (!work()) {
            std::cerr << "transfer failed\n";
            std::exit(1);
        }
    });
}

// True only for exit status 0; the callers pass --fail so that an HTTP error status also gives a
// nonzero exit.
bool runCurl(const std::vector<std::string>& arguments) {
    return bench::runProgram(arguments) == 0;
}

// Turns a callback-style call into a blocking one. The callback must run exactly once: without it
// get() never returns a value, and a second set_value throws. It must also not depend on the
// calling thread, which is blocked here. Callers name T, since it can't be deduced from a lambda.
template <typename T>
T wait(std::function<void(std::function<void(T)>)> start) {
    // Shared because std::function needs a copyable callable and a promise can only be moved.
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    start([promise](T value) { promise->set_value(std::move(value)); });
    return future.get();
}

void print(const std::string& name, double value, const std::string& unit) {
    bench::print(stdout, name, value, unit);
}

}  // namespace

int main() {
    // The process id keeps runs going on at the same time out of each other's folders.
    const auto scratch = std::filesystem::temp_directory_path() / ("vellora-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(scratch);
    fuse::internal::Constants::setCacheDir(scratch / "cache");

    auto portal = portal::FakePortal::fromFixtureFile(VL_PORTAL_FIXTURES "/demo.json");
    const int port = portal->start();
    if (port < 0) return 1;

    std::string content(documentSize, '\0');
    // A repeatable, non-constant pattern: each byte is bits 24 to 31 of the product, so index 0
    // gives 0, index 1 gives 158 and index 2 gives 60.
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 2654435761u) >> 24);
    portal->withState([&](portal::PortalState& state) {
        auto& firm = *state.firm("demo");
        // Ids 9001 and 101 must match those in downloadUrl and in the provider.download call
        // below.
        firm.documents[9001] = {{"name", "big.bin"},
                                {"client_id", 101},
                                {"doc_dir_id", 1004},
                                {"file_size", content.size()},
                                {"uploaded_at", portal::portalNow()}};
        firm.documentContents[9001] = content;
        return 0;
    });
    const auto uploadFile = scratch / "upload.bin";
    // The temporary stream closes at the end of this statement, so the file is complete before any
    // upload reads it.
    std::ofstream(uploadFile, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));

    auto configuration = fuse::ApiClientConfiguration::defaults();
    configuration.serverUrl = "http://portal.test:" + std::to_string(port);
    configuration.hostMappings = {{"", 0, "127.0.0.1", 0}};
    auto client = fuse::ApiClient::create(configuration);
    auto store = std::make_shared<fuse::InMemorySessionStore>();
    store->replaceUser("demo-token", "demo");
    client->authenticationController().setDataStack(store);
    fuse::ApiDocumentsProvider provider(client);
    // The benchmark measures transfers, not the log.
    fuse::NetworkActivityLogger::shared().setLevel(fuse::NetworkActivityLoggerLevel::off);

    const std::string base = "http://demo.portal.test:" + std::to_string(port);
    // Empty host and port fields match every request, so curl connects to the loopback address
    // while the URL, and thus the Host header, keeps the firm's name.
    const std::string connectTo = "::127.0.0.1:" + std::to_string(port);
    const std::string downloadUrl = base + "/app/clients/101/docs/downloads/9001?auth_token=demo-token";
    const std::string uploadUrl = base + "/api/v1/blobs?auth_token=demo-token";
    const auto curlOutput = (scratch / "curl-download.bin").string();

    const double clientDownload = best([&] {
        const auto path = wait<fuse::Result<std::string>>([&](auto done) {
            provider.download({101, 9001}, fuse::FileCompletion(done));
        });
        // Checking the size makes a truncated file count as a failure.
        return path.ok() && std::filesystem::file_size(path.value()) == documentSize;
    });
    const double curlDownload = best([&] {
        // The time includes starting the curl process, in every round.
        return runCurl({"curl", "-sS", "--fail", "-o", curlOutput, "--connect-to", connectTo, downloadUrl}) &&
               std::filesystem::file_size(curlOutput) == documentSize;
    });
    const double clientUpload = best([&] {
        const auto blob = wait<fuse::Result<fuse::UploadBackendDocumentResponse>>([&](auto done) {
            provider.upload({fuse::FormData::fromFile(uploadFile), "big.bin"},
                            fuse::RecordCompletion<fuse::UploadBackendDocumentResponse>(done));
        });
        return blob.ok();
    });
    const double curlUpload = best([&] {
        // The empty "Expect:" removes that header, so curl doesn't pause for an interim reply
        // before sending the body.
        return runCurl({"curl", "-sS", "--fail", "-o", "/dev/null", "-H", "Expect:", "--connect-to", connectTo, "-F",
                        "file=@" + uploadFile.string() + ";type=application/octet-stream", uploadUrl});
    });

    const double mebibytes = static_cast<double>(documentSize) / (1024.0 * 1024.0);
    print("transfer_download_client", mebibytes / clientDownload, "MiB/s");
    print("transfer_download_curl", mebibytes / curlDownload, "MiB/s");
    // Dividing times this way gives client speed over curl speed: for 64 MiB in 0.5 s against 0.4
    // s, 128 and 160 MiB/s, the ratio is 0.8. Above 1 the client is faster.
    print("transfer_download_ratio", curlDownload / clientDownload, "ratio");
    print("transfer_upload_client", mebibytes / clientUpload, "MiB/s");
    print("transfer_upload_curl", mebibytes / curlUpload, "MiB/s");
    print("transfer_upload_ratio", curlUpload / clientUpload, "ratio");

    client.reset();
    portal->stop();
    std::filesystem::remove_all(scratch);
    return 0;
}
