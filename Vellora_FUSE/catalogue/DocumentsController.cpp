#include "catalogue/DocumentsController.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "catalogue/MoveThenRename.h"
#include "rest/ApiClient.h"

namespace vellora::fuse {
namespace {

// A local file that cannot be read: the system's error, as the file
// manager reports it.
Error readError(const std::string& file, int code) {
    return Error("NSPOSIXErrorDomain", code, "The file \"" + file + "\" couldn't be read: " + std::strerror(code));
}

BackendDate now() {
    return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

}  // namespace

std::shared_ptr<DataStack> DocumentsController::dataStack() {
    return dataStack_.get([] { return DataStack::defaultStack(); });
}

void DocumentsController::setDataStack(std::shared_ptr<DataStack> dataStack) {
    dataStack_.set(std::move(dataStack));
}

std::shared_ptr<ApiDirectorySubtreeProvider> DocumentsController::directorySubtreeProvider() {
    return directorySubtreeProvider_.get(
        [] { return std::make_shared<ApiDirectorySubtreeProvider>(ApiClient::standart()); });
}

void DocumentsController::setDirectorySubtreeProvider(std::shared_ptr<ApiDirectorySubtreeProvider> provider) {
    directorySubtreeProvider_.set(std::move(provider));
}

std::shared_ptr<ApiDocumentsProvider> DocumentsController::documentsProvider() {
    return documentsProvider_.get([] { return std::make_shared<ApiDocumentsProvider>(ApiClient::standart()); });
}

void DocumentsController::setDocumentsProvider(std::shared_ptr<ApiDocumentsProvider> provider) {
    documentsProvider_.set(std::move(provider));
}

void DocumentsController::downloadDirectoryDocuments(
    std::int64_t client, RootDir rootDir, std::function<void(Result<std::vector<BackendDocument>>)> completion) {
    using Request = DownloadBackendDirectorySubtreeRequest;
    std::weak_ptr<DocumentsController> weakSelf = weak_from_this();
    directorySubtreeProvider()->downloadDirectorySubtree(
        Request{client, rootDir, std::vector{Request::Include::documents, Request::Include::fileSize}},
        [weakSelf, rootDir,
         completion = std::move(completion)](Result<DownloadBackendDirectorySubtreeResponse> result) {
            const auto self = weakSelf.lock();
            if (!self) return completion(FuseError::dataControllerDeinitialized);
            if (!result) return completion(result.error());
            if (!result.value().documents) return completion(FuseError::invalidResponse);
            // The folder's documents are mostly those it held before: they
            // are found under it at once, the others by their ids.
            const auto filedUnder =
                std::pair(static_cast<int>(EntityTraits<BackendDocument>::byParentDirId), IndexKey().add(rootDir.id));
            completion(self->dataStack()->perform([&](Transaction& t) {
                return t.importUniqueObjects<BackendDocument>(*result.value().documents, filedUnder);
            }));
        });
}

void DocumentsController::download(std::int64_t document, std::int64_t clientId,
                                   std::function<void(Result<std::string>)> completion,
                                   std::optional<std::int64_t> listedSize) {
    DownloadBackendDocumentRequest request{clientId, document};
    if (listedSize) request.maximumSize = downloadSizeBound(*listedSize);
    documentsProvider()->download(request, std::move(completion));
}

std::uint64_t DocumentsController::downloadSizeBound(std::int64_t listedSize) {
    constexpr std::uint64_t margin = 1u << 20;
    const auto listed = static_cast<std::uint64_t>(std::max<std::int64_t>(listedSize, 0));
    // Past this, doubling would overflow: no real document is that large.
    if (listed > (std::numeric_limits<std::uint64_t>::max() - margin) / 2)
        return std::numeric_limits<std::uint64_t>::max();
    return 2 * listed + margin;
}

void DocumentsController::upload(const std::string& file, const std::string& name, std::int64_t dir,
                                 std::int64_t clientId, DocumentCompletion completion) {
    // The file is streamed as the request is sent; here it is only checked
    // that it can be read, and its size noted. Each failure's reason is
    // taken from the call that failed, never from an earlier one.
    std::int64_t fileSize = 0;
    {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return completion(readError(file, errno));
        struct stat info {};
        const int statError = ::fstat(fd, &info) == 0 ? 0 : errno;
        ::close(fd);
        if (statError) return completion(readError(file, statError));
        if (S_ISDIR(info.st_mode)) return completion(readError(file, EISDIR));
        // Devices, pipes and sockets have no content to send.
        if (!S_ISREG(info.st_mode)) return completion(readError(file, EINVAL));
        fileSize = static_cast<std::int64_t>(info.st_size);
    }

    std::weak_ptr<DocumentsController> weakSelf = weak_from_this();
    documentsProvider()->upload(
        UploadBackendDocumentRequest{FormData::fromFile(file), name,
                                     UploadBackendDocumentRequest::mimeTypeForFileName(name), "file"},
        [weakSelf, name, dir, clientId, fileSize,
         completion = std::move(completion)](Result<UploadBackendDocumentResponse> uploaded) {
            const auto self = weakSelf.lock();
            if (!self) return completion(FuseError::dataControllerDeinitialized);
            if (!uploaded) return completion(uploaded.error());
            AddBackendDocumentsRequest request{clientId, std::nullopt, {{uploaded.value().blob.signedId, name, dir}}};
            self->documentsProvider()->add(
                request, [weakSelf, dir, fileSize, completion](Result<AddBackendDocumentsResponse> added) {
                    const auto self = weakSelf.lock();
                    if (!self) return completion(FuseError::dataControllerDeinitialized);
                    if (!added) return completion(added.error());
                    if (added.value().documents.empty()) return completion(FuseError::invalidResponse);
                    const auto& entry = added.value().documents.front();
                    completion(self->dataStack()->perform([&](Transaction& t) {
                        auto row =
                            t.fetchOne<BackendDocument>(EntityTraits<BackendDocument>::byId, IndexKey().add(entry.id));
                        if (!row) row = t.create<BackendDocument>();
                        row->id_ = entry.id;
                        row->name = entry.name;
                        row->parentDirId = dir;
                        row->fileSize = fileSize;
                        row->uploadedAt = now();
                        t.update(*row);
                        return *row;
                    }));
                });
        });
}

void DocumentsController::remove(std::int64_t document, std::int64_t client,
                                 std::function<void(std::optional<Error>)> completion) {
    auto self = shared_from_this();
    documentsProvider()->remove(RemoveBackendDocumentRequest{client, document},
                                [self, document, completion = std::move(completion)](std::optional<Error> error) {
                                    if (!error) {
                                        (void)self->dataStack()->perform([&](Transaction& t) {
                                            for (const auto& row : t.fetch<BackendDocument>(
                                                     EntityTraits<BackendDocument>::byId, IndexKey().add(document))) {
                                                t.remove(row);
                                            }
                                        });
                                    }
                                    completion(std::move(error));
                                });
}

void DocumentsController::move(std::int64_t document, std::int64_t client, std::int64_t currParentDirId,
                               std::int64_t parentDirId, const std::string& currName, const std::string& name,
                               DocumentCompletion completion) {
    std::weak_ptr<DocumentsController> weakSelf = weak_from_this();
    if (currParentDirId == parentDirId) {
        documentsProvider()->rename(
            RenameBackendDocumentRequest{client, document, name},
            [weakSelf, document, name, completion = std::move(completion)](std::optional<Error> error) {
                if (error) return completion(std::move(*error));
                const auto self = weakSelf.lock();
                if (!self) return completion(FuseError::coreDataItemNotFound);
                completion(editRow<BackendDocument>(*self->dataStack(), document,
                                                    [&](BackendDocument& row) { row.name = name; }));
            });
        return;
    }
    auto steps = moveStepsOf<BackendDocument, DocumentsController>(
        weakSelf, "document " + std::to_string(document), document,
        [document, client](DocumentsController& self, std::int64_t folder, MoveSteps<BackendDocument>::Done done) {
            self.documentsProvider()->move(MoveBackendDocumentRequest{client, document, folder}, std::move(done));
        },
        [](BackendDocument& row, std::int64_t folder) { row.parentDirId = folder; },
        [document, client, parentDirId, currName, name](DocumentsController& self, DocumentCompletion renamed) {
            self.move(document, client, parentDirId, parentDirId, currName, name, std::move(renamed));
        });
    moveThenRename<BackendDocument>(std::move(steps), currParentDirId, parentDirId, currName != name,
                                    std::move(completion));
}

}  // namespace vellora::fuse
