#pragma once

// What the data controllers share about answers that arrive late: each
// request remembers the store generation it was sent in, and an answer for
// an earlier generation (the user signed out meanwhile) must not write the
// previous session's records into the new store.

#include "services/network/Error.h"
#include "services/store/ManagedObjectContext.h"
#include "services/store/RecordHelpers.h"

#include "services/support/JsonHelpers.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QPointer>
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

// What tells one kind of a client's cached list (bills, team) from another
// in a download.
template <class T>
struct ClientList {
    using Completion = std::function<void(const QList<T*>&, const std::optional<Error>&)>;
    using Answer = std::function<void(const QJsonValue&, const std::optional<Error>&)>;

    // The downloads of this kind, shared by all its controllers.
    LastDownloadTable& table;
    // The key of the list in the portal's answer.
    QString key;
    // The client's stored list, answered while the last download is fresh.
    std::function<QList<T*>(Client*)> stored;
    // Sends the request; `answer` is handed the portal's answer.
    std::function<void(Answer answer)> send;
    // The client's record for a listed id, found or made; null skips the
    // entry.
    std::function<T*(ManagedObjectContext*, Client*, qint64 id)> recordFor;
    // Gives a record just updated from its entry to the client; false when
    // the record leaves the list instead.
    std::function<bool(ManagedObjectContext*, T*, Client*)> adopt;
    // Ends a download of this session with the records listed (none when
    // the answer held no object or the client is not stored; `client` is
    // then null).
    std::function<void(Client* client, QList<T*> list, const std::optional<Error>& error)> finish;
};

// Downloads a client's list under the cached-download rule (downloadIsDue).
// An answer is dropped when `owner` is gone, completes with
// staleAnswerError() when the store was cleared since the request, and
// otherwise has each listed entry with a portal id read into the client's
// record before `finish` runs.
template <class T>
void downloadClientList(const ClientList<T>& list, QObject* owner, VLPersistenceController* controller, qint64 clientId,
                        typename ClientList<T>::Completion completion) {
    const quint64 generation = currentGeneration(controller);
    const auto fromStore = [stored = list.stored, completion](Client* client) {
        // Downloaded moments ago (or still on its way): the stored list.
        completion(client ? stored(client) : QList<T*>(), std::nullopt);
    };
    if (!downloadIsDue(list.table, owner, controller, clientId,
                       completion ? std::function<void(Client*)>(fromStore) : nullptr,
                       [completion] { completion({}, staleAnswerError()); }))
        return;
    QPointer<QObject> alive(owner);
    QPointer<VLPersistenceController> store(controller);
    list.send([alive, store, list, clientId, generation, completion](const QJsonValue& json,
                                                                     const std::optional<Error>& error) {
        if (!alive) return;
        if (generationPassed(store.data(), generation)) {
            if (completion) completion({}, staleAnswerError());
            return;
        }
        ManagedObjectContext* context = contextOf(store.data());
        QList<T*> records;
        Client* client = json.isObject() ? storedClient(store.data(), clientId) : nullptr;
        // Records of a client the store does not hold would belong to nobody.
        if (client) {
            for (const QJsonValue& entry : json::vl_responseObjectForKey(json, list.key).toArray()) {
                const std::optional<qint64> id = portalId(entry);
                if (!id) continue;
                T* record = list.recordFor(context, client, *id);
                if (!record) continue;
                record->vl_updateFromServerResponse(entry);
                if (!list.adopt(context, record, client)) {
                    records.removeAll(record);
                    continue;
                }
                if (!records.contains(record)) records.append(record);
            }
        }
        list.finish(client, records, error);
    });
}

}  // namespace datacontrollers
}  // namespace vellora
