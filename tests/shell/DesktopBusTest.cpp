// The app's contract on the session bus, over the real session bus: the
// three signals from an outside sender and the second start's OpenFiles.

#include "ShellFixture.h"

#include "shell/DesktopBus.h"
#include "shell/ShellBusContract.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFile>

#include <gtest/gtest.h>

namespace vellora::test {
namespace {

// Runs the app on the real session bus and talks to it from a second connection in the same
// process. Sending returns before the app has reacted, so the tests wait for the effect with
// waitUntil.
class DesktopBusTest : public ShellFixture {
protected:
    void SetUp() override {
        ShellFixture::SetUp();
        // The skip leaves SetUp at once, with the sender still null; TearDown runs all the same
        // and must cope with that.
        if (!QDBusConnection::sessionBus().isConnected()) GTEST_SKIP() << "no session bus";
        // Another connection plays the outside sender.
        sender = std::make_unique<QDBusConnection>(
            QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("outside-sender")));
        AppDelegate::Options o = options();
        o.useSessionBus = true;
        launch(o);
        ASSERT_TRUE(delegate->desktopBus()->isRegistered());
    }
    // The handle is released before its named connection is closed. While the name stays open,
    // connectToBus would hand the old connection to the next test.
    void TearDown() override {
        sender.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("outside-sender"));
        ShellFixture::TearDown();
    }
    // The path is arbitrary on purpose: the app has to recognise the signal by interface and
    // member. A true result from send means the message was queued, not that it arrived.
    void emitSignal(const char* member, const QList<QVariant>& arguments) {
        QDBusMessage message = QDBusMessage::createSignal(
            QStringLiteral("/any/sender/path"), QString::fromLatin1(bus::kInterface), QString::fromLatin1(member));
        message.setArguments(arguments);
        ASSERT_TRUE(sender->send(message));
    }
    QString makeFile(const QString& name) {
        const QString path = scratch.path() + QLatin1Char('/') + name;
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4");
        return path;
    }

    std::unique_ptr<QDBusConnection> sender;
};

TEST_F(DesktopBusTest, TheContractNamesAreTheAppsBundleId) {
    EXPECT_STREQ(bus::kServiceName, VLVelloraBundleId);
    EXPECT_STREQ(bus::kInterface, VLVelloraBundleId);
}

TEST_F(DesktopBusTest, FinderSyncSignalAddsTheUsablePathsInOrder) {
    const QString a = makeFile(QStringLiteral("a.pdf"));
    const QString b = makeFile(QStringLiteral("b.pdf"));
    // Of the four paths, the relative one and the one with no file behind it are dropped, leaving
    // a and b in the order sent.
    emitSignal(bus::kFinderSyncSignal,
               {QStringList{a, QStringLiteral("../etc/passwd"), b, scratch.path() + QStringLiteral("/gone.pdf")}});
    ASSERT_TRUE(waitUntil([this] { return delegate->pendingOpenFiles().size() == 2; }));
    EXPECT_EQ(delegate->pendingOpenFiles(), (QStringList{a, b}));
}

TEST_F(DesktopBusTest, PrinterSignalCopiesTheSpoolFile) {
    const QString spool = makeFile(QStringLiteral("spool-7"));
    // The signal carries the spool path and the title; the copy takes its file name from the
    // title, not from "spool-7".
    emitSignal(bus::kPrinterSignal, {spool, QStringLiteral("Tax Return.pdf")});
    ASSERT_TRUE(waitUntil([this] { return delegate->pendingOpenFiles().size() == 1; }));
    const QString copy = delegate->pendingOpenFiles().first();
    EXPECT_TRUE(copy.startsWith(delegate->printerTempDir() + QLatin1Char('/')));
    EXPECT_TRUE(copy.endsWith(QStringLiteral("/Tax Return.pdf")));
    QFile::remove(spool);  // the sender may remove its spool file at once
    EXPECT_TRUE(QFileInfo::exists(copy));
}

TEST_F(DesktopBusTest, ActivateSignalShowsTheWindowAndOpenFilesFromASecondStart) {
    // Hidden first, so that a visible window can be put down to the signal. The same is done again
    // before the method call.
    window()->hide();
    emitSignal(bus::kActivateSignal, {});
    ASSERT_TRUE(waitUntil([this] { return window()->isVisible(); }));

    window()->hide();
    const QString a = makeFile(QStringLiteral("a.pdf"));
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(bus::kServiceName), QString::fromLatin1(bus::kObjectPath),
        QString::fromLatin1(bus::kInterface), QString::fromLatin1(bus::kOpenFilesMethod));
    call << QStringList{a, QStringLiteral("relative.pdf")};
    bool answered = false;
    // The call does not block: the app that must answer runs on this same thread, so waiting here
    // for the reply would keep it from being given.
    sender->callWithCallback(call, delegate.get(), nullptr);
    // Both effects are awaited together: the window is shown, and the list holds just the absolute
    // path, the relative one having been dropped.
    ASSERT_TRUE(waitUntil([&] {
        answered = window()->isVisible() && delegate->pendingOpenFiles() == QStringList{a};
        return answered;
    }));
}

}  // namespace
}  // namespace vellora::test
