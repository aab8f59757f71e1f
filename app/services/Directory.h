/*
 * Declares typed access to one folder record: its portal id, its place in a tree through parent
 * and children, and the bulk-upload links to a client, a root folder and file uploads.
 */
#pragma once

// A folder: of a client's portal tree, local-only, or of a bulk-upload tree.

#include "services/ManagedObjectContext.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace vellora {

class Client;
class FileUpload;

class Directory : public ManagedObject {
    Q_OBJECT
public:
    static constexpr char kEntityName[] = "Directory";
    static FetchRequest fetchRequest();

    // The id is optional: vl_predicateForId passes over a record without one, even when it looks
    // for id 0.
    std::optional<qint64> id_() const;
    void setId_(std::optional<qint64> v);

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
};

}  // namespace vellora
