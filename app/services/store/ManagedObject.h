#pragma once

// One record of the in-memory store. A record belongs to one context, which
// owns it; everyone else holds it through a QPointer (or re-finds it by its
// object id), since deleting the record or clearing the store destroys it.
//
// Attributes are values under keys; relationships point at other records
// and keep their inverses in step. Every change is reported by the context's
// change signal together with the keys that changed.

#include "services/store/ManagedObjectModel.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariant>

namespace vellora {

class ManagedObjectContext;

class ManagedObject : public QObject {
    Q_OBJECT
public:
    using ObjectID = quint64;

    ~ManagedObject() override;

    // Stable for the record's life and never reused within a context.
    ObjectID objectID() const { return objectID_; }
    const EntityDescription& entity() const { return *entity_; }
    QString entityName() const { return entity_->name; }

    // The owning context; null once the record is deleted.
    ManagedObjectContext* managedObjectContext() const;
    bool isDeleted() const { return deleted_; }

    // Attributes. A null QVariant is "no value". Setting an equal value is
    // not a change; a deleted record ignores writes.
    QVariant value(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);

    // Relationships by name, as the model declares them. Writes keep the
    // inverse relationship in step on both the old and the new records.
    ManagedObject* toOne(const QString& key) const;
    void setToOne(const QString& key, ManagedObject* target);
    QList<ManagedObject*> toMany(const QString& key) const;
    void setToMany(const QString& key, const QList<ManagedObject*>& targets);
    void addToMany(const QString& key, ManagedObject* target);
    void removeFromMany(const QString& key, ManagedObject* target);

protected:
    ManagedObject() = default;

    // Typed reads for the entity classes.
    template <class T>
    T* toOneAs(const QString& key) const {
        return static_cast<T*>(toOne(key));
    }
    template <class T>
    QList<T*> toManyAs(const QString& key) const {
        QList<T*> result;
        const auto it = toMany_.constFind(key);
        if (it == toMany_.constEnd()) return result;
        result.reserve(it->size());
        for (ManagedObject* object : *it) result.append(static_cast<T*>(object));
        return result;
    }
    template <class T>
    static QList<ManagedObject*> asObjects(const QList<T*>& list) {
        return QList<ManagedObject*>(list.cbegin(), list.cend());
    }

private:
    friend class ManagedObjectContext;

    struct Incoming {
        ManagedObject* source;
        const RelationshipDescription* relationship;
    };

    const RelationshipDescription* relationshipOrWarn(const QString& key, bool toMany) const;
    bool accepts(const RelationshipDescription& relationship, ManagedObject* target) const;

    // Whether `target` is in this record's to-many `relationship`.
    bool isLinked(const RelationshipDescription& relationship, const ManagedObject* target) const;

    // Links without inverse handling; each notes the change and keeps the
    // target's list of incoming references.
    void rawSetToOne(const RelationshipDescription& relationship, ManagedObject* target);
    void rawAdd(const RelationshipDescription& relationship, ManagedObject* target);
    void rawRemove(const RelationshipDescription& relationship, ManagedObject* target);

    // Links with inverse handling.
    void linkInverse(const RelationshipDescription& relationship, ManagedObject* target);
    void unlinkInverse(const RelationshipDescription& relationship, ManagedObject* target);

    ManagedObjectContext* context_ = nullptr;
    const EntityDescription* entity_ = nullptr;
    ObjectID objectID_ = 0;
    bool deleted_ = false;
    QHash<QString, QVariant> values_;
    QHash<QString, ManagedObject*> toOne_;
    QHash<QString, QList<ManagedObject*>> toMany_;
    QList<Incoming> incoming_;
};

}  // namespace vellora
