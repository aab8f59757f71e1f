/*
 * Keeps a local bill record in step with a form and sends it once the fields pass their checks.
 * The constructor inserts the bill and starts the team download; edits and pop-over choices are
 * written straight into the record, and reloadData copies its date and team member back to the
 * inputs. A submit locks the form and hands the outcome to the completion handler, after which
 * submissionWasRefused must be called before another submit can pass. The destructor removes a
 * bill that has no client. Records are held by weak pointers and checked for deletion before they
 * are changed, as the store can drop them while the form is open.
 */
#include "workspace/VLCreateNewBillViewController.h"

#include "kit/VLButton.h"
#include "kit/VLProgressIndicator.h"
#include "services/data/VLBillsController.h"
#include "services/data/VLEmployeesController.h"
#include "services/records/Bill.h"
#include "services/records/Client.h"
#include "services/records/Employee.h"
#include "services/records/FileUpload.h"
#include "services/store/RecordHelpers.h"
#include "services/store/VLPersistenceController.h"
#include "services/support/DateFormats.h"
#include "services/support/PriceFormat.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace vellora {

namespace {

// Set on the inputs and compared with a pop-over's identifier in the delegate methods, to tell
// which input it belongs to.
const QString kPostDatePopoverIdentifier = QStringLiteral("postDatePopoverIdentifier");
const QString kTeamMembersPopoverIdentifier = QStringLiteral("teamMembersPopoverIdentifier");
// The least height of the team list (two members), on a dialog too short
// for more.
constexpr int kTeamListMinimumHeight = 100;

}  // namespace

// The client is read from the upload once, here. Without an upload or a client the form still
// opens, but downloadEmployees shows an error and a submit is stopped.
VLCreateNewBillViewController::VLCreateNewBillViewController(VLPersistenceController* persistenceController,
                                                             FileUpload* fileUpload, QWidget* parent)
    : QWidget(parent),
      persistenceController_(persistenceController),
      fileUpload_(fileUpload),
      client_(fileUpload && !fileUpload->isDeleted() ? fileUpload->client() : nullptr),
      billsController_(std::make_unique<VLBillsController>(persistenceController)),
      employeesController_(std::make_unique<VLEmployeesController>(persistenceController)) {
    // The bill goes into the store without a client, which is how the destructor later recognises
    // one that was not sent. If no bill can be made, bill_ stays null and the later steps skip it.
    if (Bill* bill = managedobject::vl_newInContext<Bill>(context())) {
        bill->setPostedAt(QDateTime::currentDateTime());
        bill_ = bill;
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 8, 24, 16);
    auto* firstRow = new QHBoxLayout();
    postDateInputView_ = new VLTextInputView(1, this);
    postDateInputView_->setIdentifier(kPostDatePopoverIdentifier);
    postDateInputView_->setTitle(tr("Posted"));
    postDateInputView_->setShouldDisplayPopupIcon(true);
    postDateInputView_->setPopoverClass(
        &VLSelectDatePopoverViewController::popoverControllerForParentTextInputWithSize);
    postDateInputView_->setDelegate(this);
    firstRow->addWidget(postDateInputView_, 1);

    amountInputView_ = new VLTextInputView(1, this);
    amountInputView_->setTitle(tr("Amount"));
    // Set before the change handler is attached, so this starting text does not pass through it
    // and amountCents_ stays empty.
    amountInputView_->setValueString(QStringLiteral("$"));
    // Typing over a selected amount replaces the digits and keeps the "$".
    amountInputView_->setValuePrefix(QStringLiteral("$"));
    // The kit's price rule reads with the same price reader as below.
    amountInputView_->setInputStringValidator(VLStringValidator::stringValidatorForPrice());
    amountInputView_->setKeepErrorOnResignKey(true);
    // The amount is kept twice: as whole cents for the checks at submit, and as a decimal on the
    // bill. 1250 cents are stored as 12.5. Text that is not a price clears both, so an earlier
    // amount cannot linger behind it.
    amountInputView_->setValueDidChangeHandler([this](const QString& text) {
        amountCents_ = numberformatter::vl_priceCentsFromString(text);
        if (bill_ && !bill_->isDeleted())
            bill_->setAmount(amountCents_ ? std::optional<double>(static_cast<double>(*amountCents_) / 100.0)
                                          : std::nullopt);
    });
    firstRow->addWidget(amountInputView_, 1);
    column->addLayout(firstRow);

    teamMembersInputView_ = new VLTextInputView(1, this);
    teamMembersInputView_->setIdentifier(kTeamMembersPopoverIdentifier);
    teamMembersInputView_->setTitle(tr("Team Member (will be assigned for this bill)"));
    teamMembersInputView_->setShouldDisplayPopupIcon(true);
    teamMembersInputView_->setPopoverClass(&VLPopoverViewController::popoverControllerForParentTextInputWithSize);
    teamMembersInputView_->setDelegate(this);
    teamMembersInputView_->setKeepErrorOnResignKey(true);
    column->addWidget(teamMembersInputView_);

    descriptionInputView_ = new VLTextInputView(2, this);
    descriptionInputView_->setTitle(tr("Description"));
    descriptionInputView_->setInputStringValidator(VLStringValidator::stringValidatorNotEmpty());
    descriptionInputView_->setKeepErrorOnResignKey(true);
    descriptionInputView_->setValueDidChangeHandler([this](const QString& text) {
        if (bill_ && !bill_->isDeleted()) bill_->setDescriptionText(text);
    });
    column->addWidget(descriptionInputView_);

    // Tab and Return move between the amount and the description, both
    // ways: the keyboard never reaches the buttons by accident, where a
    // typed space would cancel the form and the rest of the typing would
    // go to the window behind it. Shift+Tab reaches the other controls.
    QPointer<VLCreateNewBillViewController> self(this);
    // The move waits for the next turn of the event loop, when the key press that caused it has
    // been dealt with. The weak pointer covers a form destroyed in between.
    amountInputView_->setNextResponderHandler([self] {
        QTimer::singleShot(0, self.data(), [self] {
            if (self) self->descriptionInputView_->becomeFirstResponder();
        });
    });
    descriptionInputView_->setNextResponderHandler([self] {
        QTimer::singleShot(0, self.data(), [self] {
            if (self) self->amountInputView_->becomeFirstResponder();
        });
    });

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    cancelButton_ = new VLButton(this);
    cancelButton_->setVl_type(VLButtonTypeOutlined);
    cancelButton_->setText(tr("CANCEL"));
    cancelButton_->setButtonDidClickHandler([this] { cancelButtonDidClick(); });
    buttons->addWidget(cancelButton_);
    submitButton_ = new VLButton(this);
    submitButton_->setText(tr("SUBMIT"));
    submitButton_->setButtonDidClickHandler([this] { submitButtonDidClick(); });
    buttons->addWidget(submitButton_);
    column->addLayout(buttons);
    setTabOrder(amountInputView_, descriptionInputView_);
    // The signal covers the whole application, and passing `this` as context ends the connection
    // with the form. Focus on a button or in another window leaves focusedInput_ as it was, so it
    // still names the last input used when SUBMIT takes the focus.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget* old, QWidget* now) {
        for (VLTextInputView* input :
             {postDateInputView_, amountInputView_, teamMembersInputView_, descriptionInputView_}) {
            if (now && input->isAncestorOf(now)) focusedInput_ = input;
        }
        // A refused key warns while it is typed; the amount left behind
        // shows what is wrong with the text it keeps, if anything.
        if (old && amountInputView_->isAncestorOf(old) && !(now && amountInputView_->isAncestorOf(now)))
            amountInputView_->performValidate();
    });

    // Fills the inputs before the download starts; its answer calls reloadData again once the team
    // is known.
    reloadData();
    downloadEmployees();
}

VLCreateNewBillViewController::~VLCreateNewBillViewController() {
    // A bill that never reached the portal belongs to nobody.
    if (bill_ && !bill_->isDeleted() && !bill_->client()) {
        // The store is out of reach if the persistence controller was destroyed first; then there
        // is nothing to delete from.
        if (ManagedObjectContext* store = context()) store->deleteObject(bill_);
    }
}

ManagedObjectContext* VLCreateNewBillViewController::context() const {
    return persistenceController_ ? persistenceController_->managedObjectContext() : nullptr;
}

// Filters out a client deleted since the form opened, so callers need to test for null only.
Client* VLCreateNewBillViewController::client() const {
    Client* owner = client_.data();
    return owner && !owner->isDeleted() ? owner : nullptr;
}

void VLCreateNewBillViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QPointer<VLCreateNewBillViewController> self(this);
    // After the window has given the keyboard to its first control.
    QTimer::singleShot(0, this, [self] {
        if (self) self->returnFocusInput()->becomeFirstResponder();
    });
}

// Before the first submit this is the amount; afterwards it is the input remembered at that
// submit, if it still exists.
VLTextInputView* VLCreateNewBillViewController::returnFocusInput() const {
    return returnInput_ ? returnInput_.data() : amountInputView_;
}

// Nothing else in this class clears submitted_: the answer to addBill leaves the form locked, even
// on an error, until the owner calls this.
void VLCreateNewBillViewController::submissionWasRefused() {
    submitted_ = false;
    setEnabled(true);
}

// Fetched and sorted anew on each call, so row numbers hold only while the team is unchanged.
// Names compare by character code, which puts "Zoe" before "adam"; equal names keep the order of
// the fetch. Without a client the list is empty.
QList<Employee*> VLCreateNewBillViewController::arrangedEmployees() const {
    const Client* owner = client();
    QList<Employee*> team = managedobject::vl_allFromContext<Employee>(
        context(), [owner](const Employee& member) { return owner && member.employeer() == owner; }, {});
    std::stable_sort(team.begin(), team.end(),
                     [](const Employee* a, const Employee* b) { return a->fullName() < b->fullName(); });
    return team;
}

Employee* VLCreateNewBillViewController::ownTeamEntry() const {
    const Client* owner = client();
    if (!owner) return nullptr;
    return managedobject::vl_firstFromContext<Employee>(
        context(),
        [owner](const Employee& member) {
            // An unset isYou counts as no. The id is required because submitButtonDidClick rejects
            // a team member without one.
            return member.employeer() == owner && member.isYou().value_or(false) && member.id_().has_value();
        },
        {});
}

// Copies only the date and the team member from the bill. Amount and description flow the other
// way, from input to bill, so they are merely validated again here.
void VLCreateNewBillViewController::reloadData() {
    Bill* bill = bill_.data();
    if (!bill || bill->isDeleted()) return;
    postDateInputView_->setValueString(dateformatter::vl_localDateStringFromDate(bill->postedAt()));
    const Employee* creator = bill->creator();
    teamMembersInputView_->setValueString(creator ? creator->fullName() : QString());
    // The error stays until a later download answer clears it, so each reload shows it again.
    if (!teamError_.isEmpty()) teamMembersInputView_->setErrorMessage(teamError_);
    amountInputView_->performValidate();
    descriptionInputView_->performValidate();
}

void VLCreateNewBillViewController::downloadEmployees() {
    const Client* owner = client();
    // The team is requested by the client's id, so a client without one is reported in the same
    // way as a missing client.
    if (!owner || !owner->id_()) {
        teamError_ = tr("The upload has no client to bill.");
        reloadData();
        return;
    }
    // Set before the request, so that an answer arriving at once is not overwritten by it.
    downloadInProgress_ = true;
    QPointer<VLCreateNewBillViewController> self(this);
    // Whatever the outcome, the answer stops the progress bar and fills in a team member only if
    // the bill has none, so a choice made during the download is kept.
    employeesController_->downloadEmployeesIfNeededByIdClient(
        *owner->id_(), [self](const QList<Employee*>&, const std::optional<Error>& error) {
            if (!self) return;
            self->downloadInProgress_ = false;
            self->updateTeamProgress();
            // Code -999 is handled like a success: no message is shown and an earlier one is
            // cleared.
            if (error && error->code() != -999)
                self->teamError_ = tr("The team could not be loaded: %1").arg(error->localizedDescription());
            else
                self->teamError_.clear();
            // The bill is made by the signed-in user's own entry of the
            // client's team, never by an empty stand-in.
            if (Bill* bill = self->bill_.data(); bill && !bill->isDeleted() && !bill->creator())
                bill->setCreator(self->ownTeamEntry());
            self->reloadData();
        });
}

// Called both when the download answers and when the list opens, so either may come first. With no
// list open it does nothing.
void VLCreateNewBillViewController::updateTeamProgress() {
    // The team list shows a running bar while the team is on its way, and
    // the members once they are here.
    if (!teamList_) return;
    teamList_->progressIndicator()->setIndeterminate(true);
    teamList_->progressIndicator()->setVisible(downloadInProgress_);
    teamList_->reloadData();
}

void VLCreateNewBillViewController::setEnabled(bool enabled) {
    for (VLTextInputView* input : {postDateInputView_, amountInputView_, teamMembersInputView_, descriptionInputView_})
        input->setEnabled(enabled);
    cancelButton_->setEnabled(enabled);
    submitButton_->setEnabled(enabled);
}

// The checks run in order and stop at the first failure, which is shown on the field concerned.
// Nothing is locked or sent until all of them have passed.
void VLCreateNewBillViewController::submitButtonDidClick() {
    if (submitted_) return;
    // performValidate returns the error text, so an empty result means that the field is valid.
    if (!amountInputView_->performValidate().isEmpty()) return;
    if (!descriptionInputView_->performValidate().isEmpty()) return;
    Bill* bill = bill_.data();
    Client* owner = client();
    // There is no client field, so the message appears on the team input, where downloadEmployees
    // puts the same one.
    if (!bill || bill->isDeleted() || !owner || !owner->id_()) {
        teamMembersInputView_->setErrorMessage(tr("The upload has no client to bill."));
        return;
    }
    // Checked apart from the validator, since amountCents_ is filled only by the change handler.
    if (!amountCents_) {
        amountInputView_->setErrorMessage(tr("Only numbers supported"));
        return;
    }
    // Zero passes: 0 cents is accepted, -1 is refused.
    if (*amountCents_ < 0) {
        amountInputView_->setErrorMessage(tr("The amount cannot be negative"));
        return;
    }
    if (!bill->postedAt().isValid()) {
        postDateInputView_->setErrorMessage(tr("Required"));
        return;
    }
    const Employee* creator = bill->creator();
    // With no usable team member, a failed download is the likelier cause to show, so its message
    // goes before the general request to choose one.
    if (!creator || creator->isDeleted() || !creator->id_()) {
        teamMembersInputView_->setErrorMessage(teamError_.isEmpty() ? tr("Choose the team member of this bill")
                                                                    : teamError_);
        return;
    }
    // Disabled, the form loses the keyboard: where it was is kept first.
    returnInput_ = focusedInput_;
    // Set before the request goes out, so that another call returns at the top of this method.
    submitted_ = true;
    setEnabled(false);
    QPointer<VLCreateNewBillViewController> self(this);
    // If the form has gone by the time the answer comes, the completion handler is not run.
    billsController_->addBill(bill, *owner->id_(), [self](Bill* created, const std::optional<Error>& error) {
        if (!self) return;
        // A copy: the handler may close the window that holds this form.
        const CompletionHandler handler = self->completionHandler_;
        if (handler) handler(created, error);
    });
}

void VLCreateNewBillViewController::cancelButtonDidClick() {
    // Copied for the same reason as in the submit callback: closing the window may destroy the
    // form, and the stored handler with it, during the call.
    const CompletionHandler handler = completionHandler_;
    if (handler) handler(nullptr, std::nullopt);
}

// ---------------------------------------------------------------- pop-overs

void VLCreateNewBillViewController::popoverWillAppear(VLPopoverViewControllerProtocol* popoverViewController) {
    // Both kinds of pop-over arrive here, and the cast tells them apart. A list opened for another
    // input is left untouched.
    if (auto* list = dynamic_cast<VLPopoverViewController*>(popoverViewController)) {
        if (list->identifier() != kTeamMembersPopoverIdentifier) return;
        list->setVerticalScrollerEnabled(true);
        // The list drops from the input and ends inside this dialog: as tall
        // as its members, at most the room below the input, and scrolls
        // beyond that.
        const int inputBottom = teamMembersInputView_->mapTo(this, QPoint(0, teamMembersInputView_->height())).y();
        // In a form 400 high, an input ending at 180 leaves 220 for the list. One ending at 340
        // leaves 60, which is raised to the minimum of 100.
        list->setMaximumFittingHeight(std::max(kTeamListMinimumHeight, height() - inputBottom));
        list->setSizeToFitContent(true);
        // The delegate and teamList_ are set before updateTeamProgress, which reloads the list and
        // would return at once without teamList_.
        list->setDelegate(this);
        teamList_ = list;
        updateTeamProgress();
        return;
    }
    if (auto* date = dynamic_cast<VLSelectDatePopoverViewController*>(popoverViewController)) {
        date->setDelegate(this);
        // Opens the calendar on the bill's current date, so closing it without a change keeps the
        // same day.
        if (date->identifier() == kPostDatePopoverIdentifier && bill_) date->setDate(bill_->postedAt());
    }
}

std::int64_t VLCreateNewBillViewController::numberOfRowsInPopoverViewController(VLPopoverViewController*) {
    return arrangedEmployees().size();
}

void VLCreateNewBillViewController::popoverViewControllerWouldInitializeCellView(VLPopoverViewController*,
                                                                                 VLPopoverCellView& cellView,
                                                                                 std::int64_t row) {
    const QList<Employee*> team = arrangedEmployees();
    // The team may have changed since the rows were counted, so a row outside the fresh list
    // leaves the cell as it is.
    if (row >= 0 && row < team.size()) cellView.titleLabel.setText(team.at(row)->fullName());
}

std::int64_t VLCreateNewBillViewController::initiallySelectedRowForPopoverViewController(VLPopoverViewController*) {
    // A team member who is unset or not in the client's team gives -1, the same as having no bill.
    return bill_ ? arrangedEmployees().indexOf(bill_->creator()) : -1;
}

void VLCreateNewBillViewController::popoverViewControllerDidSelectRow(VLPopoverViewController*, std::int64_t row) {
    const QList<Employee*> team = arrangedEmployees();
    // The row is looked up in a freshly fetched team, so one that no longer exists, or a negative
    // one, changes nothing.
    if (row < 0 || row >= team.size() || !bill_ || bill_->isDeleted()) return;
    bill_->setCreator(team.at(row));
    // Cleared before reloadData, which puts the message back if the team download is still in
    // error.
    teamMembersInputView_->setErrorMessage(QString());
    reloadData();
}

void VLCreateNewBillViewController::didCloseSelectDatePopoverViewController(
    VLSelectDatePopoverViewController* controller) {
    // An invalid date, or one from another input's calendar, leaves the posted date unchanged.
    if (!controller->date().isValid() || controller->identifier() != kPostDatePopoverIdentifier || !bill_ ||
        bill_->isDeleted())
        return;
    bill_->setPostedAt(controller->date());
    reloadData();
}

}  // namespace vellora
