#include "esign/PdfFile.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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

void killRunningReaders();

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
    // The thread may wait for a reader drawing a page or reading a file on
    // the drive: the readers end now, and the thread's wait with them. Even
    // so the application's end does not wait past a few seconds, and what
    // the thread holds goes with the process (the readers die with it).
    killRunningReaders();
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

// The readers running, so that the application's end can stop them at
// once: a page being drawn is not waited for.
struct RunningReaders {
    std::mutex mutex;
    std::set<pid_t> pids;
};

RunningReaders& runningReaders() {
    static RunningReaders readers;
    return readers;
}

std::atomic<qint64>& lastReaderPeak() {
    static std::atomic<qint64> peak = 0;
    return peak;
}

void killRunningReaders() {
    RunningReaders& readers = runningReaders();
    std::lock_guard lock(readers.mutex);
    for (const pid_t pid : readers.pids) ::kill(pid, SIGKILL);
}

// Where the reader program is: beside the app, else (a test, a program
// built elsewhere) the one this build made.
QString readerProgram() {
    static const QString program = [] {
        const QString beside = QCoreApplication::applicationDirPath() + QStringLiteral("/vellora-pdf");
        return QFileInfo(beside).isExecutable() ? beside : QStringLiteral(VL_PDF_READER_BUILT);
    }();
    return program;
}

// One reader process and the socket to it. Its end kills and reaps it.
class PdfReader {
public:
    ~PdfReader() { end(); }

    // Starts a reader that may allocate `maxMemoryBytes`; null and `failure`
    // set when it cannot be started.
    static std::unique_ptr<PdfReader> start(qint64 maxMemoryBytes, PdfFailure& failure) {
        auto cannot = [&](int error) {
            failure = {PdfFailure::Kind::unreadable,
                       QStringLiteral("the file could not be read (the PDF reader did not start: %1)")
                           .arg(QString::fromLocal8Bit(std::strerror(error)))};
            return nullptr;
        };
        int ends[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return cannot(errno);
        const QByteArray program = QFile::encodeName(readerProgram());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 0);
        char* const arguments[] = {const_cast<char*>(program.constData()), nullptr};
        pid_t pid = -1;
        const int spawned = ::posix_spawn(&pid, program.constData(), &actions, nullptr, arguments, environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        if (spawned != 0) {
            ::close(ends[0]);
            return cannot(spawned);
        }
        auto reader = std::unique_ptr<PdfReader>(new PdfReader(pid, ends[0]));
        // Set before the reader is asked anything: until then it only
        // starts up. No core file either: a reader past its memory is
        // ended, not a fault to look into.
        const rlimit memory{rlim_t(maxMemoryBytes), rlim_t(maxMemoryBytes)};
        const rlimit core{0, 0};
        if (::prlimit(pid, RLIMIT_DATA, &memory, nullptr) != 0 || ::prlimit(pid, RLIMIT_CORE, &core, nullptr) != 0)
            return cannot(errno);
        return reader;
    }

    bool running() const { return pid_ > 0; }

    // Sends a request; false (and the reader ended) when it cannot.
    bool send(const QByteArray& request) {
        if (running() && pdfwork::writeMessage(channel_, request)) return true;
        end();
        return false;
    }

    // Reads an answer's length, then `body` of it; false (and the reader
    // ended) when it ends, takes longer than `deadline` or answers what
    // no reader sends.
    bool receiveLength(quint32& length, const QDeadlineTimer& deadline) {
        if (running() && pdfwork::readAll(channel_, reinterpret_cast<char*>(&length), sizeof length, deadline) &&
            length <= pdfwork::kMaxMessageBytes)
            return true;
        end();
        return false;
    }
    bool receive(char* data, size_t size, const QDeadlineTimer& deadline) {
        if (running() && pdfwork::readAll(channel_, data, size, deadline)) return true;
        end();
        return false;
    }

    void end() {
        if (pid_ <= 0) return;
        {
            // Out of the list before it is reaped, so that its number,
            // free again once reaped, is never killed for it.
            RunningReaders& readers = runningReaders();
            std::lock_guard lock(readers.mutex);
            readers.pids.erase(pid_);
        }
        ::kill(pid_, SIGKILL);
        ::close(channel_);
        rusage usage{};
        while (::wait4(pid_, nullptr, 0, &usage) < 0 && errno == EINTR) {
        }
        lastReaderPeak().store(qint64(usage.ru_maxrss) * 1024);
        pid_ = -1;
    }

private:
    PdfReader(pid_t pid, int channel) : pid_(pid), channel_(channel) {
        RunningReaders& readers = runningReaders();
        std::lock_guard lock(readers.mutex);
        readers.pids.insert(pid);
    }

    pid_t pid_ = -1;
    int channel_ = -1;
};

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
    std::unique_ptr<PdfReader> reader;
    int renderSeconds = 60;
    qint64 maxMemoryBytes = 0;
    // Why the reader was ended while it drew a page: every later page
    // fails for the same reason.
    PdfFailure ended;
};

PdfFile::PdfFile(std::unique_ptr<Open> open, QList<QSizeF> pageSizes)
    : open_(std::move(open)), pageSizes_(std::move(pageSizes)) {}

PdfFile::~PdfFile() {
    if (!open_ || isOnPdfThread()) return;
    // The reader is ended on the PDF thread, after the page it may be
    // drawing for this file: nothing here waits for it.
    QObject* worker = pdfWorker();
    if (!worker) return;
    auto held = std::make_shared<std::unique_ptr<Open>>(std::move(open_));
    QMetaObject::invokeMethod(
        worker, [held] { held->reset(); }, Qt::QueuedConnection);
}

QImage PdfFile::renderOnPdfThread(int page, QSize pixels, PdfFailure* failure) const {
    if (!open_ || !open_->reader || page < 0 || page >= pageCount() || pixels.isEmpty() ||
        qint64(pixels.width()) * pixels.height() > pdfwork::kMaxRenderPixels)
        return {};
    PdfReader& reader = *open_->reader;
    if (!reader.running()) {
        if (failure) *failure = open_->ended;
        return {};
    }
    // The reader ended while drawing: past its time (the deadline is over),
    // else past its memory (the likeliest way for it to die).
    const QDeadlineTimer deadline(std::chrono::seconds(open_->renderSeconds));
    auto endedWhileDrawing = [&] {
        open_->ended = {PdfFailure::Kind::tooLarge,
                        deadline.hasExpired()
                            ? QStringLiteral("it takes longer than %1 s to draw a page").arg(open_->renderSeconds)
                            : QStringLiteral("it needs more than %1 MB of memory to draw a page")
                                  .arg(open_->maxMemoryBytes / (1024 * 1024))};
        reader.end();
        if (failure) *failure = open_->ended;
        return QImage();
    };
    QByteArray request;
    QDataStream out(&request, QIODevice::WriteOnly);
    out << quint8(pdfwork::Request::render) << qint32(page) << qint32(pixels.width()) << qint32(pixels.height());
    if (!reader.send(request)) return endedWhileDrawing();
    // The answer: its size, then the page's (0 × 0 for none), then its
    // pixels, read straight into the image. Any other size ends the reader.
    quint32 length = 0;
    qint32 drawn[2] = {0, 0};
    if (!reader.receiveLength(length, deadline) || length < sizeof drawn ||
        !reader.receive(reinterpret_cast<char*>(drawn), sizeof drawn, deadline)) {
        return endedWhileDrawing();
    }
    if (drawn[0] == 0 && drawn[1] == 0 && length == sizeof drawn) return {};
    if (QSize(drawn[0], drawn[1]) != pixels || length != sizeof drawn + quint32(pixels.width()) * pixels.height() * 4) {
        reader.end();
        return {};
    }
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) {
        reader.end();
        return {};
    }
    for (int y = 0; y < image.height(); ++y) {
        if (!reader.receive(reinterpret_cast<char*>(image.scanLine(y)), size_t(pixels.width()) * 4, deadline))
            return endedWhileDrawing();
    }
    return image;
}

qint64 PdfFile::lastReaderPeakBytes() {
    return lastReaderPeak().load();
}

QString PdfFile::checkStreams(const QByteArray& bytes, const Limits& limits) {
    return pdfwork::checkStreams(bytes, {limits.maxStreamBytes, limits.maxImageBytes});
}

void PdfFile::open(const QString& path, QObject* context, OpenHandler done, Limits limits) {
    QPointer<QObject> receiver(context);
    runOnPdfThread([path, receiver, done = std::move(done), limits]() mutable {
        auto answer = [&](std::shared_ptr<PdfFile> file, const Failure& failure) {
            // Queued to the application's thread, where the context is
            // looked at: a context gone by then drops the answer.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [receiver, done = std::move(done), file = std::move(file), failure]() mutable {
                    if (receiver) done(std::move(file), failure);
                },
                Qt::QueuedConnection);
        };
        if (!receiver) return;
        Failure failure;
        auto open = std::make_unique<Open>();
        open->renderSeconds = limits.renderSeconds;
        open->maxMemoryBytes = limits.maxMemoryBytes;
        open->reader = PdfReader::start(limits.maxMemoryBytes, failure);
        if (!open->reader) return answer(nullptr, failure);
        PdfReader& reader = *open->reader;
        QByteArray request;
        QDataStream out(&request, QIODevice::WriteOnly);
        out << quint8(pdfwork::Request::open) << path << limits.maxStreamBytes << limits.maxImageBytes;
        const QDeadlineTimer deadline(std::chrono::seconds(limits.openSeconds));
        quint32 length = 0;
        QByteArray body;
        bool answered = reader.send(request) && reader.receiveLength(length, deadline);
        if (answered) {
            body.resize(qsizetype(length));
            answered = reader.receive(body.data(), length, deadline);
        }
        if (!answered) {
            // Ended for its memory (the likeliest), or for its time: either
            // way the file takes more than it may to be shown.
            const bool late = deadline.hasExpired();
            reader.end();
            return answer(nullptr, {Failure::Kind::tooLarge,
                                    late ? QStringLiteral("it is too large to show: it takes longer than %1 s to read")
                                               .arg(limits.openSeconds)
                                         : QStringLiteral("it is too large to show: it needs more than %1 MB of "
                                                          "memory to read")
                                               .arg(limits.maxMemoryBytes / (1024 * 1024))});
        }
        QDataStream in(body);
        quint8 kind = 0;
        QList<QSizeF> sizes;
        in >> kind >> failure.reason >> sizes;
        failure.kind = Failure::Kind(kind);
        if (in.status() != QDataStream::Ok || kind > quint8(Failure::Kind::locked) ||
            (!failure.isFailure() && sizes.isEmpty()))
            failure = {Failure::Kind::damaged, QStringLiteral("the file is damaged or is not a PDF")};
        if (failure.isFailure()) return answer(nullptr, failure);
        answer(std::shared_ptr<PdfFile>(new PdfFile(std::move(open), std::move(sizes))), Failure());
    });
}

}  // namespace vellora
