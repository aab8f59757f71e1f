#include "services/data/VLDocumentsController.h"

#include "services/data/DataControllerSupport.h"
#include "services/data/LastDownloadTable.h"
#include "services/network/ApiErrors.h"
#include "services/network/VLAPIClient.h"
#include "services/network/VLAPIDirectoriesProvider.h"
#include "services/records/Client.h"
#include "services/records/Directory.h"
#include "services/records/FileUpload.h"
#include "services/store/Predicates.h"
#include "services/store/RecordHelpers.h"
#include "services/store/VLPersistenceController.h"
#include "services/support/JsonHelpers.h"

#include "foundation/Constants.h"

#include <QHash>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <deque>

namespace vellora {

namespace {

using datacontrollers::contextOf;
using datacontrollers::storedClient;
using managedobject::vl_allFromContext;
using managedobject::vl_findOrCreateInContext;
using managedobject::vl_firstFromContext;
using managedobject::vl_newInContext;

constexpr char kFailedToCreateDirectory[] = "Failed to create file directory";

Error failedToCreateDirectoryError() {
    return error::vl_errorWithDomain(VLNetworkErrorDomain(), QString::fromLatin1(kFailedToCreateDirectory));
}

// A folder that exists on the portal: neither local nor a placeholder.
bool isPortalFolder(const Directory& directory) {
    const std::optional<qint64> id = directory.id_();
    return id && *id > 0 && !directory.isLocal();
}

}  // namespace

// One bulk sub-tree creation. The walk is a queue of folder visits worked
// off on the GUI thread: a visit lists its steps (resolve a ready child
// folder, then queue its visit; resolve the folder of each ready file), and
// each step waits for its portal answer before the next one starts, so the
// folders are created one after the other, parents first, a folder's own
// files before anything inside its sub-folders.
class VLDocumentsController::BulkCreation : public QObject {
public:
    BulkCreation(VLDocumentsController* controller, UploadsCompletion completion)
        : QObject(controller),
          controller_(controller),
          completion_(std::move(completion)),
          generation_(datacontrollers::currentGeneration(controller->persistenceController())) {}

    void start(Directory* root) {
        visits_.push_back(Visit{root, true});
        scheduleNext();
    }

private:
    struct Visit {
        QPointer<Directory> folder;
        bool top = false;
    };
    using Step = std::function<void()>;

    void scheduleNext() {
        QTimer::singleShot(0, this, [this] { runNext(); });
    }

    void runNext() {
        if (datacontrollers::generationPassed(controller_->persistenceController(), generation_)) {
            // Signed out meanwhile: the tree and its files are gone.
            result_.clear();
            lastError_ = datacontrollers::staleAnswerError();
            finish();
            return;
        }
        if (!steps_.empty()) {
            Step step = std::move(steps_.front());
            steps_.pop_front();
            step();
            return;
        }
        if (!visits_.empty()) {
            const Visit visit = visits_.front();
            visits_.pop_front();
            planVisit(visit);
            scheduleNext();
            return;
        }
        finish();
    }

    void planVisit(const Visit& visit) {
        Directory* folder = visit.folder.data();
        if (!folder || folder->isDeleted()) return;
        for (Directory* child : folder->children()) {
            QPointer<Directory> guarded(child);
            const bool top = visit.top;
            steps_.push_back([this, guarded, top] {
                if (!guarded || guarded->isDeleted()) {
                    scheduleNext();
                    return;
                }
                if (top || !guarded->isBulkReady()) {
                    visits_.push_back(Visit{guarded, false});
                    scheduleNext();
                    return;
                }
                Directory* root = guarded->bulkRoot();
                controller_->buildBackendPathForLocalDir(
                    guarded, root, root, [this, guarded](Directory*, const std::optional<Error>& error) {
                        if (error) lastError_ = error;
                        // A folder that failed is visited all the same: its
                        // files and sub-folders try to create it again.
                        visits_.push_back(Visit{guarded, false});
                        scheduleNext();
                    });
            });
        }
        for (FileUpload* upload : folder->bulkFileUpload()) {
            QPointer<FileUpload> guardedUpload(upload);
            QPointer<Directory> guardedFolder(folder);
            steps_.push_back([this, guardedUpload, guardedFolder] {
                if (!guardedUpload || guardedUpload->isDeleted() || !guardedFolder || guardedFolder->isDeleted() ||
                    !guardedUpload->isBulkReady()) {
                    scheduleNext();
                    return;
                }
                Directory* root = guardedUpload->remoteRootDir();
                controller_->buildBackendPathForLocalDir(
                    guardedFolder, root, root, [this, guardedUpload](Directory* resolved, std::optional<Error> error) {
                        // Without a folder the file would silently land in the
                        // client's root: it fails instead.
                        if (!error && !resolved) error = failedToCreateDirectoryError();
                        if (guardedUpload && !guardedUpload->isDeleted()) {
                            if (error) {
                                guardedUpload->setUploadErrorString(error->localizedDescription());
                            } else {
                                guardedUpload->setRemoteDir(resolved);
                                result_.append(guardedUpload);
                            }
                        }
                        if (error) lastError_ = error;
                        scheduleNext();
                    });
            });
        }
    }

    void finish() {
        QList<FileUpload*> ready;
        for (const QPointer<FileUpload>& upload : std::as_const(result_)) {
            if (upload && !upload->isDeleted()) ready.append(upload.data());
        }
        const UploadsCompletion completion = std::move(completion_);
        const std::optional<Error> error = lastError_;
        deleteLater();
        if (completion) completion(ready, error);
    }

    VLDocumentsController* controller_;
    UploadsCompletion completion_;
    quint64 generation_;
    std::deque<Visit> visits_;
    std::deque<Step> steps_;
    QList<QPointer<FileUpload>> result_;
    std::optional<Error> lastError_;
};

bool VLDocumentsController::isKeptKind(const QString& kind) {
    return kind == QLatin1String("source") || kind == QLatin1String("we_prepared") || kind == QLatin1String("own");
}

LastDownloadTable& VLDocumentsController::lastDownloadTable() {
    static LastDownloadTable table;
    return table;
}

VLDocumentsController::VLDocumentsController(VLPersistenceController* persistenceController, QObject* parent)
    : QObject(parent),
      persistenceController_(persistenceController),
      directoriesProvider_(std::make_unique<VLAPIDirectoriesProvider>(std::make_unique<VLAPIClient>())) {}

VLDocumentsController::~VLDocumentsController() {
    // A look-up that goes with its controller never answers: the next one
    // for its client goes to the portal instead of reading, as fresh, what
    // the store held before it.
    for (auto each = treeDownloadsOnTheirWay_.cbegin(); each != treeDownloadsOnTheirWay_.cend(); ++each)
        lastDownloadTable().forget(each.key());
}

void VLDocumentsController::downloadAllDirsIfNeededByIdClient(qint64 clientId, DirectoriesCompletion completion) {
    const quint64 generation = datacontrollers::currentGeneration(persistenceController_.data());
    QPointer<VLDocumentsController> asker(this);
    const auto fromStore = [asker, clientId, completion](Client* client) {
        // Still on its way: its answer, failed or not, answers this too. The
        // stored tree would say a client has no folders when they have not
        // come yet.
        if (asker && asker->treeDownloadsOnTheirWay_.contains(clientId)) {
            asker->waitingForTree_[clientId].append(completion);
            return;
        }
        // Downloaded moments ago: the stored tree.
        completion(client ? std::optional<QList<Directory*>>(client->rootDirs()) : std::nullopt, std::nullopt);
    };
    if (!datacontrollers::downloadIsDue(lastDownloadTable(), this, persistenceController_.data(), clientId,
                                        completion ? std::function<void(Client*)>(fromStore) : nullptr, [completion] {
                                            completion(std::nullopt, datacontrollers::staleAnswerError());
                                        }))
        return;
    ++treeDownloadsOnTheirWay_[clientId];
    QPointer<VLDocumentsController> self(this);
    directoriesProvider_->downloadAllDirsByIdClient(
        clientId, [self, clientId, generation, completion](const QJsonValue& json, const std::optional<Error>& error) {
            if (!self) return;
            if (--self->treeDownloadsOnTheirWay_[clientId] <= 0) self->treeDownloadsOnTheirWay_.remove(clientId);
            QList<DirectoriesCompletion> answered = self->waitingForTree_.take(clientId);
            answered.prepend(completion);
            if (datacontrollers::generationPassed(self->persistenceController(), generation)) {
                for (const DirectoriesCompletion& each : answered)
                    if (each) each(std::nullopt, datacontrollers::staleAnswerError());
                return;
            }
            std::optional<QList<Directory*>> roots;
            if (json.isObject()) {
                const QJsonValue list = json::vl_responseObjectForKey(json, QStringLiteral("directories"));
                roots = self->parseDirTree(list.isArray() ? list.toArray() : QJsonArray(), clientId);
                if (Client* client = storedClient(self->persistenceController(), clientId)) client->setRootDirs(*roots);
            }
            for (const DirectoriesCompletion& each : answered)
                if (each) each(roots, error);
        });
}

void VLDocumentsController::downloadAllDirsByIdClient(qint64 clientId, DirectoriesCompletion completion) {
    lastDownloadTable().forget(clientId);
    downloadAllDirsIfNeededByIdClient(clientId, std::move(completion));
}

namespace {

// Compares runs of digits by their value and the text between them without
// regard to letter case: "q2" < "Q10" < "zeta".
int compareNamesAsRead(const QString& a, const QString& b) {
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a.at(i).isDigit() && b.at(j).isDigit()) {
            qsizetype endA = i;
            qsizetype endB = j;
            while (endA < a.size() && a.at(endA).isDigit()) ++endA;
            while (endB < b.size() && b.at(endB).isDigit()) ++endB;
            // Leading zeros aside, the longer run is the larger number.
            QStringView runA = QStringView(a).mid(i, endA - i);
            QStringView runB = QStringView(b).mid(j, endB - j);
            while (runA.size() > 1 && runA.front() == QLatin1Char('0')) runA = runA.mid(1);
            while (runB.size() > 1 && runB.front() == QLatin1Char('0')) runB = runB.mid(1);
            if (runA.size() != runB.size()) return runA.size() < runB.size() ? -1 : 1;
            if (const int byDigits = runA.compare(runB); byDigits != 0) return byDigits;
            i = endA;
            j = endB;
            continue;
        }
        const QChar ca = a.at(i).toCaseFolded();
        const QChar cb = b.at(j).toCaseFolded();
        if (ca != cb) return ca < cb ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    return 0;
}

}  // namespace

void VLDocumentsController::sortChildrenByName(Directory* folder) {
    if (!folder) return;
    QList<Directory*> children = folder->children();
    // As a person reads names: letter case aside, numbers by value ("Q2"
    // before "Q10"); equal names by their portal id, so that the order never
    // depends on the answer's order.
    std::stable_sort(children.begin(), children.end(), [](const Directory* a, const Directory* b) {
        if (const int byName = compareNamesAsRead(a->name(), b->name()); byName != 0) return byName < 0;
        if (a->name() != b->name()) return a->name() < b->name();
        return a->id_().value_or(0) < b->id_().value_or(0);
    });
    if (children != folder->children()) folder->setChildren(children);
}

QList<Directory*> VLDocumentsController::parseDirTree(const QJsonArray& directories, qint64 /*clientId*/) {
    ManagedObjectContext* context = contextOf(persistenceController_.data());
    QList<Directory*> roots;
    if (!context) return roots;

    // Every kept folder of the answer once, in the answer's order, with the
    // sub-folders it had before this answer.
    QList<Directory*> recorded;
    QHash<qint64, Directory*> byId;
    QHash<Directory*, QList<QPointer<Directory>>> formerChildren;
    for (const QJsonValue& entry : directories) {
        const std::optional<qint64> id = datacontrollers::portalId(entry);
        if (!id) continue;
        Directory* folder = vl_findOrCreateInContext<Directory>(context, predicate::vl_predicateForId(id));
        if (!folder) continue;
        folder->vl_updateFromServerResponse(entry);
        if (!isKeptKind(folder->kind())) {
            // The folder goes, its sub-folders stay (without a parent).
            if (byId.value(*id) == folder) {
                byId.remove(*id);
                recorded.removeAll(folder);
            }
            folder->setChildren({});
            context->deleteObject(folder);
            continue;
        }
        if (!formerChildren.contains(folder)) {
            const QList<Directory*> children = folder->children();
            formerChildren.insert(folder, QList<QPointer<Directory>>(children.cbegin(), children.cend()));
            folder->setChildren({});
        }
        if (!byId.contains(*id)) {
            byId.insert(*id, folder);
            recorded.append(folder);
        }
    }

    // Link every folder to its listed parent; a folder whose parent is not
    // kept is nobody's child and no root.
    for (Directory* folder : std::as_const(recorded)) {
        const std::optional<qint64> parentId = folder->parentId();
        Directory* parent = parentId ? byId.value(*parentId) : nullptr;
        folder->setParent(parent);
        if (!parentId) roots.append(folder);
    }

    // Siblings in one order whatever order the portal lists them in, the
    // same order a created folder is filed in: the chooser shows a folder's
    // children alike at every opening.
    for (Directory* folder : std::as_const(recorded)) sortChildrenByName(folder);

    // What a listed folder held before and the portal no longer lists under
    // it (local folders included) is no longer part of the tree.
    const QSet<Directory*> listed(recorded.cbegin(), recorded.cend());
    for (Directory* folder : std::as_const(recorded)) {
        for (const QPointer<Directory>& old : formerChildren.value(folder)) {
            if (!old || old->isDeleted() || listed.contains(old.data())) continue;
            if (old->parent() && old->parent() != folder) continue;
            context->deleteObject(old);
        }
    }
    return roots;
}

void VLDocumentsController::addDirectory(const QString& name, qint64 parentDirId, ErrorCompletion completion) {
    const quint64 generation = datacontrollers::currentGeneration(persistenceController_.data());
    QPointer<VLDocumentsController> self(this);
    directoriesProvider_->addDirectoryName(
        name, parentDirId, [self, generation, completion](const QJsonValue& json, const std::optional<Error>& error) {
            if (!self) return;
            if (datacontrollers::generationPassed(self->persistenceController(), generation)) {
                if (completion) completion(datacontrollers::staleAnswerError());
                return;
            }
            if (error) {
                if (completion) completion(error);
                return;
            }
            const QJsonValue created = json::vl_responseObjectForKey(json, QStringLiteral("directory"));
            if (created.isObject()) self->parseDirDictionary(created.toObject());
            if (completion) completion(std::nullopt);
        });
}

void VLDocumentsController::parseDirDictionary(const QJsonObject& directory) {
    ManagedObjectContext* context = contextOf(persistenceController_.data());
    const std::optional<qint64> id = datacontrollers::portalId(directory);
    const std::optional<qint64> parentId = datacontrollers::portalId(directory, "parent_id");
    if (!context || !id || !parentId) return;
    Directory* parent = vl_firstFromContext<Directory>(context, predicate::vl_predicateForId(parentId), {});
    if (!parent) return;
    Directory* unsorted = parent->unsortedDir();

    Directory* folder = vl_findOrCreateInContext<Directory>(context, predicate::vl_predicateForId(id));
    if (!folder) return;
    folder->vl_updateFromServerResponse(directory);
    folder->setParent(parent);

    if (folder->isUnsorted() && unsorted && unsorted != folder) {
        // The root has its Unsorted folder already (perhaps the placeholder
        // shown before it existed): that one takes the portal's answer.
        context->deleteObject(folder);
        unsorted->vl_updateFromServerResponse(directory);
        return;
    }
    // A new folder, or the portal answered with the Unsorted folder we
    // already hold: keep it, in name order.
    sortChildrenByName(parent);
}

void VLDocumentsController::addUnsortedDirectoryInRootDirs(const QList<Directory*>& rootDirs,
                                                           ErrorCompletion completion) {
    QList<qint64> missing;
    for (Directory* root : rootDirs) {
        if (!root || root->isDeleted()) continue;
        const std::optional<qint64> rootId = root->id_();
        if (!rootId) continue;  // not a portal folder: nothing to create under
        Directory* unsorted = root->unsortedDir();
        if (!unsorted || unsorted->id_() == std::optional<qint64>(-1)) missing.append(*rootId);
    }
    if (missing.isEmpty()) {
        if (completion) QTimer::singleShot(0, this, [completion] { completion(std::nullopt); });
        return;
    }
    struct Pending {
        int outstanding = 0;
        std::optional<Error> lastError;
    };
    auto pending = std::make_shared<Pending>();
    pending->outstanding = static_cast<int>(missing.size());
    for (const qint64 rootId : std::as_const(missing)) {
        addDirectory(QString::fromUtf8(VLUnsortedTitle), rootId,
                     [pending, completion](const std::optional<Error>& error) {
                         if (error) pending->lastError = error;
                         if (--pending->outstanding == 0 && completion) completion(pending->lastError);
                     });
    }
}

Directory* VLDocumentsController::addLocalDirectoryForParentDir(Directory* parentDir) {
    ManagedObjectContext* context = contextOf(persistenceController_.data());
    Directory* folder = vl_newInContext<Directory>(context);
    if (!folder) return nullptr;
    folder->setIsLocal(true);
    folder->setName(QStringLiteral(""));
    if (parentDir) {
        folder->setParentId(parentDir->id_());
        folder->setParent(parentDir);
    }
    return folder;
}

void VLDocumentsController::cleanupLocalDirectories() {
    ManagedObjectContext* context = contextOf(persistenceController_.data());
    const QList<Directory*> local =
        vl_allFromContext<Directory>(context, [](const Directory& folder) { return folder.isLocal(); }, {});
    for (const QPointer<Directory> folder : local) {
        if (!folder || folder->isDeleted()) continue;  // went with a local folder above it
        folder->setParent(nullptr);
        context->deleteObject(folder);
    }
}

void VLDocumentsController::buildBackendPathForLocalDir(Directory* localDir, Directory* clientDir,
                                                        Directory* upperLevelDir, DirectoryCompletion completion) {
    if (!completion) return;
    // The tree's top and the folders right under it stand for the
    // upper-level portal folder itself.
    if (!localDir || !localDir->parent() || !localDir->parent()->parent()) {
        completion(upperLevelDir, std::nullopt);
        return;
    }
    QPointer<Directory> local(localDir);
    QPointer<VLDocumentsController> self(this);
    buildBackendPathForLocalDir(
        localDir->parent(), clientDir, upperLevelDir,
        [self, local, completion](Directory* resolvedParent, std::optional<Error> error) {
            if (!self) return;
            if (!resolvedParent && !error) error = failedToCreateDirectoryError();
            if (error) {
                completion(nullptr, error);
                return;
            }
            if (!local || local->isDeleted() || !resolvedParent->id_()) {
                completion(nullptr, failedToCreateDirectoryError());
                return;
            }
            QPointer<Directory> parent(resolvedParent);
            const QString name = local->name();
            const auto find = [self, parent, name]() -> Directory* {
                if (!self || !parent || parent->isDeleted()) return nullptr;
                return vl_firstFromContext<Directory>(contextOf(self->persistenceController()),
                                                      [&parent, &name](const Directory& folder) {
                                                          return folder.parent() == parent.data() &&
                                                                 folder.name() == name && isPortalFolder(folder);
                                                      },
                                                      {});
            };
            if (Directory* existing = find()) {
                completion(existing, std::nullopt);
                return;
            }
            self->addDirectory(name, *resolvedParent->id_(),
                               [find, completion](const std::optional<Error>& error) { completion(find(), error); });
        });
}

void VLDocumentsController::addSubDirs(Directory* bulkRootDir, UploadsCompletion completion) {
    auto* creation = new BulkCreation(this, std::move(completion));
    creation->start(bulkRootDir);
}

}  // namespace vellora
