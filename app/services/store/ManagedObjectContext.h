#pragma once

// The in-memory record store of one session. It owns its records, answers
// fetches (pending changes included, since nothing is ever saved), deletes
// with the model's delete rules, and announces changes: once per turn of the
// event loop (or at processPendingChanges()) objectsDidChange carries the
// records inserted, updated and deleted since the last announcement, with
// each updated record's changed keys. Used on the GUI thread only.

#include "services/store/ManagedObject.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>

#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

namespace vellora {

using Predicate = std::function<bool(const ManagedObject&)>;
using SortComparator = std::function<bool(const ManagedObject&, const ManagedObject&)>;

// A fetch of one entity: an optional predicate, an optional order (records
// come in the order they were made when there is none) and a limit (0: none).
struct FetchRequest {
    QString entityName;
    Predicate predicate;
    SortComparator sort;
    qsizetype fetchLimit = 0;
};

struct ContextChanges {
    QList<ManagedObject*> inserted;
    QList<ManagedObject*> updated;
    // Deleted records stay readable (attributes only) until every receiver
    // has returned; they are destroyed after that.
    QList<ManagedObject*> deleted;
    QHash<const ManagedObject*, QSet<QString>> changedKeys;

    QSet<QString> changedKeysOf(const ManagedObject* object) const { return changedKeys.value(object); }
    bool isEmpty() const { return inserted.isEmpty() && updated.isEmpty() && deleted.isEmpty(); }
};

class ManagedObjectContext : public QObject {
    Q_OBJECT
public:
    explicit ManagedObjectContext(const ManagedObjectModel& model, quint64 generation = 0, QObject* parent = nullptr);
    ~ManagedObjectContext() override;

    const ManagedObjectModel& model() const { return model_; }

    // Which store this is: the persistence controller advances its number on
    // every clear, so work started for an earlier session can tell.
    quint64 generation() const { return generation_; }

    // A new record of the entity; null for an unknown entity.
    ManagedObject* insertNewObject(const QString& entityName);

    // Deletes the record with the model's delete rules: its relationships and
    // every reference to it are cleared at once, cascades follow.
    void deleteObject(ManagedObject* object);

    // The record with this id; null when there is none or it was deleted.
    ManagedObject* existingObject(ManagedObject::ObjectID id) const;

    QList<ManagedObject*> executeFetchRequest(const FetchRequest& request) const;

    // The records of the entity whose id_ is the id, in making order.
    QList<ManagedObject*> objectsWithId(const QString& entityName, qint64 id) const;
    qsizetype countForFetchRequest(const FetchRequest& request) const;

    // Forgets every record at once, with no announcement: each reads as
    // deleted and is destroyed (while the change signal is being delivered,
    // once it has been). Destroy a context with deleteLater() when a receiver
    // of its signal may be the one that drops it.
    void reset();

    bool hasChanges() const;

    // Announces the changes gathered so far now rather than at the end of
    // the current turn of the event loop.
    void processPendingChanges();

signals:
    void objectsDidChange(const vellora::ContextChanges& changes);

private:
    friend class ManagedObject;

    void noteChange(ManagedObject* object, const QString& key);
    void reindexId(ManagedObject* object, const QVariant& before, const QVariant& after);
    void scheduleProcessing();

    const ManagedObjectModel& model_;
    quint64 generation_ = 0;
    ManagedObject::ObjectID nextID_ = 1;
    std::unordered_map<ManagedObject::ObjectID, std::unique_ptr<ManagedObject>> objects_;
    // Per entity, by object id: the order records were made in.
    QHash<QString, std::map<ManagedObject::ObjectID, ManagedObject*>> byEntity_;
    // Per entity, id_ -> records: find-or-create by portal id stays cheap
    // with thousands of clients.
    QHash<QString, QMultiHash<qint64, ManagedObject*>> idIndex_;

    QList<ManagedObject*> pendingInserted_;
    QSet<ManagedObject*> pendingInsertedSet_;
    QList<ManagedObject*> pendingUpdated_;
    QHash<const ManagedObject*, QSet<QString>> pendingKeys_;
    std::vector<std::unique_ptr<ManagedObject>> pendingDeleted_;
    QList<ManagedObject*> pendingDeletedReported_;
    bool processingScheduled_ = false;
    int emitDepth_ = 0;
    std::vector<std::unique_ptr<ManagedObject>> graveyard_;
};

}  // namespace vellora
