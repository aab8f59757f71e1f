#pragma once

// Blob uploads and the documents made from them.

#include <QByteArray>
#include <QJsonArray>
#include <QPointer>
#include <QString>

#include <optional>

#include "services/network/VLAPIProvider.h"

namespace vellora {

class VLAPIFileUploadProvider : public VLAPIProvider {
public:
    using VLAPIProvider::VLAPIProvider;

    // Multipart POST blobs, one part "file". Returns the task, to cancel it.
    QPointer<VLAPITask> uploadFileData(const QByteArray& data, const QString& fileName, const QString& mimeType,
                                       VLAPIClient::Progress progress, Completion completion);
    // The same upload with the content streamed from the file at `filePath`.
    QPointer<VLAPITask> uploadFileAtPath(const QString& filePath, const QString& fileName, const QString& mimeType,
                                         VLAPIClient::Progress progress, Completion completion);
    // POST clients/<id>/documents/batch_create {"documents": [...],
    // "notify_client": true}; "documents" left out when none is given,
    // "notify_client" sent only when notifications are not disabled.
    // Returns the task, to ask whether it is on the wire.
    QPointer<VLAPITask> addDocuments(const std::optional<QJsonArray>& documents, qint64 clientId,
                                     bool notificationsDisabled, Completion completion);
};

}  // namespace vellora
