#pragma once

// The app's one record store for the session, in memory only. It is made at
// launch and kept for the life of the process; signing out clears it, which
// throws every record away and starts a new context with a new generation
// number, so work begun for the earlier session can tell its store is gone.

#include "services/network/Error.h"
#include "services/store/ManagedObjectContext.h"

#include <QMutex>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace vellora {

class VLPersistenceController : public QObject {
    Q_OBJECT
public:
    // Called once for every set-up that builds a store, before the call that
    // started it returns; the controller is null if it is already gone.
    using Callback = std::function<void(VLPersistenceController*, const std::optional<Error>&)>;

    explicit VLPersistenceController(const Callback& callback, QObject* parent = nullptr);
    ~VLPersistenceController() override;

    // Builds the store unless one exists (then the callback is not called).
    void initializeCoreDataStackForSharedAppGroupContainerWithCallback(const Callback& callback);

    // The session's context; a different object after every clear, null only
    // between throwing the old store away and building the new one.
    ManagedObjectContext* managedObjectContext() const { return context_.data(); }

    // Advances with every clear.
    quint64 generation() const { return generation_; }

    // Throws every record away, then builds an empty store.
    void clearCoreDataWithCallback(const Callback& callback);
    void trashPersistentStores();

    // Nothing is ever written anywhere; the call only reports success.
    void saveManagedContextWithCallback(const std::function<void(const std::optional<Error>&)>& callback);

signals:
    // The session's records were thrown away (sign-out, expired session);
    // work started for them must stop.
    void storeCleared();

private:
    QMutex setupMutex_;
    QPointer<ManagedObjectContext> context_;
    quint64 generation_ = 0;
};

}  // namespace vellora
