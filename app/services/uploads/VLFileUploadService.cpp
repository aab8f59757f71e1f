#include "services/uploads/VLFileUploadService.h"

#include "services/network/ApiErrors.h"
#include "services/network/VLAPIClient.h"
#include "services/network/VLAPIFileUploadProvider.h"
#include "services/network/VLAPISignatureRequestProvider.h"
#include "services/records/Client.h"
#include "services/records/Directory.h"
#include "services/records/FileUpload.h"
#include "services/records/SignatureRequest.h"
#include "services/session/ApplicationServices.h"
#include "services/store/RecordHelpers.h"
#include "services/store/VLPersistenceController.h"
#include "services/support/JsonHelpers.h"
#include "services/support/NotificationCenter.h"

#include <QDateTime>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QMutexLocker>
#include <QSet>
#include <QUuid>

#include <algorithm>

namespace vellora {

Q_LOGGING_CATEGORY(lcUploads, "vellora.uploads")

namespace {

using namespace managedobject;

constexpr char kWePreparedKind[] = "we_prepared";

// Transfers handed to the network at once: twice as many as it sends at
// once, so that one is always ready when a transfer ends.
constexpr std::size_t kAttemptsInFlight = 16;

QString localized(const char* text) {
    return QString::fromUtf8(text);
}

bool isWePrepared(const FileUpload* upload) {
    const Directory* root = upload->remoteRootDir();
    return root && root->kind() == QLatin1String(kWePreparedKind);
}

std::optional<qint64> clientIdOf(const FileUpload* upload) {
    const Client* client = upload->client();
    return client ? client->id_() : std::nullopt;
}

// The portal's composed text of an answer with status 401.
bool isUnauthorized(const std::optional<Error>& error) {
    return error && error->domain() == VLNetworkErrorDomain() &&
           error->localizedDescription() == QLatin1String(VLInvalidLoginErrorMessage);
}

bool isFinal(qint64 status) {
    return status == FileUpload::Done || status == FileUpload::Failed || status == FileUpload::Cancelled;
}

QString mimeTypeForUpload(const FileUpload* upload) {
    return upload->fileExtension() == QLatin1String("pdf") ? QStringLiteral("application/pdf")
                                                           : QStringLiteral("application/octet-stream");
}

// Why a file can't be sent, or nothing when it can be opened for reading.
// Only regular files are sent: a pipe or device would block the engine or
// never end.
std::optional<QString> readProblem(const QString& path, qint64* size) {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists()) return QStringLiteral("No such file or directory");
    if (info.isDir()) return QStringLiteral("Is a folder");
    if (!info.isFile()) return QStringLiteral("Not a regular file");
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return file.errorString();
    if (size) *size = file.size();
    return std::nullopt;
}

// One level of flattening: elements that are arrays give their elements.
QStringList flattenedTexts(const QJsonArray& values) {
    QStringList texts;
    const bool flatten = !values.isEmpty() && values.first().isArray();
    for (const QJsonValue& value : values) {
        if (flatten && value.isArray()) {
            for (const QJsonValue& inner : value.toArray()) texts << (inner.isString() ? inner.toString() : QString());
        } else {
            texts << (value.isString() ? value.toString() : QString());
        }
    }
    return texts;
}

}  // namespace

ManagedObject::ObjectID fileUploadObjectIdFromUserInfo(const QVariantMap& userInfo) {
    return userInfo.value(QString::fromLatin1(VLFileUploadObjectIdKey)).toULongLong();
}

std::optional<Error> fileUploadErrorFromUserInfo(const QVariantMap& userInfo) {
    return userInfo.value(QString::fromLatin1(VLFileUploadErrorKey)).value<std::optional<Error>>();
}

VLFileUploadService* VLFileUploadService::sharedFileUploadService() {
    static VLFileUploadService* shared = new VLFileUploadService();
    return shared;
}

VLFileUploadService::VLFileUploadService(VLPersistenceController* persistenceController, QObject* parent)
    : QObject(parent),
      persistenceController_(persistenceController),
      apiFileUploadProvider_(std::make_unique<VLAPIFileUploadProvider>(std::make_unique<VLAPIClient>())),
      apiSignatureRequestProvider_(std::make_unique<VLAPISignatureRequestProvider>(std::make_unique<VLAPIClient>())) {}

VLFileUploadService::~VLFileUploadService() {
    cancelAllTransfers();
}

void VLFileUploadService::setPersistenceController(VLPersistenceController* persistenceController) {
    persistenceController_ = persistenceController;
}

std::size_t VLFileUploadService::transferCount() const {
    QMutexLocker lock(&uploadTasksMutex_);
    return uploadTasks_.size();
}

VLPersistenceController* VLFileUploadService::persistenceController() const {
    return persistenceController_ ? persistenceController_.data()
                                  : ApplicationServices::shared().persistenceController();
}

ManagedObjectContext* VLFileUploadService::currentContext() const {
    VLPersistenceController* store = persistenceController();
    return store ? store->managedObjectContext() : nullptr;
}

bool VLFileUploadService::isCurrent(const QPointer<ManagedObjectContext>& context) const {
    return context && context.data() == currentContext();
}

FileUpload* VLFileUploadService::uploadFor(const QPointer<ManagedObjectContext>& context, ObjectID objectID) const {
    // Object ids are only unique within one store: a record of an earlier
    // session must never be looked up in the next one.
    if (!isCurrent(context)) return nullptr;
    ManagedObject* object = context->existingObject(objectID);
    return object ? qobject_cast<FileUpload*>(object) : nullptr;
}

void VLFileUploadService::watchContext(ManagedObjectContext* context) {
    if (!context || watchedContext_ == context) return;
    // A new store: whatever the table holds belongs to a store that is gone.
    cancelAllTransfers();
    watchedContext_ = context;
    VLPersistenceController* store = persistenceController();
    if (store && watchedStore_ != store) {
        if (watchedStore_) disconnect(watchedStore_, nullptr, this, nullptr);
        watchedStore_ = store;
        // Signing out throws the store away; its transfers must not go on
        // uploading the previous user's files into the next session.
        connect(store, &VLPersistenceController::storeCleared, this, &VLFileUploadService::cancelAllTransfers);
    }
}

void VLFileUploadService::cancelAllTransfers() {
    waitingAttempts_.clear();
    attemptsInFlight_.clear();
    batchesInFlight_.clear();
    std::unordered_map<ObjectID, Transfer> running;
    {
        QMutexLocker lock(&uploadTasksMutex_);
        running.swap(uploadTasks_);
        endedFractions_.clear();
    }
    for (auto& [id, transfer] : running) {
        if (transfer.task) transfer.task->cancel();
    }
}

// --- Posting --------------------------------------------------------------

void VLFileUploadService::postProgress(ObjectID objectID) {
    QVariantMap userInfo;
    userInfo.insert(QString::fromLatin1(VLFileUploadObjectIdKey), QVariant::fromValue<quint64>(objectID));
    NotificationCenter::defaultCenter().post(QString::fromLatin1(VLFileUploadServiceUpdateProgressNotification),
                                             nullptr, userInfo);
}

void VLFileUploadService::postError(ObjectID objectID, const Error& error) {
    QVariantMap userInfo;
    userInfo.insert(QString::fromLatin1(VLFileUploadObjectIdKey), QVariant::fromValue<quint64>(objectID));
    userInfo.insert(QString::fromLatin1(VLFileUploadErrorKey), QVariant::fromValue(std::optional<Error>(error)));
    NotificationCenter::defaultCenter().post(QString::fromLatin1(VLFileUploadServiceErrorNotification), nullptr,
                                             userInfo);
}

// --- Jobs -----------------------------------------------------------------

void VLFileUploadService::uploadFiles(const QList<FileUpload*>& uploads, bool notificationsDisabled,
                                      qint64 retryCount) {
    ManagedObjectContext* context = currentContext();
    if (!context) return;
    watchContext(context);
    JobContext job{context, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(), notificationsDisabled, {}};

    QList<ObjectID> accepted;
    QSet<ObjectID> seen;
    for (FileUpload* upload : uploads) {
        if (!upload || upload->isDeleted() || upload->managedObjectContext() != context) continue;
        const ObjectID id = upload->objectID();
        // An upload already on its way stays in its own job: a second
        // transfer of it would file the document twice.
        if (seen.contains(id) || upload->status() == FileUpload::Uploading ||
            upload->status() == FileUpload::BlobUploaded)
            continue;
        qint64 size = 0;
        if (const auto problem = readProblem(upload->path(), &size)) {
            postError(id, error::vl_errorWithDomain(VLAppErrorDomain(),
                                                    QStringLiteral("The file \u201c%1\u201d couldn\u2019t be read: %2")
                                                        .arg(upload->fileName(), *problem)));
            continue;
        }
        upload->setSize(static_cast<quint64>(size));
        const QString message = upload->exceptionMessage();
        if (!message.isEmpty()) {
            postError(id, error::vl_errorWithDomain(VLAppErrorDomain(),
                                                    QStringLiteral("%1: %2").arg(upload->fileName(), message)));
            continue;
        }
        // Without a client the batch would have nowhere to go.
        if (!clientIdOf(upload)) {
            postError(id, error::vl_errorWithDomain(
                              VLAppErrorDomain(),
                              QStringLiteral("%1: %2").arg(upload->fileName(), localized("No client is chosen."))));
            continue;
        }
        // A failed upload sent again starts afresh: the mark of an earlier
        // batch would keep it out of this job's batch for ever.
        upload->setProcessed(false);
        upload->setUploadErrorString(QString());
        upload->setUploadJobId(job.jobUUID);
        upload->setStatus(FileUpload::Uploading);
        upload->setUploadDate(QDateTime::currentDateTimeUtc());
        upload->setRetryCountRemain(retryCount);
        accepted.append(id);
        seen.insert(id);
    }

    {
        // Every accepted upload shows a transfer at its start, also while
        // it waits for its turn below.
        QMutexLocker lock(&uploadTasksMutex_);
        for (const ObjectID id : accepted) {
            uploadTasks_[id] = Transfer{};
            endedFractions_.erase(id);
        }
    }
    job.members = std::make_shared<const QList<ObjectID>>(accepted);
    for (const ObjectID id : accepted) waitingAttempts_.push_back({job, id});
    startWaitingAttempts();
}

void VLFileUploadService::startWaitingAttempts() {
    // Only as many transfers exist as the network sends at once; the
    // others wait here as object ids. Handed over all at once, hundreds of
    // transfers would hold the window while they are made, keep their
    // requests, files and buffers in memory together, and the ones waiting
    // longest would time out without having sent a byte.
    while (attemptsInFlight_.size() < kAttemptsInFlight && !waitingAttempts_.empty()) {
        const auto [job, objectID] = waitingAttempts_.front();
        waitingAttempts_.pop_front();
        FileUpload* upload = uploadFor(job.context, objectID);
        if (!upload) continue;
        if (upload->status() != FileUpload::Uploading) {
            // Cancelled while it waited: its group must not wait for it.
            dropTransferIfFinal(upload);
            postProgress(objectID);
            runBatchCheck(job, upload, clientIdOf(upload));
            continue;
        }
        attemptsInFlight_.insert(objectID);
        startAttempt(job, objectID);
    }
}

void VLFileUploadService::attemptEnded(ObjectID objectID) {
    if (attemptsInFlight_.erase(objectID) == 0) return;
    // The next waiting transfer starts on a later turn, never inside the
    // completion of this one.
    QPointer<VLFileUploadService> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
            if (self) self->startWaitingAttempts();
        },
        Qt::QueuedConnection);
}

void VLFileUploadService::startFileUploadByID(ObjectID objectID, const QString& jobUUID, bool notificationsDisabled) {
    startAttempt(JobContext{currentContext(), jobUUID, notificationsDisabled, {}}, objectID);
}

void VLFileUploadService::startAttempt(const JobContext& job, ObjectID objectID) {
    FileUpload* upload = uploadFor(job.context, objectID);
    if (!upload) return;

    qint64 size = 0;
    const auto problem = readProblem(upload->path(), &size);
    if (problem || size == 0) {
        failBeforeTransfer(job, upload, localized("Can't read file."));
        return;
    }

    const QString remoteFileName = upload->remoteFileName();
    const QString mimeType = mimeTypeForUpload(upload);
    const std::optional<qint64> clientId = clientIdOf(upload);
    upload->setRetryCountRemain(upload->retryCountRemain() - 1);

    QPointer<VLFileUploadService> self(this);
    const QPointer<VLAPITask> task = apiFileUploadProvider_->uploadFileAtPath(
        upload->path(), remoteFileName, mimeType,
        [self, context = job.context, objectID](double fraction) {
            if (self && self->isCurrent(context)) self->setProgress(objectID, fraction);
        },
        [self, job, objectID, clientId](const QJsonValue& json, const std::optional<Error>& error) {
            if (self) self->transferEnded(job, objectID, clientId, json, error);
        });
    if (task) {
        QMutexLocker lock(&uploadTasksMutex_);
        Transfer& transfer = uploadTasks_[objectID];
        transfer.task = task;
        transfer.fraction = 0.0;
        endedFractions_.erase(objectID);
    }
}

void VLFileUploadService::failBeforeTransfer(const JobContext& job, FileUpload* upload, const QString& text) {
    // The file went away or is empty: the upload fails for all to see, and
    // its group is not left waiting for it.
    attemptEnded(upload->objectID());
    upload->setUploadErrorString(text);
    upload->setStatus(FileUpload::Failed);
    dropTransferIfFinal(upload);
    postProgress(upload->objectID());
    runBatchCheck(job, upload, clientIdOf(upload));
}

void VLFileUploadService::setProgress(ObjectID objectID, double fraction) {
    {
        QMutexLocker lock(&uploadTasksMutex_);
        const auto it = uploadTasks_.find(objectID);
        // A report that comes after its transfer ended changes nothing.
        if (it == uploadTasks_.end() || !it->second.task) return;
        it->second.fraction = fraction;
    }
    postProgress(objectID);
}

void VLFileUploadService::dropTransferIfFinal(FileUpload* upload) {
    if (!isFinal(upload->status())) return;
    const ObjectID objectID = upload->objectID();
    const bool done = upload->status() == FileUpload::Done;
    QMutexLocker lock(&uploadTasksMutex_);
    if (done) endedFractions_.erase(objectID);
    const auto it = uploadTasks_.find(objectID);
    if (it == uploadTasks_.end()) return;
    // A failed or cancelled upload goes on showing how far its transfer got.
    if (!done) endedFractions_[objectID] = it->second.fraction;
    uploadTasks_.erase(it);
}

void VLFileUploadService::transferEnded(const JobContext& job, ObjectID objectID, std::optional<qint64> clientId,
                                        const QJsonValue& json, const std::optional<Error>& transportError) {
    // A transfer of an earlier session: the table was emptied when its store
    // was cleared, and its ids may now name records of the next session.
    if (!isCurrent(job.context)) return;
    FileUpload* upload = uploadFor(job.context, objectID);
    if (!upload) {
        attemptEnded(objectID);
        QMutexLocker lock(&uploadTasksMutex_);
        uploadTasks_.erase(objectID);
        endedFractions_.erase(objectID);
        return;
    }
    {
        // The transfer is over; only its last fraction stays for progress.
        QMutexLocker lock(&uploadTasksMutex_);
        const auto it = uploadTasks_.find(objectID);
        if (it != uploadTasks_.end()) it->second.task = nullptr;
    }

    std::optional<Error> error = transportError;
    const QJsonValue signedId = json::vl_responseObjectForKey(
        json::vl_responseObjectForKey(json, QStringLiteral("blob")), QStringLiteral("signed_id"));
    const bool hasSignedId = signedId.isString() && !signedId.toString().isEmpty();

    if (upload->status() != FileUpload::Cancelled) {
        // An expired session is not retried: every attempt would only sign
        // the user out again.
        if (error && upload->retryCountRemain() > 0 && !isUnauthorized(error)) {
            // Still in flight: the same place goes to the next attempt.
            startAttempt(job, objectID);
            return;
        }
        if (!error && !hasSignedId) {
            error = error::vl_errorWithDomain(
                VLNetworkErrorDomain(),
                QStringLiteral("%1: %2").arg(upload->fileName(), QStringLiteral("Invalid response")));
        }
        if (error) {
            upload->setUploadErrorString(error->localizedDescription());
            upload->setStatus(FileUpload::Failed);
            postProgress(objectID);
        }
    } else {
        postProgress(objectID);
    }
    if (!error) {
        {
            // The portal holds the whole blob, whichever report came last.
            QMutexLocker lock(&uploadTasksMutex_);
            const auto it = uploadTasks_.find(objectID);
            if (it != uploadTasks_.end()) it->second.fraction = 1.0;
        }
        // Also after a cancel that came too late to stop the transfer: the
        // blob is on the portal, so the document is made all the same.
        upload->setDocumentFileId(signedId.toString());
        upload->setStatus(FileUpload::BlobUploaded);
        postProgress(objectID);
    }
    attemptEnded(objectID);
    dropTransferIfFinal(upload);
    runBatchCheck(job, upload, clientId);
}

// --- Batches --------------------------------------------------------------

void VLFileUploadService::runBatchCheck(const JobContext& job, FileUpload* upload, std::optional<qint64> clientId) {
    if (!clientId || !isCurrent(job.context)) return;
    const bool wePrepared = isWePrepared(upload);
    // Documents for a "we_prepared" root may tell the client; the others
    // never do, so a job that may notify sends the two sides apart.
    const bool batchNotificationsDisabled = wePrepared ? job.notificationsDisabled : true;

    auto inGroup = [&](const FileUpload& candidate) {
        if (candidate.uploadJobId() != job.jobUUID || clientIdOf(&candidate) != clientId) return false;
        return job.notificationsDisabled || isWePrepared(&candidate) == wePrepared;
    };
    QList<FileUpload*> group;
    if (job.members) {
        // The job's uploads only, the last started first: while the job
        // runs, one of them is almost always still uploading, so a check
        // after each transfer costs little however large the job.
        for (auto it = job.members->crbegin(); it != job.members->crend(); ++it) {
            FileUpload* member = uploadFor(job.context, *it);
            if (!member || !inGroup(*member)) continue;
            if (member->status() == FileUpload::Uploading) return;  // the last transfer of the group sends the batch
            group.append(member);
        }
        // The batch lists its documents in the order the uploads were made.
        std::sort(group.begin(), group.end(),
                  [](const FileUpload* a, const FileUpload* b) { return a->objectID() < b->objectID(); });
    } else {
        group = vl_allFromContext<FileUpload>(job.context.data(),
                                              [&](const FileUpload& candidate) { return inGroup(candidate); }, {});
        for (const FileUpload* member : group) {
            if (member->status() == FileUpload::Uploading) return;  // the last transfer of the group sends the batch
        }
    }

    QJsonArray documents;
    QList<ObjectID> members;
    for (FileUpload* member : group) {
        if (member->status() != FileUpload::BlobUploaded || member->processed()) continue;
        documents.append(member->vl_serializedToJson());
        member->setProcessed(true);
        members.append(member->objectID());
    }
    if (documents.isEmpty()) return;
    for (const ObjectID id : members) batchesInFlight_[id] = nullptr;

    QPointer<VLFileUploadService> self(this);
    const qint64 batchClientId = *clientId;
    const QPointer<VLAPITask> batch = apiFileUploadProvider_->addDocuments(
        documents, batchClientId, batchNotificationsDisabled,
        [self, job, batchClientId, members](const QJsonValue& json, const std::optional<Error>& error) {
            if (self) self->batchAnswered(job, batchClientId, members, json, error);
        });
    for (const ObjectID id : members)
        if (const auto it = batchesInFlight_.find(id); it != batchesInFlight_.end()) it->second = batch;
}

bool VLFileUploadService::isFilingRequestOnTheWire(ObjectID objectID) const {
    const auto it = batchesInFlight_.find(objectID);
    return it != batchesInFlight_.end() && it->second && it->second->isOnTheWire();
}

void VLFileUploadService::batchAnswered(const JobContext& job, qint64 clientId, const QList<ObjectID>& members,
                                        const QJsonValue& json, const std::optional<Error>& error) {
    Q_UNUSED(clientId);
    if (!isCurrent(job.context)) return;
    for (const ObjectID id : members) batchesInFlight_.erase(id);

    QList<FileUpload*> batch;
    for (const ObjectID id : members) {
        if (FileUpload* upload = uploadFor(job.context, id)) batch.append(upload);
    }
    auto fail = [this](FileUpload* upload, const QString& text) {
        upload->setUploadErrorString(text);
        upload->setStatus(FileUpload::Failed);
        dropTransferIfFinal(upload);
        postProgress(upload->objectID());
    };

    const QJsonValue documents = json::vl_responseObjectForKey(json, QStringLiteral("documents"));
    if (error || !documents.isArray() || documents.toArray().isEmpty()) {
        // The batch as a whole failed: only its own members fail with it.
        const QString text = error ? error->localizedDescription() : localized(VLInvalidServerResponseMessage);
        for (FileUpload* upload : batch) {
            if (upload->status() == FileUpload::BlobUploaded) fail(upload, text);
        }
        return;
    }

    QList<FileUpload*> answered;
    for (const QJsonValue& entry : documents.toArray()) {
        const QJsonValue signedId = json::vl_responseObjectForKey(entry, QStringLiteral("blob_signed_id"));
        if (!signedId.isString()) continue;
        FileUpload* upload = nullptr;
        for (FileUpload* member : batch) {
            if (member->documentFileId() == signedId.toString() && !answered.contains(member)) {
                upload = member;
                break;
            }
        }
        if (!upload) continue;
        answered.append(upload);
        const QJsonValue docId = json::vl_responseObjectForKey(entry, QStringLiteral("id"));
        if (docId.isDouble()) upload->setDocId(static_cast<qint64>(docId.toDouble()));
        const QJsonValue errors = json::vl_responseObjectForKey(entry, QStringLiteral("errors"));
        if (!json::isAbsent(errors)) {
            QString text = errorStringFromDocumentErrors(errors);
            if (text.trimmed().isEmpty()) text = localized(VLInvalidServerResponseMessage);
            upload->setUploadErrorString(text);
            upload->setStatus(FileUpload::Failed);
            dropTransferIfFinal(upload);
        } else if (!docId.isDouble()) {
            // No errors and no document either: nothing was filed.
            upload->setUploadErrorString(localized(VLInvalidServerResponseMessage));
            upload->setStatus(FileUpload::Failed);
            dropTransferIfFinal(upload);
        } else {
            processPropertiesOfFileUpload(upload);
        }
        postProgress(upload->objectID());
    }

    // A document the answer does not mention was not filed: say so rather
    // than leave its upload (and its job) waiting for ever.
    for (FileUpload* upload : batch) {
        if (!answered.contains(upload) && !isFinal(upload->status()))
            fail(upload, localized(VLInvalidServerResponseMessage));
    }
}

void VLFileUploadService::processPropertiesOfFileUpload(FileUpload* upload) {
    if (!upload || upload->isDeleted()) return;
    const QPointer<ManagedObjectContext> context(upload->managedObjectContext());
    const QString documentFileId = upload->documentFileId();
    const ObjectID objectID = upload->objectID();
    QPointer<VLFileUploadService> self(this);

    SignatureRequest* signatureRequest = upload->signatureRequest();
    const std::optional<qint64> docId = upload->docId();
    const std::optional<qint64> clientId = clientIdOf(upload);
    if (signatureRequest && (!docId || !clientId)) {
        // Filing it as done would drop the signature request without a word.
        finishDocument(
            context, objectID, documentFileId,
            error::vl_errorWithDomain(VLAppErrorDomain(), localized("The signature request could not be sent.")));
        return;
    }
    if (signatureRequest) {
        apiSignatureRequestProvider_->prepareForSignatureRequestDocumentWithId(
            *docId, [](const QJsonValue&, const std::optional<Error>&) {
                qCDebug(lcUploads) << "prepareForSignatureRequestDocumentWithId";
            });
        apiSignatureRequestProvider_->addSignatureRequest(
            signatureRequest->vl_serializedToJson(), *docId, *clientId,
            [self, context, objectID, documentFileId](const QJsonValue&, const std::optional<Error>& error) {
                if (self) self->finishDocument(context, objectID, documentFileId, error);
            });
        return;
    }
    // Finished on a later turn of the event loop, as after a request.
    QMetaObject::invokeMethod(
        this,
        [self, context, objectID, documentFileId] {
            if (self) self->finishDocument(context, objectID, documentFileId, std::nullopt);
        },
        Qt::QueuedConnection);
}

void VLFileUploadService::finishDocument(const QPointer<ManagedObjectContext>& context, ObjectID objectID,
                                         const QString& documentFileId, const std::optional<Error>& error) {
    if (!isCurrent(context) || documentFileId.isEmpty()) return;
    // Found again by its object id, and only while it still stands for the
    // same blob; no search through every upload of the session.
    FileUpload* upload = uploadFor(context, objectID);
    if (upload && upload->documentFileId() != documentFileId) upload = nullptr;
    if (!upload) return;
    if (error) {
        upload->setUploadErrorString(error->localizedDescription());
        upload->setStatus(FileUpload::Failed);
    } else {
        upload->setStatus(FileUpload::Done);
    }
    dropTransferIfFinal(upload);
    postProgress(upload->objectID());
}

// --- Cancel and progress ---------------------------------------------------

void VLFileUploadService::cancelUploadFile(FileUpload* upload) {
    if (!upload || upload->isDeleted()) return;
    // A finished, failed or cancelled upload stays as it is.
    if (isFinal(upload->status())) return;
    QMutexLocker lock(&uploadTasksMutex_);
    upload->setRetryCountRemain(0);
    upload->setStatus(FileUpload::Cancelled);
    const auto it = uploadTasks_.find(upload->objectID());
    QPointer<VLAPITask> task = it != uploadTasks_.end() ? it->second.task : nullptr;
    if (it != uploadTasks_.end() && !task) {
        // Its transfer is already over: nothing will come to drop it.
        endedFractions_[it->first] = it->second.fraction;
        uploadTasks_.erase(it);
    }
    lock.unlock();
    // The transfer's completion posts and runs the batch check.
    if (task) task->cancel();
}

double VLFileUploadService::progressForUploadFile(FileUpload* upload) const {
    if (!upload || upload->isDeleted()) return 1.0;
    QMutexLocker lock(&uploadTasksMutex_);
    double fraction = 1.0;
    if (const auto it = uploadTasks_.find(upload->objectID()); it != uploadTasks_.end())
        fraction = it->second.fraction;
    else if (const auto ended = endedFractions_.find(upload->objectID()); ended != endedFractions_.end())
        fraction = ended->second;
    else
        return 1.0;
    if (fraction == 1.0 && upload->status() == FileUpload::Done) return 1.0;
    return fraction * static_cast<double>(0.99f);
}

bool VLFileUploadService::isUploadingJobFinishedIncludingUploadFile(FileUpload* upload) const {
    if (!upload || upload->isDeleted()) return true;
    auto open = [](const FileUpload& candidate) {
        const qint64 status = candidate.status();
        return status == FileUpload::Waiting || status == FileUpload::Uploading || status == FileUpload::BlobUploaded;
    };
    const QString jobUUID = upload->uploadJobId();
    if (jobUUID.isEmpty()) return !open(*upload);
    return vl_objectCountWithContext<FileUpload>(upload->managedObjectContext(), [&](const FileUpload& candidate) {
               return candidate.uploadJobId() == jobUUID && open(candidate);
           }) == 0;
}

// --- Texts ----------------------------------------------------------------

QString VLFileUploadService::errorStringFromDocumentErrors(const QJsonValue& errors) {
    QString text;
    auto appendValue = [&text](const QJsonValue& value) {
        if (value.isString()) {
            text += value.toString() + QLatin1Char(' ');
        } else if (value.isArray()) {
            text += flattenedTexts(value.toArray()).join(QLatin1Char(' ')) + QLatin1Char(' ');
        } else if (value.isObject()) {
            QJsonArray inner;
            for (const QJsonValue& v : value.toObject()) inner.append(v);
            text += flattenedTexts(inner).join(QLatin1Char(' ')) + QLatin1Char(' ');
        }
    };
    if (errors.isObject()) {
        for (const QJsonValue& value : errors.toObject()) appendValue(value);
    } else {
        // A bare text or list stands for itself.
        appendValue(errors);
    }
    return text;
}

}  // namespace vellora
