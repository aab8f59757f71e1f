#pragma once

// NSManagedObject+Extension
// The helpers every record class shares for making, finding, fetching and
// counting its records: T is the record class (Client, Bill, ...), which
// provides fetchRequest(). A null context is reported once per call in the
// log and gives null, an empty list or 0.

#include "services/store/ManagedObjectContext.h"
#include "services/store/Predicates.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <chrono>
#include <functional>

namespace vellora::managedobject {

template <class T>
using TypedPredicate = std::function<bool(const T&)>;
template <class T>
using TypedSort = std::function<bool(const T&, const T&)>;

// True, after a log line, when there is no context.
bool vl_managedObjectContextViolated(const ManagedObjectContext* context);

namespace detail {

template <class T>
FetchRequest request(const TypedPredicate<T>& predicate, const TypedSort<T>& sort, qsizetype limit) {
    FetchRequest request = T::fetchRequest();
    if (predicate)
        request.predicate = [predicate](const ManagedObject& object) {
            return predicate(static_cast<const T&>(object));
        };
    if (sort)
        request.sort = [sort](const ManagedObject& a, const ManagedObject& b) {
            return sort(static_cast<const T&>(a), static_cast<const T&>(b));
        };
    request.fetchLimit = limit;
    return request;
}

template <class T>
QList<T*> typed(const QList<ManagedObject*>& objects) {
    QList<T*> result;
    result.reserve(objects.size());
    for (ManagedObject* object : objects) result.append(static_cast<T*>(object));
    return result;
}

}  // namespace detail

template <class T>
T* vl_newInContext(ManagedObjectContext* context) {
    if (vl_managedObjectContextViolated(context)) return nullptr;
    return static_cast<T*>(context->insertNewObject(T::fetchRequest().entityName));
}

template <class T>
QList<T*> vl_partFormContext(ManagedObjectContext* context, const TypedPredicate<T>& predicate,
                             const TypedSort<T>& sort, qsizetype limit) {
    if (vl_managedObjectContextViolated(context)) return {};
    return detail::typed<T>(context->executeFetchRequest(detail::request<T>(predicate, sort, limit)));
}

template <class T>
T* vl_firstFromContext(ManagedObjectContext* context, const TypedPredicate<T>& predicate, const TypedSort<T>& sort) {
    const QList<T*> part = vl_partFormContext<T>(context, predicate, sort, 1);
    return part.isEmpty() ? nullptr : part.first();
}

template <class T>
T* vl_firstFromContext(ManagedObjectContext* context) {
    return vl_firstFromContext<T>(context, {}, {});
}

// Look-ups by portal id go through the store's index of ids.
template <class T>
QList<T*> vl_allFromContext(ManagedObjectContext* context, const predicate::IdPredicate& predicate,
                            const TypedSort<T>& sort) {
    if (vl_managedObjectContextViolated(context)) return {};
    QList<T*> result = detail::typed<T>(context->objectsWithId(T::fetchRequest().entityName, predicate.id));
    if (sort) std::stable_sort(result.begin(), result.end(), [&sort](const T* a, const T* b) { return sort(*a, *b); });
    return result;
}

template <class T>
T* vl_firstFromContext(ManagedObjectContext* context, const predicate::IdPredicate& predicate,
                       const TypedSort<T>& sort) {
    const QList<T*> all = vl_allFromContext<T>(context, predicate, sort);
    return all.isEmpty() ? nullptr : all.first();
}

template <class T>
T* vl_findOrCreateInContext(ManagedObjectContext* context, const TypedPredicate<T>& predicate) {
    if (T* found = vl_firstFromContext<T>(context, predicate, {})) return found;
    return vl_newInContext<T>(context);
}

template <class T>
T* vl_findOrCreateInContext(ManagedObjectContext* context, const predicate::IdPredicate& predicate) {
    if (T* found = vl_firstFromContext<T>(context, predicate, TypedSort<T>())) return found;
    return vl_newInContext<T>(context);
}

template <class T>
QList<T*> vl_allFromContext(ManagedObjectContext* context, const TypedPredicate<T>& predicate,
                            const TypedSort<T>& sort) {
    return vl_partFormContext<T>(context, predicate, sort, 0);
}

template <class T>
QList<T*> vl_allFromContext(ManagedObjectContext* context) {
    return vl_allFromContext<T>(context, {}, {});
}

// Fetches after the current event has been handled and hands the records to
// the completion; nothing happens without a completion, and a context that
// is gone by then completes with an empty list.
template <class T>
void vl_fetchPartFormContext(ManagedObjectContext* context, const TypedPredicate<T>& predicate,
                             const TypedSort<T>& sort, qsizetype limit,
                             std::function<void(const QList<T*>&)> completion) {
    if (!completion) return;
    if (vl_managedObjectContextViolated(context)) {
        completion({});
        return;
    }
    QPointer<ManagedObjectContext> guard(context);
    QObject* runner = QCoreApplication::instance() ? static_cast<QObject*>(QCoreApplication::instance())
                                                   : static_cast<QObject*>(context);
    QMetaObject::invokeMethod(
        runner,
        [guard, predicate, sort, limit, completion] {
            completion(guard ? vl_partFormContext<T>(guard.data(), predicate, sort, limit) : QList<T*>());
        },
        Qt::QueuedConnection);
}

// The number of matching records; 0 without a context.
template <class T>
qsizetype vl_objectCountWithContext(ManagedObjectContext* context, const TypedPredicate<T>& predicate = {}) {
    if (vl_managedObjectContextViolated(context)) return 0;
    return context->countForFetchRequest(detail::request<T>(predicate, {}, 0));
}

// Deletes `records` from `store` a slice of about `sliceDuration` a turn
// of the event loop, so that the window answers while thousands go, then
// runs `done`. The slices are posted to the store, not to a screen: the
// deletion finishes even if the screen that asked for it goes, and ends
// with the store (sign-out). A record already deleted, or of another store,
// is skipped.
void vl_deleteInSlices(QPointer<ManagedObjectContext> store, QList<QPointer<ManagedObject>> records,
                       std::chrono::milliseconds sliceDuration, std::function<void()> done);

// Runs `change` on each of `records` that is still alive and not deleted, a
// slice of about `sliceDuration` (at least one record) a turn of the event
// loop, so that the window answers while thousands change, then runs `done`. The slices are
// posted to `owner` (the screen that asked): once it is gone the rest is
// left unchanged and `done` never runs.
void vl_changeInSlices(QPointer<QObject> owner, QList<QPointer<ManagedObject>> records,
                       std::chrono::milliseconds sliceDuration, std::function<void(ManagedObject*)> change,
                       std::function<void()> done);

}  // namespace vellora::managedobject
