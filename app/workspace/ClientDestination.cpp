/*
 * Reads the client's stored root folders to judge it as a destination, and builds the two messages
 * shown when it cannot serve. Both messages take the client's name from one shared fallback.
 */
#include "workspace/ClientDestination.h"

#include "services/records/Client.h"
#include "services/records/Directory.h"

namespace vellora::destination {

// A null or deleted client gives false too, so false alone does not tell why.
bool hasSourceRoot(const Client* client) {
    if (!client || client->isDeleted()) return false;
    for (const Directory* root : client->rootDirs())
        if (root && !root->isDeleted() && root->kind() == QLatin1String("source")) return true;
    return false;
}

namespace {

QString clientName(const Client* client, const QString& unnamed) {
    QString name;
    if (client && !client->isDeleted()) {
        name = client->accountName();
        if (name.isEmpty()) name = client->fullName();
        if (name.isEmpty()) name = client->code();
    }
    return name.isEmpty() ? unnamed : name;
}

}  // namespace

QString noSourceFolderText(const Client* client) {
    return QStringLiteral("%1 has no folder for source documents")
        .arg(clientName(client, QStringLiteral("The client")));
}

QString folderLookupFailureText(const Client* client, const QString& reason) {
    // Trimming comes first, so "\nTimed out\nDetails" gives "Timed out" and not an empty line; a
    // blank reason drops the brackets as well.
    const QString why = reason.trimmed().section(QLatin1Char('\n'), 0, 0);
    return QStringLiteral("Network failure: the folders of %1 could not be loaded%2. Choose the client again to retry.")
        .arg(clientName(client, QStringLiteral("the client")),
             why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why));
}

}  // namespace vellora::destination
