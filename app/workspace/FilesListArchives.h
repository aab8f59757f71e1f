#pragma once

// The files list's work with the file system: walking dropped folders,
// unpacking archives on a worker thread, and removing the private folders
// archives were unpacked into once nothing needs their files any more.

#include "services/network/Error.h"
#include "services/store/ManagedObject.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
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
    QStringList files;
    QStringList unreadable;
    // Files of the archive that are not among `files` (hidden ones),
    // relative to the archive.
    QStringList leftOut;
    std::optional<Error> error;
};

// Unpacks the archives one after the other on a worker thread through the
// safe unzipper; `done` runs on the GUI thread with every result, and not
// at all once `context` is gone (the folders made are then removed). Call
// UnpackedArchiveFolders::shared() on the GUI thread before the first use.
void unpackArchivesInBackground(const QList<ArchiveJob>& jobs, QObject* context,
                                std::function<void(const QList<UnpackedArchive>&)> done);

}  // namespace fileslist

// The folders archives were unpacked into, each with the records made from
// its files. A folder goes once every one of its records is deleted or has
// finished (done, failed or cancelled; never while waiting or uploading),
// and all of them go when the store is cleared at sign-out (the shell
// cancels the transfers first). One for the process, since uploads outlive
// the files list screen that started them.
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
    // Removes every folder (sign-out).
    void removeAll();

private:
    void storeChanged(const ContextChanges& changes);
    static void removeFolder(const QString& folder);

    QPointer<VLPersistenceController> store_;
    QPointer<ManagedObjectContext> context_;
    QMetaObject::Connection contextConnection_;
    QMetaObject::Connection clearedConnection_;
    QHash<QString, QList<ManagedObject::ObjectID>> records_;
};

}  // namespace vellora
