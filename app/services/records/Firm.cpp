/*
 * Holds a firm's attributes as values under string keys, so a getter and its setter must use the
 * same key. A portal answer enters through vl_updateFromServerResponse, is converted by the
 * recordvalues functions and then passes through the public setters. Null texts and unset
 * optionals are handed to the store as an invalid QVariant, which keeps absent apart from empty
 * text or zero.
 */
#include "services/records/Firm.h"

#include "services/records/RecordValues.h"
#include "services/records/User.h"
#include "services/support/JsonHelpers.h"

namespace vellora {

FetchRequest Firm::fetchRequest() {
    return FetchRequest{QString::fromLatin1(kEntityName), {}, {}, 0};
}

double Firm::balance() const {
    // An invalid QVariant converts to 0, so callers can't tell a missing balance from a zero one.
    return value(QStringLiteral("balance")).toDouble();
}

void Firm::setBalance(double v) {
    setValue(QStringLiteral("balance"), v);
}

bool Firm::isUnitedStates() const {
    return value(QStringLiteral("isUnitedStates")).toBool();
}

void Firm::setIsUnitedStates(bool v) {
    setValue(QStringLiteral("isUnitedStates"), v);
}

QString Firm::paymentsProvider() const {
    return value(QStringLiteral("paymentsProvider")).toString();
}

void Firm::setPaymentsProvider(const QString& v) {
    setValue(QStringLiteral("paymentsProvider"), recordvalues::fromText(v));
}

std::optional<qint64> Firm::ownerId() const {
    return recordvalues::optionalInteger(value(QStringLiteral("ownerId")));
}

void Firm::setOwnerId(std::optional<qint64> v) {
    setValue(QStringLiteral("ownerId"), recordvalues::fromOptional(v));
}

QString Firm::ownerFullName() const {
    return value(QStringLiteral("ownerFullName")).toString();
}

void Firm::setOwnerFullName(const QString& v) {
    setValue(QStringLiteral("ownerFullName"), recordvalues::fromText(v));
}

QString Firm::primaryDomain() const {
    return value(QStringLiteral("primaryDomain")).toString();
}

void Firm::setPrimaryDomain(const QString& v) {
    setValue(QStringLiteral("primaryDomain"), recordvalues::fromText(v));
}

User* Firm::user() const {
    return toOneAs<User>(QStringLiteral("user"));
}

void Firm::setUser(User* v) {
    setToOne(QStringLiteral("user"), v);
}

void Firm::vl_updateFromServerResponse(const QJsonValue& response) {
    const QJsonValue firm = json::vl_responseObjectForKey(response, QStringLiteral("firm"));
    // Leaves before the first setter runs, so an answer without a firm object changes nothing.
    if (!firm.isObject()) return;
    // From here the three plain attributes are overwritten even when their key gives nothing
    // usable: the provider becomes absent, the flag false and the balance 0.
    setPaymentsProvider(recordvalues::text(json::vl_responseObjectForKey(firm, QStringLiteral("payments_provider"))));
    setIsUnitedStates(recordvalues::boolean(json::vl_responseObjectForKey(firm, QStringLiteral("is_united_states"))));
    setBalance(recordvalues::doubleNumber(json::vl_responseObjectForKey(firm, QStringLiteral("balance"))));
    const QJsonValue owner = json::vl_responseObjectForKey(firm, QStringLiteral("owner"));
    if (owner.isObject()) {
        setOwnerFullName(recordvalues::text(json::vl_responseObjectForKey(owner, QStringLiteral("full_name"))));
        // The id passes through number() first, so 42 and "42" both end as 42, while an unreadable
        // id makes the owner id absent.
        setOwnerId(recordvalues::optionalInteger(
            recordvalues::number(json::vl_responseObjectForKey(owner, QStringLiteral("id")))));
    }
    const QJsonValue domain = json::vl_responseObjectForKey(firm, QStringLiteral("primary_domain"));
    if (domain.isObject())
        setPrimaryDomain(recordvalues::text(json::vl_responseObjectForKey(domain, QStringLiteral("name"))));
}

}  // namespace vellora
