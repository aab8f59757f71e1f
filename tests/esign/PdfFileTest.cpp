// PDFs opened and drawn on the PDF thread: a stream that unpacks past its
// bound is refused with the reason before pdfium sees it, a page count that
// claims pages the file does not hold shows only those it holds, a read
// that fails says it failed, and nothing on the window's thread waits for
// the PDF thread.

#include "PdfFixtures.h"

#include "esign/PdfFile.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>

namespace vellora::test {
namespace {

QByteArray deflated(const QByteArray& data) {
    uLongf size = compressBound(uLong(data.size()));
    QByteArray out(qsizetype(size), '\0');
    EXPECT_EQ(compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.constData()),
                        uLong(data.size()), 9),
              Z_OK);
    out.resize(qsizetype(size));
    return out;
}

QByteArray streamObject(const QByteArray& dictionaryEntries, const QByteArray& data) {
    return "<< /Length " + QByteArray::number(data.size()) + dictionaryEntries + " >>\nstream\n" + data + "\nendstream";
}

// One page of 200 × 300 points per content stream, and a page tree that
// claims `claimedPages`.
void writePagesPdf(const QString& path, const QList<QByteArray>& contents, int claimedPages) {
    QList<QByteArray> objects;
    QByteArray kids;
    for (int i = 0; i < contents.size(); ++i) kids += QByteArray::number(3 + 2 * i) + " 0 R ";
    objects << "<< /Type /Catalog /Pages 2 0 R >>"
            << "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(claimedPages) + " >>";
    for (int i = 0; i < contents.size(); ++i) {
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Contents " + QByteArray::number(4 + 2 * i) +
                       " 0 R >>"
                << contents.at(i);
    }
    writeObjectsPdf(path, objects);
}

// `size` bytes of `byte`, deflated a piece at a time: a bomb's stream, a
// few hundred kilobytes per gigabyte, made without holding what it packs.
QByteArray deflatedRun(char byte, qint64 size) {
    z_stream stream{};
    EXPECT_EQ(deflateInit(&stream, 9), Z_OK);
    const QByteArray piece(1 << 20, byte);
    QByteArray out;
    char buffer[1 << 16];
    for (qint64 left = size;;) {
        const qint64 now = std::min<qint64>(left, piece.size());
        left -= now;
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.constData()));
        stream.avail_in = uInt(now);
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        int result = Z_OK;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            result = deflate(&stream, flush);
            out.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0);
        if (flush == Z_FINISH) {
            EXPECT_EQ(result, Z_STREAM_END);
            break;
        }
    }
    deflateEnd(&stream);
    return out;
}

// One page of 612 × 792 points whose content is `streams` (one stream
// object each, already packed as their entries say).
void writeContentStreamsPdf(const QString& path, const QList<QByteArray>& streams) {
    QByteArray contents;
    for (int i = 0; i < streams.size(); ++i) contents += QByteArray::number(4 + i) + " 0 R ";
    QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents [" + contents + "] /Resources << >> >>",
    };
    objects += streams;
    writeObjectsPdf(path, objects);
}

// A one-page PDF whose content stream is `packed` (deflated), the file
// encrypted with RC4 (the standard handler's revision 2) and an empty user
// password: it opens without asking, and nothing can look into its stream
// without the key.
void writeEncryptedContentPdf(const QString& path, const QByteArray& packed) {
    const QByteArray id = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    const QByteArray ownerKey = QCryptographicHash::hash(detail::padded("owner"), QCryptographicHash::Md5).left(5);
    const QByteArray owner = detail::rc4(ownerKey, detail::padded(QByteArray()));
    const qint32 permissions = -4;
    QByteArray keyInput = detail::padded(QByteArray()) + owner;
    for (int i = 0; i < 4; ++i) keyInput += static_cast<char>((permissions >> (8 * i)) & 0xff);
    keyInput += id;
    const QByteArray key = QCryptographicHash::hash(keyInput, QCryptographicHash::Md5).left(5);
    const QByteArray user = detail::rc4(key, detail::padded(QByteArray()));
    // Each object's key: the file's, its number (3 bytes) and generation
    // (2 bytes), hashed, key length + 5 bytes of it.
    const QByteArray objectKey =
        QCryptographicHash::hash(key + QByteArray::fromHex("0400000000"), QCryptographicHash::Md5).left(10);
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << >> >>",
        streamObject(" /Filter /FlateDecode", detail::rc4(objectKey, packed)),
        "<< /Filter /Standard /V 1 /R 2 /O <" + owner.toHex() + "> /U <" + user.toHex() + "> /P -4 >>",
    };
    writeObjectsPdf(path, objects, " /Encrypt 5 0 R /ID [<" + id.toHex() + "> <" + id.toHex() + ">]");
}

// A page of 8.5 × 11 inches scanned at 600 dpi in colour (5100 × 6600,
// 100 MB unpacked), white with a dark band across its middle third.
void writeScanPdf(const QString& path) {
    constexpr int kWidth = 5100, kHeight = 6600;
    z_stream stream{};
    EXPECT_EQ(deflateInit(&stream, 6), Z_OK);
    QByteArray packed;
    char buffer[1 << 16];
    for (int y = 0; y < kHeight; ++y) {
        const char shade = y > kHeight / 3 && y < 2 * kHeight / 3 ? '\x20' : '\xf0';
        QByteArray row(kWidth * 3, shade);
        stream.next_in = reinterpret_cast<Bytef*>(row.data());
        stream.avail_in = uInt(row.size());
        const int flush = y + 1 == kHeight ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = reinterpret_cast<Bytef*>(buffer);
            stream.avail_out = sizeof buffer;
            deflate(&stream, flush);
            packed.append(buffer, qsizetype(sizeof buffer - stream.avail_out));
        } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    const QByteArray draw = "q 612 0 0 792 0 0 cm /Scan Do Q\n";
    writeObjectsPdf(path, {
                              "<< /Type /Catalog /Pages 2 0 R >>",
                              "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                              "/Resources << /XObject << /Scan 5 0 R >> >> >>",
                              streamObject("", draw),
                              streamObject(" /Type /XObject /Subtype /Image /Width 5100 /Height 6600 "
                                           "/BitsPerComponent 8 /ColorSpace /DeviceRGB /Filter /FlateDecode",
                                           packed),
                          });
}

// `count` pages of 612 × 792 points, each with a line of text and a black
// square in its middle.
void writeManyPagesPdf(const QString& path, int count) {
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setPageSize(QPageSize(QSizeF(612, 792), QPageSize::Point));
    QPainter painter(&writer);
    for (int page = 0; page < count; ++page) {
        if (page > 0) writer.newPage();
        painter.drawText(QPointF(30, 40), QStringLiteral("Page %1 of the return, with its schedules").arg(page + 1));
        painter.fillRect(QRectF(153, 198, 306, 396), Qt::black);
    }
}

// Draws a page on the PDF thread, as the views do, and waits for it.
QImage renderPage(const std::shared_ptr<PdfFile>& file, int page, QSize pixels) {
    std::atomic<bool> done = false;
    QImage image;
    runOnPdfThread([&] {
        image = file->renderOnPdfThread(page, pixels);
        done = true;
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 120000));
    return image;
}

// Lets a file go and waits until its reader has ended.
void closePdf(std::shared_ptr<PdfFile>& file) {
    file.reset();
    drainPdfThread();
}

class PdfFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }
    QTemporaryDir folder;
};

TEST_F(PdfFileTest, AStreamThatUnpacksPastItsBoundIsRefusedWithTheReason) {
    const QByteArray content(80 * 1024 * 1024, ' ');
    const QByteArray small = "0 0 1 rg 10 10 50 50 re f\n";
    struct Case {
        const char* name;
        QByteArray object;
        const char* refusal;  // null: opens
    } cases[] = {
        {"a page's content of 80 MB", streamObject(" /Filter /FlateDecode", deflated(content)),
         "it is too large to show: a part of it unpacks to more than 64 MB"},
        {"the same packed twice", streamObject(" /Filter [/FlateDecode /FlateDecode]", deflated(deflated(content))),
         "it is too large to show: a part of it unpacks to more than 64 MB"},
        {"a small packed content", streamObject(" /Filter /FlateDecode", deflated(small)), nullptr},
        {"a plain content", streamObject("", small), nullptr},
        // What cannot be unpacked here is left to pdfium.
        {"a damaged packed content", streamObject(" /Filter /FlateDecode", "not zlib at all"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.filePath(QStringLiteral("page.pdf"));
        writePagesPdf(path, {c.object}, 1);
        QString failure;
        const std::shared_ptr<PdfFile> file = openPdf(path, &failure);
        if (c.refusal) {
            EXPECT_FALSE(file);
            EXPECT_EQ(failure, QString::fromLatin1(c.refusal));
        } else {
            ASSERT_TRUE(file) << failure.toStdString();
            EXPECT_EQ(file->pageCount(), 1);
        }
    }
    // An image has a bound of its own, far larger: a scan is big.
    const QByteArray image = streamObject(
        " /Type /XObject /Subtype /Image /Width 4096 /Height 4096 /BitsPerComponent 8 "
        "/ColorSpace /DeviceRGB /Filter /FlateDecode",
        deflated(QByteArray(3 * 4096 * 4096, '\x7f')));
    EXPECT_EQ(PdfFile::checkStreams(image, PdfFile::Limits()), QString());
    PdfFile::Limits tight;
    tight.maxImageBytes = 16 * 1024 * 1024;
    EXPECT_EQ(PdfFile::checkStreams(image, tight),
              QStringLiteral("it is too large to show: an image of it unpacks to more than 16 MB"));
}

TEST_F(PdfFileTest, APageCountThatClaimsMorePagesThanTheFileHoldsShowsThoseItHolds) {
    const QByteArray content = streamObject("", "0 0 1 rg 10 10 50 50 re f\n");
    for (const int claimed : {4, 5, 100000}) {
        SCOPED_TRACE(claimed);
        const QString path = folder.filePath(QStringLiteral("pages.pdf"));
        writePagesPdf(path, {content, content, content, content}, claimed);
        QString failure;
        const std::shared_ptr<PdfFile> file = openPdf(path, &failure);
        ASSERT_TRUE(file) << failure.toStdString();
        EXPECT_EQ(file->pageCount(), 4);
        for (const QSizeF& size : file->pageSizes()) EXPECT_EQ(size, QSizeF(200, 300));
    }
}

TEST_F(PdfFileTest, AReadThatFailsSaysSoAndAMissingFileSaysItIsMissing) {
    QString failure;
    EXPECT_FALSE(openPdf(folder.filePath(QStringLiteral("gone.pdf")), &failure));
    EXPECT_EQ(failure, QStringLiteral("the file is missing"));
    // The process's own memory file answers every read at its start with an
    // I/O error, as the drive does when the portal fails a download.
    EXPECT_FALSE(openPdf(QStringLiteral("/proc/self/mem"), &failure));
    EXPECT_EQ(failure, QStringLiteral("the file could not be read (Input/output error)"));
}

// Whatever shape makes pdfium hold gigabytes, the reader may not take more
// than its bound: the file is refused as too large, and the reader's peak
// stays within the bound (its data; its code and libraries come on top).
// Each of these gets past the stream check, which cannot see into them.
TEST_F(PdfFileTest, AFileThatNeedsMoreMemoryThanTheReaderMayTakeIsRefusedWithinTheBound) {
    PdfFile::Limits limits;
    limits.maxMemoryBytes = qint64(256) * 1024 * 1024;
    constexpr qint64 kCodeAllowance = qint64(96) * 1024 * 1024;
    const QString refusal = QStringLiteral("it is too large to show: it needs more than 256 MB of memory to read");
    const qint64 megabyte = 1024 * 1024;
    const QByteArray sixtyMegabytes = deflatedRun(' ', 60 * megabyte);
    QList<QByteArray> twentyStreams;
    for (int i = 0; i < 20; ++i) twentyStreams.append(streamObject(" /Filter /FlateDecode", sixtyMegabytes));
    struct Case {
        const char* name;
        std::function<void(const QString&)> write;
    } cases[] = {{"a content of 1.1 GB in a file encrypted with an empty user password",
                  [&](const QString& path) { writeEncryptedContentPdf(path, deflatedRun(' ', 1100 * megabyte)); }},
                 {"a content holding an inline image that unpacks to 1.2 GB",
                  [&](const QString& path) {
                      writeContentStreamsPdf(
                          path,
                          {streamObject("", "q 612 0 0 792 0 0 cm\nBI /W 20000 /H 20000 /BPC 8 /CS /RGB /F /Fl ID\n" +
                                                deflatedRun('\0', qint64(20000) * 20000 * 3) + "\nEI Q\n")});
                  }},
                 {"a page of 20 content streams of 60 MB each",
                  [&](const QString& path) { writeContentStreamsPdf(path, twentyStreams); }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.filePath(QStringLiteral("bomb.pdf"));
        c.write(path);
        EXPECT_LT(QFileInfo(path).size(), 8 * megabyte);
        QString failure;
        std::shared_ptr<PdfFile> file = openPdf(path, &failure, limits);
        EXPECT_FALSE(file);
        EXPECT_EQ(failure, refusal);
        if (file) closePdf(file);
        EXPECT_GT(PdfFile::lastReaderPeakBytes(), 0);
        EXPECT_LT(PdfFile::lastReaderPeakBytes(), limits.maxMemoryBytes + kCodeAllowance);
        QFile::remove(path);
    }
}

// Ordinary files open and draw within the bound: many pages, and a page
// scanned at 600 dpi in colour.
TEST_F(PdfFileTest, OrdinaryFilesOpenAndDrawWithinTheBound) {
    const PdfFile::Limits limits;
    struct Case {
        const char* name;
        std::function<void(const QString&)> write;
        int pages;
        QSize pixels;  // page 1 drawn at
        QPoint dark;   // a point of it drawn dark
    } cases[] = {
        {"500 pages of text", [](const QString& path) { writeManyPagesPdf(path, 500); }, 500, QSize(612, 792),
         QPoint(306, 396)},
        {"a page scanned at 600 dpi", [](const QString& path) { writeScanPdf(path); }, 1, QSize(1224, 1584),
         QPoint(612, 792)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = folder.filePath(QStringLiteral("ordinary.pdf"));
        c.write(path);
        QString failure;
        std::shared_ptr<PdfFile> file = openPdf(path, &failure, limits);
        ASSERT_TRUE(file) << failure.toStdString();
        EXPECT_EQ(file->pageCount(), c.pages);
        const QImage page = renderPage(file, 0, c.pixels);
        ASSERT_EQ(page.size(), c.pixels);
        // Drawn dark there, and nothing (or white) in the page's corner.
        EXPECT_GT(qAlpha(page.pixel(c.dark)), 200);
        EXPECT_LT(qGray(page.pixel(c.dark)), 100);
        EXPECT_TRUE(qAlpha(page.pixel(2, 2)) == 0 || qGray(page.pixel(2, 2)) > 200);
        closePdf(file);
        EXPECT_GT(PdfFile::lastReaderPeakBytes(), 0);
        EXPECT_LT(PdfFile::lastReaderPeakBytes(), limits.maxMemoryBytes);
        QFile::remove(path);
    }
}

// Every failure says its kind, for whoever decides on it, with its reason.
TEST_F(PdfFileTest, AFileThatDoesNotOpenSaysTheKindOfItsFailure) {
    using Kind = PdfFile::Failure::Kind;
    const QString damaged = folder.filePath(QStringLiteral("damaged.pdf"));
    QFile file(damaged);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a pdf");
    file.close();
    const QString locked = folder.filePath(QStringLiteral("locked.pdf"));
    writeLockedPdf(locked);
    const QString large = folder.filePath(QStringLiteral("large.pdf"));
    writePagesPdf(large, {streamObject(" /Filter /FlateDecode", deflatedRun(' ', 80 * 1024 * 1024))}, 1);
    struct Case {
        QString path;
        Kind kind;
        const char* reason;
    } cases[] = {
        {folder.filePath(QStringLiteral("gone.pdf")), Kind::missing, "the file is missing"},
        {QStringLiteral("/proc/self/mem"), Kind::unreadable, "the file could not be read (Input/output error)"},
        {damaged, Kind::damaged, "the file is damaged or is not a PDF"},
        {locked, Kind::locked, "the file is locked with a password"},
        {large, Kind::tooLarge, "it is too large to show: a part of it unpacks to more than 64 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        QObject context;
        std::optional<PdfFile::Failure> failure;
        PdfFile::open(c.path, &context, [&](std::shared_ptr<PdfFile>, const PdfFile::Failure& why) { failure = why; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return failure.has_value(); }, 60000));
        EXPECT_EQ(failure->kind, c.kind);
        EXPECT_EQ(failure->reason, QString::fromLatin1(c.reason));
    }
}

// While the PDF thread is busy (a page that takes long to draw), the view
// is given another document, loses its document, and goes; a file is
// opened and let go: none of it waits for the thread.
TEST_F(PdfFileTest, NothingOnTheWindowsThreadWaitsForAPageBeingDrawn) {
    const QString path = folder.filePath(QStringLiteral("three.pdf"));
    writePdf(path, {QSizeF(612, 792), QSizeF(612, 792), QSizeF(612, 792)});
    std::shared_ptr<PdfFile> file = openPdf(path);
    ASSERT_TRUE(file);
    {
        auto view = std::make_unique<VLPDFView>();
        view->resize(900, 700);
        view->setDocument(file);
        view->show();
        HeldPdfThread held;
        view->viewport()->grab();
        EXPECT_TRUE(view->isRendering());
        view->setDocument(nullptr);
        view->setDocument(file);
        view->viewport()->grab();
        view.reset();
        bool answered = false;
        QObject context;
        PdfFile::open(path, &context, [&](std::shared_ptr<PdfFile>, const PdfFile::Failure&) { answered = true; });
        file.reset();
        QCoreApplication::processEvents();
        EXPECT_FALSE(answered);
        EXPECT_FALSE(held.timedOut());
        held.release();
        drainPdfThread();
        EXPECT_FALSE(held.timedOut());
    }
}

}  // namespace
}  // namespace vellora::test
