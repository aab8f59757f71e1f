#pragma once

// The signed-in user's portal actor: role and permissions.

#include "services/records/VLManagedObjectUpdatable.h"
#include "services/store/ManagedObjectContext.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace vellora {

class User;

class Actor : public ManagedObject, public VLManagedObjectUpdatable {
    Q_OBJECT
public:
    static constexpr char kEntityName[] = "Actor";
    static FetchRequest fetchRequest();

    std::optional<qint64> id_() const;
    void setId_(std::optional<qint64> v);
    QString actorType() const;
    void setActorType(const QString& v);
    QString fullName() const;
    void setFullName(const QString& v);
    std::optional<bool> policyCanCreateDirectory() const;
    void setPolicyCanCreateDirectory(std::optional<bool> v);
    std::optional<bool> policyCanCreateDocument() const;
    void setPolicyCanCreateDocument(std::optional<bool> v);

    User* user() const;
    void setUser(User* v);

    // From the current-actor answer. A "policy" that is missing or not an
    // object leaves both permissions absent, which reads as "not allowed".
    void vl_updateFromServerResponse(const QJsonValue& response) override;
};

}  // namespace vellora
