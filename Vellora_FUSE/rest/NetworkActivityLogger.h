#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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
    // A request the predicate accepts is not logged. It sees an answer's
    // body only at `debug`.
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
    // Returns once every event received so far is written (tests); it
    // does not wait out the gathering time.
    void waitUntilIdle();

    // How long the events of a burst of requests are gathered before the
    // log thread writes them, so that a burst wakes it once, not at every
    // request's start and end. Each line keeps the time of its event.
    static constexpr std::chrono::milliseconds gatheringTime{25};

    // Replaces each auth_token value in `url` by "******": the whole value up
    // to the next "&", "#" or the end, the parameter name matched in any case.
    static std::string maskedUrl(std::string_view url);

private:
    // A request's start or end, as an observer received it.
    struct Event {
        bool start = false;
        NetworkRequestInfo info;
        std::chrono::system_clock::time_point at;
    };

    // Runs on the I/O thread: keeps what the current level writes.
    void gather(bool start, const NetworkRequestInfo& info);
    // Runs on the log thread: waits out the gathering time (or until a
    // flush is asked for), then writes every event gathered.
    void writeGathered();
    void requestDidStart(const NetworkRequestInfo& info, std::chrono::system_clock::time_point at);
    void requestDidFinish(const NetworkRequestInfo& info, std::chrono::system_clock::time_point at);
    void logHeaders(const HeaderList& headers, std::chrono::system_clock::time_point at);
    void write(const char* function, const std::string& message, std::chrono::system_clock::time_point at);

    std::atomic<NetworkActivityLoggerLevel> level_{NetworkActivityLoggerLevel::info};
    mutable std::mutex mutex_;
    FilterPredicate filterPredicate_;
    std::shared_ptr<spdlog::logger> logger_;
    // The events not written yet, and whether a write of them is queued.
    std::mutex gatheredMutex_;
    std::condition_variable flushAsked_;
    std::vector<Event> gathered_;
    bool writeQueued_ = false;
    bool flushNow_ = false;
    // Last, so that it ends (running what it holds) before the members
    // above go.
    SerialQueue queue_{"NetworkActivityLogger Queue"};
};

}  // namespace vellora::fuse
