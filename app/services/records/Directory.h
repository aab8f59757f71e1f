#pragma once

// A folder: of a client's portal tree, local-only, or of a bulk-upload tree.

#include "services/records/VLManagedObjectUpdatable.h"
#include "services/store/ManagedObjectContext.h"

#include <QUrl>

#include <functional>

#include <QDateTime>
#include <QString>

#include <optional>

namespace vellora {

class Client;
class FileUpload;

class Directory : public ManagedObject, public VLManagedObjectUpdatable {
    Q_OBJECT
public:
    static constexpr char kEntityName[] = "Directory";
    static FetchRequest fetchRequest();

    std::optional<qint64> id_() const;
    void setId_(std::optional<qint64> v);
    QString name() const;
    void setName(const QString& v);
    std::optional<qint64> parentId() const;
    void setParentId(std::optional<qint64> v);
    // "source", "we_prepared" or "own".
    QString kind() const;
    void setKind(const QString& v);
    QString path() const;
    void setPath(const QString& v);
    bool isLocal() const;
    void setIsLocal(bool v);
    // A bulk folder unpacked from a zip archive: the archive's own path and
    // the private folder its entries were unpacked into; both empty for
    // every other folder.
    QString archivePath() const;
    void setArchivePath(const QString& v);
    QString unpackedPath() const;
    void setUnpackedPath(const QString& v);
    std::optional<qint64> bulkDestination() const;
    void setBulkDestination(std::optional<qint64> v);

    Directory* parent() const;
    void setParent(Directory* v);
    QList<Directory*> children() const;
    void setChildren(const QList<Directory*>& v);
    void addChildrenObject(Directory* v);
    void removeChildrenObject(Directory* v);
    Client* bulkClient() const;
    void setBulkClient(Client* v);
    Directory* bulkRoot() const;
    void setBulkRoot(Directory* v);
    QList<FileUpload*> bulkFileUpload() const;
    void setBulkFileUpload(const QList<FileUpload*>& v);
    void addBulkFileUploadObject(FileUpload* v);
    void removeBulkFileUploadObject(FileUpload* v);

    // From one entry of the portal's folder list: id_, name, parentId, kind
    // and path. Relationships are the caller's.
    void vl_updateFromServerResponse(const QJsonValue& response) override;

    // The first child of that exact name, in the children's order.
    Directory* findDirectoryByTitle(const QString& title) const;
    // Depth first: the folder, its sub-folders in order, then its files.
    void updateBulkUploadDirChildrenWithBlock(const std::function<void(ManagedObject*)>& block) const;

    // The path below the root: "" for a root, "A" directly under it, "A/B"...
    QString fullPath() const;
    // The top of the folder's chain.
    Directory* rootDir() const;
    // The first-level folder below the root that holds this one; null for a root.
    Directory* rootSubDir() const;
    // The client's "Unsorted" folder in this folder's root, if any.
    Directory* unsortedDir() const;
    // Named "Unsorted" and directly under a portal root.
    bool isUnsorted() const;
    // The chosen root belongs to the chosen bulk client.
    bool isBulkReady() const;
    // The bulk client's documents page; empty without a client code.
    QUrl bulkDocumentsLink() const;
};

}  // namespace vellora
