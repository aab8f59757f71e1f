#include "workspace/ClientDestination.h"

#include "services/records/Client.h"
#include "services/records/Directory.h"

namespace vellora::destination {

bool hasSourceRoot(const Client* client) {
    if (!client || client->isDeleted()) return false;
    for (const Directory* root : client->rootDirs())
        if (root && !root->isDeleted() && root->kind() == QLatin1String("source")) return true;
    return false;
}

QString noSourceFolderText(const Client* client) {
    QString name;
    if (client) {
        name = client->accountName();
        if (name.isEmpty()) name = client->fullName();
        if (name.isEmpty()) name = client->code();
    }
    if (name.isEmpty()) name = QStringLiteral("The client");
    return QStringLiteral("%1 has no folder for source documents").arg(name);
}

}  // namespace vellora::destination
