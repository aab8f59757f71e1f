#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>

#include <spdlog/sinks/base_sink.h>

namespace vellora::fuse {

// The drive's log file: "Vellora_FUSE.log" in its folder, rolled when it
// would pass `maxFileSize` bytes or when the local day changes; the rolled
// files are named by the moment they were rolled, and only the newest
// `maxFiles` files (the current one included) are kept. Files are private
// to the user (they name clients and documents).
class RollingFileSink final : public spdlog::sinks::base_sink<std::mutex> {
public:
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    static constexpr std::uint64_t kDefaultMaxFileSize = 16 * 1024 * 1024;
    static constexpr std::size_t kDefaultMaxFiles = 7;

    explicit RollingFileSink(std::filesystem::path folder, std::uint64_t maxFileSize = kDefaultMaxFileSize,
                             std::size_t maxFiles = kDefaultMaxFiles, Clock clock = {});
    ~RollingFileSink() override;

    const std::filesystem::path& folder() const { return folder_; }
    std::filesystem::path currentFile() const { return folder_ / "Vellora_FUSE.log"; }

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override;

private:
    void open();
    void roll();
    void prune();
    int dayOf(std::chrono::system_clock::time_point moment) const;

    std::filesystem::path folder_;
    std::uint64_t maxFileSize_;
    std::size_t maxFiles_;
    Clock clock_;
    std::FILE* file_ = nullptr;
    std::uint64_t size_ = 0;
    int day_ = -1;
};

}  // namespace vellora::fuse
