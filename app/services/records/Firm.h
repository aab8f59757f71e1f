#pragma once

// The signed-in user's firm (no portal id of its own here).

#include "services/records/VLManagedObjectUpdatable.h"
#include "services/store/ManagedObjectContext.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace vellora {

class User;

class Firm : public ManagedObject, public VLManagedObjectUpdatable {
    Q_OBJECT
public:
    static constexpr char kEntityName[] = "Firm";
    static FetchRequest fetchRequest();

    double balance() const;
    void setBalance(double v);
    bool isUnitedStates() const;
    void setIsUnitedStates(bool v);
    QString paymentsProvider() const;
    void setPaymentsProvider(const QString& v);
    std::optional<qint64> ownerId() const;
    void setOwnerId(std::optional<qint64> v);
    QString ownerFullName() const;
    void setOwnerFullName(const QString& v);
    QString primaryDomain() const;
    void setPrimaryDomain(const QString& v);

    User* user() const;
    void setUser(User* v);

    // From the whole firm answer; "owner" and "primary_domain" are read only
    // when they are objects, else their attributes keep their values.
    void vl_updateFromServerResponse(const QJsonValue& response) override;
};

}  // namespace vellora
