#pragma once

// What the data controllers share about answers that arrive late: each
// request remembers the store generation it was sent in, and an answer for
// an earlier generation (the user signed out meanwhile) must not write the
// previous session's records into the new store.

#include "services/network/Error.h"
#include "services/store/ManagedObjectContext.h"
#include "services/store/RecordHelpers.h"

#include <QJsonValue>
#include <QtGlobal>

#include <QList>
#include <QSet>

#include <functional>
#include <optional>

namespace vellora {

class Client;
class LastDownloadTable;
class VLPersistenceController;

namespace datacontrollers {

// The store's generation now; 0 without a controller.
quint64 currentGeneration(const VLPersistenceController* controller);

// True when the store was cleared (or is gone) since `generation`.
bool generationPassed(const VLPersistenceController* controller, quint64 generation);

// The controller's store; null without one.
ManagedObjectContext* contextOf(const VLPersistenceController* controller);

// The stored client with that portal id, or null.
Client* storedClient(const VLPersistenceController* controller, qint64 clientId);

// Deletes the client's records of type T (bills, team members) whose id is
// not listed, every one of them for an empty list; `ownerOf` tells whose a
// record is. Other clients' records are never touched.
template <class T>
void deleteClientRecordsNotListed(ManagedObjectContext* context, const Client* client, const QList<qint64>& ids,
                                  const std::function<Client*(const T&)>& ownerOf) {
    if (!context || !client) return;
    const QSet<qint64> listed(ids.cbegin(), ids.cend());
    const QList<T*> stale = managedobject::vl_allFromContext<T>(context,
                                                                [client, &listed, &ownerOf](const T& record) {
                                                                    if (ownerOf(record) != client) return false;
                                                                    const std::optional<qint64> id = record.id_();
                                                                    return !id || !listed.contains(*id);
                                                                },
                                                                {});
    for (T* record : stale) context->deleteObject(record);
}

// The cached-download rule the folder, bill and team downloads share: true
// when the client's download is due (its start is noted in `table`). While
// the last one is fresh, false, and on a later turn of the event loop (while
// `owner` lives) `fromStore` gets the stored client (null when not stored),
// or `stale` runs when the store was cleared meanwhile; a null `fromStore`
// means nobody waits for the answer.
bool downloadIsDue(LastDownloadTable& table, QObject* owner, VLPersistenceController* controller, qint64 clientId,
                   std::function<void(Client*)> fromStore, std::function<void()> stale);

// The portal's integer id under `key` of a list entry: none when missing,
// null, or not a whole number (a number given as text counts).
std::optional<qint64> portalId(const QJsonValue& entry, const char* key = "id");

// A count the portal gives (pages, records) under "meta": none when missing,
// null or not a number (a number given as text counts). A negative count
// reads as 0 and one past the range of qint64 as its largest value, so any
// count converts safely.
std::optional<qint64> portalCount(const QJsonValue& value);

// The error a dropped answer completes with: the request's cancellation.
Error staleAnswerError();

}  // namespace datacontrollers
}  // namespace vellora
