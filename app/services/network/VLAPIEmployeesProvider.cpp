/*
 * Fetches a client's employees with one parameterless GET and hands back the body or the error.
 */
#include "services/network/VLAPIEmployeesProvider.h"

namespace vellora {

void VLAPIEmployeesProvider::downloadEmployeesByIdClient(qint64 clientId, Completion completion) {
    APIClient()->GET(QStringLiteral("clients/%1/employees").arg(clientId), {},
                     responseByMappingToBlock(std::move(completion)));
}

}  // namespace vellora
