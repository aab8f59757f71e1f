#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/DataStack.h"
#include "foundation/Export.h"
#include "foundation/LazyShared.h"
#include "foundation/Result.h"
#include "rest/ApiDirectorySubtreeProvider.h"

namespace vellora::fuse {

// The catalogue's gateway to the portal's folders: reads a client's folders,
// creates, removes, renames and moves them, and mirrors every answer into
// BackendDir rows. It never touches the volume's Dir entries.
//
// Made with std::make_shared: answers hold it weakly (a removal strongly).
// Completions run on the drive's main queue.
class VELLORA_FUSE_EXPORT DirectorySubtreeController : public std::enable_shared_from_this<DirectorySubtreeController> {
public:
    using DirsCompletion = std::function<void(Result<std::vector<BackendDir>>)>;
    using DirCompletion = std::function<void(Result<BackendDir>)>;

    DirectorySubtreeController() = default;
    virtual ~DirectorySubtreeController() = default;

    std::shared_ptr<DataStack> dataStack();
    void setDataStack(std::shared_ptr<DataStack> dataStack);
    std::shared_ptr<ApiDirectorySubtreeProvider> directorySubtreeProvider();
    void setDirectorySubtreeProvider(std::shared_ptr<ApiDirectorySubtreeProvider> provider);

    // The folder and everything below it.
    virtual void downloadDirectorySubtree(std::int64_t clientId, std::int64_t dirId, DirsCompletion completion);
    // The client's top folders, from the one list of the client's folders:
    // their names and kinds as listed, and the dates the catalogue holds
    // from earlier answers about each folder (the list tells none). A
    // listing of a client's folder thus costs one request, however many
    // folders it shows. A failed list is a failure (and logged), never an
    // empty success.
    virtual void downloadDestinationTypes(std::int64_t clientId, DirsCompletion completion);
    // The new folder (and whatever the portal answers below it).
    virtual void createDir(const std::string& name, std::int64_t parentDirId, DirsCompletion completion);
    virtual void remove(std::int64_t directory, std::int64_t client,
                        std::function<void(std::optional<Error>)> completion);
    // A rename when the parent stays, else a move and, for a new name, a
    // rename after it. A rename refused after the move moves the folder back
    // to where it was, and the refusal is the outcome.
    virtual void move(std::int64_t directory, std::int64_t currParentDirId, std::int64_t parentDirId,
                      const std::string& currName, const std::string& name, std::int64_t client,
                      DirCompletion completion);

private:
    // Imports a subtree answer: the answer's folder and its subtree.
    Result<std::vector<BackendDir>> process(const Result<DownloadBackendDirectorySubtreeResponse>& result);
    // Imports the top folders of a list of a client's folders, keeping the
    // dates of the rows that have them.
    Result<std::vector<BackendDir>> processTopFolders(const DownloadAllBackendDirectoriesResponse& listing);

    LazyShared<DataStack> dataStack_;
    LazyShared<ApiDirectorySubtreeProvider> directorySubtreeProvider_;
};

}  // namespace vellora::fuse
