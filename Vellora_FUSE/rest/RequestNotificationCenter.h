#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Export.h"

namespace vellora::fuse {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What the REST client tells observers about one request. The URL is the one
// sent, token included: observers mask it before they show it.
struct NetworkRequestInfo {
    std::uint64_t id = 0;
    std::string method;
    std::string url;
    // Request headers; none for a request sent with curl's defaults only.
    std::optional<HeaderList> requestHeaders;
    // The request body when it is held in memory (JSON bodies); none for
    // bodiless and streamed (multipart) requests.
    std::optional<std::string> requestBody;
    // True when the answer is collected in memory; false for downloads,
    // which go to a file.
    bool collectsBody = true;

    // Set when the request finished.
    std::optional<long> statusCode;
    HeaderList responseHeaders;
    std::optional<std::string> responseBody;
    // A failure of the transfer itself (no connection, time-out, cut-off
    // answer, cancellation), in words.
    std::optional<std::string> errorDescription;
    double elapsedSeconds = 0;
};

// Announces the start and the end of every request of the REST client.
// Observers run on the client's I/O thread (the end of a request refused
// while the client shuts down, on the sending thread) and must hand work
// off at once.
class VELLORA_FUSE_EXPORT RequestNotificationCenter {
public:
    using Observer = std::function<void(const NetworkRequestInfo&)>;

    static RequestNotificationCenter& shared();

    // Replaces any registration of `owner`.
    void addObserver(const void* owner, Observer didResume, Observer didFinish);
    void removeObserver(const void* owner);

    void postDidResume(const NetworkRequestInfo& info);
    void postDidFinish(const NetworkRequestInfo& info);

private:
    struct Registration {
        const void* owner;
        Observer didResume;
        Observer didFinish;
    };
    std::vector<Registration> snapshot() const;

    mutable std::mutex mutex_;
    std::vector<Registration> registrations_;
};

}  // namespace vellora::fuse
