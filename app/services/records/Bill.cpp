#include "services/records/Bill.h"

#include "services/records/RecordValues.h"
#include "services/support/DateFormats.h"
#include "services/support/JsonHelpers.h"

#include <QJsonArray>
#include "services/records/Client.h"
#include "services/records/Employee.h"

namespace vellora {

FetchRequest Bill::fetchRequest() {
    return FetchRequest{QString::fromLatin1(kEntityName), {}, {}, 0};
}

std::optional<qint64> Bill::id_() const {
    return recordvalues::optionalInteger(value(QStringLiteral("id_")));
}

void Bill::setId_(std::optional<qint64> v) {
    setValue(QStringLiteral("id_"), recordvalues::fromOptional(v));
}

QDateTime Bill::postedAt() const {
    return value(QStringLiteral("postedAt")).toDateTime();
}

void Bill::setPostedAt(const QDateTime& v) {
    setValue(QStringLiteral("postedAt"), recordvalues::fromDate(v));
}

QDateTime Bill::paidAt() const {
    return value(QStringLiteral("paidAt")).toDateTime();
}

void Bill::setPaidAt(const QDateTime& v) {
    setValue(QStringLiteral("paidAt"), recordvalues::fromDate(v));
}

std::optional<double> Bill::amount() const {
    const QVariant v = value(QStringLiteral("amount"));
    return v.isValid() ? std::optional<double>(v.toDouble()) : std::nullopt;
}

void Bill::setAmount(std::optional<double> v) {
    setValue(QStringLiteral("amount"), recordvalues::fromOptional(v));
}

QString Bill::descriptionText() const {
    return value(QStringLiteral("descriptionText")).toString();
}

void Bill::setDescriptionText(const QString& v) {
    setValue(QStringLiteral("descriptionText"), recordvalues::fromText(v));
}

QString Bill::status() const {
    return value(QStringLiteral("status")).toString();
}

void Bill::setStatus(const QString& v) {
    setValue(QStringLiteral("status"), recordvalues::fromText(v));
}

Client* Bill::client() const {
    return toOneAs<Client>(QStringLiteral("client"));
}

void Bill::setClient(Client* v) {
    setToOne(QStringLiteral("client"), v);
}

Employee* Bill::creator() const {
    return toOneAs<Employee>(QStringLiteral("creator"));
}

void Bill::setCreator(Employee* v) {
    setToOne(QStringLiteral("creator"), v);
}

void Bill::vl_updateFromServerResponse(const QJsonValue& response) {
    if (!response.isObject()) return;
    auto read = [&response](const char* key) {
        return json::vl_responseObjectForKey(response, QString::fromLatin1(key));
    };
    auto date = [&read](const char* key) {
        const QJsonValue value = read(key);
        return value.isString() ? dateformatter::vl_dateFromBackendUtcWithFractionDateString(value.toString())
                                : QDateTime();
    };
    setId_(recordvalues::optionalInteger(recordvalues::number(read("id"))));
    setPostedAt(date("posted_at"));
    // The portal may send a decimal amount as text; it is kept as a number
    // so that it shows and goes back as one.
    const QVariant amount = recordvalues::number(read("amount"));
    setAmount(amount.isValid() ? std::optional<double>(amount.toDouble()) : std::nullopt);
    setDescriptionText(recordvalues::text(read("description")));
    setPaidAt(date("paid_at"));
    setStatus(recordvalues::text(read("status")));
}

QJsonObject Bill::vl_serializedToJson() const {
    QJsonObject body;
    json::vl_setIfNotNullObject(body, value(QStringLiteral("amount")), QStringLiteral("base_amount"));
    if (const Client* owner = client())
        json::vl_setIfNotNullObject(body, owner->value(QStringLiteral("id_")), QStringLiteral("client_id"));
    const Employee* maker = creator();
    const std::optional<qint64> creatorId = maker ? maker->id_() : std::nullopt;
    body.insert(QStringLiteral("creator_id"), QJsonValue(creatorId.value_or(0)));
    if (maker) json::vl_setIfNotNullObject(body, maker->value(QStringLiteral("type")), QStringLiteral("creator_type"));
    json::vl_setIfNotNullObject(body, value(QStringLiteral("descriptionText")), QStringLiteral("description"));
    body.insert(QStringLiteral("document_ids"), QJsonArray());
    body.insert(QStringLiteral("is_paid"), false);
    body.insert(QStringLiteral("is_send_email"), false);
    json::vl_setIfNotNullObject(
        body, recordvalues::fromText(dateformatter::vl_backendUtcWithFractionStringFromDate(postedAt())),
        QStringLiteral("posted_at"));
    body.insert(QStringLiteral("tax"), 0);
    return body;
}

bool Bill::isPaid() const {
    return status() == QLatin1String("paid");
}

}  // namespace vellora
