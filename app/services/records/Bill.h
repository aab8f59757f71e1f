#pragma once

// A bill of a client.

#include "services/records/VLManagedObjectJSONSerializable.h"
#include "services/records/VLManagedObjectUpdatable.h"
#include "services/store/ManagedObjectContext.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace vellora {

class Client;
class Employee;

class Bill : public ManagedObject, public VLManagedObjectUpdatable, public VLManagedObjectJSONSerializable {
    Q_OBJECT
public:
    static constexpr char kEntityName[] = "Bill";
    static FetchRequest fetchRequest();

    std::optional<qint64> id_() const;
    void setId_(std::optional<qint64> v);
    QDateTime postedAt() const;
    void setPostedAt(const QDateTime& v);
    QDateTime paidAt() const;
    void setPaidAt(const QDateTime& v);
    std::optional<double> amount() const;
    void setAmount(std::optional<double> v);
    QString descriptionText() const;
    void setDescriptionText(const QString& v);
    QString status() const;
    void setStatus(const QString& v);

    Client* client() const;
    void setClient(Client* v);
    Employee* creator() const;
    void setCreator(Employee* v);

    // From one entry of the bills list.
    void vl_updateFromServerResponse(const QJsonValue& response) override;

    // The body of a new bill (sent under "bill").
    QJsonObject vl_serializedToJson() const override;

    bool isPaid() const;
};

}  // namespace vellora
