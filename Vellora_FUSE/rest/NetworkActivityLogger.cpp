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
    // The observers only copy the event and queue it: they run on the REST
    // client's I/O thread, which must never wait for the log.
    RequestNotificationCenter::shared().addObserver(
        this, [this](const NetworkRequestInfo& info) { queue_.async([this, info] { requestDidStart(info); }); },
        [this](const NetworkRequestInfo& info) { queue_.async([this, info] { requestDidFinish(info); }); });
}

void NetworkActivityLogger::stopLogging() {
    RequestNotificationCenter::shared().removeObserver(this);
}

void NetworkActivityLogger::waitUntilIdle() {
    queue_.drain();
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

void NetworkActivityLogger::write(const char* function, const std::string& message) {
    std::shared_ptr<spdlog::logger> logger;
    {
        std::lock_guard lock(mutex_);
        logger = logger_;
    }
    if (!logger) logger = driveLogger();
    if (!logger) return;
    logger->log(spdlog::source_loc{__FILE__, __LINE__, function}, spdlog::level::info, "{}", message);
}

void NetworkActivityLogger::logHeaders(const HeaderList& headers) {
    write(headersFunction, "Headers: [");
    for (const auto& [key, value] : headers) write(headersFunction, "  " + key + " : " + value);
    write(headersFunction, "]");
}

void NetworkActivityLogger::requestDidStart(const NetworkRequestInfo& info) {
    if (info.method.empty() || info.url.empty()) return;
    if (const auto filter = filterPredicate(); filter && filter(info)) return;
    const auto url = maskedUrl(info.url);
    switch (level()) {
        case NetworkActivityLoggerLevel::debug:
            write(startFunction, info.method + " '" + url + "':");
            if (info.requestHeaders) logHeaders(*info.requestHeaders);
            if (info.requestBody && isValidUtf8(*info.requestBody)) write(startFunction, *info.requestBody);
            break;
        case NetworkActivityLoggerLevel::info:
            write(startFunction, info.method + " '" + url + "'");
            break;
        default:
            break;
    }
}

void NetworkActivityLogger::requestDidFinish(const NetworkRequestInfo& info) {
    if (info.method.empty() || info.url.empty()) return;
    if (const auto filter = filterPredicate(); filter && filter(info)) return;
    const auto url = maskedUrl(info.url);
    const auto time = elapsed(info.elapsedSeconds);
    const auto current = level();
    if (info.errorDescription) {
        if (current == NetworkActivityLoggerLevel::off || current == NetworkActivityLoggerLevel::fatal) return;
        write(finishFunction, "[Error] " + info.method + " '" + url + "' [" + time + " s]:");
        write(finishFunction, maskedUrl(*info.errorDescription));
        return;
    }
    if (!info.statusCode) return;
    const auto status = std::to_string(*info.statusCode);
    switch (current) {
        case NetworkActivityLoggerLevel::debug: {
            write(finishFunction, status + " '" + url + "' [" + time + " s]:");
            logHeaders(info.responseHeaders);
            if (!info.collectsBody || !info.responseBody || info.responseBody->empty()) break;
            const auto& body = *info.responseBody;
            const auto json = nlohmann::json::parse(body, nullptr, false);
            if (!json.is_discarded() && (json.is_object() || json.is_array())) {
                write(finishFunction, json.dump(4, ' ', false, nlohmann::json::error_handler_t::replace));
            } else if (isValidUtf8(body)) {
                write(finishFunction, body);
            }
            break;
        }
        case NetworkActivityLoggerLevel::info:
            write(finishFunction, status + " '" + url + "' [" + time + " s]");
            break;
        default:
            break;
    }
}

}  // namespace vellora::fuse
