/*
 * Wraps a stored directory record in typed accessors that reach its id and relations by key
 * strings through the base class. Directories link to one another as a tree through parent and
 * children, and a separate set of bulk relations ties a directory to a client, another directory
 * and file uploads.
 */
#include "services/Directory.h"

#include "services/RecordValues.h"
#include "services/Client.h"
#include "services/FileUpload.h"

namespace vellora {

// Names the entity only, with no further narrowing of the request.
FetchRequest Directory::fetchRequest()
{
    return FetchRequest{QString::fromLatin1(kEntityName), {}, {}, 0};
}

std::optional<qint64> Directory::id_() const
{
    return recordvalues::optionalInteger(value(QStringLiteral("id_")));
}

void Directory::setId_(std::optional<qint64> v)
{
    setValue(QStringLiteral("id_"), recordvalues::fromOptional(v));
}

Directory* Directory::parent() const
{
    return toOneAs<Directory>(QStringLiteral("parent"));
}

// Writes the "parent" key alone; this method does not itself touch the children list of either
// directory.
void Directory::setParent(Directory* v)
{
    setToOne(QStringLiteral("parent"), v);
}

QList<Directory*> Directory::children() const
{
    return toManyAs<Directory>(QStringLiteral("children"));
}

void Directory::setChildren(const QList<Directory*>& v)
{
    setToMany(QStringLiteral("children"), asObjects(v));
}

void Directory::addChildrenObject(Directory* v)
{
    addToMany(QStringLiteral("children"), v);
}

void Directory::removeChildrenObject(Directory* v)
{
    removeFromMany(QStringLiteral("children"), v);
}

Client* Directory::bulkClient() const
{
    return toOneAs<Client>(QStringLiteral("bulkClient"));
}

void Directory::setBulkClient(Client* v)
{
    setToOne(QStringLiteral("bulkClient"), v);
}

// This link also leads to a Directory but has its own key, so it is set and read independently of
// parent().
Directory* Directory::bulkRoot() const
{
    return toOneAs<Directory>(QStringLiteral("bulkRoot"));
}

void Directory::setBulkRoot(Directory* v)
{
    setToOne(QStringLiteral("bulkRoot"), v);
}

// The getter, the setter, add and remove must all use this same key to act on one relation.
QList<FileUpload*> Directory::bulkFileUpload() const
{
    return toManyAs<FileUpload>(QStringLiteral("bulkFileUpload"));
}

void Directory::setBulkFileUpload(const QList<FileUpload*>& v)
{
    setToMany(QStringLiteral("bulkFileUpload"), asObjects(v));
}

void Directory::addBulkFileUploadObject(FileUpload* v)
{
    addToMany(QStringLiteral("bulkFileUpload"), v);
}

void Directory::removeBulkFileUploadObject(FileUpload* v)
{
    removeFromMany(QStringLiteral("bulkFileUpload"), v);
}

}  // namespace vellora
