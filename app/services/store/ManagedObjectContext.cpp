#include "services/store/ManagedObjectContext.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>

namespace vellora {

ManagedObjectContext::ManagedObjectContext(const ManagedObjectModel& model, quint64 generation, QObject* parent)
    : QObject(parent), model_(model), generation_(generation) {}

ManagedObjectContext::~ManagedObjectContext() {
    emitDepth_ = 0;
    reset();
    graveyard_.clear();
}

ManagedObject* ManagedObjectContext::insertNewObject(const QString& entityName) {
    const EntityDescription* entity = model_.entity(entityName);
    if (!entity || !entity->make) return nullptr;
    std::unique_ptr<ManagedObject> object = entity->make();
    object->context_ = this;
    object->entity_ = entity;
    object->objectID_ = nextID_++;
    ManagedObject* raw = object.get();
    objects_.emplace(raw->objectID_, std::move(object));
    byEntity_[entityName].emplace(raw->objectID_, raw);
    pendingInserted_.append(raw);
    pendingInsertedSet_.insert(raw);
    scheduleProcessing();
    return raw;
}

void ManagedObjectContext::deleteObject(ManagedObject* object) {
    if (!object || object->deleted_ || object->context_ != this) return;
    const auto owned = objects_.find(object->objectID_);
    if (owned == objects_.end()) return;

    QList<ManagedObject*> cascade;
    for (const RelationshipDescription& relationship : object->entity_->relationships) {
        if (relationship.deleteRule != DeleteRule::Cascade) continue;
        if (relationship.toMany)
            cascade += object->toMany_.value(relationship.name);
        else if (ManagedObject* target = object->toOne_.value(relationship.name))
            cascade.append(target);
    }

    // Let go of everything the record points at (inverses follow), then of
    // everything that still points at it.
    for (const RelationshipDescription& relationship : object->entity_->relationships) {
        if (relationship.toMany) {
            const QList<ManagedObject*> targets = object->toMany_.value(relationship.name);
            for (ManagedObject* target : targets) object->removeFromMany(relationship.name, target);
        } else {
            object->setToOne(relationship.name, nullptr);
        }
    }
    while (!object->incoming_.isEmpty()) {
        const ManagedObject::Incoming incoming = object->incoming_.first();
        const qsizetype before = object->incoming_.size();
        if (incoming.relationship->toMany)
            incoming.source->rawRemove(*incoming.relationship, object);
        else
            incoming.source->rawSetToOne(*incoming.relationship, nullptr);
        if (object->incoming_.size() == before) object->incoming_.removeFirst();
    }

    object->deleted_ = true;
    byEntity_[object->entity_->name].erase(object->objectID_);
    reindexId(object, object->values_.value(QStringLiteral("id_")), QVariant());
    pendingDeleted_.push_back(std::move(owned->second));
    objects_.erase(owned);
    // The pending lists let go of it when they are announced (a search of
    // them here would make deleting thousands of records quadratic).
    pendingKeys_.remove(object);
    if (!pendingInsertedSet_.remove(object))  // made and gone in one turn: nothing to announce
        pendingDeletedReported_.append(object);
    scheduleProcessing();

    for (ManagedObject* target : cascade) deleteObject(target);
}

ManagedObject* ManagedObjectContext::existingObject(ManagedObject::ObjectID id) const {
    const auto it = objects_.find(id);
    return it == objects_.end() ? nullptr : it->second.get();
}

namespace {

std::optional<qint64> indexKey(const QVariant& value) {
    if (!value.isValid()) return std::nullopt;
    bool ok = false;
    const qint64 id = value.toLongLong(&ok);
    return ok ? std::optional<qint64>(id) : std::nullopt;
}

}  // namespace

void ManagedObjectContext::reindexId(ManagedObject* object, const QVariant& before, const QVariant& after) {
    auto& index = idIndex_[object->entity_->name];
    if (const auto old = indexKey(before)) index.remove(*old, object);
    if (const auto now = indexKey(after)) index.insert(*now, object);
}

QList<ManagedObject*> ManagedObjectContext::objectsWithId(const QString& entityName, qint64 id) const {
    const auto table = idIndex_.constFind(entityName);
    if (table == idIndex_.constEnd()) return {};
    QList<ManagedObject*> result = table->values(id);
    std::sort(result.begin(), result.end(),
              [](const ManagedObject* a, const ManagedObject* b) { return a->objectID() < b->objectID(); });
    return result;
}

QList<ManagedObject*> ManagedObjectContext::executeFetchRequest(const FetchRequest& request) const {
    QList<ManagedObject*> result;
    const auto table = byEntity_.constFind(request.entityName);
    if (table == byEntity_.constEnd()) return result;
    const bool stopEarly = !request.sort && request.fetchLimit > 0;
    for (const auto& [id, object] : *table) {
        if (request.predicate && !request.predicate(*object)) continue;
        result.append(object);
        if (stopEarly && result.size() >= request.fetchLimit) break;
    }
    if (request.sort) {
        std::stable_sort(result.begin(), result.end(),
                         [&request](const ManagedObject* a, const ManagedObject* b) { return request.sort(*a, *b); });
    }
    if (request.fetchLimit > 0 && result.size() > request.fetchLimit) result.resize(request.fetchLimit);
    return result;
}

qsizetype ManagedObjectContext::countForFetchRequest(const FetchRequest& request) const {
    const auto table = byEntity_.constFind(request.entityName);
    if (table == byEntity_.constEnd()) return 0;
    if (!request.predicate) return static_cast<qsizetype>(table->size());
    qsizetype count = 0;
    for (const auto& [id, object] : *table) {
        if (request.predicate(*object)) ++count;
    }
    return count;
}

void ManagedObjectContext::reset() {
    pendingInserted_.clear();
    pendingInsertedSet_.clear();
    pendingUpdated_.clear();
    pendingKeys_.clear();
    pendingDeletedReported_.clear();
    byEntity_.clear();
    idIndex_.clear();
    std::vector<std::unique_ptr<ManagedObject>> gone = std::exchange(pendingDeleted_, {});
    gone.reserve(gone.size() + objects_.size());
    for (auto& [id, object] : objects_) {
        object->deleted_ = true;
        gone.push_back(std::move(object));
    }
    objects_.clear();
    if (emitDepth_ > 0) {
        // Receivers of the change signal after this one still hold the
        // announced records: they go once the signal has returned.
        for (auto& object : gone) graveyard_.push_back(std::move(object));
        return;
    }
    // Destroying a record touches no other record, so the order is free.
    gone.clear();
}

bool ManagedObjectContext::hasChanges() const {
    return !pendingInsertedSet_.isEmpty() || !pendingKeys_.isEmpty() || !pendingDeletedReported_.isEmpty();
}

void ManagedObjectContext::noteChange(ManagedObject* object, const QString& key) {
    if (object->deleted_ || pendingInsertedSet_.contains(object)) return;
    auto it = pendingKeys_.find(object);
    if (it == pendingKeys_.end()) {
        pendingUpdated_.append(object);
        it = pendingKeys_.insert(object, {});
    }
    it->insert(key);
    scheduleProcessing();
}

void ManagedObjectContext::scheduleProcessing() {
    if (processingScheduled_) return;
    processingScheduled_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (processingScheduled_) processPendingChanges();
        },
        Qt::QueuedConnection);
}

void ManagedObjectContext::processPendingChanges() {
    processingScheduled_ = false;
    ContextChanges changes;
    auto alive = [](QList<ManagedObject*> objects) {
        objects.removeIf([](const ManagedObject* object) { return object->deleted_; });
        return objects;
    };
    changes.inserted = alive(std::exchange(pendingInserted_, {}));
    pendingInsertedSet_.clear();
    changes.updated = alive(std::exchange(pendingUpdated_, {}));
    changes.changedKeys = std::exchange(pendingKeys_, {});
    changes.deleted = std::exchange(pendingDeletedReported_, {});
    // The deleted records live until every receiver has seen them.
    std::vector<std::unique_ptr<ManagedObject>> deleted = std::exchange(pendingDeleted_, {});
    if (changes.isEmpty()) return;
    ++emitDepth_;
    emit objectsDidChange(changes);
    if (--emitDepth_ == 0) graveyard_.clear();
}

}  // namespace vellora
