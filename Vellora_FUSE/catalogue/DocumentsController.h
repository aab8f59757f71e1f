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
#include "rest/ApiDocumentsProvider.h"

namespace vellora::fuse {

// The catalogue's gateway to the portal's documents: lists a folder's
// documents, downloads one into the cache, uploads a local file as a new
// document, and removes, renames and moves documents, mirroring each answer
// into BackendDocument rows.
//
// Made with std::make_shared: answers hold it weakly (a removal strongly).
// Completions run on the drive's main queue, but for an upload whose file
// cannot be read, which fails at once on the calling thread.
class VELLORA_FUSE_EXPORT DocumentsController : public std::enable_shared_from_this<DocumentsController> {
public:
    using DocumentCompletion = std::function<void(Result<BackendDocument>)>;
    using RootDir = DownloadBackendDirectorySubtreeRequest::RootDir;

    DocumentsController() = default;
    virtual ~DocumentsController() = default;

    std::shared_ptr<DataStack> dataStack();
    void setDataStack(std::shared_ptr<DataStack> dataStack);
    std::shared_ptr<ApiDirectorySubtreeProvider> directorySubtreeProvider();
    void setDirectorySubtreeProvider(std::shared_ptr<ApiDirectorySubtreeProvider> provider);
    std::shared_ptr<ApiDocumentsProvider> documentsProvider();
    void setDocumentsProvider(std::shared_ptr<ApiDocumentsProvider> provider);

    virtual void downloadDirectoryDocuments(std::int64_t client, RootDir rootDir,
                                            std::function<void(Result<std::vector<BackendDocument>>)> completion);
    // Completes with the cached copy's path. With the size the portal lists
    // for the document, a body that runs far past it (`downloadSizeBound`)
    // is refused and its partial copy removed.
    virtual void download(std::int64_t document, std::int64_t clientId,
                          std::function<void(Result<std::string>)> completion,
                          std::optional<std::int64_t> listedSize = std::nullopt);
    // The most bytes a download of a document listed at `listedSize` may
    // write: twice the listed size plus 1 MiB. A listed size may be a little
    // out of date, never by that much.
    static std::uint64_t downloadSizeBound(std::int64_t listedSize);
    // Streams the file at `file` to the portal as document `name` in folder
    // `dir`; the file is never held whole in memory.
    virtual void upload(const std::string& file, const std::string& name, std::int64_t dir, std::int64_t clientId,
                        DocumentCompletion completion);
    virtual void remove(std::int64_t document, std::int64_t client,
                        std::function<void(std::optional<Error>)> completion);
    virtual void move(std::int64_t document, std::int64_t client, std::int64_t currParentDirId,
                      std::int64_t parentDirId, const std::string& currName, const std::string& name,
                      DocumentCompletion completion);

private:
    LazyShared<DataStack> dataStack_;
    LazyShared<ApiDirectorySubtreeProvider> directorySubtreeProvider_;
    LazyShared<ApiDocumentsProvider> documentsProvider_;
};

}  // namespace vellora::fuse
