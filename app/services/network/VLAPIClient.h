#pragma once

// The app's road to the portal: relative paths become URLs on the firm's
// sub-domain with the session token, JSON calls and multipart uploads go out
// on the one shared QNetworkAccessManager, and every reply comes back as a
// VLHTTPResponse on the GUI thread. Each client tracks its own requests, so
// cancelling one screen's calls never touches another's.

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "services/network/Error.h"
#include "services/network/VLHTTPResponse.h"

class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace vellora {

// URL-loading error domain and the codes the app reads.
inline constexpr char NSURLErrorDomain[] = "NSURLErrorDomain";
enum URLErrorCode : qint64 {
    URLErrorUnknown = -1,
    URLErrorCancelled = -999,
    URLErrorBadURL = -1000,
    URLErrorTimedOut = -1001,
    URLErrorUnsupportedURL = -1002,
    URLErrorCannotFindHost = -1003,
    URLErrorCannotConnectToHost = -1004,
    URLErrorNetworkConnectionLost = -1005,
    URLErrorHTTPTooManyRedirects = -1007,
    URLErrorNotConnectedToInternet = -1009,
    URLErrorBadServerResponse = -1011,
    URLErrorCannotDecodeContentData = -1016,
    URLErrorAppTransportSecurityRequiresSecureConnection = -1022,
    URLErrorDataLengthExceedsMaximum = -1103,
    URLErrorSecureConnectionFailed = -1200,
    URLErrorServerCertificateUntrusted = -1202,
    URLErrorCannotOpenFile = -3000,
};

// One request of a client, alive until its completion has run. Cancelling
// ends it with the cancellation error; the completion still runs.
class VLAPITask : public QObject {
    Q_OBJECT
public:
    void cancel();
    bool isUpload() const { return upload_; }
    // Handed to a connection and not answered yet: the portal may have
    // received it. A call still in the app's own queue is not.
    bool isOnTheWire() const;

private:
    friend class VLAPIClient;
    explicit VLAPITask(QObject* parent);

    QByteArray method_;
    QUrl url_;  // the URL the task started with
    QByteArray body_;
    // A body read from a device as it is sent (a file upload), made anew for
    // every send; none when the body is body_.
    std::function<QIODevice*(QObject* parent)> bodySource_;
    QByteArray contentType_;
    bool upload_ = false;
    bool jsonCall_ = true;  // JSON headers, User-Agent and the root redirect rule

    // When it was asked for, in the portal outage's count (PortalOutage).
    quint64 askedFor_ = 0;
    QByteArray currentMethod_;
    QUrl currentUrl_;
    QByteArray currentBody_;
    int redirects_ = 0;
    QPointer<QNetworkReply> reply_;
    // Ends the request after the idle interval without a byte either way.
    QTimer* idleTimer_ = nullptr;
    // Samples how many bytes moved, to end a request that crawls (below).
    QTimer* paceTimer_ = nullptr;
    QElapsedTimer sampledAt_;
    qint64 sent_ = 0;      // of the current reply's request body
    qint64 received_ = 0;  // of the current reply's body
    qint64 movedAtSample_ = 0;
    std::chrono::milliseconds slowFor_{0};
    // The body read so far, and its size (also counted for bodies that are
    // not kept).
    QByteArray answer_;
    qint64 answerSize_ = 0;
    bool timedOut_ = false;
    bool cancelled_ = false;
    // In the calls' own queue, waiting for a connection (see
    // VLAPIClient::kCallsOnTheWire): not sent yet, and no timer runs.
    bool waiting_ = false;
    // The server its request goes to (scheme, address and port): calls wait
    // for a connection to their own server only.
    QString server_;
    bool resentOnFreshManager_ = false;
    bool tooLarge_ = false;
    bool sawTlsErrors_ = false;

    std::function<void(double)> progress_;
    std::function<void(std::optional<qint64>, const QByteArray&, const QByteArray&, const std::optional<Error>&)>
        finish_;
};

class VLAPIClient : public QObject {
    Q_OBJECT
    friend class VLAPITask;

public:
    using Completion = std::function<void(const VLHTTPResponse&)>;
    using Progress = std::function<void(double)>;
    // The status (none without an HTTP answer) and the transport error.
    using PlainCompletion = std::function<void(std::optional<qint64>, const std::optional<Error>&)>;

    explicit VLAPIClient(QObject* parent = nullptr);
    // Ends the client's requests without running their completions.
    ~VLAPIClient() override;

    bool isAPIRequest() const { return isAPIRequest_; }
    void setIsAPIRequest(bool value) { isAPIRequest_ = value; }
    unsigned apiVersion() const { return apiVersion_; }
    void setApiVersion(unsigned value) { apiVersion_ = value; }
    bool shouldUseApiVersioning() const { return shouldUseApiVersioning_; }
    void setShouldUseApiVersioning(bool value) { shouldUseApiVersioning_ = value; }
    bool shouldUseAuthToken() const { return shouldUseAuthToken_; }
    void setShouldUseAuthToken(bool value) { shouldUseAuthToken_ = value; }
    bool shouldTriggerSessionExpiredNotification() const { return shouldTriggerSessionExpiredNotification_; }
    void setShouldTriggerSessionExpiredNotification(bool value) { shouldTriggerSessionExpiredNotification_ = value; }

    // The process-wide firm sub-domain, stored as given. A value that is not
    // a DNS label builds no URL at all.
    static void setFirmName(const std::optional<QString>& firmName);
    static std::optional<QString> firmName();
    static bool isValidFirmName(const QString& firmName);

    // The idle time-out of every request (60 s); tests shorten it. A request
    // is idle while nothing moves, and also while it moves fewer bytes (sent
    // and received together) than the minimum speed: one that stays idle for
    // the whole interval fails as timed out.
    static void setDefaultTimeoutInterval(std::chrono::milliseconds interval);
    void setTimeoutInterval(std::chrono::milliseconds interval) { timeoutInterval_ = interval; }
    static constexpr qint64 kDefaultMinimumSpeed = 1024;  // bytes a second
    static void setDefaultMinimumSpeed(qint64 bytesPerSecond);
    void setMinimumSpeed(qint64 bytesPerSecond) { minimumSpeed_ = bytesPerSecond; }

    // The largest answer body a request takes. A larger one, announced or
    // as it arrives, fails the request with "The server's answer is too
    // large"; no answer the portal really gives comes near it.
    static constexpr qint64 kMaximumAnswerSize = 16 * 1024 * 1024;

    // "<display name> OS X Application v.<version>"
    QString userAgent() const;

    // The absolute URL for a relative path (no leading "/"); empty when no
    // valid URL can be built (a firm name that is not a DNS label).
    QString URLStringFromPath(const QString& path) const;

    // Parameters of GET and DELETE go into the query after "auth_token",
    // sorted by key, every key and value percent-encoded; an array value
    // sends one pair per element under the key as given. POST and PUT send
    // them as the JSON body.
    void GET(const QString& path, const QJsonObject& parameters, Completion completion);
    void DELETE(const QString& path, const QJsonObject& parameters, Completion completion);
    // Returns the task (to ask whether it is on the wire).
    QPointer<VLAPITask> POST(const QString& path, const QJsonObject& parameters, Completion completion);
    void PUT(const QString& path, const QJsonObject& parameters, Completion completion);

    // One multipart part with the data; progress reports the fraction sent.
    // Returns the task (to cancel it), or none when no request could be built,
    // in which case the completion has already had an error answer.
    QPointer<VLAPITask> POSTMultipart(const QString& path, const QByteArray& formData, const QString& formName,
                                      const QString& fileName, const QString& mimeType, Progress progress,
                                      Completion completion);

    // The same upload with the part's content streamed from the file at
    // `filePath` while it is sent, never held in memory whole. A file that
    // cannot be opened fails the request with "The file couldn't be opened".
    QPointer<VLAPITask> POSTMultipartFile(const QString& path, const QString& filePath, const QString& formName,
                                          const QString& fileName, const QString& mimeType, Progress progress,
                                          Completion completion);

    // A plain GET without the JSON headers: the completion gets the status
    // and the transport error only; no answer, no 401 handling, no timer.
    void httpGET(const QString& path, PlainCompletion completion);

    // Cancels the client's JSON calls in flight (not its uploads).
    void cancelDataTasks();

    // The network manager of every request but uploads, which have
    // managers of their own.
    static QNetworkAccessManager& sharedManager();
    // Counts a call cancelled in flight on `manager`; after
    // kAbortsBeforeFreshManager of them new calls go out on a fresh manager.
    static void noteAbortedReply(QNetworkAccessManager* manager);
    static constexpr int kAbortsBeforeFreshManager = 256;
    // A call on the shared manager that has not even started connecting (nor
    // been sent on an open connection) this long after the manager took it
    // (with a connection free for it, see kCallsOnTheWire) is stuck
    // in the manager: the manager is retired, and a call that may safely go
    // twice (any but a POST) goes out again on a fresh one.
    static constexpr std::chrono::milliseconds kStartWithin{3000};
    // At most this many calls (all but uploads) to one server are handed to
    // a manager at once, as many as the connections it opens to a host; the
    // others wait in the app's own queue, first come first sent, and are not
    // idle there: a call's idle time-out and its start-overdue rule count
    // from when its manager takes it, that is from when a connection is free
    // for it. A slow portal thus answers every call in turn, however many
    // wait.
    static constexpr int kCallsOnTheWire = 6;
    // Hands the waiting calls to the shared manager as far as it has room
    // (run by the queue itself whenever a call ends).
    static void sendWaitingCalls();
    // Drops the idle connections of every manager.
    static void clearConnectionCaches();

    // `text` with the value of every auth_token query item masked.
    static QString maskingAuthToken(const QString& text);

    // Once the portal answers 401 to a request carrying a session's token,
    // no request carrying that token goes out any more: each gets the same
    // 401 from the client itself. A sign-in that hands the token again
    // (the portal may keep a user's token) takes it back into use.
    static void sessionTokenStartsAgain(const QString& token);
    static bool isSessionTokenEnded(const QString& token);
    // Forgets every ended token (a new portal: tests).
    static void forgetEndedSessions();

    // The person chose to stop (Quit or Sign Out anyway, a quit the system
    // asks for): no request carrying the session's token that has not gone
    // out yet goes out any more; the calls waiting in the queue and those
    // asked for later end with the cancellation error, without reaching the
    // portal. Those already on the wire run their course. A client that
    // `sendsAfterStop` (the session's end) still goes. A sign-in that hands
    // the token back takes it into use again (sessionTokenStartsAgain).
    static void stopSendingWithSessionToken(const QString& token);
    static bool isSendingStoppedForSessionToken(const QString& token);
    bool sendsAfterStop() const { return sendsAfterStop_; }
    void setSendsAfterStop(bool value) { sendsAfterStop_ = value; }
    // Calls of `method` whose path ends with `pathEnd` on the wire now, of
    // every client (a bulk run's folder makes: "POST", "/directories").
    static int callsOnTheWireTo(const QByteArray& method, const QString& pathEnd);
    // Calls waiting in the app's own queue; for tests.
    static int waitingCallCount();

private:
    VLAPITask* sendJSON(const QByteArray& method, const QString& path, const QJsonObject& parameters,
                        Completion completion);
    VLAPITask* makeTask(const QByteArray& method, const QUrl& url);
    QPointer<VLAPITask> startUpload(VLAPITask* task, Progress progress, Completion completion);
    void answerWith(VLAPITask* task, Completion completion);
    void start(VLAPITask* task);
    // Sends the task now, or queues it while kCallsOnTheWire calls are out
    // on the manager (`fromQueue`: its turn has come).
    void send(VLAPITask* task, bool fromQueue = false);
    void watchStart(VLAPITask* task, QNetworkReply* reply);
    void onStartOverdue(VLAPITask* task, QNetworkReply* reply);
    void onReplyFinished(VLAPITask* task, QNetworkReply* reply);
    void takeAnswer(VLAPITask* task, QNetworkReply* reply);
    void samplePace(VLAPITask* task);
    void finishTask(VLAPITask* task, std::optional<qint64> status, const QByteArray& body,
                    const QByteArray& contentType, const std::optional<Error>& error);
    VLHTTPResponse answerFor(const VLAPITask* task, std::optional<qint64> status, const QByteArray& body,
                             const QByteArray& contentType, std::optional<Error> error) const;
    void deliver(const VLHTTPResponse& answer, const Completion& completion);
    QNetworkRequest requestOf(const VLAPITask* task) const;

    bool isAPIRequest_ = true;
    unsigned apiVersion_ = 1;
    bool shouldUseApiVersioning_ = true;
    bool shouldUseAuthToken_ = true;
    bool shouldTriggerSessionExpiredNotification_ = true;
    bool sendsAfterStop_ = false;
    std::chrono::milliseconds timeoutInterval_;
    qint64 minimumSpeed_;
    std::vector<QPointer<VLAPITask>> tasks_;
};

}  // namespace vellora
