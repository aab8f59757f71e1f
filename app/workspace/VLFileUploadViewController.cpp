#include "workspace/VLFileUploadViewController.h"

#include "kit/DisplayName.h"
#include "kit/Fonts.h"
#include "kit/INPopoverController.h"
#include "kit/Palette.h"
#include "kit/VLButton.h"
#include "kit/VLHintViewController.h"
#include "kit/VLScrollView.h"
#include "services/records/Actor.h"
#include "services/records/Bill.h"
#include "services/records/Client.h"
#include "services/records/Directory.h"
#include "services/records/FileUpload.h"
#include "services/records/Firm.h"
#include "services/records/User.h"
#include "services/session/VLUserService.h"
#include "services/store/VLPersistenceController.h"
#include "services/support/DateFormats.h"
#include "services/support/PriceFormat.h"
#include "services/support/VLLinksService.h"

#include "foundation/Constants.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSet>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace vellora {

namespace {

const QString kDestinationsPopoverIdentifier = QStringLiteral("destinationsPopoverIdentifier");
constexpr int kOptionRowHeight = 50;

// The keys whose change redraws the form: five of the record, "rootDirs" of
// its client.
const QSet<QString>& reloadKeys() {
    static const QSet<QString> keys{QStringLiteral("signatureRequest"), QStringLiteral("bill"),
                                    QStringLiteral("client"),           QStringLiteral("remoteDir"),
                                    QStringLiteral("remoteRootDir"),    QStringLiteral("rootDirs")};
    return keys;
}

void setTextColor(QLabel* label, const QColor& colour) {
    QPalette look = label->palette();
    look.setColor(QPalette::WindowText, colour);
    label->setPalette(look);
}

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font::vl_regularFontWithSize(13));
    return label;
}

bool isOwner(const User* user) {
    const Actor* actor = user ? user->actor() : nullptr;
    return actor && actor->actorType().compare(QLatin1String("Owner"), Qt::CaseInsensitive) == 0;
}

}  // namespace

VLFileUploadViewController::VLFileUploadViewController(VLPersistenceController* persistenceController,
                                                       DetailPanesEnvironment environment, QWidget* parent)
    : QWidget(parent),
      persistenceController_(persistenceController),
      environment_(std::move(environment)),
      userService_(std::make_unique<VLUserService>(persistenceController)) {
    buildView();
    // Until a file is chosen, the form offers nothing to fill in.
    reloadData();
    if (ManagedObjectContext* store = context()) {
        contextConnection_ = connect(store, &ManagedObjectContext::objectsDidChange, this,
                                     [this](const ContextChanges& changes) { storeChanged(changes); });
    }
}

VLFileUploadViewController::~VLFileUploadViewController() {
    // Hints and the chooser's pop-over go before the views they point at.
    billPopover_.reset();
    requestSignaturePopover_.reset();
    approvalPopover_.reset();
    destinationPopover_.reset();
}

ManagedObjectContext* VLFileUploadViewController::context() const {
    return persistenceController_ ? persistenceController_->managedObjectContext() : nullptr;
}

void VLFileUploadViewController::buildView() {
    setAutoFillBackground(true);
    QPalette look = palette();
    look.setColor(QPalette::Window, color::vl_contentViewBackgroundColor());
    setPalette(look);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scrollView_ = new VLScrollView(this);
    scrollView_->setWidgetResizable(true);
    scrollView_->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scrollView_);
    auto* content = new QWidget(scrollView_);
    scrollView_->setWidget(content);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 16, 20, 16);
    column->setSpacing(6);

    auto* header = new QHBoxLayout();
    auto* heading = new QLabel(tr("Upload Details"), content);
    heading->setFont(font::vl_boldFontWithSize(15));
    header->addWidget(heading);
    header->addStretch(1);
    uploadingFileHelpLinkButton_ = new VLButton(content);
    uploadingFileHelpLinkButton_->setVl_type(VLButtonTypeText);
    uploadingFileHelpLinkButton_->setText(tr("Help"));
    uploadingFileHelpLinkButton_->setToolTip(QString::fromUtf8(VLUploadingDocsHelpUrl));
    uploadingFileHelpLinkButton_->setButtonDidClickHandler(
        [this] { environment_.open(QUrl(QString::fromUtf8(VLUploadingDocsHelpUrl))); });
    header->addWidget(uploadingFileHelpLinkButton_);
    clearAllFieldsButton_ = new VLButton(content);
    clearAllFieldsButton_->setVl_type(VLButtonTypeText);
    clearAllFieldsButton_->setText(tr("Clear all fields"));
    clearAllFieldsButton_->setButtonDidClickHandler([this] { clearAllFieldsButtonDidClick(); });
    header->addWidget(clearAllFieldsButton_);
    column->addLayout(header);

    fileNameInputView_ = new VLTextInputView(1, content);
    fileNameInputView_->setTitle(tr("File Name"));
    fileNameInputView_->setMaxChars(static_cast<unsigned>(VLMaxFileNameLen));
    fileNameInputView_->setValueDidChangeHandler([this](const QString&) {
        if (fileUpload_ && !fileUpload_->isDeleted())
            fileUpload_->setRemoteFileNameWithoutExt(fileNameInputView_->rawValueString());
    });
    column->addWidget(fileNameInputView_);

    descriptionInputView_ = new VLTextInputView(2, content);
    descriptionInputView_->setTitle(tr("Description (Optional)"));
    descriptionInputView_->setMaxChars(static_cast<unsigned>(VLMaxFileNotesLen));
    descriptionInputView_->setShouldDisplayCounter(true);
    descriptionInputView_->setValueDidChangeHandler([this](const QString& text) {
        if (fileUpload_ && !fileUpload_->isDeleted()) fileUpload_->setDescriptionText(text);
    });
    column->addWidget(descriptionInputView_);

    destinationOptionsTextInputView_ = new VLTextInputView(4, content);
    destinationOptionsTextInputView_->setIdentifier(kDestinationsPopoverIdentifier);
    destinationOptionsTextInputView_->setTitle(tr("Destination"));
    destinationOptionsTextInputView_->setShouldDisplayPopupIcon(true);
    destinationOptionsTextInputView_->setPopoverClass(
        &VLPopoverViewController::popoverControllerForParentTextInputWithSize);
    destinationOptionsTextInputView_->setDelegate(this);
    column->addWidget(destinationOptionsTextInputView_);

    auto* directoryRow = new QHBoxLayout();
    directoryTextInputView_ = new VLTextInputView(1, content);
    directoryTextInputView_->setTitle(tr("Directory"));
    directoryTextInputView_->setEnabled(false);
    directoryRow->addWidget(directoryTextInputView_, 1);
    chooseDirectoryButton_ = new VLButton(content);
    chooseDirectoryButton_->setVl_type(VLButtonTypeOutlined);
    chooseDirectoryButton_->setText(tr("CHOOSE"));
    chooseDirectoryButton_->setButtonDidClickHandler([this] {
        if (fileUpload_ && selectDirectoryHandler_) selectDirectoryHandler_(this);
    });
    directoryRow->addWidget(chooseDirectoryButton_, 0, Qt::AlignVCenter);
    column->addLayout(directoryRow);

    // The three options of a "we_prepared" root, one row each.
    auto makeRow = [content](QCheckBox** toggle, QLabel** label, const QString& title, QWidget** help) {
        auto* row = new QWidget(content);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        *toggle = new QCheckBox(row);
        (*toggle)->setAccessibleName(title);
        layout->addWidget(*toggle);
        *label = plainLabel(title, row);
        (*label)->setBuddy(*toggle);
        layout->addWidget(*label);
        if (help) {
            *help = new QLabel(QStringLiteral("?"), row);
            (*help)->setFixedSize(16, 16);
            layout->addWidget(*help);
        }
        layout->addStretch(1);
        row->setFixedHeight(kOptionRowHeight);
        return row;
    };

    billView_ = makeRow(&lockToBillButton_, &lockToBillLabel_, tr("Lock to bill"), &billHelpView_);
    lockToBillHintButton_ = new VLButton(billView_);
    lockToBillHintButton_->setVl_type(VLButtonTypeText);
    lockToBillHintButton_->setText(tr("Payments"));
    lockToBillHintButton_->setButtonDidClickHandler([this] { lockToBillHintButtonDidClick(); });
    billView_->layout()->addWidget(lockToBillHintButton_);
    changeBillButton_ = new VLButton(billView_);
    changeBillButton_->setVl_type(VLButtonTypeText);
    changeBillButton_->setText(tr("CHANGE"));
    changeBillButton_->setButtonDidClickHandler([this] {
        if (fileUpload_ && selectBillHandler_) selectBillHandler_(this);
    });
    billView_->layout()->addWidget(changeBillButton_);
    connect(lockToBillButton_, &QCheckBox::clicked, this, [this] { lockToBillButtonDidClick(); });
    column->addWidget(billView_);
    billTextLabel_ = plainLabel(QString(), content);
    billTextLabel_->setWordWrap(true);
    column->addWidget(billTextLabel_);

    requestApprovalView_ =
        makeRow(&requestApprovalButton_, &requestApprovalLabel_, tr("Request client's approval"), &approvalHelpView_);
    connect(requestApprovalButton_, &QCheckBox::clicked, this, [this] { requestApprovalButtonDidClick(); });
    column->addWidget(requestApprovalView_);

    requestSignatureView_ = makeRow(&requestSignatureButton_, &requestSignatureLabel_, tr("Request e-signature"),
                                    &requestSignatureHelpView_);
    changeRequestSignatureButton_ = new VLButton(requestSignatureView_);
    changeRequestSignatureButton_->setVl_type(VLButtonTypeText);
    changeRequestSignatureButton_->setText(tr("CHANGE"));
    changeRequestSignatureButton_->setButtonDidClickHandler([this] {
        if (fileUpload_ && requestSignatureHandler_) requestSignatureHandler_(this);
    });
    requestSignatureView_->layout()->addWidget(changeRequestSignatureButton_);
    connect(requestSignatureButton_, &QCheckBox::clicked, this, [this] { requestSignatureButtonDidClick(); });
    column->addWidget(requestSignatureView_);
    column->addStretch(1);

    setTabOrder(fileNameInputView_, descriptionInputView_);
    // Tab or Return in the name goes on to the description. The description
    // hands Tab on along the form (not back to the name), so that the
    // destination, the folder and the options stay reachable by keyboard.
    QPointer<VLFileUploadViewController> self(this);
    fileNameInputView_->setNextResponderHandler([self] {
        QTimer::singleShot(0, self.data(), [self] {
            if (self) self->descriptionInputView_->becomeFirstResponder();
        });
    });
    VLHintViewController::hintViewControllerForView(
        uploadingFileHelpLinkButton_, 7, QString::fromUtf8(VLUploadingDocsHelpUrl), true, &destinationPopover_);
    VLHintViewController::hintViewControllerForView(
        approvalHelpView_, 15,
        tr("Turn on to give client opportunity to approve or disapprove (with reasons) the document"), true,
        &approvalPopover_);
    for (QWidget* view : {billView_, requestApprovalView_, requestSignatureView_}) view->hide();
    billTextLabel_->hide();
    setControlsEnabled(false);  // until a record is shown
}

void VLFileUploadViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The form always opens at its start.
    scrollView_->ensureVisible(0, 0);
}

void VLFileUploadViewController::setFileUpload(FileUpload* fileUpload) {
    // The firm is asked again for another record, not each time the form
    // shows the same one again (back from a picker or the e-signature
    // pane, a row redrawn while fields are placed).
    const bool another = fileUpload != fileUpload_.data();
    fileUpload_ = fileUpload;
    if (another) refreshServerData();
    reloadData();
}

bool VLFileUploadViewController::isWePrepared(const FileUpload* upload) {
    const Directory* root = upload ? upload->remoteRootDir() : nullptr;
    return root && root->kind() == QLatin1String("we_prepared");
}

QList<Directory*> VLFileUploadViewController::arrangedRootDirs() const {
    const Client* client = fileUpload_ && !fileUpload_->isDeleted() ? fileUpload_->client() : nullptr;
    QList<Directory*> roots = client ? client->rootDirs() : QList<Directory*>();
    std::stable_sort(roots.begin(), roots.end(), [](const Directory* a, const Directory* b) {
        return QString::localeAwareCompare(a->name().toCaseFolded(), b->name().toCaseFolded()) < 0;
    });
    return roots;
}

QString VLFileUploadViewController::billHintMessage() const {
    const User* user = userService_->currentlyLoggedInUser();
    if (user && user->canLockToBill())
        return tr("If turned on, client will be asked to settle the bill before they can access the document");
    if (isOwner(user))
        return tr(
            "Please note that locking files to an unpaid bill is only available if you enable credit card "
            "processing. Please click here to do this");
    const Firm* firm = user ? user->firm() : nullptr;
    return tr("Please note that locking files to an unpaid bill is only available if your firm enables credit card "
              "processing. Please ask %1 to set this up")
        .arg(firm ? firm->ownerFullName() : QString());
}

QString VLFileUploadViewController::requestSignatureHintMessage() const {
    if (fileUpload_ && !fileUpload_->isDeleted() && fileUpload_->isValidFileTypeForSignatureRequest())
        return tr("Turn on to give client opportunity to add their signature to the document");
    return tr("E-signature only available for PDFs");
}

void VLFileUploadViewController::setControlsEnabled(bool enabled) {
    // Without a record nothing in the form can be edited or asked for; with
    // one, the switches are then set by what the record allows.
    for (VLTextInputView* input : {fileNameInputView_, descriptionInputView_, destinationOptionsTextInputView_})
        input->setEnabled(enabled);
    for (QWidget* control : std::initializer_list<QWidget*>{
             clearAllFieldsButton_, chooseDirectoryButton_, changeBillButton_, changeRequestSignatureButton_,
             lockToBillButton_, requestApprovalButton_, requestSignatureButton_})
        control->setEnabled(enabled);
}

void VLFileUploadViewController::setRowShown(QWidget* row, bool shown) {
    row->setFixedHeight(shown ? kOptionRowHeight : 0);
    row->setVisible(shown);
}

void VLFileUploadViewController::reloadData() {
    reloadScheduled_ = false;
    FileUpload* upload = fileUpload_.data();
    const bool live = upload && !upload->isDeleted();
    setControlsEnabled(live);
    // The destinations are the client's root folders: none to list without one.
    destinationOptionsTextInputView_->setEnabled(live && !arrangedRootDirs().isEmpty());
    if (!live) {
        showNoRecord();
        return;
    }
    reloading_ = true;

    const Directory* root = upload->remoteRootDir();
    destinationOptionsTextInputView_->setDelegate(this);
    // Root and folder names are shown, never edited here: as one visible line.
    destinationOptionsTextInputView_->setValueString(root ? displayname::oneLine(root->name()) : QString());

    fileNameInputView_->setValueSuffix(QStringLiteral(".%1").arg(upload->fileExtension()));
    fileNameInputView_->setValueString(
        upload->remoteFileNameWithoutExt().isNull() ? QStringLiteral("") : upload->remoteFileNameWithoutExt());
    descriptionInputView_->setValueString(upload->descriptionText().isNull() ? QStringLiteral("")
                                                                             : upload->descriptionText());
    const Directory* folder = upload->remoteDir();
    directoryTextInputView_->setValueString(folder ? displayname::oneLine(folder->fullPath()) : QStringLiteral(""));
    chooseDirectoryButton_->setEnabled(root != nullptr);

    const bool wePrepared = isWePrepared(upload);
    for (QWidget* row : {billView_, requestApprovalView_, requestSignatureView_}) setRowShown(row, wePrepared);

    const User* user = userService_->currentlyLoggedInUser();
    const bool canLock = user && user->canLockToBill();
    lockToBillButton_->setChecked(upload->lockedToBill());
    lockToBillButton_->setEnabled(canLock);
    setTextColor(lockToBillLabel_, canLock ? color::vl_popoverItemTextColor() : color::vl_lightTitleTextColor());
    lockToBillHintButton_->setVisible(!canLock && isOwner(user));
    changeBillButton_->setVisible(upload->lockedToBill() && canLock);
    if (const Bill* bill = upload->bill(); bill && wePrepared) {
        QStringList parts;
        const QString amount =
            bill->amount() ? numberformatter::vl_priceStringFromNumber(QVariant(*bill->amount())) : QString();
        if (!amount.isEmpty()) parts << amount;
        if (bill->postedAt().isValid()) parts << dateformatter::vl_localDateStringFromDate(bill->postedAt());
        if (!bill->descriptionText().isEmpty()) parts << bill->descriptionText();
        billTextLabel_->setText(tr("Bill: %1").arg(parts.join(QStringLiteral(" · "))));
        billTextLabel_->show();
    } else {
        billTextLabel_->hide();
    }
    billPopover_.reset();
    VLHintViewController::hintViewControllerForView(billHelpView_, 15, billHintMessage(), true, &billPopover_);

    requestApprovalButton_->setChecked(upload->requiresApprovalRequest());

    const bool pdf = upload->isValidFileTypeForSignatureRequest();
    requestSignatureButton_->setChecked(upload->signatureRequest() != nullptr);
    requestSignatureButton_->setEnabled(pdf);
    changeRequestSignatureButton_->setVisible(pdf && upload->signatureRequest() != nullptr);
    setTextColor(requestSignatureLabel_, pdf ? color::vl_popoverItemTextColor() : color::vl_lightTitleTextColor());
    requestSignaturePopover_.reset();
    VLHintViewController::hintViewControllerForView(requestSignatureHelpView_, 15, requestSignatureHintMessage(), true,
                                                    &requestSignaturePopover_);
    reloading_ = false;
}

void VLFileUploadViewController::showNoRecord() {
    // The last file was removed (or none is chosen): nothing of a file that
    // is gone stays on show, and there is no destination to offer.
    reloading_ = true;
    fileNameInputView_->setValueSuffix(QString());
    for (VLTextInputView* input :
         {fileNameInputView_, descriptionInputView_, destinationOptionsTextInputView_, directoryTextInputView_})
        input->setValueString(QStringLiteral(""));
    chooseDirectoryButton_->setEnabled(false);
    for (QWidget* row : {billView_, requestApprovalView_, requestSignatureView_}) setRowShown(row, false);
    // The bill's line sits below its row, not in it: it goes with its text.
    billTextLabel_->clear();
    billTextLabel_->hide();
    for (QCheckBox* option : {lockToBillButton_, requestApprovalButton_, requestSignatureButton_})
        option->setChecked(false);
    for (QWidget* change : {changeBillButton_, changeRequestSignatureButton_}) change->hide();
    reloading_ = false;
}

void VLFileUploadViewController::refreshServerData() {
    QPointer<VLFileUploadViewController> self(this);
    userService_->updateFirmBalanceWithCompletion([self](const std::optional<Error>& error) {
        if (!self) return;
        if (error) {
            self->environment_.dialogs.error(*error);
            return;
        }
        FileUpload* upload = self->fileUpload_.data();
        const User* user = self->userService_->currentlyLoggedInUser();
        if (upload && !upload->isDeleted() && upload->lockedToBill() && !(user && user->canLockToBill()))
            upload->setBill(nullptr);
        self->reloadData();
    });
}

void VLFileUploadViewController::clearAllFieldsButtonDidClick() {
    if (!fileUpload_ || fileUpload_->isDeleted()) return;
    if (QWidget* focused = focusWidget()) focused->clearFocus();
    fileUpload_->resetToDefaults();
    reloadData();
}

void VLFileUploadViewController::lockToBillButtonDidClick() {
    if (!fileUpload_ || fileUpload_->isDeleted()) return;
    if (lockToBillButton_->isChecked()) {
        // The record gets a bill only when one is chosen in the picker.
        lockToBillButton_->setChecked(fileUpload_->lockedToBill());
        if (selectBillHandler_) selectBillHandler_(this);
        return;
    }
    fileUpload_->setBill(nullptr);
    reloadData();
}

void VLFileUploadViewController::requestApprovalButtonDidClick() {
    if (!fileUpload_ || fileUpload_->isDeleted()) return;
    fileUpload_->setApprovalRequestType(requestApprovalButton_->isChecked() ? 1 : 0);
    reloadData();
}

void VLFileUploadViewController::requestSignatureButtonDidClick() {
    if (!fileUpload_ || fileUpload_->isDeleted()) return;
    if (requestSignatureButton_->isChecked()) {
        requestSignatureButton_->setChecked(fileUpload_->signatureRequest() != nullptr);
        if (requestSignatureHandler_) requestSignatureHandler_(this);
        return;
    }
    fileUpload_->setSignatureRequest(nullptr);
    reloadData();
}

void VLFileUploadViewController::lockToBillHintButtonDidClick() {
    const User* user = userService_->currentlyLoggedInUser();
    if (user && !user->canLockToBill() && isOwner(user)) environment_.open(VLLinksService::paymentsProcessingURL());
}

void VLFileUploadViewController::storeChanged(const ContextChanges& changes) {
    FileUpload* upload = fileUpload_.data();
    if (!upload) return;
    if (upload->isDeleted()) {
        // The file was removed: its values leave the form.
        scheduleReload();
        return;
    }
    const ManagedObject* client = upload->client();
    for (const ManagedObject* object : changes.updated) {
        if (object != upload && object != client) continue;
        if (changes.changedKeysOf(object).intersects(reloadKeys())) scheduleReload();
    }
}

void VLFileUploadViewController::scheduleReload() {
    if (reloadScheduled_) return;
    reloadScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        if (reloadScheduled_) reloadData();
    });
}

// ---------------------------------------------------------------- destination chooser

void VLFileUploadViewController::popoverWillAppear(VLPopoverViewControllerProtocol* popoverViewController) {
    if (auto* list = dynamic_cast<VLPopoverViewController*>(popoverViewController)) {
        list->setDelegate(this);
        list->setSizeToFitContent(true);
        if (list->identifier() == kDestinationsPopoverIdentifier) list->setVerticalScrollerEnabled(true);
    }
    scrollView_->setDisableScrolling(true);
}

std::int64_t VLFileUploadViewController::numberOfRowsInPopoverViewController(VLPopoverViewController* controller) {
    if (controller->identifier() != kDestinationsPopoverIdentifier) return 0;
    return arrangedRootDirs().size();
}

void VLFileUploadViewController::popoverViewControllerWouldInitializeCellView(VLPopoverViewController*,
                                                                              VLPopoverCellView& cellView,
                                                                              std::int64_t row) {
    const QList<Directory*> roots = arrangedRootDirs();
    if (row >= 0 && row < roots.size()) cellView.titleLabel.setText(displayname::oneLine(roots.at(row)->name()));
}

std::int64_t VLFileUploadViewController::initiallySelectedRowForPopoverViewController(
    VLPopoverViewController* controller) {
    if (controller->identifier() != kDestinationsPopoverIdentifier || !fileUpload_ || fileUpload_->isDeleted())
        return -1;
    return arrangedRootDirs().indexOf(fileUpload_->remoteRootDir());
}

void VLFileUploadViewController::popoverViewControllerDidSelectRow(VLPopoverViewController* controller,
                                                                   std::int64_t row) {
    if (controller->identifier() != kDestinationsPopoverIdentifier || !fileUpload_ || fileUpload_->isDeleted()) return;
    const QList<Directory*> roots = arrangedRootDirs();
    if (row < 0 || row >= roots.size()) return;
    // The record clears what a root other than "we_prepared" may not carry.
    fileUpload_->setRemoteRootDir(roots.at(row));
}

void VLFileUploadViewController::didClosePopoverViewController(VLPopoverViewController*) {
    scrollView_->setDisableScrolling(false);
}

}  // namespace vellora
