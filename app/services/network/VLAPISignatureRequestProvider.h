#pragma once

// E-signature: preparing a document's signing page and sending the request.

#include <QJsonObject>

#include "services/network/VLAPIProvider.h"

namespace vellora {

class VLAPISignatureRequestProvider : public VLAPIProvider {
public:
    using VLAPIProvider::VLAPIProvider;

    // Loads the web page /app/documents/<id>/signature/new so the portal
    // prepares the document; the completion gets no body and the transport
    // error only (none when the page answered, whatever its status).
    void prepareForSignatureRequestDocumentWithId(qint64 documentId, Completion completion);
    // PUT clients/<client>/documents/<document>/signature_request
    // {"signature_request": request}.
    void addSignatureRequest(const QJsonObject& request, qint64 documentId, qint64 clientId, Completion completion);
};

}  // namespace vellora
