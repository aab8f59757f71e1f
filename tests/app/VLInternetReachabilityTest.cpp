/*
 * Checks the wait for a network with a scripted probe, and the route test with texts laid out like
 * the Linux IPv4 and IPv6 routing tables. The fixture's probe fails a set number of times, so a
 * test sets failuresBeforeUp_ first, hands over a block and then compares block runs with probes.
 * Retries need a running event loop, which qWaitFor and qWait supply.
 */
#include "services/session/VLInternetReachability.h"

#include <QCoreApplication>
#include <QObject>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

using namespace vellora;
using namespace std::chrono_literals;

namespace {

class VLInternetReachabilityTest : public testing::Test {
protected:
    void SetUp() override {
        VLInternetReachability::setRetryInterval(1ms);
        // The call is counted before it is answered: with failuresBeforeUp_ at 3, probes one to
        // three fail and the fourth succeeds, while 0 means up at once. The lambda captures the
        // fixture, so it has to be removed before the fixture is destroyed.
        VLInternetReachability::setProbe([this] {
            ++probes_;
            return probes_ > failuresBeforeUp_;
        });
    }
    void TearDown() override {
        VLInternetReachability::setProbe(nullptr);
        VLInternetReachability::setRetryInterval(1000ms);
    }

    int probes_ = 0;
    int failuresBeforeUp_ = 0;
};

TEST_F(VLInternetReachabilityTest, BlockRunsBeforeReturningWhenTheNetworkIsUp) {
    QObject owner;
    int runs = 0;
    VLInternetReachability::onInternetBecomeReachableExecuteBlock(&owner, [&] { ++runs; });
    EXPECT_EQ(runs, 1);
}

TEST_F(VLInternetReachabilityTest, BlockRunsOnceWhenTheNetworkComesUp) {
    failuresBeforeUp_ = 3;
    QObject owner;
    int runs = 0;
    VLInternetReachability::onInternetBecomeReachableExecuteBlock(&owner, [&] { ++runs; });
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return runs == 1; }, 10000));
    const int probesWhenRun = probes_;
    EXPECT_EQ(probesWhenRun, 4);
    // Twenty milliseconds is many times the 1 ms retry interval, so a wait that had gone on would
    // show as a further probe or run.
    QTest::qWait(20);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(probes_, probesWhenRun);  // the wait is over
}

TEST_F(VLInternetReachabilityTest, WaitEndsUnrunWhenItsOwnerGoes) {
    failuresBeforeUp_ = 1000000;
    auto owner = std::make_unique<QObject>();
    int runs = 0;
    VLInternetReachability::onInternetBecomeReachableExecuteBlock(owner.get(), [&] { ++runs; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return probes_ >= 3; }, 10000));
    owner.reset();
    const int probesAtEnd = probes_;
    // From here a probe would succeed, so a wait that had outlived its owner would run the block
    // as well as raise the probe count.
    failuresBeforeUp_ = 0;
    QTest::qWait(20);
    EXPECT_EQ(probes_, probesAtEnd);
    EXPECT_EQ(runs, 0);
}

TEST_F(VLInternetReachabilityTest, WithoutAnOwnerNothingWaits) {
    // The first probe fails and a second would succeed. One probe and no run therefore show that
    // no retry was made.
    failuresBeforeUp_ = 1;
    int runs = 0;
    VLInternetReachability::onInternetBecomeReachableExecuteBlock(nullptr, [&] { ++runs; });
    QTest::qWait(20);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(probes_, 1);
}

TEST(VLInternetReachabilityRoutesTest, DefaultRouteThroughARealInterfaceCountsAsReachable) {
    const QByteArray header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    const QByteArray v6Default =
        "00000000000000000000000000000000 00 00000000000000000000000000000000 00 fe800000000000000000000000000001 "
        "00000400 00000001 00000000 00000003     eth0\n";
    const QByteArray v6LoReject =
        "00000000000000000000000000000000 00 00000000000000000000000000000000 00 00000000000000000000000000000000 "
        "ffffffff 00000001 00000000 00200200       lo\n";
    struct Case {
        const char* name;
        QByteArray v4;
        QByteArray v6;
        bool reachable;
    };
    // The flags are hexadecimal bits: 1 is up, 2 is gateway and 200 is reject. So 0003 is a usable
    // default route, 0002 is one that is down, and 0201 is up but rejects its traffic.
    const Case cases[] = {
        {"ipv4 default via eth0", header + "eth0\t00000000\t0102A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n", "", true},
        {"ipv4 subnet only", header + "eth0\t0002A8C0\t00000000\t0001\t0\t0\t100\t00FFFFFF\t0\t0\t0\n", "", false},
        {"ipv4 default down", header + "eth0\t00000000\t0102A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n", "", false},
        {"ipv4 default rejected", header + "eth0\t00000000\t00000000\t0201\t0\t0\t0\t00000000\t0\t0\t0\n", "", false},
        {"ipv4 default on loopback", header + "lo\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n", "", false},
        {"ipv6 default via eth0", header, v6Default, true},
        {"ipv6 reject on loopback", header, v6LoReject, false},
        {"nothing readable", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VLInternetReachability::hasDefaultRoute(c.v4, c.v6), c.reachable);
    }
}

}  // namespace
