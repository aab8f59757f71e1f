#pragma once

// Turns local files and folders into upload records before anything is
// sent: the pending uploads of the files list (one record per file, a file
// already waiting there reported as a duplicate), and the tree of a folder
// chosen for bulk upload, with zip archives unpacked into sub-folders on the
// way. Both first check that the signed-in user may create folders and
// documents. Sending is the upload engine's work.
//
// Used on the GUI thread; records are made in the persistence controller's
// context.

#include "services/network/Error.h"
#include "services/support/VLZip.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace vellora {

class Directory;
class FileUpload;
class VLPersistenceController;
class VLUserService;

// An archive of a bulk tree unpacked before the tree is built (off the GUI
// thread): the folder its files were unpacked into, or why it was not.
struct PreparedArchive {
    QString unpackedFolder;
    // Every file below `unpackedFolder` as read on the worker that unpacked
    // it: what was left out is told from it without walking the folder.
    std::optional<QStringList> everyFile;
    std::optional<Error> error;
    // When it was not unpacked: what it would carry were it sent whole.
    VLZip::Contents inside;
};
// By the archive's clean path.
using PreparedArchives = QHash<QString, PreparedArchive>;

// A folder of a bulk tree as read from the disk (off the GUI thread): its
// visible entries in name order, each file with its size or why it cannot
// be read.
struct ListedEntry {
    QString path;
    QString fileName;
    bool isDir = false;
    bool isSymLink = false;
    bool readable = false;
    std::optional<quint64> size;
    std::optional<Error> readError;
};
struct ListedFolder {
    bool exists = false;
    bool readable = false;
    QList<ListedEntry> entries;
};
// By the folder's clean path.
using FolderListings = QHash<QString, ListedFolder>;

class VLFileUploadsController : public QObject {
    Q_OBJECT
public:
    using FileUploadsCompletion = std::function<void(
        const QList<FileUpload*>& created, const QList<FileUpload*>& duplicates, const std::optional<Error>& error)>;
    using BulkCompletion = std::function<void(Directory* root, const std::optional<Error>& error)>;

    explicit VLFileUploadsController(VLPersistenceController* persistenceController, QObject* parent = nullptr);
    ~VLFileUploadsController() override;

    VLPersistenceController* persistenceController() const { return persistenceController_.data(); }
    void setPersistenceController(VLPersistenceController* persistenceController);
    VLUserService* userService() const { return userService_.get(); }

    // True when the signed-in user may create folders and documents;
    // otherwise false, with the permission error in `error` when given.
    bool validateFileUploadAction(std::optional<Error>* error) const;

    // One pending upload per URL, unless the path already waits in the files
    // list (then it is a duplicate). The completion runs on a later turn of
    // the event loop. Many files are made a slice at a time, the event loop
    // turning between slices; calls made meanwhile wait their turn.
    void createFileUploadsForURLs(const QList<QUrl>& urls, FileUploadsCompletion completion);
    // Whether files of a call are still being made, or its completion has
    // yet to run.
    bool addingFiles() const { return !addRuns_.empty() || completionsOwed_ > 0; }
    // How long one slice may run (20 ms).
    void setAddSliceDuration(std::chrono::milliseconds duration);

    // The bulk tree of a folder; the completion runs before this returns.
    // The tree is given even when some of its files failed (the error
    // names every failure, one per line); no tree without the permission.
    void createBulkFileUploadsForRootURL(const QUrl& rootURL, BulkCompletion completion);
    // The same, with the tree's archives already unpacked: nothing is
    // unpacked here. An archive not among `prepared` is not unpacked.
    void createBulkFileUploadsForRootURL(const QUrl& rootURL, const PreparedArchives& prepared,
                                         BulkCompletion completion);

    // The same, from folders read beforehand: a folder not among `listings`
    // is read here.
    void createBulkFileUploadsForRootURL(const QUrl& rootURL, const PreparedArchives& prepared,
                                         const FolderListings& listings, BulkCompletion completion);

    // The same, a slice of records at a time (see setAddSliceDuration): the
    // event loop turns between slices. The first slice is made before this
    // returns; the completion runs once the tree is whole. A build started
    // meanwhile, stopBulkBuild or a change of session ends this one: the
    // records it made are deleted, `stopped` runs and the completion never
    // does.
    void buildBulkFileUploadsForRootURL(const QUrl& rootURL, const PreparedArchives& prepared,
                                        const FolderListings& listings, BulkCompletion completion,
                                        std::function<void()> stopped = {});
    void stopBulkBuild();
    bool buildingBulkTree() const { return bool(bulkBuild_); }

    // Reads `folder` and every folder below it that a bulk tree walks into,
    // as the tree would read them; safe on any thread. Stops early (with
    // what was read so far) once `stop` reads true.
    static void listFolderTree(const QString& folder, FolderListings* listings, const std::function<bool()>& stop = {});
    // One folder, as a bulk tree reads it.
    static ListedFolder listFolder(const QString& folder);

    // The validation message of an archive held back because it cannot be
    // unpacked and would go up whole with the hidden files it holds (named,
    // as they are to be shown).
    static QString hiddenFilesHoldReason(const QStringList& shownHidden);
    // That of one held back because not every name in it can be read: it
    // may hold hidden files.
    static QString unreadNamesHoldReason();
    // That of one held back because a reader may find other names in it
    // than those read: `doubt` says which and why (VLZip::doubtText).
    static QString namesApartHoldReason(const QString& doubt);
    // That of a bulk archive that holds no file to upload.
    static QString nothingToUploadReason(const QString& shownArchiveName);
    // Why an archive is held, from its validation message: what follows
    // "cannot be unpacked, and" in the three above ("holds hidden files
    // (.env): not uploaded"), the words a row too narrow for the whole
    // message must show; empty for any other message.
    static QString holdReasonDetail(const QString& holdReason);

    // The folder record of `rootURL` with everything below it; `error` gets
    // every failure met, one per line, or none.
    Directory* createSubtreeForRootURL(const QUrl& rootURL, std::optional<Error>* error);

    // Unpacks an archive upload into a new folder of its own and gives that
    // folder, or none when the upload is no archive, is refused, or cannot be
    // unpacked.
    std::optional<QUrl> processArchive(FileUpload* upload, std::optional<Error>* error);

private:
    struct AddRun;
    void continueAdding();

    Directory* createSubtree(const QString& folderPath, std::optional<Error>* error, int depth);
    // A tree being built, one entry of a folder at a time.
    struct BulkBuild;
    // Makes the record of a folder and starts on its entries; one that
    // cannot be read is finished at once.
    void openBulkFolder(BulkBuild& build, const QString& folderPath, int depth);
    // Hands a finished folder (or none) to the folder it lies in, or makes it
    // the tree's root.
    void finishBulkFolder(BulkBuild& build, Directory* subfolder, const std::optional<Error>& subError);
    // Takes the next entry of the folder being built.
    void stepBulkBuild(BulkBuild& build);
    void continueBulkBuild();
    // Deletes what a build left unfinished made.
    static void discardBulkBuild(BulkBuild& build);
    // An archive that was not unpacked: held back unless it may go up
    // whole, so that hidden files never go up inside it.
    static void holdBackArchiveUnlessItMayGoUpWhole(FileUpload* upload, const VLZip::Contents& inside,
                                                    std::optional<Error>* error);

    // Set while a tree is built from archives unpacked beforehand.
    const PreparedArchives* prepared_ = nullptr;
    // Set while a tree is built from folders read beforehand.
    const FolderListings* listings_ = nullptr;

    QPointer<VLPersistenceController> persistenceController_;
    std::unique_ptr<VLUserService> userService_;
    std::deque<std::shared_ptr<AddRun>> addRuns_;
    int completionsOwed_ = 0;
    std::chrono::milliseconds addSliceDuration_{20};
    std::shared_ptr<BulkBuild> bulkBuild_;
};

}  // namespace vellora
