/*
 * Stores the signed-in user's attributes under string keys and links the user to an actor, a firm
 * and a list of clients. The sign-in answer enters through vl_updateFromServerResponse, which
 * writes three attributes through the public setters; the firm name, username and relations are
 * set by separate calls. canLockToBill combines this record with the linked firm's payments
 * provider.
 */
#include "services/records/User.h"

#include "services/records/Actor.h"
#include "services/records/Client.h"
#include "services/records/Firm.h"
#include "services/records/RecordValues.h"
#include "services/support/JsonHelpers.h"

namespace vellora {

FetchRequest User::fetchRequest() {
    return FetchRequest{QString::fromLatin1(kEntityName), {}, {}, 0};
}

std::optional<qint64> User::id_() const {
    // An id that is absent or can't be read as an integer gives nullopt, so callers must handle a
    // user without an id.
    return recordvalues::optionalInteger(value(QStringLiteral("id_")));
}

void User::setId_(std::optional<qint64> v) {
    setValue(QStringLiteral("id_"), recordvalues::fromOptional(v));
}

QString User::actorType() const {
    return value(QStringLiteral("actorType")).toString();
}

void User::setActorType(const QString& v) {
    // A null string is stored as absent, and reading it back gives a null string again.
    setValue(QStringLiteral("actorType"), recordvalues::fromText(v));
}

QString User::authToken() const {
    return value(QStringLiteral("authToken")).toString();
}

void User::setAuthToken(const QString& v) {
    setValue(QStringLiteral("authToken"), recordvalues::fromText(v));
}

QString User::firmName() const {
    return value(QStringLiteral("firmName")).toString();
}

void User::setFirmName(const QString& v) {
    setValue(QStringLiteral("firmName"), recordvalues::fromText(v));
}

QString User::username() const {
    return value(QStringLiteral("username")).toString();
}

void User::setUsername(const QString& v) {
    setValue(QStringLiteral("username"), recordvalues::fromText(v));
}

Actor* User::actor() const {
    return toOneAs<Actor>(QStringLiteral("actor"));
}

void User::setActor(Actor* v) {
    setToOne(QStringLiteral("actor"), v);
}

Firm* User::firm() const {
    return toOneAs<Firm>(QStringLiteral("firm"));
}

void User::setFirm(Firm* v) {
    setToOne(QStringLiteral("firm"), v);
}

QList<Client*> User::client() const {
    return toManyAs<Client>(QStringLiteral("client"));
}

void User::setClient(const QList<Client*>& v) {
    setToMany(QStringLiteral("client"), asObjects(v));
}

void User::addClientObject(Client* v) {
    addToMany(QStringLiteral("client"), v);
}

void User::removeClientObject(Client* v) {
    removeFromMany(QStringLiteral("client"), v);
}

void User::vl_updateFromServerResponse(const QJsonValue& response) {
    const QJsonValue user = json::vl_responseObjectForKey(response, QStringLiteral("user"));
    if (!user.isObject()) return;
    // Once a user object is found, all three attributes are replaced. An answer whose user has no
    // "auth_token" therefore clears the stored token and doesn't keep the old one.
    setId_(
        recordvalues::optionalInteger(recordvalues::number(json::vl_responseObjectForKey(user, QStringLiteral("id")))));
    setActorType(recordvalues::text(json::vl_responseObjectForKey(user, QStringLiteral("actor_type"))));
    setAuthToken(recordvalues::text(json::vl_responseObjectForKey(user, QStringLiteral("auth_token"))));
}

bool User::canLockToBill() const {
    const Firm* own = firm();
    // The answer is true unless the provider is exactly "not_connected", compared with case. A
    // user without a firm, or a firm whose provider is absent, can lock to bills.
    return !own || own->paymentsProvider() != QLatin1String("not_connected");
}

}  // namespace vellora
