#pragma once

// Whether a client can take files as a destination, and the words that say
// why not: shared by the files list and the bulk upload, so that a client
// without a folder for source documents reads the same on both screens.

#include <QString>

namespace vellora {

class Client;

namespace destination {

// Whether the client has a "source" root folder among those stored.
bool hasSourceRoot(const Client* client);
// "<client> has no folder for source documents" (the client named by its
// account name, else full name, else code, else "The client").
QString noSourceFolderText(const Client* client);
// "Network failure: the folders of <client> could not be loaded (<reason>).
// Choose the client again to retry.": said of a client whose folders the
// portal did not give (no answer, or a failed one), never that it has none.
// The reason's first line only; the client named as above, else "the client".
QString folderLookupFailureText(const Client* client, const QString& reason);

}  // namespace destination
}  // namespace vellora
