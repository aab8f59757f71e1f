#include "services/data/VLClientsController.h"

#include "services/data/DataControllerSupport.h"
#include "services/data/LastDownloadTable.h"
#include "services/network/ApiErrors.h"
#include "services/network/VLAPIClient.h"
#include "services/network/VLAPIClientsProvider.h"
#include "services/records/Actor.h"
#include "services/records/Client.h"
#include "services/records/ClientUser.h"
#include "services/records/User.h"
#include "services/session/VLUserService.h"
#include "services/store/Predicates.h"
#include "services/store/RecordHelpers.h"
#include "services/store/VLPersistenceController.h"
#include "services/support/JsonHelpers.h"

#include "foundation/Constants.h"

#include <QHash>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QTimer>

namespace vellora {

namespace {

Q_LOGGING_CATEGORY(lcClients, "vellora.data.clients")

using managedobject::vl_allFromContext;
using managedobject::vl_findOrCreateInContext;
using managedobject::vl_firstFromContext;

// A cancelled request, whichever domain its error was composed in.
bool isCancellation(const std::optional<Error>& error) {
    return error && error->code() == URLErrorCancelled;
}

// One complete pass over every page: the clients gathered so far and whom
// to tell at the end. The page requests of the chain keep it alive.
struct WholeListPass {
    // Guarded: between two pages another screen may delete a client.
    QList<QPointer<Client>> result;
    // Each client once, though a page may repeat clients of earlier ones.
    QSet<Client*> inResult;
    VLClientsController::ClientsCompletion completion;
    bool pruneAfterwards = false;
};

VLClientsController::ClientsCompletion wholeListPageHandler(QPointer<VLClientsController> self,
                                                            std::shared_ptr<WholeListPass> pass) {
    return [self, pass](const std::optional<QList<Client*>>& page, const std::optional<Error>& error) {
        if (page) {
            for (Client* client : *page) {
                if (!pass->inResult.contains(client)) {
                    pass->inResult.insert(client);
                    pass->result.append(client);
                }
            }
        }
        if (!self) return;
        if (!error && !self->downloadedAllPages()) {
            self->downloadClientsNextPageWithCompletion(wholeListPageHandler(self, pass));
            return;
        }
        // Only a complete pass without error knows which clients the portal
        // no longer lists; after a failure, or a pass ended before its page
        // count, the clients gathered so far may be a part of the list, and
        // pruning by them would delete the rest (with the uploads waiting
        // for them).
        QList<Client*> clients;
        clients.reserve(pass->result.size());
        for (const QPointer<Client>& client : std::as_const(pass->result)) {
            if (client && !client->isDeleted()) clients.append(client.data());
        }
        if (pass->pruneAfterwards && !error && !self->passEndedEarly()) {
            QList<qint64> ids;
            ids.reserve(clients.size());
            for (Client* client : std::as_const(clients)) {
                if (const auto id = client->id_()) ids.append(*id);
            }
            self->compareAndRemoveNotValidClients(ids);
        }
        if (pass->completion) pass->completion(clients, error);
    };
}

}  // namespace

VLClientsController::VLClientsController(VLPersistenceController* persistenceController, QObject* parent)
    : QObject(parent),
      persistenceController_(persistenceController),
      clientsProvider_(std::make_unique<VLAPIClientsProvider>(std::make_unique<VLAPIClient>())),
      userService_(std::make_unique<VLUserService>(persistenceController)),
      perPage_(VLDownloadClientsDefaultPerPage) {}

VLClientsController::~VLClientsController() = default;

void VLClientsController::setPerPage(qint64 perPage) {
    perPage_ = perPage;
    downloadedPages_ = 0;
}

void VLClientsController::setDownloadInProgress(bool value) {
    if (downloadInProgress_ == value) return;
    downloadInProgress_ = value;
    emit downloadInProgressChanged(value);
}

bool VLClientsController::storeGenerationPassed(quint64 generation) const {
    return datacontrollers::generationPassed(persistenceController_.data(), generation);
}

bool VLClientsController::droppedAsStale(quint64 generation, const ClientCompletion& completion) const {
    if (!storeGenerationPassed(generation)) return false;
    if (completion) completion(nullptr, datacontrollers::staleAnswerError());
    return true;
}

void VLClientsController::downloadClientsFilteredBy(const QString& search, bool forceReload,
                                                    ClientsCompletion completion) {
    if (downloadInProgress_) {
        // Cancel the page that is out; its answer clears the flag, and this
        // call comes back on a later turn of the event loop until it has.
        clientsProvider_->APIClient()->cancelDataTasks();
        QTimer::singleShot(0, this, [this, search, forceReload, completion] {
            downloadClientsFilteredBy(search, forceReload, completion);
        });
        return;
    }
    // A null and an empty text are the same search.
    const QString stored = currentSearchString_.isNull() ? QString(QLatin1String("")) : currentSearchString_;
    const QString wanted = search.isNull() ? QString(QLatin1String("")) : search;
    if (forceReload && wanted.isEmpty()) wholeListPosition_.reset();
    if (stored.isEmpty() && !wanted.isEmpty() && !forceReload) {
        // A search interrupts the whole list: it goes on from here later.
        wholeListPosition_ = currentPosition();
    }
    if (stored != wanted && wanted.isEmpty() && !forceReload && wholeListPosition_) {
        currentSearchString_ = search;
        restorePosition(*wholeListPosition_);
        wholeListPosition_.reset();
    } else if (stored != wanted || forceReload) {
        downloadedPages_ = 0;
        passEndedEarly_ = false;
        currentSearchString_ = search;
        downloadedAllPages_ = false;
        downloadedAllPagesDate_ = QDateTime();
    }
    downloadClientsNextPageWithCompletion(std::move(completion));
}

VLClientsController::PassPosition VLClientsController::currentPosition() const {
    return PassPosition{downloadedPages_,
                        downloadedAllPages_,
                        passEndedEarly_,
                        downloadedAllPagesDate_,
                        clientsDownloadedForSearchString_,
                        downloadedIds_,
                        passIds_};
}

void VLClientsController::restorePosition(const PassPosition& position) {
    downloadedPages_ = position.downloadedPages;
    downloadedAllPages_ = position.downloadedAllPages;
    passEndedEarly_ = position.passEndedEarly;
    downloadedAllPagesDate_ = position.downloadedAllPagesDate;
    clientsDownloadedForSearchString_ = position.clientsDownloadedForSearchString;
    downloadedIds_ = position.downloadedIds;
    passIds_ = position.passIds;
}

void VLClientsController::returnToWholeList() {
    if (downloadInProgress_ || currentSearchString_.isEmpty()) return;
    if (wholeListPosition_) {
        restorePosition(*wholeListPosition_);
        wholeListPosition_.reset();
    } else {
        // No whole list was under way: it starts at its first page.
        restorePosition(PassPosition{});
    }
    currentSearchString_ = QString(QLatin1String(""));
}

void VLClientsController::downloadNextPageOfShownList(const QString& searchText, ClientsCompletion completion) {
    if (downloadInProgress_) return;
    if (searchText.isEmpty()) returnToWholeList();
    if (downloadedAllPages_) return;
    downloadClientsNextPageWithCompletion(std::move(completion));
}

void VLClientsController::downloadClientsNextPageWithCompletion(ClientsCompletion completion) {
    if (downloadInProgress_) return;
    setDownloadInProgress(true);
    if (downloadedAllPages_) {
        // The pass is complete: go on with only the clients changed since.
        downloadedPages_ = 0;
        downloadedAllPages_ = false;
    }
    // A full pass starts a new list. An incremental pass (one bounded by the
    // date of the last complete pass) adds to the list of that pass instead:
    // the screens filter on it, and the changed clients alone would empty it.
    if (downloadedPages_ == 0 && !downloadedAllPagesDate_.isValid()) {
        clientsDownloadedForSearchString_.clear();
        downloadedIds_.clear();
    }
    if (downloadedPages_ == 0) {
        passIds_.clear();
        passEndedEarly_ = false;
    }
    ++downloadedPages_;
    const quint64 generation = datacontrollers::currentGeneration(persistenceController_.data());
    clientsProvider_->downloadClientsPage(
        static_cast<qint64>(downloadedPages_), perPage_, currentSearchString_, downloadedAllPagesDate_,
        [this, generation, completion](const QJsonValue& json, const std::optional<Error>& error) {
            handlePage(json, error, generation, completion);
        });
}

void VLClientsController::handlePage(const QJsonValue& json, const std::optional<Error>& error, quint64 generation,
                                     const ClientsCompletion& completion) {
    if (storeGenerationPassed(generation)) {
        // Signed out meanwhile: this pass belongs to the previous session.
        downloadedPages_ = 0;
        downloadedAllPages_ = false;
        downloadedAllPagesDate_ = QDateTime();
        clientsDownloadedForSearchString_.clear();
        downloadedIds_.clear();
        wholeListPosition_.reset();
        setDownloadInProgress(false);
        if (completion) completion(std::nullopt, datacontrollers::staleAnswerError());
        return;
    }

    std::optional<QList<Client*>> parsed;
    const QJsonValue clients = json::vl_responseObjectForKey(json, QStringLiteral("clients"));
    if (clients.isArray()) {
        parsed = parseClients(clients.toArray());
        bool broughtNew = false;
        for (Client* client : std::as_const(*parsed)) {
            const std::optional<qint64> id = client->id_();
            if (id && !passIds_.contains(*id)) {
                passIds_.insert(*id);
                broughtNew = true;
            }
        }
        // Only a page that brought its list can end the pass.
        const QJsonValue meta = json::vl_responseObjectForKey(json, QStringLiteral("meta"));
        const qint64 totalPages =
            datacontrollers::portalCount(json::vl_responseObjectForKey(meta, QStringLiteral("total_pages")))
                .value_or(0);
        if (static_cast<qint64>(downloadedPages_) >= totalPages) {
            downloadedAllPages_ = true;
            downloadedAllPagesDate_ = LastDownloadTable::now();
        } else if (const auto reason = reasonToEndEarly(meta, broughtNew, parsed->isEmpty())) {
            qCWarning(lcClients).noquote()
                << "Ended the clients list after page" << downloadedPages_ << "of" << totalPages << "pages:" << *reason;
            downloadedAllPages_ = true;
            passEndedEarly_ = true;
        }
    }
    std::optional<Error> reported = error;
    if (!parsed && !reported) {
        // A success without the page's list: taken as complete, the pass
        // would prune every client after it; taken as a page, it would be
        // asked for after it without end.
        reported =
            error::vl_errorWithDomain(VLParsingErrorDomain(), QString::fromLatin1(VLInvalidServerResponseMessage));
    }
    if (parsed) {
        assignToSignedInUser(*parsed);
        appendDownloadedIds(*parsed);
    }
    setDownloadInProgress(false);
    if (isCancellation(reported)) {
        // The pass starts again at page 1 on its next request.
        downloadedPages_ = 0;
    } else if (reported && downloadedPages_ > 0 && !downloadedAllPages_) {
        // The next request asks for the failed page again rather than
        // skipping its clients.
        --downloadedPages_;
    }
    if (completion) completion(parsed, reported);
}

std::optional<QString> VLClientsController::reasonToEndEarly(const QJsonValue& meta, bool broughtNew,
                                                             bool emptyPage) const {
    // A portal that has run out of clients answers empty pages, or the last
    // one again, whatever its count says.
    if (!broughtNew) {
        return emptyPage ? QStringLiteral("the page was empty")
                         : QStringLiteral("every client of the page came on an earlier page");
    }
    const qint64 page = static_cast<qint64>(downloadedPages_);
    const std::optional<qint64> totalCount =
        datacontrollers::portalCount(json::vl_responseObjectForKey(meta, QStringLiteral("total_count")));
    if (totalCount && perPage_ > 0) {
        const qint64 allowed = *totalCount / perPage_ + (*totalCount % perPage_ != 0 ? 1 : 0);
        if (page >= allowed) {
            return QStringLiteral("%1 clients fill no more than %2 pages of %3")
                .arg(*totalCount)
                .arg(allowed)
                .arg(perPage_);
        }
    }
    if (page >= maximumPagesPerPass_) {
        return QStringLiteral("%1 pages are the most a pass asks for").arg(maximumPagesPerPass_);
    }
    return std::nullopt;
}

void VLClientsController::appendDownloadedIds(const QList<Client*>& clients) {
    for (Client* client : clients) {
        const std::optional<qint64> id = client->id_();
        if (!id || downloadedIds_.contains(*id)) continue;
        downloadedIds_.insert(*id);
        clientsDownloadedForSearchString_.append(*id);
    }
}

void VLClientsController::assignToSignedInUser(const QList<Client*>& clients) {
    User* user = userService_->currentlyLoggedInUser();
    for (Client* client : clients) {
        client->setUser(user);
    }
}

void VLClientsController::downloadAllClientsFilteredBy(const QString& search, ClientsCompletion completion) {
    auto pass = std::make_shared<WholeListPass>();
    pass->completion = std::move(completion);
    pass->pruneAfterwards = search.isEmpty();
    downloadClientsFilteredBy(search, true, wholeListPageHandler(QPointer<VLClientsController>(this), pass));
}

QList<Client*> VLClientsController::parseClients(const QJsonArray& clients) {
    ManagedObjectContext* context = persistenceController_ ? persistenceController_->managedObjectContext() : nullptr;
    QList<Client*> result;
    if (!context || clients.isEmpty()) return result;
    // One look at the stored clients per answer rather than one per entry:
    // a firm has thousands.
    QHash<qint64, Client*> stored;
    for (Client* client : vl_allFromContext<Client>(context)) {
        if (const auto id = client->id_(); id && !stored.contains(*id)) stored.insert(*id, client);
    }
    QSet<Client*> seen;
    for (const QJsonValue& entry : clients) {
        const std::optional<qint64> id = datacontrollers::portalId(entry);
        if (!id) continue;
        Client* client = stored.value(*id);
        if (!client) {
            client = managedobject::vl_newInContext<Client>(context);
            if (!client) continue;
        }
        client->vl_updateFromServerResponse(entry);
        if (!client->id_()) {
            stored.remove(*id);
            context->deleteObject(client);
            continue;
        }
        stored.insert(*client->id_(), client);
        if (!seen.contains(client)) {
            seen.insert(client);
            result.append(client);
        }
    }
    return result;
}

void VLClientsController::compareAndRemoveNotValidClients(const QList<qint64>& ids) {
    ManagedObjectContext* context = persistenceController_ ? persistenceController_->managedObjectContext() : nullptr;
    if (!context) return;
    const QSet<qint64> listed(ids.cbegin(), ids.cend());
    const QList<Client*> stale = vl_allFromContext<Client>(context,
                                                           [&listed](const Client& client) {
                                                               const auto id = client.id_();
                                                               return !id || !listed.contains(*id);
                                                           },
                                                           {});
    for (Client* client : stale) context->deleteObject(client);
}

void VLClientsController::addClientWithName(const QString& name, ClientCompletion completion) {
    User* user = userService_->currentlyLoggedInUser();
    QJsonObject assignment;
    if (user) {
        if (Actor* actor = user->actor()) {
            if (const auto actorId = actor->id_()) assignment.insert(QStringLiteral("actor_id"), *actorId);
        }
        json::vl_setIfNotNullObject(assignment, QVariant(user->actorType()), QStringLiteral("actor_type"));
    }
    const QJsonObject body{
        {QStringLiteral("account_name"), name},
        {QStringLiteral("client_assignments_attributes"), QJsonArray{assignment}},
        {QStringLiteral("tag_ids"), QJsonArray()},
        {QStringLiteral("family_members_attributes"), QJsonArray()},
        {QStringLiteral("users_attributes"), QJsonArray{QJsonObject{{QStringLiteral("email"), QJsonValue::Null}}}},
    };
    const quint64 generation = datacontrollers::currentGeneration(persistenceController_.data());
    QPointer<VLClientsController> self(this);
    clientsProvider_->addClient(
        body, [self, generation, completion](const QJsonValue& json, const std::optional<Error>& error) {
            if (!self || self->droppedAsStale(generation, completion)) return;
            Client* client = nullptr;
            const QJsonValue entry = json::vl_responseObjectForKey(json, QStringLiteral("client"));
            if (entry.isObject()) {
                const QList<Client*> parsed = self->parseClients(QJsonArray{entry});
                if (!parsed.isEmpty()) {
                    client = parsed.first();
                    self->assignToSignedInUser({client});
                }
            }
            std::optional<Error> reported = error;
            if (!client && !reported) {
                // The portal said yes but sent no client we could store.
                reported = error::vl_errorForInvalidServerResponse(json);
            }
            if (completion) completion(client, reported);
        });
}

void VLClientsController::downloadUsersByIdClient(qint64 clientId, ClientCompletion completion) {
    const quint64 generation = datacontrollers::currentGeneration(persistenceController_.data());
    QPointer<VLClientsController> self(this);
    clientsProvider_->downloadUsersByIdClient(
        clientId, [self, clientId, generation, completion](const QJsonValue& json, const std::optional<Error>& error) {
            if (!self || self->droppedAsStale(generation, completion)) return;
            ManagedObjectContext* context = self->persistenceController_->managedObjectContext();
            Client* client = vl_firstFromContext<Client>(context, predicate::vl_predicateForId(clientId), {});
            QList<ClientUser*> users;
            const QJsonValue list = json::vl_responseObjectForKey(json, QStringLiteral("users"));
            if (client && list.isArray()) {
                for (const QJsonValue& entry : list.toArray()) {
                    const std::optional<qint64> id = datacontrollers::portalId(entry);
                    if (!id) continue;
                    // A person who uses two clients has a record under each, so
                    // loading one client's users leaves the other's alone.
                    const Predicate sameId = predicate::vl_predicateForId(id);
                    ClientUser* user =
                        vl_findOrCreateInContext<ClientUser>(context, [&sameId, client](const ClientUser& candidate) {
                            return candidate.client() == client && sameId(candidate);
                        });
                    if (!user || users.contains(user)) continue;
                    user->setId_(id);
                    const QJsonValue email = json::vl_responseObjectForKey(entry, QStringLiteral("email"));
                    user->setEmail(email.isString() ? email.toString() : QString());
                    user->setClient(client);
                    users.append(user);
                }
            }
            if (client) {
                // The client's list is replaced whatever the answer; users it no
                // longer lists belong to no client and go.
                const QList<ClientUser*> previous = client->clientUser();
                client->setClientUser(users);
                for (ClientUser* old : previous) {
                    if (!users.contains(old)) context->deleteObject(old);
                }
            }
            if (completion) completion(client, error);
        });
}

}  // namespace vellora
