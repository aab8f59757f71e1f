// PDFs opened and drawn on the PDF thread: a stream that unpacks past its
// bound is refused with the reason before pdfium sees it, a page count that
// claims pages the file does not hold shows only those it holds, a read
// that fails says it failed, and nothing on the window's thread waits for
// the PDF thread.

#include "PdfFixtures.h"

#include "esign/PdfFile.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <zlib.h>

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
        PdfFile::open(path, &context, [&](std::shared_ptr<PdfFile>, const QString&) { answered = true; });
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
