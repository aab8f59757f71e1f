#include "rest/ApiClient.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "catalogue/AuthenticationController.h"
#include "foundation/Constants.h"
#include "foundation/DriveLog.h"
#include "foundation/FileRules.h"
#include "foundation/InternalConstants.h"
#include "rest/AnswerHandOff.h"
#include "rest/NetworkActivityLogger.h"
#include "rest/RequestSequence.h"

#ifndef VL_PRODUCT_DISPLAY_NAME
#define VL_PRODUCT_DISPLAY_NAME "Vellora"
#endif
#ifndef VL_PRODUCT_VERSION
#define VL_PRODUCT_VERSION "1.0"
#endif

namespace vellora::fuse {
namespace {

using Clock = std::chrono::steady_clock;

void initializeCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A DNS label: 1 to 63 letters, digits and "-". Anything else could move the
// request, and the token with it, to another host.
bool isDnsLabel(std::string_view name) {
    if (name.empty() || name.size() > 63) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// True only for an address of this computer written as an address
// (127.0.0.0/8 or ::1): a name is never trusted, whatever it begins with,
// since name resolution could send it anywhere.
bool isLoopbackAddress(std::string address) {
    if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
        address = address.substr(1, address.size() - 2);
    }
    in_addr v4{};
    if (::inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

// A host written as an address: a firm's domain cannot be added to it.
bool isAddressLiteral(std::string address) {
    if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
        address = address.substr(1, address.size() - 2);
    }
    in_addr v4{};
    in6_addr v6{};
    return ::inet_pton(AF_INET, address.c_str(), &v4) == 1 || ::inet_pton(AF_INET6, address.c_str(), &v6) == 1;
}

std::string sizeText(std::size_t bytes) {
    if (bytes >= (1u << 20) && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

std::string secondsText(std::chrono::milliseconds duration) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(duration.count()) / 1000.0);
    return text;
}

std::string lowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// "localhost" and its sub-domains ("demo.localhost", a firm's portal served
// at http://localhost:PORT) name this computer. They are never asked of
// name resolution: each transfer to one is pinned to the loopback addresses
// (localhostPin).
bool isLocalhostName(std::string host) {
    host = lowerCase(std::move(host));
    if (!host.empty() && host.back() == '.') host.pop_back();
    constexpr std::string_view suffix = ".localhost";
    return host == "localhost" || (host.size() > suffix.size() && host.ends_with(suffix));
}

// Form-data parameter values may not hold quotes or line breaks; they are
// percent-escaped, so a user's file name can neither end the header early
// nor add one.
std::string escapeFormParameter(std::string_view value) {
    std::string out;
    for (const char c : value) {
        switch (c) {
            case '"':
                out += "%22";
                break;
            case '\r':
                out += "%0D";
                break;
            case '\n':
                out += "%0A";
                break;
            case '\0':
                out += "%00";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::optional<std::string> urlPart(CURLU* url, CURLUPart part) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, 0) != CURLUE_OK || !value) return std::nullopt;
    std::string out = value;
    curl_free(value);
    return out;
}

// The resolve entry that keeps a transfer to a localhost name on this
// computer ("demo.localhost:8080:127.0.0.1,::1"); none for other hosts.
std::optional<std::string> localhostPin(const std::string& address) {
    CURLU* url = curl_url();
    if (!url) return std::nullopt;
    std::optional<std::string> pin;
    if (curl_url_set(url, CURLUPART_URL, address.c_str(), 0) == CURLUE_OK) {
        const auto host = urlPart(url, CURLUPART_HOST);
        char* port = nullptr;
        if (host && isLocalhostName(*host) &&
            curl_url_get(url, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            pin = *host + ":" + port + ":127.0.0.1,::1";
        }
        curl_free(port);
    }
    curl_url_cleanup(url);
    return pin;
}

Error statusError(long status) {
    return makeStatusError(status);
}

std::optional<Error> checkStatus(long status, const AcceptableStatusCodes& codes) {
    if (!codes) return std::nullopt;
    if (std::find(codes->begin(), codes->end(), status) != codes->end()) return std::nullopt;
    return statusError(status);
}

}  // namespace

// One request on its way: the curl handle and what it reads and writes.
struct Transfer {
    std::uint64_t id = 0;
    CURL* easy = nullptr;
    std::string method;
    std::string url;
    std::optional<HeaderList> requestHeaders;
    curl_slist* headerList = nullptr;
    curl_slist* resolveList = nullptr;
    std::optional<std::string> requestBody;
    curl_mime* mime = nullptr;

    bool toFile = false;
    // A download or upload: bounded by the minimum speed, not the deadline.
    bool streams = false;
    bool tooLarge = false;
    FILE* file = nullptr;
    std::filesystem::path filePath;
    int writeErrno = 0;
    // What a download has written, and the most it may write (beside the
    // answer's own Content-Length); set when it was refused for its size.
    std::uint64_t written = 0;
    std::optional<std::uint64_t> maximumFileSize;
    enum class SizeRefusal { none, pastContentLength, pastMaximum } sizeRefusal = SizeRefusal::none;
    curl_off_t announcedLength = -1;

    std::string responseBody;
    std::size_t maximumAnswerSize = 0;
    HeaderList responseHeaders;

    Clock::time_point started;
    Clock::time_point lastActivity;
    curl_off_t lastDownloaded = 0;
    curl_off_t lastUploaded = 0;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // Runs on the I/O thread once the request has ended; it hands the
    // outcome to the completion queue.
    std::function<void(std::optional<Error>, long, std::string, std::filesystem::path)> done;

    // The request of the same sequence (RequestSequence) that goes out once
    // this one has ended.
    std::unique_ptr<Transfer> next;

    ~Transfer() {
        if (file) std::fclose(file);
        if (mime) curl_mime_free(mime);
        if (headerList) curl_slist_free_all(headerList);
        if (easy) curl_easy_cleanup(easy);
        if (resolveList) curl_slist_free_all(resolveList);
    }
};

// The requests a thread sends inside a RequestSequence, held back until it
// ends, in order.
namespace {
using HeldTransfers = std::vector<std::pair<ApiClient::Impl*, std::unique_ptr<Transfer>>>;
thread_local HeldTransfers* heldTransfers = nullptr;
}  // namespace

// The answers an AnswerHandOff collects: each answer's completion block and
// the queue it goes to once the hand-off is given up.
struct AnswerHandOff::State {
    std::mutex mutex;
    std::condition_variable arrived;
    std::size_t expected = 0;
    std::vector<std::pair<SerialQueue*, std::function<void()>>> answers;
    bool givenUp = false;

    // Runs on the I/O thread (or on a sending thread for a refused request).
    void deliver(SerialQueue* queue, std::function<void()> block) {
        bool kept = false;
        bool complete = false;
        {
            std::lock_guard lock(mutex);
            if (!givenUp) {
                answers.emplace_back(queue, std::move(block));
                kept = true;
                complete = answers.size() >= expected;
            }
        }
        if (!kept) return queue->async(std::move(block));
        // The waiting thread is woken after the lock is released, so that
        // it does not wake only to wait for the lock.
        if (complete) arrived.notify_all();
    }
};

namespace {
thread_local std::shared_ptr<AnswerHandOff::State>* collectingHandOff = nullptr;
}  // namespace

struct ApiClient::Impl {
    explicit Impl(const ApiClientConfiguration& configuration) : configuration(configuration) {
        initializeCurlOnce();
        multi = curl_multi_init();
        share = curl_share_init();
        // Cookies live in memory for the client's life, shared by all its
        // requests; only the I/O thread touches them, so no lock is needed.
        curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
        for (const auto& mapping : configuration.hostMappings) {
            std::string entry = mapping.host + ":" + (mapping.port ? std::to_string(mapping.port) : "") + ":" +
                                mapping.address + ":" +
                                (mapping.addressPort ? std::to_string(mapping.addressPort) : "");
            connectTo = curl_slist_append(connectTo, entry.c_str());
        }
        thread = std::thread([this] { run(); });
    }

    ~Impl() {
        {
            std::lock_guard lock(mutex);
            stopping = true;
        }
        curl_multi_wakeup(multi);
        if (thread.joinable()) thread.join();
        curl_multi_cleanup(multi);
        curl_share_cleanup(share);
        curl_slist_free_all(connectTo);
    }

    void submit(std::unique_ptr<Transfer> transfer) {
        if (heldTransfers) {
            heldTransfers->emplace_back(this, std::move(transfer));
            return;
        }
        bool refused = false;
        {
            std::lock_guard lock(mutex);
            if (stopping) {
                refused = true;
            } else {
                pending.push_back(std::move(transfer));
            }
        }
        if (refused) {
            cancel(*transfer);
            return;
        }
        curl_multi_wakeup(multi);
    }

    // Cancels a request and those of its sequence that would follow it.
    void cancel(Transfer& transfer) {
        finish(transfer, makeHttpError(HttpError::requestCancelled, "The request was cancelled."));
        if (transfer.next) cancel(*transfer.next);
    }

    // Starts the request that follows one that has ended, at once: the
    // connection the last one used is free for it.
    void startNext(std::unique_ptr<Transfer> next) {
        if (!next) return;
        bool stop;
        {
            std::lock_guard lock(mutex);
            stop = stopping;
        }
        if (stop) return cancel(*next);
        start(std::move(next));
    }

    void start(std::unique_ptr<Transfer> transfer) {
        transfer->started = transfer->lastActivity = Clock::now();
        NetworkRequestInfo info;
        info.id = transfer->id;
        info.method = transfer->method;
        info.url = transfer->url;
        info.requestHeaders = transfer->requestHeaders;
        info.requestBody = transfer->requestBody;
        info.collectsBody = !transfer->toFile;
        RequestNotificationCenter::shared().postDidResume(info);
        if (curl_multi_add_handle(multi, transfer->easy) != CURLM_OK) {
            finish(*transfer, makeHttpError(HttpError::sessionTaskFailed, "The request could not be started."));
            startNext(std::move(transfer->next));
            return;
        }
        CURL* easy = transfer->easy;
        active.emplace(easy, std::move(transfer));
    }

    Error transferError(const Transfer& transfer, CURLcode code) {
        if (code == CURLE_WRITE_ERROR && transfer.tooLarge) {
            return makeHttpError(HttpError::answerTooLarge, "The answer is larger than " +
                                                                sizeText(configuration.maximumAnswerSize) +
                                                                "; it was not read further.");
        }
        if (code == CURLE_OPERATION_TIMEDOUT) {
            // curl's own words tell its overall time-out (the deadline) from
            // a connection that could not be made in time.
            const bool pastDeadline = std::strncmp(transfer.errorBuffer, "Operation timed out", 19) == 0 ||
                                      Clock::now() - transfer.started >= configuration.answerDeadline;
            if (!transfer.streams && pastDeadline) {
                return makeHttpError(HttpError::requestTimedOut, "The request timed out: no complete answer within " +
                                                                     secondsText(configuration.answerDeadline) + " s.");
            }
            if (transfer.streams && std::strncmp(transfer.errorBuffer, "Operation too slow", 18) == 0) {
                return makeHttpError(HttpError::requestTimedOut,
                                     "The transfer timed out: less than " +
                                         std::to_string(configuration.minimumTransferSpeed) + " bytes a second for " +
                                         std::to_string(configuration.lowSpeedTime.count()) + " s.");
            }
            return timeoutError();
        }
        if (code == CURLE_WRITE_ERROR && transfer.sizeRefusal == Transfer::SizeRefusal::pastContentLength) {
            return makeHttpError(HttpError::answerTooLarge, "The download ran past the " +
                                                                std::to_string(transfer.announcedLength) +
                                                                " bytes its answer announced; it was refused.");
        }
        if (code == CURLE_WRITE_ERROR && transfer.sizeRefusal == Transfer::SizeRefusal::pastMaximum) {
            return makeHttpError(HttpError::answerTooLarge,
                                 "The download ran past " + std::to_string(*transfer.maximumFileSize) +
                                     " bytes, far more than the portal lists for the document; it was refused.");
        }
        if (code == CURLE_WRITE_ERROR && transfer.writeErrno) return writeError(transfer.writeErrno);
        std::string description = curl_easy_strerror(code);
        if (transfer.errorBuffer[0]) description += std::string(": ") + transfer.errorBuffer;
        return makeHttpError(HttpError::sessionTaskFailed,
                             "The request failed: " + NetworkActivityLogger::maskedUrl(description));
    }

    // A download that cannot be written to disk keeps its error number (a
    // full disk is ENOSPC for the program that opened the file).
    static Error writeError(int number) {
        return Error("NSPOSIXErrorDomain", number,
                     std::string("Can't write the downloaded file: ") + std::strerror(number));
    }

    Error timeoutError() const {
        const auto millis = configuration.idleTimeout.count();
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(millis) / 1000.0);
        return makeHttpError(HttpError::requestTimedOut,
                             std::string("The request timed out: the server sent nothing for ") + seconds + " s.");
    }

    // Ends a transfer: closes its file, tells the observers and hands the
    // outcome on. Runs on the I/O thread (or on a submitting thread for a
    // refused request).
    void finish(Transfer& transfer, std::optional<Error> error) {
        long status = 0;
        if (transfer.easy) curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
        if (transfer.file) {
            const bool closed = std::fclose(transfer.file) == 0;
            transfer.file = nullptr;
            if (!closed && !error) {
                transfer.writeErrno = errno ? errno : EIO;
                error = writeError(transfer.writeErrno);
            }
        }
        NetworkRequestInfo info;
        info.id = transfer.id;
        info.method = transfer.method;
        info.url = transfer.url;
        info.requestHeaders = transfer.requestHeaders;
        info.requestBody = transfer.requestBody;
        info.collectsBody = !transfer.toFile;
        info.elapsedSeconds = std::chrono::duration<double>(Clock::now() - transfer.started).count();
        if (error && (isTransferError(*error) || transfer.writeErrno)) {
            info.errorDescription = error->description();
        } else {
            info.statusCode = status;
            info.responseHeaders = transfer.responseHeaders;
            // Lent to the observers, which run now, and taken back: a long
            // answer is not copied for them.
            if (!transfer.toFile) info.responseBody = std::move(transfer.responseBody);
        }
        RequestNotificationCenter::shared().postDidFinish(info);
        if (info.responseBody) transfer.responseBody = std::move(*info.responseBody);
        if (transfer.done) {
            auto done = std::move(transfer.done);
            transfer.done = nullptr;
            done(std::move(error), status, std::move(transfer.responseBody), transfer.filePath);
        }
    }

    void remove(CURL* easy, std::optional<Error> error) {
        auto it = active.find(easy);
        if (it == active.end()) return;
        auto transfer = std::move(it->second);
        active.erase(it);
        curl_multi_remove_handle(multi, easy);
        finish(*transfer, std::move(error));
        startNext(std::move(transfer->next));
    }

    void run() {
        for (;;) {
            std::vector<std::unique_ptr<Transfer>> incoming;
            bool stop;
            {
                std::lock_guard lock(mutex);
                incoming.swap(pending);
                stop = stopping;
            }
            if (stop) {
                for (auto& transfer : incoming) cancel(*transfer);
                while (!active.empty()) {
                    remove(active.begin()->first,
                           makeHttpError(HttpError::requestCancelled, "The request was cancelled."));
                }
                return;
            }
            for (auto& transfer : incoming) start(std::move(transfer));

            int running = 0;
            curl_multi_perform(multi, &running);
            int queued = 0;
            while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                if (message->msg != CURLMSG_DONE) continue;
                CURL* easy = message->easy_handle;
                const CURLcode code = message->data.result;
                auto it = active.find(easy);
                if (it == active.end()) continue;
                std::optional<Error> error;
                if (code != CURLE_OK) error = transferError(*it->second, code);
                remove(easy, std::move(error));
            }

            // The idle time-out: a request that has neither sent nor received
            // anything for that long ends, whatever phase it is in.
            const auto now = Clock::now();
            std::vector<CURL*> idle;
            for (const auto& [easy, transfer] : active) {
                if (now - transfer->lastActivity >= configuration.idleTimeout) idle.push_back(easy);
            }
            for (CURL* easy : idle) remove(easy, timeoutError());

            const auto idleTimeout = std::max<std::int64_t>(configuration.idleTimeout.count(), 1);
            const int wait =
                active.empty() ? 1000 : static_cast<int>(std::clamp<std::int64_t>(idleTimeout / 8, 5, 200));
            curl_multi_poll(multi, nullptr, 0, wait, nullptr);
        }
    }

    // Called from curl's callbacks on the I/O thread.
    static size_t writeBody(char* data, size_t size, size_t count, void* user) {
        auto* transfer = static_cast<Transfer*>(user);
        const size_t bytes = size * count;
        transfer->lastActivity = Clock::now();
        if (transfer->toFile) {
            // A download writes no more than its answer announced, nor more
            // than its caller allows: an answer that never ends must not
            // fill the disk.
            curl_off_t announced = -1;
            curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
            transfer->announcedLength = announced;
            if (announced >= 0 && transfer->written + bytes > static_cast<std::uint64_t>(announced)) {
                transfer->sizeRefusal = Transfer::SizeRefusal::pastContentLength;
                return 0;
            }
            if (transfer->maximumFileSize && transfer->written + bytes > *transfer->maximumFileSize) {
                transfer->sizeRefusal = Transfer::SizeRefusal::pastMaximum;
                return 0;
            }
            if (std::fwrite(data, 1, bytes, transfer->file) != bytes) {
                transfer->writeErrno = errno ? errno : EIO;
                return 0;
            }
            transfer->written += bytes;
            return bytes;
        }
        if (transfer->responseBody.size() + bytes > transfer->maximumAnswerSize) {
            // Ends the transfer: a larger answer is not the portal's.
            transfer->tooLarge = true;
            return 0;
        }
        transfer->responseBody.append(data, bytes);
        return bytes;
    }

    static size_t writeHeader(char* data, size_t size, size_t count, void* user) {
        auto* transfer = static_cast<Transfer*>(user);
        const size_t bytes = size * count;
        transfer->lastActivity = Clock::now();
        std::string_view line(data, bytes);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.rfind("HTTP/", 0) == 0) {
            // A new answer (after a redirect or an interim 100): start over.
            transfer->responseHeaders.clear();
            // The body of a redirect's answer is not the answer's body.
            if (!transfer->toFile) transfer->responseBody.clear();
            return bytes;
        }
        const auto colon = line.find(':');
        if (colon == std::string_view::npos) return bytes;
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        transfer->responseHeaders.emplace_back(std::string(line.substr(0, colon)), std::string(value));
        return bytes;
    }

    static int progress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
        auto* transfer = static_cast<Transfer*>(user);
        if (downloaded != transfer->lastDownloaded || uploaded != transfer->lastUploaded) {
            transfer->lastDownloaded = downloaded;
            transfer->lastUploaded = uploaded;
            transfer->lastActivity = Clock::now();
        }
        return 0;
    }

    // A new transfer with every setting our requests share.
    std::unique_ptr<Transfer> makeTransfer(const char* method, const std::string& url) {
        auto transfer = std::make_unique<Transfer>();
        transfer->id = nextId.fetch_add(1) + 1;
        transfer->method = method;
        transfer->url = url;
        CURL* easy = curl_easy_init();
        transfer->easy = easy;
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        if (const auto pin = localhostPin(url)) {
            transfer->resolveList = curl_slist_append(nullptr, pin->c_str());
            curl_easy_setopt(easy, CURLOPT_RESOLVE, transfer->resolveList);
        }
        curl_easy_setopt(easy, CURLOPT_PRIVATE, transfer.get());
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->errorBuffer);
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(easy, CURLOPT_SHARE, share);
        curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
        // Connecting counts against the deadline too: a portal that never
        // accepts holds the file system no longer than one that trickles.
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(std::max<std::int64_t>(
                             std::min(configuration.idleTimeout, configuration.answerDeadline).count(), 1)));
        // Until a transfer is marked as streaming, it is bounded by the
        // answer deadline.
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(std::max<std::int64_t>(configuration.answerDeadline.count(), 1)));
        transfer->maximumAnswerSize = configuration.maximumAnswerSize;
        if (connectTo) curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connectTo);
        if (configuration.userAgent) curl_easy_setopt(easy, CURLOPT_USERAGENT, configuration.userAgent->c_str());
        curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 512L * 1024L);
        curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::writeBody);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::writeHeader);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
        curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &Impl::progress);
        curl_easy_setopt(easy, CURLOPT_XFERINFODATA, transfer.get());
        curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
        return transfer;
    }

    // A download or upload may take as long as it keeps moving: no overall
    // deadline, but a minimum speed.
    void markStreaming(Transfer& transfer) {
        transfer.streams = true;
        curl_easy_setopt(transfer.easy, CURLOPT_TIMEOUT_MS, 0L);
        curl_easy_setopt(transfer.easy, CURLOPT_LOW_SPEED_LIMIT, std::max(configuration.minimumTransferSpeed, 1L));
        curl_easy_setopt(transfer.easy, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(std::max<std::int64_t>(configuration.lowSpeedTime.count(), 1)));
    }

    void setHeaders(Transfer& transfer, HeaderList headers) {
        for (const auto& [name, value] : headers) {
            transfer.headerList = curl_slist_append(transfer.headerList, (name + ": " + value).c_str());
        }
        // Large bodies go at once rather than after a 100-continue round trip.
        transfer.headerList = curl_slist_append(transfer.headerList, "Expect:");
        curl_easy_setopt(transfer.easy, CURLOPT_HTTPHEADER, transfer.headerList);
        if (configuration.userAgent) headers.emplace_back("User-Agent", *configuration.userAgent);
        transfer.requestHeaders = std::move(headers);
    }

    SerialQueue& completionQueue() const {
        return configuration.completionQueue ? *configuration.completionQueue : SerialQueue::main();
    }

    ApiClientConfiguration configuration;
    CURLM* multi = nullptr;
    CURLSH* share = nullptr;
    curl_slist* connectTo = nullptr;
    std::thread thread;
    std::mutex mutex;
    bool stopping = false;
    std::vector<std::unique_ptr<Transfer>> pending;
    std::map<CURL*, std::unique_ptr<Transfer>> active;
    std::atomic<std::uint64_t> nextId{0};
};

namespace {

HeaderList urlRequestHeaders() {
    return {{"Accept", "application/json"}};
}
HeaderList jsonRequestHeaders() {
    return {{"Content-Type", "application/json; charset=utf-8"}, {"Accept", "application/json"}};
}

struct StandartState {
    std::mutex mutex;
    std::optional<ApiClientConfiguration> configuration;
    std::shared_ptr<ApiClient> client;
};

StandartState& standartState() {
    static StandartState* state = new StandartState();
    return *state;
}

}  // namespace

ApiClientConfiguration ApiClientConfiguration::defaults() {
    ApiClientConfiguration configuration;
    configuration.serverUrl = VLServerUrl;
    configuration.userAgent = std::string(VL_PRODUCT_DISPLAY_NAME) + " OS X v." + VL_PRODUCT_VERSION;
    return configuration;
}

std::shared_ptr<ApiClient> ApiClient::standart() {
    auto& state = standartState();
    std::lock_guard lock(state.mutex);
    if (!state.client) {
        state.client = create(state.configuration.value_or(ApiClientConfiguration::defaults()));
    }
    return state.client;
}

void ApiClient::setStandartConfiguration(ApiClientConfiguration configuration) {
    auto& state = standartState();
    std::lock_guard lock(state.mutex);
    state.configuration = std::move(configuration);
}

std::shared_ptr<ApiClient> ApiClient::create(ApiClientConfiguration configuration) {
    auto& logger = NetworkActivityLogger::shared();
    logger.setLevel(NetworkActivityLoggerLevel::info);
    logger.startLogging();
    return std::shared_ptr<ApiClient>(new ApiClient(std::move(configuration)));
}

ApiClient::ApiClient(ApiClientConfiguration configuration)
    : configuration_(std::move(configuration)), impl_(std::make_unique<Impl>(configuration_)) {}

ApiClient::~ApiClient() = default;

AuthenticationController& ApiClient::authenticationController() {
    std::call_once(authenticationControllerOnce_, [this] {
        // The controller's provider sends through this client, which owns the
        // controller and so always outlives it: it holds the client without
        // owning it, which keeps the two from keeping each other alive.
        std::shared_ptr<ApiClient> self(std::shared_ptr<ApiClient>(), this);
        authenticationController_ = std::make_shared<AuthenticationController>(self);
    });
    return *authenticationController_;
}

std::optional<std::string> ApiClient::apiUrl(std::string_view path, bool auth) {
    auto url = requestUrl(path, auth);
    if (!url) return std::nullopt;
    return std::move(url).value();
}

Result<std::string> ApiClient::requestUrl(std::string_view path, bool auth) {
    // Code 205 with the reason in its text: the log, the app and a console
    // tell why nothing was sent.
    const auto refused = [](const std::string& reason) {
        std::string description = std::string(message(FuseError::invalidRequest)) + ": " + reason;
        driveLog(spdlog::level::err, "apiUrl", description);
        return Error(fuseErrorDomain(), rawValue(FuseError::invalidRequest), std::move(description));
    };
    CURLU* url = curl_url();
    if (!url) return refused("out of memory");
    struct Cleanup {
        CURLU* url;
        ~Cleanup() { curl_url_cleanup(url); }
    } cleanup{url};

    if (curl_url_set(url, CURLUPART_URL, configuration_.serverUrl.c_str(), 0) != CURLUE_OK) {
        return refused("the server address is not a URL");
    }
    const auto scheme = urlPart(url, CURLUPART_SCHEME);
    auto host = urlPart(url, CURLUPART_HOST);
    if (!scheme || !host || (*scheme != "http" && *scheme != "https")) {
        return refused("the server address is not an http or https URL");
    }

    auto& controller = authenticationController();
    if (const auto firm = controller.firm()) {
        if (!isDnsLabel(*firm)) return refused("the firm name is not a host name label");
        if (isAddressLiteral(*host)) {
            return refused("the firm domain cannot be added to a server given as an address (" +
                           NetworkActivityLogger::maskedUrl(configuration_.serverUrl) +
                           "): give the server by its name (this computer is localhost)");
        }
        *host = *firm + "." + *host;
        if (curl_url_set(url, CURLUPART_HOST, host->c_str(), 0) != CURLUE_OK) {
            return refused("the firm name does not make a host name");
        }
    }
    if (curl_url_set(url, CURLUPART_PATH, std::string(path).c_str(), 0) != CURLUE_OK) {
        return refused("the request path is not valid in a URL");
    }
    curl_url_set(url, CURLUPART_FRAGMENT, nullptr, 0);
    // Plain http only where it cannot leave the machine: the token travels
    // in the URL.
    if (*scheme == "http") {
        const long defaultPort = 80;
        const auto portText = urlPart(url, CURLUPART_PORT);
        const long port = portText ? std::strtol(portText->c_str(), nullptr, 10) : defaultPort;
        std::string address = *host;
        for (const auto& mapping : configuration_.hostMappings) {
            const bool hostMatches = mapping.host.empty() || lowerCase(mapping.host) == lowerCase(*host);
            const bool portMatches = mapping.port == 0 || mapping.port == port;
            if (hostMatches && portMatches && !mapping.address.empty()) {
                address = mapping.address;
                break;
            }
        }
        // An unmapped localhost name stays on this computer: see localhostPin.
        const bool staysHere = address == *host && isLocalhostName(address);
        if (!staysHere && !isLoopbackAddress(address)) {
            return refused("a secure connection is required: plain http goes only to this computer (" +
                           NetworkActivityLogger::maskedUrl(configuration_.serverUrl) + ")");
        }
    }
    auto built = urlPart(url, CURLUPART_URL);
    if (!built) return refused("the URL cannot be built");
    if (auth) {
        if (const auto token = controller.authToken()) {
            *built += built->find('?') == std::string::npos ? '?' : '&';
            *built += "auth_token=" + URLFormEncoder::percentEncode(*token);
        }
    }
    return std::move(*built);
}

Result<nlohmann::json> ApiClient::parseBody(const std::string& body, long status) {
    if (body.empty()) return decodingError("the body is empty", status);
    // Bytes that are not UTF-8, and escapes of half a surrogate pair, are
    // marked rather than failing the whole answer: only the records whose
    // text holds them are refused.
    auto marked = markedInvalidUtf8(body);
    if (auto surrogates = markedLoneSurrogates(marked ? *marked : body)) marked = std::move(surrogates);
    auto json = nlohmann::json::parse(marked ? *marked : body, nullptr, false);
    if (json.is_discarded()) return decodingError("the body is not JSON", status);
    return json;
}

Error ApiClient::decodingError(const std::string& reason, long status) {
    std::string description = "Response could not be decoded: " + reason;
    if (status) description += " (HTTP status " + std::to_string(status) + ")";
    return makeHttpError(HttpError::responseSerializationFailed, NetworkActivityLogger::maskedUrl(description) + ".");
}

namespace {

RequestHandle handleFor(const Transfer& transfer) {
    return std::make_shared<const ApiRequest>(ApiRequest{transfer.id, transfer.method});
}

// Sends a transfer whose answer is collected in memory; `handler` runs on the
// completion queue with the body, or with the transfer's or the status
// check's error.
RequestHandle submitData(ApiClient::Impl& impl, std::unique_ptr<Transfer> transfer,
                         AcceptableStatusCodes acceptableStatusCodes,
                         std::function<void(Result<std::string>, long)> handler) {
    auto handle = handleFor(*transfer);
    SerialQueue* queue = &impl.completionQueue();
    std::shared_ptr<AnswerHandOff::State> handOff;
    if (collectingHandOff) {
        handOff = *collectingHandOff;
        std::lock_guard lock(handOff->mutex);
        ++handOff->expected;
    }
    transfer->done = [queue, handOff, codes = std::move(acceptableStatusCodes), handler = std::move(handler)](
                         std::optional<Error> error, long status, std::string body, std::filesystem::path) mutable {
        std::function<void()> block = [codes = std::move(codes), handler = std::move(handler), error = std::move(error),
                                       status, body = std::move(body)]() mutable {
            if (error) return handler(std::move(*error), status);
            if (auto refused = checkStatus(status, codes)) return handler(std::move(*refused), status);
            handler(std::move(body), status);
        };
        if (handOff) return handOff->deliver(queue, std::move(block));
        queue->async(std::move(block));
    };
    impl.submit(std::move(transfer));
    return handle;
}

}  // namespace

RequestHandle ApiClient::sendData(const char* method, ApiVersion version, std::string_view path,
                                  const QueryItems* query, std::optional<std::string> body,
                                  AcceptableStatusCodes acceptableStatusCodes, bool,
                                  std::function<void(Result<std::string>, long)> handler) {
    auto url = requestUrl(apply(version, path));
    if (!url) {
        handler(url.error(), 0);
        return nullptr;
    }
    if (query && !query->empty()) {
        url.value() += (url.value().find('?') == std::string::npos ? '?' : '&') + URLFormEncoder::encode(*query);
    }
    auto transfer = impl_->makeTransfer(method, url.value());
    CURL* easy = transfer->easy;
    if (body) {
        impl_->setHeaders(*transfer, jsonRequestHeaders());
        transfer->requestBody = std::move(body);
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(transfer->requestBody->size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, transfer->requestBody->data());
    } else {
        impl_->setHeaders(*transfer, urlRequestHeaders());
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    }
    return submitData(*impl_, std::move(transfer), std::move(acceptableStatusCodes), std::move(handler));
}

RequestHandle ApiClient::sendIgnoringAnswer(const char* method, ApiVersion version, std::string_view path,
                                            std::string body, AcceptableStatusCodes acceptableStatusCodes,
                                            ErrorCompletion completion) {
    return sendData(
        method, version, path, nullptr, std::move(body), std::move(acceptableStatusCodes), false,
        [completion = std::move(completion)](Result<std::string> answer, long) { completion(answer.getError()); });
}

RequestHandle ApiClient::sendUpload(ApiVersion version, std::string_view path, const std::string& formName,
                                    FormData formData, const std::string& mimeType, const std::string& fileName,
                                    AcceptableStatusCodes acceptableStatusCodes,
                                    std::function<void(Result<std::string>, long)> handler) {
    auto url = requestUrl(apply(version, path));
    if (!url) {
        handler(url.error(), 0);
        return nullptr;
    }
    auto transfer = impl_->makeTransfer("POST", url.value());
    // The multipart form sets its own Content-Type (with its boundary) in
    // place of the JSON one.
    auto headers = jsonRequestHeaders();
    std::erase_if(headers, [](const auto& header) { return header.first == "Content-Type"; });
    impl_->setHeaders(*transfer, headers);
    if (transfer->requestHeaders) {
        transfer->requestHeaders->insert(transfer->requestHeaders->begin(), {"Content-Type", "multipart/form-data"});
    }

    curl_mime* mime = curl_mime_init(transfer->easy);
    transfer->mime = mime;
    curl_mimepart* part = curl_mime_addpart(mime);
    curl_mime_name(part, escapeFormParameter(formName).c_str());
    curl_mime_filename(part, escapeFormParameter(fileName).c_str());
    curl_mime_type(part, mimeType.c_str());
    CURLcode code;
    if (formData.file) {
        // Streamed from disk as it is sent: a document never sits whole in
        // memory.
        code = curl_mime_filedata(part, formData.file->c_str());
        // curl_mime_filedata also sets the part's file name from the path.
        curl_mime_filename(part, escapeFormParameter(fileName).c_str());
    } else {
        code = curl_mime_data(part, formData.bytes.data(), formData.bytes.size());
    }
    if (code != CURLE_OK) {
        auto handle = handleFor(*transfer);
        auto queue = &impl_->completionQueue();
        const std::string reason = formData.file ? "Can't read the file to upload: " + formData.file->string()
                                                 : std::string("Can't build the upload");
        queue->async([handler = std::move(handler), reason] {
            handler(makeHttpError(HttpError::sessionTaskFailed, reason), 0);
        });
        return handle;
    }
    curl_easy_setopt(transfer->easy, CURLOPT_MIMEPOST, mime);
    impl_->markStreaming(*transfer);
    return submitData(*impl_, std::move(transfer), std::move(acceptableStatusCodes), std::move(handler));
}

namespace {

// Moves a finished download to `destination`, or, where a file is already
// there, to the first free "<destination>-2", "<destination>-3" ...: a file
// in the cache belongs to the one drive entry that made it (it may hold an
// edit not yet sent) and a download never replaces it. Answers the path it
// went to; none when no name was free or the move failed (`error` says).
std::optional<std::filesystem::path> moveToFreeName(const std::filesystem::path& temporary,
                                                    const std::filesystem::path& destination, std::error_code& error) {
    // A hard link is made only where no file is: the same promise as a
    // rename that refuses to replace, on every file system that links.
    auto placed = claimFreeName(
        destination, FreeNameStyle::dashed,
        [&](const std::filesystem::path& candidate) {
            return ::link(temporary.c_str(), candidate.c_str()) == 0 ? 0 : errno;
        },
        error, 100);
    if (placed) ::unlink(temporary.c_str());
    return placed;
}

}  // namespace

RequestHandle ApiClient::sendDownload(ApiVersion version, std::string_view path, const QueryItems& query,
                                      const std::string& fileId, std::optional<std::uint64_t> maximumSize,
                                      AcceptableStatusCodes acceptableStatusCodes, FileCompletion completion) {
    auto url = requestUrl(apply(version, path));
    if (!url) {
        completion(url.error());
        return nullptr;
    }
    if (!query.empty()) {
        url.value() += (url.value().find('?') == std::string::npos ? '?' : '&') + URLFormEncoder::encode(query);
    }
    auto transfer = impl_->makeTransfer("GET", url.value());
    curl_easy_setopt(transfer->easy, CURLOPT_HTTPGET, 1L);
    transfer->toFile = true;
    transfer->maximumFileSize = maximumSize;
    impl_->markStreaming(*transfer);
    auto handle = handleFor(*transfer);
    SerialQueue* queue = &impl_->completionQueue();

    // The answer goes to a temporary file next to its final place (so the
    // rename cannot cross file systems); with no cache folder, to a file of
    // its own in the temporary folder, which is then the result.
    const std::string name = "Vellora_" + fileId;
    std::optional<std::filesystem::path> destination;
    std::filesystem::path folder;
    if (const auto cacheDir = internal::Constants::cacheDir()) {
        std::error_code ignored;
        std::filesystem::create_directories(*cacheDir, ignored);
        ::chmod(cacheDir->c_str(), 0700);
        folder = *cacheDir;
        destination = *cacheDir / name;
    } else {
        std::error_code ignored;
        folder = std::filesystem::temp_directory_path(ignored);
    }
    std::string pattern = (folder / ("." + name + ".download-XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    FILE* file = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!file) {
        if (fd >= 0) ::close(fd);
        queue->async([completion = std::move(completion)] { completion(Error(FuseError::unableToSaveFile)); });
        return handle;
    }
    std::setvbuf(file, nullptr, _IOFBF, 1 << 20);
    transfer->file = file;
    transfer->filePath = pattern;

    transfer->done = [queue, codes = std::move(acceptableStatusCodes), completion = std::move(completion), destination](
                         std::optional<Error> error, long status, std::string,
                         std::filesystem::path temporary) mutable {
        queue->async([codes = std::move(codes), completion = std::move(completion), error = std::move(error), status,
                      temporary = std::move(temporary), destination = std::move(destination)]() mutable {
            std::error_code ignored;
            if (!error) error = checkStatus(status, codes);
            if (error) {
                // The cached copy, if any, stays as it was.
                std::filesystem::remove(temporary, ignored);
                return completion(std::move(*error));
            }
            if (!destination) return completion(temporary.string());
            std::error_code moved;
            const auto placed = moveToFreeName(temporary, *destination, moved);
            if (!placed) {
                std::filesystem::remove(temporary, ignored);
                return completion(makeHttpError(
                    HttpError::downloadedFileMoveFailed,
                    "Downloaded file could not be moved to " + destination->string() + ": " + moved.message()));
            }
            completion(placed->string());
        });
    };
    impl_->submit(std::move(transfer));
    return handle;
}

bool ApiClient::isAuthenticated() {
    return authenticationController().isLoggedIn();
}

void ApiClient::authenticateSession(const std::string& authToken, const std::string& firm,
                                    const std::optional<SessionActor>& actor,
                                    std::function<void(Result<SessionUser>)> completion) {
    if (actor) return authenticationController().login(authToken, firm, *actor, std::move(completion));
    authenticationController().login(authToken, firm, std::move(completion));
}

void ApiClient::resetSession(ErrorCompletion completion) {
    authenticationController().logout(std::move(completion));
}

// RequestSequence lives here, beside the transfers it holds back.
RequestSequence::RequestSequence() {
    if (heldTransfers) return;
    heldTransfers = new HeldTransfers();
    outermost_ = true;
}

RequestSequence::~RequestSequence() {
    if (!outermost_) return;
    std::unique_ptr<HeldTransfers> held(heldTransfers);
    heldTransfers = nullptr;
    // Each client's requests become one chain, each holding the next.
    for (std::size_t first = 0; first < held->size();) {
        auto* impl = (*held)[first].first;
        std::size_t end = first + 1;
        while (end < held->size() && (*held)[end].first == impl) ++end;
        for (std::size_t at = end - 1; at > first; --at) (*held)[at - 1].second->next = std::move((*held)[at].second);
        impl->submit(std::move((*held)[first].second));
        first = end;
    }
}

// AnswerHandOff lives here too: the answers it collects are those of
// submitData.
AnswerHandOff::AnswerHandOff() : state_(std::make_shared<State>()) {}

AnswerHandOff::~AnswerHandOff() {
    giveUp();
}

void AnswerHandOff::collect(const std::function<void()>& send) {
    auto* outer = collectingHandOff;
    collectingHandOff = &state_;
    send();
    collectingHandOff = outer;
}

bool AnswerHandOff::runWhenAnswered(std::optional<Clock::time_point> deadline) {
    std::vector<std::pair<SerialQueue*, std::function<void()>>> answers;
    {
        std::unique_lock lock(state_->mutex);
        const auto all = [&] { return state_->answers.size() >= state_->expected; };
        if (deadline) {
            if (!state_->arrived.wait_until(lock, *deadline, all)) {
                lock.unlock();
                giveUp();
                return false;
            }
        } else {
            state_->arrived.wait(lock, all);
        }
        answers.swap(state_->answers);
        state_->expected = 0;
    }
    for (auto& answer : answers) answer.second();
    return true;
}

void AnswerHandOff::giveUp() {
    std::vector<std::pair<SerialQueue*, std::function<void()>>> answers;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->givenUp) return;
        state_->givenUp = true;
        answers.swap(state_->answers);
    }
    for (auto& [queue, block] : answers) queue->async(std::move(block));
}

}  // namespace vellora::fuse
