#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/ClientsController.h"
#include "catalogue/DataStack.h"
#include "catalogue/DirectorySubtreeController.h"
#include "foundation/Export.h"
#include "foundation/LazyShared.h"
#include "foundation/Result.h"

namespace vellora::fuse {

// Owns the folder tree the volume shows. A listing is the moment the
// catalogue catches up with the portal: listing the root reads the clients,
// a client folder its top folders, a deeper folder its subtree; the answer
// becomes Dir entries and the names are then read from the store. The folder
// changes (create, remove, move) go to the portal first and then into the
// catalogue.
//
// Names in one folder are unique: when two portal records would show under
// one name (also after the name is made safe for the file system), the one
// with the lowest portal id keeps it and each other one shows as
// "<name> (<portal id>)<extension>".
//
// A portal folder keeps the spelling it shows, or was made or renamed under,
// while that still stands for its portal name ("Q2: x" and "Q2%3A x" both
// stand for the portal name "Q2: x"), and making a folder under another
// spelling of a portal folder's name shows that folder under the new
// spelling instead of making a second one on the portal.
//
// Every operation blocks its caller while the portal answers, so it is
// called from the file system's thread, never from the drive's main queue,
// and one at a time.
class VELLORA_FUSE_EXPORT DirectoriesController {
public:
    // A controller whose store holds the root entry.
    static Result<std::shared_ptr<DirectoriesController>> make(std::shared_ptr<DataStack> dataStack = nullptr);
    virtual ~DirectoriesController() = default;

    std::shared_ptr<DataStack> dataStack();
    void setDataStack(std::shared_ptr<DataStack> dataStack);
    std::shared_ptr<ClientsController> clientsController();
    void setClientsController(std::shared_ptr<ClientsController> controller);
    std::shared_ptr<DirectorySubtreeController> directorySubtreeController();
    void setDirectorySubtreeController(std::shared_ptr<DirectorySubtreeController> controller);

    virtual Result<std::optional<Dir>> directory(const std::string& atPath);
    // Refreshes the folder from the portal, then answers its child folders'
    // names.
    virtual Result<std::vector<std::string>> prepareItems(const std::string& atPath);
    // The refresh alone, for a caller that reads the folder's entries itself.
    Result<Unit> refreshItems(const std::string& atPath);

    // A portal folder as a listing asks the portal about it.
    struct PortalFolder {
        std::int64_t client;
        std::int64_t folder;
    };
    // The folder at `atPath` when it is a portal folder below a client's
    // folder; none for the root, a client's folder and a folder that is not
    // on the portal (yet).
    Result<std::optional<PortalFolder>> portalFolder(const std::string& atPath);
    // The refresh of a portal folder in its two halves, for a caller that
    // asks for the folder's documents at the same time: its subfolders as
    // the portal answers them (completing on the drive's main queue), then
    // that answer made into the entries below `atPath`.
    void downloadSubfolders(const PortalFolder& folder, DirectorySubtreeController::DirsCompletion completion);
    Result<Unit> processSubfolders(const std::vector<BackendDir>& directories, const std::string& atPath);

    virtual Result<Unit> createDirectory(const std::string& atPath);
    virtual Result<Unit> removeDirectory(const std::string& atPath);
    virtual Result<Unit> moveDirectory(const std::string& atPath, const std::string& toPath);

    // The name a record shows under when another one already shows under
    // `name` in its folder: " (<portal id>)" before the extension.
    static std::string disambiguatedName(const std::string& name, std::int64_t portalId);

protected:
    DirectoriesController() = default;

private:
    Result<Unit> prepareRoot();
    Result<Unit> process(const std::vector<BackendClient>& clients);
    // `askedNames`: the spellings folders were just made or renamed under,
    // by portal id; each is kept while it stands for the portal name.
    Result<Unit> process(const std::vector<BackendDir>& directories, const std::string& parentDirPath,
                         bool partialUpdate = false, const std::map<std::int64_t, std::string>& askedNames = {});

    LazyShared<DataStack> dataStack_;
    LazyShared<ClientsController> clientsController_;
    LazyShared<DirectorySubtreeController> directorySubtreeController_;
};

}  // namespace vellora::fuse
