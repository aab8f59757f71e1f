#pragma once

// Keeps a client's folder tree in the record store: downloads it (at most
// once per client within VLDownloadCacheInterval, shared by every screen),
// keeps only the folder kinds the app works with, creates folders (one at a
// time, the "Unsorted" folder in every root that lacks one, and the
// sub-trees of a bulk upload), and manages local folders that stand for
// folders still to be created. Each screen owns its own controller. GUI
// thread only; completions come on a later turn of the event loop.

#include "services/network/Error.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vellora {

class Directory;
class FileUpload;
class LastDownloadTable;
class VLAPIDirectoriesProvider;
class VLPersistenceController;

class VLDocumentsController : public QObject {
    Q_OBJECT
public:
    using DirectoriesCompletion =
        std::function<void(const std::optional<QList<Directory*>>&, const std::optional<Error>&)>;
    using ErrorCompletion = std::function<void(const std::optional<Error>&)>;
    using DirectoryCompletion = std::function<void(Directory*, const std::optional<Error>&)>;
    using UploadsCompletion = std::function<void(const QList<FileUpload*>&, const std::optional<Error>&)>;

    // The folder kinds kept from a tree: "source", "we_prepared", "own".
    static bool isKeptKind(const QString& kind);

    // The table of last tree downloads shared by every documents controller.
    static LastDownloadTable& lastDownloadTable();

    explicit VLDocumentsController(VLPersistenceController* persistenceController, QObject* parent = nullptr);
    ~VLDocumentsController() override;

    VLPersistenceController* persistenceController() const { return persistenceController_.data(); }
    VLAPIDirectoriesProvider* directoriesProvider() const { return directoriesProvider_.get(); }

    // The client's root folders: from the store when its tree was
    // downloaded less than the cache interval ago (none when the client is
    // not stored), else from the portal.
    void downloadAllDirsIfNeededByIdClient(qint64 clientId, DirectoriesCompletion completion = {});
    // The client's root folders from the portal, however recently they came.
    void downloadAllDirsByIdClient(qint64 clientId, DirectoriesCompletion completion = {});

    // Creates one folder under the portal folder `parentDirId` and stores it.
    void addDirectory(const QString& name, qint64 parentDirId, ErrorCompletion completion = {});

    // Creates "Unsorted" in each root that lacks one, all at once; completes
    // when every request has answered, with the error of the last failure.
    void addUnsortedDirectoryInRootDirs(const QList<Directory*>& rootDirs, ErrorCompletion completion = {});

    // A new local folder under `parentDir` (nameless: the caller names it).
    Directory* addLocalDirectoryForParentDir(Directory* parentDir);
    // Deletes every local folder.
    void cleanupLocalDirectories();

    // Creates on the portal every folder of a bulk-upload tree that ready
    // files go into, one request at a time, parents first; gives each ready
    // file its portal folder. Completes (required) with the ready files and
    // the last error. Files whose folder cannot be made carry the error in
    // their uploadErrorString and are left out.
    void addSubDirs(Directory* bulkRootDir, UploadsCompletion completion);

    // The portal folder a local bulk folder stands for, created when
    // missing: the tree's top and first level stand for `upperLevelDir`.
    void buildBackendPathForLocalDir(Directory* localDir, Directory* clientDir, Directory* upperLevelDir,
                                     DirectoryCompletion completion);

    // Stores a client's folder list; returns its roots in the portal's order.
    QList<Directory*> parseDirTree(const QJsonArray& directories, qint64 clientId);
    // Stores one created folder under its (stored) parent.
    void parseDirDictionary(const QJsonObject& directory);
    // Puts a folder's sub-folders in the one order every chooser shows.
    static void sortChildrenByName(Directory* folder);

private:
    class BulkCreation;

    QPointer<VLPersistenceController> persistenceController_;
    std::unique_ptr<VLAPIDirectoriesProvider> directoriesProvider_;
    // The clients whose folder trees this controller asked for and that
    // have not answered yet, with how many such requests each.
    QHash<qint64, int> treeDownloadsOnTheirWay_;
    // Askers of a client's tree while its download was on its way: they get
    // that download's answer.
    QHash<qint64, QList<DirectoriesCompletion>> waitingForTree_;
};

}  // namespace vellora
