#pragma once

#include <memory>
#include <mutex>

namespace vellora::fuse {

// A controller's collaborator: made on first read unless one was set
// before, then kept; a later set replaces it. Safe to read from the file
// system's thread and the main queue alike.
template <typename T>
class LazyShared {
public:
    template <typename Make>
    std::shared_ptr<T> get(Make&& make) {
        std::lock_guard lock(mutex_);
        if (!value_) value_ = make();
        return value_;
    }
    void set(std::shared_ptr<T> value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }

private:
    std::mutex mutex_;
    std::shared_ptr<T> value_;
};

}  // namespace vellora::fuse
