#pragma once

// A team member shown for a client (or the signed-in user's own entry).

#include "services/records/VLManagedObjectUpdatable.h"
#include "services/store/ManagedObjectContext.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace vellora {

class Client;

class Employee : public ManagedObject, public VLManagedObjectUpdatable {
    Q_OBJECT
public:
    static constexpr char kEntityName[] = "Employee";
    static FetchRequest fetchRequest();

    std::optional<qint64> id_() const;
    void setId_(std::optional<qint64> v);
    QString fullName() const;
    void setFullName(const QString& v);
    QString type() const;
    void setType(const QString& v);
    std::optional<bool> isYou() const;
    void setIsYou(std::optional<bool> v);

    Client* employeer() const;
    void setEmployeer(Client* v);

    // From one entry of the team list: a downloaded member is of type
    // "Employee" and is not the signed-in user.
    void vl_updateFromServerResponse(const QJsonValue& response) override;
};

}  // namespace vellora
