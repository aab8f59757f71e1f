/*
 * Lets a data controller note the store's generation when it sends a request and test it when the
 * answer arrives, and reads ids from list entries.
 */
#include "services/DataControllerSupport.h"

#include "services/NSDictionary+JSON.h"
#include "services/VLAPIClient.h"
#include "services/VLPersistenceController.h"

namespace vellora::datacontrollers {

quint64 currentGeneration(const VLPersistenceController* controller)
{
    return controller ? controller->generation() : 0;
}

bool generationPassed(const VLPersistenceController* controller, quint64 generation)
{
    // A missing controller or context counts as passed, so a late answer is dropped then too.
    return !controller || !controller->managedObjectContext() || controller->generation() != generation;
}

std::optional<qint64> portalId(const QJsonValue& entry, const char* key)
{
    const QJsonValue id = json::vl_responseObjectForKey(entry, QString::fromLatin1(key));
    if (id.isDouble()) {
        const double value = id.toDouble();
        // Within 9.0e15, just under 2^53, a double holds whole numbers exactly, and the range test
        // must precede the cast, which is undefined for values that do not fit. 12.5 casts to 12,
        // differs and gives none.
        if (value >= -9.0e15 && value <= 9.0e15 && value == static_cast<double>(static_cast<qint64>(value)))
            return static_cast<qint64>(value);
        return std::nullopt;
    }
    if (id.isString()) {
        bool ok = false;
        const qint64 value = id.toString().trimmed().toLongLong(&ok);
        if (ok)
            return value;
    }
    return std::nullopt;
}

Error staleAnswerError()
{
    return Error(QString::fromLatin1(NSURLErrorDomain), URLErrorCancelled,
                 {{QString::fromLatin1(NSLocalizedDescriptionKey), QStringLiteral("cancelled")}});
}

}  // namespace vellora::datacontrollers
