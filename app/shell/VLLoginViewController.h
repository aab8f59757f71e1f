#pragma once

// The sign-in screen: firm domain, e-mail, password and how long to stay
// signed in. It checks the firm, signs in through the session service (with
// a 2-step code in a dialog when the portal asks for one), then records the
// firm and e-mail for the next start, arms the inactivity sign-out, shows the
// files list and makes the offers that follow a sign-in. It also runs the
// automatic sign-in after a start at login and the biometric unlock.
//
// A stored session (a token from the keyring) is used for one attempt only:
// when that sign-in fails, or the user edits the password, the token, the
// automatic-sign-in mark, the credentials waiting to be re-saved and the
// "********" placeholder are all forgotten, so a typed sign-in is a plain one.

#include "kit/VLPopoverViewController.h"
#include "kit/VLTextInputView.h"
#include "services/network/Error.h"
#include "services/session/VLCredentials.h"
#include "shell/VLRequest2FAcodeViewController.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <memory>
#include <optional>

class QLabel;

namespace vellora {

class AppDelegate;
class User;
class VLAuthManager;
class VLButton;
class VLModalWindowController;
class VLUserService;

class VLLoginViewController : public QWidget,
                              public VLPopoverViewControllerDelegate,
                              public VLTextInputViewDelegate,
                              public VLRequest2FAcodeDelegate {
    Q_OBJECT
public:
    // The text shown in the password field for a stored session.
    static constexpr const char* kPasswordPlaceholder = "********";
    // The sign-in button's title, and its title while a sign-in waits (the
    // form greyed meanwhile).
    static constexpr const char* kSignInTitle = "SIGN IN";
    static constexpr const char* kSigningInTitle = "SIGNING IN\u2026";
    // Said under the button while a sign-in waits on the desktop keyring
    // longer than the keychain's slow-answer delay.
    static constexpr const char* kWaitingForKeyringText = "Waiting for the desktop keyring\u2026";

    explicit VLLoginViewController(AppDelegate* delegate, QWidget* parent = nullptr);
    ~VLLoginViewController() override;

    // The period in seconds of an auto-logout label (seven days for any
    // other label).
    static double autoLogoutIntervalByOptionName(const QString& option);
    static QStringList autoLogoutOptions();

    QString firmName() const { return firmName_; }
    QString login() const { return login_; }
    QString password() const { return password_; }
    QString authToken() const { return authToken_; }
    QString autoLogoutOption() const { return autoLogoutOption_; }
    bool skipUI() const { return skipUI_; }
    bool autoLoginChecked() const { return autoLoginChecked_; }
    bool hasCredentialsForMigration() const { return credentialsForMigration_.has_value(); }
    bool isBiometricsAuthAvailable() const;
    bool controlsEnabled() const { return controlsEnabled_; }

    VLTextInputView* firmNameTextInputView() const { return firmNameTextInputView_; }
    VLTextInputView* loginTextInputView() const { return loginTextInputView_; }
    VLTextInputView* passwordTextInputView() const { return passwordTextInputView_; }
    VLTextInputView* autoLogoutOptionsTextInputView() const { return autoLogoutOptionsTextInputView_; }
    VLButton* submitButton() const { return submitButton_; }
    VLButton* biometricsButton() const { return biometricsButton_; }
    // The line that says the sign-in waits for the desktop keyring; hidden
    // while it does not.
    QLabel* keyringWaitLabel() const { return keyringWaitLabel_; }
    VLRequest2FAcodeViewController* request2FAcodeViewController() const { return twoFactorViewController_; }

    void submitButtonDidClick();
    void validateSubmitConditions();
    void enableControls(bool enable);
    void request2FAcode();
    void setCheckingCode(bool checking);
    void tellOnceIfSignInNotRemembered();

    // Automatic and biometric sign-in.
    void checkAutoLogin();
    void checkBiometrics();
    void biometricsAuthButtonDidClick();

    // VLRequest2FAcodeDelegate.
    void verify2FAcode(const QString& code, std::function<void(const Error&)> completion) override;
    void shouldCloseRequest2FAcodeViewController(VLRequest2FAcodeViewController* controller) override;

    // VLTextInputViewDelegate and the auto-logout list.
    void popoverWillAppear(VLPopoverViewControllerProtocol* popoverViewController) override;
    std::int64_t numberOfRowsInPopoverViewController(VLPopoverViewController* controller) override;
    void popoverViewControllerWouldInitializeCellView(VLPopoverViewController* controller, VLPopoverCellView& cellView,
                                                      std::int64_t row) override;
    std::int64_t initiallySelectedRowForPopoverViewController(VLPopoverViewController* controller) override;
    void popoverViewControllerDidSelectRow(VLPopoverViewController* controller, std::int64_t row) override;

protected:
    void showEvent(QShowEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    using ErrorHandler = std::function<void(const std::optional<Error>&)>;
    void buildView();
    void performLoginWithErrorHandler(ErrorHandler handler);
    void loginSucceeded(User* user);
    void migrateBiometricsAuthIfNeeded(User* user);
    // Puts text into the password field by code (no edit of the user's).
    void fillPassword(const QString& text);
    // Forgets the stored session after it failed or the user typed.
    void forgetStoredSession();
    void dismiss2FAcodeDialog();
    void updateBiometricsButton();

    AppDelegate* delegate_;
    std::unique_ptr<VLUserService> userService_;
    std::unique_ptr<VLAuthManager> authManager_;

    QLabel* loginViewTitle_ = nullptr;
    QWidget* controlsContainerView_ = nullptr;
    VLTextInputView* firmNameTextInputView_ = nullptr;
    VLTextInputView* loginTextInputView_ = nullptr;
    VLTextInputView* passwordTextInputView_ = nullptr;
    VLTextInputView* autoLogoutOptionsTextInputView_ = nullptr;
    VLButton* submitButton_ = nullptr;
    VLButton* biometricsButton_ = nullptr;
    QLabel* keyringWaitLabel_ = nullptr;
    int keyringObserver_ = 0;

    QString firmName_;
    QString login_;
    QString password_;
    QString authToken_;
    QString code2FA_;
    QString autoLogoutOption_;
    std::optional<VLCredentials> credentialsForMigration_;
    bool autoLoginChecked_ = false;
    bool skipUI_ = false;
    bool fillingPassword_ = false;
    bool passwordReturnPressed_ = false;
    bool controlsEnabled_ = true;
    bool appeared_ = false;
    // A sign-in runs: from SIGN IN to its answer, or to the close of the
    // 2-step dialog it opened. A second one is never sent beside it.
    bool signingIn_ = false;
    // The portal checks a 2-step code now: the dialog cannot be closed.
    bool checkingCode_ = false;

    QPointer<VLModalWindowController> twoFactorDialog_;
    QPointer<VLRequest2FAcodeViewController> twoFactorViewController_;
};

}  // namespace vellora
