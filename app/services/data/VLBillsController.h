#pragma once

// Keeps a client's unpaid bills in the record store for the upload form and
// creates bills. Downloads follow the folder tree's rule: at most one per
// client within VLDownloadCacheInterval, shared by every bills controller,
// and each download replaces the client's list and deletes the bills the
// portal no longer lists (or lists as paid). GUI thread only.

#include "services/network/Error.h"

#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace vellora {

class Bill;
class Client;
class LastDownloadTable;
class VLAPIBillProvider;
class VLPersistenceController;

class VLBillsController : public QObject {
    Q_OBJECT
public:
    using BillsCompletion = std::function<void(const QList<Bill*>&, const std::optional<Error>&)>;
    using BillCompletion = std::function<void(Bill*, const std::optional<Error>&)>;

    // The table of last bill downloads shared by every bills controller.
    static LastDownloadTable& lastDownloadTable();

    explicit VLBillsController(VLPersistenceController* persistenceController, QObject* parent = nullptr);
    ~VLBillsController() override;

    VLPersistenceController* persistenceController() const { return persistenceController_.data(); }
    VLAPIBillProvider* billProvider() const { return billProvider_.get(); }

    // The client's unpaid bills: the stored list when they were downloaded
    // less than the cache interval ago, else the portal's.
    void downloadBillsIfNeededByIdClient(qint64 clientId, BillsCompletion completion = {});

    // Creates `bill` (a record of this store) for the client on the portal,
    // fills it from the answer and adds it to the client's bills.
    void addBill(Bill* bill, qint64 clientId, BillCompletion completion = {});

    // Deletes the client's bills whose ids are not listed (all of them for
    // an empty list); other clients' bills are never touched.
    void compareAndRemoveNotValidBills(const QList<qint64>& ids, Client* client);

private:
    QPointer<VLPersistenceController> persistenceController_;
    std::unique_ptr<VLAPIBillProvider> billProvider_;
};

}  // namespace vellora
