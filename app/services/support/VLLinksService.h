#pragma once

// The firm's web pages the app opens in the browser: payments settings, a
// client's documents, one document. A link is never made from a missing
// client code or document id.

#include <QString>
#include <QUrl>
#include <QVariant>

namespace vellora {

class VLLinksService {
public:
    // The firm's web address: its primary domain when known, else the firm
    // sub-domain of the server host, else the server host; never a port.
    static QUrl baseURLComponents();
    static QUrl paymentsProcessingURL();
    // "/app/clients/<code>"; an empty URL without a code.
    static QUrl bulkDocumentsURLForClientByCode(const QString& code);
    // "/app/clients/<code>/documents/<id>"; an empty URL without either.
    static QUrl documentsURLForClientByCode(const QString& code, const QVariant& docId);
};

}  // namespace vellora
