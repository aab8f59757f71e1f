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

}  // namespace destination
}  // namespace vellora
