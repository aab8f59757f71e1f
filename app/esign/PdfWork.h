#pragma once

// The work on a PDF that the PDF reader process does (`vellora-pdf`, built
// beside the app): read the file, check its streams, open it with pdfium,
// measure and draw its pages; and the messages by which the app asks for it
// and takes the answers.
//
// Why a process of its own: pdfium holds whatever a file makes it unpack,
// and the shapes that unpack to gigabytes are many (an encrypted stream, an
// inline image, a page of many streams...). The reader runs under a limit
// on the memory it may take, set by the app; past it, it dies, and the app
// refuses the file and goes on. Nothing here needs a widget.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QList>
#include <QSizeF>
#include <QString>

#include <cstddef>

namespace vellora {

// Why a PDF cannot be shown: the kind, for whoever decides on it, and the
// reason as the person reads it, built once (lower case, no full stop: it
// ends a sentence of the caller's).
struct PdfFailure {
    enum class Kind : quint8 { none, missing, unreadable, tooLarge, damaged, locked };
    Kind kind = Kind::none;
    QString reason;

    bool isFailure() const { return kind != Kind::none; }
    // The reason as a sentence of its own: "The file is missing."
    QString sentence() const;
    // What every screen that shows the file says of it, in the same words:
    // "\"Report.pdf\" could not be opened: the file is missing."
    QString openingSentence(const QString& fileName) const;

    // Why a file could not be read, from the `errno` of the read.
    static PdfFailure ofRead(int error);
};

namespace pdfwork {

// What one stream may unpack to; see PdfFile::Limits.
struct StreamLimits {
    qint64 maxStreamBytes = 0;
    qint64 maxImageBytes = 0;
};

// Reads a whole file (at most 1 GiB), keeping why it could not.
PdfFailure readWholeFile(const QString& path, QByteArray& bytes);

// The streams of `bytes` unpacked and measured against `limits`: empty when
// every one stays within them, else why the file is refused.
QString checkStreams(const QByteArray& bytes, const StreamLimits& limits);

// The messages between the app and the reader: each a 4-byte length (host
// order: both ends are the same build on the same machine) and a body.
enum class Request : quint8 { open = 1, render = 2 };
// At most this long, so a broken answer cannot make the app allocate more.
constexpr quint32 kMaxMessageBytes = 64u * 1024 * 1024;
// Pages drawn in one answer at most this many pixels (4 bytes each).
constexpr qint64 kMaxRenderPixels = qint64(16) * 1024 * 1024;

bool writeAll(int fd, const char* data, size_t size);
// Reads exactly `size` bytes before `deadline` (none by default): false
// when the other end closed, a read failed or the time ran out.
bool readAll(int fd, char* data, size_t size, const QDeadlineTimer& deadline = QDeadlineTimer(QDeadlineTimer::Forever));
bool writeMessage(int fd, const QByteArray& body);

// The reader's loop: requests from standard input, answers to standard
// output, until its input ends. The program's `main`.
int runReader();

}  // namespace pdfwork
}  // namespace vellora
