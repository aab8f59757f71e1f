/*
 * Finds entity and relationship descriptions by exact name. The entities sit in a hash keyed by
 * name, and a miss gives null.
 */
#include "services/store/ManagedObjectModel.h"

#include "services/store/ManagedObject.h"

namespace vellora {

const RelationshipDescription* EntityDescription::relationship(const QString& key) const {
    for (const RelationshipDescription& relationship : relationships) {
        if (relationship.name == key) return &relationship;
    }
    return nullptr;
}

ManagedObjectModel::ManagedObjectModel(QList<EntityDescription> entities) {
    for (EntityDescription& entity : entities) {
        const QString name = entity.name;
        // The name is copied beforehand because this call moves the entity; a later entity of the
        // same name replaces the earlier one.
        entities_.insert(name, std::move(entity));
    }
}

const EntityDescription* ManagedObjectModel::entity(const QString& name) const {
    const auto it = entities_.constFind(name);
    return it == entities_.constEnd() ? nullptr : &*it;
}

QStringList ManagedObjectModel::entityNames() const {
    QStringList names = entities_.keys();
    // Hash order is arbitrary, so sorting keeps the result repeatable.
    names.sort();
    return names;
}

}  // namespace vellora
