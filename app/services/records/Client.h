#pragma once

// A client account of the firm.

#include "services/records/VLManagedObjectUpdatable.h"
#include "services/store/ManagedObjectContext.h"

#include <QDateTime>
#include <QString>

#include <memory>
#include <optional>

namespace vellora {

class Bill;
class ClientUser;
class Directory;
class Employee;
class FileUpload;
class User;

class Client : public ManagedObject, public VLManagedObjectUpdatable {
    Q_OBJECT
public:
    static constexpr char kEntityName[] = "Client";
    static FetchRequest fetchRequest();

    std::optional<qint64> id_() const;
    void setId_(std::optional<qint64> v);
    QString accountName() const;
    void setAccountName(const QString& v);
    QString code() const;
    void setCode(const QString& v);
    QString fullName() const;
    void setFullName(const QString& v);
    QString status() const;
    void setStatus(const QString& v);
    QString url() const;
    void setUrl(const QString& v);
    QString email() const;
    void setEmail(const QString& v);

    QList<Directory*> rootDirs() const;
    void setRootDirs(const QList<Directory*>& v);
    void addRootDirsObject(Directory* v);
    void removeRootDirsObject(Directory* v);
    QList<ClientUser*> clientUser() const;
    void setClientUser(const QList<ClientUser*>& v);
    void addClientUserObject(ClientUser* v);
    void removeClientUserObject(ClientUser* v);
    QList<Employee*> employees() const;
    void setEmployees(const QList<Employee*>& v);
    void addEmployeesObject(Employee* v);
    void removeEmployeesObject(Employee* v);
    QList<Bill*> bill() const;
    void setBill(const QList<Bill*>& v);
    void addBillObject(Bill* v);
    void removeBillObject(Bill* v);
    QList<FileUpload*> fileUloads() const;
    void setFileUloads(const QList<FileUpload*>& v);
    void addFileUloadsObject(FileUpload* v);
    void removeFileUloadsObject(FileUpload* v);
    User* user() const;
    void setUser(User* v);

    // From one entry of the clients list.
    void vl_updateFromServerResponse(const QJsonValue& response) override;

    // Whether the client can be notified: it has an e-mail address.
    bool canSendNotification() const;
};

}  // namespace vellora
