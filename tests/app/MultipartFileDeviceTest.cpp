// The streamed multipart body: the exact bytes of the part, read again after
// a rewind, and a failure rather than a short part when the file shrinks.

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "services/uploads/MultipartFileDevice.h"

namespace vellora::test {
namespace {

class MultipartFileDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("scan.pdf"));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // That makes 300,003 bytes. The different ending shows up a last piece that is lost or
        // read twice, which a run of equal bytes could hide.
        content = QByteArray(300000, 'x') + "end";
        file.write(content);
    }

    QTemporaryDir dir;
    QString path;
    QByteArray content;
};

TEST_F(MultipartFileDeviceTest, GivesTheWholePartAndCanBeReadAgain) {
    // The file name holds quotes and a line break. The quotes must be escaped and the break
    // removed, or the name could end the header line early.
    MultipartFileDevice device(path, "B0UND", QStringLiteral("file"), QStringLiteral("a \"b\"\r\nc.pdf"),
                               QStringLiteral("application/pdf"));
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    const QByteArray expected =
        "--B0UND\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a \\\"b\\\"c.pdf\"\r\n"
        "Content-Type: application/pdf\r\n\r\n" +
        content + "\r\n--B0UND--\r\n";
    EXPECT_EQ(device.size(), expected.size());
    EXPECT_EQ(device.contentType(), QByteArray("multipart/form-data; boundary=B0UND"));
    // Small reads across the head, the file and the tail.
    QByteArray read;
    // The head is 112 bytes long, so a full first buffer also takes 3,981 bytes of the file.
    char buffer[4093];
    qint64 got = 0;
    while ((got = device.read(buffer, sizeof buffer)) > 0) read.append(buffer, got);
    EXPECT_TRUE(read == expected);
    // Offset 10 lies inside the head, so after reaching the end the device must go back there and
    // also read the file from its start again.
    ASSERT_TRUE(device.seek(10));
    EXPECT_TRUE(device.readAll() == expected.mid(10));
}

TEST_F(MultipartFileDeviceTest, FileThatShrinksWhileSentFailsTheRead) {
    MultipartFileDevice device(path, "B", QStringLiteral("file"), QStringLiteral("scan.pdf"),
                               QStringLiteral("application/pdf"));
    ASSERT_TRUE(device.open(QIODevice::ReadOnly));
    ASSERT_TRUE(QFile::resize(path, 1000));
    const QByteArray read = device.readAll();
    // Only 1,000 of the 300,003 bytes are left. readAll() cannot report a failure itself, so the
    // error text is what tells this short read from a normal end.
    EXPECT_LT(read.size(), device.size());
    EXPECT_FALSE(device.errorString().isEmpty());
}

TEST_F(MultipartFileDeviceTest, MissingFileDoesNotOpen) {
    MultipartFileDevice device(dir.filePath(QStringLiteral("gone.pdf")), "B", QStringLiteral("file"),
                               QStringLiteral("gone.pdf"), QStringLiteral("application/pdf"));
    // A missing file is reported by open(); the constructor has no result to report it with.
    EXPECT_FALSE(device.open(QIODevice::ReadOnly));
}

}  // namespace
}  // namespace vellora::test
