#include "filesystem/FilesController.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <set>
#include <string_view>
#include <unordered_set>

#include "catalogue/DirectoriesController.h"
#include "catalogue/PortalWait.h"
#include "filesystem/UnsentFiles.h"
#include "foundation/DriveLog.h"
#include "foundation/FileRules.h"
#include "foundation/InternalConstants.h"
#include "foundation/PathStrings.h"
#include "rest/HttpError.h"

namespace vellora::fuse {
namespace {

using Entity = Dir::BackendEntity;

constexpr std::int16_t filePermissions = 0664;

BackendDate now() {
    return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

Error posixError(int code, const std::string& what) {
    return Error("NSPOSIXErrorDomain", code, what + ": " + std::strerror(code));
}

const char* modeName(FilesController::FileOpenMode mode) {
    switch (mode) {
        case FilesController::FileOpenMode::reading:
            return "reading";
        case FilesController::FileOpenMode::writing:
            return "writing";
        case FilesController::FileOpenMode::updating:
            return "updating";
    }
    return "";
}

void markSent(const std::string& localFile) {
    if (const auto cacheDir = internal::Constants::cacheDir()) UnsentFiles::markSent(*cacheDir, localFile);
}

// An edit the portal did not take is kept in the cache: the app tells the
// person where.
void announceKeptInCache(const std::string& localFile, const std::string& volumePath) {
    UnsentFiles::announceKept({volumePath, localFile, false});
}

// The client folder's id above a folder entry.
std::optional<std::int64_t> clientIdAbove(const std::optional<Dir>& folder, Transaction& t) {
    if (!folder) return std::nullopt;
    const auto client = folder->parentFor(Entity::client, t);
    return client ? client->backendEntityId : std::nullopt;
}

std::optional<Dir> folderOf(const File& file, Transaction& t) {
    return file.parentDir ? t.existing<Dir>(*file.parentDir) : std::nullopt;
}

// The name a document has on the portal: the stored record's, else the
// shown name with the file-system escapes undone.
std::string portalNameOf(const File& file, Transaction& t) {
    if (file.remote() && file.backendEntityId) {
        const auto row =
            t.fetchOne<BackendDocument>(EntityTraits<BackendDocument>::byId, IndexKey().add(*file.backendEntityId));
        if (row && row->name) return *row->name;
    }
    return portalNameFromVolumeName(file.name.value_or(""));
}

// The size the portal lists for a document entry; none for a local file.
// A download may not run far past it.
std::optional<std::int64_t> listedPortalSize(const File& file, Transaction& t) {
    if (!file.remote() || !file.backendEntityId) return std::nullopt;
    const auto row =
        t.fetchOne<BackendDocument>(EntityTraits<BackendDocument>::byId, IndexKey().add(*file.backendEntityId));
    if (row && row->fileSize) return *row->fileSize;
    return file.size;
}

// The entry a name in a folder stands for, by the drive's one rule for
// names: the entry shown under that very name; else the one entry shown
// under another spelling of the same portal name ("Tax: 2024.txt" and
// "Tax%3A 2024.txt"), or under the shortened form the drive shows for a
// portal name too long for the file system; else none. A name with a label
// ("notes (100001).txt") is reached only under a spelling of itself, so the
// typed name of two documents of one name always means the one shown
// without a label. Looking up, opening, creating, saving, renaming and
// removing all find their file this way.
std::optional<File> fileMeant(const std::string& atPath, Transaction& t) {
    if (auto entry = File::at(atPath, t)) return entry;
    const auto folderPath = parentPath(atPath);
    const std::string name = lastPathComponent(atPath);
    if (!folderPath || name.empty() || !hasOtherSpellings(name)) return std::nullopt;
    const std::string portalName = portalNameFromVolumeName(name);
    const auto shortened = filesystemFriendly(portalName);
    std::optional<File> found;
    bool ambiguous = false;
    t.forEach<File>(EntityTraits<File>::byPath, IndexKey().add(*folderPath), [&](const File& entry) {
        if (!entry.name || *entry.name == name) return;
        if (!volumeNameStandsFor(*entry.name, portalName) && entry.name != shortened) return;
        ambiguous = ambiguous || found.has_value();
        found = entry;
    });
    if (ambiguous) return std::nullopt;
    return found;
}

// Whether the name `typed` means an entry shown as `shown` in the same
// folder, by fileMeant's rule: the very name, another spelling of the same
// portal name, or the shortened form the drive shows for it. A labelled
// name means only itself.
bool nameMeansShown(const std::string& typed, const std::string& shown) {
    if (typed == shown) return true;
    if (!hasOtherSpellings(typed)) return false;
    const std::string portalName = portalNameFromVolumeName(typed);
    return volumeNameStandsFor(shown, portalName) || filesystemFriendly(portalName) == shown;
}

// Whether a removal the portal refused may work when asked again: the
// connection failed, the portal did not answer in time or had a fault of
// its own. A refusal of the request itself stays a refusal.
bool worthAskingAgain(const Error& error) {
    const auto status = statusCodeOf(error);
    return !status || *status >= 500 || *status == 408 || *status == 429;
}

// How often a removal is sent before the drive gives up on it.
constexpr int kRemovalAttempts = 3;

// Makes a new, empty file of its own at `stem`, or at the first free
// "<stem>-2", "<stem>-3" ...; never opens one that is there.
std::optional<std::string> newCacheFile(const std::filesystem::path& stem) {
    std::error_code error;
    const auto made = claimFreeName(
        stem, FreeNameStyle::dashed,
        [](const std::filesystem::path& candidate) {
            const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd < 0) return errno;
            ::close(fd);
            return 0;
        },
        error, 100);
    if (!made) return std::nullopt;
    return made->string();
}

std::optional<std::int64_t> localFileSize(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::int64_t>(info.st_size);
}

// True when `localPath` holds content the portal has not received.
bool listedAsUnsent(const std::string& localPath) {
    const auto cacheDir = internal::Constants::cacheDir();
    if (!cacheDir) return false;
    for (const auto& [file, volumePath] : UnsentFiles::list(*cacheDir)) {
        if (file == localPath) return true;
    }
    return false;
}

std::int64_t fileSizeOf(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 ? static_cast<std::int64_t>(info.st_size) : 0;
}

}  // namespace

struct FilesController::OpenFileHandle {
    std::string uuid;
    std::string path;
    FileOpenMode mode;
    int fd = -1;
    ObjectId fileObject = 0;
    std::string localPath;
    bool dirty = false;        // written since the content last reached the portal
    bool writeFailed = false;  // a write failed: the copy must not replace the portal's
    // A flush tried to send the content and failed: close(2) reported it,
    // the content is kept as unsent, and the release does not send it again
    // (which would hold the drive for a second full attempt).
    bool sendFailed = false;
    bool removed = false;  // the file was deleted on purpose while open
    // Bytes were written, or the size set, through this open (an open with
    // O_TRUNC alone does neither).
    bool written = false;
    // Opened with O_APPEND: writes go to the end of the copy. The kernel
    // leaves that to the file system, and the offset it sends is its own
    // idea of the end, which a change under another spelling of the name
    // may have made stale.
    bool append = false;

    ~OpenFileHandle() {
        if (fd >= 0) ::close(fd);
    }
};

FilesController::FilesController() : recoveryRoot(UnsentFiles::defaultRecoveryRoot()) {}
FilesController::~FilesController() = default;

std::size_t FilesController::openHandleCount() const {
    return fileHandles_.size();
}

std::shared_ptr<DataStack> FilesController::dataStack() {
    return dataStack_.get([] { return DataStack::defaultStack(); });
}

void FilesController::setDataStack(std::shared_ptr<DataStack> dataStack) {
    dataStack_.set(std::move(dataStack));
}

std::shared_ptr<DocumentsController> FilesController::documentsController() {
    return documentsController_.get([] { return std::make_shared<DocumentsController>(); });
}

void FilesController::setDocumentsController(std::shared_ptr<DocumentsController> controller) {
    documentsController_.set(std::move(controller));
}

FilesController::OpenFileHandle* FilesController::handle(const std::string& uuid) {
    for (const auto& h : fileHandles_) {
        if (h->uuid == uuid) return h.get();
    }
    return nullptr;
}

void FilesController::noteNewCopy(const std::string& localPath) {
    copySerials_[localPath] = ++lastCopySerial_;
}

FilesController::CopyOrigin FilesController::listedOrigin(const File& file, Transaction& t) {
    if (file.remote() && file.backendEntityId) {
        const auto row =
            t.fetchOne<BackendDocument>(EntityTraits<BackendDocument>::byId, IndexKey().add(*file.backendEntityId));
        if (row) return {row->uploadedAt, row->fileSize};
    }
    return {file.createdAt, file.size};
}

std::string FilesController::contentVersion(const std::string& uuid) {
    const auto* open = handle(uuid);
    struct stat st {};
    if (!open || open->fd < 0 || ::fstat(open->fd, &st) != 0) return {};
    // The serial tells two copies apart that the file system could not: a
    // copy made anew may reuse the inode, size and coarse time of the last.
    const auto serial = copySerials_.find(open->localPath);
    return std::to_string(serial == copySerials_.end() ? 0 : serial->second) + ":" + std::to_string(st.st_dev) + ":" +
           std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) +
           "." + std::to_string(st.st_mtim.tv_nsec);
}

std::string FilesController::portalNameFor(const File& file, Transaction& t) const {
    if (!file.remote()) {
        if (const auto kept = namesOfReplacedDocuments_.find(file.objectId); kept != namesOfReplacedDocuments_.end()) {
            return kept->second;
        }
    }
    return portalNameOf(file, t);
}

std::optional<std::int64_t> FilesController::documentOfCopy(const std::optional<std::string>& localPath) const {
    if (!localPath) return std::nullopt;
    const auto found = copyDocuments_.find(*localPath);
    if (found == copyDocuments_.end()) return std::nullopt;
    return found->second;
}

std::optional<std::int64_t> FilesController::replaceableDocument(const File& entry,
                                                                 const std::optional<std::string>& localCopy) const {
    if (!entry.remote() || !entry.backendEntityId || *entry.backendEntityId < 0) return std::nullopt;
    // No copy: what the name shows is the document itself.
    if (!localCopy) return entry.backendEntityId;
    if (documentOfCopy(localCopy) == entry.backendEntityId) return entry.backendEntityId;
    return std::nullopt;
}

void FilesController::noteDocumentLeft(const File& entry, const std::string& atPath, const std::string& portalName) {
    // Only a name that is not the portal name itself (a label, a shortened
    // name, another spelling), or that was reached under another spelling,
    // needs remembering: a file made next under any spelling of it shows
    // the name the removed one showed.
    if (!entry.name || (*entry.name == portalName && lastPathComponent(atPath) == *entry.name)) return;
    // A few at a time: the file that replaces one is made right after.
    if (namesOfRemovedDocuments_.size() >= 64) namesOfRemovedDocuments_.clear();
    const LeftName left{portalName, *entry.name};
    namesOfRemovedDocuments_[joinPath(entry.path.value_or(""), *entry.name)] = left;
    namesOfRemovedDocuments_[atPath] = left;
}

std::map<std::string, FilesController::LeftName>::iterator FilesController::leftNameMeant(const std::string& folderPath,
                                                                                          const std::string& name,
                                                                                          const std::string& atPath) {
    // The very path first; else a document removed from under another
    // spelling of the name (the kernel sends a removal through the name
    // the folder shows, whichever spelling the program typed).
    if (const auto exact = namesOfRemovedDocuments_.find(atPath); exact != namesOfRemovedDocuments_.end()) return exact;
    for (auto it = namesOfRemovedDocuments_.begin(); it != namesOfRemovedDocuments_.end(); ++it) {
        if (it->first == joinPath(folderPath, it->second.shownName) &&
            spellSamePortalName(it->second.shownName, name)) {
            return it;
        }
    }
    return namesOfRemovedDocuments_.end();
}

void FilesController::markCopyUnsent(const std::string& localPath, const std::string& volumePath) {
    if (const auto cacheDir = internal::Constants::cacheDir()) {
        UnsentFiles::markUnsent(*cacheDir, localPath, volumePath, documentOfCopy(localPath));
    }
}

bool FilesController::holdsKeptEdit(const File& entry) const {
    if (!entry.localPath || !listedAsUnsent(*entry.localPath)) return false;
    return entry.remote() || keptEdits_.contains(entry.objectId);
}

bool FilesController::keepEditLeaving(const File& entry, const std::string& atPath) {
    const bool kept = holdsKeptEdit(entry);
    keptEdits_.erase(entry.objectId);
    if (!kept) return false;
    const auto cacheDir = internal::Constants::cacheDir();
    if (!cacheDir) return false;
    // The person asked for the file to go, not knowing that what it held
    // never reached the portal (or that another desk replaced the document
    // it was an edit of): the edit is kept where the unmount keeps edits.
    // preserve() tells the person where; a copy it could not move stays in
    // the cache, listed, for the next unmount.
    const auto moved = UnsentFiles::preserve(*cacheDir, recoveryRoot, std::chrono::system_clock::now(),
                                             std::filesystem::path(*entry.localPath));
    VL_LOG_WARN("the file " + atPath + " left the drive holding an edit the portal never received; " +
                (moved.empty() ? "it stays in " + *entry.localPath : "it is kept at " + moved.front().string()));
    copyDocuments_.erase(*entry.localPath);
    copyOrigins_.erase(*entry.localPath);
    return true;
}

void FilesController::noteOvertakenEdits(const std::vector<const BackendDocument*>& rows, const Dir& folder,
                                         Transaction& t) {
    const auto cacheDir = internal::Constants::cacheDir();
    if (!cacheDir) return;
    const auto unsent = UnsentFiles::list(*cacheDir);
    if (unsent.empty()) return;
    const std::string folderPath = folder.pathForChildren();
    for (const auto& [file, volumePath] : unsent) {
        if (parentPath(volumePath) != folderPath) continue;
        const auto startedFrom = UnsentFiles::startedFrom(*cacheDir, file);
        if (!startedFrom) continue;
        const std::string shown = lastPathComponent(volumePath);
        // Still listed: the edit is of the document its name shows.
        // Replaced: the portal lists another document under its name.
        bool listed = false, replaced = false;
        for (const auto* row : rows) {
            listed = listed || row->id_ == startedFrom;
            replaced = replaced || (row->name && showsPortalName(shown, *row->name));
        }
        if (listed || !replaced) continue;
        std::error_code error;
        if (!std::filesystem::is_regular_file(file, error)) continue;
        std::optional<File> holder;
        t.forEach<File>(EntityTraits<File>::byPath, IndexKey().add(folderPath), [&](const File& entry) {
            if (entry.localPath == file.string()) holder = entry;
        });
        // Already a file of this computer, or read through another entry.
        if (holder && (!holder->remote() || holder->backendEntityId != startedFrom)) continue;
        if (!holder) {
            // An edit an earlier mount kept: it shows under the name it was
            // made through, unless another entry holds that name.
            const auto other = File::at(joinPath(folderPath, shown), t);
            if (other || Dir::at(joinPath(folderPath, shown), t)) continue;
            holder = t.create<File>();
            holder->name = shown;
            holder->parentDir = folder.objectId;
            holder->path = folderPath;
            holder->localPath = file.string();
            holder->permissions = filePermissions;
            struct stat info {};
            if (::stat(file.c_str(), &info) == 0) {
                holder->createdAt = BackendDate(std::chrono::milliseconds(
                    static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1'000'000));
            }
        } else {
            holder->createdAt = modificationDate(*holder);
        }
        holder->isRemote = 0;
        holder->backendEntityId = -1;
        if (const auto size = localFileSize(file.string())) holder->size = *size;
        t.update(*holder);
        keptEdits_.insert(holder->objectId);
        copyDocuments_[file.string()] = *startedFrom;
        copyOrigins_.erase(file.string());
        VL_LOG_WARN("the document " + std::to_string(*startedFrom) + " of " + joinPath(folderPath, shown) +
                    " was replaced on the portal by someone else while an edit of it was kept here; the edit shows "
                    "as a file of this computer, the newer document beside it");
    }
}

BackendDate FilesController::noteLocalChange(ObjectId fileObject) {
    const auto at = now();
    localDates_.insert_or_assign(fileObject, LocalDate{at, std::nullopt, std::nullopt});
    return at;
}

bool FilesController::localDateHolds(const LocalDate& local, const std::optional<std::int64_t>& document) {
    return !local.document || local.document == document;
}

void FilesController::noteSentAs(ObjectId fileObject, std::int64_t document, const std::optional<BackendDate>& shown) {
    auto found = localDates_.find(fileObject);
    if (found == localDates_.end()) {
        // Content sent without a change made in this session (an edit an
        // earlier one kept): the date shown before the send stays.
        if (!shown) return;
        found = localDates_.emplace(fileObject, LocalDate{*shown, std::nullopt, std::nullopt}).first;
    }
    found->second.document = document;
    found->second.listedDate.reset();
}

void FilesController::checkLocalDate(const File& entry, const BackendDocument& row, bool partialUpdate) {
    const auto found = localDates_.find(entry.objectId);
    if (found == localDates_.end()) return;
    auto& local = found->second;
    // Not sent yet: the local content is what the file holds.
    if (!local.document) return;
    if (!localDateHolds(local, row.id_)) {
        localDates_.erase(found);
    } else if (!local.listedDate) {
        // The answer to our own upload carries no date of the portal's;
        // the first full listing tells the one it keeps.
        if (!partialUpdate) local.listedDate = row.uploadedAt;
    } else if (row.uploadedAt != local.listedDate) {
        localDates_.erase(found);
    }
}

std::optional<BackendDate> FilesController::modificationDate(const File& entry) const {
    if (const auto found = localDates_.find(entry.objectId); found != localDates_.end()) {
        const auto& local = found->second;
        if (localDateHolds(local, entry.backendEntityId)) return local.at;
    }
    return entry.createdAt;
}

Result<std::optional<File>> FilesController::file(const std::string& atPath) {
    return dataStack()->perform([&](Transaction& t) { return fileMeant(atPath, t); });
}

std::optional<std::string> FilesController::cachePathForFile(const std::string& atPath) {
    auto localPath = dataStack()->perform([&](Transaction& t) -> std::optional<std::string> {
        const auto entry = fileMeant(atPath, t);
        return entry ? entry->localPath : std::nullopt;
    });
    if (!localPath || !localPath.value()) return std::nullopt;
    std::error_code error;
    if (!std::filesystem::is_regular_file(*localPath.value(), error)) return std::nullopt;
    return localPath.value();
}

std::optional<std::int64_t> FilesController::clientIdOfFolder(const std::string& folderPath) {
    auto id = dataStack()->perform([&](Transaction& t) { return clientIdAbove(Dir::at(folderPath, t), t); });
    return id ? id.value() : std::nullopt;
}

Result<std::vector<std::string>> FilesController::prepareItems(const std::string& atPath) {
    if (auto refreshed = refreshItems(atPath); !refreshed) return refreshed.error();
    const std::string listedPath = pathFromComponents(pathComponents(atPath));
    return dataStack()->perform([&](Transaction& t) {
        std::vector<std::string> names;
        t.forEach<File>(EntityTraits<File>::byPath, IndexKey().add(listedPath), [&](const File& file) {
            if (file.name) names.push_back(*file.name);
        });
        return names;
    });
}

Result<Unit> FilesController::refreshItems(const std::string& atPath) {
    const auto components = pathComponents(atPath);
    const std::string listedPath = pathFromComponents(components);
    if (components.size() >= 3) {
        struct Ids {
            std::int64_t client;
            std::int64_t folder;
        };
        auto ids = dataStack()->perform([&](Transaction& t) -> std::optional<Ids> {
            const auto folder = Dir::at(listedPath, t);
            // A folder that is not on the portal has nothing to fetch.
            if (!folder || !folder->remote() || !folder->backendEntityId || *folder->backendEntityId < 0) {
                return std::nullopt;
            }
            const auto client = clientIdAbove(folder, t);
            if (!client) return std::nullopt;
            return Ids{*client, *folder->backendEntityId};
        });
        if (!ids) return ids.error();
        if (const auto& found = ids.value()) {
            auto downloaded = waitForPortal<std::vector<BackendDocument>>(
                [&](auto done) { downloadDocuments(found->client, found->folder, std::move(done)); });
            if (!downloaded) return downloaded.error();
            if (auto processed = process(downloaded.value(), listedPath); !processed) return processed.error();
        }
    }
    return Unit{};
}

void FilesController::downloadDocuments(std::int64_t client, std::int64_t folder,
                                        std::function<void(Result<std::vector<BackendDocument>>)> completion) {
    documentsController()->downloadDirectoryDocuments(client, DocumentsController::RootDir::dirId(folder),
                                                      std::move(completion));
}

Result<Unit> FilesController::processDocuments(const std::vector<BackendDocument>& documents,
                                               const std::string& atPath) {
    return process(documents, pathFromComponents(pathComponents(atPath)));
}

Result<Unit> FilesController::process(const std::vector<BackendDocument>& documents, const std::string& parentDirPath,
                                      bool partialUpdate) {
    // A file written through an open handle and not yet sent is larger or
    // smaller here than on the portal: its size stays the local copy's.
    std::set<ObjectId> unsentWrites;
    // A copy open for writing is never dropped under its writer.
    std::set<ObjectId> openForWriting;
    for (const auto& h : fileHandles_) {
        if (h->dirty) unsentWrites.insert(h->fileObject);
        if (h->mode != FileOpenMode::reading) openForWriting.insert(h->fileObject);
    }
    // Copies whose document changed on the portal: gone from their entries
    // in the transaction, from the disk after it.
    std::vector<std::string> staleCopies;
    const auto removing = documentsBeingRemoved();
    auto processed = dataStack()->perform([&](Transaction& t) {
        const auto folder = Dir::at(parentDirPath, t);
        if (!folder) return;
        const std::string folderPath = folder->pathForChildren();

        // The documents as this transaction holds them, read in place: a
        // listing of a large folder that the portal answered as before must
        // cost little more than reading it.
        std::vector<const BackendDocument*> rows;
        rows.reserve(documents.size());
        for (const auto& document : documents) {
            const auto* row = t.peek<BackendDocument>(document.objectId);
            if (!row || !row->id_) continue;
            // Removed here and not yet deleted on the portal: not shown again.
            if (!removing.empty() && removing.count(*row->id_)) continue;
            rows.push_back(row);
        }
        if (!partialUpdate) noteOvertakenEdits(rows, *folder, t);
        std::vector<std::int64_t> ids;
        ids.reserve(rows.size());
        for (const auto* row : rows) ids.push_back(*row->id_);
        std::sort(ids.begin(), ids.end());
        const auto written = [&](const std::optional<std::int64_t>& id) {
            return id && std::binary_search(ids.begin(), ids.end(), *id);
        };

        // Names in one folder stay unique, and by the portal name each
        // spelling stands for ("co:lon.txt" and "co%3Alon.txt" are one
        // name): an entry keeps the name it shows while that still shows its
        // document (showsPortalName: through a save, whose new portal id the
        // name does not follow); the other documents get theirs in the order
        // of their portal ids, the lowest the plain name, the others their
        // id ("name (id).ext", or "name (id-2).ext" and so on when even that
        // is held). Folders, local files and (when nothing is swept) other
        // documents keep theirs.
        // For a whole answer the names held in the folder are gathered in
        // one pass over it; a single document looks its few names up.
        std::deque<std::string> decodedKeys;
        const auto keyOf = [&](std::string_view name) -> std::string_view {
            if (name.find('%') == std::string_view::npos) return name;
            return decodedKeys.emplace_back(portalNameFromVolumeName(name));
        };
        std::optional<std::unordered_set<std::string_view>> held;
        if (rows.size() > 1) {
            held.emplace();
            const auto folderKey = IndexKey().add(folderPath);
            held->reserve(t.fetchCount<File>(EntityTraits<File>::byPath, folderKey) +
                          t.fetchCount<Dir>(EntityTraits<Dir>::byPath, folderKey));
            t.forEach<Dir>(EntityTraits<Dir>::byPath, folderKey, [&](const Dir& dir) {
                if (dir.name) held->insert(keyOf(*dir.name));
            });
            t.forEach<File>(EntityTraits<File>::byPath, folderKey, [&](const File& file) {
                // The cheap test first: in a whole answer most entries are
                // portal documents, which this answer names anyway.
                if (file.name && (!file.remote() || partialUpdate) && !written(file.backendEntityId)) {
                    held->insert(keyOf(*file.name));
                }
            });
        }
        // The name of a document whose removal waits stays its own for the
        // wait: a newer document the portal lists under it (another desk
        // replaced it, and this computer never read theirs) shows under a
        // label, so that the new file of a replace (`mv -f` from another
        // file system) is made, and goes up beside it.
        const auto heldByRemoval = [&](const std::string& name) {
            return std::any_of(waitingRemovals_.begin(), waitingRemovals_.end(), [&](const WaitingRemoval& removal) {
                return removal.folderPath == folderPath &&
                       (removal.shownName == name || spellSamePortalName(removal.shownName, name));
            });
        };
        const auto heldByOthers = [&](const std::string& name) {
            if (!waitingRemovals_.empty() && heldByRemoval(name)) return true;
            if (held) return held->contains(keyOf(name));
            const auto folderKey = IndexKey().add(folderPath);
            const bool spelledOtherwise = hasOtherSpellings(name);
            const auto sameName = [&](const std::string& other) {
                return other == name || (spelledOtherwise && spellSamePortalName(other, name));
            };
            bool held = false;
            const auto note = [&](const File& file) {
                if (file.name && sameName(*file.name) && !written(file.backendEntityId) &&
                    (!file.remote() || partialUpdate)) {
                    held = true;
                }
            };
            if (!spelledOtherwise) {
                const auto key = IndexKey().add(folderPath).add(name);
                if (t.fetchCount<Dir>(EntityTraits<Dir>::byPathAndName, key) > 0) return true;
                t.forEach<File>(EntityTraits<File>::byPathAndName, key, note);
                return held;
            }
            t.forEach<Dir>(EntityTraits<Dir>::byPath, folderKey, [&](const Dir& dir) {
                if (dir.name && sameName(*dir.name)) held = true;
            });
            t.forEach<File>(EntityTraits<File>::byPath, folderKey, note);
            return held;
        };
        // Each document with its entry (none yet for a new one) and the name
        // the entry is to show, in the order of the portal's ids.
        struct Planned {
            std::size_t position;  // in the answer
            const BackendDocument* row;
            const File* entry;
            std::optional<std::string> name;
            // The entry shows its local copy's size, not the listed one:
            // edits not yet sent, or a copy of the document as listed.
            bool keepsSize = false;
            // The document changed on the portal since its copy was made.
            bool dropsCopy = false;
        };
        std::vector<Planned> plan;
        plan.reserve(rows.size());
        // The folder's own entries by portal id, gathered in one pass: most
        // documents of an answer are found there without a look-up each. The
        // same pass notes the folder's portal entries, the ones a full
        // answer that lacks them removes.
        std::vector<std::pair<std::int64_t, const File*>> inFolder;
        std::optional<std::vector<ObjectId>> portalEntries;
        if (rows.size() > 1) {
            portalEntries.emplace();
            t.forEach<File>(EntityTraits<File>::byParentDir, IndexKey().add(folder->objectId, 0),
                            [&](const File& file) {
                                if (file.backendEntityId) inFolder.emplace_back(*file.backendEntityId, &file);
                                if (file.remote()) portalEntries->push_back(file.objectId);
                            });
            // Stable: of two entries with one id, the first made comes first.
            // Entries made in the order of the portal's ids (most) need no
            // sort.
            const auto byId = [](const auto& a, const auto& b) { return a.first < b.first; };
            if (!std::is_sorted(inFolder.begin(), inFolder.end(), byId)) {
                std::stable_sort(inFolder.begin(), inFolder.end(), byId);
            }
        }
        const auto entryFor = [&](std::int64_t id) -> const File* {
            const auto found = std::lower_bound(inFolder.begin(), inFolder.end(), id,
                                                [](const auto& entry, std::int64_t key) { return entry.first < key; });
            if (found != inFolder.end() && found->first == id) return found->second;
            return t.peekOne<File>(EntityTraits<File>::byBackendEntityId, IndexKey().add(id));
        };
        for (std::size_t i = 0; i < rows.size(); ++i) plan.push_back({i, rows[i], entryFor(*rows[i]->id_), {}, {}, {}});
        // An answer in the order of the ids (the portal's usual order)
        // needs no sort.
        const auto byId = [](const auto& a, const auto& b) { return *a.row->id_ < *b.row->id_; };
        if (!std::is_sorted(plan.begin(), plan.end(), byId)) std::stable_sort(plan.begin(), plan.end(), byId);
        // The names given so far, by the portal name each stands for.
        std::unordered_set<std::string_view> taken;
        taken.reserve(plan.size());
        // Names that entries keep are given first, so that a new document
        // of the same name never takes one from under the program that saved
        // it.
        const auto keepsName = [](const Planned& planned) {
            const auto* entry = planned.entry;
            return entry && entry->name && showsPortalName(*entry->name, *planned.row->name);
        };
        for (const bool keeping : {true, false}) {
            for (auto& planned : plan) {
                const auto* row = planned.row;
                if (!row->name || keepsName(planned) != keeping) continue;
                auto name = keeping ? planned.entry->name : filesystemFriendly(*row->name);
                const auto isTaken = [&](const std::string& n) { return taken.contains(keyOf(n)) || heldByOthers(n); };
                if (name && isTaken(*name)) name = freeNameWithId(*name, *row->id_, isTaken);
                planned.name = std::move(name);
                if (planned.name) taken.insert(keyOf(*planned.name));
            }
        }

        // Only an entry that differs from what it is to show is written: an
        // unchanged one is neither copied nor re-indexed. The pointers into
        // the store are not used past the first write.
        std::vector<Planned> changed;
        std::vector<ObjectId> listed;
        listed.reserve(plan.size());
        for (auto& planned : plan) {
            const auto* row = planned.row;
            const auto* entry = planned.entry;
            planned.keepsSize = entry && unsentWrites.contains(entry->objectId);
            if (entry && !localDates_.empty()) checkLocalDate(*entry, *row, partialUpdate);
            if (entry && entry->localPath && !planned.keepsSize) {
                // Whether the local copy is still the document's content,
                // told by the date and size the portal lists for it.
                const CopyOrigin listedNow{row->uploadedAt, row->fileSize};
                const auto origin = copyOrigins_.find(*entry->localPath);
                if (origin == copyOrigins_.end()) {
                    // A copy the drive sent itself: a full listing names the
                    // document it became.
                    if (!partialUpdate) copyOrigins_.emplace(*entry->localPath, listedNow);
                } else if (origin->second == listedNow) {
                    planned.keepsSize = true;
                } else if (!openForWriting.contains(entry->objectId) && !listedAsUnsent(*entry->localPath)) {
                    planned.dropsCopy = true;
                }
            }
            const bool unchanged =
                !planned.dropsCopy && entry && entry->name == planned.name && entry->createdAt == row->uploadedAt &&
                (planned.keepsSize || entry->size == row->fileSize) && entry->parentDir == folder->objectId &&
                entry->path == folderPath && entry->isRemote == std::optional<std::int8_t>(1) &&
                entry->permissions == std::optional<std::int16_t>(filePermissions);
            if (unchanged) {
                listed.push_back(entry->objectId);
            } else {
                changed.push_back(std::move(planned));
            }
        }
        // New entries are made in the order of the answer.
        std::sort(changed.begin(), changed.end(), [](const auto& a, const auto& b) { return a.position < b.position; });
        for (auto& planned : changed) {
            const BackendDocument& row = *planned.row;
            auto entry = t.fetchOne<File>(EntityTraits<File>::byBackendEntityId, IndexKey().add(*row.id_));
            if (!entry) entry = t.create<File>();
            entry->backendEntityId = *row.id_;
            entry->name = std::move(planned.name);
            entry->createdAt = row.uploadedAt;
            if (planned.dropsCopy && entry->localPath) {
                staleCopies.push_back(*entry->localPath);
                entry->localPath.reset();
            }
            if (!planned.keepsSize) entry->size = row.fileSize;
            entry->parentDir = folder->objectId;
            entry->path = folderPath;
            entry->isRemote = 1;
            entry->permissions = filePermissions;
            t.update(*entry);
            listed.push_back(entry->objectId);
        }
        if (partialUpdate) return;
        if (!portalEntries) return folder->deleteChildrenFilesKeeping(listed, t);
        // Entries written above are all listed, so the ones noted before the
        // writes are the only ones that can be stale.
        std::sort(listed.begin(), listed.end());
        for (const auto id : *portalEntries) {
            if (!std::binary_search(listed.begin(), listed.end(), id)) t.remove<File>(id);
        }
    });
    for (const auto& stale : staleCopies) {
        VL_LOG_INFO("a document changed on the portal; its old local copy " + stale + " is removed");
        copyOrigins_.erase(stale);
        copyDocuments_.erase(stale);
        // Opens of the old copy keep reading it through their descriptors.
        ::unlink(stale.c_str());
    }
    return processed;
}

std::optional<std::string> FilesController::unsentEditOf(ObjectId fileObject) {
    const auto cacheDir = internal::Constants::cacheDir();
    if (!cacheDir) return std::nullopt;
    const auto listed = UnsentFiles::list(*cacheDir);
    if (listed.empty()) return std::nullopt;
    auto found = dataStack()->perform([&](Transaction& t) -> std::optional<std::string> {
        for (const auto& [file, volumePath] : listed) {
            const auto meant = fileMeant(volumePath, t);
            if (!meant || meant->objectId != fileObject) continue;
            std::error_code error;
            if (!std::filesystem::is_regular_file(file, error)) continue;
            // Only a file no entry of the folder holds: one that does is
            // that entry's copy.
            bool held = false;
            t.forEach<File>(EntityTraits<File>::byPath, IndexKey().add(meant->path.value_or("")),
                            [&](const File& entry) { held = held || entry.localPath == file.string(); });
            if (held) continue;
            return file.string();
        }
        return std::nullopt;
    });
    if (!found || !found.value()) return std::nullopt;
    // The edit is of the document it started from, which may no longer be
    // the one its name shows: a save of it then goes up beside that one.
    if (const auto document = UnsentFiles::startedFrom(*cacheDir, *found.value())) {
        copyDocuments_[*found.value()] = *document;
    } else {
        copyDocuments_.erase(*found.value());
    }
    VL_LOG_WARN(
        "an edit that an earlier session could not send is the newest content of the document; it is read "
        "from " +
        *found.value());
    return found.value();
}

Result<std::string> FilesController::ensureLocalCopy(const std::string& atPath) {
    if (auto cached = cachePathForFile(atPath)) return *cached;
    if (auto found = file(atPath); found && found.value()) {
        if (auto kept = unsentEditOf(found.value()->objectId)) {
            copyOrigins_.erase(*kept);
            noteNewCopy(*kept);
            (void)dataStack()->perform([&](Transaction& t) {
                if (auto entry = t.existing<File>(found.value()->objectId)) {
                    entry->localPath = *kept;
                    if (const auto size = localFileSize(*kept)) entry->size = *size;
                    t.update(*entry);
                }
            });
            return *kept;
        }
    }
    struct Ids {
        std::int64_t document;
        std::int64_t client;
        std::optional<std::int64_t> listedSize;
        CopyOrigin origin;
    };
    auto ids = dataStack()->perform([&](Transaction& t) -> Result<Ids> {
        const auto entry = fileMeant(atPath, t);
        if (!entry) return posixError(ENOENT, atPath);
        const auto client = clientIdAbove(folderOf(*entry, t), t);
        if (!entry->remote() || !entry->backendEntityId || !client) return Error(FuseError::unableToOpenFile);
        return Ids{*entry->backendEntityId, *client, listedPortalSize(*entry, t), listedOrigin(*entry, t)};
    });
    if (!ids) return ids.error();
    const auto documents = documentsController();
    auto downloaded = waitForPortal<std::string>([&](auto done) {
        documents->download(ids.value().document, ids.value().client, std::move(done), ids.value().listedSize);
    });
    if (!downloaded) return downloaded.error();
    noteNewCopy(downloaded.value());
    copyOrigins_[downloaded.value()] = ids.value().origin;
    copyDocuments_[downloaded.value()] = ids.value().document;
    const auto copySize = localFileSize(downloaded.value());
    auto stored = dataStack()->perform([&](Transaction& t) {
        if (auto entry = fileMeant(atPath, t)) {
            entry->localPath = downloaded.value();
            if (copySize) entry->size = *copySize;
            t.update(*entry);
        }
    });
    if (!stored) return stored.error();
    return downloaded.value();
}

Result<bool> FilesController::prepareFileHandle(const std::string& uuid, const std::string& atPath, FileOpenMode mode,
                                                bool withoutDownload, bool truncate, bool append) {
    VL_LOG_INFO("uuid: " + uuid);
    if (handle(uuid)) return true;
    const bool emptying = truncate && mode != FileOpenMode::reading;

    struct Found {
        ObjectId object;
        bool remote;
        std::optional<std::int64_t> document;
        std::optional<std::int64_t> client;
        std::optional<std::int64_t> listedSize;
        CopyOrigin origin;
    };
    auto found = dataStack()->perform([&](Transaction& t) -> Result<Found> {
        const auto entry = fileMeant(atPath, t);
        if (!entry) return posixError(ENOENT, atPath);
        return Found{entry->objectId,
                     entry->remote(),
                     entry->backendEntityId,
                     clientIdAbove(folderOf(*entry, t), t),
                     listedPortalSize(*entry, t),
                     listedOrigin(*entry, t)};
    });
    if (!found) return found.error();
    const auto& entry = found.value();

    std::optional<std::string> localPath = cachePathForFile(atPath);
    if (!localPath && entry.remote && entry.document && entry.client) {
        if (auto kept = emptying ? std::nullopt : unsentEditOf(entry.object)) {
            localPath = std::move(kept);
            copyOrigins_.erase(*localPath);
        } else if (emptying) {
            // The old content is not needed: an empty copy will do.
            const auto cacheDir = internal::Constants::cacheDir();
            std::error_code folderError;
            if (!cacheDir || (!std::filesystem::is_directory(*cacheDir, folderError) &&
                              !std::filesystem::create_directories(*cacheDir, folderError))) {
                return Error(FuseError::diskError);
            }
            ::chmod(cacheDir->c_str(), 0700);
            // A file of its own: one already in the cache belongs to another
            // entry (an edit of an earlier version that is still unsent).
            const auto path = newCacheFile(
                *cacheDir / ("Vellora_" + std::to_string(*entry.client) + "_" + std::to_string(*entry.document)));
            if (!path) return Error(FuseError::diskError);
            localPath = path;
            // Not the portal's content: it is this open's to send, in place
            // of the document this open names.
            copyOrigins_.erase(*path);
            copyDocuments_[*path] = *entry.document;
        } else if (withoutDownload) {
            return false;
        } else {
            const auto documents = documentsController();
            auto downloaded = waitForPortal<std::string>([&](auto done) {
                documents->download(*entry.document, *entry.client, std::move(done), entry.listedSize);
            });
            if (!downloaded) return downloaded.error();
            localPath = downloaded.value();
            copyOrigins_[*localPath] = entry.origin;
            copyDocuments_[*localPath] = *entry.document;
        }
        noteNewCopy(*localPath);
        const auto copySize = localFileSize(*localPath);
        auto stored = dataStack()->perform([&](Transaction& t) {
            if (auto row = t.existing<File>(entry.object)) {
                row->localPath = localPath;
                // What was downloaded is what reads see, whatever size the
                // listing gave.
                if (copySize) row->size = *copySize;
                t.update(*row);
            }
        });
        if (!stored) return stored.error();
    }
    if (!localPath) {
        if (withoutDownload) return false;
        return Error(FuseError::unableToOpenFile);
    }

    const int fd = ::open(localPath->c_str(), (mode == FileOpenMode::reading ? O_RDONLY : O_RDWR) | O_CLOEXEC);
    if (fd < 0) {
        if (withoutDownload) return false;
        return Error(FuseError::unableToOpenFile);
    }
    auto opened = std::make_unique<OpenFileHandle>();
    opened->uuid = uuid;
    opened->path = atPath;
    opened->mode = mode;
    opened->fd = fd;
    opened->fileObject = entry.object;
    opened->localPath = *localPath;
    opened->append = append && mode != FileOpenMode::reading;
    if (emptying) {
        if (::ftruncate(fd, 0) != 0) return posixError(errno, "truncate " + atPath);
        opened->dirty = true;
        noteLocalChange(entry.object);
        markCopyUnsent(*localPath, atPath);
        (void)dataStack()->perform([&](Transaction& t) {
            if (auto row = t.existing<File>(entry.object)) {
                row->size = 0;
                t.update(*row);
            }
        });
    }
    fileHandles_.push_back(std::move(opened));
    return true;
}

Result<std::size_t> FilesController::readFile(const std::string& handleUUID, const std::string& atPath, char* buffer,
                                              std::size_t size, std::uint64_t offset) {
    auto* h = handle(handleUUID);
    if (!h) return Error(FuseError::unableToOpenFile);
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(h->fd, buffer + done, size - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            if (errno == EINTR) continue;
            return posixError(errno, "read " + atPath);
        }
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    // Sizes and offsets only: a file's content (often a client's private
    // data) never goes into the log, not even its first bytes.
    VL_LOG_INFO("reading file " + atPath + ", mode " + modeName(h->mode) + ", offset " + std::to_string(offset) + ", " +
                std::to_string(done) + " bytes");
    return done;
}

Result<Unit> FilesController::writeFile(const std::string& handleUUID, const std::string& atPath, const char* data,
                                        std::size_t size, std::uint64_t offset, bool pageWrite) {
    auto* h = handle(handleUUID);
    if (!h) return Error(FuseError::unableToOpenFile);
    if (h->append && !pageWrite) offset = static_cast<std::uint64_t>(fileSizeOf(h->fd));
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put = ::pwrite(h->fd, data + done, size - done, static_cast<off_t>(offset + done));
        if (put < 0) {
            if (errno == EINTR) continue;
            h->writeFailed = true;
            return posixError(errno, "write " + atPath);
        }
        done += static_cast<std::size_t>(put);
    }
    if (!h->dirty) markCopyUnsent(h->localPath, atPath);
    h->dirty = true;
    h->written = true;
    h->sendFailed = false;
    noteLocalChange(h->fileObject);
    // The size is the copy's real size: a write before the end changes none.
    const auto size64 = fileSizeOf(h->fd);
    auto stored = dataStack()->perform([&](Transaction& t) {
        if (auto row = t.existing<File>(h->fileObject)) {
            row->size = size64;
            t.update(*row);
        }
    });
    VL_LOG_INFO("writing file " + atPath + ", mode " + modeName(h->mode) + ", offset " + std::to_string(offset) + ", " +
                std::to_string(size) + " bytes");
    return stored;
}

Result<Unit> FilesController::truncateFile(const std::optional<std::string>& handleUUID, const std::string& atPath,
                                           std::uint64_t size) {
    if (handleUUID) {
        if (auto* h = handle(*handleUUID); h && h->mode != FileOpenMode::reading) {
            if (::ftruncate(h->fd, static_cast<off_t>(size)) != 0) return posixError(errno, "truncate " + atPath);
            if (!h->dirty) markCopyUnsent(h->localPath, atPath);
            h->dirty = true;
            h->written = true;
            h->sendFailed = false;
            noteLocalChange(h->fileObject);
            return dataStack()->perform([&](Transaction& t) {
                if (auto row = t.existing<File>(h->fileObject)) {
                    row->size = static_cast<std::int64_t>(size);
                    t.update(*row);
                }
            });
        }
    }
    // A truncation by path: change the copy and send it now.
    auto localPath = ensureLocalCopy(atPath);
    if (!localPath) return localPath.error();
    if (::truncate(localPath.value().c_str(), static_cast<off_t>(size)) != 0) {
        return posixError(errno, "truncate " + atPath);
    }
    auto object = dataStack()->perform([&](Transaction& t) -> Result<ObjectId> {
        auto row = fileMeant(atPath, t);
        if (!row) return posixError(ENOENT, atPath);
        row->size = static_cast<std::int64_t>(size);
        t.update(*row);
        return row->objectId;
    });
    if (!object) return object.error();
    noteLocalChange(object.value());
    markCopyUnsent(localPath.value(), atPath);
    return writeBack(object.value(), atPath, localPath.value());
}

Result<Unit> FilesController::writeBack(ObjectId fileObject, const std::string& atPath,
                                        const std::string& handleLocalPath) {
    struct Target {
        bool remote = false;
        std::optional<std::int64_t> document;
        std::optional<std::string> name;
        std::string portalName;
        std::optional<std::string> localPath;
        std::optional<std::int64_t> folder;
        std::string folderPath;
        std::optional<std::int64_t> client;
        // The entry the edit was made through, not another found by its
        // name after that one left the drive.
        bool sameEntry = true;
        // What the save may delete (replaceableDocument).
        std::optional<std::int64_t> replaced;
    };
    auto target = dataStack()->perform([&](Transaction& t) -> std::optional<Target> {
        Target out;
        auto entry = t.existing<File>(fileObject);
        if (!entry) {
            entry = fileMeant(atPath, t);
            out.sameEntry = false;
        }
        if (!entry) return std::nullopt;
        out.remote = entry->remote();
        out.document = entry->backendEntityId;
        out.name = entry->name;
        out.portalName = portalNameFor(*entry, t);
        // Another entry's copy is that entry's content: the edit is this
        // open's copy.
        out.localPath = out.sameEntry ? entry->localPath : std::optional<std::string>(handleLocalPath);
        out.replaced = replaceableDocument(*entry, out.localPath);
        const auto folder = folderOf(*entry, t);
        if (folder) {
            out.folder = folder->backendEntityId;
            out.folderPath = folder->pathForChildren();
        }
        out.client = clientIdAbove(folder, t);
        return out;
    });
    if (!target) return target.error();
    if (!target.value()) {
        // The entry went away (a listing no longer found the document) while
        // the file was being edited: the edits stay on this machine.
        markCopyUnsent(handleLocalPath, atPath);
        announceKeptInCache(handleLocalPath, atPath);
        VL_LOG_ERROR("the file " + atPath + " is no longer on the drive; its edits are kept in " + handleLocalPath);
        return Error(FuseError::unableToSaveFile);
    }
    const auto& found = *target.value();
    // A new file under a temporary name stays local until it is renamed.
    if (!found.remote && (!found.name || isTempFileName(*found.name))) return Unit{};
    if (!found.localPath || !found.folder || *found.folder < 0 || !found.client) {
        return Error(FuseError::unableToSaveFile);
    }
    // The name shows a document this computer never read: the one the edit
    // started from was replaced on the portal meanwhile. The edit goes up
    // as a second document of the name, and that one stays.
    const bool beside = found.remote && found.document && *found.document >= 0 && found.replaced != found.document;

    const auto documents = documentsController();
    auto uploaded = waitForPortal<BackendDocument>([&](auto done) {
        documents->upload(*found.localPath, found.portalName, *found.folder, *found.client, std::move(done));
    });
    if (!uploaded) {
        markCopyUnsent(*found.localPath, atPath);
        announceKeptInCache(*found.localPath, atPath);
        return uploaded.error();
    }
    // The new content is safe on the portal; the old document can go.
    if (found.replaced) {
        auto removed =
            waitForPortalError([&](auto done) { documents->remove(*found.replaced, *found.client, std::move(done)); });
        if (!removed) {
            VL_LOG_WARN("the replaced document " + std::to_string(*found.replaced) + " of " + atPath +
                        " could not be deleted: " + removed.error().description());
        }
    }
    // The documents the folder is to list now: the new one, and the one a
    // save beside it left, under a name of its own.
    std::vector<BackendDocument> listedNow{uploaded.value()};
    auto stored = dataStack()->perform([&](Transaction& t) {
        if (beside) {
            if (auto kept =
                    t.fetchOne<BackendDocument>(EntityTraits<BackendDocument>::byId, IndexKey().add(*found.document))) {
                listedNow.push_back(*kept);
            }
        }
        // An entry found by the name after the edit's own left keeps its
        // document; the edit's gets an entry of its own.
        if (!found.sameEntry) return;
        auto entry = t.existing<File>(fileObject);
        if (!entry) return;
        const auto shown = modificationDate(*entry);
        entry->backendEntityId = uploaded.value().id_;
        t.update(*entry);
        if (uploaded.value().id_) noteSentAs(entry->objectId, *uploaded.value().id_, shown);
    });
    if (!stored) return stored.error();
    // The whole copy went up: no open of it has anything left to send
    // until it changes again.
    for (auto& h : fileHandles_) {
        if (h->localPath != *found.localPath) continue;
        h->dirty = false;
        h->sendFailed = false;
    }
    deferredSends_.erase(*found.localPath);
    // The copy is now the new document's content, whose date only the
    // portal's next listing tells.
    copyOrigins_.erase(*found.localPath);
    if (uploaded.value().id_) copyDocuments_[*found.localPath] = *uploaded.value().id_;
    if (auto processed = process(listedNow, found.folderPath, true); !processed) return processed.error();
    markSent(*found.localPath);
    // An overtaken edit (a file of this computer since a listing found the
    // document it started from replaced) is now a document of its own,
    // beside the newer one.
    const bool overtaken = found.sameEntry && keptEdits_.erase(fileObject) > 0;
    if (overtaken) {
        VL_LOG_WARN("the edit kept under " + atPath +
                    ", whose document was replaced on the portal by someone else, went up beside the newer one; "
                    "nothing was deleted");
        UnsentFiles::announceKept({atPath, atPath, false, true});
    } else if (beside) {
        // Where the edit now shows: under the name it was made through, or
        // under a name of its own.
        auto shownAt = dataStack()->perform([&](Transaction& t) -> std::string {
            const auto entry = uploaded.value().id_ ? t.fetchOne<File>(EntityTraits<File>::byBackendEntityId,
                                                                       IndexKey().add(*uploaded.value().id_))
                                                    : std::nullopt;
            return entry && entry->name ? joinPath(entry->path.value_or(""), *entry->name) : atPath;
        });
        const std::string editAt = shownAt ? shownAt.value() : atPath;
        VL_LOG_WARN("the document " + std::to_string(*found.document) + " under " + atPath +
                    " was put on the portal by someone else after the edit started from an older version; the edit "
                    "went up beside it, as " +
                    editAt + ", and nothing was deleted");
        UnsentFiles::announceKept({atPath, editAt, false, true});
    }
    return Unit{};
}

bool FilesController::closeHasWork(const std::string& uuid) {
    const auto* h = handle(uuid);
    if (!h || h->removed || h->mode == FileOpenMode::reading) return false;
    return h->writeFailed || (h->written && h->dirty) || deferredSends_.contains(h->localPath);
}

void FilesController::deferSend(const std::string& uuid) {
    if (const auto* h = handle(uuid); h && !h->removed && h->mode != FileOpenMode::reading) {
        deferredSends_.insert(h->localPath);
    }
}

Result<Unit> FilesController::flushFile(const std::string& handleUUID, const std::string& atPath) {
    // A close before anything was written through this open sends nothing
    // yet (closeHasWork): the shell's `>` opens with O_TRUNC, duplicates the descriptor and
    // closes the first copy before the command writes, and a program run
    // with the descriptor may close its copy before the shell writes;
    // sending then would put an empty document on the portal (and delete
    // the original) only to replace it a moment later. A close after a
    // write sends it, as does any close of the copy after a close that left
    // its send waiting, and the last release sends what is still unsent,
    // emptied (`: >`) or new and empty (`touch`).
    if (!closeHasWork(handleUUID)) return Unit{};
    auto* h = handle(handleUUID);
    if (h->writeFailed) return Error(FuseError::unableToSaveFile);
    auto sent = writeBack(h->fileObject, atPath, h->localPath);
    if (sent) h->dirty = false;
    h->sendFailed = !sent;
    return sent;
}

Result<Unit> FilesController::releaseFileHandle(const std::string& uuid, const std::string& atPath, FileOpenMode mode,
                                                bool hasWrites) {
    VL_LOG_INFO("uuid: " + uuid);
    const auto it =
        std::find_if(fileHandles_.begin(), fileHandles_.end(), [&](const auto& h) { return h->uuid == uuid; });
    if (it == fileHandles_.end()) return Unit{};
    std::unique_ptr<OpenFileHandle> released = std::move(*it);
    fileHandles_.erase(it);
    ::close(released->fd);
    released->fd = -1;
    // Another open of the copy for writing is still there: its closes (and
    // in the end its release) send what this open leaves unsent. The last
    // one ends any waiting send.
    const bool othersWrite = std::any_of(fileHandles_.begin(), fileHandles_.end(), [&](const auto& h) {
        return h->localPath == released->localPath && h->mode != FileOpenMode::reading && !h->removed;
    });
    const bool deferred =
        othersWrite ? deferredSends_.contains(released->localPath) : deferredSends_.erase(released->localPath) > 0;
    if (released->removed || mode == FileOpenMode::reading) return Unit{};
    if (released->writeFailed) {
        // A damaged copy never replaces the portal's document; a portal
        // document is downloaded afresh at its next open.
        (void)dataStack()->perform([&](Transaction& t) {
            auto entry = t.existing<File>(released->fileObject);
            if (!entry || !entry->remote()) return;
            localDates_.erase(entry->objectId);
            entry->localPath.reset();
            t.update(*entry);
            markSent(released->localPath);
        });
        return Error(FuseError::unableToSaveFile);
    }
    // What was sent since the last change (by a flush of this open or by
    // another open of the same copy) is not sent again.
    if (!(hasWrites && released->dirty) && !deferred) return Unit{};
    if (released->sendFailed) {
        markCopyUnsent(released->localPath, atPath);
        VL_LOG_WARN("the file " + atPath + " was not sent when it was closed; its edits are kept in " +
                    released->localPath);
        return Error(FuseError::unableToSaveFile);
    }
    if (othersWrite) {
        deferredSends_.insert(released->localPath);
        return Unit{};
    }
    return writeBack(released->fileObject, atPath, released->localPath);
}

void FilesController::forgetHandlesOf(ObjectId fileObject) {
    for (auto& h : fileHandles_) {
        if (h->fileObject == fileObject) h->removed = true;
    }
}

Result<Unit> FilesController::createFile(const std::string& atPath) {
    const std::string name = lastPathComponent(atPath);
    const auto folderPath = parentPath(atPath);
    if (!folderPath || isRefusedFileName(name)) return posixError(ENODEV, "refused name " + name);
    auto allowed = dataStack()->perform([&](Transaction& t) -> Result<Unit> {
        const auto folder = Dir::at(*folderPath, t);
        if (!folder || !folder->allowCreateFiles()) return Error(FuseError::invalidRequest);
        // A file there under this name or another spelling of it (the
        // drive's "co%3Alon.txt" for "co:lon.txt") is that file: it is
        // opened, never made anew (which would empty it).
        if (const auto existing = fileMeant(atPath, t)) {
            return posixError(EEXIST, atPath + (*existing->name == name ? "" : " (as " + *existing->name + ")"));
        }
        if (Dir::at(atPath, t)) return posixError(EEXIST, atPath);
        return Unit{};
    });
    if (!allowed) return allowed.error();

    const auto tempPath = prepareTempFilePath(internal::Constants::cacheDir());
    if (!tempPath) return Error(FuseError::diskError);
    const int fd = ::open(tempPath->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return Error(FuseError::diskError);
    ::close(fd);

    // The document a replace takes over: the new copy stands for it, so its
    // send may delete it (replaceableDocument), as the name showed it.
    std::optional<std::int64_t> takenOver;
    auto created = dataStack()->perform([&](Transaction& t) -> Result<Unit> {
        const auto folder = Dir::at(*folderPath, t);
        if (!folder) return Error(FuseError::invalidRequest);
        // Made under the name of a document removed a moment ago, whose
        // removal still waits: a replace (`mv -f` from another file system,
        // `install`). The new file is that document's new content, under the
        // name it showed, and its first send replaces the document as any
        // save does: the new content goes up, and only then the old goes. A
        // send that fails deletes nothing.
        const auto replaced = takeRemovalMeant(folder->pathForChildren(), name);
        // Made where a document shown under another spelling of this name
        // was just removed (`mv -f` from another file system onto the
        // typed "x:y.txt" of "x%3Ay.txt"), whether its removal waits or
        // was sent at once: it shows under that document's name, so that
        // the folder lists it as before and the name typed means it next
        // time too.
        std::string shownName = name;
        if (replaced) {
            shownName = replaced->shownName;
        } else if (const auto left = leftNameMeant(folder->pathForChildren(), name, atPath);
                   left != namesOfRemovedDocuments_.end() && left->second.shownName != name &&
                   spellSamePortalName(left->second.shownName, name) &&
                   !File::at(joinPath(folder->pathForChildren(), left->second.shownName), t)) {
            shownName = left->second.shownName;
        }
        auto entry = t.create<File>();
        entry.backendEntityId = -1;
        entry.name = shownName;
        entry.createdAt = noteLocalChange(entry.objectId);
        entry.size = 0;
        entry.parentDir = folder->objectId;
        entry.path = folder->pathForChildren();
        entry.localPath = tempPath->string();
        entry.isRemote = 0;
        entry.permissions = filePermissions;
        if (replaced) {
            entry.backendEntityId = replaced->document;
            takenOver = replaced->document;
            entry.isRemote = 1;
            namesOfRemovedDocuments_.erase(atPath);
            namesOfRemovedDocuments_.erase(joinPath(*entry.path, replaced->shownName));
            VL_LOG_INFO("the new file " + atPath + " replaces the document " + std::to_string(replaced->document) +
                        " removed from under its name");
        }
        t.update(entry);
        // Made where a document shown under a name of the drive's own (a
        // label, a shortened name) was just removed: `mv -f` from another
        // file system saving over it. The new file goes to the portal under
        // that document's name.
        if (const auto left = leftNameMeant(*entry.path, name, atPath); left != namesOfRemovedDocuments_.end()) {
            namesOfReplacedDocuments_[entry.objectId] = left->second.portalName;
            namesOfRemovedDocuments_.erase(left);
        }
        return Unit{};
    });
    if (!created) {
        std::error_code ignored;
        std::filesystem::remove(*tempPath, ignored);
        return created.error();
    }
    if (takenOver) copyDocuments_[tempPath->string()] = *takenOver;
    // Until it is uploaded, the new file's content exists only here.
    if (!isTempFileName(name)) markCopyUnsent(tempPath->string(), atPath);
    return Unit{};
}

void FilesController::deleteReplacedDocument(const File& replaced, std::optional<std::int64_t> clientId) {
    if (const auto document = replaceableDocument(replaced, replaced.localPath); document && clientId) {
        const auto documents = documentsController();
        auto removed = waitForPortalError([&](auto done) { documents->remove(*document, *clientId, std::move(done)); });
        if (!removed) {
            VL_LOG_WARN("the replaced document " + std::to_string(*document) +
                        " could not be deleted: " + removed.error().description());
        }
    } else if (replaced.remote()) {
        VL_LOG_WARN("the replaced document " + std::to_string(replaced.backendEntityId.value_or(-1)) +
                    " was never read here and stays on the portal");
    }
}

void FilesController::discardReplaced(const File& replaced, const std::string& atPath,
                                      std::optional<std::int64_t> clientId) {
    deleteReplacedDocument(replaced, clientId);
    const bool keptEdit = keepEditLeaving(replaced, atPath);
    forgetHandlesOf(replaced.objectId);
    localDates_.erase(replaced.objectId);
    (void)dataStack()->perform([&](Transaction& t) { t.remove<File>(replaced.objectId); });
    if (replaced.localPath && !keptEdit) {
        markSent(*replaced.localPath);
        std::error_code ignored;
        std::filesystem::remove(*replaced.localPath, ignored);
    }
}

void FilesController::setReplacedAside(const File& replaced, std::optional<std::int64_t> clientId,
                                       const std::string& replacedPath) {
    deleteReplacedDocument(replaced, clientId);
    // A kept edit stays one under the hidden name: it goes to Recovered
    // when that file is removed.
    const bool keptEdit = holdsKeptEdit(replaced);
    if (keptEdit) keptEdits_.insert(replaced.objectId);
    // A name beginning with "." never reaches the portal: what the opens
    // write now stays here, and goes when the hidden file is removed.
    (void)dataStack()->perform([&](Transaction& t) {
        auto entry = t.existing<File>(replaced.objectId);
        if (!entry) return;
        entry->name = lastPathComponent(replacedPath);
        entry->isRemote = 0;
        entry->backendEntityId = -1;
        t.update(*entry);
    });
    if (replaced.localPath && !keptEdit) markSent(*replaced.localPath);
}

Result<Unit> FilesController::removeFile(const std::string& atPath) {
    struct Target {
        File entry;
        std::optional<std::int64_t> client;
        std::string portalName;
    };
    auto target = dataStack()->perform([&](Transaction& t) -> Result<Target> {
        const auto entry = fileMeant(atPath, t);
        if (!entry) return posixError(ENOENT, atPath);
        if (!entry->canRemove(t)) return Error(FuseError::invalidRequest);
        return Target{*entry, clientIdAbove(folderOf(*entry, t), t), portalNameFor(*entry, t)};
    });
    if (!target) return target.error();
    const auto& [entry, client, portalName] = target.value();
    if (!entry.backendEntityId || !client) return Error(FuseError::coreDataItemNotFound);
    // The document leaves the drive now and the portal once the wait is
    // over, unless a new file of its name replaces it meanwhile. A local
    // file (an overtaken edit among them) has no document to delete.
    if (entry.remote()) {
        if (auto started = startRemoval(entry, *client, true); !started) return started.error();
    }
    const bool keptEdit = keepEditLeaving(entry, atPath);
    forgetHandlesOf(entry.objectId);
    localDates_.erase(entry.objectId);
    auto deleted = dataStack()->perform([&](Transaction& t) {
        if (entry.remote()) noteDocumentLeft(entry, atPath, portalName);
        t.remove<File>(entry.objectId);
    });
    if (!deleted) return deleted.error();
    if (entry.localPath && !keptEdit) {
        markSent(*entry.localPath);
        std::error_code error;
        std::filesystem::remove(*entry.localPath, error);
        if (error) return posixError(error.value(), "remove " + *entry.localPath);
    }
    return Unit{};
}

std::optional<FilesController::WaitingRemoval> FilesController::takeRemovalMeant(const std::string& folderPath,
                                                                                 const std::string& name) {
    // The very name first: of two documents of one name both removed, the
    // plain typed name means the one shown without a label.
    for (const bool exact : {true, false}) {
        for (auto it = waitingRemovals_.begin(); it != waitingRemovals_.end(); ++it) {
            if (it->folderPath != folderPath) continue;
            if (exact ? it->shownName != name : !nameMeansShown(name, it->shownName)) continue;
            auto taken = std::move(*it);
            waitingRemovals_.erase(it);
            countUnsettledRemovals();
            return taken;
        }
    }
    return std::nullopt;
}

std::unordered_set<std::int64_t> FilesController::documentsBeingRemoved() const {
    std::unordered_set<std::int64_t> documents;
    for (const auto& removal : waitingRemovals_) documents.insert(removal.document);
    for (const auto& [ticket, removal] : sendingRemovals_) documents.insert(removal.document);
    return documents;
}

void FilesController::queueRemoval(WaitingRemoval removal) {
    removal.due = std::chrono::steady_clock::now() + removalWait;
    waitingRemovals_.push_back(std::move(removal));
    countUnsettledRemovals();
}

void FilesController::countUnsettledRemovals() {
    unsettledRemovals_.store(waitingRemovals_.size() + sendingRemovals_.size());
}

Result<Unit> FilesController::startRemoval(const File& entry, std::int64_t client, bool mayWait) {
    if (!entry.backendEntityId) return Error(FuseError::coreDataItemNotFound);
    if (mayWait && removalWait.count() > 0) {
        queueRemoval({*entry.backendEntityId, client, entry.path.value_or(""), entry.name.value_or(""), {}});
        return Unit{};
    }
    const auto documents = documentsController();
    auto removed =
        waitForPortalError([&](auto done) { documents->remove(*entry.backendEntityId, client, std::move(done)); });
    // A document already gone (another desk deleted or replaced it) needs
    // nothing more.
    if (!removed && statusCodeOf(removed.error()) != 404) return removed.error();
    return Unit{};
}

std::optional<std::chrono::steady_clock::time_point> FilesController::nextRemovalDue() const {
    std::optional<std::chrono::steady_clock::time_point> next;
    for (const auto& removal : waitingRemovals_) {
        if (!next || removal.due < *next) next = removal.due;
    }
    return next;
}

void FilesController::handOffRemoval(WaitingRemoval removal) {
    const auto ticket = ++lastRemovalTicket_;
    const auto documents = documentsController();
    const auto document = removal.document;
    const auto client = removal.client;
    sendingRemovals_.emplace(ticket, std::move(removal));
    removalSender_.send(ticket, [documents, document, client](RemovalSender::Completion done) {
        documents->remove(document, client, std::move(done));
    });
}

void FilesController::takeRemovalOutcomes(bool ending) {
    for (auto& outcome : removalSender_.takeOutcomes()) {
        const auto sent = sendingRemovals_.find(outcome.ticket);
        if (sent == sendingRemovals_.end()) continue;
        auto removal = std::move(sent->second);
        sendingRemovals_.erase(sent);
        // A document already gone (someone else deleted it, or the folder
        // it was in went) needs nothing.
        if (!outcome.error || statusCodeOf(*outcome.error) == 404) {
            VL_LOG_INFO("the removed document " + std::to_string(removal.document) + " of " +
                        joinPath(removal.folderPath, removal.shownName) + " is deleted on the portal");
            continue;
        }
        ++removal.attempts;
        if (removal.attempts < kRemovalAttempts && worthAskingAgain(*outcome.error)) {
            VL_LOG_WARN("the removed document " + std::to_string(removal.document) +
                        " could not be deleted yet, asking again: " + outcome.error->description());
            if (ending) {
                handOffRemoval(std::move(removal));
            } else {
                removal.due = std::chrono::steady_clock::now() + removalWait;
                waitingRemovals_.push_back(std::move(removal));
            }
            continue;
        }
        // The portal keeps it: the next listing shows it again.
        VL_LOG_ERROR("the document " + std::to_string(removal.document) + " removed from " +
                     joinPath(removal.folderPath, removal.shownName) +
                     " could not be deleted on the portal and stays there: " + outcome.error->description());
    }
}

void FilesController::sendDueRemovals(bool all) {
    const auto now = std::chrono::steady_clock::now();
    takeRemovalOutcomes(all);
    std::vector<WaitingRemoval> due;
    std::erase_if(waitingRemovals_, [&](WaitingRemoval& removal) {
        if (!all && removal.due > now) return false;
        due.push_back(std::move(removal));
        return true;
    });
    for (auto& removal : due) handOffRemoval(std::move(removal));
    // The drive ends: every removal asked for reaches the portal before the
    // end is reported, within a bound.
    const auto deadline = now + removalEndWait;
    while (all && !sendingRemovals_.empty()) {
        const auto unsent = removalSender_.waitUntilSettled(deadline);
        takeRemovalOutcomes(true);
        for (const auto ticket : unsent) {
            const auto removal = sendingRemovals_.find(ticket);
            if (removal == sendingRemovals_.end()) continue;
            VL_LOG_ERROR("the document " + std::to_string(removal->second.document) + " removed from " +
                         joinPath(removal->second.folderPath, removal->second.shownName) +
                         " was not sent for deletion before the drive ended and stays on the portal");
            sendingRemovals_.erase(removal);
        }
        if (std::chrono::steady_clock::now() < deadline) continue;
        for (const auto& [ticket, removal] : sendingRemovals_) {
            VL_LOG_ERROR("the portal did not answer the deletion of the document " + std::to_string(removal.document) +
                         " removed from " + joinPath(removal.folderPath, removal.shownName) +
                         " before the drive ended: it may stay on the portal");
        }
        sendingRemovals_.clear();
    }
    countUnsettledRemovals();
}

void FilesController::forgetRemovalsUnder(const std::string& folderPath) {
    const auto under = [&](const WaitingRemoval& removal) {
        return removal.folderPath == folderPath || removal.folderPath.starts_with(folderPath + "/");
    };
    std::erase_if(waitingRemovals_, [&](const WaitingRemoval& removal) {
        if (!under(removal)) return false;
        VL_LOG_INFO("the removed document " + std::to_string(removal.document) + " of " +
                    joinPath(removal.folderPath, removal.shownName) + " went with its folder");
        return true;
    });
    // Those handed over and not yet started are taken back; one on its way
    // finds the document gone (404), which counts as done.
    std::set<std::uint64_t> tickets;
    for (const auto& [ticket, removal] : sendingRemovals_) {
        if (under(removal)) tickets.insert(ticket);
    }
    for (const auto ticket : removalSender_.withdraw(tickets)) sendingRemovals_.erase(ticket);
    countUnsettledRemovals();
}

void FilesController::followFolderMove(const std::string& fromPath, const std::string& toPath) {
    if (fromPath == toPath) return;
    // The path below the moved folder, under its new path; none for a path
    // outside it.
    const auto moved = [&](const std::string& path) -> std::optional<std::string> {
        if (path == fromPath) return toPath;
        if (path.starts_with(fromPath + "/")) return toPath + path.substr(fromPath.size());
        return std::nullopt;
    };
    for (auto& removal : waitingRemovals_) {
        if (const auto path = moved(removal.folderPath)) removal.folderPath = *path;
    }
    for (auto& [ticket, removal] : sendingRemovals_) {
        if (const auto path = moved(removal.folderPath)) removal.folderPath = *path;
    }
}

Result<Unit> FilesController::moveFile(const std::string& atPath, const std::string& toPath,
                                       const std::optional<std::string>& replacedPath) {
    const std::string targetName = lastPathComponent(toPath);
    const auto targetFolderPath = parentPath(toPath);
    if (targetName.empty() || !targetFolderPath) return Error(FuseError::invalidRequest);

    struct Plan {
        File source;
        std::string sourcePortalName;
        std::optional<std::int64_t> client;
        std::optional<std::int64_t> currentFolder;
        Dir targetFolder;
        std::optional<std::int64_t> targetClient;
        std::optional<File> replaced;
        // The name the moved content takes on the portal: the replaced
        // document's own, so that saving through a name the drive shows
        // (labelled, shortened or another spelling) never renames the
        // document; else the name the target's spelling stands for.
        std::string targetPortalName;
        // The name the moved entry shows: the replaced one's, where the
        // target was reached under another spelling of it (the typed
        // "x:y.txt" of "x%3Ay.txt"), so that a save never changes the name
        // a folder lists, nor what a typed name means next; else the
        // target's own.
        std::string shownName;
    };
    auto planned = dataStack()->perform([&](Transaction& t) -> Result<Plan> {
        const auto targetFolder = Dir::at(*targetFolderPath, t);
        if (!targetFolder || !targetFolder->allowCreateFiles()) return Error(FuseError::invalidRequest);
        const auto source = fileMeant(atPath, t);
        if (!source) return posixError(ENOENT, atPath);
        if (!source->canRename(t)) return Error(FuseError::invalidRequest);
        const auto folder = folderOf(*source, t);
        Plan plan{*source,
                  portalNameFor(*source, t),
                  clientIdAbove(folder, t),
                  folder ? folder->backendEntityId : std::nullopt,
                  *targetFolder,
                  clientIdAbove(targetFolder, t),
                  fileMeant(toPath, t),
                  {},
                  targetName};
        plan.targetPortalName = plan.replaced ? portalNameFor(*plan.replaced, t) : portalNameFromVolumeName(targetName);
        if (plan.replaced && plan.replaced->name && !isTempFileName(targetName)) plan.shownName = *plan.replaced->name;
        return plan;
    });
    if (!planned) return planned.error();
    const auto& plan = planned.value();
    // One client's documents cannot move into another's folders; EXDEV
    // makes tools copy and delete instead.
    if (plan.client != plan.targetClient) return posixError(EXDEV, atPath + " => " + toPath);
    // Two spellings of one file's name name the same file, and a rename
    // from one name of a file to another of its names does nothing.
    if (atPath == toPath || (plan.replaced && plan.replaced->objectId == plan.source.objectId)) return Unit{};
    // A name no new file may take is refused to a renamed one alike, with
    // the same error: a rename must not get past what a create refuses.
    if (isRefusedFileName(targetName)) return posixError(ENODEV, "refused name " + targetName);
    const std::string targetFolderEntryPath = plan.targetFolder.pathForChildren();
    // The file the move replaces goes once the moved one is in place.
    const auto replace = [&](const File& replaced) {
        if (replacedPath) {
            setReplacedAside(replaced, plan.client, *replacedPath);
        } else {
            discardReplaced(replaced, toPath, plan.client);
        }
    };

    // Puts the entry at the target under `name` (the shown name).
    const auto placeEntry = [&](const std::function<void(File&)>& more) {
        return dataStack()->perform([&](Transaction& t) -> Result<Unit> {
            auto entry = t.existing<File>(plan.source.objectId);
            if (!entry) return posixError(ENOENT, atPath);
            entry->name = plan.shownName;
            entry->parentDir = plan.targetFolder.objectId;
            entry->path = targetFolderEntryPath;
            if (more) more(*entry);
            t.update(*entry);
            return Unit{};
        });
    };

    if (plan.source.remote()) {
        if (!plan.client || !plan.source.backendEntityId || !plan.targetFolder.backendEntityId || !plan.currentFolder) {
            return Error(FuseError::coreDataItemNotFound);
        }
        const auto documents = documentsController();
        if (isTempFileName(targetName)) {
            // The document leaves the portal and stays here under its new
            // name: its content is brought here first, so nothing is lost.
            // An edit the portal never received stays one: the hidden file
            // holds it, and it goes to Recovered if that file is removed.
            const bool keptEdit = holdsKeptEdit(plan.source);
            auto localCopy = ensureLocalCopy(atPath);
            if (!localCopy) return localCopy.error();
            // An open file removed: the system keeps it under a hidden name
            // of its own for its opens. Its document waits as any removed
            // document does, for a new file of its name.
            if (auto started = startRemoval(plan.source, *plan.client, targetName.starts_with(".fuse_hidden"));
                !started) {
                return started.error();
            }
            noteDocumentLeft(plan.source, atPath, plan.sourcePortalName);
            if (plan.replaced) replace(*plan.replaced);
            auto placed = placeEntry([&](File& entry) {
                entry.isRemote = 0;
                entry.backendEntityId = -1;
                entry.localPath = localCopy.value();
            });
            if (!placed) return placed.error();
            if (keptEdit) {
                keptEdits_.insert(plan.source.objectId);
            } else {
                markCopyUnsent(localCopy.value(), toPath);
            }
            return Unit{};
        }
        auto moved = waitForPortal<BackendDocument>([&](auto done) {
            documents->move(*plan.source.backendEntityId, *plan.client, *plan.currentFolder,
                            *plan.targetFolder.backendEntityId, plan.sourcePortalName, plan.targetPortalName,
                            std::move(done));
        });
        if (!moved && statusCodeOf(moved.error()) == 404 && holdsKeptEdit(plan.source)) {
            // The document a kept edit started from is gone from the portal
            // (another desk replaced it, and no listing has told yet): the
            // edit is a file of this computer, and goes up under its new
            // name; the document now under its old name is not touched.
            auto local = dataStack()->perform([&](Transaction& t) -> Result<Unit> {
                auto entry = t.existing<File>(plan.source.objectId);
                if (!entry) return posixError(ENOENT, atPath);
                entry->isRemote = 0;
                entry->backendEntityId = -1;
                t.update(*entry);
                return Unit{};
            });
            if (!local) return local.error();
            keptEdits_.insert(plan.source.objectId);
            return moveFile(atPath, toPath, replacedPath);
        }
        if (!moved) return moved.error();
        // The moved document now holds the name; the one it replaces goes.
        if (plan.replaced) replace(*plan.replaced);
        auto placed = placeEntry({});
        if (!placed) return placed.error();
        return process({moved.value()}, targetFolderEntryPath, true);
    }

    // A local file.
    if (isTempFileName(targetName)) {
        if (plan.replaced) replace(*plan.replaced);
        return placeEntry({});
    }
    if (!plan.source.localPath || !plan.targetFolder.backendEntityId || *plan.targetFolder.backendEntityId < 0 ||
        !plan.client) {
        return Error(FuseError::unableToSaveFile);
    }
    // Uploaded under its new name first; the entry moves only once the
    // content is on the portal, so a failed save leaves everything in place.
    const auto documents = documentsController();
    auto uploaded = waitForPortal<BackendDocument>([&](auto done) {
        documents->upload(*plan.source.localPath, plan.targetPortalName, *plan.targetFolder.backendEntityId,
                          *plan.client, std::move(done));
    });
    if (!uploaded) return uploaded.error();
    if (plan.replaced) replace(*plan.replaced);
    auto placed = placeEntry([&](File& entry) { entry.backendEntityId = uploaded.value().id_; });
    if (!placed) return placed.error();
    if (uploaded.value().id_) noteSentAs(plan.source.objectId, *uploaded.value().id_, modificationDate(plan.source));
    if (uploaded.value().id_) copyDocuments_[*plan.source.localPath] = *uploaded.value().id_;
    // An overtaken edit renamed is on the portal now, under its new name.
    keptEdits_.erase(plan.source.objectId);
    markSent(*plan.source.localPath);
    return process({uploaded.value()}, targetFolderEntryPath, true);
}

}  // namespace vellora::fuse
