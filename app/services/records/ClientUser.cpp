#include "services/records/ClientUser.h"

#include "services/records/Client.h"
#include "services/records/RecordValues.h"

namespace vellora {

FetchRequest ClientUser::fetchRequest() {
    return FetchRequest{QString::fromLatin1(kEntityName), {}, {}, 0};
}

std::optional<qint64> ClientUser::id_() const {
    return recordvalues::optionalInteger(value(QStringLiteral("id_")));
}

void ClientUser::setId_(std::optional<qint64> v) {
    setValue(QStringLiteral("id_"), recordvalues::fromOptional(v));
}

QString ClientUser::email() const {
    return value(QStringLiteral("email")).toString();
}

void ClientUser::setEmail(const QString& v) {
    setValue(QStringLiteral("email"), recordvalues::fromText(v));
}

Client* ClientUser::client() const {
    return toOneAs<Client>(QStringLiteral("client"));
}

void ClientUser::setClient(Client* v) {
    setToOne(QStringLiteral("client"), v);
}

}  // namespace vellora
