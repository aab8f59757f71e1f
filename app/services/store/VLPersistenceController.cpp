#include "services/store/VLPersistenceController.h"

namespace vellora {

VLPersistenceController::VLPersistenceController(const Callback& callback, QObject* parent) : QObject(parent) {
    initializeCoreDataStackForSharedAppGroupContainerWithCallback(callback);
}

VLPersistenceController::~VLPersistenceController() {
    delete context_.data();
}

void VLPersistenceController::initializeCoreDataStackForSharedAppGroupContainerWithCallback(const Callback& callback) {
    {
        QMutexLocker lock(&setupMutex_);
        if (context_) return;
        context_ = new ManagedObjectContext(ManagedObjectModel::vellora(), generation_);
    }
    if (callback) {
        QPointer<VLPersistenceController> self(this);
        callback(self.data(), std::nullopt);
    }
}

void VLPersistenceController::clearCoreDataWithCallback(const Callback& callback) {
    trashPersistentStores();
    initializeCoreDataStackForSharedAppGroupContainerWithCallback(callback);
}

void VLPersistenceController::trashPersistentStores() {
    {
        QMutexLocker lock(&setupMutex_);
        ++generation_;
        ManagedObjectContext* old = context_.data();
        context_.clear();
        if (!old) return;
        // Every record reads as deleted at once; the context itself goes once
        // the current event is handled, since a receiver of its change signal
        // may be the one clearing the store.
        old->reset();
        old->deleteLater();
    }
    emit storeCleared();
}

void VLPersistenceController::saveManagedContextWithCallback(
    const std::function<void(const std::optional<Error>&)>& callback) {
    if (callback) callback(std::nullopt);
}

}  // namespace vellora
