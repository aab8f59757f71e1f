/*
 * Merges the portal's folders into the catalogue's tree and carries creation, removal and moves of
 * folders to the portal. A listing picks its download by the depth of the path, waits for the
 * answer and then merges it in a transaction. The merge settles the names of siblings first,
 * writes entries matched by portal id and, unless the update is partial, sweeps portal entries the
 * answer lacks. Changes run as check, portal request, catalogue write. Waits for the portal lie
 * between transactions, not inside them, so rows are read afresh after a wait.
 */
#include "catalogue/DirectoriesController.h"

#include <deque>
#include <map>
#include <set>

#include "catalogue/PortalWait.h"
#include "foundation/FileRules.h"
#include "foundation/PathStrings.h"

namespace vellora::fuse {
namespace {

using Entity = Dir::BackendEntity;

constexpr std::int16_t folderPermissions = 0775;
// 0555 lets everyone read and enter but nobody write, in line with `allowCreateSubdirs`, which
// refuses client folders.
constexpr std::int16_t clientFolderPermissions = 0555;

BackendDate now() {
    return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

// One record that wants a name in a folder.
struct NameCandidate {
    std::int64_t portalId;
    std::optional<std::string> name;  // already made file-system friendly
};

// Decides the names of records shown side by side in the folder at
// `folderPath`. Among records wanting one name the lowest portal id keeps
// it; so does an entry the pass does not write and that stays (`stays`
// tells), which the pass's records then yield to. Every other record gets
// its portal id added (freeNameWithId), again until the name is free.
std::map<std::int64_t, std::optional<std::string>> uniqueNames(Transaction& t, const std::string& folderPath,
                                                               std::vector<NameCandidate> candidates,
                                                               const std::function<bool(const Dir&)>& dirStays) {
    // Names are given out in this order, so the result doesn't depend on the order of the portal's
    // answer. If records 7 and 3 both want "A", 3 is tried first and keeps it, and 7 finds it
    // taken.
    std::sort(candidates.begin(), candidates.end(),
              [](const NameCandidate& a, const NameCandidate& b) { return a.portalId < b.portalId; });
    // A file at the same path and name blocks it outright. A folder blocks it only if `dirStays`
    // says so: an entry this pass is about to rewrite must not block its own name, or a plain
    // refresh would add the id to it.
    const auto heldByOthers = [&](const std::string& name) {
        const auto key = IndexKey().add(folderPath).add(name);
        if (t.fetchCount<File>(EntityTraits<File>::byPathAndName, key) > 0) return true;
        for (const auto& dir : t.fetch<Dir>(EntityTraits<Dir>::byPathAndName, key)) {
            if (dirStays(dir)) return true;
        }
        return false;
    };
    std::set<std::string> taken;
    std::map<std::int64_t, std::optional<std::string>> out;
    for (const auto& candidate : candidates) {
        // A record without a name stays without one. For an id that comes twice, `emplace` leaves
        // the first result as it is, so a repeated record doesn't collide with itself.
        if (!candidate.name || out.contains(candidate.portalId)) {
            out.emplace(candidate.portalId, candidate.name);
            continue;
        }
        // Names chosen earlier in this loop are not in the catalogue yet, so `taken` has to be
        // asked besides `heldByOthers`.
        const auto name = freeNameWithId(*candidate.name, candidate.portalId,
                                         [&](const std::string& n) { return taken.contains(n) || heldByOthers(n); });
        if (name) taken.insert(*name);
        out.emplace(candidate.portalId, name);
    }
    return out;
}

std::optional<std::string> friendlyName(const std::optional<std::string>& name) {
    if (!name) return std::nullopt;
    return filesystemFriendly(*name);
}

// The name a portal folder shows: the spelling it was just made or renamed
// under (`asked`), or else the one it shows now, while that still stands for
// its portal name: a folder made as "Q2: x" does not turn into "Q2%3A x"
// under the feet of the program that made it. Else the portal name made
// file-system friendly.
std::optional<std::string> shownName(const std::optional<std::string>& portalName,
                                     const std::optional<std::string>& current,
                                     const std::optional<std::string>& asked) {
    if (!portalName) return std::nullopt;
    // `asked` comes first, so a rename wins over the spelling shown so far. Both are turned back
    // into portal names for the comparison: once the portal name changes to "Q3", a current "Q2:
    // x" no longer matches and is dropped.
    for (const auto* spelling : {&asked, &current}) {
        if (*spelling && portalNameFromVolumeName(**spelling) == *portalName) return *spelling;
    }
    return filesystemFriendly(*portalName);
}

// The one portal folder in the folder at `folderPath` that shows under
// another spelling of the portal name `name` stands for ("Q2%3A x" for
// "Q2: x"); none when no folder or more than one does.
std::optional<Dir> sameFolderUnderOtherName(const std::string& folderPath, const std::string& name, Transaction& t) {
    const std::string portalName = portalNameFromVolumeName(name);
    std::optional<Dir> found;
    for (const auto& entry : t.fetch<Dir>(EntityTraits<Dir>::byPath, IndexKey().add(folderPath))) {
        // Local folders have no portal folder behind them to reuse, and the caller looks up an
        // entry with the very same spelling by its path.
        if (!entry.remote() || !entry.name || *entry.name == name) continue;
        if (portalNameFromVolumeName(*entry.name) != portalName) continue;
        if (found) return std::nullopt;
        found = entry;
    }
    return found;
}

}  // namespace

std::string DirectoriesController::disambiguatedName(const std::string& name, std::int64_t portalId) {
    // The test reports the plain name alone as taken, which forces a variant with the id; should
    // there be none, the plain name comes back.
    return freeNameWithId(name, portalId, [&](const std::string& n) { return n == name; }).value_or(name);
}

Result<std::shared_ptr<DirectoriesController>> DirectoriesController::make(std::shared_ptr<DataStack> dataStack) {
    std::shared_ptr<DirectoriesController> controller(new DirectoriesController());
    // Has to come before `prepareRoot`, which writes to whatever stack `dataStack()` gives. With a
    // null argument that choice is left to `dataStack()`.
    if (dataStack) controller->setDataStack(std::move(dataStack));
    const auto root = controller->prepareRoot();
    if (!root) return root.error();
    return controller;
}

std::shared_ptr<DataStack> DirectoriesController::dataStack() {
    return dataStack_.get([] { return DataStack::defaultStack(); });
}

void DirectoriesController::setDataStack(std::shared_ptr<DataStack> dataStack) {
    dataStack_.set(std::move(dataStack));
}

std::shared_ptr<ClientsController> DirectoriesController::clientsController() {
    return clientsController_.get([] { return std::make_shared<ClientsController>(); });
}

void DirectoriesController::setClientsController(std::shared_ptr<ClientsController> controller) {
    clientsController_.set(std::move(controller));
}

std::shared_ptr<DirectorySubtreeController> DirectoriesController::directorySubtreeController() {
    return directorySubtreeController_.get([] { return std::make_shared<DirectorySubtreeController>(); });
}

void DirectoriesController::setDirectorySubtreeController(std::shared_ptr<DirectorySubtreeController> controller) {
    directorySubtreeController_.set(std::move(controller));
}

Result<Unit> DirectoriesController::prepareRoot() {
    return dataStack()->perform([](Transaction& t) {
        // The root is the entry without a parent. An existing row is reused, so its object id,
        // which the children's `parent` refers to, survives a restart; its fields are written anew
        // each time, `createdAt` included.
        auto root = t.fetchOne<Dir>(EntityTraits<Dir>::byParent, IndexKey().add(std::optional<ObjectId>(), 0));
        if (!root) root = t.create<Dir>();
        root->name = "/";
        root->createdAt = now();
        root->parent.reset();
        root->path = "";
        root->isRemote = 0;
        root->permissions = folderPermissions;
        t.update(*root);
    });
}

Result<std::optional<Dir>> DirectoriesController::directory(const std::string& atPath) {
    return dataStack()->perform([&](Transaction& t) { return Dir::at(atPath, t); });
}

Result<std::vector<std::string>> DirectoriesController::prepareItems(const std::string& atPath) {
    // The refresh comes first and its failure ends the listing. The names are then read from the
    // catalogue and not from the portal's answer, so local folders are listed too.
    if (auto refreshed = refreshItems(atPath); !refreshed) return refreshed.error();
    const auto components = pathComponents(atPath);
    const std::string listedPath = pathFromComponents(components);
    // Only absolute paths name folders of the volume (the root's own empty
    // path would otherwise list the root as a child of itself).
    if (components.empty() || components.front() != "/") return std::vector<std::string>{};
    return dataStack()->perform([&](Transaction& t) {
        std::vector<std::string> names;
        for (const auto& dir : t.fetch<Dir>(EntityTraits<Dir>::byPath, IndexKey().add(listedPath))) {
            if (dir.name) names.push_back(*dir.name);
        }
        return names;
    });
}

// The number of path components picks the download: "/" has one and brings the clients, "/A" has
// two and brings that client's destination types, and "/A/B" or deeper brings sub-folders. A path
// that isn't absolute, or that stands for nothing on the portal, fetches nothing and still
// succeeds.
Result<Unit> DirectoriesController::refreshItems(const std::string& atPath) {
    const auto components = pathComponents(atPath);
    const std::string listedPath = pathFromComponents(components);
    const bool absolute = !components.empty() && components.front() == "/";

    if (components.size() == 1 && absolute) {
        // Held in a local, so that the controller that started the download is also the one told
        // to abandon it, even if `setClientsController` puts another in its place during the wait.
        const auto clients = clientsController();
        auto downloaded =
            waitForPortal<std::vector<BackendClient>>([&](auto done) { clients->downloadClients(std::move(done)); });
        if (!downloaded) {
            // Stopped waiting at the deadline: the run is given up now, so
            // that whatever it still brings is dropped and the next listing
            // reads the whole list.
            if (const auto deadline = OperationDeadline::current(); deadline && deadline->passed()) {
                clients->abandonRun();
            }
            return downloaded.error();
        }
        if (auto processed = process(downloaded.value()); !processed) return processed.error();
    } else if (components.size() == 2 && absolute) {
        auto client = dataStack()->perform([&](Transaction& t) -> std::optional<std::int64_t> {
            const auto entry = Dir::at(listedPath, t);
            if (!entry) return std::nullopt;
            const auto client = entry->parentFor(Entity::client, t);
            if (!client) return std::nullopt;
            return client->backendEntityId;
        });
        if (!client) return client.error();
        // An unknown path or a folder with no client at or above it gives no id. That is not an
        // error: nothing is fetched, and the listing goes on with what the catalogue holds.
        if (const auto& id = client.value()) {
            const auto subtree = directorySubtreeController();
            auto downloaded = waitForPortal<std::vector<BackendDir>>(
                [&](auto done) { subtree->downloadDestinationTypes(*id, std::move(done)); });
            if (!downloaded) return downloaded.error();
            if (auto processed = process(downloaded.value(), listedPath); !processed) return processed.error();
        }
    } else if (components.size() >= 3 && absolute) {
        auto folder = portalFolder(atPath);
        if (!folder) return folder.error();
        if (const auto& found = folder.value()) {
            auto downloaded =
                waitForPortal<std::vector<BackendDir>>([&](auto done) { downloadSubfolders(*found, std::move(done)); });
            if (!downloaded) return downloaded.error();
            return processSubfolders(downloaded.value(), atPath);
        }
    }
    return Unit{};
}

// Finds the two ids `downloadSubfolders` needs. An empty optional means there is nothing to fetch,
// while an error means the transaction failed, and `refreshItems` treats the two differently.
// Paths with fewer than three components are turned away, since "/" and "/A" have downloads of
// their own.
Result<std::optional<DirectoriesController::PortalFolder>> DirectoriesController::portalFolder(
    const std::string& atPath) {
    const auto components = pathComponents(atPath);
    if (components.size() < 3 || components.front() != "/") return std::optional<PortalFolder>();
    const std::string listedPath = pathFromComponents(components);
    return dataStack()->perform([&](Transaction& t) -> std::optional<PortalFolder> {
        const auto entry = Dir::at(listedPath, t);
        // A folder that is not on the portal (yet) has nothing to fetch.
        if (!entry || !entry->remote() || !entry->backendEntityId || *entry->backendEntityId < 0) return std::nullopt;
        const auto client = entry->parentFor(Entity::client, t);
        if (!client || !client->backendEntityId) return std::nullopt;
        return PortalFolder{*client->backendEntityId, *entry->backendEntityId};
    });
}

// Does not wait for the answer itself: `refreshItems` wraps the call in `waitForPortal` and hands
// the result to `processSubfolders`, which does the writing.
void DirectoriesController::downloadSubfolders(const PortalFolder& folder,
                                               DirectorySubtreeController::DirsCompletion completion) {
    directorySubtreeController()->downloadDirectorySubtree(folder.client, folder.folder, std::move(completion));
}

Result<Unit> DirectoriesController::processSubfolders(const std::vector<BackendDir>& directories,
                                                      const std::string& atPath) {
    // Brings the path into the same form as `portalFolder` does, so that the answer is merged into
    // the entry whose ids were asked for.
    return process(directories, pathFromComponents(pathComponents(atPath)));
}

Result<Unit> DirectoriesController::process(const std::vector<BackendClient>& clients) {
    return dataStack()->perform([&](Transaction& t) {
        const auto root = t.fetchOne<Dir>(EntityTraits<Dir>::byParent, IndexKey().add(std::optional<ObjectId>(), 0));
        // Without a root there is nothing to hang the clients on, so the merge ends as a success
        // with nothing written.
        if (!root) return;
        const std::string folderPath = root->pathForChildren();

        std::vector<BackendClient> current;
        std::vector<NameCandidate> candidates;
        for (const auto& client : clients) {
            auto row = t.existing(client);
            // A record that has no row any more, or no id, is left out. It is then missing from
            // `entries` as well, so a folder shown for it goes in the sweep.
            if (!row || !row->id_) continue;
            candidates.push_back({*row->id_, friendlyName(row->accountName)});
            current.push_back(std::move(*row));
        }
        // Client folders not in the list go below; only local entries stay.
        const auto names = uniqueNames(t, folderPath, candidates, [](const Dir& dir) { return !dir.remote(); });

        std::vector<Dir> entries;
        for (const auto& client : current) {
            // Matched by portal id and not by name, so a renamed client keeps its row and the
            // children that refer to it.
            auto entry = t.fetchOne<Dir>(EntityTraits<Dir>::byBackendEntity,
                                         IndexKey().add(Dir::rawValue(Entity::client)).add(*client.id_));
            if (!entry) entry = t.create<Dir>();
            entry->backendEntity = Dir::rawValue(Entity::client);
            entry->backendEntityId = *client.id_;
            // `at` cannot throw here: each row in `current` was also added to `candidates`, and
            // `uniqueNames` returns an entry for every candidate, if need be without a name.
            entry->name = names.at(*client.id_);
            entry->createdAt = client.createdAt;
            entry->parent = root->objectId;
            entry->path = folderPath;
            entry->permissions = clientFolderPermissions;
            entry->isRemote = 1;
            t.update(*entry);
            entries.push_back(*entry);
        }
        // Runs after the writes, when `entries` holds the object ids of new rows too. An empty
        // client list clears all portal folders from the root.
        root->deleteChildrenDirs(entries, t);
    });
}

// Walks down from the entry at `parentDirPath` level by level, so a record whose chain of parents
// doesn't lead there is not written. `partialUpdate` is for answers that name only some of the
// children and skips the sweep. `askedNames` maps portal ids to the spelling a caller has just
// used, which `shownName` prefers.
Result<Unit> DirectoriesController::process(const std::vector<BackendDir>& directories,
                                            const std::string& parentDirPath, bool partialUpdate,
                                            const std::map<std::int64_t, std::string>& askedNames) {
    return dataStack()->perform([&](Transaction& t) {
        const auto parent = Dir::at(parentDirPath, t);
        // An entry without a known kind or portal id, such as the root, takes no portal folders:
        // the merge ends as a success and changes nothing.
        if (!parent || !parent->backendEntityType() || !parent->backendEntityId) return;

        // The records by the folder they lie in, in the given order.
        std::map<std::optional<std::int64_t>, std::vector<BackendDir>> byParent;
        // Filled completely before the walk, because `dirStays` must know of all records,
        // including those whose turn comes later.
        std::set<std::int64_t> recordIds;
        for (const auto& directory : directories) {
            auto row = t.existing(directory);
            if (!row || !row->id_) continue;
            recordIds.insert(*row->id_);
            // Records without a parent id gather under the empty key; `firstLevelKey` picks that
            // group when a client is listed.
            byParent[row->parentId].push_back(std::move(*row));
        }
        const auto shown = [](const BackendDir& row) {
            return row.id_ && dirKindFromRawValue(row.kind.value_or("")).has_value();
        };
        // An entry the pass does not write keeps its name when it stays: a
        // local one, or, when nothing is swept, any other portal folder.
        const auto dirStays = [&](const Dir& dir) {
            // Entries are identified by kind and id together, so a client that happens to share a
            // number with a folder record doesn't count as written.
            const auto type = dir.backendEntityType();
            const bool written = (type == Entity::destinationType || type == Entity::subDir) && dir.backendEntityId &&
                                 recordIds.contains(*dir.backendEntityId);
            if (written) return false;
            return !dir.remote() || partialUpdate;
        };

        // Destination types carry no parent id, so listing a client starts from the empty key.
        // Listing folder 42 starts from the records whose parent id is 42.
        const std::optional<std::int64_t> firstLevelKey =
            parent->backendEntityType() == Entity::client ? std::nullopt : parent->backendEntityId;

        std::deque<std::pair<ObjectId, std::optional<std::int64_t>>> queue;  // (parent entry, group key)
        queue.emplace_back(parent->objectId, firstLevelKey);
        std::set<ObjectId> processed;  // what the sweep below keeps
        // Folders that were given a child in this pass. The sweep visits these and the listed
        // folder, so a deeper folder for which the answer brings no children keeps those it has.
        std::set<ObjectId> parents;
        std::set<std::int64_t> placed;
        while (!queue.empty()) {
            const auto [parentObject, groupKey] = queue.front();
            queue.pop_front();
            const auto group = byParent.find(groupKey);
            if (group == byParent.end()) continue;
            // Read again because an earlier round of this walk may have renamed or moved it:
            // `folderPath` has to come from the name and path just written.
            const auto parentEntry = t.existing<Dir>(parentObject);
            if (!parentEntry) continue;
            const std::string folderPath = parentEntry->pathForChildren();

            // The group is gone through twice. All wanted names must be known before the first
            // entry is written, since which record keeps a plain name depends on its siblings'
            // ids.
            std::vector<NameCandidate> candidates;
            for (const auto& record : group->second) {
                if (!shown(record)) continue;
                // The parent id alone decides the kind. The same rule is applied in the writing
                // loop below, so that both look up the same entry.
                const Entity entity = record.parentId ? Entity::subDir : Entity::destinationType;
                const auto entry = t.fetchOne<Dir>(EntityTraits<Dir>::byBackendEntity,
                                                   IndexKey().add(Dir::rawValue(entity)).add(*record.id_));
                const auto asked = askedNames.find(*record.id_);
                candidates.push_back(
                    {*record.id_, shownName(record.name, entry ? entry->name : std::nullopt,
                                            asked != askedNames.end() ? std::optional(asked->second) : std::nullopt)});
            }
            const auto names = uniqueNames(t, folderPath, candidates, dirStays);

            for (const auto& record : group->second) {
                // A folder of an unknown kind is not shown, nor anything below it.
                if (!shown(record)) continue;
                // An answer whose folders form a loop places each folder once.
                if (!placed.insert(*record.id_).second) continue;
                const Entity entity = record.parentId ? Entity::subDir : Entity::destinationType;
                // This also finds a local folder that `createDirectory` has just given the new
                // portal id. It is then updated in place and becomes remote, instead of getting a
                // twin.
                auto entry = t.fetchOne<Dir>(EntityTraits<Dir>::byBackendEntity,
                                             IndexKey().add(Dir::rawValue(entity)).add(*record.id_));
                if (!entry) entry = t.create<Dir>();
                entry->backendEntity = Dir::rawValue(entity);
                entry->backendEntityId = *record.id_;
                entry->kind = record.kind;
                entry->createdAt = record.createdAt;
                entry->modifiedAt = record.updatedAt;
                entry->name = names.at(*record.id_);
                entry->path = folderPath;
                entry->permissions = folderPermissions;
                entry->isRemote = 1;
                entry->parent = parentObject;
                t.update(*entry);
                processed.insert(entry->objectId);
                parents.insert(parentObject);
                // The record's own id is the group key of its children. They are reached after
                // this entry is stored, so their path builds on its final name.
                queue.emplace_back(entry->objectId, *record.id_);
            }
        }
        // A partial answer, such as the one folder just created or moved, says nothing about its
        // siblings; sweeping on it would delete them.
        if (partialUpdate) return;
        // The listed folder is swept even when the portal lists nothing in
        // it, so a folder deleted there disappears here too.
        parents.insert(parent->objectId);
        for (const auto object : parents) {
            // `processed` covers all levels of the walk, so one set serves every folder swept.
            if (const auto entry = t.existing<Dir>(object)) entry->deleteChildrenDirsKeeping(processed, t);
        }
    });
}

// Ends in one of three ways: an existing portal folder takes the spelling, a new one is made on
// the portal, or, if `verify` refuses the name, the folder is kept in the catalogue only.
// `moveDirectory` also calls this for a local folder that has been given a name the portal
// accepts.
Result<Unit> DirectoriesController::createDirectory(const std::string& atPath) {
    // The qualifier is needed: the variable hides the function of the same name from its own
    // declaration onwards, initialiser included.
    const auto parentPath = fuse::parentPath(atPath);
    if (!parentPath) return Error(FuseError::invalidRequest);
    const std::string name = lastPathComponent(atPath);
    const std::string newPath = joinPath(*parentPath, name);

    struct Target {
        std::optional<Entity> childEntity;
        bool nameAllowed = false;
        std::optional<std::int64_t> parentId;
    };
    auto target = dataStack()->perform([&](Transaction& t) -> Result<Target> {
        const auto parent = Dir::at(*parentPath, t);
        if (!parent || !parent->allowCreateSubdirs()) return Error(FuseError::invalidRequest);
        Target out;
        out.childEntity = parent->backendEntityForChildren();
        out.nameAllowed = out.childEntity && Dir::verify(*out.childEntity, name);
        out.parentId = parent->backendEntityId;
        return out;
    });
    if (!target) return target.error();
    const auto& [childEntity, nameAllowed, parentId] = target.value();
    if (!parentId || !childEntity || *childEntity != Entity::subDir) return Error(FuseError::operationNotSupported);

    if (nameAllowed) {
        // A portal folder shown under another spelling of this name ("Q2%3A
        // x" for "Q2: x") is this folder: it takes the spelling asked for,
        // and no second portal folder is made.
        auto reused = dataStack()->perform([&](Transaction& t) {
            const auto parent = Dir::at(*parentPath, t);
            // With an entry already at the asked path, a respelling would leave two folders under
            // one name. That entry may be a local folder `moveDirectory` has just put there, which
            // is dealt with after the portal call.
            if (!parent || Dir::at(newPath, t)) return false;
            auto existing = sameFolderUnderOtherName(parent->pathForChildren(), name, t);
            if (!existing) return false;
            existing->name = name;
            t.update(*existing);
            return true;
        });
        if (!reused) return reused.error();
        if (reused.value()) return Unit{};

        // The portal gets the name the spelling stands for, as for files.
        const std::string portalName = portalNameFromVolumeName(name);
        const auto subtree = directorySubtreeController();
        auto created = waitForPortal<std::vector<BackendDir>>(
            [&](auto done) { subtree->createDir(portalName, *parentId, std::move(done)); });
        // Nothing has been written up to here, so a refused creation leaves the catalogue as it
        // was.
        if (!created) return created.error();
        // A local folder that was just given a portal name takes over the new
        // portal folder's identity.
        auto adopted = dataStack()->perform([&](Transaction& t) {
            auto entry = Dir::at(newPath, t);
            if (!entry || entry->remote() || created.value().empty()) return;
            const auto record = t.existing(created.value().front());
            if (!record || !record->id_) return;
            // Has to be stored before `process` runs, which finds entries by this id. Otherwise
            // the local folder would go on holding the name, and the portal folder would come in
            // as a second entry with its id added to the name.
            entry->backendEntityId = *record->id_;
            t.update(*entry);
        });
        if (!adopted) return adopted.error();
        std::map<std::int64_t, std::string> asked;
        for (const auto& record : created.value()) {
            // Only records lying directly in the parent take the spelling; folders from another
            // level in the same answer keep the name `shownName` finds for them.
            if (record.id_ && record.parentId == *parentId) asked.emplace(*record.id_, name);
        }
        return process(created.value(), *parentPath, true, asked);
    }

    return dataStack()->perform([&](Transaction& t) {
        const auto parent = Dir::at(*parentPath, t);
        // The lambda returns nothing, so the error is thrown. The parent was there in the first
        // transaction but may have gone since.
        if (!parent) throw Error(FuseError::invalidRequest);
        auto entry = Dir::at(newPath, t);
        if (!entry) entry = t.create<Dir>();
        entry->name = name;
        entry->path = parent->pathForChildren();
        entry->parent = parent->objectId;
        entry->backendEntity = Dir::rawValue(*childEntity);
        // `portalFolder` takes a negative id as nothing to fetch, so listing this folder doesn't
        // reach the portal.
        entry->backendEntityId = -1;
        entry->createdAt = now();
        entry->modifiedAt = entry->createdAt;
        entry->permissions = folderPermissions;
        entry->isRemote = 0;
        entry->kind.reset();
        t.update(*entry);
    });
}

Result<Unit> DirectoriesController::removeDirectory(const std::string& atPath) {
    struct Target {
        bool remote;
        std::optional<std::int64_t> folder;
        std::optional<std::int64_t> client;
    };
    auto target = dataStack()->perform([&](Transaction& t) -> Result<Target> {
        const auto entry = Dir::at(atPath, t);
        if (!entry || !entry->canRemove(t)) return Error(FuseError::invalidRequest);
        const auto client = entry->parentFor(Entity::client, t);
        return Target{entry->remote(), entry->backendEntityId, client ? client->backendEntityId : std::nullopt};
    });
    if (!target) return target.error();
    const auto& [remote, folder, client] = target.value();
    // A local folder gets past this with its id of -1. What stops here is a missing id or an entry
    // with no client found above it.
    if (!client || !folder) return Error(FuseError::coreDataItemNotFound);

    if (remote) {
        const auto subtree = directorySubtreeController();
        auto removed = waitForPortalError([&](auto done) { subtree->remove(*folder, *client, std::move(done)); });
        // The portal goes first: if it refuses, the entry stays in the catalogue and the folder
        // goes on being shown.
        if (!removed) return removed.error();
    }
    // Everything below the folder goes with it.
    return dataStack()->perform([&](Transaction& t) {
        // Looked up again, as the catalogue may have changed during the wait; an entry that is
        // already gone counts as removed.
        if (const auto entry = Dir::at(atPath, t)) t.remove(*entry);
    });
}

// A local folder is moved within the first transaction, and if its new name may exist on the
// portal it is then created there. A portal folder is only checked in that transaction; its entry
// changes once the portal has agreed to the move.
Result<Unit> DirectoriesController::moveDirectory(const std::string& atPath, const std::string& toPath) {
    const std::string currName = lastPathComponent(atPath);
    const std::string name = lastPathComponent(toPath);
    if (name.empty()) return Error(FuseError::invalidRequest);
    const auto newParentPath = parentPath(toPath);
    if (!newParentPath) return Error(FuseError::invalidRequest);

    struct Target {
        std::optional<std::int64_t> newParentId;
        bool nameAllowed = false;
        std::optional<std::int64_t> folder;
        std::optional<std::int64_t> currParentId;
        std::optional<std::int64_t> client;
        bool remote = false;
    };
    auto target = dataStack()->perform([&](Transaction& t) -> Result<Target> {
        const auto newParent = Dir::at(*newParentPath, t);
        if (!newParent || !newParent->allowCreateSubdirs()) return Error(FuseError::invalidRequest);
        Target out;
        out.newParentId = newParent->backendEntityId;
        // The kind comes from the new parent, so a folder taken to another level is judged, and if
        // local also stored, as what it will be there.
        const auto childEntity = newParent->backendEntityForChildren();
        out.nameAllowed = childEntity && Dir::verify(*childEntity, name);

        auto entry = Dir::at(atPath, t);
        if (!entry || !entry->canRename(t)) return Error(FuseError::invalidRequest);
        out.folder = entry->backendEntityId;
        if (entry->parent) {
            if (const auto parent = t.existing<Dir>(*entry->parent)) out.currParentId = parent->backendEntityId;
        }
        if (const auto client = entry->parentFor(Entity::client, t)) out.client = client->backendEntityId;
        out.remote = entry->remote();

        if (!out.remote) {
            // A local folder moves here and now; everything below it follows.
            entry->name = name;
            if (childEntity) {
                entry->backendEntity = Dir::rawValue(*childEntity);
            } else {
                entry->backendEntity.reset();
            }
            entry->path = newParent->pathForChildren();
            entry->parent = newParent->objectId;
            t.update(*entry);
        }
        return out;
    });
    if (!target) return target.error();
    const auto& found = target.value();

    if (!found.remote) {
        // The entry already lies at `toPath`, so `createDirectory` finds it there and has it take
        // on the new portal folder's id. If the portal refuses, the error is returned but the
        // local move stands.
        if (found.nameAllowed) return createDirectory(toPath);
        return Unit{};
    }
    // A portal folder cannot become a local one: a new name that `verify` refuses fails before the
    // portal is asked.
    if (!found.nameAllowed) return Error(FuseError::invalidRequest);
    if (!found.folder || !found.newParentId || !found.currParentId || !found.client) {
        return Error(FuseError::coreDataItemNotFound);
    }
    const auto subtree = directorySubtreeController();
    // The portal gets the names the spellings stand for, as for files.
    auto moved = waitForPortal<BackendDir>([&](auto done) {
        subtree->move(*found.folder, *found.currParentId, *found.newParentId, portalNameFromVolumeName(currName),
                      portalNameFromVolumeName(name), *found.client, std::move(done));
    });
    if (!moved) return moved.error();
    // The entry is found by its portal id, so it keeps its row and gets the new parent and path.
    // The update is partial because the answer holds just this folder, and the map makes it show
    // the spelling asked for.
    return process({moved.value()}, *newParentPath, true, {{*found.folder, name}});
}

}  // namespace vellora::fuse
