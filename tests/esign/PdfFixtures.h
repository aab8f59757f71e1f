#pragma once

// PDFs for the e-signature tests, made in the test: pages of given sizes
// through QPdfWriter, and a small hand-written file with what QPdfWriter
// cannot make (a page turned by /Rotate, a CropBox inside a MediaBox that
// does not start at the origin).

#include "esign/VLPDFElementViewController.h"
#include "esign/VLPDFTemplateElementView.h"
#include "esign/VLPDFView.h"

#include "HandWrittenPdf.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QList>
#include <QMimeData>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSizeF>
#include <QString>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include <unistd.h>

namespace vellora::test {

// Opens a PDF as the screens do, on the PDF thread, and waits for it; null
// (and `failure` set) when it does not open.
inline std::shared_ptr<PdfFile> openPdf(const QString& path, QString* failure = nullptr,
                                        PdfFile::Limits limits = PdfFile::Limits()) {
    QObject context;
    bool answered = false;
    std::shared_ptr<PdfFile> opened;
    PdfFile::open(
        path, &context,
        [&](std::shared_ptr<PdfFile> file, const PdfFile::Failure& why) {
            answered = true;
            opened = std::move(file);
            if (failure) *failure = why.reason;
        },
        limits);
    // The reader answers within its own time (limits.openSeconds: past it,
    // it is ended and the file refused as too large), however slowly a
    // loaded machine runs it; a file that takes the reader its memory's
    // worth of inflating can take minutes there. Waited for as long, and a
    // little longer for the answer to be handed over.
    EXPECT_TRUE(QTest::qWaitFor([&] { return answered; }, (limits.openSeconds + 30) * 1000));
    return opened;
}

// Holds the PDF thread, as a page that takes long to draw does, until let
// go (at the latest after a minute, so a test that waited on it ends).
class HeldPdfThread {
public:
    HeldPdfThread() {
        runOnPdfThread([state = state_] {
            std::unique_lock lock(state->mutex);
            state->holding = true;
            state->changed.notify_all();
            state->changed.wait_for(lock, std::chrono::minutes(1), [&] { return state->released; });
            state->timedOut = !state->released;
        });
        std::unique_lock lock(state_->mutex);
        state_->changed.wait_for(lock, std::chrono::minutes(1), [&] { return state_->holding; });
    }
    ~HeldPdfThread() { release(); }
    void release() {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }
    // Whether the hold ended by itself: something waited for the thread.
    bool timedOut() const {
        std::lock_guard lock(state_->mutex);
        return state_->timedOut;
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool holding = false;
        bool released = false;
        bool timedOut = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// Waits until everything handed to the PDF thread so far has run.
inline void drainPdfThread() {
    std::atomic<bool> done = false;
    runOnPdfThread([&] { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done.load(); }, 60000));
}

// The process ids of the PDF readers this process has started and not yet
// reaped (children named vellora-pdf, zombies included).
inline QList<pid_t> pdfReaderIdsOfThisProcess() {
    QList<pid_t> ids;
    const QByteArray self = QByteArray::number(::getpid());
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly)) continue;
        // "pid (name) state parent ...": the name may hold spaces.
        const QByteArray line = stat.readAll();
        const qsizetype open = line.indexOf('('), close = line.lastIndexOf(')');
        if (open < 0 || close < open) continue;
        const QList<QByteArray> after = line.mid(close + 2).split(' ');
        if (line.mid(open + 1, close - open - 1) == "vellora-pdf" && after.size() > 1 && after.at(1) == self)
            ids.append(pid_t(entry.toLongLong()));
    }
    return ids;
}

inline int pdfReadersOfThisProcess() {
    return int(pdfReaderIdsOfThisProcess().size());
}

// One page per size (in points), each with a frame drawn on it.
inline void writePdf(const QString& path, const QList<QSizeF>& pageSizes) {
    QPdfWriter writer(path);
    writer.setResolution(72);
    writer.setPageMargins(QMarginsF(0, 0, 0, 0));
    writer.setPageSize(QPageSize(pageSizes.first(), QPageSize::Point));
    QPainter painter(&writer);
    for (int i = 0; i < pageSizes.size(); ++i) {
        if (i > 0) {
            writer.setPageSize(QPageSize(pageSizes.at(i), QPageSize::Point));
            writer.newPage();
        }
        painter.drawRect(QRectF(QPointF(10, 10), pageSizes.at(i) - QSizeF(20, 20)));
        painter.drawText(QPointF(30, 40), QStringLiteral("Page %1").arg(i + 1));
    }
    painter.end();
}

// One page of `size` points (up to the format's 14400 a side), white, with
// a black square covering the middle half of it.
inline void writeBlackCentrePdf(const QString& path, QSizeF size) {
    const QByteArray w = QByteArray::number(size.width());
    const QByteArray h = QByteArray::number(size.height());
    const QByteArray draw = "0 0 0 rg " + QByteArray::number(size.width() / 4) + " " +
                            QByteArray::number(size.height() / 4) + " " + QByteArray::number(size.width() / 2) + " " +
                            QByteArray::number(size.height() / 2) + " re f";
    writeObjectsPdf(path, {
                              "<< /Type /Catalog /Pages 2 0 R >>",
                              "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + w + " " + h +
                                  "] /Contents 4 0 R /Resources << >> >>",
                              "<< /Length " + QByteArray::number(draw.size()) + " >>\nstream\n" + draw + "\nendstream",
                          });
}

// Two pages: page 1 has MediaBox [0 0 200 400] and /Rotate 90 (shown
// 400 × 200); page 2 has MediaBox [100 200 500 800] and CropBox
// [150 250 450 750] (shown 300 × 500).
inline void writeRotatedAndCroppedPdf(const QString& path) {
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 400] /Rotate 90 /Contents 5 0 R /Resources << >> >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [100 200 500 800] /CropBox [150 250 450 750] /Contents 5 0 R "
        "/Resources << >> >>",
        "<< /Length 22 >>\nstream\n20 20 100 100 re S\n\nendstream",
    };
    writeObjectsPdf(path, objects);
}

namespace detail {

inline QByteArray rc4(const QByteArray& key, const QByteArray& data) {
    unsigned char state[256];
    for (int i = 0; i < 256; ++i) state[i] = static_cast<unsigned char>(i);
    for (int i = 0, j = 0; i < 256; ++i) {
        j = (j + state[i] + static_cast<unsigned char>(key[i % key.size()])) & 0xff;
        std::swap(state[i], state[j]);
    }
    QByteArray out = data;
    for (int n = 0, i = 0, j = 0; n < out.size(); ++n) {
        i = (i + 1) & 0xff;
        j = (j + state[i]) & 0xff;
        std::swap(state[i], state[j]);
        out[n] = static_cast<char>(out[n] ^ state[(state[i] + state[j]) & 0xff]);
    }
    return out;
}

// The standard handler's 32-byte padding of a password.
inline QByteArray padded(const QByteArray& password) {
    static const unsigned char pad[32] = {0x28, 0xBF, 0x4E, 0x5E, 0x4E, 0x75, 0x8A, 0x41, 0x64, 0x00, 0x4E,
                                          0x56, 0xFF, 0xFA, 0x01, 0x08, 0x2E, 0x2E, 0x00, 0xB6, 0xD0, 0x68,
                                          0x3E, 0x80, 0x2F, 0x0C, 0xA9, 0xFE, 0x64, 0x53, 0x69, 0x7A};
    return (password + QByteArray(reinterpret_cast<const char*>(pad), 32)).left(32);
}

}  // namespace detail

// A one-page PDF locked with the user password "secret" (40-bit RC4, the
// standard security handler's revision 2): it opens only with the password.
inline void writeLockedPdf(const QString& path) {
    const QByteArray id = QByteArray::fromHex("0123456789abcdef0123456789abcdef");
    const QByteArray ownerKey = QCryptographicHash::hash(detail::padded("owner"), QCryptographicHash::Md5).left(5);
    const QByteArray owner = detail::rc4(ownerKey, detail::padded("secret"));
    const qint32 permissions = -4;
    QByteArray keyInput = detail::padded("secret") + owner;
    for (int i = 0; i < 4; ++i) keyInput += static_cast<char>((permissions >> (8 * i)) & 0xff);
    keyInput += id;
    const QByteArray key = QCryptographicHash::hash(keyInput, QCryptographicHash::Md5).left(5);
    const QByteArray user = detail::rc4(key, detail::padded(QByteArray()));
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources << >> >>",
        "<< /Filter /Standard /V 1 /R 2 /O <" + owner.toHex() + "> /U <" + user.toHex() + "> /P -4 >>",
    };
    writeObjectsPdf(path, objects, " /Encrypt 4 0 R /ID [<" + id.toHex() + "> <" + id.toHex() + ">]");
}

// Drops a field of `type` as the platform would after a drag from `chip`
// pressed at `pressOffset`: the pointer at `point` in the document view.
inline bool dropFromChip(VLPDFView* view, VLPDFTemplateElementView* chip, QPoint pressOffset, QPointF point) {
    QMimeData* data = chip->makeMimeData();
    chip->beginDragging(pressOffset);
    QWidget* target = view->documentView();
    QDragEnterEvent enter(point.toPoint(), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &enter);
    QDropEvent drop(point, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(target, &drop);
    chip->endDragging();
    delete data;
    return drop.isAccepted();
}

}  // namespace vellora::test
