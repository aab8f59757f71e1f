#pragma once

// The description of the record store's entities: each entity's name, how to
// make a record of it, and its relationships with their inverses and delete
// rules. Attributes need no declaration: a record keeps whatever keys its
// class writes.

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace vellora {

class ManagedObject;

enum class DeleteRule {
    Nullify,  // the other side forgets the deleted record
    Cascade,  // the records on the other side are deleted too
};

struct RelationshipDescription {
    QString name;
    QString destinationEntity;
    bool toMany = false;
    bool ordered = false;
    QString inverseName;  // empty: no declared inverse
    DeleteRule deleteRule = DeleteRule::Nullify;
};

struct EntityDescription {
    QString name;
    std::function<std::unique_ptr<ManagedObject>()> make;
    QList<RelationshipDescription> relationships;

    const RelationshipDescription* relationship(const QString& key) const;
};

class ManagedObjectModel {
public:
    // The app's model: Actor, Bill, Client, ClientUser, Directory, Employee,
    // FileUpload, Firm, SignatureRequest, User.
    static const ManagedObjectModel& vellora();

    explicit ManagedObjectModel(QList<EntityDescription> entities);

    const EntityDescription* entity(const QString& name) const;
    QStringList entityNames() const;

private:
    QHash<QString, EntityDescription> entities_;
};

}  // namespace vellora
