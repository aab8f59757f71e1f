#pragma once

// The firm's clients: pages of the list, a new client, a client's users.

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include "services/network/VLAPIProvider.h"

namespace vellora {

class VLAPIClientsProvider : public VLAPIProvider {
public:
    using VLAPIProvider::VLAPIProvider;

    // GET clients: "page" and "per"; "q[updated_at_gt]" only with a valid
    // date, "q[account_name_or_code_cont]" only with a non-empty search.
    void downloadClientsPage(qint64 page, qint64 perPage, const QString& searchQuery, const QDateTime& updatedAfter,
                             Completion completion);
    // POST clients with the body as given.
    void addClient(const QJsonObject& body, Completion completion);
    // GET clients/<id>/users.
    void downloadUsersByIdClient(qint64 clientId, Completion completion);
};

}  // namespace vellora
