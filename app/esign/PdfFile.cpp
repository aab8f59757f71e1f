#include "esign/PdfFile.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QPdfDocument>
#include <QPointer>
#include <QThread>

#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vellora {

namespace {

// The PDF thread: made at the first use, stopped as the application goes
// (after the window is gone, so no page is wanted any more).
struct PdfThread {
    std::mutex mutex;
    QThread* thread = nullptr;
    QObject* worker = nullptr;
    bool stopped = false;
};

PdfThread& pdfThread() {
    static PdfThread state;
    return state;
}

void stopPdfThread() {
    PdfThread& state = pdfThread();
    QThread* thread = nullptr;
    QObject* worker = nullptr;
    {
        std::lock_guard lock(state.mutex);
        thread = state.thread;
        worker = state.worker;
        state.stopped = true;
    }
    if (!thread) return;
    thread->quit();
    // A read of a file on the drive may still wait for the portal: the
    // application's end does not wait for it past a few seconds, and what
    // the thread holds goes with the process.
    if (!thread->wait(QDeadlineTimer(3000))) return;
    // Work still queued goes with the worker; what it held is let go here,
    // with the thread ended.
    delete worker;
    delete thread;
    std::lock_guard lock(state.mutex);
    state.thread = nullptr;
    state.worker = nullptr;
}

// The worker the PDF thread's work is queued to; null once stopped.
QObject* pdfWorker() {
    PdfThread& state = pdfThread();
    std::lock_guard lock(state.mutex);
    if (state.stopped) return nullptr;
    if (!state.thread) {
        state.thread = new QThread;
        state.thread->setObjectName(QStringLiteral("pdf"));
        state.worker = new QObject;
        state.worker->moveToThread(state.thread);
        state.thread->start();
        qAddPostRoutine(stopPdfThread);
    }
    return state.worker;
}

// Reads a whole file, saying why it could not: a file on the drive may be
// there and still fail to read when the portal does not answer.
QString readWholeFile(const QString& path, QByteArray& bytes) {
    constexpr qint64 kMaxFileBytes = qint64(1) << 30;
    auto failure = [](int error) {
        if (error == ENOENT || error == ENOTDIR) return QStringLiteral("the file is missing");
        return QStringLiteral("the file could not be read (%1)").arg(QString::fromLocal8Bit(std::strerror(error)));
    };
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failure(errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return failure(error);
    }
    if (info.st_size > kMaxFileBytes) {
        ::close(fd);
        return QStringLiteral("the file is too large to show");
    }
    bytes.clear();
    bytes.reserve(qsizetype(info.st_size));
    char chunk[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            bytes.clear();
            return failure(error);
        }
        if (got == 0) break;
        if (bytes.size() + got > kMaxFileBytes) {
            ::close(fd);
            bytes.clear();
            return QStringLiteral("the file is too large to show");
        }
        bytes.append(chunk, got);
    }
    ::close(fd);
    return {};
}

QString reasonForLoadError(QPdfDocument::Error error) {
    switch (error) {
        case QPdfDocument::Error::FileNotFound:
            return QStringLiteral("the file is missing");
        case QPdfDocument::Error::IncorrectPassword:
        case QPdfDocument::Error::UnsupportedSecurityScheme:
            return QStringLiteral("the file is locked with a password");
        case QPdfDocument::Error::InvalidFileFormat:
            return QStringLiteral("the file is damaged or is not a PDF");
        default:
            return QStringLiteral("the file cannot be read");
    }
}

bool isSpace(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == '\0';
}

// The dictionary that ends just before `end` (its closing ">>" at end-2),
// found by matching its "<<" backwards; empty when there is none near.
QByteArray dictionaryBefore(const QByteArray& bytes, qsizetype end) {
    constexpr qsizetype kMaxDictionary = 64 * 1024;
    const qsizetype stop = std::max<qsizetype>(0, end - kMaxDictionary);
    int depth = 0;
    for (qsizetype i = end - 2; i >= stop; --i) {
        if (i + 1 < end && bytes.at(i) == '>' && bytes.at(i + 1) == '>') {
            ++depth;
            --i;
        } else if (i + 1 < end && bytes.at(i) == '<' && bytes.at(i + 1) == '<') {
            if (--depth == 0) return bytes.mid(i, end - i);
            --i;
        }
    }
    return {};
}

// Unpacks `levels` nested zlib layers of `data`, counting what comes out
// of the last, and stops as soon as that passes `limit`. Answers the bytes
// counted (past `limit` means refused); a stream pdfium could not unpack
// either counts what came out before its fault.
qint64 unpackedSize(const char* data, qsizetype size, int levels, qint64 limit) {
    std::vector<z_stream> streams(static_cast<size_t>(levels));
    std::vector<std::vector<unsigned char>> buffers(static_cast<size_t>(levels), std::vector<unsigned char>(64 * 1024));
    for (z_stream& stream : streams) {
        std::memset(&stream, 0, sizeof stream);
        inflateInit(&stream);
    }
    qint64 total = 0;
    // Feeds `input` to layer `level`; false when the counting is over.
    std::function<bool(int, const unsigned char*, size_t)> feed = [&](int level, const unsigned char* input,
                                                                      size_t length) {
        z_stream& stream = streams[size_t(level)];
        stream.next_in = const_cast<unsigned char*>(input);
        stream.avail_in = static_cast<uInt>(length);
        for (;;) {
            std::vector<unsigned char>& out = buffers[size_t(level)];
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            const int result = inflate(&stream, Z_NO_FLUSH);
            const size_t made = out.size() - stream.avail_out;
            if (made > 0) {
                if (level + 1 == levels) {
                    total += qint64(made);
                    if (total > limit) return false;
                } else if (!feed(level + 1, out.data(), made)) {
                    return false;
                }
            }
            if (result == Z_STREAM_END) return false;
            if (result != Z_OK) return false;
            if (stream.avail_in == 0 && stream.avail_out != 0) return true;
        }
    };
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    for (qsizetype at = 0; at < size;) {
        const size_t length = size_t(std::min<qsizetype>(size - at, 1 << 20));
        if (!feed(0, bytes + at, length)) break;
        at += qsizetype(length);
    }
    for (z_stream& stream : streams) inflateEnd(&stream);
    return total;
}

}  // namespace

void runOnPdfThread(std::function<void()> work) {
    QObject* worker = pdfWorker();
    // With the application going, nothing is drawn any more: the work is
    // let go where it stands.
    if (!worker) return;
    QMetaObject::invokeMethod(worker, std::move(work), Qt::QueuedConnection);
}

bool isOnPdfThread() {
    PdfThread& state = pdfThread();
    std::lock_guard lock(state.mutex);
    return state.thread && QThread::currentThread() == state.thread;
}

struct PdfFile::Open {
    QByteArray bytes;
    QBuffer buffer;
    QPdfDocument document;
};

PdfFile::PdfFile(std::unique_ptr<Open> open, QList<QSizeF> pageSizes)
    : open_(std::move(open)), pageSizes_(std::move(pageSizes)) {}

PdfFile::~PdfFile() {
    if (!open_ || isOnPdfThread()) return;
    // Closing a document takes pdfium's lock, which a page being drawn
    // holds: the document goes on the PDF thread, after that page.
    QObject* worker = pdfWorker();
    if (!worker) return;
    auto held = std::make_shared<std::unique_ptr<Open>>(std::move(open_));
    QMetaObject::invokeMethod(
        worker, [held] { held->reset(); }, Qt::QueuedConnection);
}

QImage PdfFile::renderOnPdfThread(int page, QSize pixels) const {
    if (!open_ || page < 0 || page >= pageCount()) return {};
    return open_->document.render(page, pixels);
}

QString PdfFile::checkStreams(const QByteArray& bytes, const Limits& limits) {
    static const QByteArray kOtherFilters[] = {"/ASCII85Decode",
                                               "/ASCIIHexDecode",
                                               "/LZWDecode",
                                               "/RunLengthDecode",
                                               "/DCTDecode",
                                               "/JPXDecode",
                                               "/CCITTFaxDecode",
                                               "/JBIG2Decode",
                                               "/Crypt",
                                               "/A85",
                                               "/AHx",
                                               "/LZW",
                                               "/RL",
                                               "/DCT",
                                               "/CCF"};
    const qsizetype size = bytes.size();
    qsizetype from = 0;
    for (;;) {
        const qsizetype at = bytes.indexOf("stream", from);
        if (at < 0) return {};
        from = at + 6;
        if (at >= 3 && bytes.mid(at - 3, 3) == "end") continue;
        // The keyword ends its line; the data starts on the next.
        qsizetype data = at + 6;
        if (data < size && bytes.at(data) == '\r') ++data;
        if (data < size && bytes.at(data) == '\n')
            ++data;
        else if (bytes.at(data - 1) != '\r')
            continue;
        // The stream's dictionary ends just before the keyword.
        qsizetype end = at;
        while (end > 0 && isSpace(bytes.at(end - 1))) --end;
        if (end < 2 || bytes.at(end - 1) != '>' || bytes.at(end - 2) != '>') continue;
        const QByteArray dictionary = dictionaryBefore(bytes, end);
        if (dictionary.isEmpty()) continue;
        const int levels = int(dictionary.count("/FlateDecode"));
        if (levels == 0) continue;
        // Another filter before or between the layers: nothing of ours can
        // unpack it, and pdfium's own limits hold.
        bool plain = true;
        for (const QByteArray& other : kOtherFilters)
            plain = plain && !dictionary.contains(other + ' ') && !dictionary.contains(other + '/') &&
                    !dictionary.contains(other + ']');
        if (!plain) continue;
        const bool image = dictionary.contains("/Image");
        const qint64 limit = image ? limits.maxImageBytes : limits.maxStreamBytes;
        if (unpackedSize(bytes.constData() + data, size - data, levels, limit) > limit) {
            return QStringLiteral("it is too large to show: %1 of it unpacks to more than %2 MB")
                .arg(image ? QStringLiteral("an image") : QStringLiteral("a part"))
                .arg(limit / (1024 * 1024));
        }
    }
}

void PdfFile::open(const QString& path, QObject* context, OpenHandler done, Limits limits) {
    QPointer<QObject> receiver(context);
    runOnPdfThread([path, receiver, done = std::move(done), limits]() mutable {
        auto answer = [&](std::shared_ptr<PdfFile> file, const QString& failure) {
            // Queued to the application's thread, where the context is
            // looked at: a context gone by then drops the answer.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [receiver, done = std::move(done), file = std::move(file), failure]() mutable {
                    if (receiver) done(std::move(file), failure);
                },
                Qt::QueuedConnection);
        };
        auto open = std::make_unique<Open>();
        if (QString failure = readWholeFile(path, open->bytes); !failure.isEmpty()) return answer(nullptr, failure);
        if (QString failure = checkStreams(open->bytes, limits); !failure.isEmpty()) return answer(nullptr, failure);
        open->buffer.setBuffer(&open->bytes);
        open->buffer.open(QIODevice::ReadOnly);
        open->document.load(&open->buffer);
        if (open->document.status() != QPdfDocument::Status::Ready)
            return answer(nullptr, reasonForLoadError(open->document.error() == QPdfDocument::Error::None
                                                          ? QPdfDocument::Error::InvalidFileFormat
                                                          : open->document.error()));
        // A page count may claim pages the file does not hold: the pages
        // are those up to the last one with a size, looked for until a run
        // of missing ones says the rest are missing too.
        constexpr int kMissingRun = 64;
        const int declared = open->document.pageCount();
        QList<QSizeF> sizes;
        int shown = 0;
        for (int page = 0; page < declared && page - shown < kMissingRun; ++page) {
            const QSizeF points = open->document.pagePointSize(page);
            sizes.append(points);
            if (points.width() > 0 && points.height() > 0) shown = page + 1;
        }
        sizes.resize(shown);
        if (sizes.isEmpty()) return answer(nullptr, QStringLiteral("it has no pages"));
        answer(std::shared_ptr<PdfFile>(new PdfFile(std::move(open), std::move(sizes))), QString());
    });
}

}  // namespace vellora
