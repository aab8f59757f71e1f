#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "foundation/Export.h"
#include "foundation/Result.h"
#include "foundation/SerialQueue.h"
#include "rest/ApiVersion.h"
#include "rest/HttpError.h"
#include "rest/JsonReader.h"
#include "rest/RequestNotificationCenter.h"
#include "rest/SessionStore.h"
#include "rest/URLFormEncoder.h"

namespace vellora::fuse {

class AuthenticationController;

// Sends connections for `host`:`port` to `address`:`addressPort` without
// asking name resolution (tests point `<firm>.<server host>` at the fake
// portal on 127.0.0.1). An empty host or a zero port matches any.
struct HostMapping {
    std::string host;
    int port = 0;
    std::string address;
    int addressPort = 0;
};

struct VELLORA_FUSE_EXPORT ApiClientConfiguration {
    // The portal's base URL; a firm's requests go to its sub-domain.
    std::string serverUrl;
    std::vector<HostMapping> hostMappings;
    // A request fails with `HttpError::requestTimedOut` when connecting takes
    // this long (or the answer deadline below, when that is shorter) or when
    // nothing is sent or received for this long.
    std::chrono::milliseconds idleTimeout{60'000};
    // Bounds on how long the file system's one thread can be held by one
    // request. A request whose answer is read into memory (listings,
    // look-ups, renames, deletes) fails when it has not completed within
    // `answerDeadline`, however steadily its bytes trickle in. A download or
    // upload, which may rightly take long, fails when it moves fewer than
    // `minimumTransferSpeed` bytes a second for `lowSpeedTime`. Both end in
    // `HttpError::requestTimedOut` with the reason in its text.
    std::chrono::milliseconds answerDeadline{30'000};
    long minimumTransferSpeed = 4096;
    std::chrono::seconds lowSpeedTime{30};
    // An answer read into memory that grows past this many bytes ends in
    // `HttpError::answerTooLarge` (downloads stream to disk and are not
    // bounded by it).
    std::size_t maximumAnswerSize = 16u << 20;
    // None sends no User-Agent of ours.
    std::optional<std::string> userAgent;
    // Where completions run; the drive's main queue unless set.
    SerialQueue* completionQueue = nullptr;

    // VLServerUrl, no mappings, the limits above, the library's User-Agent.
    static ApiClientConfiguration defaults();
};

// The content of an uploaded form part: a file, streamed from disk as it is
// sent, or bytes held in memory.
struct FormData {
    std::optional<std::filesystem::path> file;
    std::string bytes;

    static FormData fromFile(std::filesystem::path path) { return FormData{std::move(path), {}}; }
    static FormData fromBytes(std::string bytes) { return FormData{std::nullopt, std::move(bytes)}; }
};

// A request the client has sent; nothing needs to keep it.
struct ApiRequest {
    std::uint64_t id = 0;
    std::string method;
};
using RequestHandle = std::shared_ptr<const ApiRequest>;

using AcceptableStatusCodes = std::optional<std::vector<long>>;
template <typename T>
using RecordCompletion = std::function<void(Result<T>)>;
using ErrorCompletion = std::function<void(std::optional<Error>)>;
using FileCompletion = std::function<void(Result<std::string>)>;

// The drive's REST client for the portal. One libcurl multi handle on one
// I/O thread carries every request; completions run on the completion queue
// (the drive's main queue), except that a request whose URL cannot be built
// completes at once on the calling thread with `FuseError::invalidRequest`
// and sends nothing. Each completion runs exactly once.
//
// Every URL carries the firm's sub-domain and the session token, read anew
// from the authentication controller for each request.
class VELLORA_FUSE_EXPORT ApiClient : public std::enable_shared_from_this<ApiClient> {
public:
    // The process's client, made on first read.
    static std::shared_ptr<ApiClient> standart();
    // The configuration standart() is made with; call before its first read
    // (the app points the drive at another portal this way).
    static void setStandartConfiguration(ApiClientConfiguration configuration);
    static std::shared_ptr<ApiClient> create(ApiClientConfiguration configuration);

    ~ApiClient();
    ApiClient(const ApiClient&) = delete;
    ApiClient& operator=(const ApiClient&) = delete;

    const ApiClientConfiguration& configuration() const { return configuration_; }
    AuthenticationController& authenticationController();

    // The absolute URL of `path` (already prefixed with its version) on the
    // firm's sub-domain, with the token when `auth` is set and one is stored.
    // None when the server URL does not parse, the firm name is not a DNS
    // label, or the URL is plain http to a host that is not loopback.
    std::optional<std::string> apiUrl(std::string_view path, bool auth = true);
    // The same URL, or the refusal (`FuseError::invalidRequest`, code 205)
    // whose text says why no URL could be built; the refusal is logged.
    Result<std::string> requestUrl(std::string_view path, bool auth = true);

    template <typename Response, typename Parameters>
    RequestHandle get(ApiVersion version, std::string_view path, const Parameters& parameters,
                      AcceptableStatusCodes acceptableStatusCodes, RecordCompletion<Response> completion) {
        QueryItems query;
        parameters.encodeQuery(query);
        return sendRecord<Response>("GET", version, path, &query, std::nullopt, std::move(acceptableStatusCodes),
                                    std::move(completion));
    }

    // POST with a JSON body, the answer decoded into `Response`.
    template <typename Response, typename Parameters>
    RequestHandle post(ApiVersion version, std::string_view path, const Parameters& parameters,
                       AcceptableStatusCodes acceptableStatusCodes, RecordCompletion<Response> completion) {
        return sendRecord<Response>("POST", version, path, nullptr, parameters.jsonBody().dump(),
                                    std::move(acceptableStatusCodes), std::move(completion));
    }

    // POST with a JSON body whose answer is not read.
    template <typename Parameters>
    RequestHandle post(ApiVersion version, std::string_view path, const Parameters& parameters,
                       AcceptableStatusCodes acceptableStatusCodes, ErrorCompletion completion) {
        return sendIgnoringAnswer("POST", version, path, parameters.jsonBody().dump(), std::move(acceptableStatusCodes),
                                  std::move(completion));
    }

    template <typename Parameters>
    RequestHandle delete_(ApiVersion version, std::string_view path, const Parameters& parameters,
                          AcceptableStatusCodes acceptableStatusCodes, ErrorCompletion completion) {
        return sendIgnoringAnswer("DELETE", version, path, parameters.jsonBody().dump(),
                                  std::move(acceptableStatusCodes), std::move(completion));
    }

    template <typename Parameters>
    RequestHandle patch(ApiVersion version, std::string_view path, const Parameters& parameters,
                        AcceptableStatusCodes acceptableStatusCodes, ErrorCompletion completion) {
        return sendIgnoringAnswer("PATCH", version, path, parameters.jsonBody().dump(),
                                  std::move(acceptableStatusCodes), std::move(completion));
    }

    // POST of a multipart form with one file part, the answer decoded.
    template <typename Response>
    RequestHandle upload(ApiVersion version, std::string_view path, const std::string& formName, FormData formData,
                         const std::string& mimeType, const std::string& fileName,
                         AcceptableStatusCodes acceptableStatusCodes, RecordCompletion<Response> completion) {
        return sendUpload(version, path, formName, std::move(formData), mimeType, fileName,
                          std::move(acceptableStatusCodes),
                          [completion = std::move(completion)](Result<std::string> answer, long status) {
                              if (!answer) return completion(answer.error());
                              completion(decodeBody<Response>(answer.value(), status));
                          });
    }

    // GET whose answer is stored in the drive cache as "Vellora_" + fileId,
    // or, where a file of that name is already there, as the first free
    // "Vellora_<fileId>-2", "-3" ...: a file in the cache belongs to the one
    // drive entry that holds it (it may hold an edit not yet sent) and a
    // download never replaces it. The completion answers the path. The
    // answer streams into a temporary file that is moved there only after
    // an accepted status and a complete body. It writes no more than the
    // answer's Content-Length nor than `maximumSize` (when set): a longer
    // body fails with `HttpError::answerTooLarge`. A file that cannot be
    // written fails with its POSIX error (ENOSPC for a full disk). The
    // temporary file is removed whenever the download fails.
    template <typename Parameters>
    RequestHandle download(ApiVersion version, std::string_view path, const Parameters& parameters,
                           const std::string& fileId, std::optional<std::uint64_t> maximumSize,
                           AcceptableStatusCodes acceptableStatusCodes, FileCompletion completion) {
        QueryItems query;
        parameters.encodeQuery(query);
        return sendDownload(version, path, query, fileId, maximumSize, std::move(acceptableStatusCodes),
                            std::move(completion));
    }

    bool isAuthenticated();
    // Signs the session in; with `actor` (read already with this token) the
    // portal is not asked who it is.
    void authenticateSession(const std::string& authToken, const std::string& firm,
                             const std::optional<SessionActor>& actor,
                             std::function<void(Result<SessionUser>)> completion);
    void resetSession(ErrorCompletion completion);

    // Decodes an answer's body into `Response` (a record with a static
    // decode(const nlohmann::json&)); the error text names the HTTP status.
    // An answer that can also be read without a tree (a record with a
    // static decodePlain(std::string_view) giving an optional record) is
    // read so first; when that gives none, it is read through the tree.
    template <typename Response>
    static Result<Response> decodeBody(const std::string& body, long status) {
        if constexpr (requires { Response::decodePlain(std::string_view()); }) {
            if (auto plain = Response::decodePlain(body)) return std::move(*plain);
        }
        return decodeTree<Response>(body, status);
    }

    // Decodes an answer's body through a tree of its JSON, whatever the
    // record.
    template <typename Response>
    static Result<Response> decodeTree(const std::string& body, long status) {
        auto json = parseBody(body, status);
        if (!json) return json.error();
        try {
            return Response::decode(json.value());
        } catch (const DecodingFailure& failure) {
            return decodingError(failure.what(), status);
        } catch (const nlohmann::json::exception& failure) {
            return decodingError(failure.what(), status);
        }
    }

    struct Impl;

private:
    explicit ApiClient(ApiClientConfiguration configuration);

    template <typename Response>
    RequestHandle sendRecord(const char* method, ApiVersion version, std::string_view path, const QueryItems* query,
                             std::optional<std::string> body, AcceptableStatusCodes acceptableStatusCodes,
                             RecordCompletion<Response> completion) {
        return sendData(method, version, path, query, std::move(body), std::move(acceptableStatusCodes), true,
                        [completion = std::move(completion)](Result<std::string> answer, long status) {
                            if (!answer) return completion(answer.error());
                            completion(decodeBody<Response>(answer.value(), status));
                        });
    }

    RequestHandle sendIgnoringAnswer(const char* method, ApiVersion version, std::string_view path, std::string body,
                                     AcceptableStatusCodes acceptableStatusCodes, ErrorCompletion completion);
    // Sends a request whose answer is collected in memory; `handler` gets the
    // body (or the transfer or status error) and the status code.
    RequestHandle sendData(const char* method, ApiVersion version, std::string_view path, const QueryItems* query,
                           std::optional<std::string> body, AcceptableStatusCodes acceptableStatusCodes,
                           bool jsonAnswer, std::function<void(Result<std::string>, long)> handler);
    RequestHandle sendUpload(ApiVersion version, std::string_view path, const std::string& formName, FormData formData,
                             const std::string& mimeType, const std::string& fileName,
                             AcceptableStatusCodes acceptableStatusCodes,
                             std::function<void(Result<std::string>, long)> handler);
    RequestHandle sendDownload(ApiVersion version, std::string_view path, const QueryItems& query,
                               const std::string& fileId, std::optional<std::uint64_t> maximumSize,
                               AcceptableStatusCodes acceptableStatusCodes, FileCompletion completion);

    static Result<nlohmann::json> parseBody(const std::string& body, long status);
    static Error decodingError(const std::string& reason, long status);

    ApiClientConfiguration configuration_;
    std::unique_ptr<Impl> impl_;
    std::once_flag authenticationControllerOnce_;
    std::shared_ptr<AuthenticationController> authenticationController_;
};

}  // namespace vellora::fuse
