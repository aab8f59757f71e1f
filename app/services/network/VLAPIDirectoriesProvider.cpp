/*
 * Lists a client's folders and creates new ones, both through the provider's own VLAPIClient, with
 * the outcome mapped to a body or an error.
 */
#include "services/network/VLAPIDirectoriesProvider.h"

#include <QJsonObject>

namespace vellora {

void VLAPIDirectoriesProvider::downloadAllDirsByIdClient(qint64 clientId, Completion completion) {
    APIClient()->GET(QStringLiteral("%1/%2/directories").arg(QStringLiteral("clients")).arg(clientId), {},
                     responseByMappingToBlock(std::move(completion)));
}

void VLAPIDirectoriesProvider::addDirectoryName(const QString& name, qint64 parentDirId, Completion completion) {
    // Both fields sit under "directory": name "Tax" with parent 12 becomes {"directory": {"name":
    // "Tax", "parent_id": 12}}.
    const QJsonObject body{{QStringLiteral("directory"),
                            QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("parent_id"), parentDirId}}}};
    APIClient()->POST(QStringLiteral("directories"), body, responseByMappingToBlock(std::move(completion)));
}

}  // namespace vellora
