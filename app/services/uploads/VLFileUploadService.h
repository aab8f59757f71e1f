#pragma once

// The upload engine: sends each file of an upload job to the portal as a
// blob, turns the blobs of one job and client into documents with one batch
// request per group, sets up an e-signature request where one was prepared,
// and moves every upload record through its statuses on the way:
//
//   0 waiting -> 1 uploading -> 2 blob uploaded -> 3 done
//                                      \-> 4 failed, 5 cancelled
//
// The records are the engine's only state besides the table of running
// transfers; every change is announced through the notification hub, and
// the screens read the records. Everything runs on the GUI thread.
//
// Files are streamed from disk while they are sent, never read whole into
// memory. Signing out (the store being cleared) cancels every transfer, and
// nothing started for one session ever touches the next one's records.

#include "services/network/Error.h"
#include "services/store/ManagedObjectContext.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <deque>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>

namespace vellora {

class FileUpload;
class VLAPIFileUploadProvider;
class VLAPISignatureRequestProvider;
class VLAPITask;
class VLPersistenceController;

// Posted when a job refuses an upload; user info: the upload's object id and
// the error (read it with fileUploadErrorFromUserInfo).
inline constexpr char VLFileUploadServiceErrorNotification[] = "VLFileUploadServiceErrorNotification";
// Posted on transfer progress and on every status change the engine makes;
// user info: the upload's object id. Observers ask progressForUploadFile().
inline constexpr char VLFileUploadServiceUpdateProgressNotification[] = "VLFileUploadServiceUpdateProgressNotification";
inline constexpr char VLFileUploadObjectIdKey[] = "VLFileUploadObjectIdKey";
inline constexpr char VLFileUploadErrorKey[] = "VLFileUploadErrorKey";

// The upload's object id and the error of the engine's notifications.
ManagedObject::ObjectID fileUploadObjectIdFromUserInfo(const QVariantMap& userInfo);
std::optional<Error> fileUploadErrorFromUserInfo(const QVariantMap& userInfo);

class VLFileUploadService : public QObject {
    Q_OBJECT
public:
    using ObjectID = ManagedObject::ObjectID;

    // The one engine of the app, made on first use; it works on the shell's
    // record store.
    static VLFileUploadService* sharedFileUploadService();

    // An engine of its own; without a persistence controller it uses the
    // shell's (ApplicationServices).
    explicit VLFileUploadService(VLPersistenceController* persistenceController = nullptr, QObject* parent = nullptr);
    ~VLFileUploadService() override;

    void setPersistenceController(VLPersistenceController* persistenceController);
    VLPersistenceController* persistenceController() const;

    VLAPIFileUploadProvider* apiFileUploadProvider() const { return apiFileUploadProvider_.get(); }
    VLAPISignatureRequestProvider* apiSignatureRequestProvider() const { return apiSignatureRequestProvider_.get(); }

    // Starts one job: every upload that can be read and has no validation
    // message goes to status 1 at once; the transfers are handed to the
    // network a few at a time, the next as one ends (a job of hundreds of
    // files never holds the window, nor keeps hundreds of requests in
    // memory); the others are refused with an error notification and keep their status. Each
    // file is sent at most max(retryCount, 1) times.
    void uploadFiles(const QList<FileUpload*>& uploads, bool notificationsDisabled, qint64 retryCount);

    // Cancels a waiting or running upload (status 0, 1 or 2): no more
    // attempts, status 5, the transfer stopped. A finished, failed or
    // already cancelled upload is left alone.
    void cancelUploadFile(FileUpload* upload);

    // 0...1: the sent fraction of the upload's transfer, times 0.99 until the
    // document exists; 1.0 when no transfer is known. An upload that failed
    // or was cancelled after its transfer started keeps the fraction that
    // transfer reached, times 0.99: it never reads as complete.
    double progressForUploadFile(FileUpload* upload) const;

    // True when no upload of the upload's job is waiting, uploading or
    // waiting for its document.
    bool isUploadingJobFinishedIncludingUploadFile(FileUpload* upload) const;

    // One attempt of one upload of a job; used inside the engine.
    void startFileUploadByID(ObjectID objectID, const QString& jobUUID, bool notificationsDisabled);
    // Finishes an upload whose document was created; used inside the engine.
    void processPropertiesOfFileUpload(FileUpload* upload);

    // The text shown for a document's "errors" in a batch answer.
    static QString errorStringFromDocumentErrors(const QJsonValue& errors);

    // Transfers in the table (waiting for their turn, running, or ended and
    // waiting for their document); for tests and the benchmark.
    std::size_t transferCount() const;
    // Transfers handed to the network and not over; for tests.
    std::size_t attemptsInFlight() const { return attemptsInFlight_.size(); }
    // Whether the request that files the upload as a document (its batch)
    // is on the wire now: stopped now, the portal may still file it. A
    // blob being sent, or a batch still waiting in the app's own queue, is
    // not: stopped now, no document comes of it.
    bool isFilingRequestOnTheWire(ObjectID objectID) const;

private:
    struct Transfer {
        QPointer<VLAPITask> task;
        double fraction = 0.0;
    };
    // What an attempt and a batch need to find their records again.
    struct JobContext {
        QPointer<ManagedObjectContext> context;
        QString jobUUID;
        bool notificationsDisabled = false;
        // The uploads the job accepted, in the order they were given; the
        // batch check looks only at these rather than at every upload of
        // the session. Shared by the job's completions and gone with the
        // last of them. Null for a single attempt started from outside.
        std::shared_ptr<const QList<ObjectID>> members;
    };

    ManagedObjectContext* currentContext() const;
    FileUpload* uploadFor(const QPointer<ManagedObjectContext>& context, ObjectID objectID) const;
    bool isCurrent(const QPointer<ManagedObjectContext>& context) const;
    void watchContext(ManagedObjectContext* context);
    void cancelAllTransfers();

    void startWaitingAttempts();
    void attemptEnded(ObjectID objectID);
    void startAttempt(const JobContext& job, ObjectID objectID);
    void transferEnded(const JobContext& job, ObjectID objectID, std::optional<qint64> clientId, const QJsonValue& json,
                       const std::optional<Error>& error);
    void failBeforeTransfer(const JobContext& job, FileUpload* upload, const QString& text);
    void runBatchCheck(const JobContext& job, FileUpload* upload, std::optional<qint64> clientId);
    void batchAnswered(const JobContext& job, qint64 clientId, const QList<ObjectID>& members, const QJsonValue& json,
                       const std::optional<Error>& error);
    void finishDocument(const QPointer<ManagedObjectContext>& context, ObjectID objectID, const QString& documentFileId,
                        const std::optional<Error>& error);

    void setProgress(ObjectID objectID, double fraction);
    void dropTransferIfFinal(FileUpload* upload);

    void postProgress(ObjectID objectID);
    void postError(ObjectID objectID, const Error& error);

    QPointer<VLPersistenceController> persistenceController_;
    std::unique_ptr<VLAPIFileUploadProvider> apiFileUploadProvider_;
    std::unique_ptr<VLAPISignatureRequestProvider> apiSignatureRequestProvider_;

    mutable QMutex uploadTasksMutex_;
    std::unordered_map<ObjectID, Transfer> uploadTasks_;
    // The fraction the last transfer of a failed or cancelled upload reached;
    // its transfer has left the table. Guarded by the table's lock.
    std::unordered_map<ObjectID, double> endedFractions_;
    // Accepted uploads whose transfer is not made yet, in job order, and
    // the uploads whose transfer is made and not over (retries included).
    std::deque<std::pair<JobContext, ObjectID>> waitingAttempts_;
    std::unordered_set<ObjectID> attemptsInFlight_;
    // The uploads whose document batch is sent and not answered, and the
    // batch's request.
    std::unordered_map<ObjectID, QPointer<VLAPITask>> batchesInFlight_;
    // The store the table's object ids belong to.
    QPointer<ManagedObjectContext> watchedContext_;
    QPointer<VLPersistenceController> watchedStore_;
};

}  // namespace vellora
