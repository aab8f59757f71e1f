/*
 * Downloads a client's unpaid bills into the store and creates new bills on the portal. A download
 * hands its bill-specific steps to the shared downloadClientList, which decides between stored and
 * fresh data, drops late answers and calls the steps in turn. Creating a bill makes the same
 * session checks itself. Both paths carry ids and a generation across the request and look the
 * records up again when the answer arrives.
 */
#include "services/data/VLBillsController.h"

#include "services/data/DataControllerSupport.h"
#include "services/data/LastDownloadTable.h"
#include "services/network/ApiErrors.h"
#include "services/network/VLAPIBillProvider.h"
#include "services/network/VLAPIClient.h"
#include "services/records/Bill.h"
#include "services/records/Client.h"
#include "services/store/Predicates.h"
#include "services/store/RecordHelpers.h"
#include "services/store/VLPersistenceController.h"
#include "services/support/JsonHelpers.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTimer>

namespace vellora {

namespace {

using datacontrollers::contextOf;
using datacontrollers::storedClient;
using managedobject::vl_findOrCreateInContext;
using managedobject::vl_firstFromContext;

}  // namespace

// One table serves the whole process, so a second controller asking for the same client sees the
// first one's download.
LastDownloadTable& VLBillsController::lastDownloadTable() {
    static LastDownloadTable table;
    return table;
}

VLBillsController::VLBillsController(VLPersistenceController* persistenceController, QObject* parent)
    : QObject(parent),
      persistenceController_(persistenceController),
      billProvider_(std::make_unique<VLAPIBillProvider>(std::make_unique<VLAPIClient>())) {}

// Defined here because unique_ptr needs the full VLAPIBillProvider type to delete it, and the
// header only declares it.
VLBillsController::~VLBillsController() = default;

void VLBillsController::downloadBillsIfNeededByIdClient(qint64 clientId, BillsCompletion completion) {
    QPointer<VLBillsController> self(this);
    // The values follow the field order of ClientList: table, key, stored, send, recordFor, adopt,
    // finish.
    datacontrollers::ClientList<Bill> bills{
        lastDownloadTable(),
        QStringLiteral("bills"),
        [](Client* client) { return client->bill(); },
        [self, clientId](datacontrollers::ClientList<Bill>::Answer answer) {
            // self needs no test here or in the last step: send runs during this call, and
            // downloadClientList drops the answer once its owner, this controller, is gone.
            self->billProvider_->downloadBillsByIdClient(clientId, std::move(answer));
        },
        [](ManagedObjectContext* context, Client*, qint64 id) {
            // Matching by id reuses a stored bill, so an id listed twice updates one record.
            return vl_findOrCreateInContext<Bill>(context, predicate::vl_predicateForId(id));
        },
        [](ManagedObjectContext* context, Bill* bill, Client* client) {
            // A paid bill is no longer the client's to pay.
            if (bill->isPaid()) {
                // Returning false also keeps the deleted bill out of the final list. If the portal
                // lists 1, 2 and 3 and bill 2 is paid, the list becomes 1 and 3, and a stored bill
                // 4 of this client is deleted in the last step.
                context->deleteObject(bill);
                return false;
            }
            bill->setClient(client);
            return true;
        },
        [self, completion](Client* client, QList<Bill*> list, const std::optional<Error>& error) {
            // Without an object in the answer, client is null and the stored bills stay as they
            // were; an object with an empty list deletes them all.
            if (client) {
                QList<qint64> ids;
                for (Bill* bill : std::as_const(list)) {
                    if (const auto id = bill->id_()) ids.append(*id);
                }
                // Stale bills are found through their client link, so this runs before setBill
                // replaces the list.
                self->compareAndRemoveNotValidBills(ids, client);
                client->setBill(list);
            }
            if (completion) completion(list, error);
        },
    };
    // The last step holds its own copy of completion; the one moved here answers from the store or
    // reports a dropped answer.
    datacontrollers::downloadClientList(bills, this, persistenceController_.data(), clientId, std::move(completion));
}

void VLBillsController::compareAndRemoveNotValidBills(const QList<qint64>& ids, Client* client) {
    datacontrollers::deleteClientRecordsNotListed<Bill>(contextOf(persistenceController_.data()), client, ids,
                                                        [](const Bill& bill) { return bill.client(); });
}

void VLBillsController::addBill(Bill* bill, qint64 clientId, BillCompletion completion) {
    if (!bill || bill->isDeleted()) {
        if (completion)
            completion(nullptr, error::vl_errorWithDomain(VLAppErrorDomain(), QStringLiteral("No bill to create")));
        return;
    }
    // The record may be deleted while the request is under way, so the answer looks it up by
    // object id instead of keeping the pointer.
    const ManagedObject::ObjectID objectId = bill->objectID();
    // The body is built now, so later edits to the record are not sent.
    const QJsonObject body{{QStringLiteral("bill"), bill->vl_serializedToJson()}};
    const quint64 generation = datacontrollers::currentGeneration(persistenceController_.data());
    QPointer<VLBillsController> self(this);
    billProvider_->addBill(
        body, clientId,
        [self, objectId, clientId, generation, completion](const QJsonValue& json, const std::optional<Error>& error) {
            // Once the controller is gone, completion is not called at all.
            if (!self) return;
            // This comes before any look-up, so that an old answer cannot touch the records of a
            // new session.
            if (datacontrollers::generationPassed(self->persistenceController(), generation)) {
                if (completion) completion(nullptr, datacontrollers::staleAnswerError());
                return;
            }
            if (!json.isObject()) {
                // A failed request; a success without a body is no bill either.
                if (completion) completion(nullptr, error ? error : error::vl_errorForInvalidServerResponse(json));
                return;
            }
            const QJsonValue created = json::vl_responseObjectForKey(json, QStringLiteral("bill"));
            // The id is required because the next download deletes a client's bills that have
            // none.
            const std::optional<qint64> id = datacontrollers::portalId(created);
            if (!created.isObject() || !id) {
                // The portal said yes but sent no bill we could store.
                if (completion) completion(nullptr, error ? error : error::vl_errorForInvalidServerResponse(json));
                return;
            }
            ManagedObjectContext* context = contextOf(self->persistenceController());
            Client* client = storedClient(self->persistenceController(), clientId);
            ManagedObject* object = context ? context->existingObject(objectId) : nullptr;
            // The cast is unchecked, so the entity name is compared first.
            Bill* record = object && object->entityName() == QLatin1String(Bill::kEntityName)
                               ? static_cast<Bill*>(object)
                               : nullptr;
            // Here completion can get a null bill with no error, so a caller must test the bill as
            // well.
            if (!client || !record) {
                // The client or the form's record went away meanwhile.
                if (completion) completion(nullptr, error);
                return;
            }
            record->vl_updateFromServerResponse(created);
            record->setClient(client);
            // The test avoids a second entry if the bill is already in the client's list.
            if (!client->bill().contains(record)) client->addBillObject(record);
            if (completion) completion(record, error);
        });
}

}  // namespace vellora
