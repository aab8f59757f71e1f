#include "bulk/BulkUploadTree.h"

#include "services/records/Client.h"
#include "services/records/Directory.h"
#include "services/records/FileUpload.h"
#include "services/store/ManagedObjectContext.h"
#include "services/store/RecordHelpers.h"
#include "services/store/VLPersistenceController.h"
#include "services/support/UnpackFolderRemover.h"
#include "services/support/VLZip.h"
#include "services/uploads/UploadsGoing.h"
#include "workspace/ClientDestination.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QObject>
#include <QSet>

#include <algorithm>
#include <memory>
#include <vector>

namespace vellora {
namespace bulk {

namespace {

bool alive(const ManagedObject* object) {
    return object && !object->isDeleted();
}

constexpr char kSourceKind[] = "source";

bool isWaitingOrRunning(qint64 status) {
    return status == FileUpload::Waiting || status == FileUpload::Uploading || status == FileUpload::BlobUploaded;
}

}  // namespace

void walk(const Directory* folder, const std::function<void(Directory*)>& onFolder,
          const std::function<void(FileUpload*)>& onFile) {
    if (!alive(folder)) return;
    auto* self = const_cast<Directory*>(folder);
    if (onFolder) onFolder(self);
    for (Directory* child : folder->children())
        if (alive(child) && child->parent() == folder) walk(child, onFolder, onFile);
    if (!onFile) return;
    for (FileUpload* upload : folder->bulkFileUpload())
        if (alive(upload)) onFile(upload);
}

QList<FileUpload*> filesBelow(const Directory* folder) {
    QList<FileUpload*> files;
    walk(folder, {}, [&files](FileUpload* upload) { files.append(upload); });
    return files;
}

Client* matchingClientForFolderName(ManagedObjectContext* context, const QString& name) {
    if (!context || name.isEmpty()) return nullptr;
    const auto equal = [&name](const QString& value) { return value.compare(name, Qt::CaseInsensitive) == 0; };
    const QList<Client*> matches = managedobject::vl_allFromContext<Client>(
        context, managedobject::TypedPredicate<Client>([&equal](const Client& client) {
            return equal(client.code()) || equal(client.fullName()) || equal(client.accountName());
        }),
        managedobject::TypedSort<Client>());
    return matches.size() == 1 ? matches.first() : nullptr;
}

void assignClientToFile(FileUpload* upload, Client* client) {
    if (!alive(upload)) return;
    upload->setClient(client);
    Directory* root = upload->remoteRootDir();
    if (root && (!client || !client->rootDirs().contains(root))) upload->setRemoteRootDir(nullptr);
}

void assignClientToFolderItself(Directory* folder, Client* client) {
    if (!alive(folder)) return;
    folder->setBulkClient(client);
    Directory* root = folder->bulkRoot();
    if (root && (!client || !client->rootDirs().contains(root))) folder->setBulkRoot(nullptr);
}

void assignClientToFolder(Directory* folder, Client* client) {
    walk(
        folder, [client](Directory* each) { assignClientToFolderItself(each, client); },
        [client](FileUpload* upload) { assignClientToFile(upload, client); });
}

void applyDefaultRoot(const Directory* root, Client* client) {
    if (!alive(client)) return;
    Directory* source = nullptr;
    for (Directory* candidate : client->rootDirs()) {
        if (!alive(candidate) || candidate->kind() != QLatin1String(kSourceKind)) continue;
        if (!source || candidate->name() < source->name()) source = candidate;
    }
    const auto hasOwnSource = [client](const Directory* current) {
        return current && current->kind() == QLatin1String(kSourceKind) && client->rootDirs().contains(current);
    };
    walk(
        root,
        [&](Directory* folder) {
            if (folder->bulkClient() == client && !hasOwnSource(folder->bulkRoot())) folder->setBulkRoot(source);
        },
        [&](FileUpload* upload) {
            if (upload->client() == client && !hasOwnSource(upload->remoteRootDir())) upload->setRemoteRootDir(source);
        });
}

void removeClient(const Directory* root, const Client* client) {
    if (!client) return;
    walk(
        root,
        [client](Directory* folder) {
            if (folder->bulkClient() != client) return;
            folder->setBulkClient(nullptr);
            folder->setBulkRoot(nullptr);
        },
        [client](FileUpload* upload) {
            if (upload->client() == client) assignClientToFile(upload, nullptr);
        });
}

ReadyCounts countReadyFiles(const Directory* root) {
    ReadyCounts counts;
    walk(root, {}, [&counts](FileUpload* upload) {
        if (upload->isBulkReady()) ++counts.ready;
        if (!upload->exceptionMessage().isEmpty()) ++counts.skipped;
    });
    return counts;
}

OverallProgress overallProgress(const Directory* root, const ProgressOf& progress) {
    OverallProgress result;
    qint64 going = 0;
    double progressSum = 0;
    walk(root, {}, [&](FileUpload* upload) {
        const qint64 status = upload->status();
        const double megabytes = double(upload->size()) / 1024.0 / 1024.0;
        // The files still to go are those Quit counts as going: a file the
        // run will not send (no client, no folder) is skipped from the
        // start, and a blob without its document is not uploaded yet.
        if (isUploadGoing(*upload, true)) {
            const double p = status == FileUpload::Waiting ? 0.0 : (progress ? progress(upload) : 0.0);
            ++going;
            progressSum += p * 100.0;
            result.remainingMegabytes += megabytes * (1.0 - p);
            ++result.remainingFiles;
        }
        // Until the run has handed every file on (or skipped it), it goes on.
        if (isWaitingOrRunning(status)) result.finished = false;
        ++result.totalFiles;
        result.totalMegabytes += megabytes;
        if (status == FileUpload::Done) ++result.uploadedFiles;
    });
    result.skippedFiles = result.totalFiles - result.uploadedFiles - result.remainingFiles;
    result.percentage = going > 0 ? progressSum / double(going) : 100.0;
    return result;
}

double folderPercentage(const Directory* folder, const ProgressOf& progress) {
    qint64 counted = 0;
    double sum = 0;
    walk(folder, {}, [&](FileUpload* upload) {
        if (!isUploadGoing(*upload, true)) return;
        ++counted;
        if (upload->status() != FileUpload::Waiting && progress) sum += 100.0 * progress(upload);
    });
    return counted > 0 ? sum / double(counted) : 100.0;
}

bool isSkippedInRun(const FileUpload* upload) {
    if (!upload) return false;
    switch (upload->status()) {
        case FileUpload::Waiting:
            return !upload->isBulkReady();
        case FileUpload::Failed:
        case FileUpload::Cancelled:
            // Never handed to the engine (it names the job of every file it
            // takes): the run left it out.
            return upload->uploadJobId().isEmpty();
        default:
            return false;
    }
}

bool isFolderSkippedInRun(const Directory* folder) {
    bool any = false;
    bool allSkipped = true;
    walk(folder, {}, [&](FileUpload* upload) {
        any = true;
        if (!isSkippedInRun(upload)) allSkipped = false;
    });
    return any && allSkipped;
}

namespace {

QString clientNameOf(const Client* client, const QString& unnamed) {
    QString name = client->accountName();
    if (name.isEmpty()) name = client->fullName();
    if (name.isEmpty()) name = client->code();
    return name.isEmpty() ? unnamed : name;
}

QString noSourceFolderText(const Client* client) {
    return destination::noSourceFolderText(client);
}

}  // namespace

QString folderLookupFailureText(const Client* client, const QString& reason) {
    return destination::folderLookupFailureText(client, reason);
}

QString clientMatchFailureText(const QString& reason) {
    const QString why = reason.trimmed().section(QLatin1Char('\n'), 0, 0);
    return QStringLiteral("Network failure: no client could be matched%1. Choose the client to go on.")
        .arg(why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(why));
}

QString foldersNotLoadedYetText(const Client* client) {
    const QString name =
        alive(client) ? clientNameOf(client, QStringLiteral("the client")) : QStringLiteral("the client");
    return QStringLiteral("Not uploaded: the folders of %1 had not come from the portal when the upload started")
        .arg(name);
}

QString notMatchedYetText() {
    return QStringLiteral("Not uploaded: the search for this folder's client had not answered when the upload started");
}

bool liesInTree(const ManagedObject* item, const Directory* root) {
    if (!alive(item) || !alive(root) || item == root) return false;
    const Directory* folder = dynamic_cast<const Directory*>(item);
    if (folder)
        folder = folder->parent();
    else if (const auto* upload = dynamic_cast<const FileUpload*>(item))
        folder = upload->bulkParentDir();
    for (; alive(folder); folder = folder->parent())
        if (folder == root) return true;
    return false;
}

Directory* topFolderOf(const ManagedObject* item, const Directory* root) {
    if (!alive(item) || !alive(root)) return nullptr;
    const Directory* folder = dynamic_cast<const Directory*>(item);
    if (!folder)
        if (const auto* upload = dynamic_cast<const FileUpload*>(item)) folder = upload->bulkParentDir();
    for (; alive(folder); folder = folder->parent())
        if (folder->parent() == root) return const_cast<Directory*>(folder);
    return nullptr;
}

QString missingDestinationReason(const FileUpload* upload) {
    if (!alive(upload) || !upload->exceptionMessage().isEmpty() || upload->remoteRootDir()) return {};
    const Client* client = upload->client();
    if (!alive(client)) return {};
    return noSourceFolderText(client);
}

bool hasSourceRoot(const Client* client) {
    return destination::hasSourceRoot(client);
}

QString noSourceFolderReason(const Client* client) {
    if (!alive(client) || hasSourceRoot(client)) return {};
    return noSourceFolderText(client);
}

QString reportPathOf(const FileUpload* upload) {
    if (!alive(upload) || upload->path().isEmpty()) return {};
    QString path = QDir::cleanPath(upload->path());
    QStringList entries;
    for (const Directory* folder = upload->bulkParentDir(); alive(folder); folder = folder->parent()) {
        const QString unpacked = folder->unpackedPath();
        if (folder->archivePath().isEmpty() || unpacked.isEmpty()) continue;
        if (!path.startsWith(unpacked + QLatin1Char('/'))) continue;
        entries.prepend(path.mid(unpacked.size() + 1));
        path = QDir::cleanPath(folder->archivePath());
    }
    entries.prepend(path);
    return entries.join(QStringLiteral(": "));
}

Report buildReport(const Directory* root, const VLFileUploadService* engine) {
    Report report;
    QSet<qint64> clients;
    const bool runUnderWay = VLBulkUploadState::uploadingInProgress();
    walk(root, {}, [&](FileUpload* upload) {
        const qint64 status = upload->status();
        Client* client = upload->client();
        ReportRow row;
        row.client = client ? client->accountName() : QString();
        row.path = upload->path().isEmpty() ? QStringLiteral("Unknown path") : reportPathOf(upload);
        const QString unpackError = upload->unpackErrorString();
        // A report made before the run ends counts a file still going as
        // every way out counts it: not uploaded yet, whatever part of it is
        // up (a blob is no document until its create is answered).
        switch (goingStageOf(*upload, engine, runUnderWay)) {
            case GoingStage::InFlight:
                ++report.skippedFilesCount;
                row.error = QStringLiteral(
                    "Being sent when the report was made: it may have reached the portal. Check the client's "
                    "documents before sending it again.");
                report.rows.append(row);
                return;
            case GoingStage::NotSent:
                ++report.skippedFilesCount;
                row.error = QStringLiteral("Not uploaded yet: it had not been sent when the report was made.");
                report.rows.append(row);
                return;
            case GoingStage::NotGoing:
                break;
        }
        if (status == FileUpload::Done) {
            ++report.filesCount;
            if (client && client->id_()) clients.insert(*client->id_());
            // Uploaded, but as the archive itself: the user learns why.
            if (!unpackError.isEmpty()) {
                row.error = QStringLiteral("Uploaded as a zip archive: %1").arg(unpackError);
                report.rows.append(row);
            }
            return;
        }
        ++report.skippedFilesCount;
        if (!upload->exceptionMessage().isEmpty())
            row.error = upload->exceptionMessage();
        else if (!client)
            // A file without a client says why when it has a reason (its
            // client could not be matched), else that it had none.
            row.error = upload->uploadErrorString().isEmpty() ? QStringLiteral("Account not specified")
                                                              : upload->uploadErrorString();
        else if (!upload->uploadErrorString().isEmpty())
            row.error = upload->uploadErrorString();
        else
            row.error = QStringLiteral("Unknown error");
        if (!unpackError.isEmpty()) row.error += QStringLiteral("; not unpacked: %1").arg(unpackError);
        report.rows.append(row);
    });
    report.clientsCount = clients.size();
    report.csvReportString = csvReportString(report.rows);
    return report;
}

QString csvField(const QString& value) {
    static const QString special = QStringLiteral(",\"\r\n");
    bool needsQuotes = false;
    for (QChar c : value)
        if (special.contains(c)) {
            needsQuotes = true;
            break;
        }
    if (!needsQuotes) return value;
    QString quoted = value;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString csvReportString(const QList<ReportRow>& rows) {
    if (rows.isEmpty()) return {};
    QString csv = QStringLiteral("Client,File Path,Error\n");
    for (const ReportRow& row : rows)
        csv += csvField(row.client) + QLatin1Char(',') + csvField(row.path) + QLatin1Char(',') + csvField(row.error) +
               QLatin1Char('\n');
    return csv;
}

namespace {

// The private folder (<unpack root>/<UUID>) a file lies in, read from its
// path alone: no file is asked of the disk. The files of one folder share
// its path up to their names, so a folder's path is cleaned and read once
// for all its files, not once a file: a tree of tens of thousands of files
// is read in a few milliseconds on the window's thread.
class UnpackFolderOfPath {
public:
    UnpackFolderOfPath() {
        // The unpack roots are clean and absolute: a clean path below one
        // lies inside it. They are only read, never made, here.
        for (const QString& root : VLZip::unpackRootFolders()) prefixes_.append(root + QLatin1Char('/'));
    }

    // Empty for a path outside every private folder.
    QString operator()(const QString& path) {
        const QStringView folder = QStringView(path).left(std::max<qsizetype>(path.lastIndexOf(QLatin1Char('/')), 0));
        if (cached_ && folder == QStringView(folderPath_)) return unpackFolder_;
        const QString clean = QDir::cleanPath(path);
        QString unpackFolder;
        for (const QString& prefix : prefixes_) {
            if (!clean.startsWith(prefix)) continue;
            const QString uuid = clean.mid(prefix.size()).section(QLatin1Char('/'), 0, 0);
            if (!uuid.isEmpty() && uuid != QLatin1String("..")) unpackFolder = prefix + uuid;
            break;
        }
        // A file lying in the unpack root itself would name a folder of
        // its own: that answer is not the folder's, and is not kept.
        cached_ = unpackFolder.isEmpty() || clean.size() > unpackFolder.size();
        if (cached_) {
            folderPath_ = folder.toString();
            unpackFolder_ = unpackFolder;
        }
        return unpackFolder;
    }

private:
    QStringList prefixes_;
    bool cached_ = false;
    QString folderPath_;
    QString unpackFolder_;
};

}  // namespace

QStringList unpackFoldersOfTree(const Directory* root) {
    return unpackFoldersWithFilesOfTree(root).folders;
}

UnpackFoldersOfTree unpackFoldersWithFilesOfTree(const Directory* root) {
    UnpackFoldersOfTree result;
    UnpackFolderOfPath unpackFolderOf;
    walk(root, {}, [&](FileUpload* upload) {
        const QString folder = unpackFolderOf(upload->path());
        if (folder.isEmpty()) return;
        auto found = result.files.find(folder);
        if (found == result.files.end()) {
            result.folders.append(folder);
            found = result.files.insert(folder, {});
        }
        found->append(upload);
    });
    return result;
}

QStringList unpackFoldersOfPaths(const QStringList& paths) {
    UnpackFolderOfPath unpackFolderOf;
    QStringList folders;
    folders.reserve(paths.size());
    for (const QString& path : paths) folders.append(unpackFolderOf(path));
    return folders;
}

void removeUnpackFolders(const QStringList& folders) {
    // Only our own private folders, never anything outside the unpack root
    // and never a link (checked as each goes), on the remover's worker.
    QStringList ours;
    for (const QString& folder : folders)
        if (VLZip::mayRemoveAsOurs(folder)) ours.append(folder);
    UnpackFolderRemover::removeFolders(ours);
}

void removeUnpackedFiles(const QStringList& paths) {
    // Only files in our private folders (checked again, links included, as
    // each goes on the remover's worker).
    UnpackFolderOfPath unpackFolderOf;
    QStringList ours;
    for (const QString& path : paths)
        if (!unpackFolderOf(path).isEmpty()) ours.append(QDir::cleanPath(path));
    UnpackFolderRemover::removeFiles(ours);
}

namespace {

// The folder and everything below it, folders before their contents.
QList<QPointer<ManagedObject>> recordsOfTree(Directory* folder) {
    QList<QPointer<ManagedObject>> collected;
    walk(
        folder, [&collected](Directory* each) { collected.append(each); },
        [&collected](FileUpload* upload) { collected.append(upload); });
    return collected;
}

}  // namespace

void deleteTree(Directory* folder) {
    if (!alive(folder)) return;
    ManagedObjectContext* context = folder->managedObjectContext();
    if (!context) return;
    for (const QPointer<ManagedObject>& object : recordsOfTree(folder))
        if (alive(object)) context->deleteObject(object);
}

std::chrono::milliseconds treeDeletionSlice{20};

namespace {

// A tree being deleted, gone through as a walk of it backwards: a folder's
// files from the last, then its sub-folders' trees from the last, then the
// folder itself. The records are gathered a folder at a time as the slices
// go; the newest records go first, so that whoever keeps the tree's records
// in walk order finds the first of them still there.
struct TreeDeletion {
    struct Frame {
        explicit Frame(Directory* each) : folder(each) {}
        QPointer<Directory> folder;
        enum { Unopened, Files, Itself } stage = Unopened;
        QList<QPointer<FileUpload>> files;
    };
    QPointer<ManagedObjectContext> context;
    std::vector<Frame> frames;
    std::function<void()> done;

    bool finished() const { return frames.empty(); }

    // One record deleted, or one folder opened.
    void step() {
        Frame& frame = frames.back();
        switch (frame.stage) {
            case Frame::Unopened:
                if (!alive(frame.folder)) {
                    frames.pop_back();
                    return;
                }
                for (FileUpload* upload : frame.folder->bulkFileUpload())
                    if (alive(upload)) frame.files.append(upload);
                frame.stage = Frame::Files;
                return;
            case Frame::Files: {
                if (!frame.files.isEmpty()) {
                    const QPointer<FileUpload> upload = frame.files.takeLast();
                    if (alive(upload) && upload->managedObjectContext() == context) context->deleteObject(upload);
                    return;
                }
                // Its sub-folders next, the last one first; then itself.
                frame.stage = Frame::Itself;
                const QPointer<Directory> folder = frame.folder;
                if (!alive(folder)) return;
                for (Directory* child : folder->children())
                    if (alive(child) && child->parent() == folder) frames.emplace_back(child);
                return;
            }
            case Frame::Itself: {
                const QPointer<Directory> folder = frame.folder;
                frames.pop_back();
                if (alive(folder) && folder->managedObjectContext() == context) context->deleteObject(folder);
                return;
            }
        }
    }
};

void continueTreeDeletion(std::shared_ptr<TreeDeletion> deletion) {
    QElapsedTimer slice;
    slice.start();
    // At least one step a slice, however short: the deletion always moves on.
    do {
        if (!deletion->context || deletion->finished()) break;
        deletion->step();
    } while (slice.elapsed() < treeDeletionSlice.count());
    if (!deletion->context || deletion->finished()) {
        if (deletion->done) deletion->done();
        return;
    }
    // Posted to the store: the deletion finishes even if the screen that
    // asked for it goes, and ends with the store (sign-out).
    QMetaObject::invokeMethod(
        deletion->context.data(), [deletion] { continueTreeDeletion(deletion); }, Qt::QueuedConnection);
}

}  // namespace

void deleteTreeInSlices(Directory* folder, std::function<void()> done) {
    ManagedObjectContext* context = alive(folder) ? folder->managedObjectContext() : nullptr;
    if (!context) {
        if (done) done();
        return;
    }
    auto deletion = std::make_shared<TreeDeletion>();
    deletion->context = context;
    deletion->frames.emplace_back(folder);
    deletion->done = std::move(done);
    continueTreeDeletion(std::move(deletion));
}

}  // namespace bulk

namespace {

struct MatchRecord {
    bulk::MatchState state = bulk::MatchState::NotSearched;
    QString failure;
};

struct StateHolder {
    QPointer<Directory> root;
    bool uploading = false;
    // By the top folder's record; a folder not listed was not searched.
    QHash<quint64, MatchRecord> matches;
    // By the client's portal id.
    QSet<qint64> foldersLoaded;
    QPointer<VLPersistenceController> watched;
    QMetaObject::Connection cleared;
};

StateHolder& state() {
    static StateHolder holder;
    return holder;
}

}  // namespace

Directory* VLBulkUploadState::bulkDirectoryRoot() {
    Directory* root = state().root.data();
    return root && !root->isDeleted() ? root : nullptr;
}

void VLBulkUploadState::setBulkDirectoryRoot(Directory* root) {
    // Another tree starts unsearched.
    if (state().root != root) {
        state().matches.clear();
        state().foldersLoaded.clear();
    }
    state().root = root;
}

bool VLBulkUploadState::uploadingInProgress() {
    return state().uploading;
}

void VLBulkUploadState::setUploadingInProgress(bool value) {
    state().uploading = value;
}

void VLBulkUploadState::watch(VLPersistenceController* persistenceController) {
    StateHolder& holder = state();
    if (holder.watched == persistenceController) return;
    QObject::disconnect(holder.cleared);
    holder.watched = persistenceController;
    if (!persistenceController) return;
    holder.cleared = QObject::connect(persistenceController, &VLPersistenceController::storeCleared,
                                      persistenceController, [] { reset(); });
}

void VLBulkUploadState::reset() {
    state().root = nullptr;
    state().uploading = false;
    state().matches.clear();
    state().foldersLoaded.clear();
}

bulk::MatchState VLBulkUploadState::matchStateOf(const Directory* folder) {
    if (!folder || folder->isDeleted()) return bulk::MatchState::NotSearched;
    if (folder->bulkClient()) return bulk::MatchState::Matched;
    const bulk::MatchState stored = state().matches.value(folder->objectID()).state;
    // Matched once, its client since taken away (the portal no longer has
    // it): the user chooses one, as for a name the portal does not know.
    return stored == bulk::MatchState::Matched ? bulk::MatchState::NoClientFound : stored;
}

QString VLBulkUploadState::matchFailureOf(const Directory* folder) {
    if (matchStateOf(folder) != bulk::MatchState::SearchFailed) return {};
    return state().matches.value(folder->objectID()).failure;
}

void VLBulkUploadState::setMatchState(const Directory* folder, bulk::MatchState value, const QString& failure) {
    if (!folder) return;
    if (value == bulk::MatchState::NotSearched)
        state().matches.remove(folder->objectID());
    else
        state().matches.insert(folder->objectID(), MatchRecord{value, failure});
}

bool VLBulkUploadState::foldersLoadedFor(qint64 clientId) {
    return state().foldersLoaded.contains(clientId);
}

void VLBulkUploadState::setFoldersLoadedFor(qint64 clientId) {
    state().foldersLoaded.insert(clientId);
}

}  // namespace vellora
