#include "services/records/Client.h"

#include "services/records/RecordValues.h"
#include "services/support/JsonHelpers.h"

#include "services/records/Bill.h"
#include "services/records/ClientUser.h"
#include "services/records/Directory.h"
#include "services/records/Employee.h"
#include "services/records/FileUpload.h"
#include "services/records/User.h"

namespace vellora {

FetchRequest Client::fetchRequest() {
    return FetchRequest{QString::fromLatin1(kEntityName), {}, {}, 0};
}

std::optional<qint64> Client::id_() const {
    return recordvalues::optionalInteger(value(QStringLiteral("id_")));
}

void Client::setId_(std::optional<qint64> v) {
    setValue(QStringLiteral("id_"), recordvalues::fromOptional(v));
}

QString Client::accountName() const {
    return value(QStringLiteral("accountName")).toString();
}

void Client::setAccountName(const QString& v) {
    setValue(QStringLiteral("accountName"), recordvalues::fromText(v));
}

QString Client::code() const {
    return value(QStringLiteral("code")).toString();
}

void Client::setCode(const QString& v) {
    setValue(QStringLiteral("code"), recordvalues::fromText(v));
}

QString Client::fullName() const {
    return value(QStringLiteral("fullName")).toString();
}

void Client::setFullName(const QString& v) {
    setValue(QStringLiteral("fullName"), recordvalues::fromText(v));
}

QString Client::status() const {
    return value(QStringLiteral("status")).toString();
}

void Client::setStatus(const QString& v) {
    setValue(QStringLiteral("status"), recordvalues::fromText(v));
}

QString Client::url() const {
    return value(QStringLiteral("url")).toString();
}

void Client::setUrl(const QString& v) {
    setValue(QStringLiteral("url"), recordvalues::fromText(v));
}

QString Client::email() const {
    return value(QStringLiteral("email")).toString();
}

void Client::setEmail(const QString& v) {
    setValue(QStringLiteral("email"), recordvalues::fromText(v));
}

QList<Directory*> Client::rootDirs() const {
    return toManyAs<Directory>(QStringLiteral("rootDirs"));
}

void Client::setRootDirs(const QList<Directory*>& v) {
    setToMany(QStringLiteral("rootDirs"), asObjects(v));
}

void Client::addRootDirsObject(Directory* v) {
    addToMany(QStringLiteral("rootDirs"), v);
}

void Client::removeRootDirsObject(Directory* v) {
    removeFromMany(QStringLiteral("rootDirs"), v);
}

QList<ClientUser*> Client::clientUser() const {
    return toManyAs<ClientUser>(QStringLiteral("clientUser"));
}

void Client::setClientUser(const QList<ClientUser*>& v) {
    setToMany(QStringLiteral("clientUser"), asObjects(v));
}

void Client::addClientUserObject(ClientUser* v) {
    addToMany(QStringLiteral("clientUser"), v);
}

void Client::removeClientUserObject(ClientUser* v) {
    removeFromMany(QStringLiteral("clientUser"), v);
}

QList<Employee*> Client::employees() const {
    return toManyAs<Employee>(QStringLiteral("employees"));
}

void Client::setEmployees(const QList<Employee*>& v) {
    setToMany(QStringLiteral("employees"), asObjects(v));
}

void Client::addEmployeesObject(Employee* v) {
    addToMany(QStringLiteral("employees"), v);
}

void Client::removeEmployeesObject(Employee* v) {
    removeFromMany(QStringLiteral("employees"), v);
}

QList<Bill*> Client::bill() const {
    return toManyAs<Bill>(QStringLiteral("bill"));
}

void Client::setBill(const QList<Bill*>& v) {
    setToMany(QStringLiteral("bill"), asObjects(v));
}

void Client::addBillObject(Bill* v) {
    addToMany(QStringLiteral("bill"), v);
}

void Client::removeBillObject(Bill* v) {
    removeFromMany(QStringLiteral("bill"), v);
}

QList<FileUpload*> Client::fileUloads() const {
    return toManyAs<FileUpload>(QStringLiteral("fileUloads"));
}

void Client::setFileUloads(const QList<FileUpload*>& v) {
    setToMany(QStringLiteral("fileUloads"), asObjects(v));
}

void Client::addFileUloadsObject(FileUpload* v) {
    addToMany(QStringLiteral("fileUloads"), v);
}

void Client::removeFileUloadsObject(FileUpload* v) {
    removeFromMany(QStringLiteral("fileUloads"), v);
}

User* Client::user() const {
    return toOneAs<User>(QStringLiteral("user"));
}

void Client::setUser(User* v) {
    setToOne(QStringLiteral("user"), v);
}

void Client::vl_updateFromServerResponse(const QJsonValue& response) {
    if (!response.isObject()) return;
    auto read = [&response](const char* key) {
        return recordvalues::text(json::vl_responseObjectForKey(response, QString::fromLatin1(key)));
    };
    setId_(recordvalues::optionalInteger(
        recordvalues::number(json::vl_responseObjectForKey(response, QStringLiteral("id")))));
    setAccountName(read("account_name"));
    setCode(read("code"));
    setFullName(read("full_name"));
    setStatus(read("status"));
    setUrl(read("url"));
    setEmail(read("email"));
}

bool Client::canSendNotification() const {
    return !email().isEmpty();
}

}  // namespace vellora
