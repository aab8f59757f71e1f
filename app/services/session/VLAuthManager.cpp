/*
 * Keeps sign-in data between runs: a login item in the settings and two keyring items, one behind
 * a biometric prompt and one for starting at login. Saving or loading the biometric item makes a
 * prompt first, and the secItem methods then do the keyring work inside its callback; they ask
 * nothing themselves. The session hooks keep the launch-at-login item in step with the autostart
 * switch, deleting the old item before a new one is stored. Because the callbacks use the manager,
 * it has to outlive a prompt that is still open.
 */
#include "services/session/VLAuthManager.h"

#include "services/network/ApiErrors.h"
#include "services/session/VLLaunchAtLogin.h"

#include "Keychain.h"
#include "LocalAuthentication.h"
#include "SharedDefaults.h"

#include <QtGlobal>

namespace vellora {
namespace {

using platform::Keychain;

// The one key under which each service keeps its item.
const QString kItemKey = QStringLiteral("credentials");

// The two items share one key and differ only by service, so deleting the launch-at-login item
// leaves the biometric one in place.
QString biometricService() {
    return QString::fromLatin1(VLKeychainKey);
}
QString launchAtLoginService() {
    return QString::fromLatin1(VLLoginAppOnLaunchKeychainKey);
}

Error appError(const char* text) {
    return error::vl_errorWithDomain(VLAppErrorDomain(), QString::fromLatin1(text));
}

// Keeps the prompt's own code and description, so a completion can tell a prompt failure from the
// app's keyring errors by the domain.
Error promptError(const platform::LAError& error) {
    return error::vl_errorWithDomain(QStringLiteral("com.apple.LocalAuthentication"), error.description, error.code,
                                     {});
}

// The token is not compared: an item with an outdated token still belongs to the same login. Both
// strings must match exactly, including case.
bool sameLogin(const VLCredentials& credentials, const QString& firm, const QString& login) {
    return credentials.firm() == firm && credentials.login() == login;
}

}  // namespace

VLAuthManager::VLAuthManager() : VLAuthManager(Keychain::shared()) {}

VLAuthManager::VLAuthManager(std::shared_ptr<Keychain> keychain)
    : keychain_(std::move(keychain)),
      context_(platform::LAContext::make()),
      biometricsPolicy_(platform::LAPolicyDeviceOwnerAuthenticationWithBiometrics),
      launchAtLogin_(std::make_unique<VLLaunchAtLogin>()) {}

// Defined here because the header only declares VLLaunchAtLogin, and the unique_ptr needs the full
// type to delete it.
VLAuthManager::~VLAuthManager() = default;

bool VLAuthManager::canEvaluteBiometricsAuthPolicy() {
    return !context_->canEvaluatePolicy(biometricsPolicy_);
}

void VLAuthManager::saveCredentials(VLCredentials credentials,
                                    std::function<void(const std::optional<Error>&)> completion) {
    // A migrated item is saved under the prompt that loaded it.
    context_ = credentials.migrationContext() ? credentials.migrationContext() : platform::LAContext::make();
    // Cleared before the callback copies the credentials, so that copy does not hold the context
    // the callback is handed to.
    credentials.setMigrationContext(nullptr);

    context_->evaluatePolicy(biometricsPolicy_, QStringLiteral("authenticate using biometrics"),
                             [this, credentials, completion = std::move(completion)](
                                 bool success, const std::optional<platform::LAError>& prompt) {
                                 std::optional<Error> result;
                                 if (prompt) result = promptError(*prompt);
                                 if (success) {
                                     // The result is dropped on purpose: on a first save there is
                                     // nothing to delete, which counts as an error here. If a real
                                     // failure leaves this login's item behind, the create step
                                     // finds it and reports the error.
                                     secItemsInvalidate();
                                     result = secItemCreateForCredentials(credentials);
                                 } else if (!result) {
                                     // A refusal that came without an error still has to reach the
                                     // completion as one, since an empty result means saved.
                                     result = appError("Error creating keychain item.");
                                 }
                                 if (completion) completion(result);
                             });
}

void VLAuthManager::loadCredentialsForLoginItem(const VLLoginItem& item,
                                                std::function<void(std::optional<VLCredentials>)> completion) {
    // One prompt per load.
    context_ = platform::LAContext::make();
    // A later save or load replaces context_, so the callback keeps the very context that unlocked
    // this item, for use as the migration context.
    const auto context = context_;
    context_->evaluatePolicy(biometricsPolicy_, QStringLiteral("access the app using biometrics"),
                             [this, context, item, completion = std::move(completion)](
                                 bool success, const std::optional<platform::LAError>&) {
                                 std::optional<VLCredentials> credentials;
                                 if (success) {
                                     // A missing item, unreadable data and an item of another
                                     // login all give none, just as a refused prompt does; the
                                     // completion cannot tell them apart.
                                     credentials = secItemReadForFirm(item.firm(), item.login());
                                     if (credentials && credentials->needsMigration())
                                         credentials->setMigrationContext(context);
                                 }
                                 if (completion) completion(std::move(credentials));
                             });
}

std::optional<VLLoginItem> VLAuthManager::loginItem() {
    const auto defaults = platform::appDefaults();
    const QVariant stored = defaults->value(QString::fromLatin1(VLCredentialsDefaultsKey));
    if (!stored.isValid()) return std::nullopt;
    return VLLoginItem::unarchived(stored.toString().toUtf8());
}

// An empty item deletes the key instead of storing a blank value, so loginItem() then finds no
// valid value and returns none.
void VLAuthManager::setLoginItem(const std::optional<VLLoginItem>& item) {
    const auto defaults = platform::appDefaults();
    if (item)
        defaults->setValue(QString::fromLatin1(VLCredentialsDefaultsKey), QString::fromUtf8(item->archived()));
    else
        defaults->remove(QString::fromLatin1(VLCredentialsDefaultsKey));
    defaults->sync();
}

bool VLAuthManager::isLaunchAtLoginEnabled() {
    return launchAtLogin_->enabled();
}

// The result speaks only of the keyring. With no credentials, or when the switch itself could not
// be turned on, nothing is stored and the result is still true; callers read
// isLaunchAtLoginEnabled() for the actual state.
bool VLAuthManager::launchAtLogin(bool on, const std::optional<VLCredentials>& credentials) {
    launchAtLogin_->setEnabled(on);
    // Deleted before the write is tried, so a refused write is not meant to leave an earlier
    // login's credentials behind.
    clearLaunchAtLoginToken();
    // Only while the helper will really start the app: a token is never
    // left in the keyring for a switch that could not be turned on.
    if (on && credentials && launchAtLogin_->enabled() && !saveLaunchAtLoginCredentials(*credentials)) {
        // The helper would start the app with nothing to sign in with.
        launchAtLogin_->setEnabled(false);
        return false;
    }
    return true;
}

// A failed attempt passes no credentials: it skips the first-time branch, drops the stored item
// and leaves the switch as it was. The next good sign-in stores the item again if the switch is
// on.
bool VLAuthManager::onLogin(const std::optional<VLCredentials>& credentials) {
    const auto defaults = platform::appDefaults();
    const QString onceKey = QString::fromLatin1(VLLaunchAtLoginEnabledOnceDefaultsKey);
    if (credentials && !defaults->value(onceKey, false).toBool()) {
        // The first successful sign-in turns launch at login on.
        const bool stored = launchAtLogin(true, credentials);
        // Set even when the keyring refused, so launch at login is turned on unasked only once.
        // After such a refusal the second sign-in goes past this branch, finds the switch off,
        // stores nothing and returns true.
        defaults->setValue(onceKey, true);
        defaults->sync();
        return stored;
    }
    clearLaunchAtLoginToken();
    if (credentials && isLaunchAtLoginEnabled() && !saveLaunchAtLoginCredentials(*credentials)) {
        launchAtLogin_->setEnabled(false);
        return false;
    }
    return true;
}

// Only the launch-at-login item goes. The switch, the remembered login and the biometric item stay
// for the next sign-in.
void VLAuthManager::onLogout() {
    clearLaunchAtLoginToken();
}

// Reads the item, changes one field and writes it all back, so firm and login are kept. With no
// remembered login, none is created.
void VLAuthManager::onDiskConnectionChangedTo(bool connected) {
    auto item = loginItem();
    if (item) item->shouldConnectDisk = connected;
    setLoginItem(item);
}

void VLAuthManager::clearLaunchAtLoginToken() {
    const int status = keychain_->remove(launchAtLoginService(), kItemKey);
    // Nothing kept is the usual case (launch at login off, or cleared
    // already): only a keyring that failed is worth a line.
    if (status != Keychain::Success && status != Keychain::ItemNotFound)
        qWarning("clearLaunchAtLoginToken status = %i", status);
}

bool VLAuthManager::saveLaunchAtLoginCredentials(const VLCredentials& credentials) {
    const int status = keychain_->write(launchAtLoginService(), kItemKey, credentials.archived());
    if (status != Keychain::Success) qWarning("saveLaunchAtLoginCredentials status = %i", status);
    return status == Keychain::Success;
}

std::optional<VLCredentials> VLAuthManager::readLaunchAtLoginCredentials() {
    const auto read = keychain_->read(launchAtLoginService(), kItemKey);
    if (read.status != Keychain::Success) return std::nullopt;
    return VLCredentials::unarchived(read.data);
}

// Unlike clearLaunchAtLoginToken(), this treats a missing item as an error, because only Success
// passes.
std::optional<Error> VLAuthManager::secItemsInvalidate() {
    if (keychain_->remove(biometricService(), kItemKey) != Keychain::Success)
        return appError("Error invalidating keychain item.");
    return std::nullopt;
}

std::optional<VLCredentials> VLAuthManager::secItemReadForFirm(const QString& firm, const QString& login) {
    const auto read = keychain_->read(biometricService(), kItemKey);
    if (read.status != Keychain::Success) return std::nullopt;
    auto credentials = VLCredentials::unarchived(read.data);
    if (!credentials || !sameLogin(*credentials, firm, login)) return std::nullopt;
    return credentials;
}

// With an item for firm A and login x stored, creating A/x again fails, while B/x goes on to the
// write, as the service has a single slot. Stored data that cannot be parsed does not block the
// write either.
std::optional<Error> VLAuthManager::secItemCreateForCredentials(const VLCredentials& credentials) {
    // The item of this firm and login exists already: adding it again fails.
    const auto existing = keychain_->read(biometricService(), kItemKey);
    if (existing.status == Keychain::Success) {
        const auto stored = VLCredentials::unarchived(existing.data);
        if (stored && sameLogin(*stored, credentials.firm(), credentials.login()))
            return appError("Error creating keychain item.");
    } else if (existing.status != Keychain::ItemNotFound) {
        return appError("Error creating keychain item.");
    }
    if (keychain_->write(biometricService(), kItemKey, credentials.archived()) != Keychain::Success)
        return appError("Error creating keychain item.");
    return std::nullopt;
}

// The counterpart of create: it needs a stored item of the same firm and login, and fails when the
// slot is empty or holds another login.
std::optional<Error> VLAuthManager::secItemUpdateForCredentials(const VLCredentials& credentials) {
    if (!secItemReadForFirm(credentials.firm(), credentials.login())) return appError("Error updating keychain item.");
    if (keychain_->write(biometricService(), kItemKey, credentials.archived()) != Keychain::Success)
        return appError("Error updating keychain item.");
    return std::nullopt;
}

}  // namespace vellora
