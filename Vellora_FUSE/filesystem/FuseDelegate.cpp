#include "filesystem/FuseDelegate.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <unordered_map>

#include "catalogue/OperationDeadline.h"
#include "catalogue/PortalWait.h"
#include "filesystem/CallerProcess.h"
#include "filesystem/UserFileSystem.h"
#include "foundation/DriveLog.h"
#include "foundation/PathStrings.h"
#include "rest/HttpError.h"
#include "rest/RequestSequence.h"

namespace vellora::fuse {
namespace {

const std::string kPosixDomain = "NSPOSIXErrorDomain";

using Mode = FilesController::FileOpenMode;

// A POSIX error passes on unchanged; any other becomes `otherwise`.
int errorNumber(const Error& error, int otherwise) {
    return error.domain() == kPosixDomain && error.code() > 0 ? static_cast<int>(error.code()) : otherwise;
}

// A listing that fails because the portal could not be reached or did not
// answer sensibly is an I/O error: ENOENT would end readdir as if the folder
// were empty, and `ls` would report success. Only a folder the portal no
// longer has (404), or one the catalogue does not know, is ENOENT.
int listingErrorNumber(const Error& error) {
    if (error.domain() == httpErrorDomain()) return statusCodeOf(error) == 404 ? ENOENT : EIO;
    if (error.is(FuseError::invalidResponse) || error.is(FuseError::invalidRequest)) return EIO;
    return ENOENT;
}

void warn(const char* function, const std::string& text, const Error& error) {
    driveLog(spdlog::level::warn, function, text + error.description());
}

void debug(const char* function, const std::string& text) {
    driveLog(spdlog::level::debug, function, text);
}

const char* modeName(Mode mode) {
    switch (mode) {
        case Mode::reading:
            return "reading";
        case Mode::writing:
            return "writing";
        case Mode::updating:
            return "updating";
    }
    return "";
}

UserDataContainer* containerOf(OpenFileData* userData) {
    return dynamic_cast<UserDataContainer*>(userData);
}

// What a folder entry shows: a folder with its dates (the creation date
// standing in for a modification date it lacks) and permissions.
ItemAttributes attributesOf(const Dir& entry) {
    ItemAttributes attributes;
    attributes.type = ItemAttributes::Type::directory;
    if (entry.createdAt) {
        attributes.creationDate = *entry.createdAt;
        attributes.modificationDate = entry.modifiedAt ? *entry.modifiedAt : *entry.createdAt;
    }
    if (entry.permissions) attributes.permissions = static_cast<std::uint16_t>(*entry.permissions);
    return attributes;
}

// What a document entry shows: a regular file with its size and
// permissions, made at its document's date and last changed at `modified`
// (FilesController::modificationDate).
ItemAttributes attributesOf(const File& entry, const std::optional<BackendDate>& modified) {
    ItemAttributes attributes;
    attributes.type = ItemAttributes::Type::regular;
    if (entry.createdAt) attributes.creationDate = *entry.createdAt;
    attributes.modificationDate = modified ? modified : entry.createdAt;
    if (entry.size) attributes.size = static_cast<std::uint64_t>(std::max<std::int64_t>(0, *entry.size));
    if (entry.permissions) attributes.permissions = static_cast<std::uint16_t>(*entry.permissions);
    return attributes;
}

}  // namespace

Result<std::shared_ptr<FuseDelegate>> FuseDelegate::make(std::shared_ptr<DirectoriesController> directoriesController,
                                                         std::shared_ptr<FilesController> filesController) {
    if (!directoriesController) {
        auto made = DirectoriesController::make();
        if (!made) return made.error();
        directoriesController = made.value();
    }
    if (!filesController) filesController = std::make_shared<FilesController>();
    return std::shared_ptr<FuseDelegate>(
        new FuseDelegate(std::move(directoriesController), std::move(filesController)));
}

FuseDelegate::FuseDelegate(std::shared_ptr<DirectoriesController> directoriesController,
                           std::shared_ptr<FilesController> filesController)
    : directoriesController_(std::move(directoriesController)), filesController_(std::move(filesController)) {
    callerIsPreview = [] { return isPreviewProcess(UserFileSystem::currentCallerPid()); };
}

std::shared_ptr<DataStack> FuseDelegate::dataStack() {
    if (!dataStack_) dataStack_ = filesController_->dataStack();
    return dataStack_;
}

std::optional<std::int64_t> FuseDelegate::listedSize(const std::string& path) {
    auto entry = filesController_->file(path);
    return entry && entry.value() ? entry.value()->size : std::nullopt;
}

int FuseDelegate::refreshDirectory(const std::string& path) {
    constexpr const char* function = "contentsOfDirectory(atPath:)";
    // However many requests the listing takes, it holds the file system no
    // longer than this; a listing that fails leaves the folder's entries as
    // they were.
    OperationDeadline deadline(listingDeadline, "the listing of " + path);
    const auto refreshed = refreshFromPortal(path);
    const int error = refreshed ? 0 : listingErrorNumber(refreshed.error());
    // Noted whether it worked or not, with its outcome: a portal that
    // stalls costs a burst of look-ups one deadline, not one each, and each
    // of them fails as the refresh did.
    refreshedAt_.insert_or_assign(path, Refresh{std::chrono::steady_clock::now(), error});
    if (!refreshed) warn(function, "Error listing " + path + ": ", refreshed.error());
    return error;
}

int FuseDelegate::uncheckedFolderError(const std::string& path) const {
    const auto parent = parentPath(path);
    const auto name = lastPathComponent(path);
    if (!parent || name.empty() || isTempFileName(name)) return 0;
    const auto refreshed = refreshedAt_.find(*parent);
    if (refreshed == refreshedAt_.end()) return 0;
    // A folder the portal no longer has (ENOENT) refuses the document
    // itself when it is sent; only a portal that could not answer leaves
    // the name unchecked.
    const int error = refreshed->second.error;
    return error == ENOENT ? 0 : error;
}

Result<Unit> FuseDelegate::refreshFromPortal(const std::string& path) {
    auto portalFolder = directoriesController_->portalFolder(path);
    if (!portalFolder) return portalFolder.error();
    if (!portalFolder.value()) {
        // The root, a client's folder, or a folder only here.
        if (auto folders = directoriesController_->refreshItems(path); !folders) return folders;
        return filesController_->refreshItems(path);
    }
    // A portal folder: its subfolders and its documents are asked for in one
    // go, the documents' request leaving as soon as the subfolders' is
    // answered (so the portal sees them in that order), and this thread
    // waits once, for both answers.
    const auto folder = *portalFolder.value();
    auto [subfolders, documents] = waitForPortalTogether<std::vector<BackendDir>, std::vector<BackendDocument>>(
        [&](auto subfoldersDone, auto documentsDone) {
            RequestSequence sequence;
            directoriesController_->downloadSubfolders(folder, std::move(subfoldersDone));
            filesController_->downloadDocuments(folder.client, folder.folder, std::move(documentsDone));
        });
    if (!subfolders) return subfolders.error();
    if (auto processed = directoriesController_->processSubfolders(subfolders.value(), path); !processed) {
        return processed;
    }
    if (!documents) return documents.error();
    return filesController_->processDocuments(documents.value(), path);
}

FsResult<std::vector<std::string>> FuseDelegate::contentsOfDirectory(const std::string& path) {
    using Answer = FsResult<std::vector<std::string>>;
    auto entries = entriesOfDirectory(path);
    if (!entries.value) return Answer::fail(entries.error);
    std::vector<std::string> names;
    names.reserve(entries.value->size());
    for (auto& entry : *entries.value) names.push_back(std::move(entry.name));
    return Answer::ok(std::move(names));
}

FsResult<std::vector<DirectoryEntry>> FuseDelegate::entriesOfDirectory(const std::string& path) {
    using Answer = FsResult<std::vector<DirectoryEntry>>;
    if (const int error = refreshDirectory(path)) return Answer::fail(error);
    // The folder's entries with their attributes, read in one pass over its
    // children: its folders, then its documents. A folder wins over a
    // document of the same name, as it does in a look-up. Only absolute
    // paths name folders of the volume (the root's own empty path would
    // otherwise list the root as a child of itself).
    const auto components = pathComponents(path);
    const bool absolute = !components.empty() && components.front() == "/";
    const auto key = IndexKey().add(pathFromComponents(components));
    auto entries = dataStack()->perform([&](Transaction& t) {
        std::vector<DirectoryEntry> entries;
        entries.reserve(t.fetchCount<Dir>(EntityTraits<Dir>::byPath, key) +
                        t.fetchCount<File>(EntityTraits<File>::byPath, key));
        // The few folders by name; of two with one name, the last made
        // tells the attributes.
        std::unordered_map<std::string_view, ItemAttributes> folders;
        t.forEach<Dir>(EntityTraits<Dir>::byPath, key, [&](const Dir& dir) {
            if (!dir.name) return;
            folders.insert_or_assign(*dir.name, attributesOf(dir));
            if (absolute) entries.push_back({*dir.name, std::nullopt});
        });
        for (auto& entry : entries) entry.attributes = folders.at(entry.name);
        t.forEach<File>(EntityTraits<File>::byPath, key, [&](const File& file) {
            if (!file.name) return;
            const auto folder = folders.empty() ? folders.end() : folders.find(*file.name);
            entries.push_back({*file.name, folder == folders.end()
                                               ? attributesOf(file, filesController_->modificationDate(file))
                                               : folder->second});
        });
        return entries;
    });
    if (!entries) return Answer::fail(EIO);
    return Answer::ok(std::move(entries.value()));
}

FsResult<ItemAttributes> FuseDelegate::attributesOfItem(const std::string& path, OpenFileData*) {
    debug("attributesOfItem(atPath:userData:)", path);
    using Answer = FsResult<ItemAttributes>;
    auto answer = lookUpAttributes(path);
    if (answer.value) return answer;
    const auto parent = parentPath(path);
    const auto name = lastPathComponent(path);
    // Hidden and temporary names (".git", ".file.swp", ".fuse_hidden...")
    // are what programs probe for all the time; they are made on this
    // computer, and a listing shows the few the portal has.
    if (!parent || name.empty() || isTempFileName(name)) return answer;
    // "No such file" makes programs create the file, and a save then makes
    // a second document of one the portal holds: a miss says so only on
    // the word of a refresh of the folder that worked. Within the window
    // the last refresh answers for the portal, whichever way it went.
    if (const auto last = refreshedAt_.find(*parent);
        last != refreshedAt_.end() && std::chrono::steady_clock::now() - last->second.at < lookUpRefreshWindow) {
        return last->second.error != 0 ? Answer::fail(last->second.error) : answer;
    }
    // The name may be new on the portal (a file uploaded by the app, or
    // made there by anyone) and programs open known paths without listing
    // first: refresh the folder, within the listing's deadline, and look
    // again.
    if (const int error = refreshDirectory(*parent)) return Answer::fail(error);
    return lookUpAttributes(path);
}

FsResult<ItemAttributes> FuseDelegate::lookUpAttributes(const std::string& path) {
    using Answer = FsResult<ItemAttributes>;
    auto folder = directoriesController_->directory(path);
    if (!folder) return Answer::fail(ENOENT);
    if (const auto& dir = folder.value()) {
        ItemAttributes attributes;
        attributes.type = ItemAttributes::Type::directory;
        (void)dataStack()->perform([&](Transaction& t) {
            if (const auto entry = t.existing(*dir)) attributes = attributesOf(*entry);
        });
        return Answer::ok(attributes);
    }
    auto file = filesController_->file(path);
    if (!file) return Answer::fail(ENOENT);
    if (const auto& entry = file.value()) {
        auto attributes = attributesOf(*entry, filesController_->modificationDate(*entry));
        if (auto components = pathComponents(path);
            entry->name && !components.empty() && components.back() != *entry->name) {
            components.back() = *entry->name;
            attributes.shownPath = pathFromComponents(components);
        }
        return Answer::ok(std::move(attributes));
    }
    // Markers that ask previewers not to make thumbnails or caches.
    if (path == "/.ql_disablethumbnails" || path == "/.ql_disablecache") {
        ItemAttributes attributes;
        attributes.type = ItemAttributes::Type::regular;
        attributes.size = 0;
        return Answer::ok(attributes);
    }
    return Answer::fail(ENOENT);
}

int FuseDelegate::truncateFile(const std::string& path, std::uint64_t size, OpenFileData* userData) {
    debug("truncateFile(atPath:size:)", path);
    auto* container = containerOf(userData);
    std::optional<std::string> uuid;
    if (container) {
        uuid = container->uuid;
        container->hasWrites = true;
    }
    if (auto folder = directoriesController_->directory(path); folder && folder.value()) return EISDIR;
    auto truncated = filesController_->truncateFile(uuid, path, size);
    if (!truncated) {
        warn("truncateFile(atPath:size:)", "Error truncating file: ", truncated.error());
        return errorNumber(truncated.error(), EIO);
    }
    return 0;
}

int FuseDelegate::openFile(const std::string& path, int accessMode, int flags,
                           std::unique_ptr<OpenFileData>& userData) {
    constexpr const char* function = "openFile(atPath:mode:userData:)";
    debug(function, path);
    const bool preview = callerIsPreview && callerIsPreview();
    Mode mode;
    switch (accessMode) {
        case O_RDONLY:
            mode = Mode::reading;
            break;
        case O_WRONLY:
            mode = Mode::writing;
            break;
        case O_RDWR:
            mode = Mode::updating;
            break;
        default:
            warn(function, "Error opening file(Quicklook): ", Error(kPosixDomain, EINVAL, "Invalid argument"));
            return EINVAL;
    }
    debug(function, modeName(mode));
    auto container = std::make_unique<UserDataContainer>();
    container->openMode = mode;
    const bool truncate = (flags & O_TRUNC) != 0 && mode != Mode::reading;
    if (truncate) container->hasWrites = true;
    const std::string uuid = container->uuid;
    auto* opened = container.get();
    userData = std::move(container);
    const auto sizeBefore = listedSize(path);
    auto prepared = filesController_->prepareFileHandle(uuid, path, mode, preview, truncate, (flags & O_APPEND) != 0);
    if (!prepared) {
        const int number = errorNumber(prepared.error(), EIO);
        warn(function,
             number == EIO && prepared.error().domain() != kPosixDomain ? "Error opening file: "
                                                                        : "Error opening file(Quicklook): ",
             prepared.error());
        return number;
    }
    if (!prepared.value() && preview) {
        warn(function, "Error opening file(Quicklook): ", Error(kPosixDomain, EPERM, "Operation not permitted"));
        return EPERM;
    }
    // A download may hold more or less than the listing said: the kernel,
    // which cuts reads at the size it knows, must ask for the size again.
    // While the file is open elsewhere (a read's release may still be on
    // its way) the kernel cannot be told, and this open reads past its
    // cache instead. (Both spellings of a name are one inode to the kernel,
    // with one size and one cache: a change under one is the other's.)
    if (listedSize(path) != sizeBefore && !UserFileSystem::invalidateAttributes(path)) opened->uncached = true;
    if (mode == Mode::reading) opened->contentVersion = filesController_->contentVersion(uuid);
    return 0;
}

FsResult<std::size_t> FuseDelegate::readFile(const std::string& path, OpenFileData* userData, char* buffer,
                                             std::size_t size, off_t offset) {
    using Answer = FsResult<std::size_t>;
    debug("readFile(atPath:userData:buffer:size:offset:error:)", path);
    auto* container = containerOf(userData);
    if (!container || offset < 0) return Answer::fail(EBADF);
    auto read = filesController_->readFile(container->uuid, path, buffer, size, static_cast<std::uint64_t>(offset));
    if (!read) {
        warn("readFile(atPath:userData:buffer:size:offset:error:)", "Error reading file: ", read.error());
        return Answer::fail(EIO);
    }
    return Answer::ok(read.value());
}

FsResult<std::size_t> FuseDelegate::writeFile(const std::string& path, OpenFileData* userData, const char* buffer,
                                              std::size_t size, off_t offset) {
    using Answer = FsResult<std::size_t>;
    debug("writeFile(atPath:userData:buffer:size:offset:error:)", path);
    auto* container = containerOf(userData);
    if (!container || offset < 0) return Answer::fail(EBADF);
    container->hasWrites = true;
    auto written = filesController_->writeFile(container->uuid, path, buffer, size, static_cast<std::uint64_t>(offset),
                                               container->pageWrite);
    if (!written) {
        warn("writeFile(atPath:userData:buffer:size:offset:error:)", "Error writing file: ", written.error());
        return Answer::fail(EIO);
    }
    return Answer::ok(size);
}

int FuseDelegate::flushFile(const std::string& path, OpenFileData* userData) {
    auto* container = containerOf(userData);
    if (!container || !container->openMode || *container->openMode == Mode::reading) return 0;
    debug("flushFile(atPath:userData:)", path);
    auto flushed = filesController_->flushFile(container->uuid, path);
    if (!flushed) {
        warn("flushFile(atPath:userData:)", "Error saving file: ", flushed.error());
        return EIO;
    }
    return 0;
}

bool FuseDelegate::flushHasWork(const std::string&, OpenFileData* userData) {
    auto* container = containerOf(userData);
    if (!container || !container->openMode || *container->openMode == Mode::reading) return false;
    return filesController_->closeHasWork(container->uuid);
}

void FuseDelegate::deferFlush(const std::string& path, OpenFileData* userData) {
    auto* container = containerOf(userData);
    if (!container) return;
    debug("flushFile(atPath:userData:)", path + ": another descriptor onto it is still held");
    filesController_->deferSend(container->uuid);
}

void FuseDelegate::releaseFile(const std::string& path, OpenFileData* userData) {
    constexpr const char* function = "releaseFile(atPath:userData:)";
    debug(function, path);
    auto* container = containerOf(userData);
    if (!container || !container->openMode) return;
    debug(function, modeName(*container->openMode));
    auto released =
        filesController_->releaseFileHandle(container->uuid, path, *container->openMode, container->hasWrites);
    if (!released) warn(function, "Error releasing file or directory: ", released.error());
}

int FuseDelegate::createDirectory(const std::string& path) {
    constexpr const char* function = "createDirectory(atPath:attributes:)";
    debug(function, path);
    // A name the portal may hold, in a folder it could not list, is
    // neither made nor reported missing.
    const auto existing = attributesOfItem(path, nullptr);
    if (existing.value) return EEXIST;
    if (existing.error != ENOENT) return existing.error;
    auto created = directoriesController_->createDirectory(path);
    if (!created) {
        warn(function, "Error creatig directory: ", created.error());
        return EPERM;
    }
    return 0;
}

int FuseDelegate::createFile(const std::string& path, int, std::unique_ptr<OpenFileData>& userData) {
    constexpr const char* function = "createFile(atPath:attributes:flags:userData:)";
    debug(function, path);
    // A file there under this name or another spelling of it fails with
    // EEXIST: a look-up finds it under either, so the kernel opens it
    // instead of asking for a create. The system creates only after a
    // look-up missed the name; a folder that could not be listed since may
    // hold it on the portal.
    if (!lookUpAttributes(path).value) {
        if (const int unchecked = uncheckedFolderError(path)) {
            warn(function, "Error creating file: ",
                 Error(kPosixDomain, unchecked, "cannot tell whether the portal holds " + path));
            return unchecked;
        }
    }
    auto created = filesController_->createFile(path);
    if (created) {
        auto container = std::make_unique<UserDataContainer>();
        container->openMode = Mode::writing;
        // A new file is a change even before anything is written to it
        // (`touch`): its last close sends it, empty when nothing was
        // written by then.
        container->hasWrites = true;
        const std::string uuid = container->uuid;
        userData = std::move(container);
        auto prepared = filesController_->prepareFileHandle(uuid, path, Mode::writing, false, true);
        if (!prepared) created = prepared.error();
    }
    if (!created) {
        warn(function, "Error creating file: ", created.error());
        return errorNumber(created.error(), EPERM);
    }
    return 0;
}

int FuseDelegate::removeItem(const std::string& path) {
    constexpr const char* function = "removeItem(atPath:)";
    debug(function, path);
    auto removed = filesController_->removeFile(path);
    if (!removed) {
        warn(function, "Error removing file: ", removed.error());
        return errorNumber(removed.error(), EPERM);
    }
    return 0;
}

int FuseDelegate::checkEmpty(const std::string& path) {
    // Listed afresh: a folder whose contents this machine has not seen may
    // still hold documents on the portal.
    const auto contents = contentsOfDirectory(path);
    if (!contents.value) return EIO;
    return contents.value->empty() ? 0 : ENOTEMPTY;
}

int FuseDelegate::removeDirectory(const std::string& path) {
    constexpr const char* function = "removeDirectory(atPath:)";
    debug(function, path);
    auto folder = directoriesController_->directory(path);
    if (folder && !folder.value()) {
        auto file = filesController_->file(path);
        return file && file.value() ? ENOTDIR : ENOENT;
    }
    if (const int problem = checkEmpty(path)) {
        warn(function, "Error removing directory: ", Error(kPosixDomain, problem, std::strerror(problem)));
        return problem;
    }
    auto removed = directoriesController_->removeDirectory(path);
    if (!removed) {
        warn(function, "Error removing directory: ", removed.error());
        return EPERM;
    }
    // The portal took the documents removed from the folder with it.
    filesController_->forgetRemovalsUnder(path);
    return 0;
}

int FuseDelegate::moveItem(const std::string& source, const std::string& destination) {
    return move(source, destination, std::nullopt);
}

int FuseDelegate::replaceItem(const std::string& source, const std::string& destination,
                              const std::string& replacedPath) {
    return move(source, destination, replacedPath);
}

std::optional<std::chrono::steady_clock::time_point> FuseDelegate::nextPutOffWork() {
    return filesController_->nextRemovalDue();
}

void FuseDelegate::doPutOffWork(bool ending) {
    filesController_->sendDueRemovals(ending);
}

int FuseDelegate::putOffWorkEvents() {
    return filesController_->removalEvents();
}

int FuseDelegate::move(const std::string& source, const std::string& destination,
                       const std::optional<std::string>& replacedPath) {
    constexpr const char* function = "moveItem(atPath:toPath:)";
    debug(function, source + " => " + destination);
    const auto fail = [&](const Error& error, int otherwise) {
        warn(function, "Error move file or directory: ", error);
        return errorNumber(error, otherwise);
    };
    auto sourceFolder = directoriesController_->directory(source);
    if (!sourceFolder) return fail(sourceFolder.error(), EPERM);
    auto sourceFile = filesController_->file(source);
    if (!sourceFile) return fail(sourceFile.error(), EPERM);
    if (!sourceFolder.value() && !sourceFile.value()) return ENOENT;
    if (source == destination) return 0;

    const auto sourceParent = parentPath(source);
    const auto targetParent = parentPath(destination);
    if (!sourceParent || !targetParent) return EPERM;
    if (auto parent = directoriesController_->directory(*targetParent); !parent || !parent.value()) return ENOENT;
    // Documents and folders cannot move from one client to another on the
    // portal; EXDEV makes tools copy and delete instead.
    if (filesController_->clientIdOfFolder(*sourceParent) != filesController_->clientIdOfFolder(*targetParent)) {
        return EXDEV;
    }

    auto targetFolder = directoriesController_->directory(destination);
    auto targetFile = filesController_->file(destination);
    const bool folderThere = targetFolder && targetFolder.value();
    const bool fileThere = targetFile && targetFile.value();
    // A name the portal may hold, in a folder that could not be listed, is
    // not moved onto: the portal would then hold two items of that name.
    if (!folderThere && !fileThere) {
        if (const int unchecked = uncheckedFolderError(destination)) {
            warn(function, "Error move file or directory: ",
                 Error(kPosixDomain, unchecked, "cannot tell whether the portal holds " + destination));
            return unchecked;
        }
    }

    if (sourceFolder.value()) {
        if (fileThere) return ENOTDIR;
        if (folderThere) {
            // An empty folder may be replaced, as rename(2) allows.
            if (const int problem = checkEmpty(destination)) return problem;
            if (auto removed = directoriesController_->removeDirectory(destination); !removed) {
                return fail(removed.error(), EPERM);
            }
            filesController_->forgetRemovalsUnder(destination);
        }
        auto moved = directoriesController_->moveDirectory(source, destination);
        if (!moved) return fail(moved.error(), EPERM);
        // Documents removed from the folder and still waiting go with it:
        // its removal under the new name takes them along.
        filesController_->followFolderMove(source, destination);
        return 0;
    }
    if (folderThere) return EISDIR;
    auto moved = filesController_->moveFile(source, destination, replacedPath);
    if (!moved) return fail(moved.error(), EPERM);
    return 0;
}

}  // namespace vellora::fuse
