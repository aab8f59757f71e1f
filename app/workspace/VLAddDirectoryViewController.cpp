/*
 * Turns a name typed into a one-row pop-over into a request for a new folder. The factory builds
 * the widget and its pop-over together and makes the dialog the pop-over's delegate, so that
 * showing focuses the field and closing reports to the owner. Submitting runs through
 * addDirectory, which checks the temporary folder's parent and then calls createUnder, either
 * directly or from the callback that follows the making of "Unsorted". Three flags block repeated
 * submits, and requestInProgress_ also tells the close handler whether a request went out. The
 * temporary folder and the handlers must be set before a submit.
 */
#include "workspace/VLAddDirectoryViewController.h"

#include "kit/VLButton.h"
#include "kit/VLTextInputView.h"
#include "services/data/VLDocumentsController.h"
#include "services/network/ApiErrors.h"
#include "services/records/Directory.h"

#include <QHBoxLayout>
#include <QTimer>

namespace vellora {

namespace {
// Shared by the widget and the pop-over's content size, which have to agree.
constexpr int kDialogHeight = 48;
}

VLAddDirectoryViewController::VLAddDirectoryViewController(VLDocumentsController* documentsController,
                                                           DetailPanesEnvironment environment, QWidget* parent)
    : QWidget(parent), documentsController_(documentsController), environment_(std::move(environment)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(6, 0, 6, 0);
    directoryNameTextView_ = new VLTextInputView(4, this);
    directoryNameTextView_->setTitle(tr("Folder name"));
    // Keeps the local folder's name in step with the field. The weak pointer covers a destroyed
    // record, and isDeleted() one that is deleted but still in memory.
    directoryNameTextView_->setValueDidChangeHandler([this](const QString& text) {
        if (tempDir_ && !tempDir_->isDeleted()) tempDir_->setName(text);
    });
    directoryNameTextView_->setNextResponderHandler([this] { addDirectory(); });
    row->addWidget(directoryNameTextView_, 1);
    cancelButton_ = new VLButton(this);
    cancelButton_->setVl_type(VLButtonTypeText);
    cancelButton_->setText(tr("Cancel"));
    // A cancel leaves requestInProgress_ false, so popoverDidClose reports that no creation is on
    // its way.
    cancelButton_->setButtonDidClickHandler([this] {
        if (popoverController_) popoverController_->forceClosePopover();
    });
    row->addWidget(cancelButton_);
    submitButton_ = new VLButton(this);
    submitButton_->setText(tr("Submit"));
    submitButton_->setButtonDidClickHandler([this] { addDirectory(); });
    row->addWidget(submitButton_);
    setFocusProxy(directoryNameTextView_);
}

VLAddDirectoryViewController::~VLAddDirectoryViewController() = default;

VLAddDirectoryViewController* VLAddDirectoryViewController::popoverControllerForParentTextInputWithSize(
    QSizeF size, VLDocumentsController* documentsController, DetailPanesEnvironment environment,
    std::unique_ptr<INPopoverController>* popoverController) {
    auto* dialog = new VLAddDirectoryViewController(documentsController, std::move(environment));
    dialog->popoverWidth_ = size.width();
    dialog->resize(static_cast<int>(dialog->popoverWidth_), kDialogHeight);
    auto popover = std::make_unique<INPopoverController>(dialog);
    popover->setDelegate(dialog);
    popover->setClosesWhenApplicationBecomesInactive(true);
    popover->setAnimates(false);
    popover->setBorderColor(Qt::white);
    popover->setColor(Qt::white);
    popover->setArrowSize(QSizeF(0, 0));
    popover->setContentSize(QSizeF(dialog->popoverWidth_, kDialogHeight));
    // Taken before the move below, which empties `popover`. The reference is weak, so the dialog
    // does not keep its own owner alive.
    dialog->popoverController_ = popover.get();
    if (popoverController) *popoverController = std::move(popover);
    return dialog;
}

void VLAddDirectoryViewController::setEnabled(bool enabled) {
    directoryNameTextView_->setEnabled(enabled);
    cancelButton_->setEnabled(enabled);
    submitButton_->setEnabled(enabled);
}

// Puts the form back into a state where a submit can pass the guard in addDirectory; the typed
// name stays in the field.
void VLAddDirectoryViewController::failWithMessage(const QString& message) {
    environment_.dialogs.error(error::vl_errorWithDomain(VLAppErrorDomain(), message));
    waitingForUnsorted_ = false;
    requestInProgress_ = false;
    submitting_ = false;
    setEnabled(true);
}

void VLAddDirectoryViewController::addDirectory() {
    if (submitting_ || waitingForUnsorted_ || requestInProgress_) return;
    const QString name = directoryNameTextView_->valueString();
    // Trimming serves this test alone: a name of spaces is ignored, while " Taxes " goes on with
    // its spaces.
    if (name.trimmed().isEmpty()) return;
    Directory* folder = tempDir_.data();
    Directory* parent = folder && !folder->isDeleted() ? folder->parent() : nullptr;
    if (!parent || parent->isDeleted()) {
        // The picker dropped the folder meanwhile: nothing to create under.
        if (popoverController_) popoverController_->forceClosePopover();
        return;
    }
    submitting_ = true;
    setEnabled(false);
    const std::optional<qint64> parentId = parent->id_();
    if (!parentId || parent->isLocal()) {
        // A folder still waiting to be made on the portal cannot hold one.
        failWithMessage(tr("The folder \"%1\" is not on the portal yet.").arg(parent->name()));
        // failWithMessage has already run, so requestInProgress_ is false and the close handler
        // hears that nothing was sent.
        if (popoverController_) popoverController_->forceClosePopover();
        return;
    }
    // An "Unsorted" parent with id -1 takes this detour; one with id 52, say, goes straight to
    // createUnder.
    if (parent->isUnsorted() && *parentId == -1) {
        // The client's "Unsorted" folder is only a placeholder: make it first.
        waitingForUnsorted_ = true;
        // The answer may come after the dialog or the folder has gone, so both are held weakly,
        // while the name is captured by value.
        QPointer<VLAddDirectoryViewController> self(this);
        QPointer<Directory> placeholder(parent);
        Directory* root = parent->parent();
        if (!documentsController_ || !root) {
            failWithMessage(tr("The \"Unsorted\" folder could not be created."));
            return;
        }
        documentsController_->addUnsortedDirectoryInRootDirs(
            {root}, [self, placeholder, name](const std::optional<Error>& error) {
                if (!self) return;
                if (error) {
                    // Copied out of the dialog, so that the name can be offered again even if the
                    // dialog has gone by the time the error is dismissed.
                    const DirectoryRefusedHandler refused = self->directoryRefusedHandler_;
                    self->environment_.dialogs.error(*error, [refused, name] {
                        if (refused) refused(name);
                    });
                    // Checked again because the dialog may have been destroyed while the error was
                    // being shown.
                    if (!self) return;
                    self->waitingForUnsorted_ = false;
                    self->submitting_ = false;
                    self->setEnabled(true);
                    return;
                }
                // Go on only once the placeholder stands for a real folder;
                // asking again would make another folder on every try.
                const qint64 id = placeholder && !placeholder->isDeleted() ? placeholder->id_().value_or(0) : 0;
                // Catches a vanished folder or a missing id (both read as 0) as well as a
                // placeholder still at -1.
                if (id <= 0) {
                    self->failWithMessage(tr("The \"Unsorted\" folder could not be created."));
                    return;
                }
                // submitting_ stays true here, so a second submit is still blocked until
                // createUnder has sent the request.
                self->waitingForUnsorted_ = false;
                self->createUnder(placeholder, id, name);
            });
        return;
    }
    createUnder(parent, *parentId, name);
}

void VLAddDirectoryViewController::createUnder(Directory*, qint64 parentId, const QString& name) {
    if (!documentsController_) {
        failWithMessage(tr("The folder could not be created."));
        return;
    }
    // The handler is read now: it runs even when the dialog has gone.
    const DidAddDirectoryHandler added = didAddDirectoryHandler_;
    const DirectoryRefusedHandler refused = directoryRefusedHandler_;
    const WorkspaceDialogs dialogs = environment_.dialogs;
    // The callback captures copies and not `this`, so it needs no living dialog. `added` runs
    // after a refusal as well as after a success; `refused` is handed to the error dialog as its
    // follow-up.
    documentsController_->addDirectory(name, parentId,
                                       [added, refused, dialogs, name](const std::optional<Error>& error) {
                                           if (error) {
                                               dialogs.error(*error, [refused, name] {
                                                   if (refused) refused(name);
                                               });
                                           }
                                           if (added) added();
                                       });
    // Must be set before the pop-over closes, since popoverDidClose passes it on; the other way
    // round, the owner would be told that nothing was sent.
    requestInProgress_ = true;
    if (popoverController_) popoverController_->forceClosePopover();
}

void VLAddDirectoryViewController::popoverDidShow(INPopoverController*) {
    directoryNameTextView_->becomeFirstResponder();
}

void VLAddDirectoryViewController::popoverDidClose(INPopoverController*) {
    if (popoverDidCloseHandler_) popoverDidCloseHandler_(this, requestInProgress_);
}

}  // namespace vellora
