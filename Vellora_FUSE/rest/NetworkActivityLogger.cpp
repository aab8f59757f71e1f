#include "rest/NetworkActivityLogger.h"

#include <cctype>
#include <cstdio>

#include <nlohmann/json.hpp>
#include <spdlog/spdlog.h>

#include "foundation/DriveLog.h"
#include "foundation/PathStrings.h"

namespace vellora::fuse {
namespace {

// The names the log line shows between its brackets.
constexpr const char* startFunction = "requestDidStart(notification:)";
constexpr const char* finishFunction = "requestDidFinish(notification:)";
constexpr const char* headersFunction = "logHeaders(headers:)";

std::string elapsed(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.04f", seconds);
    return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

}  // namespace

NetworkActivityLogger::NetworkActivityLogger() = default;

NetworkActivityLogger::~NetworkActivityLogger() {
    stopLogging();
    std::lock_guard lock(gatheredMutex_);
    flushNow_ = true;
    flushAsked_.notify_all();
}

NetworkActivityLogger& NetworkActivityLogger::shared() {
    static NetworkActivityLogger* logger = new NetworkActivityLogger();
    return *logger;
}

NetworkActivityLogger::FilterPredicate NetworkActivityLogger::filterPredicate() const {
    std::lock_guard lock(mutex_);
    return filterPredicate_;
}

void NetworkActivityLogger::setFilterPredicate(FilterPredicate predicate) {
    std::lock_guard lock(mutex_);
    filterPredicate_ = std::move(predicate);
}

void NetworkActivityLogger::setLogger(std::shared_ptr<spdlog::logger> logger) {
    std::lock_guard lock(mutex_);
    logger_ = std::move(logger);
}

void NetworkActivityLogger::startLogging() {
    stopLogging();
    // The observers only copy the event and gather it: they run on the REST
    // client's I/O thread, which must never wait for the log.
    RequestNotificationCenter::shared().addObserver(
        this, [this](const NetworkRequestInfo& info) { gather(true, info); },
        [this](const NetworkRequestInfo& info) { gather(false, info); });
}

void NetworkActivityLogger::gather(bool start, const NetworkRequestInfo& info) {
    const auto current = level();
    if (current == NetworkActivityLoggerLevel::off) return;
    Event event{start, {}, std::chrono::system_clock::now()};
    event.info.id = info.id;
    event.info.method = info.method;
    event.info.url = info.url;
    event.info.collectsBody = info.collectsBody;
    event.info.statusCode = info.statusCode;
    event.info.errorDescription = info.errorDescription;
    event.info.elapsedSeconds = info.elapsedSeconds;
    event.info.requestHeaders = info.requestHeaders;
    event.info.requestBody = info.requestBody;
    event.info.responseHeaders = info.responseHeaders;
    // An answer's body is written at `debug` only; below it, it is not
    // copied.
    if (current == NetworkActivityLoggerLevel::debug) event.info.responseBody = info.responseBody;
    // Queued under the lock, so that an event gathered before
    // `waitUntilIdle` is written before it returns.
    std::lock_guard lock(gatheredMutex_);
    gathered_.push_back(std::move(event));
    if (writeQueued_) return;
    writeQueued_ = true;
    queue_.async([this] { writeGathered(); });
}

void NetworkActivityLogger::writeGathered() {
    std::vector<Event> events;
    {
        std::unique_lock lock(gatheredMutex_);
        flushAsked_.wait_for(lock, gatheringTime, [this] { return flushNow_; });
        events.swap(gathered_);
        writeQueued_ = false;
    }
    for (const auto& event : events) {
        if (event.start) {
            requestDidStart(event.info, event.at);
        } else {
            requestDidFinish(event.info, event.at);
        }
    }
}

void NetworkActivityLogger::stopLogging() {
    RequestNotificationCenter::shared().removeObserver(this);
}

void NetworkActivityLogger::waitUntilIdle() {
    {
        std::lock_guard lock(gatheredMutex_);
        flushNow_ = true;
        flushAsked_.notify_all();
    }
    queue_.drain();
    std::lock_guard lock(gatheredMutex_);
    flushNow_ = false;
}

std::string NetworkActivityLogger::maskedUrl(std::string_view url) {
    static constexpr std::string_view name = "auth_token=";
    std::string out;
    out.reserve(url.size());
    std::size_t i = 0;
    while (i < url.size()) {
        if (i + name.size() <= url.size() && equalsIgnoringCase(url.substr(i, name.size()), name)) {
            out += "auth_token=******";
            i += name.size();
            while (i < url.size() && url[i] != '&' && url[i] != '#') ++i;
            continue;
        }
        out += url[i++];
    }
    return out;
}

void NetworkActivityLogger::write(const char* function, const std::string& message,
                                  std::chrono::system_clock::time_point at) {
    std::shared_ptr<spdlog::logger> logger;
    {
        std::lock_guard lock(mutex_);
        logger = logger_;
    }
    if (!logger) logger = driveLogger();
    if (!logger) return;
    logger->log(at, spdlog::source_loc{__FILE__, __LINE__, function}, spdlog::level::info, message);
}

void NetworkActivityLogger::logHeaders(const HeaderList& headers, std::chrono::system_clock::time_point at) {
    write(headersFunction, "Headers: [", at);
    for (const auto& [key, value] : headers) write(headersFunction, "  " + key + " : " + value, at);
    write(headersFunction, "]", at);
}

void NetworkActivityLogger::requestDidStart(const NetworkRequestInfo& info, std::chrono::system_clock::time_point at) {
    if (info.method.empty() || info.url.empty()) return;
    if (const auto filter = filterPredicate(); filter && filter(info)) return;
    const auto url = maskedUrl(info.url);
    switch (level()) {
        case NetworkActivityLoggerLevel::debug:
            write(startFunction, info.method + " '" + url + "':", at);
            if (info.requestHeaders) logHeaders(*info.requestHeaders, at);
            if (info.requestBody && isValidUtf8(*info.requestBody)) write(startFunction, *info.requestBody, at);
            break;
        case NetworkActivityLoggerLevel::info:
            write(startFunction, info.method + " '" + url + "'", at);
            break;
        default:
            break;
    }
}

void NetworkActivityLogger::requestDidFinish(const NetworkRequestInfo& info, std::chrono::system_clock::time_point at) {
    if (info.method.empty() || info.url.empty()) return;
    if (const auto filter = filterPredicate(); filter && filter(info)) return;
    const auto url = maskedUrl(info.url);
    const auto time = elapsed(info.elapsedSeconds);
    const auto current = level();
    if (info.errorDescription) {
        if (current == NetworkActivityLoggerLevel::off || current == NetworkActivityLoggerLevel::fatal) return;
        write(finishFunction, "[Error] " + info.method + " '" + url + "' [" + time + " s]:", at);
        write(finishFunction, maskedUrl(*info.errorDescription), at);
        return;
    }
    if (!info.statusCode) return;
    const auto status = std::to_string(*info.statusCode);
    switch (current) {
        case NetworkActivityLoggerLevel::debug: {
            write(finishFunction, status + " '" + url + "' [" + time + " s]:", at);
            logHeaders(info.responseHeaders, at);
            if (!info.collectsBody || !info.responseBody || info.responseBody->empty()) break;
            const auto& body = *info.responseBody;
            const auto json = nlohmann::json::parse(body, nullptr, false);
            if (!json.is_discarded() && (json.is_object() || json.is_array())) {
                write(finishFunction, json.dump(4, ' ', false, nlohmann::json::error_handler_t::replace), at);
            } else if (isValidUtf8(body)) {
                write(finishFunction, body, at);
            }
            break;
        }
        case NetworkActivityLoggerLevel::info:
            write(finishFunction, status + " '" + url + "' [" + time + " s]", at);
            break;
        default:
            break;
    }
}

}  // namespace vellora::fuse
