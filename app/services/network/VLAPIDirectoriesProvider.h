#pragma once

// A client's folders and new folders.

#include <QString>

#include "services/network/VLAPIProvider.h"

namespace vellora {

class VLAPIDirectoriesProvider : public VLAPIProvider {
public:
    using VLAPIProvider::VLAPIProvider;

    // GET clients/<id>/directories: the whole tree, flat.
    void downloadAllDirsByIdClient(qint64 clientId, Completion completion);
    // POST directories {"directory": {"name", "parent_id"}}.
    void addDirectoryName(const QString& name, qint64 parentDirId, Completion completion);
};

}  // namespace vellora
