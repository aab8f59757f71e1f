#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

#include "foundation/Export.h"
#include "foundation/SerialQueue.h"
#include "rest/RequestNotificationCenter.h"

namespace vellora::fuse {

enum class NetworkActivityLoggerLevel { off, debug, info, warn, error, fatal };

// Writes the drive log's lines about every portal request: a line when it
// starts and a line when it ends (more at `debug`). Every URL it writes has
// the value of its auth_token masked.
class VELLORA_FUSE_EXPORT NetworkActivityLogger {
public:
    // A request the predicate accepts is not logged.
    using FilterPredicate = std::function<bool(const NetworkRequestInfo&)>;

    NetworkActivityLogger();
    ~NetworkActivityLogger();
    NetworkActivityLogger(const NetworkActivityLogger&) = delete;
    NetworkActivityLogger& operator=(const NetworkActivityLogger&) = delete;

    // The library's one logger; made on first use and kept for the process.
    static NetworkActivityLogger& shared();

    NetworkActivityLoggerLevel level() const { return level_.load(); }
    void setLevel(NetworkActivityLoggerLevel level) { level_.store(level); }
    FilterPredicate filterPredicate() const;
    void setFilterPredicate(FilterPredicate predicate);

    // Where lines go; the drive's log unless set.
    void setLogger(std::shared_ptr<spdlog::logger> logger);

    // Starts observing the REST client's requests (once, however often called).
    void startLogging();
    void stopLogging();
    // Returns once every event received so far is written (tests).
    void waitUntilIdle();

    // Replaces each auth_token value in `url` by "******": the whole value up
    // to the next "&", "#" or the end, the parameter name matched in any case.
    static std::string maskedUrl(std::string_view url);

private:
    void requestDidStart(const NetworkRequestInfo& info);
    void requestDidFinish(const NetworkRequestInfo& info);
    void logHeaders(const HeaderList& headers);
    void write(const char* function, const std::string& message);

    std::atomic<NetworkActivityLoggerLevel> level_{NetworkActivityLoggerLevel::info};
    mutable std::mutex mutex_;
    FilterPredicate filterPredicate_;
    std::shared_ptr<spdlog::logger> logger_;
    SerialQueue queue_{"NetworkActivityLogger Queue"};
};

}  // namespace vellora::fuse
