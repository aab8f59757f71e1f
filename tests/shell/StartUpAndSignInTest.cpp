// Start-up order, the sign-in paths typed by keys, and the 2-step dialog.

#include "ShellFixture.h"

#include "shell/VLRequest2FAcodeViewController.h"

#include "services/support/NotificationCenter.h"

#include "Keychain.h"

#include <QApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include <functional>
#include <utility>

#include <gtest/gtest.h>

namespace vellora::test {
namespace {

using portal::Fault;

// Start-up tests run the app through the fixture: launch() brings up the delegate, window and
// sign-in screen, and destroying the delegate ends that run, so a second launch() stands for the
// next start with whatever settings the first one left behind.
class StartUpTest : public ShellFixture {};

TEST_F(StartUpTest, PlainStartShowsWindowWithSignInScreenAndTitle) {
    launch();
    EXPECT_TRUE(window()->isVisible());
    EXPECT_FALSE(delegate->isLaunchedFromHelper());
    EXPECT_EQ(window()->windowTitle(), QStringLiteral("Vellora v.") + AppDelegate::shortVersion());
    // Nobody has signed in yet, so no interval is set. The choice made on the sign-in form sets
    // it: "30 minutes" becomes 1800 in the typed sign-in test.
    EXPECT_EQ(delegate->autologoutInterval(), 0);
    // The file manager extension's once-flag is bookkeeping only.
    EXPECT_TRUE(AppDelegate::defaults()->value(QStringLiteral("finderSyncExtensionEnabledOnce")).toBool());
}

TEST_F(StartUpTest, HelperStartStaysHiddenClearsTheMarkAndNextStartIsNormal) {
    // The mark has to be in the shared settings before launch(), because start-up takes it from
    // there and deletes it.
    markLaunchedFromHelper();
    // Offline at first: the sign-in screen waits for the network before it
    // reads (and clears) the helper's flag.
    bool online = false;
    // The probe reads the local variable by reference, so setting it to true later is noticed at
    // the next retry. The 10 ms interval keeps that retry well within the wait.
    VLInternetReachability::setProbe([&online] { return online; });
    VLInternetReachability::setRetryInterval(std::chrono::milliseconds(10));
    launch();
    EXPECT_FALSE(window()->isVisible());
    EXPECT_TRUE(delegate->isLaunchedFromHelper());
    EXPECT_FALSE(loginScreen()->autoLoginChecked());
    // The mark passes through two places. Start-up has already removed it from the shared
    // settings, while the delegate still holds its own flag until the automatic sign-in has been
    // considered.
    EXPECT_FALSE(platform::sharedGroupDefaults()->contains(QString::fromLatin1(VLLaunchedFromHelperSharedDefaultsKey)));
    online = true;
    ASSERT_TRUE(waitUntil([this] { return loginScreen()->autoLoginChecked(); }));
    // One automatic sign-in at most per start: the screen took the flag.
    EXPECT_FALSE(delegate->isLaunchedFromHelper());
    // The interval is static and outlives this test, so it is put back before the tests that
    // follow.
    VLInternetReachability::setRetryInterval(std::chrono::milliseconds(1000));

    // A dialog that arrives while hidden waits for the window.
    controller()->presentModalErrorMessage(QStringLiteral("waiting"));
    EXPECT_EQ(dialog(), nullptr);
    delegate->activateApplication();
    EXPECT_TRUE(window()->isVisible());
    EXPECT_EQ(dialogText(), QStringLiteral("waiting"));

    // The first run must be gone before the second launch. Its mark was deleted at start-up, so
    // this start finds none and shows its window.
    delegate.reset();
    launch();
    EXPECT_TRUE(window()->isVisible());
    EXPECT_FALSE(delegate->isLaunchedFromHelper());
}

TEST_F(StartUpTest, ClosingTheWindowHidesItAndTheAppGoesOn) {
    launch();
    window()->close();
    EXPECT_FALSE(window()->isVisible());
    // An empty list means that closing the window asked for no exit, which is what keeps the app
    // running hidden.
    EXPECT_TRUE(exitStatuses.isEmpty());
    delegate->handleOpenFilesRequest({});  // a second start with no files
    EXPECT_TRUE(window()->isVisible());
}

class SignInTest : public ShellFixture {};

TEST_F(SignInTest, TypedPasswordSignInShowsFilesListAndRemembersFirmAndEmail) {
    launch();
    auto* screen = loginScreen();
    // The chooser is set before typeSignIn submits the form, since the sign-in takes the interval
    // from it: 30 minutes times 60 gives the 1800 seconds expected below.
    screen->autoLogoutOptionsTextInputView()->setValueString(QStringLiteral("30 minutes"));
    typeSignIn(QStringLiteral("demo"), QStringLiteral("demo@example.com"), QStringLiteral("demo-password"));
    ASSERT_TRUE(waitUntil([this] { return filesList() != nullptr; }));
    EXPECT_TRUE(signedIn());
    EXPECT_EQ(delegate->autologoutInterval(), 1800);
    // A non-zero interval has to arm the timer as well as be stored, or the automatic sign-out
    // would not happen.
    EXPECT_TRUE(delegate->isAutologoutTimerArmed());
    EXPECT_EQ(VLAPIClient::firmName().value_or(QString()), QStringLiteral("demo"));
    auto settings = AppDelegate::defaults();
    EXPECT_EQ(settings->value(QStringLiteral("lastLoginFirm")).toString(), QStringLiteral("demo"));
    EXPECT_EQ(settings->value(QStringLiteral("lastLoginEmail")).toString(), QStringLiteral("demo@example.com"));
    // The offer of the drive follows (biometrics are unavailable here, the
    // printer driver has nothing to install).
    EXPECT_EQ(dialogTitle(), QStringLiteral("Vellora Linux Application network drive connection"));
}

TEST_F(SignInTest, RefusedSignInsShowTheirErrorAndKeepTheForm) {
    // The portal accepts this user's password, so the refusal comes after the sign-in request was
    // sent. That makes this row differ from a wrong password although both send the request.
    portal->withState([](portal::PortalState& state) {
        state.firm("demo")->users.push_back(
            {{"id", 13},
             {"email", "client@example.com"},
             {"password", "client-password"},
             {"actor_id", 23},
             {"actor_type", "Client"},
             {"full_name", "Cleo Client"},
             {"policy", {{"can_create_directory", false}, {"can_create_document", false}}}});
    });
    // Each row is a refusal at a different stage. The firm is checked before the password goes
    // out, so the two rows with a bad firm expect no token request, and the keyboard returns to
    // the firm field instead of the password.
    struct Case {
        const char* name;
        QString firm;
        QString email;
        QString password;
        QString message;
        bool signInSent;
        bool keyboardOnPassword;  // else on the firm
    };
    const Case cases[] = {
        {"wrong password", "demo", "demo@example.com", "nope", "Invalid login (email) or password", true, true},
        {"unknown firm", "nosuchfirm", "demo@example.com", "demo-password", "Invalid firm domain", false, false},
        {"firm that is no DNS label", "de mo!", "demo@example.com", "demo-password", "Invalid firm domain", false,
         false},
        {"client account", "demo", "client@example.com", "client-password",
         "Access Denied. Your user permissions don't allow you to access the application", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The portal lives on from row to row while the app is rebuilt, so requests of an earlier
        // row would otherwise count in this one's check.
        portal->clearRequests();
        launch();
        typeSignIn(c.firm, c.email, c.password);
        ASSERT_TRUE(waitUntil([this] { return dialog() != nullptr; }));
        EXPECT_EQ(dialogTitle(), QStringLiteral("Error"));
        EXPECT_EQ(dialogText(), c.message);
        EXPECT_EQ(requestsTo("POST", "/api/v1/auth_tokens") > 0, c.signInSent);
        EXPECT_FALSE(signedIn());
        dialog()->confirmButtonDidClick();
        // The refused password stays in the form, so the user can correct one field without typing
        // all three again.
        EXPECT_EQ(loginScreen()->password(), c.password);
        EXPECT_TRUE(loginScreen()->controlsEnabled());
        EXPECT_TRUE(loginScreen()->submitButton()->isEnabled());
        // The keyboard is back where the fix is typed.
        QWidget* expected = c.keyboardOnPassword ? loginScreen()->passwordTextInputView()->textEntryWidget()
                                                 : loginScreen()->firmNameTextInputView()->textEntryWidget();
        EXPECT_EQ(QApplication::focusWidget(), expected);
        // The app is destroyed and its leftover events handled before the next row launches, so
        // that two runs do not overlap.
        delegate.reset();
        QCoreApplication::processEvents();
    }
}

TEST_F(SignInTest, SignInWithoutACompleteUserIsAFailure) {
    // The firm answer lacks its owner: no complete user, no sign-in.
    portal->addFault(Fault{"GET", "/api/v1/firm", 1, Fault::Kind::status, 200, R"({"firm": {"id": 1}})"});
    launch();
    typeSignIn(QStringLiteral("demo"), QStringLiteral("demo@example.com"), QStringLiteral("demo-password"));
    ASSERT_TRUE(waitUntil([this] { return dialog() != nullptr; }));
    EXPECT_EQ(dialogText(), QStringLiteral("Invalid server response."));
    EXPECT_NE(loginScreen(), nullptr);
    // The token request was answered normally before this point, so this checks that a sign-in
    // failing at a later step leaves no half-open session.
    EXPECT_FALSE(signedIn());
}

TEST_F(SignInTest, KeyboardAloneReachesTheSignInButtonAndSignsIn) {
    launch();
    auto* screen = loginScreen();
    type(screen->firmNameTextInputView(), QStringLiteral("demo"));
    QTest::keyClick(screen->firmNameTextInputView()->textEntryWidget(), Qt::Key_Return);  // on to the login
    // From here the keys go to whatever widget has the focus, not to a named field. If Return or
    // Tab moved it wrongly, the text would land elsewhere and the password check below would fail.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("demo@example.com"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("demo-password"));
    EXPECT_EQ(screen->password(), QStringLiteral("demo-password"));
    // The chooser lies between the password and the button, so two Tabs are enough. The bound of
    // four makes a broken Tab order fail at the next assertion instead of looping forever.
    for (int i = 0; i < 4 && QApplication::focusWidget() != screen->submitButton(); ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), screen->submitButton());
    QTest::keyClick(screen->submitButton(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([this] { return filesList() != nullptr; }));
}

// The form keeps one Tab round, forwards and back, however it was shown:
// its inputs hand the keyboard to their fields only while those show, so a
// form shown with its firm and e-mail filled in used to go round the three
// fields and never reach the chooser or SIGN IN.
TEST_F(SignInTest, TabGoesRoundTheFormInOneOrderHoweverItWasShown) {
    // Each row brings the form up by another route and leaves it without a dialog. The shared
    // steps below then fill what is missing and expect the same Tab order for all of them.
    struct Case {
        const char* name;
        std::function<void()> show;
    };
    const Case cases[] = {
        {"a first start", [this] { launch(); }},
        {"a start with a remembered firm and e-mail",
         [this] {
             setLastLogin(QStringLiteral("demo"), QStringLiteral("demo@example.com"));
             launch();
         }},
        {"Sign Out",
         [this] {
             launch();
             signInDemo();
             controller()->askToSignOut();
             ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr; }));
         }},
        {"an expired session",
         [this] {
             launch();
             signInDemo();
             // Posting the notification by hand stands for the portal refusing the session's
             // token. The dialog it raises has to be dismissed, because it would hold the keyboard
             // and the form could not be tabbed through.
             NotificationCenter::defaultCenter().post(QString::fromLatin1(VLAPIClientUnauthorizedNotification));
             ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr && dialog() != nullptr; }));
             dialog()->confirmButtonDidClick();
         }},
        {"a failed sign-in",
         [this] {
             launch();
             typeSignIn(QStringLiteral("demo"), QStringLiteral("demo@example.com"), QStringLiteral("wrong"));
             ASSERT_TRUE(waitUntil([this] { return dialog() != nullptr; }));
             dialog()->confirmButtonDidClick();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An ASSERT that fails inside the lambda returns from the lambda alone. This wrapper turns
        // that into an end of the test, so the steps below do not run on a screen that was not
        // reached.
        ASSERT_NO_FATAL_FAILURE(c.show());
        VLLoginViewController* screen = loginScreen();
        ASSERT_NE(screen, nullptr);
        ASSERT_EQ(dialog(), nullptr);
        // Firm and e-mail are typed only where the form came up without them, so remembered values
        // stay as the app filled them in and are not typed twice.
        if (screen->firmName().isEmpty()) type(screen->firmNameTextInputView(), QStringLiteral("demo"));
        if (screen->login().isEmpty()) type(screen->loginTextInputView(), QStringLiteral("demo@example.com"));
        // A failed sign-in leaves its password in the field, and typing would add to it: "wrong"
        // would become "wrongdemo-password". Typing the password last also leaves the focus there,
        // where both rounds start.
        screen->passwordTextInputView()->setValueString(QString());
        type(screen->passwordTextInputView(), QStringLiteral("demo-password"));

        // The focus sits on an input's inner field, not on the input itself, so a stop is matched
        // by ancestry. Any other widget is reported by its class name, which shows in the failure
        // message where the focus strayed.
        auto stopName = [screen](QWidget* w) -> QString {
            const std::pair<VLTextInputView*, const char*> inputs[] = {
                {screen->firmNameTextInputView(), "firm"},
                {screen->loginTextInputView(), "email"},
                {screen->passwordTextInputView(), "password"},
                {screen->autoLogoutOptionsTextInputView(), "chooser"}};
            for (const auto& [input, name] : inputs)
                if (w && (w == input || input->isAncestorOf(w))) return QString::fromLatin1(name);
            if (w == screen->submitButton()) return QStringLiteral("SIGN IN");
            return w ? QString::fromLatin1(w->metaObject()->className()) : QStringLiteral("nothing");
        };
        // The form has five stops, so five Tabs from the password end on the password again, and
        // the backward round can start from the same place. Qt takes Tab with Shift as a step
        // backwards.
        auto round = [&](Qt::KeyboardModifiers modifiers) {
            QStringList stops;
            for (int i = 0; i < 5; ++i) {
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, modifiers);
                stops.append(stopName(QApplication::focusWidget()));
            }
            return stops.join(QStringLiteral(", "));
        };
        EXPECT_EQ(round(Qt::NoModifier), QStringLiteral("chooser, SIGN IN, firm, email, password"));
        EXPECT_EQ(round(Qt::ShiftModifier), QStringLiteral("email, firm, SIGN IN, chooser, password"));

        // password, Tab, Tab, Space: signed in.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        EXPECT_TRUE(waitUntil([this] { return filesList() != nullptr; }));
        delegate.reset();
        QCoreApplication::processEvents();
        // The sign-in just made has stored its firm and e-mail. Without clearing them, the next
        // row would start with a filled form whatever its own set-up says.
        AppDelegate::defaults()->clear();
    }
}

TEST_F(SignInTest, ReturnWithAnEmptyFirmDoesNothing) {
    launch();
    type(loginScreen()->loginTextInputView(), QStringLiteral("demo@example.com"));
    type(loginScreen()->passwordTextInputView(), QStringLiteral("demo-password"));
    EXPECT_FALSE(loginScreen()->submitButton()->isEnabled());
    // Return in the password field is a second way to submit, apart from the button, so the
    // disabled button alone does not prove that the form cannot be sent.
    QTest::keyClick(loginScreen()->passwordTextInputView()->textEntryWidget(), Qt::Key_Return);
    // That nothing happens cannot be waited for as a condition, so the test gives a wrongly sent
    // request 50 ms to reach the portal before counting.
    QTest::qWait(50);
    EXPECT_EQ(requestsTo("GET", "/api/v1/subdomains"), 0);
    EXPECT_EQ(requestsTo("POST", "/api/v1/auth_tokens"), 0);
}

TEST_F(SignInTest, RememberedFirmAndEmailFillTheFormOnlyWhenBothAreUsable) {
    struct Case {
        const char* name;
        QString firm;
        QString email;
        QString shownFirm;
        QString shownEmail;
    };
    // The two values are used together or not at all: one missing or unusable value leaves both
    // fields empty. Blanks around the firm are trimmed first, so " demo " counts as "demo", while
    // dots and a slash cannot be part of a single DNS label.
    const Case cases[] = {
        {"both", "demo", "demo@example.com", "demo", "demo@example.com"},
        {"no e-mail", "demo", "", "", ""},
        {"no firm", "", "demo@example.com", "", ""},
        {"firm that is no DNS label", "evil.example.com/x", "demo@example.com", "", ""},
        {"firm with blanks around it", " demo ", "demo@example.com", "demo", "demo@example.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setLastLogin(c.firm, c.email);
        launch();
        EXPECT_EQ(loginScreen()->firmName(), c.shownFirm);
        EXPECT_EQ(loginScreen()->login(), c.shownEmail);
        delegate.reset();
        QCoreApplication::processEvents();
    }
}

class TwoStepTest : public ShellFixture {
protected:
    // Gives null both when no dialog is open and when the open one is of another kind, so tests
    // can use it to wait for the code dialog and to check that it has gone.
    VLRequest2FAcodeViewController* codeDialog() const {
        return dialog() ? qobject_cast<VLRequest2FAcodeViewController*>(dialog()->vc()) : nullptr;
    }
    // The code dialog must already be open. Typing adds to what the field holds, so a test that
    // tries another code after a refusal empties the field first. Return submits the code.
    void typeCode(const QString& code) {
        auto* input = codeDialog()->codeInputView();
        input->becomeFirstResponder();
        input->textEntryWidget()->setFocus();
        QTest::keyClicks(input->textEntryWidget(), code);
        QTest::keyClick(input->textEntryWidget(), Qt::Key_Return);
    }
};

TEST_F(TwoStepTest, CodeAskedInDialogWrongCodeShownUnderFieldRightCodeSignsIn) {
    launch();
    typeSignIn(QStringLiteral("demo"), QStringLiteral("otp@example.com"), QStringLiteral("otp-password"));
    ASSERT_TRUE(waitUntil([this] { return codeDialog() != nullptr; }));
    EXPECT_EQ(dialogTitle(), QStringLiteral("2-Step Verification"));
    EXPECT_FALSE(loginScreen()->controlsEnabled());

    // Five digits are refused by the dialog itself, with no request to the portal. The count of
    // requests after the next code confirms it.
    typeCode(QStringLiteral("12345"));
    QCoreApplication::processEvents();
    EXPECT_EQ(codeDialog()->codeInputView()->errorMessage(), QStringLiteral("Required"));

    codeDialog()->codeInputView()->setValueString(QString());
    typeCode(QStringLiteral("111111"));
    // The first request is the sign-in without a code, the second carries 111111. A third would
    // mean that the short code had been sent too.
    ASSERT_TRUE(waitUntil([this] { return requestsTo("POST", "/api/v1/auth_tokens") == 2; }));
    // The request is counted when it reaches the portal, which is before its answer is back in the
    // dialog, so the message needs a wait of its own.
    ASSERT_TRUE(waitUntil([this] { return !codeDialog()->codeInputView()->errorMessage().isEmpty(); }));
    // The portal's message as the error model composes it.
    EXPECT_EQ(codeDialog()->codeInputView()->errorMessage(), QStringLiteral("Invalid 2FA code[0]."));
    EXPECT_TRUE(codeDialog()->verifyButton()->isEnabled());

    codeDialog()->codeInputView()->setValueString(QString());
    typeCode(QStringLiteral("246810"));
    ASSERT_TRUE(waitUntil([this] { return filesList() != nullptr; }));
    EXPECT_TRUE(signedIn());
    EXPECT_EQ(codeDialog(), nullptr);
}

TEST_F(TwoStepTest, CodeValidationTable) {
    struct Case {
        QString text;
        QString message;
    };
    // Blanks do not count towards the length but do fail the digits check. " 12345 " has five
    // digits and is "Required", while " 123456 " has enough of them and is refused for its blanks.
    // An empty message means the code is accepted.
    const Case cases[] = {{"12345", "Required"},
                          {" 12345 ", "Required"},
                          {" 123456 ", "Only numbers supported"},
                          {"12a456", "Only numbers supported"},
                          {"246810", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(VLRequest2FAcodeViewController::validateCode(c.text), c.message);
    }
}

TEST_F(TwoStepTest, CancelReEnablesTheForm) {
    launch();
    typeSignIn(QStringLiteral("demo"), QStringLiteral("otp@example.com"), QStringLiteral("otp-password"));
    ASSERT_TRUE(waitUntil([this] { return codeDialog() != nullptr; }));
    codeDialog()->cancelButton()->click();
    // Cancelling sends nothing and closes the dialog within the click, so no wait is needed before
    // looking at the form.
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_TRUE(loginScreen()->controlsEnabled());
    EXPECT_TRUE(loginScreen()->submitButton()->isEnabled());
}

TEST_F(TwoStepTest, PortalAskingAgainReusesTheOpenDialog) {
    // The portal asks for a code at the first request as usual. This fault makes the request that
    // carries the code get the same question again instead of a session.
    portal->addFault(Fault{
        "POST", "/api/v1/auth_tokens", 2, Fault::Kind::status, 422,
        R"({"errors": {"general": [{"code": 0, "message": "Please, provide 2FA code", "reason": "two_factor_required"}]}})"});
    launch();
    typeSignIn(QStringLiteral("demo"), QStringLiteral("otp@example.com"), QStringLiteral("otp-password"));
    ASSERT_TRUE(waitUntil([this] { return codeDialog() != nullptr; }));
    VLModalWindowController* first = dialog();
    typeCode(QStringLiteral("246810"));
    ASSERT_TRUE(waitUntil([this] { return requestsTo("POST", "/api/v1/auth_tokens") == 2; }));
    ASSERT_TRUE(waitUntil([this] { return codeDialog() && codeDialog()->verifyButton()->isEnabled(); }));
    // The same window and an empty queue together show that the second question neither replaced
    // the dialog nor put another one behind it.
    EXPECT_EQ(dialog(), first);
    EXPECT_EQ(controller()->queuedModalWindowCount(), 0);
    typeCode(QStringLiteral("246810"));
    ASSERT_TRUE(waitUntil([this] { return filesList() != nullptr; }));
}

TEST_F(TwoStepTest, CloseAndEscapeWaitWhileACodeIsCheckedAndItsAnswerIsShown) {
    using portal::Fault;
    // The code's check answers late, refusing it; then a right code signs in.
    Fault slow{"POST", "/api/v1/auth_tokens",
               2,      Fault::Kind::status,
               422,    R"({"errors": {"general": [{"code": 0, "message": "Invalid 2FA code", "reason": "invalid"}]}})"};
    // The late answer leaves time for the close box, Escape and the extra submit below to arrive
    // while the check is still running.
    slow.delay = std::chrono::milliseconds(400);
    portal->addFault(slow);
    launch();
    typeSignIn(QStringLiteral("demo"), QStringLiteral("otp@example.com"), QStringLiteral("otp-password"));
    ASSERT_TRUE(waitUntil([this] { return codeDialog() != nullptr; }));
    typeCode(QStringLiteral("123456"));
    VLModalWindowController* checking = dialog();
    // Neither the close box nor Escape ends the dialog while the check runs,
    // and the form stays disabled, so SIGN IN cannot send a second sign-in.
    checking->closeButtonDidClick();
    QTest::keyClick(checking, Qt::Key_Escape);
    EXPECT_EQ(dialog(), checking);
    EXPECT_FALSE(loginScreen()->controlsEnabled());
    // Calling the handler directly goes past the disabled button, so this tests the guard behind
    // it. The count at the end stays at two: the sign-in without a code and the one with it.
    loginScreen()->submitButtonDidClick();
    // The refusal shows under the field; the dialog closes again after it.
    ASSERT_TRUE(waitUntil([this] { return codeDialog() && !codeDialog()->codeInputView()->errorMessage().isEmpty(); }));
    EXPECT_EQ(codeDialog()->codeInputView()->errorMessage(), QStringLiteral("Invalid 2FA code[0]."));
    // The same close box that was ignored during the check works now, because its answer has
    // arrived.
    dialog()->closeButtonDidClick();
    EXPECT_EQ(dialog(), nullptr);
    EXPECT_TRUE(loginScreen()->controlsEnabled());
    EXPECT_FALSE(signedIn());
    EXPECT_EQ(requestsTo("POST", "/api/v1/auth_tokens"), 2);
}

TEST_F(SignInTest, SignInPressedTwiceSendsOneSignIn) {
    using portal::Fault;
    Fault slow{"POST", "/api/v1/auth_tokens", 1, Fault::Kind::delay, 200, ""};
    slow.delay = std::chrono::milliseconds(300);
    portal->addFault(slow);
    launch();
    typeSignIn(QStringLiteral("demo"), QStringLiteral("demo@example.com"), QStringLiteral("demo-password"));
    // The second press has to come while the first sign-in is under way, so the test waits until
    // the portal has the request and is holding back its answer.
    ASSERT_TRUE(waitUntil([this] { return requestsTo("POST", "/api/v1/auth_tokens") == 1; }));
    // Whatever re-enables the button meanwhile, a second press sends nothing.
    loginScreen()->enableControls(true);
    loginScreen()->submitButtonDidClick();
    ASSERT_TRUE(waitUntil([this] { return filesList() != nullptr; }));
    QTest::qWait(50);
    EXPECT_EQ(requestsTo("POST", "/api/v1/auth_tokens"), 1);
    // A sign-in begins with the firm check, so a second one that stopped before its token request
    // would still show up here.
    EXPECT_EQ(requestsTo("GET", "/api/v1/subdomains"), 1);
}

// A slow portal: while any step of the sign-in waits (the firm check, the
// sign-in itself, the user's details), the greyed form's button says that
// it is signing in; once the portal has answered, the button is back as it
// was, whether the sign-in went through or was refused.
TEST_F(SignInTest, TheSignInButtonSaysSigningInWhileEachStepWaitsAndNoLongerAfter) {
    using portal::Fault;
    struct Case {
        const char* method;
        const char* path;
        bool refused;
    };
    const Case cases[] = {
        {"GET", "/api/v1/subdomains", false},
        {"POST", "/api/v1/auth_tokens", false},
        {"GET", "/api/v1/current_actor", false},
        {"POST", "/api/v1/auth_tokens", true},
    };
    const QString signingIn = QString::fromUtf8(VLLoginViewController::kSigningInTitle);
    const QString signIn = QString::fromUtf8(VLLoginViewController::kSignInTitle);
    EXPECT_EQ(signingIn, QStringLiteral("SIGNING IN\u2026"));
    // Unlike the tables above, this one launches once and signs out between rows, so every row
    // after the first also starts from a button that an earlier sign-in has changed and restored.
    launch();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + (c.refused ? " refused" : ""));
        portal->clearFaults();
        if (c.refused)
            portal->addFault(Fault{c.method, c.path, 0, Fault::Kind::status, 401, R"({"error":"Unauthorized"})"});
        ASSERT_NE(loginScreen(), nullptr);
        EXPECT_EQ(loginScreen()->submitButton()->text(), signIn);
        // The hold is set before the form is submitted, so the chosen step cannot be answered
        // before the test has looked at the button.
        portal->holdRequests(c.method, c.path);
        typeSignIn(QStringLiteral("demo"), QStringLiteral("demo@example.com"), QStringLiteral("demo-password"));
        ASSERT_TRUE(waitUntil([this] { return portal->heldRequests() == 1; }));
        // Lets the form handle what is pending, so the button is read in its waiting state.
        QCoreApplication::processEvents();
        ASSERT_NE(loginScreen(), nullptr);
        EXPECT_EQ(loginScreen()->submitButton()->text(), signingIn);
        EXPECT_FALSE(loginScreen()->submitButton()->isEnabled());
        EXPECT_TRUE(loginScreen()->submitButton()->isVisible());
        portal->releaseHeldRequests();
        if (c.refused) {
            ASSERT_TRUE(waitUntil([this] { return dialog() != nullptr; }));
            EXPECT_EQ(dialogText(), QStringLiteral("Invalid login (email) or password"));
            dialog()->confirmButtonDidClick();
            ASSERT_NE(loginScreen(), nullptr);
            EXPECT_EQ(loginScreen()->submitButton()->text(), signIn);
            EXPECT_TRUE(loginScreen()->submitButton()->isEnabled());
        } else {
            ASSERT_TRUE(waitUntil([this] { return filesList() != nullptr; }));
            while (dialog()) dialog()->cancelButtonDidClick();
            // The next sign-in is typed whole, on a fresh form.
            setLastLogin(QString(), QString());
            // The remembered firm and e-mail were cleared just before this, because the new form
            // is filled from them and the next row's typing would be added to theirs.
            controller()->askToSignOut();
            // The sign-in screen and the end of the session are both awaited, so the next row's
            // sign-in does not start inside the old session.
            ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr && !signedIn(); }));
            while (dialog()) dialog()->cancelButtonDidClick();
        }
    }
}

// A keychain whose every call waits in a local loop (as the desktop keyring's
// do) until the test lets it answer, bounded.
class WaitingKeychain final : public platform::Keychain {
public:
    ReadResult read(const QString& service, const QString& key) override {
        wait();
        return items.read(service, key);
    }
    Status write(const QString& service, const QString& key, const QByteArray& data) override {
        wait();
        return items.write(service, key, data);
    }
    Status remove(const QString& service, const QString& key) override {
        wait();
        return items.remove(service, key);
    }
    // The test sets this from inside a wait. It stays true from then on, so later calls return at
    // their first poll, about 10 ms after they begin.
    bool answering = false;
    int calls = 0;

private:
    // Blocks the caller while still running the event loop, so timers and repaints go on and the
    // screen can show that it waits. The loop runs inside waitForAnswer, the base class's wrapper,
    // and a timer checks every 10 ms whether the answer is allowed.
    void wait() {
        ++calls;
        waitForAnswer([this] {
            QEventLoop loop;
            QTimer poll;
            QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
                if (answering) loop.quit();
            });
            poll.start(10);
            // If the test does not allow the answer, the wait ends after 20 seconds instead of
            // hanging. With the loop as its context, the timer cannot fire on a loop that is
            // already gone.
            QTimer::singleShot(20000, &loop, &QEventLoop::quit);
            // Keys and clicks are held back during the wait, so user input cannot start another
            // action in the middle of the keychain call.
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        });
    }
    platform::InMemoryKeychain items;
};

// A keyring that keeps the sign-in waiting past the slow-answer delay is
// said on the sign-in screen while it waits, and the line goes once it has
// answered.
TEST_F(SignInTest, ASignInWaitingOnTheKeyringSaysSoUntilTheKeyringAnswers) {
    const auto keyring = std::make_shared<WaitingKeychain>();
    platform::Keychain::setShared(keyring);
    // The shortened delay is static, so the guard below restores it however the test ends,
    // including by a failed assertion.
    platform::Keychain::setSlowAnswerDelay(std::chrono::milliseconds(100));
    const auto restoreDelay =
        qScopeGuard([] { platform::Keychain::setSlowAnswerDelay(std::chrono::milliseconds(3000)); });
    launch();
    // A successful sign-in replaces this screen and may destroy it, and its label with it. The
    // guarded pointer turns null then, and the checks on the label are skipped.
    QPointer<VLLoginViewController> screen = loginScreen();
    ASSERT_NE(screen, nullptr);
    QLabel* line = screen->keyringWaitLabel();
    ASSERT_NE(line, nullptr);
    EXPECT_FALSE(line->isVisible());
    EXPECT_EQ(line->text(), QStringLiteral("Waiting for the desktop keyring\u2026"));
    // What the screen shows while the keyring is waited for, seen from
    // inside the wait; then the keyring answers.
    QStringList seen;
    // The observer runs while the sign-in is blocked in the keychain, the one moment when the
    // waiting line can be seen. It records the screen and then lets the keychain answer, without
    // which the wait would last its full 20 seconds.
    const int observer = platform::Keychain::addSlowAnswerObserver([&](bool waiting) {
        if (!waiting || !screen) return;
        seen.append(QStringLiteral("%1 %2 %3")
                        .arg(line->isVisible() ? QStringLiteral("shown") : QStringLiteral("hidden"),
                             screen->submitButton()->text(), line->text()));
        keyring->answering = true;
    });
    // The observer refers to local variables of this test. Declared after them, this guard is
    // destroyed before them, so the observer is removed while they still exist.
    const auto removeObserver = qScopeGuard([observer] { platform::Keychain::removeSlowAnswerObserver(observer); });
    typeSignIn(QStringLiteral("demo"), QStringLiteral("demo@example.com"), QStringLiteral("demo-password"));
    ASSERT_TRUE(waitUntil([this] { return filesList() != nullptr; }));
    // Without this the test could pass its sign-in with no wait at all, and reading the first
    // entry of an empty list would be invalid.
    ASSERT_FALSE(seen.isEmpty()) << "the sign-in never waited on the keyring";
    EXPECT_EQ(seen.first(), QStringLiteral("shown SIGNING IN\u2026 Waiting for the desktop keyring\u2026"));
    if (screen) {
        EXPECT_FALSE(line->isVisible());
    }
}

TEST_F(SignInTest, AKeyringThatRefusesToStoreIsToldOnceAndLeavesLaunchAtLoginOff) {
    // Refusing is switched on before the launch. The sign-in itself still goes through: what fails
    // is only storing it for the next start.
    keychain->setRefusing(true);
    launch();
    typeSignIn(QStringLiteral("demo"), QStringLiteral("demo@example.com"), QStringLiteral("demo-password"));
    ASSERT_TRUE(waitUntil([this] { return filesList() != nullptr; }));
    ASSERT_NE(dialog(), nullptr);
    EXPECT_EQ(dialogTitle(), QStringLiteral("Sign-in not remembered"));
    EXPECT_TRUE(dialogText().contains(QStringLiteral("will not sign you in")));
    // Nothing stored: launch at login is off, so the menu offers to enable it.
    EXPECT_FALSE(VLAuthManager().isLaunchAtLoginEnabled());
    while (dialog()) dialog()->closeButtonDidClick();

    // Said once per run.
    setLastLogin(QString(), QString());
    controller()->askToSignOut();
    // The session may still be ending when the sign-in screen is looked for, so both are awaited
    // before signing in again.
    ASSERT_TRUE(waitUntil([this] { return loginScreen() != nullptr && !controller()->isEndingSession(); }));
    while (dialog()) dialog()->confirmButtonDidClick();
    typeSignIn(QStringLiteral("demo"), QStringLiteral("demo@example.com"), QStringLiteral("demo-password"));
    ASSERT_TRUE(waitUntil([this] { return filesList() != nullptr; }));
    QTest::qWait(30);
    // Closing one dialog can bring up the next in the queue, so the loop looks at each in turn.
    // Checking just the first would miss a repeated notice waiting behind another offer.
    while (dialog()) {
        EXPECT_NE(dialogTitle(), QStringLiteral("Sign-in not remembered"));
        dialog()->closeButtonDidClick();
    }
}

}  // namespace
}  // namespace vellora::test
