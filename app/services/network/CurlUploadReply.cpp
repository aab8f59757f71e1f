#include "services/network/CurlUploadReply.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "services/network/VLAPIClient.h"

namespace vellora {

namespace {

// How much curl reads from the body at once, and so writes to the socket.
constexpr long kUploadBufferSize = 512 * 1024;

constexpr int kTransfersAtOnce = CurlUploadReply::kTransfersAtOnce;

// The shortest time between two progress reports of one transfer.
constexpr std::chrono::milliseconds kProgressInterval{50};

// An answer is never kept past this: the client refuses it there anyway.
constexpr qint64 kAnswerCap = VLAPIClient::kMaximumAnswerSize + 1;

QNetworkReply::NetworkError networkErrorFor(CURLcode code) {
    switch (code) {
        case CURLE_OK:
            return QNetworkReply::NoError;
        case CURLE_COULDNT_RESOLVE_HOST:
            return QNetworkReply::HostNotFoundError;
        case CURLE_COULDNT_CONNECT:
            return QNetworkReply::ConnectionRefusedError;
        case CURLE_OPERATION_TIMEDOUT:
            return QNetworkReply::TimeoutError;
        case CURLE_ABORTED_BY_CALLBACK:
            return QNetworkReply::OperationCanceledError;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return QNetworkReply::SslHandshakeFailedError;
        case CURLE_READ_ERROR:
        case CURLE_WRITE_ERROR:
            // The body could not be read, or the answer was refused.
            return QNetworkReply::UnknownNetworkError;
        default:
            return QNetworkReply::RemoteHostClosedError;
    }
}

// A certificate the server showed and we refused (rather than a handshake
// that failed for another reason).
bool isCertificateRefusal(CURLcode code) {
    return code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_ISSUER_ERROR ||
           code == CURLE_SSL_PINNEDPUBKEYNOTMATCH || code == CURLE_SSL_INVALIDCERTSTATUS;
}

struct Job;

// The transfers waiting for a place and the threads that send them. A
// large upload hands its hundreds of files over at once: they wait here in
// a queue, each as a few small objects, and at most kTransfersAtOnce
// threads send them, one after the other. When the application ends the
// threads are told to stop, and it waits a little for them, so no thread is
// still inside curl while the process tears down.
struct Running {
    std::mutex mutex;
    std::condition_variable ended;
    std::deque<std::unique_ptr<Job>> waiting;
    int count = 0;  // sending threads
    // Handles of ended transfers, kept with their open connections so the
    // next upload to the same portal reuses one (and its TLS session).
    std::vector<CURL*> idle;
    std::atomic<bool> quitting{false};
};

Running& running() {
    static auto* state = new Running();
    return *state;
}

void stopTransfersAtExit();

}  // namespace

struct CurlUploadReply::Shared {
    std::mutex mutex;
    CurlUploadReply* receiver = nullptr;  // cleared when the reply goes
    std::atomic<bool> stop{false};

    qint64 sent = 0;
    qint64 total = 0;
    qint64 received = 0;
    bool progressPosted = false;
    std::chrono::steady_clock::time_point progressPostedAt;

    long status = 0;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    bool headersDone = false;

    QByteArray body;
    qint64 bodyTotal = 0;
    bool bodyPosted = false;

    bool done = false;
    bool bodyUnreadable = false;  // the file failed to read while being sent
    CURLcode code = CURLE_OK;
    QString errorText;

    qint64 bodySize = 0;

    // Queue a step on the reply's thread, while the reply lives. Called with
    // `mutex` held, so the reply cannot go in between.
    void postProgress() { post(&CurlUploadReply::takeProgress); }
    void postHeaders() { post(&CurlUploadReply::takeHeaders); }
    void postBody() { post(&CurlUploadReply::takeBody); }
    void postEnd() { post(&CurlUploadReply::takeEnd); }

private:
    void post(void (CurlUploadReply::*member)()) {
        if (!receiver) return;
        CurlUploadReply* reply = receiver;
        QMetaObject::invokeMethod(
            reply, [reply, member] { (reply->*member)(); }, Qt::QueuedConnection);
    }
};

namespace {

using Shared = CurlUploadReply::Shared;

// One transfer, from the reply that asked for it to the thread that sends
// it.
struct Job {
    std::shared_ptr<CurlUploadReply::Shared> shared;
    std::unique_ptr<QIODevice> body;
    QByteArray method;
    QByteArray url;
    QByteArray connectTo;
    std::vector<QByteArray> headerLines;
    qint64 bodySize = 0;
    // Empty for plain http; shared by every job of the same authorities.
    QByteArray authorities;
};

void stopTransfersAtExit() {
    auto& state = running();
    std::deque<std::unique_ptr<Job>> dropped;
    std::unique_lock lock(state.mutex);
    state.quitting = true;
    dropped.swap(state.waiting);
    state.ended.notify_all();
    state.ended.wait_for(lock, std::chrono::seconds(3), [&] { return state.count == 0; });
    for (CURL* curl : state.idle) curl_easy_cleanup(curl);
    state.idle.clear();
}

size_t readBody(char* buffer, size_t size, size_t count, void* userData) {
    auto* transfer = static_cast<Job*>(userData);
    if (transfer->shared->stop || running().quitting) return CURL_READFUNC_ABORT;
    const qint64 got = transfer->body->read(buffer, static_cast<qint64>(size * count));
    if (got < 0) {
        std::lock_guard lock(transfer->shared->mutex);
        transfer->shared->bodyUnreadable = true;
        transfer->shared->errorText = transfer->body->errorString();
        return CURL_READFUNC_ABORT;
    }
    return static_cast<size_t>(got);
}

size_t onHeader(char* data, size_t size, size_t count, void* userData) {
    auto& shared = *static_cast<Shared*>(userData);
    const size_t length = size * count;
    const QByteArray line = QByteArray(data, static_cast<qsizetype>(length)).trimmed();
    std::lock_guard lock(shared.mutex);
    if (line.startsWith("HTTP/")) {
        // A new answer (after an interim one): its own status and headers.
        const auto parts = line.split(' ');
        shared.status = parts.size() > 1 ? parts[1].toLong() : 0;
        shared.headers.clear();
        shared.headersDone = false;
    } else if (line.isEmpty()) {
        if (shared.status >= 200 && !shared.headersDone) {
            shared.headersDone = true;
            shared.postHeaders();
        }
    } else if (const auto colon = line.indexOf(':'); colon > 0) {
        shared.headers.emplace_back(line.left(colon).trimmed(), line.mid(colon + 1).trimmed());
    }
    return length;
}

size_t onBody(char* data, size_t size, size_t count, void* userData) {
    auto& shared = *static_cast<Shared*>(userData);
    const size_t length = size * count;
    std::lock_guard lock(shared.mutex);
    const qint64 room = std::max<qint64>(0, kAnswerCap - shared.bodyTotal);
    const qint64 kept = std::min<qint64>(room, static_cast<qint64>(length));
    shared.body.append(data, static_cast<qsizetype>(kept));
    shared.bodyTotal += static_cast<qint64>(length);
    if (!shared.bodyPosted) {
        shared.bodyPosted = true;
        shared.postBody();
    }
    // Past the cap the transfer ends; the client reads the cap's worth and
    // refuses the answer as too large.
    return shared.bodyTotal > kAnswerCap ? 0 : length;
}

int onProgress(void* userData, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    auto& shared = *static_cast<Shared*>(userData);
    if (shared.stop || running().quitting) return 1;
    std::lock_guard lock(shared.mutex);
    if (sent == shared.sent && received == shared.received) return 0;
    shared.sent = sent;
    shared.received = received;
    // Told at most every so often, as Qt's replies do: each report wakes
    // the GUI thread. The last figures always reach it with the end.
    const auto now = std::chrono::steady_clock::now();
    if (!shared.progressPosted && now - shared.progressPostedAt >= kProgressInterval) {
        shared.progressPosted = true;
        shared.progressPostedAt = now;
        shared.postProgress();
    }
    return 0;
}

// Tells the reply that its transfer is over (its fields set by the caller).
void reportEnd(Shared& shared, CURLcode code) {
    std::lock_guard lock(shared.mutex);
    shared.done = true;
    shared.code = code;
    if (shared.errorText.isEmpty()) shared.errorText = QString::fromUtf8(curl_easy_strerror(code));
    shared.postEnd();
}

void runTransfer(Job& job) {
    Shared& shared = *job.shared;
    auto& state = running();
    const bool sending = !shared.stop && !state.quitting;
    CURLcode code = sending ? CURLE_FAILED_INIT : CURLE_ABORTED_BY_CALLBACK;
    CURL* curl = nullptr;
    if (sending) {
        {
            std::lock_guard lock(state.mutex);
            if (!state.idle.empty()) {
                curl = state.idle.back();
                state.idle.pop_back();
            }
        }
        if (curl) {
            curl_easy_reset(curl);
        } else {
            curl = curl_easy_init();
        }
    }
    if (curl) {
        curl_slist* headers = nullptr;
        for (const auto& line : job.headerLines) headers = curl_slist_append(headers, line.constData());
        // The whole body goes at once, without asking the server first.
        headers = curl_slist_append(headers, "Expect:");
        curl_slist* connect = job.connectTo.isEmpty() ? nullptr : curl_slist_append(nullptr, job.connectTo.constData());
        curl_easy_setopt(curl, CURLOPT_URL, job.url.constData());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // No proxy from the environment: the app's other calls use none.
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
        curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        if (job.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, job.method.constData());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(job.bodySize));
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, readBody);
        curl_easy_setopt(curl, CURLOPT_READDATA, &job);
        curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBufferSize);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        if (connect) curl_easy_setopt(curl, CURLOPT_CONNECT_TO, connect);
        if (!job.authorities.isEmpty()) {
            curl_blob blob{job.authorities.data(), static_cast<size_t>(job.authorities.size()), CURL_BLOB_COPY};
            curl_easy_setopt(curl, CURLOPT_CAINFO_BLOB, &blob);
        }
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &shared);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &shared);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &shared);
        code = curl_easy_perform(curl);
        curl_slist_free_all(headers);
        curl_slist_free_all(connect);
        bool kept = false;
        if (code == CURLE_OK && !state.quitting) {
            std::lock_guard lock(state.mutex);
            if (state.idle.size() < static_cast<std::size_t>(kTransfersAtOnce)) {
                state.idle.push_back(curl);
                kept = true;
            }
        }
        if (!kept) curl_easy_cleanup(curl);
    }
    // The file is closed as soon as its transfer ends.
    job.body.reset();
    reportEnd(shared, code);
}

// A sending thread: takes the waiting transfers one after the other, and
// ends when none is left.
void sendWaitingTransfers() {
    auto& state = running();
    for (;;) {
        std::unique_ptr<Job> job;
        {
            std::lock_guard lock(state.mutex);
            if (state.waiting.empty() || state.quitting) {
                --state.count;
                state.ended.notify_all();
                return;
            }
            job = std::move(state.waiting.front());
            state.waiting.pop_front();
        }
        runTransfer(*job);
        // The job's last objects go here, on the sending thread, before the
        // next one starts.
        job.reset();
    }
}

// Queues a transfer, and starts a sending thread while fewer than
// kTransfersAtOnce run.
void enqueue(std::unique_ptr<Job> job) {
    auto& state = running();
    std::lock_guard lock(state.mutex);
    state.waiting.push_back(std::move(job));
    if (state.count >= kTransfersAtOnce) return;
    ++state.count;
    std::thread(sendWaitingTransfers).detach();
}

// The authorities Qt's own requests trust, as PEM, for https transfers (the
// system's folder of certificates is read by curl as well). Built once for
// the same list, not once per file: a large upload starts hundreds of
// transfers at once on the GUI thread.
QByteArray authoritiesPem() {
    static QList<QSslCertificate> known;
    static QByteArray pem;
    static bool built = false;
    const QList<QSslCertificate> now = QSslConfiguration::defaultConfiguration().caCertificates();
    if (!built || now != known) {
        QByteArray text;
        for (const auto& certificate : now) text += certificate.toPem();
        known = now;
        pem = text;
        built = true;
    }
    return pem;
}

}  // namespace

CurlUploadReply::CurlUploadReply(const QNetworkRequest& request, const QByteArray& method, const QUrl& url,
                                 std::optional<Target> connectTo,
                                 std::vector<std::pair<QByteArray, QByteArray>> headers, QIODevice* body,
                                 QObject* parent)
    : QNetworkReply(parent), shared_(std::make_shared<Shared>()) {
    static std::once_flag curlReady;
    std::call_once(curlReady, [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        qAddPostRoutine(stopTransfersAtExit);
    });
    setRequest(request);
    setUrl(url);
    setOperation(QNetworkAccessManager::CustomOperation);
    setAttribute(QNetworkRequest::CustomVerbAttribute, method);
    QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    shared_->receiver = this;

    std::vector<QByteArray> headerLines;
    for (const auto& [name, value] : headers) headerLines.push_back(name + ": " + value);
    QByteArray connect;
    if (connectTo) {
        const int defaultPort = url.scheme() == QLatin1String("https") ? 443 : 80;
        const int port = url.port(defaultPort);
        connect = url.host(QUrl::FullyEncoded).toLatin1() + ':' + QByteArray::number(port) + ':' +
                  connectTo->address.toLatin1() + ':' + QByteArray::number(connectTo->port);
    }
    auto job = std::make_unique<Job>();
    job->shared = shared_;
    job->method = method;
    job->url = url.toEncoded();
    job->connectTo = std::move(connect);
    job->headerLines = std::move(headerLines);
    if (url.scheme() == QLatin1String("https")) job->authorities = authoritiesPem();
    job->bodySize = body->size();
    shared_->bodySize = job->bodySize;
    body->setParent(nullptr);
    job->body.reset(body);
    // A sending thread owns the transfer from here; the reply only tells it
    // to stop.
    enqueue(std::move(job));
}

namespace {

// Stops a transfer. One still waiting for its place leaves the queue at
// once, and its file is closed.
void stopTransfer(const std::shared_ptr<CurlUploadReply::Shared>& shared) {
    shared->stop = true;
    auto& state = running();
    std::unique_ptr<Job> dropped;
    {
        std::lock_guard lock(state.mutex);
        const auto it = std::find_if(state.waiting.begin(), state.waiting.end(),
                                     [&](const std::unique_ptr<Job>& job) { return job->shared == shared; });
        if (it == state.waiting.end()) return;
        dropped = std::move(*it);
        state.waiting.erase(it);
    }
    dropped->body.reset();
    reportEnd(*shared, CURLE_ABORTED_BY_CALLBACK);
}

}  // namespace

CurlUploadReply::Transfers CurlUploadReply::transfers() {
    auto& state = running();
    std::lock_guard lock(state.mutex);
    return {state.count, static_cast<int>(state.waiting.size())};
}

void CurlUploadReply::closeIdleConnections() {
    std::vector<CURL*> idle;
    {
        auto& state = running();
        std::lock_guard lock(state.mutex);
        idle.swap(state.idle);
    }
    for (CURL* curl : idle) curl_easy_cleanup(curl);
}

CurlUploadReply::~CurlUploadReply() {
    stopTransfer(shared_);
    std::lock_guard lock(shared_->mutex);
    shared_->receiver = nullptr;
}

void CurlUploadReply::abort() {
    stopTransfer(shared_);
    if (ended_) return;
    end(QNetworkReply::OperationCanceledError, QStringLiteral("Operation canceled"));
    QIODevice::close();
}

qint64 CurlUploadReply::bytesAvailable() const {
    return buffer_.size() + QNetworkReply::bytesAvailable();
}

qint64 CurlUploadReply::readData(char* data, qint64 maxSize) {
    const qint64 count = std::min<qint64>(maxSize, buffer_.size());
    if (count == 0) return ended_ ? -1 : 0;
    std::memcpy(data, buffer_.constData(), static_cast<size_t>(count));
    buffer_.remove(0, count);
    return count;
}

void CurlUploadReply::takeProgress() {
    qint64 sent = 0, received = 0;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->progressPosted = false;
        sent = shared_->sent;
        received = shared_->received;
    }
    if (ended_) return;
    emit uploadProgress(sent, shared_->bodySize);
    emit downloadProgress(received, -1);
}

void CurlUploadReply::takeHeaders() {
    long status = 0;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->headersDone) return;
        status = shared_->status;
        headers = shared_->headers;
    }
    if (ended_ || headersTaken_) return;
    headersTaken_ = true;
    setAttribute(QNetworkRequest::HttpStatusCodeAttribute, static_cast<int>(status));
    for (const auto& [name, value] : headers) {
        const QByteArray before = rawHeader(name);
        setRawHeader(name, before.isEmpty() ? value : before + ", " + value);
    }
    emit metaDataChanged();
}

void CurlUploadReply::takeBody() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->bodyPosted = false;
        buffer_.append(shared_->body);
        shared_->body.clear();
    }
    if (!ended_ && !buffer_.isEmpty()) emit readyRead();
}

void CurlUploadReply::takeEnd() {
    CURLcode code = CURLE_OK;
    QString text;
    bool bodyUnreadable = false;
    {
        std::lock_guard lock(shared_->mutex);
        code = shared_->code;
        text = shared_->errorText;
        bodyUnreadable = shared_->bodyUnreadable;
    }
    if (ended_) return;
    takeProgress();
    takeHeaders();
    takeBody();
    if (ended_) return;
    if (isCertificateRefusal(code)) emit sslErrors({});
    // A body that could not be read ends the transfer as Qt's own sending
    // does, never as a cancel the user asked for.
    end(bodyUnreadable ? QNetworkReply::UnknownNetworkError : networkErrorFor(code), text);
}

void CurlUploadReply::end(QNetworkReply::NetworkError error, const QString& text) {
    if (ended_) return;
    ended_ = true;
    if (error != QNetworkReply::NoError) {
        setError(error, text);
        emit errorOccurred(error);
    }
    setFinished(true);
    emit finished();
}

}  // namespace vellora
