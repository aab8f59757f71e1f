#include "services/uploads/VLFileUploadsController.h"

#include "services/network/ApiErrors.h"
#include "services/records/Actor.h"
#include "services/records/Directory.h"
#include "services/records/FileUpload.h"
#include "services/records/User.h"
#include "services/session/VLUserService.h"
#include "services/store/RecordHelpers.h"
#include "services/store/VLPersistenceController.h"
#include "services/support/UnpackFolderRemover.h"
#include "services/support/VLZip.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaObject>

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

namespace vellora {

namespace {

Q_LOGGING_CATEGORY(lcArchives, "vellora.uploads.archives")

using namespace managedobject;

// Folders nested deeper than this are not walked: no real document tree
// goes that deep, and a mount that contains itself would never end.
constexpr int kMaximumFolderDepth = 128;

constexpr char kPermissionMessage[] = "Your user permissions don't allow you to perform this action";

Error fileError(const QString& path, const QString& reason) {
    return error::vl_errorWithDomain(
        VLAppErrorDomain(),
        QStringLiteral("The file \u201c%1\u201d couldn\u2019t be read: %2").arg(QFileInfo(path).fileName(), reason));
}

// The size of a regular file (following a symbolic link to one), or the
// reason it has none.
std::optional<quint64> regularFileSize(const QString& path, std::optional<Error>* error) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) {
        *error = fileError(path, QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }
    if (S_ISDIR(info.st_mode)) {
        *error = std::nullopt;
        return 0;  // a folder URL in the files list: its attributes are readable
    }
    if (!S_ISREG(info.st_mode)) {
        *error = fileError(path, QStringLiteral("It is not a regular file."));
        return std::nullopt;
    }
    *error = std::nullopt;
    return static_cast<quint64>(info.st_size);
}

}  // namespace

VLFileUploadsController::VLFileUploadsController(VLPersistenceController* persistenceController, QObject* parent)
    : QObject(parent),
      persistenceController_(persistenceController),
      userService_(std::make_unique<VLUserService>(persistenceController)) {}

VLFileUploadsController::~VLFileUploadsController() = default;

void VLFileUploadsController::setPersistenceController(VLPersistenceController* persistenceController) {
    persistenceController_ = persistenceController;
    userService_ = std::make_unique<VLUserService>(persistenceController);
}

bool VLFileUploadsController::validateFileUploadAction(std::optional<Error>* error) const {
    const User* user = userService_ ? userService_->currentlyLoggedInUser() : nullptr;
    const Actor* actor = user ? user->actor() : nullptr;
    const bool allowed =
        actor && actor->policyCanCreateDirectory().value_or(false) && actor->policyCanCreateDocument().value_or(false);
    if (!allowed && error)
        *error = error::vl_errorWithDomain(VLActionForbiddenErrorDomain(), QString::fromUtf8(kPermissionMessage));
    return allowed;
}

// One call of createFileUploadsForURLs on its way: the URLs left to turn
// into records, what came of those done so far, and the files already
// waiting in the list by path.
struct VLFileUploadsController::AddRun {
    QList<QUrl> urls;
    qsizetype next = 0;
    FileUploadsCompletion completion;
    QPointer<ManagedObjectContext> context;
    QHash<QString, QPointer<FileUpload>> waitingByPath;
    QList<QPointer<FileUpload>> created;
    QList<QPointer<FileUpload>> duplicates;
    std::optional<Error> error;
    bool started = false;
};

void VLFileUploadsController::createFileUploadsForURLs(const QList<QUrl>& urls, FileUploadsCompletion completion) {
    auto run = std::make_shared<AddRun>();
    run->urls = urls;
    run->completion = std::move(completion);
    addRuns_.push_back(run);
    // Runs one after the other, so that a file of a later call that a
    // former call is still adding is found as a duplicate, and rows keep the
    // order they were added in. A run that is alone starts now: its first
    // slice of records is made before this returns.
    if (addRuns_.size() == 1) continueAdding();
}

void VLFileUploadsController::setAddSliceDuration(std::chrono::milliseconds duration) {
    addSliceDuration_ = duration;
}

void VLFileUploadsController::continueAdding() {
    if (addRuns_.empty()) return;
    const std::shared_ptr<AddRun> run = addRuns_.front();
    ManagedObjectContext* current = persistenceController_ ? persistenceController_->managedObjectContext() : nullptr;
    // A slice of the files at a time: the window answers between slices,
    // however many files there are. Finding the files already waiting
    // counts towards the first.
    QElapsedTimer slice;
    slice.start();
    if (!run->started) {
        run->started = true;
        run->context = current;
        if (!validateFileUploadAction(&run->error) || !current) {
            run->next = run->urls.size();
        } else {
            // The files already waiting, found by path in one pass rather
            // than in a search of every record for each new file.
            const QList<FileUpload*> waiting = vl_allFromContext<FileUpload>(
                current, [](const FileUpload& candidate) { return candidate.status() == 0 && !candidate.bulkUpload(); },
                {});
            run->waitingByPath.reserve(waiting.size() + run->urls.size());
            for (FileUpload* upload : waiting) {
                if (!run->waitingByPath.contains(upload->path())) run->waitingByPath.insert(upload->path(), upload);
            }
        }
    }
    // Signed out meanwhile: nothing more is added to the new session.
    if (!run->context || run->context != current) run->next = run->urls.size();

    ManagedObjectContext* context = run->context.data();
    while (run->next < run->urls.size()) {
        const QUrl& url = run->urls.at(run->next++);
        const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
        // A file still waiting in the list (added earlier, or twice in
        // this call) is a duplicate.
        const auto found = run->waitingByPath.constFind(path);
        if (found != run->waitingByPath.constEnd()) {
            FileUpload* waiting = found->data();
            if (waiting && !waiting->isDeleted() && waiting->path() == path && waiting->status() == 0 &&
                !waiting->bulkUpload()) {
                run->duplicates.append(waiting);
                if (slice.elapsed() >= addSliceDuration_.count()) break;
                continue;
            }
        }
        FileUpload* upload = vl_newInContext<FileUpload>(context);
        if (!upload) continue;
        upload->setBulkUpload(false);
        std::optional<Error> readError;
        const std::optional<quint64> size = regularFileSize(path, &readError);
        upload->updateWithPath(path, size.value_or(0));
        upload->setCreationDate(QDateTime::currentDateTimeUtc());
        if (readError) {
            run->error = readError;
            context->deleteObject(upload);
        } else {
            run->created.append(upload);
            run->waitingByPath.insert(path, upload);
        }
        if (slice.elapsed() >= addSliceDuration_.count()) break;
    }

    if (run->next < run->urls.size()) {
        QMetaObject::invokeMethod(this, &VLFileUploadsController::continueAdding, Qt::QueuedConnection);
        return;
    }
    addRuns_.pop_front();
    if (run->completion) {
        // Delivered on a later turn; a record deleted meanwhile is left out.
        ++completionsOwed_;
        QMetaObject::invokeMethod(
            this,
            [this, run] {
                --completionsOwed_;
                auto alive = [](const QList<QPointer<FileUpload>>& list) {
                    QList<FileUpload*> result;
                    for (const auto& upload : list) {
                        if (upload && !upload->isDeleted()) result.append(upload.data());
                    }
                    return result;
                };
                run->completion(alive(run->created), alive(run->duplicates), run->error);
            },
            Qt::QueuedConnection);
    }
    // The next call's files start on a later turn.
    if (!addRuns_.empty())
        QMetaObject::invokeMethod(this, &VLFileUploadsController::continueAdding, Qt::QueuedConnection);
}

void VLFileUploadsController::createBulkFileUploadsForRootURL(const QUrl& rootURL, BulkCompletion completion) {
    std::optional<Error> error;
    Directory* root = nullptr;
    if (validateFileUploadAction(&error)) root = createSubtreeForRootURL(rootURL, &error);
    if (completion) completion(root, error);
}

void VLFileUploadsController::createBulkFileUploadsForRootURL(const QUrl& rootURL, const PreparedArchives& prepared,
                                                              BulkCompletion completion) {
    createBulkFileUploadsForRootURL(rootURL, prepared, {}, std::move(completion));
}

void VLFileUploadsController::createBulkFileUploadsForRootURL(const QUrl& rootURL, const PreparedArchives& prepared,
                                                              const FolderListings& listings,
                                                              BulkCompletion completion) {
    prepared_ = &prepared;
    listings_ = &listings;
    std::optional<Error> error;
    Directory* root = nullptr;
    if (validateFileUploadAction(&error)) root = createSubtreeForRootURL(rootURL, &error);
    prepared_ = nullptr;
    listings_ = nullptr;
    if (completion) completion(root, error);
}

ListedFolder VLFileUploadsController::listFolder(const QString& folder) {
    ListedFolder listed;
    const QDir dir(folder);
    listed.exists = dir.exists();
    listed.readable = QFileInfo(folder).isReadable();
    if (!listed.exists || !listed.readable) return listed;
    // Hidden entries are left out; System keeps broken links, pipes and the
    // like in the listing so that they are reported rather than lost.
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    listed.entries.reserve(entries.size());
    for (const QFileInfo& entry : entries) {
        ListedEntry item;
        item.path = entry.filePath();
        item.fileName = entry.fileName();
        item.isDir = entry.isDir();
        item.isSymLink = entry.isSymLink();
        item.readable = entry.isReadable();
        if (!item.isDir) item.size = regularFileSize(item.path, &item.readError);
        listed.entries.append(std::move(item));
    }
    return listed;
}

void VLFileUploadsController::listFolderTree(const QString& folder, FolderListings* listings,
                                             const std::function<bool()>& stop) {
    // The folders a tree walks into, as createSubtree walks them.
    struct Pending {
        QString path;
        int depth;
    };
    QList<Pending> pending{{folder, 0}};
    while (!pending.isEmpty()) {
        if (stop && stop()) return;
        const Pending next = pending.takeLast();
        if (next.depth >= kMaximumFolderDepth) continue;
        ListedFolder listed = listFolder(next.path);
        for (const ListedEntry& entry : listed.entries) {
            if (entry.isDir && !entry.isSymLink && !VLZip::isMacOSBookkeepingFolder(entry.fileName))
                pending.append({entry.path, next.depth + 1});
        }
        listings->insert(QDir::cleanPath(next.path), std::move(listed));
    }
}

namespace {
// How every hold reason of an archive starts, and ends.
constexpr char kHoldReasonStart[] = "Failure: cannot be unpacked, and ";
constexpr char kHoldReasonEnd[] = ": not uploaded";
}  // namespace

QString VLFileUploadsController::hiddenFilesHoldReason(const QStringList& shownHidden) {
    return namesApartHoldReason(QStringLiteral("holds hidden files (%1)").arg(shownHidden.join(QStringLiteral(", "))));
}

QString VLFileUploadsController::unreadNamesHoldReason() {
    return namesApartHoldReason(QStringLiteral("not every name in it can be read (it may hold hidden files)"));
}

QString VLFileUploadsController::namesApartHoldReason(const QString& doubt) {
    return QLatin1String(kHoldReasonStart) + doubt + QLatin1String(kHoldReasonEnd);
}

QString VLFileUploadsController::holdReasonDetail(const QString& holdReason) {
    const QLatin1String start(kHoldReasonStart);
    if (!holdReason.startsWith(start) || !holdReason.endsWith(QLatin1String(kHoldReasonEnd))) return {};
    return holdReason.mid(start.size());
}

QString VLFileUploadsController::nothingToUploadReason(const QString& shownArchiveName) {
    return QStringLiteral("The archive \u201c%1\u201d holds no file to upload.").arg(shownArchiveName);
}

Directory* VLFileUploadsController::createSubtreeForRootURL(const QUrl& rootURL, std::optional<Error>* error) {
    std::optional<Error> levelError;
    Directory* folder = createSubtree(rootURL.isLocalFile() ? rootURL.toLocalFile() : rootURL.path(), &levelError, 0);
    if (error) *error = levelError;
    return folder;
}

namespace {

// A folder may fail in several places (unreadable files, sub-folders that
// cannot be listed): every failure is kept, one line each, so that none of
// them is lost behind a later one. Notes of one title (files archives left
// out) stay a note; with a failure among them, the whole is an error.
void keepError(std::optional<Error>& kept, const Error& error) {
    if (!kept) {
        kept = error;
        return;
    }
    const QString text = kept->localizedDescription() + QLatin1Char('\n') + error.localizedDescription();
    const QString noteKey = QString::fromLatin1(VLNoteTitleUserInfoKey);
    const QVariant title = kept->userInfo().value(noteKey);
    QVariantMap userInfo;
    if (!title.toString().isEmpty() && title == error.userInfo().value(noteKey)) userInfo.insert(noteKey, title);
    kept = error::vl_errorWithDomain(kept->domain(), text, userInfo);
}

// A name from an archive as a row or a report shows it: controls and
// invisible format characters would hide or reorder what it says.
QString shownName(const QString& name) {
    QString shown = name;
    for (QChar& c : shown)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) c = QChar(0xFFFD);
    return shown;
}

// Deletes the folder record, what lies below it and their uploads.
void deleteSubtree(ManagedObjectContext* context, Directory* folder) {
    if (!folder) return;
    for (Directory* child : folder->children()) deleteSubtree(context, child);
    for (FileUpload* upload : folder->bulkFileUpload()) context->deleteObject(upload);
    context->deleteObject(folder);
}

// The paths of every upload in `folder` and below it.
QStringList uploadPathsBelow(const Directory* folder) {
    QStringList paths;
    if (!folder) return paths;
    for (const FileUpload* upload : folder->bulkFileUpload()) paths.append(upload->path());
    for (const Directory* child : folder->children()) paths.append(uploadPathsBelow(child));
    return paths;
}

}  // namespace

struct VLFileUploadsController::BulkBuild {
    // A folder whose entries are being made.
    struct Frame {
        Directory* folder = nullptr;
        int depth = 0;
        ListedFolder listed;
        qsizetype next = 0;
        QList<FileUpload*> files;
        QList<Directory*> subfolders;
        std::optional<Error> levelError;
        // While the folder an archive was unpacked into is built below this
        // one: the archive's upload, path, name and unpacked folder.
        FileUpload* archive = nullptr;
        QString archivePath;
        QString archiveFileName;
        QString unpackedFolder;
    };

    QPointer<ManagedObjectContext> context;
    // Read from these (kept by the build) while it goes a slice at a time.
    PreparedArchives prepared;
    FolderListings listings;
    // Folders being built, the innermost last.
    std::deque<Frame> frames;
    Directory* root = nullptr;
    std::optional<Error> error;
    bool done = false;
    BulkCompletion completion;
    std::function<void()> stopped;
};

Directory* VLFileUploadsController::createSubtree(const QString& folderPath, std::optional<Error>* error, int depth) {
    BulkBuild build;
    build.context = persistenceController_ ? persistenceController_->managedObjectContext() : nullptr;
    openBulkFolder(build, folderPath, depth);
    if (build.frames.empty()) finishBulkFolder(build, nullptr, std::nullopt);
    while (!build.done) stepBulkBuild(build);
    *error = build.error;
    return build.root;
}

void VLFileUploadsController::buildBulkFileUploadsForRootURL(const QUrl& rootURL, const PreparedArchives& prepared,
                                                             const FolderListings& listings, BulkCompletion completion,
                                                             std::function<void()> stopped) {
    stopBulkBuild();
    std::optional<Error> error;
    if (!validateFileUploadAction(&error)) {
        if (completion) completion(nullptr, error);
        return;
    }
    auto build = std::make_shared<BulkBuild>();
    build->context = persistenceController_ ? persistenceController_->managedObjectContext() : nullptr;
    build->prepared = prepared;
    build->listings = listings;
    build->completion = std::move(completion);
    build->stopped = std::move(stopped);
    bulkBuild_ = build;
    prepared_ = &build->prepared;
    listings_ = &build->listings;
    openBulkFolder(*build, rootURL.isLocalFile() ? rootURL.toLocalFile() : rootURL.path(), 0);
    prepared_ = nullptr;
    listings_ = nullptr;
    continueBulkBuild();
}

void VLFileUploadsController::stopBulkBuild() {
    const std::shared_ptr<BulkBuild> build = std::move(bulkBuild_);
    bulkBuild_.reset();
    if (!build) return;
    discardBulkBuild(*build);
    if (build->stopped) build->stopped();
}

void VLFileUploadsController::continueBulkBuild() {
    const std::shared_ptr<BulkBuild> build = bulkBuild_;
    if (!build) return;
    // Signed out meanwhile: nothing of the tree is kept, in either session.
    ManagedObjectContext* current = persistenceController_ ? persistenceController_->managedObjectContext() : nullptr;
    if (!build->context || build->context != current) {
        stopBulkBuild();
        return;
    }
    if (build->frames.empty() && !build->done) finishBulkFolder(*build, nullptr, std::nullopt);
    // A slice of the entries at a time: the window answers between slices,
    // however many files the tree holds.
    prepared_ = &build->prepared;
    listings_ = &build->listings;
    QElapsedTimer slice;
    slice.start();
    while (!build->done && slice.elapsed() < addSliceDuration_.count()) stepBulkBuild(*build);
    prepared_ = nullptr;
    listings_ = nullptr;
    if (!build->done) {
        QMetaObject::invokeMethod(
            this,
            [this, build] {
                if (bulkBuild_ == build) continueBulkBuild();
            },
            Qt::QueuedConnection);
        return;
    }
    bulkBuild_.reset();
    if (build->completion) build->completion(build->root, build->error);
}

void VLFileUploadsController::discardBulkBuild(BulkBuild& build) {
    ManagedObjectContext* context = build.context.data();
    // A context that went (sign-out) took its records with it.
    if (context) {
        for (auto frame = build.frames.rbegin(); frame != build.frames.rend(); ++frame) {
            if (frame->archive) context->deleteObject(frame->archive);
            for (FileUpload* upload : std::as_const(frame->files)) context->deleteObject(upload);
            for (Directory* subfolder : std::as_const(frame->subfolders)) deleteSubtree(context, subfolder);
            context->deleteObject(frame->folder);
        }
        if (build.done) deleteSubtree(context, build.root);
    }
    build.frames.clear();
    build.root = nullptr;
    build.done = true;
}

void VLFileUploadsController::openBulkFolder(BulkBuild& build, const QString& folderPath, int depth) {
    Directory* folder = vl_newInContext<Directory>(build.context.data());
    if (!folder) return;
    folder->setName(QFileInfo(QDir::cleanPath(folderPath)).fileName());
    BulkBuild::Frame frame;
    frame.folder = folder;
    frame.depth = depth;
    if (depth >= kMaximumFolderDepth) {
        frame.levelError = error::vl_errorWithDomain(
            VLAppErrorDomain(),
            QStringLiteral("The folder \u201c%1\u201d is nested too deep to upload.").arg(folder->name()));
        build.frames.push_back(std::move(frame));
        return;
    }
    // Read beforehand (off the GUI thread) where it was, else now.
    const ListedFolder* readBefore = nullptr;
    if (listings_) {
        const auto found = listings_->constFind(QDir::cleanPath(folderPath));
        if (found != listings_->constEnd()) readBefore = &*found;
    }
    frame.listed = readBefore ? *readBefore : listFolder(folderPath);
    if (!frame.listed.exists || !frame.listed.readable) {
        frame.levelError =
            fileError(folderPath, QString::fromLocal8Bit(std::strerror(frame.listed.exists ? EACCES : ENOENT)));
        // No entry of it is made.
        frame.listed.entries.clear();
    }
    build.frames.push_back(std::move(frame));
}

void VLFileUploadsController::finishBulkFolder(BulkBuild& build, Directory* subfolder,
                                               const std::optional<Error>& subError) {
    if (build.frames.empty()) {
        build.root = subfolder;
        build.error = subError;
        build.done = true;
        return;
    }
    BulkBuild::Frame& parent = build.frames.back();
    if (!parent.archive) {
        if (subError) keepError(parent.levelError, *subError);
        if (!subfolder) return;
        subfolder->setParent(parent.folder);
        parent.subfolders.append(subfolder);
        return;
    }

    // The folder an archive was unpacked into.
    ManagedObjectContext* context = build.context.data();
    FileUpload* upload = parent.archive;
    parent.archive = nullptr;
    const QString unpacked = parent.unpackedFolder;
    if (subError) keepError(parent.levelError, *subError);
    if (subfolder && uploadPathsBelow(subfolder).isEmpty()) {
        // Nothing of it to upload: no empty portal folder is made for it,
        // and its row and the report say so.
        deleteSubtree(context, subfolder);
        subfolder = nullptr;
        upload->setArchiveHoldReason(nothingToUploadReason(shownName(parent.archiveFileName)));
        parent.files.append(upload);
    } else {
        context->deleteObject(upload);
    }
    if (subfolder) {
        // The report names a file of the archive by the archive and the
        // entry, never by the private folder.
        subfolder->setArchivePath(parent.archivePath);
        subfolder->setUnpackedPath(QDir::cleanPath(unpacked));
        subfolder->setParent(parent.folder);
        parent.subfolders.append(subfolder);
    }
    // The archive gives way to its folder: the files of it that did not
    // become uploads are named.
    // Its files were listed as it was unpacked, on a worker: the folder is
    // not walked again here, on the window's thread.
    const QStringList offered = uploadPathsBelow(subfolder);
    std::optional<QStringList> everyFile;
    if (prepared_)
        if (const auto found = prepared_->constFind(QDir::cleanPath(parent.archivePath));
            found != prepared_->constEnd() && QDir::cleanPath(found->unpackedFolder) == QDir::cleanPath(unpacked))
            everyFile = found->everyFile;
    const QStringList leftOut =
        everyFile ? VLZip::filesLeftOut(unpacked, *everyFile, offered) : VLZip::filesLeftOut(unpacked, offered);
    if (const std::optional<Error> givingWay = VLZip::givingWayError(parent.archiveFileName, leftOut))
        keepError(parent.levelError, *givingWay);
    // The private folder goes with the last upload made from it; one that
    // gave no upload at all holds nothing to send and goes now, since no
    // upload will ever lead back to it.
    const QString job = QFileInfo(QDir::cleanPath(unpacked)).path();
    if (offered.isEmpty()) UnpackFolderRemover::removeFolders({job});
}

void VLFileUploadsController::stepBulkBuild(BulkBuild& build) {
    if (build.frames.empty()) {
        if (!build.done) finishBulkFolder(build, nullptr, std::nullopt);
        return;
    }
    BulkBuild::Frame& frame = build.frames.back();
    if (frame.next >= frame.listed.entries.size()) {
        // Every entry made: the folder is whole.
        Directory* folder = frame.folder;
        folder->setBulkFileUpload(frame.files);
        folder->setChildren(frame.subfolders);
        const std::optional<Error> levelError = frame.levelError;
        build.frames.pop_back();
        finishBulkFolder(build, folder, levelError);
        return;
    }
    const ListedEntry entry = frame.listed.entries.at(frame.next++);
    const int depth = frame.depth;
    const QString& path = entry.path;
    if (entry.isDir) {
        // A link to a folder is not followed: it may lead back up the tree (a
        // cycle), or out of the folder the user chose.
        if (entry.isSymLink || VLZip::isMacOSBookkeepingFolder(entry.fileName)) return;
        // One whose record cannot be made is left out.
        openBulkFolder(build, path, depth + 1);
        return;
    }

    ManagedObjectContext* context = build.context.data();
    FileUpload* upload = vl_newInContext<FileUpload>(context);
    if (!upload) return;
    upload->setBulkUpload(true);
    upload->updateWithPath(path, entry.size.value_or(0));
    upload->setCreationDate(QDateTime::currentDateTime());
    if (entry.readError) {
        keepError(frame.levelError, *entry.readError);
        context->deleteObject(upload);
        return;
    }
    upload->setBulkParentDir(frame.folder);
    if (upload->isArchive()) {
        std::optional<Error> archiveError;
        if (const std::optional<QUrl> unpacked = processArchive(upload, &archiveError)) {
            frame.archive = upload;
            frame.archivePath = path;
            frame.archiveFileName = entry.fileName;
            frame.unpackedFolder = unpacked->toLocalFile();
            const std::size_t before = build.frames.size();
            openBulkFolder(build, frame.unpackedFolder, depth + 1);
            // No record could be made for the folder: the archive gives way
            // to nothing.
            if (build.frames.size() == before) finishBulkFolder(build, nullptr, std::nullopt);
            return;
        }
        if (archiveError) keepError(frame.levelError, *archiveError);
    }
    frame.files.append(upload);
}

void VLFileUploadsController::holdBackArchiveUnlessItMayGoUpWhole(FileUpload* upload, const VLZip::Contents& inside,
                                                                  std::optional<Error>* error) {
    if (inside.mayGoUpWhole()) return;
    // The unpack error is a sentence of its own; inside our parentheses its
    // full stop would end the message in the middle.
    QString unpackError = upload->unpackErrorString();
    if (unpackError.endsWith(QLatin1Char('.'))) unpackError.chop(1);
    if (inside.hidden.isEmpty() && inside.doubt != VLZip::Contents::Doubt::None) {
        const QString doubt = VLZip::doubtText(inside, shownName);
        upload->setArchiveHoldReason(namesApartHoldReason(doubt));
        if (error) {
            *error = error::vl_errorWithDomain(
                VLAppErrorDomain(),
                QStringLiteral("\u201c%1\u201d is not uploaded: it cannot be unpacked (%2), and %3, so other tools may "
                               "find in it files that would go up with it whole unseen.")
                    .arg(shownName(upload->fileName()), unpackError, doubt));
        }
        return;
    }
    if (inside.hidden.isEmpty()) {
        upload->setArchiveHoldReason(unreadNamesHoldReason());
        if (error) {
            *error = error::vl_errorWithDomain(
                VLAppErrorDomain(),
                QStringLiteral("\u201c%1\u201d is not uploaded: it cannot be unpacked (%2), and not every name in it "
                               "can be read, so it may hold hidden files that would go up with it whole.")
                    .arg(shownName(upload->fileName()), unpackError));
        }
        return;
    }
    QStringList shown;
    for (const QString& name : inside.hidden) shown.append(shownName(name));
    upload->setArchiveHoldReason(hiddenFilesHoldReason(shown));
    if (error) {
        *error = error::vl_errorWithDomain(
            VLAppErrorDomain(),
            QStringLiteral("\u201c%1\u201d is not uploaded: it cannot be unpacked (%2), and it would go up whole "
                           "with the hidden files it holds: %3")
                .arg(shownName(upload->fileName()), unpackError, shown.join(QStringLiteral(", "))));
    }
}

std::optional<QUrl> VLFileUploadsController::processArchive(FileUpload* upload, std::optional<Error>* error) {
    if (!upload || !upload->isArchive() || !upload->exceptionMessage().isEmpty()) return std::nullopt;
    if (prepared_) {
        // Unpacked beforehand, off the GUI thread; one that was not (it
        // appeared meanwhile) is not unpacked here.
        const auto found = prepared_->constFind(QDir::cleanPath(upload->path()));
        if (found != prepared_->constEnd() && !found->unpackedFolder.isEmpty())
            return QUrl::fromLocalFile(found->unpackedFolder);
        const bool known = found != prepared_->constEnd();
        upload->setUnpackErrorString(known && found->error ? found->error->localizedDescription()
                                                           : QStringLiteral("It was not unpacked."));
        holdBackArchiveUnlessItMayGoUpWhole(upload, known ? found->inside : VLZip::contentsOf(upload->path()), error);
        return std::nullopt;
    }
    // A private folder of its own (mode 0700): unpacked archives hold client
    // documents, and the temporary folder is shared with other users.
    const QString target = VLZip::newUnpackFolderForArchive(upload->fileNameWithoutExt());
    if (target.isEmpty()) {
        const QString reason = QStringLiteral("No private folder to unpack it into could be made.");
        upload->setUnpackErrorString(reason);
        if (error) *error = fileError(upload->path(), reason);
        return std::nullopt;
    }
    VLZip zip;
    if (!zip.unzipFileByURL(upload->path(), target)) {
        // The row and the report say why it goes up as an archive.
        upload->setUnpackErrorString(zip.lastError() ? zip.lastError()->localizedDescription()
                                                     : QStringLiteral("It cannot be unpacked."));
        // The archive stays a plain upload. What it left half unpacked goes
        // with the folder made for it (<root>/<UUID>), not to be found later.
        UnpackFolderRemover::removeFolders({QFileInfo(target).path()});
        qCWarning(lcArchives).noquote() << "Uploaded as a file, not unpacked:"
                                        << (zip.lastError() ? zip.lastError()->localizedDescription() : QString());
        holdBackArchiveUnlessItMayGoUpWhole(upload, VLZip::contentsOf(upload->path()), error);
        return std::nullopt;
    }
    return QUrl::fromLocalFile(target);
}

}  // namespace vellora
