#include "esign/PdfWork.h"

#include <QBuffer>
#include <QDataStream>
#include <QFile>
#include <QImage>
#include <QPdfDocument>

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vellora {

QString PdfFailure::sentence() const {
    if (reason.isEmpty()) return {};
    return reason.left(1).toUpper() + reason.mid(1) + QLatin1Char('.');
}

QString PdfFailure::openingSentence(const QString& fileName) const {
    if (reason.isEmpty()) return {};
    return QStringLiteral("\"%1\" could not be opened: %2.").arg(fileName, reason);
}

PdfFailure PdfFailure::ofRead(int error) {
    if (error == ENOENT || error == ENOTDIR) return {Kind::missing, QStringLiteral("the file is missing")};
    return {Kind::unreadable,
            QStringLiteral("the file could not be read (%1)").arg(QString::fromLocal8Bit(std::strerror(error)))};
}

namespace {

PdfFailure failureOfLoad(QPdfDocument::Error error) {
    switch (error) {
        case QPdfDocument::Error::FileNotFound:
            return PdfFailure::ofRead(ENOENT);
        case QPdfDocument::Error::IncorrectPassword:
        case QPdfDocument::Error::UnsupportedSecurityScheme:
            return {PdfFailure::Kind::locked, QStringLiteral("the file is locked with a password")};
        case QPdfDocument::Error::InvalidFileFormat:
        case QPdfDocument::Error::None:
            return {PdfFailure::Kind::damaged, QStringLiteral("the file is damaged or is not a PDF")};
        default:
            return {PdfFailure::Kind::unreadable, QStringLiteral("the file cannot be read")};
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

// Reads a whole file, saying why it could not: a file on the drive may be
// there and still fail to read when the portal does not answer.
PdfFailure pdfwork::readWholeFile(const QString& path, QByteArray& bytes) {
    constexpr qint64 kMaxFileBytes = qint64(1) << 30;
    const PdfFailure tooLarge{PdfFailure::Kind::tooLarge, QStringLiteral("the file is too large to show")};
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return PdfFailure::ofRead(errno);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        return PdfFailure::ofRead(error);
    }
    if (info.st_size > kMaxFileBytes) {
        ::close(fd);
        return tooLarge;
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
            return PdfFailure::ofRead(error);
        }
        if (got == 0) break;
        if (bytes.size() + got > kMaxFileBytes) {
            ::close(fd);
            bytes.clear();
            return tooLarge;
        }
        bytes.append(chunk, got);
    }
    ::close(fd);
    return {};
}

QString pdfwork::checkStreams(const QByteArray& bytes, const StreamLimits& limits) {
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

bool pdfwork::readAll(int fd, char* data, size_t size, const QDeadlineTimer& deadline) {
    while (size > 0) {
        pollfd ready{fd, POLLIN, 0};
        // A deadline without end waits without end (-1).
        const int waited = ::poll(&ready, 1, int(std::min<qint64>(deadline.remainingTime(), 1 << 30)));
        if (waited < 0 && errno == EINTR) continue;
        if (waited <= 0) return false;
        const ssize_t got = ::read(fd, data, size);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        data += got;
        size -= size_t(got);
    }
    return true;
}

bool pdfwork::writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        // A socket: a reader or app that is gone ends the write with EPIPE,
        // not with a signal.
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        data += sent;
        size -= size_t(sent);
    }
    return true;
}

bool pdfwork::writeMessage(int fd, const QByteArray& body) {
    const quint32 length = quint32(body.size());
    return writeAll(fd, reinterpret_cast<const char*>(&length), sizeof length) &&
           writeAll(fd, body.constData(), size_t(body.size()));
}

namespace {

// The document the reader has open: one per reader.
struct OpenDocument {
    QByteArray bytes;
    QBuffer buffer;
    QPdfDocument document;
    QList<QSizeF> sizes;
};

QByteArray openAnswer(const PdfFailure& failure, const QList<QSizeF>& sizes = {}) {
    QByteArray body;
    QDataStream out(&body, QIODevice::WriteOnly);
    out << quint8(failure.kind) << failure.reason << sizes;
    return body;
}

// Reads, checks, opens and measures `path`, then draws every page small:
// pdfium unpacks a page's content (and what it draws) only when the page is
// loaded, so a page that would take more memory than the reader may have
// ends the reader here, at the open, rather than when it is shown.
QByteArray openDocument(std::unique_ptr<OpenDocument>& open, const QString& path, const pdfwork::StreamLimits& limits) {
    open = std::make_unique<OpenDocument>();
    if (PdfFailure failure = pdfwork::readWholeFile(path, open->bytes); failure.isFailure()) return openAnswer(failure);
    if (QString refusal = pdfwork::checkStreams(open->bytes, limits); !refusal.isEmpty())
        return openAnswer({PdfFailure::Kind::tooLarge, refusal});
    open->buffer.setBuffer(&open->bytes);
    open->buffer.open(QIODevice::ReadOnly);
    open->document.load(&open->buffer);
    if (open->document.status() != QPdfDocument::Status::Ready)
        return openAnswer(failureOfLoad(open->document.error()));
    // A page count may claim pages the file does not hold: the pages are
    // those up to the last one with a size, looked for until a run of
    // missing ones says the rest are missing too.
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
    if (sizes.isEmpty()) return openAnswer({PdfFailure::Kind::damaged, QStringLiteral("it has no pages")});
    for (int page = 0; page < sizes.size(); ++page) {
        const QSizeF small = sizes.at(page).scaled(QSizeF(16, 16), Qt::KeepAspectRatio);
        open->document.render(page, small.toSize().expandedTo(QSize(1, 1)));
    }
    open->sizes = sizes;
    return openAnswer({}, sizes);
}

// A drawn page: its width and height (0 × 0 for none), then its pixels,
// premultiplied ARGB of 4 bytes each, row after row.
QByteArray render(OpenDocument* open, int page, QSize pixels) {
    QImage image;
    if (open && page >= 0 && page < open->sizes.size() && !pixels.isEmpty() &&
        qint64(pixels.width()) * pixels.height() <= pdfwork::kMaxRenderPixels)
        image = open->document.render(page, pixels);
    if (!image.isNull() && image.size() == pixels)
        image = std::move(image).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    else
        image = QImage();
    const qint32 header[2] = {image.width(), image.height()};
    QByteArray body(reinterpret_cast<const char*>(header), sizeof header);
    const qsizetype row = qsizetype(image.width()) * 4;
    body.reserve(body.size() + row * image.height());
    for (int y = 0; y < image.height(); ++y) body.append(reinterpret_cast<const char*>(image.constScanLine(y)), row);
    return body;
}

}  // namespace

int pdfwork::runReader() {
    // The app talks over standard input, a socket: it is kept on a
    // descriptor of its own, and what the libraries print to standard
    // output goes to standard error instead of into the answers.
    const int channel = ::fcntl(0, F_DUPFD_CLOEXEC, 3);
    if (channel < 0) return 2;
    ::dup2(2, 1);
    ::dup2(2, 0);
    // Gone with the app, whatever way it ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::unique_ptr<OpenDocument> document;
    for (;;) {
        quint32 length = 0;
        if (!readAll(channel, reinterpret_cast<char*>(&length), sizeof length)) return 0;
        if (length > kMaxMessageBytes) return 2;
        QByteArray body(qsizetype(length), Qt::Uninitialized);
        if (!readAll(channel, body.data(), length)) return 0;
        QDataStream in(body);
        quint8 request = 0;
        in >> request;
        QByteArray answer;
        if (request == quint8(Request::open)) {
            QString path;
            StreamLimits limits;
            in >> path >> limits.maxStreamBytes >> limits.maxImageBytes;
            answer = openDocument(document, path, limits);
        } else if (request == quint8(Request::render)) {
            qint32 page = -1, width = 0, height = 0;
            in >> page >> width >> height;
            answer = render(document.get(), page, QSize(width, height));
        } else {
            return 2;
        }
        if (!writeMessage(channel, answer)) return 0;
    }
}

}  // namespace vellora
