#include "catalogue/DirectorySubtreeController.h"

#include "catalogue/MoveThenRename.h"
#include "foundation/DriveLog.h"
#include "rest/ApiClient.h"

namespace vellora::fuse {

using Request = DownloadBackendDirectorySubtreeRequest;
using Response = DownloadBackendDirectorySubtreeResponse;

std::shared_ptr<DataStack> DirectorySubtreeController::dataStack() {
    return dataStack_.get([] { return DataStack::defaultStack(); });
}

void DirectorySubtreeController::setDataStack(std::shared_ptr<DataStack> dataStack) {
    dataStack_.set(std::move(dataStack));
}

std::shared_ptr<ApiDirectorySubtreeProvider> DirectorySubtreeController::directorySubtreeProvider() {
    return directorySubtreeProvider_.get(
        [] { return std::make_shared<ApiDirectorySubtreeProvider>(ApiClient::standart()); });
}

void DirectorySubtreeController::setDirectorySubtreeProvider(std::shared_ptr<ApiDirectorySubtreeProvider> provider) {
    directorySubtreeProvider_.set(std::move(provider));
}

Result<std::vector<BackendDir>> DirectorySubtreeController::process(const Result<Response>& result) {
    if (!result) return result.error();
    const auto& answer = result.value();
    // The answer's own folder always goes in: a new folder's answer may come
    // with an empty subtree, and the folder must still get its row.
    std::vector<Response::Directory> records{answer.directory};
    if (answer.subtree) records.insert(records.end(), answer.subtree->begin(), answer.subtree->end());
    return dataStack()->perform([&](Transaction& t) { return t.importUniqueObjects<BackendDir>(records); });
}

void DirectorySubtreeController::downloadDirectorySubtree(std::int64_t clientId, std::int64_t dirId,
                                                          DirsCompletion completion) {
    std::weak_ptr<DirectorySubtreeController> weakSelf = weak_from_this();
    directorySubtreeProvider()->downloadDirectorySubtree(
        Request{clientId, Request::RootDir::dirId(dirId), std::vector{Request::Include::subtree}},
        [weakSelf, completion = std::move(completion)](Result<Response> result) {
            const auto self = weakSelf.lock();
            if (!self) return completion(FuseError::dataControllerDeinitialized);
            completion(self->process(result));
        });
}

void DirectorySubtreeController::downloadDestinationTypes(std::int64_t clientId, DirsCompletion completion) {
    std::weak_ptr<DirectorySubtreeController> weakSelf = weak_from_this();
    directorySubtreeProvider()->downloadAllDirs(
        Request{clientId, Request::RootDir::root(), std::nullopt},
        [weakSelf, clientId,
         completion = std::move(completion)](Result<DownloadAllBackendDirectoriesResponse> listing) {
            if (!listing) {
                // An empty success would read as "the client has no folders".
                VL_LOG_WARN("The folder list of client " + std::to_string(clientId) +
                            " could not be read: " + listing.error().description());
                return completion(listing.error());
            }
            const auto self = weakSelf.lock();
            if (!self) return completion(FuseError::dataControllerDeinitialized);
            completion(self->processTopFolders(listing.value()));
        });
}

Result<std::vector<BackendDir>> DirectorySubtreeController::processTopFolders(
    const DownloadAllBackendDirectoriesResponse& listing) {
    return dataStack()->perform([&](Transaction& t) {
        std::vector<BackendDir> rows;
        for (const auto& directory : listing.directories) {
            if (directory.parentId) continue;
            auto row = t.fetchOne<BackendDir>(EntityTraits<BackendDir>::byId, IndexKey().add(directory.id));
            if (!row) {
                // The list tells no dates: a folder first seen in it has
                // the time it was seen until an answer about the folder
                // itself tells them.
                const auto now =
                    std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
                row = t.create<BackendDir>();
                row->id_ = directory.id;
                row->createdAt = row->updatedAt = now;
            }
            // A row already as listed is not written again.
            if (row->name != directory.name || row->parentId || row->kind != directory.kind) {
                row->name = directory.name;
                row->parentId.reset();
                row->kind = directory.kind;
                t.update(*row);
            }
            rows.push_back(std::move(*row));
        }
        return rows;
    });
}

void DirectorySubtreeController::createDir(const std::string& name, std::int64_t parentDirId,
                                           DirsCompletion completion) {
    std::weak_ptr<DirectorySubtreeController> weakSelf = weak_from_this();
    directorySubtreeProvider()->create(CreateBackendDirectoryRequest{parentDirId, name},
                                       [weakSelf, completion = std::move(completion)](Result<Response> result) {
                                           const auto self = weakSelf.lock();
                                           if (!self) return completion(FuseError::dataControllerDeinitialized);
                                           completion(self->process(result));
                                       });
}

void DirectorySubtreeController::remove(std::int64_t directory, std::int64_t client,
                                        std::function<void(std::optional<Error>)> completion) {
    // Held strongly: the row goes once the portal has answered.
    auto self = shared_from_this();
    directorySubtreeProvider()->remove(
        RemoveBackendDirectoryRequest{client, directory},
        [self, directory, completion = std::move(completion)](std::optional<Error> error) {
            if (!error) {
                (void)self->dataStack()->perform([&](Transaction& t) {
                    for (const auto& row :
                         t.fetch<BackendDir>(EntityTraits<BackendDir>::byId, IndexKey().add(directory))) {
                        t.remove(row);
                    }
                });
            }
            completion(std::move(error));
        });
}

void DirectorySubtreeController::move(std::int64_t directory, std::int64_t currParentDirId, std::int64_t parentDirId,
                                      const std::string& currName, const std::string& name, std::int64_t client,
                                      DirCompletion completion) {
    std::weak_ptr<DirectorySubtreeController> weakSelf = weak_from_this();
    const auto provider = directorySubtreeProvider();
    if (currParentDirId == parentDirId) {
        provider->rename(RenameBackendDirectoryRequest{client, directory, name},
                         [weakSelf, directory, name, completion = std::move(completion)](std::optional<Error> error) {
                             if (error) return completion(std::move(*error));
                             const auto self = weakSelf.lock();
                             if (!self) return completion(FuseError::coreDataItemNotFound);
                             completion(editRow<BackendDir>(*self->dataStack(), directory,
                                                            [&](BackendDir& row) { row.name = name; }));
                         });
        return;
    }
    auto steps = moveStepsOf<BackendDir, DirectorySubtreeController>(
        weakSelf, "folder " + std::to_string(directory), directory,
        [directory, client](DirectorySubtreeController& self, std::int64_t folder, MoveSteps<BackendDir>::Done done) {
            self.directorySubtreeProvider()->move(MoveBackendDirectoryRequest{client, directory, folder},
                                                  std::move(done));
        },
        [](BackendDir& row, std::int64_t folder) { row.parentId = folder; },
        [directory, client, parentDirId, currName, name](DirectorySubtreeController& self, DirCompletion renamed) {
            self.move(directory, parentDirId, parentDirId, currName, name, client, std::move(renamed));
        });
    moveThenRename<BackendDir>(std::move(steps), currParentDirId, parentDirId, currName != name, std::move(completion));
}

}  // namespace vellora::fuse
