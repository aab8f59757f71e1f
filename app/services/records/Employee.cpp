/*
 * Gives a client's team member typed accessors over values that the base record stores under
 * string keys, converting them through recordvalues. The update from a server entry writes through
 * the same setters, so downloaded and locally set values are stored alike.
 */
#include "services/records/Employee.h"

#include "services/records/Client.h"
#include "services/records/RecordValues.h"
#include "services/support/JsonHelpers.h"

namespace vellora {

FetchRequest Employee::fetchRequest() {
    return FetchRequest{QString::fromLatin1(kEntityName), {}, {}, 0};
}

std::optional<qint64> Employee::id_() const {
    return recordvalues::optionalInteger(value(QStringLiteral("id_")));
}

void Employee::setId_(std::optional<qint64> v) {
    setValue(QStringLiteral("id_"), recordvalues::fromOptional(v));
}

QString Employee::fullName() const {
    return value(QStringLiteral("fullName")).toString();
}

void Employee::setFullName(const QString& v) {
    setValue(QStringLiteral("fullName"), recordvalues::fromText(v));
}

QString Employee::type() const {
    return value(QStringLiteral("type")).toString();
}

void Employee::setType(const QString& v) {
    setValue(QStringLiteral("type"), recordvalues::fromText(v));
}

// The optional keeps a value that was never set apart from a stored false.
std::optional<bool> Employee::isYou() const {
    return recordvalues::optionalBoolean(value(QStringLiteral("isYou")));
}

void Employee::setIsYou(std::optional<bool> v) {
    setValue(QStringLiteral("isYou"), recordvalues::fromOptional(v));
}

Client* Employee::employeer() const {
    return toOneAs<Client>(QStringLiteral("employeer"));
}

void Employee::setEmployeer(Client* v) {
    setToOne(QStringLiteral("employeer"), v);
}

// An entry that is not a JSON object leaves the record as it was. The employeer link is not
// touched here, so it has to be set separately.
void Employee::vl_updateFromServerResponse(const QJsonValue& response) {
    if (!response.isObject()) return;
    setId_(recordvalues::optionalInteger(
        recordvalues::number(json::vl_responseObjectForKey(response, QStringLiteral("id")))));
    setFullName(recordvalues::text(json::vl_responseObjectForKey(response, QStringLiteral("full_name"))));
    setType(QStringLiteral("Employee"));
    setIsYou(false);
}

}  // namespace vellora
