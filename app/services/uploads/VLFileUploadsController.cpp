#include "services/uploads/VLFileUploadsController.h"

#include "services/network/ApiErrors.h"
#include "services/records/Actor.h"
#include "services/records/Directory.h"
#include "services/records/FileUpload.h"
#include "services/records/User.h"
#include "services/session/VLUserService.h"
#include "services/store/RecordHelpers.h"
#include "services/store/VLPersistenceController.h"
#include "services/support/VLZip.h"

#include <QDateTime>
#include <QDir>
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

void VLFileUploadsController::createFileUploadsForURLs(const QList<QUrl>& urls, FileUploadsCompletion completion) {
    QList<QPointer<FileUpload>> created;
    QList<QPointer<FileUpload>> duplicates;
    std::optional<Error> error;

    ManagedObjectContext* context = persistenceController_ ? persistenceController_->managedObjectContext() : nullptr;
    if (validateFileUploadAction(&error) && context) {
        for (const QUrl& url : urls) {
            const QString path = url.isLocalFile() ? url.toLocalFile() : url.path();
            FileUpload* upload = vl_findOrCreateInContext<FileUpload>(context, [&path](const FileUpload& candidate) {
                return candidate.path() == path && candidate.status() == 0 && !candidate.bulkUpload();
            });
            if (!upload) continue;
            if (!upload->path().isEmpty()) {
                duplicates.append(upload);
                continue;
            }
            upload->setBulkUpload(false);
            std::optional<Error> readError;
            const std::optional<quint64> size = regularFileSize(path, &readError);
            upload->updateWithPath(path, size.value_or(0));
            upload->setCreationDate(QDateTime::currentDateTime());
            if (readError) {
                error = readError;
                context->deleteObject(upload);
            } else {
                created.append(upload);
            }
        }
    }

    if (!completion) return;
    // Delivered on a later turn; a record deleted meanwhile is left out.
    QMetaObject::invokeMethod(
        this,
        [completion = std::move(completion), created, duplicates, error] {
            auto alive = [](const QList<QPointer<FileUpload>>& list) {
                QList<FileUpload*> result;
                for (const auto& upload : list) {
                    if (upload && !upload->isDeleted()) result.append(upload.data());
                }
                return result;
            };
            completion(alive(created), alive(duplicates), error);
        },
        Qt::QueuedConnection);
}

void VLFileUploadsController::createBulkFileUploadsForRootURL(const QUrl& rootURL, BulkCompletion completion) {
    std::optional<Error> error;
    Directory* root = nullptr;
    if (validateFileUploadAction(&error)) root = createSubtreeForRootURL(rootURL, &error);
    if (completion) completion(root, error);
}

void VLFileUploadsController::createBulkFileUploadsForRootURL(const QUrl& rootURL, const PreparedArchives& prepared,
                                                              BulkCompletion completion) {
    prepared_ = &prepared;
    std::optional<Error> error;
    Directory* root = nullptr;
    if (validateFileUploadAction(&error)) root = createSubtreeForRootURL(rootURL, &error);
    prepared_ = nullptr;
    if (completion) completion(root, error);
}

QString VLFileUploadsController::hiddenFilesHoldReason(const QStringList& shownHidden) {
    return QStringLiteral("Failure: cannot be unpacked, and holds hidden files (%1): not uploaded")
        .arg(shownHidden.join(QStringLiteral(", ")));
}

QString VLFileUploadsController::unreadNamesHoldReason() {
    return QStringLiteral(
        "Failure: cannot be unpacked, and not every name in it can be read (it may hold hidden files): not uploaded");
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
// them is lost behind a later one.
void keepError(std::optional<Error>& kept, const Error& error) {
    if (!kept) {
        kept = error;
        return;
    }
    const QString text = kept->localizedDescription() + QLatin1Char('\n') + error.localizedDescription();
    kept = error::vl_errorWithDomain(kept->domain(), text);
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

Directory* VLFileUploadsController::createSubtree(const QString& folderPath, std::optional<Error>* error, int depth) {
    ManagedObjectContext* context = persistenceController_ ? persistenceController_->managedObjectContext() : nullptr;
    Directory* folder = vl_newInContext<Directory>(context);
    if (!folder) return nullptr;
    const QDir dir(folderPath);
    folder->setName(QFileInfo(QDir::cleanPath(folderPath)).fileName());

    std::optional<Error> levelError;
    if (depth >= kMaximumFolderDepth) {
        *error = error::vl_errorWithDomain(
            VLAppErrorDomain(),
            QStringLiteral("The folder \u201c%1\u201d is nested too deep to upload.").arg(folder->name()));
        return folder;
    }
    if (!dir.exists() || !QFileInfo(folderPath).isReadable()) {
        *error = fileError(folderPath, QString::fromLocal8Bit(std::strerror(dir.exists() ? EACCES : ENOENT)));
        return folder;
    }

    QList<FileUpload*> files;
    QList<Directory*> subfolders;
    // Hidden entries are left out; System keeps broken links, pipes and the
    // like in the listing so that they are reported rather than lost.
    const QFileInfoList entries = dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QString path = entry.filePath();
        if (entry.isDir()) {
            // A link to a folder is not followed: it may lead back up the
            // tree (a cycle), or out of the folder the user chose.
            if (entry.isSymLink() || VLZip::isMacOSBookkeepingFolder(entry.fileName())) continue;
            std::optional<Error> subError;
            Directory* subfolder = createSubtree(path, &subError, depth + 1);
            if (subError) keepError(levelError, *subError);
            if (!subfolder) continue;
            subfolder->setParent(folder);
            subfolders.append(subfolder);
            continue;
        }

        FileUpload* upload = vl_newInContext<FileUpload>(context);
        if (!upload) continue;
        upload->setBulkUpload(true);
        std::optional<Error> readError;
        const std::optional<quint64> size = regularFileSize(path, &readError);
        upload->updateWithPath(path, size.value_or(0));
        upload->setCreationDate(QDateTime::currentDateTime());
        if (readError) {
            keepError(levelError, *readError);
            context->deleteObject(upload);
            continue;
        }
        upload->setBulkParentDir(folder);
        if (upload->isArchive()) {
            std::optional<Error> archiveError;
            if (const std::optional<QUrl> unpacked = processArchive(upload, &archiveError)) {
                std::optional<Error> subError;
                Directory* subfolder = createSubtree(unpacked->toLocalFile(), &subError, depth + 1);
                if (subError) keepError(levelError, *subError);
                if (subfolder && uploadPathsBelow(subfolder).isEmpty()) {
                    // Nothing of it to upload: no empty portal folder is made
                    // for it, and its row and the report say so.
                    deleteSubtree(context, subfolder);
                    subfolder = nullptr;
                    upload->setArchiveHoldReason(nothingToUploadReason(shownName(entry.fileName())));
                    files.append(upload);
                } else {
                    context->deleteObject(upload);
                }
                if (subfolder) {
                    // The report names a file of the archive by the archive
                    // and the entry, never by the private folder.
                    subfolder->setArchivePath(path);
                    subfolder->setUnpackedPath(QDir::cleanPath(unpacked->toLocalFile()));
                    subfolder->setParent(folder);
                    subfolders.append(subfolder);
                }
                // The archive gives way to its folder: the files of it that
                // did not become uploads are named.
                const QStringList offered = uploadPathsBelow(subfolder);
                if (const std::optional<Error> leftOut =
                        VLZip::givingWayError(entry.fileName(), VLZip::filesLeftOut(unpacked->toLocalFile(), offered)))
                    keepError(levelError, *leftOut);
                // The private folder goes with the last upload made from it;
                // one that gave no upload at all holds nothing to send and
                // goes now, since no upload will ever lead back to it.
                const QString job = QFileInfo(QDir::cleanPath(unpacked->toLocalFile())).path();
                if (offered.isEmpty() && VLZip::mayRemoveAsOurs(job)) QDir(job).removeRecursively();
                continue;
            }
            if (archiveError) keepError(levelError, *archiveError);
        }
        files.append(upload);
    }

    folder->setBulkFileUpload(files);
    folder->setChildren(subfolders);
    *error = levelError;
    return folder;
}

void VLFileUploadsController::holdBackArchiveUnlessItMayGoUpWhole(FileUpload* upload, const VLZip::Contents& inside,
                                                                  std::optional<Error>* error) {
    if (inside.mayGoUpWhole()) return;
    if (inside.hidden.isEmpty()) {
        upload->setArchiveHoldReason(unreadNamesHoldReason());
        if (error) {
            *error = error::vl_errorWithDomain(
                VLAppErrorDomain(),
                QStringLiteral("\u201c%1\u201d is not uploaded: it cannot be unpacked (%2), and not every name in it "
                               "can be read, so it may hold hidden files that would go up with it whole.")
                    .arg(shownName(upload->fileName()), upload->unpackErrorString()));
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
                .arg(shownName(upload->fileName()), upload->unpackErrorString(), shown.join(QStringLiteral(", "))));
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
        const QString unpackFolder = QFileInfo(target).path();
        if (VLZip::mayRemoveAsOurs(unpackFolder) && !QDir(unpackFolder).removeRecursively())
            qCWarning(lcArchives).noquote() << "Could not remove" << unpackFolder;
        qCWarning(lcArchives).noquote() << "Uploaded as a file, not unpacked:"
                                        << (zip.lastError() ? zip.lastError()->localizedDescription() : QString());
        holdBackArchiveUnlessItMayGoUpWhole(upload, VLZip::contentsOf(upload->path()), error);
        return std::nullopt;
    }
    return QUrl::fromLocalFile(target);
}

}  // namespace vellora
