/*
 * Keeps the rows of a client popover in step with the store, in one of two modes: sorted by
 * account name and narrowed by a text, or in the order of ids from a server search. sorted_ and
 * entries_ cover the stored clients in both modes, while shown_ and shownSet_ hold the visible
 * rows and must change together. The lists are built on first use; after that, store changes are
 * worked in row by row where possible. The popover is told only after shown_ has changed.
 */
#include "workspace/ClientChooserList.h"

#include "kit/SearchText.h"
#include "kit/VLPopoverViewController.h"
#include "services/records/Client.h"
#include "services/store/ManagedObjectContext.h"
#include "services/store/RecordHelpers.h"
#include "services/store/VLPersistenceController.h"

#include <algorithm>

namespace vellora {

ClientChooserList::ClientChooserList(VLPersistenceController* persistenceController, QObject* parent)
    : QObject(parent), persistenceController_(persistenceController) {
    collator_.setCaseSensitivity(Qt::CaseInsensitive);
    observeContext();
    if (persistenceController) {
        // A cleared store takes every client with it: the list forgets them
        // at once (nothing reads them again) and follows the new store.
        connect(persistenceController, &VLPersistenceController::storeCleared, this, [this] {
            // The order matters: the old pointers go first, then the connection moves to the new
            // context, and the popover reloads last so that it reads rows built from the new
            // store.
            forgetEverything();
            observeContext();
            if (popover_) popover_->reloadData();
        });
    }
}

ClientChooserList::~ClientChooserList() = default;

ManagedObjectContext* ClientChooserList::context() const {
    return persistenceController_ ? persistenceController_->managedObjectContext() : nullptr;
}

void ClientChooserList::observeContext() {
    // Cuts the link to the previous context first, so that one context at a time feeds the list.
    // On the first call there is no connection yet and this does nothing.
    disconnect(contextConnection_);
    observedContext_ = context();
    if (observedContext_)
        contextConnection_ =
            connect(observedContext_, &ManagedObjectContext::objectsDidChange, this, &ClientChooserList::storeChanged);
}

// Leaves the text, the mode and the server ids alone, so the next build applies the same choice to
// the new store.
void ClientChooserList::forgetEverything() {
    built_ = false;
    sorted_.clear();
    entries_.clear();
    shown_.clear();
    shownSet_.clear();
}

// The reference is to the live list, which later filtering or store changes alter; copy it to keep
// a fixed set of rows.
const QList<Client*>& ClientChooserList::clients() {
    if (!built_) build();
    return shown_;
}

// Row numbers shift as clients come and go, so a row is identified by its client's object id. A
// row out of range gives an invalid QVariant.
QVariant ClientChooserList::identityOfRow(std::int64_t row) {
    const QList<Client*>& rows = clients();
    if (row < 0 || row >= rows.size()) return {};
    return QVariant::fromValue(rows.at(row)->objectID());
}

void ClientChooserList::setPopover(VLPopoverViewController* popover) {
    popover_ = popover;
}

bool ClientChooserList::before(const Sorted& a, const Sorted& b) const {
    // The collator itself, not its sort keys: these keep letter case.
    const int order = collator_.compare(a.name, b.name);
    // Equal names fall back to the object id, which gives them a fixed order. The binary searches
    // rely on this to land on the exact entry among clients of the same name.
    return order != 0 ? order < 0 : a.made < b.made;
}

// The name is recorded at this moment. After a rename the entry still holds the old name, which is
// what finds the client's old place in the lists.
ClientChooserList::Sorted ClientChooserList::entryFor(Client* client) const {
    return Sorted{client, client->accountName(), client->objectID()};
}

void ClientChooserList::build() {
    built_ = true;
    sorted_.clear();
    entries_.clear();
    const QList<Client*> stored = managedobject::vl_allFromContext<Client>(context());
    sorted_.reserve(stored.size());
    for (Client* client : stored) sorted_.push_back(entryFor(client));
    std::sort(sorted_.begin(), sorted_.end(), [this](const Sorted& a, const Sorted& b) { return before(a, b); });
    // Filled in server order too, so that filterBy can later switch to the text mode without
    // reading the store again.
    for (const Sorted& entry : sorted_) entries_.insert(entry.client, entry);
    shown_.clear();
    if (serverOrder_) {
        shown_ = serverOrderedClients(serverIds_);
    } else {
        for (const Sorted& entry : sorted_)
            if (matchesText(entry.client)) shown_.append(entry.client);
    }
    shownSet_ = QSet<const Client*>(shown_.cbegin(), shown_.cend());
}

bool ClientChooserList::matchesText(const Client* client) const {
    if (foldedText_.isEmpty()) return true;
    const auto matches = [this](const QString& value) { return searchtext::folded(value).contains(foldedText_); };
    // One matching field is enough. Both sides are folded the same way, the text once in filterBy
    // rather than for each client.
    return matches(client->code()) || matches(client->fullName()) || matches(client->accountName());
}

void ClientChooserList::filterBy(const QString& text) {
    // The same text is skipped only in text mode; coming back from server order, the rows must be
    // made again even if the text is unchanged.
    if (built_ && !serverOrder_ && text == text_) return;
    serverOrder_ = false;
    text_ = text;
    foldedText_ = text.isEmpty() ? QString() : searchtext::folded(text);
    if (!built_) {
        build();
        if (popover_) popover_->reloadData();
        return;
    }
    QList<Client*> shown;
    // Walking sorted_ keeps the result in order, which shownPosition depends on.
    for (const Sorted& entry : sorted_)
        if (matchesText(entry.client)) shown.append(entry.client);
    replaceShown(std::move(shown));
}

void ClientChooserList::showInServerOrder(const QList<qint64>& ids) {
    // True when the new ids begin with the ones already shown: after {7, 3}, the list {7, 3, 9}
    // only adds 9, while {3, 7, 9} replaces the rows. The size check keeps std::equal from reading
    // past the end of a shorter list.
    const bool addsToShown = built_ && serverOrder_ && ids.size() >= serverIds_.size() &&
                             std::equal(serverIds_.cbegin(), serverIds_.cend(), ids.cbegin());
    if (addsToShown) {
        // The search's next page: its clients come after those shown.
        const QList<qint64> added = ids.mid(serverIds_.size());
        serverIds_ = ids;
        const qsizetype first = shown_.size();
        for (qint64 id : added) {
            if (serverIdSet_.contains(id)) continue;
            // Recorded even if no such client is stored yet, so that storeChanged can recognise it
            // when it arrives.
            serverIdSet_.insert(id);
            for (Client* client : managedobject::vl_allFromContext<Client>(context(), predicate::vl_predicateForId(id),
                                                                           managedobject::TypedSort<Client>())) {
                if (shownSet_.contains(client)) continue;
                shown_.append(client);
                shownSet_.insert(client);
            }
        }
        // One notice for the whole page: with 20 rows shown and 5 added it is insertRows(20, 5). A
        // page that adds no client sends none.
        if (popover_ && shown_.size() > first) popover_->insertRows(first, shown_.size() - first);
        return;
    }
    serverOrder_ = true;
    serverIds_ = ids;
    // The mode and ids must be in place before build, which reads them to choose the rows.
    serverIdSet_ = QSet<qint64>(ids.cbegin(), ids.cend());
    if (!built_) {
        build();
        if (popover_) popover_->reloadData();
        return;
    }
    replaceShown(serverOrderedClients(ids));
}

// Ids without a stored client leave no gap and repeated ones count once: {5, 9, 5} with 9 not
// stored gives just the client of 5, at its first position.
QList<Client*> ClientChooserList::serverOrderedClients(const QList<qint64>& ids) const {
    QList<Client*> ordered;
    QSet<const Client*> seen;
    for (qint64 id : ids) {
        for (Client* client : managedobject::vl_allFromContext<Client>(context(), predicate::vl_predicateForId(id),
                                                                       managedobject::TypedSort<Client>())) {
            if (seen.contains(client)) continue;
            seen.insert(client);
            ordered.append(client);
        }
    }
    return ordered;
}

void ClientChooserList::replaceShown(QList<Client*> shown) {
    shown_ = std::move(shown);
    shownSet_ = QSet<const Client*>(shown_.cbegin(), shown_.cend());
    if (popover_) popover_->reloadData();
}

// For an entry already in the list this is its own position; for a new one it is where to insert
// it to keep the order.
std::vector<ClientChooserList::Sorted>::iterator ClientChooserList::sortedPosition(const Sorted& entry) {
    return std::lower_bound(sorted_.begin(), sorted_.end(), entry,
                            [this](const Sorted& a, const Sorted& b) { return before(a, b); });
}

// Valid only in text mode, as server order is not sorted by name. Each shown row must also have
// its entry in entries_, which is read without a check.
qsizetype ClientChooserList::shownPosition(const Sorted& entry) const {
    // The rows are the sorted list narrowed by the text: in the same order.
    const auto at = std::lower_bound(shown_.cbegin(), shown_.cend(), entry, [this](const Client* row, const Sorted& e) {
        // Compares the recorded names, not the clients' current ones: when several are renamed at
        // once, those not yet handled still sit at their old places.
        return before(entries_.find(row).value(), e);
    });
    return at - shown_.cbegin();
}

void ClientChooserList::storeChanged(const ContextChanges& changes) {
    // Nothing to update before the first build, which reads the store as it is by then.
    if (!built_) return;
    for (ManagedObject* object : changes.deleted)
        if (auto* client = qobject_cast<Client*>(object)) removeClient(client);
    bool serverRowsChanged = false;
    const auto takeInAll = [&](const QList<ManagedObject*>& objects) {
        for (ManagedObject* object : objects) {
            auto* client = qobject_cast<Client*>(object);
            // A client can be reported as changed and be deleted as well; taking it in would bring
            // back a row just removed.
            if (!client || client->isDeleted()) continue;
            takeIn(client);
            // Also catches a renamed client: takeIn removed its row and does not show it again in
            // server order. The flag lets the rows be remade once after the whole batch.
            if (serverOrder_ && client->id_() && serverIdSet_.contains(*client->id_()) && !shownSet_.contains(client))
                serverRowsChanged = true;
        }
    };
    takeInAll(changes.inserted);
    takeInAll(changes.updated);
    // A client of the search's answer stored only now (its answer came
    // before the store's notice): the answer's order is taken again.
    if (serverRowsChanged) replaceShown(serverOrderedClients(serverIds_));
}

// Handles three cases: a renamed client is removed and then inserted as if new, a known one with
// the same name only has its visibility checked, and an unknown one is inserted.
void ClientChooserList::takeIn(Client* client) {
    const auto known = entries_.constFind(client);
    if (known != entries_.constEnd() && known->name != client->accountName()) {
        // Renamed: it moves to its new place.
        removeClient(client);
    } else if (known != entries_.constEnd()) {
        // Its code or full name may have changed what the text finds.
        if (serverOrder_) return;
        const bool shown = shownSet_.contains(client);
        if (shown && !matchesText(client)) hideRow(client);
        if (!shown && matchesText(client)) showRow(known.value());
        return;
    }
    // Taken afresh with the current name; after a rename, known no longer points to a valid entry.
    const Sorted entry = entryFor(client);
    sorted_.insert(sortedPosition(entry), entry);
    entries_.insert(client, entry);
    if (!serverOrder_ && matchesText(client)) showRow(entry);
}

void ClientChooserList::removeClient(const Client* client) {
    const auto known = entries_.constFind(client);
    if (known == entries_.constEnd()) return;
    // The row goes first, because hideRow looks up the client's entry, and the entry goes last,
    // because it also gives the place in sorted_. The client's own fields are not read, only its
    // pointer and the recorded entry.
    hideRow(client);
    const auto at = sortedPosition(known.value());
    // The position is where the entry belongs, so the client is compared before erasing, lest a
    // neighbour be removed.
    if (at != sorted_.end() && at->client == client) sorted_.erase(at);
    entries_.erase(known);
}

// For text mode and a client not yet shown: the place comes from a binary search, and a second
// call would add the row twice.
void ClientChooserList::showRow(const Sorted& entry) {
    const qsizetype row = shownPosition(entry);
    shown_.insert(row, entry.client);
    shownSet_.insert(entry.client);
    if (popover_) popover_->insertRows(row, 1);
}

void ClientChooserList::hideRow(const Client* client) {
    if (!shownSet_.contains(client)) return;
    qsizetype row = -1;
    if (serverOrder_) {
        // Server order has no sorted key to search by, so the row is found by walking the list.
        row = std::find(shown_.cbegin(), shown_.cend(), client) - shown_.cbegin();
    } else {
        row = shownPosition(entries_.find(client).value());
    }
    // A search that misses gives the list's size or another client's row; both stop here, before
    // anything is removed or the popover is told.
    if (row < 0 || row >= shown_.size() || shown_.at(row) != client) return;
    shown_.removeAt(row);
    shownSet_.remove(client);
    if (popover_) popover_->removeRows(row, 1);
}

}  // namespace vellora
