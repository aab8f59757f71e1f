#pragma once

// One local file on its way to the portal (a local record: no portal id),
// from the moment it is picked until it is a portal document, has failed or
// was cancelled. It decides where the file goes (client, root, folder), whether
// it may go at all (the validation message) and the document entry of the
// batch request.

#include "services/records/VLManagedObjectJSONSerializable.h"
#include "services/store/ManagedObjectContext.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

namespace vellora {

class Bill;
class Client;
class Directory;
class SignatureRequest;

class FileUpload : public ManagedObject, public VLManagedObjectJSONSerializable {
    Q_OBJECT
public:
    static constexpr char kEntityName[] = "FileUpload";
    static FetchRequest fetchRequest();

    // Status: 0 waiting, 1 uploading, 2 blob uploaded, 3 done, 4 failed, 5 cancelled.
    enum Status : qint64 { Waiting = 0, Uploading = 1, BlobUploaded = 2, Done = 3, Failed = 4, Cancelled = 5 };

    QString path() const;
    // Storing a path recomputes the validation message.
    void setPath(const QString& v);
    quint64 size() const;
    // Storing a size recomputes the validation message.
    void setSize(quint64 v);
    QDateTime creationDate() const;
    void setCreationDate(const QDateTime& v);
    qint64 status() const;
    void setStatus(qint64 v);
    QString remoteFileNameWithoutExt() const;
    void setRemoteFileNameWithoutExt(const QString& v);
    QString descriptionText() const;
    void setDescriptionText(const QString& v);
    qint64 approvalRequestType() const;
    void setApprovalRequestType(qint64 v);
    // The validation message; empty (null) when the file may be uploaded.
    QString exceptionMessage() const;
    void setExceptionMessage(const QString& v);
    bool bulkUpload() const;
    void setBulkUpload(bool v);
    QString uploadJobId() const;
    void setUploadJobId(const QString& v);
    QDateTime uploadDate() const;
    void setUploadDate(const QDateTime& v);
    qint64 retryCountRemain() const;
    void setRetryCountRemain(qint64 v);
    QString documentFileId() const;
    void setDocumentFileId(const QString& v);
    std::optional<qint64> docId() const;
    void setDocId(std::optional<qint64> v);
    bool processed() const;
    void setProcessed(bool v);
    QString uploadErrorString() const;
    void setUploadErrorString(const QString& v);
    // Why an archive of a bulk upload was not unpacked, so that it goes up
    // as the archive itself; empty for every other file.
    QString unpackErrorString() const;
    void setUnpackErrorString(const QString& v);
    // Why an archive is held back and cannot be sent (it is being
    // unpacked; it cannot be unpacked and would carry hidden files; it holds
    // nothing to upload): the whole status text, which becomes the record's
    // validation message; empty when nothing holds it.
    QString archiveHoldReason() const;
    void setArchiveHoldReason(const QString& v);

    Client* client() const;
    // Another client clears the bill and the signature request; the folder is
    // then re-derived.
    void setClient(Client* v);
    Directory* remoteRootDir() const;
    // A root that is not "we_prepared" clears the approval request, the bill
    // and the signature request; the folder is re-derived and the validation message recomputed.
    void setRemoteRootDir(Directory* v);
    // The stored folder, or the root when none is stored.
    Directory* remoteDir() const;
    void setRemoteDir(Directory* v);
    Bill* bill() const;
    void setBill(Bill* v);
    SignatureRequest* signatureRequest() const;
    void setSignatureRequest(SignatureRequest* v);
    Directory* bulkParentDir() const;
    void setBulkParentDir(Directory* v);

    // Sets the path, then the size, then resetToDefaults().
    void updateWithPath(const QString& path, quint64 size);
    // Status 0, the name from the file, no notes, bill or folder, no approval.
    // Client, root and signature request stay.
    void resetToDefaults();
    // Keeps the first-level folder by name in the current root, else the root.
    void updateRemoteDir();
    // "Failure: " + size message, ", ", type message; null when none applies.
    QString buildExceptionMessage() const;

    QString fileName() const;
    // Lower case; "" without one.
    QString fileExtension() const;
    // The file name without its trailing extension.
    QString fileNameWithoutExt() const;
    QString remoteFileName() const;
    QString fileExtensionIcon() const;
    bool isArchive() const;
    bool isValidFileTypeForSignatureRequest() const;
    bool lockedToBill() const;
    bool requiresApprovalRequest() const;
    bool isSignatureValid() const;
    bool isReady() const;
    bool isBulkReady() const;
    QUrl documentsLink() const;
    QUrl previewItemURL() const;
    QString previewItemTitle() const;

    // The derived keys a view bound to `key` must reload with.
    static QStringList keyPathsForValuesAffectingValueForKey(const QString& key);

    // The document entry of the batch request.
    QJsonObject vl_serializedToJson() const override;
};

}  // namespace vellora
