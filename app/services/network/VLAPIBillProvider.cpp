/*
 * Puts a client's id into the path of its bills and sends the request through the API client, the
 * caller's completion wrapped by responseByMappingToBlock.
 */
#include "services/network/VLAPIBillProvider.h"

namespace vellora {

void VLAPIBillProvider::downloadBillsByIdClient(qint64 clientId, Completion completion) {
    APIClient()->GET(QStringLiteral("clients/%1/bills").arg(clientId), {},
                     responseByMappingToBlock(std::move(completion)));
}

void VLAPIBillProvider::addBill(const QJsonObject& body, qint64 clientId, Completion completion) {
    APIClient()->POST(QStringLiteral("clients/%1/bills").arg(clientId), body,
                      responseByMappingToBlock(std::move(completion)));
}

}  // namespace vellora
