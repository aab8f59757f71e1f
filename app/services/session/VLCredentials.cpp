/*
 * Builds credentials from a fresh sign-in or from stored JSON, and writes them back in the
 * token-only form.
 */
#include "services/session/VLCredentials.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace vellora {

std::optional<VLCredentials> VLCredentials::initWithFirm(const QString& firm, const QString& login,
                                                         const QString& authToken) {
    if (firm.isEmpty() || login.isEmpty() || authToken.isEmpty()) return std::nullopt;
    VLCredentials credentials;
    credentials.firm_ = firm;
    credentials.login_ = login;
    credentials.authToken_ = authToken;
    return credentials;
}

void VLCredentials::migrateToAuthToken(const QString& authToken) {
    authToken_ = authToken;
    password_.clear();
}

// Migrate an older item before archiving it: while its token is empty, the result would hold
// neither password nor token. The migration context is not written either.
QByteArray VLCredentials::archived() const {
    QJsonObject object;
    object.insert(QStringLiteral("firm"), firm_);
    object.insert(QStringLiteral("login"), login_);
    object.insert(QStringLiteral("authToken"), authToken_);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<VLCredentials> VLCredentials::unarchived(const QByteArray& data) {
    const QJsonDocument document = QJsonDocument::fromJson(data);
    if (!document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    // Fields are not checked as in initWithFirm(): a missing or non-string value becomes an empty
    // string. So "{}" yields credentials with everything empty, for which needsMigration() is
    // true; callers compare firm and login themselves.
    VLCredentials credentials;
    credentials.firm_ = object.value(QStringLiteral("firm")).toString();
    credentials.login_ = object.value(QStringLiteral("login")).toString();
    credentials.password_ = object.value(QStringLiteral("password")).toString();
    credentials.authToken_ = object.value(QStringLiteral("authToken")).toString();
    return credentials;
}

}  // namespace vellora
