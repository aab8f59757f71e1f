#include "services/network/VLAPISignatureRequestProvider.h"

namespace vellora {

void VLAPISignatureRequestProvider::prepareForSignatureRequestDocumentWithId(qint64 documentId, Completion completion) {
    APIClient()->setIsAPIRequest(false);
    APIClient()->httpGET(
        QStringLiteral("documents/%1/signature/new").arg(documentId),
        [completion = std::move(completion)](std::optional<qint64>, const std::optional<Error>& error) {
            if (completion) completion(QJsonValue(QJsonValue::Undefined), error);
        });
}

void VLAPISignatureRequestProvider::addSignatureRequest(const QJsonObject& request, qint64 documentId, qint64 clientId,
                                                        Completion completion) {
    APIClient()->setIsAPIRequest(true);
    APIClient()->PUT(QStringLiteral("clients/%1/documents/%2/signature_request").arg(clientId).arg(documentId),
                     QJsonObject{{QStringLiteral("signature_request"), request}},
                     responseByMappingToBlock(std::move(completion)));
}

}  // namespace vellora
