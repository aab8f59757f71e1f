#pragma once

// The body of a one-part multipart form whose content is a file on disk: the
// part's head, the file's bytes read straight from the file as the network
// asks for them, and the closing boundary. Nothing but a read buffer is held
// in memory, whatever the file's size. The device is random access, so the
// network stack can rewind it when it has to send the body again.

#include <QByteArray>
#include <QFile>
#include <QIODevice>
#include <QString>

#include <memory>
#include <optional>

namespace vellora {

class MultipartFileDevice : public QIODevice {
    Q_OBJECT
public:
    // The device reads `filePath` under one part named `formName` with the
    // given file name and MIME type. Call open() (read only) before use.
    MultipartFileDevice(const QString& filePath, const QByteArray& boundary, const QString& formName,
                        const QString& fileName, const QString& mimeType, QObject* parent = nullptr);
    ~MultipartFileDevice() override;

    // Opens the file; false (with errorString()) when it cannot be read. The
    // file's size is taken here and the body keeps it: a file that shrinks
    // while it is sent fails the read instead of sending a short part.
    bool open(OpenMode mode) override;
    void close() override;

    bool isSequential() const override { return false; }
    qint64 size() const override;
    bool seek(qint64 pos) override;
    bool atEnd() const override;

    // "multipart/form-data; boundary=..." for the request's header.
    QByteArray contentType() const;

    // The bytes before and after the part's content. Field and file names
    // stand between quotes with quotes and backslashes escaped; line breaks
    // are dropped everywhere, so a name can never start a header of its own.
    static QByteArray partHead(const QByteArray& boundary, const QString& formName, const QString& fileName,
                               const QString& mimeType);
    static QByteArray partTail(const QByteArray& boundary);

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QString filePath_;
    QByteArray boundary_;
    QByteArray head_;
    QByteArray tail_;
    std::unique_ptr<QFile> file_;
    qint64 fileSize_ = 0;
};

}  // namespace vellora
