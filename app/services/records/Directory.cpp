#include "services/records/Directory.h"

#include "services/records/Client.h"
#include "services/records/FileUpload.h"
#include "services/records/RecordValues.h"
#include "services/support/JsonHelpers.h"
#include "services/support/VLLinksService.h"

#include "foundation/Constants.h"

#include <QSet>

namespace vellora {

namespace {

// Folder chains come from the portal; a chain that loops must not hang us.
constexpr int kMaximumDepth = 4096;

}  // namespace

FetchRequest Directory::fetchRequest() {
    return FetchRequest{QString::fromLatin1(kEntityName), {}, {}, 0};
}

std::optional<qint64> Directory::id_() const {
    return recordvalues::optionalInteger(value(QStringLiteral("id_")));
}

void Directory::setId_(std::optional<qint64> v) {
    setValue(QStringLiteral("id_"), recordvalues::fromOptional(v));
}

Directory* Directory::parent() const {
    return toOneAs<Directory>(QStringLiteral("parent"));
}

void Directory::setParent(Directory* v) {
    setToOne(QStringLiteral("parent"), v);
}

QList<Directory*> Directory::children() const {
    return toManyAs<Directory>(QStringLiteral("children"));
}

void Directory::setChildren(const QList<Directory*>& v) {
    setToMany(QStringLiteral("children"), asObjects(v));
}

void Directory::addChildrenObject(Directory* v) {
    addToMany(QStringLiteral("children"), v);
}

void Directory::removeChildrenObject(Directory* v) {
    removeFromMany(QStringLiteral("children"), v);
}

Client* Directory::bulkClient() const {
    return toOneAs<Client>(QStringLiteral("bulkClient"));
}

void Directory::setBulkClient(Client* v) {
    setToOne(QStringLiteral("bulkClient"), v);
}

Directory* Directory::bulkRoot() const {
    return toOneAs<Directory>(QStringLiteral("bulkRoot"));
}

void Directory::setBulkRoot(Directory* v) {
    setToOne(QStringLiteral("bulkRoot"), v);
}

QList<FileUpload*> Directory::bulkFileUpload() const {
    return toManyAs<FileUpload>(QStringLiteral("bulkFileUpload"));
}

void Directory::setBulkFileUpload(const QList<FileUpload*>& v) {
    setToMany(QStringLiteral("bulkFileUpload"), asObjects(v));
}

void Directory::addBulkFileUploadObject(FileUpload* v) {
    addToMany(QStringLiteral("bulkFileUpload"), v);
}

void Directory::removeBulkFileUploadObject(FileUpload* v) {
    removeFromMany(QStringLiteral("bulkFileUpload"), v);
}

QString Directory::name() const {
    return value(QStringLiteral("name")).toString();
}

void Directory::setName(const QString& v) {
    setValue(QStringLiteral("name"), recordvalues::fromText(v));
}

std::optional<qint64> Directory::parentId() const {
    return recordvalues::optionalInteger(value(QStringLiteral("parentId")));
}

void Directory::setParentId(std::optional<qint64> v) {
    setValue(QStringLiteral("parentId"), recordvalues::fromOptional(v));
}

QString Directory::kind() const {
    return value(QStringLiteral("kind")).toString();
}

void Directory::setKind(const QString& v) {
    setValue(QStringLiteral("kind"), recordvalues::fromText(v));
}

QString Directory::path() const {
    return value(QStringLiteral("path")).toString();
}

void Directory::setPath(const QString& v) {
    setValue(QStringLiteral("path"), recordvalues::fromText(v));
}

QString Directory::archivePath() const {
    return value(QStringLiteral("archivePath")).toString();
}

void Directory::setArchivePath(const QString& v) {
    setValue(QStringLiteral("archivePath"), recordvalues::fromText(v));
}

QString Directory::unpackedPath() const {
    return value(QStringLiteral("unpackedPath")).toString();
}

void Directory::setUnpackedPath(const QString& v) {
    setValue(QStringLiteral("unpackedPath"), recordvalues::fromText(v));
}

bool Directory::isLocal() const {
    return value(QStringLiteral("isLocal")).toBool();
}

void Directory::setIsLocal(bool v) {
    setValue(QStringLiteral("isLocal"), v);
}

std::optional<qint64> Directory::bulkDestination() const {
    return recordvalues::optionalInteger(value(QStringLiteral("bulkDestination")));
}

void Directory::setBulkDestination(std::optional<qint64> v) {
    setValue(QStringLiteral("bulkDestination"), recordvalues::fromOptional(v));
}

void Directory::vl_updateFromServerResponse(const QJsonValue& response) {
    if (!response.isObject()) return;
    const QJsonObject object = response.toObject();
    setValue(QStringLiteral("id_"), recordvalues::number(json::vl_responseObjectForKey(object, QStringLiteral("id"))));
    setName(recordvalues::text(json::vl_responseObjectForKey(object, QStringLiteral("name"))));
    setValue(QStringLiteral("parentId"),
             recordvalues::number(json::vl_responseObjectForKey(object, QStringLiteral("parent_id"))));
    setKind(recordvalues::text(json::vl_responseObjectForKey(object, QStringLiteral("kind"))));
    setPath(recordvalues::text(json::vl_responseObjectForKey(object, QStringLiteral("path"))));
}

Directory* Directory::findDirectoryByTitle(const QString& title) const {
    if (title.isNull()) return nullptr;
    for (Directory* child : children())
        if (child && child->name() == title) return child;
    return nullptr;
}

void Directory::updateBulkUploadDirChildrenWithBlock(const std::function<void(ManagedObject*)>& block) const {
    if (!block) return;
    // Each folder is visited once and the depth is capped, so a tree that
    // loops cannot run forever.
    QSet<const Directory*> seen;
    std::function<void(const Directory*, int)> visit = [&](const Directory* folder, int depth) {
        if (!folder || seen.contains(folder) || depth > kMaximumDepth) return;
        seen.insert(folder);
        block(const_cast<Directory*>(folder));
        for (Directory* child : folder->children()) visit(child, depth + 1);
        for (FileUpload* upload : folder->bulkFileUpload())
            if (upload) block(upload);
    };
    visit(this, 0);
}

QString Directory::fullPath() const {
    QStringList names;
    const Directory* at = this;
    for (int depth = 0; at && at->parent() && depth < kMaximumDepth; ++depth) {
        names.prepend(at->name());
        at = at->parent();
    }
    // A parent's path that is only blanks counts as empty, as the root's does.
    QString path;
    for (const QString& name : names) path = path.trimmed().isEmpty() ? name : path + QLatin1Char('/') + name;
    return path;
}

Directory* Directory::rootDir() const {
    const Directory* at = this;
    for (int depth = 0; at->parent() && depth < kMaximumDepth; ++depth) at = at->parent();
    return const_cast<Directory*>(at);
}

Directory* Directory::rootSubDir() const {
    if (!parent()) return nullptr;
    const Directory* at = this;
    for (int depth = 0; at->parent() && at->parent()->parent() && depth < kMaximumDepth; ++depth) at = at->parent();
    return const_cast<Directory*>(at);
}

Directory* Directory::unsortedDir() const {
    for (Directory* child : rootDir()->children())
        if (child && child->isUnsorted()) return child;
    return nullptr;
}

bool Directory::isUnsorted() const {
    return name() == QString::fromUtf8(VLUnsortedTitle) && parent() && !parent()->parentId().has_value();
}

bool Directory::isBulkReady() const {
    const Client* client = bulkClient();
    if (!client || !client->id_()) return false;
    const Directory* root = bulkRoot();
    return root && client->rootDirs().contains(const_cast<Directory*>(root));
}

QUrl Directory::bulkDocumentsLink() const {
    const Client* client = bulkClient();
    return client ? VLLinksService::bulkDocumentsURLForClientByCode(client->code()) : QUrl();
}

}  // namespace vellora
