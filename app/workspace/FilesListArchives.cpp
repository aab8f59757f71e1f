#include "workspace/FilesListArchives.h"

#include "services/network/ApiErrors.h"
#include "services/records/FileUpload.h"
#include "services/store/ManagedObjectContext.h"
#include "services/store/VLPersistenceController.h"
#include "services/support/UnpackFolderRemover.h"
#include "services/support/VLZip.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QThreadPool>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

namespace vellora {

namespace {
Q_LOGGING_CATEGORY(lcFilesList, "vellora.workspace.archives")

// Deeper trees are not walked: a mount that contains itself never ends.
constexpr int kMaximumDepth = 128;

void walk(const QString& folder, int depth, QStringList* files, QStringList* unreadable) {
    const QFileInfo info(folder);
    if (depth > kMaximumDepth || !info.isReadable() || !info.isExecutable()) {
        if (unreadable) unreadable->append(folder);
        return;
    }
    const QDir dir(folder);
    const QFileInfoList entries =
        dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name | QDir::DirsLast);
    for (const QFileInfo& entry : entries) {
        if (entry.isSymLink() && !entry.exists()) {
            // A link to nothing: nothing can be read through it.
            if (unreadable) unreadable->append(entry.filePath());
            continue;
        }
        if (entry.isDir()) {
            // Left out as a bulk upload leaves it out, and as silently.
            if (entry.isSymLink() || VLZip::isMacOSBookkeepingFolder(entry.fileName())) continue;
            walk(entry.filePath(), depth + 1, files, unreadable);
        } else if (entry.isFile()) {
            if (!entry.isReadable()) {
                if (unreadable) unreadable->append(entry.filePath());
                continue;
            }
            files->append(entry.filePath());
        }
    }
}

// The unpack runs under way, for sign-out and quit to stop and wait for.
struct RunningUnpacks {
    std::mutex mutex;
    std::condition_variable ended;
    std::vector<std::shared_ptr<fileslist::UnpackRun>> runs;
};

RunningUnpacks& runningUnpacks() {
    static RunningUnpacks* running = new RunningUnpacks;
    return *running;
}

void removeJobFolder(const QString& jobFolder) {
    if (VLZip::mayRemoveAsOurs(jobFolder)) QDir(jobFolder).removeRecursively();
}

}  // namespace

namespace fileslist {

QStringList filesInFolder(const QString& folder, QStringList* unreadable) {
    QStringList files;
    walk(folder, 0, &files, unreadable);
    return files;
}

std::shared_ptr<UnpackRun> unpackArchivesInBackground(const QList<ArchiveJob>& jobs, QObject* context,
                                                      std::function<void(const QList<UnpackedArchive>&)> done) {
    QPointer<QObject> guard(context);
    // The keeper the results come back through lives on the asker's thread
    // (the GUI thread): made here, never first on the worker.
    UnpackedArchiveFolders::shared();
    auto run = std::make_shared<UnpackRun>();
    {
        RunningUnpacks& running = runningUnpacks();
        const std::lock_guard lock(running.mutex);
        running.runs.push_back(run);
    }
    QThreadPool::globalInstance()->start([jobs, guard, run, done = std::move(done)] {
        QList<UnpackedArchive> results;
        for (const ArchiveJob& job : jobs) {
            UnpackedArchive result;
            result.job = job;
            if (run->stopRequested) {
                result.stopped = true;
                results.append(result);
                continue;
            }
            const QString target = VLZip::newUnpackFolderForArchive(job.name);
            if (target.isEmpty()) {
                result.error = error::vl_errorWithDomain(
                    VLAppErrorDomain(), QStringLiteral("No private folder could be made to unpack it into."));
                result.inside = VLZip::contentsOf(job.path);
                results.append(result);
                continue;
            }
            const QString jobFolder = QFileInfo(target).path();
            VLZip zip;
            zip.setStopCheck([run] { return run->stopRequested.load(); });
            if (!zip.unzipFileByURL(job.path, target)) {
                result.error = zip.lastError();
                result.stopped = zip.wasStopped();
                if (result.stopped)
                    qInfo("vellora: unpacking stopped: %s", qUtf8Printable(QFileInfo(job.path).fileName()));
                removeJobFolder(jobFolder);
                // Sent whole, it would carry these: the asker decides.
                if (!result.stopped) result.inside = VLZip::contentsOf(job.path);
                results.append(result);
                continue;
            }
            result.folder = jobFolder;
            result.unpackedFolder = target;
            result.files = filesInFolder(target, &result.unreadable);
            result.fileURLs.reserve(result.files.size());
            for (const QString& file : std::as_const(result.files)) result.fileURLs.append(QUrl::fromLocalFile(file));
            result.everyFile = VLZip::everyFileBelow(target);
            result.leftOut = VLZip::filesLeftOut(target, result.everyFile, result.files + result.unreadable);
            results.append(result);
        }
        // Stopped meanwhile: what was unpacked goes now, not with a hand-back
        // that may never run (the application is quitting).
        if (run->stopRequested) {
            for (UnpackedArchive& result : results) {
                removeJobFolder(result.folder);
                result.folder.clear();
                result.unpackedFolder.clear();
                result.files.clear();
                result.fileURLs.clear();
                result.everyFile.clear();
                result.stopped = true;
            }
        }
        // Handed back through the process-wide keeper of unpacked folders,
        // which lives on the GUI thread for good: a screen that went away
        // meanwhile leaves no folder behind.
        const bool posted = QMetaObject::invokeMethod(
            &UnpackedArchiveFolders::shared(),
            [guard, results, done] {
                if (guard) {
                    done(results);
                    for (const UnpackedArchive& result : results)
                        if (!result.folder.isEmpty())
                            qInfo("vellora: unpacked: %s", qUtf8Printable(QFileInfo(result.job.path).fileName()));
                    return;
                }
                for (const UnpackedArchive& result : results) UnpackedArchiveFolders::shared().add(result.folder, {});
            },
            Qt::QueuedConnection);
        if (!posted) qCWarning(lcFilesList) << "Unpacked archives could not be handed back";
        RunningUnpacks& running = runningUnpacks();
        {
            const std::lock_guard lock(running.mutex);
            std::erase(running.runs, run);
        }
        running.ended.notify_all();
    });
    return run;
}

void stopAllUnpacking() {
    RunningUnpacks& running = runningUnpacks();
    const std::lock_guard lock(running.mutex);
    for (const auto& run : running.runs) run->stop();
}

bool waitForUnpacking(std::chrono::milliseconds timeout) {
    RunningUnpacks& running = runningUnpacks();
    std::unique_lock lock(running.mutex);
    return running.ended.wait_for(lock, timeout, [&running] { return running.runs.empty(); });
}

}  // namespace fileslist

UnpackedArchiveFolders& UnpackedArchiveFolders::shared() {
    static UnpackedArchiveFolders* folders = [] {
        auto* made = new UnpackedArchiveFolders;
        // Quitting ends the session as signing out does: the copies of the
        // client documents still waiting in the list go with it. The one
        // place they go at quit, reached however the application quits.
        if (QCoreApplication* app = QCoreApplication::instance())
            connect(app, &QCoreApplication::aboutToQuit, made,
                    [made] { made->stopUnpackingAndRemoveEverything(std::chrono::seconds(30)); });
        return made;
    }();
    return *folders;
}

void UnpackedArchiveFolders::watch(VLPersistenceController* persistenceController) {
    ManagedObjectContext* context = persistenceController ? persistenceController->managedObjectContext() : nullptr;
    if (store_ != persistenceController) {
        disconnect(clearedConnection_);
        store_ = persistenceController;
        if (persistenceController)
            clearedConnection_ =
                connect(persistenceController, &VLPersistenceController::storeCleared, this, [this] { removeAll(); });
    }
    if (context_ != context) {
        disconnect(contextConnection_);
        context_ = context;
        if (context)
            contextConnection_ =
                connect(context, &ManagedObjectContext::objectsDidChange, this, &UnpackedArchiveFolders::storeChanged);
    }
}

void UnpackedArchiveFolders::add(const QString& folder, const QList<ManagedObject::ObjectID>& records) {
    if (folder.isEmpty()) return;
    records_[folder].append(records);
    sweep();
}

void UnpackedArchiveFolders::storeChanged(const ContextChanges& changes) {
    bool uploads = false;
    for (const auto* list : {&changes.deleted, &changes.updated}) {
        for (ManagedObject* object : *list) uploads = uploads || qobject_cast<FileUpload*>(object);
    }
    if (uploads) sweep();
}

void UnpackedArchiveFolders::sweep() {
    // A new store after a sign-out: the old records are gone with it.
    if (store_ && context_ != store_->managedObjectContext()) watch(store_);
    QStringList unused;
    for (auto it = records_.begin(); it != records_.end();) {
        bool inUse = false;
        for (const ManagedObject::ObjectID id : it.value()) {
            auto* upload = context_ ? qobject_cast<FileUpload*>(context_->existingObject(id)) : nullptr;
            if (upload && !upload->isDeleted() && upload->status() <= FileUpload::BlobUploaded) {
                inUse = true;
                break;
            }
        }
        if (inUse) {
            ++it;
            continue;
        }
        unused.append(it.key());
        it = records_.erase(it);
    }
    removeFolders(unused);
}

void UnpackedArchiveFolders::removeAll() {
    // What is still being unpacked stops and removes itself; its results
    // come back stopped.
    fileslist::stopAllUnpacking();
    removeKeptFolders();
}

void UnpackedArchiveFolders::removeKeptFolders() {
    removeFolders(records_.keys());
    records_.clear();
    if (store_) watch(store_);
}

void UnpackedArchiveFolders::stopUnpackingAndRemoveEverything(std::chrono::milliseconds timeout) {
    fileslist::stopAllUnpacking();
    if (!fileslist::waitForUnpacking(timeout)) qCWarning(lcFilesList) << "Unpacking did not stop in time";
    removeKeptFolders();
    UnpackFolderRemover::removeOwnUnpackFolders();
    // The removals asked for before (a discard, a cancel) and these end
    // before the process does; what a kill leaves goes at the next start.
    if (!UnpackFolderRemover::waitForRemovals(timeout))
        qCWarning(lcFilesList) << "Unpacked folders were not removed in time";
}

void UnpackedArchiveFolders::removeFolders(const QStringList& folders) {
    // On the remover's worker: a folder of thousands of files takes seconds
    // to remove. It removes only what lies inside our own unpack folder: a
    // record's path is never trusted to name what may be removed.
    UnpackFolderRemover::removeFolders(folders);
}

}  // namespace vellora
