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
    // The answers of one call, in the order they arrive.
    struct Pending {
        std::mutex mutex;
        std::size_t outstanding = 0;
        std::vector<Result<Response>> answers;
        DirsCompletion completion;
    };
    auto pending = std::make_shared<Pending>();
    pending->completion = std::move(completion);

    std::weak_ptr<DirectorySubtreeController> weakSelf = weak_from_this();
    const auto finish = [weakSelf, pending] {
        const auto self = weakSelf.lock();
        if (!self) return pending->completion(FuseError::dataControllerDeinitialized);
        std::vector<BackendDir> all;
        for (const auto& answer : pending->answers) {
            auto imported = self->process(answer);
            if (!imported) return pending->completion(imported.error());
            all.insert(all.end(), imported.value().begin(), imported.value().end());
        }
        pending->completion(std::move(all));
    };

    directorySubtreeProvider()->downloadAllDirs(
        Request{clientId, Request::RootDir::root(), std::nullopt},
        [weakSelf, pending, finish, clientId](Result<DownloadAllBackendDirectoriesResponse> listing) {
            if (!listing) {
                // An empty success would read as "the client has no folders".
                VL_LOG_WARN("The folder list of client " + std::to_string(clientId) +
                            " could not be read: " + listing.error().description());
                return pending->completion(listing.error());
            }
            std::vector<std::int64_t> topIds;
            for (const auto& directory : listing.value().directories) {
                if (!directory.parentId) topIds.push_back(directory.id);
            }
            const auto self = weakSelf.lock();
            if (!self) return pending->completion(FuseError::dataControllerDeinitialized);
            if (topIds.empty()) return finish();
            pending->outstanding = topIds.size();
            const auto provider = self->directorySubtreeProvider();
            for (const auto id : topIds) {
                provider->downloadDirectorySubtree(Request{clientId, Request::RootDir::dirId(id), std::nullopt},
                                                   [pending, finish](Result<Response> answer) {
                                                       bool done;
                                                       {
                                                           std::lock_guard lock(pending->mutex);
                                                           pending->answers.push_back(std::move(answer));
                                                           done = --pending->outstanding == 0;
                                                       }
                                                       if (done) finish();
                                                   });
            }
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
