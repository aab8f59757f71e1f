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
    // The caller's operation deadline, if any: the pages after it are not
    // asked for (the run goes on from there next time).
    runPages(std::move(completion), false, OperationDeadline::current());
}

void ClientsController::runPages(ClientsCompletion completion, bool reloaded,
                                 std::optional<OperationDeadline::Deadline> deadline) {
    std::weak_ptr<ClientsController> weakSelf = weak_from_this();
    downloadClientsNextPage([weakSelf, completion, reloaded, deadline](Result<PageOutcome> page) {
        const auto self = weakSelf.lock();
        if (!self) return completion(FuseError::dataControllerDeinitialized);
        if (page) {
            if (page.value().lastPage) return self->completeWithAllClients(completion);
            if (deadline && deadline->passed()) return completion(deadline->error());
            return self->runPages(completion, reloaded, deadline);
        }
        if (!isClientsOutOfSync(page.error())) return completion(page.error());
        if (reloaded) {
            // A full reload that still disagrees would disagree again: answer
            // what the portal listed rather than reloading without end.
            VL_LOG_WARN("The portal's client total still differs from the clients it listed after a full reload");
            return self->completeWithAllClients(completion);
        }
        {
            std::lock_guard lock(self->mutex_);
            self->downloadedAllPagesDate_.reset();
            self->nextPage_ = 1;
        }
        if (deadline && deadline->passed()) return completion(deadline->error());
        const auto deleted = self->dataStack()->perform([](Transaction& t) { t.deleteAll<BackendClient>(); });
        if (!deleted) return completion(deleted.error());
        self->runPages(completion, true, deadline);
    });
}

void ClientsController::downloadClientsNextPage(std::function<void(Result<PageOutcome>)> completion) {
    const BackendDate requestTime = now();
    DownloadBackendClientsRequest request;
    {
        std::lock_guard lock(mutex_);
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
    clientsProvider()->download(
        request, [weakSelf, page, completion = std::move(completion)](Result<DownloadBackendClientsResponse> result) {
            const auto self = weakSelf.lock();
            if (!self) return completion(FuseError::dataControllerDeinitialized);
            if (!result) return completion(result.error());
            const auto& response = result.value();

            // The list ends at the pages its total fills, whatever page count
            // comes with it: a portal announcing more pages than its clients
            // fill would otherwise be read to the cap.
            const std::int64_t filledPages =
                response.meta.totalCount / clientsPerPage + (response.meta.totalCount % clientsPerPage != 0 ? 1 : 0);
            bool lastPage = page >= response.meta.totalPages || page >= filledPages;
            if (lastPage && page < response.meta.totalPages) {
                VL_LOG_WARN("the portal announces " + std::to_string(response.meta.totalPages) +
                            " pages of clients, but " + std::to_string(response.meta.totalCount) +
                            " clients fill no more than " + std::to_string(filledPages) + " pages of " +
                            std::to_string(clientsPerPage) + "; the list ends here");
            }
            // Whether the run ends early because the portal's paging cannot
            // be believed; its totals are then not compared either.
            bool cutShort = false;
            {
                std::lock_guard lock(self->mutex_);
                if (page == 1) self->runClientIds_.clear();
                bool anyNew = false;
                for (const auto& client : response.clients) anyNew |= self->runClientIds_.insert(client.id).second;
                const std::int64_t maximumPages = (self->maximumClients_ + clientsPerPage - 1) / clientsPerPage;
                if (!lastPage && page > 1 && !anyNew) {
                    VL_LOG_WARN("page " + std::to_string(page) + " of the client list brings no client the pages " +
                                "before it did not (a repeat); the list ends here");
                    lastPage = cutShort = true;
                } else if (!lastPage && page >= maximumPages) {
                    VL_LOG_WARN("the portal announces " + std::to_string(response.meta.totalPages) +
                                " pages of clients; the drive reads at most " + std::to_string(maximumPages) +
                                " pages (" + std::to_string(maximumPages * clientsPerPage) + " clients)");
                    lastPage = cutShort = true;
                }
                if (lastPage) self->runClientIds_.clear();
                if (lastPage) {
                    self->downloadedAllPagesDate_ = self->runStartedAt_;
                    self->nextPage_ = 1;
                    self->runStartedAt_.reset();
                } else {
                    self->nextPage_ = page + 1;
                }
            }

            const auto stack = self->dataStack();
            auto imported =
                stack->perform([&](Transaction& t) { return t.importUniqueObjects<BackendClient>(response.clients); });
            if (!imported) return completion(imported.error());

            if (lastPage && !cutShort) {
                const auto count = stack->perform([](Transaction& t) { return t.fetchCount<BackendClient>(); });
                if (!count) return completion(count.error());
                if (response.noFiltersMeta &&
                    response.noFiltersMeta->totalCount != static_cast<std::int64_t>(count.value())) {
                    return completion(clientsOutOfSync());
                }
            }
            completion(PageOutcome{std::move(imported.value()), lastPage});
        });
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
