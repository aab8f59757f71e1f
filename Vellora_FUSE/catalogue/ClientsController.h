#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "catalogue/AuthenticationController.h"
#include "catalogue/DataStack.h"
#include "catalogue/OperationDeadline.h"
#include "foundation/Export.h"
#include "foundation/LazyShared.h"
#include "foundation/Result.h"
#include "rest/ApiClientsProvider.h"

namespace vellora::fuse {

// Keeps the catalogue's BackendClient rows in step with the firm's clients on
// the portal. A run pages through the client list, 100 a page; the first run
// reads everything, later runs ask only for clients changed since the
// previous run began. After the last page the portal's unfiltered total must
// match the rows held, else the rows are dropped and read again in full,
// once per call. A portal that announces more pages than a firm can have,
// or whose pages repeat, does not hold the drive: the run ends at the pages
// the answer's client total fills, at a cap on the clients read, or at the
// first page that brings no new client. A negative count refuses the answer.
//
// Made with std::make_shared: answers hold it weakly. Completions run on the
// drive's main queue; one run at a time (the waiting caller ensures it).
class VELLORA_FUSE_EXPORT ClientsController : public std::enable_shared_from_this<ClientsController> {
public:
    using ClientsCompletion = std::function<void(Result<std::vector<BackendClient>>)>;
    using Clock = std::function<BackendDate()>;

    ClientsController() = default;
    virtual ~ClientsController() = default;

    // Each taken on first use (the default data stack; providers and an
    // authentication controller over the shared REST client) unless set.
    std::shared_ptr<DataStack> dataStack();
    void setDataStack(std::shared_ptr<DataStack> dataStack);
    std::shared_ptr<ApiClientsProvider> clientsProvider();
    void setClientsProvider(std::shared_ptr<ApiClientsProvider> provider);
    std::shared_ptr<AuthenticationController> authenticationController();
    void setAuthenticationController(std::shared_ptr<AuthenticationController> controller);

    // When the last completed run began; none before the first one.
    std::optional<BackendDate> downloadedAllPagesDate() const;
    void setDownloadedAllPagesDate(std::optional<BackendDate> date);
    std::int64_t nextPage() const;
    void setNextPage(std::int64_t page);
    // The time source of the request times (tests pass their own).
    void setClock(Clock clock);
    // The most clients one run reads; the run stops, with a log line, at
    // the page that reaches it, whatever page count the portal announces.
    void setMaximumClients(std::int64_t count);

    // Runs until the client list is complete and answers every stored
    // client, or the first error. The pages of a run are held aside and
    // reach the store together, when the run completes: a run that fails
    // changes no row. After a page the portal refused, the next call asks
    // for that page again and goes on. Called inside an `OperationDeadline`,
    // it asks for no page after the deadline and fails with its error; the
    // pages read are then dropped, an answer that comes after the deadline
    // is dropped unread (even one that would end the list), and the next
    // call reads the whole list again from page 1.
    virtual void downloadClients(ClientsCompletion completion);
    // For a caller that stopped waiting (its deadline passed): the run under
    // way, if any, is given up now rather than when its next answer comes,
    // and the next call reads the whole list, as after any run that failed
    // at its deadline. A run that completed just before it keeps what it
    // stored; the whole list read next corrects the rows if need be.
    void abandonRun();
    // Creates a client assigned to the signed-in actor. The catalogue learns
    // of it with the next run.
    virtual void createClient(const std::string& name, std::function<void(std::optional<Error>)> completion);

private:
    struct PageOutcome {
        bool lastPage = false;
    };
    using Deadline = std::optional<OperationDeadline::Deadline>;

    // `pass` numbers the call a chain of pages serves; the answers of a
    // pass given up are dropped. `reloaded`: the run reads the whole list
    // again because the stored rows and the portal's total disagreed; it
    // replaces every row when it completes.
    void runPages(ClientsCompletion completion, bool reloaded, Deadline deadline, std::uint64_t pass);
    void downloadClientsNextPage(std::uint64_t pass, bool reloaded, const Deadline& deadline,
                                 std::function<void(Result<PageOutcome>)> completion);
    // What one page's answer does to the run, decided under the lock: drops
    // it (a pass given up or past its deadline), stages it, or completes
    // and stores the run.
    Result<PageOutcome> takeAnswer(const Result<DownloadBackendClientsResponse>& result, std::int64_t page,
                                   std::uint64_t pass, bool reloaded, const Deadline& deadline);
    void completeWithAllClients(const ClientsCompletion& completion);
    BackendDate now() const;
    // Why `pass` may not go on, if it may not: it is no longer the latest
    // call, or its deadline has passed. A pass past its deadline is given
    // up here, under the lock, so that no answer is stored and no page asked
    // for once the caller may have stopped waiting.
    std::optional<Error> passStoppedLocked(std::uint64_t pass, const Deadline& deadline);
    // Drops the run under way and its stamp: the next call begins a whole
    // run at page 1, and answers still on their way are dropped.
    void abandonRunLocked();
    // Holds a page's clients aside for the run and moves the paging on;
    // answers whether the run ends with it (a repeat or the cap end it
    // early: `cutShort`), and then hands the run's clients out.
    bool stagePageLocked(const DownloadBackendClientsResponse& response, std::int64_t page, std::int64_t filledPages,
                         bool lastPage, bool& cutShort,
                         std::vector<DownloadBackendClientsResponse::Client>& runClients);
    // Stores a completed run's clients (replacing every row when
    // `reloaded`) and checks the portal's unfiltered total against the rows
    // held; only then is the run's start kept as the stamp of the next run.
    Result<PageOutcome> commitRunLocked(const DownloadBackendClientsResponse& response, bool reloaded, bool cutShort,
                                        const std::vector<DownloadBackendClientsResponse::Client>& runClients);

    LazyShared<DataStack> dataStack_;
    LazyShared<ApiClientsProvider> clientsProvider_;
    LazyShared<AuthenticationController> authenticationController_;
    // Guards the paging state below. Held across the store transaction that
    // commits a completed run, so that giving a run up and committing it
    // exclude each other.
    mutable std::mutex mutex_;
    std::optional<BackendDate> downloadedAllPagesDate_;
    std::int64_t nextPage_ = 1;
    // When page 1 of the current run was asked for.
    std::optional<BackendDate> runStartedAt_;
    // The clients the current run has read, held until it completes, and
    // where each id stands among them: a page that adds no id repeats
    // earlier ones, and the run ends there.
    std::vector<DownloadBackendClientsResponse::Client> runClients_;
    std::unordered_map<std::int64_t, std::size_t> runClientIds_;
    // The number of the latest call, and whether its chain of pages is
    // still under way (a caller that stopped waiting at its deadline leaves
    // it so, and the next call gives that run up).
    std::uint64_t pass_ = 0;
    bool passInFlight_ = false;
    std::int64_t maximumClients_ = 100'000;
    Clock clock_;
};

}  // namespace vellora::fuse
