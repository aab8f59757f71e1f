#include "catalogue/ClientsController.h"

#include "foundation/DriveLog.h"
#include "rest/ApiClient.h"

namespace vellora::fuse {
namespace {

constexpr std::int64_t clientsPerPage = 100;

// The one error that never leaves the controller: the portal's total and the
// stored rows disagree after the last page.
const std::string& clientsControllerErrorDomain() {
    static const std::string domain = "ClientsControllerError";
    return domain;
}
Error clientsOutOfSync() {
    return Error(clientsControllerErrorDomain(), 0, "clientsOutOfSync");
}
bool isClientsOutOfSync(const Error& error) {
    return error.domain() == clientsControllerErrorDomain();
}

}  // namespace

std::shared_ptr<DataStack> ClientsController::dataStack() {
    return dataStack_.get([] { return DataStack::defaultStack(); });
}

void ClientsController::setDataStack(std::shared_ptr<DataStack> dataStack) {
    dataStack_.set(std::move(dataStack));
}

std::shared_ptr<ApiClientsProvider> ClientsController::clientsProvider() {
    return clientsProvider_.get([] { return std::make_shared<ApiClientsProvider>(ApiClient::standart()); });
}

void ClientsController::setClientsProvider(std::shared_ptr<ApiClientsProvider> provider) {
    clientsProvider_.set(std::move(provider));
}

std::shared_ptr<AuthenticationController> ClientsController::authenticationController() {
    return authenticationController_.get(
        [] { return std::make_shared<AuthenticationController>(ApiClient::standart()); });
}

void ClientsController::setAuthenticationController(std::shared_ptr<AuthenticationController> controller) {
    authenticationController_.set(std::move(controller));
}

std::optional<BackendDate> ClientsController::downloadedAllPagesDate() const {
    std::lock_guard lock(mutex_);
    return downloadedAllPagesDate_;
}

void ClientsController::setDownloadedAllPagesDate(std::optional<BackendDate> date) {
    std::lock_guard lock(mutex_);
    downloadedAllPagesDate_ = date;
}

std::int64_t ClientsController::nextPage() const {
    std::lock_guard lock(mutex_);
    return nextPage_;
}

void ClientsController::setNextPage(std::int64_t page) {
    std::lock_guard lock(mutex_);
    nextPage_ = page;
}

void ClientsController::setMaximumClients(std::int64_t count) {
    std::lock_guard lock(mutex_);
    maximumClients_ = std::max<std::int64_t>(count, 1);
}

void ClientsController::setClock(Clock clock) {
    std::lock_guard lock(mutex_);
    clock_ = std::move(clock);
}

BackendDate ClientsController::now() const {
    std::lock_guard lock(mutex_);
    if (clock_) return clock_();
    return std::chrono::time_point_cast<std::chrono::milliseconds>(std::chrono::system_clock::now());
}

void ClientsController::downloadClients(ClientsCompletion completion) {
    std::uint64_t pass;
    {
        std::lock_guard lock(mutex_);
        // The last call's caller stopped waiting at its deadline while a page
        // was on its way: that run is given up, and this one starts again.
        if (passInFlight_) abandonRunLocked();
        passInFlight_ = true;
        pass = ++pass_;
    }
    // The caller's operation deadline, if any: the pages after it are not
    // asked for, and the run starts again next time.
    runPages(std::move(completion), false, OperationDeadline::current(), pass);
}

void ClientsController::abandonRun() {
    std::lock_guard lock(mutex_);
    abandonRunLocked();
}

std::optional<Error> ClientsController::passStoppedLocked(std::uint64_t pass, const Deadline& deadline) {
    if (pass != pass_) {
        // Given up: nobody waits for this chain any more.
        return deadline ? deadline->error() : Error(FuseError::dataControllerDeinitialized);
    }
    if (deadline && deadline->passed()) {
        abandonRunLocked();
        return deadline->error();
    }
    return std::nullopt;
}

void ClientsController::abandonRunLocked() {
    nextPage_ = 1;
    runStartedAt_.reset();
    runClients_.clear();
    runClientIds_.clear();
    passInFlight_ = false;
    // Whatever the run had come to, the next one reads the whole list: rows
    // a run may have stored about its deadline are then compared with the
    // portal's total, and corrected.
    downloadedAllPagesDate_.reset();
    // Answers still on their way belong to the run given up.
    ++pass_;
}

void ClientsController::runPages(ClientsCompletion completion, bool reloaded, Deadline deadline, std::uint64_t pass) {
    std::weak_ptr<ClientsController> weakSelf = weak_from_this();
    // Every step that decides the run's fate (given up, ended, stored) is
    // taken under the lock by `downloadClientsNextPage`; here only the chain
    // goes on or answers.
    downloadClientsNextPage(pass, reloaded, deadline,
                            [weakSelf, completion, reloaded, deadline, pass](Result<PageOutcome> page) {
                                const auto self = weakSelf.lock();
                                if (!self) return completion(FuseError::dataControllerDeinitialized);
                                if (page) {
                                    if (page.value().lastPage) return self->completeWithAllClients(completion);
                                    return self->runPages(completion, reloaded, deadline, pass);
                                }
                                // The stored rows and the portal's total disagree: the whole list
                                // is read again, once, and replaces the rows when it completes.
                                if (isClientsOutOfSync(page.error()) && !reloaded) {
                                    return self->runPages(completion, true, deadline, pass);
                                }
                                completion(page.error());
                            });
}

void ClientsController::downloadClientsNextPage(std::uint64_t pass, bool reloaded, const Deadline& deadline,
                                                std::function<void(Result<PageOutcome>)> completion) {
    const BackendDate requestTime = now();
    DownloadBackendClientsRequest request;
    {
        std::lock_guard lock(mutex_);
        // A run given up, or past its deadline, asks for nothing more.
        if (auto stopped = passStoppedLocked(pass, deadline)) return completion(std::move(*stopped));
        request.page = nextPage_;
        // The run's start, not its last request: clients that change while
        // later pages are read are then caught by the next run.
        if (nextPage_ == 1 || !runStartedAt_) runStartedAt_ = requestTime;
        if (downloadedAllPagesDate_)
            request.q = DownloadBackendClientsRequest::Query{std::nullopt, downloadedAllPagesDate_};
    }
    request.per = clientsPerPage;
    const auto page = request.page;

    std::weak_ptr<ClientsController> weakSelf = weak_from_this();
    clientsProvider()->download(request, [weakSelf, page, pass, reloaded, deadline, completion = std::move(completion)](
                                             Result<DownloadBackendClientsResponse> result) {
        const auto self = weakSelf.lock();
        if (!self) return completion(FuseError::dataControllerDeinitialized);
        // Decided under the lock, answered after it (the chain's next step
        // takes it again).
        auto outcome = self->takeAnswer(result, page, pass, reloaded, deadline);
        completion(std::move(outcome));
    });
}

Result<ClientsController::PageOutcome> ClientsController::takeAnswer(
    const Result<DownloadBackendClientsResponse>& result, std::int64_t page, std::uint64_t pass, bool reloaded,
    const Deadline& deadline) {
    std::lock_guard lock(mutex_);
    // An answer that comes once the caller may have stopped waiting is
    // dropped unread, whatever it says: it could end the list and store
    // what the run read.
    if (auto stopped = passStoppedLocked(pass, deadline)) return std::move(*stopped);
    if (!result) {
        // A refused page is asked for again by the next call.
        passInFlight_ = false;
        return result.error();
    }
    const auto& response = result.value();

    // The list ends at the pages its total fills, whatever page count comes
    // with it: a portal announcing more pages than its clients fill would
    // otherwise be read to the cap.
    const std::int64_t filledPages =
        response.meta.totalCount / clientsPerPage + (response.meta.totalCount % clientsPerPage != 0 ? 1 : 0);
    bool lastPage = page >= response.meta.totalPages || page >= filledPages;
    // Whether the run ends early because the portal's paging cannot be
    // believed; its totals are then not compared either.
    bool cutShort = false;
    // The run's clients, taken out to be stored once it is complete.
    std::vector<DownloadBackendClientsResponse::Client> runClients;
    lastPage = stagePageLocked(response, page, filledPages, lastPage, cutShort, runClients);
    if (!lastPage) return PageOutcome{false};
    return commitRunLocked(response, reloaded, cutShort, runClients);
}

Result<ClientsController::PageOutcome> ClientsController::commitRunLocked(
    const DownloadBackendClientsResponse& response, bool reloaded, bool cutShort,
    const std::vector<DownloadBackendClientsResponse::Client>& runClients) {
    const auto runStartedAt = std::exchange(runStartedAt_, std::nullopt);
    // Whatever follows, this chain asks for nothing more unless it reloads.
    passInFlight_ = false;
    const auto stored = dataStack()->perform([&](Transaction& t) {
        // A reload replaces the rows in the same transaction that stores
        // it, so that a reload that fails leaves them as they were.
        if (reloaded) t.deleteAll<BackendClient>();
        t.importUniqueObjects<BackendClient>(runClients);
        return t.fetchCount<BackendClient>();
    });
    if (!stored) return stored.error();
    const auto count = stored.value();
    if (!cutShort && response.noFiltersMeta && response.noFiltersMeta->totalCount != static_cast<std::int64_t>(count)) {
        if (!reloaded) {
            // Read again in full by the same call.
            downloadedAllPagesDate_.reset();
            passInFlight_ = true;
            return clientsOutOfSync();
        }
        // A full reload that still disagrees would disagree again: answer
        // what the portal listed rather than reloading without end.
        VL_LOG_WARN("The portal's client total still differs from the clients it listed after a full reload");
    }
    downloadedAllPagesDate_ = runStartedAt;
    return PageOutcome{true};
}

bool ClientsController::stagePageLocked(const DownloadBackendClientsResponse& response, std::int64_t page,
                                        std::int64_t filledPages, bool lastPage, bool& cutShort,
                                        std::vector<DownloadBackendClientsResponse::Client>& runClients) {
    if (lastPage && page < response.meta.totalPages) {
        VL_LOG_WARN("the portal announces " + std::to_string(response.meta.totalPages) + " pages of clients, but " +
                    std::to_string(response.meta.totalCount) + " clients fill no more than " +
                    std::to_string(filledPages) + " pages of " + std::to_string(clientsPerPage) +
                    "; the list ends here");
    }
    if (page == 1) {
        runClients_.clear();
        runClientIds_.clear();
    }
    bool anyNew = false;
    for (const auto& client : response.clients) {
        const auto [known, added] = runClientIds_.try_emplace(client.id, runClients_.size());
        if (added) {
            runClients_.push_back(client);
            anyNew = true;
        } else {
            // Seen on an earlier page of the run: the later record is the newer.
            runClients_[known->second] = client;
        }
    }
    const std::int64_t maximumPages = (maximumClients_ + clientsPerPage - 1) / clientsPerPage;
    if (!lastPage && page > 1 && !anyNew) {
        VL_LOG_WARN("page " + std::to_string(page) + " of the client list brings no client the pages " +
                    "before it did not (a repeat); the list ends here");
        lastPage = cutShort = true;
    } else if (!lastPage && page >= maximumPages) {
        VL_LOG_WARN("the portal announces " + std::to_string(response.meta.totalPages) +
                    " pages of clients; the drive reads at most " + std::to_string(maximumPages) + " pages (" +
                    std::to_string(maximumPages * clientsPerPage) + " clients)");
        lastPage = cutShort = true;
    }
    if (lastPage) {
        runClients = std::move(runClients_);
        runClients_.clear();
        runClientIds_.clear();
        nextPage_ = 1;
    } else {
        nextPage_ = page + 1;
    }
    return lastPage;
}

void ClientsController::completeWithAllClients(const ClientsCompletion& completion) {
    completion(dataStack()->perform([](Transaction& t) { return t.fetchAll<BackendClient>(); }));
}

void ClientsController::createClient(const std::string& name, std::function<void(std::optional<Error>)> completion) {
    const auto user = authenticationController()->currentUser();
    if (!user) return completion(Error(FuseError::coreDataItemNotFound));
    const auto& actor = user->actor;
    if (!actor || actor->actorType.empty()) return completion(Error(FuseError::coreDataItemNotFound));

    // One assignment (the signed-in actor), no tags or family members, and
    // one user without an e-mail address.
    CreateBackendClientRequest request{
        name, {{actor->id, actor->actorType}}, {}, {}, {CreateBackendClientRequest::UsersAttributes{}}};
    clientsProvider()->create(request, [completion = std::move(completion)](Result<UnusedResponse> result) {
        completion(result.getError());
    });
}

}  // namespace vellora::fuse
