#pragma once

// Whether this machine has a route out, and a wait for one: the sign-in
// screen holds an automatic sign-in until the network is up.

#include <chrono>
#include <functional>

#include <QByteArray>

class QObject;

namespace vellora {

class VLInternetReachability {
public:
    // One test: the probe (by default: a default route exists).
    static bool isInternetConnection();

    // Runs the block once the test succeeds: at once, on the caller's thread,
    // when the network is up; otherwise the test is repeated every retry
    // interval on the owner's thread. The wait ends unrun when the owner is
    // destroyed (a closed sign-in screen signs nobody in). Without an owner
    // nothing waits: the block runs only if the network is up now.
    static void onInternetBecomeReachableExecuteBlock(QObject* owner, std::function<void()> block);

    // Test seams: the probe (none: the default route) and the retry
    // interval (one second unless set).
    static void setProbe(std::function<bool()> probe);
    static void setRetryInterval(std::chrono::milliseconds interval);

    // Whether the kernel's routing tables (the text of /proc/net/route and
    // /proc/net/ipv6_route) hold a usable default route through an interface
    // other than loopback.
    static bool hasDefaultRoute(const QByteArray& ipv4Routes, const QByteArray& ipv6Routes);
    static bool hasDefaultRoute();
};

}  // namespace vellora
