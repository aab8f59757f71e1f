#pragma once

// The signed-in staff member; the store holds at most one.

#include "services/records/VLManagedObjectUpdatable.h"
#include "services/store/ManagedObjectContext.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace vellora {

class Actor;
class Client;
class Firm;

class User : public ManagedObject, public VLManagedObjectUpdatable {
    Q_OBJECT
public:
    static constexpr char kEntityName[] = "User";
    static FetchRequest fetchRequest();

    std::optional<qint64> id_() const;
    void setId_(std::optional<qint64> v);
    QString actorType() const;
    void setActorType(const QString& v);
    QString authToken() const;
    void setAuthToken(const QString& v);
    QString firmName() const;
    void setFirmName(const QString& v);
    QString username() const;
    void setUsername(const QString& v);

    Actor* actor() const;
    void setActor(Actor* v);
    Firm* firm() const;
    void setFirm(Firm* v);
    QList<Client*> client() const;
    void setClient(const QList<Client*>& v);
    void addClientObject(Client* v);
    void removeClientObject(Client* v);

    // From the whole sign-in answer: id_, actorType and authToken from its
    // "user" object; nothing changes when there is none.
    void vl_updateFromServerResponse(const QJsonValue& response) override;

    // Bills can be locked to unless the firm's payments are "not_connected".
    bool canLockToBill() const;
};

}  // namespace vellora
