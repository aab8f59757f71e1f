#pragma once

// The files list's work with the file system: walking dropped folders,
// unpacking archives on a worker thread, and removing the private folders
// archives were unpacked into once nothing needs their files any more.

#include "services/network/Error.h"
#include "services/store/ManagedObject.h"
#include "services/support/VLZip.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace vellora {

class ManagedObjectContext;
class VLPersistenceController;
struct ContextChanges;

namespace fileslist {

// Every visible file below `folder`, depth first in name order. Hidden
// entries and macOS's "__MACOSX" folders are left out, as a bulk upload
// leaves them out, and links to folders are not followed; each part that
// cannot be read adds its path to `unreadable`.
QStringList filesInFolder(const QString& folder, QStringList* unreadable);

// One archive to unpack: the record it came from and its path.
struct ArchiveJob {
    ManagedObject::ObjectID objectID = 0;
    QString path;
    QString name;  // the archive's name without its extension
};

struct UnpackedArchive {
    ArchiveJob job;
    // The archive's private folder (<unpack root>/<UUID>); empty when
    // nothing was unpacked.
    QString folder;
    // The folder its files were unpacked into (<folder>/<archive name>).
    QString unpackedFolder;
    QStringList files;
    // `files` as URLs, made on the worker: tens of thousands of them would
    // hold the window a long moment.
    QList<QUrl> fileURLs;
    QStringList unreadable;
    // Files of the archive that are not among `files` (hidden ones),
    // relative to the archive.
    QStringList leftOut;
    // Every file below `unpackedFolder`, hidden ones included (clean paths),
    // read here on the worker so that no one walks the folder again.
    QStringList everyFile;
    std::optional<Error> error;
    // When it was not unpacked (`error`): what it would carry were it sent
    // whole.
    VLZip::Contents inside;
    // Stopped before it was unpacked (Back, sign-out, quit): nothing of it
    // is left on disk.
    bool stopped = false;
};

// One request to unpack archives, which its asker may stop: the worker
// stops between entries and within an entry's writes, removes what it
// made, and still hands back, every result marked stopped.
struct UnpackRun {
    std::atomic<bool> stopRequested{false};
    void stop() { stopRequested = true; }
};

// Unpacks the archives one after the other on a worker thread through the
// safe unzipper; `done` runs on the GUI thread with every result, and not
// at all once `context` is gone (the folders made are then removed). Call
// it on the GUI thread.
std::shared_ptr<UnpackRun> unpackArchivesInBackground(const QList<ArchiveJob>& jobs, QObject* context,
                                                      std::function<void(const QList<UnpackedArchive>&)> done);

// Stops every unpacking under way (sign-out, quit).
void stopAllUnpacking();
// Waits until no unpacking runs, at most `timeout`; true when none runs.
bool waitForUnpacking(std::chrono::milliseconds timeout);

}  // namespace fileslist

// The folders archives were unpacked into, each with the records made from
// its files. A folder goes once every one of its records is deleted or has
// finished (done, failed or cancelled; never while waiting or uploading),
// and all of them go when the store is cleared at sign-out (the shell
// cancels the transfers first). One for the process, since uploads outlive
// the files list screen that started them. The folders are removed on the
// remover's worker (UnpackFolderRemover), never on the window's thread.
class UnpackedArchiveFolders : public QObject {
    Q_OBJECT
public:
    static UnpackedArchiveFolders& shared();

    // Watches the store the records live in; call again after a new one.
    void watch(VLPersistenceController* persistenceController);
    // Keeps `folder` until the given records are finished or gone; a folder
    // without records goes at once.
    void add(const QString& folder, const QList<ManagedObject::ObjectID>& records);
    QStringList folders() const { return records_.keys(); }
    // Removes the folders whose records are all finished or gone.
    void sweep();
    // Stops the unpacking under way and removes every folder (sign-out).
    void removeAll();
    // At quit (as the application's event loop ends, whatever asked it
    // to): stops the unpacking under way, waits for it (at most
    // `timeout`), and removes every folder this process made, also those
    // whose results could no longer be handed back, waiting for these
    // removals and those asked for before (at most `timeout` again).
    void stopUnpackingAndRemoveEverything(std::chrono::milliseconds timeout);

private:
    void removeKeptFolders();
    void storeChanged(const ContextChanges& changes);
    static void removeFolders(const QStringList& folders);

    QPointer<VLPersistenceController> store_;
    QPointer<ManagedObjectContext> context_;
    QMetaObject::Connection contextConnection_;
    QMetaObject::Connection clearedConnection_;
    QHash<QString, QList<ManagedObject::ObjectID>> records_;
};

}  // namespace vellora
