#pragma once

// What the app remembers about a sign-in between runs, in three places:
// - the remembered login (VLLoginItem) in the app's settings;
// - the biometric item: credentials in the keyring (service "VLKeychainKey"),
//   read and written only after a biometric prompt;
// - the launch-at-login item: credentials in the keyring (service
//   "VLLoginAppOnLaunchKeychainKey"), read without a prompt when the helper
//   started the app at login.
// Each keyring service holds one item under a fixed key; the firm and login
// it belongs to are inside the value. Managers share no state in memory:
// make one wherever one is needed.

#include "services/network/Error.h"
#include "services/session/VLCredentials.h"
#include "services/session/VLLoginItem.h"

#include <functional>
#include <memory>
#include <optional>

namespace vellora::platform {
class Keychain;
class LAContext;
}  // namespace vellora::platform

namespace vellora {

class VLLaunchAtLogin;

inline constexpr char VLKeychainKey[] = "VLKeychainKey";
inline constexpr char VLLoginAppOnLaunchKeychainKey[] = "VLLoginAppOnLaunchKeychainKey";
inline constexpr char VLCredentialsDefaultsKey[] = "VLCredentialsDefaultsKey";
inline constexpr char VLLaunchAtLoginEnabledOnceDefaultsKey[] = "launchAtLoginEnabledOnce";

class VLAuthManager {
public:
    // On the process's keychain and a new biometric context.
    VLAuthManager();
    explicit VLAuthManager(std::shared_ptr<platform::Keychain> keychain);
    ~VLAuthManager();

    VLAuthManager(const VLAuthManager&) = delete;
    VLAuthManager& operator=(const VLAuthManager&) = delete;

    const std::shared_ptr<platform::LAContext>& context() const { return context_; }
    int biometricsPolicy() const { return biometricsPolicy_; }
    VLLaunchAtLogin& launchAtLogin() { return *launchAtLogin_; }

    // Biometrics.
    bool canEvaluteBiometricsAuthPolicy();
    // Prompts, then replaces the biometric item with these credentials. The
    // completion may run on another thread.
    void saveCredentials(VLCredentials credentials, std::function<void(const std::optional<Error>&)> completion);
    // Prompts, then reads the biometric item of the login's firm and login;
    // none after a refused prompt. The completion may run on another thread.
    void loadCredentialsForLoginItem(const VLLoginItem& item,
                                     std::function<void(std::optional<VLCredentials>)> completion);

    // The remembered login.
    std::optional<VLLoginItem> loginItem();
    void setLoginItem(const std::optional<VLLoginItem>& item);

    // Launch at login.
    bool isLaunchAtLoginEnabled();
    // Switches launch at login, deletes the launch-at-login item, and stores
    // the credentials anew when launch at login is now on. A keyring that
    // refuses to store them leaves launch at login off (nothing to sign in
    // with): false then.
    bool launchAtLogin(bool on, const std::optional<VLCredentials>& credentials);

    // Hooks of the session.
    // After every sign-in attempt, failures (no credentials) included. False
    // when the sign-in was to be remembered for launch at login and the
    // keyring refused it (launch at login is then off).
    bool onLogin(const std::optional<VLCredentials>& credentials);
    void onLogout();
    void onDiskConnectionChangedTo(bool connected);

    // The launch-at-login item.
    void clearLaunchAtLoginToken();
    // Whether the keyring stored them.
    bool saveLaunchAtLoginCredentials(const VLCredentials& credentials);
    std::optional<VLCredentials> readLaunchAtLoginCredentials();

    // The biometric item.
    std::optional<Error> secItemsInvalidate();
    std::optional<VLCredentials> secItemReadForFirm(const QString& firm, const QString& login);
    std::optional<Error> secItemCreateForCredentials(const VLCredentials& credentials);
    std::optional<Error> secItemUpdateForCredentials(const VLCredentials& credentials);

private:
    std::shared_ptr<platform::Keychain> keychain_;
    std::shared_ptr<platform::LAContext> context_;
    int biometricsPolicy_;
    std::unique_ptr<VLLaunchAtLogin> launchAtLogin_;
};

}  // namespace vellora
