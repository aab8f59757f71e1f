#include "services/store/ManagedObject.h"

#include "services/store/ManagedObjectContext.h"

#include <QLoggingCategory>
#include <QSet>

#include <algorithm>

Q_LOGGING_CATEGORY(vlStore, "vellora.services.store")

namespace vellora {

ManagedObject::~ManagedObject() = default;

ManagedObjectContext* ManagedObject::managedObjectContext() const {
    return deleted_ ? nullptr : context_;
}

QVariant ManagedObject::value(const QString& key) const {
    return values_.value(key);
}

void ManagedObject::setValue(const QString& key, const QVariant& value) {
    if (deleted_ || !context_) return;
    const auto it = values_.constFind(key);
    const QVariant before = it == values_.constEnd() ? QVariant() : *it;
    if (!value.isValid()) {
        if (it == values_.constEnd()) return;
        values_.remove(key);
    } else {
        if (it != values_.constEnd() && it->typeId() == value.typeId() && *it == value) return;
        values_.insert(key, value);
    }
    if (key == QLatin1String("id_")) context_->reindexId(this, before, value);
    context_->noteChange(this, key);
}

const RelationshipDescription* ManagedObject::relationshipOrWarn(const QString& key, bool toMany) const {
    const RelationshipDescription* relationship = entity_ ? entity_->relationship(key) : nullptr;
    if (!relationship || relationship->toMany != toMany) {
        qCWarning(vlStore) << "No" << (toMany ? "to-many" : "to-one") << "relationship" << key << "in"
                           << (entity_ ? entity_->name : QString());
        return nullptr;
    }
    return relationship;
}

bool ManagedObject::accepts(const RelationshipDescription& relationship, ManagedObject* target) const {
    return target && !target->deleted_ && target->context_ == context_ &&
           target->entity_->name == relationship.destinationEntity;
}

ManagedObject* ManagedObject::toOne(const QString& key) const {
    return toOne_.value(key);
}

QList<ManagedObject*> ManagedObject::toMany(const QString& key) const {
    return toMany_.value(key);
}

void ManagedObject::rawSetToOne(const RelationshipDescription& relationship, ManagedObject* target) {
    ManagedObject* old = toOne_.value(relationship.name);
    if (old == target) return;
    if (old) {
        // Searched from the newest link back: records made together are
        // mostly let go newest first (a tree deleted contents first), so
        // that a client or run held by thousands of files stays linear.
        const QList<Incoming>& incoming = std::as_const(old->incoming_);
        for (qsizetype i = incoming.size() - 1; i >= 0; --i) {
            if (incoming.at(i).source == this && incoming.at(i).relationship == &relationship) {
                old->incoming_.removeAt(i);
                break;
            }
        }
    }
    if (target) {
        toOne_.insert(relationship.name, target);
        target->incoming_.append({this, &relationship});
    } else {
        toOne_.remove(relationship.name);
    }
    context_->noteChange(this, relationship.name);
}

bool ManagedObject::isLinked(const RelationshipDescription& relationship, const ManagedObject* target) const {
    // Every link is kept twice: in this record's list and in the target's
    // incoming references. The shorter one answers, so that a folder of
    // thousands of files asked about each of its files stays linear.
    const auto it = toMany_.constFind(relationship.name);
    if (it == toMany_.constEnd() || !target) return false;
    if (it->size() <= target->incoming_.size()) return it->contains(const_cast<ManagedObject*>(target));
    return std::any_of(target->incoming_.cbegin(), target->incoming_.cend(), [&](const Incoming& incoming) {
        return incoming.source == this && incoming.relationship == &relationship;
    });
}

void ManagedObject::rawAdd(const RelationshipDescription& relationship, ManagedObject* target) {
    if (isLinked(relationship, target)) return;
    QList<ManagedObject*>& list = toMany_[relationship.name];
    list.append(target);
    target->incoming_.append({this, &relationship});
    context_->noteChange(this, relationship.name);
}

void ManagedObject::rawRemove(const RelationshipDescription& relationship, ManagedObject* target) {
    const auto it = toMany_.find(relationship.name);
    if (it == toMany_.end() || !it->removeOne(target)) return;
    for (qsizetype i = 0; i < target->incoming_.size(); ++i) {
        if (target->incoming_[i].source == this && target->incoming_[i].relationship == &relationship) {
            target->incoming_.removeAt(i);
            break;
        }
    }
    context_->noteChange(this, relationship.name);
}

void ManagedObject::linkInverse(const RelationshipDescription& relationship, ManagedObject* target) {
    if (relationship.inverseName.isEmpty()) return;
    const RelationshipDescription* inverse = target->entity_->relationship(relationship.inverseName);
    if (!inverse) return;
    if (inverse->toMany) {
        target->rawAdd(*inverse, this);
        return;
    }
    ManagedObject* previous = target->toOne_.value(inverse->name);
    if (previous == this) return;
    if (previous) {
        // The target can point back at one record only: the previous one
        // lets go of it.
        if (relationship.toMany)
            previous->rawRemove(relationship, target);
        else
            previous->rawSetToOne(relationship, nullptr);
    }
    target->rawSetToOne(*inverse, this);
}

void ManagedObject::unlinkInverse(const RelationshipDescription& relationship, ManagedObject* target) {
    if (relationship.inverseName.isEmpty()) return;
    const RelationshipDescription* inverse = target->entity_->relationship(relationship.inverseName);
    if (!inverse) return;
    if (inverse->toMany)
        target->rawRemove(*inverse, this);
    else if (target->toOne_.value(inverse->name) == this)
        target->rawSetToOne(*inverse, nullptr);
}

void ManagedObject::setToOne(const QString& key, ManagedObject* target) {
    if (deleted_ || !context_) return;
    const RelationshipDescription* relationship = relationshipOrWarn(key, false);
    if (!relationship) return;
    if (target && !accepts(*relationship, target)) {
        qCWarning(vlStore) << "Refused" << target->entityName() << "as" << key << "of" << entityName();
        return;
    }
    ManagedObject* old = toOne_.value(key);
    if (old == target) return;
    if (old) {
        rawSetToOne(*relationship, nullptr);
        unlinkInverse(*relationship, old);
    }
    if (target) {
        rawSetToOne(*relationship, target);
        linkInverse(*relationship, target);
    }
}

void ManagedObject::addToMany(const QString& key, ManagedObject* target) {
    if (deleted_ || !context_) return;
    const RelationshipDescription* relationship = relationshipOrWarn(key, true);
    if (!relationship) return;
    if (!accepts(*relationship, target)) {
        qCWarning(vlStore) << "Refused a record for" << key << "of" << entityName();
        return;
    }
    if (isLinked(*relationship, target)) return;
    rawAdd(*relationship, target);
    linkInverse(*relationship, target);
}

void ManagedObject::removeFromMany(const QString& key, ManagedObject* target) {
    if (deleted_ || !context_ || !target) return;
    const RelationshipDescription* relationship = relationshipOrWarn(key, true);
    if (!relationship || !isLinked(*relationship, target)) return;
    rawRemove(*relationship, target);
    unlinkInverse(*relationship, target);
}

void ManagedObject::setToMany(const QString& key, const QList<ManagedObject*>& targets) {
    if (deleted_ || !context_) return;
    const RelationshipDescription* relationship = relationshipOrWarn(key, true);
    if (!relationship) return;
    QList<ManagedObject*> wanted;
    QSet<ManagedObject*> wantedSet;
    wanted.reserve(targets.size());
    wantedSet.reserve(targets.size());
    for (ManagedObject* target : targets) {
        if (accepts(*relationship, target) && !wantedSet.contains(target)) {
            wanted.append(target);
            wantedSet.insert(target);
        }
    }
    const QList<ManagedObject*> current = toMany_.value(key);
    for (ManagedObject* old : current) {
        if (!wantedSet.contains(old)) removeFromMany(key, old);
    }
    for (ManagedObject* target : wanted) addToMany(key, target);
    // Same members now; take the wanted order.
    QList<ManagedObject*>& list = toMany_[key];
    if (list != wanted && list.size() == wanted.size()) {
        list = wanted;
        context_->noteChange(this, key);
    }
}

}  // namespace vellora
