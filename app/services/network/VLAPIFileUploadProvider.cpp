/*
 * Sends file content to the portal as blobs, then registers documents for a client in one batch
 * call. The two steps are separate: nothing here chains them, so the caller builds the documents
 * array itself and calls addDocuments.
 */
#include "services/network/VLAPIFileUploadProvider.h"

#include <QJsonObject>

namespace vellora {

QPointer<VLAPITask> VLAPIFileUploadProvider::uploadFileData(const QByteArray& data, const QString& fileName,
                                                            const QString& mimeType, VLAPIClient::Progress progress,
                                                            Completion completion) {
    // The returned pointer is null when no request could be built, and the completion has then
    // already run, before this call returns.
    return APIClient()->POSTMultipart(QStringLiteral("blobs"), data, QStringLiteral("file"), fileName, mimeType,
                                      std::move(progress), responseByMappingToBlock(std::move(completion)));
}

QPointer<VLAPITask> VLAPIFileUploadProvider::uploadFileAtPath(const QString& filePath, const QString& fileName,
                                                              const QString& mimeType, VLAPIClient::Progress progress,
                                                              Completion completion) {
    return APIClient()->POSTMultipartFile(QStringLiteral("blobs"), filePath, QStringLiteral("file"), fileName, mimeType,
                                          std::move(progress), responseByMappingToBlock(std::move(completion)));
}

QPointer<VLAPITask> VLAPIFileUploadProvider::addDocuments(const std::optional<QJsonArray>& documents, qint64 clientId,
                                                          bool notificationsDisabled, Completion completion) {
    QJsonObject body;
    // Only an absent value drops the key; an empty array is still sent as "documents": [].
    if (documents) body.insert(QStringLiteral("documents"), *documents);
    // With notifications disabled the key is left out rather than sent as false, so without
    // documents too the body is an empty object.
    if (!notificationsDisabled) body.insert(QStringLiteral("notify_client"), true);
    return APIClient()->POST(QStringLiteral("%1/%2/%3")
                                 .arg(QStringLiteral("clients"))
                                 .arg(clientId)
                                 .arg(QStringLiteral("documents/batch_create")),
                             body, responseByMappingToBlock(std::move(completion)));
}

}  // namespace vellora
