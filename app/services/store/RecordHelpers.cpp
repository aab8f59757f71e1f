/*
 * Works through long lists of records in short slices, so that the event loop runs between them.
 * Each slice handles records until its time is spent, then queues the next with the position
 * reached and the list moved along. The weak pointers are tested again before each use, because
 * records, store or owner may go between slices. The first slice runs inside the caller's call.
 */
#include "services/store/RecordHelpers.h"

#include <QElapsedTimer>

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(vlStore)

namespace vellora::managedobject {

bool vl_managedObjectContextViolated(const ManagedObjectContext* context) {
    if (context) return false;
    qCWarning(vlStore).noquote()
        << "Couldn't perform operation on given managed object context ((null)) because it doesn't exist.";
    return true;
}

namespace {

void deleteFrom(QPointer<ManagedObjectContext> store, QList<QPointer<ManagedObject>> records, qsizetype next,
                std::chrono::milliseconds sliceDuration, std::function<void()> done) {
    QElapsedTimer slice;
    slice.start();
    // At least one a slice, however short: the deletion always moves on.
    do {
        if (!store || next >= records.size()) break;
        const QPointer<ManagedObject>& record = records.at(next++);
        // Deleting an earlier record may have cascaded to this one, so its state is checked now
        // rather than when the list was made.
        if (record && !record->isDeleted() && record->managedObjectContext() == store) store->deleteObject(record);
    } while (slice.elapsed() < sliceDuration.count());
    // An empty list ends here at once, with done called before the caller gets control back. A
    // store lost during the slice also ends here, but a slice still queued when the store is
    // destroyed is dropped, and done with it.
    if (!store || next >= records.size()) {
        if (done) done();
        return;
    }
    QMetaObject::invokeMethod(
        store.data(),
        [store, records = std::move(records), next, sliceDuration, done = std::move(done)]() mutable {
            deleteFrom(store, std::move(records), next, sliceDuration, std::move(done));
        },
        Qt::QueuedConnection);
}

void changeFrom(QPointer<QObject> owner, QList<QPointer<ManagedObject>> records, qsizetype next,
                std::chrono::milliseconds sliceDuration, std::function<void(ManagedObject*)> change,
                std::function<void()> done) {
    QElapsedTimer slice;
    slice.start();
    // At least one a slice, however short: the work always moves on.
    do {
        if (!owner || next >= records.size()) break;
        const QPointer<ManagedObject>& record = records.at(next++);
        if (record && !record->isDeleted()) change(record);
    } while (slice.elapsed() < sliceDuration.count());
    // Tested before the end of the list, since change itself may destroy the owner: done must not
    // run then, even after the last record.
    if (!owner) return;
    if (next >= records.size()) {
        if (done) done();
        return;
    }
    QMetaObject::invokeMethod(
        owner.data(),
        [owner, records = std::move(records), next, sliceDuration, change = std::move(change),
         done = std::move(done)]() mutable {
            changeFrom(owner, std::move(records), next, sliceDuration, std::move(change), std::move(done));
        },
        Qt::QueuedConnection);
}

}  // namespace

void vl_changeInSlices(QPointer<QObject> owner, QList<QPointer<ManagedObject>> records,
                       std::chrono::milliseconds sliceDuration, std::function<void(ManagedObject*)> change,
                       std::function<void()> done) {
    changeFrom(std::move(owner), std::move(records), 0, sliceDuration, std::move(change), std::move(done));
}

void vl_deleteInSlices(QPointer<ManagedObjectContext> store, QList<QPointer<ManagedObject>> records,
                       std::chrono::milliseconds sliceDuration, std::function<void()> done) {
    deleteFrom(std::move(store), std::move(records), 0, sliceDuration, std::move(done));
}

}  // namespace vellora::managedobject
