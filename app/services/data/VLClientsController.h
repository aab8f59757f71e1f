#pragma once

// Loads the firm's clients into the record store and keeps them current:
// page by page under a search text for the client pickers, every page at
// once for the refresh commands, and after a complete pass only the clients
// changed since it. Each screen owns its own controller (and so its own
// paging state and its own HTTP client); the Client and ClientUser records
// are shared through the one store. GUI thread only.
//
// Answers that arrive after the store was cleared (a sign-out) are dropped:
// they complete with the cancellation error and touch no record.

#include "services/network/Error.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vellora {

class Client;
class VLAPIClientsProvider;
class VLPersistenceController;
class VLUserService;

class VLClientsController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool downloadInProgress READ downloadInProgress NOTIFY downloadInProgressChanged)
public:
    using ClientsCompletion = std::function<void(const std::optional<QList<Client*>>&, const std::optional<Error>&)>;
    using ClientCompletion = std::function<void(Client*, const std::optional<Error>&)>;

    explicit VLClientsController(VLPersistenceController* persistenceController, QObject* parent = nullptr);
    ~VLClientsController() override;

    // YES from sending a page request until its answer has been handled;
    // every change is announced (screens show a spinner by it).
    bool downloadInProgress() const { return downloadInProgress_; }
    // YES once the last page of the current pass has arrived.
    bool downloadedAllPages() const { return downloadedAllPages_; }
    // YES when the current pass was ended before the page count the portal
    // gave: on a page that brought no client new to the pass (an empty page,
    // or one repeating earlier pages), at the pages its "total_count" allows,
    // or at the most pages a pass asks for. The list may be longer than what
    // arrived, so such a pass deletes no client and is not the bound of the
    // next incremental pass; downloadedAllPages is YES all the same, so that
    // nobody asks for its pages without end.
    bool passEndedEarly() const { return passEndedEarly_; }
    // The most pages one pass asks for (10,000); tests lower it.
    static constexpr qint64 kMaximumPagesPerPass = 10000;
    void setMaximumPagesPerPass(qint64 pages) { maximumPagesPerPass_ = pages; }
    qint64 perPage() const { return perPage_; }
    // Also starts the pass again at page 1.
    void setPerPage(qint64 perPage);
    // The ids of the clients of the current pass (its search), in the
    // portal's order; screens filter and sort their lists by it.
    const QList<qint64>& clientsDownloadedForSearchString() const { return clientsDownloadedForSearchString_; }
    // When the last complete pass ended; bounds the next (incremental) pass.
    QDateTime downloadedAllPagesDate() const { return downloadedAllPagesDate_; }
    const QString& currentSearchString() const { return currentSearchString_; }
    quint64 downloadedPages() const { return downloadedPages_; }

    VLPersistenceController* persistenceController() const { return persistenceController_.data(); }
    VLAPIClientsProvider* clientsProvider() const { return clientsProvider_.get(); }
    VLUserService* userService() const { return userService_.get(); }

    // Starts or continues the pass for `search` (a null and an empty text
    // are the same: no filter) and requests its next page. While a page is
    // out, cancels it and retries on a later turn of the event loop. The
    // completion (required) gets the page's clients (none when the answer
    // held no list) and the request's error; a success without a "clients"
    // list is an invalid response, which neither ends nor advances the pass.
    void downloadClientsFilteredBy(const QString& search, bool forceReload, ClientsCompletion completion);

    // Requests the next page of the current pass. Dropped, without calling
    // the completion, while a page is already out.
    void downloadClientsNextPageWithCompletion(ClientsCompletion completion);

    // Makes the whole, unfiltered list the current pass again after a
    // search, where it stood when the search began (its pages, whether all
    // came), so that paging on asks for the list's next page and not for the
    // search's. Nothing while a page is out, or when no search is current.
    void returnToWholeList();

    // The next page of the list a chooser shows with `searchText` in its
    // field: with an empty text the whole list's (after returnToWholeList),
    // else the current search's. Asks nothing while a page is out, or once
    // every page of that list has come (asking then would start the listing
    // over).
    void downloadNextPageOfShownList(const QString& searchText, ClientsCompletion completion);

    // A complete pass over every page; completes once with all clients in
    // page order. Without a search text, a pass that ended without error
    // also removes the stored clients the portal no longer lists.
    void downloadAllClientsFilteredBy(const QString& search, ClientsCompletion completion);

    // Creates a client assigned to the signed-in user.
    void addClientWithName(const QString& name, ClientCompletion completion = {});

    // Loads the users of one client (its possible signers).
    void downloadUsersByIdClient(qint64 clientId, ClientCompletion completion = {});

    // Stores the clients of a list answer (found or made by id), in the
    // portal's order, each once; entries without an id are skipped.
    QList<Client*> parseClients(const QJsonArray& clients);

    // Deletes every stored client whose id is not listed (every client for
    // an empty list).
    void compareAndRemoveNotValidClients(const QList<qint64>& ids);

signals:
    void downloadInProgressChanged(bool downloadInProgress);

private:
    void setDownloadInProgress(bool value);
    void handlePage(const QJsonValue& json, const std::optional<Error>& error, quint64 generation,
                    const ClientsCompletion& completion);
    void appendDownloadedIds(const QList<Client*>& clients);
    // Why the pass must end after this page although its page count goes
    // on; none while it may go on. `broughtNew`: the page had a client not
    // received earlier in the pass.
    std::optional<QString> reasonToEndEarly(const QJsonValue& meta, bool broughtNew, bool emptyPage) const;
    void assignToSignedInUser(const QList<Client*>& clients);
    bool storeGenerationPassed(quint64 generation) const;
    // True, after completing with the cancellation, for an answer from
    // before the store was cleared.
    bool droppedAsStale(quint64 generation, const ClientCompletion& completion) const;

    QPointer<VLPersistenceController> persistenceController_;
    std::unique_ptr<VLAPIClientsProvider> clientsProvider_;
    std::unique_ptr<VLUserService> userService_;

    bool downloadInProgress_ = false;
    bool downloadedAllPages_ = false;
    qint64 perPage_;
    QList<qint64> clientsDownloadedForSearchString_;
    QSet<qint64> downloadedIds_;
    // The ids received in the current pass, incremental ones included.
    QSet<qint64> passIds_;
    bool passEndedEarly_ = false;
    qint64 maximumPagesPerPass_ = kMaximumPagesPerPass;
    QDateTime downloadedAllPagesDate_;
    QString currentSearchString_;
    quint64 downloadedPages_ = 0;

    // The paging of a pass, kept aside while a search is the current pass.
    struct PassPosition {
        quint64 downloadedPages = 0;
        bool downloadedAllPages = false;
        bool passEndedEarly = false;
        QDateTime downloadedAllPagesDate;
        QList<qint64> clientsDownloadedForSearchString;
        QSet<qint64> downloadedIds;
        QSet<qint64> passIds;
    };
    PassPosition currentPosition() const;
    void restorePosition(const PassPosition& position);
    // The unfiltered pass a search interrupted; none once it is current
    // again or a forced reload starts it over.
    std::optional<PassPosition> wholeListPosition_;
};

}  // namespace vellora
