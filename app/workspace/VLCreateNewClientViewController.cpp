/*
 * Runs the life of a one-field form in a pop-over, from showing it to sending the new client's
 * name and, after a refusal, showing it again. Text changes only refresh the error look through
 * updateAppearance, while leaving the input goes through nextResponder, validateClientName and
 * createNewClient in turn. The last of these gives the clients controller away to the pending
 * request, so an empty clientsController_ means that a submit has already gone out. The input and
 * request callbacks hold the form by QPointer, because it may be gone when they run.
 */
#include "workspace/VLCreateNewClientViewController.h"

#include "kit/INPopoverController.h"
#include "kit/Palette.h"
#include "kit/VLHintViewController.h"
#include "kit/VLStringValidator.h"
#include "kit/VLTextInputView.h"
#include "kit/VLView.h"
#include "services/data/VLClientsController.h"
#include "services/records/Client.h"
#include "services/store/VLPersistenceController.h"

#include <QTimer>
#include <QVBoxLayout>

namespace vellora {

namespace {
// Neither validateClientName nor createNewClient checks the length again, so this limit rests on
// the input alone.
constexpr unsigned kMaximumNameLength = 100;
}

// Lets the form veto a close while preventFromClosing_ is set, and passes the finished close on to
// it. Without a form nothing is vetoed.
class VLCreateNewClientViewController::PopoverDelegate : public INPopoverControllerDelegate {
public:
    explicit PopoverDelegate(VLCreateNewClientViewController* form) : form_(form) {}
    bool popoverShouldClose(INPopoverController*) override { return !form_ || !form_->preventFromClosing_; }
    void popoverDidClose(INPopoverController*) override {
        if (form_) form_->popoverDidClose();
    }

private:
    QPointer<VLCreateNewClientViewController> form_;
};

VLCreateNewClientViewController* VLCreateNewClientViewController::popoverController(
    VLPersistenceController* persistenceController, WorkspaceDialogs dialogs,
    std::unique_ptr<INPopoverController>* popoverController) {
    auto* form = new VLCreateNewClientViewController(persistenceController, std::move(dialogs));
    auto popover = std::make_unique<INPopoverController>(form);
    popover->setDelegate(form->delegate_.get());
    popover->setClosesWhenApplicationBecomesInactive(true);
    popover->setAnimates(false);
    popover->setBorderColor(Qt::white);
    popover->setColor(Qt::white);
    popover->setArrowSize(QSizeF(0, 0));
    // The form keeps only a guarded pointer. Ownership moves to the caller on the next line, which
    // leaves the pop-over's address unchanged.
    form->popover_ = popover.get();
    if (popoverController) *popoverController = std::move(popover);
    return form;
}

VLCreateNewClientViewController::VLCreateNewClientViewController(VLPersistenceController* persistenceController,
                                                                 WorkspaceDialogs dialogs)
    : persistenceController_(persistenceController),
      dialogs_(std::move(dialogs)),
      clientsController_(std::make_unique<VLClientsController>(persistenceController)),
      delegate_(std::make_unique<PopoverDelegate>(this)) {
    setObjectName(QStringLiteral("createNewClient"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 8);
    container_ = new VLView(this);
    container_->setBorderWidth(1);
    auto* inner = new QVBoxLayout(container_);
    inner->setContentsMargins(8, 0, 8, 0);
    input_ = new VLTextInputView(1, container_);
    input_->setTitle(tr("New client name"));
    input_->setMaxChars(kMaximumNameLength);
    input_->setInputStringValidator(VLStringValidator::stringValidatorNotEmpty());
    QPointer<VLCreateNewClientViewController> self(this);
    input_->setValueDidChangeHandler([self](const QString&) {
        if (self) self->updateAppearance();
    });
    input_->setNextResponderHandler([self] {
        if (self) self->nextResponder();
    });
    inner->addWidget(input_);
    column->addWidget(container_);
    resize(320, 95);
}

VLCreateNewClientViewController::~VLCreateNewClientViewController() = default;

void VLCreateNewClientViewController::present(QWidget* view) {
    if (!popover_ || !view) return;
    // An empty clientName_ leaves whatever text the input already holds.
    if (!clientName_.isEmpty()) input_->setValueString(clientName_);
    popover_->setContentSize(QSizeF(view->width(), 95.0));
    // For a view 200 high the anchor is a strip 1 high at y = 100 + 47.5 = 147.5, half the form's
    // height away from the view's middle.
    const QRectF anchor(0, view->height() / 2.0 + 95.0 / 2.0, view->width(), 1.0);
    popover_->presentPopoverFromRect(anchor, view, INPopoverArrowDirectionUp, true);
    // The keyboard is asked for on a later turn of the event loop, once this call has returned.
    // The guard covers an input destroyed before then.
    QPointer<VLTextInputView> input(input_);
    QTimer::singleShot(0, this, [input] {
        if (input) input->becomeFirstResponder();
    });
}

// Rebuilds the error look from the input's current message, so it can be called repeatedly: the
// old hint goes first, and a new one comes only if there is a message.
void VLCreateNewClientViewController::updateAppearance() {
    if (errorHint_) errorHint_->closePopover();
    errorHint_ = nullptr;
    errorHintPopover_.reset();
    if (!input_->errorMessage().isEmpty()) {
        container_->setShouldDrawAllBorders(true);
        container_->setBorderColor(color::vl_redErrorColor());
        container_->setBackgroundColor(color::vl_colorWithRGBHex(0xFDF1F1));
        // The form's pop-over closes when the application becomes inactive, and showing the hint
        // or activating the window may disturb activation. Until both are done the flag makes the
        // delegate refuse to close.
        preventFromClosing_ = true;
        errorHint_ = VLHintViewController::hintViewControllerForView(container_, 20, input_->errorMessage(), false,
                                                                     &errorHintPopover_);
        if (errorHint_) errorHint_->showPopover();
        if (window()) window()->activateWindow();
        preventFromClosing_ = false;
    } else {
        container_->setShouldDrawAllBorders(false);
        container_->setBackgroundColor(QColor());
    }
}

void VLCreateNewClientViewController::nextResponder() {
    updateAppearance();
    QString message;
    const auto& validator = input_->inputStringValidator();
    // The validator is asked directly, and a message left empty counts as a pass. A failure is
    // stored in the input before the redraw, since updateAppearance reads it from there.
    if (validator) validator(QString(), input_->valueString(), &message);
    if (!message.isEmpty()) {
        input_->setErrorMessage(message);
        updateAppearance();
        input_->becomeFirstResponder();
        return;
    }
    validateClientName();
}

// Sends the trimmed name: "  Acme " goes out as "Acme". A value that is blank after trimming sends
// nothing and just closes the form.
void VLCreateNewClientViewController::validateClientName() {
    input_->setErrorMessage(QString());
    updateAppearance();
    const QString name = input_->valueString().trimmed();
    if (name.isEmpty()) {
        if (popover_) popover_->closePopover();
        return;
    }
    createNewClient(name);
}

void VLCreateNewClientViewController::createNewClient(const QString& name) {
    if (!clientsController_) return;
    // The controller must outlive the form's pop-over: it goes with the
    // answer. Taken before anything else, so that a submit started while
    // this one runs (the input hands the keyboard on as it is disabled)
    // finds none and sends nothing.
    VLClientsController* controller = clientsController_.release();
    input_->setEnabled(false);
    // The answer may come after the form has gone: it needs only these.
    auto handler = didCreateHandler_;
    WorkspaceDialogs dialogs = dialogs_;
    QPointer<VLCreateNewClientViewController> self(this);
    controller->addClientWithName(
        name, [controller, handler, dialogs, self, name](Client* client, const std::optional<Error>& error) {
            if (error) {
                dialogs.error(*error, [self, name] {
                    if (self) self->presentAgain(name);
                });
            }
            // After an error the handler gets nullptr, whatever came in `client`.
            if (handler) handler(error ? nullptr : client);
            // Deferred, because this callback may still be running inside a call of the
            // controller.
            controller->deleteLater();
        });
    if (popover_) popover_->closePopover();
}

// Does nothing unless the view given to setParentView is alive and visible and the pop-over is
// closed. The view passed to present() is not remembered for this.
void VLCreateNewClientViewController::presentAgain(const QString& name) {
    QWidget* view = parentView_.data();
    if (!view || !view->isVisible() || !popover_ || popover_->popoverIsVisible()) return;
    // createNewClient released the earlier controller; without a new one the next submit would
    // return at once.
    if (!clientsController_) clientsController_ = std::make_unique<VLClientsController>(persistenceController_.data());
    input_->setEnabled(true);
    clientName_ = name;
    present(view);
}

void VLCreateNewClientViewController::popoverDidClose() {
    if (errorHint_) errorHint_->closePopover();
    // Kept last, so that nothing of the form is touched after the handler has run.
    if (didCloseHandler_) didCloseHandler_(this);
}

}  // namespace vellora
