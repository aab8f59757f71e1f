/*
 * Resolves the session store on each call: an installed one wins, otherwise the default stack's
 * store is asked for again rather than remembered here.
 */
#include "rest/SessionStore.h"

#include <mutex>

#include "catalogue/DataStackSessionStore.h"

namespace vellora::fuse {
namespace {

struct CurrentStore {
    std::mutex mutex;
    std::shared_ptr<SessionStore> store;
};

CurrentStore& currentStore() {
    static CurrentStore* state = new CurrentStore();
    return *state;
}

}  // namespace

std::shared_ptr<SessionStore> SessionStore::current() {
    auto& state = currentStore();
    std::lock_guard lock(state.mutex);
    if (state.store) return state.store;
    // The session lives in the catalogue of the current mount.
    return DataStackSessionStore::forDefaultStack();
}

// Passing null clears the installed store, so current() falls back to the default stack's.
void SessionStore::setCurrent(std::shared_ptr<SessionStore> store) {
    auto& state = currentStore();
    std::lock_guard lock(state.mutex);
    state.store = std::move(store);
}

}  // namespace vellora::fuse
