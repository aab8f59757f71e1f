#pragma once

// A user of a client: a possible signer.

#include "services/store/ManagedObjectContext.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace vellora {

class Client;

class ClientUser : public ManagedObject {
    Q_OBJECT
public:
    static constexpr char kEntityName[] = "ClientUser";
    static FetchRequest fetchRequest();

    std::optional<qint64> id_() const;
    void setId_(std::optional<qint64> v);
    QString email() const;
    void setEmail(const QString& v);

    Client* client() const;
    void setClient(Client* v);
};

}  // namespace vellora
