/*
 * Presents a multipart form body as one readable run of bytes: a head built in the constructor,
 * the file's content, and a closing boundary. open() fixes the file's size, on which size(),
 * seek() and readData() base their offsets, so it must come before reading. Each read starts at
 * pos() and may cross from one section into the next, so a rewind only has to move that position.
 */
#include "services/uploads/MultipartFileDevice.h"

#include <algorithm>
#include <cstring>

namespace vellora {

namespace {

// Works on UTF-8 bytes: the bytes of a multi-byte character are all above 0x7F, so none is taken
// for a quote or backslash. For example, a"b\c becomes a\"b\\c.
QByteArray quotedHeaderValue(const QString& value) {
    QByteArray quoted;
    for (const char c : value.toUtf8()) {
        if (c == '\r' || c == '\n') continue;
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    return quoted;
}

QByteArray headerToken(const QString& value) {
    QByteArray token;
    for (const char c : value.toUtf8()) {
        if (c != '\r' && c != '\n') token += c;
    }
    return token;
}

}  // namespace

MultipartFileDevice::MultipartFileDevice(const QString& filePath, const QByteArray& boundary, const QString& formName,
                                         const QString& fileName, const QString& mimeType, QObject* parent)
    : QIODevice(parent), filePath_(filePath), boundary_(boundary) {
    head_ = partHead(boundary_, formName, fileName, mimeType);
    tail_ = partTail(boundary_);
}

MultipartFileDevice::~MultipartFileDevice() = default;

QByteArray MultipartFileDevice::partHead(const QByteArray& boundary, const QString& formName, const QString& fileName,
                                         const QString& mimeType) {
    return "--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"" + quotedHeaderValue(formName) +
           "\"; filename=\"" + quotedHeaderValue(fileName) + "\"\r\n" + "Content-Type: " + headerToken(mimeType) +
           "\r\n\r\n";
}

// The leading line break belongs to the boundary, not to the content, so the file's last byte is
// kept exactly whether or not the file ends in a newline.
QByteArray MultipartFileDevice::partTail(const QByteArray& boundary) {
    return "\r\n--" + boundary + "--\r\n";
}

QByteArray MultipartFileDevice::contentType() const {
    return "multipart/form-data; boundary=" + boundary_;
}

bool MultipartFileDevice::open(OpenMode mode) {
    if ((mode & QIODevice::WriteOnly) || !(mode & QIODevice::ReadOnly)) {
        setErrorString(QStringLiteral("The upload body can only be read"));
        return false;
    }
    auto file = std::make_unique<QFile>(filePath_);
    // Unbuffered: the network asks for whole pieces, which a buffer would
    // only copy once more.
    if (!file->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        setErrorString(file->errorString());
        return false;
    }
    fileSize_ = file->size();
    file_ = std::move(file);
    // Unbuffered: readData() always starts at pos(), as seek() left it.
    return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void MultipartFileDevice::close() {
    QIODevice::close();
    file_.reset();
}

qint64 MultipartFileDevice::size() const {
    return head_.size() + fileSize_ + tail_.size();
}

// A position equal to size() is allowed and means the end. The file itself is not moved here;
// readData() does that when it next needs file bytes.
bool MultipartFileDevice::seek(qint64 pos) {
    if (pos < 0 || pos > size()) return false;
    return QIODevice::seek(pos);
}

bool MultipartFileDevice::atEnd() const {
    return pos() >= size();
}

qint64 MultipartFileDevice::readData(char* data, qint64 maxSize) {
    if (!file_) return -1;
    // QIODevice::pos() is the position of the next byte this call must give.
    qint64 position = pos();
    qint64 written = 0;
    // Copies what the caller still has room for from a part starting at partStart, and does
    // nothing when position lies outside that part. With a 200-byte head and a 1000-byte file, a
    // read of 300 at 150 takes 50 bytes from the head, then 250 from the file.
    auto copyFrom = [&](const QByteArray& part, qint64 partStart) {
        const qint64 offset = position - partStart;
        if (offset < 0 || offset >= part.size() || written >= maxSize) return;
        const qint64 count = std::min<qint64>(part.size() - offset, maxSize - written);
        std::memcpy(data + written, part.constData() + offset, static_cast<size_t>(count));
        written += count;
        position += count;
    };

    copyFrom(head_, 0);
    const qint64 fileStart = head_.size();
    const qint64 fileEnd = fileStart + fileSize_;
    if (written < maxSize && position >= fileStart && position < fileEnd) {
        const qint64 offset = position - fileStart;
        if (file_->pos() != offset && !file_->seek(offset)) {
            setErrorString(file_->errorString());
            return written > 0 ? written : -1;
        }
        // Capped at the size taken in open(), so bytes appended to the file later are not sent.
        const qint64 wanted = std::min<qint64>(fileEnd - position, maxSize - written);
        const qint64 got = file_->read(data + written, wanted);
        if (got <= 0) {
            // The file ended early or could not be read: a short part would
            // be filed as a damaged document, so the transfer fails instead.
            setErrorString(got < 0 ? file_->errorString()
                                   : QStringLiteral("The file changed while it was being uploaded"));
            return written > 0 ? written : -1;
        }
        written += got;
        position += got;
    }
    // After a short file read position is still below fileEnd, so no tail is copied and the next
    // call resumes in the file.
    copyFrom(tail_, fileEnd);
    return written;
}

}  // namespace vellora
