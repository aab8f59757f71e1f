#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "PortalState.h"

namespace httplib {
class DataSink;
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace vellora::portal {

// One request as the portal received it.
struct RecordedRequest {
    std::string method;
    std::string path;
    std::string rawQuery;                             // as sent, still percent-encoded
    std::multimap<std::string, std::string> query;    // decoded
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string body;  // a JSON or form body; empty for multipart forms, whose parts are in `files`
    struct File {
        std::string name;
        std::string filename;
        std::string contentType;
        std::string content;
    };
    std::vector<File> files;
    std::string host;  // the Host header without its port
    std::string firm;  // the firm sub-domain; empty for the bare server host

    std::optional<std::string> queryValue(const std::string& key) const;
    std::vector<std::string> queryValues(const std::string& key) const;
    std::optional<std::string> header(const std::string& lowerCaseName) const;
};

// A fault for the n-th request (counted from 1; 0 means every one) whose
// method and path match. The path matches exactly, or as a prefix when it
// ends in "*".
//
// The streamed kinds make their bodies as they send them, so a body of any
// size (or one without end) costs the portal no memory. Where a body is
// grown, the filler ('x') goes in place of the marker Fault::kFill in
// `body`, or after the body when it has none: put the marker inside a JSON
// string to keep the answer valid JSON. The control route takes a fault as
// JSON with the keys method, path, nth, kind, status, body, delay_ms, size,
// bytes_per_second and chunked.
struct Fault {
    enum class Kind {
        status,    // answer `status` with `body` instead of the real answer
        delay,     // wait `delay`, then answer normally
        stall,     // hold the request without answering until `delay` passes or the portal stops
        drop,      // send the headers of a `status` answer, then close the connection without a body
        truncate,  // answer normally but cut the body off half way
        trickle,   // the real answer (or `status` with `body` when a body is given) sent `bytesPerSecond` a second
        huge,      // answer `status` with `body` grown to `size` bytes
        endless,   // answer `status` with a chunked body that never ends: `body` up to the marker, then filler
        patch      // answer normally with the JSON answer merge-patched by the JSON `body`
                   // ({"meta": {"total_pages": 1e30}} changes that one value)
    };
    static constexpr char kFill[] = "{{fill}}";

    std::string method;
    std::string path;
    int nth = 1;
    Kind kind = Kind::status;
    int status = 500;
    std::string body;
    std::chrono::milliseconds delay{0};
    // huge: the size of the whole body.
    std::uint64_t size = 0;
    // trickle: the pace; huge, endless: a pace too, or 0 for as fast as the
    // client reads.
    std::uint64_t bytesPerSecond = 0;
    // trickle, huge: a chunked body instead of one announced by its
    // Content-Length.
    bool chunked = false;

    static Fault fromJson(const nlohmann::json& json);
};

// A firm's folders by their client and by the folder they lie in, and its
// documents by their folder, ids ascending.
struct FirmIndex {
    std::map<std::int64_t, std::vector<std::int64_t>> clientFolders;  // by client_id
    std::map<std::int64_t, std::vector<std::int64_t>> folders;        // by parent_id
    std::map<std::int64_t, std::vector<std::int64_t>> documents;      // by doc_dir_id

    static FirmIndex of(const FirmState& firm);
};

// What a route handler gets: the request, the firm it is addressed to (none
// for the bare server host) and the state, under the portal's lock.
struct RouteContext {
    const httplib::Request& request;
    httplib::Response& response;
    PortalState& state;
    FirmState* firm;
    // For GET requests, which leave the state as it is: the firm's index,
    // kept until the state may have changed. None for other requests.
    const FirmIndex* index = nullptr;

    // Every folder of the client `clientId`, the folders directly in
    // `parentId` and the documents in `folderId`, ids ascending.
    std::vector<std::int64_t> foldersOf(std::int64_t clientId) const;
    std::vector<std::int64_t> foldersIn(std::int64_t parentId) const;
    std::vector<std::int64_t> documentsIn(std::int64_t folderId) const;

    // The signed-in user of the request's auth_token in its firm; none when
    // the token is missing or unknown.
    nlohmann::json* user() const;
    void json(int status, const nlohmann::json& body) const;
    // The portal's error shape: {"errors": {"general": [{code, message, reason}]}}.
    void error(int status, int code, const std::string& message, const std::string& reason) const;
    void unauthorized() const;
};

using RouteHandler = std::function<void(RouteContext&)>;

struct GeneratedBody;

// One part of a multipart upload, as the portal stored it: always in a file
// of the portal's upload folder, and also in memory when it is no larger
// than the portal's upload memory limit.
struct UploadedPart {
    std::string name;
    std::string filename;
    std::string contentType;
    std::filesystem::path file;
    std::uint64_t size = 0;
    std::optional<std::string> content;
};
using UploadHandler = std::function<void(RouteContext&, const std::vector<UploadedPart>&)>;

// The fake portal: cpp-httplib on 127.0.0.1. Serves `<firm>.<serverHost>`
// for every firm of the fixture and the bare `<serverHost>`; refuses others.
class FakePortal {
public:
    explicit FakePortal(PortalState state, std::string serverHost = "portal.test");
    ~FakePortal();
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;

    static std::unique_ptr<FakePortal> fromFixtureFile(const std::filesystem::path& fixture,
                                                       std::string serverHost = "portal.test");

    // Starts listening on 127.0.0.1; port 0 takes a free port. Returns the
    // port, or -1 when it cannot bind.
    int start(int port = 0);
    void stop();

    int port() const { return port_; }
    const std::string& serverHost() const { return serverHost_; }
    // "http://127.0.0.1:PORT"
    std::string address() const;
    // "http://<firm>.<serverHost>:PORT": the URL a client should believe it
    // talks to; connect it to address() without touching name resolution.
    std::string firmUrl(const std::string& firm) const;

    void addRoute(const std::string& method, const std::string& pattern, RouteHandler handler);
    // A POST route whose multipart body is written to disk as it arrives,
    // so that an upload of any size never sits whole in memory.
    void addUploadRoute(const std::string& pattern, UploadHandler handler);
    // Parts up to this size are also kept in memory (recorded requests and
    // blobs hold their bytes); larger ones live only in the upload folder.
    void setUploadMemoryLimit(std::uint64_t bytes) { uploadMemoryLimit_ = bytes; }
    std::uint64_t uploadMemoryLimit() const { return uploadMemoryLimit_; }
    // Where parts are stored; made at the first upload, so that a portal
    // that takes none (or a process that ends without destroying it) leaves
    // no folder behind. Empty until then, or when it cannot be made.
    std::filesystem::path uploadFolder() const;

    std::vector<RecordedRequest> requests() const;
    void clearRequests();
    void addFault(Fault fault);
    void clearFaults();

    // Holds every request to `method` and `path` (a pattern as a fault's)
    // unanswered, before its body is read, until releaseHeldRequests() or
    // the portal stops; then it is served as usual. One hold at a time:
    // another replaces it. heldRequests() tells how many wait now, and
    // mostHeldRequests() the most that waited together since the hold began:
    // with every upload held, how many the client sends at once.
    void holdRequests(const std::string& method, const std::string& path);
    void releaseHeldRequests();
    int heldRequests() const;
    int mostHeldRequests() const;

    // Runs `f` on the state under the portal's lock.
    template <typename F>
    auto withState(F&& f) {
        std::lock_guard lock(stateMutex_);
        ++stateVersion_;
        return f(state_);
    }

private:
    struct ActiveFault;
    std::optional<Fault> takeFault(const std::string& method, const std::string& path);
    void registerControlRoutes();
    // Waits `delay` or until the portal stops; true when it stops.
    bool waitUnlessStopped(std::chrono::milliseconds delay);
    // Waits while the request is held (see holdRequests).
    void waitWhileHeld(const std::string& method, const std::string& path);
    // Sends a body made on the fly, at the fault's pace, chunked or with its
    // Content-Length; it ends early when the portal stops.
    std::function<bool(std::size_t, httplib::DataSink&)> streamedBody(const Fault& fault, GeneratedBody body);
    void answerStreamed(httplib::Response& res, const Fault& fault, GeneratedBody body, bool chunked,
                        const std::string& contentType);

    std::string serverHost_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = -1;

    mutable std::mutex stateMutex_;
    PortalState state_;
    // Every change the state may have seen (withState, a request that is not
    // a GET) moves stateVersion_ on; the index is rebuilt when it lags.
    std::uint64_t stateVersion_ = 0;
    std::uint64_t indexVersion_ = ~std::uint64_t{0};
    std::map<std::string, FirmIndex> index_;
    const FirmIndex* indexOf(const std::string& firm);

    mutable std::mutex recordMutex_;
    std::vector<RecordedRequest> requests_;
    std::vector<std::uint64_t> requestSerials_;  // per recorded request, to add its body once read
    std::uint64_t nextSerial_ = 1;
    std::vector<Fault> faults_;
    std::map<std::size_t, int> faultMatches_;  // per fault index: matching requests seen

    std::filesystem::path ensureUploadFolder();
    mutable std::mutex uploadFolderMutex_;
    std::filesystem::path uploadFolder_;
    std::atomic<std::uint64_t> uploadMemoryLimit_{64u << 20};

    mutable std::mutex stopMutex_;
    std::condition_variable stopCondition_;
    bool stopping_ = false;
    // The hold, under stopMutex_.
    std::optional<std::pair<std::string, std::string>> hold_;
    int held_ = 0;
    int mostHeld_ = 0;
};

// Adds every endpoint the portal serves.
void registerPortalRoutes(FakePortal& portal);
// The endpoints only the drive calls (DriveRoutes.cpp).
void registerDriveRoutes(FakePortal& portal);
// The endpoints only the app calls (AppRoutes.cpp).
void registerAppRoutes(FakePortal& portal);

}  // namespace vellora::portal
