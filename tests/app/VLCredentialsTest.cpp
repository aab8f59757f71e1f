/*
 * Checks how credentials and login items are created, written to bytes and read back. Both types
 * go through archived and unarchived, and reading yields nothing when the data is not a JSON
 * object. Credentials additionally turn an old password into a token, after which the password is
 * gone from memory as well as from the stored form.
 */
#include "services/session/VLCredentials.h"
#include "services/session/VLLoginItem.h"

#include "QtPrinters.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace vellora;

TEST(VLCredentialsTest, NeedsFirmLoginAndTokenAllNonEmpty) {
    struct Case {
        const char* firm;
        const char* login;
        const char* token;
        bool made;
    };
    const Case cases[] = {
        {"acme", "ann@acme.test", "tok", true}, {"", "ann@acme.test", "tok", false},      {"acme", "", "tok", false},
        {"acme", "ann@acme.test", "", false},   {nullptr, "ann@acme.test", "tok", false},
    };
    for (const Case& c : cases) {
        // A null pointer is printed as "(null)" by testing::Message, so the case with a null firm
        // can be traced like the others.
        SCOPED_TRACE(testing::Message() << c.firm << '|' << c.login << '|' << c.token);
        // A null pointer becomes a null QString, which has to be refused just like an empty one.
        const auto credentials = VLCredentials::initWithFirm(QString::fromUtf8(c.firm), QString::fromUtf8(c.login),
                                                             QString::fromUtf8(c.token));
        EXPECT_EQ(credentials.has_value(), c.made);
    }
}

TEST(VLCredentialsTest, OlderItemWithPasswordMigratesAndNeverWritesThePasswordAgain) {
    // An item with a password and no token is still readable; the missing token does not make it
    // invalid here, it marks it for migration.
    const auto old = VLCredentials::unarchived(R"({"firm":"acme","login":"ann@acme.test","password":"hunter2"})");
    ASSERT_TRUE(old);
    EXPECT_TRUE(old->needsMigration());
    EXPECT_EQ(old->password(), "hunter2");
    // Writing leaves the password out even before the migration has taken place.
    EXPECT_FALSE(old->archived().contains("hunter2"));

    // Works on a copy, so the old credentials stay as they were read.
    auto migrated = *old;
    migrated.migrateToAuthToken(QStringLiteral("new-token"));
    EXPECT_FALSE(migrated.needsMigration());
    EXPECT_TRUE(migrated.password().isEmpty());

    const auto again = VLCredentials::unarchived(migrated.archived());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->firm(), "acme");
    EXPECT_EQ(again->login(), "ann@acme.test");
    EXPECT_EQ(again->authToken(), "new-token");
}

TEST(VLCredentialsTest, DataThatIsNoJsonObjectReadsAsNone) {
    // The last two are valid JSON but no objects, so parsing alone is not enough to accept them.
    for (const QByteArray& data : {QByteArray(), QByteArray("garbage"), QByteArray("[1,2]"), QByteArray("null")}) {
        SCOPED_TRACE(data.constData());
        EXPECT_FALSE(VLCredentials::unarchived(data));
        EXPECT_FALSE(VLLoginItem::unarchived(data));
    }
}

TEST(VLLoginItemTest, SwitchesRoundTripAndMissingOnesReadOff) {
    auto item = VLLoginItem::initWithFirm(QStringLiteral("acme"), QStringLiteral("ann@acme.test"));
    EXPECT_FALSE(item.isBiometricsAuthEnabled || item.isBiometricsAuthProposed || item.shouldConnectDisk);
    item.isBiometricsAuthProposed = true;
    item.shouldConnectDisk = true;

    const auto back = VLLoginItem::unarchived(item.archived());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->firm(), "acme");
    EXPECT_EQ(back->login(), "ann@acme.test");
    // The switch left off comes back off while its neighbours come back on, so the three are
    // stored separately.
    EXPECT_FALSE(back->isBiometricsAuthEnabled);
    EXPECT_TRUE(back->isBiometricsAuthProposed);
    EXPECT_TRUE(back->shouldConnectDisk);

    // An item that lacks the switches is still accepted, with each of them off.
    const auto bare = VLLoginItem::unarchived(R"({"firm":"acme","login":"ann@acme.test"})");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->isBiometricsAuthEnabled || bare->isBiometricsAuthProposed || bare->shouldConnectDisk);
}

// Identity is firm plus login, so a changed switch does not turn an item into a different one.
TEST(VLLoginItemTest, EqualByFirmAndLoginWhateverTheSwitches) {
    auto a = VLLoginItem::initWithFirm(QStringLiteral("acme"), QStringLiteral("ann@acme.test"));
    auto b = a;
    b.isBiometricsAuthEnabled = true;
    b.shouldConnectDisk = true;
    EXPECT_TRUE(a.isEqual(b));
    EXPECT_FALSE(a.isEqual(VLLoginItem::initWithFirm(QStringLiteral("acme"), QStringLiteral("bob@acme.test"))));
    EXPECT_FALSE(a.isEqual(VLLoginItem::initWithFirm(QStringLiteral("other"), QStringLiteral("ann@acme.test"))));
}
