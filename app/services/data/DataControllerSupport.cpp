/*
 * Supports downloads whose answers may outlive the session that asked. A caller notes the store
 * generation, asks downloadIsDue whether to send a request, and checks generationPassed before it
 * writes the answer. The remaining helpers turn the portal's loosely typed ids and counts into
 * integers, or into none when they cannot be read.
 */
#include "services/data/DataControllerSupport.h"

#include "services/data/LastDownloadTable.h"
#include "services/network/VLAPIClient.h"
#include "services/records/Client.h"
#include "services/store/Predicates.h"
#include "services/store/VLPersistenceController.h"
#include "services/support/JsonHelpers.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>

namespace vellora::datacontrollers {

quint64 currentGeneration(const VLPersistenceController* controller) {
    return controller ? controller->generation() : 0;
}

bool generationPassed(const VLPersistenceController* controller, quint64 generation) {
    // A missing controller or store counts as passed even if the numbers agree, as 0 and 0 would
    // without a controller.
    return !controller || !controller->managedObjectContext() || controller->generation() != generation;
}

ManagedObjectContext* contextOf(const VLPersistenceController* controller) {
    return controller ? controller->managedObjectContext() : nullptr;
}

Client* storedClient(const VLPersistenceController* controller, qint64 clientId) {
    return managedobject::vl_firstFromContext<Client>(contextOf(controller), predicate::vl_predicateForId(clientId),
                                                      {});
}

bool downloadIsDue(LastDownloadTable& table, QObject* owner, VLPersistenceController* controller, qint64 clientId,
                   std::function<void(Client*)> fromStore, std::function<void()> stale) {
    const quint64 generation = currentGeneration(controller);
    // A true result has already noted the start, so the caller must now send the request; asking
    // again would find the entry fresh.
    if (table.beginDownloadIfNeeded(clientId, generation)) return true;
    if (fromStore) {
        QPointer<VLPersistenceController> guarded(controller);
        // The zero timer keeps the callback from running before this function returns, and using
        // owner as its context drops it if owner is destroyed first.
        QTimer::singleShot(0, owner, [guarded, clientId, generation, fromStore, stale] {
            if (generationPassed(guarded.data(), generation)) {
                if (stale) stale();
                return;
            }
            fromStore(storedClient(guarded.data(), clientId));
        });
    }
    return false;
}

std::optional<qint64> portalId(const QJsonValue& entry, const char* key) {
    const QJsonValue id = json::vl_responseObjectForKey(entry, QString::fromLatin1(key));
    if (id.isDouble()) {
        const double value = id.toDouble();
        // Within 9.0e15, just under 2^53, a double holds every whole number exactly. The range
        // test comes first because converting a double outside qint64 is undefined. So 12.0 gives
        // 12, while 12.5 and 1e16 give none.
        if (value >= -9.0e15 && value <= 9.0e15 && value == static_cast<double>(static_cast<qint64>(value)))
            return static_cast<qint64>(value);
        return std::nullopt;
    }
    if (id.isString()) {
        bool ok = false;
        // Text must be a whole number after trimming: " 42 " gives 42, "42.0" gives none.
        const qint64 value = id.toString().trimmed().toLongLong(&ok);
        if (ok) return value;
    }
    return std::nullopt;
}

namespace {

std::optional<qint64> countFromNumber(double number) {
    // NaN fails both comparisons below and would reach the undefined conversion.
    if (std::isnan(number)) return std::nullopt;
    if (number <= 0) return 0;
    // 2^63, the first double past qint64's range: converting it or anything
    // larger is undefined.
    if (number >= 9223372036854775808.0) return std::numeric_limits<qint64>::max();
    // The fraction is cut off, so 2.7 counts as 2.
    return static_cast<qint64>(number);
}

}  // namespace

std::optional<qint64> portalCount(const QJsonValue& value) {
    if (value.isDouble()) return countFromNumber(value.toDouble());
    if (value.isString()) {
        const QString text = value.toString().trimmed();
        bool ok = false;
        // Reading as an integer first keeps digits a double would round, as in 9007199254740993.
        // "-3" gives 0, and "1e3" fails here but gives 1000 through the double.
        const qint64 whole = text.toLongLong(&ok);
        if (ok) return std::max<qint64>(whole, 0);
        // Too many digits for a qint64, or written with an exponent.
        const double number = text.toDouble(&ok);
        if (ok) return countFromNumber(number);
    }
    return std::nullopt;
}

Error staleAnswerError() {
    return Error(QString::fromLatin1(NSURLErrorDomain), URLErrorCancelled,
                 {{QString::fromLatin1(NSLocalizedDescriptionKey), QStringLiteral("cancelled")}});
}

}  // namespace vellora::datacontrollers
