#pragma once

// The dialog that asks for the 2-step verification code during a sign-in:
// a six-digit code field, Cancel and Verify, and a help link to the portal's
// security contact. It never talks to the portal: its delegate (the sign-in
// screen) tries the code and hands back the portal's refusal, which shows
// under the field while the dialog stays open.

#include "services/network/Error.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace vellora {

class VLButton;
class VLRequest2FAcodeViewController;
class VLTextInputView;

class VLRequest2FAcodeDelegate {
public:
    virtual ~VLRequest2FAcodeDelegate() = default;
    // Tries the sign-in with the code; the completion runs only on failure.
    virtual void verify2FAcode(const QString& code, std::function<void(const Error&)> completion) = 0;
    virtual void shouldCloseRequest2FAcodeViewController(VLRequest2FAcodeViewController* controller) = 0;
};

class VLRequest2FAcodeViewController : public QWidget {
    Q_OBJECT
public:
    // The mail address behind the help button.
    static constexpr const char* kSecurityContact = "mailto:security@vellora.com";

    explicit VLRequest2FAcodeViewController(QWidget* parent = nullptr);

    void setDelegate(VLRequest2FAcodeDelegate* delegate) { delegate_ = delegate; }
    VLTextInputView* codeInputView() const { return codeInputView_; }
    VLButton* cancelButton() const { return cancelButton_; }
    VLButton* verifyButton() const { return verifyButton_; }
    VLButton* helpButton() const { return helpButton_; }

    void setEnabled(bool enabled);
    void verifyButtonDidClick();
    void cancelButtonDidClick();
    void helpButtonDidClick();
    // Opens the help address (the mail program by default).
    void setUrlOpener(std::function<void(const QString&)> opener) { urlOpener_ = std::move(opener); }

    // "Required" when the trimmed text is shorter than six characters, else
    // the field's own number check on the text as typed; empty when fine.
    static QString validateCode(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showError(const QString& message);

    VLRequest2FAcodeDelegate* delegate_ = nullptr;
    VLTextInputView* codeInputView_ = nullptr;
    VLButton* cancelButton_ = nullptr;
    VLButton* verifyButton_ = nullptr;
    VLButton* helpButton_ = nullptr;
    std::function<void(const QString&)> urlOpener_;
    // From a code handed to the sign-in until its refusal comes back: one
    // code, one request, however many ways the verify was asked for.
    bool verifying_ = false;
};

}  // namespace vellora
