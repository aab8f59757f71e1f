#include "filesystem/VelloraFileSystem.h"

#include <malloc.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "catalogue/DataStack.h"
#include "filesystem/FinderSidebar.h"
#include "filesystem/FuseDelegate.h"
#include "filesystem/UnsentFiles.h"
#include "filesystem/UserFileSystem.h"
#include "foundation/ConsoleCapture.h"
#include "foundation/DriveLog.h"
#include "foundation/InternalConstants.h"
#include "foundation/SerialQueue.h"
#include "rest/ApiClient.h"
#include "rest/InMemorySessionStore.h"
#include "rest/SessionStore.h"

namespace vellora::fuse {
namespace {

constexpr const char* kMountFunction = "mount(_:authToken:firm:completion:)";
constexpr const char* kUnmountFunction = "unmount(completion:)";
constexpr const char* kPrepareFunction = "prepareForUnmount()";

using State = VelloraFileSystem::State;
using MountingState = VelloraFileSystem::MountingState;

State determined(MountingState state, std::optional<std::string> path) {
    State s;
    s.kind = State::Kind::determined;
    s.mountingState = state;
    s.path = std::move(path);
    return s;
}

State changing(MountingState from, MountingState to) {
    State s;
    s.kind = State::Kind::changingState;
    s.mountingState = from;
    s.to = to;
    return s;
}

State failed(MountingState lastState, Error error) {
    State s;
    s.kind = State::Kind::failedChangeState;
    s.mountingState = lastState;
    s.error = std::move(error);
    return s;
}

std::string describe(const Error& error) {
    return error.description() + " (" + error.domain() + " " + std::to_string(error.code()) + ")";
}

// One line per unmount outcome, with only the values it has: a path the
// outcome does not know, or an error it does not carry, is left out rather
// than printed as a placeholder glued to its neighbour.
std::string describeUnmount(const std::optional<Error>& error, const std::optional<std::string>& path) {
    const std::string where = path && !path->empty() ? " " + *path : std::string();
    return error ? "unmount" + where + " failed: " + describe(*error) : "unmounted" + where;
}

}  // namespace

std::optional<MountingState> State::effectiveMountingState() const {
    if (kind == Kind::changingState) return std::nullopt;
    return mountingState;
}

struct VelloraFileSystem::Core : std::enable_shared_from_this<Core> {
    Poster poster;
    Environment environment;

    mutable std::mutex mutex;
    std::mutex stateChangeMutex;  // held across a change of state and its sidebar change
    State state = determined(MountingState::unmounted, std::nullopt);
    std::shared_ptr<UserFileSystemDelegate> delegate;
    std::unique_ptr<UserFileSystem> fuse;
    bool mountObserversActive = false;
    bool unmountObserverActive = false;
    std::vector<Completion> unmountCompletions;
    std::thread worker;  // the mount or unmount request under way
    std::unique_ptr<ConsoleCapture::Hold> capture;
    KeptFileHandler keptFileHandler;  // under mutex

    // Hands an edit the drive keeps to the app's handler, on the app's
    // thread.
    void reportKept(const KeptFile& kept) const {
        KeptFileHandler handler;
        {
            std::lock_guard lock(mutex);
            handler = keptFileHandler;
        }
        if (!handler) return;
        if (poster) {
            poster([handler, kept] { handler(kept); });
        } else {
            handler(kept);
        }
    }

    void complete(const Completion& completion, const std::optional<Error>& error) const {
        deliver(poster, completion, error);
    }

    // Hands an outcome to its caller through the poster, also when the drive
    // object is gone by the time the outcome is known: the caller expects it
    // on its own thread either way.
    static void deliver(const Poster& poster, const Completion& completion, const std::optional<Error>& error) {
        if (!completion) return;
        std::optional<FoundationError> object;
        if (error) object = error->foundationError();
        if (poster) {
            poster([completion, object] { completion(object); });
        } else {
            completion(object);
        }
    }

    // Every change of state keeps the sidebar entry in step: mounted at a
    // path shows it (removed first, so it ends up last), unmounted removes it.
    // The sidebar changes before the new state is seen, so whoever sees the
    // state sees the sidebar in step with it; changes of state are made one
    // at a time, so the sidebar ends as the last state says.
    void setState(State next) {
        std::lock_guard changing(stateChangeMutex);
        if (next.kind == State::Kind::determined && next.path) {
            FinderSidebar sidebar(environment.bookmarksFile);
            if (next.mountingState == MountingState::mounted) {
                sidebar.removeFinderItem(*next.path);
                sidebar.appendFinderItem(*next.path);
            } else if (next.mountingState == MountingState::unmounted) {
                sidebar.removeFinderItem(*next.path);
            }
        }
        std::lock_guard lock(mutex);
        state = next;
    }

    State currentState() const {
        std::lock_guard lock(mutex);
        return state;
    }

    // Before the cache is wiped, whatever never reached the portal is moved
    // to the recovery folder.
    // Empties the cache folder once its unsent files are kept elsewhere. A
    // file that could not be kept (the recovery folder cannot be made, the
    // disk is full) stays where it is, with the list that names it, so that
    // the next mount or unmount tries again: only what is sent or can be
    // downloaded again goes.
    void wipeCache() const {
        if (!environment.cacheDir) return;
        const auto& cacheDir = *environment.cacheDir;
        UnsentFiles::preserve(cacheDir, environment.recoveryRoot, std::chrono::system_clock::now());
        std::set<std::filesystem::path> left;
        std::error_code error;
        for (const auto& entry : UnsentFiles::list(cacheDir)) {
            if (std::filesystem::exists(entry.first, error)) left.insert(entry.first.lexically_normal());
        }
        if (left.empty()) {
            std::filesystem::remove_all(cacheDir, error);
            return;
        }
        std::vector<std::filesystem::path> doomed;
        for (auto it = std::filesystem::recursive_directory_iterator(cacheDir, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_directory(error)) continue;
            const auto path = it->path().lexically_normal();
            if (!left.count(path) && path.filename() != UnsentFiles::listFileName) doomed.push_back(path);
        }
        for (const auto& path : doomed) std::filesystem::remove(path, error);
    }

    // Lets go of everything the last mount held: its volume (whose FUSE loop
    // has ended, and whose thread is joined here), its delegate with the
    // controllers and their catalogue, and the worker that mounted or
    // unmounted it, which at most waits for fusermount3 to exit. Called on
    // the main queue once the loop has ended or never ran, so that no
    // callback can touch the catalogue any more; the store must have been
    // reset before, so that nothing else holds the old one. The freed
    // memory then goes back to the system: the allocator keeps what is
    // freed in its arenas (one per thread that allocated: the FUSE loop's,
    // the I/O thread's, the main queue's) until it is asked to trim them.
    void releaseVolume() {
        std::thread previous;
        std::unique_ptr<UserFileSystem> volume;
        std::shared_ptr<UserFileSystemDelegate> lastDelegate;
        {
            std::lock_guard lock(mutex);
            previous = std::move(worker);
            volume = std::move(fuse);
            lastDelegate = std::move(delegate);
        }
        if (previous.joinable() && previous.get_id() != std::this_thread::get_id()) previous.join();
        volume.reset();
        lastDelegate.reset();
        ::malloc_trim(0);
    }

    void runOnWorker(std::function<void()> work) {
        std::thread previous;
        {
            std::lock_guard lock(mutex);
            previous = std::move(worker);
        }
        if (previous.joinable()) previous.join();
        std::lock_guard lock(mutex);
        worker = std::thread(std::move(work));
    }

    void mountOutcome(std::optional<Error> error, const std::string& path, Completion completion);
    void unmountOutcome(std::optional<Error> error, std::optional<std::string> path);
    void prepareForUnmount();
};

void VelloraFileSystem::Core::prepareForUnmount() {
    std::lock_guard lock(mutex);
    if (unmountObserverActive) return;
    unmountObserverActive = true;
    driveLog(spdlog::level::info, kPrepareFunction, "watching for the unmount");
}

void VelloraFileSystem::Core::mountOutcome(std::optional<Error> error, const std::string& path, Completion completion) {
    {
        std::lock_guard lock(mutex);
        // One outcome per mount request.
        if (!mountObserversActive) return;
        mountObserversActive = false;
    }
    if (error) {
        environment.resetStore();
        releaseVolume();
        auto weak = weak_from_this();
        environment.resetSession([weak, poster = poster, error, completion] {
            if (auto self = weak.lock()) self->setState(failed(MountingState::unmounted, *error));
            driveLog(spdlog::level::info, kMountFunction, describe(*error));
            deliver(poster, completion, error);
        });
        return;
    }
    prepareForUnmount();
    setState(determined(MountingState::mounted, path));
    driveLog(spdlog::level::info, kMountFunction, "mounted at " + path);
    complete(completion, std::nullopt);
}

void VelloraFileSystem::Core::unmountOutcome(std::optional<Error> error, std::optional<std::string> path) {
    driveLog(spdlog::level::info, kUnmountFunction, describeUnmount(error, path));
    {
        std::lock_guard lock(mutex);
        if (!unmountObserverActive) return;
    }
    if (error) {
        const State now = currentState();
        const MountingState last = now.kind == State::Kind::changingState ? now.mountingState : MountingState::mounted;
        setState(failed(last, *error));
        std::vector<Completion> completions;
        {
            std::lock_guard lock(mutex);
            completions.swap(unmountCompletions);
        }
        for (const auto& completion : completions) complete(completion, error);
        return;
    }
    {
        std::lock_guard lock(mutex);
        unmountObserverActive = false;
    }
    auto weak = weak_from_this();
    environment.resetSession([weak, path] {
        auto self = weak.lock();
        if (!self) return;
        self->environment.resetStore();
        self->releaseVolume();
        self->wipeCache();
        self->setState(determined(MountingState::unmounted, path));
        std::vector<Completion> completions;
        {
            std::lock_guard lock(self->mutex);
            completions.swap(self->unmountCompletions);
        }
        for (const auto& completion : completions) self->complete(completion, std::nullopt);
    });
}

VelloraFileSystem::Environment VelloraFileSystem::defaultEnvironment() {
    Environment environment;
    environment.checkAvailability = [] { return UserFileSystem::checkAvailability(); };
    // Each mount gets a new, empty catalogue, which the controllers and the
    // session take as the process's default store.
    environment.installStore = []() -> std::optional<Error> {
        DataStack::setDefaultStack(std::make_shared<DataStack>());
        SessionStore::setCurrent(nullptr);
        return std::nullopt;
    };
    environment.resetStore = [] { DataStack::setDefaultStack(std::make_shared<DataStack>()); };
    environment.makeDelegate = []() -> Result<std::shared_ptr<UserFileSystemDelegate>> {
        auto delegate = FuseDelegate::make();
        if (!delegate) return delegate.error();
        return std::shared_ptr<UserFileSystemDelegate>(delegate.value());
    };
    environment.authenticateSession = [](const std::string& token, const std::string& firm,
                                         const std::optional<SessionActor>& actor,
                                         std::function<void(std::optional<Error>)> completion) {
        ApiClient::standart()->authenticateSession(
            token, firm, actor, [completion](Result<SessionUser> result) { completion(result.getError()); });
    };
    environment.resetSession = [](std::function<void()> completion) {
        ApiClient::standart()->resetSession([completion](std::optional<Error>) { completion(); });
    };
    environment.cacheDir = internal::Constants::cacheDir();
    environment.recoveryRoot = UnsentFiles::defaultRecoveryRoot();
    environment.logFolder = defaultLogFolder();
    environment.bookmarksFile = FinderSidebar::defaultBookmarksFile();
    return environment;
}

std::string VelloraFileSystem::defaultMountPath() {
    const char* home = std::getenv("HOME");
    return std::string(home && home[0] == '/' ? home : "/tmp") + "/Vellora";
}

VelloraFileSystem::VelloraFileSystem(Poster poster) : VelloraFileSystem(std::move(poster), defaultEnvironment()) {}

VelloraFileSystem::VelloraFileSystem(Poster poster, Environment environment) : core_(std::make_shared<Core>()) {
    core_->poster = std::move(poster);
    core_->environment = std::move(environment);
    std::weak_ptr<Core> weak = core_;
    UnsentFiles::addKeptObserver(core_.get(), [weak](const KeptFile& kept) {
        if (auto self = weak.lock()) self->reportKept(kept);
    });
    // A busy unmount reported on standard error fails a pending unmount.
    core_->capture = ConsoleCapture::acquire(core_->environment.logFolder, [weak] {
        SerialQueue::main().async([weak] {
            if (auto self = weak.lock()) self->unmountOutcome(Error(FuseError::unmountFailed), std::nullopt);
        });
    });
}

VelloraFileSystem::~VelloraFileSystem() {
    auto core = core_;
    std::thread worker;
    {
        std::lock_guard lock(core->mutex);
        worker = std::move(core->worker);
    }
    if (worker.joinable()) worker.join();

    // Unmount now and wait for the file system to stop: its thread calls the
    // delegate, which must not outlive us.
    std::unique_ptr<UserFileSystem> fuse;
    std::vector<Completion> completions;
    {
        std::lock_guard lock(core->mutex);
        fuse = std::move(core->fuse);
        completions.swap(core->unmountCompletions);
        core->unmountObserverActive = false;
        core->mountObserversActive = false;
    }
    const bool wasMounted = fuse && fuse->isRunning();
    fuse.reset();
    if (wasMounted) {
        core->environment.resetStore();
        core->releaseVolume();
        core->wipeCache();
        const State now = core->currentState();
        std::optional<std::string> path;
        if (now.kind == State::Kind::determined) path = now.path;
        if (path) FinderSidebar(core->environment.bookmarksFile).removeFinderItem(*path);
    }
    for (const auto& completion : completions) core->complete(completion, std::nullopt);
    UnsentFiles::removeKeptObserver(core.get());
    core->capture.reset();
}

void VelloraFileSystem::setKeptFileHandler(KeptFileHandler handler) {
    std::lock_guard lock(core_->mutex);
    core_->keptFileHandler = std::move(handler);
}

bool VelloraFileSystem::mounted() const {
    const State s = core_->currentState();
    switch (s.kind) {
        case State::Kind::determined:
            return s.mountingState == MountingState::mounted;
        case State::Kind::changingState:
            return s.mountingState == MountingState::mounted;
        case State::Kind::failedChangeState:
            return s.mountingState == MountingState::mounted;
    }
    return false;
}

VelloraFileSystem::State VelloraFileSystem::state() const {
    return core_->currentState();
}

std::uint64_t VelloraFileSystem::requestCount() const {
    std::lock_guard lock(core_->mutex);
    return core_->fuse ? core_->fuse->requestCount() : 0;
}

std::uint64_t VelloraFileSystem::readCount() const {
    std::lock_guard lock(core_->mutex);
    return core_->fuse ? core_->fuse->readCount() : 0;
}

void VelloraFileSystem::mount(const std::string& mountPath, const std::string& authToken, const std::string& firm,
                              Completion completion) {
    mount(mountPath, authToken, firm, std::nullopt, std::move(completion));
}

void VelloraFileSystem::mount(const std::string& mountPath, const std::string& authToken, const std::string& firm,
                              const std::optional<SessionActor>& actor, Completion completion) {
    auto core = core_;
    driveLog(spdlog::level::info, kMountFunction, "[" + firm + "]: " + mountPath);

    if (auto problem = core->environment.checkAvailability()) {
        driveLog(spdlog::level::info, kMountFunction, message(*problem));
        return core->complete(completion, Error(*problem));
    }
    bool refused;
    {
        std::lock_guard lock(core->mutex);
        // Also refused while the last mount's file system still runs (an
        // unmount from outside that is not yet handled).
        refused =
            core->state.effectiveMountingState() != MountingState::unmounted || (core->fuse && core->fuse->isRunning());
    }
    if (refused) {
        // Answered after the lock is let go: without a poster the completion
        // runs right here, and may well ask the drive for its state.
        driveLog(spdlog::level::info, kMountFunction, "changeStateFailed");
        return core->complete(completion, Error(FuseError::changeStateFailed));
    }
    core->setState(changing(MountingState::unmounted, MountingState::mounting));

    if (auto error = core->environment.installStore()) {
        core->setState(failed(MountingState::unmounted, *error));
        driveLog(spdlog::level::info, kMountFunction, describe(*error));
        return core->complete(completion, error);
    }
    auto delegate = core->environment.makeDelegate();
    if (!delegate) {
        core->setState(failed(MountingState::unmounted, delegate.error()));
        driveLog(spdlog::level::info, kMountFunction, describe(delegate.error()));
        return core->complete(completion, delegate.error());
    }
    // Edits that leave the drive unsent go where the unmount keeps them.
    if (const auto fuse = std::dynamic_pointer_cast<FuseDelegate>(delegate.value())) {
        fuse->filesController()->recoveryRoot = core->environment.recoveryRoot;
    }

    std::weak_ptr<Core> weak = core;
    UserFileSystem::Handlers handlers;
    handlers.didMount = [weak, mountPath, completion] {
        SerialQueue::main().async([weak, mountPath, completion] {
            if (auto self = weak.lock()) self->mountOutcome(std::nullopt, mountPath, completion);
        });
    };
    handlers.mountFailed = [weak, mountPath, completion](const Error& error) {
        SerialQueue::main().async([weak, error, mountPath, completion] {
            if (auto self = weak.lock()) self->mountOutcome(error, mountPath, completion);
        });
    };
    handlers.didUnmount = [weak](const std::optional<Error>& error, const std::string& path) {
        SerialQueue::main().async([weak, error, path] {
            if (auto self = weak.lock()) self->unmountOutcome(error, path);
        });
    };
    {
        std::lock_guard lock(core->mutex);
        core->delegate = delegate.value();
        core->fuse = std::make_unique<UserFileSystem>(core->delegate, std::move(handlers));
    }

    core->environment.authenticateSession(
        authToken, firm, actor, [weak, poster = core->poster, mountPath, completion](std::optional<Error> error) {
            auto self = weak.lock();
            if (!error && self) {
                {
                    std::lock_guard lock(self->mutex);
                    self->mountObserversActive = true;
                }
                self->wipeCache();
                self->runOnWorker([weak, mountPath] {
                    auto me = weak.lock();
                    if (!me) return;
                    UserFileSystem* fuse;
                    {
                        std::lock_guard lock(me->mutex);
                        fuse = me->fuse.get();
                    }
                    if (fuse) fuse->mount(mountPath);
                });
                return;
            }
            const Error failure = error ? *error : Error(FuseError::fuseDeinitialized);
            if (self) {
                self->environment.resetStore();
                self->releaseVolume();
                self->setState(failed(MountingState::unmounted, failure));
            }
            driveLog(spdlog::level::info, kMountFunction, describe(failure));
            Core::deliver(poster, completion, failure);
        });
}

void VelloraFileSystem::unmount(Completion completion) {
    auto core = core_;
    if (auto problem = core->environment.checkAvailability(); problem == FuseError::osxFuseNotAvailable) {
        driveLog(spdlog::level::info, kUnmountFunction, message(*problem));
        return core->complete(completion, Error(*problem));
    }
    if (!mounted()) {
        driveLog(spdlog::level::info, kUnmountFunction, describe(Error(FuseError::changeStateFailed)));
        return core->complete(completion, Error(FuseError::changeStateFailed));
    }
    {
        // A second request while one is pending is answered with the same
        // outcome: every accepted request hears once. It asks FUSE nothing:
        // a second fusermount run after the first had unmounted, but before
        // the file system's loop had ended, would fail and report that
        // failure to both requests.
        std::lock_guard lock(core->mutex);
        const bool pending = !core->unmountCompletions.empty();
        core->unmountCompletions.push_back(std::move(completion));
        if (pending) return;
    }
    core->setState(changing(MountingState::mounted, MountingState::unmounting));
    core->prepareForUnmount();
    std::weak_ptr<Core> weak = core;
    core->runOnWorker([weak] {
        auto self = weak.lock();
        if (!self) return;
        UserFileSystem* fuse;
        {
            std::lock_guard lock(self->mutex);
            fuse = self->fuse.get();
        }
        if (fuse) fuse->unmount();
    });
}

}  // namespace vellora::fuse
