#pragma once

// A PDF read, checked and drawn on the one thread of the process that
// works with PDFs, never on the window's.
//
// Why one thread of its own: pdfium takes one lock around every call, for
// every document of the process, so while one page is drawn any other call
// into it (a page size, opening or closing another document) waits. A page
// can take a long time to draw, and a file the person picked may lie on the
// network drive, where a read waits for the portal. So the file is read,
// opened, measured, drawn and closed there; the window's thread only hands
// work over and takes the results, and never waits for either.
//
// Before pdfium sees a file, its streams are unpacked here and measured: a
// stream that unpacks past a bound (a page whose content inflates to a
// gigabyte from a few kilobytes draws for minutes and takes a gigabyte) is
// refused with its reason, and so the file is not shown.

#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <functional>
#include <memory>

namespace vellora {

// Runs `work` on the PDF thread, after what was handed over before it.
void runOnPdfThread(std::function<void()> work);
// Whether the caller runs on the PDF thread.
bool isOnPdfThread();

class PdfFile {
public:
    struct Limits {
        // What one stream of a page's content, a font or a form may unpack
        // to: a page's drawing holds it all, and far more while drawn.
        qint64 maxStreamBytes = qint64(64) * 1024 * 1024;
        // What one image may unpack to: a page scanned at 600 dpi in colour
        // is about 100 MB.
        qint64 maxImageBytes = qint64(512) * 1024 * 1024;
    };

    ~PdfFile();
    PdfFile(const PdfFile&) = delete;
    PdfFile& operator=(const PdfFile&) = delete;

    // Reads `path` on the PDF thread, checks and opens it, then calls `done`
    // on `context`'s thread, unless `context` is gone by then: with the file,
    // or with null and why it cannot be shown ("the file is missing", "the
    // file could not be read (Input/output error)", "the file is damaged or
    // is not a PDF", "the file is locked with a password", "it has no
    // pages", "a page of it is too large to show (…)").
    using OpenHandler = std::function<void(std::shared_ptr<PdfFile> file, const QString& failure)>;
    static void open(const QString& path, QObject* context, OpenHandler done, Limits limits);
    static void open(const QString& path, QObject* context, OpenHandler done) {
        open(path, context, std::move(done), Limits());
    }

    // The pages' sizes in points, as shown (a turned page turned, a cropped
    // one by its crop box). Pages the file's page count claims but does not
    // hold are not among them.
    const QList<QSizeF>& pageSizes() const { return pageSizes_; }
    int pageCount() const { return int(pageSizes_.size()); }

    // Draws a page at `pixels`: on the PDF thread only. Null for a page
    // pdfium cannot draw.
    QImage renderOnPdfThread(int page, QSize pixels) const;

    // The streams of `bytes` unpacked and measured against `limits`: empty
    // when every one stays within them, else why the file is refused.
    static QString checkStreams(const QByteArray& bytes, const Limits& limits);

private:
    struct Open;
    PdfFile(std::unique_ptr<Open> open, QList<QSizeF> pageSizes);

    // Owned, used and deleted on the PDF thread only.
    std::unique_ptr<Open> open_;
    QList<QSizeF> pageSizes_;
};

}  // namespace vellora
