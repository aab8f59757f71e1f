#include "services/network/VLAPIClient.h"

#include <QCoreApplication>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSet>
#include <QSslError>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <array>
#include <cstddef>
#include <deque>
#include <utility>

#include "services/network/CurlUploadReply.h"
#include "services/network/PortalOutage.h"
#include "services/network/ServerConfiguration.h"
#include "services/session/ApplicationServices.h"
#include "services/support/NotificationCenter.h"
#include "services/uploads/MultipartFileDevice.h"

namespace vellora {
namespace {

constexpr int kMaximumRedirects = 16;

// Uploads held in memory are spread over this many network managers of
// their own: a manager sends over at most six connections per host, so many
// files sent through one would queue behind each other there, and their own
// managers keep the app's other calls from waiting behind a long upload. A
// file streamed from disk goes through none of them (CurlUploadReply): a
// manager fetches such a body 16 KiB at a time from the GUI thread, one
// hand-over between threads per piece.
constexpr int kUploadManagers = 4;

std::optional<QString>& firmNameStorage() {
    static std::optional<QString> firm;
    return firm;
}

std::chrono::milliseconds& defaultTimeout() {
    static std::chrono::milliseconds interval{60000};
    return interval;
}

qint64& defaultMinimumSpeed() {
    static qint64 bytesPerSecond = VLAPIClient::kDefaultMinimumSpeed;
    return bytesPerSecond;
}

// Where Qt keeps its connections apart: one manager, one server.
using WireKey = std::pair<const QNetworkAccessManager*, QString>;

// The calls out on each manager to each server, and the calls waiting for
// one of them to end (see VLAPIClient::kCallsOnTheWire). GUI thread only.
struct CallsOnTheWire {
    QHash<WireKey, int> out;
    // The calls out, by method and path, for those who count what the
    // portal may have received.
    QSet<const QObject*> places;
    std::deque<QPointer<VLAPITask>> waiting;
    bool sendQueued = false;
};

CallsOnTheWire& callsOnTheWire() {
    static CallsOnTheWire calls;
    return calls;
}

// The session tokens the portal has answered 401 to: a session it has
// ended. GUI thread only.
QSet<QString>& endedSessionTokens() {
    static QSet<QString> tokens;
    return tokens;
}

// The session tokens the person chose to stop sending with (see
// VLAPIClient::stopSendingWithSessionToken). GUI thread only.
QSet<QString>& stoppedSessionTokens() {
    static QSet<QString> tokens;
    return tokens;
}

QString sessionTokenOf(const QUrl& url) {
    return QUrlQuery(url).queryItemValue(QStringLiteral("auth_token"), QUrl::FullyDecoded);
}

// Lets the waiting calls go out on the next turn, as far as there is room.
void sendWaitingCallsLater() {
    auto& calls = callsOnTheWire();
    if (calls.waiting.empty() || calls.sendQueued || !QCoreApplication::instance()) return;
    calls.sendQueued = true;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            callsOnTheWire().sendQueued = false;
            VLAPIClient::sendWaitingCalls();
        },
        Qt::QueuedConnection);
}

// Holds one of its manager's places for a reply until the reply ends or
// goes (a reply whose signals were all cut still goes), then lets the next
// waiting call go out on a later turn.
class WirePlace final : public QObject {
public:
    WirePlace(WireKey key, QNetworkReply* reply, QByteArray method, QString path)
        : QObject(reply), key_(std::move(key)), method_(std::move(method)), path_(std::move(path)) {
        ++callsOnTheWire().out[key_];
        callsOnTheWire().places.insert(this);
        connect(reply, &QNetworkReply::finished, this, [this] { release(); });
    }
    ~WirePlace() override { release(); }

    bool isHeld() const { return held_; }
    const QByteArray& method() const { return method_; }
    const QString& path() const { return path_; }

private:
    void release() {
        if (!held_) return;
        held_ = false;
        auto& calls = callsOnTheWire();
        calls.places.remove(this);
        if (--calls.out[key_] <= 0) calls.out.remove(key_);
        sendWaitingCallsLater();
    }

    const WireKey key_;
    const QByteArray method_;
    const QString path_;
    bool held_ = true;
};

// How often a request's pace is sampled: a slow stretch is seen within this
// much of the idle interval.
std::chrono::milliseconds pacePeriod(std::chrono::milliseconds interval) {
    return std::max(interval / 12, std::chrono::milliseconds(10));
}

// Qt's own buffer of a reply holds at most this much: the network thread
// stops reading from the socket until the answer is taken from it, so an
// answer that arrives faster than it is handled cannot pile up unseen.
constexpr qint64 kReplyReadBuffer = 1024 * 1024;

// Qt's network thread learns a reply's read buffer size only from a signal
// the reply connects when its request starts there, and takes it only once
// it holds the request: a size set before that is lost. A request without a
// body starts inside get() or deleteResource(), so the size set just after
// reaches it; one with a body starts on the next turn of the event loop,
// and without the size its answer would be read from the socket as fast as
// it comes and queued for the GUI thread: gigabytes of an endless answer
// while the GUI thread is busy. So the size is set again on the turn after
// the reply was made (queued behind Qt's own start, and ahead of the turn
// that hands the body to the network thread, which reads no answer before
// the body is sent), and once more when the connection starts and when the
// request has been sent. (A call without a body, of which a screen may
// send and cancel thousands in a few seconds, needs none of that.)
void holdReadBuffer(QNetworkReply* reply, bool startsLater) {
    reply->setReadBufferSize(kReplyReadBuffer);
    if (!startsLater) return;
    QMetaObject::invokeMethod(
        reply, [reply] { reply->setReadBufferSize(kReplyReadBuffer); }, Qt::QueuedConnection);
    QObject::connect(reply, &QNetworkReply::socketStartedConnecting, reply,
                     [reply] { reply->setReadBufferSize(kReplyReadBuffer); });
    QObject::connect(reply, &QNetworkReply::requestSent, reply,
                     [reply] { reply->setReadBufferSize(kReplyReadBuffer); });
}

QString textForURLError(qint64 code) {
    switch (code) {
        case URLErrorCancelled:
            return QStringLiteral("cancelled");
        case URLErrorBadURL:
            return QStringLiteral("The firm domain does not make a valid address.");
        case URLErrorTimedOut:
            return QStringLiteral("The request timed out.");
        case URLErrorUnsupportedURL:
            return QStringLiteral("unsupported URL");
        case URLErrorCannotFindHost:
            return QStringLiteral("A server with the specified hostname could not be found.");
        case URLErrorCannotConnectToHost:
            return QStringLiteral("Could not connect to the server.");
        case URLErrorNetworkConnectionLost:
            return QStringLiteral("The network connection was lost.");
        case URLErrorHTTPTooManyRedirects:
            return QStringLiteral("The server redirected the request too many times.");
        case URLErrorNotConnectedToInternet:
            return QStringLiteral("The Internet connection appears to be offline.");
        case URLErrorDataLengthExceedsMaximum:
            return QStringLiteral("The server's answer is too large (over %1 MB).")
                .arg(VLAPIClient::kMaximumAnswerSize / (1024 * 1024));
        case URLErrorAppTransportSecurityRequiresSecureConnection:
            return QStringLiteral("A secure connection is required: plain http goes only to this computer.");
        case URLErrorSecureConnectionFailed:
            return QStringLiteral("An SSL error has occurred and a secure connection to the server cannot be made.");
        case URLErrorServerCertificateUntrusted:
            return QStringLiteral("The certificate for this server is invalid.");
        default:
            return QStringLiteral("An unknown error occurred.");
    }
}

Error urlError(qint64 code, QVariantMap userInfo = {}) {
    userInfo.insert(QString::fromLatin1(NSLocalizedDescriptionKey), textForURLError(code));
    return Error(QString::fromLatin1(NSURLErrorDomain), code, std::move(userInfo));
}

// Why no request could be built: a firm's domain is added to the server's
// host name, which a server given as an address does not have.
Error badURLError() {
    const QUrl server = ServerConfiguration::serverUrl();
    if (VLAPIClient::firmName() && ServerConfiguration::isAddressLiteral(server.host())) {
        QVariantMap userInfo;
        userInfo.insert(
            QString::fromLatin1(NSLocalizedDescriptionKey),
            QStringLiteral("The firm domain cannot be added to a server given as an address (%1): give the server "
                           "by its name (this computer is localhost).")
                .arg(server.toString(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveUserInfo)));
        return Error(QString::fromLatin1(NSURLErrorDomain), URLErrorBadURL, std::move(userInfo));
    }
    return urlError(URLErrorBadURL);
}

// The file of a streamed upload could not be opened when it was to be sent.
Error fileOpenError() {
    QVariantMap userInfo;
    userInfo.insert(QString::fromLatin1(NSLocalizedDescriptionKey),
                    QStringLiteral("The file couldn\u2019t be opened."));
    return Error(QString::fromLatin1(NSURLErrorDomain), URLErrorCannotOpenFile, std::move(userInfo));
}

qint64 codeForNetworkError(QNetworkReply::NetworkError error, bool sawTlsErrors) {
    switch (error) {
        case QNetworkReply::ConnectionRefusedError:
            return URLErrorCannotConnectToHost;
        case QNetworkReply::RemoteHostClosedError:
            return URLErrorNetworkConnectionLost;
        case QNetworkReply::HostNotFoundError:
            return URLErrorCannotFindHost;
        case QNetworkReply::TimeoutError:
            return URLErrorTimedOut;
        case QNetworkReply::OperationCanceledError:
            return URLErrorCancelled;
        case QNetworkReply::SslHandshakeFailedError:
            return sawTlsErrors ? URLErrorServerCertificateUntrusted : URLErrorSecureConnectionFailed;
        case QNetworkReply::TemporaryNetworkFailureError:
        case QNetworkReply::NetworkSessionFailedError:
        case QNetworkReply::BackgroundRequestNotAllowedError:
            return URLErrorNotConnectedToInternet;
        case QNetworkReply::TooManyRedirectsError:
            return URLErrorHTTPTooManyRedirects;
        case QNetworkReply::InsecureRedirectError:
            return URLErrorAppTransportSecurityRequiresSecureConnection;
        case QNetworkReply::UnknownNetworkError:
            return URLErrorNetworkConnectionLost;
        case QNetworkReply::ProtocolUnknownError:
            return URLErrorUnsupportedURL;
        default:
            if (error >= QNetworkReply::ProxyConnectionRefusedError && error <= QNetworkReply::UnknownProxyError) {
                return URLErrorCannotConnectToHost;
            }
            return URLErrorUnknown;
    }
}

QString reasonForStatus(qint64 status) {
    switch (status) {
        case 400:
            return QStringLiteral("bad request");
        case 401:
            return QStringLiteral("unauthorized");
        case 403:
            return QStringLiteral("forbidden");
        case 404:
            return QStringLiteral("not found");
        case 409:
            return QStringLiteral("conflict");
        case 410:
            return QStringLiteral("no longer exists");
        case 413:
            return QStringLiteral("request too large");
        case 422:
            return QStringLiteral("unprocessable entity");
        case 429:
            return QStringLiteral("too many requests");
        case 500:
            return QStringLiteral("internal server error");
        case 502:
            return QStringLiteral("bad gateway");
        case 503:
            return QStringLiteral("service unavailable");
        case 504:
            return QStringLiteral("gateway timed out");
        default:
            if (status >= 500) return QStringLiteral("server error");
            if (status >= 400) return QStringLiteral("client error");
            if (status >= 300) return QStringLiteral("redirected");
            return QStringLiteral("informational");
    }
}

// The failure of a reply whose status is outside 200-299, the body attached.
Error statusError(qint64 status, const QByteArray& body) {
    QVariantMap userInfo;
    userInfo.insert(QString::fromLatin1(NSLocalizedDescriptionKey),
                    QStringLiteral("Request failed: %1 (%2)").arg(reasonForStatus(status)).arg(status));
    userInfo.insert(QString::fromLatin1(AFNetworkingOperationFailingURLResponseDataErrorKey), body);
    return Error(QString::fromLatin1(NSURLErrorDomain), URLErrorBadServerResponse, userInfo);
}

bool isAcceptableJSONType(const QByteArray& contentType) {
    const auto mime = contentType.split(';').first().trimmed().toLower();
    return mime == "application/json" || mime == "text/json" || mime == "text/javascript";
}

// Decodes a body that may be any JSON value, a bare string or number too.
std::optional<QJsonValue> decodeFragment(const QByteArray& data) {
    QJsonParseError parseError{};
    const auto wrapped = QJsonDocument::fromJson(QByteArray("[") + data + QByteArray("]"), &parseError);
    if (parseError.error != QJsonParseError::NoError || !wrapped.isArray() || wrapped.array().size() != 1) {
        return std::nullopt;
    }
    return wrapped.array().first();
}

QByteArray encoded(const QString& text) {
    return QUrl::toPercentEncoding(text);
}

QString queryText(const QJsonValue& value) {
    if (value.isString()) return value.toString();
    if (value.isBool()) return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isDouble()) {
        const double number = value.toDouble();
        const auto whole = static_cast<qint64>(number);
        if (static_cast<double>(whole) == number) return QString::number(whole);
        return QString::number(number, 'g', 17);
    }
    return {};
}

// Appends the pairs of one key: an array gives one pair per element under
// the key as the caller spelt it, an object nests as key[inner].
void appendPairs(QList<QByteArray>& pairs, const QString& key, const QJsonValue& value) {
    if (value.isArray()) {
        for (const auto& element : value.toArray()) appendPairs(pairs, key, element);
    } else if (value.isObject()) {
        const auto object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            appendPairs(pairs, key + QLatin1Char('[') + it.key() + QLatin1Char(']'), it.value());
        }
    } else if (value.isNull() || value.isUndefined()) {
        pairs.append(encoded(key));
    } else {
        pairs.append(encoded(key) + '=' + encoded(queryText(value)));
    }
}

QByteArray multipartBoundary() {
    return "Boundary+" + QByteArray::number(QRandomGenerator::global()->generate64(), 16).toUpper();
}

QByteArray headerToken(const QString& text) {
    QByteArray out;
    for (const char c : text.toUtf8()) {
        if (c != '\r' && c != '\n') out.append(c);
    }
    return out;
}

}  // namespace

VLAPITask::VLAPITask(QObject* parent) : QObject(parent) {}

bool VLAPITask::isOnTheWire() const {
    return !waiting_ && !cancelled_ && reply_ && !reply_->isFinished();
}

void VLAPITask::cancel() {
    if (cancelled_ || !finish_) return;
    cancelled_ = true;
    if (waiting_) {
        // Never sent: it leaves the queue and ends as a cancelled reply
        // would, at once.
        waiting_ = false;
        std::erase(callsOnTheWire().waiting, QPointer<VLAPITask>(this));
        if (auto* client = qobject_cast<VLAPIClient*>(parent()))
            client->finishTask(this, std::nullopt, {}, {}, urlError(URLErrorCancelled));
        return;
    }
    if (!reply_) return;
    QNetworkAccessManager* manager = reply_->manager();
    reply_->abort();
    VLAPIClient::noteAbortedReply(manager);
}

VLAPIClient::VLAPIClient(QObject* parent)
    : QObject(parent), timeoutInterval_(defaultTimeout()), minimumSpeed_(defaultMinimumSpeed()) {}

VLAPIClient::~VLAPIClient() {
    for (const auto& task : tasks_) {
        if (!task) continue;
        task->finish_ = nullptr;
        if (QNetworkReply* reply = task->reply_) {
            // Neither the task nor this client hears of the reply again; its
            // own watchers do, so that its place on the wire is given back
            // as it is aborted, not only once the deferred delete runs (which
            // a loop that only processes events never runs).
            QObject::disconnect(reply, nullptr, task, nullptr);
            QObject::disconnect(reply, nullptr, this, nullptr);
            reply->abort();
            reply->deleteLater();
        }
    }
}

void VLAPIClient::setFirmName(const std::optional<QString>& firmName) {
    firmNameStorage() = firmName;
}

std::optional<QString> VLAPIClient::firmName() {
    return firmNameStorage();
}

bool VLAPIClient::isValidFirmName(const QString& firmName) {
    static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9](?:[A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    return label.match(firmName).hasMatch();
}

void VLAPIClient::setDefaultTimeoutInterval(std::chrono::milliseconds interval) {
    defaultTimeout() = interval;
}

void VLAPIClient::setDefaultMinimumSpeed(qint64 bytesPerSecond) {
    defaultMinimumSpeed() = bytesPerSecond;
}

QString VLAPIClient::userAgent() const {
    const auto& services = ApplicationServices::shared();
    return QStringLiteral("%1 OS X Application %2")
        .arg(services.applicationDisplayName(), services.applicationVersionString());
}

QString VLAPIClient::URLStringFromPath(const QString& path) const {
    QUrl url = ServerConfiguration::serverUrl();
    if (const auto firm = firmName()) {
        if (!isValidFirmName(*firm)) return {};
        // An address has no sub-domains: see badURLError.
        if (ServerConfiguration::isAddressLiteral(url.host())) return {};
        url.setHost(*firm + QLatin1Char('.') + url.host());
    }
    if (isAPIRequest_) {
        const QString version = shouldUseApiVersioning_ ? QStringLiteral("/v%1").arg(apiVersion_) : QString();
        url.setPath(QStringLiteral("/api%1/%2").arg(version, path));
    } else {
        url.setPath(QStringLiteral("/app/%1").arg(path));
    }
    const auto token = ApplicationServices::shared().authToken();
    if (!token.isEmpty() && shouldUseAuthToken_) {
        url.setQuery(QString::fromLatin1("auth_token=" + encoded(token)), QUrl::StrictMode);
    }
    if (!url.isValid() || url.host().isEmpty()) return {};
    return url.toString(QUrl::FullyEncoded);
}

void VLAPIClient::GET(const QString& path, const QJsonObject& parameters, Completion completion) {
    sendJSON("GET", path, parameters, std::move(completion));
}

void VLAPIClient::DELETE(const QString& path, const QJsonObject& parameters, Completion completion) {
    sendJSON("DELETE", path, parameters, std::move(completion));
}

QPointer<VLAPITask> VLAPIClient::POST(const QString& path, const QJsonObject& parameters, Completion completion) {
    return sendJSON("POST", path, parameters, std::move(completion));
}

void VLAPIClient::PUT(const QString& path, const QJsonObject& parameters, Completion completion) {
    sendJSON("PUT", path, parameters, std::move(completion));
}

VLAPITask* VLAPIClient::sendJSON(const QByteArray& method, const QString& path, const QJsonObject& parameters,
                                 Completion completion) {
    QUrl url = QUrl(URLStringFromPath(path), QUrl::StrictMode);
    auto* task = makeTask(method, url);
    const bool inQuery = method == "GET" || method == "DELETE";
    if (inQuery && !parameters.isEmpty() && url.isValid()) {
        QList<QByteArray> pairs;
        for (auto it = parameters.begin(); it != parameters.end(); ++it) appendPairs(pairs, it.key(), it.value());
        QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
        if (!query.isEmpty()) query.append('&');
        query.append(pairs.join('&'));
        url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
        task->url_ = url;
    } else if (!inQuery) {
        task->body_ = QJsonDocument(parameters).toJson(QJsonDocument::Compact);
        task->contentType_ = "application/json; charset=utf-8";
    }
    answerWith(task, std::move(completion));
    start(task);
    return task;
}

void VLAPIClient::answerWith(VLAPITask* task, Completion completion) {
    // Every answer, failed or not, counts as activity: the sign-out timer is
    // re-armed after the caller's completion has returned.
    task->finish_ = [this, task, completion = std::move(completion)](
                        std::optional<qint64> status, const QByteArray& body, const QByteArray& contentType,
                        const std::optional<Error>& error) {
        // What the portal answered ends an outage of that kind of request;
        // what it did not is marked, so that screens tell an outage once.
        const QString kind = PortalOutage::requestKind(task->currentMethod_, task->currentUrl_);
        const bool outage = error && PortalOutage::isOutageAnswer(status, error->code());
        if (!outage && status) PortalOutage::shared().noteAnswered(kind);
        if (completion) {
            VLHTTPResponse answer = answerFor(task, status, body, contentType, error);
            deliver(outage ? answer.tellingOfOutage(kind, task->askedFor_) : answer, completion);
        }
        QMetaObject::invokeMethod(
            qApp, [] { ApplicationServices::shared().updateAutologoutTimer(); }, Qt::QueuedConnection);
    };
}

QPointer<VLAPITask> VLAPIClient::POSTMultipart(const QString& path, const QByteArray& formData, const QString& formName,
                                               const QString& fileName, const QString& mimeType, Progress progress,
                                               Completion completion) {
    auto* task = makeTask("POST", QUrl(URLStringFromPath(path), QUrl::StrictMode));
    const QByteArray boundary = multipartBoundary();
    const QByteArray head = MultipartFileDevice::partHead(boundary, formName, fileName, mimeType);
    const QByteArray tail = MultipartFileDevice::partTail(boundary);
    QByteArray body;
    body.reserve(head.size() + formData.size() + tail.size());
    body += head;
    body += formData;
    body += tail;
    task->body_ = std::move(body);
    task->contentType_ = "multipart/form-data; boundary=" + boundary;
    return startUpload(task, std::move(progress), std::move(completion));
}

QPointer<VLAPITask> VLAPIClient::POSTMultipartFile(const QString& path, const QString& filePath,
                                                   const QString& formName, const QString& fileName,
                                                   const QString& mimeType, Progress progress, Completion completion) {
    auto* task = makeTask("POST", QUrl(URLStringFromPath(path), QUrl::StrictMode));
    const QByteArray boundary = multipartBoundary();
    task->bodySource_ = [=](QObject* parent) -> QIODevice* {
        auto* device = new MultipartFileDevice(filePath, boundary, formName, fileName, mimeType, parent);
        if (!device->open(QIODevice::ReadOnly)) {
            delete device;
            return nullptr;
        }
        return device;
    };
    task->contentType_ = "multipart/form-data; boundary=" + boundary;
    return startUpload(task, std::move(progress), std::move(completion));
}

QPointer<VLAPITask> VLAPIClient::startUpload(VLAPITask* task, Progress progress, Completion completion) {
    task->upload_ = true;
    task->jsonCall_ = true;
    task->progress_ = [this, progress = std::move(progress)](double fraction) {
        QMetaObject::invokeMethod(
            this,
            [progress, fraction] {
                if (progress) progress(fraction);
                ApplicationServices::shared().updateAutologoutTimer();
            },
            Qt::QueuedConnection);
    };
    answerWith(task, std::move(completion));
    if (!task->url_.isValid()) {
        // No request can be built: say why at once, send nothing.
        finishTask(task, std::nullopt, {}, {}, badURLError());
        return nullptr;
    }
    start(task);
    return task;
}

void VLAPIClient::httpGET(const QString& path, PlainCompletion completion) {
    auto* task = makeTask("GET", QUrl(URLStringFromPath(path), QUrl::StrictMode));
    task->jsonCall_ = false;
    task->finish_ = [completion = std::move(completion)](std::optional<qint64> status, const QByteArray&,
                                                         const QByteArray&, const std::optional<Error>& error) {
        if (!completion) return;
        // The page's own status is no failure here: only a transport error is.
        if (error && error->code() == URLErrorBadServerResponse) return completion(status, std::nullopt);
        completion(status, error);
    };
    start(task);
}

void VLAPIClient::cancelDataTasks() {
    const auto running = tasks_;
    for (const auto& task : running) {
        if (task && !task->upload_) task->cancel();
    }
}

namespace {

QNetworkAccessManager* newManager() {
    auto* made = new QNetworkAccessManager();
    made->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    return made;
}

// Made on first use on the GUI thread and kept for the life of the process,
// so no reply outlives its manager.
std::array<QNetworkAccessManager*, kUploadManagers>& uploadManagers() {
    static std::array<QNetworkAccessManager*, kUploadManagers> managers = [] {
        std::array<QNetworkAccessManager*, kUploadManagers> made{};
        for (auto& manager : made) manager = newManager();
        return made;
    }();
    return managers;
}

// The upload managers in turn, one per upload request.
QNetworkAccessManager& nextUploadManager() {
    static std::size_t next = 0;
    return *uploadManagers()[next++ % kUploadManagers];
}

}  // namespace

namespace {

// The manager of the calls, and the ones it replaced that still have replies.
struct CallManagers {
    QPointer<QNetworkAccessManager> current;
    int aborted = 0;  // replies of `current` cancelled before their end
    QList<QPointer<QNetworkAccessManager>> retired;
};

CallManagers& callManagers() {
    static CallManagers managers;
    return managers;
}

// A retired manager goes once its last reply has gone, so that no reply
// outlives its manager.
void deleteWhenIdle(QNetworkAccessManager* manager) {
    if (!manager) return;
    if (manager->findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly).isEmpty()) {
        callManagers().retired.removeAll(manager);
        manager->deleteLater();
        return;
    }
    // Each reply is watched once (Qt cannot make a connection to a lambda
    // unique); a reply is still its manager's child while it is destroyed,
    // so the manager is looked at again on the next turn.
    static const char kWatched[] = "vellora.managerWaitsForIt";
    for (QNetworkReply* reply : manager->findChildren<QNetworkReply*>(Qt::FindDirectChildrenOnly)) {
        if (reply->property(kWatched).toBool()) continue;
        reply->setProperty(kWatched, true);
        QObject::connect(reply, &QObject::destroyed, manager, [manager] {
            QMetaObject::invokeMethod(
                manager, [manager] { deleteWhenIdle(manager); }, Qt::QueuedConnection);
        });
    }
}

}  // namespace

QNetworkAccessManager& VLAPIClient::sharedManager() {
    // Made on the GUI thread on first use, and again after many cancelled
    // calls (below).
    CallManagers& managers = callManagers();
    if (!managers.current) {
        managers.current = newManager();
        managers.aborted = 0;
    }
    return *managers.current;
}

namespace {

// New calls go out through a fresh manager; the old one goes once its last
// reply has ended.
void retireCallManager(QNetworkAccessManager* manager) {
    CallManagers& managers = callManagers();
    if (!manager || manager != managers.current) return;
    managers.current = nullptr;
    managers.retired.append(manager);
    // Calls waiting for the old manager's connections have a fresh one now.
    sendWaitingCallsLater();
    QMetaObject::invokeMethod(
        manager, [manager] { deleteWhenIdle(manager); }, Qt::QueuedConnection);
}

}  // namespace

void VLAPIClient::noteAbortedReply(QNetworkAccessManager* manager) {
    // Qt's connection to a host can stop sending altogether after a long run
    // of requests cancelled in flight (a screen that searches again on every
    // keystroke or page): every later call would then wait for its time-out
    // while the portal answers at once. A manager that has seen many cancels
    // is therefore retired before that can happen (and one that stopped
    // sending anyway is found by its calls that never start: watchStart).
    CallManagers& managers = callManagers();
    if (!manager || manager != managers.current) return;
    if (++managers.aborted < kAbortsBeforeFreshManager) return;
    retireCallManager(manager);
}

void VLAPIClient::watchStart(VLAPITask* task, QNetworkReply* reply) {
    // Qt tells when a call starts connecting, or is written to a connection
    // already open; a call that is answered has started too.
    auto* overdue = new QTimer(reply);
    overdue->setSingleShot(true);
    const auto started = [overdue] { overdue->stop(); };
    connect(reply, &QNetworkReply::socketStartedConnecting, overdue, started);
    connect(reply, &QNetworkReply::requestSent, overdue, started);
    connect(reply, &QNetworkReply::metaDataChanged, overdue, started);
    connect(reply, &QNetworkReply::finished, overdue, started);
    connect(overdue, &QTimer::timeout, task, [this, task, reply] { onStartOverdue(task, reply); });
    overdue->start(kStartWithin);
}

void VLAPIClient::onStartOverdue(VLAPITask* task, QNetworkReply* reply) {
    if (task->reply_ != reply || reply->isFinished() || task->cancelled_) return;
    // Every call after this one would queue behind the same stuck
    // connections: they go out through a fresh manager from now on.
    retireCallManager(reply->manager());
    // A POST is never sent twice: had it reached the connection in the very
    // moment Qt's word of it was still on its way, a second one could create
    // a second document. It keeps its own time-out.
    if (task->resentOnFreshManager_ || task->currentMethod_ == "POST") return;
    task->resentOnFreshManager_ = true;
    // The stuck reply is no longer the task's: it ends without a word.
    QObject::disconnect(reply, nullptr, task, nullptr);
    task->reply_ = nullptr;
    reply->abort();
    reply->deleteLater();
    send(task);
}

void VLAPIClient::sendWaitingCalls() {
    auto& calls = callsOnTheWire();
    // The first waiting call of each server with room goes; the others
    // keep their places in the queue.
    std::erase_if(calls.waiting, [](const QPointer<VLAPITask>& task) { return !task || !task->waiting_; });
    for (std::size_t i = 0; i < calls.waiting.size();) {
        const QPointer<VLAPITask> task = calls.waiting[i];
        if (!task || calls.out.value(WireKey(&sharedManager(), task->server_)) >= kCallsOnTheWire) {
            ++i;
            continue;
        }
        calls.waiting.erase(calls.waiting.begin() + static_cast<std::ptrdiff_t>(i));
        auto* client = qobject_cast<VLAPIClient*>(task->parent());
        if (client && task->finish_) client->send(task, true);
        // Sending may have ended or queued other tasks: look again from the
        // start.
        i = 0;
    }
}

void VLAPIClient::clearConnectionCaches() {
    sharedManager().clearConnectionCache();
    for (const QPointer<QNetworkAccessManager>& manager : callManagers().retired)
        if (manager) manager->clearConnectionCache();
    for (auto* manager : uploadManagers()) manager->clearConnectionCache();
    CurlUploadReply::closeIdleConnections();
}

void VLAPIClient::sessionTokenStartsAgain(const QString& token) {
    endedSessionTokens().remove(token);
    stoppedSessionTokens().remove(token);
}

void VLAPIClient::forgetEndedSessions() {
    endedSessionTokens().clear();
    stoppedSessionTokens().clear();
}

void VLAPIClient::stopSendingWithSessionToken(const QString& token) {
    if (token.isEmpty()) return;
    stoppedSessionTokens().insert(token);
    // The calls already waiting for a connection end now, never sent.
    const std::deque<QPointer<VLAPITask>> waiting = callsOnTheWire().waiting;
    for (const QPointer<VLAPITask>& task : waiting) {
        if (!task || !task->waiting_ || sessionTokenOf(task->currentUrl_) != token) continue;
        const auto* client = qobject_cast<VLAPIClient*>(task->parent());
        if (client && client->sendsAfterStop_) continue;
        task->cancel();
    }
}

bool VLAPIClient::isSendingStoppedForSessionToken(const QString& token) {
    return !token.isEmpty() && stoppedSessionTokens().contains(token);
}

int VLAPIClient::waitingCallCount() {
    const auto& waiting = callsOnTheWire().waiting;
    return int(std::count_if(waiting.begin(), waiting.end(),
                             [](const QPointer<VLAPITask>& task) { return task && task->waiting_; }));
}

int VLAPIClient::callsOnTheWireTo(const QByteArray& method, const QString& pathEnd) {
    int count = 0;
    for (const QObject* object : std::as_const(callsOnTheWire().places)) {
        const auto* place = static_cast<const WirePlace*>(object);
        if (place->isHeld() && place->method() == method && place->path().endsWith(pathEnd)) ++count;
    }
    return count;
}

bool VLAPIClient::isSessionTokenEnded(const QString& token) {
    return !token.isEmpty() && endedSessionTokens().contains(token);
}

QString VLAPIClient::maskingAuthToken(const QString& text) {
    static const QRegularExpression token(QStringLiteral("(auth_token(?:=|%3D))[^&#\\s]*"),
                                          QRegularExpression::CaseInsensitiveOption);
    QString masked = text;
    masked.replace(token, QStringLiteral("\\1******"));
    return masked;
}

VLAPITask* VLAPIClient::makeTask(const QByteArray& method, const QUrl& url) {
    auto* task = new VLAPITask(this);
    task->method_ = method;
    task->url_ = url;
    task->idleTimer_ = new QTimer(task);
    task->idleTimer_->setSingleShot(true);
    connect(task->idleTimer_, &QTimer::timeout, task, [task] {
        task->timedOut_ = true;
        if (task->reply_) task->reply_->abort();
    });
    task->paceTimer_ = new QTimer(task);
    connect(task->paceTimer_, &QTimer::timeout, task, [this, task] { samplePace(task); });
    std::erase_if(tasks_, [](const auto& t) { return t.isNull(); });
    tasks_.emplace_back(task);
    return task;
}

void VLAPIClient::start(VLAPITask* task) {
    task->askedFor_ = PortalOutage::shared().noteAskedFor();
    task->currentMethod_ = task->method_;
    task->currentUrl_ = task->url_;
    task->currentBody_ = task->body_;
    if (!task->url_.isValid() || task->url_.host().isEmpty()) {
        // Report on the next turn, as a reply would, never inside the call.
        QMetaObject::invokeMethod(
            task, [this, task] { finishTask(task, std::nullopt, {}, {}, badURLError()); }, Qt::QueuedConnection);
        return;
    }
    send(task);
}

QNetworkRequest VLAPIClient::requestOf(const VLAPITask* task) const {
    QNetworkRequest request(task->url_);
    if (task->jsonCall_) {
        if (task->upload_) {
            request.setRawHeader("Content-Type", task->contentType_);
        } else {
            request.setRawHeader("Content-Type", "application/json; charset=utf-8");
            request.setRawHeader("Accept", "application/json");
        }
        request.setRawHeader("User-Agent", userAgent().toUtf8());
    }
    return request;
}

void VLAPIClient::send(VLAPITask* task, bool fromQueue) {
    task->waiting_ = false;
    // Nothing more goes out on a session the portal has ended: whatever was
    // queued or is asked for meanwhile gets the same 401 without reaching
    // the portal (a file never lands after the person was told the session
    // expired).
    if (const QString token = sessionTokenOf(task->currentUrl_);
        !token.isEmpty() && endedSessionTokens().contains(token)) {
        QMetaObject::invokeMethod(
            task, [this, task] { finishTask(task, 401, {}, {}, statusError(401, {})); }, Qt::QueuedConnection);
        return;
    }
    // Nor on one the person chose to stop: what has not gone out stays
    // here, as if cancelled before it was sent.
    if (const QString token = sessionTokenOf(task->currentUrl_);
        !sendsAfterStop_ && !token.isEmpty() && stoppedSessionTokens().contains(token)) {
        task->cancelled_ = true;
        QMetaObject::invokeMethod(
            task, [this, task] { finishTask(task, std::nullopt, {}, {}, urlError(URLErrorCancelled)); },
            Qt::QueuedConnection);
        return;
    }
    const QUrl& logical = task->currentUrl_;
    QUrl physical = logical;
    QNetworkRequest request;
    auto target = ServerConfiguration::connectTargetForHost(logical.host());
    const auto scheme = logical.scheme().toLower();
    if (!target && ServerConfiguration::isLocalhostName(logical.host())) {
        // The firm's sub-domain of localhost is this computer as localhost
        // is: reached at its loopback address, never asked of name
        // resolution, which could send it anywhere.
        target = ConnectTarget{QStringLiteral("127.0.0.1"), logical.port(scheme == QLatin1String("https") ? 443 : 80)};
    }
    if (target) {
        physical.setHost(target->address);
        physical.setPort(target->port);
        QByteArray host = logical.host(QUrl::FullyEncoded).toLatin1();
        const int defaultPort = logical.scheme() == QLatin1String("https") ? 443 : 80;
        if (logical.port() > 0 && logical.port() != defaultPort) host += ':' + QByteArray::number(logical.port());
        request.setRawHeader("Host", host);
        // The certificate must still name the portal's host, and the Host
        // header must reach the server as it is (HTTP/2 would replace it).
        request.setPeerVerifyName(logical.host());
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    }
    if (scheme == QLatin1String("http") && !ServerConfiguration::isLoopbackAddress(physical.host())) {
        QMetaObject::invokeMethod(
            task,
            [this, task] {
                finishTask(task, std::nullopt, {}, {}, urlError(URLErrorAppTransportSecurityRequiresSecureConnection));
            },
            Qt::QueuedConnection);
        return;
    }
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        QMetaObject::invokeMethod(
            task, [this, task] { finishTask(task, std::nullopt, {}, {}, urlError(URLErrorUnsupportedURL)); },
            Qt::QueuedConnection);
        return;
    }
    request.setUrl(physical);
    const auto logicalRequest = requestOf(task);
    for (const auto& name : logicalRequest.rawHeaderList()) request.setRawHeader(name, logicalRequest.rawHeader(name));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);

    auto& manager = task->upload_ ? nextUploadManager() : sharedManager();
    const bool call = !task->upload_;
    if (call) {
        // Behind the calls already out, or those that came first: the call
        // waits its turn here, not in the manager, where its time-out
        // would run while it waits.
        auto& calls = callsOnTheWire();
        task->server_ = physical.scheme() + QStringLiteral("://") + physical.authority();
        // Tasks gone with their clients hold no one up.
        std::erase_if(calls.waiting, [](const QPointer<VLAPITask>& waiting) { return !waiting; });
        const bool full = calls.out.value(WireKey(&manager, task->server_)) >= kCallsOnTheWire;
        const bool queueAhead = std::any_of(calls.waiting.begin(), calls.waiting.end(),
                                            [task](const auto& waiting) { return waiting->server_ == task->server_; });
        if (full || (!fromQueue && queueAhead)) {
            task->waiting_ = true;
            calls.waiting.emplace_back(task);
            // With room left, the queue moves on the next turn whatever else
            // happens.
            if (!full) sendWaitingCallsLater();
            return;
        }
    }
    QNetworkReply* reply = nullptr;
    // Whether Qt starts the request only on a later turn (see holdReadBuffer).
    bool startsLater = true;
    if (task->currentMethod_ == "GET") {
        reply = manager.get(request);
        startsLater = false;
    } else if (task->currentMethod_ == "DELETE" && task->currentBody_.isEmpty()) {
        reply = manager.deleteResource(request);
        startsLater = false;
    } else if (task->bodySource_ && task->currentMethod_ == task->method_) {
        // A streamed body: a fresh device for every send, owned by its reply.
        QIODevice* body = task->bodySource_(nullptr);
        if (!body) {
            QMetaObject::invokeMethod(
                task, [this, task] { finishTask(task, std::nullopt, {}, {}, fileOpenError()); }, Qt::QueuedConnection);
            return;
        }
        // Sent by a thread of its own, not through the manager: see
        // CurlUploadReply.
        std::vector<std::pair<QByteArray, QByteArray>> headers;
        for (const auto& name : logicalRequest.rawHeaderList())
            headers.emplace_back(name, logicalRequest.rawHeader(name));
        std::optional<CurlUploadReply::Target> connectTo;
        if (target) connectTo = CurlUploadReply::Target{target->address, target->port};
        reply = new CurlUploadReply(request, task->currentMethod_, logical, connectTo, std::move(headers), body, task);
    } else {
        reply = manager.sendCustomRequest(request, task->currentMethod_, task->currentBody_);
    }
    task->reply_ = reply;
    if (call) new WirePlace(WireKey(&manager, task->server_), reply, task->currentMethod_, logical.path());
    task->sawTlsErrors_ = false;
    task->sent_ = 0;
    task->received_ = 0;
    task->movedAtSample_ = 0;
    task->slowFor_ = std::chrono::milliseconds(0);
    task->answer_.clear();
    task->answerSize_ = 0;
    holdReadBuffer(reply, startsLater);
    connect(reply, &QNetworkReply::sslErrors, task, [task](const QList<QSslError>&) { task->sawTlsErrors_ = true; });
    connect(reply, &QNetworkReply::uploadProgress, task, [task](qint64 sent, qint64 total) {
        task->idleTimer_->start();
        task->sent_ = sent;
        if (task->progress_ && total > 0) task->progress_(static_cast<double>(sent) / static_cast<double>(total));
    });
    connect(reply, &QNetworkReply::downloadProgress, task, [task](qint64 received, qint64) {
        task->idleTimer_->start();
        task->received_ = received;
    });
    connect(reply, &QNetworkReply::metaDataChanged, task, [task, reply] {
        // An answer announced larger than the cap ends before its body comes.
        bool known = false;
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (!known || announced < 0) return;
        if (announced > kMaximumAnswerSize) {
            task->tooLarge_ = true;
            reply->abort();
            return;
        }
        if (task->jsonCall_) task->answer_.reserve(announced);
    });
    connect(reply, &QNetworkReply::readyRead, task, [this, task, reply] { takeAnswer(task, reply); });
    connect(reply, &QNetworkReply::finished, task, [this, task, reply] { onReplyFinished(task, reply); });
    if (!task->upload_) watchStart(task, reply);
    task->idleTimer_->start(timeoutInterval_);
    task->paceTimer_->start(pacePeriod(timeoutInterval_));
    task->sampledAt_.start();
    if (task->cancelled_) reply->abort();
}

void VLAPIClient::takeAnswer(VLAPITask* task, QNetworkReply* reply) {
    // An aborted reply is closed: nothing is left to read.
    if (task->reply_ != reply || task->tooLarge_ || !reply->isOpen()) return;
    const QByteArray piece = reply->readAll();
    task->answerSize_ += piece.size();
    if (task->answerSize_ > kMaximumAnswerSize) {
        // Past the cap as it arrives (no length was announced, or a wrong
        // one): stop reading and drop what came.
        task->tooLarge_ = true;
        task->answer_ = QByteArray();
        reply->abort();
        return;
    }
    // A plain GET hands on no body: it is only counted.
    if (task->jsonCall_) task->answer_.append(piece);
}

void VLAPIClient::samplePace(VLAPITask* task) {
    if (!task->reply_) return;
    const auto elapsed = std::chrono::milliseconds(task->sampledAt_.restart());
    const qint64 moved = task->sent_ + task->received_;
    const qint64 delta = moved - task->movedAtSample_;
    task->movedAtSample_ = moved;
    // Bytes the minimum speed asks for in the time since the last sample.
    const qint64 wanted = minimumSpeed_ * elapsed.count() / 1000;
    if (delta >= wanted && delta > 0) {
        task->slowFor_ = std::chrono::milliseconds(0);
        return;
    }
    task->slowFor_ += elapsed;
    if (task->slowFor_ >= timeoutInterval_) {
        // A transfer that has crawled for the whole interval is as idle as a
        // silent one, however steadily its bytes come.
        task->timedOut_ = true;
        task->reply_->abort();
    }
}

void VLAPIClient::onReplyFinished(VLAPITask* task, QNetworkReply* reply) {
    reply->deleteLater();
    if (task->reply_ != reply || !task->finish_) return;
    takeAnswer(task, reply);
    task->reply_ = nullptr;
    task->idleTimer_->stop();
    task->paceTimer_->stop();

    if (task->timedOut_) return finishTask(task, std::nullopt, {}, {}, urlError(URLErrorTimedOut));
    if (task->cancelled_) return finishTask(task, std::nullopt, {}, {}, urlError(URLErrorCancelled));
    if (task->tooLarge_) return finishTask(task, std::nullopt, {}, {}, urlError(URLErrorDataLengthExceedsMaximum));

    const auto statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const std::optional<qint64> status =
        statusAttribute.isValid() ? std::optional<qint64>(statusAttribute.toLongLong()) : std::nullopt;
    const auto networkError = reply->error();
    const QByteArray body = std::exchange(task->answer_, QByteArray());
    const QByteArray contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    const bool transportFailure =
        networkError != QNetworkReply::NoError && (networkError < QNetworkReply::ContentAccessDenied || !status);
    if (transportFailure) {
        return finishTask(task, std::nullopt, {}, {}, urlError(codeForNetworkError(networkError, task->sawTlsErrors_)));
    }

    const qint64 code = status.value_or(0);
    const QUrl location(QString::fromUtf8(reply->rawHeader("Location")));
    const bool redirect = (code == 301 || code == 302 || code == 303 || code == 307 || code == 308);
    if (redirect && location.isValid()) {
        if (++task->redirects_ > kMaximumRedirects) {
            return finishTask(task, std::nullopt, {}, {}, urlError(URLErrorHTTPTooManyRedirects));
        }
        const QUrl next = task->currentUrl_.resolved(location);
        if (task->jsonCall_ && next.path().size() == 1) {
            // A portal that sends us to its front page has lost the request:
            // ask again with the request as it started.
            task->currentMethod_ = task->method_;
            task->currentUrl_ = task->url_;
            task->currentBody_ = task->body_;
        } else {
            if (task->currentUrl_.scheme() == QLatin1String("https") && next.scheme() != QLatin1String("https")) {
                return finishTask(task, std::nullopt, {}, {},
                                  urlError(URLErrorAppTransportSecurityRequiresSecureConnection));
            }
            const bool keepMethod =
                code == 307 || code == 308 || task->currentMethod_ == "GET" || task->currentMethod_ == "HEAD";
            if (!keepMethod) {
                task->currentMethod_ = "GET";
                task->currentBody_.clear();
            }
            task->currentUrl_ = next;
        }
        return send(task);
    }

    if (code < 200 || code > 299) return finishTask(task, status, body, contentType, statusError(code, body));
    finishTask(task, status, body, contentType, std::nullopt);
}

void VLAPIClient::finishTask(VLAPITask* task, std::optional<qint64> status, const QByteArray& body,
                             const QByteArray& contentType, const std::optional<Error>& error) {
    auto finish = std::move(task->finish_);
    task->finish_ = nullptr;
    std::erase_if(tasks_, [task](const auto& t) { return t.isNull() || t.data() == task; });
    task->deleteLater();
    if (finish) finish(status, body, contentType, error);
}

VLHTTPResponse VLAPIClient::answerFor(const VLAPITask* task, std::optional<qint64> status, const QByteArray& body,
                                      const QByteArray& contentType, std::optional<Error> error) const {
    QJsonValue json(QJsonValue::Undefined);
    if (!error && !body.trimmed().isEmpty()) {
        QVariantMap userInfo;
        userInfo.insert(QString::fromLatin1(AFNetworkingOperationFailingURLResponseDataErrorKey), body);
        if (!isAcceptableJSONType(contentType)) {
            userInfo.insert(QString::fromLatin1(NSLocalizedDescriptionKey),
                            QStringLiteral("Request failed: unacceptable content-type: %1")
                                .arg(QString::fromLatin1(headerToken(QString::fromLatin1(contentType)))));
            error = Error(QString::fromLatin1(NSURLErrorDomain), URLErrorCannotDecodeContentData, userInfo);
        } else if (const auto decoded = decodeFragment(body)) {
            json = *decoded;
        } else {
            userInfo.insert(
                QString::fromLatin1(NSLocalizedDescriptionKey),
                QStringLiteral("The data couldn\u2019t be read because it isn\u2019t in the correct format."));
            error = Error(QStringLiteral("NSCocoaErrorDomain"), 3840, userInfo);
        }
    }
    return VLHTTPResponse(requestOf(task), status, json, error);
}

void VLAPIClient::deliver(const VLHTTPResponse& answer, const Completion& completion) {
    if (answer.error() && answer.statusCode() == 401 && shouldTriggerSessionExpiredNotification_) {
        QVariantMap userInfo;
        userInfo.insert(QString::fromLatin1(VLHTTPResponseKey), QVariant::fromValue<QObject*>(this));
        NotificationCenter::defaultCenter().post(QString::fromLatin1(VLAPIClientUnauthorizedNotification), nullptr,
                                                 userInfo);
    }
    // A 401 to a request that carried the session's token says the session
    // ended; one to a sign-in (no token sent) says the typed login was wrong.
    if (answer.error() && answer.statusCode() == 401 &&
        QUrlQuery(answer.request().url()).hasQueryItem(QStringLiteral("auth_token"))) {
        // Only a client that ends the app's session on a 401 ends its token
        // here (a sign-out's own client does not).
        if (shouldTriggerSessionExpiredNotification_)
            endedSessionTokens().insert(sessionTokenOf(answer.request().url()));
        return completion(answer.endingSession());
    }
    completion(answer);
}

}  // namespace vellora
