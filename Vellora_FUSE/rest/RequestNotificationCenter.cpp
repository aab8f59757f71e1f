/*
 * Holds one pair of callbacks per owner and runs them when a request starts or ends. Posting
 * copies the list under the lock and calls from the copy, so a callback may add or remove
 * observers without deadlock.
 */
#include "rest/RequestNotificationCenter.h"

#include <algorithm>

namespace vellora::fuse {

RequestNotificationCenter& RequestNotificationCenter::shared() {
    static RequestNotificationCenter* center = new RequestNotificationCenter();
    return *center;
}

void RequestNotificationCenter::addObserver(const void* owner, Observer didResume, Observer didFinish) {
    std::lock_guard lock(mutex_);
    std::erase_if(registrations_, [owner](const Registration& r) { return r.owner == owner; });
    registrations_.push_back({owner, std::move(didResume), std::move(didFinish)});
}

// A post that has already taken its snapshot can still call the removed owner's callbacks after
// this returns, so what they capture must outlive that post.
void RequestNotificationCenter::removeObserver(const void* owner) {
    std::lock_guard lock(mutex_);
    std::erase_if(registrations_, [owner](const Registration& r) { return r.owner == owner; });
}

std::vector<RequestNotificationCenter::Registration> RequestNotificationCenter::snapshot() const {
    std::lock_guard lock(mutex_);
    return registrations_;
}

void RequestNotificationCenter::postDidResume(const NetworkRequestInfo& info) {
    for (const auto& registration : snapshot()) {
        if (registration.didResume) registration.didResume(info);
    }
}

void RequestNotificationCenter::postDidFinish(const NetworkRequestInfo& info) {
    for (const auto& registration : snapshot()) {
        if (registration.didFinish) registration.didFinish(info);
    }
}

}  // namespace vellora::fuse
