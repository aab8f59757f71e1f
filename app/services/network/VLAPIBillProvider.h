#pragma once

// A client's bills and new bills.

#include <QJsonObject>

#include "services/network/VLAPIProvider.h"

namespace vellora {

class VLAPIBillProvider : public VLAPIProvider {
public:
    using VLAPIProvider::VLAPIProvider;

    // GET clients/<id>/bills.
    void downloadBillsByIdClient(qint64 clientId, Completion completion);
    // POST clients/<id>/bills with the body as given ({"bill": ...}).
    void addBill(const QJsonObject& body, qint64 clientId, Completion completion);
};

}  // namespace vellora
