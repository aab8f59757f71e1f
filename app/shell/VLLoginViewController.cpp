/*
 * Shows the sign-in form and carries one sign-in from submit to the files list. Typed input, a
 * launch-at-login session and biometric credentials all fill the same members and meet in
 * submitButtonDidClick, which checks the firm, then logs in, and may pass through a 2-step dialog
 * that repeats the login with a code. signingIn_ and controlsEnabled_ keep a second attempt out
 * while one runs. A stored session is a token with a placeholder in the password field, and
 * skipUI_ marks the automatic case. Callbacks hold the screen through a QPointer, since it can be
 * gone before an answer comes.
 */
#include "shell/VLLoginViewController.h"

#include "shell/InitialFocus.h"

#include "shell/AppDelegate.h"
#include "shell/SignInOffers.h"
#include "shell/VLMainWindowController.h"
#include "shell/VLModalWindowController.h"

#include "kit/Fonts.h"
#include "kit/KitImages.h"
#include "kit/Palette.h"
#include "kit/ReadingOrderFocus.h"
#include "kit/VLButton.h"

#include "services/network/ApiErrors.h"
#include "services/network/ServerConfiguration.h"
#include "services/network/VLAPIClient.h"
#include "services/records/User.h"
#include "services/session/VLAuthManager.h"
#include "services/session/VLInternetReachability.h"
#include "services/session/VLUserService.h"
#include "services/store/VLPersistenceController.h"
#include "services/support/NotificationCenter.h"

#include "foundation/Constants.h"

#include "Keychain.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QSettings>
#include <QTimer>
#include <QVBoxLayout>

namespace vellora {
namespace {

const char kLastLoginFirm[] = "lastLoginFirm";
const char kLastLoginEmail[] = "lastLoginEmail";
// Seconds: 7 days of 86400 each. Used in place of the chosen option after an automatic sign-in.
constexpr double kAutomaticSignInInterval = 604800;

Error invalidFirmError() {
    return error::vl_errorWithDomain(VLNetworkErrorDomain(), QStringLiteral("Invalid firm domain"));
}

// Treats "ACME" and "acme" as the same firm. The biometric check compares exactly instead.
bool sameText(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Credentials that can sign in: a token, or (older items) a password.
bool isUsable(const std::optional<VLCredentials>& credentials) {
    return credentials && (!credentials->authToken().isEmpty() || !credentials->password().isEmpty());
}

}  // namespace

// The delegate must not be null, as its persistence controller is read here. The members are
// filled before buildView, which copies them into the inputs and picks the starting field from
// them. Firm and e-mail are taken over together or not at all.
VLLoginViewController::VLLoginViewController(AppDelegate* delegate, QWidget* parent)
    : QWidget(parent),
      delegate_(delegate),
      userService_(std::make_unique<VLUserService>(delegate->persistenceController())),
      authManager_(std::make_unique<VLAuthManager>()) {
    setObjectName(QStringLiteral("signIn"));
    auto settings = AppDelegate::defaults();
    const QString lastFirm = settings->value(QString::fromLatin1(kLastLoginFirm)).toString().trimmed();
    const QString lastEmail = settings->value(QString::fromLatin1(kLastLoginEmail)).toString();
    // A remembered firm that is no DNS label is never put in the field.
    if (!lastFirm.isEmpty() && !lastEmail.isEmpty() && VLAPIClient::isValidFirmName(lastFirm)) {
        firmName_ = lastFirm;
        login_ = lastEmail;
    }
    // Must be one of the texts in autoLogoutOptions: the list finds its selected row, and the
    // interval is looked up, by comparing this string.
    autoLogoutOption_ = QStringLiteral("8 hours");
    buildView();
}

VLLoginViewController::~VLLoginViewController() {
    // The observer is registered outside this object, so it has to be taken back by its id when
    // the screen goes.
    platform::Keychain::removeSlowAnswerObserver(keyringObserver_);
    // A 2-step dialog outlives no screen: its answers would reach nobody.
    if (twoFactorViewController_) twoFactorViewController_->setDelegate(nullptr);
    if (twoFactorDialog_) dismiss2FAcodeDialog();
}

QStringList VLLoginViewController::autoLogoutOptions() {
    return {QStringLiteral("30 minutes"), QStringLiteral("4 hours"), QStringLiteral("8 hours"),
            QStringLiteral("Until reboot")};
}

// Gives seconds: "4 hours" is 4 * 3600 = 14400. "Until reboot" has no line of its own and takes
// the final value, 7 days, as would a text that is not in the list.
double VLLoginViewController::autoLogoutIntervalByOptionName(const QString& option) {
    if (option == QStringLiteral("30 minutes")) return 1800;
    if (option == QStringLiteral("4 hours")) return 14400;
    if (option == QStringLiteral("8 hours")) return 28800;
    return 604800;
}

void VLLoginViewController::buildView() {
    setAutoFillBackground(true);
    QPalette look = palette();
    look.setColor(QPalette::Window, color::vl_contentViewBackgroundColor());
    setPalette(look);

    auto* outer = new QVBoxLayout(this);
    outer->addStretch(1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);

    controlsContainerView_ = new QWidget(this);
    controlsContainerView_->setObjectName(QStringLiteral("loginCard"));
    controlsContainerView_->setAttribute(Qt::WA_StyledBackground, true);
    controlsContainerView_->setStyleSheet(
        QStringLiteral("#loginCard { background: %1; border: 1px solid %2; border-radius: 4px; }")
            .arg(color::vl_contentViewBackgroundColor().name(), color::vl_windowBackgroundColor().name()));
    auto* shadow = new QGraphicsDropShadowEffect(controlsContainerView_);
    shadow->setColor(color::vl_shadowColor());
    shadow->setOffset(0, 2);
    shadow->setBlurRadius(16);
    controlsContainerView_->setGraphicsEffect(shadow);
    controlsContainerView_->setFixedWidth(440);
    row->addWidget(controlsContainerView_);
    row->addStretch(1);
    outer->addLayout(row);
    outer->addStretch(1);

    auto* card = new QVBoxLayout(controlsContainerView_);
    card->setContentsMargins(36, 32, 36, 32);
    card->setSpacing(6);

    loginViewTitle_ = new QLabel(QStringLiteral("Sign in to Vellora"), controlsContainerView_);
    loginViewTitle_->setTextFormat(Qt::PlainText);
    loginViewTitle_->setFont(font::vl_boldFontWithSize(18));
    QPalette titleLook = loginViewTitle_->palette();
    titleLook.setColor(QPalette::WindowText, color::vl_titleTextColor());
    loginViewTitle_->setPalette(titleLook);
    card->addWidget(loginViewTitle_);
    card->addSpacing(12);

    // Firm domain: the sub-domain, with the portal's host after it.
    firmNameTextInputView_ = new VLTextInputView(1, controlsContainerView_);
    firmNameTextInputView_->setIdentifier(QStringLiteral("firmNameTextInputView"));
    firmNameTextInputView_->setTitle(QStringLiteral("Firm Domain"));
    firmNameTextInputView_->setMaxChars(unsigned(VLMaxFirmNameLen));
    firmNameTextInputView_->setValueSuffix(QLatin1Char('.') + ServerConfiguration::serverUrl().host());
    // The value is set before the handler is attached. validateSubmitConditions uses submitButton_
    // without a null check, and that button is created further down.
    firmNameTextInputView_->setValueString(firmName_);
    firmNameTextInputView_->setValueDidChangeHandler([this](const QString&) {
        // Takes the raw value and not the handler's argument, because the field carries the
        // portal's host as a suffix and firmName_ has to be the firm alone. Blanks around it are
        // trimmed at submit.
        firmName_ = firmNameTextInputView_->rawValueString();
        validateSubmitConditions();
        updateBiometricsButton();
    });
    card->addWidget(firmNameTextInputView_);

    loginTextInputView_ = new VLTextInputView(1, controlsContainerView_);
    loginTextInputView_->setIdentifier(QStringLiteral("loginTextInputView"));
    loginTextInputView_->setTitle(QStringLiteral("Login (Email)"));
    loginTextInputView_->setMaxChars(unsigned(VLMaxLoginLen));
    loginTextInputView_->setValueString(login_);
    loginTextInputView_->setValueDidChangeHandler([this](const QString& value) {
        login_ = value;
        validateSubmitConditions();
        updateBiometricsButton();
    });
    card->addWidget(loginTextInputView_);

    passwordTextInputView_ = new VLTextInputView(1, controlsContainerView_);
    passwordTextInputView_->setIdentifier(QStringLiteral("passwordTextInputView"));
    passwordTextInputView_->setTitle(QStringLiteral("Password"));
    passwordTextInputView_->setMaxChars(unsigned(VLMaxPasswordLen));
    passwordTextInputView_->setIconInactiveState(kitImageNamed(QStringLiteral("PasswordShowInactive")));
    passwordTextInputView_->setIconActiveState(kitImageNamed(QStringLiteral("PasswordShowActive")));
    passwordTextInputView_->setSecureText(true);
    // State 1 shows the password in clear; another state hides it again.
    passwordTextInputView_->setActionButtonDidClickHandler(
        [this](int state) { passwordTextInputView_->setSecureText(state != 1); });
    passwordTextInputView_->setValueDidChangeHandler([this](const QString& value) {
        password_ = value;
        // The user's own edit ends any stored session put here by code.
        if (!fillingPassword_) forgetStoredSession();
        validateSubmitConditions();
    });
    // The filter sits on the inner text widget, where the keys arrive. It notes whether Return was
    // the last key, which the next-responder handler below needs.
    passwordTextInputView_->textEntryWidget()->installEventFilter(this);
    card->addWidget(passwordTextInputView_);

    autoLogoutOptionsTextInputView_ = new VLTextInputView(1, controlsContainerView_);
    autoLogoutOptionsTextInputView_->setIdentifier(QStringLiteral("autoLogoutOptionsTextInputView"));
    autoLogoutOptionsTextInputView_->setTitle(QStringLiteral("How long would you like to remain logged in?"));
    autoLogoutOptionsTextInputView_->setShouldDisplayPopupIcon(true);
    autoLogoutOptionsTextInputView_->setPopoverClass(
        &VLPopoverViewController::popoverControllerForParentTextInputWithSize);
    autoLogoutOptionsTextInputView_->setDelegate(this);
    autoLogoutOptionsTextInputView_->setValueString(autoLogoutOption_);
    autoLogoutOptionsTextInputView_->setValueDidChangeHandler(
        [this](const QString& value) { autoLogoutOption_ = value; });
    card->addWidget(autoLogoutOptionsTextInputView_);
    card->addSpacing(16);

    submitButton_ = new VLButton(controlsContainerView_);
    submitButton_->setText(QString::fromUtf8(kSignInTitle));
    submitButton_->setMinimumHeight(40);
    submitButton_->setButtonDidClickHandler([this] { submitButtonDidClick(); });
    submitButton_->installEventFilter(this);
    card->addWidget(submitButton_);

    // A keyring that keeps the sign-in waiting (its prompt on a screen
    // nobody sees, a service slow to start) is said, not left as silence.
    keyringWaitLabel_ = new QLabel(QString::fromUtf8(kWaitingForKeyringText), controlsContainerView_);
    keyringWaitLabel_->setObjectName(QStringLiteral("keyringWait"));
    keyringWaitLabel_->setFont(font::vl_regularFontWithSize(13));
    keyringWaitLabel_->setTextFormat(Qt::PlainText);
    keyringWaitLabel_->setAlignment(Qt::AlignCenter);
    keyringWaitLabel_->setWordWrap(true);
    keyringWaitLabel_->hide();
    card->addWidget(keyringWaitLabel_);
    // The observer can be called from outside at a time this object does not choose, so it holds
    // the label weakly.
    QPointer<QLabel> waitLine(keyringWaitLabel_);
    keyringObserver_ = platform::Keychain::addSlowAnswerObserver([waitLine](bool waiting) {
        if (!waitLine) return;
        waitLine->setVisible(waiting);
        // Painted now: the keyring's wait runs no input, and the window is
        // otherwise only repainted when the wait is over.
        waitLine->repaint();
    });

    biometricsButton_ = new VLButton(controlsContainerView_);
    biometricsButton_->setVl_type(VLButtonTypeText);
    biometricsButton_->setText(QStringLiteral("SIGN IN WITH BIOMETRICS"));
    biometricsButton_->setButtonDidClickHandler([this] { biometricsAuthButtonDidClick(); });
    card->addWidget(biometricsButton_);

    // Tab from field to field, Return moves on; Return in the password
    // field signs in.
    firmNameTextInputView_->setNextResponderHandler([this] { loginTextInputView_->becomeFirstResponder(); });
    loginTextInputView_->setNextResponderHandler([this] { passwordTextInputView_->becomeFirstResponder(); });
    passwordTextInputView_->setNextResponderHandler([this] {
        // Moving on happens for Tab as well as Return, and this handler is not told which.
        // eventFilter has noted it; the note is cleared so that one press starts one sign-in.
        if (passwordReturnPressed_) {
            passwordReturnPressed_ = false;
            submitButtonDidClick();
        }
    });
    // The keyboard starts where the user has something to type. Not a focus
    // proxy: a screen with one drops the controls that take focus from Tab
    // only (the chooser, the button) out of Qt's Tab chain.
    // The input itself, never its field: an empty input hides its field
    // under the title, and a hidden widget takes no focus; the input shows
    // its field when it gets the keyboard.
    QWidget* start = firmName_.isEmpty() ? firmNameTextInputView_
                     : login_.isEmpty()  ? loginTextInputView_
                                         : passwordTextInputView_;
    // With firm and e-mail remembered this is the password; with nothing remembered it is the
    // firm. The failure paths of a sign-in point the same property at another input.
    setProperty(kInitialFocusProperty, QVariant::fromValue<QObject*>(start));

    // The handlers were attached after the first values were set, so the button states are worked
    // out once here.
    validateSubmitConditions();
    updateBiometricsButton();

    // The start-at-login check waits for the network.
    QPointer<VLLoginViewController> self(this);
    // The flag is raised after the check, whether or not it started a sign-in. checkBiometrics
    // waits for it and then reads skipUI_, which is settled by that time.
    VLInternetReachability::onInternetBecomeReachableExecuteBlock(this, [self] {
        if (!self) return;
        self->checkAutoLogin();
        self->autoLoginChecked_ = true;
    });
}

// A widget gets a show event each time it is shown again; appeared_ limits the biometric prompt at
// start to the first.
void VLLoginViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (appeared_) return;
    appeared_ = true;
    checkBiometrics();
}

bool VLLoginViewController::focusNextPrevChild(bool next) {
    // Tab goes round the card in reading order, worked out at each press.
    // Qt's own chain cannot be kept: an input hands the keyboard to its field
    // through a focus proxy only while the field shows, so the chain changes
    // as fields fill and empty, and a form shown with a remembered firm and
    // e-mail started from another chain than an empty one.
    return focuschain::focusNextInReadingOrder(this, next, {controlsContainerView_});
}

// A key in the password field is noted and passed on, so typing works as usual, and each further
// key press overwrites the note. Return on the submit button is consumed even while the button is
// disabled, so it goes nowhere else.
bool VLLoginViewController::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const bool isReturn = key == Qt::Key_Return || key == Qt::Key_Enter;
        if (watched == passwordTextInputView_->textEntryWidget()) {
            passwordReturnPressed_ = isReturn;
        } else if (watched == submitButton_ && isReturn) {
            if (submitButton_->isEnabled()) submitButtonDidClick();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The stored item must match the form exactly, letter case included. The policy question comes
// last and is asked only for a matching item. A true result also means that loginItem() held a
// value, which biometricsAuthButtonDidClick relies on.
bool VLLoginViewController::isBiometricsAuthAvailable() const {
    const auto item = authManager_->loginItem();
    return item && item->isBiometricsAuthEnabled && item->firm() == firmName_ && item->login() == login_ &&
           authManager_->canEvaluteBiometricsAuthPolicy();
}

void VLLoginViewController::updateBiometricsButton() {
    if (biometricsButton_) biometricsButton_->setVisible(isBiometricsAuthAvailable());
}

// controlsEnabled_ is part of the condition so that a value changed during a sign-in cannot enable
// the button early. The placeholder of a stored session counts as a password.
void VLLoginViewController::validateSubmitConditions() {
    submitButton_->setEnabled(controlsEnabled_ && !firmName_.isEmpty() && !login_.isEmpty() && !password_.isEmpty());
}

// The flag is set first because validateSubmitConditions reads it. On enabling, the submit button
// is switched on with the rest and then judged again, so it ends up disabled if a field is empty.
void VLLoginViewController::enableControls(bool enable) {
    controlsEnabled_ = enable;
    // The greyed form says why: the sign-in waits for the portal.
    submitButton_->setText(enable ? QString::fromUtf8(kSignInTitle) : QString::fromUtf8(kSigningInTitle));
    submitButton_->setEnabled(enable);
    biometricsButton_->setEnabled(enable);
    firmNameTextInputView_->setEnabled(enable);
    loginTextInputView_->setEnabled(enable);
    passwordTextInputView_->setEnabled(enable);
    autoLogoutOptionsTextInputView_->setEnabled(enable);
    if (enable) validateSubmitConditions();
}

// The flag tells the input's change handler that this is not the user's edit; without it the
// handler would drop the stored session being filled in. password_ is set here as well, so it is
// right whether or not the handler ran.
void VLLoginViewController::fillPassword(const QString& text) {
    fillingPassword_ = true;
    passwordTextInputView_->setValueString(text);
    password_ = text;
    fillingPassword_ = false;
}

// The placeholder test comes before the token is cleared, since it needs the token. Only a
// placeholder is wiped from the field: a password the user has just typed is already in password_,
// differs from it and stays. Wiping goes through fillPassword, so the change handler does not call
// back into this method.
void VLLoginViewController::forgetStoredSession() {
    const bool placeholderShown = !authToken_.isEmpty() && password_ == QLatin1String(kPasswordPlaceholder);
    authToken_.clear();
    skipUI_ = false;
    credentialsForMigration_.reset();
    if (placeholderShown) fillPassword(QString());
}

// ---- Sign-in ----

void VLLoginViewController::submitButtonDidClick() {
    // Reached from the button, the Return key, the automatic sign-in and biometrics, so the fields
    // are checked again here and not left to the button's state. A token can stand in for the
    // password.
    if (login_.isEmpty() || (password_.isEmpty() && authToken_.isEmpty()) || firmName_.isEmpty()) return;
    // signingIn_ stays set through the 2-step dialog, and controlsEnabled_ is also false while
    // biometric credentials load; in both cases a further submit is ignored.
    if (!controlsEnabled_ || signingIn_) return;

    auto* window = delegate_->mainWindowController();
    // The firm becomes a host name: only a DNS label is one.
    const QString firm = firmName_.trimmed();
    if (!VLAPIClient::isValidFirmName(firm)) {
        if (!authToken_.isEmpty()) forgetStoredSession();
        window->presentModalError(invalidFirmError());
        return;
    }

    // The first try goes out without a code. If the portal wants one, verify2FAcode fills it in
    // and repeats the login, so a code left from an earlier try must not remain.
    code2FA_.clear();
    signingIn_ = true;
    enableControls(false);
    // Noted now, because the members it is read from may have changed when the answers arrive.
    const bool usedStoredSession = !authToken_.isEmpty() || skipUI_ || credentialsForMigration_.has_value();
    QPointer<VLLoginViewController> self(this);
    userService_->checkFirmName(firm, [self, firm, usedStoredSession](const std::optional<Error>& error) {
        if (!self) return;
        auto* window = self->delegate_->mainWindowController();
        if (error) {
            self->signingIn_ = false;
            // A stored session is not tried twice. Its placeholder leaves the field, so the
            // enableControls call below keeps the submit button disabled until a password is
            // typed.
            if (usedStoredSession) self->forgetStoredSession();
            self->setProperty(kInitialFocusProperty, QVariant::fromValue<QObject*>(self->firmNameTextInputView_));
            window->presentModalError(*error);
            self->enableControls(true);
            return;
        }
        // Set once the firm check has passed, and before the login call that follows. A refused
        // firm leaves the client's firm name as it was.
        VLAPIClient::setFirmName(firm);
        // This handler also runs on success, with no error, and then leaves the rest to
        // loginSucceeded. It is not called when a code is requested, so the form stays greyed
        // behind the 2-step dialog.
        self->performLoginWithErrorHandler([self, usedStoredSession](const std::optional<Error>& loginError) {
            if (!self || !loginError) return;
            self->signingIn_ = false;
            self->credentialsForMigration_.reset();
            if (usedStoredSession) self->forgetStoredSession();
            // The keyboard goes back to the password once the error is read.
            self->setProperty(kInitialFocusProperty, QVariant::fromValue<QObject*>(self->passwordTextInputView_));
            self->delegate_->mainWindowController()->presentModalError(*loginError);
            self->enableControls(true);
        });
    });
}

// Makes one login call from the current members, with three ways out. A request for a code opens
// the dialog and leaves the handler uncalled; an error goes to the handler; success calls the
// handler with no error and then loginSucceeded. verify2FAcode uses it again with a code and a
// handler of its own.
void VLLoginViewController::performLoginWithErrorHandler(ErrorHandler handler) {
    // The chosen option in seconds, for example 28800 for "8 hours".
    const auto duration = qint64(autoLogoutIntervalByOptionName(autoLogoutOption_));
    QPointer<VLLoginViewController> self(this);
    userService_->loginWithUsername(login_, password_, authToken_, code2FA_, duration,
                                    [self, handler](User* user, const std::optional<Error>& error, bool needsCode2FA) {
                                        if (!self) return;
                                        // Tested before the error, so an error that comes along
                                        // with a code request is not shown.
                                        if (needsCode2FA) {
                                            self->request2FAcode();
                                            return;
                                        }
                                        std::optional<Error> result = error;
                                        // No error but no complete user is no sign-in either.
                                        if (!result && !user) {
                                            result = error::vl_errorWithDomain(
                                                VLParsingErrorDomain(),
                                                QString::fromLatin1(VLInvalidServerResponseMessage));
                                        }
                                        // The handler goes first: after a 2-step sign-in it closes
                                        // the dialog, which has to happen before the files list
                                        // takes over the window.
                                        handler(result);
                                        if (result) return;
                                        self->loginSucceeded(user);
                                    });
}

// Runs after each successful login, with or without a code. It saves the firm and e-mail for the
// next form, sets the auto-logout, gathers what the offers need, and then changes screens. The
// user must not be null, which performLoginWithErrorHandler has checked.
void VLLoginViewController::loginSucceeded(User* user) {
    signingIn_ = false;
    {
        auto settings = AppDelegate::defaults();
        settings->setValue(QString::fromLatin1(kLastLoginFirm), firmName_.trimmed());
        settings->setValue(QString::fromLatin1(kLastLoginEmail), login_);
    }
    // An automatic sign-in gets 604800 seconds whatever the list shows; a sign-in by hand with "8
    // hours" gets 28800.
    delegate_->setAutologoutInterval(skipUI_ ? kAutomaticSignInInterval
                                             : autoLogoutIntervalByOptionName(autoLogoutOption_));

    // What follows must not depend on this screen, which the files list
    // replaces now.
    SignInOffers offers(delegate_, firmName_.trimmed(), login_, user->authToken());
    // Copied before the screen changes, as it decides about the offers afterwards.
    const bool automatic = skipUI_;
    // Has to come before the screen changes, because it reads credentialsForMigration_ from this
    // object.
    migrateBiometricsAuthIfNeeded(user);

    // The files list is in place before the notification goes out, so its receivers find the new
    // screen.
    delegate_->mainWindowController()->presentFilesListViewController();
    NotificationCenter::defaultCenter().post(QString::fromLatin1(VLUserDidLoginNotification));

    tellOnceIfSignInNotRemembered();
    // Offers ask the user something, so they follow a sign-in made by hand or with biometrics.
    // After an automatic one, at most a remembered drive is reconnected.
    if (!automatic) {
        offers.proposeBiometricsAuth();
        offers.proposeInstallPrinterDriver();
        offers.proposeConnectVelloraDrive();
    } else {
        offers.reconnectDriveIfRemembered();
    }
}

void VLLoginViewController::tellOnceIfSignInNotRemembered() {
    // Tested before the static flag, so a sign-in that was remembered does not use up the one
    // message. The flag is shared by all sign-in screens of the process.
    if (!userService_->signInNotRemembered()) return;
    // Once per run: the keyring (no Secret Service, or its prompt cancelled)
    // answers every sign-in the same way.
    static bool told = false;
    if (told) return;
    told = true;
    delegate_->mainWindowController()->presentModalMessage(
        QStringLiteral("The desktop keyring did not store your sign-in, so Vellora will not sign you in when you "
                       "log in to this computer. Launch at login is off."),
        QStringLiteral("Sign-in not remembered"));
}

// Rewrites older stored credentials to hold the token of the login that just succeeded. There is
// something to do only when biometrics loaded an item whose needsMigration() was true.
void VLLoginViewController::migrateBiometricsAuthIfNeeded(User* user) {
    if (!credentialsForMigration_) return;
    VLCredentials credentials = *credentialsForMigration_;
    credentials.migrateToAuthToken(user->authToken());
    // A manager of its own, kept alive by the callback that captures it, because authManager_ goes
    // away with this screen and the save may end later.
    auto manager = std::make_shared<VLAuthManager>();
    QPointer<VLMainWindowController> window(delegate_->mainWindowController());
    manager->saveCredentials(credentials, [manager, window](const std::optional<Error>& error) {
        if (!error) return;
        const Error shown = *error;
        // Shown from the event loop and not from inside the save's callback. The error is copied,
        // as the reference ends with that callback, and the timer is dropped if the window is gone
        // by then.
        QTimer::singleShot(0, window, [window, shown] {
            if (window) window->presentModalError(shown);
        });
    });
}

// ---- 2-step verification ----

void VLLoginViewController::request2FAcode() {
    // The portal asked again: the open dialog takes the new try.
    if (twoFactorDialog_ && twoFactorViewController_) {
        // When a code is asked for again, verify2FAcode's handler is not called, so the end of the
        // check is recorded here. Otherwise checkingCode_ would stay set, and the next code and
        // the close button would be ignored.
        setCheckingCode(false);
        twoFactorViewController_->setEnabled(true);
        twoFactorViewController_->codeInputView()->becomeFirstResponder();
        return;
    }
    auto* codeViewController = new VLRequest2FAcodeViewController;
    codeViewController->setDelegate(this);
    // Holds the app delegate and not this screen, so opening an address does not depend on the
    // form.
    codeViewController->setUrlOpener([delegate = QPointer<AppDelegate>(delegate_)](const QString& address) {
        if (delegate) delegate->openUrl(QUrl(address));
    });
    auto* dialog = new VLModalWindowController(codeViewController);
    dialog->setModalTitle(QStringLiteral("2-Step Verification"));
    QPointer<VLLoginViewController> self(this);
    // Closing by the title button takes the same way as closing from the view. The null argument
    // is fine because the receiver does not use it.
    dialog->setCloseButtonDidClickHandler([self] {
        if (self) self->shouldCloseRequest2FAcodeViewController(nullptr);
    });
    // Stored before the dialog is presented, so that a dismissal or another code request finds it
    // even if it is still queued.
    twoFactorDialog_ = dialog;
    twoFactorViewController_ = codeViewController;
    delegate_->mainWindowController()->presentModalWindowController(dialog);
}

void VLLoginViewController::dismiss2FAcodeDialog() {
    auto* window = delegate_->mainWindowController();
    // The members are cleared before the dialog is closed, so a call that comes back in here
    // during the closing finds no dialog and returns.
    VLModalWindowController* dialog = twoFactorDialog_;
    twoFactorDialog_ = nullptr;
    twoFactorViewController_ = nullptr;
    if (!dialog || !window) return;
    // Dismissing acts on whatever dialog is in front, so it is used only when that is this one.
    // Otherwise another message, such as an error, would be closed in its place.
    if (window->currentModalWindowController() == dialog) {
        window->dismissModalWindowController();
    } else {
        dialog->deleteLater();  // still queued: it never shows
    }
}

// Repeats the login with the same firm, e-mail, password or token, plus the code. The completion
// is called with an error alone: on success the dialog is closed instead, and if the portal asks
// for a code again, request2FAcode prepares the open dialog for it.
void VLLoginViewController::verify2FAcode(const QString& code, std::function<void(const Error&)> completion) {
    if (checkingCode_) return;
    // performLoginWithErrorHandler reads the code from this member, so it has to be set before the
    // call.
    code2FA_ = code;
    setCheckingCode(true);
    QPointer<VLLoginViewController> self(this);
    performLoginWithErrorHandler([self, completion](const std::optional<Error>& error) {
        if (!self) return;
        self->setCheckingCode(false);
        if (error) {
            if (completion) completion(*error);
            return;
        }
        // loginSucceeded runs right after this handler returns.
        self->dismiss2FAcodeDialog();
        self->enableControls(true);
    });
}

void VLLoginViewController::shouldCloseRequest2FAcodeViewController(VLRequest2FAcodeViewController*) {
    // The answer to a code being checked decides: it signs in, or shows its
    // refusal in the dialog, which can be closed then.
    if (checkingCode_) return;
    dismiss2FAcodeDialog();
    // Giving up the code ends the whole sign-in. With the flag left set, submitButtonDidClick
    // would ignore the next try.
    signingIn_ = false;
    enableControls(true);
}

// The close button is greyed for as long as shouldCloseRequest2FAcodeViewController would refuse
// to close. The dialog may already be gone, in which case the flag alone changes.
void VLLoginViewController::setCheckingCode(bool checking) {
    checkingCode_ = checking;
    if (twoFactorDialog_) twoFactorDialog_->closeButton()->setEnabled(!checking);
}

// ---- The auto-logout list ----

void VLLoginViewController::popoverWillAppear(VLPopoverViewControllerProtocol* popoverViewController) {
    if (auto* list = dynamic_cast<VLPopoverViewController*>(popoverViewController)) {
        list->setSizeToFitContent(true);
        list->setDelegate(this);
    }
}

// Row count, row texts and selection come from the same autoLogoutOptions list, so a row number
// means the same in each of these methods: row 2 is "8 hours".
std::int64_t VLLoginViewController::numberOfRowsInPopoverViewController(VLPopoverViewController*) {
    return autoLogoutOptions().size();
}

void VLLoginViewController::popoverViewControllerWouldInitializeCellView(VLPopoverViewController*,
                                                                         VLPopoverCellView& cellView,
                                                                         std::int64_t row) {
    const QStringList options = autoLogoutOptions();
    if (row >= 0 && row < options.size()) cellView.titleLabel.setText(options[row]);
}

// Gives -1 if the current text is not in the list.
std::int64_t VLLoginViewController::initiallySelectedRowForPopoverViewController(VLPopoverViewController*) {
    return autoLogoutOptions().indexOf(autoLogoutOption_);
}

void VLLoginViewController::popoverViewControllerDidSelectRow(VLPopoverViewController*, std::int64_t row) {
    const QStringList options = autoLogoutOptions();
    // The choice is written to the input alone; autoLogoutOption_ is assigned in that input's
    // change handler.
    if (row >= 0 && row < options.size()) autoLogoutOptionsTextInputView_->setValueString(options[row]);
}

// ---- Automatic and biometric sign-in ----

void VLLoginViewController::checkAutoLogin() {
    // Nothing happens unless the helper started the app. The flag is cleared before the
    // credentials are read, so a failed or unusable attempt is not repeated when a new sign-in
    // screen appears.
    if (!delegate_->isLaunchedFromHelper()) return;
    // At most one automatic sign-in per start.
    delegate_->setIsLaunchedFromHelper(false);
    const auto credentials = authManager_->readLaunchAtLoginCredentials();
    if (!isUsable(credentials)) return;
    // Only for the firm and e-mail the form holds: a session is never sent
    // to another firm.
    if (firmName_.isEmpty() || login_.isEmpty() || !sameText(credentials->firm(), firmName_) ||
        !sameText(credentials->login(), login_))
        return;
    skipUI_ = true;
    // An item with just a token shows the placeholder, which keeps password_ from being empty; an
    // older item fills in its real password.
    fillPassword(credentials->password().isEmpty() ? QString::fromLatin1(kPasswordPlaceholder)
                                                   : credentials->password());
    // The token has to be in place before the submit, which takes a set token as the sign of a
    // stored session.
    authToken_ = credentials->authToken();
    submitButtonDidClick();
}

// Waits for the network and for the automatic check, which hangs on the same network event. If
// that check has not run yet, this one starts over after 1000 ms. Once skipUI_ is set the prompt
// is left out, as an automatic sign-in has already been started.
void VLLoginViewController::checkBiometrics() {
    QPointer<VLLoginViewController> self(this);
    VLInternetReachability::onInternetBecomeReachableExecuteBlock(this, [self] {
        if (!self) return;
        if (!self->autoLoginChecked_) {
            QTimer::singleShot(1000, self, [self] {
                if (self) self->checkBiometrics();
            });
            return;
        }
        if (!self->skipUI_) self->biometricsAuthButtonDidClick();
    });
}

void VLLoginViewController::biometricsAuthButtonDidClick() {
    if (!isBiometricsAuthAvailable() || !controlsEnabled_) return;
    const auto item = authManager_->loginItem();
    // Keeps the form from being edited or submitted while the credentials are loaded.
    enableControls(false);
    QPointer<VLLoginViewController> self(this);
    authManager_->loadCredentialsForLoginItem(*item, [self](std::optional<VLCredentials> credentials) {
        // The work moves to the event loop, out of the manager's callback, with its own copy of
        // the credentials. It is dropped if the screen is gone by then.
        QTimer::singleShot(0, self, [self, credentials] {
            if (!self) return;
            // Comes before the submit, which returns at once while the controls are disabled. It
            // also gives the form back when no usable credentials came, for instance after a
            // refused prompt.
            self->enableControls(true);
            if (!isUsable(credentials)) return;
            self->fillPassword(credentials->password().isEmpty() ? QString::fromLatin1(kPasswordPlaceholder)
                                                                 : credentials->password());
            self->authToken_ = credentials->authToken();
            // Kept until the login succeeds, since migration needs the new user's token. skipUI_
            // is left alone, so this counts as a sign-in by the user, with the chosen auto-logout
            // and the offers.
            if (credentials->needsMigration()) self->credentialsForMigration_ = credentials;
            self->submitButtonDidClick();
        });
    });
}

}  // namespace vellora
