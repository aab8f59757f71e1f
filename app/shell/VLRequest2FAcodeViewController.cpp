/*
 * Builds the code form and lets one verification run at a time. Return in the field and the Verify
 * button both lead to verifyButtonDidClick, which checks the text locally, locks the form and
 * hands the code to the delegate. A refusal comes back through the completion, which unlocks the
 * form and shows the message under the field; success brings no call here. Work that runs later
 * holds a QPointer, because the dialog may be gone by then.
 */
#include "shell/VLRequest2FAcodeViewController.h"

#include "kit/Fonts.h"
#include "kit/Palette.h"
#include "kit/VLButton.h"
#include "kit/VLStringValidator.h"
#include "kit/VLTextInputView.h"

#include "services/network/ApiErrors.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace vellora {

VLRequest2FAcodeViewController::VLRequest2FAcodeViewController(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* explanation =
        new QLabel(QStringLiteral("Enter the 6-digit code from your authenticator app to finish signing in."), this);
    explanation->setTextFormat(Qt::PlainText);
    explanation->setWordWrap(true);
    explanation->setFont(font::vl_regularFontWithSize(14));
    column->addWidget(explanation);

    codeInputView_ = new VLTextInputView(1, this);
    codeInputView_->setIdentifier(QStringLiteral("codeInputView"));
    codeInputView_->setTitle(QStringLiteral("Code from app"));
    codeInputView_->setMaxChars(6);
    codeInputView_->setShouldDisplayCounter(false);
    codeInputView_->setInputStringValidator(VLStringValidator::stringValidatorForNumberCharacters());
    codeInputView_->setKeepErrorOnResignKey(true);
    column->addWidget(codeInputView_);
    // Focus given to the dialog as a whole lands in the text field.
    setFocusProxy(codeInputView_->textEntryWidget());

    // Return in the field verifies; Tab goes on to the buttons.
    codeInputView_->textEntryWidget()->installEventFilter(this);

    auto* buttons = new QHBoxLayout;
    helpButton_ = new VLButton(this);
    helpButton_->setVl_type(VLButtonTypeText);
    helpButton_->setText(QStringLiteral("Need help?"));
    helpButton_->setButtonDidClickHandler([this] { helpButtonDidClick(); });
    buttons->addWidget(helpButton_);
    buttons->addStretch(1);
    cancelButton_ = new VLButton(this);
    cancelButton_->setVl_type(VLButtonTypeOutlined);
    cancelButton_->setText(QStringLiteral("CANCEL"));
    cancelButton_->setButtonDidClickHandler([this] { cancelButtonDidClick(); });
    buttons->addWidget(cancelButton_);
    verifyButton_ = new VLButton(this);
    verifyButton_->setText(QStringLiteral("VERIFY"));
    verifyButton_->setButtonDidClickHandler([this] { verifyButtonDidClick(); });
    buttons->addWidget(verifyButton_);
    column->addLayout(buttons);
}

// Takes both the main Return key and the keypad's Enter. Returning true ends the key press here,
// so neither the field nor a dialog around it acts on it a second time.
bool VLRequest2FAcodeViewController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == codeInputView_->textEntryWidget() && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            verifyButtonDidClick();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The length is taken from the trimmed text, so "12345 " counts as five characters and gives
// "Required", while the number check sees the spaces too.
QString VLRequest2FAcodeViewController::validateCode(const QString& text) {
    if (text.trimmed().size() < 6) return QStringLiteral("Required");
    QString message;
    const bool accepted = VLStringValidator::stringValidatorForNumberCharacters()(text, text, &message);
    // The validator may refuse without giving a reason. The fallback text is needed because
    // callers read an empty result as accepted.
    if (!accepted && message.isEmpty()) message = QStringLiteral("Only numbers supported");
    return message;
}

// Hides QWidget::setEnabled, which is not virtual: a call through a QWidget pointer does not come
// here. The widget itself and the help button stay enabled, so help can be reached while a code is
// being tried.
void VLRequest2FAcodeViewController::setEnabled(bool enabled) {
    // Enabled again (a refusal shown, or the portal asking for a code once
    // more in this dialog): the code under way has had its answer.
    if (enabled) verifying_ = false;
    codeInputView_->setEnabled(enabled);
    cancelButton_->setEnabled(enabled);
    verifyButton_->setEnabled(enabled);
}

// The message is set on the next turn of the event loop, after the field has been given focus
// again, so it is not there yet when this call returns.
void VLRequest2FAcodeViewController::showError(const QString& message) {
    codeInputView_->becomeFirstResponder();
    QPointer<VLRequest2FAcodeViewController> self(this);
    QTimer::singleShot(0, this, [self, message] {
        if (!self) return;
        self->codeInputView_->becomeFirstResponder();
        self->codeInputView_->setErrorMessage(message);
    });
}

void VLRequest2FAcodeViewController::verifyButtonDidClick() {
    if (verifying_) return;
    const QString code = codeInputView_->rawValueString();
    const QString message = validateCode(code);
    // A code that fails the local check never reaches the delegate: "12345" stops here with
    // "Required" and the form stays unlocked.
    if (!message.isEmpty()) return showError(message);
    if (!delegate_) return;
    // Set before the delegate is called: a completion that runs inside the call clears the flag
    // through setEnabled(true), and setting it afterwards would block every later attempt.
    verifying_ = true;
    setEnabled(false);
    QPointer<VLRequest2FAcodeViewController> self(this);
    delegate_->verify2FAcode(code, [self](const Error& error) {
        if (!self) return;
        // Unlocking comes before the message, since a disabled field cannot take the focus that
        // showError gives it. It also clears verifying_, so the next code can be sent.
        self->setEnabled(true);
        // The portal's own words win; if the key is absent the value converts to an empty string
        // and the error's general description is shown.
        const QString portalMessage = error.userInfo().value(QString::fromLatin1(VLResponseMsgUserInfoKey)).toString();
        self->showError(portalMessage.isEmpty() ? error.localizedDescription() : portalMessage);
    });
}

// Only asks the delegate to close; the dialog does not hide or delete itself.
void VLRequest2FAcodeViewController::cancelButtonDidClick() {
    if (delegate_) delegate_->shouldCloseRequest2FAcodeViewController(this);
}

void VLRequest2FAcodeViewController::helpButtonDidClick() {
    const QString address = QString::fromLatin1(kSecurityContact);
    if (urlOpener_)
        urlOpener_(address);
    else
        QDesktopServices::openUrl(QUrl(address));
}

void VLRequest2FAcodeViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QPointer<VLRequest2FAcodeViewController> self(this);
    // Runs at each show, so a dialog shown again also starts with the keyboard in the code field.
    QTimer::singleShot(0, this, [self] {
        if (self) self->codeInputView_->becomeFirstResponder();
    });
}

}  // namespace vellora
