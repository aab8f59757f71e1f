#pragma once

// What a sign-in leaves behind for the next one: firm, login and session
// token. Kept only in the keyring, as a small JSON object.

#include <memory>
#include <optional>

#include <QByteArray>
#include <QString>

namespace vellora::platform {
class LAContext;
}

namespace vellora {

class VLCredentials {
public:
    // None unless firm, login and token all have a length above 0.
    static std::optional<VLCredentials> initWithFirm(const QString& firm, const QString& login,
                                                     const QString& authToken);

    const QString& firm() const { return firm_; }
    const QString& login() const { return login_; }
    // Only items stored before session tokens were used hold a password; it
    // is read from them but never written again.
    const QString& password() const { return password_; }
    const QString& authToken() const { return authToken_; }

    // The biometric prompt that loaded an item still holding a password, so
    // that saving it again after the migration asks the user only once.
    const std::shared_ptr<platform::LAContext>& migrationContext() const { return migrationContext_; }
    void setMigrationContext(std::shared_ptr<platform::LAContext> context) { migrationContext_ = std::move(context); }

    // An older item: a password and no token.
    bool needsMigration() const { return authToken_.isEmpty(); }
    // Takes the token and forgets the password.
    void migrateToAuthToken(const QString& authToken);

    // {"firm", "login", "authToken"}; never the password.
    QByteArray archived() const;
    // Reads "firm", "login", "password" and "authToken"; none when the data
    // is not a JSON object.
    static std::optional<VLCredentials> unarchived(const QByteArray& data);

private:
    VLCredentials() = default;

    QString firm_;
    QString login_;
    QString password_;
    QString authToken_;
    std::shared_ptr<platform::LAContext> migrationContext_;
};

}  // namespace vellora
