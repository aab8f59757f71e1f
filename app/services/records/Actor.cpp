#include "services/records/Actor.h"

#include "services/records/RecordValues.h"
#include "services/records/User.h"
#include "services/support/JsonHelpers.h"

namespace vellora {

FetchRequest Actor::fetchRequest() {
    return FetchRequest{QString::fromLatin1(kEntityName), {}, {}, 0};
}

std::optional<qint64> Actor::id_() const {
    return recordvalues::optionalInteger(value(QStringLiteral("id_")));
}

void Actor::setId_(std::optional<qint64> v) {
    setValue(QStringLiteral("id_"), recordvalues::fromOptional(v));
}

QString Actor::actorType() const {
    return value(QStringLiteral("actorType")).toString();
}

void Actor::setActorType(const QString& v) {
    setValue(QStringLiteral("actorType"), recordvalues::fromText(v));
}

QString Actor::fullName() const {
    return value(QStringLiteral("fullName")).toString();
}

void Actor::setFullName(const QString& v) {
    setValue(QStringLiteral("fullName"), recordvalues::fromText(v));
}

std::optional<bool> Actor::policyCanCreateDirectory() const {
    return recordvalues::optionalBoolean(value(QStringLiteral("policyCanCreateDirectory")));
}

void Actor::setPolicyCanCreateDirectory(std::optional<bool> v) {
    setValue(QStringLiteral("policyCanCreateDirectory"), recordvalues::fromOptional(v));
}

std::optional<bool> Actor::policyCanCreateDocument() const {
    return recordvalues::optionalBoolean(value(QStringLiteral("policyCanCreateDocument")));
}

void Actor::setPolicyCanCreateDocument(std::optional<bool> v) {
    setValue(QStringLiteral("policyCanCreateDocument"), recordvalues::fromOptional(v));
}

User* Actor::user() const {
    return toOneAs<User>(QStringLiteral("user"));
}

void Actor::setUser(User* v) {
    setToOne(QStringLiteral("user"), v);
}

void Actor::vl_updateFromServerResponse(const QJsonValue& response) {
    if (!response.isObject()) return;
    setId_(recordvalues::optionalInteger(
        recordvalues::number(json::vl_responseObjectForKey(response, QStringLiteral("actor_id")))));
    setActorType(recordvalues::text(json::vl_responseObjectForKey(response, QStringLiteral("actor_type"))));
    setFullName(recordvalues::text(json::vl_responseObjectForKey(response, QStringLiteral("full_name"))));
    const QJsonValue policy = json::vl_responseObjectForKey(response, QStringLiteral("policy"));
    auto permission = [&policy](const char* key) -> std::optional<bool> {
        const QJsonValue value = json::vl_responseObjectForKey(policy, QString::fromLatin1(key));
        if (json::isAbsent(value)) return std::nullopt;
        return recordvalues::boolean(value);
    };
    setPolicyCanCreateDirectory(permission("can_create_directory"));
    setPolicyCanCreateDocument(permission("can_create_document"));
}

}  // namespace vellora
