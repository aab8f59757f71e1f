#pragma once

// A PDF read, checked and drawn for the window by the PDF reader, a process
// of our own (`vellora-pdf`, see esign/PdfWork.h), asked and answered on
// the one thread of the process that works with PDFs, never on the
// window's.
//
// Why a process: whatever a file makes pdfium unpack (a page whose content
// inflates to gigabytes from a few kilobytes, in any of many shapes), the
// reader may take only so much memory (Limits::maxMemoryBytes); past it the
// reader dies, the file is refused as too large, and the app goes on. Each
// open file has its reader, ended when the file is let go or the app ends.
//
// Why one thread of its own: a page can take a long time to draw, and a
// file the person picked may lie on the network drive, where a read waits
// for the portal. So the reader is asked there; the window's thread only
// hands work over and takes the results, and never waits for either.
//
// Before pdfium sees a file, the reader unpacks and measures its streams: a
// stream that unpacks past a bound is refused at once with its reason.

#include "esign/PdfWork.h"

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
        // What the reader may allocate in all (its data, not its code): a
        // 600-dpi scan drawn takes a few hundred MB.
        qint64 maxMemoryBytes = qint64(1024) * 1024 * 1024;
        // How long the reader may take to open, check and measure a file
        // (a file on the drive is downloaded meanwhile), and to draw a page.
        int openSeconds = 180;
        int renderSeconds = 60;
    };
    using Failure = PdfFailure;

    ~PdfFile();
    PdfFile(const PdfFile&) = delete;
    PdfFile& operator=(const PdfFile&) = delete;

    // Has the reader read `path`, check and open it, then calls `done` on
    // `context`'s thread, unless `context` is gone by then: with the file,
    // or with null and why it cannot be shown: missing ("the file is
    // missing"), unreadable ("the file could not be read (Input/output
    // error)"), damaged ("the file is damaged or is not a PDF", "it has no
    // pages"), locked ("the file is locked with a password") or too large
    // ("it is too large to show: …", also when the reader ran out of memory
    // or time).
    using OpenHandler = std::function<void(std::shared_ptr<PdfFile> file, const Failure& failure)>;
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
    // pdfium cannot draw, and once the reader is gone (a page past its
    // memory or its time ends it): then `failure`, when given, says why no
    // page of the file can be drawn any more ("it takes longer than 60 s
    // to draw a page", "it needs more than 1024 MB of memory to draw a
    // page").
    QImage renderOnPdfThread(int page, QSize pixels, PdfFailure* failure = nullptr) const;

    // The streams of `bytes` unpacked and measured against `limits`: empty
    // when every one stays within them, else why the file is refused.
    static QString checkStreams(const QByteArray& bytes, const Limits& limits);

    // The peak resident memory of the reader that ended last, in bytes: what
    // the work on its file took, measured by the system at its end.
    static qint64 lastReaderPeakBytes();

private:
    struct Open;
    PdfFile(std::unique_ptr<Open> open, QList<QSizeF> pageSizes);

    // The reader with the file open: owned, used and ended on the PDF
    // thread only.
    std::unique_ptr<Open> open_;
    QList<QSizeF> pageSizes_;
};

}  // namespace vellora
