/*
 * Checks how the shared notification centre delivers to observers by name, and how an observer
 * stops being called: by its token, or through the end of its context object. The centre outlives
 * each test, so the tests use different names.
 */
#include <gtest/gtest.h>

#include <memory>

#include "services/support/NotificationCenter.h"

namespace vellora::test {
namespace {

TEST(NotificationCenterTest, DeliversByNameUntilRemovedOrItsContextIsGone) {
    auto& center = NotificationCenter::defaultCenter();
    std::vector<std::string> seen;
    auto context = std::make_unique<QObject>();
    const int kept = center.addObserver(QStringLiteral("A"), nullptr, [&](const Notification& n) {
        seen.push_back("kept " + n.userInfo.value(QStringLiteral("k")).toString().toStdString());
    });
    center.addObserver(QStringLiteral("A"), context.get(), [&](const Notification&) { seen.push_back("context"); });
    center.addObserver(QStringLiteral("B"), nullptr, [&](const Notification&) { seen.push_back("other name"); });

    center.post(QStringLiteral("A"), nullptr, {{QStringLiteral("k"), QStringLiteral("1")}});
    EXPECT_EQ(seen, (std::vector<std::string>{"kept 1", "context"}));

    seen.clear();
    // Nothing else unregisters this observer; destroying its context must be enough.
    context.reset();
    center.post(QStringLiteral("A"), nullptr, {{QStringLiteral("k"), QStringLiteral("2")}});
    EXPECT_EQ(seen, (std::vector<std::string>{"kept 2"}));

    seen.clear();
    center.removeObserver(kept);
    center.post(QStringLiteral("A"));
    EXPECT_TRUE(seen.empty());
}

TEST(NotificationCenterTest, AnObserverMayRemoveAnotherWhileBeingCalled) {
    auto& center = NotificationCenter::defaultCenter();
    int second = 0;
    int secondToken = 0;
    // The token is captured by reference because the second observer does not exist yet; its value
    // is read when the notification is posted.
    const int first = center.addObserver(QStringLiteral("C"), nullptr,
                                         [&](const Notification&) { center.removeObserver(secondToken); });
    secondToken = center.addObserver(QStringLiteral("C"), nullptr, [&](const Notification&) { ++second; });
    center.post(QStringLiteral("C"));
    // Delivery must check that an observer is still registered just before calling it. Walking
    // blindly through a list copied beforehand would give 1.
    EXPECT_EQ(second, 0);
    center.removeObserver(first);
}

}  // namespace
}  // namespace vellora::test
